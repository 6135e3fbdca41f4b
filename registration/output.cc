#include "registration/output.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "registration/constants.h"
#include "registration/manifest.h"
#include "registration/text.h"

namespace registration {

using platform::FolderHandle;
using platform::Platform;

void SplitLines(const std::u16string& text, std::vector<std::u16string>& wSL) {
  wSL.clear();
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\r' && text[i] != u'\n') continue;
    wSL.push_back(text.substr(start, i - start));
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) wSL.push_back(text.substr(start));
}

namespace {

using Kind = Outcome::Kind;

// The manifest's own name, without the "\" the paths put before it.
constexpr const char16_t* kManifest = c_ManifestName + 1;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
// Windows' limit for a program that is not long-path aware, held for the
// manifest's whole path: where the host can't open it, it is not written.
constexpr size_t kMaxPath = 260;

// What the system said of the call that failed last.
Outcome SystemFailure(Platform& os, Kind kind = Kind::kFailed) {
  return {kind, SystemReason(os, os.LastError())};
}

// Tries `step` again while it fails with an error that passes by itself
// (another process holding the file for a moment), with growing waits from
// 1 ms, for at most 2 s in all. The clean path never waits.
template <typename Step>
bool Retried(Platform& os, const Step& step) {
  constexpr uint32_t kBudgetMs = 2000;
  uint32_t waited = 0;
  for (uint32_t wait = 1;; wait *= 2) {
    if (step()) return true;
    const uint32_t error = os.LastError();
    if (!os.IsTransient(error) || waited >= kBudgetMs) return false;
    // Half fixed, half random, so that colliding runs drift apart.
    const uint32_t sleep = std::min<uint32_t>(wait / 2 + 1 + static_cast<uint32_t>(os.Random() % (wait / 2 + 1)),
                                              kBudgetMs - waited);
    os.Sleep(sleep);
    waited += sleep;
  }
}

// A temporary name of the programs' own: "Korvane-" nine hex digits ".tmp",
// as long as the manifest's name, ending in ".tmp" so that the host never
// reads it.
std::u16string TemporaryName(Platform& os) {
  std::u16string name = u"Korvane-";
  const uint64_t random = os.Random();
  for (int shift = 32; shift >= 0; shift -= 4) name.push_back(u"0123456789abcdef"[(random >> shift) & 0xF]);
  return name + u".tmp";
}

// Whether a name is one a run of these programs leaves when it is killed:
// a temporary name, or the one earlier versions used.
bool IsLeftover(const std::u16string& name) {
  if (name == u"ExportToKorvane.tmp") return true;
  if (name.size() != 21 || name.compare(0, 8, u"Korvane-") != 0 || name.compare(17, 4, u".tmp") != 0) return false;
  return std::all_of(name.begin() + 8, name.begin() + 17,
                     [](char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

// An open folder, closed on every path.
class OpenFolder {
 public:
  OpenFolder(Platform& os, std::optional<FolderHandle> handle) : os_(os), handle_(handle) {}
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  OpenFolder(OpenFolder&& other) noexcept : os_(other.os_), handle_(other.handle_) { other.handle_.reset(); }
  OpenFolder& operator=(OpenFolder&& other) noexcept {
    if (handle_) os_.CloseFolder(*handle_);
    handle_ = other.handle_;
    other.handle_.reset();
    return *this;
  }
  ~OpenFolder() {
    if (handle_) os_.CloseFolder(*handle_);
  }
  explicit operator bool() const { return handle_.has_value(); }
  FolderHandle get() const { return *handle_; }

 private:
  Platform& os_;
  std::optional<FolderHandle> handle_;
};

// The new manifest while it is written: a file the run itself created in
// the version folder, under a name nobody can have prepared. It is closed on
// every path and removed unless it took the manifest's place, so that the
// folder keeps its old manifest whole until the new one is whole.
class NewManifestFile {
 public:
  NewManifestFile(Platform& os, FolderHandle folder) : os_(os), folder_(folder) {
    // A name taken already (a leftover, or another run's) is tried anew.
    for (int attempt = 0; attempt < 4; ++attempt) {
      name_ = TemporaryName(os);
      if (Retried(os, [&] {
            handle_ = os.CreateNewFile(folder_, name_);
            return is_open();
          })) {
        return;
      }
      error_ = os.LastError();
      if (os.EntryAttributes(folder_, name_).value_or(platform::kInvalidAttributes) ==
          platform::kInvalidAttributes) {
        return;
      }
    }
  }
  NewManifestFile(const NewManifestFile&) = delete;
  NewManifestFile& operator=(const NewManifestFile&) = delete;
  ~NewManifestFile() {
    if (is_open()) os_.CloseFile(handle_);
    if (created() && !placed_) os_.RemoveInFolder(folder_, name_);
  }

  bool is_open() const { return handle_ != platform::kInvalidFile; }

  // A short write goes on with the rest; a first write that takes nothing is
  // tried once more, and any later one that takes nothing fails.
  bool WriteAll(const char* data, size_t size) {
    bool first = true;
    bool retried = false;
    while (size > 0) {
      const uint32_t chunk = size > 0x40000000 ? 0x40000000 : static_cast<uint32_t>(size);
      uint32_t written = 0;
      if (!os_.WriteFile(handle_, data, chunk, &written)) return Failed();
      if (written > chunk) return false;
      if (written == 0) {
        if (!first || retried) return false;
        retried = true;
        continue;
      }
      first = false;
      data += written;
      size -= written;
    }
    return true;
  }

  // Flushes and closes the file, then renames it to the manifest's name,
  // replacing that entry itself.
  bool PlaceAsManifest() {
    if (!os_.FlushFile(handle_)) return Failed();
    const platform::FileHandle handle = handle_;
    handle_ = platform::kInvalidFile;
    closed_ = true;
    if (!os_.CloseFile(handle)) return Failed();
    placed_ = Retried(os_, [&] { return os_.RenameInFolder(folder_, name_, kManifest); });
    return placed_ || Failed();
  }

  // The system's error number of the step that failed; 0 where no system
  // call failed (a write that took nothing).
  uint32_t error() const { return error_; }

 private:
  bool created() const { return is_open() || closed_; }
  bool Failed() {
    error_ = os_.LastError();
    return false;
  }

  Platform& os_;
  const FolderHandle folder_;
  std::u16string name_;
  platform::FileHandle handle_ = platform::kInvalidFile;
  bool closed_ = false;
  bool placed_ = false;
  uint32_t error_ = 0;
};

// An existing manifest that the programs leave alone: read-only, hidden or
// system, or a folder (a link there is no manifest, and is replaced).
bool RefusesReplacement(uint32_t attributes) {
  constexpr uint32_t kRefused = platform::kAttrReadOnly | platform::kAttrHidden | platform::kAttrSystem |
                                platform::kAttrDirectory;
  return attributes != platform::kInvalidAttributes && !(attributes & platform::kAttrReparsePoint) &&
         (attributes & kRefused) != 0;
}

// The version folder opened for the work inside it: for all users from the
// root, folder by folder, with no link, junction or mount point followed, so
// that one put on the way since the scan gets nothing; for the user by its
// path, as the scan followed it.
OpenFolder OpenVersionFolder(Platform& os, const VersionFolder& folder, Scope scope) {
  if (scope == Scope::kUser || folder.root.empty() || folder.path.compare(0, folder.root.size(), folder.root) != 0) {
    return OpenFolder(os, os.OpenFolder(folder.path));
  }
  OpenFolder at(os, os.OpenFolder(folder.root));
  size_t from = folder.root.size();
  while (at && from < folder.path.size()) {
    size_t to = folder.path.find(u'\\', from);
    if (to == std::u16string::npos) to = folder.path.size();
    OpenFolder next(os, os.OpenSubfolder(at.get(), folder.path.substr(from, to - from)));
    at = std::move(next);
    from = to + 1;
  }
  return at;
}

std::u16string PathTooLong() { return u"the manifest's path is 260 characters or longer"; }

}  // namespace

const char16_t* OutcomeWord(Kind kind) {
  switch (kind) {
    case Kind::kWritten: return u"written";
    case Kind::kFailed: return u"failed";
    case Kind::kRemoved: return u"removed";
    case Kind::kNothingToRemove: return u"nothing to remove";
    case Kind::kRegistered: return u"registered";
    case Kind::kMissing: return u"missing";
    case Kind::kDifferent: return u"different";
    case Kind::kUnreadable: return u"unreadable";
  }
  return u"";
}

std::string ManifestBytes(Platform& os, const std::u16string& wManiFest, std::vector<std::u16string>& wSL) {
  SplitLines(wManiFest, wSL);
  std::u16string joined;
  for (const std::u16string& line : wSL) {
    joined += line;
    joined += u"\r\n";
  }
  std::string utf8;
  if (!os.ToUtf8(joined, &utf8)) throw std::runtime_error("the manifest can't be converted to UTF-8");
  return kByteOrderMark + utf8;
}

Outcome WriteManifest(Platform& os, const VersionFolder& F, Scope scope, const std::u16string& wManiFest,
                      std::vector<std::u16string>& wSL) {
  std::string text;
  try {
    text = ManifestBytes(os, wManiFest, wSL).substr(3);
  } catch (const std::runtime_error&) {
    return SystemFailure(os);
  }
  if ((F.path + c_ManifestName).size() >= kMaxPath) return {Kind::kFailed, PathTooLong()};
  const OpenFolder folder = OpenVersionFolder(os, F, scope);
  if (!folder) return SystemFailure(os);
  const std::optional<uint32_t> attributes = os.EntryAttributes(folder.get(), kManifest);
  if (!attributes) return SystemFailure(os);
  if (RefusesReplacement(*attributes)) {
    return {Kind::kFailed, u"the manifest is a read-only, hidden or system file, or a folder"};
  }
  NewManifestFile file(os, folder.get());
  if (file.is_open() && file.WriteAll(kByteOrderMark, 3) && file.WriteAll(text.data(), text.size()) &&
      file.PlaceAsManifest()) {
    return {Kind::kWritten, {}};
  }
  if (file.error() == 0) return {Kind::kFailed, u"a write took nothing"};
  return {Kind::kFailed, SystemReason(os, file.error())};
}

Outcome WriteManifest(Platform& os, const std::u16string& F, const std::u16string& wManiFest,
                      std::vector<std::u16string>& wSL) {
  return WriteManifest(os, VersionFolder{F, 0, {}}, Scope::kUser, wManiFest, wSL);
}

Outcome WriteVersionManifest(Platform& os, const VersionFolder& F, Scope scope,
                             const std::u16string& wManifestBase, const std::u16string& wDLLPath,
                             std::vector<std::u16string>& wSL) {
  try {
    return WriteManifest(os, F, scope, FillAssemblyPath(wManifestBase, wDLLPath, F.version), wSL);
  } catch (const std::exception&) {
    return {Kind::kFailed, {}};  // no memory, not even for the reason
  }
}

Outcome RemoveManifest(Platform& os, const VersionFolder& F, Scope scope) {
  try {
    if ((F.path + c_ManifestName).size() >= kMaxPath) return {Kind::kFailed, PathTooLong()};
    const OpenFolder folder = OpenVersionFolder(os, F, scope);
    if (!folder) return SystemFailure(os);
    // What killed runs left: removed by name in this folder, no link followed.
    std::vector<std::u16string> leftovers;
    os.ListFolder(F.path + u"\\*", [&](const std::u16string& name, uint32_t) {
      if (IsLeftover(name)) leftovers.push_back(name);
    });
    for (const std::u16string& name : leftovers) os.RemoveInFolder(folder.get(), name, true);

    const std::optional<uint32_t> attributes = os.EntryAttributes(folder.get(), kManifest);
    if (!attributes) return SystemFailure(os);
    // A folder of that name is no manifest.
    if (*attributes == platform::kInvalidAttributes ||
        ((*attributes & platform::kAttrDirectory) && !(*attributes & platform::kAttrReparsePoint))) {
      return {Kind::kNothingToRemove, {}};
    }
    if ((*attributes & platform::kAttrReadOnly) && !(*attributes & platform::kAttrReparsePoint)) {
      return {Kind::kFailed, u"the manifest is read-only"};
    }
    if (!Retried(os, [&] { return os.RemoveInFolder(folder.get(), kManifest); })) return SystemFailure(os);
    // Done only when the name is gone: some systems report a removal that
    // did not happen.
    const std::optional<uint32_t> after = os.EntryAttributes(folder.get(), kManifest);
    if (!after) return SystemFailure(os);
    if (*after != platform::kInvalidAttributes) {
      return {Kind::kFailed, u"the system reported the manifest removed, and it is still there"};
    }
    return {Kind::kRemoved, {}};
  } catch (const std::exception&) {
    return {Kind::kFailed, {}};
  }
}

Outcome CheckManifest(Platform& os, const std::u16string& F, const std::string& bytes) {
  try {
    const std::u16string path = F + c_ManifestName;
    // One byte more than the manifest tells a longer file.
    if (const std::optional<std::string> found = os.ReadFile(path, bytes.size() + 1)) {
      return {*found == bytes ? Kind::kRegistered : Kind::kDifferent, {}};
    }
    Outcome unreadable = SystemFailure(os, Kind::kUnreadable);
    if (os.FileAttributes(path) == platform::kInvalidAttributes) return {Kind::kMissing, {}};
    return unreadable;
  } catch (const std::exception&) {
    return {Kind::kUnreadable, {}};
  }
}

}  // namespace registration
