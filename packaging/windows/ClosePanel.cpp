// Installer helper: makes the running control panels of this session quit as "Quit Control
// Panel" does, and waits for them to end, before the installer replaces or removes their files.
//
//   vesk-close-panel [--folder FOLDER] TIMEOUT_MS
//
// The panels are this session's processes named VeskControlPanel.exe; with --folder only
// those started from FOLDER. Each gets WM_CLOSE on its top-level windows, as taskkill without
// /F sends: the panel's tray window answers it by ending the event loop, so the connection
// to the service is closed politely and the log is closed. A panel is never killed.
// Exit code: 0 when none runs any more (or none ran), 1 when one still runs after
// TIMEOUT_MS, 2 on a usage error. Prints what it did.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr const wchar_t* kPanelImage = L"VeskControlPanel.exe";
// How often windows are looked for again: a panel that is still starting has none yet.
constexpr DWORD kCloseAgainMs = 200;

struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return text;
}

// FOLDER as a prefix of the files inside it: lower case, backslashes, one trailing backslash.
std::wstring FolderPrefix(std::wstring folder) {
    for (wchar_t& c : folder) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    while (!folder.empty() && folder.back() == L'\\') {
        folder.pop_back();
    }
    return Lower(folder) + L'\\';
}

struct Panel {
    DWORD id;
    Handle process;
};

std::vector<Panel> FindPanels(const std::wstring* folderPrefix) {
    std::vector<Panel> panels;
    DWORD ownSession = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &ownSession)) {
        return panels;
    }
    const Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snapshot.get() == INVALID_HANDLE_VALUE) {
        return panels;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        DWORD session = 0;
        if (_wcsicmp(entry.szExeFile, kPanelImage) != 0 ||
            !ProcessIdToSessionId(entry.th32ProcessID, &session) || session != ownSession) {
            continue;
        }
        Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                   entry.th32ProcessID));
        if (!process) {
            continue;
        }
        if (folderPrefix != nullptr) {
            wchar_t path[MAX_PATH * 4];
            DWORD length = MAX_PATH * 4;
            if (!QueryFullProcessImageNameW(process.get(), 0, path, &length) ||
                Lower(std::wstring(path, length)) != *folderPrefix + Lower(kPanelImage)) {
                continue;
            }
        }
        panels.push_back({entry.th32ProcessID, std::move(process)});
    }
    return panels;
}

struct CloseRequest {
    const std::vector<Panel>* panels;
    std::set<HWND>* asked;
};

BOOL CALLBACK AskToClose(HWND window, LPARAM parameter) {
    auto* request = reinterpret_cast<CloseRequest*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    for (const Panel& panel : *request->panels) {
        if (panel.id == owner && request->asked->insert(window).second) {
            PostMessageW(window, WM_CLOSE, 0, 0);
        }
    }
    return TRUE;
}

bool Running(const Panel& panel) {
    return WaitForSingleObject(panel.process.get(), 0) == WAIT_TIMEOUT;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring folder;
    bool byFolder = false;
    int next = 1;
    if (argc == 4 && std::wcscmp(argv[1], L"--folder") == 0) {
        folder = FolderPrefix(argv[2]);
        byFolder = true;
        next = 3;
    }
    wchar_t* end = nullptr;
    const unsigned long timeoutMs = argc == next + 1 ? std::wcstoul(argv[next], &end, 10) : 0;
    if (argc != next + 1 || end == argv[next] || *end != L'\0') {
        std::fwprintf(stderr, L"usage: vesk-close-panel [--folder FOLDER] TIMEOUT_MS\n");
        return 2;
    }

    const std::vector<Panel> panels = FindPanels(byFolder ? &folder : nullptr);
    std::set<HWND> asked;
    CloseRequest request{&panels, &asked};
    const ULONGLONG started = GetTickCount64();
    for (;;) {
        bool anyRunning = false;
        for (const Panel& panel : panels) {
            anyRunning = anyRunning || Running(panel);
        }
        if (!anyRunning) {
            std::wprintf(L"closed %u panel(s) in %llu ms\n", static_cast<unsigned>(panels.size()),
                         GetTickCount64() - started);
            return 0;
        }
        const ULONGLONG elapsed = GetTickCount64() - started;
        if (elapsed >= timeoutMs) {
            for (const Panel& panel : panels) {
                if (Running(panel)) {
                    std::wprintf(L"panel %lu still runs after %lu ms\n", panel.id, timeoutMs);
                }
            }
            return 1;
        }
        EnumWindows(AskToClose, reinterpret_cast<LPARAM>(&request));
        std::vector<HANDLE> handles;
        for (const Panel& panel : panels) {
            handles.push_back(panel.process.get());
        }
        const DWORD wait =
            static_cast<DWORD>(std::min<ULONGLONG>(kCloseAgainMs, timeoutMs - elapsed));
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, wait);
    }
}
