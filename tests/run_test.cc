/*
 * Runs both programs against a fresh fake platform per case, filled with folders, files, a command
 * line and sometimes a running host process. Each test then checks the exit code, the files left
 * behind, what was printed and often the recorded list of platform calls. Line pulls single lines
 * out of a written manifest, so the assembly, text and image lines can be compared exactly. Most
 * tests go through Register or Unregister, which read their own command line. A few call Run with
 * an explicit range of versions, so they can reach folders the defaults would not.
 */
#include "registration/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>

#include "registration/constants.h"
#include "tests/fake_platform.h"
#include "tests/sample_machine.h"
#include "tests/test_util.h"

namespace registration {
namespace {

using namespace sample;


// A line of the manifest in a folder, from 1.
std::string Line(fake::FakePlatform& os, const std::u16string& folder, size_t line) {
  const std::string bytes = os.Read(folder + kName);
  size_t start = 3;
  for (size_t i = 1; i < line; ++i) start = bytes.find("\r\n", start) + 2;
  // For a last line with no CRLF, find gives npos, so the length npos - start makes substr take
  // the rest of the file.
  return bytes.substr(start, bytes.find("\r\n", start) - start);
}

TEST(Run, BadCallsOfBothProgramsSayWhyAndDoNothingElse) {
  // A path of 32000 characters is too long to reach any folder, so the program must refuse it as
  // an argument.
  const std::u16string long_folder = u"C:\\" + std::u16string(32000, u'k');
  const std::u16string bad_calls[] = {
      u"a b", u"C:\\a b c", u"C:\\a b c d e f", u"a \"\" b c", u"/help", u"-help", u"help", u"Setup",
      u"/allusers Files\\Korvane", u"Kestrun.dll C:\\i.png T D", u"C:\\Setup /allusers",
      // Nonsense that would otherwise register somewhere: a share without a
      // server or share, a folder no path can reach, an empty argument, a
      // text UTF-8 can't carry, an icon the host resolves in its own folder.
      u"\\\\", u"\\\\server", u"\"\\\\\"", long_folder, u"\"\"", u"/allusers \"\"",
      u"C:\\K\xD800", u"C:\\K.dll C:\\i.png \xDC00 D", u"C:\\K.dll i.png T D",
      u"C:\\K.dll C:\\i.png \"\" D", u"C:\\" + std::u16string(250, u'k') + u".dll C:\\i.png T D",
      u"C:\\K.dll C:\\" + std::u16string(260, u'i') + u" T D"};
  // Every bad argument list is tried under both programs, because each must refuse it in the same
  // way.
  for (const std::u16string& arguments : bad_calls) {
    for (auto run : {Register, Unregister}) {
      SCOPED_TRACE(N(arguments.substr(0, 80)));
      fake::FakePlatform os;
      // These folders give a run that got past its arguments something to write, and the running
      // process gives it a host to find; the checks below require that neither was touched.
      os.AddFolder(kUserAddins + u"\\2022");
      os.AddFolder(u"C:\\ProgramData\\Autodesk\\Revit\\Addins\\2022");
      os.processes = {u"Revit.exe"};
      // The first word stands for the program's own name; the arguments under test follow it.
      os.command_line = u"k " + std::u16string(arguments);
      EXPECT_EQ(run(os), c_BadCall);
      EXPECT_TRUE(os.Files().empty());
      // One line, and nothing looked at but the command line.
      EXPECT_EQ(std::count(os.stdout_text.begin(), os.stdout_text.end(), u'\n'), 1);
      // Only reading the command line, reading the executable's path and writing to stdout are
      // allowed, so a refusal can come from the arguments alone.
      for (fake::Call call : os.calls()) {
        EXPECT_TRUE(call == fake::Call::kCommandLine || call == fake::Call::kOwnExecutable ||
                    call == fake::Call::kStdout);
      }
    }
  }
}

TEST(RegistrationRun, DefaultsComeFromTheExecutablesFolder) {
  // Quoted, or unquoted as Windows still finds it, extension or not.
  for (const char16_t* line : {u"\"C:\\My Tools\\korvane-register.exe\"", u"C:\\My Tools\\korvane-register.exe",
                               u"C:\\My Tools\\korvane-register /allusers"}) {
    SCOPED_TRACE(N(line));
    fake::FakePlatform os;
    // A line with /allusers works in the all-users root and the others in the user's root; either
    // way the folder is named 2023.
    const std::u16string folder = (std::u16string(line).find(u"/allusers") != std::u16string::npos
                                       ? kAllUsersAddins : kUserAddins) + u"\\2023";
    os.AddFolder(folder);
    os.command_line = line;
    // The defaults come from this path rather than from the command line's first word, whose
    // quoting and extension differ between the three lines.
    os.executable = u"C:\\My Tools\\korvane-register.exe";
    EXPECT_EQ(registration::Register(os), 0);
    // The assembly is the executable's folder, then Kestrun, then the version folder's year: C:\My
    // Tools + Kestrun + 2023 + .dll.
    EXPECT_EQ(Line(os, folder, 4), "    <Assembly>C:\\My Tools\\Kestrun2023.dll</Assembly>");
    // The large image also defaults to a file in the executable's folder.
    EXPECT_EQ(Line(os, folder, 12), "    <LargeImage>C:\\My Tools\\export.png</LargeImage>");
  }
}

TEST(RegistrationRun, OneArgumentIsTheSetupFolderTakenVerbatim) {
  fake::FakePlatform os;
  os.AddFolder(kUserAddins + u"\\2024");
  // The quoted folder ends in a backslash, which is kept as given; the folder does not exist.
  os.command_line = u"k \"D:\\Not There\\\"";
  EXPECT_EQ(registration::Register(os), 0);
  // Taken verbatim, the trailing backslash plus the joining backslash give two backslashes in a
  // row.
  EXPECT_EQ(Line(os, kUserAddins + u"\\2024", 4), "    <Assembly>D:\\Not There\\\\Kestrun2024.dll</Assembly>");
}

TEST(RegistrationRun, FourArgumentsGoIntoTheManifests) {
  fake::FakePlatform os;
  os.AddFolder(kUserAddins + u"\\2021");
  os.AddFolder(kUserAddins + u"\\Vendor\\2026");
  // The four arguments are the assembly, the image, the text and the description. The text carries
  // an accented letter and a character beyond the 16-bit range, and the description carries XML's
  // special characters.
  os.command_line = u"k C:\\K\\K.dll C:\\K\\i.png \"B\u00E9 \U0001F600\" \"D & <d>\"";
  EXPECT_EQ(registration::Register(os), 0);
  for (const char16_t* v : {u"\\2021", u"\\Vendor\\2026"}) {
    // The UTF-16 argument must come out as UTF-8, including the surrogate pair, which becomes a
    // single four-byte sequence.
    EXPECT_EQ(Line(os, kUserAddins + v, 7), "    <Text>B\xC3\xA9 \xF0\x9F\x98\x80</Text>");
    // The characters &, < and > are escaped as entities, so the description cannot break the XML.
    EXPECT_EQ(Line(os, kUserAddins + v, 8), "    <Description>D &amp; &lt;d&gt;</Description>");
  }
  // Each folder's year goes before the extension of the given assembly: K.dll in folder 2021
  // becomes K2021.dll.
  EXPECT_EQ(Line(os, kUserAddins + u"\\2021", 4), "    <Assembly>C:\\K\\K2021.dll</Assembly>");
  EXPECT_EQ(Line(os, kUserAddins + u"\\Vendor\\2026", 4), "    <Assembly>C:\\K\\K2026.dll</Assembly>");
  // Two manifests differ in their assembly line alone.
  std::string a = os.Read(kUserAddins + u"\\2021" + kName), b = os.Read(kUserAddins + u"\\Vendor\\2026" + kName);
  // Turning the first "2021" of the first manifest into "2026" must make it equal to the second
  // manifest, so nothing else depends on the folder.
  a.replace(a.find("2021.dll"), 4, "2026");
  EXPECT_EQ(a, b);
}

TEST(Run, ExitCodesOfBothProgramsWithTheHostRunningAndNot) {
  // The code expected from one program, once with the host not running and once with it running.
  struct Codes {
    int32_t not_running;
    int32_t running;
  };
  struct Case {
    const char* name;
    void (*make)(fake::FakePlatform&);
    Codes registration;
    Codes removal;
  };
  const Case cases[] = {
      {"a version folder", [](fake::FakePlatform& os) { os.AddFolder(kUserAddins + u"\\2022"); },
       {0, c_RevitRuns}, {0, 0}},
      {"a version folder with a manifest", [](fake::FakePlatform& os) { os.AddFile(kUserAddins + u"\\2022" + kName, "m"); },
       {0, c_RevitRuns}, {0, c_RevitRuns}},
      {"a read-only manifest beside a good one",
       [](fake::FakePlatform& os) {
         // A read-only manifest can't be replaced, so both programs fail whether the host runs or
         // not. Since the running code is not c_RevitRuns, the check below requires that the host
         // is never looked for.
         os.AddFile(kUserAddins + u"\\2022" + kName, "old", platform::kAttrReadOnly);
         os.AddFile(kUserAddins + u"\\2023" + kName, "m");
       },
       {c_CouldNotWriteFile, c_CouldNotWriteFile}, {c_CouldNotWriteFile, c_CouldNotWriteFile}},
      {"no root", [](fake::FakePlatform&) {}, {c_NoProperFolder, c_NoProperFolder},
       {c_NoProperFolder, c_NoProperFolder}},
      {"no application data", [](fake::FakePlatform& os) {
         // This file sits where an empty application-data path joined to the add-in path would
         // point. The run must leave it as it is.
         os.AddFile(u"C:\\Autodesk\\Revit\\Addins\\2022" + kName, "m");
         os.special_folders.erase(platform::kCsidlAppData);
       }, {c_CouldNotWriteFile, c_CouldNotWriteFile}, {c_CouldNotWriteFile, c_CouldNotWriteFile}},
      {"empty root", [](fake::FakePlatform& os) { os.AddFolder(kUserAddins); }, {c_NoProperFolder, c_NoProperFolder},
       {c_NoProperFolder, c_NoProperFolder}},
      {"no version folder", [](fake::FakePlatform& os) {
         // None of these counts as a version folder: 2023 is hidden, 2024 is a file, and 2020 and
         // 2027 are not taken either, so both programs give c_NoProperFolder.
         os.AddFolder(kUserAddins + u"\\2020");
         os.AddFile(kUserAddins + u"\\2027" + kName, "m");
         os.AddFile(kUserAddins + u"\\2023" + kName, "m");
         os.AddFolder(kUserAddins + u"\\2023", platform::kAttrHidden);
         os.AddFile(kUserAddins + u"\\2024", "");
       }, {c_NoProperFolder, c_NoProperFolder}, {c_NoProperFolder, c_NoProperFolder}},
      {"root links to a missing target", [](fake::FakePlatform& os) { os.AddLink(kUserAddins, u"D:\\Gone"); },
       {c_NoProperFolder, c_NoProperFolder}, {c_NoProperFolder, c_NoProperFolder}},
  };
  for (const Case& c : cases) {
    for (bool registration : {true, false}) {
      for (bool running : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (registration ? ", registration" : ", removal") +
                     (running ? ", host running" : ""));
        fake::FakePlatform os;
        c.make(os);
        // An upper-case name with a full path in front still counts as the host.
        if (running) os.processes = {u"C:\\Autodesk\\REVIT.EXE"};
        const Codes& codes = registration ? c.registration : c.removal;
        const int32_t expected = running ? codes.running : codes.not_running;
        EXPECT_EQ(registration ? Register(os) : Unregister(os), expected);
        EXPECT_EQ(os.stdout_text, u"");
        // The host is looked for only in rows whose running code is c_RevitRuns. The first row's
        // removal, which gives 0 either way, must never ask.
        const bool looked = std::count(os.calls().begin(), os.calls().end(), fake::Call::kProcesses) > 0;
        EXPECT_EQ(looked, codes.running == c_RevitRuns);
        // The root on the current drive is nobody's.
        EXPECT_EQ(os.Read(u"C:\\Autodesk\\Revit\\Addins\\2022" + kName),
                  std::string(c.name) == "no application data" ? "m" : "");
      }
    }
  }
}

TEST(Run, EachScopeWorksOnItsOwnRootsAlone) {
  fake::FakePlatform os;
  for (const std::u16string& f : {kUserAddins + u"\\2022", kUserAddins + u"\\2023", kAllUsersAddins + u"\\2022",
                                  kAllUsersAddins + u"\\Vendor\\2024", kProgramFilesAddins + u"\\2025",
                                  kProgramFilesAddins + u"\\2027"}) {
    os.AddFolder(f);
  }
  // This manifest is the user's own, and an all-users run must leave it untouched.
  os.AddFile(kUserAddins + u"\\2023" + kName, "the user's own");
  os.command_line = u"k /allusers";
  EXPECT_EQ(Register(os), 0);
  std::vector<std::u16string> files = os.Files();
  std::sort(files.begin(), files.end());
  // For all users only the folders directly below the root, which Revit
  // reads: a folder of any user's, Vendor\2024, is left alone.
  std::vector<std::u16string> expected = {kUserAddins + u"\\2023" + kName, kAllUsersAddins + u"\\2022" + kName};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);
  EXPECT_EQ(os.Read(kUserAddins + u"\\2023" + kName), "the user's own");

  // The user's run leaves the manifests of all users alone, and the reverse.
  os.command_line = u"k";
  EXPECT_EQ(Register(os), 0);
  // /AllUsers in mixed case is the same switch as /allusers.
  os.command_line = u"k /AllUsers";
  // The removal for all users takes only the manifest in program data's 2022 folder, and the
  // user's two manifests stay.
  EXPECT_EQ(Unregister(os), 0);
  files = os.Files();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::u16string>{kUserAddins + u"\\2022" + kName, kUserAddins + u"\\2023" + kName}));
  // Nothing for all users is -2, also while the user has version folders;
  // a 2025 below the program files folder is no folder of Revit 2025.
  os.AddFolder(kUserAddins + u"\\2025");
  // The command line still says /AllUsers, so only the all-users roots are searched, and there
  // 2025 exists only below program files.
  EXPECT_EQ(registration::Run(os, Program::kRegister, {2025, 2025}), c_NoProperFolder);
}

TEST(Run, ForAllUsersFrom2027TheProgramFilesRootAndOnlyIt) {
  fake::FakePlatform os;
  for (const std::u16string& f : {kAllUsersAddins + u"\\2026", kAllUsersAddins + u"\\2027",
                                  kProgramFilesAddins + u"\\2026", kProgramFilesAddins + u"\\2027"}) {
    os.AddFolder(f);
  }
  // /allusers comes first, followed by the four arguments, and the range 2021 to 2027 covers all
  // four folders.
  os.command_line = u"k /allusers C:\\K\\Kestrun.dll C:\\K\\i.png T D";
  EXPECT_EQ(registration::Run(os, Program::kRegister, {2021, 2027}), 0);
  std::vector<std::u16string> files = os.Files();
  std::sort(files.begin(), files.end());
  // 2026 goes to the program-data root and 2027 to the program-files root alone. The program-data
  // 2027 folder and the program-files 2026 folder get nothing.
  EXPECT_EQ(files, (std::vector<std::u16string>{kProgramFilesAddins + u"\\2027" + kName,
                                                kAllUsersAddins + u"\\2026" + kName}));
  EXPECT_EQ(Line(os, kProgramFilesAddins + u"\\2027", 4), "    <Assembly>C:\\K\\Kestrun2027.dll</Assembly>");
  // With only 2027, the application data of all users is not even asked.
  fake::FakePlatform later;
  later.AddFolder(kProgramFilesAddins + u"\\2027");
  // Without the all-users application data, any attempt to look up that root would fail. A result
  // of 0 therefore shows it was skipped.
  later.special_folders.erase(platform::kCsidlCommonAppData);
  later.command_line = u"k /allusers";
  EXPECT_EQ(registration::Run(later, Program::kRegister, {2027, 2027}), 0);
  EXPECT_TRUE(later.Exists(kProgramFilesAddins + u"\\2027" + kName));
}

TEST(Run, ForAllUsersNoLinkBelowTheRootIsFollowed) {
  for (bool all_users : {true, false}) {
    SCOPED_TRACE(all_users ? "all users" : "the user's scope, which follows links");
    fake::FakePlatform os;
    const std::u16string root = all_users ? kAllUsersAddins : kUserAddins;
    os.AddFolder(root + u"\\2022");
    os.AddFolder(u"D:\\Elsewhere\\2023");
    os.AddFolder(u"D:\\Target");
    // One link stands on the way to a version folder below it, and the other link is itself a
    // version folder; both lead to drive D.
    os.AddLink(root + u"\\Vendor", u"D:\\Elsewhere");
    os.AddLink(root + u"\\2024", u"D:\\Target");
    os.command_line = all_users ? u"k /allusers" : u"k";
    EXPECT_EQ(Register(os), 0);
    EXPECT_TRUE(os.Exists(root + u"\\2022" + kName));
    EXPECT_EQ(os.Exists(u"D:\\Elsewhere\\2023" + kName), !all_users);
    EXPECT_EQ(os.Exists(u"D:\\Target" + kName), !all_users);
  }
}

TEST(RegistrationRun, MinusOneSticksAndTheOtherFoldersStillGetTheirs) {
  fake::FakePlatform os;
  os.AddFolder(kUserAddins + u"\\2021");
  os.AddFile(kUserAddins + u"\\2022" + kName, "held");
  // Holding the file open keeps the 2022 manifest from being replaced.
  os.HoldOpen(kUserAddins + u"\\2022" + kName);
  os.AddFolder(kUserAddins + u"\\2023");
  // The failure in the middle folder does not stop 2023 from being written. The final code stays
  // c_CouldNotWriteFile even though the last folder succeeded.
  EXPECT_EQ(registration::Register(os), c_CouldNotWriteFile);
  EXPECT_TRUE(os.Exists(kUserAddins + u"\\2021" + kName));
  EXPECT_EQ(os.Read(kUserAddins + u"\\2022" + kName), "held");
  EXPECT_TRUE(os.Exists(kUserAddins + u"\\2023" + kName));
}

TEST(RegistrationRun, NoSnapshotCountsAsTheHostNotRunning) {
  fake::FakePlatform os;
  os.AddFolder(kUserAddins + u"\\2022");
  // When the process list can't be read, the host counts as not running, so registration goes
  // ahead.
  os.snapshot_available = false;
  EXPECT_EQ(registration::Register(os), 0);
}

TEST(RegistrationRun, AnUnexpectedFailurePrintsOneLineAndNeverEndsWithZero) {
  // The executable's path is read first, and without it there are no defaults.
  fake::FakePlatform os;
  os.AddFolder(kUserAddins + u"\\2022");
  os.executable = u"";
  EXPECT_EQ(registration::Register(os), c_Failed);
  // The failure is printed as one CRLF-ended line: the kind, a colon, then the message.
  EXPECT_EQ(os.stdout_text, u"PlatformError: the program's own path can't be read\r\n");
  EXPECT_TRUE(os.Files().empty());

  fake::FakePlatform refused;
  refused.executable = u"";
  // Even when stdout refuses the line, the code is still c_Failed and never 0.
  refused.stdout_refuses = true;
  EXPECT_EQ(registration::Register(refused), c_Failed);
}

TEST(RegistrationRun, TheFailureLineNamesTheKind) {
  // The exception's type picks the kind name, and the exception's text follows it.
  EXPECT_EQ(FailureLine(std::bad_alloc()), u"OutOfMemory: std::bad_alloc");
  EXPECT_EQ(FailureLine(std::runtime_error("x")), u"Error: x");
}

}  // namespace
}  // namespace registration
