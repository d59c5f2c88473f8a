/*
 * Compares the user id the kernel holds for the socket's peer with this process's effective one; a
 * negative descriptor or a failed query gives false.
 */
#include "platform/LocalPeer.h"

#include <sys/socket.h>
#include <unistd.h>

namespace corvane::platform {

bool LocalPeerIsThisUser(std::intptr_t descriptor) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (descriptor < 0 ||
        getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) !=
            0 ||
        length != sizeof credentials) {
        return false;
    }
    return credentials.uid == geteuid();
}

}  // namespace corvane::platform
