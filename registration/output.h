// The manifest file of one version folder: written, and removed again.
#ifndef KORVANE_REGISTRATION_OUTPUT_H_
#define KORVANE_REGISTRATION_OUTPUT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "registration/discovery.h"

namespace registration {

// Replaces the lines in wSL with those of the text: CR LF, a lone CR and a
// lone LF each end a line; a break at the very end adds no empty line.
void SplitLines(const std::u16string& text, std::vector<std::u16string>& wSL);

// What became of one version folder, and why where it failed.
struct Outcome {
  enum class Kind {
    kWritten, kFailed,                    // a registration
    kRemoved, kNothingToRemove,           // a removal, or kFailed
    kRegistered, kMissing, kDifferent, kUnreadable,  // a check
    kDuplicate, kBroken, kShadowed, kConflict,
    kCovered,  // a registration's: the same release for all users, none of the user's own
  };
  Kind kind;
  // Why it failed or could not be read: the system's error number and
  // message, or what the program itself refused.
  std::u16string reason;
  // More for the log: each copy of the manifest removed beside the one
  // written, each renamed copy removed.
  std::vector<std::u16string> notes = {};
  // The path the check's line names where it is not the folder's: the
  // folder that hides the manifest, the file that conflicts with it.
  std::u16string where = {};

  bool done() const { return kind != Kind::kFailed && kind != Kind::kUnreadable; }
};

// The word an administrator reads for an outcome: "written", "failed",
// "removed", "nothing to remove", "registered", "missing", "different",
// "unreadable", "duplicate", "broken", "shadowed", "conflict", "covered".
const char16_t* OutcomeWord(Outcome::Kind kind);

// The time a whole run may wait for transient locks (another process
// holding a file for a moment), shared by every wait: 2 s in all.
class WaitBudget {
 public:
  uint32_t left_ms() const { return left_ms_; }
  void Spend(uint32_t ms) { left_ms_ = ms >= left_ms_ ? 0 : left_ms_ - ms; }

 private:
  uint32_t left_ms_ = 2000;
};

// The bytes of the manifest for a text: the mark EF BB BF, then every line
// in UTF-8 followed by CR LF.
std::string ManifestBytes(const std::u16string& wManiFest, std::vector<std::u16string>& wSL);

// Fills the manifest base for F's version and turns it into the manifest's
// bytes.
std::string VersionManifestBytes(const VersionFolder& F, const std::u16string& wManifestBase,
                                 const std::u16string& wDLLPath, std::vector<std::u16string>& wSL);

// Writes the manifest's bytes into version folder F. They go under the name
// this add-in's manifest already has there (a user may have renamed it to
// set the load order; with several, the first in ordinal order, and the
// others are removed, each named in the notes; from a file shared with
// other add-ins only this add-in's element goes), else as
// "ExportToKorvane.addin". The folder is opened once, as F says it is
// reached, and everything happens inside it, so that a folder swapped for a
// link since the scan gets nothing. The new manifest is a file the run
// creates under a name of its own that nobody can have prepared, written
// whole, flushed, and renamed to the manifest's name in one atomic step that
// replaces that entry itself (a link there, not its target); if that file
// vanished before the rename (another run took it for a leftover), it is
// written again under a new name. A manifest that is read-only, hidden or
// system, or a folder, is refused at once, as is another add-in's manifest
// at the name "ExportToKorvane.addin"; one held open by another process is
// waited for, within the run's budget. The old manifest is untouched on
// failure, and no other file is left.
//
// Here and below, exhaustion of memory leaves by an exception, with nothing
// changed but what the outcome would have named: the run's guard fails that
// folder alone.
Outcome WriteManifest(platform::Platform& os, WaitBudget& budget, const VersionFolder& F, const std::string& bytes);

// Makes version folder F, which is not there yet, with the missing folders
// above it: each created inside the one above it, create-new, with no link
// followed but an administrator's above the root, from F's special folder
// down; the path of each folder made goes to `created`. kWritten, or
// kFailed with the reason.
Outcome CreateVersionFolder(platform::Platform& os, const VersionFolder& F, std::vector<std::u16string>* created);

// Removes every manifest of this add-in from version folder F, whatever its
// name, reached as WriteManifest reaches it, and the temporary files killed
// runs left there: kRemoved once each name is gone or pending deletion (or
// another run removed it meanwhile), or kNothingToRemove. From a file that
// registers other add-ins too only this add-in's element goes, every other
// byte kept; another product holding this add-in's id is left, and noted.
// Only the entry
// itself goes: a link at the name "ExportToKorvane.addin" goes itself,
// never its target, and where the system opened something else than the
// entry (a link's target) nothing is removed and the folder fails. Another
// add-in's manifest, and a folder of the name, are left alone. A manifest
// that can't be removed (read-only, held open past the budget, access
// denied) or whose presence can't be told is kFailed.
Outcome RemoveManifest(platform::Platform& os, WaitBudget& budget, const VersionFolder& F);

// What Revit would make of folder F, reached as WriteManifest reaches it:
// kRegistered when it holds exactly one manifest of this add-in, exactly
// `bytes`, whose assembly `assembly` exists; kBroken when that assembly does
// not exist; kDuplicate with more than one; kMissing with none; kDifferent;
// kUnreadable (held open, access denied, a folder, link, FIFO or device at
// the programs' own name, the folder unreachable); kConflict, with the file
// as `where`, when another product holds this add-in's id there. A file
// shared with other add-ins counts as one copy. Never blocks, writes
// nothing.
Outcome CheckManifest(platform::Platform& os, const VersionFolder& F, const std::string& bytes,
                      const std::u16string& assembly);

// Whether version folder F holds a manifest of this add-in, reached as
// WriteManifest reaches it; nothing where that can't be told.
std::optional<bool> HoldsCopy(platform::Platform& os, const VersionFolder& F);

// Whether version folder F holds this add-in once, naming an assembly with
// the bytes of the file `assembly` (this run's for F's version): the same
// release. False where it can't be told.
bool HoldsSameRelease(platform::Platform& os, const VersionFolder& F, const std::u16string& assembly);

}  // namespace registration

#endif  // KORVANE_REGISTRATION_OUTPUT_H_
