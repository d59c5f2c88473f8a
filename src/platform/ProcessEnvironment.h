#pragma once

#include <string>
#include <vector>

namespace corvane::platform {

// This process's own environment block, as each OS keeps it: the few calls the
// system-neutral environment code is built on.

// Whether `name` is set, matched as the system matches names.
bool IsProcessEnvironmentValueSet(const std::string& name);

// Sets `name` to `value`; false when the system refuses the name or the value.
bool SetProcessEnvironmentValue(const std::string& name, const std::string& value);

// Every entry, as "NAME=value".
std::vector<std::string> ProcessEnvironmentEntries();

}  // namespace corvane::platform
