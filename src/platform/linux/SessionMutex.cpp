#include "platform/SessionMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/RuntimeDirectory.h"
#include "platform/linux/FileDescriptor.h"

namespace corvane::platform {
namespace {

// The code GetLastError gives for a named object that exists already; callers may tell it
// apart from a real failure.
constexpr unsigned long kAlreadyExists = 183;

// Closing the descriptor drops the lock, so it is kept open as long as the object lives.
class FlockSessionMutex final : public SessionMutex {
public:
    explicit FlockSessionMutex(int fd) : fd_(fd) {}

private:
    FileDescriptor fd_;
};

std::string LockFileName(const std::string& name) {
    std::string file = name;
    for (char& c : file) {
        if (c == '/' || c == '\\') {
            c = '_';
        }
    }
    return file + ".lock";
}

SessionMutexResult Failure(int error) {
    SessionMutexResult result;
    result.lastError = error != 0 ? static_cast<unsigned long>(error) : EIO;
    return result;
}

}  // namespace

SessionMutexResult CreateSessionMutex(const std::string& name) {
    if (name.empty()) {
        return Failure(EINVAL);
    }
    const std::optional<std::string> directory = UserRuntimeDirectory();
    if (!directory) {
        return Failure(EACCES);
    }
    const std::string path = *directory + "/" + LockFileName(name);

    // No symbolic links (another program must not redirect the lock onto a file of its
    // choice), and no blocking open if something other than a plain file sits there.
    FileDescriptor fd(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                           S_IRUSR | S_IWUSR));
    if (fd.get() < 0) {
        return Failure(errno);
    }
    struct stat status {};
    if (fstat(fd.get(), &status) != 0) {
        return Failure(errno);
    }
    if (!S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
        return Failure(EPERM);
    }

    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            SessionMutexResult held;
            held.lastError = kAlreadyExists;
            return held;
        }
        return Failure(error);
    }

    SessionMutexResult result;
    result.handle = std::make_unique<FlockSessionMutex>(fd.release());
    return result;
}

}  // namespace corvane::platform
