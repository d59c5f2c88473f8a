// Value reports read the same under any process locale. A QApplication sets the C library's
// locale from the environment, as the panel's does; this program runs with a German one,
// where the C library's decimal separator is a comma.

#include <gtest/gtest.h>

#include <QApplication>

#include <clocale>
#include <cstdlib>
#include <memory>
#include <string>

#include "ControlPanel/ControlClient/KestorControlClient.h"
#include "FakeSocket.h"
#include "TestSupport.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace vesk {
namespace {

TEST(ValueReportUnderAGermanLocale, ReadsAPointAsTheDecimalSeparator) {
    // Without a German process locale this test would prove nothing.
    ASSERT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)).rfind("de_DE", 0), 0u)
        << "the de_DE.UTF-8 locale is not installed";
    ASSERT_EQ(std::strtof("12.5", nullptr), 12.0f);

    auto socket = std::make_shared<test::FakeSocket>();
    KestorControlClient client(socket, nullptr);
    const struct {
        const char* message;
        float exposure;
        float pulseWidth;
    } cases[] = {
        {"Exposure=12.5", 12.5f, 0.0f},
        {"Exposure= \t-0.25 and more", -0.25f, 0.0f},
        {"LedPulseWidth=120.5", -0.25f, 120.5f},
        {"LedPulseWidth=1e3", -0.25f, 1000.0f},
        // A comma is where the number ends, as it is anywhere else.
        {"Exposure=7,5", 7.0f, 1000.0f},
    };
    for (const auto& c : cases) {
        socket->Deliver(c.message);
        EXPECT_EQ(client.Exposure(), c.exposure) << c.message;
        EXPECT_EQ(client.LedPulseWidth(), c.pulseWidth) << c.message;
    }
}

}  // namespace
}  // namespace vesk

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    ::testing::InitGoogleTest(&argc, argv);
    // A private runtime folder, so Qt does not warn about a missing one.
    const testsupport::TempDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    }
    // Qt 5.15's offscreen platform never frees the screen it creates here.
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
#endif
    QApplication app(argc, argv);  // takes the process locale from the environment
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    return RUN_ALL_TESTS();
}
