// The program-wide constants and exit codes.
#ifndef KORVANE_REGISTRATION_CONSTANTS_H_
#define KORVANE_REGISTRATION_CONSTANTS_H_

#include <cstddef>
#include <cstdint>

#include "korvane_version.h"

namespace registration {

constexpr char16_t c_DLLPath[] = u"\\Kestrun.dll";
constexpr char16_t c_IconPath[] = u"\\export.png";
constexpr char16_t c_ButtonText[] = u"Korvane Interface";
constexpr char16_t c_Desc[] = u"Communication Addin between Revit and Korvane";
constexpr char16_t c_ManifestName[] = u"\\ExportToKorvane.addin";
constexpr char16_t c_RevitProcName[] = u"Revit.exe";
constexpr char16_t c_AddinsFolder[] = u"\\Autodesk\\Revit\\Addins\\";
// Windows' limit for a program that is not long-path aware: a manifest whose
// path is this long or longer is one the host can't open.
constexpr size_t c_MaxPath = 260;

// The Revit versions to register with, from the build.
struct VersionRange {
  int32_t first;
  int32_t last;
  bool Holds(int32_t version) const { return version >= first && version <= last; }
  bool empty() const { return first > last; }
};
constexpr VersionRange c_SupportedRevitVersions = {KORVANE_FIRST_REVIT_VERSION, KORVANE_LAST_REVIT_VERSION};
// From this version on, Revit reads the add-ins of all users below the
// program files folder; before it, below the application data of all users.
constexpr int32_t c_FirstProgramFilesRevitVersion = 2027;

// Exit codes; 0 is success.
constexpr int32_t c_CouldNotWriteFile = -1;
constexpr int32_t c_NoProperFolder = -2;
constexpr int32_t c_RevitRuns = -3;
constexpr int32_t c_BadCall = -4;
// The status of a run that an unexpected failure stopped before any write
// had failed, and of one whose failure line could not be written.
constexpr int32_t c_Failed = 1;

}  // namespace registration

#endif  // KORVANE_REGISTRATION_CONSTANTS_H_
