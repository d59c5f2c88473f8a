/*
 * Tells whether the process serving a named pipe runs under the same user account as this one. It
 * goes from the pipe to the server's process id, opens that process, reads the user from both
 * process tokens and compares the SIDs; a failure at any step gives false.
 */
#include "platform/LocalPeer.h"

#include <windows.h>

#include <memory>
#include <vector>

namespace corvane::platform {
namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The TOKEN_USER of a process, in a buffer that keeps the SID it points into alive.
std::vector<unsigned char> ProcessUser(HANDLE process) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) {
        return {};
    }
    const UniqueHandle token(raw);
    DWORD size = 0;
    // This call has no buffer and is expected to fail; it is made for the size it reports, which
    // depends on the length of the SID.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) {
        return {};
    }
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return {};
    }
    return buffer;
}

}  // namespace

bool LocalPeerIsThisUser(std::intptr_t descriptor) {
    ULONG serverProcessId = 0;
    const HANDLE pipe = reinterpret_cast<HANDLE>(descriptor);
    if (pipe == nullptr || pipe == INVALID_HANDLE_VALUE ||
        !GetNamedPipeServerProcessId(pipe, &serverProcessId)) {
        return false;
    }
    const UniqueHandle server(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverProcessId));
    if (!server) {
        return false;
    }
    const std::vector<unsigned char> theirs = ProcessUser(server.get());
    const std::vector<unsigned char> ours = ProcessUser(GetCurrentProcess());
    // An empty buffer means the lookup failed, and its data must not be read as a TOKEN_USER.
    if (theirs.empty() || ours.empty()) {
        return false;
    }
    return EqualSid(reinterpret_cast<const TOKEN_USER*>(theirs.data())->User.Sid,
                    reinterpret_cast<const TOKEN_USER*>(ours.data())->User.Sid) != FALSE;
}

}  // namespace corvane::platform
