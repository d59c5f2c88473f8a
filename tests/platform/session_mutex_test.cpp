// The session lock that keeps a second control panel from starting: who holds it, when it is
// let go, and what it refuses to lock.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "TestSupport.h"
#include "platform/SessionMutex.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so the child gets the
// current environment.
extern char** environ;

namespace fs = std::filesystem;
using corvane::platform::CreateSessionMutex;
using corvane::platform::SessionMutexResult;
using testsupport::ScopedEnvironment;
using testsupport::TempDir;

namespace {

// The lastError value that means another holder has the lock, as opposed to 0 for success or some
// other code for a failure.
constexpr unsigned long kAlreadyExists = 183;
const char* const kName = "Local\\Tessaly";

// Each test gets its own runtime directory, so its lock cannot collide with another test or with a
// panel running on the same machine.
class SessionMutexTest : public ::testing::Test {
protected:
    void SetUp() override { environment_.Set("XDG_RUNTIME_DIR", runtime_.Path().string()); }

    // The backslash in kName becomes an underscore, since the name has to be a single file name.
    fs::path LockPath() const { return runtime_ / "Local_Tessaly.lock"; }

    // Declared before the environment guard, so the variable is restored before the directory it
    // names is removed.
    const TempDir runtime_;
    ScopedEnvironment environment_;
};

// Runs `body` in a child process that reports its result through the exit code.
int InChild(int (*body)()) {
    const pid_t pid = fork();
    if (pid == 0) {
        // _exit skips destructors and exit handlers. A normal exit could run cleanup that belongs
        // to the parent, such as GoogleTest's own.
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 marks a child killed by a signal, which cannot be confused with the codes 0 to 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns 1 if the lock is taken, 0 if it was free and 2 for anything else, including a handle
// that contradicts the error code. A lock obtained here goes away with the child.
int ChildTriesLock() {
    const SessionMutexResult result = CreateSessionMutex(kName);
    if (result.lastError == kAlreadyExists && !result.handle) {
        return 1;
    }
    return result.lastError == 0 && result.handle ? 0 : 2;
}

int ChildTakesLockAndDies() {
    SessionMutexResult result = CreateSessionMutex(kName);
    if (result.lastError != 0) {
        return 2;
    }
    _exit(0);  // no destructor runs, as in a crash
}

}  // namespace

TEST_F(SessionMutexTest, HeldUntilTheHandleIsDestroyedAndSeenByOtherProcesses) {
    SessionMutexResult first = CreateSessionMutex(kName);
    ASSERT_EQ(first.lastError, 0u);
    ASSERT_TRUE(first.handle);
    EXPECT_TRUE(fs::is_regular_file(LockPath()));
    EXPECT_EQ(fs::status(LockPath()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    EXPECT_EQ(InChild(ChildTriesLock), 1) << "another process must find the lock taken";
    // The holding process must be refused as well. POSIX record locks taken with fcntl would not
    // do that, as they never conflict within one process.
    const SessionMutexResult second = CreateSessionMutex(kName);
    EXPECT_EQ(second.lastError, kAlreadyExists);
    EXPECT_FALSE(second.handle);

    first.handle.reset();
    EXPECT_EQ(InChild(ChildTriesLock), 0) << "a released lock must be free again";
}

TEST_F(SessionMutexTest, AHolderThatDiesLeavesNoStaleLock) {
    ASSERT_EQ(InChild(ChildTakesLockAndDies), 0);
    // The file outlives its holder, so its mere existence must not count as a held lock.
    ASSERT_TRUE(fs::exists(LockPath()));
    const SessionMutexResult result = CreateSessionMutex(kName);
    EXPECT_EQ(result.lastError, 0u);
    EXPECT_TRUE(result.handle);
}

// Programs the panel starts (the visualiser) must not keep the session locked after it quits.
TEST_F(SessionMutexTest, StartedProgramsDoNotInheritTheLock) {
    SessionMutexResult held = CreateSessionMutex(kName);
    ASSERT_EQ(held.lastError, 0u);
    pid_t child = 0;
    // posix_spawn takes pointers to non-const characters, hence the arrays in place of string
    // literals.
    char sleepPath[] = "/bin/sleep";
    char seconds[] = "30";
    char* argv[] = {sleepPath, seconds, nullptr};
    // Started while the lock is held, because only then could the new program inherit the open
    // lock file.
    ASSERT_EQ(posix_spawn(&child, sleepPath, nullptr, nullptr, argv, environ), 0);

    // The child still sleeps at this point, so getting the lock again cannot be owed to its exit.
    held.handle.reset();
    const SessionMutexResult again = CreateSessionMutex(kName);
    EXPECT_EQ(again.lastError, 0u);
    EXPECT_TRUE(again.handle);

    // Ends the sleeper at once and reaps it, so no process is left over for later tests.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST_F(SessionMutexTest, PathSeparatorsInTheNameStayInsideTheRuntimeDirectory) {
    // Each separator becomes an underscore and the dots stay: a/../b\c turns into a_.._b_c, where
    // the two dots are just part of one file name.
    const SessionMutexResult result = CreateSessionMutex("a/../b\\c");
    ASSERT_EQ(result.lastError, 0u);
    EXPECT_TRUE(fs::is_regular_file(runtime_ / "a_.._b_c.lock"));
    EXPECT_FALSE(fs::exists(runtime_.Path().parent_path() / "b\\c.lock"));
}

// Whatever sits at the lock's path, only a plain file of ours is locked, and a refusal never
// reads as "ours alone" (0) nor as "another instance" (183).
TEST_F(SessionMutexTest, RefusesWhatIsNotAPlainFileOfOurs) {
    // plant receives the lock path and a second path that serves as the target of the links.
    struct Case {
        const char* what;
        void (*plant)(const fs::path& lock, const fs::path& elsewhere);
    };
    const Case cases[] = {
        {"a symbolic link to another file",
         [](const fs::path& lock, const fs::path& elsewhere) {
             std::ofstream(elsewhere) << "keep";
             fs::create_symlink(elsewhere, lock);
         }},
        {"a dangling symbolic link",
         [](const fs::path& lock, const fs::path& elsewhere) {
             fs::create_symlink(elsewhere, lock);
         }},
        {"a named pipe (would block a plain open)",
         [](const fs::path& lock, const fs::path&) { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); }},
        {"a directory", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path elsewhere = runtime_ / "elsewhere";
        c.plant(LockPath(), elsewhere);

        const SessionMutexResult result = CreateSessionMutex(kName);
        EXPECT_NE(result.lastError, 0u);
        EXPECT_NE(result.lastError, kAlreadyExists);
        EXPECT_FALSE(result.handle);
        // The first case must find its text intact. In the dangling case no file should exist, but
        // if the link had been followed to create one, it would be empty and fail here too.
        if (fs::is_regular_file(elsewhere)) {
            std::ifstream in(elsewhere);
            std::string text;
            in >> text;
            EXPECT_EQ(text, "keep");
        }
        // remove_all deletes a link and not its target, so the target is removed separately. The
        // next case then starts with both paths free.
        fs::remove_all(LockPath());
        fs::remove(elsewhere);
    }
}

TEST_F(SessionMutexTest, FailsWithoutAPrivateRuntimeDirectory) {
    // The fallback folder is refused when something else already has its name.
    const fs::path temp = runtime_ / "temp";
    fs::create_directory(temp);
    // Occupies the exact fallback name for this user with a regular file. The failure must still
    // not read as success or as another instance.
    std::ofstream(temp / ("corvane-" + std::to_string(geteuid()))) << "not a directory";
    environment_.Unset("XDG_RUNTIME_DIR");
    environment_.Set("TMPDIR", temp.string());

    const SessionMutexResult result = CreateSessionMutex(kName);
    EXPECT_NE(result.lastError, 0u);
    EXPECT_NE(result.lastError, kAlreadyExists);
    EXPECT_FALSE(result.handle);
}
