// The loggers are process-wide and initialise once, so every case here runs log_probe in a
// fresh process with an environment of its own and inspects its output and files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "log/Log.h"

namespace fs = std::filesystem;

namespace {

// Checks the loggers from outside by running the probe program with chosen steps and an exact
// environment, then examining its exit code, output and log files. Run is the centre of it: it
// starts the probe, waits for it with a time limit and collects the output into a ProbeResult.
// Each test works in a temporary folder that also holds the probe's home and log folders. The
// cases cover levels, line formats, the choice of folder, rotation, failed initialisation, refused
// log files and threads. Expected source lines and folder names are computed from the probe
// itself, so they follow changes to it.
constexpr std::uintmax_t kMaxFileSize = 1048576;

// A file that is missing or cannot be opened gives an empty string, not an error. A check that
// some text is absent therefore passes without the file, and tests that need the file look for
// text in it.
std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The newline at the end adds no empty line: "a\nb\n" gives two entries. A last line without a
// newline counts as well, and blank lines in between are kept.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Line of the LOG_AT statement in the probe, as LOG_AT must report it.
int EmitLine() {
    // Looking for the marker in the source lets the probe be edited without changing numbers here.
    // The marker has to stay on the line of the LOG_AT statement, and its first occurrence counts.
    const auto lines = Lines(ReadFile(LOG_PROBE_SOURCE));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (Contains(lines[i], "// emit-line")) {
            return static_cast<int>(i + 1);
        }
    }
    // Without the marker the expected prefix would hold -1, which no reported line matches, so the
    // tests that use it fail.
    return -1;
}

struct ProbeResult {
    // Stays -1 when the probe could not be started; a probe ended by a signal gives -1 too.
    int exitCode = -1;
    std::string out;
    std::string err;
};

class LogProcessTest : public ::testing::Test {
protected:
    // Runs the probe with exactly `env` as its environment. argv[0] is the bare program
    // name, as when started through PATH, so nothing may take it for the executable's path.
    ProbeResult Run(const std::map<std::string, std::string>& env,
                    const std::vector<std::string>& steps) {
        // Output goes to files because it is read only after the probe has ended. A pipe nobody
        // empties would fill up with the thousands of lines some tests print and block the probe
        // for good.
        const fs::path out = temp_ / "probe.out";
        const fs::path err = temp_ / "probe.err";
        std::vector<std::string> args{"log_probe"};
        args.insert(args.end(), steps.begin(), steps.end());
        std::vector<std::string> vars;
        for (const auto& [name, value] : env) {
            vars.push_back(name + "=" + value);
        }
        // Sanitizer builds configure the probe like the test itself.
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
            // A value given in `env` wins, so a name is never passed twice.
            if (const char* value = std::getenv(name); value != nullptr && env.count(name) == 0) {
                vars.push_back(std::string(name) + "=" + value);
            }
        }
        // These arrays point into the strings of `args` and `vars`, which must not be changed or
        // moved until the probe has been started.
        std::vector<char*> argv;
        std::vector<char*> envp;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        for (auto& var : vars) {
            envp.push_back(var.data());
        }
        // posix_spawn finds the end of both arrays by a null pointer.
        argv.push_back(nullptr);
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        const int spawned =
            posix_spawn(&pid, LOG_PROBE_BINARY, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ProbeResult result;
        // posix_spawn returns the error number itself. The result keeps exit code -1 here, so the
        // caller's check of the exit code stops the test as well.
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << LOG_PROBE_BINARY;
            return result;
        }

        // Generous limit, only so that a hung probe cannot hang the suite.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        int status = 0;
        // With WNOHANG, waitpid returns 0 as long as the probe is running, and its process id once
        // it has ended and `status` is filled in.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                // Waits without WNOHANG, so that the killed probe is reaped and `status` tells of
                // the signal.
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "probe did not finish";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A probe that exits by itself keeps its own code, such as 2 for an unknown step; one
        // ended by a signal becomes -1 and cannot pass for a success.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = ReadFile(out);
        result.err = ReadFile(err);
        fs::remove(out);
        fs::remove(err);
        return result;
    }

    // A login session with the per-user folder under a private home.
    std::map<std::string, std::string> UserSession() const {
        // The home folder is only named here, not created, so a test can tell whether the probe
        // made it. The service test leaves out DISPLAY and gets the machine folder instead.
        return {{"HOME", (temp_ / "home").string()}, {"DISPLAY", ":0"}};
    }
    // HOME stays set, so that tests can check that nothing is written there when a log folder is
    // named.
    std::map<std::string, std::string> WithLogDir(const fs::path& dir) const {
        auto env = UserSession();
        env["KESTOR_LOGDIR"] = dir.string();
        return env;
    }

    const testsupport::TempDir temp_;
};

// ---------------------------------------------------------------------------------------------

TEST_F(LogProcessTest, FilesAppearWithTheFirstAdmittedMessageOnly) {
    const fs::path home = temp_ / "home";
    // The probe does not create a missing home, so it has to be there before the per-user folder
    // can appear in it.
    fs::create_directory(home);

    // Levels 0 and 1 are both below what the console logger admits by default; level 2 in the
    // second run is the first to pass.
    const ProbeResult dropped = Run(UserSession(), {"at:1:hidden", "log:console:0:hidden"});
    ASSERT_EQ(dropped.exitCode, 0) << dropped.err;
    EXPECT_EQ(dropped.out, "");
    EXPECT_EQ(dropped.err, "");
    EXPECT_FALSE(fs::exists(home / ".local")) << "a filtered message created files";

    const ProbeResult written = Run(UserSession(), {"at:1:hidden", "at:2:shown"});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    EXPECT_EQ(written.err, "");

    // The folder name holds a hash of the executable's full path. The path is made canonical
    // because links or dots in it would give another hash.
    const std::string probe = fs::canonical(LOG_PROBE_BINARY).string();
    const fs::path folder = home / ".local/share/Corvane" /
                            ("log_probe-" + std::to_string(corvane::log::detail::Fnv1a64(probe)));
    const std::string line = std::to_string(EmitLine());
    const auto file = Lines(ReadFile(folder / "tracker_log.txt"));
    ASSERT_EQ(file.size(), 1u) << "expected one line in " << folder;
    EXPECT_TRUE(std::regex_match(
        file[0], std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[console\] \[info\] )"
                            "probe::Emit\\(\\)#" +
                            line + ":  shown")))
        << file[0];

    // The console form differs from the file form: it has no date and no level, but nine digits of
    // fractional seconds and a number in brackets.
    const auto out = Lines(written.out);
    ASSERT_EQ(out.size(), 1u) << written.out;
    EXPECT_TRUE(std::regex_match(out[0], std::regex(R"(\[\d\d:\d\d:\d\d\.\d{9}\] \[\d+\] )"
                                                    R"(\[console\] probe::Emit\(\)#)" +
                                                    line + ":  shown")))
        << out[0];
}

// A statement below the level costs no formatting: its arguments are never looked at.
TEST_F(LogProcessTest, FilteredStatementDoesNotFormatItsArguments) {
    const ProbeResult result = Run(WithLogDir(temp_ / "logs"), {"lazy:1", "lazy:2"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto out = Lines(result.out);
    // "lazy:1" prints only its count. "lazy:2" first logs its line to the console and then prints
    // its count, which makes three lines.
    ASSERT_EQ(out.size(), 3u) << result.out;
    EXPECT_EQ(out[0], "formatted=0");
    EXPECT_TRUE(Contains(out[1], "counted 1")) << out[1];
    // The line goes to the console and to the file, yet its argument is formatted just once.
    EXPECT_EQ(out[2], "formatted=1");
}

// Past the 250 characters formatted on the stack, text goes on in heap memory, uncut.
TEST_F(LogProcessTest, LongMessagesAreWrittenWhole) {
    std::string text;
    // Running numbers make a lost or repeated piece visible. The loop stops at 1002 characters,
    // after "277,".
    for (int i = 0; text.size() < 1000; ++i) {
        text += std::to_string(i) + ",";
    }
    const ProbeResult result =
        Run(WithLogDir(temp_ / "logs"), {"at:2:" + text, "fmt:console:2:" + text});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto lines = Lines(ReadFile(temp_ / "logs/tracker_log.txt"));
    ASSERT_EQ(lines.size(), 2u);
    const std::string statement = ":  " + text;
    // Compares the end of the line only, as the prefix varies. Without std::min, a line shorter
    // than the expected text would wrap the unsigned difference round, and substr would throw.
    EXPECT_EQ(lines[0].substr(lines[0].size() - std::min(lines[0].size(), statement.size())),
              statement);
    const std::string formatted = "formatted " + text;
    EXPECT_EQ(lines[1].substr(lines[1].size() - std::min(lines[1].size(), formatted.size())),
              formatted);
}

TEST_F(LogProcessTest, ServiceSessionWritesToTheMachineFolder) {
    std::ifstream audit("/proc/self/sessionid");
    std::string id;
    // 4294967295 is what Linux reports for a process without a login session. Where the file
    // cannot be read the test runs too.
    if ((audit >> id) && id != "4294967295") {
        GTEST_SKIP() << "the probe would inherit this login session";
    }
    const fs::path programdata = temp_ / "programdata";
    // This environment has no DISPLAY and no KESTOR_LOGDIR, so neither a user session nor a named
    // folder decides where the files go.
    const ProbeResult result =
        Run({{"HOME", (temp_ / "home").string()}, {"programdata", programdata.string()}},
            {"dir", "at:2:from-service"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const fs::path machine = programdata / "Corvane/Mirrim/Logs";
    // The directory is reported with a slash at its end, which the expected text includes.
    EXPECT_TRUE(Contains(result.out, "dir=" + machine.string() + "/\n")) << result.out;
    EXPECT_TRUE(Contains(ReadFile(machine / "tracker_log.txt"), "from-service"));
    EXPECT_FALSE(fs::exists(temp_ / "home"));
}

TEST_F(LogProcessTest, LogDirVariableHoldsTheFilesDirectly) {
    // The first folder is already there; the second lacks its parent too, so the logger has to
    // create both levels.
    for (const fs::path& dir : {temp_ / "existing", temp_ / "missing/nested"}) {
        SCOPED_TRACE(dir);
        // In the second round the folder exists already, which create_directory accepts without an
        // error.
        fs::create_directory(temp_ / "existing");
        const ProbeResult result = Run(WithLogDir(dir), {"at:2:here"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_TRUE(Contains(ReadFile(dir / "tracker_log.txt"), "here"));
        EXPECT_FALSE(fs::exists(temp_ / "home"));
    }
}

TEST_F(LogProcessTest, LevelListSetsEachLoggersLevel) {
    auto env = WithLogDir(temp_.Path());
    // "console=trace" sets one logger, and the bare "warn" applies to those not named. The
    // console's level 0 message therefore passes, while the user logger drops level 2 and lets
    // level 3 through.
    env["KESTOR_LOG_LEVEL"] = "console=trace,warn";
    const ProbeResult result =
        Run(env, {"at:0:console-trace", "log:user:2:user-info", "log:user:3:user-warning"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(Contains(result.out, "console-trace"));
    EXPECT_FALSE(Contains(result.out, "user-info"));
    EXPECT_TRUE(Contains(result.out, "user-warning"));
}

TEST_F(LogProcessTest, VerboseAddsTheSourceFileName) {
    const std::string line = std::to_string(EmitLine());
    const struct {
        std::optional<std::string> verbose;
        std::string prefix;
    } cases[] = {
        {std::nullopt, "] probe::Emit()#" + line + ":  text"},
        {"1", "] log_probe.cpp::probe::Emit()#" + line + ":  text"},
        {"", "] log_probe.cpp::probe::Emit()#" + line + ":  text"},  // set, though empty
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verbose.value_or("<unset>"));
        auto env = WithLogDir(temp_ / "verbose");
        if (c.verbose) {
            env["KESTOR_VERBOSE"] = *c.verbose;
        }
        // The rounds share one folder, and the last two expect the same prefix. A line left by the
        // second round would let the third pass without having written anything.
        fs::remove_all(temp_ / "verbose");
        const ProbeResult result = Run(env, {"at:2:text"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const std::string file = ReadFile(temp_ / "verbose/tracker_log.txt");
        // The prefix starts at the bracket before it, so the short form cannot be found inside the
        // long one with the file name.
        EXPECT_TRUE(Contains(file, c.prefix + "\n")) << file;
        EXPECT_TRUE(Contains(result.out, c.prefix + "\n")) << result.out;
    }
}

TEST_F(LogProcessTest, EachLoggerWritesToItsOwnSinks) {
    const std::vector<std::string> names{"console",     "user",   "realuvc", "opencv",
                                         "performance", "server", "veskc"};
    std::vector<std::string> steps;
    for (const auto& name : names) {
        // Each message carries its logger's name, so a text found in a sink shows which logger
        // wrote it.
        steps.push_back("log:" + name + ":2:info-" + name);
    }
    steps.push_back("log:veskc:3:warning-veskc");
    const ProbeResult result = Run(WithLogDir(temp_ / "logs"), steps);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");

    const std::string tracker = ReadFile(temp_ / "logs/tracker_log.txt");
    const std::string veskc = ReadFile(temp_ / "logs/veskc_log.txt");
    const struct {
        std::string message;
        bool out, tracker, veskc;
    } expected[] = {
        {"info-console", true, true, false},       {"info-user", true, false, false},
        {"info-realuvc", false, true, false},      {"info-opencv", false, true, false},
        {"info-performance", false, false, false}, {"info-server", true, false, false},
        {"info-veskc", false, false, true},  // its console shows warnings and worse
        {"warning-veskc", true, false, true},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(Contains(result.out, e.message), e.out) << e.message;
        EXPECT_EQ(Contains(tracker, e.message), e.tracker) << e.message;
        EXPECT_EQ(Contains(veskc, e.message), e.veskc) << e.message;
    }
    // Logging to the performance logger must not even create a file.
    EXPECT_FALSE(fs::exists(temp_ / "logs/performance_log.txt"));

    // The back reference \1 ties the message to the logger named in the brackets, so a line under
    // the wrong name does not match.
    const std::regex console(R"(\[\d\d:\d\d:\d\d\.\d{9}\] \[\d+\] \[(user|server)\] info-\1)");
    const std::regex veskcConsole(R"(\[VeskC\] \[warning\] warning-veskc)");
    const std::regex veskcFile(
        R"(\[\d\d:\d\d:\d\d:\d{3}\] \[VeskC\] \[(info|warning)\] \w+-veskc)");
    const std::regex defaultPattern(
        R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[(\w+)\] \[info\] info-\1)");
    int consoleLines = 0;
    for (const auto& line : Lines(result.out)) {
        consoleLines += std::regex_match(line, console) || std::regex_match(line, veskcConsole);
    }
    // The three are the lines of user and server and the warning of veskc. The line of the console
    // logger matches neither pattern and is checked only by its text above.
    EXPECT_EQ(consoleLines, 3) << result.out;
    for (const auto& line : Lines(tracker)) {
        EXPECT_TRUE(std::regex_match(line, defaultPattern)) << line;
    }
    // This file shows the name as "VeskC", though the logger is asked for as "veskc", and puts a
    // colon before the milliseconds.
    for (const auto& line : Lines(veskc)) {
        EXPECT_TRUE(std::regex_match(line, veskcFile)) << line;
    }
}

// Sizes of the current and rotated files of `base` in `dir`.
std::map<std::string, std::uintmax_t> LogFiles(const fs::path& dir) {
    std::map<std::string, std::uintmax_t> sizes;
    for (const auto& entry : fs::directory_iterator(dir)) {
        // Takes in whatever the folder holds, so comparing the names with an exact set also finds
        // files nobody expected.
        sizes[entry.path().filename().string()] = entry.file_size();
    }
    return sizes;
}

TEST_F(LogProcessTest, RotatesAtTheSizeLimitAndKeepsThreeOldFiles) {
    // About 4.9 MB in lines of about 1 kB: enough for four rotations.
    const ProbeResult result = Run(WithLogDir(temp_ / "logs"), {"fill:realuvc:2:4700:1000"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto files = LogFiles(temp_ / "logs");
    // Four rotations leave five files' worth of lines, but only the current file and three old
    // ones may remain, so the oldest must have been deleted.
    const std::set<std::string> names{"tracker_log.txt", "tracker_log.1.txt", "tracker_log.2.txt",
                                      "tracker_log.3.txt"};
    std::set<std::string> found;
    for (const auto& [name, size] : files) {
        found.insert(name);
        EXPECT_LE(size, kMaxFileSize) << name;
        if (name != "tracker_log.txt") {
            // A line here takes 1044 bytes with its prefix and newline, so 1004 of them fit and
            // leave 400 bytes free. A full file is thus short of the limit by less than one line,
            // and 1100 leaves a little room.
            EXPECT_GT(size, kMaxFileSize - 1100) << name << " rotated before it was full";
        }
    }
    EXPECT_EQ(found, names);
}

// At 1044 bytes a line, 600 lines make 626,400 bytes for each logger, below the limit of
// 1,048,576, but 1,252,800 together. Loggers that each counted only their own bytes would never
// rotate and would let the file grow too large.
TEST_F(LogProcessTest, LoggersSharingAFileRotateItTogether) {
    // Both loggers open the file while it is still small; each alone then stays below the
    // limit, together they pass it.
    const ProbeResult result =
        Run(WithLogDir(temp_ / "logs"), {"log:console:2:open", "log:realuvc:2:open",
                                         "fill:console:2:600:1000", "fill:realuvc:2:600:1000"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto files = LogFiles(temp_ / "logs");
    EXPECT_EQ(files.count("tracker_log.1.txt"), 1u);
    for (const auto& [name, size] : files) {
        EXPECT_LE(size, kMaxFileSize) << name;
    }
}

TEST_F(LogProcessTest, PerformanceLoggerWritesNothing) {
    const ProbeResult result =
        Run(WithLogDir(temp_ / "logs"), {"log:performance:5:lost", "fmt:performance:5:lost"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Even level 5 is dropped, so the logger's silence is not a matter of its level setting.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(fs::exists(temp_ / "logs"));
}

TEST_F(LogProcessTest, FailedInitialisationIsReportedOnceAndNeverRetried) {
    // A regular file where a directory would have to be.
    const fs::path blocker = temp_ / "blocker";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the probe starts.
    std::ofstream(blocker) << "not a directory";
    const ProbeResult result =
        Run(WithLogDir(blocker / "logs"), {"at:2:first", "rm:" + blocker.string(), "at:2:second",
                                           "log:console:4:third", "fmt:console:5:fourth"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto errors = Lines(result.err);
    ASSERT_EQ(errors.size(), 1u) << result.err;
    EXPECT_EQ(errors[0].rfind("Exception in log::init: ", 0), 0u) << errors[0];
    // Some reason has to follow the fixed prefix.
    EXPECT_GT(errors[0].size(), std::string("Exception in log::init: ").size());
    EXPECT_EQ(result.out, "");
    // The second step removed the blocking file, so a retry could have created a folder of that
    // name. Its absence shows that no message after the first tried again.
    EXPECT_FALSE(fs::exists(blocker)) << "a later message retried the initialisation";
}

// Where a log file could be turned against its user, logging to the file is refused with one
// line on standard error and the process goes on; the planted victim stays as it was.
struct PlantedLogCase {
    // Serves as the test name too, so it may hold only letters, digits and underscores and has to
    // be unique.
    const char* label;
    // Prepares the log folder `logs` (and `home`), with `victim` as the file an attacker wants
    // written; returns the environment the probe runs with.
    std::function<void(const fs::path& logs, const fs::path& home, const fs::path& victim)> plant;
    bool useLogDir;       // KESTOR_LOGDIR names `logs`; else the per-user folder under `home`
    const char* refusal;  // part of the one line on stderr; nullptr: the log is written
    // Giving a folder to another user takes root rights; without them the case is skipped, not
    // failed.
    bool needsRoot;
};

// Without this, GoogleTest would show the parameter as raw bytes.
void PrintTo(const PlantedLogCase& c, std::ostream* os) {
    *os << c.label;
}

// The parameter comes through WithParamInterface because LogProcessTest is already a test fixture;
// TestWithParam would bring in a second one.
class PlantedLogFile : public LogProcessTest,
                       public ::testing::WithParamInterface<PlantedLogCase> {};

TEST_P(PlantedLogFile, IsNeverWrittenThrough) {
    const PlantedLogCase& c = GetParam();
    if (c.needsRoot && geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a folder to another user";
    }
    const fs::path home = temp_ / "home";
    const fs::path logs = temp_ / "logs";
    const fs::path victim = temp_ / "victim";
    { std::ofstream(victim) << "secret\n"; }
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
    c.plant(logs, home, victim);
    // Noted after the case was set up, since some cases create the home themselves. The probe must
    // leave it as it was, there or not.
    const bool homeWasThere = fs::exists(home);

    auto env = UserSession();
    if (c.useLogDir) {
        env["KESTOR_LOGDIR"] = logs.string();
    }
    // Two messages are sent so that the check for a single error line also shows that the refusal
    // is not repeated.
    const ProbeResult result = Run(env, {"at:2:first", "at:4:second"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ReadFile(victim), "secret\n");
    // This is the target of the link that leads nowhere; opening the log through that link would
    // have created it.
    EXPECT_FALSE(fs::exists(victim.string() + ".new"));
    EXPECT_EQ(fs::exists(home), homeWasThere);
    if (c.refusal == nullptr) {
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(Contains(ReadFile(logs / "tracker_log.txt"), "second"));
        return;
    }
    const auto errors = Lines(result.err);
    ASSERT_EQ(errors.size(), 1u) << result.err;
    EXPECT_EQ(errors[0].rfind("Exception in log::init: Not logging to a file: ", 0), 0u)
        << errors[0];
    EXPECT_TRUE(Contains(errors[0], c.refusal)) << errors[0];
}

// Sets the mode explicitly so that it does not depend on the umask. The folder then gives no
// reason to refuse, and what is planted in it has to be the cause.
void PrivateFolder(const fs::path& folder) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedLogFile,
    ::testing::Values(
        PlantedLogCase{"SymlinkToAFileOfTheUser",
                       [](const fs::path& logs, const fs::path&, const fs::path& victim) {
                           PrivateFolder(logs);
                           fs::create_symlink(victim, logs / "tracker_log.txt");
                       },
                       true, "tracker_log.txt is a symbolic link", false},
        PlantedLogCase{"SymlinkToAFileNotYetThere",
                       [](const fs::path& logs, const fs::path&, const fs::path& victim) {
                           PrivateFolder(logs);
                           fs::create_symlink(victim.string() + ".new", logs / "tracker_log.txt");
                       },
                       true, "is a symbolic link", false},
        PlantedLogCase{"FifoAtTheName",
                       [](const fs::path& logs, const fs::path&, const fs::path&) {
                           PrivateFolder(logs);
                           // An ordinary open for writing waits on a FIFO until a reader comes, so
                           // this case also shows that the probe does not hang. The assertion
                           // leaves only this lambda.
                           ASSERT_EQ(mkfifo((logs / "tracker_log.txt").c_str(), 0600), 0);
                       },
                       true, "tracker_log.txt", false},
        PlantedLogCase{"SharedFolderWritableByAll",
                       [](const fs::path& logs, const fs::path&, const fs::path& victim) {
                           fs::create_directory(logs);
                           // chmod is needed because the umask takes bits away from a new folder.
                           // The folder holds a link as well, but the expected reason is the
                           // folder's mode.
                           chmod(logs.c_str(), 01777);
                           fs::create_symlink(victim, logs / "tracker_log.txt");
                       },
                       true, "is writable by other users", false},
        PlantedLogCase{"FolderWritableByTheGroup",
                       [](const fs::path& logs, const fs::path&, const fs::path&) {
                           fs::create_directory(logs);
                           chmod(logs.c_str(), 0770);
                       },
                       true, "is writable by other users", false},
        PlantedLogCase{"FolderOfAnotherUser",
                       [](const fs::path& logs, const fs::path&, const fs::path&) {
                           fs::create_directory(logs);
                           // Nobody but the owner can write with this mode, so ownership alone is
                           // left as the reason.
                           chmod(logs.c_str(), 0755);
                           ASSERT_EQ(chown(logs.c_str(), 65534, 65534), 0);
                       },
                       true, "belongs to another user", true},
        // In a home everybody can write to, someone else made the per-user folder first.
        PlantedLogCase{"PerUserFolderPlantedInAWorldWritableHome",
                       [](const fs::path&, const fs::path& home, const fs::path& victim) {
                           fs::create_directory(home);
                           chmod(home.c_str(), 0777);
                           const fs::path corvane = home / ".local/share/Corvane";
                           fs::create_directories(corvane);
                           // Opens each level from Corvane up to .local; the loop ends at the
                           // home, whose mode is already set.
                           for (fs::path p = corvane; p != home; p = p.parent_path()) {
                               chmod(p.c_str(), 0777);
                           }
                           const std::string probe = fs::canonical(LOG_PROBE_BINARY).string();
                           // Has to give exactly the name the probe works out for itself, or the
                           // probe would make a folder of its own and never meet this one.
                           const fs::path folder =
                               corvane / ("log_probe-" +
                                          std::to_string(corvane::log::detail::Fnv1a64(probe)));
                           fs::create_directory(folder);
                           chmod(folder.c_str(), 0777);
                           fs::create_symlink(victim, folder / "tracker_log.txt");
                       },
                       false, "is writable by other users", false},
        PlantedLogCase{"MissingHomeIsNotCreated",
                       [](const fs::path&, const fs::path& home, const fs::path&) {
                           // Makes sure the case starts without a home; the test then checks that
                           // the probe has not made one.
                           ASSERT_FALSE(fs::exists(home));
                       },
                       false, "does not exist", false},
        // Others may read the folder (a choice of the user's); only writing matters.
        PlantedLogCase{"FolderReadableByAllIsUsed",
                       [](const fs::path& logs, const fs::path&, const fs::path&) {
                           fs::create_directory(logs);
                           chmod(logs.c_str(), 0755);
                       },
                       true, nullptr, false}),
    [](const auto& info) { return std::string(info.param.label); });

// A folder opened to others after the file was opened is not written to again once the file
// rotates: that is said once, the lines are dropped, and the process goes on.
TEST_F(LogProcessTest, RotationIntoAFolderNoLongerPrivateIsRefusedOnce) {
    const fs::path logs = temp_ / "logs";
    // "before" opens the file while the folder is still private. The 1100 lines then take about
    // 1.15 MB, so a rotation falls due after the mode has changed, and "after" comes when the file
    // is already given up.
    const ProbeResult result = Run(WithLogDir(logs), {"at:2:before", "chmod:777:" + logs.string(),
                                                      "fill:console:2:1100:1000", "at:2:after"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto errors = Lines(result.err);
    ASSERT_EQ(errors.size(), 1u) << result.err;
    EXPECT_EQ(errors[0],
              "Log file lost: the folder " + logs.string() + " is writable by other users");
    // Only the file is given up; the console goes on receiving the lines.
    EXPECT_TRUE(Contains(result.out, "after")) << "the console lost its lines too";
    for (const auto& [name, size] : LogFiles(logs)) {
        EXPECT_LE(size, kMaxFileSize) << name;
        EXPECT_FALSE(Contains(ReadFile(logs / name), "after")) << name;
    }
}

TEST_F(LogProcessTest, UnknownLoggerNameFailsAloneAndSilently) {
    const ProbeResult result = Run(WithLogDir(temp_ / "logs"),
                                   {"log:nosuch:2:lost", "log:nosuch:4:lost", "at:2:still-here"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Two messages name the unknown logger, but the error is printed once, and the console logger
    // still works afterwards.
    EXPECT_EQ(result.err, "Exception in log::init: Undefined logger name to be initialized.\n");
    EXPECT_FALSE(Contains(result.out, "lost"));
    EXPECT_TRUE(Contains(result.out, "still-here"));
}

TEST_F(LogProcessTest, ThreadedFirstMessagesInitialiseOnceAndLoseNothing) {
    constexpr int kThreads = 8;
    constexpr int kLines = 250;
    // The probe holds its threads back until all are created, so their first messages compete to
    // initialise the logger.
    const ProbeResult result =
        Run(WithLogDir(temp_ / "logs"),
            {"threads:" + std::to_string(kThreads) + ":" + std::to_string(kLines)});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");

    // The LOG_AT statement is inside a lambda, yet the name expected is that of the enclosing
    // function.
    const std::regex pattern(R"(.*\] probe::Threads\(\)#\d+:  thread (\d+) line (\d+))");
    std::set<std::pair<int, int>> seen;
    const auto lines = Lines(ReadFile(temp_ / "logs/tracker_log.txt"));
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    for (const auto& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, pattern)) << line;
        seen.emplace(std::stoi(match[1]), std::stoi(match[2]));
    }
    // 2000 lines and 2000 different pairs of thread and line together mean that nothing was lost,
    // doubled or mixed up. The count of lines alone would miss a loss made up for by a duplicate.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
    EXPECT_EQ(Lines(result.out).size(), static_cast<std::size_t>(kThreads * kLines));
}

}  // namespace
