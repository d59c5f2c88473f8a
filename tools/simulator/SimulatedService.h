#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ControlCommand.h"

namespace vesk::sim {

struct ImageMask {
    double lower = 0.0;
    double upper = 1.0;
    double left = 0.0;
    double right = 1.0;
};

struct SimDevice {
    int id = 0;
    std::string type;
    std::string serial;
    std::string firmware;
    bool streaming = true;
    int clients = 1;
    bool paused = false;
    std::string orientation = "fixed-normal";
    ImageMask mask;
};

// What handling one request or control command produced: the texts to send (to the asker for a
// request, to every client for a control command), or why it was refused.
struct Outcome {
    std::vector<std::string> messages;
    std::string error;  // empty when accepted

    bool Ok() const { return error.empty(); }
};

// The protocol and state of a tracking service, with no networking: request text in,
// answer texts out. Not thread-safe; the server drives it from one thread.
class SimulatedService {
public:
    static constexpr const char* kDefaultServerVersion = "4.1.0";

    // One streaming SKT40 camera with id 1, used by one client.
    SimulatedService();

    // Answers a Get request, applies a Set request (which gets no answer), or refuses it.
    Outcome Handle(std::string_view request);

    // Applies a control command that concerns the service's state (devices, settings,
    // notifications and raw frames); other kinds are refused.
    Outcome Steer(const ControlCommand& command);

    const std::vector<SimDevice>& Devices() const { return devices_; }
    bool AllowImages() const { return allowImages_; }
    const std::string& ServerVersion() const { return serverVersion_; }

    // A one-line summary for the status command.
    std::string Describe() const;

    static std::string NotificationMessage(std::string_view text);

private:
    SimDevice* Find(int id);
    Outcome HandleGet(std::string_view request, std::string_view name, std::string_view arg,
                      bool hasArg);
    Outcome HandleSet(std::string_view name, std::string_view arg);

    std::vector<SimDevice> devices_;
    bool allowImages_ = true;
    std::string serverVersion_ = kDefaultServerVersion;
    double exposure_ = 8000.0;
    double pulseWidth_ = 120.5;
};

}  // namespace vesk::sim
