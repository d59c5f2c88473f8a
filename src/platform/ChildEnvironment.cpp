/*
 * Remembers which variables this process set for itself and leaves them out of the environment
 * built for children. A name is recorded only once the system has accepted its value. The lock
 * guards that set of names, not the process environment.
 */
#include "platform/ChildEnvironment.h"

#include <mutex>
#include <set>
#include <utility>

#include "platform/ProcessEnvironment.h"

namespace corvane::platform {
namespace {

std::mutex ownNamesMutex;
std::set<std::string>& OwnNames() {
    static std::set<std::string> names;
    return names;
}

// Windows keeps entries such as "=C:=C:\\dir", which begin with '='; their name is not empty.
std::string NameOf(const std::string& entry) {
    // Searching from index 1 passes over a leading '=': "=C:=C:\\dir" gives "=C:", and "A=b" gives
    // "A".
    return entry.substr(0, entry.find('=', 1));
}

}  // namespace

void SetOwnEnvironmentValue(const std::string& name, const std::string& value) {
    // A second call for the same name stops here too, so the first value stays.
    if (IsProcessEnvironmentValueSet(name)) {
        return;
    }
    if (SetProcessEnvironmentValue(name, value)) {
        const std::lock_guard<std::mutex> lock(ownNamesMutex);
        OwnNames().insert(name);
    }
}

std::vector<std::string> ChildEnvironment() {
    const std::lock_guard<std::mutex> lock(ownNamesMutex);
    std::vector<std::string> entries;
    for (std::string& entry : ProcessEnvironmentEntries()) {
        if (OwnNames().count(NameOf(entry)) == 0) {
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

}  // namespace corvane::platform
