// What each scope means, decided once: one row per scope. The discovery,
// the work in each version folder and the log read the row; nothing else
// looks at the scope.
#ifndef KORVANE_REGISTRATION_SCOPE_H_
#define KORVANE_REGISTRATION_SCOPE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "registration/constants.h"

namespace registration {

// Whose add-in folders a run works on.
enum class Scope { kUser, kAllUsers, kAllProfiles };

struct AddinRoot;
struct ScopeRule;

// The add-in roots of a scope, each with the versions of `range` whose
// folders lie there; `notes` takes what the log should say of the search.
using FindRoots = std::vector<AddinRoot> (*)(platform::Platform& os, const ScopeRule& rule, VersionRange range,
                                             std::vector<std::u16string>* notes);

// The two ways a scope finds its roots, which the discovery implements:
// below the rule's special folders, and in every user profile the registry
// lists.
std::vector<AddinRoot> SpecialFolderRoots(platform::Platform& os, const ScopeRule& rule, VersionRange range,
                                          std::vector<std::u16string>* notes);
std::vector<AddinRoot> ProfileRoots(platform::Platform& os, const ScopeRule& rule, VersionRange range,
                                    std::vector<std::u16string>* notes);

// A special folder below which the add-in root of some versions lies.
struct ScopePlace {
  int csidl;
  int32_t first;  // the versions whose folders lie below it
  int32_t last;
};

struct ScopeRule {
  Scope scope;
  const char16_t* words;   // whose folders, for the log: "for <words>"
  FindRoots roots;
  ScopePlace places[2];    // for roots below special folders
  size_t place_count;
  // The version folders are those directly below the root, where Revit
  // reads them, and each is reached from the special folder folder by
  // folder with no link followed but an administrator's on the way to the
  // root (an elevated run works where any user may add links); else they
  // lie at any depth below it, links followed, and each is opened by its
  // path.
  bool walked;
  // A link at the log's name is followed: not where the run is elevated.
  bool log_follows_links;
  // The registration may write here: each user's own manifests are theirs
  // to register, so every profile is for the check and the removal only.
  bool registers;
  // Whether the registration and the check also look for installed Revit
  // versions without their folder.
  bool installed;
  // Whether a user's own manifest of the same version hides this scope's:
  // Revit reads the profile's folder first (the check says shadowed).
  bool hidden_by_profiles;
  // Whether this scope's copy gives way to one for all users of the same
  // release: the registration writes none beside it (and takes out its
  // own, which would hide it), and the check counts it.
  bool gives_way_to_all_users;
};

const ScopeRule& RuleOf(Scope scope);

}  // namespace registration

#endif  // KORVANE_REGISTRATION_SCOPE_H_
