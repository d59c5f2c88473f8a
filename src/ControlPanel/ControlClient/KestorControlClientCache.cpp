// The client's cache: what the service last reported, its readers, and the merge of a new
// device list.

#include "ControlPanel/ControlClient/KestorControlClientCache.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "ControlPanel/ControlClient/KestorControlClient.h"

namespace vesk {

namespace detail {

// Keeps the service's last reported state and hands it to callers by value. Readers, and the reset
// after a disconnect, take the same mutex, so a value is never read while the network thread
// changes it. Device readers look their record up by id and fall back to the fields of
// UnknownDevice() when there is none. The merge here takes no lock itself and works only on the
// two lists it is given; fresh records whose id is not in the old list stay as they came.
void CarryOver(const std::vector<DeviceRecord>& old, std::vector<DeviceRecord>& fresh) {
    // The streaming flag and client count are not copied: the new list's own values for them
    // stand.
    const auto take = [](DeviceRecord& record, const DeviceRecord& known) {
        record.paused = known.paused;
        record.orientation = known.orientation;
        record.hardware = known.hardware;
        record.serial = known.serial;
        record.firmware = known.firmware;
    };
    // Both ways must pick the same old record when an id occurs twice, namely the first, or the
    // result would depend on the list's length.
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
    // Pairs order by id, then by position. Old ids 7, 3, 7 become (3,1), (7,0), (7,2), so a search
    // for 7 lands on position 0.
    std::sort(index.begin(), index.end());
    for (DeviceRecord& record : fresh) {
        const auto it = std::lower_bound(
            index.begin(), index.end(), record.id,
            [](const std::pair<int, std::size_t>& entry, int id) { return entry.first < id; });
        // The search stops at the first id not below the wanted one, which may be a larger one:
        // with ids 3 and 7, looking for 5 finds 7, and the record is left alone.
        if (it != index.end() && it->first == record.id) {
            take(record, old[it->second]);
        }
    }
}

}  // namespace detail

// Runs as the transport's disconnect handler. The values set here repeat the member initializers
// in the header, so a change to one needs the same change in the other.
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
        // Only the counts are reset; the track's choice stays, so PauseChoice still returns it
        // after the connection has ended.
        track.unanswered = 0;
        track.stale = 0;
    }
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
    // Starting at 0 makes 0 the answer for an empty list as well.
    int highest = 0;
    for (const DeviceRecord& device : devices_) {
        highest = std::max(highest, device.id);
    }
    return highest;
}

// Gives the reported state only: SetPause records its choice in the pause track and leaves this
// flag alone, so the two can differ until an answer comes.
bool KestorControlClient::IsPaused(int deviceId) {
    std::lock_guard<std::mutex> lock(mutex_);
    const DeviceRecord* device = FindDevice(deviceId);
    return device != nullptr ? device->paused : UnknownDevice().paused;
}

std::optional<bool> KestorControlClient::PauseChoice(int deviceId) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto track = pauseTracks_.find(deviceId);
    // Looked up with find, as indexing the map would add a track for every device merely asked
    // about.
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

// Ids listed twice collapse here, so the set can be smaller than DeviceCount.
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

// Takes no lock, since its callers already hold the non-recursive mutex_ and would deadlock. The
// pointer goes into devices_, so it must not be used after the mutex is released or the list is
// changed.
DeviceRecord* KestorControlClient::FindDevice(int deviceId) {
    const auto it = std::find_if(devices_.begin(), devices_.end(),
                                 [deviceId](const DeviceRecord& d) { return d.id == deviceId; });
    return it == devices_.end() ? nullptr : &*it;
}

}  // namespace vesk
