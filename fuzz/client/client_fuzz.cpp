// libFuzzer target for the control client's message handling: arbitrary bytes as one
// received text message, then every cache reader. Also checks that a message that is not
// JSON is logged with the error code of RapidJSON's parser, and that no text handed on or
// cached is longer than the client allows.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "ControlPanel/ControlClient/KestorControlClient.h"
#include "log/Log.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

class NullSocket : public vesk::SocketClient {
public:
    bool Connect() override { return false; }
    void Start() override {}
    void SetMessageHandler(std::function<void(const std::string&)> handler) override {
        handler_ = std::move(handler);
    }
    bool IsConnected() override { return true; }
    bool Send(const std::string&) override { return true; }

    void Deliver(const std::string& message) { handler_(message); }

private:
    std::function<void(const std::string&)> handler_;
};

class CheckingHandler : public vesk::INotificationHandler {
public:
    virtual ~CheckingHandler() = default;
    void OnNotification(const std::string& text) override {
        Check(text.find('\0') == std::string::npos);  // cut at the first NUL
        std::size_t characters = 0;
        for (const char c : text) {
            characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        }
        Check(characters <= 1000);  // a balloon's worth
    }
};

// Keeps the last parse failure logged; formats nothing else.
class ParseFailureSink : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    std::string last;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // "<function>()#<line>:  <text>"; the text itself may quote anything.
        const std::string_view payload(msg.payload.data(), msg.payload.size());
        const std::string_view prefix = "vesk::KestorControlClient::HandleResponse()#";
        const std::string_view failure = "Failed to parse response: ";
        const auto text = payload.find(":  ");
        if (payload.substr(0, prefix.size()) == prefix && text != std::string_view::npos &&
            payload.substr(text + 3, failure.size()) == failure) {
            last = std::string(payload.substr(text + 3));
        }
    }
    void flush_() override {}
};

std::shared_ptr<ParseFailureSink> g_sink;
std::shared_ptr<NullSocket> g_socket;
std::unique_ptr<vesk::KestorControlClient> g_client;
CheckingHandler g_handler;

// Too few brackets to nest deeper than the client accepts (deeper ones are refused unparsed).
bool Shallow(const std::string& text) {
    int open = 0;
    for (const char c : text) {
        open += (c == '[' || c == '{') ? 1 : 0;
    }
    return open <= 64;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every log line is formatted (trace admits them all); nothing is written.
    std::string dir = (std::filesystem::temp_directory_path() / "vesk-client-fuzz-XXXXXX").string();
    Check(mkdtemp(dir.data()) != nullptr);
    setenv("KESTOR_LOGDIR", dir.c_str(), 1);
    setenv("KESTOR_LOG_LEVEL", "trace", 1);
    unsetenv("KESTOR_VERBOSE");
    LOG_AT(corvane::log::Info, "fuzzing the control client");
    const auto console = spdlog::get("console");
    Check(console != nullptr);
    console->sinks().clear();
    g_sink = std::make_shared<ParseFailureSink>();
    console->sinks().push_back(g_sink);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);  // the file sink that opened it is gone

    g_socket = std::make_shared<NullSocket>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string message(reinterpret_cast<const char*>(data), size);
    g_sink->last.clear();
    // A client per input: one holds back a faulty message it logged a moment ago.
    g_client.reset();
    g_client = std::make_unique<vesk::KestorControlClient>(g_socket, &g_handler);
    g_socket->Deliver(message);

    vesk::KestorControlClient& c = *g_client;
    for (const int id : c.DeviceIds()) {
        c.IsPaused(id);
        c.IsStreaming(id);
        c.ClientCount(id);
        Check(vesk::ToString(c.DeviceOrientation(id)).rfind("Unsupported", 0) != 0);
        Check(c.DeviceHardware(id).size() <= 256 * 4);
        Check(c.DeviceSerial(id).size() <= 256 * 4);
        Check(c.DeviceFirmware(id).size() <= 256 * 4);
    }
    c.HighestDeviceId();
    c.ImageMask();
    c.Exposure();
    c.LedPulseWidth();
    c.AllowImages();
    Check(c.ServerVersion().size() <= 256 * 4);

    const bool valueReport =
        message.rfind("Exposure", 0) == 0 || message.rfind("LedPulseWidth", 0) == 0;
    if (Shallow(message) && !valueReport) {
        rapidjson::Document recursive;
        recursive.Parse(message.data(), message.size());
        std::string expected;
        const auto refused = [](rapidjson::ParseErrorCode code, std::size_t offset) {
            return std::to_string(code) + " (" + rapidjson::GetParseError_En(code) +
                   ") at offset " + std::to_string(offset);
        };
        if (recursive.HasParseError()) {
            expected = refused(recursive.GetParseError(), recursive.GetErrorOffset());
        } else if (message.find('\0') != std::string::npos) {
            expected = refused(rapidjson::kParseErrorDocumentRootNotSingular, message.find('\0'));
        }
        Check(g_sink->last == (expected.empty() ? "" : "Failed to parse response: " + expected));
    }
    return 0;
}
