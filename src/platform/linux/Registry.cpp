// Registry reads on Linux, answered from a registry export file (the text regedit writes).
//
// Only what the control panel needs is understood: the default value of one key below
// HKEY_LOCAL_MACHINE. The reader accepts any bytes: unknown or malformed lines are skipped,
// the same way an import would reject them, and never abort the lookup.

#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/FileDescriptor.h"

namespace corvane::platform {
namespace {

constexpr long kRegistryAccessDenied = 5;    // ERROR_ACCESS_DENIED
constexpr long kRegistryBadDatabase = 1009;  // ERROR_BADDB: the file cannot be used at all

// A registry file for this program holds a handful of keys; anything far larger is not one.
constexpr std::size_t kMaxFileBytes = 16u << 20;

constexpr std::string_view kLocalMachineRoot = "HKEY_LOCAL_MACHINE";

enum class ValueKind { Absent, String, Other };

struct DefaultValue {
    ValueKind kind = ValueKind::Absent;
    std::string text;
};

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Key names compare without regard to case, as Windows does (ASCII letters only).
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (IsBlank(s.front()) || s.front() == '\r')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// UTF-16LE to UTF-8; stops at the first NUL unit when `stopAtNul`. Unpaired surrogates
// become U+FFFD and an odd trailing byte is dropped.
std::string Utf16LeToUtf8(const unsigned char* data, std::size_t size, bool stopAtNul) {
    std::string out;
    out.reserve(size / 2);
    const std::size_t units = size / 2;
    for (std::size_t i = 0; i < units; ++i) {
        char32_t unit = static_cast<char32_t>(data[2 * i] | (data[2 * i + 1] << 8));
        if (unit == 0 && stopAtNul) {
            break;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
            const char32_t next = static_cast<char32_t>(data[2 * i + 2] | (data[2 * i + 3] << 8));
            if (next >= 0xDC00 && next <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            unit = 0xFFFD;
        }
        AppendUtf8(out, unit);
    }
    return out;
}

// regedit writes its exports as UTF-16LE with a byte-order mark; hand-made files are usually
// UTF-8, with or without one.
std::string DecodeFileText(const std::string& raw) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
    if (raw.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        return Utf16LeToUtf8(bytes + 2, raw.size() - 2, false);
    }
    if (raw.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        return raw.substr(3);
    }
    return raw;
}

// Parses a quoted string at the start of `s` (which begins with '"'). Only \\ and \" are
// escapes; any other backslash is kept as written, so a hand-typed D:\Tracking still reads
// as meant. On success `s` is left after the closing quote.
std::optional<std::string> ParseQuoted(std::string_view& s) {
    std::string out;
    std::size_t i = 1;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return out;
        }
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
            out.push_back(s[i + 1]);
            i += 2;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    return std::nullopt;  // unterminated
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = AsciiLower(c);
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// "01,02,ff" (blanks and line-continuation backslashes already removed or tolerated).
std::optional<std::vector<unsigned char>> ParseHexBytes(std::string_view s) {
    std::vector<unsigned char> bytes;
    s = Trim(s);
    if (s.empty()) {
        return bytes;
    }
    std::size_t pos = 0;
    while (true) {
        std::size_t end = s.find(',', pos);
        const std::string_view item =
            Trim(s.substr(pos, end == std::string_view::npos ? s.npos : end - pos));
        if (item.empty() || item.size() > 2) {
            return std::nullopt;
        }
        int value = 0;
        for (char c : item) {
            const int d = HexDigit(c);
            if (d < 0) {
                return std::nullopt;
            }
            value = value * 16 + d;
        }
        bytes.push_back(static_cast<unsigned char>(value));
        if (end == std::string_view::npos) {
            return bytes;
        }
        pos = end + 1;
    }
}

bool IsRestOfLineEmpty(std::string_view rest) {
    rest = Trim(rest);
    return rest.empty() || rest.front() == ';';
}

// The value data after '='. Returns nullopt for data that an import would reject.
std::optional<DefaultValue> ParseData(std::string_view data) {
    data = Trim(data);
    if (data == "-") {
        return DefaultValue{};  // value deleted
    }
    if (!data.empty() && data.front() == '"') {
        auto text = ParseQuoted(data);
        if (!text || !IsRestOfLineEmpty(data)) {
            return std::nullopt;
        }
        return DefaultValue{ValueKind::String, std::move(*text)};
    }
    if (StartsWithIgnoringCase(data, "dword:")) {
        const std::string_view digits = Trim(data.substr(6));
        if (digits.empty() || digits.size() > 8) {
            return std::nullopt;
        }
        for (char c : digits) {
            if (HexDigit(c) < 0) {
                return std::nullopt;
            }
        }
        return DefaultValue{ValueKind::Other, {}};
    }
    if (StartsWithIgnoringCase(data, "hex:")) {
        if (!ParseHexBytes(data.substr(4))) {
            return std::nullopt;
        }
        return DefaultValue{ValueKind::Other, {}};
    }
    if (StartsWithIgnoringCase(data, "hex(")) {
        const std::size_t close = data.find("):");
        if (close == std::string_view::npos || close == 4 || close > 12) {
            return std::nullopt;
        }
        unsigned long type = 0;
        for (char c : data.substr(4, close - 4)) {
            const int d = HexDigit(c);
            if (d < 0) {
                return std::nullopt;
            }
            type = type * 16 + static_cast<unsigned long>(d);
        }
        const auto bytes = ParseHexBytes(data.substr(close + 2));
        if (!bytes) {
            return std::nullopt;
        }
        if (type == 1) {  // REG_SZ written as UTF-16LE bytes
            return DefaultValue{ValueKind::String,
                                Utf16LeToUtf8(bytes->data(), bytes->size(), true)};
        }
        return DefaultValue{ValueKind::Other, {}};
    }
    return std::nullopt;
}

// Key path of a section header below HKEY_LOCAL_MACHINE, or nullopt for another root.
std::optional<std::string_view> LocalMachineSubkey(std::string_view path) {
    if (!StartsWithIgnoringCase(path, kLocalMachineRoot)) {
        return std::nullopt;
    }
    path.remove_prefix(kLocalMachineRoot.size());
    if (path.empty()) {
        return path;
    }
    if (path.front() != '\\') {
        return std::nullopt;
    }
    path.remove_prefix(1);
    return path;
}

// Whether deleting `deleted` also deletes `key` (the key itself or one of its parents).
bool DeletionCovers(std::string_view deleted, std::string_view key) {
    if (deleted.empty()) {
        return true;
    }
    if (EqualsIgnoringCase(deleted, key)) {
        return true;
    }
    return key.size() > deleted.size() && key[deleted.size()] == '\\' &&
           EqualsIgnoringCase(key.substr(0, deleted.size()), deleted);
}

// The default value of `keyPath` as the whole file leaves it: later sections and lines
// override earlier ones, and deleted keys or values count as absent.
DefaultValue FindDefaultValue(const std::string& text, std::string_view keyPath) {
    DefaultValue result;
    bool inKey = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string logical(Trim(std::string_view(text).substr(pos, end - pos)));
        pos = end + 1;

        // Hex data may continue on following lines after a trailing backslash.
        const std::size_t equals = logical.find('=');
        const bool hexData =
            equals != std::string::npos &&
            StartsWithIgnoringCase(Trim(std::string_view(logical).substr(equals + 1)), "hex");
        while (hexData && !logical.empty() && logical.back() == '\\' && pos < text.size()) {
            logical.pop_back();
            end = text.find('\n', pos);
            if (end == std::string::npos) {
                end = text.size();
            }
            logical += Trim(std::string_view(text).substr(pos, end - pos));
            pos = end + 1;
        }

        const std::string_view line = logical;
        if (line.empty() || line.front() == ';') {
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']' || line.size() < 2) {
                inKey = false;
                continue;
            }
            std::string_view path = line.substr(1, line.size() - 2);
            const bool deletion = !path.empty() && path.front() == '-';
            if (deletion) {
                path.remove_prefix(1);
            }
            const auto subkey = LocalMachineSubkey(Trim(path));
            if (deletion) {
                if (subkey && DeletionCovers(*subkey, keyPath)) {
                    result = DefaultValue{};
                }
                inKey = false;
            } else {
                inKey = subkey && EqualsIgnoringCase(*subkey, keyPath);
            }
            continue;
        }
        if (!inKey || line.front() != '@') {
            continue;  // named values do not matter here
        }
        const std::string_view afterName = Trim(line.substr(1));
        if (afterName.empty() || afterName.front() != '=') {
            continue;
        }
        if (auto value = ParseData(afterName.substr(1))) {
            result = std::move(*value);
        }
    }
    return result;
}

std::optional<std::string> EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// $CORVANE_REGISTRY_FILE, else the first Corvane/registry.reg in the XDG config directories.
std::optional<std::string> RegistryFilePath() {
    if (auto path = EnvironmentValue("CORVANE_REGISTRY_FILE")) {
        return path;
    }
    std::vector<std::string> dirs;
    if (auto home = EnvironmentValue("XDG_CONFIG_HOME"); home && home->front() == '/') {
        dirs.push_back(*home);
    } else if (auto userHome = EnvironmentValue("HOME")) {
        dirs.push_back(*userHome + "/.config");
    }
    const std::string configDirs = EnvironmentValue("XDG_CONFIG_DIRS").value_or("/etc/xdg");
    std::size_t pos = 0;
    while (pos <= configDirs.size()) {
        std::size_t end = configDirs.find(':', pos);
        if (end == std::string::npos) {
            end = configDirs.size();
        }
        std::string dir = configDirs.substr(pos, end - pos);
        if (!dir.empty() && dir.front() == '/') {  // relative entries are invalid
            dirs.push_back(std::move(dir));
        }
        pos = end + 1;
    }
    for (const auto& dir : dirs) {
        std::string candidate = dir + "/Corvane/registry.reg";
        if (IsRegularFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

// Reads the whole file, or returns a registry error code.
long ReadFile(const std::string& path, std::string& contents) {
    // O_NONBLOCK so that a FIFO at that path cannot hang the caller; it is refused below.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        return (errno == EACCES || errno == EPERM) ? kRegistryAccessDenied : kRegistryFileNotFound;
    }

    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::size_t>(st.st_size) > kMaxFileBytes) {
        return kRegistryBadDatabase;
    }
    contents.clear();
    char chunk[8192];
    while (true) {
        const ssize_t n = ::read(file.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return kRegistryBadDatabase;
        }
        if (n == 0) {
            return kRegistrySuccess;
        }
        contents.append(chunk, static_cast<std::size_t>(n));
        if (contents.size() > kMaxFileBytes) {  // grew while being read
            return kRegistryBadDatabase;
        }
    }
}

}  // namespace

const void* LocalMachineRootKey() {
    // The value of the predefined handle on Windows, so log lines read the same everywhere.
    return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(0x80000002u));
}

long ReadLocalMachineString(const std::string& keyPath, char* buffer, std::uint32_t& size) {
    const auto path = RegistryFilePath();
    if (!path) {
        return kRegistryFileNotFound;
    }
    std::string raw;
    if (const long status = ReadFile(*path, raw); status != kRegistrySuccess) {
        return status;
    }
    const DefaultValue value = FindDefaultValue(DecodeFileText(raw), keyPath);
    switch (value.kind) {
        case ValueKind::Absent:
            return kRegistryFileNotFound;
        case ValueKind::Other:
            return kRegistryUnsupportedType;
        case ValueKind::String:
            break;
    }
    const std::size_t needed = value.text.size() + 1;
    if (needed > UINT32_MAX) {
        return kRegistryMoreData;
    }
    const std::uint32_t capacity = size;
    size = static_cast<std::uint32_t>(needed);
    if (buffer == nullptr) {
        return kRegistrySuccess;  // size query only
    }
    if (needed > capacity) {
        return kRegistryMoreData;
    }
    std::memcpy(buffer, value.text.data(), value.text.size());
    buffer[value.text.size()] = '\0';
    return kRegistrySuccess;
}

}  // namespace corvane::platform
