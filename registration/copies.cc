/*
 * Lists one version folder once and records the programs' leftover temporary files. It also
 * collects the names ending in ".addin": a plain file, a link, or a folder only at the manifest's
 * own name. It then reads each plain file within the folder, up to c_MaxAddinFileBytes, and sorts
 * it by ReadAddinFile into copies, conflicts or foreign files, noting whether the own name is
 * taken by other add-ins. Links and a folder at the own name become copies with no bytes, so the
 * caller replaces or removes them.
 */
#include "registration/copies.h"

#include <algorithm>

#include "registration/addin_file.h"
#include "registration/constants.h"
#include "registration/folder.h"
#include "registration/text.h"

namespace registration {

using platform::Platform;

namespace {

// A name that is the extension alone, ".addin", is not a manifest.
bool IsAddinFile(const std::u16string& name) {
  const std::u16string extension = u".addin";
  return name.size() > extension.size() && HoldsAt(name, name.size() - extension.size(), extension);
}

}  // namespace

std::u16string TemporaryName(Platform& os) {
  std::u16string name = u"Korvane-";
  const uint64_t random = os.Random();
  // Shifts 32, 28 … 0 give nine hex digits from the low 36 bits, so the name is 8 + 9 + 4 = 21
  // characters.
  for (int shift = 32; shift >= 0; shift -= 4) name.push_back(u"0123456789abcdef"[(random >> shift) & 0xF]);
  return name + u".tmp";
}

bool IsLeftover(const std::u16string& name) {
  if (name == u"ExportToKorvane.tmp") return true;
  // 21 characters: "Korvane-" (8), nine lower-case hex digits as TemporaryName writes them, ".tmp"
  // (4).
  if (name.size() != 21 || name.compare(0, 8, u"Korvane-") != 0 || name.compare(17, 4, u".tmp") != 0) return false;
  return std::all_of(name.begin() + 8, name.begin() + 17,
                     [](char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

std::optional<Copies> FindCopies(Platform& os, platform::FolderHandle folder, const std::u16string& path,
                                 std::u16string* why) {
  // Skips the leading backslash, leaving "ExportToKorvane.addin".
  const std::u16string own_name = c_ManifestName + 1;
  struct Listed {
    std::u16string name;
    bool link, folder;
  };
  std::vector<Listed> names;
  Copies found;
  const bool listed = os.ListFolder(path, [&](const std::u16string& name, uint32_t attributes) {
    // Leftovers are taken before the ".addin" filter, from the same listing.
    if (IsLeftover(name)) found.leftovers.push_back(name);
    const bool link = (attributes & platform::kAttrReparsePoint) != 0;
    const bool folder = !link && (attributes & platform::kAttrDirectory);
    if (IsAddinFile(name) && (!folder || SameIgnoringAsciiCase(name, own_name))) names.push_back({name, link, folder});
  });
  if (!listed) {
    *why = u"the folder can't be listed (" + SystemReason(os, os.LastError()) + u")";
    return std::nullopt;
  }
  for (const auto& [name, link, folder_there] : names) {
    const bool own = SameIgnoringAsciiCase(name, own_name);
    // A link is no manifest of its own: at the programs' own name it is
    // replaced or removed itself, anywhere else left alone.
    if (link || folder_there) {
      if (own) found.copies.push_back({name, std::nullopt, folder_there, std::nullopt});
      continue;
    }
    bool gone = false;
    uint32_t error = 0;
    std::optional<std::string> bytes = ReadItself(os, folder, name, c_MaxAddinFileBytes, &gone, &error);
    // The file was gone by the time it was opened, so it registers nothing.
    if (gone) continue;
    // Another name that can't be read may be a copy: the folder can't be
    // told. What stands at the programs' own name is theirs whatever it is.
    if (error != 0 && !own) {
      *why = u"\"" + name + u"\" can't be read (" + SystemReason(os, error) +
             u"): whether it registers this add-in can't be told";
      return std::nullopt;
    }
    // Own-name bytes that can't be read give a default kUnreadable, which still keeps it as a
    // copy.
    AddinFile read = bytes ? ReadAddinFile(*bytes) : AddinFile{};
    switch (read.kind) {
      case AddinFile::Kind::kOurs:
        found.copies.push_back({name, std::move(bytes), false, std::nullopt});
        break;
      case AddinFile::Kind::kShared:
        found.copies.push_back({name, std::move(bytes), false, std::move(read.without_ours)});
        found.own_name_taken |= own;
        break;
      case AddinFile::Kind::kConflict:
        found.conflicts.push_back({name, std::move(read.conflicting_class)});
        found.own_name_taken |= own;
        break;
      case AddinFile::Kind::kForeign:
        found.own_name_taken |= own;
        break;
      case AddinFile::Kind::kUnreadable:
        if (own) found.copies.push_back({name, std::move(bytes), false, std::nullopt});
        break;
    }
  }
  // operator< on u16string compares code units, the ordinal order.
  std::sort(found.copies.begin(), found.copies.end(), [](const Copy& a, const Copy& b) { return a.name < b.name; });
  return found;
}

}  // namespace registration
