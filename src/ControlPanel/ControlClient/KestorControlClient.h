#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ControlPanel/ControlClient/ControlClient.h"
#include "ControlPanel/ControlClient/SocketClient.h"
#include "log/Repeats.h"

namespace vesk {

class KestorControlClient final : public ControlClient {
public:
    KestorControlClient(std::shared_ptr<SocketClient> socket, INotificationHandler* handler);
    ~KestorControlClient() override;
    KestorControlClient(const KestorControlClient&) = delete;
    KestorControlClient& operator=(const KestorControlClient&) = delete;

    bool IsConnected() override;
    void RequestDevices() override;
    void RequestDeviceInfo(int deviceId) override;
    void RequestCameraOrientation(int deviceId) override;
    void RequestAllowImages() override;
    void RequestPause(int deviceId) override;
    void RequestServerInfo() override;
    void RequestImageMask(int deviceId) override;
    void RequestExposure() override;
    void RequestPulseWidth() override;
    void SetAllowImages(bool allow) override;
    void SetPause(int deviceId, bool paused) override;
    void SetCameraOrientation(int deviceId, CameraOrientation orientation) override;
    void SetImageMask(int deviceId, const MaskConfig& mask) override;
    bool AllowImages() override;
    std::string ServerVersion() override;
    std::size_t DeviceCount() override;
    int HighestDeviceId() override;
    bool IsPaused(int deviceId) override;
    bool IsStreaming(int deviceId) override;
    int ClientCount(int deviceId) override;
    std::set<int> DeviceIds() override;
    CameraOrientation DeviceOrientation(int deviceId) override;
    std::string DeviceHardware(int deviceId) override;
    std::string DeviceSerial(int deviceId) override;
    std::string DeviceFirmware(int deviceId) override;
    MaskConfig ImageMask() override;
    float Exposure() override;
    float LedPulseWidth() override;
    std::optional<bool> PauseChoice(int deviceId) override;
    void BeginBatch() override;
    void EndBatch() override;

    // Entry point for every received text message (network thread).
    void HandleResponse(const std::string& message);

private:
    struct ParsedMessage;  // a parsed JSON document; keeps RapidJSON out of this header
    class Reply;           // the members of one request response, and what was wrong with them

    // Apply a request response to the cache, or pass a notification on (network thread).
    void HandleRequestResponse(const ParsedMessage& message);
    void HandleNotification(const ParsedMessage& message);
    // The steps of HandleRequestResponse, one for each request the service answers: read the
    // answer, then store it in the cache under mutex_.
    void TakeAllowImages(Reply& reply);
    void TakeServerInfo(Reply& reply);
    void TakeDeviceList(Reply& reply);
    void TakePause(Reply& reply);
    void TakeCameraOrientation(Reply& reply);
    void TakeDeviceInfo(Reply& reply);
    void TakeImageMask(Reply& reply);
    // Counts a pause answer for the device; false when it answers a request sent before the
    // last choice, so tells nothing of the state now. The caller holds mutex_.
    bool CountPauseAnswer(std::optional<int> deviceId);
    // Back to what a new client shows: nothing of a connection that ended may pass for
    // current (network thread).
    void ForgetService();
    // The first record with this id, or null. The caller holds mutex_.
    DeviceRecord* FindDevice(int deviceId);

    // A service that sends the same faulty message every second gets one line a minute.
    corvane::log::RepeatGate repeats_;
    std::shared_ptr<SocketClient> socket_;
    INotificationHandler* const handler_;
    std::mutex mutex_;
    bool allowImages_ = true;
    std::string serverVersion_;
    std::vector<DeviceRecord> devices_;
    MaskConfig imageMask_;
    float exposure_ = 0.0f;
    float ledPulseWidth_ = 0.0f;

    // Pause requests and answers of one device, counted so that the answers to requests sent
    // before a SetPause are known as they come (the service answers in order; no request
    // carries an identifier).
    struct PauseTrack {
        int unanswered = 0;          // pause requests handed to the connection, not answered
        int stale = 0;               // of those, the ones sent before the last choice
        std::optional<bool> choice;  // the last choice, until a later answer tells the state
    };
    std::map<int, PauseTrack> pauseTracks_;
};

}  // namespace vesk
