// The Revit versions installed on the machine, as its registry tells them:
// a Revit never started has no add-in folder of its user's yet.
#ifndef KORVANE_REGISTRATION_INSTALLED_H_
#define KORVANE_REGISTRATION_INSTALLED_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "registration/constants.h"

namespace registration {

struct InstalledRevit {
  int32_t year;
  std::u16string location;  // the folder that holds Revit.exe
  std::u16string source;    // the registry key it was read from
};

// The year of a product name that is Revit itself: "Revit 2025" or
// "Autodesk Revit 2023", ASCII case ignored, alone or followed by " - " and
// more ("Revit 2025 - English"). Nothing for any other product, such as
// "Revit LT 2024" (which loads no add-ins) or "Revit Content Libraries 2024".
std::optional<int32_t> RevitYearOf(const std::u16string& display_name);

// Every Revit version of `range` installed on the machine, once per year:
// from the uninstall entries (DisplayName, InstallLocation) and from
// Autodesk's own keys (SOFTWARE\Autodesk\Revit\<year>\REVIT-<product>:<language>,
// InstallationLocation). A version counts only where Revit.exe is in its
// location: uninstall entries outlive uninstalls. A key that is missing or
// can't be read adds nothing.
std::vector<InstalledRevit> InstalledRevits(platform::Platform& os, VersionRange range);

}  // namespace registration

#endif  // KORVANE_REGISTRATION_INSTALLED_H_
