#pragma once

// A transport that records what the client sends and lets a test deliver messages as the
// network thread would.

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ControlPanel/ControlClient/SocketClient.h"

namespace vesk::test {

class FakeSocket : public SocketClient {
public:
    ~FakeSocket() override {
        if (onDestroy) {
            onDestroy(*this);
        }
    }

    bool Connect() override { return connected; }
    void Start() override {
        events.push_back(handler_ ? "Start with handler" : "Start without handler");
    }
    void SetMessageHandler(std::function<void(const std::string&)> handler) override {
        events.push_back("SetMessageHandler");
        handler_ = std::move(handler);
    }
    bool IsConnected() override { return connected; }
    bool Send(const std::string& message) override {
        {
            std::lock_guard<std::mutex> lock(sentMutex_);
            sent_.push_back(message);
            if (batchDepth_ > 0) {
                batches_.back().push_back(message);
            }
        }
        if (onSend) {
            onSend(message);
        }
        return connected;
    }

    void BeginBatch() override {
        std::lock_guard<std::mutex> lock(sentMutex_);
        if (batchDepth_++ == 0) {
            batches_.emplace_back();
        }
    }
    void EndBatch() override {
        std::lock_guard<std::mutex> lock(sentMutex_);
        --batchDepth_;
    }

    void SetDisconnectHandler(std::function<void()> handler) override {
        disconnectHandler_ = std::move(handler);
    }

    void Deliver(const std::string& message) { handler_(message); }
    // The open connection ends, as the network thread reports it.
    void Disconnect() {
        connected = false;
        if (disconnectHandler_) {
            disconnectHandler_();
        }
    }

    // What was sent within each outermost batch.
    std::vector<std::vector<std::string>> Batches() {
        std::lock_guard<std::mutex> lock(sentMutex_);
        return batches_;
    }
    int BatchDepth() {
        std::lock_guard<std::mutex> lock(sentMutex_);
        return batchDepth_;
    }

    std::vector<std::string> Sent() {
        std::lock_guard<std::mutex> lock(sentMutex_);
        return sent_;
    }

    bool connected = true;
    std::vector<std::string> events;                 // construction-time calls, in order
    std::function<void(const std::string&)> onSend;  // runs inside Send
    std::function<void(FakeSocket&)> onDestroy;      // runs as the transport is released

private:
    std::function<void(const std::string&)> handler_;
    std::function<void()> disconnectHandler_;
    std::mutex sentMutex_;
    std::vector<std::string> sent_;
    std::vector<std::vector<std::string>> batches_;
    int batchDepth_ = 0;
};

}  // namespace vesk::test
