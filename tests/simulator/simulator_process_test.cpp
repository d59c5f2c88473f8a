// The vesk-simulator executable as scripts and other tests use it: options, the listening
// line, requests over WebSocket, the event log and the control input.
#include <gtest/gtest.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "SimProcess.h"
#include "TestSupport.h"
#include "WsTestClient.h"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Uri(int port) {
    return "ws://127.0.0.1:" + std::to_string(port);
}

// "2026-12-22T00:00:00.123 " at the start of `line`.
bool HasTimestamp(const std::string& line) {
    static const std::string shape = "dddd-dd-ddTdd:dd:dd.ddd ";
    if (line.size() < shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (shape[i] == 'd' ? !digit : line[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

// An event-log line whose text after the timestamp is exactly `event`.
SimProcess::LineTest LogLine(const std::string& event) {
    return
        [event](const std::string& line) { return HasTimestamp(line) && line.substr(24) == event; };
}

// An event-log line whose text after the timestamp begins with `prefix` and ends with `suffix`.
SimProcess::LineTest LogLine(const std::string& prefix, const std::string& suffix) {
    return [prefix, suffix](const std::string& line) {
        if (!HasTimestamp(line)) {
            return false;
        }
        const std::string event = line.substr(24);
        return event.size() >= prefix.size() + suffix.size() && event.rfind(prefix, 0) == 0 &&
               event.compare(event.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
}

class SimulatorProcessTest : public ::testing::Test {
protected:
    void StartSimulator(std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"--port", "0"});
        sim_ = std::make_unique<SimProcess>(VESK_SIMULATOR_BINARY, args);
        ASSERT_TRUE(sim_->Started());
        port_ = sim_->Port();
        ASSERT_GT(port_, 0);
    }

    // Sends a control line and waits until the simulator has logged that it ran it.
    void Control(const std::string& line) {
        const std::size_t from = sim_->Lines().size();
        sim_->Write(line);
        ASSERT_TRUE(sim_->WaitForLine(
            [](const std::string& l) {
                return HasTimestamp(l) &&
                       (l.compare(24, 8, "control ") == 0 || l.compare(24, 6, "error ") == 0);
            },
            from))
            << line;
    }

    std::string Ask(WsTestClient& client, const std::string& request) {
        EXPECT_TRUE(client.Send(request));
        return client.Next().value_or("<no answer>");
    }

    std::unique_ptr<SimProcess> sim_;
    int port_ = 0;
};

TEST_F(SimulatorProcessTest, AnswersOverWebSocketAndLogsEveryRequestWithATimestamp) {
    StartSimulator();
    WsTestClient client;
    ASSERT_TRUE(client.Connect(Uri(port_)));
    EXPECT_EQ(Ask(client, "GetPause:1"),
              R"({"request":"GetPause:1","value":{"device_id":1,"paused":false}})");
    EXPECT_EQ(Ask(client, "GetExposure"), "Exposure=8000");
    ASSERT_TRUE(client.Send("SetPause:1,true"));
    EXPECT_EQ(Ask(client, "GetPause:1"),
              R"({"request":"GetPause:1","value":{"device_id":1,"paused":true}})");

    auto line = sim_->WaitForLine(LogLine("recv GetPause:1"));
    ASSERT_TRUE(line);
    line = sim_->WaitForLine(LogLine("recv GetExposure"), *line + 1);
    ASSERT_TRUE(line);
    line = sim_->WaitForLine(LogLine("recv SetPause:1,true"), *line + 1);
    ASSERT_TRUE(line);
    EXPECT_TRUE(sim_->WaitForLine(LogLine("recv GetPause:1"), *line + 1));
}

TEST_F(SimulatorProcessTest, IsSteeredFromStandardInput) {
    StartSimulator();
    WsTestClient client;
    ASSERT_TRUE(client.Connect(Uri(port_)));
    Control("add 2 FakeCaptureDevice");
    Control("remove 1");
    Control("clients 2 4");
    EXPECT_EQ(Ask(client, "GetDevices"),
              R"({"request":"GetDevices","value":[)"
              R"({"id":2,"type":"FakeCaptureDevice","streaming":true,"clients":4}]})");

    Control("notify Camera disconnected, check the cable");
    EXPECT_EQ(client.Next(), R"({"notification":"Camera disconnected, check the cable"})");

    // A bad control line is reported and changes nothing.
    const std::size_t from = sim_->Lines().size();
    sim_->Write("remove 99");
    EXPECT_TRUE(sim_->WaitForLine(LogLine("error control: no device with id 99"), from));
    EXPECT_EQ(Ask(client, "GetPause:2"),
              R"({"request":"GetPause:2","value":{"device_id":2,"paused":false}})");

    sim_->Write("quit");
    EXPECT_EQ(sim_->WaitExit(), 0);
}

TEST_F(SimulatorProcessTest, StopsAndRestartsListeningAndDropsConnections) {
    StartSimulator();
    WsTestClient first;
    ASSERT_TRUE(first.Connect(Uri(port_)));

    Control("stop");
    {
        WsTestClient refused;
        EXPECT_FALSE(refused.Connect(Uri(port_)));
    }
    // Connections made before the stop keep being served.
    EXPECT_EQ(Ask(first, "GetAllowImages"),
              R"({"request":"GetAllowImages","value":{"allow_images":true}})");

    Control("start");
    WsTestClient second;
    ASSERT_TRUE(second.Connect(Uri(port_)));

    Control("drop");
    EXPECT_TRUE(first.WaitClosed());
    EXPECT_TRUE(second.WaitClosed());
}

// A plain TCP connection to the simulator, for a handshake a test writes itself.
class RawConnection {
public:
    explicit RawConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval patience{static_cast<time_t>(kSimPatience.count()), 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    }
    ~RawConnection() { close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool Connected() const { return connected_; }
    void Send(const std::string& text) { send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }

    // Everything received until the peer closes (or resets) the connection; nothing if it
    // stays open past the receive bound.
    std::optional<std::string> UntilClosed() {
        std::string received;
        char buffer[1024];
        for (;;) {
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                received.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno == ECONNRESET) {
                return received;
            } else {
                return std::nullopt;
            }
        }
    }

private:
    int fd_;
    bool connected_ = false;
};

// A connection still in its handshake is dropped too: its peer may already hold the answer and
// count it open. Here the request is only half sent when the drop comes, and the rest after it
// must get no answer.
TEST_F(SimulatorProcessTest, DropClosesConnectionsStillInTheirHandshake) {
    StartSimulator();
    RawConnection halfway(port_);
    ASSERT_TRUE(halfway.Connected());
    halfway.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                 "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n");
    // Connections are accepted in turn: once this one is open, the simulator has taken the
    // half-sent one and is reading its request.
    WsTestClient opened;
    ASSERT_TRUE(opened.Connect(Uri(port_)));

    Control("drop");
    EXPECT_TRUE(opened.WaitClosed());
    halfway.Send("Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    EXPECT_EQ(halfway.UntilClosed(), std::string());
}

// Whether this process could take `port` for itself.
bool PortIsFree(int port) {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool free = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return free;
}

// While stopped, the port stays the simulator's: tests that run beside it and ask for any free
// port must not be handed this one before "start" binds it again.
TEST_F(SimulatorProcessTest, KeepsItsPortWhileStopped) {
    StartSimulator();
    Control("stop");
    {
        WsTestClient refused;
        EXPECT_FALSE(refused.Connect(Uri(port_)));
    }
    EXPECT_FALSE(PortIsFree(port_));
    Control("start");
    WsTestClient client;
    ASSERT_TRUE(client.Connect(Uri(port_)));
    EXPECT_EQ(Ask(client, "GetExposure"), "Exposure=8000");
}

TEST_F(SimulatorProcessTest, DelaysOrFailsHandshakesOnRequest) {
    StartSimulator();
    Control("delay 800");
    WsTestClient slow;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(slow.Connect(Uri(port_)));
    // Not a speed check: the handshake must not have been answered before the delay ran out.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 700ms);

    Control("delay 100 fail");
    WsTestClient failing;
    EXPECT_FALSE(failing.Connect(Uri(port_)));
    EXPECT_TRUE(sim_->WaitForLine(LogLine("drop handshake not answered")));
}

// Whatever arrives, the simulator logs it on one line, refuses what it does not understand
// and keeps serving.
TEST_F(SimulatorProcessTest, SurvivesGarbage) {
    StartSimulator();
    std::mt19937 random(20261222);
    std::uniform_int_distribution<int> length(0, 300);
    std::uniform_int_distribution<int> printable(0x20, 0x7e);
    std::uniform_int_distribution<int> anyByte(0, 255);
    const std::vector<std::string> fixed = {
        "",
        "GetPause:",
        "SetImageMask:{{{{",
        "SetImageMask:" + std::string(1'000'000, '['),  // would overflow a recursive parser
        ":",
        "GetDevices\n",
        "SetPause:1,true,false",
        "GetPause:-2147483649",
        std::string(70000, 'x'),
    };
    {
        WsTestClient client;
        ASSERT_TRUE(client.Connect(Uri(port_)));
        for (const std::string& text : fixed) {
            ASSERT_TRUE(client.Send(text));
        }
        for (int i = 0; i < 200; ++i) {
            std::string text(static_cast<std::size_t>(length(random)), ' ');
            for (char& c : text) {
                c = static_cast<char>(i % 2 == 0 ? printable(random) : anyByte(random));
            }
            // Odd rounds are binary frames of any bytes; even ones printable text.
            ASSERT_TRUE(client.Send(text, i % 2 == 0 ? websocketpp::frame::opcode::text
                                                     : websocketpp::frame::opcode::binary));
        }
        ASSERT_TRUE(client.Send("GetServerInfo"));
        std::optional<std::string> answer;
        while ((answer = client.Next()) && answer->find("GetServerInfo") == std::string::npos) {
        }
        EXPECT_TRUE(answer) << "the simulator stopped answering";
    }
    WsTestClient after;
    ASSERT_TRUE(after.Connect(Uri(port_)));
    EXPECT_EQ(Ask(after, "GetServerInfo"),
              R"({"request":"GetServerInfo","value":{"server_version":"4.1.0"}})");

    EXPECT_TRUE(sim_->WaitForLine(LogLine(R"(recv GetDevices\n)")));
    EXPECT_TRUE(sim_->WaitForLine(LogLine("error empty request")));
    EXPECT_TRUE(sim_->WaitForLine(LogLine("error binary frame of ", " bytes ignored")));
    for (const std::string& line : sim_->Lines()) {
        EXPECT_TRUE(HasTimestamp(line) || line.rfind("listening on ", 0) == 0) << line;
    }
}

// A torrent sends numbered notifications as fast as the client reads them, answers requests
// in between, and tells how many it sent once it ends: every one of them, in order, no more.
TEST_F(SimulatorProcessTest, TorrentSendsNumberedNotificationsUntilItEnds) {
    StartSimulator();
    WsTestClient client;
    ASSERT_TRUE(client.Connect(Uri(port_)));
    Control("torrent 600000 flood");
    for (const char* expected : {"flood 1", "flood 2", "flood 3"}) {
        EXPECT_EQ(client.Next(), std::string(R"({"notification":")") + expected + "\"}");
    }
    ASSERT_TRUE(client.Send("GetServerInfo"));
    const std::string answer = R"({"request":"GetServerInfo","value":{"server_version":"4.1.0"}})";
    long long next = 4;
    std::optional<std::string> message;
    const auto takeNotifications = [&] {
        while ((message = client.Next()) && *message != answer) {
            ASSERT_EQ(*message, R"({"notification":"flood )" + std::to_string(next) + "\"}");
            ++next;
        }
        ASSERT_TRUE(message) << "no answer after flood " << next - 1;
    };
    takeNotifications();

    const std::size_t from = sim_->Lines().size();
    sim_->Write("torrent 0");
    const auto ended = sim_->WaitForLine(LogLine("torrent ", " notifications sent"), from);
    ASSERT_TRUE(ended);
    const long long sent = std::stoll(sim_->Lines()[*ended].substr(24 + 8));  // after "torrent "
    ASSERT_TRUE(client.Send("GetServerInfo"));
    takeNotifications();
    EXPECT_EQ(next - 1, sent);
}

TEST_F(SimulatorProcessTest, KeepsRunningAtEndOfInputUnlessAskedToExit) {
    StartSimulator();
    sim_->CloseStdin();
    WsTestClient client;
    ASSERT_TRUE(client.Connect(Uri(port_)));
    EXPECT_EQ(Ask(client, "GetExposure"), "Exposure=8000");
    EXPECT_FALSE(sim_->WaitExit(300ms));
    sim_->Signal(SIGTERM);
    EXPECT_EQ(sim_->WaitExit(), 0);

    StartSimulator({"--exit-on-eof"});
    sim_->CloseStdin();
    EXPECT_EQ(sim_->WaitExit(), 0);
}

TEST_F(SimulatorProcessTest, WritesTheEventLogToAFileWhenAsked) {
    const testsupport::TempDir dir;
    const fs::path log = dir / "events.log";
    StartSimulator({"--log", log.string()});
    {
        WsTestClient client;
        ASSERT_TRUE(client.Connect(Uri(port_)));
        ASSERT_EQ(Ask(client, "GetPulseWidth"), "LedPulseWidth=120.5");
    }
    sim_->Write("quit");
    ASSERT_EQ(sim_->WaitExit(), 0);

    std::ifstream file(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), LogLine("recv GetPulseWidth")));
    // Standard output keeps only the listening line.
    for (const std::string& line : sim_->Lines()) {
        EXPECT_EQ(line.rfind("listening on 127.0.0.1:", 0), 0u) << line;
    }
}

struct BadStart {
    std::vector<std::string> args;
    int exitCode;
};

TEST(SimulatorOptionsTest, RejectsBadCommandLinesAndTakenPorts) {
    // A port that is certainly taken: one this process listens on.
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t size = sizeof address;
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size);
    const std::string taken = std::to_string(ntohs(address.sin_port));

    const std::vector<BadStart> table = {
        {{"--port", "abc"}, 2},
        {{"--port", "70000"}, 2},
        {{"--port"}, 2},
        {{"--delay", "-1"}, 2},
        {{"--bogus"}, 2},
        {{"--port", taken}, 1},
        {{"--log", "/nonexistent-dir/x.log"}, 1},
    };
    for (const BadStart& c : table) {
        SimProcess sim(VESK_SIMULATOR_BINARY, c.args);
        ASSERT_TRUE(sim.Started());
        EXPECT_EQ(sim.WaitExit(), c.exitCode) << c.args.front();
    }
    close(holder);

    SimProcess help(VESK_SIMULATOR_BINARY, {"--help"});
    EXPECT_EQ(help.WaitExit(), 0);
    EXPECT_TRUE(help.WaitForLine(
        [](const std::string& line) { return line.rfind("  delay MS [fail]", 0) == 0; }));
}

}  // namespace
}  // namespace vesk::test
