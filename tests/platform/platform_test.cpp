/*
 * Tests the platform layer against the real process environment, file system and sockets: lookup
 * of environment values and data directories, service session detection, paths of loaded modules,
 * the private runtime directory and endpoint name, and the user behind a local socket. Tables of
 * cases drive many of the variants. RuntimeDirectoryTest aims the directory code at a temporary
 * folder, and its derived fixtures plant something unsuitable there before the call under test.
 * LocalPeerTest forks a child to listen as a chosen user. Cases that need a second user are
 * skipped without root.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/Environment.h"
#include "platform/LocalPeer.h"
#include "platform/ProcessPaths.h"
#include "platform/RuntimeDirectory.h"
#include "platform/Session.h"
#include "platform/SessionEndpoint.h"

namespace fs = std::filesystem;
using testsupport::ScopedEnvironment;
using testsupport::TempDir;
using namespace corvane::platform;

namespace {

// ---------------------------------------------------------------------------------------------

TEST(EnvironmentVariable, MatchesNamesWithoutRegardToCase) {
    ScopedEnvironment env;
    env.Set("CORVANE_TEST_Mixed", "mixed");
    // With the other two spellings removed, their lookups below can succeed only by matching the
    // mixed-case name.
    env.Unset("corvane_test_mixed");
    env.Unset("CORVANE_TEST_MIXED");
    EXPECT_EQ(GetEnvironmentValue("corvane_test_mixed"), "mixed");
    EXPECT_EQ(GetEnvironmentValue("CORVANE_TEST_MIXED"), "mixed");
    EXPECT_EQ(GetEnvironmentValue("CORVANE_TEST_Mixed"), "mixed");
    // Prefixes and longer names must not match.
    EXPECT_EQ(GetEnvironmentValue("CORVANE_TEST_MIXE"), std::nullopt);
    EXPECT_EQ(GetEnvironmentValue("CORVANE_TEST_MIXEDX"), std::nullopt);
}

TEST(EnvironmentVariable, ExactSpellingWinsAndEmptyValuesAreValues) {
    ScopedEnvironment env;
    env.Set("CORVANE_TEST_DUP", "upper");
    // Both spellings now exist side by side, so each lookup has a rival that differs only in case
    // and must prefer the exact one.
    env.Set("corvane_test_dup", "lower");
    EXPECT_EQ(GetEnvironmentValue("CORVANE_TEST_DUP"), "upper");
    EXPECT_EQ(GetEnvironmentValue("corvane_test_dup"), "lower");

    env.Set("CORVANE_TEST_EMPTY", "");
    // An empty value is reported as an empty string; nullopt is kept for a variable that does not
    // exist, as the lookup after Unset shows.
    EXPECT_EQ(GetEnvironmentValue("corvane_test_empty"), "");
    env.Unset("CORVANE_TEST_EMPTY");
    EXPECT_EQ(GetEnvironmentValue("CORVANE_TEST_EMPTY"), std::nullopt);
}

struct DirectoryCase {
    const char* label;
    // Applied in order after the test has cleared the usual names, so a case lists only what it
    // needs.
    std::vector<std::pair<const char*, std::optional<std::string>>> env;
    const char* variable;
    std::optional<std::string> expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const DirectoryCase& c, std::ostream* os) {
    *os << c.label;
}

class EnvironmentDirectoryTest : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(EnvironmentDirectoryTest, FindsTheDirectory) {
    const DirectoryCase& c = GetParam();
    ScopedEnvironment env;
    // Values inherited from the shell that started the tests would otherwise decide the result, so
    // the spellings used by the cases go first.
    for (const char* name : {"APPDATA", "appdata", "AppData", "PROGRAMDATA", "programdata",
                             "ProgramData", "XDG_DATA_HOME", "HOME"}) {
        env.Unset(name);
    }
    for (const auto& [name, value] : c.env) {
        env.Set(name, value);
    }
    EXPECT_EQ(GetEnvironmentDirectory(c.variable), c.expected);
}

// For appdata the cases fix an order: APPDATA in any case, then XDG_DATA_HOME, then .local/share
// under HOME. An empty APPDATA counts as absent here, although GetEnvironmentValue would report it
// as a value. A relative XDG_DATA_HOME is skipped too: with "rel/data" and HOME=/home/u the answer
// is /home/u/.local/share. programdata falls back to the fixed /var/lib, and a name without a
// fallback gives nullopt even when HOME is set.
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
    // The expected value comes from the account the test runs under: a home of /home/u gives
    // /home/u/.local/share. An account with no entry or no home directory must yield nullopt, not
    // a path starting at /.local.
    const passwd* entry = getpwuid(getuid());
    if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0') {
        EXPECT_EQ(GetEnvironmentDirectory("appdata"), std::nullopt);
    } else {
        EXPECT_EQ(GetEnvironmentDirectory("appdata"), std::string(entry->pw_dir) + "/.local/share");
    }
}

// ---------------------------------------------------------------------------------------------

bool AuditSessionSet() {
    std::ifstream file("/proc/self/sessionid");
    std::string id;
    // 4294967295 is -1 as an unsigned 32-bit number, which the kernel shows when no audit session
    // is set. A file that is missing or empty makes the extraction fail and also counts as not
    // set.
    return static_cast<bool>(file >> id) && id != "4294967295";
}

struct SessionCase {
    const char* label;
    // In these three fields nullopt removes the variable, while an empty string sets it to
    // nothing; the table has cases for both.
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
    env.Set("XDG_SESSION_ID", c.sessionId);
    env.Set("DISPLAY", c.display);
    env.Set("WAYLAND_DISPLAY", c.wayland);
    // An audit session always means a login session, whatever the environment says.
    const bool expected = AuditSessionSet() ? false : c.serviceWithoutAudit;
    EXPECT_EQ(RunsInServiceSession(), expected);
}

// Empty variables are no hint, so AllEmpty expects the same as NothingSet. One non-empty variable
// is enough to rule out a service session: in WaylandDisplay the other two are set but empty, and
// the result is still false.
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
    // A null failedCall means success. The assertion has to stop the test here, because front() on
    // an empty path would be undefined.
    ASSERT_EQ(exe.failedCall, nullptr);
    EXPECT_EQ(exe.path.front(), '/');
    // Compares the identity of the files, not their spelling, so a build path that goes through a
    // symbolic link still matches.
    EXPECT_TRUE(fs::equivalent(exe.path, PLATFORM_TESTS_BINARY)) << exe.path;
}

// Needs static storage: its address then lies inside the image of this executable, which an
// address on the stack or heap would not.
int objectInThisBinary = 0;

TEST(ProcessPaths, ModulePathFindsTheObjectHoldingTheAddress) {
    const PathQuery own = ModulePathOf(&objectInThisBinary);
    ASSERT_EQ(own.failedCall, nullptr);
    // The full path, not whatever argv[0] happened to be.
    EXPECT_EQ(own.path, ExecutablePath().path);

    // stdout's FILE lives inside the C library.
    const PathQuery libc = ModulePathOf(stdout);
    ASSERT_EQ(libc.failedCall, nullptr);
    // Looks for a part of the name because the file usually carries a version suffix, as in
    // libc.so.6.
    EXPECT_NE(fs::path(libc.path).filename().string().find("libc.so"), std::string::npos)
        << libc.path;
}

TEST(ProcessPaths, ModulePathOfUnmappedAddressFails) {
    // No loaded object holds the null address. Failure shows in both fields: the path stays empty
    // and failedCall names the call that failed.
    const PathQuery none = ModulePathOf(nullptr);
    EXPECT_TRUE(none.path.empty());
    ASSERT_NE(none.failedCall, nullptr);
    EXPECT_STREQ(none.failedCall, "GetModuleHandle");
}

// ---------------------------------------------------------------------------------------------

class RuntimeDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without XDG_RUNTIME_DIR the code under test must fall back to a folder of its own below
        // TMPDIR. For effective user 1000 and a temporary folder /tmp/t, expected_ is
        // /tmp/t/corvane-1000. Nothing creates it here, so each test starts without it.
        env_.Unset("XDG_RUNTIME_DIR");
        env_.Set("TMPDIR", temp_.Path().string());
        expected_ = temp_.Path() / ("corvane-" + std::to_string(geteuid()));
    }

    static mode_t Mode(const fs::path& path) {
        struct stat status {};
        // lstat does not follow a symbolic link, so a link to a directory would not pass the
        // S_ISDIR check. The result holds the file type as well as the permissions; callers mask
        // it with 0777 to compare the latter.
        EXPECT_EQ(lstat(path.c_str(), &status), 0);
        return status.st_mode;
    }

    ScopedEnvironment env_;
    TempDir temp_;
    fs::path expected_;
};

TEST_F(RuntimeDirectoryTest, UsesXdgRuntimeDirWhenItIsPrivate) {
    const fs::path runtime = temp_.Path() / "run-user";
    fs::create_directory(runtime);
    for (const mode_t mode : {0700, 0711, 0755}) {  // others may look, not write
        SCOPED_TRACE(mode);
        // The mode is set separately because the one create_directory uses is narrowed by the
        // umask.
        chmod(runtime.c_str(), mode);
        env_.Set("XDG_RUNTIME_DIR", runtime.string());
        EXPECT_EQ(UserRuntimeDirectory(), runtime.string());
        EXPECT_EQ(PassedOverRuntimeDirectory(), "");
    }
    // The fallback folder must not be created as a side effect when the configured one is good
    // enough.
    EXPECT_FALSE(fs::exists(expected_));
}

// A configured runtime folder that others could write to, or that is not the user's, is
// passed over for the private one: someone there could listen at the endpoint first.
struct ConfiguredRuntimeCase {
    const char* label;
    // Gets a path at which nothing exists yet and puts the unsuitable thing there; the Missing
    // case leaves it empty on purpose.
    std::function<void(const fs::path& runtime)> plant;
    // The reason as it follows the path and one space in the report, for example "/tmp/t/run-user
    // is not a folder".
    const char* why;
    bool needsRoot;
};

void PrintTo(const ConfiguredRuntimeCase& c, std::ostream* os) {
    *os << c.label;
}

// RuntimeDirectoryTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class UnsuitableXdgRuntimeDir : public RuntimeDirectoryTest,
                                public ::testing::WithParamInterface<ConfiguredRuntimeCase> {};

TEST_P(UnsuitableXdgRuntimeDir, IsPassedOverForThePrivateDirectory) {
    const ConfiguredRuntimeCase& c = GetParam();
    if (c.needsRoot && geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the directory to another user";
    }
    const fs::path runtime = temp_.Path() / "run-user";
    c.plant(runtime);
    env_.Set("XDG_RUNTIME_DIR", runtime.string());
    EXPECT_EQ(UserRuntimeDirectory(), expected_.string());
    // The endpoint name has to follow the same choice, or it would still point into the folder
    // that was passed over.
    EXPECT_EQ(SessionEndpointName("Tessaly"), (expected_ / "Tessaly").string());
    EXPECT_EQ(PassedOverRuntimeDirectory(), runtime.string() + " " + c.why);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsuitableXdgRuntimeDir,
    ::testing::Values(ConfiguredRuntimeCase{"WritableByAll",
                                            [](const fs::path& runtime) {
                                                fs::create_directory(runtime);
                                                // The sticky bit keeps users from deleting each
                                                // other's files but not from creating new ones, so
                                                // the folder still counts as writable by others.
                                                chmod(runtime.c_str(), 01777);
                                            },
                                            "is writable by other users", false},
                      ConfiguredRuntimeCase{"WritableByTheGroup",
                                            [](const fs::path& runtime) {
                                                fs::create_directory(runtime);
                                                chmod(runtime.c_str(), 0770);
                                            },
                                            "is writable by other users", false},
                      ConfiguredRuntimeCase{
                          "NotAFolder",
                          [](const fs::path& runtime) { std::ofstream(runtime).put('x'); },
                          "is not a folder", false},
                      ConfiguredRuntimeCase{"Missing", [](const fs::path&) {},
                                            "cannot be used: No such file or directory", false},
                      ConfiguredRuntimeCase{"OwnedByAnotherUser",
                                            [](const fs::path& runtime) {
                                                fs::create_directory(runtime);
                                                chmod(runtime.c_str(), 0700);
                                                // The mode is 0700, so only the owner can be the
                                                // reason for passing it over. Changing the owner
                                                // takes root, hence the true below.
                                                ASSERT_EQ(chown(runtime.c_str(), 65534, 65534), 0);
                                            },
                                            "belongs to another user", true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RuntimeDirectoryTest, CreatesAPrivateDirectoryAndReusesIt) {
    const auto first = UserRuntimeDirectory();
    ASSERT_EQ(first, expected_.string());
    EXPECT_TRUE(S_ISDIR(Mode(expected_)));
    EXPECT_EQ(Mode(expected_) & 0777, 0700u);

    fs::path marker = expected_ / "kept";
    // The marker survives only if the second call takes the existing directory as it is instead of
    // emptying or recreating it.
    std::ofstream(marker).put('x');
    EXPECT_EQ(UserRuntimeDirectory(), first);
    EXPECT_TRUE(fs::exists(marker));
}

struct PlantedCase {
    const char* label;
    // The first argument is the exact path the code under test will want to use; the second is the
    // folder around it, for things that must lie elsewhere.
    std::function<void(const fs::path& where, const fs::path& temp)> plant;
    bool needsRoot;
};

void PrintTo(const PlantedCase& c, std::ostream* os) {
    *os << c.label;
}

class PlantedRuntimeDirectoryTest : public RuntimeDirectoryTest,
                                    public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedRuntimeDirectoryTest, IsRefused) {
    const PlantedCase& c = GetParam();
    if (c.needsRoot && geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the directory to another user";
    }
    // Must run before the first call to UserRuntimeDirectory, which would otherwise create a
    // proper directory at that path and leave nothing to refuse.
    c.plant(expected_, temp_.Path());
    // There is no further fallback after the private directory, so an unsuitable one ends in
    // nullopt.
    EXPECT_EQ(UserRuntimeDirectory(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedRuntimeDirectoryTest,
    ::testing::Values(PlantedCase{"GroupReadable",
                                  [](const fs::path& where, const fs::path&) {
                                      fs::create_directory(where);
                                      // Stricter than for XDG_RUNTIME_DIR, where 0755 is accepted:
                                      // here read and search permission for the group, without
                                      // write, is already too much.
                                      chmod(where.c_str(), 0750);
                                  },
                                  false},
                      PlantedCase{"WorldWritable",
                                  [](const fs::path& where, const fs::path&) {
                                      fs::create_directory(where);
                                      // The group has no rights at all here, so the bits for
                                      // others must be checked as well.
                                      chmod(where.c_str(), 0703);
                                  },
                                  false},
                      PlantedCase{"SymlinkToPrivateDirectory",
                                  [](const fs::path& where, const fs::path& temp) {
                                      const fs::path target = temp / "elsewhere";
                                      fs::create_directory(target);
                                      // The target would be acceptable in itself, with the right
                                      // owner and mode, so the refusal can only come from the
                                      // link.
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
                                      ASSERT_EQ(chown(where.c_str(), 65534, 65534), 0);
                                  },
                                  true}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------

TEST_F(RuntimeDirectoryTest, SessionEndpointIsInThePrivateRuntimeDirectory) {
    const fs::path runtime = temp_.Path() / "run-user";
    fs::create_directory(runtime);
    chmod(runtime.c_str(), 0700);
    env_.Set("XDG_RUNTIME_DIR", runtime.string());
    EXPECT_EQ(SessionEndpointName("Tessaly"), (runtime / "Tessaly").string());

    env_.Unset("XDG_RUNTIME_DIR");
    // This call also creates the private directory, which is why it has to be removed before a
    // file can take its place.
    EXPECT_EQ(SessionEndpointName("Tessaly"), (expected_ / "Tessaly").string());

    // No private place: no name at all, never a bare one in a shared folder.
    fs::remove(expected_);
    std::ofstream(expected_).put('x');
    EXPECT_EQ(SessionEndpointName("Tessaly"), std::nullopt);
}

// ---------------------------------------------------------------------------------------------

class LocalPeerTest : public ::testing::Test {
protected:
    // A connection to a socket that a child process listens at, as `uid`.
    int ConnectToListenerOf(uid_t uid) {
        const fs::path path = temp_.Path() / "peer";
        chmod(temp_.Path().c_str(), 0777);  // the other user binds here
        // Two pipes keep the processes in step: over ready the child reports that it is listening,
        // and hold_ keeps it alive until TearDown closes the parent's end.
        int ready[2];
        if (pipe(ready) != 0 || pipe(hold_) != 0) {
            ADD_FAILURE() << "pipe";
            return -1;
        }
        child_ = fork();
        if (child_ == 0) {
            close(ready[0]);
            // The read on hold_ below ends only when every write end is closed. If the child kept
            // its own copy, it would wait for itself forever and TearDown would hang in waitpid.
            close(hold_[1]);
            // The group goes first, because a process that has given up root may no longer change
            // it. Both must happen before listen, when the kernel records the credentials a
            // connecting peer can query.
            if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) {
                // _exit leaves at once, without running the exit handlers or flushing the stdio
                // buffers copied from the test process. The child must not return into GoogleTest
                // either.
                _exit(2);
            }
            const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // The struct starts zeroed and the last byte is never written, so the path stays
            // terminated; a path too long for sun_path would be cut.
            std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
            if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                listen(listener, 1) != 0) {
                _exit(3);
            }
            // Sent only after listen has succeeded, so the parent's connect cannot come too early.
            [[maybe_unused]] const ssize_t told = write(ready[1], "r", 1);
            char byte;
            [[maybe_unused]] const ssize_t held = read(hold_[0], &byte, 1);  // until the test ends
            _exit(0);
        }
        // With this copy closed, a child that exits early leaves no writer, and the read below
        // returns 0 instead of blocking.
        close(ready[1]);
        close(hold_[0]);
        char byte = 0;
        const bool listening = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        if (!listening) {
            ADD_FAILURE() << "the child did not listen";
            return -1;
        }
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The caller owns the descriptor and closes it.
        return fd;
    }

    void TearDown() override {
        // child_ is still -1 if no child was started, and waitpid(-1) would wait for any child.
        // Closing hold_ must come first: it ends the child's read and lets it exit, while waiting
        // first would block both processes.
        if (child_ > 0) {
            close(hold_[1]);
            waitpid(child_, nullptr, 0);
        }
    }

    TempDir temp_;
    pid_t child_ = -1;
    int hold_[2] = {-1, -1};
};

TEST_F(LocalPeerTest, AListenerOfThisUserIsTrusted) {
    const int fd = ConnectToListenerOf(geteuid());
    EXPECT_TRUE(LocalPeerIsThisUser(fd));
    close(fd);
}

TEST_F(LocalPeerTest, AListenerOfAnotherUserIsNot) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to listen as another user";
    }
    // Any user other than root will do, since the test itself runs as root here.
    const int fd = ConnectToListenerOf(65534);
    EXPECT_FALSE(LocalPeerIsThisUser(fd));
    close(fd);
}

TEST_F(LocalPeerTest, WhatIsNoConnectedSocketIsNotTrusted) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const int unconnected = socket(AF_UNIX, SOCK_STREAM, 0);
    // Three ways to have no peer: an invalid descriptor, a pipe that is no socket, and a socket
    // that was never connected. Each must give a plain false.
    for (const int fd : {-1, ends[0], unconnected}) {
        SCOPED_TRACE(fd);
        EXPECT_FALSE(LocalPeerIsThisUser(fd));
    }
    close(ends[0]);
    close(ends[1]);
    close(unconnected);
}

// The Windows pipe name, whose rule is the same on every OS: each session its own name, none
// of them the bare one another session could also be using.
TEST(SessionScopedPipeName, EachSessionHasItsOwnName) {
    // Session 0 must get its digit too, or it would end up with the bare name. The last entry is
    // the largest 32-bit value; formatted as a signed number it would come out as Tessaly-1.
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
        // Compares with the names of all earlier cases, so every pair in the table is checked
        // once.
        for (const std::string& other : seen) {
            EXPECT_NE(name, other);
        }
        seen.push_back(name);
    }
}

}  // namespace
