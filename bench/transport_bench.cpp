// Request/response round trips on loopback through WebsocketppClient and through a bare
// websocketpp client, against the simulator's server in this process; and how long a
// WebsocketppClient takes to destroy while no service is listening.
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

// A port with nothing listening: bound once by the simulator's server, then released.
std::string UnusedUri() {
    std::uint16_t port = 0;
    {
        Service service;
        port = service.port;
    }
    return "ws://127.0.0.1:" + std::to_string(port);
}

// Destruction only; each object is first started and left to make its first attempt.
void BM_DestroyWithoutService(benchmark::State& state) {
    const std::string uri = UnusedUri();
    for (auto _ : state) {
        auto client = std::make_unique<vesk::WebsocketppClient>(uri);
        client->Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // keeper now asleep
        const auto start = Clock::now();
        client.reset();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_DestroyWithoutService)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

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
