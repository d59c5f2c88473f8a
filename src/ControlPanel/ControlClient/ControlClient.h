#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "ControlPanel/ControlClient/ServiceTypes.h"

namespace vesk {

// Receives the tracking service's notification texts, on the transport's network thread.
// Not owned by the client, and never deleted through this interface.
class INotificationHandler {
public:
    virtual void OnNotification(const std::string& text) = 0;

protected:
    ~INotificationHandler() = default;
};

// The user interface's only view of the tracking service. Requests and setters send one text
// and return at once; readers return what the service last reported.
class ControlClient {
public:
    virtual ~ControlClient() = default;

    virtual bool IsConnected() = 0;
    virtual void RequestDevices() = 0;
    virtual void RequestDeviceInfo(int deviceId) = 0;
    virtual void RequestCameraOrientation(int deviceId) = 0;
    virtual void RequestAllowImages() = 0;
    virtual void RequestPause(int deviceId) = 0;
    virtual void RequestServerInfo() = 0;
    virtual void RequestImageMask(int deviceId) = 0;
    virtual void RequestExposure() = 0;
    virtual void RequestPulseWidth() = 0;
    virtual void SetAllowImages(bool allow) = 0;
    virtual void SetPause(int deviceId, bool paused) = 0;
    virtual void SetCameraOrientation(int deviceId, CameraOrientation orientation) = 0;
    virtual void SetImageMask(int deviceId, const MaskConfig& mask) = 0;
    virtual bool AllowImages() = 0;
    virtual std::string ServerVersion() = 0;
    virtual std::size_t DeviceCount() = 0;
    virtual int HighestDeviceId() = 0;
    virtual bool IsPaused(int deviceId) = 0;
    virtual bool IsStreaming(int deviceId) = 0;
    virtual int ClientCount(int deviceId) = 0;
    virtual std::set<int> DeviceIds() = 0;
    virtual CameraOrientation DeviceOrientation(int deviceId) = 0;
    virtual std::string DeviceHardware(int deviceId) = 0;
    virtual std::string DeviceSerial(int deviceId) = 0;
    virtual std::string DeviceFirmware(int deviceId) = 0;
    virtual MaskConfig ImageMask() = 0;
    virtual float Exposure() = 0;
    virtual float LedPulseWidth() = 0;
    // The paused state last chosen for the device with SetPause, while no answer to a pause
    // request made after that choice has come; none otherwise. Answers to requests made before
    // the choice change neither this nor IsPaused: they tell what the choice replaced.
    virtual std::optional<bool> PauseChoice(int /*deviceId*/) { return std::nullopt; }

    // Requests and setters made between these two may reach the service together at the end,
    // in the order made, as one hand-over to the transport; use RequestBatch.
    virtual void BeginBatch() {}
    virtual void EndBatch() {}
};

// The requests made while one lives go to the service as one batch.
class RequestBatch {
public:
    explicit RequestBatch(ControlClient& client) : client_(client) { client_.BeginBatch(); }
    ~RequestBatch() { client_.EndBatch(); }
    RequestBatch(const RequestBatch&) = delete;
    RequestBatch& operator=(const RequestBatch&) = delete;

private:
    ControlClient& client_;
};

// A client on a WebsocketppClient to ws://127.0.0.1:1024 (or $VESK_SERVICE_URL) that reports
// notifications to `handler`. It starts connecting at once.
std::shared_ptr<ControlClient> CreateControlClient(INotificationHandler* handler);

}  // namespace vesk
