#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "EventLog.h"
#include "SimulatedService.h"

namespace vesk::sim {

struct ControlResult {
    bool ok = false;
    std::string text;  // the error, or what a status or help command reports
};

// Serves a SimulatedService over WebSocket on 127.0.0.1. Everything network-related runs on
// one event-loop thread, so the service and the connection set need no lock; the public
// operations hand their work to that thread and wait for it.
class SimServer {
public:
    // Sees every frame the server receives, on the event-loop thread, before it is handled.
    using FrameObserver = std::function<void(bool isText, const std::string& payload)>;
    // Sees every ping the server receives, on the event-loop thread, muted or not.
    using PingObserver = std::function<void()>;

    explicit SimServer(EventLog& log, SimulatedService service = SimulatedService());
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Binds 127.0.0.1:port (0 picks a free port) and starts listening; returns the port, which
    // a later "start" command binds again. Call before Start(). Throws std::system_error when
    // the port cannot be bound.
    std::uint16_t Listen(std::uint16_t port);
    void SetFrameObserver(FrameObserver observer);  // before Start()
    void SetPingObserver(PingObserver observer);    // before Start()
    void QuitOnSignals();                           // SIGINT and SIGTERM; before Start()
    void Start();                                   // runs the event loop on its own thread

    // Parses and runs one control line and logs what happened. Not from the event-loop thread.
    ControlResult Control(std::string_view line);
    std::size_t OpenConnections();

    // Blocks until a quit command, a signal or Quit().
    void WaitForQuit();
    void Quit();

    std::uint16_t Port() const { return port_; }

private:
    struct Impl;

    ControlResult Execute(const ControlCommand& command);  // event-loop thread
    template <typename Result, typename Work>
    Result OnLoop(Work work);

    EventLog& log_;
    std::uint16_t port_ = 0;
    std::unique_ptr<Impl> impl_;
    std::thread loop_;
    std::mutex quitMutex_;
    std::condition_variable quitChanged_;
    bool quit_ = false;
};

}  // namespace vesk::sim
