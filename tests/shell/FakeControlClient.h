/*
 * An in-memory control client for the shell tests. Requests only add a text to `sent` and are
 * never answered, while most readers look in `devices`, so a test plays the server by filling that
 * map and calling the handler itself. Nothing here is locked, so a test with threads must keep the
 * maps and `sent` to one of them.
 */
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ControlPanel/ControlClient/ControlClient.h"

// A control client whose cache the test sets directly and which records every request and
// setter as the text it would send. Readers follow the real client's defaults for unknown ids.
class FakeControlClient : public vesk::ControlClient {
public:
    // The defaults describe a device that is present, running and without clients, so
    // `devices[3];` is enough to add one.
    struct Device {
        bool paused = false;
        int clients = 0;
        std::string hardware = "SKT40";
        vesk::CameraOrientation orientation = vesk::CameraOrientation::FixedNormal;
    };

    explicit FakeControlClient(vesk::INotificationHandler* handler) : handler(handler) {}

    // Not owned: whoever passes the handler in must keep it alive for as long as it may be called.
    vesk::INotificationHandler* const handler;
    bool connected = false;
    // Being in the map is what makes a device streaming. The key order matters too, as
    // HighestDeviceId() reads the last entry.
    std::map<int, Device> devices;
    std::vector<std::string> sent;
    // Works once per setting. With devices 0 and 1 and an arrivingList of just 5,
    // HighestDeviceId() still returns 1, but DeviceIds() right after it gives only 5.
    bool listArrivingAfterNextRead = false;
    std::map<int, Device> arrivingList;

    // The sent texts that start with `prefix`, in order.
    std::vector<std::string> SentStartingWith(const std::string& prefix) const {
        // Searching backwards from position 0 can match only at the start. Include the colon to be
        // exact: "GetDevice" matches both "GetDevices" and "GetDeviceInfo:3".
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
    // Takes effect at once, so AllowImages() returns the new value without any reply from a
    // server.
    void SetAllowImages(bool allow) override {
        sent.push_back(std::string("SetAllowImages:") + (allow ? "true" : "false"));
        allowImages = allow;
    }
    // Records, for example, "SetPause:2,true" but leaves the device as it was: IsPaused(2) changes
    // only when the test edits `devices`.
    void SetPause(int id, bool paused) override {
        sent.push_back("SetPause:" + std::to_string(id) + "," + (paused ? "true" : "false"));
    }
    // Only the id is recorded, so a test can't tell from `sent` which orientation was asked for.
    // SetImageMask() drops its mask in the same way.
    void SetCameraOrientation(int id, vesk::CameraOrientation) override {
        Send("SetCameraOrientation:", id);
    }
    void SetImageMask(int id, const vesk::MaskConfig&) override { Send("SetImageMask:", id); }
    bool AllowImages() override { return allowImages; }
    std::string ServerVersion() override { return "1.2.3"; }
    std::size_t DeviceCount() override { return devices.size(); }
    int HighestDeviceId() override {
        // Counted from 0, as the real client does.
        const int highest = devices.empty() ? 0 : std::max(0, devices.rbegin()->first);
        // As if the network thread cached a new device list just after this read.
        if (listArrivingAfterNextRead) {
            listArrivingAfterNextRead = false;
            devices = arrivingList;
        }
        return highest;
    }
    // An unknown id reads as paused, the opposite of a newly added Device.
    bool IsPaused(int id) override { return Find(id) ? Find(id)->paused : true; }
    bool IsStreaming(int id) override { return Find(id) != nullptr; }
    int ClientCount(int id) override { return Find(id) ? Find(id)->clients : 0; }
    std::set<int> DeviceIds() override {
        std::set<int> ids;
        for (const auto& entry : devices) {
            ids.insert(entry.first);
        }
        return ids;
    }
    vesk::CameraOrientation DeviceOrientation(int id) override {
        return Find(id) ? Find(id)->orientation : vesk::CameraOrientation::FixedNormal;
    }
    std::string DeviceHardware(int id) override {
        return Find(id) ? Find(id)->hardware : "Unknown";
    }
    std::string DeviceSerial(int id) override {
        return Find(id) ? "SN-" + std::to_string(id) : "Unknown";
    }
    std::string DeviceFirmware(int id) override { return Find(id) ? "fw" : "Unknown"; }
    vesk::MaskConfig ImageMask() override { return {}; }
    float Exposure() override { return 0.0f; }
    float LedPulseWidth() override { return 0.0f; }

private:
    void Send(const char* prefix, int id) { sent.push_back(prefix + std::to_string(id)); }
    // Returns null for an unknown id. The pointer goes stale when `devices` is replaced, which
    // HighestDeviceId() may do, so don't keep it across calls.
    Device* Find(int id) {
        auto it = devices.find(id);
        return it == devices.end() ? nullptr : &it->second;
    }

    bool allowImages = true;
};
