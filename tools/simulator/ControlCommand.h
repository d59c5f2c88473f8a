#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk::sim {

// One line of the simulator's control input, parsed.
struct ControlCommand {
    enum class Kind {
        Help,
        Status,
        Add,          // id, text = type, serial, firmware (both may be empty)
        Remove,       // id
        Clients,      // id, number
        Streaming,    // id, flag
        Pause,        // id, flag
        Orientation,  // id, text
        AllowImages,  // flag
        Version,      // text
        Exposure,     // value
        PulseWidth,   // value
        Notify,       // text
        Send,         // text
        Binary,       // text
        Stop,
        Start,
        Drop,
        Delay,  // number (ms), flag = fail the handshake after the delay
        // Hostile behaviour, for robustness tests of the client.
        Stall,     // flag: stop (or resume) reading from every connection
        Mute,      // flag: answer no request and no ping
        Hang,      // flag: answer no request, but pings still
        Slow,      // number (ms) before each answer
        Burst,     // number of notifications, text
        Torrent,   // number: for how many ms (0 ends one early), text
        Big,       // number: bytes of one notification's text
        Nest,      // number: depth of arrays in one message
        Garbage,   // number of frames of random bytes, text and binary in turn
        BadFrame,  // text: "utf8" (a text frame that is not UTF-8) or "opcode" (a reserved one)
        Quit,
    };

    Kind kind = Kind::Help;
    int id = 0;
    int number = 0;
    bool flag = false;
    double value = 0.0;
    std::string text;
    std::string serial;
    std::string firmware;
};

struct ParsedControl {
    std::optional<ControlCommand> command;  // empty for a blank line or an error
    std::string error;
};

ParsedControl ParseControlLine(std::string_view line);

// The control language, one command a line, for --help and the help command.
const char* ControlHelp();

}  // namespace vesk::sim
