// vesk-simulator: a stand-in tracking service for development, demos and tests.

#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "EventLog.h"
#include "SimServer.h"

namespace {

// The port default is repeated in the usage text, so change both together. An empty logFile means
// standard output.
struct Options {
    std::uint16_t port = 1024;
    std::string logFile;
    bool exitOnEof = false;
    int delayMs = 0;
};

void PrintUsage(std::FILE* out) {
    std::fputs(
        "Usage: vesk-simulator [options]\n"
        "A simulated tracking service: a WebSocket server on 127.0.0.1 that answers the\n"
        "control panel's requests and can be steered from standard input.\n"
        "\n"
        "Options:\n"
        "  --port N         port to listen on (default 1024; 0 picks a free port)\n"
        "  --log FILE       write the event log to FILE instead of standard output\n"
        "  --delay MS       hold every handshake MS milliseconds from the start\n"
        "  --exit-on-eof    quit when standard input ends (by default it keeps running,\n"
        "                   so it can run in the background without an input)\n"
        "  --help           show this text\n"
        "\n"
        "Once bound it prints \"listening on 127.0.0.1:<port>\" on standard output. The event\n"
        "log has one line per event, \"<local time> <kind> <detail>\": recv (a request, as\n"
        "received, control characters escaped), error, open, close, listen, drop, control,\n"
        "status, help. Set requests are applied without an answer; bad requests are logged as\n"
        "errors and not answered. It quits on the quit command, SIGINT or SIGTERM.\n"
        "\n",
        out);
    std::fputs(vesk::sim::ControlHelp(), out);
}

// The type sets the accepted range: for std::uint16_t, 65535 parses while 65536 and -1 fail. For
// int a negative number parses, so the caller has to check the sign itself. Trailing characters
// make the text invalid.
template <typename Number>
std::optional<Number> ParseNumber(std::string_view text) {
    Number value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Returns false, having said why, for a bad command line.
bool ParseOptions(int argc, char** argv, Options& options, bool& help) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Takes the next argument and advances i, so the loop does not read the value as an
        // option. Whatever follows is taken as it stands: "--log --help" names a log file
        // "--help".
        const auto value = [&]() -> std::optional<std::string_view> {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "vesk-simulator: %s needs a value\n", argv[i]);
                return std::nullopt;
            }
            return std::string_view(argv[++i]);
        };
        if (arg == "--help" || arg == "-h") {
            // Parsing goes on after this, so a bad option later on the line still fails instead of
            // showing the help.
            help = true;
        } else if (arg == "--exit-on-eof") {
            options.exitOnEof = true;
        } else if (arg == "--port") {
            const auto text = value();
            const auto port = text ? ParseNumber<std::uint16_t>(*text) : std::nullopt;
            if (!port) {
                std::fprintf(stderr, "vesk-simulator: --port needs a number from 0 to 65535\n");
                return false;
            }
            options.port = *port;
        } else if (arg == "--log") {
            const auto text = value();
            if (!text) {
                return false;
            }
            options.logFile = std::string(*text);
        } else if (arg == "--delay") {
            const auto text = value();
            const auto ms = text ? ParseNumber<int>(*text) : std::nullopt;
            if (!ms || *ms < 0) {
                std::fprintf(stderr, "vesk-simulator: --delay needs milliseconds, 0 or more\n");
                return false;
            }
            options.delayMs = *ms;
        } else {
            std::fprintf(stderr, "vesk-simulator: unknown option %s (try --help)\n", argv[i]);
            return false;
        }
    }
    return true;
}

// Hands stdin lines to the server from a thread of its own. The thread is detached because a
// blocking read cannot be interrupted portably; the gate stops it from touching the server
// once main has let go of it.
struct InputGate {
    // Guards server and is held for the whole of a Control call, so clearing the pointer waits for
    // a running command to finish.
    std::mutex mutex;
    vesk::sim::SimServer* server = nullptr;
};

// Takes the shared_ptr by value, so the gate outlives main's own reference while this detached
// thread is still blocked on input.
void ReadInput(std::shared_ptr<InputGate> gate, bool exitOnEof) {
    std::string line;
    while (std::getline(std::cin, line)) {
        // Locked only after a line has arrived. Holding the mutex during the blocking read would
        // make main wait for input before it could shut down.
        std::lock_guard<std::mutex> lock(gate->mutex);
        if (gate->server == nullptr) {
            return;
        }
        gate->server->Control(line);
    }
    // Reached at the end of input. Without exitOnEof the thread just ends and the server keeps
    // running; the null check covers a main that has already let go.
    std::lock_guard<std::mutex> lock(gate->mutex);
    if (exitOnEof && gate->server != nullptr) {
        gate->server->Quit();
    }
}

}  // namespace

// Exit status is 2 for a bad command line, 1 when the log file cannot be opened or the port cannot
// be bound, and 0 after the help text or a normal quit.
int main(int argc, char** argv) {
    Options options;
    bool help = false;
    if (!ParseOptions(argc, argv, options, help)) {
        return 2;
    }
    if (help) {
        PrintUsage(stdout);
        return 0;
    }

    std::FILE* logStream = stdout;
    // Declared before the log and the server, so it is destroyed after them and the stream stays
    // open while they can still write. The deleter is not called while the pointer is null, so
    // standard output is never closed here.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> logFile(nullptr, &std::fclose);
    if (!options.logFile.empty()) {
        // Mode "w" empties an existing file.
        logFile.reset(std::fopen(options.logFile.c_str(), "w"));
        if (!logFile) {
            std::fprintf(stderr, "vesk-simulator: cannot open %s: %s\n", options.logFile.c_str(),
                         std::strerror(errno));
            return 1;
        }
        logStream = logFile.get();
    }
    vesk::sim::EventLog log = vesk::sim::EventLog::ToStream(logStream);

    try {
        vesk::sim::SimServer server(log);
        const std::uint16_t port = server.Listen(options.port);
        server.QuitOnSignals();
        // Given before the event loop starts, so that the first handshake is already held.
        if (options.delayMs > 0) {
            server.Control(fmt::format("delay {}", options.delayMs));
        }
        // Prints the port returned by Listen, which matters with --port 0. The flush is needed
        // because output to a pipe is buffered, and a program waiting for this line would not see
        // it.
        std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(port));
        std::fflush(stdout);
        server.Start();

        auto gate = std::make_shared<InputGate>();
        gate->server = &server;
        std::thread(ReadInput, gate, options.exitOnEof).detach();

        server.WaitForQuit();
        {
            // Must happen before the server is destroyed at the end of this try block. Once the
            // pointer is cleared, the input thread finds null and leaves the server alone.
            std::lock_guard<std::mutex> lock(gate->mutex);
            gate->server = nullptr;
        }
        log.Write("quit", "");
    } catch (const std::system_error& e) {
        // Names the port that was asked for, as no bound port exists when Listen fails.
        std::fprintf(stderr, "vesk-simulator: cannot listen on 127.0.0.1:%u: %s\n",
                     static_cast<unsigned>(options.port), e.what());
        return 1;
    }
    return 0;
}
