#include "registration/run.h"

#include <algorithm>
#include <new>
#include <optional>
#include <vector>

#include "korvane_version.h"
#include "registration/discovery.h"
#include "registration/failure.h"
#include "registration/help.h"
#include "registration/host_check.h"
#include "registration/log.h"
#include "registration/manifest.h"
#include "registration/output.h"
#include "registration/text.h"

namespace registration {

using platform::Platform;

namespace {

const char16_t* ScopeWords(Scope scope) { return scope == Scope::kUser ? u"the current user" : u"all users"; }

// One line of the log for a version folder: what became of it, its path, and
// why where it failed.
std::u16string FolderLine(const Outcome& outcome, const std::u16string& folder) {
  std::u16string line = std::u16string(OutcomeWord(outcome.kind)) + u' ' + folder;
  if (!outcome.reason.empty()) line += u" (" + outcome.reason + u')';
  return line;
}

// Does `work` in every version folder of the call's scope, in scan order,
// and logs what became of each. The kinds of the outcomes; nothing when
// there is no version folder (-2), with a line in the log.
template <typename Work>
std::optional<std::vector<Outcome::Kind>> InEveryFolder(Platform& os, const Call& call, VersionRange range,
                                                        RunLog& log, const Work& work) {
  const std::vector<VersionFolder> folders = FindVersionFolders(os, call.scope, range);
  if (folders.empty()) {
    log.Note([&] {
      return u"no Revit " + Decimal(range.first) + u" to " + Decimal(range.last) + u" version folder for " +
             ScopeWords(call.scope);
    });
    return std::nullopt;
  }
  std::vector<Outcome::Kind> kinds;
  for (const VersionFolder& folder : folders) {
    const Outcome outcome = work(folder);
    kinds.push_back(outcome.kind);
    log.Note([&] { return FolderLine(outcome, folder.path); });
  }
  return kinds;
}

bool Any(const std::vector<Outcome::Kind>& kinds, Outcome::Kind kind) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// The host keeps a loaded add-in until it restarts: -3 tells the caller.
int32_t HostCheck(Platform& os, RunLog& log) {
  const bool runs = ProcessExists(os, c_RevitProcName);
  log.Note([&] { return std::u16string(c_RevitProcName) + (runs ? u" is running" : u" is not running"); });
  return runs ? c_RevitRuns : 0;
}

int32_t RegisterInFolders(Platform& os, const Call& call, VersionRange range, RunLog& log) {
  const Settings& settings = call.settings;
  const std::u16string wManifestBase =
      FillManifestBase(settings.wIconPath, settings.wButtonText, settings.wDesc);
  std::vector<std::u16string> wSL;
  const auto kinds = InEveryFolder(os, call, range, log, [&](const VersionFolder& folder) {
    return WriteVersionManifest(os, folder, call.scope, wManifestBase, settings.wDLLPath, wSL);
  });
  if (!kinds) return c_NoProperFolder;
  return Any(*kinds, Outcome::Kind::kFailed) ? c_CouldNotWriteFile : HostCheck(os, log);
}

// Tells for every version folder whether it holds exactly the manifest the
// registration would write, on standard output; writes nothing.
int32_t CheckFolders(Platform& os, const Call& call, VersionRange range, RunLog& log) {
  const Settings& settings = call.settings;
  const std::u16string wManifestBase =
      FillManifestBase(settings.wIconPath, settings.wButtonText, settings.wDesc);
  std::vector<std::u16string> wSL;
  const auto kinds = InEveryFolder(os, call, range, log, [&](const VersionFolder& folder) {
    const std::string bytes =
        ManifestBytes(os, FillAssemblyPath(wManifestBase, settings.wDLLPath, folder.version), wSL);
    const Outcome outcome = CheckManifest(os, folder.path, bytes);
    os.WriteStdout(std::u16string(OutcomeWord(outcome.kind)) + u' ' + folder.path + u"\r\n");
    return outcome;
  });
  if (!kinds) return c_NoProperFolder;
  const bool all_registered = std::all_of(kinds->begin(), kinds->end(),
                                          [](Outcome::Kind kind) { return kind == Outcome::Kind::kRegistered; });
  return all_registered ? 0 : c_CouldNotWriteFile;
}

int32_t RemoveFromFolders(Platform& os, const Call& call, VersionRange range, RunLog& log) {
  const auto kinds = InEveryFolder(os, call, range, log,
                                   [&](const VersionFolder& folder) { return RemoveManifest(os, folder, call.scope); });
  if (!kinds) return c_NoProperFolder;
  if (Any(*kinds, Outcome::Kind::kFailed)) return c_CouldNotWriteFile;
  // With nothing removed there is nothing the host keeps.
  return Any(*kinds, Outcome::Kind::kRemoved) ? HostCheck(os, log) : 0;
}

std::u16string ExitLine(int32_t code) {
  const char16_t* name = u"Failed";
  switch (code) {
    case 0: name = u"success"; break;
    case c_CouldNotWriteFile: name = u"CouldNotWriteFile"; break;
    case c_NoProperFolder: name = u"NoProperFolder"; break;
    case c_RevitRuns: name = u"RevitRuns"; break;
    case c_BadCall: name = u"BadCall"; break;
  }
  return u"exit code " + Decimal(code) + u' ' + name + u", unsigned " + Decimal(static_cast<uint32_t>(code));
}

int32_t RunCall(Platform& os, Program program, VersionRange range, RunLog& log) {
  const Call call = ReadCall(os, program);
  if (call.kind == Call::Kind::kHelp) {
    os.WriteStdout(program == Program::kRegister ? c_RegisterUsage : c_UnregisterUsage);
    return c_BadCall;
  }
  // The caller asked for a record: a run without one is a bad call. The log
  // of all users' runs lies where any user may have put a link.
  if (call.log && !call.log->empty()) {
    if (const std::optional<std::u16string> why = log.Open(*call.log, call.scope == Scope::kUser)) {
      if (call.kind == Call::Kind::kBad) os.WriteStdout(call.reason);
      os.WriteStdout((program == Program::kRegister ? u"korvane-register" : u"korvane-unregister") +
                     std::u16string(u": the log \"") + *call.log + u"\" can't be opened for appending (" + *why +
                     u")\r\n");
      return c_BadCall;
    }
  }
  log.Note([&] {
    return Iso8601(os.Now()) + u' ' +
           (program == Program::kRegister ? u"korvane-register " : u"korvane-unregister ") +
           Widen(KORVANE_VERSION) + (call.kind == Call::Kind::kCheck ? u", check" : u"") + u", for " +
           ScopeWords(call.scope) + u", command line: " + call.command_line;
  });
  switch (call.kind) {
    case Call::Kind::kBad:
      os.WriteStdout(call.reason);
      log.Note([&] { return call.reason.substr(0, call.reason.size() - 2); });
      return c_BadCall;
    case Call::Kind::kRegister: return RegisterInFolders(os, call, range, log);
    case Call::Kind::kCheck: return CheckFolders(os, call, range, log);
    case Call::Kind::kRemove: return RemoveFromFolders(os, call, range, log);
    case Call::Kind::kHelp: break;
  }
  return c_BadCall;
}

}  // namespace

std::u16string FailureLine(const std::exception& failure) {
  const char* kind = "Error";
  if (dynamic_cast<const std::bad_alloc*>(&failure)) kind = "OutOfMemory";
  else if (dynamic_cast<const PlatformError*>(&failure)) kind = "PlatformError";
  return Widen(kind) + u": " + Widen(failure.what()) + u"\r\n";
}

int32_t Run(Platform& os, Program program, VersionRange range) {
  RunLog log(os);
  int32_t exit_code = c_Failed;
  try {
    exit_code = RunCall(os, program, range, log);
  } catch (const std::exception& failure) {
    // A stopped run never reports success, whether or not its line is seen.
    try {
      os.WriteStdout(FailureLine(failure));
    } catch (const std::exception&) {
    }
    log.Note([&] {
      const std::u16string line = FailureLine(failure);
      return line.substr(0, line.size() - 2);
    });
  }
  log.Note([&] { return ExitLine(exit_code); });
  return exit_code;
}

}  // namespace registration
