// The platform on Windows: each operation through the Windows API function
// that the contract names.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <winternl.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "platform/platform.h"

namespace platform {
namespace {

// The entry's size field must be the structure's size in this build: 556 in
// a 32-bit program, 568 in a 64-bit one. Windows refuses any other.
static_assert(sizeof(PROCESSENTRY32W) == (sizeof(void*) == 8 ? 568 : 556),
              "unexpected size of the process entry");

const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

// The one conversion of a path to the system's form. Windows refuses a path
// of MAX_PATH units or more in a program that is not long-path aware; Wine
// does not, so the limit is held here, and the scan's depth bound is the
// same on both. A refused path is nullptr, with the error set.
const wchar_t* SystemPath(const std::u16string& path) {
  if (path.size() >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  return Wide(path);
}

std::u16string Text(const wchar_t* text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

// Closes a handle when it goes out of scope.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() {
    if (valid()) CloseHandle(handle_);
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  HANDLE release() {
    const HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }

 private:
  HANDLE handle_;
};

HANDLE OpenForReading(const std::u16string& path) {
  const wchar_t* native = SystemPath(path);
  if (native == nullptr) return INVALID_HANDLE_VALUE;
  return CreateFileW(native, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Operations relative to a folder handle go through ntdll: the Win32 file
// functions take whole paths only. Each names one entry of the folder.
class RelativeName {
 public:
  RelativeName(HANDLE folder, const std::u16string& name, PSECURITY_DESCRIPTOR security = nullptr) {
    name_.Buffer = const_cast<PWSTR>(Wide(name));
    name_.Length = name_.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    InitializeObjectAttributes(&attributes_, &name_, OBJ_CASE_INSENSITIVE, folder, security);
  }
  POBJECT_ATTRIBUTES get() { return &attributes_; }

 private:
  UNICODE_STRING name_;
  OBJECT_ATTRIBUTES attributes_;
};

// Program Files' access, protected from what the folder above allows:
// SYSTEM, Administrators and TrustedInstaller full control, Users read and
// execute, each for the folder, its subfolders and files.
constexpr wchar_t kAdministratorsOnly[] =
    L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"
    L"(A;OICI;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)(A;OICI;0x1200a9;;;BU)";

// A single name: no separator, not "." or "..", and short enough for the
// system's name field.
bool IsEntryName(const std::u16string& name) {
  return !name.empty() && name.size() < MAX_PATH && name != u"." && name != u".." &&
         name.find_first_of(u"\\/") == std::u16string::npos;
}

// Sets the thread's last error from an NT status, as the Win32 functions do.
bool Succeeded(NTSTATUS status) {
  if (status >= 0) return true;
  SetLastError(RtlNtStatusToDosError(status));
  return false;
}

#ifndef STATUS_DELETE_PENDING
#define STATUS_DELETE_PENDING ((NTSTATUS)0xC0000056L)
#endif

// Opens the entry `name` of a folder itself (a link is not followed) with
// the given access and options; nullptr on failure. A name pending deletion
// is no entry any more: ERROR_FILE_NOT_FOUND.
HANDLE OpenRelative(HANDLE folder, const std::u16string& name, ACCESS_MASK access, ULONG share, ULONG options) {
  if (!IsEntryName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  RelativeName relative(folder, name);
  IO_STATUS_BLOCK io;
  HANDLE handle = nullptr;
  const NTSTATUS status = NtCreateFile(&handle, access | SYNCHRONIZE, relative.get(), &io, nullptr, 0, share,
                                       FILE_OPEN, options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT,
                                       nullptr, 0);
  if (status == STATUS_DELETE_PENDING) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (!Succeeded(status)) return nullptr;
  return handle;
}

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The full path the system knows an open handle by: "\\?\C:\...".
std::optional<std::u16string> FinalPath(HANDLE handle) {
  std::vector<wchar_t> buffer(MAX_PATH + 8);
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), n);
    buffer.resize(n + 1);
  }
}

// Whether an administrator owns what the handle opened: the Administrators
// group, SYSTEM or TrustedInstaller.
bool OwnedByAdministrator(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool trusted = IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || IsWellKnownSid(owner, WinLocalSystemSid);
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID installer = nullptr;
  if (!trusted && AllocateAndInitializeSid(&nt, 6, 80, 956008885, 3418522649, 1831038044, 1853292631, 2271478464,
                                           0, 0, &installer)) {
    trusted = EqualSid(owner, installer);
    FreeSid(installer);
  }
  LocalFree(descriptor);
  return trusted;
}

// Whether what a handle opened belongs to the user with the SID `owner`.
bool OwnedBy(HANDLE handle, const std::u16string& owner) {
  PSID wanted = nullptr;
  if (!ConvertStringSidToSidW(Wide(owner), &wanted)) return false;
  PSID found = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const bool owned = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &found, nullptr, nullptr,
                                     nullptr, &descriptor) == ERROR_SUCCESS &&
                     EqualSid(found, wanted);
  LocalFree(descriptor);
  LocalFree(wanted);
  return owned;
}

// The attribute word of an open handle, or kInvalidAttributes.
uint32_t HandleAttributes(HANDLE handle) {
  FILE_BASIC_INFORMATION info;
  IO_STATUS_BLOCK io;
  if (!Succeeded(NtQueryInformationFile(handle, &io, &info, sizeof info, FileBasicInformation))) {
    return kInvalidAttributes;
  }
  return info.FileAttributes;
}

// The process-list functions, looked up by name in kernel32 at first use.
struct Toolhelp {
  using Snapshot = HANDLE(WINAPI*)(DWORD, DWORD);
  using Walk = BOOL(WINAPI*)(HANDLE, LPPROCESSENTRY32W);
  Snapshot create_snapshot = nullptr;
  Walk first = nullptr;
  Walk next = nullptr;

  static const Toolhelp& Get() {
    static const Toolhelp toolhelp = Load();
    return toolhelp;
  }

 private:
  static Toolhelp Load() {
    Toolhelp t;
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (kernel32 == nullptr) return t;
    t.create_snapshot = reinterpret_cast<Snapshot>(
        reinterpret_cast<void*>(GetProcAddress(kernel32, "CreateToolhelp32Snapshot")));
    t.first = reinterpret_cast<Walk>(reinterpret_cast<void*>(GetProcAddress(kernel32, "Process32FirstW")));
    t.next = reinterpret_cast<Walk>(reinterpret_cast<void*>(GetProcAddress(kernel32, "Process32NextW")));
    return t;
  }
};

class Win32Platform : public Platform {
 public:
  std::u16string CommandLine() override { return Text(GetCommandLineW()); }

  std::u16string OwnExecutablePath() override {
    // A longer path than the buffer is cut to fit; grow until it fits whole.
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
      const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (n == 0) return std::u16string();
      if (n < buffer.size() - 1) return Text(buffer.data());
      if (buffer.size() >= 0x10000) return std::u16string();
      buffer.resize(buffer.size() * 2);
    }
  }

  std::optional<std::u16string> LongPathName(const std::u16string& path) override {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
      const wchar_t* native = SystemPath(path);
      if (native == nullptr) return std::nullopt;
      const DWORD n = GetLongPathNameW(native, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (n == 0) return std::nullopt;
      if (n < buffer.size()) return Text(buffer.data());
      buffer.resize(n + 1);  // n is the size it needs, its NUL included
    }
  }

  bool SlashIsRoot() override { return false; }

  std::optional<std::u16string> SpecialFolderPath(int csidl) override {
    wchar_t buffer[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, buffer, csidl, FALSE)) return std::nullopt;
    return Text(buffer);
  }

  uint32_t FileAttributes(const std::u16string& path) override {
    const wchar_t* native = SystemPath(path);
    return native == nullptr ? kInvalidAttributes : GetFileAttributesW(native);
  }

  bool CanOpenTarget(const std::u16string& path) override {
    return ScopedHandle(OpenForReading(path)).valid();
  }

  bool GetFolderId(const std::u16string& path, FolderId* id) override {
    ScopedHandle folder(OpenForReading(path));
    BY_HANDLE_FILE_INFORMATION info;
    if (!folder.valid() || !GetFileInformationByHandle(folder.get(), &info)) return false;
    id->volume = info.dwVolumeSerialNumber;
    id->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
  }

  bool ListFolder(const std::u16string& folder, const ListEntry& each) override {
    const std::u16string pattern = folder + (!folder.empty() && folder.back() == u'\\' ? u"*" : u"\\*");
    const wchar_t* native = SystemPath(pattern);
    if (native == nullptr) return false;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(native, &data);
    // A folder without entries, not even "." (a drive's root), is listed.
    if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    struct Closer {
      HANDLE find;
      ~Closer() { FindClose(find); }
    } closer{find};
    do {
      each(Text(data.cFileName), data.dwFileAttributes);
    } while (FindNextFileW(find, &data));
    return GetLastError() == ERROR_NO_MORE_FILES;
  }

  std::optional<FolderHandle> OpenFolder(const std::u16string& path) override {
    const wchar_t* native = SystemPath(path);
    if (native == nullptr) return std::nullopt;
    HANDLE folder = CreateFileW(native, FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return std::nullopt;
    if (!(HandleAttributes(folder) & FILE_ATTRIBUTE_DIRECTORY)) {
      CloseHandle(folder);
      SetLastError(ERROR_DIRECTORY);
      return std::nullopt;
    }
    return reinterpret_cast<FolderHandle>(folder);
  }

  std::optional<FolderHandle> OpenSubfolder(FolderHandle parent, const std::u16string& name, bool follow_trusted,
                                            const std::u16string& owner) override {
    HANDLE folder = OpenRelative(reinterpret_cast<HANDLE>(parent), name,
                              FILE_LIST_DIRECTORY | FILE_TRAVERSE | (follow_trusted ? READ_CONTROL : 0), kShareAll,
                              FILE_DIRECTORY_FILE);
    if (folder == nullptr) return std::nullopt;
    // A junction or link opened as itself is no folder to work in, unless
    // an administrator put it there, or it leads to the owner's own folder.
    if (HandleAttributes(folder) & FILE_ATTRIBUTE_REPARSE_POINT) {
      const bool trusted = follow_trusted && OwnedByAdministrator(folder);
      CloseHandle(folder);
      if (!trusted && owner.empty()) {
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return std::nullopt;
      }
      RelativeName relative(reinterpret_cast<HANDLE>(parent), name);
      IO_STATUS_BLOCK io;
      if (!Succeeded(NtCreateFile(&folder, FILE_LIST_DIRECTORY | FILE_TRAVERSE | READ_CONTROL | SYNCHRONIZE,
                                  relative.get(), &io, nullptr, 0, kShareAll, FILE_OPEN,
                                  FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0))) {
        return std::nullopt;
      }
      // The owner's, as opened: a link swapped meanwhile leads here too.
      if (!trusted && !OwnedBy(folder, owner)) {
        CloseHandle(folder);
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return std::nullopt;
      }
    }
    return reinterpret_cast<FolderHandle>(folder);
  }

  std::optional<std::u16string> ProfileOwner(const std::u16string& sid, FolderHandle) override {
    PSID parsed = nullptr;
    if (!ConvertStringSidToSidW(Wide(sid), &parsed)) return std::nullopt;
    LocalFree(parsed);
    return sid;
  }

  void CloseFolder(FolderHandle folder) noexcept override { CloseHandle(reinterpret_cast<HANDLE>(folder)); }

  std::optional<uint32_t> EntryAttributes(FolderHandle folder, const std::u16string& name) override {
    ScopedHandle entry(OpenRelative(reinterpret_cast<HANDLE>(folder), name, FILE_READ_ATTRIBUTES, kShareAll, 0));
    if (!entry.valid()) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) return kInvalidAttributes;
      return std::nullopt;
    }
    const uint32_t attributes = HandleAttributes(entry.get());
    if (attributes == kInvalidAttributes) return std::nullopt;
    // Where the system still opens a name pending deletion (Wine does), the
    // handle tells it.
    FILE_STANDARD_INFORMATION standard;
    IO_STATUS_BLOCK io;
    if (NtQueryInformationFile(entry.get(), &io, &standard, sizeof standard, FileStandardInformation) >= 0 &&
        standard.DeletePending) {
      return kInvalidAttributes;
    }
    return attributes;
  }

  FileHandle CreateNewFile(FolderHandle folder, const std::u16string& name) override {
    if (!IsEntryName(name)) {
      SetLastError(ERROR_INVALID_NAME);
      return kInvalidFile;
    }
    RelativeName relative(reinterpret_cast<HANDLE>(folder), name);
    IO_STATUS_BLOCK io;
    HANDLE file = nullptr;
    // FILE_CREATE fails on any existing entry, a link included, unopened.
    if (!Succeeded(NtCreateFile(&file, GENERIC_READ | GENERIC_WRITE | DELETE | SYNCHRONIZE, relative.get(), &io,
                                nullptr, FILE_ATTRIBUTE_NORMAL, 0, FILE_CREATE,
                                FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT,
                                nullptr, 0))) {
      return kInvalidFile;
    }
    return reinterpret_cast<FileHandle>(file);
  }

  bool RenameInFolder(FolderHandle folder, const std::u16string& from, const std::u16string& to) override {
    if (!IsEntryName(to)) {
      SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    ScopedHandle file(OpenRelative(reinterpret_cast<HANDLE>(folder), from, DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                FILE_NON_DIRECTORY_FILE));
    if (!file.valid()) return false;
    std::vector<char> buffer(sizeof(FILE_RENAME_INFORMATION) + to.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = reinterpret_cast<HANDLE>(folder);
    rename->FileNameLength = static_cast<ULONG>(to.size() * sizeof(wchar_t));
    std::copy(to.begin(), to.end(), reinterpret_cast<char16_t*>(rename->FileName));
    IO_STATUS_BLOCK io;
    return Succeeded(NtSetInformationFile(file.get(), &io, rename, static_cast<ULONG>(buffer.size()),
                                          FileRenameInformation));
  }

  std::optional<std::u16string> FolderPath(FolderHandle folder) override {
    return FinalPath(reinterpret_cast<HANDLE>(folder));
  }

  std::optional<OpenedEntry> OpenEntry(FolderHandle folder, const std::u16string& name, EntryUse use) override {
    const ACCESS_MASK access =
        use == EntryUse::kRead ? FILE_READ_DATA | FILE_READ_ATTRIBUTES : DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
    HANDLE entry = OpenRelative(reinterpret_cast<HANDLE>(folder), name, access, kShareAll,
                                       FILE_NON_DIRECTORY_FILE);
    if (entry == nullptr) return std::nullopt;
    ScopedHandle owned(entry);
    // Read only a file on the disk: a link, pipe or device of that name is
    // refused before anything could block on it.
    if (use == EntryUse::kRead &&
        ((HandleAttributes(entry) & FILE_ATTRIBUTE_REPARSE_POINT) || GetFileType(entry) != FILE_TYPE_DISK)) {
      SetLastError(ERROR_CANT_ACCESS_FILE);
      return std::nullopt;
    }
    std::optional<std::u16string> path = FinalPath(entry);
    if (!path) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(entry, &info)) return std::nullopt;
    const bool plain = !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
                       GetFileType(entry) == FILE_TYPE_DISK;
    entry_folders_[entry] = reinterpret_cast<HANDLE>(folder);
    return OpenedEntry{reinterpret_cast<EntryHandle>(owned.release()), std::move(*path), plain,
                       static_cast<uint32_t>(info.nNumberOfLinks)};
  }

  std::optional<std::string> ReadEntry(EntryHandle entry, size_t limit) override {
    std::string bytes;
    char buffer[4096];
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(reinterpret_cast<HANDLE>(entry), buffer, sizeof buffer, &n, nullptr)) return std::nullopt;
      if (n == 0) return bytes;
      bytes.append(buffer, std::min(static_cast<size_t>(n), limit - bytes.size()));
      if (bytes.size() == limit) return bytes;
    }
  }

  bool RemoveEntry(EntryHandle entry, bool even_read_only, const std::u16string& aside) noexcept override {
    const HANDLE handle = reinterpret_cast<HANDLE>(entry);
    const uint32_t attributes = HandleAttributes(handle);
    if (attributes == kInvalidAttributes) return false;
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      if (!even_read_only) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
      }
      // Windows removes no read-only file: the attribute goes first.
      FILE_BASIC_INFORMATION basic = {};
      basic.FileAttributes = (attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
      IO_STATUS_BLOCK io;
      if (!Succeeded(NtSetInformationFile(handle, &io, &basic, sizeof basic, FileBasicInformation))) return false;
    }
    // POSIX semantics where the system has them: the name goes now, even
    // while a reader that shares deletion holds the file.
    constexpr FILE_INFORMATION_CLASS kDispositionEx = static_cast<FILE_INFORMATION_CLASS>(64);
    constexpr ULONG kDelete = 0x1, kPosixSemantics = 0x2;
    ULONG flags = kDelete | kPosixSemantics;
    IO_STATUS_BLOCK io;
    const NTSTATUS status = NtSetInformationFile(handle, &io, &flags, sizeof flags, kDispositionEx);
    if (status >= 0) return true;
    if (status != static_cast<NTSTATUS>(0xC0000003L) /* invalid info class */ &&
        status != static_cast<NTSTATUS>(0xC0000002L) /* not implemented */ &&
        status != static_cast<NTSTATUS>(0xC000000DL) /* invalid parameter */ &&
        status != static_cast<NTSTATUS>(0xC00000BBL) /* not supported */) {
      return Succeeded(status);
    }
    // Without them (older Windows, Wine 8) the name would stay, pending
    // deletion, while a reader holds the file: it goes aside first.
    const auto folder = entry_folders_.find(handle);
    if (folder != entry_folders_.end() && IsEntryName(aside)) {
      try {
        std::vector<char> buffer(sizeof(FILE_RENAME_INFORMATION) + aside.size() * sizeof(wchar_t));
        auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
        rename->ReplaceIfExists = FALSE;
        rename->RootDirectory = folder->second;
        rename->FileNameLength = static_cast<ULONG>(aside.size() * sizeof(wchar_t));
        std::copy(aside.begin(), aside.end(), reinterpret_cast<char16_t*>(rename->FileName));
        NtSetInformationFile(handle, &io, rename, static_cast<ULONG>(buffer.size()), FileRenameInformation);
      } catch (...) {  // no memory: the name goes with the last handle
      }
    }
    FILE_DISPOSITION_INFORMATION disposition = {TRUE};
    return Succeeded(NtSetInformationFile(handle, &io, &disposition, sizeof disposition, FileDispositionInformation));
  }

  void CloseEntry(EntryHandle entry) noexcept override {
    entry_folders_.erase(reinterpret_cast<HANDLE>(entry));
    CloseHandle(reinterpret_cast<HANDLE>(entry));
  }

  bool IsTransient(uint32_t error) override {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
  }

  bool IsMissing(uint32_t error) override { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

  void Sleep(uint32_t milliseconds) override { ::Sleep(milliseconds); }

  uint64_t Random() override {
    // Enough to make a name no other process can foresee; not a key.
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    uint64_t x = static_cast<uint64_t>(counter.QuadPart) ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^
                 ((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime) ^ ++random_calls_;
    // splitmix64, to spread the bits.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
  }

  std::optional<FileHandle> OpenAppend(const std::u16string& path, bool follow_link,
                                       const std::string& start) override {
    const wchar_t* native = SystemPath(path);
    if (native == nullptr) return std::nullopt;
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    // A new file is created without write sharing and filled with `start`
    // before anyone else may append: the others wait for it a moment.
    HANDLE file = CreateFileW(native, FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ, nullptr, CREATE_NEW, flags,
                              nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD n = 0;
      const bool whole = start.empty() || (::WriteFile(file, start.data(), static_cast<DWORD>(start.size()), &n,
                                                       nullptr) && n == start.size());
      const DWORD error = GetLastError();
      CloseHandle(file);
      if (!whole) {
        SetLastError(error == ERROR_SUCCESS ? ERROR_WRITE_FAULT : error);
        return std::nullopt;
      }
    } else if (GetLastError() != ERROR_FILE_EXISTS) {
      return std::nullopt;
    }
    for (int attempt = 0;; ++attempt) {
      file = CreateFileW(native, FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, flags, nullptr);
      if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION || attempt == 100) break;
      ::Sleep(10);
    }
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info) ||
        (!follow_link && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
      const DWORD error = GetLastError();
      CloseHandle(file);
      SetLastError(error == ERROR_SUCCESS ? ERROR_CANT_ACCESS_FILE : error);
      return std::nullopt;
    }
    return reinterpret_cast<FileHandle>(file);
  }

  std::optional<FolderHandle> CreateSubfolder(FolderHandle parent, const std::u16string& name,
                                              FolderAccess access) override {
    if (!IsEntryName(name)) {
      SetLastError(ERROR_INVALID_NAME);
      return std::nullopt;
    }
    // Set as the folder is made, so that no moment exists in which a user
    // could put a file in it.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (access == FolderAccess::kAdministrators &&
        !ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdministratorsOnly, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
      return std::nullopt;
    }
    struct Freed {
      PSECURITY_DESCRIPTOR descriptor;
      ~Freed() { LocalFree(descriptor); }
    } freed{descriptor};
    RelativeName relative(reinterpret_cast<HANDLE>(parent), name, descriptor);
    IO_STATUS_BLOCK io;
    HANDLE folder = nullptr;
    // FILE_CREATE fails on any existing entry, a link included, unopened.
    if (!Succeeded(NtCreateFile(&folder, FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE, relative.get(), &io,
                                nullptr, FILE_ATTRIBUTE_NORMAL, kShareAll, FILE_CREATE,
                                FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr,
                                0))) {
      return std::nullopt;
    }
    return reinterpret_cast<FolderHandle>(folder);
  }

  std::optional<std::vector<std::u16string>> RegistrySubkeys(const std::u16string& key) override {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(key), 0, KEY_READ | KEY_WOW64_64KEY, &opened) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    std::vector<std::u16string> names;
    wchar_t name[256];  // a key's name has at most 255 characters
    for (DWORD i = 0;; ++i) {
      DWORD size = 256;
      const LONG result = RegEnumKeyExW(opened, i, name, &size, nullptr, nullptr, nullptr, nullptr);
      if (result == ERROR_NO_MORE_ITEMS) break;
      if (result != ERROR_SUCCESS) {
        RegCloseKey(opened);
        return std::nullopt;
      }
      names.emplace_back(reinterpret_cast<const char16_t*>(name), size);
    }
    RegCloseKey(opened);
    return names;
  }

  std::optional<std::u16string> RegistryValue(const std::u16string& key, const std::u16string& name) override {
    HKEY opened = nullptr;
    const LONG open = RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(key), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &opened);
    if (open != ERROR_SUCCESS) {
      SetLastError(static_cast<DWORD>(open));  // the registry's functions return their error
      return std::nullopt;
    }
    DWORD type = 0;
    // A path fits the first buffer: one call, most of the time.
    std::vector<wchar_t> data(MAX_PATH + 2, L'\0');
    DWORD size = static_cast<DWORD>((data.size() - 2) * sizeof(wchar_t));
    LONG result = RegQueryValueExW(opened, Wide(name), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    while (result == ERROR_MORE_DATA) {
      data.assign(size / sizeof(wchar_t) + 2, L'\0');
      result = RegQueryValueExW(opened, Wide(name), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    }
    RegCloseKey(opened);
    if (result != ERROR_SUCCESS) {
      SetLastError(static_cast<DWORD>(result));
      return std::nullopt;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
      SetLastError(ERROR_FILE_NOT_FOUND);  // no text of that name
      return std::nullopt;
    }
    // The stored text may or may not end in a NUL.
    std::u16string text(reinterpret_cast<const char16_t*>(data.data()), size / sizeof(wchar_t));
    text = text.substr(0, text.find(u'\0'));
    if (type == REG_SZ) return text;
    const DWORD needed = ExpandEnvironmentStringsW(Wide(text), nullptr, 0);
    if (needed == 0) return std::nullopt;
    std::vector<wchar_t> expanded(needed + 1);
    if (ExpandEnvironmentStringsW(Wide(text), expanded.data(), needed + 1) == 0) return std::nullopt;
    return Text(expanded.data());
  }

  uint32_t LastError() override { return GetLastError(); }

  std::u16string ErrorMessage(uint32_t error) override {
    wchar_t buffer[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, 512, nullptr);
    // One line: the system's message ends in CR LF.
    while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n' || buffer[n - 1] == L' ')) --n;
    return std::u16string(reinterpret_cast<const char16_t*>(buffer), n);
  }

  LocalTime Now() override {
    FILETIME utc, local;
    GetSystemTimeAsFileTime(&utc);
    SYSTEMTIME utc_time, time;
    FileTimeToSystemTime(&utc, &utc_time);
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc_time, &time)) time = utc_time;
    SystemTimeToFileTime(&time, &local);
    const auto ticks = [](const FILETIME& t) {
      return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    // 100 ns ticks, rounded to whole minutes.
    const int64_t offset = (ticks(local) - ticks(utc)) / 10000000;
    return {time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond,
            static_cast<int>((offset + (offset < 0 ? -30 : 30)) / 60)};
  }

  bool WriteFile(FileHandle file, const char* data, uint32_t size, uint32_t* written) override {
    DWORD n = 0;
    if (!::WriteFile(reinterpret_cast<HANDLE>(file), data, size, &n, nullptr)) return false;
    *written = n;
    return true;
  }

  bool FlushFile(FileHandle file) override { return FlushFileBuffers(reinterpret_cast<HANDLE>(file)) != 0; }

  bool CloseFile(FileHandle file) noexcept override { return CloseHandle(reinterpret_cast<HANDLE>(file)) != 0; }

  bool ListProcesses(const ProcessEntry& each) override {
    const Toolhelp& toolhelp = Toolhelp::Get();
    if (!toolhelp.create_snapshot || !toolhelp.first || !toolhelp.next) return false;
    ScopedHandle snapshot(toolhelp.create_snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return false;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = toolhelp.first(snapshot.get(), &entry); more;
         more = toolhelp.next(snapshot.get(), &entry)) {
      entry.szExeFile[MAX_PATH - 1] = L'\0';
      each(Text(entry.szExeFile));
    }
    return true;
  }

  bool WriteStdout(const std::u16string& text) override {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == INVALID_HANDLE_VALUE || out == nullptr) return false;
    const DWORD type = GetFileType(out);
    if (type == FILE_TYPE_UNKNOWN) return false;
    std::string bytes;
    if (!Convert(type == FILE_TYPE_CHAR ? GetConsoleOutputCP() : GetACP(), text, &bytes)) return false;
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      DWORD n = 0;
      if (!::WriteFile(out, data, static_cast<DWORD>(left), &n, nullptr) || n == 0) return false;
      data += n;
      left -= n;
    }
    return true;
  }

  [[noreturn]] void Exit(int code) override { ExitProcess(static_cast<UINT>(code)); }

 private:
  uint64_t random_calls_ = 0;
  std::map<HANDLE, HANDLE> entry_folders_;  // each open entry's folder

  static bool Convert(UINT code_page, const std::u16string& text, std::string* out) {
    out->clear();
    if (text.empty()) return true;
    const int size = static_cast<int>(text.size());
    const int n = WideCharToMultiByte(code_page, 0, Wide(text), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return false;
    out->resize(n);
    return WideCharToMultiByte(code_page, 0, Wide(text), size, &(*out)[0], n, nullptr, nullptr) == n;
  }
};

}  // namespace

Platform& System() {
  static Win32Platform platform;
  return platform;
}

}  // namespace platform
