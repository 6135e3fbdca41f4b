#include "registration/discovery.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "registration/integer.h"

namespace registration {

using platform::Platform;

std::u16string GetSpecialFolder(Platform& os, int CSIDL) {
  const std::optional<std::u16string> path = os.SpecialFolderPath(CSIDL);
  if (!path) return std::u16string();
  return path->substr(0, path->find(u'\0'));
}

std::vector<AddinRoot> AddinRoots(Platform& os, Scope scope, VersionRange range) {
  struct Place {
    int csidl;
    VersionRange versions;
  };
  std::vector<Place> places;
  if (scope == Scope::kUser) {
    places.push_back({platform::kCsidlAppData, range});
  } else {
    places.push_back({platform::kCsidlCommonAppData,
                      {range.first, std::min(range.last, c_FirstProgramFilesRevitVersion - 1)}});
    places.push_back({platform::kCsidlProgramFiles,
                      {std::max(range.first, c_FirstProgramFilesRevitVersion), range.last}});
  }
  std::vector<AddinRoot> roots;
  for (const Place& place : places) {
    if (place.versions.empty()) continue;
    const std::u16string folder = GetSpecialFolder(os, place.csidl);
    // Without the folder there is no root: a folder of that name on the
    // current drive is nobody's.
    if (folder.empty()) continue;
    roots.push_back({folder + c_AddinsFolder, place.versions});
  }
  return roots;
}

bool AddinRootExists(Platform& os, const std::u16string& root) {
  const uint32_t attributes = os.FileAttributes(root);
  if (attributes == platform::kInvalidAttributes) return false;
  if ((attributes & platform::kAttrReparsePoint) && !os.CanOpenTarget(root)) return false;
  return (attributes & platform::kAttrDirectory) != 0;
}

std::u16string AddDirSeparator(const std::u16string& Root) {
  if (!Root.empty() && Root.back() == u'\\') return Root;
  return Root + u'\\';
}

namespace {

class FolderScan {
 public:
  FolderScan(Platform& os, std::vector<std::u16string>& slt, bool follow_links)
      : os_(os), slt_(slt), follow_links_(follow_links) {}

  void ScanRoot(const std::u16string& sRootDir) {
    root_ = sRootDir;
    GetSubDirs(sRootDir, kRootPosition, false);
  }

 private:
  static constexpr size_t kRootPosition = static_cast<size_t>(-1);

  // sRootDir is a copy: slt_ grows below and may move the text it came from.
  // `position` is where it stands in slt_; `is_link` whether the listing
  // showed it as a link.
  void GetSubDirs(const std::u16string sRootDir, size_t position, bool is_link) {
    if (!FirstVisit(sRootDir, position, is_link)) return;
    std::vector<std::pair<size_t, bool>> sltSub;  // positions in slt_, and links
    const std::u16string sSearchPath = AddDirSeparator(sRootDir);
    os_.ListFolder(sSearchPath + u'*', [&](const std::u16string& name, uint32_t attributes) {
      if (attributes & (platform::kAttrHidden | platform::kAttrSystem)) return;
      if (!(attributes & platform::kAttrDirectory) || name == u"." || name == u"..") return;
      const bool link = (attributes & platform::kAttrReparsePoint) != 0;
      if (link && !follow_links_) return;
      sltSub.emplace_back(slt_.size(), link);
      slt_.push_back(sSearchPath + name);
    });
    for (const auto& [sub, link] : sltSub) GetSubDirs(slt_[sub], sub, link);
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
  std::u16string root_;
  bool links_met_ = false;
  std::vector<size_t> unidentified_;  // positions in slt_ of folders descended into
  std::set<platform::FolderId> visited_;
};

}  // namespace

void GetSubDirs(Platform& os, const std::u16string& sRootDir, std::vector<std::u16string>& slt,
                bool follow_links) {
  FolderScan(os, slt, follow_links).ScanRoot(sRootDir);
}

std::optional<int32_t> IsVersionFolder(const std::u16string& entry, VersionRange range) {
  const size_t d = entry.find_last_of(u'\\');
  if (d == std::u16string::npos) return std::nullopt;
  const std::u16string wFoldername = entry.substr(d + 1);
  const std::optional<int32_t> version = ReadInteger(wFoldername);
  if (!version || !range.Holds(*version)) return std::nullopt;
  return version;
}

std::vector<VersionFolder> FindVersionFolders(Platform& os, Scope scope, VersionRange range) {
  std::vector<VersionFolder> found;
  for (const AddinRoot& root : AddinRoots(os, scope, range)) {
    if (!AddinRootExists(os, root.path)) continue;
    std::vector<std::u16string> wSubDirs;
    GetSubDirs(os, root.path, wSubDirs, scope == Scope::kUser);
    for (std::u16string& folder : wSubDirs) {
      if (const std::optional<int32_t> version = IsVersionFolder(folder, root.versions)) {
        found.push_back({std::move(folder), *version, root.path});
      }
    }
  }
  return found;
}

}  // namespace registration
