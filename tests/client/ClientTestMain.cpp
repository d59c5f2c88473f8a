// Runs the client tests with the "console" logger at debug level, writing into a private
// temporary folder, and with a capture sink attached so tests can check what was logged.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

#include "LogCapture.h"
#include "TestSupport.h"
#include "log/Log.h"

namespace vesk::test {

namespace {
std::shared_ptr<LogCapture> capture;
}

LogCapture& CapturedLog() {
    return *capture;
}

}  // namespace vesk::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();  // keeps the listing free of log lines
    }

    const testsupport::TempDir logs;
    const std::string dir = logs.Path().string();
    // The logger reads these once, when it is first used.
    setenv("KESTOR_LOGDIR", dir.c_str(), 1);
    setenv("KESTOR_LOG_LEVEL", "debug", 0);  // a test may ask for less
    unsetenv("KESTOR_VERBOSE");
    LOG_AT(corvane::log::Info, "client tests logging to {}", dir);
    const auto console = spdlog::get("console");
    if (!console) {
        return 2;
    }
    vesk::test::capture = std::make_shared<vesk::test::LogCapture>();
    console->sinks().push_back(vesk::test::capture);

    return RUN_ALL_TESTS();
}
