// The manifests of this add-in in one version folder, known by the add-in's
// identity whatever their names: Revit reads them all, so there must be one.
#ifndef KORVANE_REGISTRATION_COPIES_H_
#define KORVANE_REGISTRATION_COPIES_H_

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace registration {

struct Copy {
  std::u16string name;
  std::optional<std::string> bytes;  // where it could be read
  bool folder = false;  // a folder at the programs' own name: no manifest, and in the way of one
  // A file that registers other add-ins too: its bytes with this add-in's
  // element taken out, which is all the programs change of it.
  std::optional<std::string> without_ours;
  bool shared() const { return without_ours.has_value(); }
};

// A file that holds this add-in's id for another product (another class).
struct Conflict {
  std::u16string name;
  std::u16string class_name;
};

struct Copies {
  std::vector<Copy> copies;  // in ordinal order of their names, the order Revit reads them in
  // "ExportToKorvane.addin" holds other add-ins' manifest, shared or not.
  bool own_name_taken = false;
  std::vector<std::u16string> leftovers;  // temporary files of the programs' runs
  std::vector<Conflict> conflicts;        // never changed
};

// A temporary name of the programs' own: "Korvane-" nine hex digits ".tmp",
// as long as the manifest's name, ending in ".tmp" so that the host never
// reads it.
std::u16string TemporaryName(platform::Platform& os);

// Whether a name is one a run of these programs leaves when it is killed:
// a temporary name, or the one earlier versions used.
bool IsLeftover(const std::u16string& name);

// Every "*.addin" directly in the open `folder` (listed by its `path`), each
// opened inside the folder as itself, read only up to a sane bound, and
// read as Revit reads it. A file that can't be read or that Revit can't
// read, or that holds other add-ins only, is foreign and not among them;
// "ExportToKorvane.addin" is, unless it reads as other add-ins' manifest
// (what stands at the programs' own name is theirs to replace). A file with
// this add-in's element beside others' is a shared copy; one with this
// add-in's id for another class, a conflict. The leftovers of the
// programs' runs, from the same listing.
// Nothing, with the reason, when the folder can't be listed or a file
// there other than at the programs' own name can't be read.
std::optional<Copies> FindCopies(platform::Platform& os, platform::FolderHandle folder, const std::u16string& path,
                                 std::u16string* why);

}  // namespace registration

#endif  // KORVANE_REGISTRATION_COPIES_H_
