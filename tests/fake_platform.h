// An in-memory machine for the tests: a small file tree with Windows
// attributes and links, a process table, standard output, and a countdown
// that makes a chosen platform call fail.
#ifndef KORVANE_TESTS_FAKE_PLATFORM_H_
#define KORVANE_TESTS_FAKE_PLATFORM_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/sample_machine.h"

namespace fake {

// The kinds of platform call, as the countdown counts them. A listing counts
// once when it opens and once for every entry it yields.
enum class Call {
  kCommandLine, kOwnExecutable, kLongPath, kSpecialFolder, kAttributes, kOpenTarget, kFolderId,
  kListOpen, kListEntry, kOpenFolder, kEntryAttributes, kCreateNew, kRename, kFolderPath, kOpenEntry,
  kReadEntry, kRemoveEntry, kSleep, kOpenAppend, kNow, kWrite, kFlush, kClose, kCreateFolder, kRegistry,
  kProcesses, kStdout,
};

// How a failing call fails: every call can simply fail (a listing then ends);
// a write can also take nothing, or only part of what it was offered.
enum class Failure { kFail, kTakeNothing, kTakePart };

struct ExitCalled {
  int code;
};

// Thrown by the first call after the process died (see CrashAfterCall); the
// program's handlers catch only std::exception, so it unwinds to the test.
struct Crashed {};

class FakePlatform : public platform::Platform {
 public:
  FakePlatform();
  ~FakePlatform() override;

  // The tree. Paths are Windows paths ("C:\a\b"), compared without regard to
  // ASCII case; missing parents are made as plain folders.
  void AddFolder(const std::u16string& path, uint32_t attributes = 0);
  void AddFile(const std::u16string& path, const std::string& bytes, uint32_t attributes = 0);
  // A folder link (a junction) to `target`, which may be missing; with
  // `admin` one that an administrator owns.
  void AddLink(const std::u16string& path, const std::u16string& target, bool admin = false);
  // A folder that exists and can't be entered or listed: access denied;
  // with `only_listing` one that can be entered, and not listed.
  void Deny(const std::u16string& path, bool only_listing = false);
  // Another process reads the file, sharing everything (as antivirus and
  // indexers do): a removal leaves the name pending deletion until Release.
  void HoldShared(const std::u16string& path);
  void Release(const std::u16string& path);
  // Another process holds the file open without sharing.
  void HoldOpen(const std::u16string& path);
  // A second name of the file `target`: a hard link. The fake keeps the
  // two apart but for their count of names.
  void AddHardLink(const std::u16string& path, const std::u16string& target);
  // Gives what is at `path` to a user (a SID); what the tree has is an
  // administrator's.
  void SetOwner(const std::u16string& path, const std::u16string& owner);
  // A file link (a symbolic link to a file), which may dangle.
  void AddFileLink(const std::u16string& path, const std::u16string& target);
  // Puts a folder link to `target` in place of the entry at `path`; the entry
  // goes out of the tree, and handles open on it stay valid, as a folder
  // moved away stays open on a real machine.
  void ReplaceWithLink(const std::u16string& path, const std::u16string& target);
  // Right before call k + 1 (from 1), `change` runs once: another process
  // changes the tree while the program runs.
  void RaceAfterCall(int k, std::function<void()> change) {
    race_after_ = k;
    race_ = std::move(change);
  }
  bool Exists(const std::u16string& path);
  // Whether the folder at `path` was made for administrators alone.
  bool AdministratorsOnly(const std::u16string& path);
  std::string Read(const std::u16string& path);
  // Every file's path, in tree order.
  std::vector<std::u16string> Files();

  // The machine's state that tests set and read.
  std::u16string command_line = u"C:\\Setup\\korvane-register.exe";
  std::u16string executable = u"C:\\Setup\\korvane-register.exe";
  // The special folders the platform can tell, by CSIDL.
  std::map<int, std::u16string> special_folders = {
      {platform::kCsidlAppData, sample::kAppData},
      {platform::kCsidlCommonAppData, sample::kProgramData},
      {platform::kCsidlProgramFiles, sample::kProgramFiles}};
  std::map<std::u16string, std::u16string> long_names;  // short path -> long path
  // The registry: each key's values by name, expanded already; a key's
  // subkeys are the keys one level below it.
  std::map<std::u16string, std::map<std::u16string, std::u16string>> registry;
  std::set<std::u16string> unreadable_keys;  // their values can't be read: access denied
  bool slash_is_root = false;  // true plays POSIX
  // Where a run started, as deployment tools start it: "C:" names it.
  std::u16string current_folder = u"C:\\Windows\\system32";
  bool snapshot_available = true;
  std::vector<std::u16string> processes;
  bool stdout_refuses = false;
  std::u16string stdout_text;
  uint32_t write_cap = UINT32_MAX;  // the most bytes one write takes
  std::set<int> zero_writes;        // the writes (from 1) that take nothing
  uint64_t disk_free = UINT64_MAX;  // a write that does not fit fails
  std::vector<std::u16string> create_attempts;  // every path a create was asked for
  std::vector<std::u16string> remove_attempts;  // ... and a removal
  std::map<size_t, std::u16string> write_files;  // the file name of each write, by call number
  // Creates, renames and removals by folder handle that fail with a sharing
  // violation before they succeed, counted down: another process holds the
  // file for a moment.
  std::map<Call, int> transient_failures;
  bool removals_lie = false;        // a removal reports success and removes nothing, as Wine's may
  // Opening an entry without following links opens a link's target all
  // the same, as Wine does with its host links.
  bool opens_link_targets = false;
  // A name pending deletion opens and looks as before, as under Wine 8:
  // only a name that is gone tells a removal done.
  bool pending_looks_present = false;
  uint64_t slept_ms = 0;            // the virtual clock of Sleep
  std::vector<uint32_t> sleeps;
  platform::LocalTime now = {2026, 12, 12, 14, 5, 9, 60};
  int open_files() const { return static_cast<int>(handles_.size()); }

  // The countdown: call number k (from 1) fails in the given way.
  void FailCall(int k, Failure way = Failure::kFail) {
    fail_at_ = k;
    fail_way_ = way;
  }
  const std::vector<Call>& calls() const { return calls_; }
  // A targeted fault, as a test names it: the next call of `kind` fails
  // (the `nth` one from now), counting only calls about `path` where it is
  // given (a path, or a name in a folder opened by handle; its end
  // compared, ASCII case ignored). The sweeps keep the countdown above.
  void FailNext(Call kind, const std::u16string& path = {}, int nth = 1) {
    targets_.push_back({kind, path, nth});
  }
  // The kinds of the calls that failed, by either way of failing.
  const std::vector<Call>& failed_calls() const { return failed_calls_; }

  // The crash mode: the process dies right after call k (from 1). Every file
  // stays as it stands then; no later call, cleanup included, reaches them.
  // With `power_lost` the machine stops instead: what was written to a file
  // and not yet flushed is lost as well.
  void CrashAfterCall(int k, bool power_lost = false) {
    crash_after_ = k;
    power_lost_ = power_lost;
  }
  bool crashed() const { return crashed_; }
  // The machine starts again after a crash: the dead process's handles are
  // gone, and no call fails any more.
  void Restart();

  // platform::Platform
  std::u16string CommandLine() override;
  std::u16string OwnExecutablePath() override;
  std::optional<std::u16string> LongPathName(const std::u16string& path) override;
  bool SlashIsRoot() override { return slash_is_root; }
  std::optional<std::u16string> SpecialFolderPath(int csidl) override;
  uint32_t FileAttributes(const std::u16string& path) override;
  bool CanOpenTarget(const std::u16string& path) override;
  bool GetFolderId(const std::u16string& path, platform::FolderId* id) override;
  bool ListFolder(const std::u16string& folder, const ListEntry& each) override;
  bool WriteFile(platform::FileHandle file, const char* data, uint32_t size,
                 uint32_t* written) override;
  bool FlushFile(platform::FileHandle file) override;
  bool CloseFile(platform::FileHandle file) noexcept override;
  std::optional<platform::FolderHandle> OpenFolder(const std::u16string& path) override;
  std::optional<platform::FolderHandle> OpenSubfolder(platform::FolderHandle parent, const std::u16string& name,
                                                      bool follow_trusted = false,
                                                      const std::u16string& owner = std::u16string()) override;
  std::optional<std::u16string> ProfileOwner(const std::u16string& sid, platform::FolderHandle profile) override;
  void CloseFolder(platform::FolderHandle folder) noexcept override;
  std::optional<platform::FolderHandle> CreateSubfolder(platform::FolderHandle parent, const std::u16string& name,
                                                        platform::FolderAccess access) override;
  std::optional<uint32_t> EntryAttributes(platform::FolderHandle folder, const std::u16string& name) override;
  std::optional<std::vector<std::u16string>> RegistrySubkeys(const std::u16string& key) override;
  std::optional<std::u16string> RegistryValue(const std::u16string& key, const std::u16string& name) override;
  platform::FileHandle CreateNewFile(platform::FolderHandle folder, const std::u16string& name) override;
  bool RenameInFolder(platform::FolderHandle folder, const std::u16string& from, const std::u16string& to) override;
  std::optional<std::u16string> FolderPath(platform::FolderHandle folder) override;
  std::optional<platform::OpenedEntry> OpenEntry(platform::FolderHandle folder, const std::u16string& name,
                                                 platform::EntryUse use) override;
  std::optional<std::string> ReadEntry(platform::EntryHandle entry, size_t limit) override;
  bool RemoveEntry(platform::EntryHandle entry, bool even_read_only, const std::u16string& aside) noexcept override;
  void CloseEntry(platform::EntryHandle entry) noexcept override;
  bool IsTransient(uint32_t error) override { return error == 5 || error == 32 || error == 33; }
  bool IsMissing(uint32_t error) override { return error == kFileNotFound || error == kPathNotFound; }
  void Sleep(uint32_t milliseconds) override;
  uint64_t Random() override { return 0x5DEECE66Dull * ++random_calls_ + 11; }
  std::optional<platform::FileHandle> OpenAppend(const std::u16string& path, bool follow_link,
                                                const std::string& start) override;
  uint32_t LastError() override { return last_error_; }
  std::u16string ErrorMessage(uint32_t error) override;
  platform::LocalTime Now() override;
  bool ListProcesses(const ProcessEntry& each) override;
  bool WriteStdout(const std::u16string& text) override;
  [[noreturn]] void Exit(int code) override;

 private:
  struct Node;
  Node* Find(const std::u16string& path, bool follow_last, int depth = 0);
  Node* Make(const std::u16string& path, bool folder, uint32_t attributes);
  bool Fails(Call call, const std::u16string& subject = {});
  void Die();
  Node* Parent(const std::u16string& path);
  bool InUse(const Node* file) const;

  // Windows' numbers for the failures the fake plays.
  static constexpr uint32_t kFileNotFound = 2, kPathNotFound = 3, kAccessDenied = 5, kSharingViolation = 32,
                            kInvalidHandle = 6, kDiskFull = 112, kFileExists = 80, kFilenameTooLong = 206,
                            kCantAccessFile = 1920, kAlreadyExists = 183,
                            kInjectedError = 1117;  // ERROR_IO_DEVICE
  template <typename T>
  T Error(uint32_t error, T result) {
    last_error_ = error;
    return result;
  }

  Node* FolderOf(platform::FolderHandle folder);
  bool Transient(Call call);
  // The path of a node in the tree, links not followed; empty when it is
  // out of the tree.
  std::u16string PathOf(const Node* node);
  Node* ParentOf(const Node* node);
  void Unlink(Node* parent, Node* entry);

  // An open entry: the folder and name it was opened by, and what opened.
  struct OpenEntryState {
    Node* folder;
    std::u16string name;
    Node* node;
  };
  std::map<platform::EntryHandle, OpenEntryState> entries_;
  std::map<std::u16string, Node*> shared_;  // what HoldShared holds, by the path it was held by
  platform::EntryHandle next_entry_ = 9000;

  std::unique_ptr<Node> top_;
  std::vector<std::unique_ptr<Node>> detached_;  // entries moved out of the tree
  std::map<platform::FolderHandle, Node*> folders_;
  std::map<platform::FolderHandle, std::u16string> folder_paths_;  // as opened, for the attempts
  platform::FolderHandle next_folder_ = 5000;
  uint64_t random_calls_ = 0;
  int race_after_ = -1;
  std::function<void()> race_;
  std::set<platform::FileHandle> appending_;
  uint32_t last_error_ = 0;
  uint64_t next_id_ = 1;
  std::map<platform::FileHandle, Node*> handles_;
  platform::FileHandle next_handle_ = 100;
  int writes_ = 0;
  struct Target {
    Call kind;
    std::u16string path;
    int nth;
  };
  std::vector<Target> targets_;
  std::vector<Call> failed_calls_;
  int fail_at_ = 0;
  Failure fail_way_ = Failure::kFail;
  Failure current_way_ = Failure::kFail;
  std::vector<Call> calls_;
  uint32_t find_error_ = 0;  // why the last Find found nothing
  int crash_after_ = -1;
  bool power_lost_ = false;
  bool crashed_ = false;
};

}  // namespace fake

#endif  // KORVANE_TESTS_FAKE_PLATFORM_H_
