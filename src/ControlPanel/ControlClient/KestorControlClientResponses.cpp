// What the service sends: request responses go into the cache, notifications to the handler,
// value reports into the cached exposure and LED pulse width.

#include "ControlPanel/ControlClient/KestorControlClient.h"

#include <algorithm>
#include <cstring>
#include <exception>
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

void KestorControlClient::HandleResponse(const std::string& message) {
    // The parser's code first, as it always was, then what it means and where it stopped.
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
    // Members are read before the mutex is taken, and a member of the wrong JSON type reads
    // as absent, so one bad field neither aborts the parser's type checks nor discards the
    // rest of the response. The cache update itself happens in one piece under the mutex.
    MemberFaults faults;
    const auto text = [this, &faults](const rapidjson::Value* object, const char* name,
                                      std::size_t limit = std::string::npos) -> std::string {
        const rapidjson::Value* member = Member(object, name);
        if (member == nullptr) {
            return {};
        }
        if (!member->IsString()) {
            if (faults.FirstWrongType(name)) {
                LOG_AT_GATED(repeats_, corvane::log::Error, "Member \"{}\" is not a string", name);
            }
            return {};
        }
        std::string value(member->GetString(), member->GetStringLength());
        const std::size_t full = value.size();
        if (limit != std::string::npos && CutToCharacters(value, limit)) {
            faults.NoteCut(name, full);
        }
        return value;
    };
    // Absent or of another type: no value, rather than 0, which may well name a device.
    const auto id = [this, &faults](const rapidjson::Value* object,
                                    const char* name) -> std::optional<int> {
        const rapidjson::Value* member = Member(object, name);
        if (member == nullptr) {
            return std::nullopt;
        }
        if (!member->IsInt()) {
            if (faults.FirstWrongType(name)) {
                LOG_AT_GATED(repeats_, corvane::log::Error, "Member \"{}\" is not an int", name);
            }
            return std::nullopt;
        }
        return member->GetInt();
    };
    const auto integer = [&id](const rapidjson::Value* object, const char* name) -> int {
        return id(object, name).value_or(0);
    };
    const auto number = [this, &faults](const rapidjson::Value* object, const char* name) -> float {
        const rapidjson::Value* member = Member(object, name);
        if (member == nullptr) {
            return 0.0f;
        }
        if (!member->IsNumber()) {
            if (faults.FirstWrongType(name)) {
                LOG_AT_GATED(repeats_, corvane::log::Error, "Member \"{}\" is not a number", name);
            }
            return 0.0f;
        }
        return static_cast<float>(member->GetDouble());
    };

    const std::string request = text(&json.root, "request");
    const rapidjson::Value* value = Member(&json.root, "value");
    // The device a response is about; none when it names none by a valid id.
    const auto deviceId = [&]() -> std::optional<int> {
        if (Member(value, "device_id") == nullptr) {
            LOG_AT_GATED(repeats_, corvane::log::Error, "Response to {} names no device",
                         Quoted(request));
            return std::nullopt;
        }
        return id(value, "device_id");
    };

    if (request == "GetAllowImages") {
        const bool allow = FlagOf(Member(value, "allow_images"));
        std::lock_guard<std::mutex> lock(mutex_);
        allowImages_ = allow;
    } else if (request == "GetServerInfo") {
        std::string version = text(value, "server_version", kMaxNameCharacters);
        std::lock_guard<std::mutex> lock(mutex_);
        if (version == serverVersion_) {
            faults.ForgetCut("server_version");  // asked every second: said once is enough
        }
        serverVersion_ = std::move(version);
    } else if (request == "GetDevices") {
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
            std::string type = text(&element, "type", kMaxNameCharacters);
            if (type == "FakeCaptureDevice") {
                continue;
            }
            const std::optional<int> entryId = id(&element, "id");
            if (!entryId) {
                ++skipped;
                continue;
            }
            DeviceRecord record;
            record.id = *entryId;
            record.hardware = std::move(type);
            record.streaming = FlagOf(Member(&element, "streaming"));
            record.clients = integer(&element, "clients");
            devices.push_back(std::move(record));
        }
        if (skipped != 0) {
            LOG_AT_GATED(repeats_, corvane::log::Error, "{} device list entries skipped", skipped);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        detail::CarryOver(devices_, devices);
        devices_ = std::move(devices);
    } else if (StartsWith(request, "GetPause")) {
        const std::optional<int> id = deviceId();
        const bool paused = FlagOf(Member(value, "paused"));
        std::lock_guard<std::mutex> lock(mutex_);
        bool current = true;
        if (const auto track = id ? pauseTracks_.find(*id) : pauseTracks_.end();
            track != pauseTracks_.end()) {
            PauseTrack& counts = track->second;
            counts.unanswered = std::max(counts.unanswered - 1, 0);
            if (counts.stale > 0) {
                --counts.stale;
                current = false;
            } else {
                counts.choice.reset();
            }
        }
        DeviceRecord* device = id && current ? FindDevice(*id) : nullptr;
        if (device != nullptr) {
            device->paused = paused;
        }
    } else if (StartsWith(request, "GetCameraOrientation")) {
        const std::optional<int> id = deviceId();
        const std::string orientation = text(value, "camera_orientation");
        std::lock_guard<std::mutex> lock(mutex_);
        if (DeviceRecord* device = id ? FindDevice(*id) : nullptr) {
            // Throws for a text it does not accept; the record then keeps its orientation.
            device->orientation = ToCameraOrientation(orientation);
        }
    } else if (StartsWith(request, "GetDeviceInfo")) {
        const std::optional<int> id = deviceId();
        std::string hardware = text(value, "device_hardware", kMaxNameCharacters);
        std::string serial = text(value, "device_serial", kMaxNameCharacters);
        std::string firmware = text(value, "device_firmware", kMaxNameCharacters);
        std::lock_guard<std::mutex> lock(mutex_);
        if (DeviceRecord* device = id ? FindDevice(*id) : nullptr) {
            // Asked every second for the current device: a cut is logged when it is new.
            if (hardware == device->hardware) {
                faults.ForgetCut("device_hardware");
            }
            if (serial == device->serial) {
                faults.ForgetCut("device_serial");
            }
            if (firmware == device->firmware) {
                faults.ForgetCut("device_firmware");
            }
            device->hardware = std::move(hardware);
            device->serial = std::move(serial);
            device->firmware = std::move(firmware);
        }
    } else if (StartsWith(request, "GetImageMask")) {
        const MaskConfig mask{number(value, "lower"), number(value, "upper"), number(value, "left"),
                              number(value, "right")};
        std::lock_guard<std::mutex> lock(mutex_);
        imageMask_ = mask;
    } else {
        LOG_AT_GATED(repeats_, corvane::log::Error, "Unrecognised request id: {}", Quoted(request));
    }
    for (const MemberFaults::Cut& cut : faults.Cuts()) {
        LOG_AT_GATED(repeats_, corvane::log::Warning,
                     "Member \"{}\" of {} bytes cut to {} characters", cut.member, cut.fullBytes,
                     kMaxNameCharacters);
    }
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
