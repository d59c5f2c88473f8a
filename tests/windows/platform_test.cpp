// The platform layer on the real Win32 functions. The registry fixture is written by
// wine-prefix.sh before these run.
#include <windows.h>


#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "WindowsTestSupport.h"
#include "platform/ChildEnvironment.h"
#include "platform/Environment.h"
#include "platform/ProcessPaths.h"
#include "platform/Registry.h"
#include "platform/Session.h"
#include "platform/SessionEndpoint.h"
#include "platform/SessionMutex.h"
#include "platform/Shell.h"
#include "platform/TopLevelWindow.h"

namespace platform = corvane::platform;
using testsupport::ScopedEnvironment;
using testsupport::TempDir;
using vesk::wintest::EndsWithIgnoringCase;
using vesk::wintest::RunProcess;

namespace {

std::string Quoted(const std::string& text) {
    // Quotes inside the text are not escaped; the callers pass paths and object names that hold
    // none.
    return "\"" + text + "\"";
}

// ---------------------------------------------------------------------------------------
// Environment

TEST(WindowsEnvironment, NamesMatchWhateverTheirCase) {
    // Each variable is set under one spelling and then looked up under others.
    ScopedEnvironment appdata("APPDATA", "C:\\users\\tester\\AppData\\Roaming");
    ScopedEnvironment programdata("PROGRAMDATA", "D:\\Shared Data");
    ScopedEnvironment mixed("Vesk_Mixed_Case", "value");

    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"appdata", "C:\\users\\tester\\AppData\\Roaming"},
        {"AppData", "C:\\users\\tester\\AppData\\Roaming"},
        {"APPDATA", "C:\\users\\tester\\AppData\\Roaming"},
        {"programdata", "D:\\Shared Data"},
        {"ProgramData", "D:\\Shared Data"},
        {"VESK_MIXED_CASE", "value"},
        {"vesk_mixed_case", "value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::GetEnvironmentValue(c.name), c.expected);
        // For a value that is not empty, the directory lookup returns the same text as the plain
        // lookup.
        EXPECT_EQ(platform::GetEnvironmentDirectory(c.name), c.expected);
    }
}

TEST(WindowsEnvironment, ValuesLongerThanAPathAreReturnedWhole) {
    // 5000 characters are far beyond MAX_PATH (260), so a lookup with a fixed path buffer would
    // fail here.
    const std::string value(5000, 'v');
    ScopedEnvironment variable("VESK_LONG_VALUE", value);
    EXPECT_EQ(platform::GetEnvironmentValue("vesk_long_value"), value);
}

TEST(WindowsEnvironment, UnknownNamesAreNotFound) {
    // The last name is nine characters long with a NUL in the middle. Passed on as a C string it
    // would end at "APPDATA" and wrongly find that variable.
    for (const std::string& name :
         {std::string("VESK_NO_SUCH_VARIABLE"), std::string(), std::string("APPDATA\0X", 9)}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(platform::GetEnvironmentValue(name), std::nullopt);
    }
}

TEST(WindowsEnvironment, DataDirectoriesHaveNoFallback) {
    for (const char* name : {"APPDATA", "PROGRAMDATA"}) {
        SCOPED_TRACE(name);
        {
            // With the variable gone, the directory lookup must report nothing rather than put
            // another folder in its place.
            ScopedEnvironment unset(name, std::nullopt);
            EXPECT_EQ(platform::GetEnvironmentValue(name), std::nullopt);
            EXPECT_EQ(platform::GetEnvironmentDirectory(name), std::nullopt);
        }
        {
            // Set but empty: a variable like any other, but no directory.
            ScopedEnvironment restore(name, std::nullopt);
            vesk::wintest::SetEmptyVariable(name);
            EXPECT_EQ(platform::GetEnvironmentValue(name), "");
            EXPECT_EQ(platform::GetEnvironmentDirectory(name), std::nullopt);
        }
    }
}

// A setting of the panel's own stays out of a child's environment; the user's value of it,
// spelled in any case, is kept and handed on; the drive entries ("=C:=C:\\dir") keep their
// names and pass.
TEST(WindowsEnvironment, ChildrenGetTheEnvironmentWithoutThePanelsOwnSettings) {
    // Set in lower case before the panel's value is offered under upper case, so the two meet only
    // if the names are compared without case.
    ScopedEnvironment users("vesk_test_users_setting", "the user's");
    ScopedEnvironment own("VESK_TEST_OWN_SETTING", std::nullopt);
    // The name itself starts with "=", so code that splits an entry at its first "=" would see an
    // empty name.
    ASSERT_TRUE(SetEnvironmentVariableA("=V:", "V:\\folder"));
    platform::SetOwnEnvironmentValue("VESK_TEST_USERS_SETTING", "ours");
    platform::SetOwnEnvironmentValue("VESK_TEST_OWN_SETTING", "ours");
    EXPECT_EQ(platform::GetEnvironmentValue("VESK_TEST_OWN_SETTING"), "ours");
    // A value already in the environment wins over the panel's own.
    EXPECT_EQ(platform::GetEnvironmentValue("VESK_TEST_USERS_SETTING"), "the user's");

    const std::vector<std::string> entries = platform::ChildEnvironment();
    const auto has = [&](const std::string& entry) {
        return std::find_if(entries.begin(), entries.end(), [&](const std::string& e) {
                   // A suffix match with equal sizes is equality without case. It is needed
                   // because the user's variable was set under a lower-case name.
                   return EndsWithIgnoringCase(e, entry) && e.size() == entry.size();
               }) != entries.end();
    };
    EXPECT_TRUE(has("VESK_TEST_USERS_SETTING=the user's"));
    EXPECT_TRUE(has("=V:=V:\\folder"));
    for (const std::string& entry : entries) {
        // rfind returns 0 only if the entry starts with the name, so any other result means that
        // the setting was left out.
        EXPECT_NE(entry.rfind("VESK_TEST_OWN_SETTING=", 0), 0u) << entry;
    }
    // A null value deletes the variable; no scoped object does that for this one.
    SetEnvironmentVariableA("=V:", nullptr);
}

// ---------------------------------------------------------------------------------------
// Session

TEST(WindowsSession, AUserProcessIsNotInTheServiceSession) {
    DWORD session = 0;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    // Session 0 is the one Windows keeps for services. Run there, the next expectation would fail
    // for the environment's sake, so the test stops with a clear reason.
    ASSERT_NE(session, 0u) << "the tests must run in a user session";
    EXPECT_FALSE(platform::RunsInServiceSession());
}

TEST(WindowsSession, EndpointNamesCarryThisProcessSession) {
    // Pipe names are machine-wide: the bare name would be the same in every session.
    DWORD session = 0;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    // In session 1 the name is "Tessaly1".
    EXPECT_EQ(platform::SessionEndpointName("Tessaly"), "Tessaly" + std::to_string(session));
}

// ---------------------------------------------------------------------------------------
// Process paths

TEST(WindowsProcessPaths, ExecutableIsThisProgramByFullPath) {
    const platform::PathQuery query = platform::ExecutablePath();
    // A null failedCall marks success; otherwise it names the Win32 call that failed, and error
    // holds its code.
    ASSERT_EQ(query.failedCall, nullptr) << query.error;
    EXPECT_TRUE(EndsWithIgnoringCase(query.path, "\\windows_platform_tests.exe")) << query.path;
    // A colon and a backslash after the first character show a full path on a drive, not a
    // relative one.
    EXPECT_EQ(query.path.substr(1, 2), ":\\") << query.path;
    EXPECT_NE(GetFileAttributesA(query.path.c_str()), INVALID_FILE_ATTRIBUTES) << query.path;
}

TEST(WindowsProcessPaths, ModuleIsTheOneHoldingTheAddress) {
    // Static, so that its address lies in the program's image and not on the stack.
    static const int inThisProgram = 0;
    const platform::PathQuery own = platform::ModulePathOf(&inThisProgram);
    ASSERT_EQ(own.failedCall, nullptr) << own.error;
    EXPECT_EQ(own.path, platform::ExecutablePath().path);

    // A system function gives an address in a module other than the program. GetModuleHandleA adds
    // no reference, so there is nothing to release.
    const auto inKernel = reinterpret_cast<const void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetTickCount"));
    ASSERT_NE(inKernel, nullptr);
    const platform::PathQuery kernel = platform::ModulePathOf(inKernel);
    ASSERT_EQ(kernel.failedCall, nullptr) << kernel.error;
    EXPECT_TRUE(EndsWithIgnoringCase(kernel.path, "\\kernel32.dll")) << kernel.path;
}

TEST(WindowsProcessPaths, AddressesOutsideEveryModuleFail) {
    const int onTheStack = 0;
    const std::vector<int> onTheHeap(4);
    // Null needs its own case: GetModuleHandle takes a null name for the running program, so a
    // careless lookup would answer with this executable's path.
    for (const void* address :
         {static_cast<const void*>(nullptr), static_cast<const void*>(&onTheStack),
          static_cast<const void*>(onTheHeap.data())}) {
        const platform::PathQuery query = platform::ModulePathOf(address);
        ASSERT_NE(query.failedCall, nullptr) << query.path;
        EXPECT_STREQ(query.failedCall, "GetModuleHandle");
        EXPECT_NE(query.error, 0);
        // The path stays empty on failure, so a caller cannot mistake leftovers for a result.
        EXPECT_EQ(query.path, "");
    }
}

// A copy of the probe module whose full path has exactly `length` characters, loaded from
// there: the module-name calls cut off longer paths, which must not pass for a path.
struct LongPathCase {
    // Counted without the terminator: 259 characters and a NUL just fill MAX_PATH (260), while 260
    // characters no longer fit.
    std::size_t length;
    bool fits;
};

class WindowsModulePathLength : public ::testing::TestWithParam<LongPathCase> {};

// Builds a folder chain of the wanted length, copies the probe module into it, loads it from there
// and asks for the path of an address inside it.
TEST_P(WindowsModulePathLength, CutOffPathsAreFailures) {
    const LongPathCase c = GetParam();
    TempDir temp;
    const std::string fileName = "\\vesk_probe_module.dll";
    std::string directory = temp.Path().string();
    // The 2 leaves room for at least a backslash and a folder name of one character.
    ASSERT_LT(directory.size() + fileName.size() + 2, c.length);
    // Pad with folders of at most 200 characters until the file lands at `length`.
    while (directory.size() + fileName.size() < c.length) {
        const std::size_t missing = c.length - directory.size() - fileName.size();
        // Each folder also costs a backslash. With 250 characters missing, the first has 200 and
        // uses 201; the remaining 49 become a backslash and 48 characters.
        const std::size_t segment = missing > 201 ? 200 : missing - 1;
        directory += "\\" + std::string(segment, 'd');
    }
    const std::string module = directory + fileName;
    // The expected outcome depends on the exact length, so a padding that misses it stops the test
    // here.
    ASSERT_EQ(module.size(), c.length);
    ASSERT_TRUE(vesk::wintest::CreateDirectories(directory));
    ASSERT_TRUE(vesk::wintest::CopyFileTo(
        vesk::wintest::BesideOwnExecutable("vesk_probe_module.dll"), module));

    // Declared after the temporary folder and so destroyed before it: Windows does not delete a
    // module file while it is loaded.
    const vesk::wintest::LoadedModule loaded(module);
    ASSERT_NE(loaded.Anchor(), nullptr) << "cannot load " << module;
    const platform::PathQuery query = platform::ModulePathOf(loaded.Anchor());
    if (c.fits) {
        ASSERT_EQ(query.failedCall, nullptr) << query.error;
        // Case may differ in what the system reports. The expected path is the plain one, without
        // the prefix that LoadedModule adds for loading.
        EXPECT_EQ(_stricmp(query.path.c_str(), module.c_str()), 0) << query.path;
    } else {
        ASSERT_NE(query.failedCall, nullptr) << query.path;
        EXPECT_STREQ(query.failedCall, "GetModuleFileName");
        // GetModuleFileName sets this code when it cuts a path off, and it must reach the caller
        // unchanged.
        EXPECT_EQ(query.error, ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(query.path, "");
    }
}

INSTANTIATE_TEST_SUITE_P(AroundMaxPath, WindowsModulePathLength,
                         ::testing::Values(LongPathCase{259, true}, LongPathCase{260, false},
                                           LongPathCase{400, false}),
                         [](const auto& info) { return std::to_string(info.param.length); });

// ---------------------------------------------------------------------------------------
// Registry

struct RegistryCase {
    // Becomes part of the test's name, where GoogleTest allows no spaces; hence "TooLong" for the
    // key "Too Long".
    const char* name;
    const char* key;
    long status;
    std::string value;   // on success
    std::uint32_t size;  // on success and on ERROR_MORE_DATA: bytes the value needs
};

class WindowsRegistry : public ::testing::TestWithParam<RegistryCase> {};

TEST_P(WindowsRegistry, ReadsTheDefaultStringValue) {
    const RegistryCase& c = GetParam();
    char buffer[MAX_PATH];
    // Goes in as the buffer's capacity and comes back as the number of bytes the value needs.
    std::uint32_t size = sizeof buffer;
    const long status = platform::ReadLocalMachineString(c.key, buffer, size);
    ASSERT_EQ(status, c.status);
    // The buffer is compared only on success; after a failure its content means nothing.
    if (status == platform::kRegistrySuccess) {
        EXPECT_EQ(std::string(buffer), c.value);
    }
    if (status == platform::kRegistrySuccess || status == platform::kRegistryMoreData) {
        EXPECT_EQ(size, c.size);
    }
}

// A macro, because adjacent string literals are joined at compile time and a constant could not be
// joined that way.
#define VESK_TEST_KEY "SOFTWARE\\WOW6432Node\\Corvane\\"

// Sizes include the terminator: "C:\Corvane\Tracking" has 19 characters and needs 20 bytes.
// "Longest" needs 260 and just fills the test's MAX_PATH buffer; "TooLong" needs 261 and must
// report that size without being read.
INSTANTIATE_TEST_SUITE_P(
    Fixture, WindowsRegistry,
    ::testing::Values(
        RegistryCase{"Location1", VESK_TEST_KEY "Vesk Service-64", 0, "C:\\Corvane\\Tracking", 20},
        RegistryCase{"Location2", VESK_TEST_KEY "Visualizer Location", 0,
                     "C:\\Corvane\\Visualizer\\", 23},
        RegistryCase{"Longest", VESK_TEST_KEY "Test\\Longest", 0, std::string(259, 'L'), 260},
        RegistryCase{"TooLong", VESK_TEST_KEY "Test\\Too Long", platform::kRegistryMoreData, "",
                     261},
        RegistryCase{"Dword", VESK_TEST_KEY "Test\\Number", platform::kRegistryUnsupportedType, "",
                     0},
        RegistryCase{"NoDefault", VESK_TEST_KEY "Test\\Named Only", platform::kRegistryFileNotFound,
                     "", 0},
        RegistryCase{"MissingKey", VESK_TEST_KEY "Test\\Missing", platform::kRegistryFileNotFound,
                     "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Shell

TEST(WindowsShell, MissingFilesAreReportedWithACodeOfAtMost32) {
    TempDir temp;
    // One path lacks only the file, the other its folder too. The second also mixes separators, as
    // the path built by the launcher does.
    for (const std::string& file : {temp.Path().string() + "\\missing.exe",
                                    temp.Path().string() + "\\no such folder\\Orrery/Orrery.exe"}) {
        const std::intptr_t code = platform::ShellOpen(file);
        EXPECT_GT(code, 0) << file;  // zero would mean the system ran out of memory
        // The shell's open call reports success with a value above 32, so every failure must stay
        // within this limit.
        EXPECT_LE(code, 32) << file;
    }
}

TEST(WindowsShell, StartsAProgramWhosePathHoldsShellCharacters) {
    TempDir temp;
    // The space, "&" and parentheses have a meaning to a command interpreter, which would split or
    // misread this path.
    const std::string directory = temp.Path().string() + "\\Orrery & Co (x86)";
    const std::string executable = directory + "\\Orrery.exe";
    ASSERT_TRUE(vesk::wintest::CreateDirectories(directory));
    // The probe program stands in under the visualiser's file name and records how it was started.
    ASSERT_TRUE(vesk::wintest::CopyFileTo(vesk::wintest::BesideOwnExecutable("vesk_probe.exe"),
                                          executable));
    const std::string marker = temp.Path().string() + "\\started.txt";
    // Must be set before the start, as the child receives its environment when it is created.
    ScopedEnvironment markerVariable("VESK_PROBE_MARKER", marker);

    const std::intptr_t code = platform::ShellOpen(executable);
    ASSERT_GT(code, 32);
    // The shell call does not wait for the program to finish. The probe renames its finished file
    // to this name, so once the marker exists its content is complete.
    ASSERT_TRUE(vesk::wintest::WaitForFile(marker, std::chrono::seconds(30)));
    const auto commandLine = vesk::wintest::ReadFile(marker);
    ASSERT_TRUE(commandLine);
    // The program itself, and no parameters after it.
    const std::string name = "Orrery & Co (x86)\\Orrery.exe";
    // Only the end of the path is searched for, so the check does not depend on how the part
    // before it is written.
    const std::size_t at = commandLine->find(name);
    ASSERT_NE(at, std::string::npos) << *commandLine;
    // A closing quote and spaces may follow the path; anything else would be a parameter.
    EXPECT_EQ(commandLine->find_first_not_of("\" ", at + name.size()), std::string::npos)
        << *commandLine;
}

// ---------------------------------------------------------------------------------------
// Session mutex

constexpr const char* kSessionMutex = "Local\\Tessaly";

unsigned long ProbeMutex(const std::string& name) {
    // The probe's exit code is the last error of its own attempt. Its handle closes when it exits,
    // so probing does not keep the mutex alive.
    const auto code = RunProcess(Quoted(vesk::wintest::BesideOwnExecutable("vesk_probe.exe")) +
                                 " mutex " + Quoted(name));
    // All bits set stands for a probe that did not run or finish; it equals none of the codes the
    // tests expect.
    return code.value_or(~0ul);
}

TEST(WindowsSessionMutex, ASecondCreationSeesTheFirstUntilItIsClosed) {
    platform::SessionMutexResult first = platform::CreateSessionMutex(kSessionMutex);
    ASSERT_NE(first.handle, nullptr);
    // A holder left running elsewhere in the session would give ERROR_ALREADY_EXISTS here and
    // spoil every later step.
    ASSERT_EQ(first.lastError, 0u) << "another holder of " << kSessionMutex << " is running";

    platform::SessionMutexResult second = platform::CreateSessionMutex(kSessionMutex);
    // The second creation also gets a valid handle, so only the error code tells the first holder
    // from a later one.
    EXPECT_NE(second.handle, nullptr);
    EXPECT_EQ(second.lastError, static_cast<unsigned long>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(ProbeMutex(kSessionMutex), static_cast<unsigned long>(ERROR_ALREADY_EXISTS))
        << "another process of the session must see it too";

    // Destroying the objects closes the handles and with the last one the mutex.
    first.handle.reset();
    // The second handle alone still keeps the mutex alive.
    EXPECT_EQ(ProbeMutex(kSessionMutex), static_cast<unsigned long>(ERROR_ALREADY_EXISTS));
    second.handle.reset();
    // With both handles gone the probe creates the mutex anew, and its exit removes it again,
    // which lets the next creation succeed as a first one.
    EXPECT_EQ(ProbeMutex(kSessionMutex), 0u);

    platform::SessionMutexResult again = platform::CreateSessionMutex(kSessionMutex);
    EXPECT_NE(again.handle, nullptr);
    EXPECT_EQ(again.lastError, 0u);
}

TEST(WindowsSessionMutex, FailuresNeverReadAsSuccess) {
    // An object of another type under the name, and a namespace that does not exist.
    const std::string eventName = "Local\\Vesk event " + std::to_string(GetCurrentProcessId());
    // Events and mutexes share one space of names, so a mutex cannot be created under this one.
    // The process id keeps test programs running side by side apart.
    const HANDLE event = CreateEventA(nullptr, FALSE, FALSE, eventName.c_str());
    ASSERT_NE(event, nullptr);
    for (const std::string& name : {eventName, std::string("No Such Namespace\\Tessaly")}) {
        SCOPED_TRACE(name);
        const platform::SessionMutexResult result = platform::CreateSessionMutex(name);
        EXPECT_EQ(result.handle, nullptr);
        // A caller that looks only at the code must not take a failure for the first creation,
        // which reports 0.
        EXPECT_NE(result.lastError, 0u);
    }
    // Held until after the loop, because the name is free for a mutex once the event is gone.
    CloseHandle(event);
}

// ---------------------------------------------------------------------------------------
// Top-level window

TEST(WindowsTopLevelWindow, RestoresAMinimisedWindowFoundByItsWholeTitle) {
    // Unique per process, since the test programs run side by side.
    const std::string title = "Corvane Tessaly " + std::to_string(GetCurrentProcessId());
    // No window has the title yet, so the call must report that it found none.
    EXPECT_FALSE(platform::RestoreTopLevelWindow(title));

    // "STATIC" is a class the system registers itself, so the test needs no window class or
    // procedure of its own.
    const HWND window = CreateWindowExA(0, "STATIC", title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 200,
                                        100, nullptr, nullptr, nullptr, nullptr);
    if (window == nullptr) {
        // A machine without a usable desktop cannot run this check, so it is skipped rather than
        // failed.
        GTEST_SKIP() << "no window can be created here (error " << GetLastError() << ")";
    }
    ShowWindow(window, SW_MINIMIZE);
    // The window must really be minimised first, or the restore below would prove nothing.
    ASSERT_TRUE(IsIconic(window));

    // One character short of the title: a match by prefix would find the window, a match of the
    // whole title must not. The window has to stay minimised too.
    EXPECT_FALSE(platform::RestoreTopLevelWindow(title.substr(0, title.size() - 1)));
    EXPECT_TRUE(IsIconic(window));

    EXPECT_TRUE(platform::RestoreTopLevelWindow(title));
    // The result alone is not enough; the window's own state shows that it was restored.
    EXPECT_FALSE(IsIconic(window));
    DestroyWindow(window);
}

}  // namespace
