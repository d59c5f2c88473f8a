#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace corvane::platform {

// A file opened for appending by OwnFolder::OpenForAppend. Every write goes straight to the
// system, unbuffered, so a line written is in the file even if the process dies next.
class AppendFile {
public:
    virtual ~AppendFile() = default;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // False when the system took less than all of it (a full disk, say).
    virtual bool Write(const char* data, std::size_t size) = 0;
    // Bytes in the file when it was opened plus those written since.
    virtual std::uint64_t Size() const = 0;

protected:
    AppendFile() = default;
};

// A folder that only this user can change. Each operation checks it again and works inside
// the very folder it checked, whatever happens to the path around it meanwhile.
class OwnFolder {
public:
    virtual ~OwnFolder() = default;
    OwnFolder(const OwnFolder&) = delete;
    OwnFolder& operator=(const OwnFolder&) = delete;

    // Opens the file `name` of this folder for appending, created private (0600) if missing,
    // emptied first when `truncate` is set. Never through a symbolic link at `name`, and only
    // a regular file of this user. Null with `refusal` saying why otherwise.
    virtual std::unique_ptr<AppendFile> OpenForAppend(const std::string& name, bool truncate,
                                                      std::string& refusal) = 0;
    // Whether an entry called `name` exists (a link counts, not what it points to).
    virtual bool Exists(const std::string& name) const = 0;
    // Renames `from` to `to` within the folder, replacing `to`.
    virtual bool Rename(const std::string& from, const std::string& to) = 0;

protected:
    OwnFolder() = default;
};

struct OwnFolderResult {
    std::unique_ptr<OwnFolder> folder;  // null when refused
    std::string refusal;                // why, for one line of the caller's
};

// Opens the folder at `path`, creating the missing folders on the way (private, 0700) except
// the user's home folder: a missing home stays missing.
// Linux: refused unless the folder is owned by this user and not writable by group or others.
// Windows: a folder under the user's profile is private by its inherited access rules; only
// its creation and opening are checked.
OwnFolderResult OpenOwnFolder(const std::string& path);

}  // namespace corvane::platform
