// The usage texts of both programs, in ASCII: half the size of UTF-16 in
// the .exe, widened when printed.
#ifndef KORVANE_REGISTRATION_HELP_H_
#define KORVANE_REGISTRATION_HELP_H_

#include "korvane_version.h"

namespace registration {

// Where each scope's manifests go, and the exit codes as a Windows caller
// reads them; shared by both usage texts.
#define KORVANE_SCOPES_NOTE \
  "Without /allusers: below the current user's %APPDATA%\\Autodesk\\Revit\\Addins\\.\r\n" \
  "With /allusers (run as an administrator or SYSTEM): Revit 2026 and earlier\r\n" \
  "below %ProgramData%\\Autodesk\\Revit\\Addins\\, 2027 and later below\r\n" \
  "%ProgramFiles%\\Autodesk\\Revit\\Addins\\. A user's own manifest of the same\r\n" \
  "name hides the one for all users.\r\n"
// Each figure is 2^32 plus the negative code, so -1 gives 4294967296 - 1 = 4294967295 and -4 gives
// 4294967292. This note and the scope note are #undef'd at the end of the header, after both usage
// texts have used them.
#define KORVANE_UNSIGNED_CODES_NOTE \
  "A Windows caller that reads the code unsigned sees -1 as 4294967295,\r\n" \
  "-2 as 4294967294, -3 as 4294967293 and -4 as 4294967292.\r\n"

// Each option's lines, as the usage lists it.
constexpr char c_AllUsersUsage[] = "  /allusers   for all users of the machine instead of the current user\r\n";
// Option lines begin with two spaces and end in "\r\n", like the rest of the usage text, so they
// print as Windows lines once widened.
constexpr char c_LogUsage[] = "  /log=FILE   append a record of the run to FILE\r\n";
// Lines that continue an option are indented by fourteen spaces, so they line up under its
// description. This text also gives the exit codes of /check, 0 and -1, which differ from those
// the register text lists.
constexpr char c_CheckUsage[] =
    "  /check      write nothing: print for every version folder whether Revit\r\n"
    "              loads exactly this manifest: registered, missing (also for an\r\n"
    "              installed version without its folder), different, duplicate\r\n"
    "              (more than one copy), broken (its assembly is gone), shadowed\r\n"
    "              (with /allusers: a user's own copy hides it), conflict (another\r\n"
    "              product's add-in holds this add-in's id) or unreadable;\r\n"
    "              0 when all are registered, -1 when any is not\r\n";
// The register program accepts /allprofiles only together with /check, so its line differs from
// the unregister one below.
constexpr char c_AllProfilesRegisterUsage[] = "  /allprofiles  with /check only: every user profile's own folders\r\n";
// For unregistering, /allprofiles removes manifests from every profile, which is why this line
// asks for an administrator or SYSTEM run.
constexpr char c_AllProfilesUnregisterUsage[] =
    "  /allprofiles  from every user profile's own folders (run as an\r\n"
    "              administrator or SYSTEM)\r\n";

// The usage of each program: the part before its options, and the part
// after them.
constexpr const char* c_UsageAround[2][2] = {
    {"korvane-register " KORVANE_VERSION "\r\n"
     "Registers the Korvane add-in with Revit " KORVANE_REVIT_VERSIONS ": writes the manifest\r\n"
     "ExportToKorvane.addin into every Revit version folder, and makes the\r\n"
     "folder of each installed Revit version that has none yet.\r\n"
     "\r\n"
     "  korvane-register [OPTIONS]                     the add-in's files lie beside this program\r\n"
     "  korvane-register [OPTIONS] SETUPDIR            the add-in's files lie in SETUPDIR\r\n"
     "  korvane-register [OPTIONS] DLL ICON TEXT DESC  assembly, icon, button text, description\r\n"
     "  korvane-register /?                            this text (also -?, -h, --help)\r\n"
     "\r\n"
     "Options, before the other arguments (an option after them is refused):\r\n",
     "SETUPDIR, DLL and ICON are absolute paths.\r\n"
     "\r\n"
     KORVANE_SCOPES_NOTE
     "\r\n"
     "Exit codes:\r\n"
     "   0  registered in every version folder\r\n"
     "  -1  a manifest or folder could not be written, or a folder that may hold\r\n"
     "      version folders could not be looked at; the others were written\r\n"
     "  -2  no Revit " KORVANE_REVIT_VERSIONS " version folder in this scope, and no such\r\n"
     "      Revit installed\r\n"
     "  -3  registered, but Revit is running: restart it to load the add-in\r\n"
     "  -4  bad call, or this text; nothing was done\r\n"
     KORVANE_UNSIGNED_CODES_NOTE},
    {"korvane-unregister " KORVANE_VERSION "\r\n"
     "Takes the Korvane add-in out of Revit " KORVANE_REVIT_VERSIONS " again: removes its\r\n"
     "manifest, whatever its name, from every Revit version folder.\r\n"
     "\r\n"
     "  korvane-unregister [OPTIONS]         remove the manifests\r\n"
     "  korvane-unregister /?                this text (also -?, -h, --help)\r\n"
     "\r\n"
     "Options:\r\n",
     "\r\n"
     KORVANE_SCOPES_NOTE
     "\r\n"
     "Exit codes:\r\n"
     "   0  every manifest found was removed, or there was none\r\n"
     "  -1  a manifest could not be removed, or a folder that may hold version\r\n"
     "      folders could not be looked at; the others were removed\r\n"
     "  -2  no Revit " KORVANE_REVIT_VERSIONS " version folder in this scope\r\n"
     "  -3  removed, but Revit is running: restart it to unload the add-in\r\n"
     "  -4  bad call, or this text; nothing was done\r\n"
     KORVANE_UNSIGNED_CODES_NOTE},
};

#undef KORVANE_SCOPES_NOTE
#undef KORVANE_UNSIGNED_CODES_NOTE

}  // namespace registration

#endif  // KORVANE_REGISTRATION_HELP_H_
