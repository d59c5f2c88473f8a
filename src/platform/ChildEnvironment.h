#pragma once

#include <string>
#include <vector>

namespace corvane::platform {

// Settings the panel makes in its own environment for its own sake (how Qt draws its windows,
// say) must not reach the programs it starts: they start with the environment the panel was
// started with.

// Sets `name` to `value` for this process, unless it was started with `name` set (the user's
// value then stays, and reaches children as it is). Children started through ShellOpen do not
// get a value set here. Call it before other threads run: it changes the process environment.
void SetOwnEnvironmentValue(const std::string& name, const std::string& value);

// The environment for a child: this process's, as "NAME=value" entries, without the variables
// SetOwnEnvironmentValue has set.
std::vector<std::string> ChildEnvironment();

}  // namespace corvane::platform
