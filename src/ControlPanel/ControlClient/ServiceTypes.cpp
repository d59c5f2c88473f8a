/*
 * Converts camera orientations to text and back, and supplies the shared placeholder record for
 * unlisted devices.
 */
#include "ControlPanel/ControlClient/ServiceTypes.h"

#include <algorithm>
#include <stdexcept>

namespace vesk {

namespace {

// The six standard whitespace characters, spelled out so that no locale can widen the set.
bool IsWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

const DeviceRecord& UnknownDevice() {
    // Built once, on the first call, and thread-safe by the language's rules for local statics;
    // every caller gets a reference to this one object. Its id stays 0, so the id alone does not
    // mark it as a placeholder.
    static const DeviceRecord unknown = [] {
        DeviceRecord record;
        record.paused = true;
        record.hardware = "Unknown";
        record.serial = "Unknown";
        record.firmware = "Unknown";
        return record;
    }();
    return unknown;
}

std::string ToString(CameraOrientation orientation) {
    switch (orientation) {
        case CameraOrientation::Automatic:
            return "automatic";
        case CameraOrientation::FixedNormal:
            return "fixed-normal";
        case CameraOrientation::FixedInverted:
            return "fixed-inverted";
    }
    // Reached only by a value outside the enumerators: 7 gives "Unsupported: 7", which
    // ToCameraOrientation refuses.
    return "Unsupported: " + std::to_string(static_cast<int>(orientation));
}

CameraOrientation ToCameraOrientation(const std::string& text) {
    std::string compact = text;
    // Inner whitespace goes too, so "fixed normal" becomes "fixednormal", hence the spellings
    // without a hyphen below.
    compact.erase(std::remove_if(compact.begin(), compact.end(), IsWhitespace), compact.end());

    if (compact == "automatic") {
        return CameraOrientation::Automatic;
    }
    if (compact == "fixednormal" || compact == "fixed-normal" || compact == "normal" ||
        compact == "default") {
        return CameraOrientation::FixedNormal;
    }
    if (compact == "fixedinverted" || compact == "fixed-inverted" || compact == "inverted" ||
        compact == "reversed") {
        return CameraOrientation::FixedInverted;
    }
    // Empty or all-whitespace text also ends here, and the message carries the stripped text.
    throw std::runtime_error("Could not create Camera Orientation from: " + compact);
}

}  // namespace vesk
