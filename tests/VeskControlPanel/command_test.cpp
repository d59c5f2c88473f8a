// How a start reads its command line: what a second start sends to the running instance,
// whether a first instance stays quiet, and where the command endpoint lives.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cctype>
#include <cstdlib>
#include <ostream>
#include <string>

#include "ControlPanel/VeskControlPanel/VeskControlPanelApp.h"
#include "TestSupport.h"

namespace {

// Holds no "--" and no option word on purpose: CommandFor() scans the program path as well, so
// either could change the result of the cases below.
const char* const kProgram = "/opt/corvane/VeskControlPanel";

struct CommandCase {
    // Shown on failure and also turned into the test's name, so it must stay unique after
    // punctuation and spaces have become underscores.
    const char* what;
    QStringList arguments;  // after the program path
    QByteArray expected;
};

void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.what;
}

class SecondStartCommand : public ::testing::TestWithParam<CommandCase> {};

// Puts the program path in front, as in a real command line, so the cases list only what follows
// it.
TEST_P(SecondStartCommand, FollowsTheArgumentScan) {
    QStringList arguments{QString::fromLatin1(kProgram)};
    arguments += GetParam().arguments;
    EXPECT_EQ(VeskControlPanelApp::CommandFor(arguments), GetParam().expected);
}

const QByteArray kOpen = "openSettingsWindow";
const QByteArray kResume = "resumeService";
const QByteArray kNothing;

// The cases pin a scan in which the last argument holding "--" decides: "--quiet" then
// "--showsettings" opens the window, the reverse order sends nothing. With no such argument the
// window opens, so "-quiet" changes nothing. The resume word stands outside this order and wins
// wherever it appears.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SecondStartCommand,
    ::testing::Values(
        CommandCase{"no arguments", {}, kOpen}, CommandCase{"quiet", {"--quiet"}, kNothing},
        CommandCase{"quiet then showsettings", {"--quiet", "--showsettings"}, kOpen},
        CommandCase{"showsettings then quiet", {"--showsettings", "--quiet"}, kNothing},
        CommandCase{"any other double-dash word silences", {"--verbose"}, kNothing},
        CommandCase{"a double dash inside a word counts", {"a--b"}, kNothing},
        CommandCase{"single dash is no option", {"-quiet"}, kOpen},
        CommandCase{"showsettings matched as a substring, any case",
                    {"--quiet", "--ShowSettings=yes"},
                    kOpen},
        CommandCase{
            "resume beats everything", {"--showsettings", "--resumeservice", "--quiet"}, kResume},
        CommandCase{"resume matched as a substring, any case", {"x--RESUMESERVICEx"}, kResume},
        CommandCase{"resume early, silencing later", {"--resumeservice", "--quiet"}, kResume}),
    [](const ::testing::TestParamInfo<CommandCase>& info) {
        // Parameterised test names may hold only letters, digits and underscores, so "any other
        // double-dash word silences" becomes "any_other_double_dash_word_silences".
        std::string name;
        for (const char ch : std::string(info.param.what)) {
            // The cast matters because std::isalnum is undefined for negative values, which a
            // plain char can have.
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        return name;
    });

// A folder name alone can decide: "my--tools" silences the start, while "my--showsettings" holds
// the option word and opens the window.
TEST(SecondStartCommand, TheProgramPathIsScannedToo) {
    EXPECT_EQ(VeskControlPanelApp::CommandFor({"/opt/my--tools/VeskControlPanel"}), kNothing);
    EXPECT_EQ(VeskControlPanelApp::CommandFor({"/opt/my--showsettings/VeskControlPanel"}), kOpen);
}

// Stricter than the scan in CommandFor(): "--quiet=1" is not quiet here, and one element holding
// "--quiet --showsettings" is not split at the space. The position among the arguments does not
// matter.
TEST(QuietStart, OnlyTheWholeWordInAnyCase) {
    const struct {
        QStringList arguments;
        bool quiet;
    } cases[] = {
        {{kProgram}, false},
        {{kProgram, "--quiet"}, true},
        {{kProgram, "--QUIET"}, true},
        {{kProgram, "--showsettings", "--Quiet", "x"}, true},
        {{kProgram, "--quiet=1"}, false},
        {{kProgram, "-quiet"}, false},
        {{kProgram, "--quiet --showsettings"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VeskControlPanelApp::IsQuietStart(c.arguments), c.quiet)
            << c.arguments.join(' ').toStdString();
    }
}

// --help, -h and --version are whole words after the program path; anything else, however
// close, leaves the start to the instance check.
TEST(InformationRequest, HelpAndVersionAreWholeWordsAfterTheProgram) {
    // Case counts here, unlike for the quiet start: "--HELP" gives no information. With
    // "--version" ahead of "--help", the version is the answer.
    const struct {
        QStringList arguments;
        const char* starts;  // nullptr: no information, the start goes on
    } cases[] = {
        {{kProgram, "--help"}, "Usage: VeskControlPanel "},
        {{kProgram, "-h"}, "Usage: VeskControlPanel "},
        {{kProgram, "--quiet", "--help"}, "Usage: VeskControlPanel "},
        {{kProgram, "--version"}, "VeskControlPanel 1."},
        {{kProgram, "--version", "--help"}, "VeskControlPanel 1."},
        {{kProgram}, nullptr},
        {{kProgram, "--HELP"}, nullptr},
        {{kProgram, "--help=1"}, nullptr},
        {{kProgram, "--showsettings"}, nullptr},
        {{"/opt/--help"}, nullptr},
    };
    for (const auto& c : cases) {
        const QString text = VeskControlPanelApp::InformationFor(c.arguments);
        if (c.starts == nullptr) {
            EXPECT_TRUE(text.isEmpty()) << c.arguments.join(' ').toStdString();
        } else {
            // Only the beginning is compared, so the rest of the usage text and the later parts of
            // the version number may change freely.
            EXPECT_TRUE(text.startsWith(QLatin1String(c.starts)))
                << c.arguments.join(' ').toStdString() << ": " << text.toStdString();
            EXPECT_TRUE(text.endsWith('\n'));
        }
    }
    // The usage text must name these options; one added to the program has to be added to this
    // list by hand to be covered.
    const QString usage = VeskControlPanelApp::InformationFor({kProgram, "--help"});
    for (const char* option : {"--quiet", "--showsettings", "--resumeservice", "--version"}) {
        EXPECT_TRUE(usage.contains(QLatin1String(option))) << option;
    }
}

TEST(CommandServerName, IsThePrivateRuntimeDirectorysEndpoint) {
    const testsupport::TempDir runtime;  // private to this user, as a session's runtime folder is
    // Set before the name is asked for and declared after the directory, so it is destroyed first
    // and the variable never outlasts the folder it names.
    const testsupport::ScopedEnvironment environment("XDG_RUNTIME_DIR", runtime.Path().string());
    EXPECT_EQ(VeskControlPanelApp::CommandServerName(),
              QString::fromStdString(runtime.Path().string()) + "/Tessaly");
}

}  // namespace
