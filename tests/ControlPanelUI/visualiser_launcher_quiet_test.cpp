/*
 * Checks what LaunchVisualiser writes to the log when the tests leave the logger's level alone:
 * nothing on success, the error without debug lines on failure. Each test points
 * CORVANE_REGISTRY_FILE into its own temporary directory and creates the log tail just before the
 * launch.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "ControlPanel/ControlPanelUI/VisualiserLauncher.h"
#include "LauncherTestSupport.h"

using testsupport::ScopedEnvironment;
using testsupport::TempDir;

namespace {

// At the logger's default level a successful start writes nothing at all.
TEST(LauncherAtDefaultLevel, SuccessfulStartWritesNothing) {
    TempDir dir;
    testsupport::WriteVisualiser(dir / "Orrery/Orrery.exe");
    testsupport::WriteFile(dir / "registry.reg",
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Corvane\\Vesk Service-64]\n"
                           "@=\"" +
                               dir.Path().string() + "\"\n");
    ScopedEnvironment file("CORVANE_REGISTRY_FILE", (dir / "registry.reg").string());
    testsupport::LogTail log;

    LaunchVisualiser();

    // Waits for the file `runs` to appear beside the program, so that the log is read after the
    // start has taken effect.
    EXPECT_TRUE(
        testsupport::WaitUntil([&] { return std::filesystem::exists(dir / "Orrery/runs"); }));
    EXPECT_EQ(log.NewText(), "");
}

// Errors are still written at that level.
TEST(LauncherAtDefaultLevel, FailureIsLogged) {
    TempDir dir;
    ScopedEnvironment file("CORVANE_REGISTRY_FILE", (dir / "absent.reg").string());
    testsupport::LogTail log;

    LaunchVisualiser();

    const std::string written = log.NewText();
    EXPECT_NE(
        written.find("Failed to find visualiser path from Window's Registry - Cannot start Orrery"),
        std::string::npos);
    EXPECT_EQ(written.find("result"), std::string::npos) << "debug lines stay out";
}

}  // namespace
