/*
 * Turns request text into answers and state changes for a simulated tracking service whose whole
 * state is a device list and a few global settings. Client requests enter through Handle, which
 * splits the name from the argument and passes them to a reading or a writing half; control
 * commands enter through Steer, which changes the same members, so a change made by one route
 * shows in the next read by the other. Both routes check their input before they write, so a
 * refused request leaves the state as it was. Results travel as an Outcome: Reply fills in a
 * message, Refuse an error, and an empty one means accepted with nothing to send.
 */
#include "SimulatedService.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace vesk::sim {

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

constexpr std::array<std::string_view, 3> kOrientations = {"automatic", "fixed-normal",
                                                           "fixed-inverted"};

// Exact, case-sensitive match. HandleSet and Steer both ask here, so clients and control commands
// accept the same names.
bool IsOrientation(std::string_view text) {
    return std::find(kOrientations.begin(), kOrientations.end(), text) != kOrientations.end();
}

// Accepts the text only if the number uses all of it: "7" gives 7, while "7x", "+7", " 7", an
// empty text and a value too large for int give nothing. "-3" does parse, so whether it is refused
// depends on the device lookup.
std::optional<int> ParseId(std::string_view text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<bool> ParseBool(std::string_view text) {
    if (text == "true") {
        return true;
    }
    if (text == "false") {
        return false;
    }
    return std::nullopt;
}

void Key(Writer& w, std::string_view key) {
    // The length is passed along because a string_view need not end in a null character; String
    // does the same.
    w.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
}

void String(Writer& w, std::string_view text) {
    w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// {"request":<request>,"value":<whatever body writes>}
template <typename Body>
std::string Response(std::string_view request, Body body) {
    // The request is echoed whole, argument included, so "GetPause:1" comes back as
    // {"request":"GetPause:1","value":{...}}. The body must write exactly one JSON value, or the
    // object around it is malformed.
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    Key(w, "request");
    String(w, request);
    Key(w, "value");
    body(w);
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

Outcome Reply(std::string message) {
    Outcome outcome;
    outcome.messages.push_back(std::move(message));
    return outcome;
}

// The error must not be empty, because Outcome::Ok() takes an empty error for success.
Outcome Refuse(std::string error) {
    Outcome outcome;
    outcome.error = std::move(error);
    return outcome;
}

// A number written so that it reads back as the same double, without a trailing ".0".
std::string Number(double value) {
    return fmt::format("{}", value);
}

}  // namespace

SimulatedService::SimulatedService() {
    // Fields not set here keep the SimDevice defaults, so the camera starts unpaused, in
    // fixed-normal orientation, with a mask from 0 to 1 both ways.
    SimDevice camera;
    camera.id = 1;
    camera.type = "SKT40";
    camera.serial = "SKT40-21B0473";
    camera.firmware = "1.7.3";
    devices_.push_back(camera);
}

// Returns null when no device has the id. The pointer leads into the vector, so it must not be
// kept across an Add or Remove, which can move the elements.
SimDevice* SimulatedService::Find(int id) {
    const auto found = std::find_if(devices_.begin(), devices_.end(),
                                    [id](const SimDevice& d) { return d.id == id; });
    return found == devices_.end() ? nullptr : &*found;
}

Outcome SimulatedService::Handle(std::string_view request) {
    if (request.empty()) {
        return Refuse("empty request");
    }
    // Only the first colon separates, so an argument may hold more of them, as JSON does:
    // SetImageMask:{"device_id":1} splits right after the name. With no colon, substr(0, npos)
    // makes the whole request the name.
    const std::size_t colon = request.find(':');
    const bool hasArg = colon != std::string_view::npos;
    const std::string_view name = request.substr(0, colon);
    const std::string_view arg = hasArg ? request.substr(colon + 1) : std::string_view();
    // The prefix alone picks the half, so an unknown name such as "Settle:1" goes to HandleSet and
    // is refused there. An argument that is present but empty, as in "SetPause:", passes this
    // check and fails in the value parsing.
    if (name.substr(0, 3) == "Set") {
        if (!hasArg) {
            return Refuse(fmt::format("{}: missing argument", name));
        }
        return HandleSet(name, arg);
    }
    return HandleGet(request, name, arg, hasArg);
}

Outcome SimulatedService::HandleGet(std::string_view request, std::string_view name,
                                    std::string_view arg, bool hasArg) {
    // Names are sorted into two groups first, so an unknown name is refused before its argument is
    // looked at. A new request has to be listed here as well as given a branch below.
    const bool global = name == "GetDevices" || name == "GetAllowImages" ||
                        name == "GetServerInfo" || name == "GetExposure" || name == "GetPulseWidth";
    const bool perDevice = name == "GetDeviceInfo" || name == "GetCameraOrientation" ||
                           name == "GetPause" || name == "GetImageMask";
    if (!global && !perDevice) {
        return Refuse(fmt::format("unknown request: {}", name));
    }
    if (global) {
        // Tests for the colon, not for text after it, so "GetDevices:" is refused too.
        if (hasArg) {
            return Refuse(fmt::format("{} takes no argument", name));
        }
        // Exposure and pulse width are answered as plain text such as "Exposure=8000", so they
        // return before the JSON response is built.
        if (name == "GetExposure") {
            return Reply("Exposure=" + Number(exposure_));
        }
        if (name == "GetPulseWidth") {
            return Reply("LedPulseWidth=" + Number(pulseWidth_));
        }
        return Reply(Response(request, [&](Writer& w) {
            if (name == "GetAllowImages") {
                w.StartObject();
                Key(w, "allow_images");
                w.Bool(allowImages_);
                w.EndObject();
            } else if (name == "GetServerInfo") {
                w.StartObject();
                Key(w, "server_version");
                String(w, serverVersion_);
                w.EndObject();
            } else {
                // GetDevices is the one global name left at this point. With no devices the value
                // is an empty array.
                w.StartArray();
                for (const SimDevice& d : devices_) {
                    w.StartObject();
                    Key(w, "id");
                    w.Int(d.id);
                    Key(w, "type");
                    String(w, d.type);
                    Key(w, "streaming");
                    w.Bool(d.streaming);
                    Key(w, "clients");
                    w.Int(d.clients);
                    w.EndObject();
                }
                w.EndArray();
            }
        }));
    }

    // A missing argument and an empty one both end in the refusal below, quoted as "".
    const auto id = hasArg ? ParseId(arg) : std::nullopt;
    if (!id) {
        return Refuse(fmt::format("{}: expected a device id, got \"{}\"", name, arg));
    }
    const SimDevice* device = Find(*id);
    if (device == nullptr) {
        return Refuse(fmt::format("{}: no device with id {}", name, *id));
    }
    // The lambda runs inside Response, before this function returns, so capturing locals and the
    // device pointer by reference is fine.
    return Reply(Response(request, [&](Writer& w) {
        w.StartObject();
        Key(w, "device_id");
        w.Int(device->id);
        if (name == "GetPause") {
            Key(w, "paused");
            w.Bool(device->paused);
        } else if (name == "GetCameraOrientation") {
            Key(w, "camera_orientation");
            String(w, device->orientation);
        } else if (name == "GetDeviceInfo") {
            Key(w, "device_hardware");
            String(w, device->type);
            Key(w, "device_serial");
            String(w, device->serial);
            Key(w, "device_firmware");
            String(w, device->firmware);
        } else {
            // What remains is GetImageMask, since the other per-device names have branches above.
            Key(w, "lower");
            w.Double(device->mask.lower);
            Key(w, "upper");
            w.Double(device->mask.upper);
            Key(w, "left");
            w.Double(device->mask.left);
            Key(w, "right");
            w.Double(device->mask.right);
        }
        w.EndObject();
    }));
}

Outcome SimulatedService::HandleSet(std::string_view name, std::string_view arg) {
    if (name == "SetAllowImages") {
        const auto allow = ParseBool(arg);
        if (!allow) {
            return Refuse(fmt::format("{}: expected true or false, got \"{}\"", name, arg));
        }
        // An accepted Set returns a default Outcome: no error, and no messages because Set
        // requests are not answered.
        allowImages_ = *allow;
        return {};
    }
    if (name == "SetPause" || name == "SetCameraOrientation") {
        const std::size_t comma = arg.find(',');
        // A missing comma leaves the id empty and is refused below, so comma + 1 further down is
        // computed only from a real position. "1,true" gives id 1 and value "true"; "1, true"
        // keeps the space in the value and is refused.
        const auto id =
            comma == std::string_view::npos ? std::nullopt : ParseId(arg.substr(0, comma));
        if (!id) {
            return Refuse(fmt::format("{}: expected <device id>,<value>, got \"{}\"", name, arg));
        }
        const std::string_view value = arg.substr(comma + 1);
        SimDevice* device = Find(*id);
        if (device == nullptr) {
            return Refuse(fmt::format("{}: no device with id {}", name, *id));
        }
        if (name == "SetPause") {
            const auto paused = ParseBool(value);
            if (!paused) {
                return Refuse(fmt::format("{}: expected true or false, got \"{}\"", name, value));
            }
            device->paused = *paused;
        } else {
            if (!IsOrientation(value)) {
                return Refuse(fmt::format("{}: unknown orientation \"{}\"", name, value));
            }
            device->orientation = std::string(value);
        }
        return {};
    }
    if (name == "SetImageMask") {
        rapidjson::Document doc;
        // The iterative parser keeps its nesting on the heap: a request of a million '['
        // must be refused, not overflow the event loop's stack.
        doc.Parse<rapidjson::kParseIterativeFlag>(arg.data(), arg.size());
        if (doc.HasParseError()) {
            return Refuse(fmt::format("{}: invalid JSON at offset {}: {}", name,
                                      doc.GetErrorOffset(),
                                      rapidjson::GetParseError_En(doc.GetParseError())));
        }
        // Must come before the member lookups, because FindMember may only be called on an object.
        if (!doc.IsObject()) {
            return Refuse(fmt::format("{}: expected a JSON object", name));
        }
        const auto member = [&](const char* key) -> const rapidjson::Value* {
            const auto it = doc.FindMember(key);
            return it == doc.MemberEnd() ? nullptr : &it->value;
        };
        const rapidjson::Value* id = member("device_id");
        // IsInt refuses 1.0, which is parsed as a double, and 3000000000, which does not fit an
        // int.
        if (id == nullptr || !id->IsInt()) {
            return Refuse(fmt::format("{}: \"device_id\" must be an integer", name));
        }
        // Filled in a local and copied to the device only after all four fields and the id have
        // passed, so a bad "right" cannot leave a half-changed mask.
        ImageMask mask;
        const std::pair<const char*, double*> fields[] = {{"lower", &mask.lower},
                                                          {"upper", &mask.upper},
                                                          {"left", &mask.left},
                                                          {"right", &mask.right}};
        // All four fields are required, and the first bad one in this order is the one reported.
        // Whole numbers are accepted and converted to double.
        for (const auto& [key, field] : fields) {
            const rapidjson::Value* value = member(key);
            if (value == nullptr || !value->IsNumber()) {
                return Refuse(fmt::format("{}: \"{}\" must be a number", name, key));
            }
            *field = value->GetDouble();
        }
        SimDevice* device = Find(id->GetInt());
        if (device == nullptr) {
            return Refuse(fmt::format("{}: no device with id {}", name, id->GetInt()));
        }
        device->mask = mask;
        return {};
    }
    return Refuse(fmt::format("unknown request: {}", name));
}

Outcome SimulatedService::Steer(const ControlCommand& command) {
    using Kind = ControlCommand::Kind;
    // Shared by the commands that change one existing device: change runs only if the id is found,
    // otherwise the command is refused.
    const auto withDevice = [&](auto change) -> Outcome {
        SimDevice* device = Find(command.id);
        if (device == nullptr) {
            return Refuse(fmt::format("no device with id {}", command.id));
        }
        change(*device);
        return {};
    };
    switch (command.kind) {
        case Kind::Add: {
            // Keeps ids unique, which Find depends on, as it returns the first match.
            if (Find(command.id) != nullptr) {
                return Refuse(fmt::format("a device with id {} exists already", command.id));
            }
            SimDevice device;
            device.id = command.id;
            device.type = command.text;
            // A serial not given is built from type and id, padded to six digits: type SKT40 with
            // id 7 gives "SKT40-000007".
            device.serial = command.serial.empty()
                                ? fmt::format("{}-{:06}", command.text, command.id)
                                : command.serial;
            device.firmware = command.firmware.empty() ? "1.0.0" : command.firmware;
            devices_.push_back(device);
            return {};
        }
        case Kind::Remove: {
            const auto before = devices_.size();
            devices_.erase(std::remove_if(devices_.begin(), devices_.end(),
                                          [&](const SimDevice& d) { return d.id == command.id; }),
                           devices_.end());
            // An unchanged size means that no device had the id.
            if (devices_.size() == before) {
                return Refuse(fmt::format("no device with id {}", command.id));
            }
            return {};
        }
        case Kind::Clients:
            return withDevice([&](SimDevice& d) { d.clients = command.number; });
        case Kind::Streaming:
            return withDevice([&](SimDevice& d) { d.streaming = command.flag; });
        case Kind::Pause:
            return withDevice([&](SimDevice& d) { d.paused = command.flag; });
        case Kind::Orientation:
            // Checked before the device lookup, so a bad orientation is reported even when the id
            // is unknown too; HandleSet reports the id first.
            if (!IsOrientation(command.text)) {
                return Refuse(fmt::format("unknown orientation \"{}\"", command.text));
            }
            return withDevice([&](SimDevice& d) { d.orientation = command.text; });
        case Kind::AllowImages:
            allowImages_ = command.flag;
            return {};
        case Kind::Version:
            serverVersion_ = command.text;
            return {};
        case Kind::Exposure:
            exposure_ = command.value;
            return {};
        case Kind::PulseWidth:
            pulseWidth_ = command.value;
            return {};
        // Notify wraps the text in a JSON object, while Send passes it on exactly as given,
        // without wrapping or checking it.
        case Kind::Notify:
            return Reply(NotificationMessage(command.text));
        case Kind::Send:
            return Reply(command.text);
        // A new Kind without a case of its own ends up here and is refused.
        default:
            return Refuse("not a service command");
    }
}

std::string SimulatedService::Describe() const {
    std::string text = fmt::format(
        "version={} allow_images={} exposure={} pulse_width={} devices=", serverVersion_,
        allowImages_, Number(exposure_), Number(pulseWidth_));
    if (devices_.empty()) {
        text += "none";
    }
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const SimDevice& d = devices_[i];
        text += fmt::format("{}{}:{}(serial={},firmware={},{},clients={},{},{})", i == 0 ? "" : ",",
                            d.id, d.type, d.serial, d.firmware, d.streaming ? "streaming" : "idle",
                            d.clients, d.paused ? "paused" : "running", d.orientation);
    }
    return text;
}

// The writer escapes the text, so quotes and line breaks in it still give valid JSON.
std::string SimulatedService::NotificationMessage(std::string_view text) {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    Key(w, "notification");
    String(w, text);
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace vesk::sim
