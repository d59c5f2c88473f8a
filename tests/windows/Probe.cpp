// Helper program for the Windows tests, started by them as a separate process:
//   vesk_probe mutex NAME   exits with the last error of CreateSessionMutex(NAME)
//   vesk_probe              stands in for the visualiser: writes its command line to the
//                           file named by VESK_PROBE_MARKER
#include <windows.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/SessionMutex.h"

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "mutex") == 0) {
        return static_cast<int>(corvane::platform::CreateSessionMutex(argv[2]).lastError);
    }
    char marker[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA("VESK_PROBE_MARKER", marker, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return 2;
    }
    // Written under another name and renamed, so the test never reads half a file.
    const std::string partial = std::string(marker) + ".part";
    {
        std::ofstream out(partial, std::ios::binary);
        out << GetCommandLineA();
        if (!out) {
            return 1;
        }
    }
    return MoveFileA(partial.c_str(), marker) ? 0 : 1;
}
