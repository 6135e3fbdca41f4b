#include "registration/discovery.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "registration/folder.h"
#include "registration/integer.h"
#include "registration/text.h"

namespace registration {

using platform::Platform;

std::u16string GetSpecialFolder(Platform& os, int CSIDL) {
  const std::optional<std::u16string> path = os.SpecialFolderPath(CSIDL);
  if (!path) return std::u16string();
  return path->substr(0, path->find(u'\0'));
}

namespace {

constexpr char16_t kProfileList[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
constexpr char16_t kProfileAddins[] = u"\\AppData\\Roaming\\Autodesk\\Revit\\Addins\\";

}  // namespace

std::vector<AddinRoot> ProfileRoots(Platform& os, const ScopeRule& rule, VersionRange range,
                                    std::vector<std::u16string>* notes) {
  std::vector<AddinRoot> roots;
  const std::optional<std::vector<std::u16string>> sids = os.RegistrySubkeys(kProfileList);
  if (!sids) return {{{}, {}, 0, range, &rule, {u"the profile list", u"the registry's ProfileList can't be read"}}};
  for (const std::u16string& sid : *sids) {
    // The service accounts run no Revit.
    if (sid == u"S-1-5-18" || sid == u"S-1-5-19" || sid == u"S-1-5-20") continue;
    const std::optional<std::u16string> image = os.RegistryValue(kProfileList + (u"\\" + sid), u"ProfileImagePath");
    if (!image && !os.IsMissing(os.LastError())) {
      // Where the profile lies can't be told: never silence.
      roots.push_back({{}, {}, 0, range, &rule,
                       {u"profile " + sid, u"its ProfileImagePath can't be read (" +
                                               SystemReason(os, os.LastError()) + u")"}});
      continue;
    }
    std::u16string profile = image.value_or(std::u16string());
    while (!profile.empty() && profile.back() == u'\\') profile.pop_back();
    const size_t cut = profile.find_last_of(u'\\');
    if (cut == std::u16string::npos || cut == 0) {
      if (notes) notes->push_back(u"profile " + sid + u" names no folder; passed over");
      continue;
    }
    if (os.FileAttributes(profile) == platform::kInvalidAttributes && os.IsMissing(os.LastError())) {
      if (notes) notes->push_back(u"profile " + profile + u" (" + sid + u"): its folder is missing; passed over");
      continue;
    }
    if (notes) notes->push_back(u"profile " + profile + u" (" + sid + u")");
    // A profile directly below a drive's root is reached from that root,
    // "C:\": "C:" alone names the drive's current folder.
    const size_t base_end = cut == 2 && profile[1] == u':' ? cut + 1 : cut;
    // Inside the profile its owner's own links are the owner's folders.
    Owner owner;
    const OpenFolder opened(os, os.OpenFolder(profile));
    if (opened) owner = {os.ProfileOwner(sid, opened.get()).value_or(std::u16string()), profile.size() + 1};
    roots.push_back({profile + kProfileAddins, profile.substr(0, base_end), 0, range, &rule, {}, owner});
  }
  return roots;
}

std::vector<AddinRoot> AddinRoots(Platform& os, Scope scope, VersionRange range, std::vector<std::u16string>* notes) {
  const ScopeRule& rule = RuleOf(scope);
  return rule.roots(os, rule, range, notes);
}

std::vector<AddinRoot> SpecialFolderRoots(Platform& os, const ScopeRule& rule, VersionRange range,
                                          std::vector<std::u16string>*) {
  std::vector<AddinRoot> roots;
  for (size_t i = 0; i < rule.place_count; ++i) {
    const ScopePlace& place = rule.places[i];
    const VersionRange versions = {std::max(range.first, place.first), std::min(range.last, place.last)};
    if (versions.empty()) continue;
    // Without the folder there is no root to look at: a folder of that name
    // on the current drive is nobody's.
    const std::u16string folder = GetSpecialFolder(os, place.csidl);
    Unreachable unknown;
    if (folder.empty()) unknown = {u"the special folder " + Decimal(place.csidl), u"the system can't tell where it is"};
    roots.push_back({folder.empty() ? folder : folder + c_AddinsFolder, folder, place.csidl, versions, &rule, unknown});
  }
  return roots;
}

RootState LookAtRoot(Platform& os, const std::u16string& root) {
  const uint32_t attributes = os.FileAttributes(root);
  if (attributes == platform::kInvalidAttributes) {
    return os.IsMissing(os.LastError()) ? RootState::kNone : RootState::kUnknown;
  }
  if ((attributes & platform::kAttrReparsePoint) && !os.CanOpenTarget(root)) {
    return os.IsMissing(os.LastError()) ? RootState::kNone : RootState::kUnknown;
  }
  return (attributes & platform::kAttrDirectory) ? RootState::kFolder : RootState::kNone;
}

std::u16string AddDirSeparator(const std::u16string& Root) {
  if (!Root.empty() && Root.back() == u'\\') return Root;
  return Root + u'\\';
}

namespace {

class FolderScan {
 public:
  FolderScan(Platform& os, std::vector<std::u16string>& slt, bool follow_links, std::vector<Unreachable>* unlisted)
      : os_(os), slt_(slt), follow_links_(follow_links), unlisted_(unlisted) {}

  bool ScanRoot(const std::u16string& sRootDir) {
    root_ = sRootDir;
    return GetSubDirs(sRootDir, kRootPosition, false);
  }

 private:
  static constexpr size_t kRootPosition = static_cast<size_t>(-1);

  // sRootDir is a copy: slt_ grows below and may move the text it came from.
  // `position` is where it stands in slt_; `is_link` whether the listing
  // showed it as a link.
  // False when the folder can't be listed.
  bool GetSubDirs(const std::u16string sRootDir, size_t position, bool is_link) {
    if (!FirstVisit(sRootDir, position, is_link)) return true;
    std::vector<std::pair<size_t, bool>> sltSub;  // positions in slt_, and links
    const std::u16string sSearchPath = AddDirSeparator(sRootDir);
    const bool listed = os_.ListFolder(sSearchPath, [&](const std::u16string& name, uint32_t attributes) {
      if (attributes & (platform::kAttrHidden | platform::kAttrSystem)) return;
      if (!(attributes & platform::kAttrDirectory) || name == u"." || name == u"..") return;
      const bool link = (attributes & platform::kAttrReparsePoint) != 0;
      if (link && !follow_links_) return;
      sltSub.emplace_back(slt_.size(), link);
      slt_.push_back(sSearchPath + name);
    });
    if (!listed && position != kRootPosition) Unlisted(sSearchPath);
    for (const auto& [sub, link] : sltSub) GetSubDirs(slt_[sub], sub, link);
    return listed;
  }

  // A folder below the root that can't be listed: what it holds can't be
  // told, unless it is gone, or so deep that no manifest in it would open.
  void Unlisted(const std::u16string& sSearchPath) {
    const uint32_t error = os_.LastError();
    if (unlisted_ == nullptr || os_.IsMissing(error) || (sSearchPath + (c_ManifestName + 1)).size() >= c_MaxPath) return;
    unlisted_->push_back({sSearchPath.substr(0, sSearchPath.size() - 1),
                          u"it can't be listed (" + SystemReason(os_, error) + u")"});
  }

  // Only a link can lead back to a folder already descended into, so folders
  // are told apart by identity only from the first link on; those descended
  // into before it are identified then. A tree without links thus costs no
  // identity at all. A folder whose identity can't be read counts as new.
  bool FirstVisit(const std::u16string& folder, size_t position, bool is_link) {
    if (!links_met_) {
      if (!is_link) {
        unidentified_.push_back(position);
        return true;
      }
      links_met_ = true;
      for (size_t p : unidentified_) Identify(p == kRootPosition ? root_ : slt_[p]);
      std::vector<size_t>().swap(unidentified_);
    }
    return Identify(folder);
  }

  // Whether the folder is new; it is remembered from now on.
  bool Identify(const std::u16string& folder) {
    platform::FolderId id;
    return !os_.GetFolderId(folder, &id) || visited_.insert(id).second;
  }

  Platform& os_;
  std::vector<std::u16string>& slt_;
  const bool follow_links_;
  std::vector<Unreachable>* unlisted_;
  std::u16string root_;
  bool links_met_ = false;
  std::vector<size_t> unidentified_;  // positions in slt_ of folders descended into
  std::set<platform::FolderId> visited_;
};

}  // namespace

bool GetSubDirs(Platform& os, const std::u16string& sRootDir, std::vector<std::u16string>& slt,
                bool follow_links, std::vector<Unreachable>* unlisted) {
  return FolderScan(os, slt, follow_links, unlisted).ScanRoot(sRootDir);
}

std::optional<int32_t> IsVersionFolder(const std::u16string& entry, VersionRange range) {
  const size_t d = entry.find_last_of(u'\\');
  if (d == std::u16string::npos) return std::nullopt;
  const std::u16string wFoldername = entry.substr(d + 1);
  const std::optional<int32_t> version = ReadInteger(wFoldername);
  if (!version || !range.Holds(*version)) return std::nullopt;
  return version;
}

namespace {

// A root as the log names it, without its trailing "\".
std::u16string Unslashed(const std::u16string& root) { return root.substr(0, root.size() - 1); }

// The version folders directly below a root reached by the walk, the only
// ones Revit reads; links among them are left out, but in a profile, where
// each folder's walk decides on its owner's links.
void FindBelowWalkedRoot(Platform& os, const AddinRoot& root, Discovery& found) {
  const Walked walked = WalkDown(os, root.base, root.path, root.path.size(), root.owner);
  if (walked.end == Walked::End::kMissing) {
    // Revit reads a user's add-ins from the roaming folder; one redirected
    // elsewhere is not reached.
    const std::u16string roaming =
        root.path.substr(0, root.path.size() - std::char_traits<char16_t>::length(c_AddinsFolder));
    if (root.rule->roots == ProfileRoots && os.FileAttributes(roaming) == platform::kInvalidAttributes) {
      found.notes.push_back(u"no " + roaming + u": a redirected AppData is not reached");
    }
    return;
  }
  if (walked.end == Walked::End::kRefused) {
    found.unreachable.push_back({Unslashed(root.path), walked.reason});
    return;
  }
  std::vector<std::u16string> names;
  // In a profile a version folder may be its owner's link: the work's walk
  // follows it or refuses it.
  const uint32_t left_out = platform::kAttrHidden | platform::kAttrSystem |
                            (root.owner.user.empty() ? platform::kAttrReparsePoint : 0);
  const bool listed = os.ListFolder(root.path, [&](const std::u16string& name, uint32_t attributes) {
    if ((attributes & platform::kAttrDirectory) && !(attributes & left_out)) names.push_back(name);
  });
  if (!listed) {
    found.unreachable.push_back({Unslashed(root.path), u"it can't be listed (" + SystemReason(os, os.LastError()) + u")"});
    return;
  }
  for (const std::u16string& name : names) {
    std::u16string path = root.path + name;
    if (const std::optional<int32_t> version = IsVersionFolder(path, root.versions)) {
      found.folders.push_back({std::move(path), *version, root.path, root.base, false, false, root.owner});
    }
  }
}

// Every version folder at any depth below a root, links followed.
void FindBelowRoot(Platform& os, const AddinRoot& root, Discovery& found) {
  switch (LookAtRoot(os, root.path)) {
    case RootState::kFolder: break;
    case RootState::kNone: return;
    case RootState::kUnknown:
      found.unreachable.push_back(
          {Unslashed(root.path), u"it can't be reached (" + SystemReason(os, os.LastError()) + u")"});
      return;
  }
  std::vector<std::u16string> wSubDirs;
  if (!GetSubDirs(os, root.path, wSubDirs, true, &found.unreachable)) {
    found.unreachable.push_back({Unslashed(root.path), u"it can't be listed (" + SystemReason(os, os.LastError()) + u")"});
  }
  for (std::u16string& folder : wSubDirs) {
    if (const std::optional<int32_t> version = IsVersionFolder(folder, root.versions)) {
      found.folders.push_back({std::move(folder), *version, root.path, {}});
    }
  }
}

}  // namespace

namespace {

// Revit reads the folders directly below the root: a version folder deeper
// down is none of its own.
bool DirectlyBelow(const VersionFolder& folder, const AddinRoot& root) {
  return folder.root == root.path && folder.path.find(u'\\', root.path.size()) == std::u16string::npos;
}

void AddFoldersToCreate(const AddinRoot& root, const std::vector<InstalledRevit>& installed, Discovery& found) {
  const std::u16string unslashed = Unslashed(root.path);
  if (root.path.empty() || std::any_of(found.unreachable.begin(), found.unreachable.end(),
                                       [&](const Unreachable& u) { return u.path == unslashed; })) {
    return;
  }
  for (const InstalledRevit& revit : installed) {
    if (!root.versions.Holds(revit.year)) continue;
    const bool there = std::any_of(found.folders.begin(), found.folders.end(), [&](const VersionFolder& f) {
      return f.version == revit.year && DirectlyBelow(f, root);
    });
    if (!there) {
      found.folders.push_back(
          {root.path + Decimal(revit.year), revit.year, root.path, root.base, true, !root.rule->walked});
    }
  }
}

}  // namespace

Discovery FindVersionFolders(Platform& os, Scope scope, VersionRange range,
                             const std::vector<InstalledRevit>* installed) {
  Discovery found;
  const std::vector<AddinRoot> roots = AddinRoots(os, scope, range, &found.notes);
  for (const AddinRoot& root : roots) {
    if (root.path.empty()) {
      found.unreachable.push_back(root.unknown);
    } else if (root.rule->walked) {
      FindBelowWalkedRoot(os, root, found);
    } else {
      FindBelowRoot(os, root, found);
    }
  }
  // A version folder that can't be listed is unreachable, with what may lie
  // below it, and told once: no work of its own follows.
  found.folders.erase(std::remove_if(found.folders.begin(), found.folders.end(),
                                     [&](const VersionFolder& f) {
                                       return std::any_of(found.unreachable.begin(), found.unreachable.end(),
                                                          [&](const Unreachable& u) { return f.path == u.path; });
                                     }),
                      found.folders.end());
  if (installed != nullptr) {
    for (const AddinRoot& root : roots) AddFoldersToCreate(root, *installed, found);
  }
  return found;
}

}  // namespace registration
