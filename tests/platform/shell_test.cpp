/*
 * Runs ShellOpen against small shell scripts in temporary directories and checks its return codes
 * along with what the started programs report. Each script writes its arguments, ids or
 * environment to a file next to itself, and the test polls for that file because the program runs
 * detached. Codes above 32 mean that something was started, smaller ones name the failure. PATH is
 * replaced so that a script takes the role of xdg-open, and working directory guards make relative
 * names and stray files land in the test directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "platform/ChildEnvironment.h"
#include "platform/Shell.h"

using corvane::platform::ShellOpen;
using testsupport::ReadFile;
using testsupport::ScopedEnvironment;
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
    // The script must set $out first. The text is inserted without quoting, so expansions in it
    // run inside the script. Both names share a directory, which makes mv a plain rename.
    return "echo " + text + " > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n";
}

bool NoChildLeft() {
    int status = 0;
    // With WNOHANG a running child gives 0 and a finished one its pid. Only ECHILD proves there is
    // no child at all, not even an unreaped one.
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// Place it after the TempDir it enters: it is then destroyed first, and the process has left the
// directory before it is deleted.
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
    const auto appDir = dir / "my app; touch INJECTED $(touch INJECTED2)";
    const auto program = appDir / "visualiser";
    // The report holds the argument count, the pid and the sixth field of the stat file, which is
    // the session id. Splitting at spaces works because the process name in the second field,
    // visualiser, has none.
    WriteExecutable(program,
                    "#!/bin/sh\n"
                    "out=\"$(dirname \"$0\")/ran\"\n" +
                        ReportLine("\"$# $$ $(cut -d' ' -f6 /proc/$$/stat)\""));
    // If a shell did interpret the path, its touch commands would write to the working directory,
    // which is where the checks below look.
    ScopedCwd cwd(dir.Path());

    const auto code = ShellOpen(program.string());

    EXPECT_GT(code, 32);
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(appDir / "ran"); }));
    int argc = -1;
    long pid = 0;
    long session = 0;
    std::istringstream(ReadFile(appDir / "ran")) >> argc >> pid >> session;
    EXPECT_EQ(argc, 0) << "started with no arguments";
    // A process that starts a new session leads it, so the session id equals its pid.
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
    // The file is executable, so the failure comes from its format. The hex escape ends at the g,
    // which is not a hex digit.
    WriteExecutable(dir / "not-a-program", "\x7f\x01garbage without interpreter line");
    const auto& c = GetParam();
    // An empty path is passed through as it is, because joining it to the directory would name the
    // directory itself.
    const std::string path = c.path.empty() ? std::string() : (dir / c.path).string();

    EXPECT_EQ(ShellOpen(path), c.code);
    EXPECT_TRUE(NoChildLeft());
}

// ThroughAFile treats a regular file as a directory, which is reported as 3 for a bad path and not
// as 2 for a missing file.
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
    // Without search permission on the directory the program cannot be reached, whatever its own
    // mode allows.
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
    // The relative entry comes first and does exist under the working directory, so a search that
    // accepted it would run the wrong script. The system directories remain because the scripts
    // need tools such as dirname and mv.
    ScopedEnvironment path("PATH", "relative-dir:" + (dir / "bin").string() + ":/usr/bin:/bin");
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
    // The document exists but PATH leads only to an empty directory, so the answer is 31 for no
    // association and not 2 for a missing file.
    ScopedEnvironment path("PATH", (dir / "empty-bin").string());

    EXPECT_EQ(ShellOpen((dir / "doc.txt").string()), 31);
}

}  // namespace

// What the panel sets for its own sake stays out of every program it starts, whether started
// itself or through the opener; what the user set reaches them unchanged.
TEST(ShellOpen, ChildrenStartWithTheEnvironmentThePanelWasStartedWith) {
    using corvane::platform::SetOwnEnvironmentValue;
    TempDir dir;
    // Prints the arguments first and the environment after them. Without arguments printf still
    // writes one empty line, so the first line is $1 in both cases. The report is named after the
    // script, which keeps the two children apart.
    const std::string dump =
        "#!/bin/sh\nout=\"$(dirname \"$0\")/$(basename \"$0\").env\"\n"
        "{ printf '%s\\n' \"$@\"; env; } > \"$out.tmp\" && mv \"$out.tmp\" "
        "\"$out\"\n";
    WriteExecutable(dir / "bin/xdg-open", dump);
    WriteExecutable(dir / "program", dump);
    ScopedEnvironment path("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
    ScopedEnvironment users("VESK_TEST_USERS_SETTING", "the user's");
    // The variable already has the user's value, and that one stays in force, as the assertions
    // below confirm. Only the second name really takes the panel's value.
    SetOwnEnvironmentValue("VESK_TEST_USERS_SETTING", "ours");
    SetOwnEnvironmentValue("VESK_TEST_OWN_SETTING", "ours");
    ASSERT_STREQ(std::getenv("VESK_TEST_OWN_SETTING"), "ours") << "the panel itself has it";
    ASSERT_STREQ(std::getenv("VESK_TEST_USERS_SETTING"), "the user's");

    const std::string address = "https://docs.corvane.example/a page?x=1&y=$(touch INJECTED)";
    const struct {
        std::string opened;
        std::filesystem::path report;
        std::string argument;  // what the child got as $1
    } children[] = {{(dir / "program").string(), dir / "program.env", ""},
                    {address, dir / "bin/xdg-open.env", address}};
    for (const auto& child : children) {
        SCOPED_TRACE(child.opened);
        EXPECT_GT(ShellOpen(child.opened), 32);
        ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(child.report); }));
        const std::string seen = ReadFile(child.report);
        // Compares the first line including its line break. For the program started directly the
        // argument is empty, so that is a single newline.
        EXPECT_EQ(seen.substr(0, child.argument.size() + 1), child.argument + "\n");
        EXPECT_EQ(seen.find("VESK_TEST_OWN_SETTING"), std::string::npos) << seen;
        // The line breaks on both sides make this match a whole line. The argument line printed
        // first guarantees one even before the first variable.
        EXPECT_NE(seen.find("\nVESK_TEST_USERS_SETTING=the user's\n"), std::string::npos) << seen;
        EXPECT_NE(seen.find("\nPATH="), std::string::npos) << "the rest is passed on";
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "INJECTED"));
}

// Addresses are not files: they go to the opener as they are; a missing file stays missing.
TEST(ShellOpen, WebAddressesGoToTheOpenerAndMissingFilesDoNot) {
    TempDir dir;
    WriteExecutable(dir / "bin/xdg-open",
                    "#!/bin/sh\nout=\"$(dirname \"$0\")/opened\"\n" + ReportLine("\"$#|$1\""));
    ScopedEnvironment path("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
    ScopedCwd cwd(dir.Path());

    // None of these counts as an address: a single letter before the colon reads as a drive, a
    // scheme cannot begin with a digit, and it cannot contain a space. They are treated as files
    // and reported missing.
    for (const char* missing : {"c:/absent.exe", "absent", "1http://host", "ht tp://host"}) {
        EXPECT_EQ(ShellOpen(missing), 2) << missing;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "bin/opened"));

    // The address is passed on whether or not the folder exists here, and it arrives with its
    // scheme and trailing slash unchanged.
    EXPECT_GT(ShellOpen("file:///var/lib/Corvane/Mirrim/Logs/"), 32);
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(dir / "bin/opened"); }));
    EXPECT_EQ(ReadFile(dir / "bin/opened"), "1|file:///var/lib/Corvane/Mirrim/Logs/\n");
}
