/*
 * Implements the handle that closes an open folder, the folder-by-folder walk behind WalkDown,
 * MakeDown and MakeAlong, and the entry opener that keeps only what it meant to open. Walk opens
 * `base` by its path and then takes each later name of `path` either inside the folder above it or
 * by its own path. A missing folder is created on the way only when a `created` list is given.
 * Handles are moved from step to step, so each one is closed once. ItsEntry checks the opened
 * entry's path against the folder's path plus the name, and ReadItself reads through it with a
 * byte limit.
 */
#include "registration/folder.h"

#include "registration/text.h"

namespace registration {

using platform::Platform;

// The moved-from object is reset, so only this one closes the handle.
OpenFolder::OpenFolder(OpenFolder&& other) noexcept : os_(other.os_), handle_(other.handle_) {
  other.handle_.reset();
}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
  if (handle_) os_->CloseFolder(*handle_);
  os_ = other.os_;
  handle_ = other.handle_;
  other.handle_.reset();
  return *this;
}

OpenFolder::~OpenFolder() {
  // The destructor only closes a handle that is set, which is why a moved-from or failed-to-open
  // folder is harmless.
  if (handle_) os_->CloseFolder(*handle_);
}

namespace {

// With `by_path` each folder on the way is opened by its path, every link
// followed, as the user whose folders they are reaches them. From
// `owner.from` on, a link that leads to `owner.user`'s own folder is
// followed too.
Walked Walk(Platform& os, const std::u16string& base, const std::u16string& path, size_t strict_from,
            std::vector<std::u16string>* created, bool by_path = false, const Owner& owner = {}) {
  // Only `base` is opened by its path; every later folder is reached from the one above it, unless
  // `by_path`.
  OpenFolder at(os, os.OpenFolder(base));
  if (!at) {
    if (os.IsMissing(os.LastError())) return {std::move(at), Walked::End::kMissing, {}};
    return {std::move(at), Walked::End::kRefused, u"\"" + base + u"\" can't be entered (" + SystemReason(os, os.LastError()) + u")"};
  }
  // Parsing starts at the end of `base`, and separators are skipped. Example: base "C:\Users",
  // path "C:\Users\ann\AppData\": from 8 is "\", so "ann" (9 to 12) and then "AppData" (13 to 20)
  // are opened, and the final "\" leaves from at 21, the path's size.
  size_t from = base.size();
  while (from < path.size()) {
    if (path[from] == u'\\') {
      ++from;
      continue;
    }
    size_t to = path.find(u'\\', from);
    if (to == std::u16string::npos) to = path.size();
    const std::u16string name = path.substr(from, to - from);
    const std::u16string here = path.substr(0, to);
    // The owner's links count only from `owner.from` on, the components inside the profile.
    const bool owners = !owner.user.empty() && from >= owner.from;
    // `from < strict_from` lets the components before `strict_from` pass an administrator's link.
    OpenFolder next(os, by_path ? os.OpenFolder(here)
                                : os.OpenSubfolder(at.get(), name, from < strict_from,
                                                   owners ? owner.user : std::u16string()));
    if (!next) {
      // The open's error is kept before EntryAttributes can replace LastError.
      const uint32_t error = os.LastError();
      const std::optional<uint32_t> attributes = os.EntryAttributes(at.get(), name);
      // A folder is created only where the entry's attributes read as kInvalidAttributes and
      // `created` is given, as in MakeDown and MakeAlong.
      if (attributes == platform::kInvalidAttributes && created != nullptr) {
        // An elevated run's folders are administrators' alone to fill; a
        // user's are as the user's folders above them.
        next = OpenFolder(os, os.CreateSubfolder(at.get(), name,
                                                 by_path ? platform::FolderAccess::kInherited
                                                         : platform::FolderAccess::kAdministrators));
        if (!next) {
          return {std::move(next), Walked::End::kRefused,
                  u"\"" + here + u"\" can't be created (" + SystemReason(os, os.LastError()) + u")"};
        }
        // The new folder becomes the one the walk goes on from, just as an opened one would.
        created->push_back(here);
        at = std::move(next);
        from = to + 1;
        continue;
      }
      // With nothing to create, an absent entry ends the walk as missing.
      if (attributes == platform::kInvalidAttributes) return {std::move(next), Walked::End::kMissing, {}};
      // A link is refused only in a walk that opens each folder inside the one above it; a walk by
      // path falls through to the general refusal.
      if (attributes && (*attributes & platform::kAttrReparsePoint) && !by_path) {
        return {std::move(next), Walked::End::kRefused,
                u"\"" + here +
                    (owners ? u"\" is a link that no administrator owns to a folder that is not " + owner.user + u"'s"
                            : u"\" is a link that no administrator owns") +
                    u"; it is not followed"};
      }
      // A file of that name counts as no folder only when nothing is created; a making walk
      // refuses it below.
      if (attributes && !(*attributes & platform::kAttrDirectory) && created == nullptr) {
        return {std::move(next), Walked::End::kMissing, {}};  // a file of that name: no folder there
      }
      // The reason uses the error of the failed open kept above, not whatever EntryAttributes
      // left.
      return {std::move(next), Walked::End::kRefused,
              u"\"" + here + u"\" can't be entered (" + SystemReason(os, error) + u")"};
    }
    at = std::move(next);
    from = to + 1;
  }
  // The handle of the last folder on the path goes back to the caller.
  return {std::move(at), Walked::End::kOpen, {}};
}

}  // namespace

Walked WalkDown(Platform& os, const std::u16string& base, const std::u16string& path, size_t strict_from,
                const Owner& owner) {
  return Walk(os, base, path, strict_from, nullptr, false, owner);
}

Walked MakeDown(Platform& os, const std::u16string& base, const std::u16string& path, size_t strict_from,
                std::vector<std::u16string>* created) {
  return Walk(os, base, path, strict_from, created);
}

Walked MakeAlong(Platform& os, const std::u16string& base, const std::u16string& path,
                 std::vector<std::u16string>* created) {
  // With `strict_from` 0 and `by_path`, every folder is opened by its path, and new ones get
  // inherited access.
  return Walk(os, base, path, 0, created, true);
}

ItsEntry::ItsEntry(Platform& os, platform::FolderHandle folder, const std::u16string& name, platform::EntryUse use)
    : os_(os) {
  const std::optional<platform::OpenedEntry> entry = os.OpenEntry(folder, name, use);
  if (!entry) {
    error_ = os.LastError();
    // A missing entry is told apart from other failures by the open's error.
    state_ = os.IsMissing(error_) ? State::kMissing : State::kFailed;
    return;
  }
  handle_ = entry->handle;
  opened_ = entry->path;
  // Set only for a plain file that has exactly one name.
  lone_file_ = entry->plain_file && entry->names == 1;
  // What was opened must be known by the folder's own path and this name.
  const std::optional<std::u16string> folder_path = os.FolderPath(folder);
  if (!folder_path) {
    // What was opened can't be told: a failure, never the entry itself.
    error_ = os.LastError();
    state_ = State::kFailed;
  } else {
    const bool ends_in_separator = !folder_path->empty() && folder_path->back() == u'\\';
    // Case is compared for ASCII only, and a "\" is added unless the folder's path ends in one:
    // "C:\X" and "a.addin" give "C:\X\a.addin".
    if (SameIgnoringAsciiCase(entry->path, *folder_path + (ends_in_separator ? u"" : u"\\") + name)) {
      state_ = State::kOpen;
      return;
    }
    state_ = State::kNotItself;
  }
  // Reached for kFailed and kNotItself after an open; the destructor closes only kOpen, so each
  // handle is closed once.
  os.CloseEntry(handle_);
}

ItsEntry::~ItsEntry() {
  if (state_ == State::kOpen) os_.CloseEntry(handle_);
}

std::optional<std::string> ReadItself(Platform& os, platform::FolderHandle folder, const std::u16string& name,
                                      size_t limit, bool* gone, uint32_t* error) {
  const ItsEntry entry(os, folder, name, platform::EntryUse::kRead);
  *gone = entry.state() == ItsEntry::State::kMissing;
  *error = entry.state() == ItsEntry::State::kFailed ? entry.error() : 0;
  if (entry.state() != ItsEntry::State::kOpen) return std::nullopt;
  // One byte past `limit` is asked for, so an entry longer than `limit` shows as such: with a
  // limit of 4096, a read of 4097 bytes returns nothing.
  std::optional<std::string> bytes = os.ReadEntry(entry.get(), limit + 1);
  if (!bytes) *error = os.LastError();
  // An entry over the limit returns nothing with `gone` false and `error` 0, which a caller can
  // tell apart from a failed read.
  if (bytes && bytes->size() > limit) return std::nullopt;
  return bytes;
}

}  // namespace registration
