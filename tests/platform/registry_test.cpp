/*
 * Feeds registry export files to ReadLocalMachineString and checks the result code, the text and
 * the reported size. A test writes a .reg file, points CORVANE_REGISTRY_FILE at it, and looks up
 * one fixed key through Read, which supplies a buffer and collects all three outputs. A table
 * covers the syntax of the format, and separate tests cover UTF-16 input, buffer limits, unusable
 * files and the search through the XDG config directories.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "TestSupport.h"
#include "platform/Registry.h"

using corvane::platform::ReadLocalMachineString;
using testsupport::ScopedEnvironment;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// The doubled backslashes are C++ escapes, so the string holds single ones. The root is left out
// because the function implies it, and Section adds it for the file text.
constexpr const char* kKey = "SOFTWARE\\WOW6432Node\\Corvane\\Vesk Service-64";
constexpr const char* kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";

struct Lookup {
    // -1 is a code no test expects, so a result that was never filled in cannot pass for success.
    long result = -1;
    std::string value;
    std::uint32_t size = 0;
};

Lookup Read(const std::string& key, std::uint32_t capacity = 260) {
    // The filler makes a missing terminator visible: without the zero, trailing # characters would
    // end up in the value.
    std::string buffer(capacity, '#');
    Lookup out;
    // size goes in as the capacity of the buffer and comes back as the bytes the value needs.
    out.size = capacity;
    out.result = ReadLocalMachineString(key, buffer.data(), out.size);
    if (out.result == 0) {
        out.value = buffer.c_str();
    }
    return out;
}

std::string Section(const std::string& key) {
    return "[HKEY_LOCAL_MACHINE\\" + key + "]\r\n";
}

// result is 0 for success, 2 when the key or its default value is absent, and 1630 when the value
// exists but is not a plain string. value is compared only on success.
struct FileCase {
    const char* name;
    std::string contents;
    long result;
    std::string value;
};

class RegistryFileTest : public ::testing::TestWithParam<FileCase> {
protected:
    TempDir dir;
};

TEST_P(RegistryFileTest, ReadsDefaultValueOfKey) {
    const auto& c = GetParam();
    WriteFile(dir / "registry.reg", c.contents);
    // The file is written and the variable set before the lookup. The guard lives to the end of
    // the test, so the next one does not inherit the path.
    ScopedEnvironment file("CORVANE_REGISTRY_FILE", (dir / "registry.reg").string());

    const Lookup got = Read(kKey);

    EXPECT_EQ(got.result, c.result);
    if (c.result == 0) {
        EXPECT_EQ(got.value, c.value);
        EXPECT_EQ(got.size, c.value.size() + 1) << "size counts the terminating zero";
    }
}

// Ends with its own line break, so a value line can be appended directly.
const std::string kSection = Section(kKey);

// Escaping has two layers: the first row puts @="D:\\Tracking\\" in the file, which reads back as
// D:\Tracking\. A backslash before any other character stays, as in C:\dir. The hex(1) row holds
// UTF-16LE text continued over a line break and yields D:\T. Lines apply in order, so later values
// replace earlier ones and deletions undo them. DeletedSiblingKeepsValue removes Corvane\Vesk,
// which is a textual prefix of Corvane\Vesk Service-64 but not its parent, so matching must stop
// at a backslash.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryFileTest,
    ::testing::Values(
        FileCase{"EscapedBackslashes", kHeader + kSection + "@=\"D:\\\\Tracking\\\\\"\r\n", 0,
                 "D:\\Tracking\\"},
        FileCase{"EscapedQuoteAndLoneBackslash",
                 kHeader + kSection + "@=\"say \\\"hi\\\" C:\\dir\"  ; comment\r\n", 0,
                 "say \"hi\" C:\\dir"},
        FileCase{"KeyNamesIgnoreCase",
                 kHeader + std::string("[hkey_local_machine\\software\\wow6432node\\corvane\\"
                                       "VESK SERVICE-64]\n@=\"x\"\n"),
                 0, "x"},
        FileCase{"EmptyString", kHeader + kSection + "@=\"\"\r\n", 0, ""},
        FileCase{"LfOnlyNoHeader", kSection + "@=\"plain\"\n", 0, "plain"},
        FileCase{"MissingKey", kHeader + Section("SOFTWARE\\Other") + "@=\"x\"\r\n", 2, ""},
        FileCase{"KeyWithoutDefaultValue", kHeader + kSection + "\"Path\"=\"x\"\r\n", 2, ""},
        FileCase{"QuotedAtIsANamedValue", kHeader + kSection + "\"@\"=\"x\"\r\n", 2, ""},
        FileCase{"OtherRootKey",
                 kHeader + std::string("[HKEY_CURRENT_USER\\") + kKey + "]\r\n@=\"x\"\r\n", 2, ""},
        FileCase{"SubkeyIsNotTheKey",
                 kHeader + Section(std::string(kKey) + "\\Sub") + "@=\"x\"\r\n", 2, ""},
        FileCase{"DwordIsNotAString", kHeader + kSection + "@=dword:00000001\r\n", 1630, ""},
        FileCase{"BinaryIsNotAString", kHeader + kSection + "@=hex:44,3a,00\r\n", 1630, ""},
        FileCase{"ExpandStringIsNotAPlainString",
                 kHeader + kSection + "@=hex(2):25,00,41,00,00,00\r\n", 1630, ""},
        FileCase{"StringWrittenAsHexOverLines",
                 kHeader + kSection + "@=hex(1):44,00,3a,00,5c,00,\\\r\n  54,00,00,00\r\n", 0,
                 "D:\\T"},
        FileCase{"LaterLineWins", kHeader + kSection + "@=\"old\"\r\n@=\"new\"\r\n", 0, "new"},
        FileCase{"LaterSectionWins",
                 kHeader + kSection + "@=\"old\"\r\n" + Section("SOFTWARE\\Other") + kSection +
                     "@=\"new\"\r\n",
                 0, "new"},
        FileCase{"DeletedValue", kHeader + kSection + "@=\"x\"\r\n@=-\r\n", 2, ""},
        FileCase{"DeletedParentKey",
                 kHeader + kSection + "@=\"x\"\r\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node]\r\n",
                 2, ""},
        FileCase{"DeletedSiblingKeepsValue",
                 kHeader + kSection +
                     "@=\"x\"\r\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\"
                     "Corvane\\Vesk]\r\n",
                 0, "x"},
        FileCase{"MalformedLinesAreSkipped",
                 kHeader + kSection +
                     "@=\"kept\"\r\n@=\"unterminated\r\n@=dword:xyz\r\n@=\"a\" junk\r\n@=other\r\n",
                 0, "kept"},
        FileCase{"Utf8ByteOrderMark", "\xEF\xBB\xBF" + kSection + "@=\"caf\xC3\xA9\"\r\n", 0,
                 "caf\xC3\xA9"}),
    [](const auto& info) { return std::string(info.param.name); });

// regedit writes its exports as UTF-16LE with a byte-order mark.
TEST(RegistryFile, ReadsUtf16Export) {
    TempDir dir;
    const std::string utf8 = kHeader + kSection + "@=\"D:\\\\Tr\xC3\xA4\xF0\x9F\x98\x80\"\r\n";
    std::string utf16 = "\xFF\xFE";
    for (std::size_t i = 0; i < utf8.size();) {  // the test text is ASCII plus the two below
        if (utf8.compare(i, 2, "\xC3\xA4") == 0) {
            // The length is given because the text contains a zero byte, which would otherwise end
            // the literal early.
            utf16 += std::string("\xE4\x00", 2);
            i += 2;
        } else if (utf8.compare(i, 4, "\xF0\x9F\x98\x80") == 0) {
            // This character lies above U+FFFF and needs a surrogate pair: U+1F600 becomes D83D
            // DE00, written low byte first.
            utf16 += std::string("\x3D\xD8\x00\xDE", 4);
            i += 4;
        } else {
            // An ASCII character is its own low byte followed by a zero high byte.
            utf16 += utf8[i];
            utf16 += '\0';
            ++i;
        }
    }
    WriteFile(dir / "export.reg", utf16);
    ScopedEnvironment file("CORVANE_REGISTRY_FILE", (dir / "export.reg").string());

    const Lookup got = Read(kKey);

    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.value, "D:\\Tr\xC3\xA4\xF0\x9F\x98\x80");
}

// A 260-byte buffer holds 259 characters and the terminating zero; one more is too long.
TEST(RegistryFile, ValueMustFitBufferWithItsTerminator) {
    TempDir dir;
    ScopedEnvironment file("CORVANE_REGISTRY_FILE", (dir / "r.reg").string());

    WriteFile(dir / "r.reg", kHeader + kSection + "@=\"" + std::string(259, 'a') + "\"\r\n");
    Lookup fits = Read(kKey);
    EXPECT_EQ(fits.result, 0);
    EXPECT_EQ(fits.value.size(), 259u);
    EXPECT_EQ(fits.size, 260u);

    WriteFile(dir / "r.reg", kHeader + kSection + "@=\"" + std::string(260, 'a') + "\"\r\n");
    // The variable still names the same path, so this result also shows that a changed file is
    // noticed by the next lookup.
    Lookup tooLong = Read(kKey);
    EXPECT_EQ(tooLong.result, 234);
    EXPECT_EQ(tooLong.size, 261u) << "reports the size it needs";

    // With a null buffer the size of 0 is no error: the call succeeds and returns 261, which is
    // 260 characters plus the terminator.
    std::uint32_t size = 0;
    EXPECT_EQ(ReadLocalMachineString(kKey, nullptr, size), 0) << "a null buffer asks for the size";
    EXPECT_EQ(size, 261u);
}

TEST(RegistryFile, MissingOrUnusableFileMeansNoKey) {
    TempDir dir;
    {
        ScopedEnvironment file("CORVANE_REGISTRY_FILE", (dir / "absent.reg").string());
        EXPECT_EQ(Read(kKey).result, 2);
    }
    {
        ScopedEnvironment file("CORVANE_REGISTRY_FILE", dir.Path().string());
        EXPECT_NE(Read(kKey).result, 0) << "a directory is not a registry file";
    }
    {
        // A FIFO would block a plain open; the reader must refuse it without waiting.
        const auto fifo = dir / "fifo.reg";
        // Mode 0600 lets the owner read the pipe, so the refusal has to come from its type and not
        // from its permissions.
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        ScopedEnvironment file("CORVANE_REGISTRY_FILE", fifo.string());
        EXPECT_NE(Read(kKey).result, 0);
    }
}

// Without the override the file is looked up in the user's and then the system's config dirs.
TEST(RegistryFile, FoundInXdgConfigDirectories) {
    TempDir dir;
    ScopedEnvironment noOverride("CORVANE_REGISTRY_FILE", std::nullopt);
    ScopedEnvironment home("XDG_CONFIG_HOME", (dir / "home").string());
    // Entries are tried from left to right. sys1 does not exist at first, so the search has to
    // carry on to sys2.
    ScopedEnvironment dirs("XDG_CONFIG_DIRS", "relative/ignored:" + (dir / "sys1").string() + ":" +
                                                  (dir / "sys2").string());
    // A relative entry would be read against the working directory; it must be skipped.
    const auto oldCwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    WriteFile(dir / "relative/ignored/Corvane/registry.reg", kSection + "@=\"relative\"\n");
    // Declared after dir and so destroyed before it: the process leaves the directory before it is
    // removed, even if a check ends the test early.
    struct RestoreCwd {
        std::filesystem::path path;
        ~RestoreCwd() { std::filesystem::current_path(path); }
    } restore{oldCwd};
    WriteFile(dir / "sys2/Corvane/registry.reg", kSection + "@=\"second system dir\"\n");

    EXPECT_EQ(Read(kKey).value, "second system dir");

    // Files are added from the lowest precedence to the highest, and the earlier ones stay in
    // place. Each new answer therefore shows that one location overrides another.
    WriteFile(dir / "sys1/Corvane/registry.reg", kSection + "@=\"first system dir\"\n");
    EXPECT_EQ(Read(kKey).value, "first system dir");

    WriteFile(dir / "home/Corvane/registry.reg", kSection + "@=\"user\"\n");
    EXPECT_EQ(Read(kKey).value, "user");
}

}  // namespace
