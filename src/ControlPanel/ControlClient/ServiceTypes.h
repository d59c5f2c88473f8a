#pragma once

#include <string>

namespace vesk {

enum class CameraOrientation : int {
    Automatic = 0,
    FixedNormal = 1,
    FixedInverted = 2,
};

struct MaskConfig {
    float lower = 0.0f;
    float upper = 0.0f;
    float left = 0.0f;
    float right = 0.0f;
};

// What the client caches about one tracking device.
struct DeviceRecord {
    int id = 0;
    bool paused = false;
    bool streaming = false;
    int clients = 0;
    CameraOrientation orientation = CameraOrientation::FixedNormal;
    std::string hardware;
    std::string serial;
    std::string firmware;
};

// What the client's readers report for a device id the service has not listed: paused and
// not streaming, so nothing looks active, and "Unknown" for every text. One value, so that
// stand-ins of the client in tests report the same.
const DeviceRecord& UnknownDevice();

// "automatic", "fixed-normal", "fixed-inverted"; "Unsupported: <n>" for other values.
std::string ToString(CameraOrientation orientation);

// Accepts the wire texts and their synonyms after removing all whitespace; case-sensitive.
// Throws std::runtime_error("Could not create Camera Orientation from: <text>") otherwise.
CameraOrientation ToCameraOrientation(const std::string& text);

}  // namespace vesk
