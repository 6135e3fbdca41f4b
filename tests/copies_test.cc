// The add-in known by its ClientId whatever its manifest's name: renamed
// and duplicate copies, every user profile, and what the check says of each.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "registration/addin_file.h"
#include "registration/constants.h"
#include "registration/run.h"
#include "tests/fake_platform.h"
#include "tests/sample_machine.h"
#include "tests/test_util.h"

namespace registration {
namespace {

using namespace sample;


// A manifest of an add-in with this id and the add-in's class, UTF-8 with a
// mark.
std::string Manifest(const std::string& id, const std::string& id_element = "ClientId") {
  return "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<RevitAddIns>\r\n  <AddIn Type=\"Command\">\r\n"
         "    <Assembly>C:\\Other\\Other.dll</Assembly>\r\n    <" + id_element + ">" + id + "</" + id_element +
         ">\r\n    <FullClassName>Kestrun.Command</FullClassName>\r\n  </AddIn>\r\n</RevitAddIns>\r\n";
}
const std::string kOurs = "5b8e2c71-9d4a-4e63-b0f2-7a1c36d9e845";
const std::string kTheirs = "0f0e0d0c-0b0a-4909-8807-060504030201";

std::vector<std::u16string> FilesIn(fake::FakePlatform& os, const std::u16string& folder) {
  std::vector<std::u16string> files;
  for (const std::u16string& f : os.Files()) {
    if (f.compare(0, folder.size() + 1, folder + u"\\") == 0 && f.find(u'\\', folder.size() + 1) == std::u16string::npos) {
      files.push_back(f.substr(folder.size() + 1));
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(Copies, ARenamedCopyIsRewrittenInPlaceTwoBecomeOneAndTheRemovalTakesEvery) {
  fake::FakePlatform os;
  os.AddFolder(u"C:\\Logs");
  const std::u16string folder = kUserAddins + u"\\2024";
  os.AddFile(folder + u"\\0Korvane.addin", Manifest(kOurs));   // renamed for the load order
  os.AddFile(folder + u"\\Other.addin", Manifest(kTheirs));    // another add-in
  os.AddFile(folder + u"\\Broken.addin", "not a manifest");     // can't be told: foreign
  os.AddFileLink(folder + u"\\Linked.addin", u"D:\\ours.addin");
  os.AddFile(u"D:\\ours.addin", Manifest(kOurs));
  os.command_line = u"k /log=" + kLog;
  EXPECT_EQ(Register(os), 0);
  EXPECT_EQ(FilesIn(os, folder),
            (std::vector<std::u16string>{u"0Korvane.addin", u"Broken.addin", u"Linked.addin", u"Other.addin"}));
  EXPECT_NE(os.Read(folder + u"\\0Korvane.addin").find("Kestrun2024.dll"), std::string::npos);
  // A second copy, as a tool that knows its manifest by name writes it.
  os.AddFile(folder + kName, Manifest(kOurs));
  EXPECT_EQ(Register(os), 0);
  EXPECT_EQ(FilesIn(os, folder),
            (std::vector<std::u16string>{u"0Korvane.addin", u"Broken.addin", u"Linked.addin", u"Other.addin"}));
  EXPECT_NE(os.Read(kLog).find("removed the second copy " + N(folder) + "\\ExportToKorvane.addin"), std::string::npos)
      << os.Read(kLog);
  os.AddFile(folder + kName, Manifest(kOurs));
  os.command_line = u"k";
  EXPECT_EQ(Unregister(os), 0);
  EXPECT_EQ(FilesIn(os, folder), (std::vector<std::u16string>{u"Broken.addin", u"Linked.addin", u"Other.addin"}));
  EXPECT_EQ(os.Read(u"D:\\ours.addin"), Manifest(kOurs));
}

TEST(Copies, AnotherAddInsManifestAtTheProgramsOwnNameIsLeftAlone) {
  fake::FakePlatform os;
  const std::u16string folder = kUserAddins + u"\\2024";
  os.AddFile(folder + kName, Manifest(kTheirs));
  EXPECT_EQ(Register(os), c_CouldNotWriteFile);
  EXPECT_EQ(Unregister(os), 0);
  EXPECT_EQ(os.Read(folder + kName), Manifest(kTheirs));
  // Junk at the own name is a broken manifest of its own: replaced.
  os.AddFile(folder + kName, "half a manifest");
  EXPECT_EQ(Register(os), 0);
  EXPECT_EQ(static_cast<int>(ReadAddinFile(os.Read(folder + kName)).kind), static_cast<int>(AddinFile::Kind::kOurs));
}

// A machine with three profiles besides the service accounts: alice and bob
// with add-in folders, carol without a folder, dave's profile a link.
void Profiles(fake::FakePlatform& os) {
  const std::pair<const char16_t*, const char16_t*> profiles[] = {
      {u"S-1-5-18", u"%systemroot%\\system32\\config\\systemprofile"},
      {u"S-1-5-19", u"C:\\Windows\\ServiceProfiles\\LocalService"},
      {u"S-1-5-21-1-1001", u"C:\\Users\\alice"},
      {u"S-1-5-21-1-1002", u"C:\\Users\\bob\\"},
      {u"S-1-5-21-1-1003", u"C:\\Users\\carol"},
  };
  for (const auto& [sid, path] : profiles) {
    os.registry[kProfileList + u"\\" + sid] = {{u"ProfileImagePath", path}};
  }
  for (const char16_t* user : {u"alice", u"bob"}) {
    os.AddFolder(u"C:\\Users\\" + std::u16string(user) + u"\\AppData\\Roaming\\Autodesk\\Revit\\Addins\\2024");
  }
  os.AddFolder(u"C:\\Logs");
  os.AddFile(u"C:\\Setup\\Kestrun2024.dll", "MZ");
}

std::u16string AddinsOf(const char16_t* user) {
  return u"C:\\Users\\" + std::u16string(user) + u"\\AppData\\Roaming\\Autodesk\\Revit\\Addins";
}

TEST(AllProfiles, TheRemovalReachesEveryProfileAndTheCheckSaysWhyItWontLoad) {
  fake::FakePlatform os;
  Profiles(os);
  os.AddFolder(kAllUsersAddins + u"\\2024");
  os.AddFile(AddinsOf(u"alice") + u"\\2024\\Other.addin", Manifest(kTheirs));
  os.AddFile(AddinsOf(u"bob") + u"\\2024\\Korvane.addin", Manifest(kOurs));  // renamed
  os.command_line = u"k /allusers";
  ASSERT_EQ(Register(os), 0);
  os.AddFile(AddinsOf(u"alice") + u"\\2024" + kName, Manifest(kOurs));
  // bob's copy comes first: the machine's manifest is hidden.
  os.command_line = u"k /allusers /check";
  EXPECT_EQ(Register(os), c_CouldNotWriteFile);
  EXPECT_EQ(os.stdout_text.substr(0, 9), u"shadowed ");
  EXPECT_NE(os.stdout_text.find(u"\\2024"), std::u16string::npos);
  // Registration per profile is no call: that is what /allusers is for.
  os.command_line = u"k /allprofiles";
  EXPECT_EQ(Register(os), c_BadCall);
  EXPECT_NE(os.stdout_text.find(u"use /allusers"), std::u16string::npos);
  os.stdout_text.clear();
  os.command_line = u"k /allprofiles /check";
  EXPECT_EQ(Register(os), c_CouldNotWriteFile);
  os.command_line = u"k /allprofiles /log=" + kLog;
  EXPECT_EQ(Unregister(os), 0);
  EXPECT_EQ(FilesIn(os, AddinsOf(u"alice") + u"\\2024"), std::vector<std::u16string>{u"Other.addin"});
  EXPECT_TRUE(FilesIn(os, AddinsOf(u"bob") + u"\\2024").empty());
  const std::string log = os.Read(kLog);
  for (const char* line : {"profile C:\\Users\\alice (S-1-5-21-1-1001)", "profile C:\\Users\\bob (S-1-5-21-1-1002)",
                           "profile C:\\Users\\carol (S-1-5-21-1-1003): its folder is missing; passed over"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(log.find("systemprofile"), std::string::npos);
  os.command_line = u"k /allusers /check";
  os.stdout_text.clear();
  EXPECT_EQ(Register(os), 0);
  EXPECT_EQ(os.stdout_text, u"registered " + kAllUsersAddins + u"\\2024\r\n");
  // A user's version folder that can't be looked into may hide it.
  os.Deny(AddinsOf(u"alice") + u"\\2024");
  os.stdout_text.clear();
  EXPECT_EQ(Register(os), c_CouldNotWriteFile);
  EXPECT_EQ(os.stdout_text, u"unreadable " + AddinsOf(u"alice") + u"\\2024\r\n");
}

TEST(AllProfiles, AProfileWhoseFolderIsAUsersLinkOrWhoseAppDataIsElsewhere) {
  fake::FakePlatform os;
  Profiles(os);
  os.AddFolder(u"D:\\Elsewhere\\AppData\\Roaming\\Autodesk\\Revit\\Addins\\2024");
  os.AddFile(u"D:\\Elsewhere\\AppData\\Roaming\\Autodesk\\Revit\\Addins\\2024" + kName, Manifest(kOurs));
  os.registry[kProfileList + u"\\S-1-5-21-1-1004"] = {{u"ProfileImagePath", u"C:\\Users\\dave"}};
  os.AddLink(u"C:\\Users\\dave", u"D:\\Elsewhere");
  os.registry[kProfileList + u"\\S-1-5-21-1-1005"] = {{u"ProfileImagePath", u"C:\\Users\\erin"}};
  os.AddFolder(u"C:\\Users\\erin\\Documents");
  os.command_line = u"k /allprofiles /log=" + kLog;
  EXPECT_EQ(Unregister(os), c_CouldNotWriteFile);
  EXPECT_TRUE(os.Exists(u"D:\\Elsewhere\\AppData\\Roaming\\Autodesk\\Revit\\Addins\\2024" + kName));
  const std::string log = os.Read(kLog);
  EXPECT_NE(log.find("C:\\Users\\dave\" is a link that no administrator owns"), std::string::npos) << log;
  EXPECT_NE(log.find("no C:\\Users\\erin\\AppData\\Roaming: a redirected AppData is not reached"), std::string::npos)
      << log;
}

TEST(AllProfiles, AProfileDirectlyBelowADriveRootIsReachedWhereverTheRunStarted) {
  for (const char16_t* image : {u"C:\\Home", u"C:\\Home\\"}) {
    SCOPED_TRACE(N(image));
    fake::FakePlatform os;  // started in C:\Windows\system32, as deployment tools start it
    os.registry[kProfileList + u"\\S-1-5-21-1-1001"] = {{u"ProfileImagePath", image}};
    const std::u16string folder = u"C:\\Home\\AppData\\Roaming\\Autodesk\\Revit\\Addins\\2024";
    os.AddFile(folder + kName, Manifest(kOurs));
    os.command_line = u"k /allprofiles /check";
    EXPECT_EQ(Register(os), c_CouldNotWriteFile);
    EXPECT_EQ(os.stdout_text, u"different " + folder + u"\r\n");
    os.command_line = u"k /allprofiles";
    EXPECT_EQ(Unregister(os), 0);
    EXPECT_FALSE(os.Exists(folder + kName));
  }
}

// Inside a profile a link is the owner's folder when what it leads to is
// the owner's: a moved AppData, a redirected folder. One that leads to
// anyone else's folder, an administrator's included, is not followed: the
// removal, run as SYSTEM, would change what that user can't.
TEST(AllProfiles, AProfileOwnersLinksAreFollowedAndNoOneElses) {
  const std::u16string alice = u"S-1-5-21-1-1001";
  struct Case {
    const char* name;
    const char16_t* link;   // below alice's roaming folder
    const char16_t* owner;  // of the folder it leads to; empty: an administrator
    bool admins_link;
    bool followed;
  };
  const Case cases[] = {
      {"the Autodesk folder moved by its owner", u"\\Autodesk", u"S-1-5-21-1-1001", false, true},
      {"a version folder that is its owner's junction", u"\\Autodesk\\Revit\\Addins\\2024", u"S-1-5-21-1-1001", false,
       true},
      {"an administrator's link", u"\\Autodesk", u"S-1-5-21-1-1002", true, true},
      {"a link to another user's folder", u"\\Autodesk", u"S-1-5-21-1-1002", false, false},
      {"a link to an administrator's folder", u"\\Autodesk", u"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakePlatform os;
    Profiles(os);
    const std::u16string roaming = u"C:\\Users\\alice\\AppData\\Roaming";
    const std::u16string link = roaming + c.link, target = u"D:\\Moved";
    const std::u16string manifest =
        target + (AddinsOf(u"alice") + u"\\2024").substr(link.size()) + kName;
    os.AddFile(manifest, Manifest(kOurs));
    os.SetOwner(target, c.owner);
    os.AddLink(link, target, c.admins_link);
    os.command_line = u"k /allprofiles /log=" + kLog;
    EXPECT_EQ(Unregister(os), c.followed ? 0 : c_CouldNotWriteFile);
    EXPECT_EQ(os.Exists(manifest), !c.followed);
    if (!c.followed) {
      EXPECT_NE(os.Read(kLog).find("is a link that no administrator owns to a folder that is not " + N(alice) + "'s"),
                std::string::npos)
          << os.Read(kLog);
    }
  }
}

TEST(AllProfiles, AProfileWhoseFolderCantBeToldIsNeverPassedOverInSilence) {
  fake::FakePlatform os;
  Profiles(os);
  os.unreadable_keys.insert(kProfileList + u"\\S-1-5-21-1-1002");  // bob's
  os.AddFile(AddinsOf(u"alice") + u"\\2024" + kName, Manifest(kOurs));
  os.command_line = u"k /allprofiles /log=" + kLog;
  EXPECT_EQ(Unregister(os), c_CouldNotWriteFile);
  EXPECT_FALSE(os.Exists(AddinsOf(u"alice") + u"\\2024" + kName));  // the others are done
  EXPECT_NE(os.Read(kLog).find("failed profile S-1-5-21-1-1002 (its ProfileImagePath can't be read"),
            std::string::npos)
      << os.Read(kLog);
  os.command_line = u"k /allprofiles /check";
  EXPECT_EQ(Register(os), c_CouldNotWriteFile);
  EXPECT_NE(os.stdout_text.find(u"unreadable profile S-1-5-21-1-1002\r\n"), std::u16string::npos);
  // Nor by the machine's check: bob's copy, if any, would hide the machine's.
  os.AddFolder(kAllUsersAddins + u"\\2024");
  os.command_line = u"k /allusers /log=" + kLog;
  ASSERT_EQ(Register(os), 0) << os.Read(kLog);
  os.stdout_text.clear();
  os.command_line = u"k /allusers /check /log=" + kLog;
  EXPECT_EQ(Register(os), c_CouldNotWriteFile);
  EXPECT_EQ(os.stdout_text, u"registered " + kAllUsersAddins + u"\\2024\r\nunreadable profile S-1-5-21-1-1002\r\n");
  EXPECT_NE(os.Read(kLog).find("unreadable profile S-1-5-21-1-1002 (its ProfileImagePath can't be read"),
            std::string::npos)
      << os.Read(kLog);
}

// Per user, a version the machine registers for all users, of the same
// release (the same assembly), gets no copy of the user's own, which would
// hide the machine's; a per-user and a per-machine deployment agree. Any
// other copy for all users leaves the user's own.
TEST(PerUser, GivesWayToTheSameReleaseForAllUsers) {
  struct Case {
    const char* name;
    const char* machines_assembly;  // nullptr: gone
    bool machine_twice;
    bool gives_way;
  };
  const Case cases[] = {
      {"the same release", "MZ one", false, true},
      {"another release", "MZ two", false, false},
      {"a copy for all users whose assembly is gone", nullptr, false, false},
      {"two copies for all users", "MZ one", true, false},
  };
  const std::u16string user = kUserAddins + u"\\2024", machine = kAllUsersAddins + u"\\2024";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakePlatform os;
    os.AddFile(u"C:\\Setup\\Kestrun2024.dll", "MZ one");
    if (c.machines_assembly) os.AddFile(u"C:\\Machine\\Kestrun2024.dll", c.machines_assembly);
    os.AddFolder(machine);
    os.AddFolder(u"C:\\Logs");
    os.command_line = u"k /allusers C:\\Machine";
    ASSERT_EQ(Register(os), 0);
    if (c.machine_twice) os.AddFile(machine + u"\\Copy.addin", os.Read(machine + kName));
    os.AddFile(user + kName, Manifest(kOurs));  // the user's own from before
    os.command_line = u"k /log=" + kLog;
    EXPECT_EQ(Register(os), 0);
    EXPECT_EQ(os.Exists(user + kName), !c.gives_way);
    EXPECT_EQ(os.Read(kLog).find("covered " + N(user) + " (the same release is registered for all users in " +
                                 N(machine) + ")") != std::string::npos,
              c.gives_way)
        << os.Read(kLog);
    os.stdout_text.clear();
    os.command_line = u"k /check";
    EXPECT_EQ(Register(os), 0);
    EXPECT_EQ(os.stdout_text, u"registered " + (c.gives_way ? machine : user) + u"\r\n");
  }
}

TEST(Check, AVersionFolderThatCantBeListedHasOneLine) {
  fake::FakePlatform os;
  os.AddFolder(kUserAddins + u"\\2023");
  os.AddFolder(kUserAddins + u"\\2024");
  os.Deny(kUserAddins + u"\\2024");
  os.AddFolder(u"C:\\Logs");
  os.command_line = u"k /check /log=" + kLog;
  EXPECT_EQ(Register(os), c_CouldNotWriteFile);
  EXPECT_EQ(os.stdout_text, u"unreadable " + kUserAddins + u"\\2024\r\nmissing " + kUserAddins + u"\\2023\r\n");
  const std::string log = os.Read(kLog);
  EXPECT_EQ(log.find("2024 ("), log.rfind("2024 (")) << log;
  os.command_line = u"k /log=" + kLog;
  EXPECT_EQ(Register(os), c_CouldNotWriteFile);
  EXPECT_TRUE(os.Exists(kUserAddins + u"\\2023" + kName));
}

TEST(Check, DuplicateAndBrokenSayWhyRevitWontLoadIt) {
  fake::FakePlatform os;
  const std::u16string folder = kUserAddins + u"\\2024";
  os.AddFolder(folder);
  os.AddFile(u"C:\\Setup\\Kestrun2024.dll", "MZ");
  ASSERT_EQ(Register(os), 0);
  os.command_line = u"k /check";
  EXPECT_EQ(Register(os), 0);
  os.AddFile(folder + u"\\Copy.addin", os.Read(folder + kName));
  os.stdout_text.clear();
  EXPECT_EQ(Register(os), c_CouldNotWriteFile);
  EXPECT_EQ(os.stdout_text, u"duplicate " + folder + u"\r\n");
  os.command_line = u"k";
  ASSERT_EQ(Register(os), 0);  // one again: "Copy.addin", first in ordinal order
  EXPECT_EQ(FilesIn(os, folder), std::vector<std::u16string>{u"Copy.addin"});
  os.command_line = u"k /check";
  os.stdout_text.clear();
  EXPECT_EQ(Register(os), 0);
  // The assembly is gone.
  fake::FakePlatform gone;
  gone.AddFile(folder + kName, os.Read(folder + u"\\Copy.addin"));
  gone.command_line = u"k /check";
  EXPECT_EQ(Register(gone), c_CouldNotWriteFile);
  EXPECT_EQ(gone.stdout_text, u"broken " + folder + u"\r\n");
}

}  // namespace
}  // namespace registration
