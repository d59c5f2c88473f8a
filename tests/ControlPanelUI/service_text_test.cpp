/*
 * Runs a table of strings through ShownServiceText in both line modes and compares the results.
 * Control characters and the codes that embed, override or isolate text direction disappear, while
 * letters and direction marks pass unchanged. Line breaks survive in one mode and turn into spaces
 * in the other.
 */
#include <gtest/gtest.h>

#include <QString>

#include <vector>

#include "ControlPanel/ControlPanelUI/ServiceText.h"
#include "QtTestSupport.h"

namespace {

// One row of the table: a label for failure messages, the input, and the expected result for each
// of the two modes.
struct ServiceTextCase {
    const char* what;
    QString sent;
    QString kept;    // where the text may have lines
    QString joined;  // on one line
};

TEST(ShownServiceText, LeavesOutControlsAndKeepsTheText) {
    // The two expected results differ only in the line break row, where "\r\n" counts as one break
    // and so gives one space, not two. Tab, vertical tab and form feed become a space in both
    // modes. Of a terminal sequence only the control characters go, so its printable part
    // "]0;title" stays. Some literals are split because a hex escape takes in every hex digit
    // after it: "\x9F" directly followed by "b" would be read as one longer escape.
    const std::vector<ServiceTextCase> table = {
        {"plain text", "Camera 1 unplugged", "Camera 1 unplugged", "Camera 1 unplugged"},
        {"letters of any script",
         QString::fromUtf8("Kamera gepr\xC3\xBC"
                           "ft \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D 1.0"),
         QString::fromUtf8("Kamera gepr\xC3\xBC"
                           "ft \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D 1.0"),
         QString::fromUtf8("Kamera gepr\xC3\xBC"
                           "ft \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D 1.0")},
        {"line breaks of each kind", "a\nb\r\nc\rd", "a\nb\nc\nd", "a b c d"},
        {"white space", "a\tb\vc\fd", "a b c d", "a b c d"},
        {"a terminal's title sequence", "a\x1b]0;title\x07z", "a]0;titlez", "a]0;titlez"},
        {"other C0, DEL and C1",
         QString::fromUtf8("a\x01\x1f\x7f\xC2\x80\xC2\x9F"
                           "b"),
         "ab", "ab"},
        {"embeddings, overrides and pops",
         QString::fromUtf8("\xE2\x80\xAA"
                           "a\xE2\x80\xAB"
                           "b"
                           "\xE2\x80\xAC\xE2\x80\xAD"
                           "c"
                           "\xE2\x80\xAE"
                           "d"),
         "abcd", "abcd"},
        {"isolates",
         QString::fromUtf8("\xE2\x81\xA6"
                           "a\xE2\x81\xA7"
                           "b\xE2\x81\xA8"
                           "c"
                           "\xE2\x81\xA9"),
         "abc", "abc"},
        {"marks stay",
         QString::fromUtf8("a\xE2\x80\x8E"
                           "b\xE2\x80\x8F"
                           "c\xD8\x9C"),
         QString::fromUtf8("a\xE2\x80\x8E"
                           "b\xE2\x80\x8F"
                           "c\xD8\x9C"),
         QString::fromUtf8("a\xE2\x80\x8E"
                           "b\xE2\x80\x8F"
                           "c\xD8\x9C")},
        {"empty", "", "", ""},
    };
    for (const ServiceTextCase& row : table) {
        // The label names the failing row, as all rows share these two lines, and the loop goes on
        // to the remaining rows after a mismatch.
        EXPECT_EQ(ShownServiceText(row.sent, ServiceTextLines::Kept), row.kept) << row.what;
        EXPECT_EQ(ShownServiceText(row.sent, ServiceTextLines::Joined), row.joined) << row.what;
    }
}

}  // namespace
