// WebsocketppClient against the simulator's server, run in this process on a free port.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ControlPanel/ControlClient/WebsocketppClient.h"
#include "EventLog.h"
#include "SimServer.h"
#include "TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace vesk {
namespace {

fs::path g_logDir;  // set by main before anything logs

// Bound of every wait for something that should happen: it only stops a broken build from
// hanging the suite, so it is long enough for a loaded machine under a sanitizer.
constexpr auto kPatience = 20s;

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

template <typename Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

struct Frame {
    bool text;
    std::string payload;
    bool operator==(const Frame& other) const {
        return text == other.text && payload == other.payload;
    }
};

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        MarkLog();
        server_ = std::make_unique<sim::SimServer>(serverLog_);
        port_ = server_->Listen(0);
        server_->SetFrameObserver([this](bool text, const std::string& payload) {
            std::lock_guard<std::mutex> lock(mutex_);
            frames_.push_back({text, payload});
        });
        server_->SetPingObserver([this] { ++pings_; });
        server_->Start();
    }

    void TearDown() override {
        client_.reset();
        server_.reset();
    }

    std::string Uri() const { return "ws://127.0.0.1:" + std::to_string(port_); }

    void Control(const std::string& line) { ASSERT_TRUE(server_->Control(line).ok) << line; }

    WebsocketppClient& StartClient(TransportSettings settings = TransportSettings(),
                                   const std::string& uri = std::string()) {
        client_ = std::make_unique<WebsocketppClient>(uri.empty() ? Uri() : uri, settings);
        client_->SetMessageHandler([this](const std::string& message) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                received_.push_back(message);
            }
            if (onMessage_) {
                onMessage_(message);
            }
        });
        client_->Start();
        return *client_;
    }

    bool Connected() { return client_ && client_->IsConnected(); }

    std::vector<std::string> Received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

    std::vector<Frame> Frames() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }

    // Connections the server has seen open, closed ones included.
    std::size_t ServerOpens() {
        std::lock_guard<std::mutex> lock(mutex_);
        return serverOpens_;
    }

    bool ServerHolds(std::size_t handshakes) {
        return server_->Control("status").text.find("held=" + std::to_string(handshakes)) !=
               std::string::npos;
    }

    // Watches the connected flag for `period` and reports whether it ever read false.
    bool StaysConnected(std::chrono::milliseconds period) {
        const auto end = std::chrono::steady_clock::now() + period;
        while (std::chrono::steady_clock::now() < end) {
            if (!Connected()) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // A notification reaches the client once: a second, orphaned connection would deliver it
    // twice.
    void ExpectOneNotification() {
        const std::size_t before = Received().size();
        Control("notify only once");
        ASSERT_TRUE(WaitUntil([&] { return Received().size() > before; }, kPatience));
        std::this_thread::sleep_for(300ms);
        const std::vector<std::string> received = Received();
        EXPECT_EQ(std::count(received.begin() + before, received.end(),
                             R"({"notification":"only once"})"),
                  1);
    }

    // Later calls of TransportLog see only what is written from now on.
    void MarkLog() { logStart_ = CurrentLogSize(); }

    // Log lines of the transport written since the last mark whose message is `text`, or
    // begins with it when `prefix` is set.
    std::vector<std::string> TransportLog(const std::string& function, const std::string& level,
                                          const std::string& text, bool prefix = false) {
        const std::string all = ReadFile(g_logDir / "tracker_log.txt");
        std::istringstream stream(all.substr(std::min(logStart_, all.size())));
        const std::string site = "[" + level + "] vesk::WebsocketppClient::" + function + "()#";
        std::vector<std::string> lines;
        for (std::string line; std::getline(stream, line);) {
            const std::size_t at = line.find(site);
            if (at == std::string::npos) {
                continue;
            }
            const std::size_t pos = at + site.size();
            const std::size_t digits = line.find_first_not_of("0123456789", pos);
            if (digits == pos || digits == std::string::npos ||
                line.compare(digits, 3, ":  ") != 0) {
                continue;
            }
            const std::string message = line.substr(digits + 3);
            if (prefix ? message.rfind(text, 0) == 0 : message == text) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    static std::size_t CurrentLogSize() {
        std::error_code ec;
        const auto size = fs::file_size(g_logDir / "tracker_log.txt", ec);
        return ec ? 0 : static_cast<std::size_t>(size);
    }

    // What the server saw of the connections closed so far: "<code> <reason>" each.
    std::vector<std::string> ServerCloses() {
        std::lock_guard<std::mutex> lock(mutex_);
        return serverCloses_;
    }

    // Lines the library itself wrote through the facade since the last mark.
    std::vector<std::string> LibraryLog() {
        const std::string all = ReadFile(g_logDir / "tracker_log.txt");
        std::istringstream stream(all.substr(std::min(logStart_, all.size())));
        std::vector<std::string> lines;
        for (std::string line; std::getline(stream, line);) {
            if (line.find("[debug] vesk::LogLibraryLine()#") != std::string::npos &&
                line.find(":  websocketpp ") != std::string::npos) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    sim::EventLog serverLog_{[this](const std::string& line) {
        // "<23-character timestamp> <kind> <detail>"
        std::lock_guard<std::mutex> lock(mutex_);
        if (line.size() > 24 && line.compare(24, 5, "open ") == 0) {
            ++serverOpens_;
        }
        if (line.size() > 24 && line.compare(24, 6, "close ") == 0) {
            serverCloses_.push_back(line.substr(30));
        }
    }};
    std::unique_ptr<sim::SimServer> server_;
    std::uint16_t port_ = 0;
    std::unique_ptr<WebsocketppClient> client_;
    // Runs on the network thread after each message is noted; set before StartClient.
    std::function<void(const std::string&)> onMessage_;
    std::atomic<int> pings_{0};  // seen by the server
    std::mutex mutex_;
    std::vector<std::string> received_;
    std::vector<Frame> frames_;
    std::size_t serverOpens_ = 0;
    std::vector<std::string> serverCloses_;
    std::size_t logStart_ = 0;
};

// How soon the connection follows the service is measured by the transport benchmark.
TEST_F(TransportTest, KeepsTryingUntilTheServiceListens) {
    Control("stop");
    WebsocketppClient& client = StartClient();
    // More than one failure: the keeper goes on trying, it does not give up after one.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return TransportLog("OnFail", "debug", "ControlPanel connection failed").size() >= 2;
        },
        kPatience));
    EXPECT_FALSE(client.IsConnected());
    EXPECT_FALSE(client.Send("GetDevices"));

    Control("start");
    ASSERT_TRUE(WaitUntil([&] { return Connected(); }, kPatience));
    EXPECT_TRUE(WaitUntil([&] { return server_->OpenConnections() == 1; }, kPatience));
    // One line for each connection that opened (a slow machine may overlap two attempts),
    // never one for each poll.
    const std::size_t opened =
        TransportLog("OnOpen", "debug", "ControlPanel connection opened").size();
    EXPECT_GE(opened, 1u);
    EXPECT_LE(opened, ServerOpens());
    // The dropped request never reached the log or the service.
    EXPECT_TRUE(TransportLog("Send", "debug", "ControlPanel sending message: ", true).empty());
    EXPECT_TRUE(Frames().empty());
}

// The library reports every handshake that fails (here: the service closes the connection
// before it answers); those lines belong in our log at debug level, not on standard error
// (the user's journal) several times a second.
TEST_F(TransportTest, LibraryLinesGoToTheLogAtDebugLevelAndNotToStandardError) {
    Control("delay 50 fail");
    ::testing::internal::CaptureStderr();
    StartClient();
    const bool failedTwice = WaitUntil(
        [&] {
            return TransportLog("OnFail", "debug", "ControlPanel connection failed").size() >= 2;
        },
        kPatience);
    const bool libraryLogged = WaitUntil([&] { return !LibraryLog().empty(); }, kPatience);
    client_.reset();
    const std::string standardError = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(failedTwice);
    EXPECT_TRUE(libraryLogged);
    EXPECT_EQ(standardError, "");
    const std::vector<std::string> lines = LibraryLog();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("handle_read_http_response") != std::string::npos;
    })) << ::testing::PrintToString(lines);
}

// Ending the transport tells the service it is going away instead of dropping the
// connection, which the service would log as an error.
TEST_F(TransportTest, DestructionClosesWithGoingAway) {
    StartClient();
    ASSERT_TRUE(
        WaitUntil([&] { return Connected() && server_->OpenConnections() == 1; }, kPatience));
    const std::size_t closedBefore = ServerCloses().size();
    client_.reset();
    ASSERT_TRUE(WaitUntil([&] { return ServerCloses().size() > closedBefore; }, kPatience));
    EXPECT_EQ(ServerCloses().back().substr(0, 5), "1001 ");
}

// The goodbye must not depend on the network thread being scheduled within the wait: here
// it is held in a message handler past the wait, as a loaded machine holds it.
TEST_F(TransportTest, GoingAwayIsWrittenEvenWhenTheNetworkThreadIsLate) {
    std::mutex holdMutex;
    std::condition_variable holdWake;
    bool held = false;
    bool released = false;
    onMessage_ = [&](const std::string& message) {
        if (message.find("marker") == std::string::npos) {
            return;
        }
        std::unique_lock<std::mutex> lock(holdMutex);
        held = true;
        holdWake.notify_all();
        holdWake.wait(lock, [&] { return released; });
    };
    StartClient();
    ASSERT_TRUE(
        WaitUntil([&] { return Connected() && server_->OpenConnections() == 1; }, kPatience));
    const std::size_t closedBefore = ServerCloses().size();
    Control("notify marker");
    {
        std::unique_lock<std::mutex> lock(holdMutex);
        ASSERT_TRUE(holdWake.wait_for(lock, kPatience, [&] { return held; }));
    }
    // Lets the network thread go on well after the transport's wait for the service's answer
    // (50 ms) has passed; with the frame written on the ending thread it makes no difference.
    std::thread releaser([&] {
        std::this_thread::sleep_for(300ms);
        std::lock_guard<std::mutex> lock(holdMutex);
        released = true;
        holdWake.notify_all();
    });
    client_.reset();
    releaser.join();
    ASSERT_TRUE(WaitUntil([&] { return ServerCloses().size() > closedBefore; }, kPatience));
    EXPECT_EQ(ServerCloses().back().substr(0, 5), "1001 ");
}

TEST_F(TransportTest, ReconnectsAfterTheServiceRestarts) {
    StartClient();
    // A second attempt that a slow machine started meanwhile is closed too: wait for that.
    ASSERT_TRUE(
        WaitUntil([&] { return Connected() && server_->OpenConnections() == 1; }, kPatience));
    MarkLog();
    Control("stop");
    Control("drop");
    ASSERT_TRUE(WaitUntil([&] { return !Connected(); }, kPatience));
    EXPECT_EQ(TransportLog("OnClose", "debug", "ControlPanel connection closed").size(), 1u);

    Control("start");
    ASSERT_TRUE(WaitUntil([&] { return Connected(); }, kPatience));
    EXPECT_TRUE(WaitUntil([&] { return server_->OpenConnections() == 1; }, kPatience));
    EXPECT_TRUE(client_->Send("GetAllowImages"));
    ASSERT_TRUE(WaitUntil([&] { return !Received().empty(); }, kPatience));
    EXPECT_EQ(Received().back(), R"({"request":"GetAllowImages","value":{"allow_images":true}})");
}

// The usual address is a number and needs no look-up; a host name is looked up when needed.
TEST_F(TransportTest, ReachesTheServiceByHostNameToo) {
    WebsocketppClient& client =
        StartClient(TransportSettings(), "ws://localhost:" + std::to_string(port_));
    ASSERT_TRUE(WaitUntil([&] { return Connected(); }, kPatience));
    EXPECT_TRUE(client.Send("GetAllowImages"));
    ASSERT_TRUE(WaitUntil([&] { return !Received().empty(); }, kPatience));
    EXPECT_EQ(Received().front(), R"({"request":"GetAllowImages","value":{"allow_images":true}})");
}

TEST_F(TransportTest, SendsTextFramesIncludingEmptyOnesAndDeliversTextMessages) {
    WebsocketppClient& client = StartClient();
    ASSERT_TRUE(WaitUntil([&] { return Connected(); }, kPatience));
    EXPECT_TRUE(client.Send("GetServerInfo"));
    EXPECT_TRUE(client.Send(""));
    ASSERT_TRUE(WaitUntil([&] { return Frames().size() == 2; }, kPatience));
    EXPECT_EQ(Frames(), (std::vector<Frame>{{true, "GetServerInfo"}, {true, ""}}));
    ASSERT_TRUE(WaitUntil([&] { return !Received().empty(); }, kPatience));
    EXPECT_EQ(Received(), std::vector<std::string>{
                              R"({"request":"GetServerInfo","value":{"server_version":"4.1.0"}})"});
    EXPECT_EQ(TransportLog("Send", "debug", "ControlPanel sending message: GetServerInfo").size(),
              1u);
}

TEST_F(TransportTest, IgnoresBinaryFrames) {
    StartClient();
    ASSERT_TRUE(WaitUntil([&] { return Connected(); }, kPatience));
    Control("binary GetDevices");
    Control("send after the binary frame");
    // Frames of one connection arrive in order, so the binary one has been handled by now.
    ASSERT_TRUE(WaitUntil([&] { return !Received().empty(); }, kPatience));
    for (const std::string& message : Received()) {
        EXPECT_EQ(message, "after the binary frame");
    }
}

// Once: the keeper tries it every second, and it fails the same way every time.
TEST_F(TransportTest, ReportsAnAddressItCannotConnectToOnce) {
    WebsocketppClient client("not a websocket address");
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_FALSE(client.Connect());
    }
    EXPECT_EQ(TransportLog("Connect", "error", "ControlPanel get connection error: ", true).size(),
              1u);
}

// A connection the service breaks the protocol on is closed with the fitting code, which the
// log tells at warning level, once however often the service does it again. (The service may
// see the close frame or only the end of the connection: the client does not wait for it.)
TEST_F(TransportTest, ReportsAProtocolErrorOnceWithItsCloseCode) {
    const struct {
        const char* frame;
        const char* code;
    } cases[] = {
        {"utf8", "1007"},
        {"opcode", "1002"},
    };
    // Attempts a second apart, so that no slow handshake overlaps another and closes too.
    TransportSettings settings;
    settings.pollInterval = 100ms;
    StartClient(settings);
    for (const auto& c : cases) {
        const std::string warning =
            std::string("ControlPanel connection ended for a protocol error: close code ") +
            c.code + " (";
        MarkLog();
        for (std::size_t round = 1; round <= 2; ++round) {
            ASSERT_TRUE(WaitUntil([&] { return Connected(); }, kPatience)) << c.frame;
            const std::size_t closes = ServerCloses().size();
            Control(std::string("badframe ") + c.frame);
            ASSERT_TRUE(WaitUntil([&] { return ServerCloses().size() > closes; }, kPatience))
                << c.frame;
            ASSERT_TRUE(WaitUntil(
                [&] {
                    return TransportLog("OnClose", "debug", "ControlPanel connection closed")
                               .size() >= round;
                },
                kPatience))
                << c.frame;
        }
        EXPECT_EQ(TransportLog("OnClose", "warning", warning, true).size(), 1u) << c.frame;
    }
}

// The first attempt to open wins even when its handshake takes longer than the retry
// interval; the attempts started meanwhile are ended, not left open beside it.
TEST_F(TransportTest, HandshakeSlowerThanTheRetryIntervalCompletes) {
    Control("delay 1500");
    StartClient();
    ASSERT_TRUE(WaitUntil([&] { return Connected(); }, kPatience));
    EXPECT_TRUE(StaysConnected(3s));
    EXPECT_EQ(server_->OpenConnections(), 1u);
    ExpectOneNotification();
}

// An older attempt that fails after a newer one has opened must not clear the flag, or the
// keeper would open yet another connection beside the one that works.
TEST_F(TransportTest, LateFailureOfAnOlderAttemptKeepsTheConnection) {
    Control("delay 2500 fail");
    StartClient();
    ASSERT_TRUE(WaitUntil([&] { return ServerHolds(1); }, kPatience));
    Control("delay 0");
    ASSERT_TRUE(WaitUntil([&] { return Connected(); }, kPatience));
    EXPECT_TRUE(StaysConnected(3s));
    EXPECT_EQ(server_->OpenConnections(), 1u);
    ExpectOneNotification();
}

// A service that keeps the connection open but stops reading must not make the panel hold
// every request for it: past the bound Send refuses, with one warning, until it reads again.
TEST_F(TransportTest, SendRefusesWhileTooMuchWaitsForAServiceThatStoppedReading) {
    TransportSettings settings;
    // Each poll tells the bound what the service took meanwhile; a second is long enough for
    // the refusals below to meet no news, and short enough for the end of the stall.
    settings.pollInterval = 1s;
    settings.silenceLimit = std::chrono::hours(1);  // this test is about the queue alone
    WebsocketppClient& client = StartClient(settings);
    ASSERT_TRUE(WaitUntil([&] { return Connected(); }, kPatience));
    Control("stall on");
    // Past what the two kernel buffers take, the library's queue grows: without a bound, for
    // ever. 64 MiB is far above both buffers and the bound together. Chunks are offered until
    // three polls in a row found no room: the kernel buffers are full, nothing drains.
    const std::string chunk(64 << 10, 'x');
    std::size_t accepted = 0;
    std::size_t warnings = 0;
    bool refused = false;
    auto lastAccepted = std::chrono::steady_clock::now();
    while (accepted < (std::size_t{64} << 20) &&
           std::chrono::steady_clock::now() - lastAccepted < 3s) {
        if (client.Send(chunk)) {
            accepted += chunk.size();
            lastAccepted = std::chrono::steady_clock::now();
            continue;
        }
        if (!refused) {
            // Read now: the chunks' debug lines soon rotate it out of the file.
            refused = true;
            warnings =
                TransportLog("Send", "warning", "ControlPanel send queue full (", true).size();
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(warnings, 1u);
    EXPECT_LT(accepted, std::size_t{64} << 20) << "Send never refused";
    // Short requests fill what room is left; each costs more than its few bytes.
    int requests = 0;
    while (requests < 100000 && client.Send("GetDevices")) {
        ++requests;
    }
    EXPECT_LT(requests, 100000) << "short requests were never refused";
    // A poll may still find that the kernel took a little more (a slow network thread, a send
    // buffer that grew), so a few of these may go through: counted are the refusals.
    MarkLog();
    int refusals = 0;
    for (int attempt = 0; refusals < 100 && attempt < 100000; ++attempt) {
        if (!client.Send("GetDevices")) {
            ++refusals;
        }
    }
    EXPECT_EQ(refusals, 100);
    // Warned once per connection, not once per refusal.
    EXPECT_TRUE(TransportLog("Send", "warning", "ControlPanel send queue full (", true).empty());
    EXPECT_TRUE(client.IsConnected());

    // Once the service reads again, requests go through as before.
    Control("stall off");
    ASSERT_TRUE(WaitUntil([&] { return client.Send("GetServerInfo"); }, kPatience));
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::vector<std::string> received = Received();
            return !received.empty() && received.back().find("4.1.0") != std::string::npos;
        },
        kPatience));
}

// The requests of one update, as the panel sends them each second.
const std::vector<std::string> kTick = {
    "GetDevices",      "GetAllowImages",         "GetServerInfo", "GetPause:3",
    "GetDeviceInfo:3", "GetCameraOrientation:3", "GetImageMask:3"};

// What the service must receive for one tick: its requests as text frames, in order.
std::vector<Frame> TickFrames() {
    std::vector<Frame> frames;
    for (const std::string& request : kTick) {
        frames.push_back({true, request});
    }
    return frames;
}

// Sends made while the network thread is busy wait for it together and cost it one wake when
// it is free, arriving complete and in order; a send on its own still goes out at once.
TEST_F(TransportTest, ABurstOfSendsReachesTheServiceInOrderInOneBatch) {
    // The network thread is held in the message handler while the burst is sent.
    std::mutex holdMutex;
    std::condition_variable holdChanged;
    bool held = false;
    bool released = false;
    onMessage_ = [&](const std::string& message) {
        if (message.find("\"hold\"") == std::string::npos) {
            return;
        }
        std::unique_lock<std::mutex> lock(holdMutex);
        held = true;
        holdChanged.notify_all();
        holdChanged.wait(lock, [&] { return released; });
    };
    WebsocketppClient& client = StartClient();
    ASSERT_TRUE(WaitUntil([&] { return Connected(); }, kPatience));
    Control("notify hold");
    {
        std::unique_lock<std::mutex> lock(holdMutex);
        ASSERT_TRUE(holdChanged.wait_for(lock, kPatience, [&] { return held; }));
    }
    const std::size_t batchesBefore = client.SendBatches();
    for (const std::string& request : kTick) {
        EXPECT_TRUE(client.Send(request));
    }
    {
        std::lock_guard<std::mutex> lock(holdMutex);
        released = true;
        holdChanged.notify_all();
    }
    std::vector<Frame> expected = TickFrames();
    ASSERT_TRUE(WaitUntil([&] { return Frames().size() >= expected.size(); }, kPatience));
    EXPECT_EQ(Frames(), expected);
    EXPECT_EQ(client.SendBatches() - batchesBefore, 1u);

    // Alone, each send is taken by a wake of its own and none waits for a later one.
    for (const char* request : {"GetExposure", "GetPulseWidth"}) {
        const std::size_t before = client.SendBatches();
        EXPECT_TRUE(client.Send(request));
        expected.push_back({true, request});
        ASSERT_TRUE(WaitUntil([&] { return Frames().size() == expected.size(); }, kPatience));
        EXPECT_EQ(client.SendBatches() - before, 1u);
    }
    EXPECT_EQ(Frames(), expected);
    EXPECT_EQ(TransportLog("Send", "debug", "ControlPanel sending message: ", true).size(),
              expected.size());
}

// Sends within a batch wait for its end, even while the network thread is free, and then go
// to it as one batch, complete and in order.
TEST_F(TransportTest, SendsOfABatchWaitForItsEndAndGoAsOne) {
    WebsocketppClient& client = StartClient();
    ASSERT_TRUE(WaitUntil([&] { return Connected(); }, kPatience));
    const std::size_t batchesBefore = client.SendBatches();
    client.BeginBatch();
    for (const std::string& request : kTick) {
        EXPECT_TRUE(client.Send(request));
    }
    // The network thread handles this notification after any wake-up sent before it, so an
    // unheld send would have been taken by now.
    Control("notify marker");
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::vector<std::string> received = Received();
            return std::any_of(received.begin(), received.end(), [](const std::string& m) {
                return m.find("marker") != std::string::npos;
            });
        },
        kPatience));
    EXPECT_EQ(client.SendBatches(), batchesBefore);
    client.EndBatch();
    std::vector<Frame> expected = TickFrames();
    ASSERT_TRUE(WaitUntil([&] { return Frames().size() >= expected.size(); }, kPatience));
    EXPECT_EQ(Frames(), expected);
    EXPECT_EQ(client.SendBatches() - batchesBefore, 1u);
}

// Answers prove the service alive, so a connection that keeps getting them is not pinged; one
// that falls quiet is pinged again at the keeper's pace.
TEST_F(TransportTest, PingsOnlyAConnectionThatHasFallenQuiet) {
    TransportSettings settings;
    settings.pollInterval = 1s;
    WebsocketppClient& client = StartClient(settings);
    ASSERT_TRUE(WaitUntil([&] { return Connected(); }, kPatience));
    // The first check may come before the first answer.
    ASSERT_TRUE(client.Send("GetServerInfo"));
    ASSERT_TRUE(WaitUntil([&] { return !Received().empty(); }, kPatience));
    const int pingsBefore = pings_;
    // Each request as soon as the last was answered: a stall of a whole interval is needed for
    // the keeper to find the connection quiet. Several of its checks pass meanwhile.
    const auto end = std::chrono::steady_clock::now() + 4 * settings.pollInterval;
    while (std::chrono::steady_clock::now() < end) {
        const std::size_t answered = Received().size();
        ASSERT_TRUE(client.Send("GetServerInfo"));
        ASSERT_TRUE(WaitUntil([&] { return Received().size() > answered; }, kPatience));
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(pings_ - pingsBefore, 0);
    EXPECT_TRUE(WaitUntil([&] { return pings_ > pingsBefore; }, kPatience));
    EXPECT_TRUE(client.IsConnected());
}

struct SilentCase {
    const char* name;
    const char* on;
    const char* off;
    bool asking;          // requests keep going out while the service is silent
    bool binary;          // the service sends binary frames meanwhile
    bool closes;          // the connection is given up on
    const char* warning;  // how the give-up is logged, when only one way fits
};

void PrintTo(const SilentCase& c, std::ostream* os) {
    *os << c.name;
}

class TransportSilenceTest : public TransportTest,
                             public ::testing::WithParamInterface<SilentCase> {
protected:
    // Give-ups logged at `level` since the last mark, for silence or for unanswered requests.
    std::vector<std::string> GiveUps(const std::string& level) {
        std::vector<std::string> lines =
            TransportLog("KeepAlive", level, "ControlPanel connection silent for ", true);
        for (std::string& line :
             TransportLog("KeepAlive", level, "ControlPanel service answered none of ", true)) {
            lines.push_back(std::move(line));
        }
        return lines;
    }
};

constexpr const char* kUnanswered = "ControlPanel service answered none of ";

// A service that answers neither requests nor pings, or answers pings but no requests while
// it is asked, is given up on, logged once however often it happens again, and reconnected to
// once it answers again. Pings answered keep a connection nobody asks anything.
TEST_P(TransportSilenceTest, GivesUpOnAServiceThatAnswersNothingItIsAsked) {
    const SilentCase& c = GetParam();
    TransportSettings settings;
    settings.pollInterval = 100ms;
    settings.retryInterval = 100ms;
    settings.silenceLimit = 1s;
    StartClient(settings);
    ASSERT_TRUE(WaitUntil([&] { return Connected(); }, kPatience));
    EXPECT_TRUE(StaysConnected(2s));  // pings answered, nothing else asked
    MarkLog();

    Control(c.on);
    // What goes out is no sign of life: only what comes back is.
    std::atomic<bool> asking{true};
    std::thread asker([&] {
        while (asking) {
            if (c.asking) {
                client_->Send("GetServerInfo");
            }
            if (c.binary) {
                server_->Control("binary x");
            }
            std::this_thread::sleep_for(50ms);
        }
    });
    if (!c.closes) {
        // Pinged well past the silence limit, and every ping answered.
        const int pingsBefore = pings_;
        const bool pinged = WaitUntil([&] { return pings_ - pingsBefore > 15; }, kPatience);
        asking = false;
        asker.join();
        ASSERT_TRUE(pinged);
        EXPECT_TRUE(Connected());
        EXPECT_EQ(ServerOpens(), 1u);
        EXPECT_TRUE(GiveUps("warning").empty());
        Control(c.off);
        return;
    }
    // Given up on twice: once on the first connection, then on one made after it.
    const bool again = WaitUntil([&] { return !GiveUps("debug").empty(); }, kPatience);
    asking = false;
    asker.join();
    ASSERT_TRUE(again) << ::testing::PrintToString(GiveUps("warning"));
    const std::vector<std::string> warnings = GiveUps("warning");
    ASSERT_EQ(warnings.size(), 1u);
    if (c.warning != nullptr) {
        EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find(" requests (GetServerInfo ("), std::string::npos) << warnings[0];
    }
    Control(c.off);
    // A stalled connection is dropped by the server only now, perhaps one the keeper made
    // meanwhile; the flag may still show it for a moment, so a later connection is awaited.
    Control("drop");
    const std::size_t opensAtDrop = ServerOpens();
    ASSERT_TRUE(WaitUntil([&] { return ServerOpens() > opensAtDrop && Connected(); }, kPatience));
    EXPECT_TRUE(StaysConnected(2s));
    ExpectOneNotification();
}

INSTANTIATE_TEST_SUITE_P(
    Services, TransportSilenceTest,
    ::testing::Values(
        SilentCase{"StopsAnswering", "mute on", "mute off", false, false, true, nullptr},
        SilentCase{"StopsReading", "stall on", "stall off", false, false, true, nullptr},
        SilentCase{"StopsAnsweringWhileAsked", "mute on", "mute off", true, false, true, nullptr},
        SilentCase{"StopsReadingWhileAsked", "stall on", "stall off", true, false, true, nullptr},
        SilentCase{"HangsWhileAsked", "hang on", "hang off", true, false, true, kUnanswered},
        SilentCase{"HangsSendingBinaryWhileAsked", "hang on", "hang off", true, true, true,
                   kUnanswered},
        SilentCase{"HangsUnasked", "hang on", "hang off", false, false, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A message far beyond any real one ends the connection instead of being taken in whole.
TEST_F(TransportTest, RefusesAMessageLargerThanTheBound) {
    StartClient();
    ASSERT_TRUE(WaitUntil([&] { return Connected(); }, kPatience));
    Control("big 3000000");
    ASSERT_TRUE(WaitUntil([&] { return !Received().empty(); }, kPatience));
    EXPECT_EQ(Received().back().size(), 3000000u + std::string(R"({"notification":""})").size());

    MarkLog();
    Control("big 5000000");
    ASSERT_TRUE(WaitUntil(
        [&] { return !TransportLog("OnClose", "debug", "ControlPanel connection closed").empty(); },
        kPatience));
    EXPECT_EQ(Received().size(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return Connected(); }, kPatience));
    ExpectOneNotification();
}

enum class StopWhen { KeeperAsleep, HandshakePending, Connected };

struct StopCase {
    const char* name;
    const char* serverSetup;
    StopWhen when;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class TransportStopTest : public TransportTest, public ::testing::WithParamInterface<StopCase> {};

// Destruction wakes the keeper instead of waiting out its sleep, and does not wait for
// connections still in their handshake (held back here far longer than the bound). The
// keeper's waits last an hour here, so a destruction that ends at all ended them early; the
// bound only keeps a broken build from hanging the suite. How fast destruction really is, the
// benchmark measures.
TEST_P(TransportStopTest, DestructionEndsTheKeepersWaitEarly) {
    Control(GetParam().serverSetup);
    TransportSettings settings;
    settings.retryInterval = std::chrono::hours(1);
    settings.pollInterval = std::chrono::hours(1);
    StartClient(settings);
    switch (GetParam().when) {
        case StopWhen::KeeperAsleep:  // an attempt has failed and the keeper waits to retry
            ASSERT_TRUE(WaitUntil(
                [&] {
                    return !TransportLog("OnFail", "debug", "ControlPanel connection failed")
                                .empty();
                },
                kPatience));
            break;
        case StopWhen::HandshakePending:
            ASSERT_TRUE(WaitUntil([&] { return !ServerHolds(0); }, kPatience));
            break;
        case StopWhen::Connected:
            ASSERT_TRUE(WaitUntil([&] { return Connected(); }, kPatience));
            break;
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool destroyed = false;
    std::thread destroyer([&] {
        client_.reset();
        std::lock_guard<std::mutex> lock(mutex);
        destroyed = true;
        changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    if (!changed.wait_for(lock, kPatience, [&] { return destroyed; })) {
        // The destroyer would sit in the keeper's hour-long wait: no way to end this test.
        std::fprintf(stderr, "destruction still waits for the keeper after %lld s\n",
                     static_cast<long long>(kPatience.count()));
        std::abort();
    }
    lock.unlock();
    destroyer.join();
}

INSTANTIATE_TEST_SUITE_P(Cases, TransportStopTest,
                         ::testing::Values(StopCase{"NoService", "stop", StopWhen::KeeperAsleep},
                                           StopCase{"HandshakePending", "delay 10000",
                                                    StopWhen::HandshakePending},
                                           StopCase{"Connected", "status", StopWhen::Connected}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesk

int main(int argc, char** argv) {
    // Each run logs at debug level into a folder of its own, read back by the tests.
    const testsupport::TempDir logs;
    vesk::g_logDir = logs.Path();
    setenv("KESTOR_LOGDIR", logs.Path().c_str(), 1);
    setenv("KESTOR_LOG_LEVEL", "debug", 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
