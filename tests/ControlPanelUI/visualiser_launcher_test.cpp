/*
 * Runs LaunchVisualiser() against a registry kept in a text file and checks which install
 * directory it takes, what it logs on the way and whether the program starts. Each case turns its
 * registry text into a file in a fresh temporary directory, points CORVANE_REGISTRY_FILE at it and
 * launches once. The verdict comes from two traces: the log text, searched in order, and the file
 * "Orrery/runs" beside the program. The registry file and the variable must both be in place
 * before the launch. A last test launches twice from one directory.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "ControlPanel/ControlPanelUI/VisualiserLauncher.h"
#include "LauncherTestSupport.h"
#include "TestSupport.h"

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ReadFile;
using testsupport::ScopedEnvironment;
using testsupport::TempDir;
using testsupport::WaitUntil;
using testsupport::WriteFile;

namespace {

// The two keys in the order they are tried. They are written without the hive, which Section()
// adds, because the expected log messages quote them in this short form too.
const std::string kKey1 = "SOFTWARE\\WOW6432Node\\Corvane\\Vesk Service-64";
const std::string kKey2 = "SOFTWARE\\WOW6432Node\\Corvane\\Visualizer Location";

struct LauncherCase {
    const char* name;
    std::string registry;  // "{DIR}" stands for the test's install directory
    bool starts;
    std::vector<std::string> logLines;    // in this order, each the whole message of a line
    std::vector<std::string> absentLogs;  // substrings that must not appear
};

// googletest finds this through the argument's namespace, so it must stay beside LauncherCase;
// without it a failing case would not be shown by its name.
void PrintTo(const LauncherCase& c, std::ostream* os) {
    *os << c.name;
}

// One registry section that sets only the key's default value, "@". The value goes in as it
// stands, so the caller supplies the syntax: quotes around a string, or dword:00000001 for a
// number.
std::string Section(const std::string& key, const std::string& value) {
    return "[HKEY_LOCAL_MACHINE\\" + key + "]\r\n@=" + value + "\r\n";
}

std::string Substitute(std::string text, const std::filesystem::path& install) {
    const std::string placeholder = "{DIR}";
    for (auto pos = text.find(placeholder); pos != std::string::npos;
         pos = text.find(placeholder, pos)) {
        text.replace(pos, placeholder.size(), install.string());
        // Goes on behind the inserted path, so a path that itself held "{DIR}" would not be
        // expanded again without end.
        pos += install.string().size();
    }
    return text;
}

// Finds, from `from` on, a line whose message part is exactly `text` as the launcher's log
// statement writes it ("LaunchVisualiser()#<line>:  <text>"); returns the end of that line.
std::size_t FindMessage(const std::string& log, std::size_t from, const std::string& text) {
    const std::string prefix = "LaunchVisualiser()#";
    for (auto pos = log.find(prefix, from); pos != std::string::npos;
         pos = log.find(prefix, pos + 1)) {
        std::size_t i = pos + prefix.size();
        const std::size_t digits = i;
        // The source line number changes with each edit of the launcher, so any run of digits is
        // accepted; the check below asks for at least one.
        while (i < log.size() && std::isdigit(static_cast<unsigned char>(log[i]))) {
            ++i;
        }
        // The newline makes the match cover the whole message: expecting "result <key> 2" does not
        // accept a line that ends in 234.
        const std::string rest = ":  " + text + "\n";
        if (i > digits && log.compare(i, rest.size(), rest) == 0) {
            return i + rest.size();
        }
    }
    return std::string::npos;
}

class LauncherTest : public ::testing::TestWithParam<LauncherCase> {
protected:
    TempDir dir;
    // Built from dir, so it must be declared after it. The space in the name makes each started
    // case go through a path with a space.
    std::filesystem::path install = dir / "install dir";
    testsupport::LogTail log;
};

TEST_P(LauncherTest, FindsAndStartsVisualiser) {
    const auto& c = GetParam();
    testsupport::WriteVisualiser(install / "Orrery/Orrery.exe");
    WriteFile(dir / "registry.reg",
              Substitute("Windows Registry Editor Version 5.00\r\n\r\n" + c.registry, install));
    ScopedEnvironment file("CORVANE_REGISTRY_FILE", (dir / "registry.reg").string());

    LaunchVisualiser();

    const std::string written = log.NewText();
    // Moves to the end of each match, so a message found only before the previous one counts as
    // missing.
    std::size_t position = 0;
    for (const auto& line : c.logLines) {
        position = FindMessage(written, position, Substitute(line, install));
        ASSERT_NE(position, std::string::npos) << "missing, or out of order: " << line << "\nlog:\n"
                                               << written;
    }
    // These texts are searched for as written: "{DIR}" is not expanded here, unlike in logLines.
    for (const auto& text : c.absentLogs) {
        EXPECT_THAT(written, Not(HasSubstr(text)));
    }
    if (c.starts) {
        // The started program may leave its mark only after LaunchVisualiser() has returned, hence
        // the wait instead of a single look.
        EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(install / "Orrery/runs"); }));
    } else {
        EXPECT_FALSE(std::filesystem::exists(install / "Orrery/runs"));
    }
}

// Quoted because it becomes a registry string. The cases are built without knowing the temporary
// directory, so the placeholder stays until the test body replaces it.
const std::string kInstalled = "\"{DIR}\"";
const std::string kFullPath = "Full visualiser path: {DIR}/Orrery/Orrery.exe";

// Together the cases fix the lookup rule: result 0 on the first key ends the search, while a
// missing key (2), a value of 260 characters (234) or a number (1630) each log an error and lead
// to the second key. Only when both fail does the launcher give up without building a path. A
// readable directory that lacks the program is noticed later: its full path is logged first, then
// the start fails with 2. A trailing separator in the value must not be doubled.
INSTANTIATE_TEST_SUITE_P(
    Registry, LauncherTest,
    ::testing::Values(
        LauncherCase{"FirstLocationOnly",
                     Section(kKey1, kInstalled) + Section(kKey2, "\"/elsewhere\""),
                     true,
                     {("result " + kKey1 + " 0"), (kFullPath)},
                     {"Error", "result " + kKey2, "/elsewhere"}},
        LauncherCase{"DirectoryEndingInSeparator",
                     Section(kKey1, "\"{DIR}/\""),
                     true,
                     {(kFullPath)},
                     {"//Orrery"}},
        LauncherCase{"SecondLocationWhenFirstMissing",
                     Section(kKey2, kInstalled),
                     true,
                     {("result " + kKey1 + " 2"),
                      ("Error opening install path reg key: 0x80000002 " + kKey1 + " result: 2"),
                      ("result " + kKey2 + " 0"), (kFullPath)},
                     {"Cannot start"}},
        LauncherCase{
            "TooLongValueCountsAsUnreadable",
            Section(kKey1, "\"" + std::string(260, 'x') + "\"") + Section(kKey2, kInstalled),
            true,
            {("result " + kKey1 + " 234"),
             ("Error opening install path reg key: 0x80000002 " + kKey1 + " result: 234"),
             ("result " + kKey2 + " 0")},
            {}},
        LauncherCase{"NumberIsNotADirectory",
                     Section(kKey1, "dword:00000001") + Section(kKey2, kInstalled),
                     true,
                     {("result " + kKey1 + " 1630"), ("result " + kKey2 + " 0")},
                     {}},
        LauncherCase{"NeitherLocation",
                     Section("SOFTWARE\\Unrelated", kInstalled),
                     false,
                     {("result " + kKey1 + " 2"),
                      ("Error opening install path reg key: 0x80000002 " + kKey1 + " result: 2"),
                      ("result " + kKey2 + " 2"),
                      ("Error opening install path reg key: 0x80000002 " + kKey2 + " result: 2"),
                      ("Failed to find visualiser path from Window's Registry - Cannot start "
                       "Orrery")},
                     {"Full visualiser path"}},
        LauncherCase{"MissingProgram",
                     Section(kKey1, "\"{DIR}/nowhere\""),
                     false,
                     {("Full visualiser path: {DIR}/nowhere/Orrery/Orrery.exe"),
                      ("Error starting Orrery: 2")},
                     {}},
        // A Windows-style value keeps its backslash; the separator added is the platform's.
        LauncherCase{"WindowsStyleDirectory",
                     Section(kKey1, "\"D:\\\\Tracking\""),
                     false,
                     {("Full visualiser path: D:\\Tracking/Orrery/Orrery.exe"),
                      ("Error starting Orrery: 2")},
                     {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing checks for a running copy: each request starts the program again.
TEST(Launcher, StartsAgainOnEveryRequest) {
    TempDir dir;
    testsupport::WriteVisualiser(dir / "Orrery/Orrery.exe");
    // The directory is known here, so the path goes straight into the section and no placeholder
    // is needed.
    WriteFile(dir / "registry.reg", Section(kKey1, "\"" + dir.Path().string() + "\""));
    ScopedEnvironment file("CORVANE_REGISTRY_FILE", (dir / "registry.reg").string());

    LaunchVisualiser();
    LaunchVisualiser();

    // Compares the whole content, so a single start would run into the time limit and fail.
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(dir / "Orrery/runs") == "run\nrun\n"; }));
}

}  // namespace
