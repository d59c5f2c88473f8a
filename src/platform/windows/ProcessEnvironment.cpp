/*
 * Reads and sets variables of this process and lists its whole environment as "name=value"
 * strings, with nothing filtered out.
 */
#include "platform/ProcessEnvironment.h"

#include <windows.h>

#include <cstring>
#include <memory>

#include "platform/Environment.h"

namespace corvane::platform {
namespace {

struct EnvironmentBlockFree {
    void operator()(char* block) const { FreeEnvironmentStringsA(block); }
};

}  // namespace

bool IsProcessEnvironmentValueSet(const std::string& name) {
    // A variable set to nothing counts as set: the lookup then returns an empty string, not
    // nullopt.
    return GetEnvironmentValue(name).has_value();
}

bool SetProcessEnvironmentValue(const std::string& name, const std::string& value) {
    return SetEnvironmentVariableA(name.c_str(), value.c_str()) != 0;
}

// ShellExecuteA hands the whole environment on; this is for children started with one given.
std::vector<std::string> ProcessEnvironmentEntries() {
    std::vector<std::string> entries;
    const std::unique_ptr<char, EnvironmentBlockFree> block(GetEnvironmentStringsA());
    // The block is a run of zero-terminated strings closed by an empty one: "A=1\0B=2\0\0" gives
    // two entries. A null block gives none.
    for (const char* entry = block.get(); entry != nullptr && *entry != '\0';
         entry += std::strlen(entry) + 1) {
        entries.emplace_back(entry);
    }
    return entries;
}

}  // namespace corvane::platform
