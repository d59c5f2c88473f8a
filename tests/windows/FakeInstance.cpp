// Helper program for the whole-program tests under Wine (wine_system_test.py):
//   vesk_fake_instance pipe NAME    plays the running instance: listens on the session's pipe
//                                   for NAME and prints, per connection, "got <hex>" with every
//                                   byte received until the peer closed
//   vesk_fake_instance window TITLE shows a minimised window titled TITLE and exits with 0 as
//                                   soon as something restores it (1 after a minute without)
//   vesk_fake_instance mutex NAME   holds the session mutex NAME for a minute
// Each prints "ready" once the pipe listens, the window is minimised or the mutex is held.
//   vesk_fake_instance console COMMAND_LINE
//                                   plays cmd.exe: runs COMMAND_LINE in a console of its own
//                                   without passing standard handles on (so a GUI program
//                                   gets none, as from a console window on Windows), then
//                                   prints the console's text and "exit <code>"
//   vesk_fake_instance start COMMAND_LINE
//                                   starts COMMAND_LINE as Windows starts a Run value at
//                                   sign-in (CreateProcess of the whole line), and exits
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/SessionEndpoint.h"
#include "platform/SessionMutex.h"

namespace {

HANDLE NewPipeInstance(const std::string& path) {
    return CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                            PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
}

int PlayInstance(const std::string& name) {
    const std::optional<std::string> endpoint = corvane::platform::SessionEndpointName(name);
    if (!endpoint) {
        std::fprintf(stderr, "no session endpoint name\n");
        return 2;
    }
    const std::string path = "\\\\.\\pipe\\" + *endpoint;
    HANDLE listening = NewPipeInstance(path);
    if (listening == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "CreateNamedPipe failed: %lu\n", GetLastError());
        return 2;
    }
    std::printf("ready %s\n", path.c_str());
    std::fflush(stdout);
    for (;;) {
        if (!ConnectNamedPipe(listening, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
            std::fprintf(stderr, "ConnectNamedPipe failed: %lu\n", GetLastError());
            return 2;
        }
        // The next instance listens before this connection is read, so a start arriving
        // meanwhile never finds the name missing and mistakes itself for the first.
        HANDLE connected = listening;
        listening = NewPipeInstance(path);
        if (listening == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "CreateNamedPipe failed: %lu\n", GetLastError());
            return 2;
        }
        std::string received;
        char buffer[512];
        DWORD count = 0;
        while (ReadFile(connected, buffer, sizeof buffer, &count, nullptr) || count > 0) {
            received.append(buffer, count);
            count = 0;
        }
        DisconnectNamedPipe(connected);
        CloseHandle(connected);
        std::printf("got ");
        for (unsigned char c : received) {
            std::printf("%02x", c);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
}

int ShowMinimisedWindow(const char* title) {
    const HWND window = CreateWindowExA(0, "STATIC", title, WS_OVERLAPPEDWINDOW, 0, 0, 300, 100,
                                        nullptr, nullptr, nullptr, nullptr);
    if (window == nullptr) {
        std::fprintf(stderr, "CreateWindowEx failed: %lu\n", GetLastError());
        return 2;
    }
    ShowWindow(window, SW_SHOWMINNOACTIVE);
    if (!IsIconic(window)) {
        std::fprintf(stderr, "the window did not minimise\n");
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    const ULONGLONG deadline = GetTickCount64() + 60000;
    while (GetTickCount64() < deadline) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        if (!IsIconic(window)) {
            std::printf("restored\n");
            std::fflush(stdout);
            DestroyWindow(window);
            return 0;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    return 1;
}

int HoldMutex(const char* name) {
    const corvane::platform::SessionMutexResult mutex =
        corvane::platform::CreateSessionMutex(name);
    if (!mutex.handle || mutex.lastError != 0) {
        std::fprintf(stderr, "the mutex is not ours: error %lu\n", mutex.lastError);
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    Sleep(60000);
    return 0;
}

int RunInConsole(const char* commandLine) {
    // Reported on the output this program was given, not on the console made here.
    const HANDLE report = GetStdHandle(STD_OUTPUT_HANDLE);
    FreeConsole();
    if (!AllocConsole()) {
        std::fprintf(stderr, "AllocConsole failed: %lu\n", GetLastError());
        return 2;
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;  // and all three null
    PROCESS_INFORMATION process{};
    std::string line = commandLine;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "CreateProcess failed: %lu\n", GetLastError());
        return 2;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    const HANDLE screen =
        CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (screen == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(screen, &info)) {
        std::fprintf(stderr, "cannot read the console: %lu\n", GetLastError());
        return 2;
    }
    std::string text;
    std::string row(static_cast<size_t>(info.dwSize.X), ' ');
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        DWORD got = 0;
        ReadConsoleOutputCharacterA(screen, row.data(), static_cast<DWORD>(row.size()), {0, y},
                                    &got);
        const std::string::size_type end = row.find_last_not_of(' ', got ? got - 1 : 0);
        text += (got && end != std::string::npos ? row.substr(0, end + 1) : "") + "\n";
    }
    CloseHandle(screen);
    text += "exit " + std::to_string(code) + "\n";
    DWORD written = 0;
    WriteFile(report, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return 0;
}

int Start(const char* commandLine) {
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    std::string line = commandLine;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "CreateProcess failed: %lu\n", GetLastError());
        return 2;
    }
    std::printf("started %lu\n", process.dwProcessId);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "pipe") == 0) {
        return PlayInstance(argv[2]);
    }
    if (argc == 3 && std::strcmp(argv[1], "window") == 0) {
        return ShowMinimisedWindow(argv[2]);
    }
    if (argc == 3 && std::strcmp(argv[1], "mutex") == 0) {
        return HoldMutex(argv[2]);
    }
    if (argc == 3 && std::strcmp(argv[1], "console") == 0) {
        return RunInConsole(argv[2]);
    }
    if (argc == 3 && std::strcmp(argv[1], "start") == 0) {
        return Start(argv[2]);
    }
    std::fprintf(stderr,
                 "usage: vesk_fake_instance pipe NAME | window TITLE | mutex NAME | "
                 "console COMMAND_LINE | start COMMAND_LINE\n");
    return 2;
}
