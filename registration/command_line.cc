#include "registration/command_line.h"

#include <algorithm>

#include "registration/constants.h"
#include "registration/failure.h"
#include "registration/scope.h"
#include "registration/text.h"

namespace registration {
namespace {

bool IsSeparator(char16_t c) { return c >= 0x01 && c <= 0x20; }

bool IsPathSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

constexpr char16_t kLogOption[] = u"/log=";

bool IsHelpRequest(const std::u16string& option) {
  for (const char16_t* request : {u"/?", u"-?", u"-h", u"--help"}) {
    if (option == request) return true;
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

// Whether a word is one of the options the program knows, without its value.
bool IsKnownOption(const std::u16string& option, Program program) {
  return ScopeOption(option) != nullptr || option.compare(0, 5, kLogOption) == 0 || (option == u"/check" && program == Program::kRegister) ||
         IsHelpRequest(option);
}

}  // namespace

std::vector<std::u16string> SplitCommandLine(const std::u16string& line) {
  std::vector<std::u16string> words;
  // U+0000 ends the text.
  const size_t end = std::min(line.find(u'\0'), line.size());
  size_t i = 0;
  for (;;) {
    while (i < end && IsSeparator(line[i])) ++i;
    if (i + 1 < end && line[i] == u'"' && line[i + 1] == u'"') {
      i += 2;
      continue;
    }
    if (i >= end) break;
    std::u16string word;
    while (i < end && line[i] > 0x20) {
      if (line[i] == u'"') {
        ++i;
        while (i < end && line[i] != u'"') word.push_back(line[i++]);
        if (i < end) ++i;
      } else {
        word.push_back(line[i++]);
      }
    }
    // A quote left open at the very end opens a run of nothing.
    if (!word.empty()) words.push_back(std::move(word));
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
  const bool share = path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1]);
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
    if (const ScopeRule* rule = ScopeOption(option)) {
      call.scope = rule->scope;
    } else if (option.compare(0, 5, kLogOption) == 0) {
      call.log = arguments[first].substr(5);
    } else if (option == u"/check" && program == Program::kRegister) {
      check = true;
    } else if (IsHelpRequest(option)) {
      help = true;
    } else if (LooksLikeOption(option)) {
      if (unknown == nullptr) unknown = &arguments[first];
    } else {
      break;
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
  if (program == Program::kRegister && RuleOf(call.scope).profiles && !check) {
    return Refused(call, u"/allprofiles only checks or removes; to register for every user, use /allusers" +
                             see_usage);
  }
  // An option after the arguments would otherwise be taken as a value.
  for (size_t i = first; i < arguments.size(); ++i) {
    if (IsKnownOption(LowerAscii(arguments[i]), program)) {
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
  // The host resolves a relative path against its own working folder, where
  // the add-in never is.
  const bool slash_is_root = os.SlashIsRoot();
  if (count == 1 && !IsAbsolutePath(positional[0], slash_is_root)) {
    return Refused(call, u"the setup folder \"" + positional[0] + u"\" is not an absolute path");
  }
  if (count == 4 && !IsAbsolutePath(positional[0], slash_is_root)) {
    return Refused(call, u"the assembly path \"" + positional[0] + u"\" is not an absolute path");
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
  call.kind = check ? Call::Kind::kCheck : Call::Kind::kRegister;
  return call;
}

}  // namespace registration
