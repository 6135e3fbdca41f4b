/*
 * Tests the run log and the /check report. Iso8601 formats the header's local time with its
 * offset. A log gets a header, one line per version folder and a signed and unsigned exit code,
 * and a second run appends to it. A log that can't be opened ends the run before any folder or the
 * registry is looked at. The check test first runs a real registration to capture the exact
 * manifests, then judges each folder of a second machine by comparing its manifest with them.
 */
#include "registration/log.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "registration/constants.h"
#include "registration/run.h"
#include "tests/fake_platform.h"
#include "tests/sample_machine.h"
#include "tests/test_util.h"

namespace registration {
namespace {

using namespace sample;


// The last field is the offset in minutes: 60 gives +01:00, -330 gives -05:30 and 0 gives +00:00.
// Every field is zero-padded, so 14:5:9 prints as 14:05:09.
TEST(Iso8601, GivesTheLocalTimeWithItsOffset) {
  EXPECT_EQ(Iso8601({2026, 12, 12, 14, 5, 9, 60}), u"2026-12-12T14:05:09+01:00");
  EXPECT_EQ(Iso8601({2027, 1, 2, 3, 4, 5, -330}), u"2027-01-02T03:04:05-05:30");
  EXPECT_EQ(Iso8601({2026, 6, 30, 23, 59, 59, 0}), u"2026-06-30T23:59:59+00:00");
}

// A tree of three version folders: 2021 writable, 2022 with a manifest held
// open by another process, 2023 without a manifest; in `root`.
void ThreeFolders(fake::FakePlatform& os, const std::u16string& root) {
  // "old" is replaced by a registration and deleted by a removal, giving the "written" or
  // "removed" line.
  os.AddFile(root + u"\\2021" + kName, "old");
  os.AddFile(root + u"\\2022" + kName, "held");
  // Holding the 2022 manifest open makes any access to it fail with error 32, the "failed" line in
  // the log.
  os.HoldOpen(root + u"\\2022" + kName);
  os.AddFolder(root + u"\\2023");
  os.AddFolder(u"C:\\Logs");
}

// All four combinations of scope and program run on the same three folders. Each ends in -1
// because 2022 can't be touched, while 2021 and 2023 are still handled.
TEST(RunLog, TellsWhatBecameOfEachFolderForBothProgramsAndScopes) {
  for (bool all_users : {false, true}) {
    for (bool registration : {true, false}) {
      SCOPED_TRACE(std::string(registration ? "registration" : "removal") + (all_users ? ", all users" : ""));
      fake::FakePlatform os;
      const std::u16string root = all_users ? kAllUsersAddins : kUserAddins;
      ThreeFolders(os, root);
      // "/AllUsers" is written with capitals and /log= is quoted; the expected header's scope
      // shows both are still understood.
      os.command_line = u"k" + std::u16string(all_users ? u" /AllUsers" : u"") + u" \"/log=" + kLog + u"\"";
      EXPECT_EQ(registration ? Register(os) : Unregister(os), c_CouldNotWriteFile);
      const std::string scope = all_users ? "all users" : "the current user";
      const std::string program = registration ? "korvane-register" : "korvane-unregister";
      const std::string folder = N(root);
      // A new log starts with the mark, then a header with the time, program, version, scope and
      // command line, one line per folder in order, and the exit code both signed and as an
      // unsigned 32-bit value: -1 is 4294967295. The same -1 is named CouldNotWriteFile for the
      // registration and CouldNotRemoveFile for the removal.
      const std::string expected =
          "\xEF\xBB\xBF"
          "2026-12-12T14:05:09+01:00 " + program + " " KORVANE_VERSION ", for " + scope +
          ", command line: " + N(os.command_line) + "\r\n" +
          (registration ? "written " : "removed ") + folder + "\\2021\r\n"
          "failed " + folder + "\\2022 (error 32: fake error 32)\r\n" +
          (registration ? "written " : "nothing to remove ") + folder + "\\2023\r\n"
          "exit code -1 " + (registration ? "CouldNotWriteFile" : "CouldNotRemoveFile") + ", unsigned 4294967295\r\n";
      EXPECT_EQ(os.Read(kLog), expected);
      // With a log given, nothing goes to standard output.
      EXPECT_EQ(os.stdout_text, u"");
    }
  }
}

TEST(RunLog, ASecondRunAppendsAndTheHostCheckIsRecorded) {
  fake::FakePlatform os;
  os.AddFolder(kUserAddins + u"\\2024");
  os.AddFile(kLog, "\xEF\xBB\xBF" "an earlier run\r\n");
  // A running Revit.exe makes the registration stop with c_RevitRuns (-3), and the log records
  // why.
  os.processes = {u"C:\\Program Files\\Autodesk\\Revit 2024\\Revit.exe"};
  os.command_line = u"k /log=" + kLog;
  EXPECT_EQ(Register(os), c_RevitRuns);
  // A trailing relative setup folder makes the call bad (-4); its message quotes the folder as
  // given.
  os.command_line = u"k /log=" + kLog + u" relative";
  EXPECT_EQ(Register(os), c_BadCall);
  const std::string log = os.Read(kLog);
  // Searching backwards for the mark and finding it at 0 means the appending runs added no second
  // one.
  EXPECT_EQ(log.rfind("\xEF\xBB\xBF", std::string::npos), 0u);  // one mark, at the start
  EXPECT_NE(log.find("\r\nRevit.exe is running\r\nexit code -3 RevitRuns, unsigned 4294967293\r\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("\r\nthe setup folder \"relative\" is not an absolute path\r\n"
                     "exit code -4 BadCall, unsigned 4294967292\r\n"), std::string::npos) << log;
  // 19 bytes are the 3-byte mark, the 14 characters of "an earlier run" and CR LF: the earlier
  // content stays untouched at the start.
  EXPECT_EQ(log.substr(0, 19), "\xEF\xBB\xBF" "an earlier run\r\n");
}

TEST(RunLog, ALogThatCannotBeOpenedIsABadCallWithNothingLookedAt) {
  struct Case {
    const char* name;
    // make readies the log path in one of four ways; each case runs both programs against an
    // otherwise valid machine.
    void (*make)(fake::FakePlatform&);
  };
  const Case cases[] = {
      {"a folder", [](fake::FakePlatform& os) { os.AddFolder(kLog); }},
      {"a missing folder", [](fake::FakePlatform&) {}},
      {"read-only", [](fake::FakePlatform& os) { os.AddFile(kLog, "", platform::kAttrReadOnly); }},
      {"held open", [](fake::FakePlatform& os) {
         os.AddFile(kLog, "");
         os.HoldOpen(kLog);
       }},
  };
  for (const Case& c : cases) {
    for (auto run : {Register, Unregister}) {
      SCOPED_TRACE(c.name);
      fake::FakePlatform os;
      c.make(os);
      os.AddFolder(kUserAddins + u"\\2022");
      os.command_line = u"k /log=" + kLog;
      EXPECT_EQ(run(os), c_BadCall);
      // The message goes to standard output, since there is no log, and it is exactly one line.
      EXPECT_NE(os.stdout_text.find(u": the log \"C:\\Logs\\k.log\" can't be opened for appending (error "),
                std::u16string::npos) << N(os.stdout_text);
      EXPECT_EQ(std::count(os.stdout_text.begin(), os.stdout_text.end(), u'\n'), 1);
      // Only reading the command line, the program's own path, the long path, the attempt to open
      // the log for appending and standard output may happen. No folder, registry key or process
      // is looked at before the log is open.
      for (fake::Call call : os.calls()) {
        EXPECT_TRUE(call == fake::Call::kCommandLine || call == fake::Call::kOwnExecutable ||
                    call == fake::Call::kLongPath || call == fake::Call::kOpenAppend ||
                    call == fake::Call::kStdout);
      }
    }
  }
}

// The check: what it prints for each folder, and its exit code.
TEST(Check, TellsEveryStateAndWritesNothing) {
  // The manifest a registration from C:\Setup writes into 2021.
  fake::FakePlatform reference;
  // Both folders exist so the reference run writes manifests for 2021 and 2022. They differ
  // because each names its own year's assembly.
  reference.AddFolder(kAllUsersAddins + u"\\2021");
  reference.AddFolder(kAllUsersAddins + u"\\2022");
  reference.command_line = u"k /allusers C:\\Setup";
  ASSERT_EQ(Register(reference), 0);
  const std::string m2021 = reference.Read(kAllUsersAddins + u"\\2021" + kName);
  const std::string m2022 = reference.Read(kAllUsersAddins + u"\\2022" + kName);

  fake::FakePlatform os;
  // Each folder stands for one state: 2021 matches, 2022 holds 2021's manifest, 2023 has none,
  // 2024 has one extra byte, 2025 is held open, and 2026's manifest name is a folder.
  os.AddFile(kAllUsersAddins + u"\\2021" + kName, m2021);
  os.AddFile(kAllUsersAddins + u"\\2022" + kName, m2021);  // 2021's, in 2022
  os.AddFolder(kAllUsersAddins + u"\\2023");
  os.AddFile(kAllUsersAddins + u"\\2024" + kName, m2021 + "x");
  os.AddFile(kAllUsersAddins + u"\\2025" + kName, m2022);
  os.HoldOpen(kAllUsersAddins + u"\\2025" + kName);
  os.AddFolder(kAllUsersAddins + u"\\2026" + kName);
  os.AddFolder(u"C:\\Logs");
  os.AddFile(u"C:\\Setup\\Kestrun2021.dll", "MZ");
  os.processes = {u"Revit.exe"};
  os.command_line = u"k /CHECK /allusers /log=" + kLog + u" C:\\Setup";
  // Any folder that isn't "registered" makes the check return c_CouldNotWriteFile.
  EXPECT_EQ(Register(os), c_CouldNotWriteFile);
  const std::u16string a = kAllUsersAddins;
  EXPECT_EQ(os.stdout_text, u"registered " + a + u"\\2021\r\ndifferent " + a + u"\\2022\r\nmissing " + a +
                                u"\\2023\r\ndifferent " + a + u"\\2024\r\nunreadable " + a +
                                u"\\2025\r\nunreadable " + a + u"\\2026\r\n");
  for (fake::Call call : os.calls()) {
    // The check creates, renames and removes nothing, and doesn't look at processes.
    EXPECT_TRUE(call != fake::Call::kCreateNew && call != fake::Call::kRename && call != fake::Call::kRemoveEntry &&
                call != fake::Call::kProcesses);
  }
  // The log keeps the error detail that standard output leaves out.
  EXPECT_NE(os.Read(kLog).find("\r\nunreadable " + N(a) + "\\2025 (error 32: fake error 32)\r\n"), std::string::npos);
  // The log is the only file written.
  for (const auto& [name, file] : os.write_files) EXPECT_EQ(file, u"k.log");

  // All registered is 0; none is -2; a bad call -4; the removal has no check.
  fake::FakePlatform registered;
  registered.AddFile(kAllUsersAddins + u"\\2021" + kName, m2021);
  // The manifest in Vendor\2022 counts as registered, since a year folder below the root is judged
  // like the others, so all registered gives 0.
  registered.AddFile(kAllUsersAddins + u"\\Vendor\\2022" + kName, m2022);
  registered.AddFile(u"C:\\Setup\\Kestrun2021.dll", "MZ");
  registered.command_line = u"k /allusers /check C:\\Setup";
  EXPECT_EQ(Register(registered), 0);
  registered.command_line = u"k /check C:\\Setup";
  // Per user, this machine has no folder at all, so the check gives -2.
  EXPECT_EQ(Register(registered), c_NoProperFolder);
  registered.command_line = u"k /check Setup";
  // "Setup" is not an absolute path, so the call is bad.
  EXPECT_EQ(Register(registered), c_BadCall);
  registered.command_line = u"k /allusers /check";
  EXPECT_EQ(Unregister(registered), c_BadCall);
  EXPECT_TRUE(registered.Exists(kAllUsersAddins + u"\\2021" + kName));
}

}  // namespace
}  // namespace registration
