// The visualiser launcher on the Windows registry and shell. The registry fixture
// (wine-prefix.sh) names an installation folder that holds no visualiser.
#include <gtest/gtest.h>

#include <string>

#include "ControlPanel/ControlPanelUI/VisualiserLauncher.h"
#include "WindowsTestSupport.h"

using vesk::wintest::ScopedVariable;

namespace {

TEST(WindowsVisualiserLauncher, AFailedStartIsLoggedWithTheShellCode) {
    vesk::wintest::TempDir temp;
    // Set before the first message, which fixes the folder and the level for the process.
    ScopedVariable logFolder("KESTOR_LOGDIR", temp.Path());
    ScopedVariable level("KESTOR_LOG_LEVEL", "debug");

    LaunchVisualiser();

    const auto log = vesk::wintest::ReadFile(temp.Path() + "/tracker_log.txt");
    ASSERT_TRUE(log);
    // The first location is read, and the relative part keeps its forward slash.
    EXPECT_NE(log->find("result SOFTWARE\\WOW6432Node\\Corvane\\Vesk Service-64 0"),
              std::string::npos)
        << *log;
    EXPECT_EQ(log->find("Visualizer Location"), std::string::npos) << *log;
    EXPECT_NE(log->find("Full visualiser path: C:\\Corvane\\Tracking\\Orrery/Orrery.exe"),
              std::string::npos)
        << *log;

    const std::string error = "Error starting Orrery: ";
    const std::size_t at = log->find(error);
    ASSERT_NE(at, std::string::npos) << *log;
    const int code = std::stoi(log->substr(at + error.size()));
    EXPECT_GT(code, 0);
    EXPECT_LE(code, 32);
}

}  // namespace
