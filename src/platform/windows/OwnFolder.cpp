/*
 * Creates a folder along with its missing parents and opens files in it for writing at their end.
 * OpenOwnFolder walks the path from the root down and returns either a folder object or a refusal
 * text. The folder object joins names onto its path; OpenForAppend checks what it has opened
 * before it moves the handle into a file object, which from then on keeps count of the size
 * itself.
 */
#include "platform/OwnFolder.h"

#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "platform/Environment.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

std::string ErrorText(DWORD error) {
    return "error " + std::to_string(error);
}

// Owns the handle and starts from the size found at opening. The system is not asked again, so
// growth caused by another writer of the file does not show in Size().
class WindowsAppendFile final : public AppendFile {
public:
    WindowsAppendFile(UniqueHandle handle, std::uint64_t size)
        : handle_(std::move(handle)), size_(size) {}

    bool Write(const char* data, std::size_t size) override {
        while (size > 0) {
            // WriteFile takes a 32-bit count, so a large block goes out in pieces of at most 1 GiB
            // (0x40000000 bytes): 2.5 GiB takes at least three calls.
            const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
            DWORD written = 0;
            // A call that succeeds but writes nothing also counts as failure, or the loop could
            // spin on the same bytes. What earlier rounds wrote stays in the file and in size_.
            if (!WriteFile(handle_.get(), data, chunk, &written, nullptr) || written == 0) {
                return false;
            }
            data += written;
            size -= written;
            size_ += written;
        }
        return true;
    }

    std::uint64_t Size() const override { return size_; }

private:
    UniqueHandle handle_;
    std::uint64_t size_;
};

class WindowsOwnFolder final : public OwnFolder {
public:
    explicit WindowsOwnFolder(std::string path) : path_(std::move(path)) {}

    std::unique_ptr<AppendFile> OpenForAppend(const std::string& name, bool truncate,
                                              std::string& refusal) override {
        const std::string where = Path(name);
        // The reparse point itself is opened, not what it leads to, so a link is seen as one.
        // Appending access alone makes every write go to the end, as O_APPEND does; emptying
        // needs write access. Shared as the C runtime shares a file it opens: no deleting it
        // while it is open.
        UniqueHandle handle(CreateFileA(
            where.c_str(), truncate ? GENERIC_WRITE : FILE_APPEND_DATA | SYNCHRONIZE,
            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (handle.get() == INVALID_HANDLE_VALUE) {
            // CreateFileA reports failure as INVALID_HANDLE_VALUE, not null, so the unique_ptr
            // would try to close it.
            handle.release();
            refusal = "cannot open " + where + ": " + ErrorText(GetLastError());
            return nullptr;
        }
        // Attributes and size are read through the open handle, not by name, so they describe the
        // very file that will be written.
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(handle.get(), &info)) {
            refusal = "cannot look at " + where + ": " + ErrorText(GetLastError());
            return nullptr;
        }
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            refusal = where + " is a symbolic link";
            return nullptr;
        }
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            refusal = where + " is not a regular file";
            return nullptr;
        }
        // The size comes in two 32-bit halves: high 1 and low 5 give 4294967301.
        std::uint64_t size =
            (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        if (truncate) {
            if (!SetEndOfFile(handle.get())) {  // the new handle stands at the start
                refusal = "cannot empty " + where + ": " + ErrorText(GetLastError());
                return nullptr;
            }
            size = 0;
        }
        return std::make_unique<WindowsAppendFile>(std::move(handle), size);
    }

    bool Exists(const std::string& name) const override {
        return GetFileAttributesA(Path(name).c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    bool Rename(const std::string& from, const std::string& to) override {
        return MoveFileExA(Path(from).c_str(), Path(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    }

private:
    std::string Path(const std::string& name) const { return (fs::path(path_) / name).string(); }

    const std::string path_;
};

OwnFolderResult Refused(std::string why) {
    OwnFolderResult result;
    result.refusal = std::move(why);
    return result;
}

}  // namespace

OwnFolderResult OpenOwnFolder(const std::string& path) {
    if (path.empty()) {
        return Refused("no folder given");
    }
    const std::optional<std::string> home = HomeDirectory();
    const fs::path homeNormal = home ? fs::path(*home).lexically_normal() : fs::path();
    fs::path prefix;
    // For "C:\a\b" the prefix grows through "C:", "C:\", "C:\a" and "C:\a\b"; the first two are
    // the drive and its root, which cannot be created and are skipped.
    for (const fs::path& part : fs::path(path).lexically_normal()) {
        prefix /= part;
        if (part.empty() || part == prefix.root_path() || part == prefix.root_name() ||
            part == prefix.root_directory()) {
            continue;
        }
        if (GetFileAttributesA(prefix.string().c_str()) != INVALID_FILE_ATTRIBUTES) {
            continue;
        }
        // A missing home folder is a refusal, not something to create; folders below an existing
        // one are made as needed.
        if (!homeNormal.empty() && prefix.lexically_normal() == homeNormal) {
            return Refused("the home folder " + homeNormal.string() + " does not exist");
        }
        // ERROR_ALREADY_EXISTS means the folder appeared between the check above and this call,
        // which is just as good.
        if (!CreateDirectoryA(prefix.string().c_str(), nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            return Refused("cannot create " + prefix.string() + ": " + ErrorText(GetLastError()));
        }
    }
    // The walk passes over whatever exists, files included, so a path whose last part is a file is
    // caught here.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return Refused("the folder " + path + " is not a folder");
    }
    OwnFolderResult result;
    result.folder = std::make_unique<WindowsOwnFolder>(path);
    return result;
}

}  // namespace corvane::platform
