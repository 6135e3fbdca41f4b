#include "registration/command_line.h"

#include <algorithm>

#include "registration/constants.h"
#include "registration/failure.h"
#include "registration/help.h"
#include "registration/manifest.h"
#include "registration/scope.h"
#include "registration/text.h"

namespace registration {
namespace {

bool IsSeparator(char16_t c) { return c >= 0x01 && c <= 0x20; }

bool IsPathSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// What an option asks for.
enum class OptionKind { kScope, kLog, kCheck, kHelp };

// The options, one row each: the parser, the refusal of an option after the
// arguments and the usage text all read this table.
struct OptionRow {
  const char16_t* name;  // lower case; one ending in "=" takes its value there
  OptionKind kind;
  Scope scope;           // kScope: the one it picks
  bool register_only;    // the removal doesn't know it
  // Its lines in the usage of the registration, of the removal; nullptr
  // where the usage names it elsewhere.
  const char* usage[2];
};

constexpr OptionRow kOptions[] = {
    {u"/allusers", OptionKind::kScope, Scope::kAllUsers, false,
     {c_AllUsersUsage, c_AllUsersUsage}},
    {u"/log=", OptionKind::kLog, Scope::kUser, false, {c_LogUsage, c_LogUsage}},
    {u"/check", OptionKind::kCheck, Scope::kUser, true, {c_CheckUsage, nullptr}},
    {u"/allprofiles", OptionKind::kScope, Scope::kAllProfiles, false,
     {c_AllProfilesRegisterUsage, c_AllProfilesUnregisterUsage}},
    {u"/?", OptionKind::kHelp, Scope::kUser, false, {}},
    {u"-?", OptionKind::kHelp, Scope::kUser, false, {}},
    {u"-h", OptionKind::kHelp, Scope::kUser, false, {}},
    {u"--help", OptionKind::kHelp, Scope::kUser, false, {}},
};

// The row of a word (lower case) the program knows as an option, or nullptr.
const OptionRow* OptionOf(const std::u16string& word, Program program) {
  for (const OptionRow& row : kOptions) {
    if (row.register_only && program != Program::kRegister) continue;
    const std::u16string name = row.name;
    if (name.back() == u'=' ? word.compare(0, name.size(), name) == 0 : word == name) return &row;
  }
  return nullptr;
}

const char16_t* OptionName(Scope scope) {
  for (const OptionRow& row : kOptions) {
    if (row.kind == OptionKind::kScope && row.scope == scope) return row.name;
  }
  return u"";
}

bool HoldsLoneSurrogate(const std::u16string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xDC00 && c <= 0xDFFF) return true;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return true;
      ++i;
    }
  }
  return false;
}

// A word that can only be meant as an option: a leading "/" or "-" and no
// further separator, so that no path can be one ("/opt/Korvane" is a path).
bool LooksLikeOption(const std::u16string& word) {
  return !word.empty() && (word[0] == u'/' || word[0] == u'-') &&
         std::none_of(word.begin() + 1, word.end(), IsPathSeparator);
}

// The call refused, with its options kept: the log records a bad call too.
Call Refused(Call call, const std::u16string& why) {
  call.kind = Call::Kind::kBad;
  call.reason = why;
  return call;
}

}  // namespace

std::vector<std::u16string> SplitCommandLine(const std::u16string& line) {
  std::vector<std::u16string> words;
  // U+0000 ends the text.
  const size_t end = std::min(line.find(u'\0'), line.size());
  size_t i = 0;
  for (;;) {
    while (i < end && IsSeparator(line[i])) ++i;
    if (i >= end) break;
    std::u16string word;
    bool quoted = false;
    while (i < end && line[i] > 0x20) {
      if (line[i] == u'"') {
        quoted = true;
        ++i;
        while (i < end && line[i] != u'"') word.push_back(line[i++]);
        if (i < end) ++i;
      } else {
        word.push_back(line[i++]);
      }
    }
    // A word of quotes alone is one, empty, as the caller meant it; so is
    // a quote left open at the very end.
    if (!word.empty() || quoted) words.push_back(std::move(word));
  }
  return words;
}

std::vector<std::u16string> CommandLineArguments(const std::u16string& line,
                                                 const std::u16string& own_path) {
  // Only a path with a blank is cut short by the splitting rule.
  if (std::any_of(own_path.begin(), own_path.end(), IsSeparator)) {
    size_t start = 0;
    while (start < line.size() && IsSeparator(line[start])) ++start;
    std::u16string stem = own_path;
    if (HoldsAt(stem, stem.size() >= 4 ? stem.size() - 4 : stem.size(), u".exe")) stem.resize(stem.size() - 4);
    // The caller may have left out the extension, as Windows allows.
    for (const std::u16string& name : {own_path, stem}) {
      const size_t after = start + name.size();
      if (HoldsAt(line, start, name) && (after == line.size() || line[after] <= 0x20)) {
        return SplitCommandLine(line.substr(after));
      }
    }
  }
  std::vector<std::u16string> words = SplitCommandLine(line);
  if (!words.empty()) words.erase(words.begin());
  return words;
}

std::u16string ExecutableFolder(const std::u16string& path) {
  const size_t last = path.find_last_of(u"\\:");
  if (last == std::u16string::npos) return std::u16string();
  if (path[last] == u':') return path.substr(0, last + 1);
  const bool root = last == 0 || path[last - 1] == u':' || path[last - 1] == u'\\';
  return path.substr(0, root ? last + 1 : last);
}

bool IsAbsolutePath(const std::u16string& path, bool slash_is_root) {
  const bool drive = path.size() >= 3 && FoldAscii(path[0]) >= u'a' && FoldAscii(path[0]) <= u'z' &&
                     path[1] == u':' && IsPathSeparator(path[2]);
  // A share names its server and the share on it: "\\server\share".
  const size_t server_end = path.size() >= 3 && IsPathSeparator(path[0]) && IsPathSeparator(path[1])
                                ? std::find_if(path.begin() + 2, path.end(), IsPathSeparator) - path.begin()
                                : 0;
  const bool share = server_end > 2 && server_end + 1 < path.size() && !IsPathSeparator(path[server_end + 1]);
  return drive || share || (slash_is_root && !path.empty() && path[0] == u'/');
}

Call ReadCall(platform::Platform& os, Program program) {
  const std::u16string own_path = os.OwnExecutablePath();
  Call call;
  call.command_line = os.CommandLine();
  const std::vector<std::u16string> arguments = CommandLineArguments(call.command_line, own_path);
  const std::u16string see_usage =
      std::u16string(u"; ") + (program == Program::kRegister ? u"korvane-register" : u"korvane-unregister") +
      u" /? shows the usage.";

  size_t first = 0;  // the first positional argument
  bool help = false;
  bool check = false;
  const std::u16string* unknown = nullptr;
  for (; first < arguments.size(); ++first) {
    const std::u16string option = LowerAscii(arguments[first]);
    const OptionRow* row = OptionOf(option, program);
    if (row == nullptr) {
      if (!LooksLikeOption(option)) break;
      if (unknown == nullptr) unknown = &arguments[first];
      continue;
    }
    switch (row->kind) {
      case OptionKind::kScope: call.scope = row->scope; break;
      case OptionKind::kLog: call.log = arguments[first].substr(std::char_traits<char16_t>::length(row->name)); break;
      case OptionKind::kCheck: check = true; break;
      case OptionKind::kHelp: help = true; break;
    }
  }
  if (help) {
    call.kind = Call::Kind::kHelp;
    return call;
  }
  if (unknown != nullptr) return Refused(call, u"unknown option \"" + *unknown + u"\"" + see_usage);
  if (call.log && call.log->empty()) return Refused(call, u"/log= names no file" + see_usage);
  // Each user's own manifests are theirs to register; a machine's are for
  // all users.
  if (program == Program::kRegister && !RuleOf(call.scope).registers && !check) {
    return Refused(call, std::u16string(OptionName(call.scope)) +
                             u" only checks or removes; to register for every user, use /allusers" + see_usage);
  }
  // An option after the arguments would otherwise be taken as a value.
  for (size_t i = first; i < arguments.size(); ++i) {
    if (OptionOf(LowerAscii(arguments[i]), program) != nullptr) {
      return Refused(call, u"the option \"" + arguments[i] + u"\" comes after the arguments; options come first" +
                               see_usage);
    }
  }

  const size_t count = arguments.size() - first;
  const std::u16string* positional = arguments.data() + first;
  if (program == Program::kUnregister) {
    if (count != 0) return Refused(call, u"takes options only, not " + Decimal(static_cast<int64_t>(count)) + u" arguments" + see_usage);
    call.kind = Call::Kind::kRemove;
    return call;
  }
  if (count == 2 || count == 3 || count > 4) {
    return Refused(call, u"takes 0, 1 or 4 arguments, not " + Decimal(static_cast<int64_t>(count)) + see_usage);
  }
  // The manifest is UTF-8: a lone surrogate would name another path, or
  // show another text.
  for (size_t i = 0; i < count; ++i) {
    if (positional[i].empty()) {
      return Refused(call, u"argument " + Decimal(static_cast<int64_t>(i + 1)) + u" is empty" + see_usage);
    }
    if (HoldsLoneSurrogate(positional[i])) {
      return Refused(call, u"argument " + Decimal(static_cast<int64_t>(i + 1)) +
                               u" holds a lone surrogate, which UTF-8 can't carry");
    }
  }
  // The host resolves a relative path against its own working folder, where
  // the add-in never is.
  const bool slash_is_root = os.SlashIsRoot();
  const char16_t* const kPathNames[] = {u"the setup folder", u"the assembly path", u"the icon path"};
  for (size_t i = 0; i < count && i < 2; ++i) {
    if (!IsAbsolutePath(positional[i], slash_is_root)) {
      const char16_t* what = kPathNames[count == 1 ? 0 : i + 1];
      return Refused(call, what + (u" \"" + positional[i] + u"\" is not an absolute path"));
    }
  }

  Settings& s = call.settings;
  if (count == 0) {
    // The default paths lie beside the executable; without its path they would
    // point into the current drive's root.
    if (own_path.empty()) throw PlatformError("the program's own path can't be read");
    // Started by its short name, it still writes the folder's real name.
    s.wSetupPath = ExecutableFolder(os.LongPathName(own_path).value_or(own_path));
  } else {
    s.wSetupPath = count == 1 ? positional[0] : ExecutableFolder(own_path);
  }
  if (count < 2) {
    s.wDLLPath = s.wSetupPath + c_DLLPath;
    s.wIconPath = s.wSetupPath + c_IconPath;

    s.wButtonText = c_ButtonText;
    s.wDesc = c_Desc;
  } else {
    s.wDLLPath = positional[0];
    s.wIconPath = positional[1];
    s.wButtonText = positional[2];
    s.wDesc = positional[3];
  }
  // Neither the host nor this program opens a path of 260 characters or
  // more: such a manifest could never load.
  if (Get_Revit_Version_Dll_Name(s.wDLLPath, c_SupportedRevitVersions.last).size() >= c_MaxPath ||
      s.wIconPath.size() >= c_MaxPath) {
    return Refused(call, u"the assembly or icon path, with the version in the assembly's name, is 260 characters or "
                         u"longer");
  }
  call.kind = check ? Call::Kind::kCheck : Call::Kind::kRegister;
  return call;
}

std::u16string Usage(Program program) {
  const size_t which = program == Program::kRegister ? 0 : 1;
  std::string text = c_UsageAround[which][0];
  for (const OptionRow& row : kOptions) {
    if (row.usage[which] != nullptr) text += row.usage[which];
  }
  text += c_UsageAround[which][1];
  text.resize(text.size() - 2);
  return Widen(text.c_str());
}

}  // namespace registration
