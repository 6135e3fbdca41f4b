/*
 * Holds the fixed table of scope rows and hands out the row for a scope. RuleOf walks the three
 * rows in declaration order and returns the first whose scope matches, so each caller reads one
 * row and nothing else.
 */
#include "registration/scope.h"

#include <limits>

#include "platform/platform.h"
#include "registration/constants.h"

namespace registration {
namespace {

// An open bound for a place's version range: a place from -kAny to kAny covers every version,
// which the current user's single place relies on.
constexpr int32_t kAny = std::numeric_limits<int32_t>::max();

// scope, words, roots, places, place count, walked,
// log_follows_links, registers, installed, hidden_by_profiles,
// gives_way_to_all_users
constexpr ScopeRule kRules[] = {
    {Scope::kUser, u"the current user", SpecialFolderRoots, {{platform::kCsidlAppData, -kAny, kAny}, {}}, 1,
     false, true, true, true, false, true},
    {Scope::kAllUsers, u"all users", SpecialFolderRoots,
     {{platform::kCsidlCommonAppData, -kAny, c_FirstProgramFilesRevitVersion - 1},
      {platform::kCsidlProgramFiles, c_FirstProgramFilesRevitVersion, kAny}},
     2, true, false, true, true, true, false},
    {Scope::kAllProfiles, u"every user profile", ProfileRoots, {}, 0, true, false, false, false, false, false},
};

}  // namespace

// Linear search over the three rows; a scope value with no row of its own gets the first row, the
// current user's, rather than a failure.
const ScopeRule& RuleOf(Scope scope) {
  for (const ScopeRule& rule : kRules) {
    if (rule.scope == scope) return rule;
  }
  return kRules[0];
}

}  // namespace registration
