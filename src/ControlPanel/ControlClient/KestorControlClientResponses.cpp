// What the service sends: request responses go into the cache, notifications to the handler,
// value reports into the cached exposure and LED pulse width.

#include "ControlPanel/ControlClient/KestorControlClient.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "ControlPanel/ControlClient/KestorControlClientCache.h"
#include "ControlPanel/ControlClient/TextHelpers.h"
#include "log/Log.h"
#include "log/Repeats.h"

namespace vesk {

using detail::CutToCharacters;
using detail::Quoted;
using detail::StartsWith;

// The parsed message handed from HandleResponse to its two callees; keeps RapidJSON out of
// the header.
struct KestorControlClient::ParsedMessage {
    const rapidjson::Value& root;
};

namespace {

// Mask numbers are narrowed from double; with IEEE floats a value beyond the float range
// becomes an infinity instead of undefined behaviour.
static_assert(std::numeric_limits<float>::is_iec559, "float must be IEEE 754");

// No real message nests more than a few levels; a deeper one is refused before it is parsed,
// so the parser's recursion and its value pool stay small whatever the service sends.
constexpr std::size_t kMaxNesting = 64;
constexpr std::size_t kValuePoolBytes = 4096;

// Longest texts from the service that the cache keeps and the handler is given; the widgets
// lay out whole texts on the GUI thread, where megabytes stall the panel for seconds.
constexpr std::size_t kMaxNameCharacters = 256;  // version, hardware, serial, firmware
constexpr std::size_t kMaxNotificationCharacters = 1000;

// The member `name` of `object`, or null when `object` is not an object or lacks it.
const rapidjson::Value* Member(const rapidjson::Value* object, const char* name) {
    if (object == nullptr || !object->IsObject()) {
        return nullptr;
    }
    const auto it = object->FindMember(name);
    return it == object->MemberEnd() ? nullptr : &it->value;
}

// Only the literal true counts as true.
bool FlagOf(const rapidjson::Value* value) {
    return value != nullptr && value->IsTrue();
}

// What was wrong with the members of one message. Each kind of fault is logged once per
// message, however many list entries share it, so a malformed list cannot flood the log and
// rotate its history away.
class MemberFaults {
public:
    struct Cut {
        const char* member;
        std::size_t fullBytes;
    };

    // True the first time `member` is found of the wrong type in this message.
    bool FirstWrongType(const char* member) { return First(wrongTypes_, member); }

    // Remembers the first cut of each member, logged once the cache has been updated.
    void NoteCut(const char* member, std::size_t fullBytes) {
        if (std::none_of(cuts_.begin(), cuts_.end(),
                         [&](const Cut& c) { return Same(c, member); })) {
            cuts_.push_back({member, fullBytes});
        }
    }
    // For a text whose cut form the cache holds already: it was said when it was new.
    void ForgetCut(const char* member) {
        cuts_.erase(std::remove_if(cuts_.begin(), cuts_.end(),
                                   [&](const Cut& c) { return Same(c, member); }),
                    cuts_.end());
    }
    const std::vector<Cut>& Cuts() const { return cuts_; }

private:
    static bool Same(const Cut& cut, const char* member) {
        return std::strcmp(cut.member, member) == 0;
    }
    static bool First(std::vector<const char*>& seen, const char* member) {
        if (std::any_of(seen.begin(), seen.end(),
                        [&](const char* m) { return std::strcmp(m, member) == 0; })) {
            return false;
        }
        seen.push_back(member);
        return true;
    }

    // A handful at most: the member names are fixed.
    std::vector<const char*> wrongTypes_;
    std::vector<Cut> cuts_;
};

}  // namespace

// One request response as the steps of HandleRequestResponse read it. A member of the wrong
// JSON type reads as absent, so one bad field neither aborts the parser's type checks nor
// discards the rest of the response. Members are read before the cache's mutex is taken.
class KestorControlClient::Reply {
public:
    using Report = std::function<void(const std::string& fault)>;

    // `report` logs one fault of the response.
    Reply(const rapidjson::Value& root, Report report)
        : report_(std::move(report)),
          request_(Text(&root, "request")),
          value_(Member(&root, "value")) {}

    // The "request" text, and the "value" member (null when absent).
    const std::string& Request() const { return request_; }
    const rapidjson::Value* Value() const { return value_; }

    // A text member, cut to `limit` characters; empty when absent.
    std::string Text(const rapidjson::Value* object, const char* name,
                     std::size_t limit = std::string::npos) {
        const rapidjson::Value* member = Member(object, name);
        if (member == nullptr) {
            return {};
        }
        if (!member->IsString()) {
            WrongType(name, "a string");
            return {};
        }
        std::string value(member->GetString(), member->GetStringLength());
        const std::size_t full = value.size();
        if (limit != std::string::npos && CutToCharacters(value, limit)) {
            faults_.NoteCut(name, full);
        }
        return value;
    }

    // Absent or of another type: no value, rather than 0, which may well name a device.
    std::optional<int> Id(const rapidjson::Value* object, const char* name) {
        const rapidjson::Value* member = Member(object, name);
        if (member == nullptr) {
            return std::nullopt;
        }
        if (!member->IsInt()) {
            WrongType(name, "an int");
            return std::nullopt;
        }
        return member->GetInt();
    }

    int Integer(const rapidjson::Value* object, const char* name) {
        return Id(object, name).value_or(0);
    }

    float Number(const rapidjson::Value* object, const char* name) {
        const rapidjson::Value* member = Member(object, name);
        if (member == nullptr) {
            return 0.0f;
        }
        if (!member->IsNumber()) {
            WrongType(name, "a number");
            return 0.0f;
        }
        return static_cast<float>(member->GetDouble());
    }

    // The device the response is about; none when it names none by a valid id.
    std::optional<int> DeviceId() {
        if (Member(value_, "device_id") == nullptr) {
            report_(fmt::format("Response to {} names no device", Quoted(request_)));
            return std::nullopt;
        }
        return Id(value_, "device_id");
    }

    void Fault(const std::string& text) { report_(text); }
    MemberFaults& Faults() { return faults_; }

private:
    // `kind` is what the member should have been: "a string", "an int", "a number".
    void WrongType(const char* name, const char* kind) {
        if (faults_.FirstWrongType(name)) {
            report_(fmt::format("Member \"{}\" is not {}", name, kind));
        }
    }

    const Report report_;
    MemberFaults faults_;
    const std::string request_;
    const rapidjson::Value* const value_;
};

void KestorControlClient::HandleResponse(const std::string& message) {
    // The parser's numeric code first, where readers of the line look for it, then what it
    // means and where the parser stopped.
    const auto refused = [this](rapidjson::ParseErrorCode code, std::size_t offset) {
        LOG_AT_GATED(repeats_, corvane::log::Error,
                     "Failed to parse response: {} ({}) at offset {}", static_cast<int>(code),
                     rapidjson::GetParseError_En(code), offset);
    };
    try {
        if (detail::NestsDeeperThan(message, kMaxNesting)) {
            LOG_AT_GATED(repeats_, corvane::log::Error,
                         "Message of {} bytes nested deeper than {} levels refused", message.size(),
                         kMaxNesting);
            return;
        }
        // A fresh document per message, as a reused one never gives its pool back. The
        // pool starts in a buffer on this stack, so a typical message needs no heap block
        // for its values. The nesting bound above keeps the recursive parser's stack small.
        char valueBuffer[kValuePoolBytes];
        rapidjson::MemoryPoolAllocator<> valuePool(valueBuffer, sizeof valueBuffer);
        rapidjson::Document document(&valuePool);
        document.Parse(message.data(), message.size());
        // RapidJSON stops at a NUL byte as at the end of the text, so "{}\0junk" would pass;
        // a raw NUL is never valid JSON, so what follows it is content after the value.
        if (!document.HasParseError() && message.find('\0') != std::string::npos) {
            refused(rapidjson::kParseErrorDocumentRootNotSingular, message.find('\0'));
            return;
        }
        if (!document.HasParseError()) {
            if (document.IsObject() && document.HasMember("request")) {
                HandleRequestResponse(ParsedMessage{document});
            } else if (document.IsObject() && document.HasMember("notification")) {
                HandleNotification(ParsedMessage{document});
            } else {
                LOG_AT_GATED(repeats_, corvane::log::Error,
                             "Received unrecognised message type: {}", Quoted(message));
                return;
            }
            LOG_AT(corvane::log::Debug, "Message handled: {}", Quoted(message));
            return;
        }

        float* target = nullptr;
        if (StartsWith(message, "Exposure")) {
            target = &exposure_;
        } else if (StartsWith(message, "LedPulseWidth")) {
            target = &ledPulseWidth_;
        } else {
            refused(document.GetParseError(), document.GetErrorOffset());
            return;
        }
        const auto equals = message.find('=');
        const float value =
            detail::ParseFloat(equals == std::string::npos ? message : message.substr(equals + 1));
        std::lock_guard<std::mutex> lock(mutex_);
        *target = value;
    } catch (const std::exception& e) {
        LOG_AT_GATED(repeats_, corvane::log::Error, "HandleResponse exception: {}",
                     Quoted(e.what()));
    }
}

void KestorControlClient::HandleRequestResponse(const ParsedMessage& json) {
    // The steps report each fault through here, so that every line about a response names
    // this function, whichever step found it.
    Reply reply(json.root, [this](const std::string& fault) {
        LOG_AT_GATED(repeats_, corvane::log::Error, "{}", fault);
    });
    const std::string& request = reply.Request();
    if (request == "GetAllowImages") {
        TakeAllowImages(reply);
    } else if (request == "GetServerInfo") {
        TakeServerInfo(reply);
    } else if (request == "GetDevices") {
        TakeDeviceList(reply);
    } else if (StartsWith(request, "GetPause")) {
        TakePause(reply);
    } else if (StartsWith(request, "GetCameraOrientation")) {
        TakeCameraOrientation(reply);
    } else if (StartsWith(request, "GetDeviceInfo")) {
        TakeDeviceInfo(reply);
    } else if (StartsWith(request, "GetImageMask")) {
        TakeImageMask(reply);
    } else {
        LOG_AT_GATED(repeats_, corvane::log::Error, "Unrecognised request id: {}", Quoted(request));
    }
    for (const MemberFaults::Cut& cut : reply.Faults().Cuts()) {
        LOG_AT_GATED(repeats_, corvane::log::Warning,
                     "Member \"{}\" of {} bytes cut to {} characters", cut.member, cut.fullBytes,
                     kMaxNameCharacters);
    }
}

void KestorControlClient::TakeAllowImages(Reply& reply) {
    const bool allow = FlagOf(Member(reply.Value(), "allow_images"));
    std::lock_guard<std::mutex> lock(mutex_);
    allowImages_ = allow;
}

void KestorControlClient::TakeServerInfo(Reply& reply) {
    std::string version = reply.Text(reply.Value(), "server_version", kMaxNameCharacters);
    std::lock_guard<std::mutex> lock(mutex_);
    if (version == serverVersion_) {
        reply.Faults().ForgetCut("server_version");  // asked every second: said once is enough
    }
    serverVersion_ = std::move(version);
}

void KestorControlClient::TakeDeviceList(Reply& reply) {
    const rapidjson::Value* value = reply.Value();
    if (value == nullptr || !value->IsArray()) {
        return;
    }
    // New records are read outside the lock; known ones are carried over under it.
    std::vector<DeviceRecord> devices;
    devices.reserve(value->Size());
    std::size_t skipped = 0;
    for (const rapidjson::Value& element : value->GetArray()) {
        if (!element.IsObject()) {
            // Reading it as an object of absent members would invent a device 0.
            ++skipped;
            continue;
        }
        std::string type = reply.Text(&element, "type", kMaxNameCharacters);
        if (type == "FakeCaptureDevice") {
            continue;
        }
        const std::optional<int> entryId = reply.Id(&element, "id");
        if (!entryId) {
            ++skipped;
            continue;
        }
        DeviceRecord record;
        record.id = *entryId;
        record.hardware = std::move(type);
        record.streaming = FlagOf(Member(&element, "streaming"));
        record.clients = reply.Integer(&element, "clients");
        devices.push_back(std::move(record));
    }
    if (skipped != 0) {
        reply.Fault(fmt::format("{} device list entries skipped", skipped));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    detail::CarryOver(devices_, devices);
    devices_ = std::move(devices);
}

void KestorControlClient::TakePause(Reply& reply) {
    const std::optional<int> id = reply.DeviceId();
    const bool paused = FlagOf(Member(reply.Value(), "paused"));
    std::lock_guard<std::mutex> lock(mutex_);
    const bool current = CountPauseAnswer(id);
    if (DeviceRecord* device = id && current ? FindDevice(*id) : nullptr) {
        device->paused = paused;
    }
}

bool KestorControlClient::CountPauseAnswer(std::optional<int> deviceId) {
    const auto track = deviceId ? pauseTracks_.find(*deviceId) : pauseTracks_.end();
    if (track == pauseTracks_.end()) {
        return true;
    }
    PauseTrack& counts = track->second;
    counts.unanswered = std::max(counts.unanswered - 1, 0);
    if (counts.stale > 0) {
        --counts.stale;
        return false;
    }
    counts.choice.reset();
    return true;
}

void KestorControlClient::TakeCameraOrientation(Reply& reply) {
    const std::optional<int> id = reply.DeviceId();
    const std::string orientation = reply.Text(reply.Value(), "camera_orientation");
    std::lock_guard<std::mutex> lock(mutex_);
    if (DeviceRecord* device = id ? FindDevice(*id) : nullptr) {
        // Throws for a text it does not accept; the record then keeps its orientation.
        device->orientation = ToCameraOrientation(orientation);
    }
}

void KestorControlClient::TakeDeviceInfo(Reply& reply) {
    const std::optional<int> id = reply.DeviceId();
    std::string hardware = reply.Text(reply.Value(), "device_hardware", kMaxNameCharacters);
    std::string serial = reply.Text(reply.Value(), "device_serial", kMaxNameCharacters);
    std::string firmware = reply.Text(reply.Value(), "device_firmware", kMaxNameCharacters);
    std::lock_guard<std::mutex> lock(mutex_);
    if (DeviceRecord* device = id ? FindDevice(*id) : nullptr) {
        // Asked every second for the current device: a cut is logged when it is new.
        if (hardware == device->hardware) {
            reply.Faults().ForgetCut("device_hardware");
        }
        if (serial == device->serial) {
            reply.Faults().ForgetCut("device_serial");
        }
        if (firmware == device->firmware) {
            reply.Faults().ForgetCut("device_firmware");
        }
        device->hardware = std::move(hardware);
        device->serial = std::move(serial);
        device->firmware = std::move(firmware);
    }
}

void KestorControlClient::TakeImageMask(Reply& reply) {
    const rapidjson::Value* value = reply.Value();
    const MaskConfig mask{reply.Number(value, "lower"), reply.Number(value, "upper"),
                          reply.Number(value, "left"), reply.Number(value, "right")};
    std::lock_guard<std::mutex> lock(mutex_);
    imageMask_ = mask;
}

void KestorControlClient::HandleNotification(const ParsedMessage& json) {
    const rapidjson::Value* notification = Member(&json.root, "notification");
    if (notification == nullptr || !notification->IsString()) {
        LOG_AT_GATED(repeats_, corvane::log::Error, "Member \"{}\" is not a string",
                     "notification");
        return;
    }
    if (handler_ == nullptr) {
        return;
    }
    // The text ends at its first NUL, as a C string would.
    const char* begin = notification->GetString();
    const char* end = begin + notification->GetStringLength();
    std::string text(begin, std::find(begin, end, '\0'));
    // A balloon shows a few lines; megabytes would be laid out whole on the GUI thread.
    const std::size_t full = text.size();
    if (CutToCharacters(text, kMaxNotificationCharacters)) {
        LOG_AT_GATED(repeats_, corvane::log::Warning,
                     "Notification of {} bytes cut to {} characters", full,
                     kMaxNotificationCharacters);
    }
    handler_->OnNotification(text);
}

}  // namespace vesk
