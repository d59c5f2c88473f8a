// The logging facade's folders on the Windows module, session and environment functions.
#include <windows.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "WindowsTestSupport.h"
#include "log/Log.h"

namespace clog = corvane::log;
using testsupport::ScopedEnvironment;
using testsupport::TempDir;

namespace {

// Folder name from this program's own path, as the system reports it.
std::string ExpectedFolderName() {
    std::vector<char> buffer(MAX_PATH);
    const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), MAX_PATH);
    const std::string path(buffer.data(), length);
    // For "C:\t\windows_log_tests.exe" this gives "windows_log_tests.exe-" and the decimal hash of
    // the full path, so the name depends on the folder as well as on the file name.
    return path.substr(path.find_last_of('\\') + 1) + "-" +
           std::to_string(clog::detail::Fnv1a64(path));
}

std::string ThrownMessage(std::string (*function)()) {
    try {
        function();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    // This text equals no expected message, so a call that does not throw fails the comparison
    // with a readable reason. Exceptions of other types pass through and fail the test.
    return "(nothing thrown)";
}

TEST(WindowsLogFolder, PerUserFolderIsNamedAfterTheProgramAndItsPath) {
    // An override from the caller's environment would name the folder instead of APPDATA.
    ScopedEnvironment noOverride("KESTOR_LOGDIR", std::nullopt);
    // rfind with position 0 tests for a prefix. This checks the helper itself, since the
    // expectations below are built from it.
    ASSERT_EQ(ExpectedFolderName().rfind("windows_log_tests.exe-", 0), 0u) << ExpectedFolderName();
    for (const char* spelling : {"APPDATA", "appdata", "AppData"}) {
        SCOPED_TRACE(spelling);
        // Windows ignores case in variable names, so all three spellings set the same variable.
        ScopedEnvironment appdata(spelling, "C:\\users\\tester\\AppData\\Roaming");
        // The variable's value keeps its backslashes, and the parts added to it are joined with
        // forward slashes.
        EXPECT_EQ(clog::GetLogDirectory(),
                  "C:\\users\\tester\\AppData\\Roaming/Corvane/" + ExpectedFolderName());
    }
}

TEST(WindowsLogFolder, MachineFolderIsBelowProgramdata) {
    for (const char* spelling : {"PROGRAMDATA", "programdata", "ProgramData"}) {
        SCOPED_TRACE(spelling);
        ScopedEnvironment programdata(spelling, "C:\\ProgramData");
        // Unlike the per-user folder, this one carries no program name or hash and ends in a
        // slash.
        EXPECT_EQ(clog::GetMachineLogDirectory(), "C:\\ProgramData/Corvane/Mirrim/Logs/");
    }
}

TEST(WindowsLogFolder, MissingOrEmptyDataVariablesAreReported) {
    ScopedEnvironment noOverride("KESTOR_LOGDIR", std::nullopt);
    ScopedEnvironment appdata("APPDATA", std::nullopt);
    ScopedEnvironment programdata("PROGRAMDATA", std::nullopt);
    const std::string noAppdata =
        "Could not get environment directory 'appdata' to initialise logging system.";
    const std::string noProgramdata =
        "Could not get environment directory 'programdata' to initialise logging system.";
    EXPECT_EQ(ThrownMessage(clog::GetLogDirectory), noAppdata);
    EXPECT_EQ(ThrownMessage(clog::GetMachineLogDirectory), noProgramdata);

    // An empty value must give the same error as a missing one; used as it is, it would yield a
    // folder starting at "/Corvane".
    vesk::wintest::SetEmptyVariable("APPDATA");
    vesk::wintest::SetEmptyVariable("PROGRAMDATA");
    EXPECT_EQ(ThrownMessage(clog::GetLogDirectory), noAppdata);
    EXPECT_EQ(ThrownMessage(clog::GetMachineLogDirectory), noProgramdata);
}

// The only test here that writes through a logger: its folder is fixed for the process.
TEST(WindowsLogFiles, FirstMessageCreatesThePerUserFolderAndFile) {
    TempDir temp;
    ScopedEnvironment noOverride("KESTOR_LOGDIR", std::nullopt);
    // Without a level in the environment the default applies, which the dropped message below
    // relies on.
    ScopedEnvironment defaultLevel("KESTOR_LOG_LEVEL", std::nullopt);
    ScopedEnvironment appdata("AppData", temp.Path().string());
    const std::string folder = temp.Path().string() + "/Corvane/" + ExpectedFolderName();
    const std::string file = folder + "/tracker_log.txt";

    LOG_AT(clog::Debug, "dropped at the default level");
    // A message below the level must not even create the folder.
    EXPECT_EQ(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES);

    LOG_AT(clog::Info, "written to {}", "the per-user folder");
    // The file is read while the logger is still alive, so the message must have reached the disk
    // by the time the logging call returns.
    const auto content = vesk::wintest::ReadFile(file);
    ASSERT_TRUE(content) << file;
    // GoogleTest turns the test into a class named suite_test_Test with a TestBody method, so this
    // is the calling function's name as logged, followed by "#".
    EXPECT_NE(content->find("FirstMessageCreatesThePerUserFolderAndFile_Test::TestBody()#"),
              std::string::npos)
        << *content;
    EXPECT_NE(content->find(":  written to the per-user folder"), std::string::npos) << *content;
    EXPECT_EQ(content->find("dropped"), std::string::npos) << *content;
}

}  // namespace
