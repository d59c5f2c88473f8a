#pragma once

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ControlPanel/ControlClient/ControlClient.h"
#include "ControlPanel/ControlClient/ServiceTypes.h"

// A control client without a service, for every user-interface test: the test sets the cache
// directly, and every request and setter is recorded as the text the real client would send.
// Unknown ids read as the real client's vesk::UnknownDevice(); a fresh fake reads as a fresh
// real client (fake_control_client_test.cpp checks both against the real one).
class FakeControlClient : public vesk::ControlClient {
public:
    // A device the service listed; what a test leaves out is a camera as first reported.
    struct Device {
        Device() = default;
        Device(bool paused_, int clients_, std::string hardware_ = "SKT40",
               vesk::CameraOrientation orientation_ = vesk::CameraOrientation::FixedNormal,
               std::string serial_ = {}, std::string firmware_ = {})
            : paused(paused_),
              clients(clients_),
              hardware(std::move(hardware_)),
              orientation(orientation_),
              serial(std::move(serial_)),
              firmware(std::move(firmware_)) {}

        bool paused = false;
        int clients = 0;
        std::string hardware = "SKT40";
        vesk::CameraOrientation orientation = vesk::CameraOrientation::FixedNormal;
        std::string serial;
        std::string firmware;
    };

    explicit FakeControlClient(vesk::INotificationHandler* notificationHandler = nullptr)
        : handler(notificationHandler) {}

    vesk::INotificationHandler* const handler;
    bool connected = false;
    bool allowImages = true;
    std::string serverVersion;
    std::map<int, Device> devices;

    // Every request and setter, as its wire text, in order.
    std::vector<std::string> sent;
    // What was sent within each outermost batch.
    std::vector<std::vector<std::string>> batches;
    // The two setters the settings window calls, with their values.
    std::vector<bool> allowImagesSent;
    std::vector<std::pair<int, vesk::CameraOrientation>> orientationsSent;
    int readerCalls = 0;  // every cache read, to prove that a released window reads nothing
    int readerCallsAtBatchEnd = 0;  // readerCalls when the last outermost batch ended

    // As if the network thread cached a new device list just after the next HighestDeviceId.
    bool listArrivingAfterNextRead = false;
    std::map<int, Device> arrivingList;

    // The sent texts that start with `prefix`, in order.
    std::vector<std::string> SentStartingWith(const std::string& prefix) const {
        std::vector<std::string> out;
        std::copy_if(sent.begin(), sent.end(), std::back_inserter(out),
                     [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
        return out;
    }

    bool IsConnected() override { return connected; }
    void RequestDevices() override { sent.push_back("GetDevices"); }
    void RequestDeviceInfo(int id) override { Send("GetDeviceInfo:", id); }
    void RequestCameraOrientation(int id) override { Send("GetCameraOrientation:", id); }
    void RequestAllowImages() override { sent.push_back("GetAllowImages"); }
    void RequestPause(int id) override { Send("GetPause:", id); }
    void RequestServerInfo() override { sent.push_back("GetServerInfo"); }
    void RequestImageMask(int id) override { Send("GetImageMask:", id); }
    void RequestExposure() override { sent.push_back("GetExposure"); }
    void RequestPulseWidth() override { sent.push_back("GetPulseWidth"); }
    void BeginBatch() override {
        if (batchDepth++ == 0) {
            batchStart = sent.size();
        }
    }
    void EndBatch() override {
        if (--batchDepth == 0) {
            readerCallsAtBatchEnd = readerCalls;
            batches.emplace_back(sent.begin() + static_cast<std::ptrdiff_t>(batchStart),
                                 sent.end());
        }
    }
    // As the real client, a choice handed to the connection shows at once.
    void SetAllowImages(bool allow) override {
        sent.push_back(std::string("SetAllowImages:") + (allow ? "true" : "false"));
        allowImagesSent.push_back(allow);
        if (connected) {
            allowImages = allow;
        }
    }
    void SetPause(int id, bool paused) override {
        sent.push_back("SetPause:" + std::to_string(id) + "," + (paused ? "true" : "false"));
    }
    void SetCameraOrientation(int id, vesk::CameraOrientation orientation) override {
        sent.push_back("SetCameraOrientation:" + std::to_string(id) + "," +
                       vesk::ToString(orientation));
        orientationsSent.emplace_back(id, orientation);
        if (connected && Find(id)) {
            Find(id)->orientation = orientation;
        }
    }
    void SetImageMask(int id, const vesk::MaskConfig&) override { Send("SetImageMask:", id); }

    bool AllowImages() override {
        ++readerCalls;
        return allowImages;
    }
    std::string ServerVersion() override {
        ++readerCalls;
        return serverVersion;
    }
    std::size_t DeviceCount() override {
        ++readerCalls;
        return devices.size();
    }
    int HighestDeviceId() override {
        ++readerCalls;
        // Counted from 0, as the real client does.
        const int highest = devices.empty() ? 0 : std::max(0, devices.rbegin()->first);
        if (listArrivingAfterNextRead) {
            listArrivingAfterNextRead = false;
            devices = arrivingList;
        }
        return highest;
    }
    bool IsPaused(int id) override {
        ++readerCalls;
        return Find(id) ? Find(id)->paused : vesk::UnknownDevice().paused;
    }
    bool IsStreaming(int id) override {
        ++readerCalls;
        // A listed camera streams; the service reports no other state here.
        return Find(id) ? true : vesk::UnknownDevice().streaming;
    }
    int ClientCount(int id) override {
        ++readerCalls;
        return Find(id) ? Find(id)->clients : vesk::UnknownDevice().clients;
    }
    std::set<int> DeviceIds() override {
        ++readerCalls;
        std::set<int> ids;
        for (const auto& entry : devices) {
            ids.insert(entry.first);
        }
        return ids;
    }
    vesk::CameraOrientation DeviceOrientation(int id) override {
        ++readerCalls;
        return Find(id) ? Find(id)->orientation : vesk::UnknownDevice().orientation;
    }
    std::string DeviceHardware(int id) override {
        ++readerCalls;
        return Find(id) ? Find(id)->hardware : vesk::UnknownDevice().hardware;
    }
    std::string DeviceSerial(int id) override {
        ++readerCalls;
        return Find(id) ? Find(id)->serial : vesk::UnknownDevice().serial;
    }
    std::string DeviceFirmware(int id) override {
        ++readerCalls;
        return Find(id) ? Find(id)->firmware : vesk::UnknownDevice().firmware;
    }
    vesk::MaskConfig ImageMask() override {
        ++readerCalls;
        return {};
    }
    float Exposure() override {
        ++readerCalls;
        return 0.0f;
    }
    float LedPulseWidth() override {
        ++readerCalls;
        return 0.0f;
    }

private:
    void Send(const char* prefix, int id) { sent.push_back(prefix + std::to_string(id)); }
    Device* Find(int id) {
        auto it = devices.find(id);
        return it == devices.end() ? nullptr : &it->second;
    }

    int batchDepth = 0;
    std::size_t batchStart = 0;
};
