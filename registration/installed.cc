/*
 * Lists installed host versions from two registry trees: uninstall entries, whose DisplayName
 * RevitYearOf parses, and product keys under kAutodeskRevit's four-digit year subkeys. Both feed
 * one add step. That step drops years outside the range, probes only the first location a year
 * gets, and keeps it only where Revit.exe is a file. The result is sorted by year.
 */
#include "registration/installed.h"

#include <algorithm>

#include "registration/text.h"

namespace registration {

using platform::Platform;

namespace {

constexpr char16_t kUninstall[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr char16_t kAutodeskRevit[] = u"SOFTWARE\\Autodesk\\Revit";

// Whether `text` holds `word` at `at`, ASCII case ignored; `at` moves past
// it.
bool Take(const std::u16string& text, size_t& at, const std::u16string& word) {
  if (!HoldsAt(text, at, word)) return false;
  // A failed match leaves `at` unchanged, so an optional prefix can be tried and passed over, as
  // RevitYearOf does with "Autodesk ".
  at += word.size();
  return true;
}

// A year of four digits, the whole text.
std::optional<int32_t> Year(const std::u16string& text) {
  // Exactly four ASCII digits: "2025" gives 2025, while "202", "20251" or "20a5" give nothing.
  if (text.size() != 4 || !std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
    return std::nullopt;
  }
  return (text[0] - u'0') * 1000 + (text[1] - u'0') * 100 + (text[2] - u'0') * 10 + (text[3] - u'0');
}

// Where Revit.exe is, in a location as the registry gives it.
bool HoldsRevit(Platform& os, std::u16string location) {
  while (!location.empty() && location.back() == u'\\') location.pop_back();
  // Trailing backslashes are trimmed first, so "D:\Host\" and "D:\Host" probe the same file; a
  // location of only backslashes counts as none.
  if (location.empty()) return false;
  const uint32_t attributes = os.FileAttributes(location + u"\\Revit.exe");
  return attributes != platform::kInvalidAttributes && !(attributes & platform::kAttrDirectory);
}

}  // namespace

std::optional<int32_t> RevitYearOf(const std::u16string& display_name) {
  size_t at = 0;
  Take(display_name, at, u"Autodesk ");
  if (!Take(display_name, at, u"Revit ")) return std::nullopt;
  const std::optional<int32_t> year = Year(display_name.substr(at, 4));
  if (!year) return std::nullopt;
  at += 4;
  // Only the end of the name or " - " may follow the year: "Revit 2025 - English" gives 2025,
  // "Revit 2025x" gives nothing.
  if (at == display_name.size() || Take(display_name, at, u" - ")) return year;
  return std::nullopt;
}

std::vector<InstalledRevit> InstalledRevits(Platform& os, VersionRange range) {
  std::vector<InstalledRevit> found;
  const auto add = [&](int32_t year, const std::optional<std::u16string>& location, const std::u16string& key) {
    if (!range.Holds(year) || !location) return;
    // Uninstall entries are read first, so their location wins a year. A location that fails the
    // Revit.exe check adds nothing, and the year stays open to later keys.
    if (std::any_of(found.begin(), found.end(), [&](const InstalledRevit& r) { return r.year == year; })) return;
    if (HoldsRevit(os, *location)) found.push_back({year, *location, u"HKLM\\" + key});
  };
  for (const std::u16string& entry : os.RegistrySubkeys(kUninstall).value_or(std::vector<std::u16string>())) {
    const std::u16string key = kUninstall + (u"\\" + entry);
    const std::optional<std::u16string> name = os.RegistryValue(key, u"DisplayName");
    const std::optional<int32_t> year = name ? RevitYearOf(*name) : std::nullopt;
    if (year) add(*year, os.RegistryValue(key, u"InstallLocation"), key);
  }
  for (const std::u16string& version : os.RegistrySubkeys(kAutodeskRevit).value_or(std::vector<std::u16string>())) {
    const std::optional<int32_t> year = Year(version);
    if (!year || !range.Holds(*year)) continue;
    const std::u16string year_key = kAutodeskRevit + (u"\\" + version);
    for (const std::u16string& product : os.RegistrySubkeys(year_key).value_or(std::vector<std::u16string>())) {
      size_t at = 0;
      if (!Take(product, at, u"REVIT-") || product.find(u':') == std::u16string::npos) continue;
      const std::u16string key = year_key + u"\\" + product;
      // These keys name the value InstallationLocation, unlike the uninstall entries'
      // InstallLocation.
      add(*year, os.RegistryValue(key, u"InstallationLocation"), key);
    }
  }
  std::sort(found.begin(), found.end(), [](const InstalledRevit& a, const InstalledRevit& b) { return a.year < b.year; });
  return found;
}

}  // namespace registration
