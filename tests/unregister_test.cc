/*
 * Tests what Unregister removes and what it must leave: manifests in version folders at any depth,
 * leftovers of killed runs, and files or links that lead elsewhere. It also tests the exit code
 * when one manifest is stuck, and the help request and usage text of both programs. RegisteredTree
 * registers a user root once and then adds things that no removal may take. LookedForHost counts
 * process-list calls from a given point, so a test can tell whether the host was asked about after
 * a failure.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "registration/constants.h"
#include "registration/help.h"
#include "registration/run.h"
#include "tests/fake_platform.h"
#include "tests/sample_machine.h"
#include "tests/test_util.h"

namespace registration {
namespace {

using namespace sample;


// Whether the host was looked for since call number `since`.
bool LookedForHost(const fake::FakePlatform& os, size_t since = 0) {
  // `since` indexes calls(). Passing the count taken just before a run limits the check to that
  // run's own calls.
  return std::count(os.calls().begin() + since, os.calls().end(), fake::Call::kProcesses) > 0;
}

// A tree registered once, then given things that must survive a removal.
void RegisteredTree(fake::FakePlatform& os) {
  // 2023\2024 nests a version folder inside another, and Other\Deep\2026 sits two levels below a
  // non-version folder.
  for (const char16_t* f : {u"\\2021", u"\\Vendor\\2022", u"\\2023\\2024", u"\\Other\\Deep\\2026"}) {
    os.AddFolder(kUserAddins + f);
  }
  // An ASSERT in a void helper returns only from the helper, so a failed registration still lets
  // the calling test go on.
  ASSERT_EQ(Register(os), 0);
  // These are added after the registration, so Register never saw them: a manifest under a hidden
  // folder, a manifest directly in a non-version folder, another add-in's file, and a folder
  // bearing the manifest's name.
  os.AddFile(kUserAddins + u"\\Hidden\\2025" + kName, "hidden");
  os.AddFolder(kUserAddins + u"\\Hidden", platform::kAttrHidden);
  os.AddFile(kUserAddins + u"\\Vendor" + kName, "not a version folder");
  os.AddFile(kUserAddins + u"\\2021\\Other.addin", "other");
  os.AddFolder(kUserAddins + u"\\2025" + kName);
  // There is only the program's path and no switch, so the removal works in the user's scope.
  os.command_line = u"C:\\Setup\\korvane-unregister.exe";
}

// What a killed run leaves is taken, read-only or not; what stands at such a
// name and leads elsewhere, a file link or a second name of another file,
// is left whole, attributes and all: removing it, or its read-only bit,
// would change that other file.
TEST(Unregister, TakesLeftoversOfRunsAndNothingThatLeadsElsewhere) {
  struct Case {
    const char* name;
    void (*plant)(fake::FakePlatform&, const std::u16string&);
    bool taken;
  };
  const std::u16string outside = u"D:\\Secrets\\kept.txt";
  const Case cases[] = {
      {"a run's file", [](fake::FakePlatform& os, const std::u16string& at) { os.AddFile(at, "half"); }, true},
      {"a run's read-only file",
       [](fake::FakePlatform& os, const std::u16string& at) { os.AddFile(at, "half", platform::kAttrReadOnly); }, true},
      {"a second name of a read-only file elsewhere",
       [](fake::FakePlatform& os, const std::u16string& at) { os.AddHardLink(at, u"D:\\Secrets\\kept.txt"); },
       false},
      {"a link to a file elsewhere",
       [](fake::FakePlatform& os, const std::u16string& at) { os.AddFileLink(at, u"D:\\Secrets\\kept.txt"); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakePlatform os;
    os.AddFolder(u"C:\\Logs");
    os.AddFile(outside, "secret", platform::kAttrReadOnly);
    // This name has the shape of a run's temporary file in a version folder, so the removal treats
    // whatever stands there as a leftover.
    const std::u16string leftover = kUserAddins + u"\\2024\\Korvane-000000002.tmp";
    c.plant(os, leftover);
    // The attributes are taken before the run, so a kept entry can be shown to have kept its
    // read-only bit.
    const uint32_t attributes = os.FileAttributes(leftover);
    // A log file is set so the line reporting what was left can be checked.
    os.command_line = u"k /log=C:\\Logs\\k.log";
    EXPECT_EQ(Unregister(os), 0);
    EXPECT_EQ(os.Exists(leftover), !c.taken);
    if (!c.taken) {
      EXPECT_EQ(os.FileAttributes(leftover), attributes);
      EXPECT_NE(os.Read(u"C:\\Logs\\k.log").find("left " + N(leftover)), std::string::npos);
    }
    // The file the entry leads to must keep both its content and its read-only bit.
    EXPECT_EQ(os.FileAttributes(outside), platform::kAttrReadOnly);
    EXPECT_EQ(os.Read(outside), "secret");
  }
}

TEST(Unregister, RemovesTheManifestOfEveryVersionFolderAndNothingElse) {
  fake::FakePlatform os;
  RegisteredTree(os);
  EXPECT_EQ(Unregister(os), 0);
  std::vector<std::u16string> left = os.Files();
  std::sort(left.begin(), left.end());
  const std::vector<std::u16string> expected = {
      kUserAddins + u"\\2021\\Other.addin", kUserAddins + u"\\Hidden\\2025" + kName,
      kUserAddins + u"\\Vendor" + kName};
  EXPECT_EQ(left, expected);
  EXPECT_EQ(os.Read(kUserAddins + u"\\Hidden\\2025" + kName), "hidden");
  EXPECT_TRUE(os.Exists(kUserAddins + u"\\2025" + kName));  // the folder of that name
  EXPECT_TRUE(os.Exists(kUserAddins + u"\\2023\\2024"));
  // A removal that finds only what it expects prints nothing.
  EXPECT_EQ(os.stdout_text, u"");
  // A second removal finds nothing to remove, and that is fine.
  EXPECT_EQ(Unregister(os), 0);
}

TEST(Unregister, AManifestThatCannotBeRemovedGivesMinusOneAndTheOthersGo) {
  for (bool read_only : {true, false}) {
    SCOPED_TRACE(read_only ? "read-only" : "held open");
    fake::FakePlatform os;
    RegisteredTree(os);
    const std::u16string stuck = kUserAddins + u"\\Vendor\\2022" + kName;
    const std::string bytes = os.Read(stuck);
    // Adding the same path again replaces it with a read-only copy of the same bytes.
    if (read_only) os.AddFile(stuck, bytes, platform::kAttrReadOnly);
    else os.HoldOpen(stuck);
    // The host is running, yet the stuck manifest must decide the code without a look at the
    // process list.
    os.processes = {u"Revit.exe"};
    const size_t since = os.calls().size();
    EXPECT_EQ(Unregister(os), c_CouldNotWriteFile);
    EXPECT_EQ(os.Read(stuck), bytes);
    EXPECT_FALSE(os.Exists(kUserAddins + u"\\2021" + kName));
    EXPECT_FALSE(os.Exists(kUserAddins + u"\\Other\\Deep\\2026" + kName));
    // With the run already failing, the host is not looked for, even though it runs.
    EXPECT_FALSE(LookedForHost(os, since));
  }
}

TEST(HelpRequest, PrintsTheUsageAndEndsWithMinusFourHavingLookedAtNothing) {
  struct Program {
    int32_t (*run)(platform::Platform&);
    std::u16string usage;
  };
  for (const Program& program : {Program{Register, Usage(registration::Program::kRegister)},
                                 Program{Unregister, Usage(registration::Program::kUnregister)}}) {
    // The switches match in any case, and a help request still wins when it comes after /allusers.
    for (const char16_t* request : {u"/?", u"-?", u"-h", u"--help", u"-H", u"--HELP", u"/allusers /?"}) {
      SCOPED_TRACE(N(request));
      fake::FakePlatform os;
      os.AddFile(kUserAddins + u"\\2022" + kName, "m");
      // The program path is quoted and contains a space, and two spaces come before the switch.
      os.command_line = u"\"C:\\My Setup\\program.exe\"  " + std::u16string(request);
      EXPECT_EQ(program.run(os), c_BadCall);
      EXPECT_EQ(os.stdout_text, program.usage + u"\r\n");
      EXPECT_EQ(os.Read(kUserAddins + u"\\2022" + kName), "m");
      for (fake::Call call : os.calls()) {
        EXPECT_TRUE(call == fake::Call::kCommandLine || call == fake::Call::kOwnExecutable ||
                    call == fake::Call::kStdout);
      }
    }
  }
}

TEST(HelpRequest, TheUsageTellsTheVersionAndTheUnsignedCodes) {
  for (registration::Program program : {registration::Program::kRegister, registration::Program::kUnregister}) {
    const std::string text = N(Usage(program)) + "\r\n";
    // The version follows a space and ends a line of the usage.
    EXPECT_NE(text.find(" " KORVANE_VERSION "\r\n"), std::string::npos);
    EXPECT_NE(text.find("Revit " KORVANE_REVIT_VERSIONS), std::string::npos);
    EXPECT_NE(text.find("/allusers"), std::string::npos);
    EXPECT_NE(text.find("/log=FILE"), std::string::npos);
    // These are the codes -1 to -4 written as unsigned 32-bit numbers: -1 becomes 4294967295.
    for (const char* code : {"4294967295", "4294967294", "4294967293", "4294967292"}) {
      EXPECT_NE(text.find(code), std::string::npos) << code;
    }
  }
}

}  // namespace
}  // namespace registration
