#include "ControlPanel/ControlClient/TextHelpers.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

namespace vesk::detail {

namespace {

// Longest piece of a service's message quoted in one log line.
constexpr std::size_t kMaxQuotedBytes = 4096;
constexpr std::string_view kEllipsis = "\u2026";

// How many times `c` occurs in `text`, counted no further than `most` + 1.
std::size_t CountUpTo(const std::string& text, char c, std::size_t most) {
    std::size_t count = 0;
    const char* const end = text.data() + text.size();
    for (const char* at = text.data();
         count <= most && (at = static_cast<const char*>(
                               std::memchr(at, c, static_cast<std::size_t>(end - at)))) != nullptr;
         ++at) {
        ++count;
    }
    return count;
}

}  // namespace

bool NestsDeeperThan(const std::string& text, std::size_t limit) {
    // Only an opening bracket goes a level deeper, so a text with no more of them than the
    // limit cannot, and every answer the service sends has a handful: found by a fast search
    // rather than by the character-by-character walk below.
    if (CountUpTo(text, '[', limit) + CountUpTo(text, '{', limit) <= limit) {
        return false;
    }
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

std::size_t PrefixBytes(std::string_view text, std::size_t count) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && characters++ == count) {
            return i;
        }
    }
    return text.size();
}

bool CutToCharacters(std::string& text, std::size_t limit) {
    if (text.size() <= limit || PrefixBytes(text, limit) == text.size()) {
        return false;
    }
    text.resize(PrefixBytes(text, limit - 1));
    text.append(kEllipsis);
    return true;
}

std::string Quoted(std::string_view text) {
    if (text.size() <= kMaxQuotedBytes) {
        return std::string(text);
    }
    std::size_t end = kMaxQuotedBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return fmt::format("{}{} ({} bytes)", text.substr(0, end), kEllipsis, text.size());
}

float ParseFloat(const std::string& text) {
    const char* begin = text.data();
    const char* const end = text.data() + text.size();
    while (begin != end && std::strchr(" \t\n\v\f\r", *begin) != nullptr && *begin != '\0') {
        ++begin;
    }
    bool negative = false;
    if (begin != end && (*begin == '+' || *begin == '-')) {
        negative = *begin == '-';
        ++begin;
    }
    auto format = std::chars_format::general;
    if (end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X') &&
        begin[2] != '+' && begin[2] != '-') {
        format = std::chars_format::hex;
        begin += 2;
    }
    float value = 0.0f;
    std::from_chars_result result = std::from_chars(begin, end, value, format);
    if (format == std::chars_format::hex && result.ec == std::errc::invalid_argument) {
        begin -= 2;  // "0xg" is the number 0 followed by text
        result = std::from_chars(begin, end, value, std::chars_format::general);
    }
    // A second sign ("+-1") is no number to stof; from_chars would take the inner one.
    if (result.ec == std::errc::invalid_argument ||
        (begin != end && (*begin == '+' || *begin == '-'))) {
        throw std::invalid_argument("stof");
    }
    // stof calls a result too small for a normal float out of range as well.
    if (result.ec == std::errc::result_out_of_range || std::fpclassify(value) == FP_SUBNORMAL) {
        throw std::out_of_range("stof");
    }
    return negative ? -value : value;
}

}  // namespace vesk::detail
