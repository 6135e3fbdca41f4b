#include "registration/run.h"

#include <algorithm>
#include <functional>
#include <new>
#include <stdexcept>
#include <optional>
#include <vector>

#include "korvane_version.h"
#include "registration/discovery.h"
#include "registration/failure.h"
#include "registration/help.h"
#include "registration/host_check.h"
#include "registration/installed.h"
#include "registration/log.h"
#include "registration/manifest.h"
#include "registration/output.h"
#include "registration/scope.h"
#include "registration/text.h"

namespace registration {

using platform::Platform;

namespace {

const char16_t* ProgramName(Program program) {
  return program == Program::kRegister ? u"korvane-register" : u"korvane-unregister";
}

// The one way out for what a run says: on standard output with the
// program's name in front and the line end behind, and in the log bare.
void Say(Platform& os, RunLog& log, Program program, const std::u16string& message) {
  os.WriteStdout(ProgramName(program) + (u": " + message) + u"\r\n");
  log.Note([&] { return message; });
}

// One line of the log for a version folder: what became of it, its path, and
// why where it failed.
std::u16string FolderLine(const Outcome& outcome, const std::u16string& folder) {
  std::u16string line = std::u16string(OutcomeWord(outcome.kind)) + u' ' + folder;
  if (!outcome.reason.empty()) line += u" (" + outcome.reason + u')';
  return line;
}

// A place that can't be looked at: its line in the log and, where the run
// is the check (`kind` kUnreadable), on standard output.
void TellUnreachable(Platform& os, RunLog& log, Outcome::Kind kind, const Unreachable& unreachable) {
  if (kind == Outcome::Kind::kUnreadable) {
    os.WriteStdout(std::u16string(OutcomeWord(kind)) + u' ' + unreachable.path + u"\r\n");
  }
  log.Note([&] { return FolderLine({kind, unreachable.reason}, unreachable.path); });
}

// Does `work` in every version folder of the call's scope, in scan order,
// and logs what became of each; a folder that can't be reached is `failed`.
// With `installed_too` (the registration and the check, where the scope
// has them) the folders of installed Revit versions not there yet count
// as well: a version never started has none. The kinds of the outcomes;
// nothing when there is no version folder and nothing unreachable (-2),
// with a line in the log.
// One function for the three runs, not one copy of it for each.
std::optional<std::vector<Outcome::Kind>> InEveryFolder(Platform& os, const Call& call, VersionRange range,
                                                        RunLog& log, Outcome::Kind failed, bool installed_too,
                                                        const std::function<Outcome(const VersionFolder&)>& work) {
  std::vector<InstalledRevit> installed;
  const bool with_installed = installed_too && RuleOf(call.scope).installed;
  if (with_installed) {
    installed = InstalledRevits(os, range);
    for (const InstalledRevit& revit : installed) {
      log.Note([&] {
        return u"Revit " + Decimal(revit.year) + u" is installed in " + revit.location + u" (" + revit.source + u")";
      });
    }
  }
  const Discovery found = FindVersionFolders(os, call.scope, range, with_installed ? &installed : nullptr);
  for (const std::u16string& note : found.notes) log.Note([&] { return note; });
  std::vector<Outcome::Kind> kinds;
  for (const Unreachable& unreachable : found.unreachable) {
    TellUnreachable(os, log, failed, unreachable);
    kinds.push_back(failed);
  }
  if (kinds.empty() && found.folders.empty()) {
    log.Note([&] {
      return u"no Revit " + Decimal(range.first) + u" to " + Decimal(range.last) + u" version folder for " +
             RuleOf(call.scope).words + (with_installed ? u", and no such Revit installed" : u"");
    });
    return std::nullopt;
  }
  for (const VersionFolder& folder : found.folders) {
    const Outcome outcome = work(folder);
    kinds.push_back(outcome.kind);
    log.Note([&] { return FolderLine(outcome, folder.path); });
    for (const std::u16string& note : outcome.notes) log.Note([&] { return note; });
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

// The version folders for all users, where the scope's copies give way to
// one of the same release; none where they don't.
std::vector<VersionFolder> ForAllUsers(Platform& os, const Call& call, VersionRange range) {
  if (!RuleOf(call.scope).gives_way_to_all_users) return {};
  return FindVersionFolders(os, Scope::kAllUsers, range).folders;
}

// The folder among `all_users` of `version` that holds this add-in of the
// release whose assembly this run names, or nothing.
const VersionFolder* SameRelease(Platform& os, const std::vector<VersionFolder>& all_users, int32_t version,
                                 const std::u16string& dll_path) {
  for (const VersionFolder& folder : all_users) {
    if (folder.version == version && HoldsSameRelease(os, folder, Get_Revit_Version_Dll_Name(dll_path, version))) {
      return &folder;
    }
  }
  return nullptr;
}

int32_t RegisterInFolders(Platform& os, const Call& call, VersionRange range, RunLog& log) {
  const Settings& settings = call.settings;
  const std::u16string wManifestBase =
      FillManifestBase(settings.wIconPath, settings.wButtonText, settings.wDesc);
  std::vector<std::u16string> wSL;
  WaitBudget budget;
  const std::vector<VersionFolder> all_users = ForAllUsers(os, call, range);
  const auto kinds =
      InEveryFolder(os, call, range, log, Outcome::Kind::kFailed, true, [&](const VersionFolder& folder) {
        if (const VersionFolder* covering = SameRelease(os, all_users, folder.version, settings.wDLLPath)) {
          // The user's Revit loads that copy: none of the user's own, which
          // would hide it (a per-user and a per-machine deployment agree).
          Outcome outcome =
              folder.to_create ? Outcome{Outcome::Kind::kNothingToRemove, {}} : RemoveManifest(os, budget, folder);
          if (!outcome.done()) return outcome;
          outcome.kind = Outcome::Kind::kCovered;
          outcome.reason = u"the same release is registered for all users in " + covering->path;
          return outcome;
        }
        if (folder.to_create) {
          std::vector<std::u16string> created;
          const Outcome made = CreateVersionFolder(os, folder, &created);
          for (const std::u16string& path : created) log.Note([&] { return u"created " + path; });
          if (!made.done()) return made;
        }
        return WriteVersionManifest(os, budget, folder, wManifestBase, settings.wDLLPath, wSL);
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
  // Revit reads a user's manifest of this add-in before the machine's: the
  // per-user folders of every profile, to tell where that hides it.
  Discovery profiles;
  if (RuleOf(call.scope).hidden_by_profiles) profiles = FindVersionFolders(os, Scope::kAllProfiles, range);
  const std::vector<VersionFolder>& per_user = profiles.folders;
  const std::vector<VersionFolder> all_users = ForAllUsers(os, call, range);
  auto kinds =
      InEveryFolder(os, call, range, log, Outcome::Kind::kUnreadable, true, [&](const VersionFolder& folder) {
        // A folder whose manifest can't be made is unreadable, like one
        // whose manifest can't be read; the others are still told. The
        // folder of an installed version not made yet is missing.
        Outcome outcome{folder.to_create ? Outcome::Kind::kMissing : Outcome::Kind::kUnreadable, {}};
        try {
          if (!folder.to_create) {
            outcome = CheckManifest(os, folder, VersionManifestBytes(os, folder, wManifestBase, settings.wDLLPath, wSL),
                                    Get_Revit_Version_Dll_Name(settings.wDLLPath, folder.version));
          }
          // No copy of the user's own: Revit loads the one for all users.
          if (outcome.kind == Outcome::Kind::kMissing) {
            if (const VersionFolder* covering = SameRelease(os, all_users, folder.version, settings.wDLLPath)) {
              outcome = {Outcome::Kind::kRegistered, {}, {}, covering->path};
            }
          }
          for (const VersionFolder& user : per_user) {
            if (outcome.kind == Outcome::Kind::kRegistered && user.version == folder.version &&
                HoldsCopy(os, user).value_or(false)) {
              outcome = {Outcome::Kind::kShadowed, u"Revit reads " + user.path + u" first", {}, user.path};
            }
          }
        } catch (const std::exception& failure) {
          try {
            outcome.reason = Widen(failure.what());
          } catch (const std::exception&) {
          }
        }
        // The exit code is the answer; a caller may well have no standard
        // output (a detection script's hidden window).
        os.WriteStdout(std::u16string(OutcomeWord(outcome.kind)) + u' ' +
                       (outcome.where.empty() ? folder.path : outcome.where) + u"\r\n");
        return outcome;
      });
  if (!kinds) return c_NoProperFolder;
  // A profile that can't be looked into may hold a copy that hides the
  // machine's: that can't be told, so it is no "registered".
  for (const Unreachable& unreachable : profiles.unreachable) {
    TellUnreachable(os, log, Outcome::Kind::kUnreadable, unreachable);
    kinds->push_back(Outcome::Kind::kUnreadable);
  }
  const bool all_registered = std::all_of(kinds->begin(), kinds->end(),
                                          [](Outcome::Kind kind) { return kind == Outcome::Kind::kRegistered; });
  return all_registered ? 0 : c_CouldNotWriteFile;
}

int32_t RemoveFromFolders(Platform& os, const Call& call, VersionRange range, RunLog& log) {
  WaitBudget budget;
  const auto kinds = InEveryFolder(os, call, range, log, Outcome::Kind::kFailed, false,
                                   [&](const VersionFolder& folder) { return RemoveManifest(os, budget, folder); });
  if (!kinds) return c_NoProperFolder;
  if (Any(*kinds, Outcome::Kind::kFailed)) return c_CouldNotWriteFile;
  // With nothing removed there is nothing the host keeps.
  return Any(*kinds, Outcome::Kind::kRemoved) ? HostCheck(os, log) : 0;
}

std::u16string ExitLine(int32_t code, Program program) {
  const char16_t* name = u"Failed";
  switch (code) {
    case 0: name = u"success"; break;
    // -1 of the removal: a manifest that could not be removed.
    case c_CouldNotWriteFile: name = program == Program::kRegister ? u"CouldNotWriteFile" : u"CouldNotRemoveFile"; break;
    case c_NoProperFolder: name = u"NoProperFolder"; break;
    case c_RevitRuns: name = u"RevitRuns"; break;
    case c_BadCall: name = u"BadCall"; break;
  }
  return u"exit code " + Decimal(code) + u' ' + name + u", unsigned " + Decimal(static_cast<uint32_t>(code));
}

int32_t RunCall(Platform& os, Program program, VersionRange range, RunLog& log) {
  const Call call = ReadCall(os, program);
  if (call.kind == Call::Kind::kHelp) {
    os.WriteStdout(Widen(program == Program::kRegister ? c_RegisterUsage : c_UnregisterUsage));
    return c_BadCall;
  }
  // The caller asked for a record: a run without one is a bad call. The log
  // of an elevated run lies where any user may have put a link.
  if (call.log && !call.log->empty()) {
    if (const std::optional<std::u16string> why = log.Open(*call.log, !RuleOf(call.scope).walk)) {
      if (call.kind == Call::Kind::kBad) Say(os, log, program, call.reason);
      Say(os, log, program, u"the log \"" + *call.log + u"\" can't be opened for appending (" + *why + u")");
      return c_BadCall;
    }
  }
  log.Note([&] {
    return Iso8601(os.Now()) + u' ' + ProgramName(program) + u' ' + Widen(KORVANE_VERSION) +
           (call.kind == Call::Kind::kCheck ? u", check" : u"") + u", for " + RuleOf(call.scope).words +
           u", command line: " + call.command_line;
  });
  switch (call.kind) {
    case Call::Kind::kBad:
      Say(os, log, program, call.reason);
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
  log.Note([&] { return ExitLine(exit_code, program); });
  return exit_code;
}

}  // namespace registration
