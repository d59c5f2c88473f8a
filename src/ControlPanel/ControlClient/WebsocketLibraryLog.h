#pragma once

// What websocketpp itself reports (failed connects, handshakes, closes) goes into our logging
// facade at debug level, never straight to standard error: while the service is away the
// library would otherwise write several lines a second into the user's journal.

#include <string>

#include <websocketpp/logger/basic.hpp>

namespace vesk {

// True when the facade admits debug lines; the library then builds its messages at all.
bool LibraryLinesWanted();

// One line of the library's `channel` ("error", "fail", ...) at debug level.
void LogLibraryLine(const char* channel, const char* text);

// A websocketpp logger (error or access channels) that writes through the two above. It keeps
// the library's channel selection; only where the lines go changes.
template <typename Concurrency, typename Names>
class WebsocketLibraryLog : public websocketpp::log::basic<Concurrency, Names> {
    using Base = websocketpp::log::basic<Concurrency, Names>;

public:
    using Base::Base;

    bool dynamic_test(websocketpp::log::level channel) {
        return Base::dynamic_test(channel) && LibraryLinesWanted();
    }

    void write(websocketpp::log::level channel, const std::string& text) {
        write(channel, text.c_str());
    }

    void write(websocketpp::log::level channel, const char* text) {
        if (dynamic_test(channel)) {
            LogLibraryLine(Names::channel_name(channel), text);
        }
    }
};

}  // namespace vesk
