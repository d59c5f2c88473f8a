// HandleResponse on the three messages the panel sees most, against a bare RapidJSON parse
// that extracts the same members. Each benchmark times both on the same message, in
// alternating batches, and reports the client's rate as a share of the bare rate ("ratio").

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "ControlPanel/ControlClient/KestorControlClient.h"

namespace {

class IdleSocket : public vesk::SocketClient {
public:
    bool Connect() override { return false; }
    void Start() override {}
    void SetMessageHandler(std::function<void(const std::string&)> handler) override {
        handler_ = std::move(handler);
    }
    bool IsConnected() override { return false; }
    bool Send(const std::string&) override { return false; }

    void Deliver(const std::string& message) { handler_(message); }

private:
    std::function<void(const std::string&)> handler_;
};

class Handler : public vesk::INotificationHandler {
public:
    virtual ~Handler() = default;
    void OnNotification(const std::string& text) override { characters += text.size(); }
    std::size_t characters = 0;
};

const std::string kDevices =
    R"({"request":"GetDevices","value":[{"id":1,"type":"SKT40","streaming":true,"clients":1}]})";
const std::string kPause = R"({"request":"GetPause:1","value":{"device_id":1,"paused":true}})";
const std::string kNotification =
    R"({"notification":"The tracking camera was disconnected. Reconnect it to resume tracking."})";

// What any reader of these messages has to do at least: parse, find the members, copy out.
struct Extracted {
    std::string request;
    int id = 0;
    std::string type;
    bool flag = false;
    int clients = 0;
    std::string text;
};

Extracted BareParse(const std::string& message) {
    Extracted out;
    rapidjson::Document d;
    d.Parse(message.data(), message.size());
    if (d.HasParseError() || !d.IsObject()) {
        return out;
    }
    const auto request = d.FindMember("request");
    if (request == d.MemberEnd()) {
        const auto notification = d.FindMember("notification");
        if (notification != d.MemberEnd() && notification->value.IsString()) {
            out.text = notification->value.GetString();
        }
        return out;
    }
    out.request = request->value.GetString();
    const rapidjson::Value& value = d["value"];
    if (value.IsArray()) {
        for (const rapidjson::Value& device : value.GetArray()) {
            out.id = device["id"].GetInt();
            out.type = device["type"].GetString();
            out.flag = device["streaming"].IsTrue();
            out.clients = device["clients"].GetInt();
        }
    } else {
        out.id = value["device_id"].GetInt();
        out.flag = value["paused"].IsTrue();
    }
    return out;
}

void Compare(benchmark::State& state, const std::string& message) {
    auto socket = std::make_shared<IdleSocket>();
    Handler handler;
    vesk::KestorControlClient client(socket, &handler);
    socket->Deliver(kDevices);  // so that the pause response finds its device

    using Clock = std::chrono::steady_clock;
    constexpr int kBatch = 64;
    Clock::duration clientTime{};
    Clock::duration bareTime{};
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            socket->Deliver(message);
        }
        const auto middle = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            benchmark::DoNotOptimize(BareParse(message));
        }
        const auto end = Clock::now();
        clientTime += middle - start;
        bareTime += end - middle;
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    benchmark::DoNotOptimize(handler.characters);

    const double messages = static_cast<double>(state.iterations()) * kBatch;
    const double clientRate = messages / std::chrono::duration<double>(clientTime).count();
    const double bareRate = messages / std::chrono::duration<double>(bareTime).count();
    state.SetItemsProcessed(static_cast<std::int64_t>(messages));
    state.counters["client_msgs_per_s"] = clientRate;
    state.counters["bare_msgs_per_s"] = bareRate;
    state.counters["ratio"] = clientRate / bareRate;
}

void BM_DeviceList(benchmark::State& state) {
    Compare(state, kDevices);
}
void BM_PauseResponse(benchmark::State& state) {
    Compare(state, kPause);
}
void BM_Notification(benchmark::State& state) {
    Compare(state, kNotification);
}

// A device list of `state.range(0)` devices, handled again and again as the service answers
// each GetDevices: every record then has a known one to carry over, the costly case. Beside
// it a bare parse of the same text that reads every entry's members.
std::string DeviceListOf(std::int64_t count) {
    std::string text = R"({"request":"GetDevices","value":[)";
    for (std::int64_t id = 0; id < count; ++id) {
        text += (id == 0 ? "" : ",");
        text +=
            R"({"id":)" + std::to_string(id) + R"(,"type":"SKT40","streaming":true,"clients":1})";
    }
    return text + "]}";
}

std::size_t BareDeviceList(const std::string& message) {
    rapidjson::Document d;
    d.Parse(message.data(), message.size());
    std::size_t read = 0;
    for (const rapidjson::Value& device : d["value"].GetArray()) {
        Extracted out;
        out.id = device["id"].GetInt();
        out.type = device["type"].GetString();
        out.flag = device["streaming"].IsTrue();
        out.clients = device["clients"].GetInt();
        read += static_cast<std::size_t>(out.clients) + out.type.size();
    }
    return read;
}

void BM_DeviceListOfSize(benchmark::State& state) {
    const std::string message = DeviceListOf(state.range(0));
    auto socket = std::make_shared<IdleSocket>();
    vesk::KestorControlClient client(socket, nullptr);
    socket->Deliver(message);

    using Clock = std::chrono::steady_clock;
    Clock::duration clientTime{};
    Clock::duration bareTime{};
    const int batch = static_cast<int>(std::max<std::int64_t>(1, 1000 / state.range(0)));
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < batch; ++i) {
            socket->Deliver(message);
        }
        const auto middle = Clock::now();
        for (int i = 0; i < batch; ++i) {
            benchmark::DoNotOptimize(BareDeviceList(message));
        }
        const auto end = Clock::now();
        clientTime += middle - start;
        bareTime += end - middle;
        state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
    }
    if (client.DeviceCount() != static_cast<std::size_t>(state.range(0))) {
        state.SkipWithError("the client lost devices");
    }
    const double lists = static_cast<double>(state.iterations()) * batch;
    state.counters["client_us_per_list"] =
        1e6 * std::chrono::duration<double>(clientTime).count() / lists;
    state.counters["bare_us_per_list"] =
        1e6 * std::chrono::duration<double>(bareTime).count() / lists;
    // How many times longer the client takes than the bare parse; the goal is at most 2.
    state.counters["times_bare"] = std::chrono::duration<double>(clientTime).count() /
                                   std::chrono::duration<double>(bareTime).count();
}

BENCHMARK(BM_DeviceListOfSize)
    ->UseManualTime()
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond);

// Manual time is the client's share alone, so the reported time per iteration is that of
// 64 HandleResponse calls.
BENCHMARK(BM_DeviceList)->UseManualTime();
BENCHMARK(BM_PauseResponse)->UseManualTime();
BENCHMARK(BM_Notification)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    // The logger at its default level (info): nothing on these paths is written.
    unsetenv("KESTOR_LOG_LEVEL");
    unsetenv("KESTOR_VERBOSE");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
