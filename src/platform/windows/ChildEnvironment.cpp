/*
 * Sets variables meant for this process and leaves them out of the environment built for its
 * children. Each name set here goes into a mutex-guarded set, and the child list is the current
 * environment block minus those names.
 */
#include "platform/ChildEnvironment.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "platform/Environment.h"

namespace corvane::platform {
namespace {

std::mutex ownNamesMutex;
std::set<std::string>& OwnNames() {
    static std::set<std::string> names;
    return names;
}

struct EnvironmentBlockFree {
    void operator()(char* block) const { FreeEnvironmentStringsA(block); }
};

}  // namespace

void SetOwnEnvironmentValue(const std::string& name, const std::string& value) {
    // A value that was there already, even an empty one, stays as it is and still reaches the
    // children, since its name is not recorded.
    if (GetEnvironmentValue(name)) {
        return;
    }
    if (SetEnvironmentVariableA(name.c_str(), value.c_str())) {
        const std::lock_guard<std::mutex> lock(ownNamesMutex);
        OwnNames().insert(name);
    }
}

// ShellExecuteA hands the whole environment on; this is for children started with one given.
std::vector<std::string> ChildEnvironment() {
    const std::lock_guard<std::mutex> lock(ownNamesMutex);
    std::vector<std::string> entries;
    const std::unique_ptr<char, EnvironmentBlockFree> block(GetEnvironmentStringsA());
    for (const char* entry = block.get(); entry != nullptr && *entry != '\0';
         entry += std::strlen(entry) + 1) {
        // Entries such as "=C:=C:\\dir" begin with '='; their name is not empty.
        const char* equals = std::strchr(entry + 1, '=');
        // For "=C:=C:\dir" the search from the second character finds the second '=', so the name
        // is "=C:".
        const std::string name = equals != nullptr
                                     ? std::string(entry, static_cast<std::size_t>(equals - entry))
                                     : entry;
        if (OwnNames().count(name) == 0) {
            entries.emplace_back(entry);
        }
    }
    return entries;
}

}  // namespace corvane::platform
