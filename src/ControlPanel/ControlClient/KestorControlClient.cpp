// The client's life cycle and the texts of its requests and commands to the service.

#include "ControlPanel/ControlClient/KestorControlClient.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

namespace vesk {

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

}  // namespace vesk
