// The sample machine the tests share: the fake's special folders, the
// add-in roots below them, and the names the tests look for there.
#ifndef KORVANE_TESTS_SAMPLE_MACHINE_H_
#define KORVANE_TESTS_SAMPLE_MACHINE_H_

#include <string>

namespace sample {

inline const std::u16string kAppData = u"C:\\Users\\user\\AppData\\Roaming";
inline const std::u16string kProgramData = u"C:\\ProgramData";
inline const std::u16string kProgramFiles = u"C:\\Program Files";

inline const std::u16string kUserAddins = kAppData + u"\\Autodesk\\Revit\\Addins";
inline const std::u16string kAllUsersAddins = kProgramData + u"\\Autodesk\\Revit\\Addins";
inline const std::u16string kProgramFilesAddins = kProgramFiles + u"\\Autodesk\\Revit\\Addins";

// The manifest's name, with the "\" that joins it to a folder.
inline const std::u16string kName = u"\\ExportToKorvane.addin";
inline const std::u16string kLog = u"C:\\Logs\\k.log";
inline const std::u16string kProfileList = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

}  // namespace sample

#endif  // KORVANE_TESTS_SAMPLE_MACHINE_H_
