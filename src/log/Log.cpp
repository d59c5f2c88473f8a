#include "log/Log.h"

#include <spdlog/common.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "platform/Environment.h"
#include "platform/OwnFolder.h"
#include "platform/ProcessPaths.h"
#include "platform/Session.h"

namespace corvane::log {
namespace {

constexpr std::size_t kMaxFileSize = 1048576;
constexpr std::size_t kRotatedFiles = 3;
constexpr const char* kConsolePattern = "[%T.%F] [%t] [%n] %v";

// Serialises every logger's initialisation and guards the shared file sinks.
std::mutex& InitMutex() {
    static std::mutex mutex;
    return mutex;
}

// ---------------------------------------------------------------------------------------------
// Level list of KESTOR_LOG_LEVEL: "debug", "console=trace,warn", ...

std::string_view Trim(std::string_view text) {
    constexpr std::string_view spaces = " \n\r\t";
    const auto first = text.find_first_not_of(spaces);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(spaces);
    return text.substr(first, last - first + 1);
}

LogLevel ParseLevelWord(std::string_view word) {
    std::string lower(word);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    // spdlog knows the full names plus "warn" and "err", and answers "off" for anything else.
    const auto level = spdlog::level::from_str(lower);
    if (level == spdlog::level::off && lower != "off") {
        return Info;
    }
    return FromSpdlogLevel(level);
}

// The level a logger called `name` gets from a level list: its own entry, else the list's
// bare level, else info. Later entries win over earlier ones.
LogLevel LevelFromList(std::string_view list, std::string_view name) {
    LogLevel fallback = Info;
    std::optional<LogLevel> own;
    while (!list.empty()) {
        const auto comma = list.find(',');
        const std::string_view item = Trim(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        if (item.empty()) {
            continue;
        }
        const auto equals = item.find('=');
        if (equals == std::string_view::npos) {
            fallback = ParseLevelWord(item);
            continue;
        }
        const std::string_view key = Trim(item.substr(0, equals));
        const LogLevel level = ParseLevelWord(Trim(item.substr(equals + 1)));
        if (key.empty()) {
            fallback = level;
        } else if (key == name) {
            own = level;
        }
    }
    return own.value_or(fallback);
}

// ---------------------------------------------------------------------------------------------
// Log folder

std::string EnvironmentDirectory(const std::string& variable) {
    auto value = platform::GetEnvironmentDirectory(variable);
    if (!value) {
        throw std::runtime_error(fmt::format(
            "Could not get environment directory '{}' to initialise logging system.", variable));
    }
    return *value;
}

// Any object of this library will do: its address identifies the module holding the facade.
const char kModuleAnchor = 0;

std::string ExecutableFolderName() {
    std::string folder;
    const platform::PathQuery executable = platform::ExecutablePath();
    if (executable.failedCall != nullptr) {
        std::fprintf(stderr, "%s failed, error = %d\n", executable.failedCall, executable.error);
    } else if (!executable.path.empty()) {
        folder = std::string(detail::SourceFileName(executable.path));
    }

    const platform::PathQuery module = platform::ModulePathOf(&kModuleAnchor);
    if (module.failedCall != nullptr) {
        std::fprintf(stderr, "%s failed, error = %d\n", module.failedCall, module.error);
    } else if (!module.path.empty()) {
        folder += "-" + std::to_string(detail::Fnv1a64(module.path));
    }
    return folder;
}

std::string JoinPath(const std::string& directory, const char* file) {
    if (!directory.empty() && (directory.back() == '/' || directory.back() == '\\')) {
        return directory + file;
    }
    return directory + "/" + file;
}

// ---------------------------------------------------------------------------------------------
// Sinks

using SinkList = std::vector<spdlog::sink_ptr>;

spdlog::sink_ptr ColourConsole(const char* pattern, spdlog::level::level_enum level) {
    auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
    sink->set_pattern(pattern);
    sink->set_level(level);
    return sink;
}

// spdlog's rotating file sink, with the same sizes and names, but every file is opened in a
// folder that only this user can change and never through a link at the file's name: a file
// planted there must not make the panel write into someone else's.
class OwnRotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    OwnRotatingFileSink(std::shared_ptr<platform::OwnFolder> folder, std::string name)
        : folder_(std::move(folder)), name_(std::move(name)) {
        std::string refusal;
        file_ = folder_->OpenForAppend(name_, false, refusal);
        if (!file_) {
            throw std::runtime_error("Not logging to a file: " + refusal);
        }
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(message, formatted);
        if (!file_ && !Reopen(false)) {
            return;
        }
        // An empty file is never rotated, so a line longer than the limit still gets written.
        if (file_->Size() + formatted.size() > kMaxFileSize && file_->Size() > 0) {
            Rotate();
            if (!file_) {
                return;
            }
        }
        file_->Write(formatted.data(), formatted.size());
    }

    // Every write has reached the system already.
    void flush_() override {}

private:
    std::string NameAt(std::size_t index) const {
        return spdlog::sinks::rotating_file_sink_mt::calc_filename(name_, index);
    }

    // tracker_log.txt -> tracker_log.1.txt -> ... -> tracker_log.3.txt, which is replaced.
    void Rotate() {
        file_.reset();
        bool renamed = true;
        for (std::size_t i = kRotatedFiles; i > 0 && renamed; --i) {
            if (folder_->Exists(NameAt(i - 1))) {
                renamed = folder_->Rename(NameAt(i - 1), NameAt(i));
            }
        }
        // Emptied even when a rename failed, so that the file never grows past its limit.
        Reopen(true);
    }

    // A file that cannot be opened again (no descriptor left, say) is tried again with the
    // next message; its refusal is reported once.
    bool Reopen(bool truncate) {
        std::string refusal;
        file_ = folder_->OpenForAppend(name_, truncate, refusal);
        if (!file_ && !reported_) {
            reported_ = true;
            std::fprintf(stderr, "Log file lost: %s\n", refusal.c_str());
            std::fflush(stderr);
        }
        return file_ != nullptr;
    }

    const std::shared_ptr<platform::OwnFolder> folder_;
    const std::string name_;
    std::unique_ptr<platform::AppendFile> file_;  // null only while it cannot be opened again
    bool reported_ = false;
};

// The log folder, checked and held open. Throws when it is refused.
std::shared_ptr<platform::OwnFolder> LogFolder(const std::string& directory) {
    platform::OwnFolderResult opened = platform::OpenOwnFolder(directory);
    if (!opened.folder) {
        throw std::runtime_error("Not logging to a file: " + opened.refusal);
    }
    return std::move(opened.folder);
}

spdlog::sink_ptr OwnRotatingFile(const char* file) {
    return std::make_shared<OwnRotatingFileSink>(LogFolder(GetLogDirectory()), file);
}

// Loggers that name the same file share one sink: two sinks on one file would each count
// only their own bytes and rotate the file away under each other. Called under InitMutex.
spdlog::sink_ptr SharedRotatingFile(const char* file) {
    static std::map<std::string, spdlog::sink_ptr> sinks;
    const std::string directory = GetLogDirectory();
    auto& sink = sinks[JoinPath(directory, file)];
    if (!sink) {
        sink = std::make_shared<OwnRotatingFileSink>(LogFolder(directory), file);
    }
    return sink;
}

SinkList BuildSinks(const std::string& name) {
    using spdlog::level::trace;
    using spdlog::level::warn;
    if (name == "console") {
        return {ColourConsole(kConsolePattern, trace), SharedRotatingFile("tracker_log.txt")};
    }
    if (name == "user" || name == "server") {
        return {ColourConsole(kConsolePattern, trace)};
    }
    if (name == "realuvc" || name == "opencv") {
        return {SharedRotatingFile("tracker_log.txt")};
    }
    if (name == "performance") {
        return {SharedRotatingFile("performance_log.txt")};
    }
    if (name == "veskc") {
        auto file = OwnRotatingFile("veskc_log.txt");
        file->set_pattern("[%H:%M:%S:%e] [VeskC] [%^%l%$] %v");
        file->set_level(trace);
        return {file, ColourConsole("[VeskC] [%^%l%$] %v", warn)};
    }
    throw std::logic_error("Undefined logger name to be initialized.");
}

spdlog::level::level_enum SpdlogLevel(LogLevel level) {
    return static_cast<spdlog::level::level_enum>(ToSpdlogLevel(level));
}

// ---------------------------------------------------------------------------------------------
// Function names from __PRETTY_FUNCTION__ / __FUNCSIG__

bool IsIdentifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// True when `tail`, the text after a parameter list, holds only cv/ref/noexcept qualifiers.
bool OnlyQualifiers(std::string_view tail) {
    while (!(tail = Trim(tail)).empty()) {
        if (tail.front() == '&') {
            tail.remove_prefix(1);
            continue;
        }
        std::size_t length = 0;
        while (length < tail.size() && IsIdentifierChar(tail[length])) {
            ++length;
        }
        const std::string_view word = tail.substr(0, length);
        if (word != "const" && word != "volatile" && word != "noexcept" && word != "__ptr64") {
            return false;
        }
        tail.remove_prefix(length);
    }
    return true;
}

// Position of the '(' that matches the ')' at `close`, or npos.
std::size_t MatchingOpen(std::string_view text, std::size_t close) {
    int depth = 0;
    for (std::size_t i = close + 1; i-- > 0;) {
        if (text[i] == ')') {
            ++depth;
        } else if (text[i] == '(' && --depth == 0) {
            return i;
        }
    }
    return std::string_view::npos;
}

// Start of an "operator..." name inside `text` (which ends where the name ends), or npos.
std::size_t OperatorStart(std::string_view text) {
    constexpr std::string_view keyword = "operator";
    for (std::size_t pos = text.rfind(keyword); pos != std::string_view::npos;
         pos = pos == 0 ? std::string_view::npos : text.rfind(keyword, pos - 1)) {
        const std::size_t after = pos + keyword.size();
        const bool startsWord = pos == 0 || !IsIdentifierChar(text[pos - 1]);
        const bool endsWord = after == text.size() || !IsIdentifierChar(text[after]);
        if (startsWord && endsWord) {
            return pos;
        }
    }
    return std::string_view::npos;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

Logger::Logger(std::string name, LogLevel level)
    : name_(std::move(name)), level_(level), silent_(name_ == "performance") {
    if (const char* list = std::getenv("KESTOR_LOG_LEVEL")) {
        level_ = LevelFromList(list, name_);
    }
}

void Logger::Write(LogLevel level, std::string_view message) {
    if (silent_) {
        return;
    }
    if (state_.load() != kReady && ShouldLog(level)) {
        Init();
    }
    if (state_.load() != kReady) {
        return;
    }
    // Here rather than at the call sites: every line is inert, whoever logs outside text.
    std::string escaped;
    if (detail::EscapeControls(message, escaped)) {
        message = escaped;
    }
    if (auto logger = spdlog::get(name_)) {
        logger->log(SpdlogLevel(level), spdlog::string_view_t(message.data(), message.size()));
    }
}

void Logger::Init() {
    std::lock_guard<std::mutex> lock(InitMutex());
    if (state_.load() != kNotInitialised) {
        return;
    }
    try {
        SinkList sinks = BuildSinks(name_);
        auto logger = std::make_shared<spdlog::logger>(name_, sinks.begin(), sinks.end());
        logger->set_level(SpdlogLevel(level_));
        logger->flush_on(spdlog::level::trace);
        spdlog::register_logger(logger);
        state_.store(kReady);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Exception in log::init: %s\n", error.what());
        std::fflush(stderr);
        state_.store(kFailed);
    }
}

std::shared_ptr<Logger> GetLogger(std::string_view name, LogLevel level) {
    static std::mutex mutex;
    static std::unordered_map<std::string, std::shared_ptr<Logger>> loggers;
    std::lock_guard<std::mutex> lock(mutex);
    auto& logger = loggers[std::string(name)];
    if (!logger) {
        logger = std::make_shared<Logger>(std::string(name), level);
    }
    return logger;
}

std::string GetLogDirectory() {
    const char* configured = std::getenv("KESTOR_LOGDIR");
    if (configured != nullptr && *configured != '\0') {
        return configured;
    }
    if (platform::RunsInServiceSession()) {
        return GetMachineLogDirectory();
    }
    return EnvironmentDirectory("appdata") + "/Corvane/" + ExecutableFolderName();
}

std::string GetMachineLogDirectory() {
    return EnvironmentDirectory("programdata") + "/Corvane/Mirrim/Logs/";
}

int ToSpdlogLevel(LogLevel level) {
    if (level < Trace || level > Off) {
        throw std::logic_error("Cannot convert corvane log level to spdlog level");
    }
    return static_cast<int>(level);
}

LogLevel FromSpdlogLevel(int level) {
    if (level < spdlog::level::trace || level > spdlog::level::off) {
        throw std::logic_error("Cannot convert spdlog level to corvane log level");
    }
    return static_cast<LogLevel>(level);
}

namespace detail {

Logger& ConsoleLogger() {
    static const std::shared_ptr<Logger> console = GetLogger("console", Info);
    return *console;
}

bool VerboseCallSites() {
    return std::getenv("KESTOR_VERBOSE") != nullptr;
}

namespace {

// Bytes taken by the control character at the start of `text`, or 0. In UTF-8 the C1 controls
// are C2 80..9F, U+061C is D8 9C, and the separators and bidi controls of U+200E..U+2069 are
// E2 80 xx or E2 81 xx; a byte sequence that is not one of them is left as it is.
std::size_t ControlAt(std::string_view text) {
    const auto byte = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    const unsigned lead = byte(0);
    if (lead < 0x20 || lead == 0x7F) {
        return 1;
    }
    if (lead == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F) {
        return 2;
    }
    if (lead == 0xD8 && byte(1) == 0x9C) {
        return 2;
    }
    if (lead == 0xE2 && byte(1) == 0x80) {
        const unsigned last = byte(2);
        // U+200E, U+200F; U+2028, U+2029; U+202A..U+202E
        if (last == 0x8E || last == 0x8F || (last >= 0xA8 && last <= 0xAE)) {
            return 3;
        }
    }
    if (lead == 0xE2 && byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9) {
        return 3;  // U+2066..U+2069
    }
    return 0;
}

// The code point of a control that ControlAt found.
unsigned CodePoint(std::string_view control) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(control[i]); };
    switch (control.size()) {
        case 1:
            return byte(0);
        case 2:
            return ((byte(0) & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
        default:
            return ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
    }
}

}  // namespace

bool EscapeControls(std::string_view text, std::string& escaped) {
    // Most lines hold none: one pass finds that, with no copy.
    std::size_t at = 0;
    std::size_t length = 0;
    for (; at < text.size(); ++at) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if ((c < 0x20 || c == 0x7F || c == 0xC2 || c == 0xD8 || c == 0xE2) &&
            (length = ControlAt(text.substr(at))) != 0) {
            break;
        }
    }
    if (at == text.size()) {
        return false;
    }
    escaped.assign(text.data(), at);
    while (at < text.size()) {
        length = ControlAt(text.substr(at));
        if (length == 0) {
            escaped.push_back(text[at++]);
            continue;
        }
        const unsigned code = CodePoint(text.substr(at, length));
        at += length;
        switch (code) {
            case '\n':
                escaped += "\\n";
                break;
            case '\r':
                escaped += "\\r";
                break;
            case '\t':
                escaped += "\\t";
                break;
            default:
                escaped +=
                    code < 0x80 ? fmt::format("\\x{:02x}", code) : fmt::format("\\u{:04x}", code);
        }
    }
    return true;
}

std::string_view QualifiedFunctionName(std::string_view pretty) {
    std::string_view text = Trim(pretty);

    // g++ and clang append the template arguments: "void f(T) [with T = int]".
    if (!text.empty() && text.back() == ']') {
        const auto clause = text.rfind(" [");
        if (clause != std::string_view::npos) {
            text = Trim(text.substr(0, clause));
        }
    }
    // A lambda reports the function around it: "ns::C::f(int)::<lambda(int)>" (g++),
    // "ns::C::f::<lambda_1>::operator ()" (MSVC), "ns::C::f()::(anonymous class)::..." (clang).
    for (std::string_view marker : {"::<lambda", "::(anonymous class)::operator()"}) {
        const auto lambda = text.find(marker);
        if (lambda != std::string_view::npos) {
            text = Trim(text.substr(0, lambda));
        }
    }

    // Drop the parameter list and whatever qualifies it.
    const auto close = text.rfind(')');
    if (close != std::string_view::npos && OnlyQualifiers(text.substr(close + 1))) {
        const auto open = MatchingOpen(text, close);
        if (open != std::string_view::npos) {
            text = Trim(text.substr(0, open));
        }
    }

    // What is left ends with the qualified name; the return type and specifiers come before
    // it, separated by a space outside any brackets. Operator names carry their own spaces
    // and brackets ("operator()", "operator<", "operator bool"), so the scan starts before
    // them.
    const auto operatorStart = OperatorStart(text);
    std::size_t scanFrom = operatorStart != std::string_view::npos ? operatorStart : text.size();
    int depth = 0;
    for (std::size_t i = scanFrom; i-- > 0;) {
        const char c = text[i];
        if (c == '>' || c == ')' || c == ']' || c == '}') {
            ++depth;
        } else if (c == '<' || c == '(' || c == '[' || c == '{') {
            --depth;
        } else if (depth == 0 && (c == ' ' || c == '*' || c == '&')) {
            return text.substr(i + 1);
        }
    }
    return text;
}

}  // namespace detail
}  // namespace corvane::log
