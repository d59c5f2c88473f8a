#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ControlPanel/ControlClient/SocketClient.h"

namespace vesk {

inline constexpr const char* kServiceEndpoint = "ws://127.0.0.1:1024";

// The tracking service's address: $VESK_SERVICE_URL when it is set and not empty (a second
// service beside the user's real one, or a test's own port), else kServiceEndpoint.
std::string ServiceAddress();

// Why the transport can never connect to `address`, or nothing when it can try.
std::string ServiceAddressProblem(const std::string& address);

// Timing and bounds of the transport; tests shorten them.
struct TransportSettings {
    std::chrono::milliseconds retryInterval{1000};  // between attempts while disconnected
    std::chrono::milliseconds pollInterval{2000};   // between looks (and pings) while open
    // A TCP connect to a numeric address that the service leaves unanswered this long is
    // given up at the next attempt (the library's own bound, which host names keep).
    std::chrono::milliseconds connectTimeout{5000};
    // An open connection is closed when, for this long, it has answered none of the requests
    // sent on it, or, with none waiting, has sent nothing, not even a pong.
    std::chrono::milliseconds silenceLimit{10000};
    // Send refuses while messages waiting to be sent on the connection take more memory.
    std::size_t maxQueuedBytes = std::size_t{1} << 20;
    // Largest message taken from the service; a larger one ends the connection.
    std::size_t maxMessageBytes = std::size_t{4} << 20;
};

// WebSocket transport over websocketpp (plain asio client). A network thread runs the event
// loop; after Start() a keeper thread tries to connect once a second while disconnected. While
// a connection is open the keeper sleeps until it ends, then starts the next attempt at the
// next whole poll interval since it found the connection open: it costs no wake while the
// connection lasts, and a dropped connection is tried again within one poll interval.
//
// The network thread watches the open connection about every two seconds: one that has
// answered none of the requests sent on it for a while, or, while none wait, from which nothing,
// not even a pong, has come, is closed, so a hung service is reconnected to rather than waited
// on for ever. Only text messages answer requests: a service whose request handling hangs may
// still answer pings. It pings only a connection that has been quiet for an interval; answers
// prove the service alive as well. A look falls due while the network
// thread is awake for a batch of sends where it can, so a steadily polled connection costs it
// no wake of its own. What waits to be sent on one connection is bounded as well. Every
// write to the library (send, ping, close) runs on the network thread, the one place where
// the connection's send buffer can be read safely.
//
// Sends are queued and handed to the network thread together: a burst of requests made before
// it runs, or within a batch, costs it one wake and goes out in one write, in the order sent.
// The wake is a kernel event counter, where there is one, rather than a post to the loop
// (see Impl).
//
// An address given by number, as the service's is, is read once: each attempt's TCP connect is
// made by the network thread on one socket kept from attempt to attempt, and the library takes
// the socket over once it is connected, so an attempt the service refuses costs no look-up, no
// thread and no allocation. A host name is looked up by the library at every attempt.
//
// Attempts overlap when a handshake takes longer than a second. The first to open becomes the
// connection, whichever it was, and the others are ended; events of any other connection
// leave the connected flag alone. Destruction wakes the keeper instead of waiting out its
// sleep and closes an open connection with "going away" (1001), waiting at most a few tens of
// milliseconds for the service's answer; it must not happen on the object's own threads.
class WebsocketppClient final : public SocketClient {
public:
    using Settings = TransportSettings;

    // `uri` is the service's endpoint unless another one is given (tests use free ports).
    explicit WebsocketppClient(std::string uri = kServiceEndpoint, Settings settings = Settings());
    ~WebsocketppClient() override;
    WebsocketppClient(const WebsocketppClient&) = delete;
    WebsocketppClient& operator=(const WebsocketppClient&) = delete;

    // False, without an attempt, also when a connection is already open.
    bool Connect() override;
    void Start() override;
    void SetMessageHandler(std::function<void(const std::string&)> handler) override;
    void SetDisconnectHandler(std::function<void()> handler) override;
    bool IsConnected() override;
    bool Send(const std::string& message) override;
    // Sends made meanwhile wait for the end, then go to the network thread as one batch.
    void BeginBatch() override;
    void EndBatch() override;

    // How many times the network thread has taken queued sends so far, each time all that
    // waited: the wakes that sending cost it.
    std::size_t SendBatches() const;
    // How many connection attempts have failed so far.
    std::size_t FailedAttempts() const;

private:
    // websocketpp's connection handle is a std::weak_ptr<void>.
    using Handle = std::weak_ptr<void>;

    void KeeperLoop();
    // Network thread: the TCP connect of an attempt to a numeric address, and its end.
    void Dial();
    void Dialed(const std::error_code& result);
    // Connection events, all on the network thread.
    void OnOpen(Handle connection);
    void OnClose(Handle connection);
    void OnFail(Handle connection);
    void OnMessage(bool isText, const std::string& payload);
    // Marks an attempt that ended; clears the connected flag only for the current connection.
    void Forget(const Handle& connection);
    // Ends an open connection with a "going away" close, waiting a little for the answer.
    void CloseGoingAway();
    // Network thread, while connected: pings the connection, or closes it when it fell
    // silent; then watches it for the next look.
    void KeepAlive();
    void Watch();
    // Something came from the service.
    void Heard();
    // A text message came: every request sent so far counts as answered.
    void Answered();
    // Has the network thread run SendQueued soon.
    void WakeForSends();
    // Network thread: hands every queued message to its connection.
    void SendQueued();
    // Network thread (or before it starts): waits for the next wake-up for queued sends.
    void AwaitWake();
    void SendOnLoop(const Handle& connection, const std::string& message);

    struct Outgoing {
        Handle connection;  // the one that was current when it was sent
        std::string text;
    };

    struct Impl;  // keeps websocketpp and asio out of every includer

    const std::string uri_;
    const Settings settings_;
    std::thread networkThread_;
    std::thread keeperThread_;
    std::atomic<bool> connected_{false};
    std::unique_ptr<Impl> impl_;          // endpoint, current connection, attempts in flight
    std::mutex handleMutex_;              // guards the handles in impl_ and writes of connected_
    std::function<void(const std::string&)> messageHandler_;
    std::function<void()> disconnectHandler_;
    std::atomic<bool> stop_{false};
    // Memory of the messages handed to the network thread and not yet to the connection,
    // and of those the connection still held when the network thread last looked.
    std::atomic<std::size_t> posted_{0};
    std::atomic<std::size_t> held_{0};
    std::atomic<bool> warnedFull_{false};  // once per connection
    std::atomic<bool> refused_{false};     // since the connection was last looked at
    std::mutex outboxMutex_;
    std::vector<Outgoing> outbox_;  // sent, not yet taken by the network thread
    bool sendPosted_ = false;       // a SendQueued is on its way; outboxMutex_
    int batching_ = 0;              // batches begun and not ended; outboxMutex_
    std::atomic<std::size_t> sendBatches_{0};
    std::atomic<std::size_t> failedAttempts_{0};
    std::atomic<std::int64_t> lastHeardNs_{0};  // steady clock
    std::mutex keeperMutex_;                    // pairs with keeperWake_ so a stop is never missed
    std::condition_variable keeperWake_;
};

}  // namespace vesk
