#include "SimServer.h"

#include <chrono>
#include <csignal>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

namespace vesk::sim {

namespace asio = websocketpp::lib::asio;

using WsServer = websocketpp::server<websocketpp::config::asio>;
using Handle = websocketpp::connection_hdl;

struct SimServer::Impl {
    Impl(SimServer& owner, EventLog& log, SimulatedService service);

    void Bind(std::uint16_t port);  // throws std::system_error
    void Accept(unsigned generation);
    void Admit(const WsServer::connection_ptr& con);
    void OnMessage(const Handle& hdl, const WsServer::message_ptr& message);
    void Broadcast(const std::vector<std::string>& messages, websocketpp::frame::opcode::value op);
    void Drop();
    // One round of a torrent: fills every connection's send queue up to a bound, then comes
    // back at once if one still had room, or after a moment if all were full.
    void Pour(unsigned torrent);
    void EndTorrent();
    // Closes the listening socket. With `keepPort` the port stays bound, without listening, so
    // that connections are refused as before but no other program can take it until "start".
    void StopListening(bool keepPort);
    std::string Status() const;

    SimServer& owner;
    EventLog& log;
    WsServer ws;  // first: its io context must outlive everything below
    SimulatedService service;
    std::optional<asio::ip::tcp::acceptor> acceptor;
    std::optional<asio::ip::tcp::acceptor> reserved;  // bound, not listening, while stopped
    std::optional<asio::signal_set> signals;
    unsigned generation = 0;  // tells a stale accept loop from the one of the latest listen
    std::set<Handle, std::owner_less<Handle>> open;
    // Connections accepted whose handshake is being held back by a delay.
    std::map<WsServer::connection_ptr, std::shared_ptr<asio::steady_timer>> held;
    // Connections whose handshake runs, until their open (or fail) handler. The peer may count
    // one open already: the answer is written before the open handler runs.
    std::set<WsServer::connection_ptr> starting;
    int delayMs = 0;
    bool failDelayed = false;
    bool stalled = false;  // reads nothing from any connection
    // A connection with no read pending has nothing else to keep it alive while stalled.
    std::vector<WsServer::connection_ptr> stalledConnections;
    bool muted = false;    // answers no request and no ping
    bool hung = false;     // answers no request, but pings
    int slowMs = 0;        // before each answer
    std::mt19937 garbage{20261222};
    // The running torrent: which one (a newer one or "torrent 0" ends it), its text, until when
    // it runs, how many notifications it has sent, and the timer of its next round.
    unsigned torrent = 0;
    bool pouring = false;
    std::string torrentText;
    std::chrono::steady_clock::time_point torrentEnd;
    long long torrentSent = 0;
    std::optional<asio::steady_timer> torrentTimer;
    FrameObserver observer;
    PingObserver pingObserver;
};

SimServer::Impl::Impl(SimServer& owner_, EventLog& log_, SimulatedService service_)
    : owner(owner_), log(log_), service(std::move(service_)) {
    ws.clear_access_channels(websocketpp::log::alevel::all);
    ws.init_asio();
    ws.start_perpetual();
    ws.set_open_handler([this](Handle hdl) {
        open.insert(hdl);
        websocketpp::lib::error_code ec;
        const auto con = ws.get_con_from_hdl(hdl, ec);
        starting.erase(con);
        if (con && stalled) {
            con->pause_reading();
            stalledConnections.push_back(con);
        }
        log.Write("open", con ? con->get_remote_endpoint() : std::string());
    });
    ws.set_close_handler([this](Handle hdl) {
        open.erase(hdl);
        // The code the client closed with ("1006" when it just dropped the connection).
        websocketpp::lib::error_code ec;
        const auto con = ws.get_con_from_hdl(hdl, ec);
        log.Write("close", con ? fmt::format("{} {}", con->get_remote_close_code(),
                                             EventLog::Escape(con->get_remote_close_reason()))
                               : std::string());
    });
    ws.set_fail_handler([this](Handle hdl) {
        websocketpp::lib::error_code ec;
        const auto con = ws.get_con_from_hdl(hdl, ec);
        starting.erase(con);
        log.Write("error", "handshake failed: " + (con ? con->get_ec().message() : ec.message()));
    });
    ws.set_message_handler(
        [this](Handle hdl, WsServer::message_ptr message) { OnMessage(hdl, message); });
    // A muted service lets pings go unanswered, like one whose handler thread hangs.
    ws.set_ping_handler([this](Handle, std::string) {
        if (pingObserver) {
            pingObserver();
        }
        return !muted;
    });
}

void SimServer::Impl::Bind(std::uint16_t port) {
    std::optional<asio::ip::tcp::acceptor> next;
    std::error_code ignored;
    if (reserved && port != 0 && reserved->local_endpoint(ignored).port() == port) {
        next.swap(reserved);
    } else {
        next.emplace(ws.get_io_service());
        const asio::ip::tcp::endpoint where(asio::ip::address_v4::loopback(), port);
        next->open(where.protocol());
        // Lets "start" bind the port again while connections of the last run sit in TIME_WAIT.
        next->set_option(asio::socket_base::reuse_address(true));
        next->bind(where);
    }
    next->listen();
    acceptor.emplace(std::move(*next));
    log.Write("listen", fmt::format("127.0.0.1:{}", acceptor->local_endpoint().port()));
    Accept(++generation);
}

void SimServer::Impl::Accept(unsigned gen) {
    const WsServer::connection_ptr con = ws.get_connection();
    acceptor->async_accept(con->get_raw_socket(), [this, con, gen](const std::error_code& ec) {
        if (gen != generation || !acceptor || !acceptor->is_open()) {
            return;  // stopped listening, or listening again with a new loop
        }
        if (ec) {
            log.Write("error", "accept failed: " + ec.message());
        } else {
            Admit(con);
        }
        Accept(gen);
    });
}

void SimServer::Impl::Admit(const WsServer::connection_ptr& con) {
    if (delayMs == 0) {
        starting.insert(con);
        con->start();
        return;
    }
    // The peer's TCP connect has completed and its upgrade request waits unread until the
    // timer fires, which is what a slow service looks like from the client.
    auto timer = std::make_shared<asio::steady_timer>(ws.get_io_service(),
                                                      std::chrono::milliseconds(delayMs));
    held.emplace(con, timer);
    timer->async_wait([this, con, fail = failDelayed](const std::error_code& ec) {
        held.erase(con);
        if (ec || fail) {
            std::error_code ignored;
            con->get_raw_socket().close(ignored);
            log.Write("drop", "handshake not answered");
            return;
        }
        starting.insert(con);
        con->start();
    });
}

void SimServer::Impl::OnMessage(const Handle& hdl, const WsServer::message_ptr& message) {
    const std::string& payload = message->get_payload();
    const bool isText = message->get_opcode() == websocketpp::frame::opcode::text;
    if (observer) {
        observer(isText, payload);
    }
    if (!isText) {
        log.Write("error", fmt::format("binary frame of {} bytes ignored", payload.size()));
        return;
    }
    log.Write("recv", EventLog::Escape(payload));
    const Outcome outcome = service.Handle(payload);
    if (!outcome.Ok()) {
        log.Write("error", EventLog::Escape(outcome.error));
    }
    if (muted || hung) {
        return;
    }
    const auto answer = [this, hdl, replies = outcome.messages] {
        for (const std::string& reply : replies) {
            websocketpp::lib::error_code ec;
            ws.send(hdl, reply, websocketpp::frame::opcode::text, ec);
            if (ec) {
                log.Write("error", "send failed: " + ec.message());
            }
        }
    };
    if (slowMs == 0) {
        answer();
        return;
    }
    auto timer = std::make_shared<asio::steady_timer>(ws.get_io_service(),
                                                      std::chrono::milliseconds(slowMs));
    timer->async_wait([timer, answer](const std::error_code& ec) {
        if (!ec) {
            answer();
        }
    });
}

void SimServer::Impl::Broadcast(const std::vector<std::string>& messages,
                                websocketpp::frame::opcode::value op) {
    for (const Handle& hdl : open) {
        for (const std::string& text : messages) {
            websocketpp::lib::error_code ec;
            ws.send(hdl, text, op, ec);
            if (ec) {
                log.Write("error", "send failed: " + ec.message());
            }
        }
    }
}

void SimServer::Impl::Pour(unsigned which) {
    // What waits in a connection's send queue; enough to keep a fast reader busy between
    // rounds, little enough that the simulator stays small however slow the reader is.
    constexpr std::size_t kQueued = 256 * 1024;
    constexpr int kRound = 256;
    if (which != torrent || !pouring) {
        return;
    }
    if (std::chrono::steady_clock::now() >= torrentEnd) {
        EndTorrent();
        return;
    }
    bool room = false;
    for (int i = 0; i < kRound; ++i) {
        room = false;
        std::string message;
        for (const Handle& hdl : open) {
            websocketpp::lib::error_code ec;
            const auto con = ws.get_con_from_hdl(hdl, ec);
            if (!con || con->get_buffered_amount() >= kQueued) {
                continue;
            }
            if (message.empty()) {
                message = SimulatedService::NotificationMessage(
                    fmt::format("{} {}", torrentText, torrentSent + 1));
            }
            if (!con->send(message, websocketpp::frame::opcode::text)) {
                room = true;
            }
        }
        if (!room) {
            break;
        }
        ++torrentSent;
    }
    if (room) {
        asio::post(ws.get_io_service(), [this, which] { Pour(which); });
        return;
    }
    torrentTimer.emplace(ws.get_io_service(), std::chrono::milliseconds(1));
    torrentTimer->async_wait([this, which](const std::error_code& ec) {
        if (!ec) {
            Pour(which);
        }
    });
}

void SimServer::Impl::EndTorrent() {
    if (!pouring) {
        return;
    }
    pouring = false;
    torrentTimer.reset();
    log.Write("torrent", fmt::format("{} notifications sent", torrentSent));
}

void SimServer::Impl::Drop() {
    for (auto& entry : held) {
        entry.second->cancel();  // its handler closes the socket
    }
    // A stalled connection could not read the answer to a close: it is cut off instead.
    for (const auto& con : stalledConnections) {
        con->terminate(std::make_error_code(std::errc::connection_aborted));
    }
    stalledConnections.clear();
    // Copied: terminating one runs its fail handler, which edits the set.
    const std::vector<WsServer::connection_ptr> handshaking(starting.begin(), starting.end());
    for (const auto& con : handshaking) {
        con->terminate(std::make_error_code(std::errc::connection_aborted));
    }
    // Copied: a close can complete, and edit the set, before the loop ends.
    const std::vector<Handle> connections(open.begin(), open.end());
    for (const Handle& hdl : connections) {
        websocketpp::lib::error_code ec;
        ws.close(hdl, websocketpp::close::status::going_away, "dropped", ec);
    }
}

void SimServer::Impl::StopListening(bool keepPort) {
    if (!acceptor) {
        return;
    }
    std::error_code ignored;
    const std::uint16_t port = acceptor->local_endpoint(ignored).port();
    acceptor->close(ignored);
    acceptor.reset();
    if (!keepPort || port == 0) {
        return;
    }
    // Best effort: a port some other program took in the meantime is simply not held.
    asio::ip::tcp::acceptor hold(ws.get_io_service());
    std::error_code ec;
    hold.open(asio::ip::tcp::v4(), ec);
    hold.set_option(asio::socket_base::reuse_address(true), ec);
    hold.bind({asio::ip::address_v4::loopback(), port}, ec);
    if (!ec) {
        reserved.emplace(std::move(hold));
    }
}

std::string SimServer::Impl::Status() const {
    return fmt::format("listening={} port={} connections={} held={} delay={}{}{}{}{} {}",
                       acceptor ? "yes" : "no", owner.port_, open.size(), held.size(), delayMs,
                       failDelayed ? " fail" : "", stalled ? " stalled" : "", muted ? " muted" : "",
                       hung ? " hung" : "", service.Describe());
}

SimServer::SimServer(EventLog& log, SimulatedService service)
    : log_(log), impl_(std::make_unique<Impl>(*this, log, std::move(service))) {}

SimServer::~SimServer() {
    impl_->ws.stop_perpetual();
    if (loop_.joinable()) {
        impl_->ws.stop();
        loop_.join();
    }
    impl_->torrentTimer.reset();
    impl_->held.clear();
    impl_->starting.clear();
    impl_->stalledConnections.clear();
    impl_->StopListening(false);
    impl_->reserved.reset();
    impl_->signals.reset();
    impl_.reset();
}

std::uint16_t SimServer::Listen(std::uint16_t port) {
    impl_->Bind(port);
    port_ = impl_->acceptor->local_endpoint().port();
    return port_;
}

void SimServer::SetFrameObserver(FrameObserver observer) {
    impl_->observer = std::move(observer);
}

void SimServer::SetPingObserver(PingObserver observer) {
    impl_->pingObserver = std::move(observer);
}

void SimServer::QuitOnSignals() {
    impl_->signals.emplace(impl_->ws.get_io_service(), SIGINT, SIGTERM);
    impl_->signals->async_wait([this](const std::error_code& ec, int) {
        if (!ec) {
            Quit();
        }
    });
}

void SimServer::Start() {
    loop_ = std::thread([this] { impl_->ws.run(); });
}

template <typename Result, typename Work>
Result SimServer::OnLoop(Work work) {
    if (!loop_.joinable() || std::this_thread::get_id() == loop_.get_id()) {
        return work();
    }
    std::packaged_task<Result()> task(std::move(work));
    std::future<Result> result = task.get_future();
    asio::post(impl_->ws.get_io_service(), [&task] { task(); });
    return result.get();
}

ControlResult SimServer::Control(std::string_view line) {
    const ParsedControl parsed = ParseControlLine(line);
    if (!parsed.command) {
        if (!parsed.error.empty()) {
            log_.Write("error", "control: " + EventLog::Escape(parsed.error));
        }
        return {parsed.error.empty(), parsed.error};
    }
    const ControlCommand& command = *parsed.command;
    const ControlResult result = OnLoop<ControlResult>([&] { return Execute(command); });
    if (!result.ok) {
        log_.Write("error", "control: " + EventLog::Escape(result.text));
    } else if (command.kind == ControlCommand::Kind::Help) {
        std::string_view text = result.text;
        while (!text.empty()) {
            const std::size_t end = std::min(text.find('\n'), text.size());
            log_.Write("help", text.substr(0, end));
            text.remove_prefix(std::min(end + 1, text.size()));
        }
    } else if (command.kind == ControlCommand::Kind::Status) {
        log_.Write("status", result.text);
    } else {
        log_.Write("control", EventLog::Escape(line));
    }
    return result;
}

ControlResult SimServer::Execute(const ControlCommand& command) {
    using Kind = ControlCommand::Kind;
    switch (command.kind) {
        case Kind::Help:
            return {true, ControlHelp()};
        case Kind::Status:
            return {true, impl_->Status()};
        case Kind::Stop:
            impl_->StopListening(true);
            return {true, {}};
        case Kind::Start:
            if (!impl_->acceptor) {
                try {
                    impl_->Bind(port_);
                } catch (const std::system_error& e) {
                    return {false, fmt::format("cannot listen on port {}: {}", port_, e.what())};
                }
            }
            return {true, {}};
        case Kind::Drop:
            impl_->Drop();
            return {true, {}};
        case Kind::Delay:
            impl_->delayMs = command.number;
            impl_->failDelayed = command.flag;
            return {true, {}};
        case Kind::Quit:
            Quit();
            return {true, {}};
        case Kind::Binary:
            impl_->Broadcast({command.text}, websocketpp::frame::opcode::binary);
            return {true, {}};
        case Kind::Stall:
            impl_->stalled = command.flag;
            if (command.flag) {
                for (const Handle& hdl : impl_->open) {
                    websocketpp::lib::error_code ec;
                    if (const auto con = impl_->ws.get_con_from_hdl(hdl, ec)) {
                        con->pause_reading();
                        impl_->stalledConnections.push_back(con);
                    }
                }
            } else {
                for (const auto& con : impl_->stalledConnections) {
                    con->resume_reading();
                }
                impl_->stalledConnections.clear();
            }
            return {true, {}};
        case Kind::Mute:
            impl_->muted = command.flag;
            return {true, {}};
        case Kind::Hang:
            impl_->hung = command.flag;
            return {true, {}};
        case Kind::Slow:
            impl_->slowMs = command.number;
            return {true, {}};
        case Kind::Burst:
            impl_->Broadcast(
                std::vector<std::string>(static_cast<std::size_t>(command.number),
                                         SimulatedService::NotificationMessage(command.text)),
                websocketpp::frame::opcode::text);
            return {true, {}};
        case Kind::Torrent:
            impl_->EndTorrent();
            if (command.number > 0) {
                ++impl_->torrent;
                impl_->pouring = true;
                impl_->torrentText = command.text;
                impl_->torrentSent = 0;
                impl_->torrentEnd =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(command.number);
                impl_->Pour(impl_->torrent);
            }
            return {true, {}};
        case Kind::Big:
            impl_->Broadcast({SimulatedService::NotificationMessage(
                                 std::string(static_cast<std::size_t>(command.number), 'x'))},
                             websocketpp::frame::opcode::text);
            return {true, {}};
        case Kind::Nest: {
            const std::size_t depth = static_cast<std::size_t>(command.number);
            impl_->Broadcast({R"({"notification":"nested","deep":)" + std::string(depth, '[') +
                              std::string(depth, ']') + "}"},
                             websocketpp::frame::opcode::text);
            return {true, {}};
        }
        case Kind::Garbage: {
            // Text frames must stay UTF-8 (the library checks), so theirs are ASCII.
            std::uniform_int_distribution<int> byte(0, 255);
            std::uniform_int_distribution<int> length(0, 200);
            for (int i = 0; i < command.number; ++i) {
                const bool text = i % 2 == 0;
                std::string bytes(static_cast<std::size_t>(length(impl_->garbage)), '\0');
                for (char& c : bytes) {
                    c = static_cast<char>(text ? byte(impl_->garbage) % 128 : byte(impl_->garbage));
                }
                impl_->Broadcast({bytes}, text ? websocketpp::frame::opcode::text
                                               : websocketpp::frame::opcode::binary);
            }
            return {true, {}};
        }
        case Kind::BadFrame: {
            // Written to the sockets themselves: the library sends only frames that are sound.
            // Unmasked, as a server's frames are; nothing else is being written meanwhile.
            auto bytes = std::make_shared<const std::string>(
                command.text == "utf8" ? std::string("\x81\x02\xc3\x28", 4)
                                       : std::string("\x83\x00", 2));
            for (const Handle& hdl : impl_->open) {
                websocketpp::lib::error_code ec;
                if (const auto con = impl_->ws.get_con_from_hdl(hdl, ec)) {
                    asio::async_write(con->get_raw_socket(), asio::buffer(*bytes),
                                      [bytes](const std::error_code&, std::size_t) {});
                }
            }
            return {true, {}};
        }
        default: {
            const Outcome outcome = impl_->service.Steer(command);
            if (!outcome.Ok()) {
                return {false, outcome.error};
            }
            impl_->Broadcast(outcome.messages, websocketpp::frame::opcode::text);
            return {true, {}};
        }
    }
}

std::size_t SimServer::OpenConnections() {
    return OnLoop<std::size_t>([this] { return impl_->open.size(); });
}

void SimServer::WaitForQuit() {
    std::unique_lock<std::mutex> lock(quitMutex_);
    quitChanged_.wait(lock, [this] { return quit_; });
}

void SimServer::Quit() {
    {
        std::lock_guard<std::mutex> lock(quitMutex_);
        quit_ = true;
    }
    quitChanged_.notify_all();
}

}  // namespace vesk::sim
