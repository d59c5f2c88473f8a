// Request/response round trips on loopback through WebsocketppClient and through a bare
// websocketpp client, against the simulator's server in this process; how soon a
// WebsocketppClient connects, at start and after the service comes back; and how long it takes
// to destroy with no service, with a handshake pending and with an open connection.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include "ControlPanel/ControlClient/WebsocketppClient.h"
#include "EventLog.h"
#include "SimServer.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kRequest = "GetServerInfo";

// Counts answers; the benchmark thread waits for each one.
class Answers {
public:
    void Arrived() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++count_;
        }
        changed_.notify_one();
    }

    bool WaitFor(long count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return count_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    long count_ = 0;
};

struct Service {
    vesk::sim::EventLog log{[](const std::string&) {}};
    vesk::sim::SimServer server{log};
    std::uint16_t port = 0;

    Service() {
        port = server.Listen(0);
        server.Start();
    }
    std::string Uri() const { return "ws://127.0.0.1:" + std::to_string(port); }
};

double g_bareSecondsPerTrip = 0.0;  // set by the bare benchmark, which runs first

void RecordRate(benchmark::State& state, Clock::duration elapsed) {
    state.SetItemsProcessed(state.iterations());
    const double perTrip =
        std::chrono::duration<double>(elapsed).count() / static_cast<double>(state.iterations());
    if (g_bareSecondsPerTrip > 0.0) {
        state.counters["vs_bare"] = perTrip / g_bareSecondsPerTrip;
    }
}

void BM_BareWebsocketppRoundTrip(benchmark::State& state) {
    using Endpoint = websocketpp::client<websocketpp::config::asio_client>;
    Service service;
    Answers answers;
    Endpoint endpoint;
    endpoint.clear_access_channels(websocketpp::log::alevel::all);
    endpoint.init_asio();
    endpoint.start_perpetual();
    std::thread loop([&] { endpoint.run(); });

    std::mutex openMutex;
    std::condition_variable opened;
    bool open = false;
    websocketpp::lib::error_code ec;
    Endpoint::connection_ptr con = endpoint.get_connection(service.Uri(), ec);
    con->set_open_handler([&](websocketpp::connection_hdl) {
        std::lock_guard<std::mutex> lock(openMutex);
        open = true;
        opened.notify_one();
    });
    con->set_message_handler(
        [&](websocketpp::connection_hdl, Endpoint::message_ptr) { answers.Arrived(); });
    endpoint.connect(con);
    {
        std::unique_lock<std::mutex> lock(openMutex);
        if (!opened.wait_for(lock, std::chrono::seconds(5), [&] { return open; })) {
            state.SkipWithError("no connection");
        }
    }

    long trips = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        endpoint.send(con->get_handle(), kRequest, websocketpp::frame::opcode::text, ec);
        if (ec || !answers.WaitFor(++trips)) {
            state.SkipWithError("no answer");
            break;
        }
    }
    const auto elapsed = Clock::now() - start;
    g_bareSecondsPerTrip =
        std::chrono::duration<double>(elapsed).count() /
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.SetItemsProcessed(state.iterations());

    endpoint.stop_perpetual();
    endpoint.stop();
    loop.join();
}
BENCHMARK(BM_BareWebsocketppRoundTrip)->UseRealTime();

void BM_WebsocketppClientRoundTrip(benchmark::State& state) {
    Service service;
    Answers answers;
    vesk::WebsocketppClient client(service.Uri());
    client.SetMessageHandler([&](const std::string&) { answers.Arrived(); });
    client.Start();
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!client.IsConnected() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!client.IsConnected()) {
        state.SkipWithError("no connection");
    }

    long trips = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        if (!client.Send(kRequest) || !answers.WaitFor(++trips)) {
            state.SkipWithError("no answer");
            break;
        }
    }
    RecordRate(state, Clock::now() - start);
}
BENCHMARK(BM_WebsocketppClientRoundTrip)->UseRealTime();

bool WaitConnected(vesk::WebsocketppClient& client, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!client.IsConnected()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// From Start() to the open connection: the keeper's first attempt goes out at once.
void BM_FirstConnection(benchmark::State& state) {
    Service service;
    for (auto _ : state) {
        vesk::WebsocketppClient client(service.Uri());
        const auto start = Clock::now();
        client.Start();
        if (!WaitConnected(client, std::chrono::seconds(10))) {
            state.SkipWithError("no connection");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_FirstConnection)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// From the service listening again to the open connection, while the keeper retries once a
// second: about half a second on average, never much more than one.
void BM_ConnectAfterServiceStarts(benchmark::State& state) {
    Service service;
    int round = 0;
    for (auto _ : state) {
        service.server.Control("stop");
        vesk::WebsocketppClient client(service.Uri());
        client.Start();
        // Each round starts listening at another point of the keeper's one-second cycle.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100 + 170 * (round++ % 6)));
        service.server.Control("start");
        const auto start = Clock::now();
        if (!WaitConnected(client, std::chrono::seconds(10))) {
            state.SkipWithError("no connection");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_ConnectAfterServiceStarts)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

enum class StopAt { NoService, HandshakePending, Connected };

// Destruction only; each object is first started and brought into the state named by the
// argument. Without the keeper's wake-up it would wait out a sleep of up to two seconds.
void BM_Destroy(benchmark::State& state) {
    const auto at = static_cast<StopAt>(state.range(0));
    Service service;
    if (at == StopAt::NoService) {
        service.server.Control("stop");
    } else if (at == StopAt::HandshakePending) {
        service.server.Control("delay 10000");
    }
    for (auto _ : state) {
        auto client = std::make_unique<vesk::WebsocketppClient>(service.Uri());
        client->Start();
        if (at == StopAt::Connected) {
            if (!WaitConnected(*client, std::chrono::seconds(10))) {
                state.SkipWithError("no connection");
                break;
            }
        } else {
            // The first attempt has failed, or waits for its handshake; the keeper sleeps.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const auto start = Clock::now();
        client.reset();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_Destroy)
    ->ArgName("state")
    ->Arg(static_cast<int>(StopAt::NoService))
    ->Arg(static_cast<int>(StopAt::HandshakePending))
    ->Arg(static_cast<int>(StopAt::Connected))
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(30);

long ResidentKib() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    long kib = 0;
    char line[256];
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "VmRSS: %ld", &kib) == 1) {
            break;
        }
    }
    if (status != nullptr) {
        std::fclose(status);
    }
    return kib;
}

// A million requests to a service that keeps the connection open but reads nothing: what
// they cost the process, and how many Send took before it refused.
void BM_MillionSendsToAServiceThatStoppedReading(benchmark::State& state) {
    for (auto _ : state) {
        Service service;
        vesk::TransportSettings settings;
        settings.silenceLimit = std::chrono::hours(1);  // the queue alone
        vesk::WebsocketppClient client(service.Uri(), settings);
        client.SetMessageHandler([](const std::string&) {});
        client.Start();
        if (!WaitConnected(client, std::chrono::seconds(10))) {
            state.SkipWithError("no connection");
            break;
        }
        service.server.Control("stall on");
        const long before = ResidentKib();
        long accepted = 0;
        for (int i = 0; i < 1000000; ++i) {
            accepted += client.Send("GetCameraOrientation:1") ? 1 : 0;
        }
        state.counters["grown_kib"] = static_cast<double>(ResidentKib() - before);
        state.counters["accepted"] = static_cast<double>(accepted);
        service.server.Control("stall off");
    }
}
BENCHMARK(BM_MillionSendsToAServiceThatStoppedReading)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    // Anything the transport logs goes to a folder of this run, not the user's.
    std::string dir = (std::filesystem::temp_directory_path() / "vesk-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) != nullptr) {
        setenv("KESTOR_LOGDIR", dir.c_str(), 1);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
