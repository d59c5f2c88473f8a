#include "ControlPanel/ControlClient/WebsocketppClient.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include "ControlPanel/ControlClient/WebsocketLibraryLog.h"
#include "log/Log.h"
#include "log/Repeats.h"
#include "platform/Environment.h"
#include "platform/ThreadScheduling.h"
#include "platform/WakeEvent.h"

namespace vesk {

std::string ServiceAddress() {
    const std::optional<std::string> chosen =
        corvane::platform::GetEnvironmentValue("VESK_SERVICE_URL");
    if (chosen && !chosen->empty()) {
        return *chosen;
    }
    return kServiceEndpoint;
}

std::string ServiceAddressProblem(const std::string& address) {
    const websocketpp::uri uri(address);
    if (!uri.get_valid()) {
        return "not a WebSocket address of the form ws://HOST:PORT/PATH, with a port from 1 to "
               "65535";
    }
    if (uri.get_secure()) {
        return "secure WebSocket (wss) is not supported; the service speaks plain ws";
    }
    return {};
}

bool LibraryLinesWanted() {
    return corvane::log::detail::ConsoleLogger().ShouldLog(corvane::log::Debug);
}

void LogLibraryLine(const char* channel, const char* text) {
    LOG_AT(corvane::log::Debug, "websocketpp {}: {}", channel, text);
}

namespace {

// The plain asio client, with the library's own log lines sent to our facade.
struct ClientConfig : websocketpp::config::asio_client {
    using type = ClientConfig;
    using base = websocketpp::config::asio_client;
    using elog_type = WebsocketLibraryLog<base::concurrency_type, websocketpp::log::elevel>;
    using alog_type = WebsocketLibraryLog<base::concurrency_type, websocketpp::log::alevel>;
    struct transport_config : base::transport_config {
        using concurrency_type = type::concurrency_type;
        using alog_type = type::alog_type;
        using elog_type = type::elog_type;
        using request_type = type::request_type;
        using response_type = type::response_type;
        using socket_type = websocketpp::transport::asio::basic_socket::endpoint;
    };
    using transport_type = websocketpp::transport::asio::endpoint<transport_config>;
};

using Endpoint = websocketpp::client<ClientConfig>;

constexpr auto kCloseWait = std::chrono::milliseconds(50);

// How many different requests, and how much of each, a give-up names as unanswered: the
// update asks seven things each second.
constexpr std::size_t kNamedRequests = 8;
constexpr std::size_t kNamedRequestBytes = 64;

// Memory a message waiting to be sent costs beyond its text: the library's message object,
// its frame header and the task that hands it over (about 450 bytes measured).
constexpr std::size_t kMessageCost = 512;

std::int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool IsProtocolError(websocketpp::close::status::value code) {
    namespace status = websocketpp::close::status;
    return code == status::protocol_error || code == status::unsupported_data ||
           code == status::invalid_payload || code == status::policy_violation ||
           code == status::message_too_big;
}

bool SameConnection(const std::weak_ptr<void>& a, const std::weak_ptr<void>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

// Where a plain ws:// URI whose host is an IP address points; nothing for a host name, a
// secure or a malformed URI, which the library connects to (and reports) itself.
std::optional<asio::ip::tcp::endpoint> NumericAddress(const std::string& uri) {
    const websocketpp::uri parsed(uri);
    if (!parsed.get_valid() || parsed.get_secure()) {
        return std::nullopt;
    }
    std::error_code ec;
    const asio::ip::address address = asio::ip::make_address(parsed.get_host(), ec);
    if (ec) {
        return std::nullopt;
    }
    return asio::ip::tcp::endpoint(address, parsed.get_port());
}

}  // namespace

struct WebsocketppClient::Impl {
    Endpoint endpoint;
    Handle current;               // newest attempt, or the connection that opened
    std::vector<Handle> pending;  // attempts started that have neither opened nor ended

    // The service's address when the URI names it by number, as it does unless told otherwise:
    // read once, and the TCP connect made by us on one socket kept for every attempt, so an
    // attempt the service refuses costs the socket, the connect and the close and nothing
    // else (no name lookup on a thread of its own, no connection of the library). The
    // library gets the socket once it is connected. A host name goes the library's way,
    // looked up at every attempt.
    std::optional<asio::ip::tcp::endpoint> address;
    std::optional<asio::ip::tcp::socket> dialSocket;    // network thread only
    bool dialing = false;                               // network thread only
    std::chrono::steady_clock::time_point dialStarted;  // network thread only
    std::atomic<bool> dialWanted{false};                // the keeper asks, the network thread dials
    // Sizes of the messages handed to the current connection and perhaps not yet written,
    // oldest first. Network thread only.
    std::deque<std::size_t> unsent;
    std::size_t unsentBytes = 0;
    // The batch being handed over. Network thread only.
    std::vector<Outgoing> taken;
    // How senders wake the network thread for a batch: a kernel counter it waits on, where
    // the system has one. A post would do, but it signals the loop while holding the loop's
    // lock; the network thread, woken on the sender's core, takes it over at once and then
    // waits for that lock, a switch back and forth on every tick. Made once the event loop
    // exists, and declared after the endpoint that owns it, so it goes first. Without it
    // batches are posted.
#if defined(ASIO_HAS_POSIX_STREAM_DESCRIPTOR)
    std::optional<asio::posix::stream_descriptor> wakeEvent;  // network thread reads it
    std::atomic<int> wakeDescriptor{-1};                      // senders signal it
    std::uint64_t wakeCount = 0;                              // network thread

    void OpenWake() {
        const int descriptor = corvane::platform::OpenWakeEvent();
        if (descriptor < 0) {
            LOG_AT(corvane::log::Debug, "ControlPanel send wake-up event unavailable");
            return;
        }
        wakeEvent.emplace(endpoint.get_io_service(), descriptor);
        wakeDescriptor = descriptor;
    }

    // Any thread: true when the network thread was woken.
    bool Wake() {
        const int descriptor = wakeDescriptor.load();
        return descriptor >= 0 && corvane::platform::SignalWakeEvent(descriptor);
    }
#else
    void OpenWake() {}
    bool Wake() {
        return false;
    }
#endif

    // Requests handed to the current connection since it last sent a text message: when the
    // first of them went, how many there are, and the first few texts with their counts (kept
    // with a count of 0 when answered, so that the next ones need no memory). Network thread
    // only.
    std::int64_t askedSinceNs = 0;
    std::size_t asked = 0;
    std::vector<std::pair<std::string, std::size_t>> askedTexts;
    // Give-ups, and failures to make a connection, recur for as long as the service or the
    // address stays as it is: logged once, then counted.
    corvane::log::RepeatGate repeats;

    void NoteAsked(const std::string& text) {
        if (asked++ == 0) {
            askedSinceNs = SteadyNowNs();
        }
        const std::string_view name = std::string_view(text).substr(0, kNamedRequestBytes);
        const auto same = std::find_if(askedTexts.begin(), askedTexts.end(),
                                       [&](const auto& entry) { return entry.first == name; });
        if (same != askedTexts.end()) {
            ++same->second;
            return;
        }
        const auto free = std::find_if(askedTexts.begin(), askedTexts.end(),
                                       [](const auto& entry) { return entry.second == 0; });
        if (free != askedTexts.end()) {
            *free = {std::string(name), 1};
        } else if (askedTexts.size() < kNamedRequests) {
            askedTexts.emplace_back(std::string(name), 1);
        }
    }

    void ForgetAsked() {
        asked = 0;
        for (auto& entry : askedTexts) {
            entry.second = 0;
        }
    }

    // "GetDevices (10), GetPause:1 (10), ..."
    std::string Unanswered() const {
        std::string named;
        std::size_t counted = 0;
        for (const auto& [text, count] : askedTexts) {
            if (count != 0) {
                named += fmt::format("{}{} ({})", named.empty() ? "" : ", ", text, count);
                counted += count;
            }
        }
        if (counted < asked) {
            named += fmt::format("{}{} others", named.empty() ? "" : ", ", asked - counted);
        }
        return named;
    }

    // When the open connection is next looked at, and the timer that looks then unless a
    // batch of sends, which wakes the network thread anyway, has done it before. Network
    // thread only; made with the event loop.
    std::chrono::steady_clock::time_point nextCheck;
    std::optional<asio::steady_timer> watch;

    // What the connection's queue costs in memory: its texts, which the library counts, and
    // the messages themselves, which it does not (they outweigh a short request many times).
    std::size_t Held(const Endpoint::connection_ptr& con) {
        const std::size_t buffered = con->get_buffered_amount();
        // Messages go out in order, so the oldest ones are those the library let go of.
        while (!unsent.empty() && unsentBytes - unsent.front() >= buffered) {
            unsentBytes -= unsent.front();
            unsent.pop_front();
        }
        return buffered + unsent.size() * kMessageCost;
    }

    // Installs the owner's handlers on a new connection and makes it the current attempt;
    // false, leaving it unused, when an earlier attempt has opened meanwhile.
    bool Adopt(WebsocketppClient& owner, const Endpoint::connection_ptr& con);

    void ErasePending(const Handle& connection) {
        pending.erase(std::remove_if(pending.begin(), pending.end(),
                                     [&](const Handle& h) {
                                         return h.expired() || SameConnection(h, connection);
                                     }),
                      pending.end());
    }

    // Ends an attempt that lost to another one. Network thread only: the raw socket is not
    // safe to touch anywhere else.
    void Abandon(const Handle& connection) {
        websocketpp::lib::error_code ec;
        const Endpoint::connection_ptr con = endpoint.get_con_from_hdl(connection, ec);
        if (!con) {
            return;
        }
        if (con->get_state() == websocketpp::session::state::open) {
            con->close(websocketpp::close::status::going_away, "superseded", ec);
        } else if (con->get_state() == websocketpp::session::state::connecting) {
            // Aborts a TCP connect or handshake in progress; the attempt then fails. One still
            // resolving reopens its socket and is closed when it opens instead.
            con->get_raw_socket().close(ec);
        }
    }
};

WebsocketppClient::WebsocketppClient(std::string uri, Settings settings)
    : uri_(std::move(uri)), settings_(settings), impl_(std::make_unique<Impl>()) {
    Endpoint& endpoint = impl_->endpoint;
    // Far above any real message, far below the library's 32 MiB.
    endpoint.set_max_message_size(settings_.maxMessageBytes);
    // Connection events only: frame and message lines would repeat every request and answer.
    endpoint.clear_access_channels(websocketpp::log::alevel::all);
    endpoint.set_access_channels(websocketpp::log::alevel::connect |
                                 websocketpp::log::alevel::disconnect |
                                 websocketpp::log::alevel::fail);
    endpoint.init_asio();
    endpoint.start_perpetual();
    impl_->watch.emplace(endpoint.get_io_service());
    impl_->address = NumericAddress(uri_);
    if (impl_->address) {
        impl_->dialSocket.emplace(endpoint.get_io_service());
    }
    impl_->OpenWake();
#if defined(ASIO_HAS_POSIX_STREAM_DESCRIPTOR)
    if (impl_->wakeEvent) {
        AwaitWake();
    }
#endif
    networkThread_ = std::thread([this] {
        // Woken by the GUI thread once a second, it asks to wait for it to finish the update
        // instead of taking its core for a moment: a switch there and back saved when the
        // scheduler honours it.
        corvane::platform::WakeWithoutPreempting();
        impl_->endpoint.run();
    });
}

WebsocketppClient::~WebsocketppClient() {
    {
        // Set under the keeper's mutex so the keeper cannot miss the wake-up between its
        // check of the flag and its wait; it then stops at once instead of after its sleep.
        std::lock_guard<std::mutex> lock(keeperMutex_);
        stop_ = true;
    }
    keeperWake_.notify_all();
    if (keeperThread_.joinable()) {
        keeperThread_.join();
    }
    impl_->endpoint.stop_perpetual();
    if (networkThread_.joinable()) {
        // Stopping the loop rather than closing connections: nothing may wait for the peer.
        impl_->endpoint.stop();
        networkThread_.join();
    }
    CloseGoingAway();
    // The connections' handlers point at this object: tear them down before anything else.
    impl_.reset();
}

// Run on the ending thread, once the network thread has stopped: left to that thread, the
// close frame would wait for it to be scheduled, and on a loaded machine the wait below could
// end first and the process with it, the frame unwritten (the service would see the
// connection drop, 1006, instead of going away, 1001).
void WebsocketppClient::CloseGoingAway() {
    Handle connection;
    {
        std::lock_guard<std::mutex> lock(handleMutex_);
        if (!connected_) {
            return;
        }
        connection = impl_->current;
    }
    auto& loop = impl_->endpoint.get_io_service();
    loop.restart();
    websocketpp::lib::error_code ec;
    impl_->endpoint.close(connection, websocketpp::close::status::going_away, "", ec);
    if (ec) {
        return;
    }
    // Whatever can be written now is, the close frame included, however long the wait took
    // to begin.
    loop.poll();
    // The service answers a close at once; one that does not is not waited for long, so
    // quitting stays quick.
    const auto deadline = std::chrono::steady_clock::now() + kCloseWait;
    while (connected_ && loop.run_one_until(deadline) != 0) {
    }
}

bool WebsocketppClient::Connect() {
    if (impl_->address) {
        if (connected_) {
            return false;
        }
        // The socket is the network thread's: it dials, woken the way sends wake it.
        impl_->dialWanted = true;
        if (!impl_->Wake()) {
            asio::post(impl_->endpoint.get_io_service(), [this] {
                if (impl_->dialWanted.exchange(false)) {
                    Dial();
                }
            });
        }
        return true;
    }
    websocketpp::lib::error_code ec;
    const Endpoint::connection_ptr con = impl_->endpoint.get_connection(uri_, ec);
    if (ec) {
        // Tried again every second, and an address that fails once fails every time.
        LOG_AT_GATED(impl_->repeats, corvane::log::Error, "ControlPanel get connection error: {}",
                     ec.message());
        return false;
    }
    if (!impl_->Adopt(*this, con)) {
        return false;
    }
    impl_->endpoint.connect(con);
    return true;
}

bool WebsocketppClient::Impl::Adopt(WebsocketppClient& owner, const Endpoint::connection_ptr& con) {
    con->set_open_handler([&owner](Handle h) { owner.OnOpen(std::move(h)); });
    con->set_close_handler([&owner](Handle h) { owner.OnClose(std::move(h)); });
    con->set_fail_handler([&owner](Handle h) { owner.OnFail(std::move(h)); });
    con->set_pong_handler([&owner](Handle, const std::string&) { owner.Heard(); });
    con->set_message_handler([&owner](Handle, Endpoint::message_ptr message) {
        owner.Heard();
        const bool text = message->get_opcode() == websocketpp::frame::opcode::text;
        if (text) {
            owner.Answered();
        }
        owner.OnMessage(text, message->get_payload());
    });
    std::lock_guard<std::mutex> lock(owner.handleMutex_);
    if (owner.connected_) {
        // An earlier attempt opened since the keeper looked; it stays the connection.
        return false;
    }
    current = con->get_handle();
    pending.push_back(current);
    return true;
}

// Network thread. A connect still under way stands for this attempt (another beside it would
// only join the same queue at the service) until it has taken the connect time-out; then it
// is given up, and fails.
void WebsocketppClient::Dial() {
    Impl& impl = *impl_;
    if (impl.dialing) {
        if (std::chrono::steady_clock::now() - impl.dialStarted >= settings_.connectTimeout) {
            std::error_code ignored;
            impl.dialSocket->close(ignored);  // its handler runs with the abort
        }
        return;
    }
    if (connected_) {
        return;
    }
    impl.dialing = true;
    impl.dialStarted = std::chrono::steady_clock::now();
    impl.dialSocket->async_connect(*impl.address,
                                   [this](const std::error_code& ec) { Dialed(ec); });
}

void WebsocketppClient::Dialed(const std::error_code& result) {
    Impl& impl = *impl_;
    impl.dialing = false;
    std::error_code ignored;
    if (result) {
        impl.dialSocket->close(ignored);
        OnFail(Handle());
        return;
    }
    websocketpp::lib::error_code ec;
    const Endpoint::connection_ptr con = impl.endpoint.get_connection(uri_, ec);
    if (ec) {
        LOG_AT_GATED(impl.repeats, corvane::log::Error, "ControlPanel get connection error: {}",
                     ec.message());
        impl.dialSocket->close(ignored);
        return;
    }
    if (!impl.Adopt(*this, con)) {
        impl.dialSocket->close(ignored);
        return;
    }
    // What the library does once its own connect has succeeded. The socket, moved from, is
    // closed and ready for the next attempt.
    con->get_raw_socket() = std::move(*impl.dialSocket);
    impl.endpoint.get_alog().write(websocketpp::log::alevel::connect, "Successful connection");
    con->start();
}

void WebsocketppClient::Start() {
    keeperThread_ = std::thread([this] { KeeperLoop(); });
}

void WebsocketppClient::SetMessageHandler(std::function<void(const std::string&)> handler) {
    messageHandler_ = std::move(handler);
}

void WebsocketppClient::SetDisconnectHandler(std::function<void()> handler) {
    disconnectHandler_ = std::move(handler);
}

bool WebsocketppClient::IsConnected() {
    return connected_;
}

bool WebsocketppClient::Send(const std::string& message) {
    if (!connected_) {
        return false;
    }
    // A service that stops reading must not make us hold every request for it.
    const std::size_t cost = message.size() + kMessageCost;
    const std::size_t waiting = posted_.load() + held_.load();
    if (waiting + cost > settings_.maxQueuedBytes) {
        refused_ = true;
        if (!warnedFull_.exchange(true)) {
            LOG_AT(corvane::log::Warning,
                   "ControlPanel send queue full ({} bytes waiting): messages dropped until "
                   "the service reads again",
                   waiting);
        }
        return false;
    }
    LOG_AT(corvane::log::Debug, "ControlPanel sending message: {}", message);
    Handle connection;
    {
        std::lock_guard<std::mutex> lock(handleMutex_);
        connection = impl_->current;
    }
    posted_ += cost;
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(outboxMutex_);
        outbox_.push_back({std::move(connection), message});
        // The rest of a burst joins the queue the first message's wake will take; a batch
        // wakes at its end.
        post = !sendPosted_ && batching_ == 0;
        sendPosted_ = sendPosted_ || post;
    }
    if (post) {
        WakeForSends();
    }
    return true;
}

void WebsocketppClient::BeginBatch() {
    std::lock_guard<std::mutex> lock(outboxMutex_);
    ++batching_;
}

void WebsocketppClient::EndBatch() {
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(outboxMutex_);
        --batching_;
        post = batching_ == 0 && !sendPosted_ && !outbox_.empty();
        sendPosted_ = sendPosted_ || post;
    }
    if (post) {
        WakeForSends();
    }
}

void WebsocketppClient::WakeForSends() {
    if (!impl_->Wake()) {
        asio::post(impl_->endpoint.get_io_service(), [this] { SendQueued(); });
    }
}

void WebsocketppClient::AwaitWake() {
#if defined(ASIO_HAS_POSIX_STREAM_DESCRIPTOR)
    impl_->wakeEvent->async_read_some(
        asio::buffer(&impl_->wakeCount, sizeof impl_->wakeCount),
        [this](const std::error_code& ec, std::size_t) {
            if (ec == asio::error::operation_aborted) {
                return;  // the transport is going
            }
            if (ec) {
                // Nobody would take what waits: posts wake from now.
                LOG_AT(corvane::log::Debug, "ControlPanel send wake-up failed: {}", ec.message());
                impl_->wakeDescriptor = -1;
            }
            if (impl_->dialWanted.exchange(false)) {
                Dial();
            }
            SendQueued();
            if (!ec) {
                AwaitWake();
            }
        });
#endif
}

std::size_t WebsocketppClient::SendBatches() const {
    return sendBatches_.load();
}

std::size_t WebsocketppClient::FailedAttempts() const {
    return failedAttempts_.load();
}

void WebsocketppClient::SendQueued() {
    std::vector<Outgoing>& batch = impl_->taken;
    {
        std::lock_guard<std::mutex> lock(outboxMutex_);
        // Swapped rather than moved, so both vectors keep their room from one tick to the next.
        batch.swap(outbox_);
        sendPosted_ = false;
    }
    if (!batch.empty()) {
        ++sendBatches_;  // not a wake-up for a connection attempt
    }
    // Each message only joins the connection's queue here; the library writes all of them at
    // once when the network thread next runs its own work.
    for (const Outgoing& message : batch) {
        SendOnLoop(message.connection, message.text);
    }
    batch.clear();
    // Awake anyway: the look due within half an interval is taken now rather than by a wake
    // of its own, so a connection polled steadily never needs the timer.
    if (connected_ &&
        std::chrono::steady_clock::now() >= impl_->nextCheck - settings_.pollInterval / 2) {
        KeepAlive();
    }
}

void WebsocketppClient::SendOnLoop(const Handle& connection, const std::string& message) {
    websocketpp::lib::error_code ec;
    impl_->endpoint.send(connection, message, websocketpp::frame::opcode::text, ec);
    posted_ -= message.size() + kMessageCost;
    if (ec) {
        LOG_AT(corvane::log::Error, "ControlPanel send error: {}", ec.message());
        return;
    }
    if (const Endpoint::connection_ptr con = impl_->endpoint.get_con_from_hdl(connection, ec)) {
        impl_->unsent.push_back(message.size());
        impl_->unsentBytes += message.size();
        held_ = impl_->Held(con);
        impl_->NoteAsked(message);
    }
}

void WebsocketppClient::Heard() {
    lastHeardNs_ = SteadyNowNs();
}

void WebsocketppClient::Answered() {
    impl_->ForgetAsked();
}

void WebsocketppClient::Watch() {
    impl_->nextCheck = std::chrono::steady_clock::now() + settings_.pollInterval;
    impl_->watch->expires_at(impl_->nextCheck);
    impl_->watch->async_wait([this](const std::error_code& ec) {
        // Aborted: looked at meanwhile, and watched anew.
        if (!ec && connected_) {
            KeepAlive();
        }
    });
}

void WebsocketppClient::KeepAlive() {
    Watch();
    Handle connection;
    {
        std::lock_guard<std::mutex> lock(handleMutex_);
        connection = impl_->current;
    }
    websocketpp::lib::error_code ec;
    const Endpoint::connection_ptr con = impl_->endpoint.get_con_from_hdl(connection, ec);
    if (!con) {
        return;
    }
    const std::int64_t now = SteadyNowNs();
    const auto silent = std::chrono::nanoseconds(now - lastHeardNs_.load());
    // While requests wait, pongs and binary frames prove nothing: a service whose request
    // handling hangs may well answer pings from its WebSocket layer.
    const auto unanswered =
        std::chrono::nanoseconds(impl_->asked != 0 ? now - impl_->askedSinceNs : 0);
    if (unanswered > settings_.silenceLimit || silent > settings_.silenceLimit) {
        const bool answersNothing = unanswered > settings_.silenceLimit;
        // A service that stays so is given up on again after each reconnect: a warning once,
        // then one a minute with the count, and every one at debug level.
        const std::optional<std::size_t> held = impl_->repeats.Admit("given up");
        const auto level = held ? corvane::log::Warning : corvane::log::Debug;
        if (answersNothing) {
            LOG_AT(level,
                   "ControlPanel service answered none of {} requests ({}) for {} ms: closing "
                   "the connection{}",
                   impl_->asked, impl_->Unanswered(),
                   std::chrono::duration_cast<std::chrono::milliseconds>(unanswered).count(),
                   corvane::log::MoreTimes(held.value_or(0)));
        } else {
            LOG_AT(level, "ControlPanel connection silent for {} ms: closing it{}",
                   std::chrono::duration_cast<std::chrono::milliseconds>(silent).count(),
                   corvane::log::MoreTimes(held.value_or(0)));
        }
        // Closed once: the close handler may come after the next look.
        Heard();
        impl_->ForgetAsked();
        // No close handshake: a service that does not answer would hold it up.
        con->terminate(std::make_error_code(std::errc::timed_out));
        return;
    }
    // Answers within the last interval show the service alive: no ping. The bound needs a look
    // only while it refuses; sends refresh it otherwise.
    const bool quiet = silent >= settings_.pollInterval;
    if (!quiet && !refused_.exchange(false)) {
        return;
    }
    // Also how the send bound learns that the service has read what waited.
    held_ = impl_->Held(con);
    if (quiet) {
        con->ping("", ec);
    }
}

void WebsocketppClient::KeeperLoop() {
    const auto stopping = [this] { return stop_.load(); };
    std::unique_lock<std::mutex> lock(keeperMutex_);
    while (!stop_) {
        if (IsConnected()) {
            // The network thread watches an open connection, so the keeper sleeps until it
            // ends, then waits for the next whole poll interval since it found the connection
            // open: no wake while nothing changes, and a reconnect within an interval when it
            // does.
            const auto since = std::chrono::steady_clock::now();
            keeperWake_.wait(lock, [this] { return stop_ || !connected_; });
            const auto interval = settings_.pollInterval;
            const auto checks = (std::chrono::steady_clock::now() - since) / interval + 1;
            keeperWake_.wait_until(lock, since + checks * interval, stopping);
        } else {
            lock.unlock();
            Connect();
            lock.lock();
            keeperWake_.wait_for(lock, settings_.retryInterval, stopping);
        }
    }
}

void WebsocketppClient::OnOpen(Handle connection) {
    LOG_AT(corvane::log::Debug, "ControlPanel connection opened");
    // The first attempt to open wins, whichever it was, so a handshake slower than the retry
    // interval still completes. Every other attempt is ended, or it would stay open unused
    // and deliver each notification a second time.
    std::vector<Handle> losers;
    bool won = false;
    {
        std::lock_guard<std::mutex> lock(handleMutex_);
        impl_->ErasePending(connection);
        if (connected_) {
            losers.push_back(connection);
        } else {
            won = true;
            impl_->current = connection;
            // A new connection starts with an empty send buffer, a fresh silence clock and no
            // request waiting for an answer.
            impl_->ForgetAsked();
            held_ = 0;
            impl_->unsent.clear();
            impl_->unsentBytes = 0;
            warnedFull_ = false;
            refused_ = false;
            Heard();
            connected_ = true;
            losers.swap(impl_->pending);
        }
    }
    if (won) {
        Watch();
    }
    for (const Handle& loser : losers) {
        impl_->Abandon(loser);
    }
}

void WebsocketppClient::OnClose(Handle connection) {
    LOG_AT(corvane::log::Debug, "ControlPanel connection closed");
    websocketpp::lib::error_code ec;
    if (const Endpoint::connection_ptr con = impl_->endpoint.get_con_from_hdl(connection, ec)) {
        // What the service sent broke the protocol (not UTF-8, a malformed frame, too large),
        // or the service says ours did: the reconnect that follows would say nothing of it.
        if (IsProtocolError(con->get_local_close_code())) {
            LOG_AT_GATED(impl_->repeats, corvane::log::Warning,
                         "ControlPanel connection ended for a protocol error: close code {} ({})",
                         con->get_local_close_code(), con->get_local_close_reason());
        } else if (IsProtocolError(con->get_remote_close_code())) {
            LOG_AT_GATED(impl_->repeats, corvane::log::Warning,
                         "ControlPanel service ended the connection for a protocol error: close "
                         "code {} ({})",
                         con->get_remote_close_code(), con->get_remote_close_reason());
        }
    }
    Forget(connection);
}

void WebsocketppClient::OnFail(Handle connection) {
    LOG_AT(corvane::log::Debug, "ControlPanel connection failed");
    ++failedAttempts_;
    Forget(connection);
}

void WebsocketppClient::Forget(const Handle& connection) {
    {
        std::lock_guard<std::mutex> lock(handleMutex_);
        impl_->ErasePending(connection);
        // An abandoned or superseded attempt ending says nothing about the current connection.
        if (!SameConnection(connection, impl_->current) || !connected_) {
            return;
        }
        connected_ = false;
    }
    // Taken once, so the keeper is either waiting already or has yet to read the flag.
    { std::lock_guard<std::mutex> lock(keeperMutex_); }
    keeperWake_.notify_all();
    if (disconnectHandler_) {
        disconnectHandler_();
    }
}

void WebsocketppClient::OnMessage(bool isText, const std::string& payload) {
    if (isText && messageHandler_) {
        messageHandler_(payload);
    }
}

}  // namespace vesk
