/*
 * Turns one line of text into a typed command for the simulator, or into an error message that
 * quotes the command's usage. ParseControlLine cuts off the command word, looks it up in the table
 * from Commands(), and then checks the arguments in a switch over the kind found there, using the
 * small converters above it. Nothing is carried out here and no state is kept between lines; the
 * constant table is the one thing calls share. The help text is a separate literal, so a new
 * command needs a table row, a case in the switch and a help entry.
 */
#include "ControlCommand.h"

#include <charconv>
#include <cmath>
#include <map>
#include <vector>

namespace vesk::sim {

namespace {

using Kind = ControlCommand::Kind;

// Line ends are not in this set; ParseControlLine strips them from the end of the line before
// anything is split.
constexpr std::string_view kSpace = " \t";

struct Syntax {
    Kind kind;
    // Quoted by Fail after a wrong argument, and empty for commands that take none.
    const char* usage;  // arguments after the command word, as shown in the help
};

// Built on the first call and shared by later ones. The keys are views of string literals, so they
// stay valid for the whole run. Lookup is exact, so "Status" does not match "status".
const std::map<std::string_view, Syntax>& Commands() {
    static const std::map<std::string_view, Syntax> commands = {
        {"help", {Kind::Help, ""}},
        {"status", {Kind::Status, ""}},
        {"add", {Kind::Add, "ID TYPE [SERIAL [FIRMWARE]]"}},
        {"remove", {Kind::Remove, "ID"}},
        {"clients", {Kind::Clients, "ID N"}},
        {"streaming", {Kind::Streaming, "ID on|off"}},
        {"pause", {Kind::Pause, "ID on|off"}},
        {"orientation", {Kind::Orientation, "ID automatic|fixed-normal|fixed-inverted"}},
        {"allow-images", {Kind::AllowImages, "on|off"}},
        {"version", {Kind::Version, "TEXT"}},
        {"exposure", {Kind::Exposure, "NUMBER"}},
        {"pulse-width", {Kind::PulseWidth, "NUMBER"}},
        {"notify", {Kind::Notify, "TEXT"}},
        {"send", {Kind::Send, "TEXT"}},
        {"binary", {Kind::Binary, "TEXT"}},
        {"stop", {Kind::Stop, ""}},
        {"start", {Kind::Start, ""}},
        {"drop", {Kind::Drop, ""}},
        {"delay", {Kind::Delay, "MS [fail]"}},
        {"stall", {Kind::Stall, "on|off"}},
        {"mute", {Kind::Mute, "on|off"}},
        {"hang", {Kind::Hang, "on|off"}},
        {"slow", {Kind::Slow, "MS"}},
        {"burst", {Kind::Burst, "N TEXT"}},
        {"torrent", {Kind::Torrent, "MS TEXT"}},
        {"big", {Kind::Big, "BYTES"}},
        {"nest", {Kind::Nest, "DEPTH"}},
        {"garbage", {Kind::Garbage, "N"}},
        {"badframe", {Kind::BadFrame, "utf8|opcode"}},
        {"quit", {Kind::Quit, ""}},
    };
    return commands;
}

// The words are views into the text passed in, so they must not outlive it. Runs of spaces and
// tabs count as one separator: "7  on " gives "7" and "on", and blank text gives an empty list.
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while ((pos = text.find_first_not_of(kSpace, pos)) != std::string_view::npos) {
        // The last word may run to the end of the text, where the search returns npos; the minimum
        // turns that into the text's length.
        const std::size_t end = std::min(text.find_first_of(kSpace, pos), text.size());
        words.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

// The whole word has to be a decimal number. "12x" fails because the conversion stops at the x,
// "+5" because from_chars takes no plus sign, and a value too large for int through the error
// code. "-3" is accepted, so callers that need 0 or more test for it themselves.
std::optional<int> ToInt(std::string_view word) {
    int value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc() || end != word.data() + word.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> ToDouble(std::string_view word) {
    double value = 0.0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    // from_chars also reads "inf" and "nan", which the last test turns away.
    if (ec != std::errc() || end != word.data() + word.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// An empty result means the word is neither on nor off, which callers must keep apart from a valid
// false.
std::optional<bool> ToSwitch(std::string_view word) {
    if (word == "on" || word == "true") {
        return true;
    }
    if (word == "off" || word == "false") {
        return false;
    }
    return std::nullopt;
}

// Builds a result that carries just an error. For remove with no id the message is "expected a
// device id; usage: remove ID"; with an empty usage the space after the name is left out too.
ParsedControl Fail(std::string_view name, std::string_view usage, std::string_view what) {
    ParsedControl parsed;
    parsed.error = std::string(what) + "; usage: " + std::string(name) +
                   (usage.empty() ? "" : " ") + std::string(usage);
    return parsed;
}

}  // namespace

// Has three outcomes: a command, an error, or, for a blank line, a result left at its defaults.
// The views used on the way point into the caller's line, but text that goes into the result is
// copied into strings, so the line may be reused after the call.
ParsedControl ParseControlLine(std::string_view line) {
    // Takes off "\r\n" as well as "\n"; otherwise the carriage return would stick to the last word
    // and "pause 1 on" would fail.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.remove_suffix(1);
    }
    const std::size_t start = line.find_first_not_of(kSpace);
    if (start == std::string_view::npos) {
        return {};
    }
    line.remove_prefix(start);
    // A command without arguments has no space after it, so the name then ends where the line
    // does.
    const std::size_t nameEnd = std::min(line.find_first_of(kSpace), line.size());
    const std::string_view name = line.substr(0, nameEnd);
    // Free text keeps its inner and trailing spaces; only the separator goes.
    std::string_view rest = line.substr(nameEnd);
    // With nothing but spaces after the name the search returns npos, and the minimum clears the
    // rest instead of cutting past its end.
    rest.remove_prefix(std::min(rest.find_first_not_of(kSpace), rest.size()));

    const auto found = Commands().find(name);
    if (found == Commands().end()) {
        ParsedControl parsed;
        parsed.error = "unknown command: " + std::string(name) + " (try help)";
        return parsed;
    }
    const Syntax& syntax = found->second;
    ControlCommand command;
    command.kind = syntax.kind;
    // The same arguments in two forms: args for commands made of words, rest for those that take
    // free text.
    const std::vector<std::string_view> args = Words(rest);
    // Binds this command's name and usage, so the cases below supply just the reason.
    const auto fail = [&](std::string_view what) { return Fail(name, syntax.usage, what); };

    switch (syntax.kind) {
        case Kind::Help:
        case Kind::Status:
        case Kind::Stop:
        case Kind::Start:
        case Kind::Drop:
        case Kind::Quit:
            if (!args.empty()) {
                return fail("takes no arguments");
            }
            break;
        case Kind::Version:
        case Kind::Notify:
        case Kind::Send:
        case Kind::Binary:
            // Taken from rest and not from args, because joining the words again would lose the
            // original spacing. An empty text is accepted.
            command.text = std::string(rest);
            break;
        case Kind::Add: {
            if (args.size() < 2 || args.size() > 4) {
                return fail("wrong number of arguments");
            }
            const auto id = ToInt(args[0]);
            if (!id) {
                return fail("bad device id");
            }
            command.id = *id;
            // The type is not compared with any list, in line with the help's "any type". Serial
            // and firmware stay empty when left out.
            command.text = std::string(args[1]);
            command.serial = args.size() > 2 ? std::string(args[2]) : std::string();
            command.firmware = args.size() > 3 ? std::string(args[3]) : std::string();
            break;
        }
        case Kind::Remove: {
            // The count is tested before args[0] is read, so a missing argument never indexes an
            // empty list. A wrong count and a bad number end in the same message; the cases below
            // use this pattern too.
            const auto id = args.size() == 1 ? ToInt(args[0]) : std::nullopt;
            if (!id) {
                return fail("expected a device id");
            }
            command.id = *id;
            break;
        }
        case Kind::Clients: {
            const auto id = args.size() == 2 ? ToInt(args[0]) : std::nullopt;
            const auto count = args.size() == 2 ? ToInt(args[1]) : std::nullopt;
            if (!id || !count || *count < 0) {
                return fail("expected a device id and a count of 0 or more");
            }
            command.id = *id;
            command.number = *count;
            break;
        }
        case Kind::Streaming:
        case Kind::Pause: {
            const auto id = args.size() == 2 ? ToInt(args[0]) : std::nullopt;
            const auto on = args.size() == 2 ? ToSwitch(args[1]) : std::nullopt;
            if (!id || !on) {
                return fail("expected a device id and on or off");
            }
            command.id = *id;
            command.flag = *on;
            break;
        }
        case Kind::Orientation: {
            const auto id = args.size() == 2 ? ToInt(args[0]) : std::nullopt;
            if (!id) {
                return fail("expected a device id and an orientation");
            }
            command.id = *id;
            // Passed on as typed; this case checks the id and the number of words, not the
            // orientation's name.
            command.text = std::string(args[1]);
            break;
        }
        case Kind::BadFrame:
            // Unlike the orientation, the word is checked here, so command.text is one of these
            // two.
            if (args.size() != 1 || (args[0] != "utf8" && args[0] != "opcode")) {
                return fail("expected utf8 or opcode");
            }
            command.text = std::string(args[0]);
            break;
        case Kind::Stall:
        case Kind::Mute:
        case Kind::Hang: {
            const auto on = args.size() == 1 ? ToSwitch(args[0]) : std::nullopt;
            if (!on) {
                return fail("expected on or off");
            }
            command.flag = *on;
            break;
        }
        // One number with a meaning that depends on the kind: milliseconds, bytes, depth or a
        // count of frames.
        case Kind::Slow:
        case Kind::Big:
        case Kind::Nest:
        case Kind::Garbage: {
            const auto n = args.size() == 1 ? ToInt(args[0]) : std::nullopt;
            if (!n || *n < 0) {
                return fail("expected a number of 0 or more");
            }
            command.number = *n;
            break;
        }
        case Kind::Burst:
        case Kind::Torrent: {
            // Just the number is required, so that "torrent 0" can stand alone to end a running
            // one.
            const auto n = !args.empty() ? ToInt(args[0]) : std::nullopt;
            if (!n || *n < 0) {
                return fail("expected a number of 0 or more and a text");
            }
            command.number = *n;
            // Since rest starts with args[0], its length is where the search for the text begins.
            // For "burst 3 a  b" rest is "3 a  b", the search from index 1 stops at 2, and the
            // text is "a  b" with both spaces kept. With no text the search returns npos and the
            // text is empty.
            const std::size_t textStart = rest.find_first_not_of(kSpace, args[0].size());
            command.text = textStart == std::string_view::npos
                               ? std::string()
                               : std::string(rest.substr(textStart));
            break;
        }
        case Kind::AllowImages: {
            const auto on = args.size() == 1 ? ToSwitch(args[0]) : std::nullopt;
            if (!on) {
                return fail("expected on or off");
            }
            command.flag = *on;
            break;
        }
        case Kind::Exposure:
        case Kind::PulseWidth: {
            // Any finite number passes, negative ones and fractions included.
            const auto value = args.size() == 1 ? ToDouble(args[0]) : std::nullopt;
            if (!value) {
                return fail("expected a number");
            }
            command.value = *value;
            break;
        }
        case Kind::Delay: {
            // More than two arguments leave ms empty, so the test below fails before it looks at
            // args[1].
            const auto ms = !args.empty() && args.size() <= 2 ? ToInt(args[0]) : std::nullopt;
            if (!ms || *ms < 0 || (args.size() == 2 && args[1] != "fail")) {
                return fail("expected milliseconds (0 or more), optionally followed by fail");
            }
            command.number = *ms;
            // A second word can only be "fail" by now, so the count is enough: "delay 500 fail"
            // gives 500 and true, "delay 500" gives 500 and false.
            command.flag = args.size() == 2;
            break;
        }
    }
    // Reached when the arguments passed their checks; the failing cases have already returned.
    ParsedControl parsed;
    parsed.command = std::move(command);
    return parsed;
}

// Returns a string literal, which the caller must not free. The argument forms repeat those in
// Commands(), so a change to one has to be made in the other by hand.
const char* ControlHelp() {
    return "Control commands, one a line on standard input:\n"
           "  add ID TYPE [SERIAL [FIRMWARE]]  attach a device of any type (SKT40, VMC, Tiv,\n"
           "                                   FakeCaptureDevice, ...)\n"
           "  remove ID                        detach a device\n"
           "  clients ID N                     set how many applications use the device\n"
           "  streaming ID on|off              set whether the device streams\n"
           "  pause ID on|off                  pause or resume tracking on the device\n"
           "  orientation ID automatic|fixed-normal|fixed-inverted\n"
           "  allow-images on|off              allow or forbid camera images for applications\n"
           "  version TEXT                     service version reported by GetServerInfo\n"
           "  exposure NUMBER                  value reported for GetExposure\n"
           "  pulse-width NUMBER               value reported for GetPulseWidth\n"
           "  notify TEXT                      send {\"notification\":TEXT} to every client\n"
           "  send TEXT                        send TEXT as it is, as a text frame, to every "
           "client\n"
           "  binary TEXT                      send TEXT as a binary frame to every client\n"
           "  stop                             refuse new connections, keeping the port (open\n"
           "                                   connections stay open)\n"
           "  start                            listen again, on the same port\n"
           "  drop                             close every connection, open or in handshake\n"
           "  delay MS [fail]                  hold every new handshake MS milliseconds (0: no "
           "delay);\n"
           "                                   with fail, drop the connection after the delay\n"
           "  stall on|off                     stop (or resume) reading from every connection\n"
           "  mute on|off                      answer no request and no ping\n"
           "  hang on|off                      answer no request, but pings still (a service\n"
           "                                   whose request handling hangs)\n"
           "  slow MS                          answer each request MS milliseconds late\n"
           "  burst N TEXT                     send N notifications of TEXT to every client\n"
           "  torrent MS TEXT                  for MS milliseconds send notifications of TEXT\n"
           "                                   and a number to every client, as fast as each\n"
           "                                   connection takes them (torrent 0 ends one)\n"
           "  big BYTES                        send one notification of BYTES characters\n"
           "  nest DEPTH                       send one message nested DEPTH arrays deep\n"
           "  garbage N                        send N frames of random bytes, text and binary "
           "in turn\n"
           "  badframe utf8|opcode             send every client a text frame that is not UTF-8,\n"
           "                                   or a frame with a reserved opcode\n"
           "  status                           log listening state, connections and devices\n"
           "  help                             log this list\n"
           "  quit                             stop the simulator\n"
           "TEXT is the rest of the line and may contain spaces; on and off may also be written\n"
           "true and false.\n";
}

}  // namespace vesk::sim
