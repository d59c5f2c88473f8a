// Requests and setters on the wire, the cache readers before and after the service answers,
// and the client's hold on its transport.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ControlPanel/ControlClient/KestorControlClient.h"
#include "FakeSocket.h"

namespace vesk {
namespace {

using test::FakeSocket;

// The tests call the client's requests and setters and check the texts that reach the fake socket,
// then deliver answers and check what the cache readers return. Each row of the request table
// pairs one call with its exact text. The cache tests tell apart what a setter shows at once, what
// waits for a report from the service and what happens without a connection. The pause tests run
// short scripts of requests, choices and answers, because there the order of events decides the
// result.
struct Wire {
    const char* name;
    std::function<void(ControlClient&)> call;
    std::string text;
};

// GoogleTest calls this to print the parameter; a row holds a std::function, which has no readable
// form of its own.
void PrintTo(const Wire& wire, std::ostream* os) {
    *os << wire.name;
}

class RequestText : public ::testing::TestWithParam<Wire> {};

TEST_P(RequestText, SendsExactlyThisTextWithoutHoldingTheCacheLock) {
    auto socket = std::make_shared<FakeSocket>();
    KestorControlClient client(socket, nullptr);
    // A reader on another thread must get through while the text is being sent.
    bool readerBlocked = false;
    socket->onSend = [&](const std::string&) {
        // launch::async forces a real second thread. With a deferred reader wait_for would never
        // report ready, and the check would fail whatever the client did.
        auto reader = std::async(std::launch::async, [&] { return client.DeviceCount(); });
        // Five seconds is the upper limit, not a fixed delay: wait_for returns as soon as the
        // reader is done.
        readerBlocked = reader.wait_for(std::chrono::seconds(5)) != std::future_status::ready;
    };

    GetParam().call(client);

    // Comparing the whole vector also proves that the call sent one text and no more.
    EXPECT_EQ(socket->Sent(), std::vector<std::string>{GetParam().text});
    EXPECT_FALSE(readerBlocked);
}

// Quarters and eighths are exact in binary, so their texts are short in any precision.
const MaskConfig kQuarterMask{0.25f, 0.75f, 0.125f, 0.5f};
// Values whose float and double texts differ: a widened float would gain digits.
const MaskConfig kFractionalMask{0.1f, 1.0f / 3.0f, -2.7f, 1e-7f};

// The ids 0, 3 and -1 show that the client sends an id as given, without checking its range or
// whether the device is known. In the fractional row 1.0f / 3.0f must appear as 0.33333334;
// widened to double it would read 0.3333333432674408.
INSTANTIATE_TEST_SUITE_P(
    AllRequests, RequestText,
    ::testing::Values(
        Wire{"Devices", [](ControlClient& c) { c.RequestDevices(); }, "GetDevices"},
        Wire{"DeviceInfo0", [](ControlClient& c) { c.RequestDeviceInfo(0); }, "GetDeviceInfo:0"},
        Wire{"DeviceInfo3", [](ControlClient& c) { c.RequestDeviceInfo(3); }, "GetDeviceInfo:3"},
        Wire{"DeviceInfoMinus1", [](ControlClient& c) { c.RequestDeviceInfo(-1); },
             "GetDeviceInfo:-1"},
        Wire{"Orientation0", [](ControlClient& c) { c.RequestCameraOrientation(0); },
             "GetCameraOrientation:0"},
        Wire{"Orientation3", [](ControlClient& c) { c.RequestCameraOrientation(3); },
             "GetCameraOrientation:3"},
        Wire{"OrientationMinus1", [](ControlClient& c) { c.RequestCameraOrientation(-1); },
             "GetCameraOrientation:-1"},
        Wire{"AllowImages", [](ControlClient& c) { c.RequestAllowImages(); }, "GetAllowImages"},
        Wire{"Pause0", [](ControlClient& c) { c.RequestPause(0); }, "GetPause:0"},
        Wire{"Pause3", [](ControlClient& c) { c.RequestPause(3); }, "GetPause:3"},
        Wire{"PauseMinus1", [](ControlClient& c) { c.RequestPause(-1); }, "GetPause:-1"},
        Wire{"ServerInfo", [](ControlClient& c) { c.RequestServerInfo(); }, "GetServerInfo"},
        Wire{"ImageMask0", [](ControlClient& c) { c.RequestImageMask(0); }, "GetImageMask:0"},
        Wire{"ImageMask3", [](ControlClient& c) { c.RequestImageMask(3); }, "GetImageMask:3"},
        Wire{"ImageMaskMinus1", [](ControlClient& c) { c.RequestImageMask(-1); },
             "GetImageMask:-1"},
        Wire{"Exposure", [](ControlClient& c) { c.RequestExposure(); }, "GetExposure"},
        Wire{"PulseWidth", [](ControlClient& c) { c.RequestPulseWidth(); }, "GetPulseWidth"},
        Wire{"SetAllowImagesTrue", [](ControlClient& c) { c.SetAllowImages(true); },
             "SetAllowImages:true"},
        Wire{"SetAllowImagesFalse", [](ControlClient& c) { c.SetAllowImages(false); },
             "SetAllowImages:false"},
        Wire{"SetPause3True", [](ControlClient& c) { c.SetPause(3, true); }, "SetPause:3,true"},
        Wire{"SetPause3False", [](ControlClient& c) { c.SetPause(3, false); }, "SetPause:3,false"},
        Wire{"SetPause0True", [](ControlClient& c) { c.SetPause(0, true); }, "SetPause:0,true"},
        Wire{"SetPauseMinus1False", [](ControlClient& c) { c.SetPause(-1, false); },
             "SetPause:-1,false"},
        Wire{"SetOrientationAutomatic",
             [](ControlClient& c) { c.SetCameraOrientation(3, CameraOrientation::Automatic); },
             "SetCameraOrientation:3,automatic"},
        Wire{"SetOrientationNormal",
             [](ControlClient& c) { c.SetCameraOrientation(2, CameraOrientation::FixedNormal); },
             "SetCameraOrientation:2,fixed-normal"},
        Wire{"SetOrientationInverted",
             [](ControlClient& c) { c.SetCameraOrientation(-1, CameraOrientation::FixedInverted); },
             "SetCameraOrientation:-1,fixed-inverted"},
        Wire{
            "SetImageMaskQuarters", [](ControlClient& c) { c.SetImageMask(3, kQuarterMask); },
            R"(SetImageMask:{ "device_id":3,"lower":0.25,"upper":0.75,"left":0.125,"right":0.5 })"},
        Wire{
            "SetImageMaskFractional", [](ControlClient& c) { c.SetImageMask(0, kFractionalMask); },
            R"(SetImageMask:{ "device_id":0,"lower":0.1,"upper":0.33333334,"left":-2.7,"right":1e-07 })"},
        Wire{"SetImageMaskZero", [](ControlClient& c) { c.SetImageMask(-1, MaskConfig{}); },
             R"(SetImageMask:{ "device_id":-1,"lower":0,"upper":0,"left":0,"right":0 })"}),
    [](const ::testing::TestParamInfo<Wire>& info) { return std::string(info.param.name); });

// A batch of requests reaches the transport as one, so it can hand them over together.
TEST(ClientBatch, TheTransportSeesTheBatchAroundItsRequests) {
    auto socket = std::make_shared<FakeSocket>();
    KestorControlClient client(socket, nullptr);
    // Sent before the batch opens, so it must be missing from the recorded batches.
    client.RequestExposure();
    {
        // The batch lasts as long as this object, so the closing brace of the block ends it.
        RequestBatch batch(client);
        client.RequestDevices();
        {
            RequestBatch inner(client);
            client.RequestPause(4);
        }
        // The inner batch has ended and the outer one is still open. A depth of 0 here would mean
        // that the inner one had closed both, leaving the next text outside the batch.
        EXPECT_EQ(socket->BatchDepth(), 1);
        client.SetPause(4, true);
    }
    EXPECT_EQ(socket->BatchDepth(), 0);
    client.RequestPulseWidth();
    // The nested batch neither splits the group nor forms one of its own: its request stands
    // between those of the outer batch.
    EXPECT_EQ(
        socket->Batches(),
        (std::vector<std::vector<std::string>>{{"GetDevices", "GetPause:4", "SetPause:4,true"}}));
    // Sent holds the texts in the order of the calls, inside a batch or not.
    EXPECT_EQ(socket->Sent(), (std::vector<std::string>{"GetExposure", "GetDevices", "GetPause:4",
                                                        "SetPause:4,true", "GetPulseWidth"}));
}

TEST(ClientCache, ReadersAnswerWithDefaultsBeforeAnyResponse) {
    auto socket = std::make_shared<FakeSocket>();
    socket->connected = false;
    KestorControlClient client(socket, nullptr);

    EXPECT_FALSE(client.IsConnected());
    // Images count as allowed until the service says otherwise.
    EXPECT_TRUE(client.AllowImages());
    EXPECT_EQ(client.ServerVersion(), "");
    EXPECT_EQ(client.DeviceCount(), 0u);
    // Zero also stands for an empty list, so a result of 0 does not prove that a device 0 exists.
    EXPECT_EQ(client.HighestDeviceId(), 0);
    EXPECT_TRUE(client.DeviceIds().empty());
    // A device without a record counts as paused and not streaming. Once listed it counts as
    // running until a report says otherwise, as the later pause tests show.
    EXPECT_TRUE(client.IsPaused(1));
    EXPECT_FALSE(client.IsStreaming(1));
    EXPECT_EQ(client.ClientCount(1), 0);
    EXPECT_EQ(client.DeviceOrientation(1), CameraOrientation::FixedNormal);
    // An unlisted device gives "Unknown" for its texts, while the server version above is just
    // empty.
    EXPECT_EQ(client.DeviceHardware(1), "Unknown");
    EXPECT_EQ(client.DeviceSerial(1), "Unknown");
    EXPECT_EQ(client.DeviceFirmware(1), "Unknown");
    const MaskConfig mask = client.ImageMask();
    EXPECT_EQ(mask.lower, 0.0f);
    EXPECT_EQ(mask.upper, 0.0f);
    EXPECT_EQ(mask.left, 0.0f);
    EXPECT_EQ(mask.right, 0.0f);
    EXPECT_EQ(client.Exposure(), 0.0f);
    EXPECT_EQ(client.LedPulseWidth(), 0.0f);
}

TEST(ClientCache, IsConnectedFollowsTheTransport) {
    auto socket = std::make_shared<FakeSocket>();
    KestorControlClient client(socket, nullptr);
    // The flag changes after construction, so the client has to ask the transport on each call
    // instead of remembering an earlier answer.
    socket->connected = true;
    EXPECT_TRUE(client.IsConnected());
    socket->connected = false;
    EXPECT_FALSE(client.IsConnected());
}

// The two choices a user makes show at once once sent, so the answer to a request sent before
// the choice cannot undo it on screen; a choice dropped for want of a connection shows nothing.
// Later reports win either way.
TEST(ClientCache, ChoicesShowOnceSentAndReportsWin) {
    for (const bool connected : {true, false}) {
        SCOPED_TRACE(connected ? "sent" : "dropped");
        auto socket = std::make_shared<FakeSocket>();
        KestorControlClient client(socket, nullptr);
        // Device 3 must have a record before its orientation can be set. The connection flag is
        // changed only afterwards.
        socket->Deliver(R"({"request":"GetDevices","value":[{"id":3,"type":"SKT40"}]})");
        socket->connected = connected;

        client.SetAllowImages(false);
        client.SetCameraOrientation(3, CameraOrientation::FixedInverted);
        client.SetCameraOrientation(8, CameraOrientation::FixedInverted);  // no such device
        // The default is true, so false shows up only if the choice was sent: connected gives
        // false, dropped gives true.
        EXPECT_EQ(client.AllowImages(), !connected);
        EXPECT_EQ(client.DeviceOrientation(3), connected ? CameraOrientation::FixedInverted
                                                         : CameraOrientation::FixedNormal);
        // The choice for device 8 must not create a record for it.
        EXPECT_EQ(client.DeviceCount(), 1u);

        socket->Deliver(R"({"request":"GetAllowImages","value":{"allow_images":true}})");
        // Automatic differs from both states possible so far, so this report is seen to win in
        // either round.
        socket->Deliver(
            R"({"request":"GetCameraOrientation:3","value":{"device_id":3,"camera_orientation":"automatic"}})");
        EXPECT_TRUE(client.AllowImages());
        EXPECT_EQ(client.DeviceOrientation(3), CameraOrientation::Automatic);
    }
}

TEST(ClientCache, PauseAndMaskWaitForTheServiceToReport) {
    auto socket = std::make_shared<FakeSocket>();
    KestorControlClient client(socket, nullptr);
    socket->Deliver(R"({"request":"GetDevices","value":[{"id":3,"type":"SKT40"}]})");

    client.SetPause(3, true);
    client.SetImageMask(3, kQuarterMask);
    // The choice has been sent, but IsPaused keeps giving the last known state. The choice itself
    // is read through PauseChoice, which the next test covers.
    EXPECT_FALSE(client.IsPaused(3));
    EXPECT_EQ(client.ImageMask().lower, 0.0f);

    socket->Deliver(R"({"request":"GetPause:3","value":{"device_id":3,"paused":true}})");
    EXPECT_TRUE(client.IsPaused(3));
}

// The service answers in order and no request carries an identifier: the pause answers still
// to come when a SetPause is sent tell the state before it. Steps: "ask" sends GetPause:3,
// "ask+" sends it and the service answers paused at once (before Send has returned),
// "pause"/"resume" choose, "paused"/"running" deliver an answer, "drop"/"connect" change the
// connection.
TEST(ClientCache, PauseAnswersAskedBeforeAChoiceNeitherUndoNorSettleIt) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        // The state as the service reported it; a choice alone does not change it.
        bool paused;                 // IsPaused(3) afterwards
        // Holds a value while a choice waits to be settled, and is empty when there is none.
        std::optional<bool> choice;  // PauseChoice(3) afterwards
    };
    // In "two asked before, then one after" two answers are due when the pause is sent. Both
    // "running" answers stay out, and the third, asked after the choice, settles it as paused. In
    // "the last of two choices" the resume is sent with two answers due, so neither settles it:
    // the choice stays false and the late "paused" does not show.
    const Case cases[] = {
        {"choice before any request", {"pause"}, false, true},
        {"the answer asked before stays out", {"ask", "pause", "running"}, false, true},
        {"the answer asked after settles", {"ask", "pause", "running", "ask", "paused"}, true, {}},
        {"a refused choice shows the truth",
         {"ask", "pause", "running", "ask", "running"},
         false,
         {}},
        {"two asked before", {"ask", "ask", "pause", "running", "running"}, false, true},
        {"two asked before, then one after",
         {"ask", "ask", "pause", "running", "running", "ask", "paused"},
         true,
         {}},
        {"the last of two choices",
         {"ask", "pause", "ask", "resume", "running", "paused"},
         false,
         false},
        {"a choice without a connection is none", {"drop", "pause"}, false, {}},
        {"answers lost with a connection are not waited for",
         {"ask", "ask", "drop", "ask", "connect", "pause", "ask", "paused"},
         true,
         {}},
        {"an answer faster than the hand-over", {"ask+", "resume", "ask", "running"}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto socket = std::make_shared<FakeSocket>();
        KestorControlClient client(socket, nullptr);
        socket->Deliver(R"({"request":"GetDevices","value":[{"id":3,"type":"SKT40"}]})");
        // Delivers straight to the client, whether or not a request is due, so each script has to
        // keep its requests and answers in step itself.
        const auto answer = [&](bool paused) {
            socket->Deliver(
                std::string(R"({"request":"GetPause:3","value":{"device_id":3,"paused":)") +
                (paused ? "true" : "false") + "}}");
        };
        for (const std::string& step : c.steps) {
            if (step == "ask" || step == "ask+") {
                if (step == "ask+") {
                    // The answer arrives from inside the send, before RequestPause has returned.
                    // The request must already count as asked by then; otherwise its answer would
                    // still seem due, and the one after the resume would be taken for it.
                    socket->onSend = [&](const std::string& sent) {
                        if (sent == "GetPause:3") {
                            answer(true);
                        }
                    };
                }
                client.RequestPause(3);
                // Removed after each request, so that a later plain "ask" is not answered by
                // itself.
                socket->onSend = nullptr;
            } else if (step == "pause" || step == "resume") {
                client.SetPause(3, step == "pause");
            } else if (step == "paused" || step == "running") {
                answer(step == "paused");
            } else {
                // Only the fake's flag changes and no message is delivered. In the case with lost
                // answers one request is made while the flag is down, and the two asked earlier
                // must no longer be waited for.
                socket->connected = step == "connect";
            }
        }
        // Checked once all the steps have run, so a case that needs an intermediate state has to
        // end there.
        EXPECT_EQ(client.IsPaused(3), c.paused);
        EXPECT_EQ(client.PauseChoice(3), c.choice);
    }
}

TEST(ClientCache, HighestIdAndIdSetComeFromAllRecords) {
    struct Case {
        const char* devices;
        int highest;
        std::set<int> ids;
    };
    // The entries give only an id, which is enough for a record. The highest id is placed first
    // and then in the middle, so that taking the first or the last entry would fail, and a
    // repeated id appears once in the set.
    const Case cases[] = {
        {R"([{"id":4},{"id":2}])", 4, {2, 4}},
        {R"([{"id":2},{"id":4},{"id":3}])", 4, {2, 3, 4}},
        // The search starts from 0, so negative ids alone give 0.
        {R"([{"id":-5},{"id":-2}])", 0, {-5, -2}},
        {R"([{"id":7},{"id":7}])", 7, {7}},
    };
    for (const Case& c : cases) {
        // A new client for each case, so no earlier list can affect the result.
        auto socket = std::make_shared<FakeSocket>();
        KestorControlClient client(socket, nullptr);
        socket->Deliver(std::string(R"({"request":"GetDevices","value":)") + c.devices + "}");
        EXPECT_EQ(client.HighestDeviceId(), c.highest) << c.devices;
        EXPECT_EQ(client.DeviceIds(), c.ids) << c.devices;
    }
}

TEST(ClientLifecycle, InstallsItsHandlerBeforeStartingTheTransportOnce) {
    auto socket = std::make_shared<FakeSocket>();
    KestorControlClient client(socket, nullptr);
    // The handler has to be in place when the transport starts, or a message arriving at once
    // would find none. The exact list also rules out a second start.
    EXPECT_EQ(socket->events,
              (std::vector<std::string>{"SetMessageHandler", "Start with handler"}));
    // Construction sends nothing of its own; the first request is left to the caller.
    EXPECT_TRUE(socket->Sent().empty());
}

TEST(ClientLifecycle, RefusesToRunWithoutATransport) {
    // The constructor itself throws, so no client without a transport can exist, and the other
    // methods need not expect one. The missing handler is not the cause: other tests pass none and
    // construct normally.
    EXPECT_THROW(KestorControlClient(nullptr, nullptr), std::invalid_argument);
}

}  // namespace
}  // namespace vesk
