// The usage texts of both programs.
#ifndef KORVANE_REGISTRATION_HELP_H_
#define KORVANE_REGISTRATION_HELP_H_

#include "korvane_version.h"

namespace registration {

// Where each scope's manifests go, and the exit codes as a Windows caller
// reads them; shared by both usage texts.
#define KORVANE_SCOPES_NOTE \
  u"Without /allusers: below the current user's %APPDATA%\\Autodesk\\Revit\\Addins\\.\r\n" \
  u"With /allusers (run as an administrator or SYSTEM): Revit 2026 and earlier\r\n" \
  u"below %ProgramData%\\Autodesk\\Revit\\Addins\\, 2027 and later below\r\n" \
  u"%ProgramFiles%\\Autodesk\\Revit\\Addins\\. A user's own manifest of the same\r\n" \
  u"name hides the one for all users.\r\n"
#define KORVANE_UNSIGNED_CODES_NOTE \
  u"A Windows caller that reads the code unsigned sees -1 as 4294967295,\r\n" \
  u"-2 as 4294967294, -3 as 4294967293 and -4 as 4294967292.\r\n"

constexpr char16_t c_RegisterUsage[] =
    u"korvane-register " KORVANE_VERSION u"\r\n"
    u"Registers the Korvane add-in with Revit " KORVANE_REVIT_VERSIONS u": writes the manifest\r\n"
    u"ExportToKorvane.addin into every Revit version folder, and makes the\r\n"
    u"folder of each installed Revit version that has none yet.\r\n"
    u"\r\n"
    u"  korvane-register [OPTIONS]                     the add-in's files lie beside this program\r\n"
    u"  korvane-register [OPTIONS] SETUPDIR            the add-in's files lie in SETUPDIR\r\n"
    u"  korvane-register [OPTIONS] DLL ICON TEXT DESC  assembly, icon, button text, description\r\n"
    u"  korvane-register /?                            this text (also -?, -h, --help)\r\n"
    u"\r\n"
    u"Options, before the other arguments (an option after them is refused):\r\n"
    u"  /allusers   for all users of the machine instead of the current user\r\n"
    u"  /log=FILE   append a record of the run to FILE\r\n"
    u"  /check      write nothing: print for every version folder whether Revit\r\n"
    u"              loads exactly this manifest: registered, missing (also for an\r\n"
    u"              installed version without its folder), different, duplicate\r\n"
    u"              (more than one copy), broken (its assembly is gone), shadowed\r\n"
    u"              (with /allusers: a user's own copy hides it), conflict (another\r\n"
    u"              product's add-in holds this add-in's id) or unreadable;\r\n"
    u"              0 when all are registered, -1 when any is not\r\n"
    u"  /allprofiles  with /check only: every user profile's own folders\r\n"
    u"SETUPDIR and DLL are absolute paths.\r\n"
    u"\r\n"
    KORVANE_SCOPES_NOTE
    u"\r\n"
    u"Exit codes:\r\n"
    u"   0  registered in every version folder\r\n"
    u"  -1  a manifest or folder could not be written, or a folder that may hold\r\n"
    u"      version folders could not be looked at; the others were written\r\n"
    u"  -2  no Revit " KORVANE_REVIT_VERSIONS u" version folder in this scope, and no such\r\n"
    u"      Revit installed\r\n"
    u"  -3  registered, but Revit is running: restart it to load the add-in\r\n"
    u"  -4  bad call, or this text; nothing was done\r\n"
    KORVANE_UNSIGNED_CODES_NOTE;

constexpr char16_t c_UnregisterUsage[] =
    u"korvane-unregister " KORVANE_VERSION u"\r\n"
    u"Takes the Korvane add-in out of Revit " KORVANE_REVIT_VERSIONS u" again: removes its\r\n"
    u"manifest, whatever its name, from every Revit version folder.\r\n"
    u"\r\n"
    u"  korvane-unregister [OPTIONS]         remove the manifests\r\n"
    u"  korvane-unregister /?                this text (also -?, -h, --help)\r\n"
    u"\r\n"
    u"Options:\r\n"
    u"  /allusers   for all users of the machine instead of the current user\r\n"
    u"  /allprofiles  from every user profile's own folders (run as an\r\n"
    u"              administrator or SYSTEM)\r\n"
    u"  /log=FILE   append a record of the run to FILE\r\n"
    u"\r\n"
    KORVANE_SCOPES_NOTE
    u"\r\n"
    u"Exit codes:\r\n"
    u"   0  every manifest found was removed, or there was none\r\n"
    u"  -1  a manifest could not be removed, or a folder that may hold version\r\n"
    u"      folders could not be looked at; the others were removed\r\n"
    u"  -2  no Revit " KORVANE_REVIT_VERSIONS u" version folder in this scope\r\n"
    u"  -3  removed, but Revit is running: restart it to unload the add-in\r\n"
    u"  -4  bad call, or this text; nothing was done\r\n"
    KORVANE_UNSIGNED_CODES_NOTE;

#undef KORVANE_SCOPES_NOTE
#undef KORVANE_UNSIGNED_CODES_NOTE

}  // namespace registration

#endif  // KORVANE_REGISTRATION_HELP_H_
