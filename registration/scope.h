// What each scope means, decided once: one row per scope. The discovery,
// the work in each version folder and the log read the row; nothing else
// looks at the scope.
#ifndef KORVANE_REGISTRATION_SCOPE_H_
#define KORVANE_REGISTRATION_SCOPE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "registration/command_line.h"

namespace registration {

// A special folder below which the add-in root of some versions lies.
struct ScopePlace {
  int csidl;
  int32_t first;  // the versions whose folders lie below it
  int32_t last;
};

struct ScopeRule {
  Scope scope;
  const char16_t* option;  // the option that picks it; nullptr for the default
  const char16_t* words;   // whose folders, for the log: "for <words>"
  ScopePlace places[2];
  size_t place_count;
  // With `walk` the version folders are those directly below the root,
  // where Revit reads them, and each is reached from the special folder
  // folder by folder with no link followed but an administrator's on the
  // way to the root: an elevated run works where any user may add links.
  // Without, they lie at any depth below the root, links followed, and
  // each is opened by its path.
  bool walk;
  // The roots are those of every user profile the registry lists, not
  // below a special folder; the removal and the check only.
  bool profiles;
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

// The row whose option this is (lower case), or nullptr.
const ScopeRule* ScopeOption(const std::u16string& option);

}  // namespace registration

#endif  // KORVANE_REGISTRATION_SCOPE_H_
