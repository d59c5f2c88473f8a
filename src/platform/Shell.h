#pragma once

#include <cstdint>
#include <string>

namespace corvane::platform {

// Opens `file` with the desktop, as ShellExecuteA(nullptr, "open", file, ...) does, without
// waiting. Returns a ShellExecute-style code: greater than 32 on success, 2 when the file is
// missing, 5 when access is denied, another value of 32 or less on other failures.
//
// Linux: an executable file is started detached with no arguments and without a shell (the
// path is one argv element and is never interpreted); any other existing file, and a web
// address ("https://host/page") that names no file, is handed to the desktop's opener
// (xdg-open). Either starts with the environment the panel was started with
// (platform/ChildEnvironment.h).
std::intptr_t ShellOpen(const std::string& file);

}  // namespace corvane::platform
