/*
 * Keeps a record of changed environment variables so that destruction can undo the changes. Set
 * notes the current value in saved_ before calling Apply, and the destructor passes each noted
 * value to Apply again.
 */
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace corvane::testing {

// Sets or removes environment variables for one test and puts the old values back after it.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            Apply(name, value);
        }
    }

    void Set(const std::string& name, const std::optional<std::string>& value) {
        // Only the first change to a name is recorded: with X=a, setting b and then c still
        // restores a.
        if (saved_.count(name) == 0) {
            const char* old = std::getenv(name.c_str());
            // nullopt means unset, unlike an empty value.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        Apply(name, value);
    }
    void Unset(const std::string& name) { Set(name, std::nullopt); }

private:
    static void Apply(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }

    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace corvane::testing
