// Where the panel looks for the tracking service: the fixed local address unless the
// environment names another one.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ControlPanel/ControlClient/ControlClient.h"
#include "ControlPanel/ControlClient/WebsocketppClient.h"
#include "LogCapture.h"
#include "TestSupport.h"

namespace {

TEST(ServiceAddress, TheEnvironmentOverridesTheLocalServiceOnlyWithAValue) {
    const struct {
        const char* what;
        std::optional<std::string> value;
        const char* expected;
    } cases[] = {
        {"unset", std::nullopt, "ws://127.0.0.1:1024"},
        {"empty", std::string(), "ws://127.0.0.1:1024"},
        {"another port", std::string("ws://127.0.0.1:40123"), "ws://127.0.0.1:40123"},
    };
    for (const auto& c : cases) {
        testsupport::ScopedEnvironment environment;
        environment.Set("VESK_SERVICE_URL", c.value);
        EXPECT_EQ(vesk::ServiceAddress(), c.expected) << c.what;
    }
}

// An address the transport could never connect to is found out before the first attempt,
// with a reason a user can act on.
TEST(ServiceAddress, TellsWhyAnAddressCannotBeUsed) {
    const struct {
        const char* address;
        const char* problem;  // part of the reason; empty: usable
    } cases[] = {
        {"ws://127.0.0.1:1024", ""},
        {"ws://localhost:40123/control", ""},
        {"ws://[::1]:4000", ""},
        {"127.0.0.1:4000", "not a WebSocket address"},
        {"ws://127.0.0.1:99999", "port from 1 to 65535"},
        {"ws://", "not a WebSocket address"},
        {"wss://127.0.0.1:4000", "wss"},
    };
    for (const auto& c : cases) {
        const std::string problem = vesk::ServiceAddressProblem(c.address);
        if (*c.problem == '\0') {
            EXPECT_EQ(problem, "") << c.address;
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.address << ": " << problem;
        }
    }
}

// A bad address in the environment is said as the client is made, naming the variable and why
// (the transport's failed attempts on it are counted, not repeated).
TEST(ServiceAddress, ABadAddressInTheEnvironmentIsReportedWithTheVariable) {
    testsupport::ScopedEnvironment environment;
    environment.Set("VESK_SERVICE_URL", std::string("ws://127.0.0.1:99999"));
    vesk::test::CapturedLog().Take();
    std::shared_ptr<vesk::ControlClient> client = vesk::CreateControlClient(nullptr);
    std::vector<vesk::test::LogLine> lines = vesk::test::CapturedLog().Take();
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const vesk::test::LogLine& line) {
                                   return line.text.find("VESK_SERVICE_URL") == std::string::npos;
                               }),
                lines.end());
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0].level, corvane::log::Error);
    EXPECT_EQ(lines[0].text.rfind("VESK_SERVICE_URL \"ws://127.0.0.1:99999\" cannot be used: "
                                  "not a WebSocket address",
                                  0),
              0u)
        << lines[0].text;
}

}  // namespace
