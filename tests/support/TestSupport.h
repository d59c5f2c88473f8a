#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

// A private directory, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
#if defined(_WIN32)
        // No mkdtemp on Windows: a random name, taken only if it did not exist.
        std::random_device random;
        for (;;) {
            const std::filesystem::path candidate =
                std::filesystem::temp_directory_path() /
                ("vesk-test-" + std::to_string(random()) + std::to_string(random()));
            if (std::filesystem::create_directory(candidate)) {
                path_ = candidate;
                break;
            }
        }
#else
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vesk-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
#endif
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
#if defined(_WIN32)
        // The "\\?\" form reaches the folders a test made deeper than MAX_PATH.
        std::filesystem::remove_all(L"\\\\?\\" + path_.wstring(), ec);
#else
        std::filesystem::remove_all(path_, ec);
#endif
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline void WriteFile(const std::filesystem::path& path, const std::string& contents) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sets or removes environment variables for one scope and puts the old values back after it,
// the last one changed first, so that names which are one variable on Windows (where case
// does not count) still end with their first value. On Windows an empty value removes the
// variable, as _putenv_s does.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const std::string& name, const std::optional<std::string>& value) {
        Set(name, value);
    }
    ~ScopedEnvironment() {
        for (auto saved = saved_.rbegin(); saved != saved_.rend(); ++saved) {
            Apply(saved->first, saved->second);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void Set(const std::string& name, const std::optional<std::string>& value) {
        const bool seen = std::any_of(saved_.begin(), saved_.end(),
                                      [&](const auto& saved) { return saved.first == name; });
        if (!seen) {
            const char* old = std::getenv(name.c_str());
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        Apply(name, value);
    }
    void Unset(const std::string& name) { Set(name, std::nullopt); }

private:
    static void Apply(const std::string& name, const std::optional<std::string>& value) {
#if defined(_WIN32)
        _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
#endif
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Polls `condition` until it holds or the generous time-out passes; for things another
// process or thread does. Not a speed check: the limit only keeps a broken test from hanging.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace testsupport
