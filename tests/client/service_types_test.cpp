// Camera orientation texts: the canonical forms written into requests and the forms
// accepted from the service.

#include <gtest/gtest.h>
#include "../support/CaseName.h"

#include <ostream>
#include <stdexcept>
#include <string>

#include "ControlPanel/ControlClient/ServiceTypes.h"

namespace vesk {
namespace {

// Checks the conversion between camera orientations and their texts in both directions. One table
// lists texts that must be read as a given value, the other texts that must be refused with a
// given message, and each row runs as a test of its own. Reading drops whitespace first and then
// compares exactly, so the tables cover aliases, case and stray characters. The last tests tie
// writing to reading and cover values that have no text.
struct Accepted {
    std::string text;
    CameraOrientation expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Accepted.
void PrintTo(const Accepted& a, std::ostream* os) {
    *os << '"' << a.text << '"';
}

class AcceptedOrientation : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedOrientation, ReadsAsItsValue) {
    EXPECT_EQ(ToCameraOrientation(GetParam().text), GetParam().expected)
        << "text: \"" << GetParam().text << "\"";
}

// With whitespace removed, "  fixed  normal " becomes "fixednormal", which matches only because
// the form without a hyphen is accepted as well. Test names must be unique and cannot hold such
// characters, so the name is made from the text and the index.
INSTANTIATE_TEST_SUITE_P(
    Texts, AcceptedOrientation,
    ::testing::Values(Accepted{"automatic", CameraOrientation::Automatic},
                      Accepted{"fixed-normal", CameraOrientation::FixedNormal},
                      Accepted{"fixednormal", CameraOrientation::FixedNormal},
                      Accepted{"normal", CameraOrientation::FixedNormal},
                      Accepted{"default", CameraOrientation::FixedNormal},
                      Accepted{"fixed-inverted", CameraOrientation::FixedInverted},
                      Accepted{"fixedinverted", CameraOrientation::FixedInverted},
                      Accepted{"inverted", CameraOrientation::FixedInverted},
                      Accepted{"reversed", CameraOrientation::FixedInverted},
                      // Whitespace goes everywhere, inside words too.
                      Accepted{"  fixed  normal ", CameraOrientation::FixedNormal},
                      Accepted{"fixed\tnormal", CameraOrientation::FixedNormal},
                      Accepted{"fixed inverted", CameraOrientation::FixedInverted},
                      Accepted{"auto matic", CameraOrientation::Automatic},
                      Accepted{"\r\n\v\ffixed-\tinverted\n", CameraOrientation::FixedInverted}),
    [](const auto& info) { return testsupport::CaseName(info.param.text, info.index); });

struct Rejected {
    std::string text;
    std::string message;
};

void PrintTo(const Rejected& r, std::ostream* os) {
    *os << '"' << r.text << '"';
}

class RejectedOrientation : public ::testing::TestWithParam<Rejected> {};

TEST_P(RejectedOrientation, ThrowsWithTheCompactedText) {
    try {
        ToCameraOrientation(GetParam().text);
        // Reached only when nothing was thrown. An exception of another type passes the handler
        // below and is reported by GoogleTest as a failure.
        FAIL() << "accepted \"" << GetParam().text << "\"";
    } catch (const std::runtime_error& e) {
        // what() is read as a C string and ends at the first NUL, so the text "normal" with a NUL
        // behind it is expected as plain "normal" in the message.
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
}

// Matching is case-sensitive and takes no underscore for a hyphen. An empty text and one of
// whitespace alone give the same message, with nothing after the colon.
INSTANTIATE_TEST_SUITE_P(
    Texts, RejectedOrientation,
    ::testing::Values(
        Rejected{"Automatic", "Could not create Camera Orientation from: Automatic"},
        Rejected{"FIXED-NORMAL", "Could not create Camera Orientation from: FIXED-NORMAL"},
        Rejected{" upside down ", "Could not create Camera Orientation from: upsidedown"},
        Rejected{"fixed_normal", "Could not create Camera Orientation from: fixed_normal"},
        Rejected{"", "Could not create Camera Orientation from: "},
        Rejected{" \t\n", "Could not create Camera Orientation from: "},
        // A NUL is no whitespace: it stays part of the text and spoils the match.
        Rejected{std::string("normal\0", 7), "Could not create Camera Orientation from: normal"}),
    [](const auto& info) { return testsupport::CaseName(info.param.text, info.index); });

TEST(CameraOrientationText, CanonicalTextsReadBackAsTheSameValue) {
    for (const CameraOrientation o : {CameraOrientation::Automatic, CameraOrientation::FixedNormal,
                                      CameraOrientation::FixedInverted}) {
        EXPECT_EQ(ToCameraOrientation(ToString(o)), o) << ToString(o);
    }
    // The round trip would also pass if an alias such as "normal" were written, so the exact texts
    // are pinned here.
    EXPECT_EQ(ToString(CameraOrientation::Automatic), "automatic");
    EXPECT_EQ(ToString(CameraOrientation::FixedNormal), "fixed-normal");
    EXPECT_EQ(ToString(CameraOrientation::FixedInverted), "fixed-inverted");
}

TEST(CameraOrientationText, ValuesOutsideTheEnumerationAreNamedUnsupported) {
    // Reading an unknown text throws, but writing an unknown value does not: it gives the number,
    // sign included.
    EXPECT_EQ(ToString(static_cast<CameraOrientation>(7)), "Unsupported: 7");
    EXPECT_EQ(ToString(static_cast<CameraOrientation>(-1)), "Unsupported: -1");
    EXPECT_EQ(ToString(static_cast<CameraOrientation>(3)), "Unsupported: 3");
}

}  // namespace
}  // namespace vesk
