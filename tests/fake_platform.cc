/*
 * Fakes the platform layer in memory with Windows-like behaviour: a tree of `Node`s rooted at
 * `top_`, with drive names such as "C:" as its first level, which path, folder-handle,
 * entry-handle and file-handle calls all read and change. Open handles map numbers to raw `Node`
 * pointers, so nodes that leave the tree are moved into `detached_` rather than freed. Nearly
 * every faked call first passes through `Fails`, which counts it and can fail it, crash it or run
 * a scheduled race at a chosen point. After a simulated crash every counted call throws until
 * `Restart` drops the handles, and with power loss any file content not made durable by
 * `FlushFile` is lost.
 */
#include "tests/fake_platform.h"

#include <algorithm>
#include <functional>

#include "platform/unicode.h"

namespace fake {

using platform::FileHandle;
using platform::kInvalidFile;

// One entry of the fake tree: a file, a folder, or a link whose `target` is a path resolved
// through `Find` on every use, so a link may dangle or loop.
struct FakePlatform::Node {
  std::u16string name;
  bool folder = false;
  uint32_t attributes = 0;
  // What reads and appends see; `Die` with power loss resets it to `durable`, which `AddFile` and
  // `FlushFile` set.
  std::string bytes;
  std::string durable;  // what of `bytes` is on the disk
  bool is_link = false;
  bool file_link = false;  // a link to a file, not to a folder
  std::u16string target;
  // Set by `HoldOpen` and never cleared; `InUse` treats it like another process's open handle.
  bool held_open = false;
  bool admin = false;       // a link an administrator owns
  bool denied = false;      // a folder that can't be entered or listed
  bool unlistable = false;  // a folder that can't be listed
  int shared_holders = 0;   // readers that share everything
  bool pending = false;     // removed while a sharing reader holds it
  uint32_t names = 1;       // a file's names: more than one for a hard link
  bool administrators_only = false;  // a folder made with Program Files' access
  std::u16string owner;     // a user's SID; none for an administrator's
  // Taken from `next_id_`; `GetFolderId` reports it, and the top node keeps 0.
  uint64_t id = 0;
  std::vector<std::unique_ptr<Node>> children;  // in the order they were made

  // Linear, case-insensitive search by `SameName`; the first match wins.
  Node* Child(const std::u16string& wanted) {
    for (auto& child : children) {
      if (SameName(child->name, wanted)) return child.get();
    }
    return nullptr;
  }
  // Folds only ASCII a-z to upper case by subtracting 32, so "Foo" equals "FOO" while other
  // letters must match exactly; lengths must also be equal.
  static bool SameName(const std::u16string& a, const std::u16string& b) {
    const auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char16_t x, char16_t y) { return fold(x) == fold(y); });
  }
  // A folder link reports directory plus reparse point, a file link only reparse point; a plain
  // file with no attributes reports 0x80 instead of 0.
  uint32_t Attributes() const {
    if (file_link) return platform::kAttrReparsePoint | attributes;
    if (is_link) return platform::kAttrDirectory | platform::kAttrReparsePoint | attributes;
    if (folder) return platform::kAttrDirectory | attributes;
    return attributes == 0 ? 0x80 : attributes;  // FILE_ATTRIBUTE_NORMAL
  }
};

namespace {

// `Find`, `ListFolder` and `OpenAppend` refuse paths of this length or longer with
// `kFilenameTooLong`.
constexpr size_t kMaxPath = 260;

// Splits on either slash and drops empty pieces, so "C:\\a//b\\" gives {"C:", "a", "b"}; "." and
// ".." stay ordinary names.
std::vector<std::u16string> Components(const std::u16string& path) {
  std::vector<std::u16string> parts;
  std::u16string part;
  for (char16_t c : path) {
    if (c == u'\\' || c == u'/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

}  // namespace

// The top node is a nameless folder whose children are drive names.
FakePlatform::FakePlatform() : top_(new Node) {
  top_->folder = true;
  // Every Windows has the profile list, if only with the service accounts.
  registry[sample::kProfileList] = {};
  calls_.reserve(1 << 16);  // counting a call must not allocate, not even in a close
  remove_attempts.reserve(1 << 10);
}
FakePlatform::~FakePlatform() = default;

// Runs any scheduled race, crashes if due, records the call, then decides failure. With `fail_at_`
// = 3 the third recorded call fails; `crash_after_` = 2 lets two calls finish and throws on the
// third, since it is compared before the push.
bool FakePlatform::Fails(Call call, const std::u16string& subject) {
  if (race_ && static_cast<int>(calls_.size()) == race_after_) {
    // Moved out and cleared before running, so a change that calls faked methods re-enters here
    // without firing again.
    const std::function<void()> change = std::move(race_);
    race_ = nullptr;
    change();
  }
  // Once crashed, every later counted call throws `Crashed` until `Restart`.
  if (crashed_ || static_cast<int>(calls_.size()) == crash_after_) {
    Die();
    throw Crashed{};
  }
  calls_.push_back(call);
  // Captured per call, so `WriteFile` acts on the way in force for its own call.
  current_way_ = fail_way_;
  bool fails = static_cast<int>(calls_.size()) == fail_at_;
  // A target matches by kind and by the subject ending in its path, compared case-insensitively
  // ("b\\x.txt" matches "C:\\a\\b\\x.txt"); an empty path matches any subject. Every matching
  // target counts down, the first to reach zero fires and is removed, so `nth` = 2 fails the
  // second matching call.
  for (auto target = targets_.begin(); target != targets_.end(); ++target) {
    const std::u16string& path = target->path;
    const bool about = path.empty() || (subject.size() >= path.size() &&
                                        Node::SameName(subject.substr(subject.size() - path.size()), path));
    if (target->kind == call && about && --target->nth == 0) {
      targets_.erase(target);
      fails = true;
      break;
    }
  }
  if (fails) {
    // Callers reading the last error see `kInjectedError`; `failed_calls_` keeps the failed kinds
    // in order.
    last_error_ = kInjectedError;
    failed_calls_.push_back(call);
  }
  return fails;
}

// Marks the crash once. With power lost, each file in the tree goes back to its durable content,
// so unflushed writes vanish; the walk does not pass through links and never reaches `detached_`.
void FakePlatform::Die() {
  if (crashed_) return;
  crashed_ = true;
  if (!power_lost_) return;
  std::function<void(Node*)> lose = [&](Node* node) {
    if (!node->folder) node->bytes = node->durable;
    if (!node->is_link) {
      for (auto& child : node->children) lose(child.get());
    }
  };
  lose(top_.get());
}

// Like a new process on the same disk: every handle and entry is dropped while the tree,
// `targets_` and the call log stay. Crash and `fail_at_` injections are cleared.
void FakePlatform::Restart() {
  handles_.clear();
  folders_.clear();
  folder_paths_.clear();
  entries_.clear();
  appending_.clear();
  crashed_ = false;
  crash_after_ = -1;
  fail_at_ = 0;
}

// The folder holding the last component, following links on the way, e.g. "C:\\a\\b" looks up
// "C:\\a"; null when the path has no separator or the parent is not a folder.
FakePlatform::Node* FakePlatform::Parent(const std::u16string& path) {
  const size_t cut = path.find_last_of(u"\\/");
  Node* parent = cut == std::u16string::npos ? nullptr : Find(path.substr(0, cut), true);
  return parent != nullptr && parent->folder ? parent : nullptr;
}

// Only `HoldOpen` and file handles from `CreateNewFile` or `OpenAppend` count; entry handles from
// `OpenEntry` do not.
bool FakePlatform::InUse(const Node* file) const {
  if (file->held_open) return true;
  for (const auto& h : handles_) {
    if (h.second == file) return true;
  }
  return false;
}

// Walks from the top one component at a time. Links in the middle are always followed, the last
// one only with `follow_last`; `depth` stops link chains after 16 levels, so a link loop ends as
// not found.
FakePlatform::Node* FakePlatform::Find(const std::u16string& path, bool follow_last, int depth) {
  // Set before any early return, so every null result leaves a matching reason in `find_error_`.
  find_error_ = path.size() >= kMaxPath ? kFilenameTooLong : kFileNotFound;
  if (path.size() >= kMaxPath || depth > 16) return nullptr;
  // "C:" and "C:name" lie in the current folder of drive C, as Windows has it.
  if (path.size() >= 2 && path[1] == u':' && (path.size() == 2 || (path[2] != u'\\' && path[2] != u'/')) &&
      current_folder.size() >= 2 && (path[0] | 0x20) == (current_folder[0] | 0x20)) {
    // With `current_folder` "c:\\work", "C:x" becomes "c:\\work\\x"; `| 0x20` makes the drive
    // letters compare case-insensitively.
    return Find(current_folder + u"\\" + path.substr(2), follow_last, depth + 1);
  }
  const std::vector<std::u16string> parts = Components(path);
  Node* node = top_.get();
  for (size_t i = 0; i < parts.size(); ++i) {
    // A file in the middle of a path ends the walk as not found.
    if (!node->folder) return nullptr;
    // Checked on the folder being entered, so a denied folder can itself be found but nothing
    // below it can.
    if (node->denied) {
      find_error_ = kAccessDenied;
      return nullptr;
    }
    node = node->Child(parts[i]);
    if (node == nullptr) return nullptr;
    if (node->is_link && (follow_last || i + 1 < parts.size())) {
      node = Find(node->target, true, depth + 1);
      if (node == nullptr) return nullptr;
    }
  }
  return node;
}

// Creates missing components as folders with fresh ids, then sets the last one's kind and
// attributes even if it already existed, keeping any bytes. Links and denial are not considered.
FakePlatform::Node* FakePlatform::Make(const std::u16string& path, bool folder, uint32_t attributes) {
  Node* node = top_.get();
  const std::vector<std::u16string> parts = Components(path);
  for (size_t i = 0; i < parts.size(); ++i) {
    Node* child = node->Child(parts[i]);
    if (child == nullptr) {
      node->children.emplace_back(new Node);
      child = node->children.back().get();
      child->name = parts[i];
      child->folder = true;
      child->id = next_id_++;
    }
    node = child;
  }
  node->folder = folder;
  node->attributes = attributes;
  return node;
}

void FakePlatform::AddFolder(const std::u16string& path, uint32_t attributes) {
  Make(path, true, attributes);
}

// Both copies are set, so a power loss keeps the added content.
void FakePlatform::AddFile(const std::u16string& path, const std::string& bytes, uint32_t attributes) {
  Node* file = Make(path, false, attributes);
  file->bytes = bytes;
  file->durable = bytes;
}

// A folder link; `admin` lets `OpenSubfolder` follow it when trusted links are allowed.
void FakePlatform::AddLink(const std::u16string& path, const std::u16string& target, bool admin) {
  Node* node = Make(path, true, 0);
  node->is_link = true;
  node->target = target;
  node->admin = admin;
}

// The path must exist and a final link is not followed. With `only_listing` the folder can still
// be entered, only `ListFolder` refuses; otherwise `Find` and `OpenFolder` refuse too.
void FakePlatform::Deny(const std::u16string& path, bool only_listing) {
  Node* node = Find(path, false);
  node->unlistable = true;
  node->denied = !only_listing;
}

// A held node is only marked pending by `RemoveEntry`; `shared_` remembers the node under the path
// so `Release` can find it after a rename aside.
void FakePlatform::HoldShared(const std::u16string& path) {
  Node* node = Find(path, false);
  ++node->shared_holders;
  shared_[path] = node;
}

// An unknown path gives null through `operator[]` and returns. The last release of a pending node
// unlinks it, with its parent found by search since it may have been renamed.
void FakePlatform::Release(const std::u16string& path) {
  Node* node = shared_[path];
  shared_.erase(path);
  if (node == nullptr || --node->shared_holders > 0 || !node->pending) return;
  Unlink(ParentOf(node), node);
}

// Depth-first search from the top that skips link contents, so the result is where the node really
// lies, as "C:\\a\\b" with no leading separator; empty for a detached node.
std::u16string FakePlatform::PathOf(const Node* wanted) {
  std::u16string found;
  std::function<bool(Node*, const std::u16string&)> walk = [&](Node* node, const std::u16string& at) {
    if (node == wanted) {
      found = at;
      return true;
    }
    if (node->is_link) return false;
    for (auto& child : node->children) {
      if (walk(child.get(), at.empty() ? child->name : at + u'\\' + child->name)) return true;
    }
    return false;
  };
  walk(top_.get(), u"");
  return found;
}

// Same search, returning the holding folder; null for the top node and for detached nodes.
FakePlatform::Node* FakePlatform::ParentOf(const Node* wanted) {
  std::function<Node*(Node*)> walk = [&](Node* node) -> Node* {
    if (node->is_link) return nullptr;
    for (auto& child : node->children) {
      if (child.get() == wanted) return node;
      if (Node* found = walk(child.get())) return found;
    }
    return nullptr;
  };
  return walk(top_.get());
}

// The entry leaves the tree; what still points at it (an open handle of
// this process or another) stays valid, as on a real machine.
void FakePlatform::Unlink(Node* parent, Node* entry) {
  if (parent == nullptr) return;
  auto& children = parent->children;
  const auto at = std::find_if(children.begin(), children.end(),
                               [&](const std::unique_ptr<Node>& n) { return n.get() == entry; });
  if (at == children.end()) return;
  // `detached_` keeps ownership so pointers held in handles, entries and `shared_` stay valid.
  detached_.push_back(std::move(*at));
  children.erase(at);
}

// True only for folders `CreateSubfolder` made with administrators' access.
bool FakePlatform::AdministratorsOnly(const std::u16string& path) {
  Node* folder = Find(path, false);
  return folder != nullptr && folder->administrators_only;
}

// The second name is a separate node with copied bytes, so later writes to one name do not reach
// the other. Both get the raised count: a lone file goes from 1 to 2, which `OpenEntry` reports.
void FakePlatform::AddHardLink(const std::u16string& path, const std::u16string& target) {
  Node* file = Find(target, false);
  Node* link = Make(path, false, file->attributes);
  link->bytes = link->durable = file->bytes;
  link->names = file->names = file->names + 1;
}

// A link to a file: not a folder, so `Files` lists it and `Attributes` gives reparse point only.
void FakePlatform::AddFileLink(const std::u16string& path, const std::u16string& target) {
  Node* node = Make(path, false, 0);
  node->is_link = true;
  node->file_link = true;
  node->target = target;
}

// The old node goes to `detached_`, so handles to it stay valid; the new link is appended as the
// parent's last child.
void FakePlatform::ReplaceWithLink(const std::u16string& path, const std::u16string& target) {
  Node* parent = Parent(path);
  Node* entry = Find(path, false);
  if (parent != nullptr && entry != nullptr) {
    auto& siblings = parent->children;
    const auto at = std::find_if(siblings.begin(), siblings.end(),
                                 [&](const std::unique_ptr<Node>& n) { return n.get() == entry; });
    detached_.push_back(std::move(*at));
    siblings.erase(at);
  }
  AddLink(path, target);
}

void FakePlatform::HoldOpen(const std::u16string& path) { Find(path, false)->held_open = true; }

bool FakePlatform::Exists(const std::u16string& path) { return Find(path, false) != nullptr; }

// Current bytes, not durable ones; a missing path gives an empty string and a link gives its own
// empty bytes.
std::string FakePlatform::Read(const std::u16string& path) {
  Node* node = Find(path, false);
  return node ? node->bytes : std::string();
}

// Lists every file and file link in the tree by real path; folder links are neither listed nor
// entered, and detached nodes are absent.
std::vector<std::u16string> FakePlatform::Files() {
  std::vector<std::u16string> files;
  std::function<void(Node*, const std::u16string&)> walk = [&](Node* node, const std::u16string& at) {
    for (auto& child : node->children) {
      const std::u16string path = at.empty() ? child->name : at + u'\\' + child->name;
      if (!child->folder) files.push_back(path);
      if (child->folder && !child->is_link) walk(child.get(), path);
    }
  };
  walk(top_.get(), u"");
  return files;
}

std::u16string FakePlatform::CommandLine() {
  // Still counted, so crash and race points can fall on it; its result is ignored.
  Fails(Call::kCommandLine);  // the command line is always there
  return command_line;
}

std::u16string FakePlatform::OwnExecutablePath() {
  return Fails(Call::kOwnExecutable) ? std::u16string() : executable;
}

// An existing path without a `long_names` entry comes back unchanged; the map is keyed by the
// exact string.
std::optional<std::u16string> FakePlatform::LongPathName(const std::u16string& path) {
  if (Fails(Call::kLongPath, path) || Find(path, false) == nullptr) return std::nullopt;
  const auto long_name = long_names.find(path);
  return long_name == long_names.end() ? path : long_name->second;
}

std::optional<std::u16string> FakePlatform::SpecialFolderPath(int csidl) {
  const auto folder = special_folders.find(csidl);
  // `Fails` is called even for an unknown `csidl`, so the call is counted either way.
  if (Fails(Call::kSpecialFolder) || folder == special_folders.end()) return std::nullopt;
  return folder->second;
}

uint32_t FakePlatform::FileAttributes(const std::u16string& path) {
  // Looked up before `Fails` so that `find_error_` is fresh when the path is missing.
  Node* node = Find(path, false);
  if (Fails(Call::kAttributes, path)) return platform::kInvalidAttributes;
  if (node == nullptr) return Error(find_error_, platform::kInvalidAttributes);
  return node->Attributes();
}

// Follows the last link, so a dangling or looping link fails; the `||` branch sets the error and
// yields false.
bool FakePlatform::CanOpenTarget(const std::u16string& path) {
  if (Fails(Call::kOpenTarget, path)) return false;
  return Find(path, true) != nullptr || Error(find_error_, false);
}

// `volume` is always 1 and `index` is the node id, so two paths reaching the same folder through
// links give equal ids.
bool FakePlatform::GetFolderId(const std::u16string& path, platform::FolderId* id) {
  Node* node = Find(path, true);
  if (Fails(Call::kFolderId, path) || node == nullptr || !node->folder) return false;
  id->volume = 1;
  id->index = node->id;
  return true;
}

bool FakePlatform::ListFolder(const std::u16string& path, const ListEntry& each) {
  if (Fails(Call::kListOpen, path)) return false;
  // "C:\\a" and "C:\\a\\" both become "C:\\a\\*"; dropping the last two characters gives "C:\\a"
  // to look up.
  const std::u16string pattern = path + (!path.empty() && path.back() == u'\\' ? u"*" : u"\\*");
  if (pattern.size() >= kMaxPath) return Error(kFilenameTooLong, false);
  Node* folder = Find(pattern.substr(0, pattern.size() - 2), true);
  // A missing folder reports path-not-found rather than file-not-found.
  if (folder == nullptr) return Error(find_error_ == kFileNotFound ? kPathNotFound : find_error_, false);
  if (!folder->folder) return Error(kPathNotFound, false);
  if (folder->unlistable) return Error(kAccessDenied, false);
  // Each entry, "." and ".." included, costs one `kListEntry` call, so a failure can fall between
  // any two callbacks, and those already made stand.
  if (Fails(Call::kListEntry)) return false;
  each(u".", platform::kAttrDirectory);
  if (Fails(Call::kListEntry)) return false;
  each(u"..", platform::kAttrDirectory);
  // By index: `each` may not change the tree, but the vector is read afresh.
  for (size_t i = 0; i < folder->children.size(); ++i) {
    if (Fails(Call::kListEntry)) return false;
    if (i >= folder->children.size()) break;  // another process removed entries meanwhile
    each(folder->children[i]->name, folder->children[i]->Attributes());
  }
  return true;
}

// Null for an unknown or closed handle.
FakePlatform::Node* FakePlatform::FolderOf(platform::FolderHandle folder) {
  const auto it = folders_.find(folder);
  return it == folders_.end() ? nullptr : it->second;
}

// `transient_failures` holds how many more times a call kind fails with a sharing violation; each
// failure spends one and is not added to `failed_calls_`.
bool FakePlatform::Transient(Call call) {
  const auto it = transient_failures.find(call);
  if (it == transient_failures.end() || it->second == 0) return false;
  --it->second;
  last_error_ = kSharingViolation;
  return true;
}

// Follows links throughout; handle numbers only grow, and the path as given is kept for the create
// and remove logs.
std::optional<platform::FolderHandle> FakePlatform::OpenFolder(const std::u16string& path) {
  if (Fails(Call::kOpenFolder, path)) return std::nullopt;
  Node* folder = Find(path, true);
  if (folder == nullptr) return Error(find_error_ == kFileNotFound ? kPathNotFound : find_error_, std::nullopt);
  if (!folder->folder) return Error(kPathNotFound, std::nullopt);
  if (folder->denied) return Error(kAccessDenied, std::nullopt);
  folders_[next_folder_] = folder;
  folder_paths_[next_folder_] = path;
  return next_folder_++;
}

// Opens one name inside an open folder. A folder link is followed only when administrator-owned
// with `follow_trusted`, or when `owner` is given and equals the target's owner exactly; any other
// link fails with `kCantAccessFile`.
std::optional<platform::FolderHandle> FakePlatform::OpenSubfolder(platform::FolderHandle parent,
                                                                  const std::u16string& name, bool follow_trusted,
                                                                  const std::u16string& owner) {
  if (Fails(Call::kOpenFolder, name)) return std::nullopt;
  Node* folder = FolderOf(parent);
  Node* child = folder ? folder->Child(name) : nullptr;
  if (child == nullptr) return Error(kFileNotFound, std::nullopt);
  // For example, an administrator's link with `follow_trusted` false and an empty `owner` is not
  // followed and fails at the next check.
  if (child->is_link && !child->file_link && ((child->admin && follow_trusted) || !owner.empty())) {
    const bool trusted = child->admin && follow_trusted;
    child = Find(child->target, true);
    if (child == nullptr) return Error(kPathNotFound, std::nullopt);
    // The owner's, as opened.
    if (!trusted && child->owner != owner) return Error(kCantAccessFile, std::nullopt);
  }
  if (child->is_link) return Error(kCantAccessFile, std::nullopt);
  if (!child->folder) return Error(kAccessDenied, std::nullopt);
  if (child->denied) return Error(kAccessDenied, std::nullopt);
  folders_[next_folder_] = child;
  // The recorded path names the link as opened, not its target.
  folder_paths_[next_folder_] = folder_paths_[parent] + u"\\" + name;
  return next_folder_++;
}

std::optional<std::u16string> FakePlatform::ProfileOwner(const std::u16string& sid, platform::FolderHandle) {
  return sid;  // as Windows has it
}

// The path must exist and a final link is not followed, so set the owner on a link's target, which
// `OpenSubfolder` compares.
void FakePlatform::SetOwner(const std::u16string& path, const std::u16string& owner) {
  Find(path, false)->owner = owner;
}

// Unknown handles are ignored; the folder itself stays in the tree.
void FakePlatform::CloseFolder(platform::FolderHandle folder) noexcept {
  folders_.erase(folder);
  folder_paths_.erase(folder);
}

// Opens the new folder at once and appends it as the last child. The existing-name check comes
// first, so a taken name in a denied folder reports already-exists.
std::optional<platform::FolderHandle> FakePlatform::CreateSubfolder(platform::FolderHandle parent,
                                                                    const std::u16string& name,
                                                                    platform::FolderAccess access) {
  if (Fails(Call::kCreateFolder, name)) return std::nullopt;
  Node* at = FolderOf(parent);
  if (at == nullptr) return Error(kPathNotFound, std::nullopt);
  if (at->Child(name) != nullptr) return Error(kAlreadyExists, std::nullopt);
  if (at->denied) return Error(kAccessDenied, std::nullopt);
  std::unique_ptr<Node> made(new Node);
  made->name = name;
  made->folder = true;
  made->id = next_id_++;
  made->administrators_only = access == platform::FolderAccess::kAdministrators;
  Node* folder = made.get();
  at->children.push_back(std::move(made));
  folders_[next_folder_] = folder;
  folder_paths_[next_folder_] = folder_paths_[parent] + u"\\" + name;
  return next_folder_++;
}

// `registry` is flat, from full key paths to values; subkeys come from longer keys under the
// prefix, first component only, without duplicates. With "A\\B" and "A\\B\\C\\D", "A" yields {"B"}
// and "A\\B" yields {"C"}, even if "A" has no entry of its own.
std::optional<std::vector<std::u16string>> FakePlatform::RegistrySubkeys(const std::u16string& key) {
  if (Fails(Call::kRegistry, key)) return std::nullopt;
  std::vector<std::u16string> names;
  bool found = registry.count(key) > 0;
  const std::u16string prefix = key + u"\\";
  for (const auto& entry : registry) {
    if (entry.first.compare(0, prefix.size(), prefix) != 0) continue;
    found = true;
    const std::u16string below = entry.first.substr(prefix.size());
    const std::u16string name = below.substr(0, below.find(u'\\'));
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  if (!found) return Error(kFileNotFound, std::nullopt);
  return names;
}

std::optional<std::u16string> FakePlatform::RegistryValue(const std::u16string& key, const std::u16string& name) {
  if (Fails(Call::kRegistry, key + u"\\" + name)) return std::nullopt;
  // Checked before existence, so an unreadable key reports access denied even if absent.
  if (unreadable_keys.count(key)) return Error(kAccessDenied, std::nullopt);
  const auto values = registry.find(key);
  if (values == registry.end()) return Error(kFileNotFound, std::nullopt);
  const auto value = values->second.find(name);
  if (value == values->second.end()) return Error(kFileNotFound, std::nullopt);
  return value->second;
}

std::optional<uint32_t> FakePlatform::EntryAttributes(platform::FolderHandle folder, const std::u16string& name) {
  if (Fails(Call::kEntryAttributes, name)) return std::nullopt;
  Node* at = FolderOf(folder);
  Node* child = at ? at->Child(name) : nullptr;
  // A pending node counts as gone unless `pending_looks_present` is set.
  if (child == nullptr || (child->pending && !pending_looks_present)) {
    return Error(kFileNotFound, platform::kInvalidAttributes);
  }
  return child->Attributes();
}

FileHandle FakePlatform::CreateNewFile(platform::FolderHandle folder, const std::u16string& name) {
  // Logged before any failure, so failed attempts are listed too.
  create_attempts.push_back(folder_paths_[folder] + u"\\" + name);
  if (Fails(Call::kCreateNew, name) || Transient(Call::kCreateNew)) return kInvalidFile;
  Node* at = FolderOf(folder);
  if (at == nullptr) return Error(kPathNotFound, kInvalidFile);
  // Refused for any existing entry, folder or link alike. A new file starts empty with nothing
  // durable.
  if (at->Child(name) != nullptr) return Error(kFileExists, kInvalidFile);
  std::unique_ptr<Node> made(new Node);
  made->name = name;
  made->id = next_id_++;
  Node* file = made.get();
  // The map slot is made before the node joins the tree and dropped if that throws, so a node
  // never lies in the tree without its handle, and the final assignment to an existing key cannot
  // allocate.
  handles_[next_handle_] = nullptr;
  try {
    at->children.push_back(std::move(made));
  } catch (...) {
    handles_.erase(next_handle_);
    throw;
  }
  handles_[next_handle_] = file;
  return next_handle_++;
}

// Renames within one folder, replacing a file or link of the target name. Renaming onto itself, as
// "a.txt" to "A.TXT", returns true and keeps the stored name.
bool FakePlatform::RenameInFolder(platform::FolderHandle folder, const std::u16string& from,
                                  const std::u16string& to) {
  if (Fails(Call::kRename, from) || Transient(Call::kRename)) return false;
  Node* at = FolderOf(folder);
  Node* source = at ? at->Child(from) : nullptr;
  if (source == nullptr) return Error(kFileNotFound, false);
  if (source->folder) return Error(kAccessDenied, false);
  if (InUse(source)) return Error(kSharingViolation, false);
  Node* target = at->Child(to);
  if (target == source) return true;
  if (target != nullptr && InUse(target)) return Error(kSharingViolation, false);
  if (target != nullptr && target->pending) return Error(kAccessDenied, false);
  // The entry itself: a link there is replaced; a folder or read-only file refuses.
  if (target != nullptr && !target->is_link &&
      (target->folder || (target->attributes & platform::kAttrReadOnly))) {
    return Error(kAccessDenied, false);
  }
  auto& children = at->children;
  const auto index = [&](const Node* node) {
    return std::find_if(children.begin(), children.end(),
                        [&](const std::unique_ptr<Node>& n) { return n.get() == node; });
  };
  // Both vectors are reserved before the source leaves its slot, so the later insertions cannot
  // throw and lose it.
  children.reserve(children.size() + 1);
  std::unique_ptr<Node> moved = std::move(*index(source));
  // The moved-from slot holds null, which `index(nullptr)` finds.
  children.erase(index(nullptr));
  moved->name = to;
  // A replaced target's slot takes the renamed file, so it keeps the target's place in listing
  // order; otherwise the file moves to the end.
  if (target != nullptr) {
    detached_.reserve(detached_.size() + 1);
    const auto replaced = index(target);
    detached_.push_back(std::move(*replaced));
    *replaced = std::move(moved);
  } else {
    children.push_back(std::move(moved));
  }
  return true;
}

// The folder's present place in the tree, not the path it was opened by.
std::optional<std::u16string> FakePlatform::FolderPath(platform::FolderHandle folder) {
  if (Fails(Call::kFolderPath)) return std::nullopt;
  Node* at = FolderOf(folder);
  const std::u16string path = at ? PathOf(at) : std::u16string();
  if (path.empty()) return Error(kInvalidHandle, std::nullopt);  // moved out of the tree
  return path;
}

// Opens a file or link in an open folder and remembers folder and name so `RemoveEntry` can check
// the name still leads to it. With `opens_link_targets` a link opens its target, which must be a
// file not in use; otherwise the link itself opens, except for reading.
std::optional<platform::OpenedEntry> FakePlatform::OpenEntry(platform::FolderHandle folder,
                                                             const std::u16string& name, platform::EntryUse use) {
  if (use == platform::EntryUse::kRemove) remove_attempts.push_back(folder_paths_[folder] + u"\\" + name);
  if (Fails(Call::kOpenEntry, name)) return std::nullopt;
  Node* at = FolderOf(folder);
  Node* child = at ? at->Child(name) : nullptr;
  if (child == nullptr || (child->pending && !pending_looks_present)) return Error(kFileNotFound, std::nullopt);
  if (child->folder && !child->is_link) return Error(kAccessDenied, std::nullopt);
  if (InUse(child)) return Error(kSharingViolation, std::nullopt);
  Node* opened = child;
  if (child->is_link && opens_link_targets) {
    opened = Find(child->target, true);
    if (opened == nullptr) return Error(kFileNotFound, std::nullopt);
    if (opened->folder || InUse(opened)) return Error(kAccessDenied, std::nullopt);
  } else if (child->is_link && use == platform::EntryUse::kRead) {
    return Error(kCantAccessFile, std::nullopt);
  }
  const std::u16string path = PathOf(opened);
  if (path.empty()) return Error(kInvalidHandle, std::nullopt);
  entries_[next_entry_] = OpenEntryState{at, name, opened};
  // Real path, whether it is a plain file, and the file's count of names.
  return platform::OpenedEntry{next_entry_++, path, !opened->is_link && !opened->folder, opened->names};
}

std::optional<std::string> FakePlatform::ReadEntry(platform::EntryHandle entry, size_t limit) {
  if (Fails(Call::kReadEntry)) return std::nullopt;
  const auto it = entries_.find(entry);
  if (it == entries_.end()) return Error(kInvalidHandle, std::nullopt);
  // At most `limit` bytes from the start of the current content.
  return it->second.node->bytes.substr(0, limit);
}

// Exceptions, `Crashed` included, become false.
bool FakePlatform::RemoveEntry(platform::EntryHandle entry, bool even_read_only, const std::u16string& aside) noexcept {
  try {
    if (Fails(Call::kRemoveEntry) || Transient(Call::kRemoveEntry)) return false;
    const auto it = entries_.find(entry);
    if (it == entries_.end()) return Error(kInvalidHandle, false);
    const OpenEntryState& state = it->second;
    Node* node = state.node;
    // Looked up again so an entry renamed away since opening fails; one that now names another
    // node fails unless link targets are opened.
    Node* named = state.folder->Child(state.name);
    if (named == nullptr) return Error(kFileNotFound, false);
    // What a system that followed the link opened is removed where it lies.
    Node* parent = node == named ? state.folder : ParentOf(node);
    if (node != named && !opens_link_targets) return Error(kInvalidHandle, false);
    if (!even_read_only && (node->attributes & platform::kAttrReadOnly)) return Error(kAccessDenied, false);
    // Reports success and leaves the tree unchanged.
    if (removals_lie) return true;
    // Held by a reader: renamed aside, gone when the reader closes it, as
    // on a system without POSIX semantics.
    if (node->shared_holders > 0) {
      // The aside name is used only if free in that folder; either way `pending` hides the entry
      // from `EntryAttributes` and `OpenEntry`.
      if (!aside.empty() && parent->Child(aside) == nullptr) node->name = aside;
      node->pending = true;
      return true;
    }
    Unlink(parent, node);
    return true;
  } catch (...) {
    return false;
  }
}

void FakePlatform::CloseEntry(platform::EntryHandle entry) noexcept { entries_.erase(entry); }

void FakePlatform::Sleep(uint32_t milliseconds) {
  // Only recorded: `slept_ms` totals the waits, `sleeps` keeps each one.
  Fails(Call::kSleep);  // a wait always ends
  slept_ms += milliseconds;
  sleeps.push_back(milliseconds);
}

// Opens or creates a file by full path for appending. The parent must be a folder; `HoldOpen` and
// read-only files refuse, while handles from `CreateNewFile` do not. `start` is the content of a
// new file only, which has nothing durable.
std::optional<platform::FileHandle> FakePlatform::OpenAppend(const std::u16string& path, bool follow_link,
                                                            const std::string& start) {
  if (Fails(Call::kOpenAppend, path)) return std::nullopt;
  if (path.size() >= kMaxPath) return Error(kFilenameTooLong, std::nullopt);
  Node* parent = Parent(path);
  if (parent == nullptr) return Error(kPathNotFound, std::nullopt);
  Node* file = Find(path, false);
  if (file != nullptr && file->is_link && follow_link) file = Find(path, true);
  if (file != nullptr && (file->folder || file->is_link)) return Error(kAccessDenied, std::nullopt);
  if (file != nullptr && file->held_open) return Error(kSharingViolation, std::nullopt);
  if (file != nullptr && (file->attributes & platform::kAttrReadOnly)) return Error(kAccessDenied, std::nullopt);
  const bool created = file == nullptr;
  if (created) {
    std::unique_ptr<Node> made(new Node);
    made->name = Components(path).back();
    made->id = next_id_++;
    made->bytes = start;
    file = made.get();
    parent->children.push_back(std::move(made));
  }
  handles_[next_handle_] = file;
  appending_.insert(next_handle_);
  return next_handle_++;
}

std::u16string FakePlatform::ErrorMessage(uint32_t error) {
  const std::string text = "fake error " + std::to_string(error);
  // Gives e.g. "fake error 5"; widening each char works because the text is ASCII.
  return std::u16string(text.begin(), text.end());
}

platform::LocalTime FakePlatform::Now() {
  Fails(Call::kNow);  // the clock always answers
  return now;
}

// Counted before the handle is checked. `write_cap` limits each write and `zero_writes` holds
// 1-based write numbers that take nothing. An injected failure either fails outright, takes
// nothing, or takes half: 7 bytes gives 3.
bool FakePlatform::WriteFile(FileHandle handle, const char* data, uint32_t size, uint32_t* written) {
  const bool fails = Fails(Call::kWrite);
  const auto it = handles_.find(handle);
  if (it == handles_.end()) return false;
  // Keyed by the call number just recorded, naming the file written.
  write_files[calls_.size()] = it->second->name;
  ++writes_;
  uint32_t take = std::min(size, write_cap);
  if (zero_writes.count(writes_)) take = 0;
  if (fails) {
    if (current_way_ == Failure::kFail) return false;
    take = current_way_ == Failure::kTakeNothing ? 0 : size / 2;
  }
  // Checked after the injected cut, and nothing is written when it exceeds `disk_free`.
  if (take > disk_free) return Error(kDiskFull, false);
  disk_free -= take;
  it->second->bytes.append(data, take);
  *written = take;
  return true;
}

bool FakePlatform::FlushFile(FileHandle handle) {
  if (Fails(Call::kFlush)) return false;
  const auto it = handles_.find(handle);
  if (it == handles_.end()) return false;
  // Makes the whole current content durable.
  it->second->durable = it->second->bytes;
  return true;
}

// A crash during close returns false and leaves the handle for `Restart` to drop; an injected
// failure still releases the handle.
bool FakePlatform::CloseFile(FileHandle handle) noexcept {
  bool fails = false;
  try {
    fails = Fails(Call::kClose);
  } catch (const Crashed&) {
    return false;
  }
  const bool known = handles_.erase(handle) == 1;
  appending_.erase(handle);
  return known && !fails;
}

bool FakePlatform::ListProcesses(const ProcessEntry& each) {
  // An unavailable snapshot fails without setting an error.
  if (Fails(Call::kProcesses) || !snapshot_available) return false;
  for (const std::u16string& process : processes) each(process);
  return true;
}

bool FakePlatform::WriteStdout(const std::u16string& text) {
  if (Fails(Call::kStdout) || stdout_refuses) return false;
  stdout_text += text;
  return true;
}

// Never returns; the exit code travels in `ExitCalled` so a test can catch it.
void FakePlatform::Exit(int code) { throw ExitCalled{code}; }

}  // namespace fake
