// Revit versions installed and never started: found in the registry, and
// given their version folder by the registration alone.
#include "registration/installed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "registration/constants.h"
#include "registration/run.h"
#include "tests/fake_platform.h"
#include "tests/sample_machine.h"
#include "tests/test_util.h"

namespace registration {
namespace {

using namespace sample;

const std::u16string kUninstall = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::u16string kAutodesk = u"SOFTWARE\\Autodesk\\Revit";

// An uninstall entry, and Revit.exe in its location where `present`.
void AddUninstallEntry(fake::FakePlatform& os, const std::u16string& id, const std::u16string& name,
                       const std::u16string& location, bool present = true) {
  // Assigning replaces the key's whole value map, so reusing an id keeps only the later entry.
  // DisplayName is what RevitYearOf judges, and InstallLocation is where Revit.exe must be found
  // for the entry to count.
  os.registry[kUninstall + u"\\" + id] = {{u"DisplayName", name}, {u"InstallLocation", location}};
  // With present=false the entry points at a folder with no Revit.exe, like a version removed
  // without its entry; the tests expect such entries to be ignored.
  if (present) os.AddFile(location + u"\\Revit.exe", "MZ");
}

void AddAutodeskKey(fake::FakePlatform& os, const std::u16string& year, const std::u16string& product,
                    const std::u16string& location, bool present = true) {
  os.registry[kAutodesk + u"\\" + year + u"\\" + product] = {{u"InstallationLocation", location}};
  if (present) os.AddFile(location + u"\\Revit.exe", "MZ");
}

// The cases require "Revit YYYY", optionally after "Autodesk", in any letter case, optionally
// followed by exactly " - " and a language. Any other word before or between, any other suffix, or
// a year that isn't four digits gives no year: "Revit 2024-English" lacks the spaces and "Revit
// 20245" has five digits, so both give 0. value_or(0) turns "no year" into 0 for the comparison.
TEST(RevitYearOf, CountsRevitItselfAndNoOtherProduct) {
  const std::pair<const char16_t*, int32_t> cases[] = {
      {u"Revit 2025", 2025},
      {u"Autodesk Revit 2023", 2023},
      {u"Revit 2025 - English", 2025},
      {u"AUTODESK REVIT 2024 - Deutsch", 2024},
      {u"revit 2022", 2022},
      {u"Revit Content Libraries 2024", 0},  // content, no Revit
      {u"Revit LT 2024", 0},                 // loads no add-ins
      {u"Autodesk Revit Interoperability for Inventor 2024", 0},
      {u"Revit 2024 Update 3", 0},
      {u"Revit 2024-English", 0},
      {u"Revit 20245", 0},
      {u"Revit 202", 0},
      {u"My Revit 2024", 0},
      {u"Revit", 0},
      {u"", 0},
  };
  for (const auto& [name, year] : cases) {
    SCOPED_TRACE(N(name));
    EXPECT_EQ(RevitYearOf(name).value_or(0), year);
  }
}

// One machine covers every way an entry can be dropped: no Revit.exe ({C}, the 2024 key), a name
// that isn't Revit itself ({D}, Other-05:0409), a year out of range ({E}), a year already found
// ({F}) and no location at all ({G}).
TEST(InstalledRevits, EachSourceCountsWhereRevitExeIsOncePerYearInRange) {
  fake::FakePlatform os;
  AddUninstallEntry(os, u"{A}", u"Revit 2025", u"C:\\Program Files\\Autodesk\\Revit 2025");
  AddUninstallEntry(os, u"{B}", u"Autodesk Revit 2023", u"C:\\Program Files\\Autodesk\\Revit 2023\\");
  AddUninstallEntry(os, u"{C}", u"Revit 2022", u"C:\\Gone\\Revit 2022", false);  // uninstalled
  AddUninstallEntry(os, u"{D}", u"Revit Content Libraries 2024", u"C:\\Content");
  AddUninstallEntry(os, u"{E}", u"Revit 2019", u"C:\\Program Files\\Autodesk\\Revit 2019");  // out of range
  AddUninstallEntry(os, u"{F}", u"Revit 2025 - English", u"C:\\Elsewhere\\Revit 2025");      // a year again
  os.registry[kUninstall + u"\\{G}"] = {{u"DisplayName", u"Revit 2026"}};                  // no location
  AddAutodeskKey(os, u"2021", u"REVIT-05:0409", u"C:\\Program Files\\Autodesk\\Revit 2021");
  AddAutodeskKey(os, u"2024", u"Other-05:0409", u"C:\\Program Files\\Autodesk\\Other 2024");
  AddAutodeskKey(os, u"2024", u"REVIT-05:0407", u"C:\\Program Files\\Autodesk\\Revit 2024", false);
  // {2021, 2026} is the year range. 2019 lies below it, so {E} is dropped even though its
  // Revit.exe exists; 2021 at the lower end is kept.
  const std::vector<InstalledRevit> found = InstalledRevits(os, {2021, 2026});
  std::vector<std::pair<int32_t, std::u16string>> got;
  for (const InstalledRevit& r : found) got.emplace_back(r.year, r.location);
  // The result is ordered by year across both sources, so the 2021 entry from kAutodesk comes
  // first. For 2025, {A}'s location is kept and {F}'s dropped. {B}'s trailing backslash is kept
  // verbatim rather than trimmed.
  EXPECT_EQ(got, (std::vector<std::pair<int32_t, std::u16string>>{
                     {2021, u"C:\\Program Files\\Autodesk\\Revit 2021"},
                     {2023, u"C:\\Program Files\\Autodesk\\Revit 2023\\"},
                     {2025, u"C:\\Program Files\\Autodesk\\Revit 2025"}}));
  EXPECT_EQ(found[0].source, u"HKLM\\" + kAutodesk + u"\\2021\\REVIT-05:0409");
  // No key at all, or one that can't be read, is none.
  fake::FakePlatform unreadable;
  // With neither root present the result is simply empty, not an error.
  EXPECT_TRUE(InstalledRevits(unreadable, {2021, 2026}).empty());
  AddUninstallEntry(unreadable, u"{A}", u"Revit 2025", u"C:\\Program Files\\Autodesk\\Revit 2025");
  EXPECT_EQ(InstalledRevits(unreadable, {2021, 2026}).size(), 1u);
  // Once the uninstall root fails to read, the entry found a moment earlier is no longer returned:
  // a read failure counts as no entries, not as an error.
  unreadable.FailNext(fake::Call::kRegistry, u"\\Uninstall");
  EXPECT_TRUE(InstalledRevits(unreadable, {2021, 2026}).empty());
}

// Returns every file whose path starts with `below`, sorted, so the expectations don't depend on
// the listing order of Files(). The match is plain text, so a shorter path never matches, and
// "C:\a" would also match "C:\ab\x".
std::vector<std::u16string> SortedFiles(fake::FakePlatform& os, const std::u16string& below) {
  std::vector<std::u16string> files;
  for (const std::u16string& f : os.Files()) {
    if (f.compare(0, below.size(), below) == 0) files.push_back(f);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Three versions reach their folders differently: 2021 has a user folder already and an uninstall
// entry, 2022 only an Autodesk key, and 2025 only an uninstall entry. Vendor\2025 exists but is
// not 2025's own folder, so 2025 still counts as missing.
TEST(InstalledVersion, GetsItsFolderFromTheRegistrationAloneAndOnlyWhereNoneIs) {
  fake::FakePlatform os;
  os.AddFolder(u"C:\\Logs");
  os.AddFolder(kUserAddins + u"\\2021");
  os.AddFolder(kUserAddins + u"\\Vendor\\2025");  // not where Revit 2025 reads
  AddAutodeskKey(os, u"2022", u"REVIT-05:0409", u"C:\\Program Files\\Autodesk\\Revit 2022");
  AddUninstallEntry(os, u"{A}", u"Revit 2025", u"C:\\Program Files\\Autodesk\\Revit 2025");
  AddUninstallEntry(os, u"{B}", u"Revit 2021", u"C:\\Program Files\\Autodesk\\Revit 2021");
  for (const char16_t* year : {u"2021", u"2022", u"2025"}) os.AddFile(u"C:\\Setup\\Kestrun" + std::u16string(year) + u".dll", "MZ");
  // The removal and the check create nothing; the check says what is missing.
  os.command_line = u"k";
  EXPECT_EQ(Unregister(os), 0);
  os.command_line = u"k /check";
  // /check returns c_CouldNotWriteFile when any version folder is missing, and prints one "missing
  // <folder>" line per such folder: here 2022 and 2025, but not 2021, whose folder exists.
  EXPECT_EQ(Register(os), c_CouldNotWriteFile);
  EXPECT_NE(os.stdout_text.find(u"missing " + kUserAddins + u"\\2022\r\n"), std::u16string::npos) << N(os.stdout_text);
  EXPECT_NE(os.stdout_text.find(u"missing " + kUserAddins + u"\\2025\r\n"), std::u16string::npos);
  EXPECT_FALSE(os.Exists(kUserAddins + u"\\2022"));
  os.command_line = u"k /log=" + kLog;
  // The real registration creates 2022 and 2025 and writes a manifest into each. It also writes
  // into the existing 2021 and Vendor\2025, so every year-named folder found below the root gets
  // one as well.
  EXPECT_EQ(Register(os), 0);
  EXPECT_EQ(SortedFiles(os, kUserAddins), (std::vector<std::u16string>{
                                            kUserAddins + u"\\2021" + kName, kUserAddins + u"\\2022" + kName,
                                            kUserAddins + u"\\2025" + kName, kUserAddins + u"\\Vendor\\2025" + kName}));
  const std::string log = os.Read(kLog);
  // The log names each installed version with its location and the key it was read from, then
  // "created" for each folder the run made and "written" for each manifest.
  for (const char* line : {"Revit 2022 is installed in C:\\Program Files\\Autodesk\\Revit 2022 (HKLM\\SOFTWARE\\Autodesk\\Revit\\2022\\REVIT-05:0409)\r\n",
                           "created C:\\Users\\user\\AppData\\Roaming\\Autodesk\\Revit\\Addins\\2022\r\n",
                           "written C:\\Users\\user\\AppData\\Roaming\\Autodesk\\Revit\\Addins\\2025\r\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  }
  // 2021's folder was already there, so no "created" line may appear for it.
  EXPECT_EQ(log.find("created C:\\Users\\user\\AppData\\Roaming\\Autodesk\\Revit\\Addins\\2021"), std::string::npos);
  os.command_line = u"k /check";
  os.stdout_text.clear();
  // After the registration, a fresh check finds every folder registered and returns 0.
  EXPECT_EQ(Register(os), 0);
}

// Where the folders come from and what may stand in their way.
TEST(InstalledVersion, FoldersAreMadeFromTheSpecialFolderDownWithNoUsersLinkFollowedForAllUsers) {
  // scope is appended to the command line, make prepares the machine, code is the expected exit
  // code, and manifests is the sorted list of every manifest expected anywhere on the machine
  // afterwards.
  struct Case {
    const char* name;
    const char16_t* scope;
    std::function<void(fake::FakePlatform&)> make;
    int32_t code;
    std::vector<std::u16string> manifests;
  };
  // data and files are the two all-users roots. The expectations place versions before 2027 under
  // ProgramData and 2027 onward under Program Files.
  const std::u16string data = u"C:\\ProgramData\\Autodesk\\Revit\\Addins";
  const std::u16string files = u"C:\\Program Files\\Autodesk\\Revit\\Addins";
  const Case cases[] = {
      {"a user with no Autodesk folder", u"", [](fake::FakePlatform& os) { os.AddFolder(kAppData); }, 0,
       {kUserAddins + u"\\2022" + kName, kUserAddins + u"\\2027" + kName}},
      {"all users: ProgramData before 2027, Program Files from it", u" /allusers",
       [](fake::FakePlatform& os) { os.AddFolder(u"C:\\ProgramData"); }, 0,
       {files + u"\\2027" + kName, data + u"\\2022" + kName}},
      {"per user, the user's own link on the way: the user's folder", u"",
       [](fake::FakePlatform& os) {
         // The user's own link from kAppData\Autodesk is followed per user, so both manifests land
         // below D:\Elsewhere\Revit\Addins.
         os.AddFolder(u"D:\\Elsewhere");
         os.AddLink(kAppData + u"\\Autodesk", u"D:\\Elsewhere");
       },
       0, {u"D:\\Elsewhere\\Revit\\Addins\\2022" + kName, u"D:\\Elsewhere\\Revit\\Addins\\2027" + kName}},
      {"for all users, a user's link on the way: not followed", u" /allusers",
       [](fake::FakePlatform& os) {
         // For all users, the same kind of link at ProgramData\Autodesk is not followed. The 2022
         // folder fails, 2027 under Program Files is still written, and the run returns
         // c_CouldNotWriteFile.
         os.AddFolder(u"D:\\Elsewhere");
         os.AddLink(u"C:\\ProgramData\\Autodesk", u"D:\\Elsewhere");
       },
       c_CouldNotWriteFile, {files + u"\\2027" + kName}},
      {"a file where a folder would be", u"",
       [](fake::FakePlatform& os) { os.AddFile(kAppData + u"\\Autodesk\\Revit", "x"); }, c_CouldNotWriteFile, {}},
      {"a folder on the way that can't be entered", u"",
       [](fake::FakePlatform& os) {
         // Deny makes the existing Autodesk folder impossible to enter, so neither version gets a
         // manifest.
         os.AddFolder(kAppData + u"\\Autodesk");
         os.Deny(kAppData + u"\\Autodesk");
       },
       c_CouldNotWriteFile, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakePlatform os;
    c.make(os);
    // 2027 is the upper end of the range {2021, 2027} passed to Run below, and it is expected to
    // be registered, so the upper end counts.
    AddUninstallEntry(os, u"{A}", u"Revit 2022", u"C:\\Program Files\\Autodesk\\Revit 2022");
    AddUninstallEntry(os, u"{B}", u"Revit 2027", u"C:\\Program Files\\Autodesk\\Revit 2027");
    // scope is either empty or " /allusers".
    os.command_line = std::u16string(u"k") + c.scope;
    EXPECT_EQ(registration::Run(os, Program::kRegister, {2021, 2027}), c.code);
    std::vector<std::u16string> manifests;
    for (const std::u16string& f : os.Files()) {
      // A path counts as a manifest only if it is longer than kName and ends in it, so a bare file
      // named kName is excluded; comparing from size() - kName.size() is safe because of that
      // length check.
      if (f.size() > kName.size() && f.compare(f.size() - kName.size(), kName.size(), kName) == 0) {
        manifests.push_back(f);
      }
    }
    std::sort(manifests.begin(), manifests.end());
    EXPECT_EQ(manifests, c.manifests);
    // Where no expected manifest lies on D:, nothing at all may be written below D:\, so an
    // unfollowed link must not have been written through.
    if (std::none_of(c.manifests.begin(), c.manifests.end(), [](const std::u16string& m) { return m[0] == u'D'; })) {
      EXPECT_TRUE(SortedFiles(os, u"D:\\").empty());
    }
  }
}

// A manifest below the folders of all users is loaded by every user's
// Revit, administrators' included: what an elevated run makes there is
// theirs alone to fill. A user's folders stay as the user's folders are.
TEST(InstalledVersion, FoldersAnElevatedRunMakesAreAdministratorsAloneToFill) {
  fake::FakePlatform os;
  os.AddFolder(u"C:\\ProgramData\\Autodesk");  // there before: not the run's to change
  os.AddFolder(kAppData);
  AddUninstallEntry(os, u"{A}", u"Revit 2022", u"C:\\Program Files\\Autodesk\\Revit 2022");
  AddUninstallEntry(os, u"{B}", u"Revit 2027", u"C:\\Program Files\\Autodesk\\Revit 2027");
  // /allusers makes this the elevated kind of run whose folders are checked below.
  os.command_line = u"k /allusers";
  ASSERT_EQ(registration::Run(os, Program::kRegister, {2021, 2027}), 0);
  // Every folder this run created, in both all-users roots and at every level down to the version
  // folder, must be restricted to administrators.
  for (const char16_t* made : {u"C:\\ProgramData\\Autodesk\\Revit", u"C:\\ProgramData\\Autodesk\\Revit\\Addins",
                               u"C:\\ProgramData\\Autodesk\\Revit\\Addins\\2022",
                               u"C:\\Program Files\\Autodesk\\Revit\\Addins",
                               u"C:\\Program Files\\Autodesk\\Revit\\Addins\\2027"}) {
    EXPECT_TRUE(os.AdministratorsOnly(made)) << N(made);
  }
  // ProgramData\Autodesk existed before the run, so its permissions stay as they were.
  EXPECT_FALSE(os.AdministratorsOnly(u"C:\\ProgramData\\Autodesk"));
  // A following per-user run on the same machine writes below kUserAddins, and none of the folders
  // it creates there is restricted.
  os.command_line = u"k";
  ASSERT_EQ(registration::Run(os, Program::kRegister, {2021, 2027}), 0);
  EXPECT_TRUE(os.Exists(kUserAddins + u"\\2022" + kName));
  for (const std::u16string& made : {kAppData + u"\\Autodesk", kUserAddins, kUserAddins + u"\\2022"}) {
    EXPECT_FALSE(os.AdministratorsOnly(made)) << N(made);
  }
}

// c_NoProperFolder (-2) arises only when there is neither a version folder nor a counted
// installation. Out-of-range and uninstalled entries don't count, and /check gives -2 in the same
// case.
TEST(InstalledVersion, MinusTwoOnlyWithNoFolderAndNoInstalledVersion) {
  fake::FakePlatform os;
  os.AddFolder(kAppData);
  EXPECT_EQ(Register(os), c_NoProperFolder);
  AddUninstallEntry(os, u"{A}", u"Revit 2019", u"C:\\Program Files\\Autodesk\\Revit 2019");  // out of range
  AddUninstallEntry(os, u"{B}", u"Revit 2024", u"C:\\Gone", false);                          // uninstalled
  EXPECT_EQ(Register(os), c_NoProperFolder);
  os.command_line = u"k /check";
  EXPECT_EQ(Register(os), c_NoProperFolder);
  AddUninstallEntry(os, u"{C}", u"Revit 2024", u"C:\\Program Files\\Autodesk\\Revit 2024");
  // With a counted 2024 installation, the check reports its folder as missing and returns
  // c_CouldNotWriteFile instead of -2.
  EXPECT_EQ(Register(os), c_CouldNotWriteFile);  // missing
  os.command_line = u"k";
  // The same machine still gives -2 to the removal, while Register then creates the folder and
  // returns 0.
  EXPECT_EQ(Unregister(os), c_NoProperFolder);   // the removal looks at folders alone
  EXPECT_EQ(Register(os), 0);
}

// Per user, the user's own link is the user's folder: the registration
// writes through it into the folders there and makes the folder of an
// installed version behind it, as Revit, which follows it, reads them.
TEST(InstalledVersion, PerUserTheUsersOwnLinkLeadsToTheFoldersItMakes) {
  // link is a path below kAppData made into a link to target; the two cases put the link at the
  // Autodesk level and at the add-in root itself.
  struct Case {
    const char16_t* link;    // below the application data
    const char16_t* target;  // where the add-in root then lies
  };
  for (const Case& c : {Case{u"\\Autodesk", u"D:\\Moved\\Autodesk"},
                        Case{u"\\Autodesk\\Revit\\Addins", u"D:\\Moved\\Addins"}}) {
    SCOPED_TRACE(N(c.link));
    fake::FakePlatform os;
    os.AddLink(kAppData + c.link, c.target);
    // moved_root is the rest of kUserAddins after kAppData and the link, appended to the target.
    // With link "\Autodesk" the rest is "\Revit\Addins", giving D:\Moved\Autodesk\Revit\Addins;
    // with the full "\Autodesk\Revit\Addins" nothing is left, giving D:\Moved\Addins.
    const std::u16string moved_root =
        c.target + kUserAddins.substr(kAppData.size() + std::char_traits<char16_t>::length(c.link));
    // 2024 exists only behind the link and 2025 is known only from the registry; both must get a
    // manifest there.
    os.AddFolder(moved_root + u"\\2024");
    AddAutodeskKey(os, u"2025", u"REVIT-05:0409", u"C:\\Program Files\\Autodesk\\Revit 2025");
    ASSERT_EQ(Register(os), 0);
    EXPECT_TRUE(os.Exists(moved_root + u"\\2024" + kName));
    EXPECT_TRUE(os.Exists(moved_root + u"\\2025" + kName));
  }
}

}  // namespace
}  // namespace registration
