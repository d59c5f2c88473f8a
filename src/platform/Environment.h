#pragma once

#include <optional>
#include <string>

namespace corvane::platform {

// Value of an environment variable whose name is matched without regard to case, as Windows
// does ("appdata" finds APPDATA). An exact-case match wins over other spellings.
std::optional<std::string> GetEnvironmentValue(const std::string& name);

// Directory named by one of the system's data-directory variables ("appdata", "programdata").
// On Linux, when the variable is unset, "appdata" falls back to $XDG_DATA_HOME (default
// ~/.local/share) and "programdata" to /var/lib. Empty when no value can be found at all.
std::optional<std::string> GetEnvironmentDirectory(const std::string& name);

// The user's home folder: Linux $HOME, else the password database's entry for the real user;
// Windows %USERPROFILE%. Empty when none is known. It need not exist.
std::optional<std::string> HomeDirectory();

}  // namespace corvane::platform
