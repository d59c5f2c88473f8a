#include "platform/OwnFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "platform/Environment.h"
#include "platform/linux/FileDescriptor.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

class PosixAppendFile final : public AppendFile {
public:
    PosixAppendFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

    bool Write(const char* data, std::size_t size) override {
        while (size > 0) {
            const ssize_t written = write(fd_.get(), data, size);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return false;
            }
            data += written;
            size -= static_cast<std::size_t>(written);
            size_ += static_cast<std::uint64_t>(written);
        }
        return true;
    }

    std::uint64_t Size() const override { return size_; }

private:
    FileDescriptor fd_;
    std::uint64_t size_;
};

// Opens the folder and checks it; -1 with `refusal` saying why when it is not the user's own.
// A link to the folder is followed: what counts is the folder it leads to.
int OpenCheckedFolder(const std::string& path, std::string& refusal) {
    FileDescriptor folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        refusal = "cannot open the folder " + path + ": " + std::strerror(errno);
        return -1;
    }
    struct stat status {};
    if (fstat(folder.get(), &status) != 0) {
        refusal = "cannot look at the folder " + path + ": " + std::strerror(errno);
        return -1;
    }
    if (status.st_uid != geteuid()) {
        refusal = "the folder " + path + " belongs to another user";
        return -1;
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        refusal = "the folder " + path + " is writable by other users";
        return -1;
    }
    return folder.release();
}

// Every operation checks the folder again and works inside the folder it checked, so that
// nothing done to the path meanwhile can lead it elsewhere. Nothing is held open in between.
class PosixOwnFolder final : public OwnFolder {
public:
    explicit PosixOwnFolder(std::string path) : path_(std::move(path)) {}

    std::unique_ptr<AppendFile> OpenForAppend(const std::string& name, bool truncate,
                                              std::string& refusal) override {
        const FileDescriptor folder(OpenCheckedFolder(path_, refusal));
        if (folder.get() < 0) {
            return nullptr;
        }
        const std::string where = (fs::path(path_) / name).string();
        // O_NONBLOCK: a FIFO planted at the name must not hang the open.
        FileDescriptor file(
            openat(folder.get(), name.c_str(),
                   O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                   S_IRUSR | S_IWUSR));
        if (file.get() < 0) {
            refusal = errno == ELOOP ? where + " is a symbolic link"
                                     : "cannot open " + where + ": " + std::strerror(errno);
            return nullptr;
        }
        struct stat status {};
        if (fstat(file.get(), &status) != 0) {
            refusal = "cannot look at " + where + ": " + std::strerror(errno);
            return nullptr;
        }
        if (!S_ISREG(status.st_mode)) {
            refusal = where + " is not a regular file";
            return nullptr;
        }
        if (status.st_uid != geteuid()) {
            refusal = where + " belongs to another user";
            return nullptr;
        }
        // Emptied only now that it is known to be ours.
        std::uint64_t size = static_cast<std::uint64_t>(status.st_size);
        if (truncate) {
            if (ftruncate(file.get(), 0) != 0) {
                refusal = "cannot empty " + where + ": " + std::strerror(errno);
                return nullptr;
            }
            size = 0;
        }
        return std::make_unique<PosixAppendFile>(file.release(), size);
    }

    bool Exists(const std::string& name) const override {
        std::string refusal;
        const FileDescriptor folder(OpenCheckedFolder(path_, refusal));
        struct stat status {};
        return folder.get() >= 0 &&
               fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    }

    bool Rename(const std::string& from, const std::string& to) override {
        std::string refusal;
        const FileDescriptor folder(OpenCheckedFolder(path_, refusal));
        return folder.get() >= 0 &&
               renameat(folder.get(), from.c_str(), folder.get(), to.c_str()) == 0;
    }

private:
    const std::string path_;
};

OwnFolderResult Refused(std::string why) {
    OwnFolderResult result;
    result.refusal = std::move(why);
    return result;
}

std::string Normal(const fs::path& path) {
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// Creates the missing folders of `path`, outermost first. The home folder is not one of them:
// a missing home means there is no place of the user's to log to.
std::optional<std::string> CreateMissing(const fs::path& path) {
    const std::optional<std::string> home = HomeDirectory();
    const std::string homeNormal = home ? Normal(*home) : std::string();
    fs::path prefix;
    for (const fs::path& part : path.lexically_normal()) {
        prefix /= part;
        if (part.empty() || part == "/") {
            continue;
        }
        struct stat status {};
        if (stat(prefix.c_str(), &status) == 0) {
            continue;
        }
        if (!homeNormal.empty() && Normal(prefix) == homeNormal) {
            return "the home folder " + homeNormal + " does not exist";
        }
        if (mkdir(prefix.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
            return "cannot create " + prefix.string() + ": " + std::strerror(errno);
        }
    }
    return std::nullopt;
}

}  // namespace

OwnFolderResult OpenOwnFolder(const std::string& path) {
    if (path.empty()) {
        return Refused("no folder given");
    }
    if (auto failed = CreateMissing(path)) {
        return Refused(*failed);
    }
    std::string refusal;
    if (const FileDescriptor folder(OpenCheckedFolder(path, refusal)); folder.get() < 0) {
        return Refused(refusal);
    }
    OwnFolderResult result;
    result.folder = std::make_unique<PosixOwnFolder>(path);
    return result;
}

}  // namespace corvane::platform
