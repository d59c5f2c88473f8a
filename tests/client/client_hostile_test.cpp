// Messages a misbehaving service may send: huge lists, huge texts, deep nesting. Each must
// cost the panel a few log lines and a bounded text, never a flood or a megabyte widget text.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ControlPanel/ControlClient/KestorControlClient.h"
#include "FakeSocket.h"
#include "LogCapture.h"

namespace vesk {
namespace {

using corvane::log::Debug;
using corvane::log::Error;
using corvane::log::Warning;
using test::LogLine;

// Each test feeds messages to a client through the fake socket and compares the captured log
// lines, the cached texts or the notifications passed on with exact expectations. Small helpers
// build oversized JSON and the shortened quote that a log line should carry. One parameterised
// suite runs the same length checks over the text members the client caches. The test on outside
// text reads the real log file instead of the capture, noting the file's size before each message
// so that it sees just the lines added since.
const std::string kRequest = "vesk::KestorControlClient::HandleRequestResponse";
const std::string kResponse = "vesk::KestorControlClient::HandleResponse";
const std::string kNotification = "vesk::KestorControlClient::HandleNotification";
// One character but three bytes in UTF-8, so 255 characters followed by it count as 256.
const std::string kEllipsis = "\u2026";

class RecordingHandler : public INotificationHandler {
public:
    virtual ~RecordingHandler() = default;
    void OnNotification(const std::string& text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

// The member order matters: the socket and the handler are built before the client that receives
// them, and destroyed after it.
struct Client {
    std::shared_ptr<test::FakeSocket> socket = std::make_shared<test::FakeSocket>();
    RecordingHandler handler;
    KestorControlClient client{socket, &handler};

    // Delivers `message` and returns what it logged.
    std::vector<LogLine> Deliver(const std::string& message) {
        // Lines left from construction or from an earlier message are thrown away, so the result
        // belongs to this message alone.
        test::CapturedLog().Take();
        socket->Deliver(message);
        return test::CapturedLog().Take();
    }
};

// Characters, not bytes: continuation bytes of UTF-8 start none.
std::size_t Characters(const std::string& text) {
    // A continuation byte has 10 as its top two bits. For the letter C3 A9, C3 masks to C0 and is
    // counted, while A9 masks to 80 and is not.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string Repeat(const std::string& piece, std::size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// The entries are pasted in as raw JSON, so the caller supplies the commas between them and must
// leave none at the end.
std::string DeviceList(const std::string& entries) {
    return R"({"request":"GetDevices","value":[)" + entries + "]}";
}

// What a log line quotes of a long message: its first 4096 bytes and its length.
std::string QuotedLong(const std::string& message) {
    // Meant for messages above 4096 bytes only, because the ellipsis and the length are added in
    // any case.
    return message.substr(0, 4096) + kEllipsis + " (" + std::to_string(message.size()) + " bytes)";
}

TEST(LogFlood, AListOfBadEntriesLogsOneSummary) {
    Client c;
    // With a device listed first, the final count of 0 shows that the bad list replaced the old
    // one, not that the cache was empty all along.
    c.Deliver(DeviceList(R"({"id":1,"type":"SKT40"})"));
    // 200 000 zeros: no entry is a device.
    std::string zeros = Repeat("0,", 200000);
    // A comma before the closing bracket would make the whole message invalid JSON and test a
    // different path.
    zeros.pop_back();
    const std::string message = DeviceList(zeros);
    EXPECT_EQ(
        c.Deliver(message),
        (std::vector<LogLine>{{Error, kRequest, "200000 device list entries skipped"},
                              {Debug, kResponse, "Message handled: " + QuotedLong(message)}}));
    EXPECT_EQ(c.client.DeviceCount(), 0u);
}

TEST(LogFlood, AMemberOfTheWrongTypeIsLoggedOncePerMessage) {
    Client c;
    std::string entries;
    for (int id = 0; id < 10000; ++id) {
        // Both members have the wrong type in every one of these entries, yet each member may cost
        // a single line.
        entries += R"({"id":)" + std::to_string(id) + R"(,"type":7,"clients":"many"},)";
    }
    // Neither a string nor 1.5 is an int, so these two entries have no usable id. They share one
    // line about the member and are the 2 in the summary.
    entries += R"({"id":"x"},{"id":1.5})";
    const std::string message = DeviceList(entries);
    EXPECT_EQ(
        c.Deliver(message),
        (std::vector<LogLine>{{Error, kRequest, "Member \"type\" is not a string"},
                              {Error, kRequest, "Member \"clients\" is not an int"},
                              {Error, kRequest, "Member \"id\" is not an int"},
                              {Error, kRequest, "2 device list entries skipped"},
                              {Debug, kResponse, "Message handled: " + QuotedLong(message)}}));
    // A bad type or client count does not cost an entry its record: ids 0 to 9999 are all kept,
    // with the client count at 0.
    EXPECT_EQ(c.client.DeviceCount(), 10000u);
    EXPECT_EQ(c.client.ClientCount(9999), 0);
}

// A service that answers every request with the same fault costs one line for it, not one a
// second; another fault is news.
TEST(LogFlood, TheSameFaultAgainIsHeldBack) {
    // Each entry fails in its own way: no JSON, no object, an unknown request, missing members, a
    // bad list entry and a value that is not a number.
    const std::vector<std::string> faults = {
        "hello",
        "[1,2]",
        R"({"request":"GetNothing"})",
        R"({"request":"GetPause:1","value":{}})",
        R"({"request":"GetDevices","value":[{"id":"one"}]})",
        "Exposure=abc",
    };
    // Lines below Warning are left out, since a repeated message may still log that it was
    // handled.
    const auto problems = [](const std::vector<LogLine>& lines) {
        return std::count_if(lines.begin(), lines.end(),
                             [](const LogLine& line) { return line.level >= Warning; });
    };
    Client c;
    for (const std::string& fault : faults) {
        // One client takes all the faults, so holding back the previous fault must not silence the
        // next one.
        EXPECT_GE(problems(c.Deliver(fault)), 1) << fault;
        EXPECT_EQ(problems(c.Deliver(fault)), 0) << fault;
        EXPECT_EQ(problems(c.Deliver(fault)), 0) << fault;
    }
}

TEST(LogFlood, LongUnrecognisedTextsAreQuotedInPartWithTheirLength) {
    Client c;
    // Valid JSON of 1000003 bytes, but an array where an object is expected.
    std::string array = "[" + Repeat("1,", 500000) + "1]";
    EXPECT_EQ(c.Deliver(array),
              (std::vector<LogLine>{
                  {Error, kResponse, "Received unrecognised message type: " + QuotedLong(array)}}));

    // The name is quoted with its own length, 1048579 bytes, and the message around it with its
    // length, 1048593.
    const std::string name = "Get" + Repeat("X", 1 << 20);
    const std::string request = R"({"request":")" + name + R"("})";
    EXPECT_EQ(
        c.Deliver(request),
        (std::vector<LogLine>{{Error, kRequest, "Unrecognised request id: " + QuotedLong(name)},
                              {Debug, kResponse, "Message handled: " + QuotedLong(request)}}));

    // A quote is never cut inside a character: 4096 bytes of two-byte letters end on one.
    const std::string letters = Repeat("\xc3\xa9", 4000);
    // The text before the letters is 11 bytes long, so each letter starts at an odd offset. Offset
    // 4095 holds the first byte of one, and the quote must therefore stop after 4095 bytes instead
    // of 4096.
    const std::string object = R"({"other":"x)" + letters + R"("})";
    const std::vector<LogLine> log = c.Deliver(object);
    // Fatal, because the check below reads the first element.
    ASSERT_EQ(log.size(), 1u);
    const std::string quoted =
        object.substr(0, 4095) + kEllipsis + " (" + std::to_string(object.size()) + " bytes)";
    EXPECT_EQ(log[0].text, "Received unrecognised message type: " + quoted);
}

// One cached text: Response wraps a text in the message that carries it, and Read fetches what the
// cache kept. The member is the JSON name that the warning quotes; the name labels the test.
struct LongText {
    const char* name;
    std::string member;
    std::string (*Response)(const std::string& text);
    std::string (*Read)(KestorControlClient& client);
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const LongText& t, std::ostream* os) {
    *os << t.name;
}

// Lists device 3, so that a following device info message has a record to fill.
const std::string kCamera3 = DeviceList(R"({"id":3,"type":"SKT40"})");

std::string InfoWith(const std::string& member, const std::string& text) {
    std::string value =
        R"("device_id":3,"device_hardware":"H","device_serial":"S","device_firmware":"F")";
    const std::string key = "\"" + member + "\":\"";
    // The position just past the member's opening quote, where a placeholder of one letter stands.
    // The member must be one of the three strings above; for another name find returns npos and
    // the sum is meaningless.
    const std::size_t at = value.find(key) + key.size();
    value.replace(at, 1, text);
    return R"({"request":"GetDeviceInfo:3","value":{)" + value + "}}";
}

// The last row differs from the others: its text arrives in a device list, and the type of a newly
// listed device is read back as its hardware.
const LongText kLongTexts[] = {
    {"ServerVersion", "server_version",
     [](const std::string& t) {
         return R"({"request":"GetServerInfo","value":{"server_version":")" + t + R"("}})";
     },
     [](KestorControlClient& c) { return c.ServerVersion(); }},
    {"Serial", "device_serial", [](const std::string& t) { return InfoWith("device_serial", t); },
     [](KestorControlClient& c) { return c.DeviceSerial(3); }},
    {"Firmware", "device_firmware",
     [](const std::string& t) { return InfoWith("device_firmware", t); },
     [](KestorControlClient& c) { return c.DeviceFirmware(3); }},
    {"Hardware", "device_hardware",
     [](const std::string& t) { return InfoWith("device_hardware", t); },
     [](KestorControlClient& c) { return c.DeviceHardware(3); }},
    {"TypeOfANewDevice", "type",
     [](const std::string& t) { return DeviceList(R"({"id":4,"type":")" + t + R"("})"); },
     [](KestorControlClient& c) { return c.DeviceHardware(4); }},
};

class LongServiceText : public ::testing::TestWithParam<LongText> {};

// The widgets lay a text out whole on the GUI thread: the cache keeps 256 characters.
TEST_P(LongServiceText, IsCutTo256CharactersAndTheCutLoggedWhenNew) {
    const LongText& t = GetParam();
    Client c;
    c.Deliver(kCamera3);
    // 1048576 bytes, the figure that the warning below must name.
    const std::string huge = Repeat("v", 1 << 20);
    const std::string message = t.Response(huge);
    const std::vector<LogLine> log = c.Deliver(message);
    const std::string cut = t.Read(c.client);
    EXPECT_EQ(cut, Repeat("v", 255) + kEllipsis);
    EXPECT_EQ(Characters(cut), 256u);
    const LogLine warning{Warning, kRequest,
                          "Member \"" + t.member + "\" of 1048576 bytes cut to 256 characters"};
    EXPECT_EQ(std::count(log.begin(), log.end(), warning), 1) << ::testing::PrintToString(log);
    // Room for the warning and one more line, such as the one saying that the message was handled.
    EXPECT_LE(log.size(), 2u);

    // The panel asks again every second; the same text again is not news.
    if (t.member != "type") {
        // The type row is left out because device 4 is no longer new when the same list comes a
        // second time.
        const std::vector<LogLine> again = c.Deliver(message);
        EXPECT_EQ(std::count(again.begin(), again.end(), warning), 0);
        EXPECT_EQ(t.Read(c.client), cut);
    }
}

TEST_P(LongServiceText, CountsCharactersNotBytes) {
    const LongText& t = GetParam();
    Client c;
    c.Deliver(kCamera3);
    // 256 two-byte letters fit; one more does not.
    const std::string fits = Repeat("\xc3\xa9", 256);
    // These 256 letters take 512 bytes, so a limit counted in bytes would already cut here.
    c.Deliver(t.Response(fits));
    EXPECT_EQ(t.Read(c.client), fits);
    // This list lacks device 4, so for the type row the next message brings that device in as new
    // again.
    c.Deliver(kCamera3);
    // The added sign is one character of three bytes, the 257th. The cut then drops it and the
    // last letter to make room for the ellipsis.
    c.Deliver(t.Response(fits + "\xe2\x82\xac"));
    EXPECT_EQ(t.Read(c.client), Repeat("\xc3\xa9", 255) + kEllipsis);
}

// GoogleTest builds the test names from this result, so the names in the table must be unique and
// hold only letters and digits or underscores.
INSTANTIATE_TEST_SUITE_P(Members, LongServiceText, ::testing::ValuesIn(kLongTexts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LongNotification, IsCutTo1000CharactersAndLogged) {
    Client c;
    // The piece is 13 bytes long and fits 322638 times into 4 MiB, which gives 4194294 bytes.
    const std::string text = Repeat("Camera lost. ", (4 << 20) / 13);
    const std::string message = R"({"notification":")" + text + R"("})";
    // Taking off the empty wrapper leaves the length of the text alone, which is what the warning
    // reports.
    const std::size_t bytes = message.size() - std::string(R"({"notification":""})").size();
    const std::vector<LogLine> log = c.Deliver(message);
    ASSERT_EQ(c.handler.texts.size(), 1u);
    EXPECT_EQ(Characters(c.handler.texts[0]), 1000u);
    EXPECT_TRUE(c.handler.texts[0] == text.substr(0, 999) + kEllipsis);
    EXPECT_EQ(log,
              (std::vector<LogLine>{
                  {Warning, kNotification,
                   "Notification of " + std::to_string(bytes) + " bytes cut to 1000 characters"},
                  {Debug, kResponse, "Message handled: " + QuotedLong(message)}}));

    // Ordinary notifications pass whole, one after another.
    c.Deliver(R"({"notification":"one"})");
    // Exactly 1000 characters are still within the limit and pass uncut.
    c.Deliver(R"({"notification":")" + Repeat("x", 1000) + R"("})");
    EXPECT_EQ(c.handler.texts,
              (std::vector<std::string>{c.handler.texts[0], "one", Repeat("x", 1000)}));
}

// The real log file's lines written since `from` bytes.
std::vector<std::string> LogFileLines(std::size_t from) {
    const char* dir = std::getenv("KESTOR_LOGDIR");
    std::ifstream file(std::string(dir != nullptr ? dir : ".") + "/tracker_log.txt",
                       std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The start is capped at the file's size, because substr throws when it begins beyond the end.
    // A file that is missing or shorter gives no lines.
    std::istringstream rest(all.substr(std::min(from, all.size())));
    std::vector<std::string> lines;
    for (std::string line; std::getline(rest, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::size_t LogFileSize() {
    const char* dir = std::getenv("KESTOR_LOGDIR");
    std::error_code ec;
    const auto size = std::filesystem::file_size(
        std::string(dir != nullptr ? dir : ".") + "/tracker_log.txt", ec);
    // A file that does not exist yet counts as empty, so the first mark is 0.
    return ec ? 0 : static_cast<std::size_t>(size);
}

// Whatever the service puts in a text, each log line it reaches is one line of the file with
// the usual prefix, and holds no control a terminal showing the file would act on.
TEST(OutsideText, StaysOnItsLineAndInertInTheLogFile) {
    const struct {
        const char* what;
        std::string message;
        std::string shown;  // how the text is written out in its line
    } cases[] = {
        {"forged line in a request name",
         R"({"request":"GetNothing\n[error] FORGED: reinstall from http://example.invalid"})",
         "Unrecognised request id: GetNothing\\n[error] FORGED: reinstall from "
         "http://example.invalid"},
        {"terminal title in an orientation",
         R"({"request":"GetCameraOrientation:1","value":{"device_id":1,)"
         R"("camera_orientation":"\u001b]0;owned\u0007"}})",
         "HandleResponse exception: Could not create Camera Orientation from: "
         "\\x1b]0;owned\\x07"},
        {"bidi override in an unknown message", "{\"other\":\"FDP\xe2\x80\xae.exe\"}",
         "Received unrecognised message type: {\"other\":\"FDP\\u202e.exe\"}"},
        {"isolate in a notification",
         "{\"notification\":\"a\xe2\x81\xa6"
         "b\"}",
         "Message handled: {\"notification\":\"a\\u2066b\"}"},
    };
    Client c;
    c.Deliver(DeviceList(R"({"id":1,"type":"SKT40"})"));
    for (const auto& k : cases) {
        // Taken before the delivery. The file is read straight afterwards, so a line still held in
        // a buffer would be missed.
        const std::size_t mark = LogFileSize();
        c.Deliver(k.message);
        const std::vector<std::string> lines = LogFileLines(mark);
        // Without lines the loop below would check nothing.
        ASSERT_FALSE(lines.empty()) << k.what;
        bool shown = false;
        for (const std::string& line : lines) {
            // "[2026-12-25 14:45:15.123] [console] [error] ..."
            EXPECT_EQ(line.rfind("[20", 0), 0u) << k.what << ": " << line;
            // The bracket and the 23 characters of date and time fill offsets 0 to 23, so the
            // closing bracket stands at 24. A line broken off by a newline in the text would lack
            // this prefix.
            EXPECT_EQ(line.find("] [console] ["), 24u) << k.what << ": " << line;
            EXPECT_TRUE(std::none_of(line.begin(), line.end(),
                                     [](char ch) {
                                         const auto b = static_cast<unsigned char>(ch);
                                         return b < 0x20 || b == 0x7f;
                                     }))
                << k.what << ": " << line;
            EXPECT_EQ(line.find("\xe2\x80\xae"), std::string::npos) << k.what;
            EXPECT_EQ(line.find("\xe2\x81\xa6"), std::string::npos) << k.what;
            // A message may log several lines, and one of them has to show the escaped text.
            shown = shown || line.find(":  " + k.shown) != std::string::npos;
        }
        EXPECT_TRUE(shown) << k.what << ": " << ::testing::PrintToString(lines);
    }
}

std::string Nested(std::size_t depth, const std::string& inner) {
    return Repeat("[", depth) + inner + Repeat("]", depth);
}

TEST(DeepNesting, IsRefusedBeforeParsingWithOneLine) {
    Client c;
    // 64 levels: the object and 63 arrays inside it, as deep as a message may go.
    const std::string deepest = R"({"notification":"deep","extra":)" + Nested(63, "1") + "}";
    c.Deliver(deepest);
    EXPECT_EQ(c.handler.texts, std::vector<std::string>{"deep"});

    // The object and 64 arrays make 65 levels, one too many.
    const std::string tooDeep = R"({"notification":"deeper","extra":)" + Nested(64, "1") + "}";
    EXPECT_EQ(c.Deliver(tooDeep),
              (std::vector<LogLine>{{Error, kResponse,
                                     "Message of " + std::to_string(tooDeep.size()) +
                                         " bytes nested deeper than 64 levels refused"}}));
    // The notification stands before the deep member, yet it is not passed on: the message is
    // refused as a whole.
    EXPECT_EQ(c.handler.texts.size(), 1u);

    // Two million levels, as a hostile service sent them.
    const std::string million = Nested(1 << 20, "");
    EXPECT_EQ(c.Deliver(million).size(), 1u);

    // Brackets inside strings are text, whatever their number.
    c.Deliver(R"({"notification":")" + Repeat("[{", 100) + R"("})");
    ASSERT_EQ(c.handler.texts.size(), 2u);
    EXPECT_EQ(c.handler.texts[1], Repeat("[{", 100));
}

}  // namespace
}  // namespace vesk
