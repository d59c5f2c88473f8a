// The visualiser launcher on the Windows registry and shell. The registry fixture
// (wine-prefix.sh) names an installation folder that holds no visualiser; the tests that
// start one point the keys elsewhere for their duration (ctest keeps the registry tests
// apart).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "ControlPanel/ControlPanelUI/VisualiserLauncher.h"
#include "TestSupport.h"
#include "WindowsTestSupport.h"

using testsupport::ScopedEnvironment;
using testsupport::TempDir;

namespace {

constexpr const char* kLocation1 = "SOFTWARE\\WOW6432Node\\Corvane\\Vesk Service-64";
constexpr const char* kLocation2 = "SOFTWARE\\WOW6432Node\\Corvane\\Visualizer Location";

// Sets or removes the default value of a key below HKEY_LOCAL_MACHINE for one scope.
class ScopedDefaultValue {
public:
    ScopedDefaultValue(const char* key, const std::optional<std::string>& value) : key_(key) {
        char buffer[MAX_PATH];
        DWORD size = sizeof buffer;
        if (RegGetValueA(HKEY_LOCAL_MACHINE, key_, nullptr, RRF_RT_REG_SZ, nullptr, buffer,
                         &size) == ERROR_SUCCESS) {
            saved_ = std::string(buffer);
        }
        Apply(value);
    }
    ~ScopedDefaultValue() { Apply(saved_); }
    ScopedDefaultValue(const ScopedDefaultValue&) = delete;
    ScopedDefaultValue& operator=(const ScopedDefaultValue&) = delete;

private:
    void Apply(const std::optional<std::string>& value) {
        if (value) {
            RegSetKeyValueA(HKEY_LOCAL_MACHINE, key_, nullptr, REG_SZ, value->c_str(),
                            static_cast<DWORD>(value->size() + 1));
        } else {
            RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, key_, nullptr);
        }
    }

    const char* key_;
    std::optional<std::string> saved_;
};

// One log folder for the whole program: the first message fixes it, and the level.
class WindowsVisualiserLauncher : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        logs_ = new TempDir;
        _putenv_s("KESTOR_LOGDIR", logs_->Path().string().c_str());
        _putenv_s("KESTOR_LOG_LEVEL", "debug");
    }
    static void TearDownTestSuite() {
        delete logs_;
        logs_ = nullptr;
    }

    void SetUp() override { logStart_ = Log().size(); }

    // What this test has logged so far.
    std::string NewLogLines() const { return Log().substr(logStart_); }

    // An installation folder that holds a visualiser (the probe, which reports its command
    // line in `marker`).
    static void InstallVisualiser(const std::string& folder) {
        ASSERT_TRUE(vesk::wintest::CreateDirectories(folder + "\\Orrery"));
        ASSERT_TRUE(vesk::wintest::CopyFileTo(vesk::wintest::BesideOwnExecutable("vesk_probe.exe"),
                                              folder + "\\Orrery\\Orrery.exe"));
    }

private:
    static std::string Log() {
        return vesk::wintest::ReadFile(logs_->Path().string() + "/tracker_log.txt").value_or("");
    }

    static TempDir* logs_;
    std::size_t logStart_ = 0;
};

TempDir* WindowsVisualiserLauncher::logs_ = nullptr;

TEST_F(WindowsVisualiserLauncher, AFailedStartIsLoggedWithTheShellCode) {
    LaunchVisualiser();

    const std::string log = NewLogLines();
    // The first location is read, and the relative part keeps its forward slash.
    EXPECT_NE(log.find(std::string("result ") + kLocation1 + " 0"), std::string::npos) << log;
    EXPECT_EQ(log.find("Visualizer Location"), std::string::npos) << log;
    EXPECT_NE(log.find("Full visualiser path: C:\\Corvane\\Tracking\\Orrery/Orrery.exe"),
              std::string::npos)
        << log;

    const std::string error = "Error starting Orrery: ";
    const std::size_t at = log.find(error);
    ASSERT_NE(at, std::string::npos) << log;
    const int code = std::stoi(log.substr(at + error.size()));
    EXPECT_GT(code, 0);
    EXPECT_LE(code, 32);
}

struct StartCase {
    const char* name;
    bool firstLocation;     // else the second, with the first one removed
    const char* separator;  // what the stored folder ends with
};

class WindowsVisualiserStart : public WindowsVisualiserLauncher,
                               public ::testing::WithParamInterface<StartCase> {};

TEST_P(WindowsVisualiserStart, StartsTheVisualiserOfTheInstallationFolder) {
    const StartCase& c = GetParam();
    TempDir install;
    InstallVisualiser(install.Path().string());
    const std::string stored = install.Path().string() + c.separator;
    ScopedDefaultValue location1(
        kLocation1, c.firstLocation ? std::optional<std::string>(stored) : std::nullopt);
    ScopedDefaultValue location2(kLocation2, stored);
    const std::string marker = install.Path().string() + "\\started.txt";
    ScopedEnvironment markerVariable("VESK_PROBE_MARKER", marker);

    LaunchVisualiser();

    ASSERT_TRUE(vesk::wintest::WaitForFile(marker, std::chrono::seconds(30))) << NewLogLines();
    const auto commandLine = vesk::wintest::ReadFile(marker);
    ASSERT_TRUE(commandLine);
    // One backslash between folder and relative part, whether or not the folder ended in one.
    EXPECT_NE(commandLine->find(install.Path().string() + "\\Orrery/Orrery.exe"), std::string::npos)
        << *commandLine;
    const std::string log = NewLogLines();
    EXPECT_EQ(log.find("Error starting Orrery"), std::string::npos) << log;
    EXPECT_EQ(log.find("Failed to find visualiser path"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Locations, WindowsVisualiserStart,
                         ::testing::Values(StartCase{"FirstLocation", true, ""},
                                           StartCase{"SecondLocationEndingInABackslash", false,
                                                     "\\"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
