/*
 * Gives the Windows tests plain functions over Win32 calls for starting a process, waiting for a
 * file, preparing folders and loading a module. Paths come in as narrow strings, and the calls
 * that must pass MAX_PATH first widen them through one prefixing helper. Process handles and
 * modules are owned by objects, so early returns release them too. A failed step is handed back as
 * a value, and the helpers make no test assertions themselves.
 */
#include "WindowsTestSupport.h"

#include <windows.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace vesk::wintest {
namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The paths in these tests are ASCII, so widening is a plain copy; the "\\?\" form lifts
// the MAX_PATH limit.
std::wstring LongForm(const std::string& path) {
    // "C:\dir" becomes "\\?\C:\dir". Windows does not normalise this form, so callers must pass
    // full paths with backslashes only.
    return L"\\\\?\\" + std::wstring(path.begin(), path.end());
}

}  // namespace

void SetEmptyVariable(const std::string& name) {
    SetEnvironmentVariableA(name.c_str(), "");
}

std::string OwnPath() {
    std::vector<char> buffer(32768);
    const DWORD length =
        GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    return std::string(buffer.data(), length);
}

std::string BesideOwnExecutable(const std::string& fileName) {
    const std::string own = OwnPath();
    // The + 1 keeps the backslash; without any backslash npos + 1 wraps to 0 and the bare file
    // name is returned.
    return own.substr(0, own.find_last_of('\\') + 1) + fileName;
}

std::optional<unsigned long> RunProcess(const std::string& commandLine,
                                        std::chrono::seconds timeout) {
    // CreateProcessA takes a non-const pointer, hence the copy, which needs its own terminator.
    std::vector<char> mutableLine(commandLine.begin(), commandLine.end());
    mutableLine.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // With no application name given, the program is the first token of the line, so callers must
    // quote a path that holds spaces.
    if (!CreateProcessA(nullptr, mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        return std::nullopt;
    }
    const UniqueHandle process(info.hProcess);
    const UniqueHandle thread(info.hThread);
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
    if (WaitForSingleObject(process.get(), static_cast<DWORD>(milliseconds.count())) !=
        WAIT_OBJECT_0) {
        // A child that hangs must not outlive the test and keep its files or named objects in use.
        TerminateProcess(process.get(), 1);
        return std::nullopt;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) {
        return std::nullopt;
    }
    return code;
}

std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool WaitForFile(const std::string& path, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Existence is tested before the deadline, so a file already there passes even with a zero
    // timeout.
    while (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool CreateDirectories(const std::string& path) {
    // Each prefix that ends just before a backslash, after the drive ("C:\").
    for (std::size_t pos = path.find('\\', 3);; pos = path.find('\\', pos + 1)) {
        // For "C:\a\b" the prefixes are "C:\a" and then, with pos at npos, the whole path.
        const std::string prefix = path.substr(0, pos);
        if (!CreateDirectoryW(LongForm(prefix).c_str(), nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
        if (pos == std::string::npos) {
            return true;
        }
    }
}

bool CopyFileTo(const std::string& from, const std::string& to) {
    // FALSE lets the copy replace an existing file.
    return CopyFileW(LongForm(from).c_str(), LongForm(to).c_str(), FALSE) != 0;
}

LoadedModule::LoadedModule(const std::string& path)
    : module_(LoadLibraryW(LongForm(path).c_str())) {
    if (module_ != nullptr) {
        anchor_ = reinterpret_cast<const void*>(
            GetProcAddress(static_cast<HMODULE>(module_), "VeskProbeAnchor"));
    }
}

LoadedModule::~LoadedModule() {
    if (module_ != nullptr) {
        FreeLibrary(static_cast<HMODULE>(module_));
    }
}

bool EndsWithIgnoringCase(const std::string& text, const std::string& suffix) {
    // The size test comes first, as the pointer would otherwise start before the text.
    return text.size() >= suffix.size() &&
           _stricmp(text.c_str() + text.size() - suffix.size(), suffix.c_str()) == 0;
}

}  // namespace vesk::wintest
