// Finding the version folders below the host's add-in roots.
#ifndef KORVANE_REGISTRATION_DISCOVERY_H_
#define KORVANE_REGISTRATION_DISCOVERY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "registration/constants.h"
#include "registration/folder.h"
#include "registration/installed.h"
#include "registration/scope.h"

namespace registration {

// The shell folder with this CSIDL, or the empty text when the platform can't
// tell it.
std::u16string GetSpecialFolder(platform::Platform& os, int CSIDL);

// A folder that exists and can't be entered or listed, or a link on the way
// that is not followed: what lies below it can't be told.
struct Unreachable {
  std::u16string path;
  std::u16string reason;
};

// An add-in root, ending in "\", the special folder it lies below (both
// empty where the system can't tell where the root is, and `unknown` says
// what and why), the versions whose folders count there, and its scope's
// rule.
struct AddinRoot {
  std::u16string path;
  std::u16string base;
  int csidl;
  VersionRange versions;
  const ScopeRule* rule;
  Unreachable unknown = {};
  // In a user profile: whose it is, and where it begins in the path, from
  // which on that user's own links are followed.
  Owner owner = {};
};

// The add-in roots of a scope, one below each of its special folders, with
// the versions of `range` that lie there; a root that holds none of the
// range is left out. For every user profile: the profiles the registry
// lists (ProfileImagePath, but the service accounts S-1-5-18, -19 and -20),
// each with <profile>\AppData\Roaming\Autodesk\Revit\Addins\, reached from
// the folder above the profile; a profile whose folder is missing is passed
// over, and `notes` says so, as it names each profile. A profile list, or
// a profile's folder in it, that can't be read gives a root with an empty
// path.
std::vector<AddinRoot> AddinRoots(platform::Platform& os, Scope scope, VersionRange range,
                                  std::vector<std::u16string>* notes = nullptr);

// What stands at an add-in root: a folder (a link or junction whose target
// opens counts), nothing (a file, or a link to nothing), or what can't be
// told (LastError says why).
enum class RootState { kFolder, kNone, kUnknown };
RootState LookAtRoot(platform::Platform& os, const std::u16string& root);

// Root with a "\" appended, unless it already ends in one.
std::u16string AddDirSeparator(const std::u16string& Root);

// Appends every folder below sRootDir to slt: a folder's direct sub-folders
// together in listing order, then each one's whole result in turn. Hidden and
// system entries, and all below them, are left out. With `follow_links` a
// link or junction is followed, and a folder already descended into in this
// scan is not descended into again; without, links are left out, with all
// below them. False when sRootDir itself can't be listed. A folder below it
// that exists and can't be listed (not one that vanished, nor one too deep
// to hold a manifest the host can open) goes to `unlisted`, where given.
bool GetSubDirs(platform::Platform& os, const std::u16string& sRootDir,
                std::vector<std::u16string>& slt, bool follow_links = true,
                std::vector<Unreachable>* unlisted = nullptr);

// The version of a listed folder whose own name reads as a year in `range`.
std::optional<int32_t> IsVersionFolder(const std::u16string& entry, VersionRange range);

// A version folder, and how the work inside it reaches it: from `base`
// folder by folder with no link followed (a link an administrator owns
// only on the way to `root`), or by its path where `base` is empty.
struct VersionFolder {
  std::u16string path;  // no trailing "\"
  int32_t version;
  std::u16string root;  // the add-in root it lies below, ending in "\"
  std::u16string base;
  // Not there yet: the folder of an installed version, which the
  // registration makes directly below the root, from `base` down.
  bool to_create = false;
  // Reached as its user reaches it, every link followed: from `base` for
  // the making, then by its path.
  bool links_followed = false;
  Owner owner = {};  // in a user profile: the owner's own links followed, as the root's

};

struct Discovery {
  std::vector<VersionFolder> folders;  // root by root, in scan order
  std::vector<Unreachable> unreachable;
  std::vector<std::u16string> notes;  // for the log: the profiles, and those passed over
};

// Every version folder of the scope. A root that doesn't exist adds nothing;
// one that can't be reached or listed is unreachable. With `installed`,
// each installed version whose root is not unreachable and has no folder
// of that version directly below it adds a folder to create, after the
// others.
Discovery FindVersionFolders(platform::Platform& os, Scope scope, VersionRange range,
                             const std::vector<InstalledRevit>* installed = nullptr);

}  // namespace registration

#endif  // KORVANE_REGISTRATION_DISCOVERY_H_
