// "Open" on Linux: executables are started detached, everything else goes to the desktop's
// opener. No shell is involved anywhere, so a path is never interpreted.

#include "platform/Shell.h"

#include "platform/ChildEnvironment.h"
#include "platform/linux/FileDescriptor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::platform {
namespace {

// ShellExecute's result codes.
constexpr std::intptr_t kOutOfResources = 0;
constexpr std::intptr_t kFileNotFound = 2;       // SE_ERR_FNF
constexpr std::intptr_t kPathNotFound = 3;       // SE_ERR_PNF
constexpr std::intptr_t kAccessDenied = 5;       // SE_ERR_ACCESSDENIED
constexpr std::intptr_t kOutOfMemory = 8;        // SE_ERR_OOM
constexpr std::intptr_t kBadFormat = 11;         // ERROR_BAD_FORMAT
constexpr std::intptr_t kSharingViolation = 26;  // SE_ERR_SHARE
constexpr std::intptr_t kNoAssociation = 31;     // SE_ERR_NOASSOC
constexpr std::intptr_t kStarted = 42;           // any value above 32 means success

std::intptr_t ShellCodeFromErrno(int error) {
    switch (error) {
        case ENOENT:
            return kFileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return kPathNotFound;
        case EACCES:
        case EPERM:
            return kAccessDenied;
        case ENOMEM:
        case EAGAIN:
        case E2BIG:
            return kOutOfMemory;
        case ENOEXEC:
        case ELIBBAD:
        case EISDIR:
            return kBadFormat;
        case ETXTBSY:
            return kSharingViolation;
        default:
            return kOutOfResources;
    }
}

class Pipe {
public:
    Pipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            read_.reset(ends[0]);
            write_.reset(ends[1]);
        }
    }

    bool Valid() const { return read_.get() >= 0; }
    int ReadEnd() const { return read_.get(); }
    int WriteEnd() const { return write_.get(); }
    void CloseRead() { read_.reset(); }
    void CloseWrite() { write_.reset(); }

private:
    FileDescriptor read_;
    FileDescriptor write_;
};

// Only async-signal-safe calls from here on: the process may have other threads.
[[noreturn]] void ExecInGrandchild(const char* program, char* const argv[], char* const envp[],
                                   int reportFd) {
    ::setsid();  // leave the panel's session, so its terminal's signals do not reach the child

    struct sigaction dflt {};
    dflt.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        ::sigaction(sig, &dflt, nullptr);  // fails harmlessly for SIGKILL, SIGSTOP, RT gaps
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // Descriptors the panel forgot to mark close-on-exec must not leak into the program.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);

    ::execve(program, argv, envp);
    const int error = errno;
    [[maybe_unused]] const ssize_t ignored = ::write(reportFd, &error, sizeof error);
    ::_exit(127);
}

// Starts `program` with `argv` in a grandchild process, so that it is re-parented at once and
// never becomes a zombie of ours. exec failures travel back through a close-on-exec pipe:
// an empty read means the program is running.
std::intptr_t SpawnDetached(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    // Made before the fork: the child may only make async-signal-safe calls.
    std::vector<std::string> environment = ChildEnvironment();
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    Pipe report;
    if (!report.Valid()) {
        return ShellCodeFromErrno(errno);
    }
    const pid_t child = ::fork();
    if (child < 0) {
        return ShellCodeFromErrno(errno);
    }
    if (child == 0) {
        ::close(report.ReadEnd());
        const pid_t grandchild = ::fork();
        if (grandchild < 0) {
            const int error = errno;
            [[maybe_unused]] const ssize_t ignored =
                ::write(report.WriteEnd(), &error, sizeof error);
            ::_exit(1);
        }
        if (grandchild == 0) {
            ExecInGrandchild(program.c_str(), argv.data(), envp.data(), report.WriteEnd());
        }
        ::_exit(0);
    }

    report.CloseWrite();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report.ReadEnd(), &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    if (got == 0) {
        return kStarted;
    }
    return got == static_cast<ssize_t>(sizeof error) ? ShellCodeFromErrno(error) : kOutOfResources;
}

// The desktop's opener, looked up in PATH before forking so that the child needs no lookup.
std::optional<std::string> FindOpener() {
    const char* path = std::getenv("PATH");
    const std::string dirs =
        (path != nullptr && *path != '\0') ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t pos = 0;
    while (pos <= dirs.size()) {
        std::size_t end = dirs.find(':', pos);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        const std::string dir = dirs.substr(pos, end - pos);
        pos = end + 1;
        if (dir.empty() || dir.front() != '/') {
            continue;  // never run an opener from the current directory
        }
        std::string candidate = dir + "/xdg-open";
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

// "scheme:..." with a scheme of two or more characters (one would be a drive letter), as
// ShellExecute opens them. It begins with a letter, so the opener cannot take it for an option.
bool IsWebAddress(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon < 2 ||
        !std::isalpha(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    for (std::size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

}  // namespace

std::intptr_t ShellOpen(const std::string& file) {
    if (file.empty() || file.find('\0') != std::string::npos) {
        return kFileNotFound;
    }
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT && IsWebAddress(file)) {
            const auto opener = FindOpener();
            return opener ? SpawnDetached(*opener, {*opener, file}) : kNoAssociation;
        }
        return ShellCodeFromErrno(error);
    }
    if (S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) {
        return SpawnDetached(file, {file});
    }

    const auto opener = FindOpener();
    if (!opener) {
        return kNoAssociation;
    }
    // An absolute path, so that a file name beginning with '-' cannot pass for an option.
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(file, ec).string();
    if (ec) {
        return kPathNotFound;
    }
    return SpawnDetached(*opener, {*opener, absolute});
}

}  // namespace corvane::platform
