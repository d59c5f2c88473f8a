#include "ControlPanel/ControlClient/KestorControlClient.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <rapidjson/document.h>

#include "log/Log.h"

namespace vesk {

// The parsed message handed from HandleResponse to its two callees; keeps RapidJSON out of
// the header.
struct KestorControlClient::ParsedMessage {
    const rapidjson::Value& root;
};

namespace {

// Mask numbers are narrowed from double; with IEEE floats a value beyond the float range
// becomes an infinity instead of undefined behaviour.
static_assert(std::numeric_limits<float>::is_iec559, "float must be IEEE 754");

// Strict JSON as RapidJSON's defaults parse it, but without recursion: a deeply nested
// document from a misbehaving service must not exhaust the network thread's stack.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag;
constexpr std::size_t kValuePoolBytes = 4096;

// Deepest nesting of arrays and objects in `text`, brackets inside strings aside. Never less
// than the depth a parser reaches before it stops.
std::size_t NestingDepth(const std::string& text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// The iterative parser names some errors differently from the recursive one (to it a text
// that starts with ':' is empty). Where recursion is safe the failure is parsed again, so
// the code logged is the recursive parser's.
constexpr std::size_t kMaxRecursiveDepth = 256;

int ParseErrorCode(const std::string& message, rapidjson::ParseErrorCode iterative) {
    if (NestingDepth(message) > kMaxRecursiveDepth) {
        return static_cast<int>(iterative);
    }
    rapidjson::Document recursive;
    recursive.Parse(message.data(), message.size());
    return static_cast<int>(recursive.HasParseError() ? recursive.GetParseError() : iterative);
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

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

}  // namespace

KestorControlClient::KestorControlClient(std::shared_ptr<SocketClient> socket,
                                         INotificationHandler* handler)
    : socket_(std::move(socket)), handler_(handler) {
    if (!socket_) {
        throw std::invalid_argument("KestorControlClient needs a transport");
    }
    socket_->SetMessageHandler([this](const std::string& message) { HandleResponse(message); });
    socket_->Start();
}

KestorControlClient::~KestorControlClient() {
    // The transport's threads deliver into this object: stop them before the cache goes.
    socket_.reset();
}

bool KestorControlClient::IsConnected() {
    return socket_->IsConnected();
}

void KestorControlClient::RequestDevices() {
    socket_->Send("GetDevices");
}

void KestorControlClient::RequestDeviceInfo(int deviceId) {
    socket_->Send(fmt::format("GetDeviceInfo:{}", deviceId));
}

void KestorControlClient::RequestCameraOrientation(int deviceId) {
    socket_->Send(fmt::format("GetCameraOrientation:{}", deviceId));
}

void KestorControlClient::RequestAllowImages() {
    socket_->Send("GetAllowImages");
}

void KestorControlClient::RequestPause(int deviceId) {
    socket_->Send(fmt::format("GetPause:{}", deviceId));
}

void KestorControlClient::RequestServerInfo() {
    socket_->Send("GetServerInfo");
}

void KestorControlClient::RequestImageMask(int deviceId) {
    socket_->Send(fmt::format("GetImageMask:{}", deviceId));
}

void KestorControlClient::RequestExposure() {
    socket_->Send("GetExposure");
}

void KestorControlClient::RequestPulseWidth() {
    socket_->Send("GetPulseWidth");
}

void KestorControlClient::SetAllowImages(bool allow) {
    socket_->Send(fmt::format("SetAllowImages:{}", allow));
    // The user's choice shows at once, even while the service cannot be reached.
    std::lock_guard<std::mutex> lock(mutex_);
    allowImages_ = allow;
}

void KestorControlClient::SetPause(int deviceId, bool paused) {
    socket_->Send(fmt::format("SetPause:{},{}", deviceId, paused));
}

void KestorControlClient::SetCameraOrientation(int deviceId, CameraOrientation orientation) {
    socket_->Send(fmt::format("SetCameraOrientation:{},{}", deviceId, ToString(orientation)));
}

void KestorControlClient::SetImageMask(int deviceId, const MaskConfig& mask) {
    // The floats go in as floats: fmt writes the shortest text that reads back as the same
    // float, where a double would add digits the service never sent.
    socket_->Send(fmt::format(
        "SetImageMask:{{ \"device_id\":{},\"lower\":{},\"upper\":{},\"left\":{},\"right\":{} }}",
        deviceId, mask.lower, mask.upper, mask.left, mask.right));
}

bool KestorControlClient::AllowImages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return allowImages_;
}

std::string KestorControlClient::ServerVersion() {
    std::lock_guard<std::mutex> lock(mutex_);
    return serverVersion_;
}

std::size_t KestorControlClient::DeviceCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return devices_.size();
}

int KestorControlClient::HighestDeviceId() {
    std::lock_guard<std::mutex> lock(mutex_);
    int highest = 0;
    for (const DeviceRecord& device : devices_) {
        highest = std::max(highest, device.id);
    }
    return highest;
}

bool KestorControlClient::IsPaused(int deviceId) {
    std::lock_guard<std::mutex> lock(mutex_);
    const DeviceRecord* device = FindDevice(deviceId);
    return device != nullptr ? device->paused : UnknownDevice().paused;
}

bool KestorControlClient::IsStreaming(int deviceId) {
    std::lock_guard<std::mutex> lock(mutex_);
    const DeviceRecord* device = FindDevice(deviceId);
    return device != nullptr ? device->streaming : UnknownDevice().streaming;
}

int KestorControlClient::ClientCount(int deviceId) {
    std::lock_guard<std::mutex> lock(mutex_);
    const DeviceRecord* device = FindDevice(deviceId);
    return device != nullptr ? device->clients : UnknownDevice().clients;
}

std::set<int> KestorControlClient::DeviceIds() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::set<int> ids;
    for (const DeviceRecord& device : devices_) {
        ids.insert(device.id);
    }
    return ids;
}

CameraOrientation KestorControlClient::DeviceOrientation(int deviceId) {
    std::lock_guard<std::mutex> lock(mutex_);
    const DeviceRecord* device = FindDevice(deviceId);
    return device != nullptr ? device->orientation : UnknownDevice().orientation;
}

std::string KestorControlClient::DeviceHardware(int deviceId) {
    std::lock_guard<std::mutex> lock(mutex_);
    const DeviceRecord* device = FindDevice(deviceId);
    return device != nullptr ? device->hardware : UnknownDevice().hardware;
}

std::string KestorControlClient::DeviceSerial(int deviceId) {
    std::lock_guard<std::mutex> lock(mutex_);
    const DeviceRecord* device = FindDevice(deviceId);
    return device != nullptr ? device->serial : UnknownDevice().serial;
}

std::string KestorControlClient::DeviceFirmware(int deviceId) {
    std::lock_guard<std::mutex> lock(mutex_);
    const DeviceRecord* device = FindDevice(deviceId);
    return device != nullptr ? device->firmware : UnknownDevice().firmware;
}

MaskConfig KestorControlClient::ImageMask() {
    std::lock_guard<std::mutex> lock(mutex_);
    return imageMask_;
}

float KestorControlClient::Exposure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return exposure_;
}

float KestorControlClient::LedPulseWidth() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ledPulseWidth_;
}

DeviceRecord* KestorControlClient::FindDevice(int deviceId) {
    const auto it = std::find_if(devices_.begin(), devices_.end(),
                                 [deviceId](const DeviceRecord& d) { return d.id == deviceId; });
    return it == devices_.end() ? nullptr : &*it;
}

void KestorControlClient::HandleResponse(const std::string& message) {
    try {
        // A fresh document per message, as a reused one never gives its pool back. The
        // pool starts in a buffer on this stack, so a typical message needs no heap block
        // for its values.
        char valueBuffer[kValuePoolBytes];
        rapidjson::MemoryPoolAllocator<> valuePool(valueBuffer, sizeof valueBuffer);
        rapidjson::Document document(&valuePool);
        document.Parse<kParseFlags>(message.data(), message.size());
        // RapidJSON stops at a NUL byte as at the end of the text, so "{}\0junk" would pass;
        // a raw NUL is never valid JSON, so what follows it is content after the value.
        if (!document.HasParseError() && message.find('\0') != std::string::npos) {
            LOG_AT(corvane::log::Error, "Failed to parse response: {}",
                   static_cast<int>(rapidjson::kParseErrorDocumentRootNotSingular));
            return;
        }
        if (!document.HasParseError()) {
            if (document.IsObject() && document.HasMember("request")) {
                HandleRequestResponse(ParsedMessage{document});
            } else if (document.IsObject() && document.HasMember("notification")) {
                HandleNotification(ParsedMessage{document});
            } else {
                LOG_AT(corvane::log::Error, "Received unrecognised message type: {}", message);
                return;
            }
            LOG_AT(corvane::log::Debug, "Message handled: {}", message);
            return;
        }

        float* target = nullptr;
        if (StartsWith(message, "Exposure")) {
            target = &exposure_;
        } else if (StartsWith(message, "LedPulseWidth")) {
            target = &ledPulseWidth_;
        } else {
            LOG_AT(corvane::log::Error, "Failed to parse response: {}",
                   ParseErrorCode(message, document.GetParseError()));
            return;
        }
        const auto equals = message.find('=');
        const float value =
            std::stof(equals == std::string::npos ? message : message.substr(equals + 1));
        std::lock_guard<std::mutex> lock(mutex_);
        *target = value;
    } catch (const std::exception& e) {
        LOG_AT(corvane::log::Error, "HandleResponse exception: {}", e.what());
    }
}

void KestorControlClient::HandleRequestResponse(const ParsedMessage& json) {
    // Members are read before the mutex is taken, and a member of the wrong JSON type reads
    // as absent, so one bad field neither aborts the parser's type checks nor discards the
    // rest of the response. The cache update itself happens in one piece under the mutex.
    const auto text = [](const rapidjson::Value* object, const char* name) -> std::string {
        const rapidjson::Value* member = Member(object, name);
        if (member == nullptr) {
            return {};
        }
        if (!member->IsString()) {
            LOG_AT(corvane::log::Error, "Member \"{}\" is not a string", name);
            return {};
        }
        return std::string(member->GetString(), member->GetStringLength());
    };
    const auto integer = [](const rapidjson::Value* object, const char* name) -> int {
        const rapidjson::Value* member = Member(object, name);
        if (member == nullptr) {
            return 0;
        }
        if (!member->IsInt()) {
            LOG_AT(corvane::log::Error, "Member \"{}\" is not an int", name);
            return 0;
        }
        return member->GetInt();
    };
    const auto number = [](const rapidjson::Value* object, const char* name) -> float {
        const rapidjson::Value* member = Member(object, name);
        if (member == nullptr) {
            return 0.0f;
        }
        if (!member->IsNumber()) {
            LOG_AT(corvane::log::Error, "Member \"{}\" is not a number", name);
            return 0.0f;
        }
        return static_cast<float>(member->GetDouble());
    };

    const std::string request = text(&json.root, "request");
    const rapidjson::Value* value = Member(&json.root, "value");

    if (request == "GetAllowImages") {
        const bool allow = FlagOf(Member(value, "allow_images"));
        std::lock_guard<std::mutex> lock(mutex_);
        allowImages_ = allow;
    } else if (request == "GetServerInfo") {
        std::string version = text(value, "server_version");
        std::lock_guard<std::mutex> lock(mutex_);
        serverVersion_ = std::move(version);
    } else if (request == "GetDevices") {
        if (value == nullptr || !value->IsArray()) {
            return;
        }
        // New records are read outside the lock; known ones are carried over under it.
        std::vector<DeviceRecord> devices;
        devices.reserve(value->Size());
        for (rapidjson::SizeType i = 0; i < value->Size(); ++i) {
            const rapidjson::Value& element = (*value)[i];
            if (!element.IsObject()) {
                // Reading it as an object of absent members would invent a device 0.
                LOG_AT(corvane::log::Error, "Device list entry {} is not an object", i);
                continue;
            }
            std::string type = text(&element, "type");
            if (type == "FakeCaptureDevice") {
                continue;
            }
            DeviceRecord record;
            record.id = integer(&element, "id");
            record.hardware = std::move(type);
            record.streaming = FlagOf(Member(&element, "streaming"));
            record.clients = integer(&element, "clients");
            devices.push_back(std::move(record));
        }
        std::lock_guard<std::mutex> lock(mutex_);
        for (DeviceRecord& record : devices) {
            if (const DeviceRecord* known = FindDevice(record.id)) {
                record.paused = known->paused;
                record.orientation = known->orientation;
                record.hardware = known->hardware;
                record.serial = known->serial;
                record.firmware = known->firmware;
            }
        }
        devices_ = std::move(devices);
    } else if (StartsWith(request, "GetPause")) {
        const int id = integer(value, "device_id");
        const bool paused = FlagOf(Member(value, "paused"));
        std::lock_guard<std::mutex> lock(mutex_);
        if (DeviceRecord* device = FindDevice(id)) {
            device->paused = paused;
        }
    } else if (StartsWith(request, "GetCameraOrientation")) {
        const int id = integer(value, "device_id");
        const std::string orientation = text(value, "camera_orientation");
        std::lock_guard<std::mutex> lock(mutex_);
        if (DeviceRecord* device = FindDevice(id)) {
            // Throws for a text it does not accept; the record then keeps its orientation.
            device->orientation = ToCameraOrientation(orientation);
        }
    } else if (StartsWith(request, "GetDeviceInfo")) {
        const int id = integer(value, "device_id");
        std::string hardware = text(value, "device_hardware");
        std::string serial = text(value, "device_serial");
        std::string firmware = text(value, "device_firmware");
        std::lock_guard<std::mutex> lock(mutex_);
        if (DeviceRecord* device = FindDevice(id)) {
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
        LOG_AT(corvane::log::Error, "Unrecognised request id: {}", request);
    }
}

void KestorControlClient::HandleNotification(const ParsedMessage& json) {
    const rapidjson::Value* notification = Member(&json.root, "notification");
    if (notification == nullptr || !notification->IsString()) {
        LOG_AT(corvane::log::Error, "Member \"{}\" is not a string", "notification");
        return;
    }
    if (handler_ == nullptr) {
        return;
    }
    // The text ends at its first NUL, as a C string would.
    const char* begin = notification->GetString();
    const char* end = begin + notification->GetStringLength();
    handler_->OnNotification(std::string(begin, std::find(begin, end, '\0')));
}

}  // namespace vesk
