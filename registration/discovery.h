// Finding the version folders below the host's add-in roots.
#ifndef KORVANE_REGISTRATION_DISCOVERY_H_
#define KORVANE_REGISTRATION_DISCOVERY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "registration/command_line.h"
#include "registration/constants.h"

namespace registration {

// The shell folder with this CSIDL, or the empty text when the platform can't
// tell it.
std::u16string GetSpecialFolder(platform::Platform& os, int CSIDL);

// An add-in root, ending in "\", and the versions whose folders count there.
struct AddinRoot {
  std::u16string path;
  VersionRange versions;
};

// The add-in roots of a scope: the user's below the roaming application data;
// for all users, the versions before 2027 below the application data of all
// users and the later ones below the program files folder. A root whose
// special folder can't be told, or that holds none of the range, is left out.
std::vector<AddinRoot> AddinRoots(platform::Platform& os, Scope scope, VersionRange range);

// Whether the root is an existing folder; a link or junction counts only when
// its target opens.
bool AddinRootExists(platform::Platform& os, const std::u16string& root);

// Root with a "\" appended, unless it already ends in one.
std::u16string AddDirSeparator(const std::u16string& Root);

// Appends every folder below sRootDir to slt: a folder's direct sub-folders
// together in listing order, then each one's whole result in turn. Hidden and
// system entries, and all below them, are left out. With `follow_links` a
// link or junction is followed, and a folder already descended into in this
// scan is not descended into again; without, links are left out, with all
// below them.
void GetSubDirs(platform::Platform& os, const std::u16string& sRootDir,
                std::vector<std::u16string>& slt, bool follow_links = true);

// The version of a listed folder whose own name reads as a year in `range`.
std::optional<int32_t> IsVersionFolder(const std::u16string& entry, VersionRange range);

struct VersionFolder {
  std::u16string path;  // no trailing "\"
  int32_t version;
  std::u16string root;  // the add-in root it lies below, ending in "\"
};

// Every version folder of the scope, root by root in scan order; none when
// there is no add-in root. For all users the scan follows no link: an
// elevated run works where any user may add folders.
std::vector<VersionFolder> FindVersionFolders(platform::Platform& os, Scope scope, VersionRange range);

}  // namespace registration

#endif  // KORVANE_REGISTRATION_DISCOVERY_H_
