#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#if !defined(FMT_HEADER_ONLY) && defined(__GNUC__) && !defined(__clang__)
// The shared fmt library holds the formatting engine that format_to ends in; without this every
// file that logs compiles its own copy, with every argument type's writer, into the program.
// Only for g++, which built Debian's library: clang names this instantiation differently and
// would not find it there.
extern template void fmt::detail::vformat_to<char>(fmt::detail::buffer<char>&, fmt::string_view,
                                                   fmt::format_args, fmt::detail::locale_ref);
#endif

namespace corvane::log {

// Same numbering as spdlog's levels.
enum LogLevel : int {
    Trace = 0,
    Debug = 1,
    Info = 2,
    Warning = 3,
    Error = 4,
    Critical = 5,
    Off = 6,
};

// One of the facade's named loggers. Its sinks and files are built lazily, by the first
// message that passes the level filter.
class Logger {
public:
    Logger(std::string name, LogLevel level);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    const std::string& Name() const { return name_; }
    LogLevel Level() const { return level_; }

    bool ShouldLog(LogLevel level) const { return level != Off && level >= level_; }

    // Writes one finished message.
    void Log(LogLevel level, const std::string& message) { Write(level, message); }

    // Formats into a stack buffer (heap only past 250 characters) and writes the result.
    // Nothing is formatted for a message that would be dropped anyway.
    template <typename... Args>
    void Log(LogLevel level, fmt::format_string<Args...> format, Args&&... args) {
        if (silent_ || !ShouldLog(level) || state_.load() == kFailed) {
            return;
        }
        fmt::basic_memory_buffer<char, 250> buffer;
        fmt::format_to(fmt::appender(buffer), format, std::forward<Args>(args)...);
        Write(level, std::string_view(buffer.data(), buffer.size()));
    }

private:
    static constexpr int kNotInitialised = 0;
    static constexpr int kReady = 1;
    static constexpr int kFailed = 2;

    friend struct LoggerAccess;
    void Write(LogLevel level, std::string_view message);
    void Init();

    const std::string name_;
    LogLevel level_;
    std::atomic<int> state_{kNotInitialised};  // kReady and kFailed are final
    const bool silent_;                        // "performance" is never written through here
};

// The process-wide logger of that name, created on first use with `level` as its default
// level; later calls ignore `level`.
std::shared_ptr<Logger> GetLogger(std::string_view name, LogLevel level);

// Directory of the log files: $KESTOR_LOGDIR, the machine-wide directory for a service
// session, else the per-user "<appdata>/Corvane/<executable>-<module hash>".
std::string GetLogDirectory();

// "<programdata>/Corvane/Mirrim/Logs/". Throws std::runtime_error when there is no such
// directory.
std::string GetMachineLogDirectory();

// Identity on 0..6; other values throw std::logic_error.
int ToSpdlogLevel(LogLevel level);
LogLevel FromSpdlogLevel(int level);

namespace detail {

// The "console" logger, reached without building a std::string for its name, so that a
// filtered LOG_AT costs one call and one comparison.
Logger& ConsoleLogger();

// "bool vesk::WebsocketppClient::Connect(int) const" -> "vesk::WebsocketppClient::Connect".
// A lambda reports the function it is defined in.
std::string_view QualifiedFunctionName(std::string_view prettyFunction);

// 64-bit FNV-1a, which names the per-installation log folder.
constexpr std::uint64_t Fnv1a64(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// Part of a source path after its last '/' or '\'.
constexpr std::string_view SourceFileName(std::string_view path) {
    const auto pos = path.find_last_of("/\\");
    return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

bool VerboseCallSites();  // KESTOR_VERBOSE is set; read at every call

// `text` with every character that could start a line or drive a terminal written out as an
// escape ("\n", "\x1b", "\u202e"): C0 controls, DEL, C1 controls, line and paragraph
// separators and the bidi controls. Lines carry the service's texts and the commands of later
// starts, which must not forge lines of their own or reorder what is shown around them. True
// when anything was escaped, with the result in `escaped`; otherwise `escaped` is untouched and
// the text is written as it is, byte for byte.
bool EscapeControls(std::string_view text, std::string& escaped);

template <typename... Args>
void LogAt(Logger& logger, LogLevel level, std::string_view file, std::string_view pretty, int line,
           fmt::format_string<Args...> format, Args&&... args) {
    fmt::basic_memory_buffer<char, 250> text;
    fmt::format_to(std::back_inserter(text), format, std::forward<Args>(args)...);
    const std::string_view message(text.data(), text.size());
    if (VerboseCallSites()) {
        logger.Log(level, "{}::{}()#{}:  {}", file, QualifiedFunctionName(pretty), line, message);
    } else {
        logger.Log(level, "{}()#{}:  {}", QualifiedFunctionName(pretty), line, message);
    }
}

}  // namespace detail
}  // namespace corvane::log

#if defined(_MSC_VER)
#define CORVANE_LOG_PRETTY_FUNCTION __FUNCSIG__
#else
#define CORVANE_LOG_PRETTY_FUNCTION __PRETTY_FUNCTION__
#endif

// Writes one line to the "console" logger, prefixed with the calling function's qualified
// name and the source line. Nothing is formatted when the level is filtered out.
#define LOG_AT(level, ...)                                                                     \
    do {                                                                                       \
        const ::corvane::log::LogLevel corvaneLevel_ = (level);                                \
        ::corvane::log::Logger& corvaneLogger_ = ::corvane::log::detail::ConsoleLogger();      \
        if (corvaneLogger_.ShouldLog(corvaneLevel_)) {                                         \
            ::corvane::log::detail::LogAt(corvaneLogger_, corvaneLevel_,                       \
                                          ::corvane::log::detail::SourceFileName(__FILE__),    \
                                          CORVANE_LOG_PRETTY_FUNCTION, __LINE__, __VA_ARGS__); \
        }                                                                                      \
    } while (false)
