#pragma once

// Runs vesk-simulator as a child process with its stdin and stdout on pipes, and collects its
// output lines on a thread so that tests can wait for a line with a time-out.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

extern char** environ;

namespace vesk::test {

// Default bound of the waits below: only a broken build reaches it, so it leaves room for a
// loaded machine running sanitizer builds.
inline constexpr std::chrono::seconds kSimPatience{20};

class SimProcess {
public:
    explicit SimProcess(const std::string& binary, std::vector<std::string> args = {}) {
        std::signal(SIGPIPE, SIG_IGN);  // a child that died must fail a test, not kill it
        int in[2];
        int out[2];
        // Close-on-exec, so no other child inherits them; dup2 clears it on 0 and 1.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        args.insert(args.begin(), binary);
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        reader_ = std::thread([this, fd = out[0]] { ReadLines(fd); });
    }

    ~SimProcess() {
        CloseStdin();
        if (pid_ > 0 && !exitCode_) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (reader_.joinable()) {
            reader_.join();
        }
    }

    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool Started() const { return pid_ > 0; }

    void Write(const std::string& line) {
        const std::string text = line + "\n";
        if (stdin_ >= 0) {
            [[maybe_unused]] const auto written = write(stdin_, text.data(), text.size());
        }
    }

    void CloseStdin() {
        if (stdin_ >= 0) {
            close(stdin_);
            stdin_ = -1;
        }
    }

    using LineTest = std::function<bool(const std::string&)>;

    // The index of the first line from index `from` on that passes `test`.
    std::optional<std::size_t> WaitForLine(const LineTest& test, std::size_t from = 0,
                                           std::chrono::milliseconds timeout = kSimPatience) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock<std::mutex> lock(mutex_);
        for (std::size_t i = from;; ++i) {
            if (!changed_.wait_until(lock, deadline, [&] { return i < lines_.size() || eof_; })) {
                return std::nullopt;
            }
            if (i >= lines_.size()) {
                return std::nullopt;  // output ended
            }
            if (test(lines_[i])) {
                return i;
            }
        }
    }

    // The same for a regular expression, with the match (valid while this object lives).
    template <typename Regex, typename = std::enable_if_t<std::is_same_v<Regex, std::regex>>>
    std::optional<std::pair<std::size_t, std::smatch>> WaitForLine(
        const Regex& pattern, std::size_t from = 0,
        std::chrono::milliseconds timeout = kSimPatience) {
        const auto index =
            WaitForLine([&](const std::string& line) { return std::regex_search(line, pattern); },
                        from, timeout);
        if (!index) {
            return std::nullopt;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        std::smatch match;
        std::regex_search(lines_[*index], match, pattern);
        return std::make_pair(*index, match);
    }

    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return {lines_.begin(), lines_.end()};
    }

    // The port from the "listening on" line, or 0.
    int Port() {
        static const std::string prefix = "listening on 127.0.0.1:";
        const auto index =
            WaitForLine([](const std::string& line) { return line.rfind(prefix, 0) == 0; });
        if (!index) {
            return 0;
        }
        const std::string digits = Lines()[*index].substr(prefix.size());
        return digits.find_first_not_of("0123456789") == std::string::npos && !digits.empty()
                   ? std::stoi(digits)
                   : 0;
    }

    // The exit status, once the process has ended within `timeout`.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout = kSimPatience) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exitCode_) {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (done < 0 || std::chrono::steady_clock::now() > deadline) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return exitCode_;
    }

    void Signal(int sig) { kill(pid_, sig); }

private:
    void ReadLines(int fd) {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
                changed_.notify_all();
            }
        }
        close(fd);
        std::lock_guard<std::mutex> lock(mutex_);
        eof_ = true;
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    std::optional<int> exitCode_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> lines_;  // a deque, so that matches into its lines stay valid
    bool eof_ = false;
};

}  // namespace vesk::test
