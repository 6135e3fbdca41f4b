// The command line, and the one call it makes of a run.
#ifndef KORVANE_REGISTRATION_COMMAND_LINE_H_
#define KORVANE_REGISTRATION_COMMAND_LINE_H_

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "registration/scope.h"

namespace registration {

// Cuts the command line into its words, the program's name first. A double
// quote takes everything up to the next one literally, and there is no
// escape character. A word is empty only where it is quotes alone ("").
std::vector<std::u16string> SplitCommandLine(const std::u16string& line);

// The arguments of a command line, the program's name dropped. A line that
// begins with the program's own path unquoted, blanks and all (as Windows
// finds the program for such a line), has that whole path as the name.
std::vector<std::u16string> CommandLineArguments(const std::u16string& line,
                                                 const std::u16string& own_path);

// The folder of an executable path: everything before its last "\" or ":",
// the ":" kept, and that "\" kept only where it names a root ("C:\", "\").
std::u16string ExecutableFolder(const std::u16string& path);

// Whether a path names the same place whatever the current folder and drive:
// a drive letter, ":" and a separator; two separators, a server, a separator
// and a share; or, where
// `slash_is_root`, one "/".
bool IsAbsolutePath(const std::u16string& path, bool slash_is_root);

enum class Program { kRegister, kUnregister };

struct Settings {
  std::u16string wSetupPath;
  std::u16string wDLLPath;
  std::u16string wIconPath;
  std::u16string wButtonText;
  std::u16string wDesc;
};

// What the command line asks of a run.
struct Call {
  enum class Kind { kHelp, kBad, kRegister, kCheck, kRemove };
  Kind kind = Kind::kBad;
  std::u16string reason;  // kBad: why, bare text
  Scope scope = Scope::kUser;
  Settings settings;      // kRegister, kCheck
  std::optional<std::u16string> log;  // the file to append the run's record to
  std::u16string command_line;        // as received, for the record
};

// Reads the command line once and decides the run. Options come first and
// are matched without regard to ASCII case, by one table: "/allusers",
// "/allprofiles", "/log=FILE", for the registration "/check", and the help
// request "/?", "-?", "-h" or "--help". The first argument that is no option
// begins the positional ones: 0, 1 (the setup folder) or 4 (assembly, icon,
// button text, description) for the registration, none for the removal. A
// leading "/" or "-" word without a further separator that is no known
// option is refused, as is a known option after the first positional
// argument, a wrong count, an empty argument or one with a lone surrogate,
// a setup folder, assembly or icon path that is not absolute, and an
// assembly or icon path the host can't open for its length. Throws when the program's own path, which the
// defaults need, can't be read.
Call ReadCall(platform::Platform& os, Program program);

// The program's usage text, its options from the same table; no line end
// after the last line.
std::u16string Usage(Program program);

}  // namespace registration

#endif  // KORVANE_REGISTRATION_COMMAND_LINE_H_
