#pragma once

// Small text chores of the control client: how deep a message nests before it is parsed, cuts
// that never split a character, log quotes of the service's texts, and numbers read without
// the process locale. Internal to the client library.

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace vesk::detail {

// Whether `text` nests arrays and objects deeper than `limit`, brackets inside strings aside.
// Never says no where a parser would go deeper before it stops.
bool NestsDeeperThan(const std::string& text, std::size_t limit);

// Byte length of the first `count` UTF-8 characters of `text` (all of it if shorter).
// Continuation bytes never start a character, so a cut never splits one.
std::size_t PrefixBytes(std::string_view text, std::size_t count);

// `text` when it has at most `limit` characters, else its first `limit` - 1 and an ellipsis.
// True when it was cut.
bool CutToCharacters(std::string& text, std::size_t limit);

// A text from the service as a log line quotes it: whole when short, else its first few
// kilobytes with the full length. Its controls are the log's business: every line escapes them.
std::string Quoted(std::string_view text);

// std::stof without the process locale, which a Qt application takes from the environment
// (a German one reads "12.5" as 12). Same rules otherwise: leading whitespace is skipped,
// trailing text ignored, and the same exceptions are thrown.
float ParseFloat(const std::string& text);

inline bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace vesk::detail
