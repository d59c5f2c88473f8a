// HandleResponse on the three messages the panel sees most, against a bare RapidJSON parse
// that extracts the same members. Each benchmark times both on the same message, in
// alternating batches, and reports the client's rate as a share of the bare rate ("ratio").

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstddef>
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
