/*
 * Tests the command-line pieces both programs use: splitting a line into words, taking the
 * executable's folder, telling absolute paths apart, dropping the program's own unquoted path, and
 * ReadCall. ReadCall turns the arguments into a kind, a scope, a reason and settings. Each test
 * runs a table of cases; the ReadCall tests build a fresh fake platform for each case, setting its
 * command line and, where needed, the executable and its files.
 */
#include "registration/command_line.h"

#include <gtest/gtest.h>

#include "tests/fake_platform.h"
#include "tests/test_util.h"

namespace registration {
namespace {

TEST(SplitCommandLine, FollowsTheSplittingRule) {
  struct Case {
    std::u16string line;
    std::vector<std::u16string> words;
  };
  // Tabs, CR, LF and control characters such as 0x01 and 0x1F split words, but U+00A0 does not. A
  // quote switches quoting anywhere in a word and is dropped, an unclosed quote runs to the end,
  // and a NUL ends the line.
  const Case cases[] = {
      {u"", {}},
      {u"prog", {u"prog"}},
      {u"prog a b", {u"prog", u"a", u"b"}},
      {u"  prog \t a\r\n\x01 b\x1f", {u"prog", u"a", u"b"}},
      {u"prog \"C:\\Program Files\\K\"", {u"prog", u"C:\\Program Files\\K"}},
      {u"prog C:\\\"Program Files\"\\K", {u"prog", u"C:\\Program Files\\K"}},
      {u"prog a\"\"b", {u"prog", u"ab"}},
      // Quotes alone are an empty word: the caller meant one.
      {u"prog a \"\" b c", {u"prog", u"a", u"", u"b", u"c"}},
      {u"prog \"\"a", {u"prog", u"a"}},
      {u"prog \"\"\"\" a", {u"prog", u"", u"a"}},
      // No escape character: the backslash stays and the quote still closes.
      {u"prog \"a\\\" b", {u"prog", u"a\\", u"b"}},
      {u"prog \"C:\\Setup\\\"", {u"prog", u"C:\\Setup\\"}},
      {u"prog a\u00A0b", {u"prog", u"a\u00A0b"}},
      {u"prog \"open quote \t runs on", {u"prog", u"open quote \t runs on"}},
      {u"prog \"", {u"prog", u""}},
      {u"prog a", {u"prog", u"a"}},
      {std::u16string(u"prog a\0 b", 9), {u"prog", u"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(N(c.line));
    EXPECT_EQ(SplitCommandLine(c.line), c.words);
  }
}

TEST(ExecutableFolder, KeepsTheBackslashOnlyForRoots) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"C:\\Tools\\x.exe", u"C:\\Tools"},
      {u"C:\\x.exe", u"C:\\"},
      {u"\\\\server\\share\\x.exe", u"\\\\server\\share"},
      {u"C:x.exe", u"C:"},
      {u"C:\\a/b.exe", u"C:\\"},
      {u"C:\\Tools\\sub/x.exe", u"C:\\Tools"},
      {u"\\x.exe", u"\\"},
      {u"C:\\Tools\\\\x.exe", u"C:\\Tools\\\\"},
      {u"x.exe", u""},
      {u"", u""},
  };
  for (const auto& [path, folder] : cases) {
    SCOPED_TRACE(N(path));
    EXPECT_EQ(ExecutableFolder(path), folder);
  }
}

TEST(IsAbsolutePath, DriveAndShareEverywhereASlashOnlyOnPosix) {
  struct Case {
    std::u16string path;
    bool windows;
    bool posix;
  };
  // On Windows, a path is absolute with a drive letter and a separator, or a share naming both
  // server and share; either slash works in each place. POSIX also takes a leading slash. A digit
  // or non-ASCII drive letter is refused.
  const Case cases[] = {
      {u"C:\\Korvane", true, true},   {u"c:/Korvane", true, true},     {u"Z:\\", true, true},
      {u"\\\\server\\share", true, true}, {u"//server/share", true, true}, {u"\\/x\\y", true, true},
      {u"/opt/Korvane", false, true}, {u"/", false, true},             {u"\\Korvane", false, false},
      {u"C:Korvane", false, false},   {u"C:", false, false},           {u"1:\\x", false, false},
      {u"Korvane", false, false},     {u"help", false, false},         {u".\\Korvane", false, false},
      {u"Files\\Korvane", false, false}, {u"", false, false},          {u"\u00C4:\\x", false, false},
      // A share names a server and a share on it.
      {u"\\\\", false, false},         {u"\\\\server", false, false},  {u"\\\\server\\", false, false},
      {u"\\/x", false, false},          {u"\\\\\\share", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(N(c.path));
    EXPECT_EQ(IsAbsolutePath(c.path, false), c.windows);
    EXPECT_EQ(IsAbsolutePath(c.path, true), c.posix);
  }
}

TEST(CommandLineArguments, TheOwnPathUnquotedWithBlanksIsTheProgramsName) {
  // This path holds a blank, so an unquoted start would otherwise split inside it.
  const std::u16string own = u"C:\\Program Files\\Korvane\\korvane-register.exe";
  struct Case {
    std::u16string line;
    std::vector<std::u16string> arguments;
  };
  // An unquoted start matching the own path without regard to ASCII case, with or without .exe and
  // followed by a blank or tab, is taken whole as the program's name. Any other line drops only
  // its first word.
  const Case cases[] = {
      {u"C:\\Program Files\\Korvane\\korvane-register.exe", {}},
      {u"  c:\\program files\\korvane\\KORVANE-REGISTER.EXE /allusers", {u"/allusers"}},
      {u"C:\\Program Files\\Korvane\\korvane-register \"D:\\Setup Here\"", {u"D:\\Setup Here"}},
      {u"\"C:\\Program Files\\Korvane\\korvane-register.exe\" a b", {u"a", u"b"}},
      {u"C:\\Program Files\\Korvane\\korvane-register.exe\ta", {u"a"}},
      // Only the whole path: anything else is split as it stands.
      {u"C:\\Program Files\\Korvane\\korvane-register.exe2 a", {u"Files\\Korvane\\korvane-register.exe2", u"a"}},
      {u"C:\\Program Files\\Korvane", {u"Files\\Korvane"}},
      {u"korvane-register a", {u"a"}},
      {u"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(N(c.line));
    EXPECT_EQ(CommandLineArguments(c.line, own), c.arguments);
  }
  // A path without blanks needs nothing of this.
  EXPECT_EQ(CommandLineArguments(u"C:\\K\\k.exe a", u"C:\\K\\k.exe"), std::vector<std::u16string>{u"a"});
}

// How each program reads a command line: "R", "U", "B" (bad) or "H" (help),
// and "*" for the scope of all users.
TEST(ReadCall, OptionsThenPositionalArgumentsForBothPrograms) {
  struct Case {
    std::u16string arguments;
    const char* registration;
    const char* removal;
  };
  // Options start with '/' and come before positional arguments. The registration takes 0, 1 or 4
  // arguments and the removal none. Help is /?, -?, -h or --help in any case, and it wins over
  // other options on the line.
  const Case cases[] = {
      {u"", "R", "U"},
      {u"/allusers", "R*", "U*"},
      {u"/ALLUSERS", "R*", "U*"},
      {u"/AllUsers /allusers", "R*", "U*"},
      {u"-allusers", "B", "B"},
      {u"C:\\Setup", "R", "B"},
      {u"/allusers C:\\Setup", "R*", "B"},
      {u"C:\\Setup /allusers", "B", "B"},  // options come first
      {u"/allusers C:\\K.dll C:\\i.png T D", "R*", "B"},
      // A known option after the arguments is refused, never taken as a value.
      {u"C:\\K.dll C:\\i.png T /allusers", "B", "B"},
      {u"C:\\K.dll C:\\i.png T /CHECK", "B", "B"},
      {u"C:\\K.dll C:\\i.png /log=x D", "B", "B"},
      {u"C:\\K.dll C:\\i.png T /other", "R", "B"},  // no option of ours: a description
      {u"a b", "B", "B"},
      {u"C:\\a C:\\b C:\\c", "B", "B"},
      {u"C:\\a b c d e", "B", "B"},
      {u"/?", "H", "H"}, {u"-?", "H", "H"}, {u"-h", "H", "H"}, {u"--help", "H", "H"},
      {u"-H", "H", "H"}, {u"--HELP", "H", "H"}, {u"/allusers /?", "H", "H"},
      {u"/help", "B", "B"}, {u"-help", "B", "B"}, {u"/h", "B", "B"}, {u"--allusers", "B", "B"},
      {u"\"/? \"", "B", "B"}, {u"/", "B", "B"}, {u"-", "B", "B"},
      {u"help", "B", "B"}, {u"?", "B", "B"},
      // A leading path is no option, and the rest are its arguments.
      {u"/opt/Korvane", "B", "B"},        // relative on Windows
      {u"//server/share/Korvane", "R", "B"},
      {u"Files\\Korvane\\korvane-register.exe", "B", "B"},
      {u"Kestrun.dll C:\\i.png T D", "B", "B"},
      {u"C:\\K.dll i.png T D", "B", "B"},  // the host resolves it against its own folder
  };
  for (const Case& c : cases) {
    for (Program program : {Program::kRegister, Program::kUnregister}) {
      const std::string expected = program == Program::kRegister ? c.registration : c.removal;
      SCOPED_TRACE(N(c.arguments) + (program == Program::kRegister ? ", registration" : ", removal"));
      fake::FakePlatform os;
      // The quoted path is one word whatever it holds, so only c.arguments is read as arguments.
      os.command_line = u"\"C:\\Setup\\k.exe\" " + c.arguments;
      const Call call = ReadCall(os, program);
      // Indexed by the Call::Kind value, so this order must follow the enum's declaration order.
      const char kinds[] = {'H', 'B', 'R', 'C', 'U'};
      std::string got(1, kinds[static_cast<int>(call.kind)]);
      // Only a call that runs gets a scope mark; help and bad calls get none, whatever the line
      // held.
      if (call.kind != Call::Kind::kBad && call.kind != Call::Kind::kHelp && call.scope == Scope::kAllUsers) got += '*';
      EXPECT_EQ(got, expected);
      // A reason is given exactly when the call is bad.
      EXPECT_EQ(call.reason.empty(), call.kind != Call::Kind::kBad);
    }
  }
}

TEST(ReadCall, ABadCallSaysWhyInOneLine) {
  // Unknown options, wrong counts and late options point at /? for the usage. A path that is not
  // absolute names which argument it was.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"/help", u"unknown option \"/help\"; korvane-register /? shows the usage."},
      {u"/allusers -X C:\\K", u"unknown option \"-X\"; korvane-register /? shows the usage."},
      {u"a b", u"takes 0, 1 or 4 arguments, not 2; korvane-register /? shows the usage."},
      {u"help", u"the setup folder \"help\" is not an absolute path"},
      {u"Kestrun.dll C:\\i.png T D", u"the assembly path \"Kestrun.dll\" is not an absolute path"},
      {u"C:\\K.dll C:\\i.png T /AllUsers",
       u"the option \"/AllUsers\" comes after the arguments; options come first; korvane-register /? shows the usage."},
  };
  for (const auto& [arguments, reason] : cases) {
    SCOPED_TRACE(N(arguments));
    fake::FakePlatform os;
    os.command_line = u"k " + arguments;
    EXPECT_EQ(ReadCall(os, Program::kRegister).reason, reason);
  }
  // The removal's reason counts the positional arguments it refused.
  fake::FakePlatform os;
  os.command_line = u"k C:\\Setup";
  EXPECT_EQ(ReadCall(os, Program::kUnregister).reason,
            u"takes options only, not 1 arguments; korvane-unregister /? shows the usage.");
}

TEST(ReadCall, NativelyAPathFromTheRootIsAbsolute) {
  // With slash_is_root set, /opt/Korvane/ is absolute, and the default assembly path is joined
  // with a backslash after its trailing slash.
  fake::FakePlatform os;
  os.slash_is_root = true;
  os.command_line = u"k /opt/Korvane/";
  const Call call = ReadCall(os, Program::kRegister);
  ASSERT_EQ(call.kind, Call::Kind::kRegister);
  EXPECT_EQ(call.settings.wDLLPath, u"/opt/Korvane/\\Kestrun.dll");
}

TEST(ReadCall, GivesTheSettingsOfEachArgumentCount) {
  const std::u16string text = u"Korvane Interface";
  const std::u16string desc = u"Communication Addin between Revit and Korvane";
  struct Case {
    std::u16string arguments;
    Settings settings;
  };
  // With no argument, the setup folder is the executable's folder. One argument is the setup
  // folder as given, so a trailing backslash doubles in the joined paths. Four set the assembly,
  // icon, text and description, and the setup folder stays the executable's.
  const Case cases[] = {
      {u"", {u"C:\\Tools", u"C:\\Tools\\Kestrun.dll", u"C:\\Tools\\export.png", text, desc}},
      {u"\"D:\\Setup\\\"", {u"D:\\Setup\\", u"D:\\Setup\\\\Kestrun.dll", u"D:\\Setup\\\\export.png", text, desc}},
      {u"C:\\a.dll C:\\b.png Text Desc", {u"C:\\Tools", u"C:\\a.dll", u"C:\\b.png", u"Text", u"Desc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(N(c.arguments));
    fake::FakePlatform os;
    os.executable = u"C:\\Tools\\korvane-register.exe";
    os.AddFile(os.executable, "MZ");
    os.command_line = u"k " + c.arguments;
    const Call call = ReadCall(os, Program::kRegister);
    ASSERT_EQ(call.kind, Call::Kind::kRegister);
    EXPECT_EQ(call.settings.wSetupPath, c.settings.wSetupPath);
    EXPECT_EQ(call.settings.wDLLPath, c.settings.wDLLPath);
    EXPECT_EQ(call.settings.wIconPath, c.settings.wIconPath);
    EXPECT_EQ(call.settings.wButtonText, c.settings.wButtonText);
    EXPECT_EQ(call.settings.wDesc, c.settings.wDesc);
  }
}

// A short-name executable path is turned into its long form before the defaults are built;
// long_names gives the fake that mapping.
TEST(ReadCall, StartedByItsShortNameTheDefaultsUseTheLongOne) {
  fake::FakePlatform os;
  os.executable = u"C:\\PROGRA~1\\KORVAN~1\\KORVAN~1.EXE";
  os.AddFile(u"C:\\Program Files\\Korvane Add-in\\korvane-register.exe", "MZ");
  os.AddFile(os.executable, "MZ");
  os.long_names[os.executable] = u"C:\\Program Files\\Korvane Add-in\\korvane-register.exe";
  os.command_line = os.executable;
  const Call call = ReadCall(os, Program::kRegister);
  EXPECT_EQ(call.settings.wDLLPath, u"C:\\Program Files\\Korvane Add-in\\Kestrun.dll");
  // When the long name can't be told, the path as it was started.
  os.long_names.clear();
  os.command_line = u"k /allusers";
  // The long-path lookup fails this once, so the defaults fall back to the folder of the path as
  // started.
  os.FailNext(fake::Call::kLongPath);
  EXPECT_EQ(ReadCall(os, Program::kRegister).settings.wDLLPath, u"C:\\PROGRA~1\\KORVAN~1\\Kestrun.dll");
}

}  // namespace
}  // namespace registration
