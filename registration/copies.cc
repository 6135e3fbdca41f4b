#include "registration/copies.h"

#include <algorithm>

#include "registration/addin_file.h"
#include "registration/constants.h"
#include "registration/folder.h"
#include "registration/text.h"

namespace registration {

using platform::Platform;

namespace {

char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

bool SameAscii(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return FoldAscii(x) == FoldAscii(y); });
}

bool IsAddinFile(const std::u16string& name) {
  const std::u16string extension = u".addin";
  return name.size() > extension.size() && SameAscii(name.substr(name.size() - extension.size()), extension);
}

// The bytes of an entry, read inside the folder as itself; nothing where it
// can't be, or is too large to be a manifest.
std::optional<std::string> ReadItself(Platform& os, platform::FolderHandle folder, const std::u16string& name,
                                      bool* gone) {
  const ItsEntry entry(os, folder, name, platform::EntryUse::kRead);
  *gone = entry.state() == ItsEntry::State::kMissing;
  if (entry.state() != ItsEntry::State::kOpen) return std::nullopt;
  std::optional<std::string> bytes = os.ReadEntry(entry.get(), c_MaxAddinFileBytes + 1);
  if (bytes && bytes->size() > c_MaxAddinFileBytes) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<Copies> FindCopies(Platform& os, platform::FolderHandle folder, const std::u16string& path,
                                 std::u16string* why) {
  const std::u16string own_name = c_ManifestName + 1;
  struct Listed {
    std::u16string name;
    bool link, folder;
  };
  std::vector<Listed> names;
  const bool listed = os.ListFolder(path + u"\\*", [&](const std::u16string& name, uint32_t attributes) {
    const bool link = (attributes & platform::kAttrReparsePoint) != 0;
    const bool folder = !link && (attributes & platform::kAttrDirectory);
    if (IsAddinFile(name) && (!folder || SameAscii(name, own_name))) names.push_back({name, link, folder});
  });
  if (!listed) {
    *why = u"the folder can't be listed (" + SystemReason(os, os.LastError()) + u")";
    return std::nullopt;
  }
  Copies found;
  for (const auto& [name, link, folder_there] : names) {
    const bool own = SameAscii(name, own_name);
    // A link is no manifest of its own: at the programs' own name it is
    // replaced or removed itself, anywhere else left alone.
    if (link || folder_there) {
      if (own) found.copies.push_back({name, std::nullopt, folder_there});
      continue;
    }
    bool gone = false;
    std::optional<std::string> bytes = ReadItself(os, folder, name, &gone);
    if (gone) continue;
    if (bytes && ReadOurAddIn(*bytes)) {
      found.copies.push_back({name, std::move(bytes)});
    } else if (own && bytes && IsManifest(*bytes)) {
      found.own_name_taken = true;
    } else if (own) {
      found.copies.push_back({name, std::move(bytes)});
    }
  }
  std::sort(found.copies.begin(), found.copies.end(), [](const Copy& a, const Copy& b) { return a.name < b.name; });
  return found;
}

}  // namespace registration
