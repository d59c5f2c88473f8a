#pragma once

#include <string>

namespace corvane::platform {

// Writes text (the program's help and version) where the user who started the program reads
// it: the standard output, or, when that leads nowhere, the terminal the program was started
// from. False when it could be written nowhere.
//
// Windows: a GUI-subsystem program started from cmd.exe or PowerShell gets no standard output;
// the text then goes to the console of the parent process, attached to for the purpose. Output
// redirected to a file or a pipe stays there.
// Linux: the standard output.
bool WriteToConsole(const std::string& text);

}  // namespace corvane::platform
