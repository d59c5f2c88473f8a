#pragma once

#include <functional>
#include <string>

namespace vesk {

// The message channel to the tracking service: text messages out, text messages in.
class SocketClient {
public:
    virtual ~SocketClient() = default;

    // Starts one connection attempt; true when it was started.
    virtual bool Connect() = 0;
    // Starts the connection keeper; called once.
    virtual void Start() = 0;
    virtual void SetMessageHandler(std::function<void(const std::string&)> handler) = 0;
    // Called when an open connection ends, on the thread that delivers messages; nothing of
    // that connection is delivered after it. Set once, before Start().
    virtual void SetDisconnectHandler(std::function<void()> handler) { (void)handler; }
    virtual bool IsConnected() = 0;
    // True when the message was handed to the open connection; dropped while disconnected.
    virtual bool Send(const std::string& message) = 0;
    // Messages sent between these two may be held and handed over together at the end, in
    // the order sent. Pairs may nest. A transport without such a use ignores them.
    virtual void BeginBatch() {}
    virtual void EndBatch() {}
};

}  // namespace vesk
