// Runs logging steps in a fresh process, so each test sees loggers that were never used.
// Steps, one per argument:
//   at:<level>:<text>                      LOG_AT on "console"
//   log:<logger>:<level>:<text>            Logger::Log with a finished message
//   fmt:<logger>:<level>:<text>            Logger::Log with a format string
//   fill:<logger>:<level>:<count>:<size>   <count> messages of <size> characters
//   threads:<threads>:<count>              <count> LOG_AT lines from each of <threads> threads
//   lazy:<level>                           LOG_AT with an argument that counts its formatting,
//                                          then prints "formatted=" and the count
//   dir                                    prints "dir=" and the log directory
//   rm:<path>                              removes a file
//   chmod:<octal mode>:<path>              changes a file's or folder's mode
// The process ends with _Exit, skipping every flush at exit, so a line that reaches a file
// was flushed when it was written.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "log/Log.h"

namespace probe {

using corvane::log::LogLevel;

// An argument that counts how often it was formatted.
struct Counted {
    int* count;
};

}  // namespace probe

template <>
struct fmt::formatter<probe::Counted> : fmt::formatter<int> {
    template <typename Context>
    auto format(const probe::Counted& value, Context& context) const {
        return fmt::formatter<int>::format(++*value.count, context);
    }
};

namespace probe {

std::vector<std::string> Split(const std::string& text, std::size_t fields) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (parts.size() + 1 < fields) {
        const auto colon = text.find(':', start);
        if (colon == std::string::npos) {
            break;
        }
        parts.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

LogLevel Level(const std::string& text) {
    return static_cast<LogLevel>(std::stoi(text));
}

void Emit(LogLevel level, const std::string& text) {
    LOG_AT(level, "{}", text);  // emit-line
}

void Print(const std::string& line) {
    const std::string text = line + "\n";
    if (write(STDOUT_FILENO, text.data(), text.size()) < 0) {
        std::_Exit(3);
    }
}

void Threads(int threads, int count) {
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&go, t, count] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            for (int i = 0; i < count; ++i) {
                LOG_AT(corvane::log::Info, "thread {} line {}", t, i);
            }
        });
    }
    go.store(true);
    for (auto& worker : workers) {
        worker.join();
    }
}

int Run(const std::vector<std::string>& steps) {
    for (const std::string& step : steps) {
        const std::string command = step.substr(0, step.find(':'));
        if (command == "at") {
            const auto p = Split(step, 3);
            Emit(Level(p.at(1)), p.at(2));
        } else if (command == "log") {
            const auto p = Split(step, 4);
            corvane::log::GetLogger(p.at(1), corvane::log::Info)->Log(Level(p.at(2)), p.at(3));
        } else if (command == "fmt") {
            const auto p = Split(step, 4);
            corvane::log::GetLogger(p.at(1), corvane::log::Info)
                ->Log(Level(p.at(2)), "formatted {}", p.at(3));
        } else if (command == "fill") {
            const auto p = Split(step, 5);
            auto logger = corvane::log::GetLogger(p.at(1), corvane::log::Info);
            const std::string text(std::stoul(p.at(4)), 'x');
            for (int i = std::stoi(p.at(3)); i > 0; --i) {
                logger->Log(Level(p.at(2)), text);
            }
        } else if (command == "threads") {
            const auto p = Split(step, 3);
            Threads(std::stoi(p.at(1)), std::stoi(p.at(2)));
        } else if (command == "lazy") {
            int count = 0;
            LOG_AT(Level(Split(step, 2).at(1)), "counted {}", Counted{&count});
            Print("formatted=" + std::to_string(count));
        } else if (command == "dir") {
            Print("dir=" + corvane::log::GetLogDirectory());
        } else if (command == "rm") {
            std::remove(Split(step, 2).at(1).c_str());
        } else if (command == "chmod") {
            const auto p = Split(step, 3);
            chmod(p.at(2).c_str(), static_cast<mode_t>(std::stoul(p.at(1), nullptr, 8)));
        } else {
            std::fprintf(stderr, "unknown step %s\n", step.c_str());
            return 2;
        }
    }
    return 0;
}

}  // namespace probe

int main(int argc, char** argv) {
    const int result = probe::Run(std::vector<std::string>(argv + 1, argv + argc));
    std::_Exit(result);
}
