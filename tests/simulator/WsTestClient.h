/*
 * Runs a websocketpp endpoint on a background thread and lets the test thread block on what that
 * thread reports. The connection's handlers update the state and the message queue under one mutex
 * and signal one condition variable, on which Connect, Next and WaitClosed sleep until their own
 * condition holds or time runs out. Connect has to come first, because Send uses the handle it
 * stores.
 */
#pragma once

// A plain websocketpp client for tests: one connection, received text frames queued, waits
// bounded by time-outs so that a broken server fails a test instead of hanging it.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

namespace vesk::test {

// Default bound of the waits below, generous for a loaded machine running sanitizer builds.
inline constexpr std::chrono::seconds kClientPatience{20};

class WsTestClient {
public:
    using Endpoint = websocketpp::client<websocketpp::config::asio_client>;

    WsTestClient() {
        endpoint_.clear_access_channels(websocketpp::log::alevel::all);
        endpoint_.clear_error_channels(websocketpp::log::elevel::all);
        endpoint_.init_asio();
        // Without this, run() would return as soon as there was no work, which is the case before
        // the first Connect.
        endpoint_.start_perpetual();
        thread_ = std::thread([this] { endpoint_.run(); });
    }

    ~WsTestClient() {
        // The join must finish before the members are destroyed, since the handlers running on
        // that thread use them through this. stop() ends the loop without a closing handshake.
        endpoint_.stop_perpetual();
        endpoint_.stop();
        thread_.join();
    }

    WsTestClient(const WsTestClient&) = delete;
    WsTestClient& operator=(const WsTestClient&) = delete;

    // True once open; false on failure or after `timeout`.
    bool Connect(const std::string& uri, std::chrono::milliseconds timeout = kClientPatience) {
        websocketpp::lib::error_code ec;
        Endpoint::connection_ptr con = endpoint_.get_connection(uri, ec);
        if (ec) {
            return false;
        }
        con->set_open_handler([this](websocketpp::connection_hdl) { SetState(State::Open); });
        con->set_fail_handler([this](websocketpp::connection_hdl) { SetState(State::Failed); });
        con->set_close_handler([this](websocketpp::connection_hdl) { SetState(State::Closed); });
        con->set_message_handler([this](websocketpp::connection_hdl, Endpoint::message_ptr msg) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (msg->get_opcode() == websocketpp::frame::opcode::text) {
                messages_.push_back(msg->get_payload());
            }
            changed_.notify_all();
        });
        {
            // Reset before connect(), so that the wait below cannot see an older state and a
            // handler that fires at once is not overwritten.
            std::lock_guard<std::mutex> lock(mutex_);
            state_ = State::Connecting;
            connection_ = con->get_handle();
        }
        endpoint_.connect(con);
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, timeout, [this] { return state_ != State::Connecting; });
        return state_ == State::Open;
    }

    // True means the library accepted the frame for sending, not that the server received it.
    // Before Connect the handle is empty and the send reports an error.
    bool Send(const std::string& text,
              websocketpp::frame::opcode::value op = websocketpp::frame::opcode::text) {
        websocketpp::lib::error_code ec;
        endpoint_.send(Handle(), text, op, ec);
        return !ec;
    }

    // The next text frame received, or nothing after `timeout`.
    std::optional<std::string> Next(std::chrono::milliseconds timeout = kClientPatience) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Only the queue counts here: frames that arrived before a close can still be read, but a
        // close with an empty queue does not cut the wait short.
        if (!changed_.wait_for(lock, timeout, [this] { return !messages_.empty(); })) {
            return std::nullopt;
        }
        std::string text = std::move(messages_.front());
        messages_.pop_front();
        return text;
    }

    // Waits until the server has closed the connection (or it failed).
    bool WaitClosed(std::chrono::milliseconds timeout = kClientPatience) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(
            lock, timeout, [this] { return state_ == State::Closed || state_ == State::Failed; });
    }

    bool IsOpen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return state_ == State::Open;
    }

private:
    enum class State { Idle, Connecting, Open, Failed, Closed };

    void SetState(State state) {
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = state;
        changed_.notify_all();
    }

    websocketpp::connection_hdl Handle() {
        std::lock_guard<std::mutex> lock(mutex_);
        return connection_;
    }

    Endpoint endpoint_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::Idle;
    // A weak handle: it does not keep the connection alive, and sending through an expired one
    // gives an error.
    websocketpp::connection_hdl connection_;
    std::deque<std::string> messages_;
};

}  // namespace vesk::test
