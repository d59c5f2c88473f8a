// A new device list keeps what the service reported about the devices it knew: the merge
// searches the known records one by one while they are few and builds an index of them from
// detail::kIndexedMergeFrom on. Both ways must give the same, whatever order either list is in.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <set>
#include <string>

#include "ControlPanel/ControlClient/KestorControlClient.h"
#include "ControlPanel/ControlClient/KestorControlClientCache.h"
#include "FakeSocket.h"

namespace vesk {
namespace {

std::string Entry(int id, const std::string& type, int clients) {
    return R"({"id":)" + std::to_string(id) + R"(,"type":")" + type +
           R"(","streaming":true,"clients":)" + std::to_string(clients) + "}";
}

std::string DeviceInfo(int id) {
    const std::string n = std::to_string(id);
    return R"({"request":"GetDeviceInfo:)" + n + R"(","value":{"device_id":)" + n +
           R"(,"device_hardware":"H)" + n + R"(","device_serial":"S)" + n +
           R"(","device_firmware":"F)" + n + R"("}})";
}

std::string Pause(int id, bool paused) {
    const std::string n = std::to_string(id);
    return R"({"request":"GetPause:)" + n + R"(","value":{"device_id":)" + n + R"(,"paused":)" +
           (paused ? "true" : "false") + "}}";
}

std::string Inverted(int id) {
    const std::string n = std::to_string(id);
    return R"({"request":"GetCameraOrientation:)" + n + R"(","value":{"device_id":)" + n +
           R"(,"camera_orientation":"fixed-inverted"}})";
}

constexpr int kNewId = 1000;

class DeviceListMerge : public ::testing::TestWithParam<std::size_t> {};

// `known` records, the ids from known - 2 down to 0 and then 0 once more: the service's
// reports about id 0 went to its first record, which the merge must take, not the later one.
// The new list has the ids the other way round, drops id 1 and adds a device never seen.
TEST_P(DeviceListMerge, KnownDevicesKeepWhatTheServiceReportedAboutThem) {
    const int known = static_cast<int>(GetParam());
    const int last = known - 2;
    auto socket = std::make_shared<test::FakeSocket>();
    KestorControlClient client(socket, nullptr);

    std::string old = R"({"request":"GetDevices","value":[)";
    for (int id = last; id >= 0; --id) {
        old += Entry(id, "T" + std::to_string(id), 0) + ",";
    }
    old += Entry(0, "Second", 0) + "]}";
    socket->Deliver(old);
    ASSERT_EQ(client.DeviceCount(), static_cast<std::size_t>(known));
    for (int id = 0; id <= last; ++id) {
        socket->Deliver(DeviceInfo(id));
        socket->Deliver(Pause(id, id % 2 == 0));
        if (id % 3 == 0) {
            socket->Deliver(Inverted(id));
        }
    }

    std::string fresh = R"({"request":"GetDevices","value":[)";
    for (int id = 0; id <= last; ++id) {
        if (id != 1) {
            fresh += Entry(id, "Renamed", id + 1) + ",";
        }
    }
    fresh += Entry(kNewId, "Renamed", 7) + "]}";
    socket->Deliver(fresh);

    std::set<int> ids{kNewId};
    for (int id = 0; id <= last; ++id) {
        if (id != 1) {
            ids.insert(id);
        }
    }
    EXPECT_EQ(client.DeviceIds(), ids);
    EXPECT_EQ(client.DeviceCount(), ids.size());
    for (int id = 0; id <= last; ++id) {
        if (id == 1) {
            continue;
        }
        SCOPED_TRACE("device " + std::to_string(id));
        const std::string n = std::to_string(id);
        EXPECT_EQ(client.DeviceHardware(id), "H" + n);
        EXPECT_EQ(client.DeviceSerial(id), "S" + n);
        EXPECT_EQ(client.DeviceFirmware(id), "F" + n);
        EXPECT_EQ(client.IsPaused(id), id % 2 == 0);
        EXPECT_EQ(client.DeviceOrientation(id),
                  id % 3 == 0 ? CameraOrientation::FixedInverted : CameraOrientation::FixedNormal);
        // What the new list says of a device is its own.
        EXPECT_TRUE(client.IsStreaming(id));
        EXPECT_EQ(client.ClientCount(id), id + 1);
    }
    EXPECT_EQ(client.DeviceHardware(kNewId), "Renamed");
    EXPECT_EQ(client.DeviceSerial(kNewId), "");
    EXPECT_EQ(client.DeviceFirmware(kNewId), "");
    EXPECT_FALSE(client.IsPaused(kNewId));
    EXPECT_EQ(client.DeviceOrientation(kNewId), CameraOrientation::FixedNormal);
    EXPECT_EQ(client.ClientCount(kNewId), 7);
    EXPECT_EQ(client.DeviceHardware(1), "Unknown");
}

INSTANTIATE_TEST_SUITE_P(BothWays, DeviceListMerge,
                         ::testing::Values(std::size_t{3}, detail::kIndexedMergeFrom - 1,
                                           detail::kIndexedMergeFrom,
                                           4 * detail::kIndexedMergeFrom),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return (info.param < detail::kIndexedMergeFrom ? "Searched"
                                                                            : "Indexed") +
                                    std::to_string(info.param);
                         });

}  // namespace
}  // namespace vesk
