// Where the panel looks for the tracking service: the fixed local address unless the
// environment names another one.

#include <gtest/gtest.h>

#include "../platform/ScopedEnvironment.h"
#include "ControlPanel/ControlClient/WebsocketppClient.h"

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
        corvane::testing::ScopedEnvironment environment;
        environment.Set("VESK_SERVICE_URL", c.value);
        EXPECT_EQ(vesk::ServiceAddress(), c.expected) << c.what;
    }
}

}  // namespace
