// The simulator's protocol and control language, without any networking.
#include <gtest/gtest.h>
#include "../support/CaseName.h"

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "ControlCommand.h"
#include "SimulatedService.h"

namespace vesk::sim {
namespace {

// Every Get request the service answers, for comparing whole states.
const std::vector<std::string> kAllGets = {
    "GetDevices",     "GetDeviceInfo:1", "GetCameraOrientation:1",
    "GetAllowImages", "GetPause:1",      "GetServerInfo",
    "GetImageMask:1", "GetExposure",     "GetPulseWidth",
};

// Joins the answers to all the Get requests into one list, so that two snapshots can be compared
// with a single ==. It needs a device with id 1, because several of the requests name it.
std::vector<std::string> Answers(SimulatedService& service) {
    std::vector<std::string> answers;
    for (const std::string& request : kAllGets) {
        const Outcome outcome = service.Handle(request);
        EXPECT_TRUE(outcome.Ok()) << request << ": " << outcome.error;
        answers.insert(answers.end(), outcome.messages.begin(), outcome.messages.end());
    }
    return answers;
}

// For requests that must give exactly one message. If there is none, the empty string returned
// makes the caller's comparison fail, where front() on an empty vector would be undefined
// behaviour.
std::string Answer(SimulatedService& service, const std::string& request) {
    const Outcome outcome = service.Handle(request);
    EXPECT_TRUE(outcome.Ok()) << request << ": " << outcome.error;
    EXPECT_EQ(outcome.messages.size(), 1u) << request;
    return outcome.messages.empty() ? std::string() : outcome.messages.front();
}

// Parses a line the test expects to be valid. A parse error is recorded as a failure and a default
// command is returned, so the test goes on without reading an empty optional.
ControlCommand Command(const std::string& line) {
    const ParsedControl parsed = ParseControlLine(line);
    EXPECT_TRUE(parsed.command.has_value()) << line << ": " << parsed.error;
    return parsed.command.value_or(ControlCommand{});
}

// Applies a control line that must both parse and be accepted. Tests that expect a refusal, or
// need the messages, call service.Steer themselves.
void Steer(SimulatedService& service, const std::string& line) {
    const Outcome outcome = service.Steer(Command(line));
    EXPECT_TRUE(outcome.Ok()) << line << ": " << outcome.error;
}

struct Exchange {
    std::string request;
    std::string reply;
};

TEST(SimulatedServiceTest, AnswersEveryRequestOfTheDefaultServiceExactly) {
    // The replies are compared as whole strings, so key order and number format count too: mask
    // bounds appear as 0.0 and 1.0, while exposure and pulse width are plain Name=value text, not
    // JSON.
    const std::vector<Exchange> table = {
        {"GetDevices",
         R"({"request":"GetDevices","value":[{"id":1,"type":"SKT40","streaming":true,"clients":1}]})"},
        {"GetDeviceInfo:1",
         R"({"request":"GetDeviceInfo:1","value":{"device_id":1,"device_hardware":"SKT40",)"
         R"("device_serial":"SKT40-21B0473","device_firmware":"1.7.3"}})"},
        {"GetCameraOrientation:1", R"({"request":"GetCameraOrientation:1","value":{"device_id":1,)"
                                   R"("camera_orientation":"fixed-normal"}})"},
        {"GetAllowImages", R"({"request":"GetAllowImages","value":{"allow_images":true}})"},
        {"GetPause:1", R"({"request":"GetPause:1","value":{"device_id":1,"paused":false}})"},
        {"GetServerInfo", R"({"request":"GetServerInfo","value":{"server_version":"4.1.0"}})"},
        {"GetImageMask:1",
         R"({"request":"GetImageMask:1","value":{"device_id":1,"lower":0.0,"upper":1.0,)"
         R"("left":0.0,"right":1.0}})"},
        {"GetExposure", "Exposure=8000"},
        {"GetPulseWidth", "LedPulseWidth=120.5"},
    };
    // One service answers the whole table, so a Get that changed a value reported further down
    // would show up as a wrong reply there.
    SimulatedService service;
    for (const Exchange& e : table) {
        EXPECT_EQ(Answer(service, e.request), e.reply) << e.request;
    }
}

// A setter, the Get that reads the same value back, and the full reply expected after it.
struct SetterCase {
    std::string setter;
    std::string get;
    std::string reply;
};

TEST(SimulatedServiceTest, SettersAreSilentAndChangeLaterAnswers) {
    // Each new value differs from the default, so a setter that did nothing would fail. The four
    // mask bounds also differ from one another, which exposes swapped fields, and they are binary
    // fractions that print exactly.
    const std::vector<SetterCase> table = {
        {"SetPause:1,true", "GetPause:1",
         R"({"request":"GetPause:1","value":{"device_id":1,"paused":true}})"},
        {"SetAllowImages:false", "GetAllowImages",
         R"({"request":"GetAllowImages","value":{"allow_images":false}})"},
        {"SetCameraOrientation:1,fixed-inverted", "GetCameraOrientation:1",
         R"({"request":"GetCameraOrientation:1","value":{"device_id":1,)"
         R"("camera_orientation":"fixed-inverted"}})"},
        {R"(SetImageMask:{ "device_id":1,"lower":0.25,"upper":0.75,"left":0.125,"right":0.5 })",
         "GetImageMask:1",
         R"({"request":"GetImageMask:1","value":{"device_id":1,"lower":0.25,"upper":0.75,)"
         R"("left":0.125,"right":0.5}})"},
    };
    for (const SetterCase& c : table) {
        // A new service for each row keeps one setter's effect from hiding the failure of another.
        SimulatedService service;
        const Outcome set = service.Handle(c.setter);
        EXPECT_TRUE(set.Ok()) << c.setter << ": " << set.error;
        EXPECT_TRUE(set.messages.empty()) << c.setter;
        EXPECT_EQ(Answer(service, c.get), c.reply) << c.setter;
    }
}

// Changes device 2 only, then reads both pause states: device 1 must still report false while
// device 2 reports true. The orientation of device 1 must likewise stay at its default.
TEST(SimulatedServiceTest, SettersChangeOnlyTheirOwnDevice) {
    SimulatedService service;
    Steer(service, "add 2 VMC");
    ASSERT_TRUE(service.Handle("SetPause:2,true").Ok());
    ASSERT_TRUE(service.Handle("SetCameraOrientation:2,automatic").Ok());
    EXPECT_EQ(Answer(service, "GetPause:1"),
              R"({"request":"GetPause:1","value":{"device_id":1,"paused":false}})");
    EXPECT_EQ(Answer(service, "GetPause:2"),
              R"({"request":"GetPause:2","value":{"device_id":2,"paused":true}})");
    EXPECT_EQ(Answer(service, "GetCameraOrientation:1"),
              R"({"request":"GetCameraOrientation:1","value":{"device_id":1,)"
              R"("camera_orientation":"fixed-normal"}})");
}

// errorPart only has to occur somewhere in the error, so a row can fix the reason for the refusal
// without fixing the whole message.
struct BadRequest {
    std::string request;
    std::string errorPart;
};

// Names the case after its request, with letters and digits only, so that the test's name is
// the same in every run and safe wherever test names are used.
void PrintTo(const BadRequest& c, std::ostream* os) {
    constexpr std::size_t kShown = 60;
    // Each character other than a letter or digit becomes an underscore, so "GetPause:1x" gives
    // "GetPause_1x". An empty request would leave no name at all, hence the word "empty".
    std::string name = c.request.empty() ? "empty" : "";
    for (const char ch : c.request.substr(0, kShown)) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can hold.
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    }
    // Keeps the name of the huge mask request short: 13 characters of prefix and 1,000,000
    // brackets make 1,000,013, so after the 60 shown the name ends in "_and_999953_more".
    if (c.request.size() > kShown) {
        name += "_and_" + std::to_string(c.request.size() - kShown) + "_more";
    }
    *os << name;
}

// Holds no state of its own; each row of the table below becomes a separate test with its own
// service.
class SimulatedServiceBadRequestTest : public ::testing::TestWithParam<BadRequest> {};

// A refused request gets no answer, says why, and leaves every reported value as it was
// (a mask with one bad field must not be half applied).
TEST_P(SimulatedServiceBadRequestTest, IsRefusedWithoutChangingAnything) {
    SimulatedService service;
    // Taken before the bad request, so the comparison at the end covers everything the Get
    // requests report, not just the value the request aimed at.
    const std::vector<std::string> before = Answers(service);
    const Outcome outcome = service.Handle(GetParam().request);
    EXPECT_FALSE(outcome.Ok());
    EXPECT_TRUE(outcome.messages.empty());
    EXPECT_NE(outcome.error.find(GetParam().errorPart), std::string::npos) << outcome.error;
    EXPECT_EQ(Answers(service), before);
}

// The rows cover unknown names, wrong case, missing or surplus arguments, an id too large for 32
// bits, unknown devices and malformed masks. A bare colon counts as an argument, so "GetExposure:"
// is refused. Two mask rows put a changed lower bound of 0.5 before the bad field, so applying
// fields one by one would be noticed. Those two rows also share their first 40 characters, so the
// text passed to CaseName cannot tell them apart and the index goes with it.
INSTANTIATE_TEST_SUITE_P(
    Table, SimulatedServiceBadRequestTest,
    ::testing::Values(
        BadRequest{"", "empty request"}, BadRequest{"Hello", "unknown request: Hello"},
        BadRequest{"getdevices", "unknown request"},
        BadRequest{"GetDevices:1", "takes no argument"},
        BadRequest{"GetExposure:", "takes no argument"},
        BadRequest{"GetPause", "expected a device id"},
        BadRequest{"GetPause:", "expected a device id"},
        BadRequest{"GetPause:abc", "expected a device id"},
        BadRequest{"GetPause:1x", "expected a device id"},
        BadRequest{"GetPause: 1", "expected a device id"},
        BadRequest{"GetPause:99999999999", "expected a device id"},
        BadRequest{"GetDeviceInfo:9", "no device with id 9"},
        BadRequest{"SetPause", "missing argument"},
        BadRequest{"SetPause:1", "expected <device id>"},
        BadRequest{"SetPause:1,yes", "expected true or false"},
        BadRequest{"SetPause:9,true", "no device with id 9"},
        BadRequest{"SetAllowImages:TRUE", "expected true or false"},
        BadRequest{"SetCameraOrientation:1,upside-down", "unknown orientation"},
        BadRequest{"SetCameraOrientation:1,Automatic", "unknown orientation"},
        BadRequest{"SetImageMask:{", "invalid JSON"},
        BadRequest{R"(SetImageMask:{"device_id":1,"lower":0,"upper":1,"left":0,"right":1} x)",
                   "invalid JSON"},
        BadRequest{"SetImageMask:[1,2]", "expected a JSON object"},
        // Deep enough to overflow the stack of a recursive parser.
        BadRequest{"SetImageMask:" + std::string(1'000'000, '['), "invalid JSON"},
        BadRequest{R"(SetImageMask:{"device_id":"1","lower":0,"upper":1,"left":0,"right":1})",
                   "\"device_id\" must be an integer"},
        BadRequest{R"(SetImageMask:{"device_id":1,"lower":0.5,"upper":"x","left":0,"right":1})",
                   "\"upper\" must be a number"},
        BadRequest{R"(SetImageMask:{"device_id":1,"lower":0.5,"upper":1,"left":0})",
                   "\"right\" must be a number"},
        BadRequest{R"(SetImageMask:{"device_id":9,"lower":0,"upper":1,"left":0,"right":1})",
                   "no device with id 9"},
        BadRequest{"SetUp:1", "unknown request: SetUp"}),
    [](const auto& info) { return testsupport::CaseName(info.param.request.substr(0, 40), info.index); });

TEST(SimulatedServiceTest, ControlCommandsChangeTheDeviceList) {
    SimulatedService service;
    // Only the id and type are given here, so the expectations below also fix the defaults of a
    // new device: streaming on and one client.
    Steer(service, "add 2 VMC");
    Steer(service, "add 7 FakeCaptureDevice FAKE-7 0.0.1");
    Steer(service, "clients 1 3");
    Steer(service, "streaming 2 off");
    EXPECT_EQ(Answer(service, "GetDevices"),
              R"({"request":"GetDevices","value":[)"
              R"({"id":1,"type":"SKT40","streaming":true,"clients":3},)"
              R"({"id":2,"type":"VMC","streaming":false,"clients":1},)"
              R"({"id":7,"type":"FakeCaptureDevice","streaming":true,"clients":1}]})");
    // Without a serial and firmware in the add line, the serial is the type plus the id padded to
    // six digits, VMC-000002, and the firmware is 1.0.0. Device 7 was given both and must report
    // them unchanged.
    EXPECT_EQ(Answer(service, "GetDeviceInfo:2"),
              R"({"request":"GetDeviceInfo:2","value":{"device_id":2,"device_hardware":"VMC",)"
              R"("device_serial":"VMC-000002","device_firmware":"1.0.0"}})");
    EXPECT_EQ(Answer(service, "GetDeviceInfo:7"),
              R"({"request":"GetDeviceInfo:7","value":{"device_id":7,)"
              R"("device_hardware":"FakeCaptureDevice","device_serial":"FAKE-7",)"
              R"("device_firmware":"0.0.1"}})");

    // Removing the last device is allowed: the list becomes an empty array, and a request for
    // device 1 is then refused although it existed at the start.
    Steer(service, "remove 1");
    Steer(service, "remove 2");
    Steer(service, "remove 7");
    EXPECT_EQ(Answer(service, "GetDevices"), R"({"request":"GetDevices","value":[]})");
    EXPECT_FALSE(service.Handle("GetPause:1").Ok());
}

TEST(SimulatedServiceTest, ControlCommandsChangeServiceSettings) {
    SimulatedService service;
    Steer(service, "pause 1 on");
    Steer(service, "orientation 1 automatic");
    Steer(service, "allow-images off");
    // The version is the rest of the line, so its spaces must survive into the answer.
    Steer(service, "version 5.0.0 beta 2");
    Steer(service, "exposure 12.25");
    // A whole number must come back without a decimal point, as 90, while 12.25 keeps its
    // fraction.
    Steer(service, "pulse-width 90");
    EXPECT_EQ(Answer(service, "GetPause:1"),
              R"({"request":"GetPause:1","value":{"device_id":1,"paused":true}})");
    EXPECT_EQ(Answer(service, "GetCameraOrientation:1"),
              R"({"request":"GetCameraOrientation:1","value":{"device_id":1,)"
              R"("camera_orientation":"automatic"}})");
    EXPECT_EQ(Answer(service, "GetAllowImages"),
              R"({"request":"GetAllowImages","value":{"allow_images":false}})");
    EXPECT_EQ(Answer(service, "GetServerInfo"),
              R"({"request":"GetServerInfo","value":{"server_version":"5.0.0 beta 2"}})");
    EXPECT_EQ(Answer(service, "GetExposure"), "Exposure=12.25");
    EXPECT_EQ(Answer(service, "GetPulseWidth"), "LedPulseWidth=90");
}

// These lines are well formed, which Command checks, so the refusal has to come from the service:
// an id already in use, ids that do not exist, and an orientation that the parser lets through.
TEST(SimulatedServiceTest, ControlCommandsThatCannotApplyAreRefused) {
    const std::vector<std::string> lines = {"add 1 VMC", "remove 5", "clients 5 2", "pause 5 on",
                                            "orientation 1 sideways"};
    for (const std::string& line : lines) {
        // Each line gets a new service, so the snapshot is always the default state and a wrongly
        // accepted line cannot affect the next one.
        SimulatedService service;
        const std::vector<std::string> before = Answers(service);
        EXPECT_FALSE(service.Steer(Command(line)).Ok()) << line;
        EXPECT_EQ(Answers(service), before) << line;
    }
}

TEST(SimulatedServiceTest, NotificationAndRawTextAreHandedOutVerbatim) {
    SimulatedService service;
    // The quotes and the backslash must be escaped for the message to stay valid JSON; the text is
    // otherwise unchanged.
    const Outcome notify = service.Steer(Command(R"(notify Camera "A" unplugged \ retry)"));
    // Asserted rather than expected, because the next line indexes the first message.
    ASSERT_EQ(notify.messages.size(), 1u);
    EXPECT_EQ(notify.messages[0], R"({"notification":"Camera \"A\" unplugged \\ retry"})");
    // Raw text gets no JSON wrapping, and the two spaces after the equals sign must be kept.
    const Outcome raw = service.Steer(Command("send Exposure=  7 and more"));
    ASSERT_EQ(raw.messages.size(), 1u);
    EXPECT_EQ(raw.messages[0], "Exposure=  7 and more");
    // The argument holds a real line break, while the raw string expected holds a backslash and
    // the letter n: control characters are escaped too.
    EXPECT_EQ(SimulatedService::NotificationMessage("line\nbreak"),
              R"({"notification":"line\nbreak"})");
}

// One line and the command it should give. When ok is false, the fields after it are not compared
// and only fill the row.
struct ParseCase {
    std::string line;
    bool ok;
    ControlCommand::Kind kind;
    int id;
    int number;
    bool flag;
    std::string text;
};

TEST(ControlCommandTest, ParsesTheControlLanguage) {
    using Kind = ControlCommand::Kind;
    // Fields that a command does not use must keep their zero, false or empty values, as these are
    // compared too. Spaces before a free text are dropped but those inside and after it stay, so
    // "notify  two  words " gives "two  words ". Device ids may be negative, as in "add -2", while
    // client counts, delays and the other amounts may not. For delay, the flag records the word
    // "fail".
    const std::vector<ParseCase> table = {
        {"add 3 Tiv", true, Kind::Add, 3, 0, false, "Tiv"},
        {"  add -2 VMC SER FW\r", true, Kind::Add, -2, 0, false, "VMC"},
        {"remove 4", true, Kind::Remove, 4, 0, false, ""},
        {"clients 1 0", true, Kind::Clients, 1, 0, false, ""},
        {"pause 1 true", true, Kind::Pause, 1, 0, true, ""},
        {"pause 1 off", true, Kind::Pause, 1, 0, false, ""},
        {"notify  two  words ", true, Kind::Notify, 0, 0, false, "two  words "},
        {"send", true, Kind::Send, 0, 0, false, ""},
        {"delay 1500", true, Kind::Delay, 0, 1500, false, ""},
        {"delay 10 fail", true, Kind::Delay, 0, 10, true, ""},
        {"drop", true, Kind::Drop, 0, 0, false, ""},
        {"stall on", true, Kind::Stall, 0, 0, true, ""},
        {"mute off", true, Kind::Mute, 0, 0, false, ""},
        {"hang on", true, Kind::Hang, 0, 0, true, ""},
        {"badframe utf8", true, Kind::BadFrame, 0, 0, false, "utf8"},
        {"badframe other", false, Kind::BadFrame, 0, 0, false, ""},
        {"slow 1500", true, Kind::Slow, 0, 1500, false, ""},
        {"burst 10000  camera  lost", true, Kind::Burst, 0, 10000, false, "camera  lost"},
        {"burst 3", true, Kind::Burst, 0, 3, false, ""},
        {"torrent 20000 camera lost", true, Kind::Torrent, 0, 20000, false, "camera lost"},
        {"torrent 0", true, Kind::Torrent, 0, 0, false, ""},
        {"big 16000000", true, Kind::Big, 0, 16000000, false, ""},
        {"nest 64", true, Kind::Nest, 0, 64, false, ""},
        {"garbage 20", true, Kind::Garbage, 0, 20, false, ""},
        {"quit", true, Kind::Quit, 0, 0, false, ""},
        {"frobnicate", false, {}, 0, 0, false, ""},
        {"add 3", false, {}, 0, 0, false, ""},
        {"add x VMC", false, {}, 0, 0, false, ""},
        {"remove", false, {}, 0, 0, false, ""},
        {"clients 1 -1", false, {}, 0, 0, false, ""},
        {"pause 1 maybe", false, {}, 0, 0, false, ""},
        {"delay -5", false, {}, 0, 0, false, ""},
        {"delay 5 later", false, {}, 0, 0, false, ""},
        {"stall", false, {}, 0, 0, false, ""},
        {"slow -1", false, {}, 0, 0, false, ""},
        {"burst many camera", false, {}, 0, 0, false, ""},
        {"torrent -1 camera", false, {}, 0, 0, false, ""},
        {"big", false, {}, 0, 0, false, ""},
        {"exposure nan", false, {}, 0, 0, false, ""},
        {"quit now", false, {}, 0, 0, false, ""},
    };
    for (const ParseCase& c : table) {
        const ParsedControl parsed = ParseControlLine(c.line);
        // Must stop the test on a mismatch, since the checks further down dereference the command.
        ASSERT_EQ(parsed.command.has_value(), c.ok) << c.line << ": " << parsed.error;
        if (!c.ok) {
            // A refused line must say why; an empty error is kept for blank lines, as the last
            // test checks.
            EXPECT_FALSE(parsed.error.empty()) << c.line;
            continue;
        }
        EXPECT_EQ(parsed.command->kind, c.kind) << c.line;
        EXPECT_EQ(parsed.command->id, c.id) << c.line;
        EXPECT_EQ(parsed.command->number, c.number) << c.line;
        EXPECT_EQ(parsed.command->flag, c.flag) << c.line;
        EXPECT_EQ(parsed.command->text, c.text) << c.line;
    }
}

// A caller can tell three results apart: a command, an error text, or neither for a line to skip.
// A line of only a tab and a carriage return, as left by CRLF input, belongs to the last kind.
TEST(ControlCommandTest, BlankLinesAreNeitherCommandsNorErrors) {
    for (const std::string line : {"", "   ", "\t\r"}) {
        const ParsedControl parsed = ParseControlLine(line);
        EXPECT_FALSE(parsed.command.has_value());
        EXPECT_TRUE(parsed.error.empty());
    }
}

}  // namespace
}  // namespace vesk::sim
