/*
 * Flushes at once, because fputs may only fill the buffer and hide a failed write.
 */
#include "platform/ConsoleOutput.h"

#include <cstdio>

namespace corvane::platform {

bool WriteToConsole(const std::string& text) {
    return std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
}

}  // namespace corvane::platform
