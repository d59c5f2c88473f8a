// What each message from the service does to the cache, to the notification handler and to
// the log, including messages that are malformed or carry members of the wrong JSON type.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ControlPanel/ControlClient/KestorControlClient.h"
#include "FakeSocket.h"
#include "LogCapture.h"

namespace vesk {
namespace {

using corvane::log::Debug;
using corvane::log::Error;
using test::LogLine;

// Expected log lines name the method that logs them, and rows compare the whole line, so moving a
// log call to another of these three methods fails a row even when its text stays the same.
const std::string kResponse = "vesk::KestorControlClient::HandleResponse";
const std::string kRequest = "vesk::KestorControlClient::HandleRequestResponse";
const std::string kNotification = "vesk::KestorControlClient::HandleNotification";

// Keeps the texts in order of arrival. An empty list is as telling as a filled one: several rows
// use it to show that no notification went out.
class RecordingHandler : public INotificationHandler {
public:
    // Virtual like the function it accompanies. The handler is a member or a local here, so it is
    // never deleted through the interface.
    virtual ~RecordingHandler() = default;
    void OnNotification(const std::string& text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

// One camera known to the cache, with everything the service can report about it.
const std::string kKnownCamera =
    R"({"request":"GetDevices","value":[{"id":3,"type":"SKT40","streaming":true,"clients":2}]})";
// Adds the serial number and firmware, which the device list does not carry. Rows deliver it after
// kKnownCamera, because a report about a device applies only to a record that a list has already
// created.
const std::string kKnownCameraInfo =
    R"({"request":"GetDeviceInfo:3","value":{"device_id":3,"device_hardware":"SKT40",)"
    R"("device_serial":"S-1","device_firmware":"1.2"}})";

// Members are built in the order they are declared and destroyed in reverse. The client must stay
// last: it takes the socket and the handler's address when it is built, and it has to be gone
// before the handler it points to.
struct Client {
    // Shared with the client, so that a test can go on delivering messages or end the connection
    // after the client has taken its own reference.
    std::shared_ptr<test::FakeSocket> socket = std::make_shared<test::FakeSocket>();
    RecordingHandler handler;
    KestorControlClient client{socket, &handler};

    // The message reaches the client through the socket rather than through a method of the
    // client. Checks follow directly after this call, so they rely on the message being dealt with
    // by the time it returns.
    void Deliver(const std::string& message) { socket->Deliver(message); }
};

// The Debug line that closes a message that was dealt with. It follows the error lines about bad
// members or unknown request names. It is absent when handling throws, when the text does not
// parse, when the message is of no known kind, and for value reports such as "Exposure=5".
LogLine Handled(const std::string& message) {
    return {Debug, kResponse, "Message handled: " + message};
}

// One row of the table-driven test: deliver the preparing messages, then the message under test,
// then compare its log lines and run the check on the resulting client.
struct Response {
    const char* name;
    std::vector<std::string> before;  // delivered first; their log lines are not checked
    // Copied into the expected log line by most rows, so the text must match byte for byte,
    // spacing included.
    std::string message;
    std::vector<LogLine> log;  // every line the message logs, in order
    // Runs after the log comparison, on the client as the message left it. It takes the client as
    // an argument because each test builds its own.
    std::function<void(Client&)> check;
};

// GoogleTest finds this function by argument lookup, so it must stay in the namespace of Response.
// Without it a failing row would be printed as raw bytes, not by its name.
void PrintTo(const Response& r, std::ostream* os) {
    *os << r.name;
}

// Becomes the last part of the test's name. GoogleTest accepts only letters, digits and
// underscores there and wants the names unique within one instantiation, which is why row names
// are written as single words.
std::string RowName(const ::testing::TestParamInfo<Response>& info) {
    return info.param.name;
}

// Holds no state of its own. The instantiations below only group the rows by subject; all of them
// run the one test body that follows.
class ResponseEffect : public ::testing::TestWithParam<Response> {};

TEST_P(ResponseEffect, UpdatesTheCacheAndLogs) {
    const Response& r = GetParam();
    Client c;
    // Brings the cache into a state that differs from the expected result, so that a row can tell
    // a value that was overwritten from one that was kept.
    for (const std::string& m : r.before) {
        c.Deliver(m);
    }
    // Throws away what construction and the preparing messages logged. Without this their lines
    // would stand in front of the ones compared below.
    test::CapturedLog().Take();

    c.Deliver(r.message);

    // Compares the full sequence, so an extra line, a lost line or a changed order fails the row.
    // The check still runs after a mismatch, because EXPECT does not end the test.
    EXPECT_EQ(test::CapturedLog().Take(), r.log);
    r.check(c);
}

// Each message is used verbatim in its expected log line, so it is spelled once.
#define MESSAGE(name, text) const std::string name = text

// A client that has heard nothing allows images, so false is the answer that shows an effect. The
// true answer is tested after a false one for the same reason.
MESSAGE(kAllowFalse, R"({"request":"GetAllowImages","value":{"allow_images":false}})");
MESSAGE(kAllowTrue, R"({"request":"GetAllowImages","value":{"allow_images":true}})");
// This and the four messages after it leave out the literal true in different ways. As the
// starting value is true, reading false afterwards proves that the answer was applied and not
// ignored.
MESSAGE(kAllowMissing, R"({"request":"GetAllowImages","value":{}})");
MESSAGE(kAllowOne, R"({"request":"GetAllowImages","value":{"allow_images":1}})");
MESSAGE(kAllowString, R"({"request":"GetAllowImages","value":{"allow_images":"true"}})");
MESSAGE(kAllowNoValue, R"({"request":"GetAllowImages"})");
MESSAGE(kAllowNumberValue, R"({"request":"GetAllowImages","value":7})");
MESSAGE(kVersion, R"({"request":"GetServerInfo","value":{"server_version":"4.1.0"}})");
// Sent after a proper version: the stored text becomes empty, so a member of the wrong type clears
// the old value instead of leaving it in place.
MESSAGE(kVersionNumber, R"({"request":"GetServerInfo","value":{"server_version":41}})");
// Request names come with or without a ":3" suffix. The record to change is chosen by device_id
// inside the value, not by the suffix; the bad-id rows further down show that the suffix is no
// fallback.
MESSAGE(kPause3, R"({"request":"GetPause:3","value":{"device_id":3,"paused":true}})");
MESSAGE(kPauseUnknown, R"({"request":"GetPause","value":{"device_id":4,"paused":true}})");
MESSAGE(kPauseOne, R"({"request":"GetPause:3","value":{"device_id":3,"paused":1}})");
MESSAGE(kPauseIdString, R"({"request":"GetPause:3","value":{"device_id":"3","paused":true}})");
// Cutting off the fraction would give 3, the id of the known camera, so a lenient conversion would
// pause it and fail the row.
MESSAGE(kPauseIdFraction, R"({"request":"GetPause:3","value":{"device_id":3.5,"paused":true}})");
// Far outside the range of int, where converting the floating-point value would be undefined
// behaviour in C++. The range has to be checked before the conversion.
MESSAGE(kPauseIdHuge, R"({"request":"GetPause:3","value":{"device_id":1e20,"paused":true}})");
MESSAGE(kPauseIdBeyondInt,
        R"({"request":"GetPause:3","value":{"device_id":4294967299,"paused":true}})");
// Written with a space here and with a hyphen in later messages; both spellings must give
// FixedInverted.
MESSAGE(
    kOrientSpaced,
    R"({"request":"GetCameraOrientation:3","value":{"device_id":3,"camera_orientation":"fixed inverted"}})");
MESSAGE(
    kOrientBad,
    R"({"request":"GetCameraOrientation:3","value":{"device_id":3,"camera_orientation":"upside-down"}})");
// The same unusable text as above, but for a device not in the cache. It causes no error, which
// shows that the device is looked up before the text is converted.
MESSAGE(
    kOrientBadUnknown,
    R"({"request":"GetCameraOrientation:4","value":{"device_id":4,"camera_orientation":"upside-down"}})");
// The number is first reported as not being a string and then read as empty text. The conversion
// to an orientation rejects that text in turn, so this one message logs two errors.
MESSAGE(kOrientNumber,
        R"({"request":"GetCameraOrientation:3","value":{"device_id":3,"camera_orientation":2}})");
MESSAGE(
    kInfoSerialNumber,
    R"({"request":"GetDeviceInfo:3","value":{"device_id":3,"device_hardware":"VMC","device_serial":12,"device_firmware":"2.0"}})");
// Device 9 is in no list, yet the mask is taken: the client holds one mask for itself rather than
// one for each device.
MESSAGE(
    kMaskIntegers,
    R"({"request":"GetImageMask:9","value":{"device_id":9,"lower":1,"upper":2,"left":3,"right":4}})");
// 0.75 and -0.125 are exact in binary, so they can be compared for equality as floats. 1e300 fits
// a double but not a float and is expected to become infinity, without an error line.
MESSAGE(
    kMaskMixed,
    R"({"request":"GetImageMask","value":{"lower":"0.5","upper":0.75,"left":-0.125,"right":1e300}})");
// The list has to be an array. An object in its place leaves the cached devices as they are, while
// the empty array below forgets them all.
MESSAGE(kDevicesObject, R"({"request":"GetDevices","value":{"id":5}})");
MESSAGE(
    kDevicesWithFake,
    R"({"request":"GetDevices","value":[{"id":3,"type":"SKT40"},{"id":4,"type":"FakeCaptureDevice"}]})");
MESSAGE(kDevicesEmpty, R"({"request":"GetDevices","value":[]})");
MESSAGE(
    kDevicesChanged,
    R"({"request":"GetDevices","value":[{"id":3,"type":"VMC","streaming":false,"clients":0},{"id":7,"type":"Tiv","streaming":true,"clients":1}]})");
// The two entries differ only in their client count, which tells the check which of them a lookup
// by id finds.
MESSAGE(kDevicesTwice,
        R"({"request":"GetDevices","value":[{"id":5,"clients":1},{"id":5,"clients":9}]})");
// The number 5 and the null are the two skipped entries. The object between them has a usable id
// and survives, although its other members all have the wrong type.
MESSAGE(
    kDevicesBadEntries,
    R"({"request":"GetDevices","value":[5,{"id":6,"type":7,"streaming":"yes","clients":2.5},null]})");
MESSAGE(kDevicesNoId, R"({"request":"GetDevices","value":[{"type":"VMC"}]})");
MESSAGE(kRequestSet, R"({"request":"SetPause","value":{"device_id":3,"paused":true}})");
// Begins with the full name of a known request and carries a value that would turn images off. If
// names were matched by prefix, AllowImages would change.
MESSAGE(kRequestLonger, R"({"request":"GetAllowImagesNow","value":{"allow_images":false}})");
MESSAGE(kRequestNumber, R"({"request":5,"value":{"allow_images":false}})");
MESSAGE(kRequestNull, R"({"request":null,"notification":"n"})");
MESSAGE(kBoth, R"({"request":"GetServerInfo","notification":"hi","value":{"server_version":"5"}})");
MESSAGE(kNotice, R"({"notification":"Camera disconnected"})");
// The escape is plain text in the message, so the log line shows it whole. It turns into a real
// NUL only when the JSON is decoded, and the handler then receives just "before".
MESSAGE(kNoticeNul, R"({"notification":"before\u0000after"})");
MESSAGE(kNoticeEmpty, R"({"notification":""})");
MESSAGE(kNoticeNumber, R"({"notification":7})");
MESSAGE(kArray, "[1,2]");
MESSAGE(kEmptyObject, R"({"other":1})");
// Valid JSON whose text happens to be a request name. Since the root is not an object, the message
// is reported as unrecognised and does not count as a request.
MESSAGE(kString, R"("GetDevices")");
#undef MESSAGE

// The length must be given: built from the pointer alone, the string would end at the leading NUL
// and be empty. Five covers the NUL and the four letters.
const std::string kNulAfterValue = std::string(kAllowFalse) + std::string("\0junk", 5);

// Gives the braced lists in the rows a type to convert to. testing::Values is a template and could
// not deduce one from bare braces.
Response Row(const char* name, std::vector<std::string> before, std::string message,
             std::vector<LogLine> log, std::function<void(Client&)> check) {
    return Response{name, std::move(before), std::move(message), std::move(log), std::move(check)};
}

// For members read by the request handler, which then treats the member as empty text. A
// notification that is not a string is logged by a different method, so its row spells the line
// out.
LogLine NotAString(const std::string& member) {
    return {Error, kRequest, "Member \"" + member + "\" is not a string"};
}
// What follows depends on the member: a bad device_id names no device at all, while a bad client
// count is read as 0.
LogLine NotAnInt(const std::string& member) {
    return {Error, kRequest, "Member \"" + member + "\" is not an int"};
}

// The rows with unsuitable values log no error, only the handled line. That differs from text and
// integer members, where a wrong type is reported.
INSTANTIATE_TEST_SUITE_P(
    AllowImages, ResponseEffect,
    ::testing::Values(Row("False", {}, kAllowFalse, {Handled(kAllowFalse)},
                          [](Client& c) { EXPECT_FALSE(c.client.AllowImages()); }),
                      Row("TrueAfterFalse", {kAllowFalse}, kAllowTrue, {Handled(kAllowTrue)},
                          [](Client& c) { EXPECT_TRUE(c.client.AllowImages()); }),
                      // Only the literal true counts, whatever else stands there.
                      Row("Missing", {}, kAllowMissing, {Handled(kAllowMissing)},
                          [](Client& c) { EXPECT_FALSE(c.client.AllowImages()); }),
                      Row("One", {}, kAllowOne, {Handled(kAllowOne)},
                          [](Client& c) { EXPECT_FALSE(c.client.AllowImages()); }),
                      Row("String", {}, kAllowString, {Handled(kAllowString)},
                          [](Client& c) { EXPECT_FALSE(c.client.AllowImages()); }),
                      Row("NoValue", {}, kAllowNoValue, {Handled(kAllowNoValue)},
                          [](Client& c) { EXPECT_FALSE(c.client.AllowImages()); }),
                      Row("ValueNotObject", {}, kAllowNumberValue, {Handled(kAllowNumberValue)},
                          [](Client& c) { EXPECT_FALSE(c.client.AllowImages()); })),
    RowName);

// A single string member shows both outcomes: it is stored when it has the right type, and
// reported and cleared when it does not.
INSTANTIATE_TEST_SUITE_P(
    ServerInfo, ResponseEffect,
    ::testing::Values(Row("Version", {}, kVersion, {Handled(kVersion)},
                          [](Client& c) { EXPECT_EQ(c.client.ServerVersion(), "4.1.0"); }),
                      Row("VersionNotAString", {kVersion}, kVersionNumber,
                          {NotAString("server_version"), Handled(kVersionNumber)},
                          [](Client& c) { EXPECT_EQ(c.client.ServerVersion(), ""); })),
    RowName);

// A camera fresh from the list is not paused, so false in the id rows means that its record was
// left alone. The row with 1 starts from a paused camera instead, so there false means that the
// value was applied.
INSTANTIATE_TEST_SUITE_P(
    Pause, ResponseEffect,
    ::testing::Values(
        Row("KnownDevice", {kKnownCamera}, kPause3, {Handled(kPause3)},
            [](Client& c) { EXPECT_TRUE(c.client.IsPaused(3)); }),
        Row("PlainNameUnknownDevice", {kKnownCamera}, kPauseUnknown, {Handled(kPauseUnknown)},
            [](Client& c) {
                EXPECT_FALSE(c.client.IsPaused(3));
                // The report about device 4 must not create a record; only a device list does
                // that.
                EXPECT_EQ(c.client.DeviceCount(), 1u);
            }),
        Row("PausedNotLiteralTrue", {kKnownCamera, kPause3}, kPauseOne, {Handled(kPauseOne)},
            [](Client& c) { EXPECT_FALSE(c.client.IsPaused(3)); }),
        // A device id of another type names no device (the bad ids below show that it is not
        // read as 0 either).
        Row("IdString", {kKnownCamera}, kPauseIdString,
            {NotAnInt("device_id"), Handled(kPauseIdString)},
            [](Client& c) { EXPECT_FALSE(c.client.IsPaused(3)); }),
        Row("IdFraction", {kKnownCamera}, kPauseIdFraction,
            {NotAnInt("device_id"), Handled(kPauseIdFraction)},
            [](Client& c) { EXPECT_FALSE(c.client.IsPaused(3)); }),
        Row("IdHuge", {kKnownCamera}, kPauseIdHuge, {NotAnInt("device_id"), Handled(kPauseIdHuge)},
            [](Client& c) { EXPECT_FALSE(c.client.IsPaused(3)); }),
        // 2^32 + 3 must not wrap around to 3.
        Row("IdBeyondInt", {kKnownCamera}, kPauseIdBeyondInt,
            {NotAnInt("device_id"), Handled(kPauseIdBeyondInt)},
            [](Client& c) { EXPECT_FALSE(c.client.IsPaused(3)); })),
    RowName);

// A text that cannot be converted throws out of the handling. The exception line then takes the
// place of the handled line, and the orientation set by the earlier message stays.
INSTANTIATE_TEST_SUITE_P(
    Orientation, ResponseEffect,
    ::testing::Values(
        Row("SpacedText", {kKnownCamera}, kOrientSpaced, {Handled(kOrientSpaced)},
            [](Client& c) {
                EXPECT_EQ(c.client.DeviceOrientation(3), CameraOrientation::FixedInverted);
            }),
        Row("RejectedText", {kKnownCamera, kOrientSpaced}, kOrientBad,
            {{Error, kResponse,
              "HandleResponse exception: Could not create Camera Orientation from: upside-down"}},
            [](Client& c) {
                // The conversion fails before anything is stored. Starting from FixedInverted
                // makes this visible, since a reset would give FixedNormal.
                EXPECT_EQ(c.client.DeviceOrientation(3), CameraOrientation::FixedInverted);
            }),
        Row("RejectedTextUnknownDevice", {kKnownCamera}, kOrientBadUnknown,
            {Handled(kOrientBadUnknown)},
            [](Client& c) {
                EXPECT_EQ(c.client.DeviceOrientation(3), CameraOrientation::FixedNormal);
            }),
        Row("TextNotAString", {kKnownCamera, kOrientSpaced}, kOrientNumber,
            {NotAString("camera_orientation"),
             {Error, kResponse,
              "HandleResponse exception: Could not create Camera Orientation from: "}},
            [](Client& c) {
                // Unlike a version or serial number of the wrong type, this one does not clear the
                // stored value, because the empty text is rejected before it can be stored.
                EXPECT_EQ(c.client.DeviceOrientation(3), CameraOrientation::FixedInverted);
            })),
    RowName);

INSTANTIATE_TEST_SUITE_P(
    DeviceInfo, ResponseEffect,
    ::testing::Values(Row("KnownDevice", {kKnownCamera}, kKnownCameraInfo,
                          {Handled(kKnownCameraInfo)},
                          [](Client& c) {
                              EXPECT_EQ(c.client.DeviceHardware(3), "SKT40");
                              EXPECT_EQ(c.client.DeviceSerial(3), "S-1");
                              EXPECT_EQ(c.client.DeviceFirmware(3), "1.2");
                          }),
                      Row("SerialNotAString", {kKnownCamera, kKnownCameraInfo}, kInfoSerialNumber,
                          {NotAString("device_serial"), Handled(kInfoSerialNumber)},
                          [](Client& c) {
                              // A device info answer does replace the hardware, here SKT40 by VMC,
                              // whereas a later device list does not.
                              EXPECT_EQ(c.client.DeviceHardware(3), "VMC");
                              // The bad member is cleared on its own, and the members on either
                              // side of it are still taken from the same answer.
                              EXPECT_EQ(c.client.DeviceSerial(3), "");
                              EXPECT_EQ(c.client.DeviceFirmware(3), "2.0");
                          })),
    RowName);

INSTANTIATE_TEST_SUITE_P(
    ImageMask, ResponseEffect,
    ::testing::Values(Row("IntegersAnyDevice", {}, kMaskIntegers, {Handled(kMaskIntegers)},
                          [](Client& c) {
                              const MaskConfig m = c.client.ImageMask();
                              // Integers in the JSON are accepted as numbers. Values this small
                              // are exact as floats, so equality is a fair comparison.
                              EXPECT_EQ(m.lower, 1.0f);
                              EXPECT_EQ(m.upper, 2.0f);
                              EXPECT_EQ(m.left, 3.0f);
                              EXPECT_EQ(m.right, 4.0f);
                          }),
                      Row("StringAndOutOfFloatRange", {kMaskIntegers}, kMaskMixed,
                          {{Error, kRequest, "Member \"lower\" is not a number"},
                           Handled(kMaskMixed)},
                          [](Client& c) {
                              const MaskConfig m = c.client.ImageMask();
                              // The earlier mask had 1 here. Getting 0 shows that a bad bound is
                              // zeroed and not carried over; the text "0.5" is not converted
                              // either.
                              EXPECT_EQ(m.lower, 0.0f);
                              EXPECT_EQ(m.upper, 0.75f);
                              EXPECT_EQ(m.left, -0.125f);
                              EXPECT_EQ(m.right, std::numeric_limits<float>::infinity());
                          })),
    RowName);

INSTANTIATE_TEST_SUITE_P(
    Devices, ResponseEffect,
    ::testing::Values(
        Row("FirstSeen", {}, kKnownCamera, {Handled(kKnownCamera)},
            [](Client& c) {
                EXPECT_EQ(c.client.DeviceCount(), 1u);
                EXPECT_EQ(c.client.DeviceHardware(3), "SKT40");
                // Empty means that the camera is known but its details have not been reported. An
                // id without a record gives "Unknown" instead, and later rows rely on this
                // difference.
                EXPECT_EQ(c.client.DeviceSerial(3), "");
                EXPECT_EQ(c.client.DeviceFirmware(3), "");
                EXPECT_FALSE(c.client.IsPaused(3));
                EXPECT_TRUE(c.client.IsStreaming(3));
                EXPECT_EQ(c.client.ClientCount(3), 2);
                // The list says nothing about orientation, so a new record starts with
                // FixedNormal.
                EXPECT_EQ(c.client.DeviceOrientation(3), CameraOrientation::FixedNormal);
            }),
        Row("ValueNotArray", {kKnownCamera}, kDevicesObject, {Handled(kDevicesObject)},
            [](Client& c) {
                EXPECT_EQ(c.client.DeviceIds(), std::set<int>{3});
                EXPECT_EQ(c.client.ClientCount(3), 2);
            }),
        Row("FakeDeviceSkipped", {}, kDevicesWithFake, {Handled(kDevicesWithFake)},
            [](Client& c) {
                EXPECT_EQ(c.client.DeviceCount(), 1u);
                // Hardware "Unknown" shows that id 4 has no record, so the one device counted is
                // camera 3. The entry is passed over without a log line, unlike entries that have
                // no usable id.
                EXPECT_EQ(c.client.DeviceHardware(4), "Unknown");
            }),
        Row("EmptyListForgetsDevices", {kKnownCamera, kKnownCameraInfo}, kDevicesEmpty,
            {Handled(kDevicesEmpty)},
            [](Client& c) {
                EXPECT_EQ(c.client.DeviceCount(), 0u);
                EXPECT_EQ(c.client.DeviceHardware(3), "Unknown");
                EXPECT_EQ(c.client.DeviceSerial(3), "Unknown");
                // An id without a record reads as paused, although the camera was not paused while
                // it was listed. Code that asks about a device that has gone gets true.
                EXPECT_TRUE(c.client.IsPaused(3));
            }),
        // A known record keeps what the service reported about it; only streaming and
        // clients come from the new list, and a new type does not replace the hardware.
        Row("KnownRecordsCarriedOver", {kKnownCamera, kKnownCameraInfo, kPause3, kOrientSpaced},
            kDevicesChanged, {Handled(kDevicesChanged)},
            [](Client& c) {
                // The extra parentheses are needed: the preprocessor does not treat braces as
                // grouping, so the comma in {3, 7} would otherwise split the macro argument.
                EXPECT_EQ(c.client.DeviceIds(), (std::set<int>{3, 7}));
                EXPECT_TRUE(c.client.IsPaused(3));
                EXPECT_EQ(c.client.DeviceOrientation(3), CameraOrientation::FixedInverted);
                EXPECT_EQ(c.client.DeviceHardware(3), "SKT40");
                EXPECT_EQ(c.client.DeviceSerial(3), "S-1");
                EXPECT_EQ(c.client.DeviceFirmware(3), "1.2");
                // Both live values follow the new list: streaming goes from true to false and the
                // client count from 2 to 0.
                EXPECT_FALSE(c.client.IsStreaming(3));
                EXPECT_EQ(c.client.ClientCount(3), 0);
                // Device 7 is new, so here the type from the list does become the hardware, and
                // its other details start out empty.
                EXPECT_EQ(c.client.DeviceHardware(7), "Tiv");
                EXPECT_EQ(c.client.DeviceSerial(7), "");
                EXPECT_FALSE(c.client.IsPaused(7));
                EXPECT_TRUE(c.client.IsStreaming(7));
                EXPECT_EQ(c.client.ClientCount(7), 1);
                EXPECT_EQ(c.client.HighestDeviceId(), 7);
            }),
        Row("DuplicateIdFirstWins", {}, kDevicesTwice, {Handled(kDevicesTwice)},
            [](Client& c) {
                // Both entries are kept and counted, but a lookup by id stops at the first one and
                // gives 1 client, not 9. The device count is therefore a number of entries, not of
                // distinct ids.
                EXPECT_EQ(c.client.DeviceCount(), 2u);
                EXPECT_EQ(c.client.ClientCount(5), 1);
            }),
        // Entries that are no objects are dropped; wrong-typed members read as absent.
        Row("BadEntries", {}, kDevicesBadEntries,
            {NotAString("type"),
             NotAnInt("clients"),
             {Error, kRequest, "2 device list entries skipped"},
             Handled(kDevicesBadEntries)},
            [](Client& c) {
                EXPECT_EQ(c.client.DeviceIds(), std::set<int>{6});
                EXPECT_EQ(c.client.DeviceHardware(6), "");
                // The text "yes" reads as false without an error line; type and clients, which are
                // checked as text and integer, are the ones reported.
                EXPECT_FALSE(c.client.IsStreaming(6));
                EXPECT_EQ(c.client.ClientCount(6), 0);
            }),
        // An entry without an id names no device; reading it as 0 would invent one.
        Row("MissingIdSkipped", {}, kDevicesNoId,
            {{Error, kRequest, "1 device list entries skipped"}, Handled(kDevicesNoId)},
            [](Client& c) { EXPECT_EQ(c.client.DeviceCount(), 0u); })),
    RowName);

// Devices 0 and 7 are known; a response that names device 7 by a text, a fraction or null,
// or names no device, must leave both records alone: device 0 is there for an id that would be
// read as 0.
const std::string kCameras0And7 =
    R"({"request":"GetDevices","value":[{"id":0,"type":"SKT40"},{"id":7,"type":"VMC"}]})";
// Gives device 0 details of its own, so that an answer wrongly applied to it would overwrite
// something the check can see.
const std::string kInfo0 =
    R"({"request":"GetDeviceInfo:0","value":{"device_id":0,"device_hardware":"SKT40",)"
    R"("device_serial":"S-0","device_firmware":"1.0"}})";

// One way in which a response fails to name its device. The same fragment is put into three kinds
// of response, and logFor supplies the log lines that belong to it.
struct BadId {
    const char* name;
    const char* idMember;  // the "device_id" member as it stands in the response, or empty
    // An absent id and an id of the wrong type are reported differently. The absent one is traced
    // by its request, as in "Response to GetPause:7 names no device". Both kinds of message still
    // end with the handled line.
    std::vector<LogLine> logFor(const std::string& request, const std::string& message) const {
        std::vector<LogLine> log;
        if (*idMember == '\0') {
            log.push_back({Error, kRequest, "Response to " + request + " names no device"});
        } else {
            log.push_back(NotAnInt("device_id"));
        }
        log.push_back(Handled(message));
        return log;
    }
};

// Each fragment brings its own trailing comma, so it can stand before the next member, and the
// empty one leaves valid JSON too. 7.0 counts as a bad id although its value is whole: written
// with a fraction, it is not an int.
const BadId kBadIds[] = {{"IdText", R"("device_id":"7",)"},
                         {"IdWholeFraction", R"("device_id":7.0,)"},
                         {"IdNull", R"("device_id":null,)"},
                         {"IdAbsent", ""}};

// Row names live as long as the test program: Response holds a plain pointer.
const char* Kept(std::string name) {
    // A deque leaves its elements where they are when it grows at the end. In a vector they would
    // move, and the pointers handed out earlier would be left dangling.
    static std::deque<std::string> names;
    names.push_back(std::move(name));
    return names.back().c_str();
}

// Builds every pairing of the four bad ids with the three kinds of response about a device, which
// makes 12 rows. Each name joins the two, for example PauseIdText, and so stays unique.
std::vector<Response> BadIdRows() {
    std::vector<Response> rows;
    for (const BadId& bad : kBadIds) {
        // For IdText this gives {"request":"GetPause:7","value":{"device_id":"7","paused":true}}.
        // The first piece has to be a std::string, because two string literals cannot be joined
        // with +.
        const std::string pause = std::string(R"({"request":"GetPause:7","value":{)") +
                                  bad.idMember + R"("paused":true}})";
        rows.push_back(Row(Kept(std::string("Pause") + bad.name), {kCameras0And7}, pause,
                           bad.logFor("GetPause:7", pause), [](Client& c) {
                               // Device 0 would be paused if the bad id were read as 0, and device
                               // 7 if the id were taken from the request name or converted from
                               // its text.
                               EXPECT_FALSE(c.client.IsPaused(0));
                               EXPECT_FALSE(c.client.IsPaused(7));
                           }));
        const std::string info =
            std::string(R"({"request":"GetDeviceInfo:7","value":{)") + bad.idMember +
            R"("device_hardware":"X","device_serial":"S-7","device_firmware":"9"}})";
        rows.push_back(Row(Kept(std::string("DeviceInfo") + bad.name), {kCameras0And7, kInfo0},
                           info, bad.logFor("GetDeviceInfo:7", info), [](Client& c) {
                               EXPECT_EQ(c.client.DeviceHardware(0), "SKT40");
                               EXPECT_EQ(c.client.DeviceSerial(0), "S-0");
                               EXPECT_EQ(c.client.DeviceFirmware(0), "1.0");
                               // Device 7 has only been listed, so its serial number must still be
                               // empty and not the "S-7" of the refused answer.
                               EXPECT_EQ(c.client.DeviceSerial(7), "");
                           }));
        const std::string orientation =
            std::string(R"({"request":"GetCameraOrientation:7","value":{)") + bad.idMember +
            R"("camera_orientation":"fixed-inverted"}})";
        rows.push_back(
            Row(Kept(std::string("Orientation") + bad.name), {kCameras0And7}, orientation,
                bad.logFor("GetCameraOrientation:7", orientation), [](Client& c) {
                    EXPECT_EQ(c.client.DeviceOrientation(0), CameraOrientation::FixedNormal);
                    EXPECT_EQ(c.client.DeviceOrientation(7), CameraOrientation::FixedNormal);
                }));
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(DeviceIdNotAnInt, ResponseEffect, ::testing::ValuesIn(BadIdRows()),
                         RowName);

// Two layers report here. An object with a "request" member goes to the request handler, which
// logs the unknown name and still ends with the handled line. A message with neither known member
// is refused one level up and gets a single error line.
INSTANTIATE_TEST_SUITE_P(
    Unrecognised, ResponseEffect,
    ::testing::Values(
        Row("SetterName", {}, kRequestSet,
            {{Error, kRequest, "Unrecognised request id: SetPause"}, Handled(kRequestSet)},
            [](Client& c) { EXPECT_TRUE(c.client.AllowImages()); }),
        Row("ExactNameWithSuffix", {}, kRequestLonger,
            {{Error, kRequest, "Unrecognised request id: GetAllowImagesNow"},
             Handled(kRequestLonger)},
            [](Client& c) { EXPECT_TRUE(c.client.AllowImages()); }),
        Row("RequestNotAString", {}, kRequestNumber,
            {NotAString("request"),
             {Error, kRequest, "Unrecognised request id: "},
             Handled(kRequestNumber)},
            [](Client& c) { EXPECT_TRUE(c.client.AllowImages()); }),
        // "request" decides, even when it is unusable: no notification goes out.
        Row("RequestNullBesideNotification", {}, kRequestNull,
            {NotAString("request"),
             {Error, kRequest, "Unrecognised request id: "},
             Handled(kRequestNull)},
            [](Client& c) { EXPECT_TRUE(c.handler.texts.empty()); }),
        Row("Array", {}, kArray, {{Error, kResponse, "Received unrecognised message type: [1,2]"}},
            [](Client& c) { EXPECT_TRUE(c.handler.texts.empty()); }),
        Row("ObjectWithoutKnownMember", {}, kEmptyObject,
            {{Error, kResponse, "Received unrecognised message type: " + kEmptyObject}},
            [](Client& c) { EXPECT_TRUE(c.handler.texts.empty()); }),
        Row("String", {}, kString,
            {{Error, kResponse, "Received unrecognised message type: " + kString}},
            [](Client& c) { EXPECT_EQ(c.client.DeviceCount(), 0u); })),
    RowName);

// An empty text is still a notification and reaches the handler once. A member that is not a
// string does not reach it at all, so the two cases must not be merged.
INSTANTIATE_TEST_SUITE_P(
    Notifications, ResponseEffect,
    ::testing::Values(
        Row("Text", {}, kNotice, {Handled(kNotice)},
            [](Client& c) {
                EXPECT_EQ(c.handler.texts, std::vector<std::string>{"Camera disconnected"});
            }),
        Row("CutAtNul", {}, kNoticeNul, {Handled(kNoticeNul)},
            [](Client& c) { EXPECT_EQ(c.handler.texts, std::vector<std::string>{"before"}); }),
        Row("Empty", {}, kNoticeEmpty, {Handled(kNoticeEmpty)},
            [](Client& c) { EXPECT_EQ(c.handler.texts, std::vector<std::string>{""}); }),
        Row("NotAString", {}, kNoticeNumber,
            {{Error, kNotification, "Member \"notification\" is not a string"},
             Handled(kNoticeNumber)},
            [](Client& c) { EXPECT_TRUE(c.handler.texts.empty()); }),
        Row("RequestWins", {}, kBoth, {Handled(kBoth)},
            [](Client& c) {
                // With both members present only the request is acted on: the version is stored,
                // and "hi" goes nowhere.
                EXPECT_TRUE(c.handler.texts.empty());
                EXPECT_EQ(c.client.ServerVersion(), "5");
            })),
    RowName);

// Code, reason and offset are all passed on from the parser, so changing the parser or its mode
// changes the expected lines. The offset counts bytes from the start of the message.
LogLine ParseFailure(int code, const std::string& reason, std::size_t offset) {
    return {Error, kResponse,
            "Failed to parse response: " + std::to_string(code) + " (" + reason + ") at offset " +
                std::to_string(offset)};
}
const std::string kInvalid = "Invalid value.";
const std::string kNotSingular = "The document root must not be followed by other values.";
// Whatever is thrown while a message is handled ends up in this form, whether it comes from a
// number conversion or from the notification handler.
LogLine Exception(const std::string& what) {
    return {Error, kResponse, "HandleResponse exception: " + what};
}

// After a complete value, a space is skipped before the extra content is found, which puts the
// offset at size + 1; a NUL is not skipped, so there the offset is the size itself. Value reports
// are matched by a case-sensitive prefix and read after the equals sign, hence LedPulseWidthX=3
// gives 3. They log nothing on success, and on failure they keep the old value, here 5.
INSTANTIATE_TEST_SUITE_P(
    NotJson, ResponseEffect,
    ::testing::Values(
        Row("Empty", {}, "", {ParseFailure(1, "The document is empty.", 0)},
            [](Client& c) { EXPECT_TRUE(c.client.AllowImages()); }),
        Row("Word", {}, "hello", {ParseFailure(3, kInvalid, 0)},
            [](Client& c) { EXPECT_TRUE(c.client.AllowImages()); }),
        // Invalid values (3) to the recursive parser the client uses; an iterative one would
        // call them empty documents (1).
        Row("LeadingColon", {}, ":{}", {ParseFailure(3, kInvalid, 0)},
            [](Client& c) { EXPECT_TRUE(c.client.AllowImages()); }),
        Row("LeadingBracket", {}, "]", {ParseFailure(3, kInvalid, 0)},
            [](Client& c) { EXPECT_TRUE(c.client.AllowImages()); }),
        Row("ContentAfterValue", {}, kAllowFalse + " {}",
            {ParseFailure(2, kNotSingular, std::string(kAllowFalse).size() + 1)},
            [](Client& c) { EXPECT_TRUE(c.client.AllowImages()); }),
        // Bytes after a NUL are content after the value too, not an end of text.
        Row("NulAfterValue", {}, kNulAfterValue,
            {ParseFailure(2, kNotSingular, std::string(kAllowFalse).size())},
            [](Client& c) { EXPECT_TRUE(c.client.AllowImages()); }),
        Row("Unterminated", {}, R"({"request":"GetAllowImages")",
            {ParseFailure(6, "Missing a comma or '}' after an object member.", 27)},  // its end
            [](Client& c) { EXPECT_TRUE(c.client.AllowImages()); }),
        // Deep enough to overflow the stack of a recursive parser.
        Row("DeeplyNested", {}, std::string(4 << 20, '['),
            {{Error, kResponse, "Message of 4194304 bytes nested deeper than 64 levels refused"}},
            [](Client& c) { EXPECT_EQ(c.client.DeviceCount(), 0u); }),
        Row("Exposure", {}, "Exposure=8000", {},
            [](Client& c) { EXPECT_EQ(c.client.Exposure(), 8000.0f); }),
        Row("ExposureSpaceAndTrailingText", {}, "Exposure= 12.5 and more", {},
            [](Client& c) { EXPECT_EQ(c.client.Exposure(), 12.5f); }),
        Row("ExposureNoEquals", {"Exposure=5"}, "Exposure", {Exception("stof")},
            [](Client& c) { EXPECT_EQ(c.client.Exposure(), 5.0f); }),
        Row("ExposureNoNumber", {"Exposure=5"}, "Exposure=abc", {Exception("stof")},
            [](Client& c) { EXPECT_EQ(c.client.Exposure(), 5.0f); }),
        Row("ExposureOutOfRange", {"Exposure=5"}, "Exposure=1e40", {Exception("stof")},
            [](Client& c) { EXPECT_EQ(c.client.Exposure(), 5.0f); }),
        Row("PulseWidth", {}, "LedPulseWidth=120.5", {},
            [](Client& c) {
                EXPECT_EQ(c.client.LedPulseWidth(), 120.5f);
                // The two reports are stored apart; a pulse width must not show up as an exposure.
                EXPECT_EQ(c.client.Exposure(), 0.0f);
            }),
        Row("PulseWidthLongerName", {}, "LedPulseWidthX=3", {},
            [](Client& c) { EXPECT_EQ(c.client.LedPulseWidth(), 3.0f); }),
        Row("OtherPrefix", {}, "exposure=3", {ParseFailure(3, kInvalid, 0)},
            [](Client& c) { EXPECT_EQ(c.client.Exposure(), 0.0f); })),
    RowName);

// A handler may call back into the client. If the cache lock were held during the call, a reader
// on another thread would have to wait until the handler returned.
TEST(NotificationHandler, IsCalledWithoutTheCacheLockHeld) {
    class ProbingHandler : public INotificationHandler {
    public:
        virtual ~ProbingHandler() = default;
        void OnNotification(const std::string& text) override {
            // The read is done on a second thread because a thread that already owns a lock may
            // behave differently from one that has to wait for it. The launch policy is given
            // explicitly, since the default one may postpone the work to the calling thread.
            auto reader = std::async(std::launch::async, [this] { return client->DeviceCount(); });
            // Five seconds is only an upper limit. With the lock free the read finishes at once,
            // and the wait ends with it.
            blocked = reader.wait_for(std::chrono::seconds(5)) != std::future_status::ready;
            texts.push_back(text);
        }
        KestorControlClient* client = nullptr;
        bool blocked = false;
        std::vector<std::string> texts;
    } handler;
    auto socket = std::make_shared<test::FakeSocket>();
    KestorControlClient client(socket, &handler);
    // Can only be set now: the client takes the handler's address when it is built, so the handler
    // has to exist first.
    handler.client = &client;

    socket->Deliver(kNotice);

    // Shows that the handler really ran. The blocked flag starts as false, so the check after this
    // one would also pass if the handler had never been called.
    EXPECT_EQ(handler.texts, std::vector<std::string>{"Camera disconnected"});
    EXPECT_FALSE(handler.blocked);
}

TEST(NotificationHandler, AHandlerThatThrowsIsLoggedAndTheClientCarriesOn) {
    class ThrowingHandler : public INotificationHandler {
    public:
        virtual ~ThrowingHandler() = default;
        // The text of the exception is what the client is expected to log, so "busy" appears again
        // in the expected line.
        void OnNotification(const std::string&) override { throw std::runtime_error("busy"); }
    } handler;
    auto socket = std::make_shared<test::FakeSocket>();
    KestorControlClient client(socket, &handler);
    test::CapturedLog().Take();

    socket->Deliver(kNotice);
    // The second message is the actual proof that the client carries on: it must be handled and
    // stored as usual after the exception.
    socket->Deliver(kVersion);

    // The notification leaves only the exception line, with no handled line after it, because the
    // exception cut its handling short.
    EXPECT_EQ(test::CapturedLog().Take(),
              (std::vector<LogLine>{Exception("busy"), Handled(kVersion)}));
    EXPECT_EQ(client.ServerVersion(), "4.1.0");
}

// A connection that ends takes what it reported with it: until the next one answers, the
// readers give what they give before the first answer.
TEST(Disconnect, DropsEverythingTheServiceReported) {
    Client c;
    // Almost every value is set to something other than what an unused client gives, including
    // paused to false, because an unknown camera reads as paused. The std::string wrappers give
    // all the elements one type, without which the braced list could not be deduced.
    for (const std::string& message :
         {kKnownCamera, kKnownCameraInfo,
          std::string(R"({"request":"GetPause:3","value":{"device_id":3,"paused":false}})"),
          std::string(R"({"request":"GetCameraOrientation:3","value":{"device_id":3,)"
                      R"("camera_orientation":"fixed-inverted"}})"),
          std::string(R"({"request":"GetAllowImages","value":{"allow_images":false}})"),
          std::string(R"({"request":"GetServerInfo","value":{"server_version":"4.1"}})"),
          std::string(R"({"request":"GetImageMask:3","value":{"lower":1,"upper":2,"left":3,)"
                      R"("right":4}})"),
          std::string("Exposure=8000"), std::string("LedPulseWidth=120")}) {
        c.Deliver(message);
    }
    // Guards the rest of the test: had nothing been stored, the checks after the disconnect would
    // pass without proving anything. ASSERT stops the test in that case.
    ASSERT_EQ(c.client.DeviceCount(), 1u);
    ASSERT_EQ(c.client.ServerVersion(), "4.1");

    c.socket->Disconnect();
    // A client that has never received a message, used as the reference for the paused state. It
    // has its own socket, so nothing delivered to the other client reaches it.
    KestorControlClient fresh(std::make_shared<test::FakeSocket>(), nullptr);
    EXPECT_EQ(c.client.DeviceCount(), 0u);
    EXPECT_EQ(c.client.DeviceIds(), std::set<int>{});
    EXPECT_EQ(c.client.HighestDeviceId(), 0);
    EXPECT_EQ(c.client.IsPaused(3), fresh.IsPaused(3));
    EXPECT_EQ(c.client.ClientCount(3), 0);
    EXPECT_FALSE(c.client.IsStreaming(3));
    // "Unknown" rather than empty text: the record itself is gone, not merely its details.
    EXPECT_EQ(c.client.DeviceHardware(3), "Unknown");
    EXPECT_EQ(c.client.DeviceSerial(3), "Unknown");
    EXPECT_EQ(c.client.DeviceOrientation(3), CameraOrientation::FixedNormal);
    EXPECT_TRUE(c.client.AllowImages());
    EXPECT_EQ(c.client.ServerVersion(), "");
    const MaskConfig mask = c.client.ImageMask();
    // Compares the four bounds in one step. The outer parentheses keep the commas inside the
    // braces from splitting the macro argument.
    EXPECT_EQ(std::vector<float>({mask.lower, mask.upper, mask.left, mask.right}),
              std::vector<float>(4, 0.0f));
    EXPECT_EQ(c.client.Exposure(), 0.0f);
    EXPECT_EQ(c.client.LedPulseWidth(), 0.0f);

    // The next connection's answers fill it again.
    c.socket->connected = true;
    // Uses the same client and socket, to show that a disconnect empties the cache but does not
    // stop the client from taking answers.
    c.Deliver(kKnownCamera);
    EXPECT_EQ(c.client.DeviceIds(), std::set<int>{3});
}

// Pause answers still due on a connection that ended never come: the next connection's
// answer tells the state, and settles the user's choice.
TEST(Disconnect, LeavesNoPauseAnswerDue) {
    Client c;
    c.Deliver(kKnownCamera);
    // This request and the choice below are both left unanswered when the connection ends, which
    // is the state that must not survive into the next one.
    c.client.RequestPause(3);
    c.client.SetPause(3, true);
    c.socket->Disconnect();
    c.socket->connected = true;
    // The disconnect dropped the camera's record, so it has to be listed again before a pause
    // answer can apply to it.
    c.Deliver(kKnownCamera);
    c.client.RequestPause(3);
    // One request on this connection, one answer. If requests from the ended connection were still
    // counted as due, this answer could be taken for an earlier one.
    c.Deliver(R"({"request":"GetPause:3","value":{"device_id":3,"paused":true}})");
    EXPECT_TRUE(c.client.IsPaused(3));
    // An empty optional means that no choice is waiting: the answer has confirmed the pause the
    // user asked for.
    EXPECT_EQ(c.client.PauseChoice(3), std::nullopt);
}

// A null handler is allowed. The notification is still logged as handled, and the client must not
// try to call through the pointer.
TEST(NotificationHandler, NoHandlerDropsNotifications) {
    auto socket = std::make_shared<test::FakeSocket>();
    KestorControlClient client(socket, nullptr);
    test::CapturedLog().Take();
    socket->Deliver(kNotice);
    EXPECT_EQ(test::CapturedLog().Take(), std::vector<LogLine>{Handled(kNotice)});
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// Value reports are read without the process locale, yet by stof's rules: here, in the C
// locale, both must agree on every form of number, and on what is none.
TEST(ValueReport, ReadsNumbersAsStofDoesInTheCLocale) {
    // Covers blanks, signs, hexadecimal, infinities, values too small or too large for a float,
    // and text after a number: "3abc" gives 3 and "7,5" gives 7. The last entry is split in two
    // because a hex escape takes every hex digit that follows, so the 4 would become part of it.
    // NaN would not work in this list, as it does not compare equal to itself.
    const char* const numbers[] = {"8000",
                                   "12.5",
                                   " \t\n\v\f\r7",
                                   "+3",
                                   "-2.5",
                                   ".5",
                                   "5.",
                                   "1e3",
                                   "1E-3",
                                   "0x10",
                                   "-0x1p3",
                                   "0x",
                                   "0xg",
                                   "inf",
                                   "-infinity",
                                   "1e-40",
                                   "1e-50",
                                   "1e39",
                                   "+-1",
                                   "- 1",
                                   "e5",
                                   "",
                                   "x",
                                   "3abc",
                                   "7,5",
                                   "\xc2\xa0"
                                   "4"};
    for (const char* number : numbers) {
        Client c;
        // None of the listed texts yields 99, so finding it afterwards means that the report was
        // refused and the old value kept.
        c.Deliver("Exposure=99");
        test::CapturedLog().Take();
        c.Deliver(std::string("Exposure=") + number);
        const std::vector<LogLine> log = test::CapturedLog().Take();
        try {
            // The library itself decides which outcome is expected: a result leads to the two
            // checks below, an exception to the ones in the catch block. No expected value has to
            // be written down for the individual texts.
            const float expected = std::stof(number);
            EXPECT_TRUE(log.empty()) << "\"" << number << "\"";
            EXPECT_EQ(c.client.Exposure(), expected) << "\"" << number << "\"";
        } catch (const std::exception& e) {
            // Catches both of stof's exceptions, for text that is no number and for a value out of
            // range. The client must log the very same text, so it has to fail for the same
            // reason.
            EXPECT_EQ(log, std::vector<LogLine>{Exception(e.what())}) << "\"" << number << "\"";
            EXPECT_EQ(c.client.Exposure(), 99.0f) << "\"" << number << "\"";
        }
    }
}

}  // namespace
}  // namespace vesk
