// What an elevated run meets in folders other users may change: links on
// the way to the all-users root, folders it can't enter, manifests held by
// readers that share everything. Each case shows the run saying truthfully
// what it could and couldn't do, and touching nothing outside.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "registration/constants.h"
#include "registration/run.h"
#include "tests/fake_platform.h"
#include "tests/sample_machine.h"
#include "tests/test_util.h"

namespace registration {
namespace {

using namespace sample;

const std::u16string kElsewhere = u"D:\\Elsewhere";

std::string LogOf(fake::FakePlatform& os) { return os.Read(kLog); }

// The way to the all-users root: what lies at each step decides the run.
TEST(AllUsersRoot, IsReachedWithNoUsersLinkFollowedAndWhatCantBeToldIsMinusOne) {
  struct Case {
    const char* name;
    std::function<void(fake::FakePlatform&)> make;
    int32_t registered, removed, checked;
    const char* in_log;  // "" where the run writes as usual
    std::u16string written_through_link = {};  // a manifest an administrator's link leads to
  };
  const Case cases[] = {
      {"a plain root", [](fake::FakePlatform& os) { os.AddFolder(kAllUsersAddins + u"\\2024"); }, 0, 0, 0, ""},
      {"a user's link at Autodesk",
       [](fake::FakePlatform& os) {
         os.AddFolder(kElsewhere + u"\\Revit\\Addins\\2024");
         os.AddLink(kProgramData + u"\\Autodesk", kElsewhere);
       },
       c_CouldNotWriteFile, c_CouldNotWriteFile, c_CouldNotWriteFile, "is a link that no administrator owns"},
      {"a user's link at Addins",
       [](fake::FakePlatform& os) {
         os.AddFolder(kElsewhere + u"\\2024");
         os.AddLink(kAllUsersAddins, kElsewhere);
       },
       c_CouldNotWriteFile, c_CouldNotWriteFile, c_CouldNotWriteFile, "is a link that no administrator owns"},
      {"an administrator's link at Revit",
       [](fake::FakePlatform& os) {
         os.AddFolder(kElsewhere + u"\\Addins\\2024");
         os.AddLink(kProgramData + u"\\Autodesk\\Revit", kElsewhere, true);
       },
       0, 0, 0, "", kElsewhere + u"\\Addins\\2024" + kName},
      {"a root that can't be listed",
       [](fake::FakePlatform& os) {
         os.AddFolder(kAllUsersAddins + u"\\2024");
         os.Deny(kAllUsersAddins);
       },
       c_CouldNotWriteFile, c_CouldNotWriteFile, c_CouldNotWriteFile, "can't be entered"},
      {"a root that can be entered and not listed",
       [](fake::FakePlatform& os) {
         os.AddFolder(kAllUsersAddins + u"\\2024");
         os.Deny(kAllUsersAddins, true);
       },
       c_CouldNotWriteFile, c_CouldNotWriteFile, c_CouldNotWriteFile, "it can't be listed"},
      {"a folder on the way that can't be entered",
       [](fake::FakePlatform& os) {
         os.AddFolder(kAllUsersAddins + u"\\2024");
         os.Deny(kProgramData + u"\\Autodesk");
       },
       c_CouldNotWriteFile, c_CouldNotWriteFile, c_CouldNotWriteFile, "can't be entered"},
      {"no root", [](fake::FakePlatform& os) { os.AddFolder(kProgramData + u"\\Autodesk"); },
       c_NoProperFolder, c_NoProperFolder, c_NoProperFolder, "no Revit"},
      {"a file where Revit is", [](fake::FakePlatform& os) { os.AddFile(kProgramData + u"\\Autodesk\\Revit", "x"); },
       c_NoProperFolder, c_NoProperFolder, c_NoProperFolder, "no Revit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakePlatform os;
    os.AddFolder(u"C:\\Logs");
    os.AddFile(u"C:\\Setup\\Kestrun2024.dll", "MZ");  // the assembly the manifests name
    os.AddFile(kElsewhere + u"\\secret.txt", "secret");
    c.make(os);
    const auto files_elsewhere = [&] {
      std::vector<std::u16string> files;
      for (const std::u16string& f : os.Files()) {
        if (f.compare(0, kElsewhere.size(), kElsewhere) == 0) files.push_back(f);
      }
      return files;
    };
    const std::vector<std::u16string> before = files_elsewhere();
    os.command_line = u"k /allusers /log=" + kLog;
    EXPECT_EQ(Register(os), c.registered);
    if (c.registered != 0) {
      EXPECT_EQ(files_elsewhere(), before);
    }
    if (!c.written_through_link.empty()) {
      EXPECT_TRUE(os.Exists(c.written_through_link));
    }
    os.command_line = u"k /allusers /check /log=" + kLog;
    EXPECT_EQ(Register(os), c.checked);
    if (c.checked == c_CouldNotWriteFile) {
      EXPECT_EQ(os.stdout_text.substr(0, 11), u"unreadable ");
    }
    os.command_line = u"k /allusers /log=" + kLog;
    EXPECT_EQ(Unregister(os), c.removed);
    EXPECT_NE(LogOf(os).find(c.in_log), std::string::npos) << LogOf(os);
    EXPECT_EQ(files_elsewhere(), before);
  }
}

// The user's scope: a root that exists and can't be listed, or a folder
// below it that can't be, is no "nothing there".
TEST(UserRoot, AFolderThatCantBeListedIsMinusOneAndOneThatVanishedIsNothing) {
  for (const std::u16string& denied : {kUserAddins, kUserAddins + u"\\Vendor"}) {
    SCOPED_TRACE(N(denied));
    fake::FakePlatform os;
    os.AddFolder(kUserAddins + u"\\2024");
    os.AddFolder(kUserAddins + u"\\Vendor\\2025");
    os.Deny(denied);
    EXPECT_EQ(Register(os), c_CouldNotWriteFile);
    os.command_line = u"k /check";
    EXPECT_EQ(Register(os), c_CouldNotWriteFile);
    EXPECT_NE(os.stdout_text.find(u"unreadable " + denied + u"\r\n"), std::u16string::npos) << N(os.stdout_text);
  }
  fake::FakePlatform os;
  os.AddFolder(u"C:\\Users\\user\\AppData\\Roaming");
  EXPECT_EQ(Register(os), c_NoProperFolder);
}

// Antivirus and indexers read a fresh file sharing everything: the name is
// then pending deletion and goes when they close it.
TEST(Removal, AManifestHeldByAReaderThatSharesEverythingIsRemoved) {
  for (bool pending_looks_present : {false, true})
  for (const char16_t* scope : {u"", u" /allusers"}) {
    SCOPED_TRACE(N(scope) + (pending_looks_present ? ", a name pending deletion looks present" : ""));
    fake::FakePlatform os;
    os.pending_looks_present = pending_looks_present;
    const std::u16string folder = (*scope ? kAllUsersAddins : kUserAddins) + u"\\2024";
    os.AddFolder(folder);
    os.command_line = std::u16string(u"k") + scope;
    ASSERT_EQ(Register(os), 0);
    os.HoldShared(folder + kName);
    EXPECT_EQ(Unregister(os), 0);
    os.command_line = std::u16string(u"k /check") + scope;
    EXPECT_EQ(Register(os), c_CouldNotWriteFile);
    EXPECT_EQ(os.stdout_text, u"missing " + folder + u"\r\n");
    // Set aside while held, and gone once the reader closed it.
    EXPECT_EQ(os.Files().size(), 1u);
    os.Release(folder + kName);
    EXPECT_TRUE(os.Files().empty());
  }
}

}  // namespace
}  // namespace registration
