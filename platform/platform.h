// The whole contract between the registration and the operating system.
//
// The registration works on the Windows model of a machine: UTF-16 text,
// paths with "\" between components, attribute words, a process list. Each
// platform file implements this interface for one system and is picked by
// the build at link time (win32.cc ships; posix.cc lets the same program run
// natively; the tests add an in-memory fake). No system header is seen here.
//
// Rules that hold for every operation:
// - No operation throws, except std::bad_alloc when memory runs out; closing
//   and removing a file never throw, so that cleanup always runs.
// - A path of 260 code units or more (MAX_PATH with its NUL) is refused by
//   every operation that takes one, as Windows refuses it: the one
//   conversion of a path to the system's form holds that rule.
// - After a failure nothing has changed that the caller can see, unless the
//   operation says otherwise (a write may have taken some bytes).
// - A result that may be missing is a std::optional: std::nullopt when the
//   platform can't tell it.
#ifndef KORVANE_PLATFORM_PLATFORM_H_
#define KORVANE_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Attribute bits, as Windows reports them.
constexpr uint32_t kAttrReadOnly = 0x1;
constexpr uint32_t kAttrHidden = 0x2;
constexpr uint32_t kAttrSystem = 0x4;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrReparsePoint = 0x400;
constexpr uint32_t kInvalidAttributes = 0xFFFFFFFF;

// Special folders: the current user's roaming application data; the
// application data of all users (C:\ProgramData); the program files folder
// (C:\Program Files).
constexpr int kCsidlAppData = 26;
constexpr int kCsidlCommonAppData = 35;
constexpr int kCsidlProgramFiles = 38;

// An open file; only CreateNewFile and OpenAppend make one that is valid.
using FileHandle = std::intptr_t;
constexpr FileHandle kInvalidFile = -1;

// What tells one folder from another, whatever path leads to it: volume
// serial and file index on Windows, device and inode on POSIX.
struct FolderId {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator<(const FolderId& o) const {
    return volume != o.volume ? volume < o.volume : index < o.index;
  }
};

// An open folder, for operations relative to it; only OpenFolder and
// OpenSubfolder make one that is valid.
using FolderHandle = std::intptr_t;

// An entry of a folder opened by OpenEntry, to be read or removed.
using EntryHandle = std::intptr_t;

// What an entry is opened for.
enum class EntryUse {
  kRead,    // a plain file only, opened without ever blocking
  kRemove,  // a file or a link, to remove it
};

// Who may fill a folder a run makes.
enum class FolderAccess {
  kInherited,       // as the folder above it says: a user's own folders
  // Administrators, SYSTEM and TrustedInstaller full control, users read
  // and execute, nothing inherited from above, as Program Files has it; an
  // elevated run's folders, whose manifests every user's Revit loads.
  // Natively mode 0755, owned by the running user.
  kAdministrators,
};

// An opened entry, and the full path by which the system knows what was
// opened: the folder's path (FolderPath) and the entry's name when the entry
// itself was opened; a link's target where the system followed a link it
// was told not to follow (Wine does, with its host links).
struct OpenedEntry {
  EntryHandle handle;
  std::u16string path;
  // Whether what was opened is a plain file on the disk (no link, pipe or
  // device), and how many names it has: more than one for a file with hard
  // links, whose other names may lie anywhere on its volume.
  bool plain_file = false;
  uint32_t names = 0;
};

// A moment in local time, and how far local time is ahead of UTC.
struct LocalTime {
  int year, month, day, hour, minute, second;
  int utc_offset_minutes;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The whole command line as one text, the program's name first.
  virtual std::u16string CommandLine() = 0;

  // The full path of the running executable, read whole however long it is;
  // the empty text on failure.
  virtual std::u16string OwnExecutablePath() = 0;

  // The long form of an existing path: every 8.3 short name in it replaced by
  // the name it stands for. The path as it stands where it has no short name.
  virtual std::optional<std::u16string> LongPathName(const std::u16string& path) = 0;

  // Whether a path that begins with a single "/" names the same place from
  // every current folder: on POSIX it begins at the root; on Windows at the
  // root of the current drive, which may be any.
  virtual bool SlashIsRoot() = 0;

  // The path of the shell folder with this CSIDL, without creating it.
  virtual std::optional<std::u16string> SpecialFolderPath(int csidl) = 0;

  // The attribute word of a path, or kInvalidAttributes on any failure.
  virtual uint32_t FileAttributes(const std::u16string& path) = 0;

  // Whether the object a path names (a link's target, when it is a link)
  // opens for reading as an existing object; folders open too.
  virtual bool CanOpenTarget(const std::u16string& path) = 0;

  // The identity of the folder a path names, links followed. False when it
  // can't be read.
  virtual bool GetFolderId(const std::u16string& path, FolderId* id) = 0;

  // Hands every entry of the folder at `folder` (a trailing "\" or not) to
  // `each`, with its name and attribute word, in the platform's order; "."
  // and ".." included where the system yields them. Hidden and system
  // entries are handed over too. Any failure ends the listing. True when
  // every entry was handed over; false, with LastError telling why, when the
  // folder can't be opened for listing or the listing failed on the way. The
  // listing is closed on every path, also when `each` throws.
  using ListEntry = std::function<void(const std::u16string& name, uint32_t attributes)>;
  // The length rule holds for the folder with "\*" after it, as Windows
  // lists it.
  virtual bool ListFolder(const std::u16string& folder, const ListEntry& each) = 0;

  // Opens the folder a path names, links followed, for the operations below
  // that act inside it: they act on that folder, whatever becomes of the
  // path later. Nothing when it is no folder or can't be opened.
  virtual std::optional<FolderHandle> OpenFolder(const std::u16string& path) = 0;

  // Opens the folder `name` inside `parent` without following a link: a
  // symbolic link, junction or mount point there is refused (nothing), as is
  // a name that is no folder. With `follow_trusted` a link that an
  // administrator owns (root; Administrators, SYSTEM or TrustedInstaller) is
  // followed: only they could have put it there. With an `owner` (as
  // ProfileOwner tells it) a link is also followed when the folder it leads
  // to belongs to that owner, decided on the folder opened, never on an
  // earlier look at the name: a user's own links in the user's own folders.
  virtual std::optional<FolderHandle> OpenSubfolder(FolderHandle parent, const std::u16string& name,
                                                    bool follow_trusted = false,
                                                    const std::u16string& owner = std::u16string()) = 0;

  // Who owns a user profile, as OpenSubfolder compares it: on Windows the
  // profile's SID, as the profile list names it; natively, where the
  // stand-in has no SIDs, the user id that owns the open profile folder, in
  // decimal. Nothing when it can't be told.
  virtual std::optional<std::u16string> ProfileOwner(const std::u16string& sid, FolderHandle profile) = 0;

  virtual void CloseFolder(FolderHandle folder) noexcept = 0;

  // Creates the folder `name` inside `parent` and opens it, only when no
  // entry of that name exists in any form (a link there is neither followed
  // nor replaced), with the access `access` from the moment it exists.
  // Nothing on failure; LastError tells (an entry that exists: not
  // "missing").
  virtual std::optional<FolderHandle> CreateSubfolder(FolderHandle parent, const std::u16string& name,
                                                      FolderAccess access) = 0;

  // The attribute word of the entry `name` of the folder itself, a link not
  // followed (kAttrReparsePoint); kInvalidAttributes when there is no such
  // entry, or it is pending deletion (it goes with the last handle open on
  // it and can't be opened any more); nothing when that can't be told.
  virtual std::optional<uint32_t> EntryAttributes(FolderHandle folder, const std::u16string& name) = 0;

  // Creates the file `name` in the folder for reading and writing with no
  // sharing, only when no entry of that name exists in any form: an existing
  // file, folder or link (dangling or not) makes it fail, and is neither
  // opened nor followed.
  virtual FileHandle CreateNewFile(FolderHandle folder, const std::u16string& name) = 0;

  // Renames the closed file `from` of the folder to `to`, replacing the entry
  // `to` itself, in one atomic step (a link there is replaced, its target
  // untouched); returns once the change is on the disk. False, with both
  // untouched, when it can't: `to` is a folder or, on Windows, held open; a
  // transient lock makes it fail too (LastError tells). When only making it
  // durable failed, `to` may already name the new file.
  virtual bool RenameInFolder(FolderHandle folder, const std::u16string& from, const std::u16string& to) = 0;

  // The full path by which the system knows an open folder, links resolved
  // (GetFinalPathNameByHandle, /proc/self/fd). Nothing when it can't tell.
  virtual std::optional<std::u16string> FolderPath(FolderHandle folder) = 0;

  // Opens the entry `name` of the folder for `use`, a link not followed
  // where the system allows it, and tells what it opened (see OpenedEntry).
  // Nothing when there is no such entry (LastError tells), or it is no plain
  // file for kRead, or a folder for kRemove.
  virtual std::optional<OpenedEntry> OpenEntry(FolderHandle folder, const std::u16string& name, EntryUse use) = 0;

  // The first `limit` bytes of an entry opened for kRead, all of it when it
  // is shorter. Nothing when it can't be read.
  virtual std::optional<std::string> ReadEntry(EntryHandle entry, size_t limit) = 0;

  // Removes what an entry opened for kRemove opened, and its name goes at
  // once: by POSIX semantics where the system has them; else the entry is
  // renamed to `aside` in its folder first and goes itself once the last
  // handle on it closes (a reader that shares deletion may hold it). False
  // when it is read-only unless `even_read_only`, or when the name no longer
  // leads to what was opened. Some systems report a removal that did not
  // happen: callers look again.
  virtual bool RemoveEntry(EntryHandle entry, bool even_read_only, const std::u16string& aside) noexcept = 0;

  virtual void CloseEntry(EntryHandle entry) noexcept = 0;

  // Whether a failure with this error may pass by itself in a moment: a
  // sharing or lock violation, or access denied, as antivirus, indexers and
  // backup agents cause on Windows when they hold a fresh file open.
  virtual bool IsTransient(uint32_t error) = 0;

  // Whether a failure with this error means that the name, or a folder on
  // its way, does not exist.
  virtual bool IsMissing(uint32_t error) = 0;

  // Waits; a random number, for a name nobody can have prepared and for the
  // jitter of waits.
  virtual void Sleep(uint32_t milliseconds) = 0;
  virtual uint64_t Random() = 0;

  // Opens the file for appending, shared with other readers and appenders,
  // and creates it when missing, beginning with `start`: a new file appears
  // whole with those bytes, so that of runs creating it at once one does
  // and the others append after them. No folder is created. Without
  // `follow_link` a link at the file's own name is not followed: the open
  // fails. Nothing on failure.
  virtual std::optional<FileHandle> OpenAppend(const std::u16string& path, bool follow_link,
                                               const std::string& start) = 0;

  // The machine's registry, HKEY_LOCAL_MACHINE in its 64-bit view; `key`
  // is a path below it ("SOFTWARE\\Autodesk\\Revit"). The names of a key's
  // subkeys, in the system's order; nothing when the key is missing or
  // can't be read.
  virtual std::optional<std::vector<std::u16string>> RegistrySubkeys(const std::u16string& key) = 0;
  // A value of a key as text: REG_SZ as it stands, REG_EXPAND_SZ with its
  // environment variables expanded; nothing when it is missing or of
  // another type (LastError: missing) or can't be read (LastError: why). POSIX has no registry: a folder tree named by
  // the variable KORVANE_REGISTRY stands in for it, a key a folder and a
  // value a file of its name holding its UTF-8 text (REG_SZ), or of its
  // name and ".expand" (REG_EXPAND_SZ, with %VARIABLE% expanded).
  virtual std::optional<std::u16string> RegistryValue(const std::u16string& key, const std::u16string& name) = 0;

  // The system's error number of the last call that failed on this thread
  // (GetLastError, errno), and its message in one line.
  virtual uint32_t LastError() = 0;
  virtual std::u16string ErrorMessage(uint32_t error) = 0;

  // The local date and time now.
  virtual LocalTime Now() = 0;

  // Writes up to `size` bytes at the file's end; *written tells how many were
  // taken, which may be fewer, or none. False on failure.
  virtual bool WriteFile(FileHandle file, const char* data, uint32_t size,
                         uint32_t* written) = 0;

  // Makes everything written to the file durable: it returns once the bytes
  // are on the disk. False on failure.
  virtual bool FlushFile(FileHandle file) = 0;

  // Closes the file; the handle is gone whatever the result. False when the
  // system reports a failure of the close.
  virtual bool CloseFile(FileHandle file) noexcept = 0;

  // Hands the executable text of every process that runs now to `each`,
  // from the first to the last. False, with nothing handed over, when no
  // snapshot of the processes can be taken.
  using ProcessEntry = std::function<void(const std::u16string& executable)>;
  virtual bool ListProcesses(const ProcessEntry& each) = 0;

  // Writes text to standard output, converted to the console's code page
  // (a console) or the system's ANSI code page (a file or pipe; UTF-8 on
  // POSIX). False when there is no standard output or it refuses the text.
  virtual bool WriteStdout(const std::u16string& text) = 0;

  // Ends the process with this exit code.
  [[noreturn]] virtual void Exit(int code) = 0;
};

// The platform of the machine the program was built for.
Platform& System();

}  // namespace platform

#endif  // KORVANE_PLATFORM_PLATFORM_H_
