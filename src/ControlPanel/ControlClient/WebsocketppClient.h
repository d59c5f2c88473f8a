#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ControlPanel/ControlClient/SocketClient.h"

namespace vesk {

inline constexpr const char* kServiceEndpoint = "ws://127.0.0.1:1024";

// WebSocket transport over websocketpp (plain asio client). A network thread runs the event
// loop; after Start() a keeper thread tries to connect once a second while disconnected and
// checks the connection every two seconds while connected.
class WebsocketppClient final : public SocketClient {
public:
    explicit WebsocketppClient(std::string uri = kServiceEndpoint);
    ~WebsocketppClient() override;
    WebsocketppClient(const WebsocketppClient&) = delete;
    WebsocketppClient& operator=(const WebsocketppClient&) = delete;

    bool Connect() override;
    void Start() override;
    void SetMessageHandler(std::function<void(const std::string&)> handler) override;
    bool IsConnected() override;
    bool Send(const std::string& message) override;

private:
    struct Impl;  // keeps websocketpp and asio out of every includer
    std::unique_ptr<Impl> impl_;
};

}  // namespace vesk
