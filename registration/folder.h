// Folders opened for the work inside them, the walk that reaches them with
// no link followed, and entries opened only when they are the entry itself.
#ifndef KORVANE_REGISTRATION_FOLDER_H_
#define KORVANE_REGISTRATION_FOLDER_H_

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace registration {

// An open folder, closed on every path.
class OpenFolder {
 public:
  OpenFolder(platform::Platform& os, std::optional<platform::FolderHandle> handle) : os_(&os), handle_(handle) {}
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  OpenFolder(OpenFolder&& other) noexcept;
  OpenFolder& operator=(OpenFolder&& other) noexcept;
  ~OpenFolder();
  explicit operator bool() const { return handle_.has_value(); }
  platform::FolderHandle get() const { return *handle_; }

 private:
  platform::Platform* os_;
  std::optional<platform::FolderHandle> handle_;
};

// Where a walk down from a special folder ended.
struct Walked {
  enum class End { kOpen, kMissing, kRefused };
  OpenFolder folder;
  End end;
  std::u16string reason;  // kRefused: which folder, and why
};

// A user whose own links are followed from the position `from` of a path
// on: inside the user's profile.
struct Owner {
  std::u16string user;  // as Platform::ProfileOwner tells it; none: no one's
  size_t from = 0;
};

// Opens `path` from `base` (a prefix of it) folder by folder, each inside
// the one above it with no link followed; a link that an administrator owns
// is followed in the part of the path before `strict_from`, the folders the
// system and its installers make; with an `owner`, from `owner.from` on, a
// link that leads to the owner's own folder (decided on the folder opened).
// A folder on the way that is missing ends it with kMissing; one that is a
// user's link, or can't be entered, with kRefused and the reason.
Walked WalkDown(platform::Platform& os, const std::u16string& base, const std::u16string& path,
                size_t strict_from, const Owner& owner = {});

// The same walk, creating each missing folder on the way inside the one
// above it (create-new, no link followed), administrators' alone to fill:
// an elevated run's folders, whose manifests every user's Revit loads. The
// paths of the folders it created go to `created`. A folder that can't be
// created ends it with kRefused.
Walked MakeDown(platform::Platform& os, const std::u16string& base, const std::u16string& path,
                size_t strict_from, std::vector<std::u16string>* created);

// The same, each folder opened by its path with every link followed, as
// the user whose folders they are reaches them; a missing one is created
// inside the one above it (create-new).
Walked MakeAlong(platform::Platform& os, const std::u16string& base, const std::u16string& path,
                 std::vector<std::u16string>* created);

// An entry of an open folder, open only when it is the entry itself: a
// system that opens a link's target although told not to (Wine) opened
// something else, which is closed again unused.
class ItsEntry {
 public:
  ItsEntry(platform::Platform& os, platform::FolderHandle folder, const std::u16string& name,
           platform::EntryUse use);
  ItsEntry(const ItsEntry&) = delete;
  ItsEntry& operator=(const ItsEntry&) = delete;
  ~ItsEntry();

  enum class State { kOpen, kMissing, kNotItself, kFailed };
  State state() const { return state_; }
  platform::EntryHandle get() const { return handle_; }
  // kFailed: the system's error of the open; kNotItself: what was opened.
  uint32_t error() const { return error_; }
  const std::u16string& opened() const { return opened_; }
  // kOpen: a plain file with this one name, whose every change stays here.
  bool lone_file() const { return lone_file_; }

 private:
  platform::Platform& os_;
  platform::EntryHandle handle_ = 0;
  State state_ = State::kFailed;
  uint32_t error_ = 0;
  std::u16string opened_;
  bool lone_file_ = false;
};

// The bytes of an entry, read inside the folder as itself; nothing where it
// can't be, or holds more than `limit` bytes. `gone`: the entry is missing;
// `error`: the system's error where it is there and could not be opened or
// read.
std::optional<std::string> ReadItself(platform::Platform& os, platform::FolderHandle folder,
                                      const std::u16string& name, size_t limit, bool* gone, uint32_t* error);

}  // namespace registration

#endif  // KORVANE_REGISTRATION_FOLDER_H_
