/*
 * Runs ShellOpen on real files in temporary directories and checks its numeric result and, where
 * something should start, what the started process did. Small shell scripts stand in for programs
 * and for xdg-open; those expected to run write a report file next to themselves, which the test
 * polls for because the started process runs on its own. The working directory and PATH are
 * process-wide, so scoped objects hold those changes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "platform/Shell.h"

using corvane::platform::ShellOpen;
using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WaitUntil;
using testsupport::WriteFile;

namespace {

void WriteExecutable(const std::filesystem::path& path, const std::string& contents) {
    WriteFile(path, contents);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// Writes the file in one step, so a poller never sees it half-written.
std::string ReportLine(const std::string& text) {
    // The text goes in as raw shell, so callers bring their own quotes, and their script must set
    // $out first.
    return "echo " + text + " > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n";
}

bool NoChildLeft() {
    int status = 0;
    // A running child would make waitpid return 0 and an exited one its pid; ECHILD means there is
    // no child at all.
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

class ScopedCwd {
public:
    explicit ScopedCwd(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedCwd() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

// The path is one argv element: spaces and shell syntax in it must stay inert.
TEST(ShellOpen, StartsExecutableDetachedWithoutShell) {
    TempDir dir;
    // Parsed by a shell, this name would run both touch commands in the working directory, which
    // is why the test moves into dir and looks for the files there.
    const auto appDir = dir / "my app; touch INJECTED $(touch INJECTED2)";
    const auto program = appDir / "visualiser";
    // Reports the argument count, the pid and the session id, which is field 6 of the stat file.
    // cut splits on spaces, so the program's name, held in field 2, must have none.
    WriteExecutable(program,
                    "#!/bin/sh\n"
                    "out=\"$(dirname \"$0\")/ran\"\n" +
                        ReportLine("\"$# $$ $(cut -d' ' -f6 /proc/$$/stat)\""));
    ScopedCwd cwd(dir.Path());

    const auto code = ShellOpen(program.string());

    EXPECT_GT(code, 32);
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(appDir / "ran"); }));
    // An empty report leaves the -1 in place, so it cannot pass for zero arguments.
    int argc = -1;
    long pid = 0;
    long session = 0;
    std::istringstream(ReadFile(appDir / "ran")) >> argc >> pid >> session;
    EXPECT_EQ(argc, 0) << "started with no arguments";
    EXPECT_EQ(session, pid) << "runs in a session of its own";
    EXPECT_FALSE(std::filesystem::exists(dir / "INJECTED"));
    EXPECT_FALSE(std::filesystem::exists(dir / "INJECTED2"));
    EXPECT_TRUE(NoChildLeft()) << "the program must not be (or leave) a child of ours";
}

struct FailureCase {
    const char* name;
    std::string path;  // relative to the test directory; empty means the empty path
    std::intptr_t code;
};

class ShellOpenFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ShellOpenFailure, ReportsShellCode) {
    TempDir dir;
    WriteFile(dir / "plain.txt", "text");
    WriteExecutable(dir / "not-a-program", "\x7f\x01garbage without interpreter line");
    const auto& c = GetParam();
    // Joining an empty name to dir would give the directory itself, not an empty path.
    const std::string path = c.path.empty() ? std::string() : (dir / c.path).string();

    EXPECT_EQ(ShellOpen(path), c.code);
    EXPECT_TRUE(NoChildLeft());
}

INSTANTIATE_TEST_SUITE_P(Cases, ShellOpenFailure,
                         ::testing::Values(FailureCase{"MissingFile", "absent.exe", 2},
                                           FailureCase{"EmptyPath", "", 2},
                                           FailureCase{"ThroughAFile", "plain.txt/x", 3},
                                           FailureCase{"ExecFormatError", "not-a-program", 11}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShellOpen, AccessDeniedIsFive) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root is never denied access to a directory";
    }
    TempDir dir;
    WriteExecutable(dir / "locked/program", "#!/bin/sh\n");
    // Without search permission on the folder the lookup fails, although the program itself is
    // executable.
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::none);

    EXPECT_EQ(ShellOpen((dir / "locked/program").string()), 5);
}

// Files that are not programs go to the desktop's opener, as an absolute path so that a name
// such as "-flag.txt" cannot be taken for one of its options.
TEST(ShellOpen, HandsOtherFilesToDesktopOpener) {
    TempDir dir;
    WriteExecutable(dir / "bin/xdg-open",
                    "#!/bin/sh\nout=\"$(dirname \"$0\")/opened\"\n" + ReportLine("\"$#|$1\""));
    WriteExecutable(dir / "relative-dir/xdg-open",
                    "#!/bin/sh\ntouch \"$(dirname \"$0\")/wrong\"\n");
    WriteFile(dir / "-flag.txt", "document");
    // The relative entry comes first and exists under the new working directory, so a plain PATH
    // search would pick it. The system folders supply dirname and mv for the script.
    ScopedEnv path("PATH", "relative-dir:" + (dir / "bin").string() + ":/usr/bin:/bin");
    ScopedCwd cwd(dir.Path());

    EXPECT_GT(ShellOpen("-flag.txt"), 32);

    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(dir / "bin/opened"); }));
    EXPECT_EQ(ReadFile(dir / "bin/opened"), "1|" + (dir / "-flag.txt").string() + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "relative-dir/wrong"))
        << "a relative PATH entry must not supply the opener";
}

TEST(ShellOpen, NoDesktopOpenerIsNoAssociation) {
    TempDir dir;
    WriteFile(dir / "doc.txt", "document");
    std::filesystem::create_directories(dir / "empty-bin");
    ScopedEnv path("PATH", (dir / "empty-bin").string());

    EXPECT_EQ(ShellOpen((dir / "doc.txt").string()), 31);
}

}  // namespace
