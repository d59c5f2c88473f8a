/*
 * Checks the platform layer against the live process environment and real files: variable lookup,
 * session detection, binary and module paths, the per-user runtime directory and the endpoint
 * names built on it. Tests that depend on the environment first bring the variables into a known
 * state through a ScopedEnvironment, then call the function and compare its answer. The runtime
 * directory tests share a fixture that points TMPDIR at a fresh directory, so the fallback path
 * can be predicted and occupied beforehand. Parameterised suites take the label of each case as
 * the test name and as its printed form.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ScopedEnvironment.h"
#include "platform/Environment.h"
#include "platform/ProcessPaths.h"
#include "platform/RuntimeDirectory.h"
#include "platform/Session.h"
#include "platform/SessionEndpoint.h"

namespace fs = std::filesystem;
using corvane::testing::ScopedEnvironment;
using namespace corvane::platform;

namespace {

// A private directory removed after the test.
class TempDir {
public:
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string,
    // and it is the real path only after the call succeeds. A throw here means the destructor does
    // not run, which is right because no directory exists yet.
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "corvane-platform-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the whole test program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// ---------------------------------------------------------------------------------------------

TEST(EnvironmentVariable, MatchesNamesWithoutRegardToCase) {
    ScopedEnvironment env;
    env.Set("CORVANE_TEST_Mixed", "mixed");
    // An exact spelling beats a case-insensitive match, so a value inherited under either of these
    // names would hide the mixed-case one being looked for.
    env.Unset("corvane_test_mixed");
    env.Unset("CORVANE_TEST_MIXED");
    EXPECT_EQ(GetEnvironmentValue("corvane_test_mixed"), "mixed");
    EXPECT_EQ(GetEnvironmentValue("CORVANE_TEST_MIXED"), "mixed");
    EXPECT_EQ(GetEnvironmentValue("CORVANE_TEST_Mixed"), "mixed");
    // Prefixes and longer names must not match.
    EXPECT_EQ(GetEnvironmentValue("CORVANE_TEST_MIXE"), std::nullopt);
    EXPECT_EQ(GetEnvironmentValue("CORVANE_TEST_MIXEDX"), std::nullopt);
}

// Names differing only in case can exist side by side on POSIX. The case-insensitive search is
// therefore a fallback, and each exact spelling must return its own value.
TEST(EnvironmentVariable, ExactSpellingWinsAndEmptyValuesAreValues) {
    ScopedEnvironment env;
    env.Set("CORVANE_TEST_DUP", "upper");
    env.Set("corvane_test_dup", "lower");
    EXPECT_EQ(GetEnvironmentValue("CORVANE_TEST_DUP"), "upper");
    EXPECT_EQ(GetEnvironmentValue("corvane_test_dup"), "lower");

    env.Set("CORVANE_TEST_EMPTY", "");
    EXPECT_EQ(GetEnvironmentValue("corvane_test_empty"), "");
    env.Unset("CORVANE_TEST_EMPTY");
    // Unset gives nullopt while set-but-empty gave an empty string above, so callers can tell the
    // two apart.
    EXPECT_EQ(GetEnvironmentValue("CORVANE_TEST_EMPTY"), std::nullopt);
}

// One row of the directory table: env is applied after the known variables are cleared, and an
// expected nullopt means that no directory may be found.
struct DirectoryCase {
    const char* label;
    std::vector<std::pair<const char*, std::optional<std::string>>> env;
    const char* variable;
    std::optional<std::string> expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the type. Without it a failure would print the raw bytes of the struct.
void PrintTo(const DirectoryCase& c, std::ostream* os) {
    *os << c.label;
}

class EnvironmentDirectoryTest : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(EnvironmentDirectoryTest, FindsTheDirectory) {
    const DirectoryCase& c = GetParam();
    ScopedEnvironment env;
    // Lookup ignores case, so several spellings are cleared. One left over from the user's shell
    // would answer instead of the row's own values.
    for (const char* name : {"APPDATA", "appdata", "AppData", "PROGRAMDATA", "programdata",
                             "ProgramData", "XDG_DATA_HOME", "HOME"}) {
        env.Unset(name);
    }
    for (const auto& [name, value] : c.env) {
        env.Set(name, value);
    }
    EXPECT_EQ(GetEnvironmentDirectory(c.variable), c.expected);
}

// The rows fix the order for appdata: a non-empty APPDATA, then an absolute XDG_DATA_HOME, then
// HOME plus /.local/share. In RelativeXdgIgnored, rel/data is passed over and HOME=/home/u gives
// /home/u/.local/share. An empty APPDATA counts as absent here, although GetEnvironmentValue
// returns empty values as they are. programdata ends at /var/lib, and a name outside these two has
// no fallback.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnvironmentDirectoryTest,
    ::testing::Values(
        DirectoryCase{"AppdataAnyCase", {{"APPDATA", "/a/roaming"}}, "appdata", "/a/roaming"},
        DirectoryCase{"AppdataBeatsXdg",
                      {{"AppData", "/a/roaming"}, {"XDG_DATA_HOME", "/x/data"}},
                      "appdata",
                      "/a/roaming"},
        DirectoryCase{"XdgDataHome", {{"XDG_DATA_HOME", "/x/data"}}, "appdata", "/x/data"},
        DirectoryCase{"EmptyAppdataFallsBack",
                      {{"APPDATA", ""}, {"XDG_DATA_HOME", "/x/data"}},
                      "appdata",
                      "/x/data"},
        DirectoryCase{"HomeDefault", {{"HOME", "/home/u"}}, "appdata", "/home/u/.local/share"},
        DirectoryCase{"RelativeXdgIgnored",
                      {{"XDG_DATA_HOME", "rel/data"}, {"HOME", "/home/u"}},
                      "appdata",
                      "/home/u/.local/share"},
        DirectoryCase{"ProgramdataAnyCase", {{"ProgramData", "/srv/pd"}}, "PROGRAMDATA", "/srv/pd"},
        DirectoryCase{"ProgramdataDefault", {}, "programdata", "/var/lib"},
        DirectoryCase{
            "OtherNamesHaveNoFallback", {{"HOME", "/home/u"}}, "localappdata", std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(EnvironmentDirectory, WithoutHomeVariableUsesThePasswordDatabase) {
    ScopedEnvironment env;
    for (const char* name : {"APPDATA", "appdata", "XDG_DATA_HOME", "HOME"}) {
        env.Unset(name);
    }
    // The expected value comes from the same password database, so the test also holds for a user
    // id that has no entry or an empty home directory, as can happen in a container. Then nullopt
    // is the right answer.
    const passwd* entry = getpwuid(getuid());
    if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0') {
        EXPECT_EQ(GetEnvironmentDirectory("appdata"), std::nullopt);
    } else {
        EXPECT_EQ(GetEnvironmentDirectory("appdata"), std::string(entry->pw_dir) + "/.local/share");
    }
}

// ---------------------------------------------------------------------------------------------

bool AuditSessionSet() {
    // The kernel shows an unset audit session as 4294967295, which is -1 as an unsigned 32-bit
    // number. If the file cannot be opened or read, the extraction fails and the result is also
    // false.
    std::ifstream file("/proc/self/sessionid");
    std::string id;
    return static_cast<bool>(file >> id) && id != "4294967295";
}

// The three hints are optional so that a missing variable and an empty one can be separate rows.
// Both must count as no hint.
struct SessionCase {
    const char* label;
    std::optional<std::string> sessionId;
    std::optional<std::string> display;
    std::optional<std::string> wayland;
    bool serviceWithoutAudit;  // expected when the kernel places us in no audit session
};

void PrintTo(const SessionCase& c, std::ostream* os) {
    *os << c.label;
}

class SessionTest : public ::testing::TestWithParam<SessionCase> {};

TEST_P(SessionTest, ServiceSessionOnlyWithoutAnySessionHint) {
    const SessionCase& c = GetParam();
    ScopedEnvironment env;
    // All three variables are set in every row, including those without a value, so that the
    // desktop session running the tests cannot leak in a hint.
    env.Set("XDG_SESSION_ID", c.sessionId);
    env.Set("DISPLAY", c.display);
    env.Set("WAYLAND_DISPLAY", c.wayland);
    // An audit session always means a login session, whatever the environment says.
    const bool expected = AuditSessionSet() ? false : c.serviceWithoutAudit;
    EXPECT_EQ(RunsInServiceSession(), expected);
}

// A single non-empty hint is enough to rule out a service session. WaylandDisplay shows this with
// two empty variables beside wayland-0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionTest,
    ::testing::Values(SessionCase{"NothingSet", std::nullopt, std::nullopt, std::nullopt, true},
                      SessionCase{"AllEmpty", "", "", "", true},
                      SessionCase{"SessionId", "3", std::nullopt, std::nullopt, false},
                      SessionCase{"X11Display", std::nullopt, ":0", std::nullopt, false},
                      SessionCase{"WaylandDisplay", "", "", "wayland-0", false}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------

TEST(ProcessPaths, ExecutablePathIsThisTestBinary) {
    const PathQuery exe = ExecutablePath();
    ASSERT_EQ(exe.failedCall, nullptr);
    // The assertion above has to stop the test first, since front() on an empty path would be
    // undefined.
    EXPECT_EQ(exe.path.front(), '/');
    // equivalent() compares the files themselves and not their spelling, so a build path that goes
    // through a symbolic link still matches.
    EXPECT_TRUE(fs::equivalent(exe.path, PLATFORM_TESTS_BINARY)) << exe.path;
}

// Static storage places this object inside the mapped image of the test binary. The address of a
// local or heap object would belong to no module file.
int objectInThisBinary = 0;

TEST(ProcessPaths, ModulePathFindsTheObjectHoldingTheAddress) {
    const PathQuery own = ModulePathOf(&objectInThisBinary);
    ASSERT_EQ(own.failedCall, nullptr);
    // The full path, not whatever argv[0] happened to be.
    EXPECT_EQ(own.path, ExecutablePath().path);

    // stdout's FILE lives inside the C library.
    const PathQuery libc = ModulePathOf(stdout);
    ASSERT_EQ(libc.failedCall, nullptr);
    // Only part of the name is compared, because the C library usually carries a version suffix,
    // as in libc.so.6.
    EXPECT_NE(fs::path(libc.path).filename().string().find("libc.so"), std::string::npos)
        << libc.path;
}

TEST(ProcessPaths, ModulePathOfUnmappedAddressFails) {
    const PathQuery none = ModulePathOf(nullptr);
    EXPECT_TRUE(none.path.empty());
    // failedCall is the error signal and must be non-null before its text is compared. The text
    // itself is part of what callers get, so renaming it breaks this test.
    ASSERT_NE(none.failedCall, nullptr);
    EXPECT_STREQ(none.failedCall, "GetModuleHandle");
}

// ---------------------------------------------------------------------------------------------

class RuntimeDirectoryTest : public ::testing::Test {
protected:
    // Clearing XDG_RUNTIME_DIR forces the fallback, a directory under TMPDIR named after the
    // effective user id: for id 1000 that is corvane-1000. Nothing is created here, so tests can
    // check who creates it or put something else there first.
    void SetUp() override {
        env_.Unset("XDG_RUNTIME_DIR");
        env_.Set("TMPDIR", temp_.path().string());
        expected_ = temp_.path() / ("corvane-" + std::to_string(geteuid()));
    }

    static mode_t Mode(const fs::path& path) {
        // lstat describes a symbolic link itself and not its target, so a link to a directory
        // would not pass as a directory. If the call fails, the zeroed struct yields mode 0.
        struct stat status {};
        EXPECT_EQ(lstat(path.c_str(), &status), 0);
        return status.st_mode;
    }

    ScopedEnvironment env_;
    // Constructed before SetUp changes TMPDIR, so this directory is made in the temporary
    // directory the process started with.
    TempDir temp_;
    fs::path expected_;
};

TEST_F(RuntimeDirectoryTest, UsesXdgRuntimeDirWhenSet) {
    // The test does not create this path, yet expects it back unchanged. The last check shows that
    // the fallback is not created as a side effect.
    env_.Set("XDG_RUNTIME_DIR", "/run/user/4242");
    EXPECT_EQ(UserRuntimeDirectory(), "/run/user/4242");
    EXPECT_FALSE(fs::exists(expected_));
}

TEST_F(RuntimeDirectoryTest, CreatesAPrivateDirectoryAndReusesIt) {
    const auto first = UserRuntimeDirectory();
    ASSERT_EQ(first, expected_.string());
    EXPECT_TRUE(S_ISDIR(Mode(expected_)));
    // The mask drops the file type bits that lstat returns in the same field, leaving only the
    // permissions.
    EXPECT_EQ(Mode(expected_) & 0777, 0700u);

    // A file placed inside tells reuse from replacement: deleting and recreating the directory
    // would return the same path but lose the marker.
    fs::path marker = expected_ / "kept";
    std::ofstream(marker).put('x');
    EXPECT_EQ(UserRuntimeDirectory(), first);
    EXPECT_TRUE(fs::exists(marker));
}

// plant puts an unacceptable object at `where` before the call under test. `temp` is the enclosing
// directory, for cases that need a second object.
struct PlantedCase {
    const char* label;
    std::function<void(const fs::path& where, const fs::path& temp)> plant;
    bool needsRoot;
};

void PrintTo(const PlantedCase& c, std::ostream* os) {
    *os << c.label;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base next to the one from the fixture.
class PlantedRuntimeDirectoryTest : public RuntimeDirectoryTest,
                                    public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedRuntimeDirectoryTest, IsRefused) {
    const PlantedCase& c = GetParam();
    if (c.needsRoot && geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the directory to another user";
    }
    c.plant(expected_, temp_.path());
    EXPECT_EQ(UserRuntimeDirectory(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedRuntimeDirectoryTest,
    ::testing::Values(PlantedCase{"GroupReadable",
                                  [](const fs::path& where, const fs::path&) {
                                      fs::create_directory(where);
                                      // chmod sets the bits exactly, whereas a mode given at
                                      // creation would be filtered by the umask. 0750 lets the
                                      // group list and enter the directory.
                                      chmod(where.c_str(), 0750);
                                  },
                                  false},
                      PlantedCase{"WorldWritable",
                                  [](const fs::path& where, const fs::path&) {
                                      fs::create_directory(where);
                                      // 0703 leaves the group nothing but gives others write and
                                      // search (2 + 1), so a check of the group bits alone would
                                      // miss it.
                                      chmod(where.c_str(), 0703);
                                  },
                                  false},
                      PlantedCase{"SymlinkToPrivateDirectory",
                                  [](const fs::path& where, const fs::path& temp) {
                                      // The target is private and owned by the caller, so it would
                                      // pass every check itself. The refusal has to come from
                                      // looking at the link without following it.
                                      const fs::path target = temp / "elsewhere";
                                      fs::create_directory(target);
                                      chmod(target.c_str(), 0700);
                                      fs::create_directory_symlink(target, where);
                                  },
                                  false},
                      PlantedCase{"RegularFile",
                                  [](const fs::path& where, const fs::path&) {
                                      std::ofstream(where).put('x');
                                  },
                                  false},
                      PlantedCase{"OwnedByAnotherUser",
                                  [](const fs::path& where, const fs::path&) {
                                      fs::create_directory(where);
                                      chmod(where.c_str(), 0700);
                                      // The mode stays 0700, so ownership is the only thing left
                                      // to refuse. Changing the owner takes root, hence the
                                      // needsRoot flag.
                                      ASSERT_EQ(chown(where.c_str(), 65534, 65534), 0);
                                  },
                                  true}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------

TEST_F(RuntimeDirectoryTest, SessionEndpointIsInThePrivateRuntimeDirectory) {
    env_.Set("XDG_RUNTIME_DIR", "/run/user/4242");
    EXPECT_EQ(SessionEndpointName("Tessaly"), "/run/user/4242/Tessaly");

    env_.Unset("XDG_RUNTIME_DIR");
    EXPECT_EQ(SessionEndpointName("Tessaly"), (expected_ / "Tessaly").string());

    // No private place: no name at all, never a bare one in a shared folder.
    fs::remove(expected_);
    // Removing the directory works only while it is empty, so the call before must have built a
    // name without creating anything at it. A regular file then takes the directory's place and
    // blocks the fallback.
    std::ofstream(expected_).put('x');
    EXPECT_EQ(SessionEndpointName("Tessaly"), std::nullopt);
}

// The Windows pipe name, whose rule is the same on every OS: each session its own name, none
// of them the bare one another session could also be using.
TEST(SessionScopedPipeName, EachSessionHasItsOwnName) {
    // 0 must still get a suffix, and 12 checks that several digits are written in full. The
    // largest 32-bit value would turn into -1 if it were formatted as signed.
    const struct {
        unsigned long session;
        const char* expected;
    } cases[] = {
        {0, "Tessaly0"},
        {1, "Tessaly1"},
        {2, "Tessaly2"},
        {12, "Tessaly12"},
        {4294967295UL, "Tessaly4294967295"},
    };
    std::vector<std::string> seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.session);
        const std::string name = SessionScopedPipeName("Tessaly", c.session);
        EXPECT_EQ(name, c.expected);
        EXPECT_NE(name, "Tessaly");
        // Each name is compared with all earlier ones, so the five cases make ten comparisons.
        for (const std::string& other : seen) {
            EXPECT_NE(name, other);
        }
        seen.push_back(name);
    }
}

}  // namespace
