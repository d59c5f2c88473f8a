/*
 * Stands in for the control client in UI tests by keeping its state in public fields that a test
 * fills and inspects directly. Requests do nothing, so the cache changes only when the test edits
 * it or SetAllowImages runs. Lookups by device id go through the devices map, while the two
 * recording setters append to vectors that the test can compare with what it expected.
 */
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ControlPanel/ControlClient/ControlClient.h"

// A control client without a service: readers serve what the test put into the cache, with
// the real client's defaults for unknown devices, and the two setters the settings window
// uses are recorded. SetAllowImages also caches the flag, as the real client does.
class FakeControlClient : public vesk::ControlClient {
public:
    struct Device {
        vesk::CameraOrientation orientation = vesk::CameraOrientation::FixedNormal;
        std::string serial;
        std::string firmware;
    };

    bool allowImages = true;
    std::string serverVersion;
    std::map<int, Device> devices;

    std::vector<bool> allowImagesSent;
    // One entry per call, in call order, repeats included, so a test can detect a setting sent
    // twice.
    std::vector<std::pair<int, vesk::CameraOrientation>> orientationsSent;
    int readerCalls = 0;  // every cache read, to prove that a released window reads nothing

    bool IsConnected() override { return true; }
    void RequestDevices() override {}
    void RequestDeviceInfo(int) override {}
    void RequestCameraOrientation(int) override {}
    void RequestAllowImages() override {}
    void RequestPause(int) override {}
    void RequestServerInfo() override {}
    void RequestImageMask(int) override {}
    void RequestExposure() override {}
    void RequestPulseWidth() override {}
    void SetAllowImages(bool allow) override {
        allowImagesSent.push_back(allow);
        allowImages = allow;
    }
    void SetPause(int, bool) override {}
    // Only records the call: devices keeps its old value, so DeviceOrientation returns the
    // previous orientation until the test changes the map itself.
    void SetCameraOrientation(int deviceId, vesk::CameraOrientation orientation) override {
        orientationsSent.emplace_back(deviceId, orientation);
    }
    void SetImageMask(int, const vesk::MaskConfig&) override {}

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
        // The map is sorted by id, so its last key is the highest: ids 2 and 7 give 7, although
        // DeviceCount gives 2. The result 0 can mean no devices or a sole device with id 0.
        return devices.empty() ? 0 : devices.rbegin()->first;
    }
    bool IsPaused(int) override { return true; }
    bool IsStreaming(int) override { return false; }
    int ClientCount(int) override { return 0; }
    std::set<int> DeviceIds() override {
        std::set<int> ids;
        for (const auto& entry : devices) {
            ids.insert(entry.first);
        }
        return ids;
    }
    vesk::CameraOrientation DeviceOrientation(int deviceId) override {
        ++readerCalls;
        // find, unlike operator[], adds no entry for an unknown id, so a read cannot change
        // DeviceCount or DeviceIds.
        const auto it = devices.find(deviceId);
        return it == devices.end() ? vesk::CameraOrientation::FixedNormal : it->second.orientation;
    }
    std::string DeviceHardware(int) override { return "Unknown"; }
    std::string DeviceSerial(int deviceId) override {
        ++readerCalls;
        const auto it = devices.find(deviceId);
        // "Unknown" is for absent ids only; a listed device whose serial was not set returns an
        // empty string.
        return it == devices.end() ? "Unknown" : it->second.serial;
    }
    std::string DeviceFirmware(int deviceId) override {
        ++readerCalls;
        const auto it = devices.find(deviceId);
        return it == devices.end() ? "Unknown" : it->second.firmware;
    }
    vesk::MaskConfig ImageMask() override { return {}; }
    float Exposure() override { return 0.0f; }
    float LedPulseWidth() override { return 0.0f; }
};
