#pragma once

// The merge that keeps what the service reported about known devices when a new device list
// comes. Internal to the client library; apart from the client so that both of its ways can
// be tested on lists of the length that picks them.

#include <cstddef>
#include <vector>

#include "ControlPanel/ControlClient/ServiceTypes.h"

namespace vesk::detail {

// Below this many known records a plain search beats building an index.
inline constexpr std::size_t kIndexedMergeFrom = 16;

// Carries what the service reported about known devices over to the new list: the first old
// record with a record's id gives it its paused flag, orientation and device information.
// Linear in the list sizes (after one sort), so a long list cannot hold the cache's lock for
// seconds.
void CarryOver(const std::vector<DeviceRecord>& old, std::vector<DeviceRecord>& fresh);

}  // namespace vesk::detail
