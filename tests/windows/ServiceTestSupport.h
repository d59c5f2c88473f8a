#pragma once

// Shared by the tests that run against the simulated service on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "WindowsTestSupport.h"

namespace vesk::wintest {

inline constexpr auto kServicePatience = std::chrono::seconds(30);

// The service started by with-simulator.sh, which passes its port.
inline std::string SimulatorUri() {
    const char* port = std::getenv("VESK_SIMULATOR_PORT");
    return std::string("ws://127.0.0.1:") + (port != nullptr ? port : "0");
}

// Calls `poll` every 100 ms until `done` holds; false on time-out.
inline bool Eventually(const std::function<void()>& poll, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kServicePatience;
    while (std::chrono::steady_clock::now() < deadline) {
        poll();
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("VESK_SIMULATOR_PORT"), nullptr) << "run through with-simulator.sh";
        // Keeps the client's log files out of the user's folders.
        logFolder_.Set("KESTOR_LOGDIR", temp_.Path().string());
    }

    const testsupport::TempDir temp_;
    testsupport::ScopedEnvironment logFolder_;
};

}  // namespace vesk::wintest
