#include "registration/output.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "registration/addin_file.h"
#include "registration/constants.h"
#include "registration/copies.h"
#include "registration/folder.h"
#include "registration/manifest.h"
#include "registration/text.h"
#include "registration/write_all.h"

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

// One try of a step, and the system's error where it failed.
struct Attempt {
  bool ok;
  uint32_t error;
};

Attempt Tried(Platform& os, bool ok) { return {ok, ok ? 0 : os.LastError()}; }

// Tries `step` again while it fails with an error that passes by itself
// (another process holding the file for a moment), with growing waits from
// 1 ms, within what is left of the run's budget. The clean path never waits.
template <typename Step>
Attempt Retried(Platform& os, WaitBudget& budget, const Step& step) {
  for (uint32_t wait = 1;; wait *= 2) {
    const Attempt attempt = step();
    if (attempt.ok || !os.IsTransient(attempt.error) || budget.left_ms() == 0) return attempt;
    // Half fixed, half random, so that colliding runs drift apart.
    const uint32_t sleep = std::min<uint32_t>(wait / 2 + 1 + static_cast<uint32_t>(os.Random() % (wait / 2 + 1)),
                                              budget.left_ms());
    os.Sleep(sleep);
    budget.Spend(sleep);
  }
}

// What became of a removal of one entry.
struct Removal {
  enum class Result { kRemoved, kVanished, kNotItself, kFailed, kLeftAlone };
  Result result;
  uint32_t error;          // kFailed
  std::u16string opened;   // kNotItself: what the system opened instead
};

// Removes the entry `name` of the folder, only once it is known to be the
// entry itself; with `lone_file_only`, only a plain file with no other name
// (kLeftAlone), so that nothing of it changes where another name leads.
Removal RemoveItself(Platform& os, FolderHandle folder, const std::u16string& name, bool even_read_only,
                     bool lone_file_only = false) {
  ItsEntry entry(os, folder, name, platform::EntryUse::kRemove);
  switch (entry.state()) {
    case ItsEntry::State::kOpen: break;
    case ItsEntry::State::kMissing: return {Removal::Result::kVanished, 0, {}};
    case ItsEntry::State::kNotItself: return {Removal::Result::kNotItself, 0, entry.opened()};
    case ItsEntry::State::kFailed: return {Removal::Result::kFailed, entry.error(), {}};
  }
  if (lone_file_only && !entry.lone_file()) return {Removal::Result::kLeftAlone, 0, {}};
  // Set aside under a temporary name where the name can't go at once: a
  // leftover, should it outlive the run, that the next removal takes.
  if (!os.RemoveEntry(entry.get(), even_read_only, TemporaryName(os))) {
    const uint32_t error = os.LastError();
    if (os.IsMissing(error)) return {Removal::Result::kVanished, 0, {}};  // another run was first
    return {Removal::Result::kFailed, error, {}};
  }
  return {Removal::Result::kRemoved, 0, {}};
}

// The new manifest while it is written: a file the run itself created in
// the version folder, under a name nobody can have prepared. It is closed on
// every path and removed unless it took the manifest's place, so that the
// folder keeps its old manifest whole until the new one is whole.
class NewManifestFile {
 public:
  NewManifestFile(Platform& os, WaitBudget& budget, FolderHandle folder) : os_(os), budget_(budget), folder_(folder) {
    // A name taken already (a leftover, or another run's) is tried anew.
    for (int attempt = 0; attempt < 4; ++attempt) {
      name_ = TemporaryName(os);
      const Attempt created = Retried(os, budget_, [&] {
        handle_ = os.CreateNewFile(folder_, name_);
        return Tried(os, is_open());
      });
      if (created.ok) return;
      error_ = created.error;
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
    if (!created() || placed_) return;
    try {
      RemoveItself(os_, folder_, name_, false);
    } catch (...) {
      // No memory to remove it: a leftover, which the next removal takes.
    }
  }

  bool is_open() const { return handle_ != platform::kInvalidFile; }

  bool Write(const char* data, size_t size) { return WriteAll(os_, handle_, data, size, &error_); }

  // Flushes and closes the file: whole on disk before it takes any name.
  bool Finish() {
    if (!os_.FlushFile(handle_)) return Failed();
    const platform::FileHandle handle = handle_;
    handle_ = platform::kInvalidFile;
    closed_ = true;
    return os_.CloseFile(handle) || Failed();
  }

  // Renames the finished file to the manifest's name, replacing that entry
  // itself.
  bool PlaceAs(const std::u16string& manifest) {
    const Attempt renamed =
        Retried(os_, budget_, [&] { return Tried(os_, os_.RenameInFolder(folder_, name_, manifest)); });
    placed_ = renamed.ok;
    error_ = renamed.error;
    return placed_;
  }

  // The system's error number of the step that failed; 0 where no system
  // call failed (a write that took nothing).
  uint32_t error() const { return error_; }

  // Whether the rename failed because the file was no longer there.
  bool vanished() const { return closed_ && !placed_ && error_ != 0 && os_.IsMissing(error_); }

 private:
  bool created() const { return is_open() || closed_; }
  bool Failed() {
    error_ = os_.LastError();
    return false;
  }

  Platform& os_;
  WaitBudget& budget_;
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

// The version folder opened for the work inside it, as F says it is reached:
// from its special folder with no link followed, so that one put on the way
// since the scan gets nothing; or by its path, as the scan followed it.
// Nothing, with the reason, when it can't be opened.
OpenFolder OpenVersionFolder(Platform& os, const VersionFolder& F, std::u16string* why) {
  if (F.base.empty() || F.links_followed) {
    OpenFolder folder(os, os.OpenFolder(F.path));
    if (!folder) *why = SystemReason(os, os.LastError());
    return folder;
  }
  Walked walked = WalkDown(os, F.base, F.path, F.root.size(), F.owner);
  if (walked.end == Walked::End::kMissing) *why = u"the folder is gone";
  if (walked.end == Walked::End::kRefused) *why = walked.reason;
  return std::move(walked.folder);
}

std::u16string PathTooLong() { return u"the manifest's path is 260 characters or longer"; }

// Version folder F opened as it is reached, and what of this add-in it
// holds; nothing, with the reason, where either can't be had.
struct Opened {
  OpenFolder folder;
  Copies found;
};

std::optional<Opened> OpenWithCopies(Platform& os, const VersionFolder& F, std::u16string* why) {
  if ((F.path + c_ManifestName).size() >= c_MaxPath) {
    *why = PathTooLong();
    return std::nullopt;
  }
  OpenFolder folder = OpenVersionFolder(os, F, why);
  if (!folder) return std::nullopt;
  std::optional<Copies> found = FindCopies(os, folder.get(), F.path, why);
  if (!found) return std::nullopt;
  return Opened{std::move(folder), std::move(*found)};
}

std::u16string NotItself(const std::u16string& opened) {
  return u"the system opened \"" + opened + u"\", not the entry itself: a link it followed; nothing removed";
}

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
    case Kind::kDuplicate: return u"duplicate";
    case Kind::kBroken: return u"broken";
    case Kind::kShadowed: return u"shadowed";
    case Kind::kConflict: return u"conflict";
    case Kind::kCovered: return u"covered";
  }
  return u"";
}

std::string ManifestBytes(const std::u16string& wManiFest, std::vector<std::u16string>& wSL) {
  SplitLines(wManiFest, wSL);
  std::u16string joined;
  for (const std::u16string& line : wSL) {
    joined += line;
    joined += u"\r\n";
  }
  return kByteOrderMark + Utf8(joined);
}

std::string VersionManifestBytes(const VersionFolder& F, const std::u16string& wManifestBase,
                                 const std::u16string& wDLLPath, std::vector<std::u16string>& wSL) {
  return ManifestBytes(FillAssemblyPath(wManifestBase, wDLLPath, F.version), wSL);
}

namespace {

// Removes the manifest `name` from the open folder: done once the name is
// gone or pending deletion. Nothing, or why not.
std::optional<std::u16string> RemoveCopy(Platform& os, WaitBudget& budget, FolderHandle folder,
                                         const std::u16string& name) {
  const std::optional<uint32_t> attributes = os.EntryAttributes(folder, name);
  if (!attributes) return SystemReason(os, os.LastError());
  if (*attributes == platform::kInvalidAttributes) return std::nullopt;  // another run was first
  if ((*attributes & platform::kAttrReadOnly) && !(*attributes & platform::kAttrReparsePoint)) {
    return u"\"" + name + u"\" is read-only";
  }
  Removal removal{Removal::Result::kFailed, 0, {}};
  const Attempt removed = Retried(os, budget, [&] {
    removal = RemoveItself(os, folder, name, false);
    return Attempt{removal.result != Removal::Result::kFailed, removal.error};
  });
  if (!removed.ok) return SystemReason(os, removed.error);
  if (removal.result == Removal::Result::kNotItself) return u"\"" + name + u"\": " + NotItself(removal.opened);
  // Done only when the name is gone or pending deletion: some systems
  // report a removal that did not happen.
  const std::optional<uint32_t> after = os.EntryAttributes(folder, name);
  if (!after) return SystemReason(os, os.LastError());
  if (*after != platform::kInvalidAttributes) {
    return u"the system reported \"" + name + u"\" removed, and it is still there";
  }
  return std::nullopt;
}

// Puts `bytes` in place of the entry `target` of the open folder: a new
// file of the run's own, written whole (the first `first` bytes in a write
// of their own) and flushed, renamed over the entry in one step. Where
// `before` is given, the entry must still hold exactly those bytes just
// before the rename: a file someone changed since it was read keeps their
// change. Nothing, or why not.
std::optional<std::u16string> PutInPlace(Platform& os, WaitBudget& budget, FolderHandle folder,
                                         const std::u16string& target, const std::string& bytes, size_t first,
                                         const std::string* before) {
  const std::optional<uint32_t> attributes = os.EntryAttributes(folder, target);
  if (!attributes) return SystemReason(os, os.LastError());
  if (RefusesReplacement(*attributes)) {
    return u"the manifest is a read-only, hidden or system file, or a folder";
  }
  uint32_t error = 0;
  // A new file that vanished before its rename is written again.
  for (int attempt = 0;; ++attempt) {
    NewManifestFile file(os, budget, folder);
    if (file.is_open() && file.Write(bytes.data(), first) && file.Write(bytes.data() + first, bytes.size() - first) &&
        file.Finish()) {
      // The last look, as close to the rename as it can come.
      if (before) {
        const ItsEntry entry(os, folder, target, platform::EntryUse::kRead);
        std::optional<std::string> now;
        if (entry.state() == ItsEntry::State::kOpen) now = os.ReadEntry(entry.get(), c_MaxAddinFileBytes + 1);
        if (now != *before) return u"\"" + target + u"\" changed while the run read it; left as it is";
      }
      if (file.PlaceAs(target)) return std::nullopt;
    }
    error = file.error();
    if (!file.vanished() || attempt == 2) break;
  }
  if (error == 0) return u"a write took nothing";
  return SystemReason(os, error);
}

// Takes this add-in's element out of a file that registers other add-ins
// too, every other byte kept; the note for the log goes to `outcome`.
std::optional<std::u16string> TakeOurElementOut(Platform& os, WaitBudget& budget, FolderHandle folder,
                                                const std::u16string& path, const Copy& copy, Outcome& outcome) {
  if (const std::optional<std::u16string> failed =
          PutInPlace(os, budget, folder, copy.name, *copy.without_ours, 0, &*copy.bytes)) {
    return u"this add-in's element can't be taken out of " + copy.name + u", which registers other add-ins too: " +
           *failed;
  }
  outcome.notes.push_back(u"took this add-in's element out of " + path + u"\\" + copy.name +
                          u", which registers other add-ins too; the rest of it as it was");
  return std::nullopt;
}

// Takes a copy of this add-in out of the open folder: the file, or its
// element alone where the file registers other add-ins too. `removed` names
// a removed file in the log ("the copy"; empty: no note). Nothing, or why
// not.
std::optional<std::u16string> TakeOut(Platform& os, WaitBudget& budget, FolderHandle folder,
                                      const std::u16string& path, const Copy& copy, const std::u16string& removed,
                                      Outcome& outcome) {
  if (copy.shared()) return TakeOurElementOut(os, budget, folder, path, copy, outcome);
  if (std::optional<std::u16string> failed = RemoveCopy(os, budget, folder, copy.name)) return failed;
  if (!removed.empty()) outcome.notes.push_back(u"removed " + removed + u" " + path + u"\\" + copy.name);
  return std::nullopt;
}

// The reason a folder holds another product with this add-in's id.
std::u16string ConflictReason(const std::u16string& path, const Conflict& conflict) {
  return path + u"\\" + conflict.name + u" registers another add-in with this add-in's ClientId (class \"" +
         conflict.class_name + u"\"); Revit would load only one of the two";
}

}  // namespace

Outcome WriteManifest(Platform& os, WaitBudget& budget, const VersionFolder& F, const std::string& bytes) {
  std::u16string why;
  const std::optional<Opened> opened = OpenWithCopies(os, F, &why);
  if (!opened) return {Kind::kFailed, why};
  const OpenFolder& folder = opened->folder;
  const Copies& found = opened->found;
  if (!found.conflicts.empty()) {
    return {Kind::kFailed, ConflictReason(F.path, found.conflicts[0]) + u"; nothing written"};
  }
  const auto own = std::find_if(found.copies.begin(), found.copies.end(), [](const Copy& c) { return !c.shared(); });
  if (own == found.copies.end() && found.own_name_taken) {
    return {Kind::kFailed, u"ExportToKorvane.addin holds another add-in's manifest, which is left alone"};
  }
  const std::u16string target = own == found.copies.end() ? std::u16string(kManifest) : own->name;
  if ((F.path + u"\\" + target).size() >= c_MaxPath) return {Kind::kFailed, PathTooLong()};
  if (const std::optional<std::u16string> failed = PutInPlace(os, budget, folder.get(), target, bytes, 3, nullptr)) {
    return {Kind::kFailed, *failed};
  }
  // Revit reads every copy and refuses the add-in twice: one stays.
  Outcome outcome{Kind::kWritten, {}};
  if (target != kManifest) outcome.notes.push_back(u"written as " + target + u", the name it had there");
  for (const Copy& copy : found.copies) {
    if (copy.name == target) continue;
    if (const std::optional<std::u16string> failed =
            TakeOut(os, budget, folder.get(), F.path, copy, u"the second copy", outcome)) {
      return {Kind::kFailed, copy.shared() ? *failed : u"a second copy can't be removed: " + *failed, outcome.notes};
    }
  }
  return outcome;
}

Outcome CreateVersionFolder(Platform& os, const VersionFolder& F, std::vector<std::u16string>* created) {
  const Walked made = F.links_followed ? MakeAlong(os, F.base, F.path, created)
                                       : MakeDown(os, F.base, F.path, F.root.size(), created);
  if (made.end == Walked::End::kOpen) return {Kind::kWritten, {}};
  return {Kind::kFailed, made.end == Walked::End::kMissing ? u"the folder above it is gone" : made.reason};
}

Outcome RemoveManifest(Platform& os, WaitBudget& budget, const VersionFolder& F) {
  std::u16string why;
  const std::optional<Opened> opened = OpenWithCopies(os, F, &why);
  if (!opened) return {Kind::kFailed, why};
  const OpenFolder& folder = opened->folder;
  // What killed runs left: removed in this folder, each only as itself and
  // only a plain file with no other name, read-only or not (a run's file
  // never has another name; one that does leads outside). A live run's
  // file is held open and stays; should one go all the same, that run
  // writes its file again.
  Outcome outcome{Kind::kNothingToRemove, {}};
  for (const std::u16string& name : opened->found.leftovers) {
    const Removal removal = RemoveItself(os, folder.get(), name, true, true);
    if (removal.result == Removal::Result::kNotItself) {
      return {Kind::kFailed, u"\"" + name + u"\": " + NotItself(removal.opened)};
    }
    if (removal.result == Removal::Result::kLeftAlone) {
      outcome.notes.push_back(u"left " + F.path + u"\\" + name +
                              u": no file of a run's, but a link or a file with another name");
    }
  }
  for (const Conflict& conflict : opened->found.conflicts) {
    outcome.notes.push_back(u"left " + ConflictReason(F.path, conflict));
  }
  for (const Copy& copy : opened->found.copies) {
    if (copy.folder) continue;  // no manifest
    outcome.kind = Kind::kRemoved;
    if (const std::optional<std::u16string> failed =
            TakeOut(os, budget, folder.get(), F.path, copy, copy.name != kManifest ? u"the copy" : u"", outcome)) {
      return {Kind::kFailed, *failed, outcome.notes};
    }
  }
  return outcome;
}

Outcome CheckManifest(Platform& os, const VersionFolder& F, const std::string& bytes, const std::u16string& assembly) {
  std::u16string why;
  const std::optional<Opened> opened = OpenWithCopies(os, F, &why);
  if (!opened) return {Kind::kUnreadable, why};
  const OpenFolder& folder = opened->folder;
  const Copies& found = opened->found;
  if (!found.conflicts.empty()) {
    const Conflict& conflict = found.conflicts[0];
    return {Kind::kConflict, ConflictReason(F.path, conflict), {}, F.path + u"\\" + conflict.name};
  }
  if (found.copies.empty()) return {Kind::kMissing, {}};
  if (found.copies.size() > 1) {
    std::u16string names;
    for (const Copy& copy : found.copies) names += (names.empty() ? u"" : u", ") + copy.name;
    return {Kind::kDuplicate, names};
  }
  const Copy& copy = found.copies[0];
  if (!copy.bytes) {
    // Only the programs' own name can be a copy unread: what is there?
    const ItsEntry entry(os, folder.get(), copy.name, platform::EntryUse::kRead);
    if (entry.state() == ItsEntry::State::kNotItself) {
      return {Kind::kUnreadable, u"the system opened \"" + entry.opened() + u"\", not the entry itself"};
    }
    if (entry.state() == ItsEntry::State::kMissing) return {Kind::kMissing, {}};
    return {Kind::kUnreadable, SystemReason(os, entry.error())};
  }
  if (*copy.bytes != bytes) return {Kind::kDifferent, {}};
  // Revit refuses a manifest whose assembly is gone.
  if (os.FileAttributes(assembly) == platform::kInvalidAttributes) {
    return {os.IsMissing(os.LastError()) ? Kind::kBroken : Kind::kUnreadable,
            u"the assembly " + assembly + u" (" + SystemReason(os, os.LastError()) + u")"};
  }
  return {Kind::kRegistered, {}};
}

std::optional<bool> HoldsCopy(Platform& os, const VersionFolder& F) {
  try {
    std::u16string why;
    const std::optional<Opened> opened = OpenWithCopies(os, F, &why);
    if (!opened) return std::nullopt;
    return !opened->found.copies.empty();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {

// Assemblies larger than this are not compared: the same release can't be
// told, and the user gets a copy of their own.
constexpr size_t kMaxAssemblyBytes = 64 << 20;

// The bytes of the file at `path`, opened inside its folder as itself.
std::optional<std::string> ReadFileAt(Platform& os, const std::u16string& path) {
  const size_t slash = path.rfind(u'\\');
  if (slash == std::u16string::npos) return std::nullopt;
  const OpenFolder folder(os, os.OpenFolder(path.substr(0, slash + 1)));
  if (!folder) return std::nullopt;
  bool gone = false;
  uint32_t error = 0;
  return ReadItself(os, folder.get(), path.substr(slash + 1), kMaxAssemblyBytes, &gone, &error);
}

}  // namespace

bool HoldsSameRelease(Platform& os, const VersionFolder& F, const std::u16string& assembly) {
  try {
    std::u16string why;
    const std::optional<Opened> opened = OpenWithCopies(os, F, &why);
    if (!opened || opened->found.copies.size() != 1 || !opened->found.conflicts.empty()) return false;
    const std::optional<std::string>& bytes = opened->found.copies[0].bytes;
    const std::optional<std::vector<AddInElement>> elements = bytes ? ReadAddInElements(*bytes) : std::nullopt;
    if (!elements) return false;
    std::u16string named;
    for (const AddInElement& element : *elements) {
      if (IsOurId(element.id)) named = element.assembly;
    }
    const std::optional<std::string> theirs = ReadFileAt(os, named);
    const std::optional<std::string> ours = theirs ? ReadFileAt(os, assembly) : std::nullopt;
    return ours && *theirs == *ours;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace registration
