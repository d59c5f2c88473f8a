#include "ControlPanel/ControlClient/KestorControlClient.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "log/Log.h"
#include "log/Repeats.h"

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

// No real message nests more than a few levels; a deeper one is refused before it is parsed,
// so the parser's recursion and its value pool stay small whatever the service sends.
constexpr std::size_t kMaxNesting = 64;
constexpr std::size_t kValuePoolBytes = 4096;

// How many times `c` occurs in `text`, counted no further than `most` + 1.
std::size_t CountUpTo(const std::string& text, char c, std::size_t most) {
    std::size_t count = 0;
    const char* const end = text.data() + text.size();
    for (const char* at = text.data();
         count <= most && (at = static_cast<const char*>(
                               std::memchr(at, c, static_cast<std::size_t>(end - at)))) != nullptr;
         ++at) {
        ++count;
    }
    return count;
}

// Whether `text` nests arrays and objects deeper than `limit`, brackets inside strings aside.
// Never says no where a parser would go deeper before it stops.
bool NestsDeeperThan(const std::string& text, std::size_t limit) {
    // Only an opening bracket goes a level deeper, so a text with no more of them than the
    // limit cannot, and every answer the service sends has a handful: found by a fast search
    // rather than by the character-by-character walk below.
    if (CountUpTo(text, '[', limit) + CountUpTo(text, '{', limit) <= limit) {
        return false;
    }
    std::size_t depth = 0;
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
            if (++depth > limit) {
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// Longest texts from the service that the cache keeps and the handler is given; the widgets
// lay out whole texts on the GUI thread, where megabytes stall the panel for seconds.
constexpr std::size_t kMaxNameCharacters = 256;  // version, hardware, serial, firmware
constexpr std::size_t kMaxNotificationCharacters = 1000;
// Longest piece of a service's message quoted in one log line.
constexpr std::size_t kMaxQuotedBytes = 4096;
constexpr std::string_view kEllipsis = "\u2026";

// Byte length of the first `count` UTF-8 characters of `text` (all of it if shorter).
// Continuation bytes never start a character, so a cut never splits one.
std::size_t PrefixBytes(std::string_view text, std::size_t count) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && characters++ == count) {
            return i;
        }
    }
    return text.size();
}

// `text` when it has at most `limit` characters, else its first `limit` - 1 and an ellipsis.
// True when it was cut.
bool CutToCharacters(std::string& text, std::size_t limit) {
    if (text.size() <= limit || PrefixBytes(text, limit) == text.size()) {
        return false;
    }
    text.resize(PrefixBytes(text, limit - 1));
    text.append(kEllipsis);
    return true;
}

// A text from the service as a log line quotes it: whole when short, else its first few
// kilobytes with the full length. Its controls are the log's business: every line escapes them.
std::string Quoted(std::string_view text) {
    if (text.size() <= kMaxQuotedBytes) {
        return std::string(text);
    }
    std::size_t end = kMaxQuotedBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return fmt::format("{}{} ({} bytes)", text.substr(0, end), kEllipsis, text.size());
}

// std::stof without the process locale, which a Qt application takes from the environment
// (a German one reads "12.5" as 12). Same rules otherwise: leading whitespace is skipped,
// trailing text ignored, and the same exceptions are thrown.
float ParseFloat(const std::string& text) {
    const char* begin = text.data();
    const char* const end = text.data() + text.size();
    while (begin != end && std::strchr(" \t\n\v\f\r", *begin) != nullptr && *begin != '\0') {
        ++begin;
    }
    bool negative = false;
    if (begin != end && (*begin == '+' || *begin == '-')) {
        negative = *begin == '-';
        ++begin;
    }
    auto format = std::chars_format::general;
    if (end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X') &&
        begin[2] != '+' && begin[2] != '-') {
        format = std::chars_format::hex;
        begin += 2;
    }
    float value = 0.0f;
    std::from_chars_result result = std::from_chars(begin, end, value, format);
    if (format == std::chars_format::hex && result.ec == std::errc::invalid_argument) {
        begin -= 2;  // "0xg" is the number 0 followed by text
        result = std::from_chars(begin, end, value, std::chars_format::general);
    }
    // A second sign ("+-1") is no number to stof; from_chars would take the inner one.
    if (result.ec == std::errc::invalid_argument ||
        (begin != end && (*begin == '+' || *begin == '-'))) {
        throw std::invalid_argument("stof");
    }
    // stof calls a result too small for a normal float out of range as well.
    if (result.ec == std::errc::result_out_of_range || std::fpclassify(value) == FP_SUBNORMAL) {
        throw std::out_of_range("stof");
    }
    return negative ? -value : value;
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
    socket_->SetDisconnectHandler([this] { ForgetService(); });
    socket_->Start();
}

void KestorControlClient::ForgetService() {
    std::lock_guard<std::mutex> lock(mutex_);
    allowImages_ = true;
    serverVersion_.clear();
    devices_.clear();
    imageMask_ = MaskConfig();
    exposure_ = 0.0f;
    ledPulseWidth_ = 0.0f;
    // Nothing asked on the ended connection will be answered: the next connection's first
    // pause answers are not the old ones.
    for (auto& [id, track] : pauseTracks_) {
        track.unanswered = 0;
        track.stale = 0;
    }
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

// Counted before the hand-over: its answer may come before Send returns.
void KestorControlClient::RequestPause(int deviceId) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++pauseTracks_[deviceId].unanswered;
    }
    if (!socket_->Send(fmt::format("GetPause:{}", deviceId))) {
        const bool connected = socket_->IsConnected();
        std::lock_guard<std::mutex> lock(mutex_);
        if (connected) {  // refused, but what was sent before is still answered
            PauseTrack& track = pauseTracks_[deviceId];
            track.unanswered = std::max(track.unanswered - 1, 0);
            track.stale = std::min(track.stale, track.unanswered);
            return;
        }
        // No connection: nothing sent before will be answered.
        for (auto& [id, track] : pauseTracks_) {
            track.unanswered = 0;
            track.stale = 0;
        }
    }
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

// A choice handed to the service shows at once, rather than being undone by the answer to a
// request sent before it; a choice dropped for want of a connection never reached the
// service and shows nothing. Later reports show whether the service kept it.
void KestorControlClient::SetAllowImages(bool allow) {
    if (!socket_->Send(fmt::format("SetAllowImages:{}", allow))) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    allowImages_ = allow;
}

// The answers still to come for this device were asked before the choice: they are not the
// state it leads to. A choice dropped for want of a connection is no choice.
void KestorControlClient::SetPause(int deviceId, bool paused) {
    PauseTrack before;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        PauseTrack& track = pauseTracks_[deviceId];
        before = track;
        track.stale = track.unanswered;
        track.choice = paused;
    }
    if (!socket_->Send(fmt::format("SetPause:{},{}", deviceId, paused))) {
        std::lock_guard<std::mutex> lock(mutex_);
        PauseTrack& track = pauseTracks_[deviceId];
        track.choice = before.choice;
        track.stale = std::min(before.stale, track.unanswered);
    }
}

void KestorControlClient::SetCameraOrientation(int deviceId, CameraOrientation orientation) {
    if (!socket_->Send(
            fmt::format("SetCameraOrientation:{},{}", deviceId, ToString(orientation)))) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (DeviceRecord* device = FindDevice(deviceId)) {
        device->orientation = orientation;
    }
}

void KestorControlClient::SetImageMask(int deviceId, const MaskConfig& mask) {
    // The floats go in as floats: fmt writes the shortest text that reads back as the same
    // float, where a double would add digits the service never sent.
    socket_->Send(fmt::format(
        "SetImageMask:{{ \"device_id\":{},\"lower\":{},\"upper\":{},\"left\":{},\"right\":{} }}",
        deviceId, mask.lower, mask.upper, mask.left, mask.right));
}

void KestorControlClient::BeginBatch() {
    socket_->BeginBatch();
}

void KestorControlClient::EndBatch() {
    socket_->EndBatch();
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

std::optional<bool> KestorControlClient::PauseChoice(int deviceId) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto track = pauseTracks_.find(deviceId);
    return track != pauseTracks_.end() ? track->second.choice : std::nullopt;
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
    // The parser's code first, as it always was, then what it means and where it stopped.
    const auto refused = [this](rapidjson::ParseErrorCode code, std::size_t offset) {
        LOG_AT_GATED(repeats_, corvane::log::Error,
                     "Failed to parse response: {} ({}) at offset {}", static_cast<int>(code),
                     rapidjson::GetParseError_En(code), offset);
    };
    try {
        if (NestsDeeperThan(message, kMaxNesting)) {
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
            ParseFloat(equals == std::string::npos ? message : message.substr(equals + 1));
        std::lock_guard<std::mutex> lock(mutex_);
        *target = value;
    } catch (const std::exception& e) {
        LOG_AT_GATED(repeats_, corvane::log::Error, "HandleResponse exception: {}",
                     Quoted(e.what()));
    }
}

namespace {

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

// Below this many records a plain search beats building an index.
constexpr std::size_t kIndexedMergeFrom = 16;

// Carries what the service reported about known devices over to the new list: the first old
// record with a record's id gives it its paused flag, orientation and device information.
// Linear in the list sizes (after one sort), so a long list cannot hold the cache's lock for
// seconds.
void CarryOver(const std::vector<DeviceRecord>& old, std::vector<DeviceRecord>& fresh) {
    const auto take = [](DeviceRecord& record, const DeviceRecord& known) {
        record.paused = known.paused;
        record.orientation = known.orientation;
        record.hardware = known.hardware;
        record.serial = known.serial;
        record.firmware = known.firmware;
    };
    if (old.size() < kIndexedMergeFrom) {
        for (DeviceRecord& record : fresh) {
            const auto it = std::find_if(old.begin(), old.end(),
                                         [&](const DeviceRecord& d) { return d.id == record.id; });
            if (it != old.end()) {
                take(record, *it);
            }
        }
        return;
    }
    // (id, position) sorted: the first entry of an id is its first record.
    std::vector<std::pair<int, std::size_t>> index;
    index.reserve(old.size());
    for (std::size_t i = 0; i < old.size(); ++i) {
        index.emplace_back(old[i].id, i);
    }
    std::sort(index.begin(), index.end());
    for (DeviceRecord& record : fresh) {
        const auto it = std::lower_bound(
            index.begin(), index.end(), record.id,
            [](const std::pair<int, std::size_t>& entry, int id) { return entry.first < id; });
        if (it != index.end() && it->first == record.id) {
            take(record, old[it->second]);
        }
    }
}

}  // namespace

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
        CarryOver(devices_, devices);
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
