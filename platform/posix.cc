// The platform on POSIX systems, presenting the Windows model of the machine:
// "\" in paths, attribute words, "." and ".." in listings, the 260-unit path
// limit, and the exit code's low 8 bits as the exit status.
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>

#include "platform/platform.h"
#include "platform/unicode.h"

namespace platform {
namespace {

constexpr size_t kMaxPath = 260;

// The one conversion of a path to the system's form, and the one place of
// Windows' length rule: a path of 260 units or more is refused (ENAMETOOLONG).
std::optional<std::string> ToNative(const std::u16string& path) {
  if (path.size() >= kMaxPath) {
    errno = ENAMETOOLONG;
    return std::nullopt;
  }
  std::string out = NameToNative(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::u16string FromNative(const std::string& path) {
  std::u16string out = NameFromNative(path);
  for (char16_t& c : out) {
    if (c == u'/') c = u'\\';
  }
  return out;
}

// A single name: no separator, not "." or "..".
bool IsEntryName(const std::u16string& name) {
  if (name.empty() || name == u"." || name == u".." || name.find_first_of(u"\\/") != std::u16string::npos) {
    errno = EINVAL;
    return false;
  }
  return true;
}

// The bytes of `fd` up to its end or `limit`; nothing on a read error.
std::optional<std::string> ReadUpTo(int fd, size_t limit) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return bytes;
    bytes.append(buffer, std::min(static_cast<size_t>(n), limit - bytes.size()));
    if (bytes.size() == limit) return bytes;
  }
}

// The whole file at `path`; nothing when it can't be opened or read, as when
// a process ends while its entry below /proc is read.
std::optional<std::string> ReadWhole(const char* path) {
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) close(fd);
    }
  } file{open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) return std::nullopt;
  return ReadUpTo(file.fd, std::string::npos);
}

bool NeedsQuotes(const std::u16string& word) {
  if (word.empty()) return true;
  for (char16_t c : word) {
    if (c >= 0x01 && c <= 0x20) return true;
  }
  return false;
}

// A file without any write permission carries the read-only bit, also for
// root, who could write it anyway; so does one this user may not write.
bool IsReadOnly(const std::string& path, const struct stat& st) {
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || access(path.c_str(), W_OK) != 0;
}

// The attribute word of an entry: `st` describes what it names (a link's
// target, when it is a link that resolves).
uint32_t AttributesOf(const std::string& name, const std::string& path, const struct stat& st,
                      bool is_link) {
  uint32_t attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= kAttrDirectory;
  if (is_link) attributes |= kAttrReparsePoint;
  if (name.size() > 1 && name[0] == '.' && name != "..") attributes |= kAttrHidden;
  if (!S_ISDIR(st.st_mode) && IsReadOnly(path, st)) attributes |= kAttrReadOnly;
  return attributes;
}

std::string LastComponent(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.find_last_of('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

class PosixPlatform : public Platform {
 public:
  // A closed standard output (a reader gone: `| head`, a detection script
  // that stopped listening) is no reason to stop: the run goes on, and its
  // exit code still says what happened. Windows has no such signal.
  PosixPlatform() { std::signal(SIGPIPE, SIG_IGN); }

  std::u16string CommandLine() override {
    const std::string raw = ReadWhole("/proc/self/cmdline").value_or("");
    std::u16string line;
    size_t start = 0;
    while (start < raw.size()) {
      size_t end = raw.find('\0', start);
      if (end == std::string::npos) end = raw.size();
      const std::u16string word = Utf8ToUtf16(raw.substr(start, end - start));
      if (!line.empty()) line += u' ';
      line += NeedsQuotes(word) ? u"\"" + word + u"\"" : word;
      start = end + 1;
    }
    return line;
  }

  std::u16string OwnExecutablePath() override {
    std::string buffer(256, '\0');
    for (;;) {
      const ssize_t n = readlink("/proc/self/exe", &buffer[0], buffer.size());
      if (n < 0) return std::u16string();
      if (static_cast<size_t>(n) < buffer.size()) return FromNative(buffer.substr(0, n));
      buffer.resize(buffer.size() * 2);
    }
  }

  // POSIX has no short names.
  std::optional<std::u16string> LongPathName(const std::u16string& path) override {
    const std::optional<std::string> native = ToNative(path);
    struct stat st;
    if (!native || lstat(native->c_str(), &st) != 0) return std::nullopt;
    return path;
  }

  bool SlashIsRoot() override { return true; }

  // The folders Windows keeps in its shell come from the variables that name
  // them in a Windows environment.
  std::optional<std::u16string> SpecialFolderPath(int csidl) override {
    const char* variable = csidl == kCsidlAppData         ? "APPDATA"
                           : csidl == kCsidlCommonAppData ? "PROGRAMDATA"
                           : csidl == kCsidlProgramFiles  ? "PROGRAMFILES"
                                                          : nullptr;
    const char* value = variable ? std::getenv(variable) : nullptr;
    if (value == nullptr || *value == '\0') return std::nullopt;
    const std::u16string found = FromNative(value);
    if (!ToNative(found)) return std::nullopt;
    return found;
  }

  uint32_t FileAttributes(const std::u16string& path) override {
    const std::optional<std::string> converted = ToNative(path);
    if (!converted) return kInvalidAttributes;
    const std::string& native = *converted;
    struct stat st;
    if (lstat(native.c_str(), &st) != 0) return kInvalidAttributes;
    const bool is_link = S_ISLNK(st.st_mode);
    if (is_link && stat(native.c_str(), &st) != 0) st.st_mode = S_IFLNK;  // dangling
    return AttributesOf(LastComponent(native), native, st, is_link);
  }

  bool CanOpenTarget(const std::u16string& path) override {
    const std::optional<std::string> native = ToNative(path);
    if (!native) return false;
    const int fd = open(native->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
  }

  bool GetFolderId(const std::u16string& path, FolderId* id) override {
    const std::optional<std::string> native = ToNative(path);
    struct stat st;
    if (!native || stat(native->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    id->volume = static_cast<uint64_t>(st.st_dev);
    id->index = static_cast<uint64_t>(st.st_ino);
    return true;
  }

  bool ListFolder(const std::u16string& path, const ListEntry& each) override {
    const std::u16string pattern = path + (!path.empty() && path.back() == u'\\' ? u"*" : u"\\*");
    const std::optional<std::string> converted = ToNative(pattern);
    if (!converted) return false;
    const std::string folder = converted->substr(0, converted->size() - 1);
    const int dir_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return false;
    DIR* dir = fdopendir(dir_fd);
    if (dir == nullptr) {
      const int error = errno;
      close(dir_fd);
      errno = error;
      return false;
    }
    struct Closer {
      DIR* dir;
      ~Closer() { closedir(dir); }
    } closer{dir};
    for (;;) {
      errno = 0;
      const dirent* entry = readdir(dir);
      if (entry == nullptr) return errno == 0;
      const std::string name = entry->d_name;
      each(NameFromNative(name), EntryAttributes(dir_fd, folder, name, entry->d_type));
    }
  }

  std::optional<FolderHandle> OpenFolder(const std::u16string& path) override {
    const std::optional<std::string> native = ToNative(path);
    if (!native) return std::nullopt;
    const int fd = open(native->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return fd;
  }

  std::optional<FolderHandle> OpenSubfolder(FolderHandle parent, const std::u16string& name, bool follow_trusted,
                                            const std::u16string& owner) override {
    if (!IsEntryName(name)) return std::nullopt;
    const std::string native = NameToNative(name);
    int fd = openat(static_cast<int>(parent), native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && (follow_trusted || !owner.empty()) && (errno == ELOOP || errno == ENOTDIR)) {
      // Only root could have put a link of root's there.
      struct stat link;
      const int error = errno;
      if (fstatat(static_cast<int>(parent), native.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(link.st_mode)) {
        const bool trusted = follow_trusted && link.st_uid == 0;
        fd = openat(static_cast<int>(parent), native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        // The owner's, as opened: a link swapped meanwhile leads here too.
        struct stat target;
        if (trusted || (fstat(fd, &target) == 0 && Utf8ToUtf16(std::to_string(target.st_uid)) == owner)) return fd;
        close(fd);
        errno = error;
        return std::nullopt;
      }
      errno = error;
    }
    if (fd < 0) return std::nullopt;
    // A file system mounted there is refused as a junction is on Windows.
    struct stat inside, outside;
    if (fstat(fd, &inside) != 0 || fstat(static_cast<int>(parent), &outside) != 0 ||
        inside.st_dev != outside.st_dev) {
      close(fd);
      errno = EXDEV;
      return std::nullopt;
    }
    return fd;
  }

  std::optional<std::u16string> ProfileOwner(const std::u16string&, FolderHandle profile) override {
    struct stat st;
    if (fstat(static_cast<int>(profile), &st) != 0) return std::nullopt;
    return Utf8ToUtf16(std::to_string(st.st_uid));
  }

  void CloseFolder(FolderHandle folder) noexcept override { close(static_cast<int>(folder)); }

  std::optional<uint32_t> EntryAttributes(FolderHandle folder, const std::u16string& name) override {
    if (!IsEntryName(name)) return std::nullopt;
    const std::string native = NameToNative(name);
    struct stat st;
    if (fstatat(static_cast<int>(folder), native.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return kInvalidAttributes;
      return std::nullopt;
    }
    if (S_ISLNK(st.st_mode)) return kAttrReparsePoint;
    uint32_t attributes = S_ISDIR(st.st_mode) ? kAttrDirectory : 0;
    if (native.size() > 1 && native[0] == '.') attributes |= kAttrHidden;
    if (!S_ISDIR(st.st_mode)) {
      const bool writable = faccessat(static_cast<int>(folder), native.c_str(), W_OK, 0) == 0;
      if (!writable && errno == ENOENT) return kInvalidAttributes;  // gone meanwhile
      if (!writable || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= kAttrReadOnly;
    }
    return attributes;
  }

  FileHandle CreateNewFile(FolderHandle folder, const std::u16string& name) override {
    if (!IsEntryName(name)) return kInvalidFile;
    // O_EXCL fails on any existing entry, a dangling link included.
    const int fd = openat(static_cast<int>(folder), NameToNative(name).c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return fd < 0 ? kInvalidFile : fd;
  }

  bool RenameInFolder(FolderHandle folder, const std::u16string& from, const std::u16string& to) override {
    if (!IsEntryName(from) || !IsEntryName(to)) return false;
    const int fd = static_cast<int>(folder);
    if (renameat(fd, NameToNative(from).c_str(), fd, NameToNative(to).c_str()) != 0) return false;
    return fsync(fd) == 0;  // the rename is durable once the folder is
  }

  std::optional<std::u16string> FolderPath(FolderHandle folder) override { return FdPath(static_cast<int>(folder)); }

  std::optional<OpenedEntry> OpenEntry(FolderHandle folder, const std::u16string& name, EntryUse use) override {
    if (!IsEntryName(name)) return std::nullopt;
    const int dir_fd = static_cast<int>(folder);
    const std::string native = NameToNative(name);
    struct stat before;
    if (fstatat(dir_fd, native.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    int fd = -1;
    if (use == EntryUse::kRead) {
      // Only a plain file is opened, never blocking: a FIFO or device is
      // refused before any open.
      if (!S_ISREG(before.st_mode)) {
        errno = S_ISDIR(before.st_mode) ? EISDIR : EINVAL;
        return std::nullopt;
      }
      fd = openat(dir_fd, native.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } else {
      if (S_ISDIR(before.st_mode)) {
        errno = EISDIR;
        return std::nullopt;
      }
      fd = openat(dir_fd, native.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return std::nullopt;
    struct stat opened;
    if (fstat(fd, &opened) != 0 || opened.st_dev != before.st_dev || opened.st_ino != before.st_ino) {
      close(fd);
      errno = EAGAIN;  // swapped between the look and the open
      return std::nullopt;
    }
    std::optional<std::u16string> path = FdPath(fd);
    // The kernel marks a file removed since it was opened: it is gone.
    const std::u16string deleted = u" (deleted)";
    if (path && path->size() > deleted.size() &&
        path->compare(path->size() - deleted.size(), deleted.size(), deleted) == 0) {
      path.reset();
      errno = ENOENT;
    }
    if (!path) {
      const int error = errno;
      close(fd);
      errno = error;
      return std::nullopt;
    }
    entries_[fd] = Entry{dir_fd, native};
    return OpenedEntry{fd, std::move(*path), S_ISREG(opened.st_mode), static_cast<uint32_t>(opened.st_nlink)};
  }

  std::optional<std::string> ReadEntry(EntryHandle entry, size_t limit) override {
    return ReadUpTo(static_cast<int>(entry), limit);
  }

  // unlink takes the name at once: `aside` is not needed.
  bool RemoveEntry(EntryHandle entry, bool even_read_only, const std::u16string&) noexcept override {
    const auto it = entries_.find(static_cast<int>(entry));
    if (it == entries_.end()) {
      errno = EBADF;
      return false;
    }
    const int dir_fd = it->second.folder;
    const char* name = it->second.name.c_str();
    struct stat opened, now;
    if (fstat(static_cast<int>(entry), &opened) != 0) return false;
    if (fstatat(dir_fd, name, &now, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (now.st_dev != opened.st_dev || now.st_ino != opened.st_ino) {
      errno = ESTALE;  // the name leads elsewhere now
      return false;
    }
    // Windows removes no read-only file; a link goes itself.
    if (!even_read_only && !S_ISLNK(now.st_mode)) {
      if (faccessat(dir_fd, name, W_OK, 0) != 0) return false;  // EACCES, or ENOENT once it is gone
      if ((now.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        errno = EACCES;
        return false;
      }
    }
    return unlinkat(dir_fd, name, 0) == 0;
  }

  void CloseEntry(EntryHandle entry) noexcept override {
    entries_.erase(static_cast<int>(entry));
    close(static_cast<int>(entry));
  }

  // No share modes here: only a busy file passes by itself.
  bool IsTransient(uint32_t error) override { return error == EBUSY || error == ETXTBSY; }

  bool IsMissing(uint32_t error) override { return error == ENOENT || error == ENOTDIR; }

  void Sleep(uint32_t milliseconds) override {
    struct timespec wait = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
  }

  uint64_t Random() override {
    uint64_t value = 0;
    while (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value) && errno == EINTR) {
    }
    return value;
  }

  std::optional<FileHandle> OpenAppend(const std::u16string& path, bool follow_link,
                                       const std::string& start) override {
    const std::optional<std::string> native = ToNative(path);
    if (!native) return std::nullopt;
    const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
    int fd = open(native->c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
      if (!CreateWhole(*native, start) && errno != EEXIST) return std::nullopt;
      fd = open(native->c_str(), flags);  // created now, by this run or another
    }
    if (fd < 0) return std::nullopt;
    struct stat st;
    const bool stated = fstat(fd, &st) == 0;
    if (!stated || !S_ISREG(st.st_mode)) {
      const int error = stated ? EISDIR : errno;
      close(fd);
      errno = error;
      return std::nullopt;
    }
    return fd;
  }

  // Natively every folder made is 0755 at most (the umask may take more):
  // no other user may fill it.
  std::optional<FolderHandle> CreateSubfolder(FolderHandle parent, const std::u16string& name,
                                              FolderAccess) override {
    if (!IsEntryName(name)) return std::nullopt;
    const std::string native = NameToNative(name);
    if (mkdirat(static_cast<int>(parent), native.c_str(), 0755) != 0) return std::nullopt;
    // What was made, unless another put a link in its place meanwhile.
    const int fd = openat(static_cast<int>(parent), native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return fd;
  }

  std::optional<std::vector<std::u16string>> RegistrySubkeys(const std::u16string& key) override {
    const std::optional<std::string> folder = RegistryPath(key);
    if (!folder) return std::nullopt;
    DIR* dir = opendir(folder->c_str());
    if (dir == nullptr) return std::nullopt;
    struct Closer {
      DIR* dir;
      ~Closer() { closedir(dir); }
    } closer{dir};
    std::vector<std::u16string> names;
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      struct stat st;
      if (name == "." || name == ".." || fstatat(dirfd(dir), name.c_str(), &st, 0) != 0 || !S_ISDIR(st.st_mode)) {
        continue;
      }
      names.push_back(Utf8ToUtf16(name));
    }
    return names;
  }

  std::optional<std::u16string> RegistryValue(const std::u16string& key, const std::u16string& name) override {
    const std::optional<std::string> folder = RegistryPath(key);
    if (!folder || !IsEntryName(name)) {
      errno = ENOENT;  // no stand-in, or no value of that name
      return std::nullopt;
    }
    const std::string path = *folder + "/" + NameToNative(name);
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      const std::optional<std::string> text = ReadWhole(path.c_str());
      if (!text) return std::nullopt;
      return Utf8ToUtf16(*text);
    }
    if (stat((path + ".expand").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      errno = ENOENT;  // missing, or no text
      return std::nullopt;
    }
    const std::optional<std::string> read = ReadWhole((path + ".expand").c_str());
    if (!read) return std::nullopt;
    // %NAME% from the environment; an unknown one stays as it is.
    const std::string& text = *read;
    std::string expanded;
    for (size_t i = 0; i < text.size();) {
      const size_t end = text[i] == '%' ? text.find('%', i + 1) : std::string::npos;
      const char* value = end == std::string::npos ? nullptr : std::getenv(text.substr(i + 1, end - i - 1).c_str());
      if (value != nullptr) {
        expanded += value;
        i = end + 1;
      } else {
        expanded += text[i++];
      }
    }
    return Utf8ToUtf16(expanded);
  }

  uint32_t LastError() override { return static_cast<uint32_t>(errno); }

  std::u16string ErrorMessage(uint32_t error) override {
    return Utf8ToUtf16(std::strerror(static_cast<int>(error)));
  }

  LocalTime Now() override {
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
            local.tm_sec, static_cast<int>(local.tm_gmtoff / 60)};
  }

  bool WriteFile(FileHandle file, const char* data, uint32_t size, uint32_t* written) override {
    ssize_t n;
    do {
      n = write(static_cast<int>(file), data, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    *written = static_cast<uint32_t>(n);
    return true;
  }

  bool FlushFile(FileHandle file) override { return fsync(static_cast<int>(file)) == 0; }

  bool CloseFile(FileHandle file) noexcept override { return close(static_cast<int>(file)) == 0; }

  bool ListProcesses(const ProcessEntry& each) override {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return false;
    struct Closer {
      DIR* dir;
      ~Closer() { closedir(dir); }
    } closer{proc};
    while (const dirent* entry = readdir(proc)) {
      const std::string pid = entry->d_name;
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      each(NameFromNative(ExecutableName("/proc/" + pid)));
    }
    return true;
  }

  bool WriteStdout(const std::u16string& text) override {
    const std::string bytes = Utf16ToUtf8(text);
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
           std::fflush(stdout) == 0;
  }

  [[noreturn]] void Exit(int code) override { std::exit(code & 0xFF); }

 private:
  // The file name of a process's executable. Where its link can't be read
  // (another user's process, a kernel thread), the name the process goes by.
  static std::string ExecutableName(const std::string& proc) {
    char target[4096];
    const ssize_t n = readlink((proc + "/exe").c_str(), target, sizeof target);
    if (n > 0) {
      std::string path(target, n);
      // The link of a process whose executable was removed says so.
      const std::string deleted = " (deleted)";
      if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
        path.resize(path.size() - deleted.size());
      }
      return LastComponent(path);
    }
    std::string name = ReadWhole((proc + "/comm").c_str()).value_or("");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
  }

  // Makes the file at `path` appear with `start` in it, or fails (EEXIST
  // where another was first): written into an unnamed file in its folder,
  // which then gets the name. Where the file system has no unnamed files,
  // the file is created and written in two steps.
  static bool CreateWhole(const std::string& path, const std::string& start) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    const bool unnamed = fd >= 0;
    if (!unnamed) fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool whole = true;
    for (size_t done = 0; whole && done < start.size();) {
      const ssize_t n = write(fd, start.data() + done, start.size() - done);
      if (n < 0 && errno == EINTR) continue;
      whole = n > 0;
      if (whole) done += static_cast<size_t>(n);
    }
    bool named = !unnamed;
    if (unnamed && whole) {
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      named = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }
    const int error = errno;
    close(fd);
    errno = error;
    return named && (whole || !unnamed);
  }

  // The folder that stands in for a registry key, in KORVANE_REGISTRY.
  static std::optional<std::string> RegistryPath(const std::u16string& key) {
    const char* root = std::getenv("KORVANE_REGISTRY");
    if (root == nullptr || *root == '\0') return std::nullopt;
    std::string path = root;
    for (char c : Utf16ToUtf8(key)) path.push_back(c == '\\' ? '/' : c);
    if (path.find("/..") != std::string::npos) return std::nullopt;
    return path.insert(std::strlen(root), "/");
  }

  // The path the kernel knows an open file or folder by.
  static std::optional<std::u16string> FdPath(int fd) {
    std::string buffer(256, '\0');
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    for (;;) {
      const ssize_t n = readlink(link.c_str(), &buffer[0], buffer.size());
      if (n < 0) return std::nullopt;
      if (static_cast<size_t>(n) < buffer.size()) return FromNative(buffer.substr(0, n));
      buffer.resize(buffer.size() * 2);
    }
  }

  // What an open entry's removal needs: its folder and its name there.
  struct Entry {
    int folder;
    std::string name;
  };
  std::map<int, Entry> entries_;

  static uint32_t EntryAttributes(int dir_fd, const std::string& folder, const std::string& name,
                                  unsigned char type) {
    const std::string path = folder + name;
    struct stat st;
    // The listing tells a plain folder's type; only others need a look.
    if (type == DT_DIR) {
      st.st_mode = S_IFDIR;
      return AttributesOf(name, path, st, false);
    }
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    const bool is_link = S_ISLNK(st.st_mode);
    if (is_link && fstatat(dir_fd, name.c_str(), &st, 0) != 0) st.st_mode = S_IFLNK;
    return AttributesOf(name, path, st, is_link);
  }
};

}  // namespace

Platform& System() {
  static PosixPlatform platform;
  return platform;
}

}  // namespace platform
