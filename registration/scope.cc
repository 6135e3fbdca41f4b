#include "registration/scope.h"

#include <limits>

#include "platform/platform.h"
#include "registration/constants.h"

namespace registration {
namespace {

constexpr int32_t kAny = std::numeric_limits<int32_t>::max();

// scope, option, words, places, place count, walk, profiles, installed,
// hidden_by_profiles, gives_way_to_all_users
constexpr ScopeRule kRules[] = {
    {Scope::kUser, nullptr, u"the current user", {{platform::kCsidlAppData, -kAny, kAny}, {}}, 1, false, false, true, false,
     true},
    {Scope::kAllUsers, u"/allusers", u"all users",
     {{platform::kCsidlCommonAppData, -kAny, c_FirstProgramFilesRevitVersion - 1},
      {platform::kCsidlProgramFiles, c_FirstProgramFilesRevitVersion, kAny}},
     2, true, false, true, true, false},
    {Scope::kAllProfiles, u"/allprofiles", u"every user profile", {}, 0, true, true, false, false, false},
};

}  // namespace

const ScopeRule& RuleOf(Scope scope) {
  for (const ScopeRule& rule : kRules) {
    if (rule.scope == scope) return rule;
  }
  return kRules[0];
}

const ScopeRule* ScopeOption(const std::u16string& option) {
  for (const ScopeRule& rule : kRules) {
    if (rule.option != nullptr && option == rule.option) return &rule;
  }
  return nullptr;
}

}  // namespace registration
