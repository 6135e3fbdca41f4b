#include "registration/run.h"

#include <algorithm>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "korvane_version.h"
#include "registration/discovery.h"
#include "registration/failure.h"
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

// The one way out to standard output: the program's name in front where
// the line has one, the line end behind. The caller may well have no
// standard output (a detection script's hidden window): the exit code is
// the answer, so a line that can't be written changes nothing.
void Print(Platform& os, const char16_t* name, const std::u16string& line) {
  os.WriteStdout((name != nullptr ? name + (u": " + line) : line) + u"\r\n");
}

// What a run says: printed with the program's name, and in the log bare.
void Say(Platform& os, RunLog& log, Program program, const std::u16string& message) {
  Print(os, ProgramName(program), message);
  log.Note([&] { return message; });
}

// One line of the log for a version folder: what became of it, its path, and
// why where it failed.
std::u16string FolderLine(const Outcome& outcome, const std::u16string& folder) {
  std::u16string line = std::u16string(OutcomeWord(outcome.kind)) + u' ' + folder;
  if (!outcome.reason.empty()) line += u" (" + outcome.reason + u')';
  return line;
}

// What a run prepared once for its work in every version folder.
struct Work {
  Platform& os;
  const Settings& settings;
  RunLog& log;
  std::u16string manifest_base;
  std::vector<std::u16string> lines;  // the manifest's, reused folder by folder
  WaitBudget budget;
  // The version folders for all users, where the scope's copies give way to
  // one of the same release; none where they don't.
  std::vector<VersionFolder> all_users;
  // Revit reads a user's manifest of this add-in before the machine's: the
  // per-user folders of every profile, where that may hide the scope's.
  Discovery profiles;
};

// The folder among `all_users` of `version` that holds this add-in of the
// release whose assembly this run names, or nothing.
const VersionFolder* SameRelease(Work& work, int32_t version) {
  for (const VersionFolder& folder : work.all_users) {
    if (folder.version == version &&
        HoldsSameRelease(work.os, folder, Get_Revit_Version_Dll_Name(work.settings.wDLLPath, version))) {
      return &folder;
    }
  }
  return nullptr;
}

Outcome RegisterIn(Work& work, const VersionFolder& folder) {
  Platform& os = work.os;
  if (const VersionFolder* covering = SameRelease(work, folder.version)) {
    // The user's Revit loads that copy: none of the user's own, which would
    // hide it (a per-user and a per-machine deployment agree).
    Outcome outcome =
        folder.to_create ? Outcome{Outcome::Kind::kNothingToRemove, {}} : RemoveManifest(os, work.budget, folder);
    if (!outcome.done()) return outcome;
    outcome.kind = Outcome::Kind::kCovered;
    outcome.reason = u"the same release is registered for all users in " + covering->path;
    return outcome;
  }
  if (folder.to_create) {
    std::vector<std::u16string> created;
    const Outcome made = CreateVersionFolder(os, folder, &created);
    for (const std::u16string& path : created) work.log.Note([&] { return u"created " + path; });
    if (!made.done()) return made;
  }
  return WriteManifest(os, work.budget, folder,
                       VersionManifestBytes(folder, work.manifest_base, work.settings.wDLLPath, work.lines));
}

// Whether the folder holds exactly the manifest the registration would
// write; writes nothing. The folder of an installed version not made yet
// is missing.
Outcome CheckIn(Work& work, const VersionFolder& folder) {
  Platform& os = work.os;
  const Settings& settings = work.settings;
  Outcome outcome{Outcome::Kind::kMissing, {}};
  if (!folder.to_create) {
    outcome = CheckManifest(os, folder,
                            VersionManifestBytes(folder, work.manifest_base, settings.wDLLPath, work.lines),
                            Get_Revit_Version_Dll_Name(settings.wDLLPath, folder.version));
  }
  // No copy of the user's own: Revit loads the one for all users.
  if (outcome.kind == Outcome::Kind::kMissing) {
    if (const VersionFolder* covering = SameRelease(work, folder.version)) {
      outcome = {Outcome::Kind::kRegistered, {}, {}, covering->path};
    }
  }
  for (const VersionFolder& user : work.profiles.folders) {
    if (outcome.kind != Outcome::Kind::kRegistered || user.version != folder.version) continue;
    // A user's folder that can't be looked into may hide it: no "registered".
    const std::optional<bool> holds = HoldsCopy(os, user);
    if (!holds) outcome = {Outcome::Kind::kUnreadable, u"whether it hides this one can't be told", {}, user.path};
    if (holds.value_or(false)) {
      outcome = {Outcome::Kind::kShadowed, u"Revit reads " + user.path + u" first", {}, user.path};
    }
  }
  return outcome;
}

Outcome RemoveIn(Work& work, const VersionFolder& folder) { return RemoveManifest(work.os, work.budget, folder); }

// The exit code of a run that got to its folders, from what became of
// them; kAskHost: 0, or -3 where Revit runs and keeps what it loaded.
constexpr int32_t kAskHost = 1;

bool Any(const std::vector<Outcome::Kind>& kinds, Outcome::Kind kind) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

int32_t RegisterExit(const std::vector<Outcome::Kind>& kinds) {
  return Any(kinds, Outcome::Kind::kFailed) ? c_CouldNotWriteFile : kAskHost;
}

int32_t CheckExit(const std::vector<Outcome::Kind>& kinds) {
  const bool all_registered =
      std::all_of(kinds.begin(), kinds.end(), [](Outcome::Kind kind) { return kind == Outcome::Kind::kRegistered; });
  return all_registered ? 0 : c_CouldNotWriteFile;
}

int32_t RemoveExit(const std::vector<Outcome::Kind>& kinds) {
  if (Any(kinds, Outcome::Kind::kFailed)) return c_CouldNotWriteFile;
  // With nothing removed there is nothing the host keeps.
  return Any(kinds, Outcome::Kind::kRemoved) ? kAskHost : 0;
}

// What each of the three runs does, decided once: a row each. The one loop
// below reads the row; nothing else tells the runs apart.
struct RunRow {
  Call::Kind kind;
  const char16_t* words;  // after the program's name in the log's first line
  // Also the folders of installed Revit versions not made yet, where the
  // scope has them: a version never started has none.
  bool counts_installed;
  // Looks at the copies for all users that the scope's copies give way to.
  bool gives_way;
  // Looks into every profile's folders, where the scope is hidden by them.
  bool looks_into_profiles;
  Outcome::Kind failed;  // what a folder is that fails, or can't be reached
  bool prints_folders;   // a line per folder on standard output
  Outcome (*work)(Work&, const VersionFolder&);
  int32_t (*exit)(const std::vector<Outcome::Kind>&);
};

constexpr RunRow kRuns[] = {
    {Call::Kind::kRegister, u"", true, true, false, Outcome::Kind::kFailed, false, RegisterIn, RegisterExit},
    {Call::Kind::kCheck, u", check", true, true, true, Outcome::Kind::kUnreadable, true, CheckIn, CheckExit},
    {Call::Kind::kRemove, u"", false, false, false, Outcome::Kind::kFailed, false, RemoveIn, RemoveExit},
};

const RunRow* RowOf(Call::Kind kind) {
  for (const RunRow& row : kRuns) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

// The host keeps a loaded add-in until it restarts: -3 tells the caller.
int32_t HostCheck(Platform& os, RunLog& log) {
  const bool runs = ProcessExists(os, c_RevitProcName);
  log.Note([&] { return std::u16string(c_RevitProcName) + (runs ? u" is running" : u" is not running"); });
  return runs ? c_RevitRuns : 0;
}

// Does the row's work in every version folder of the call's scope, in scan
// order, and logs what became of each. Any failure inside one folder's
// work, exhaustion of memory included, fails that folder alone, and the run
// goes on; a folder that can't be reached fails too. The exit code: -2
// where there is no version folder and nothing unreachable, with a line in
// the log, else the row's rule.
int32_t InEveryFolder(Platform& os, const RunRow& row, const Call& call, VersionRange range, RunLog& log) {
  const ScopeRule& scope = RuleOf(call.scope);
  Work work{os, call.settings, log, {}, {}, {}, {}, {}};
  work.manifest_base = FillManifestBase(call.settings.wIconPath, call.settings.wButtonText, call.settings.wDesc);
  if (row.gives_way && scope.gives_way_to_all_users) {
    work.all_users = FindVersionFolders(os, Scope::kAllUsers, range).folders;
  }
  if (row.looks_into_profiles && scope.hidden_by_profiles) {
    work.profiles = FindVersionFolders(os, Scope::kAllProfiles, range);
  }
  std::vector<InstalledRevit> installed;
  const bool with_installed = row.counts_installed && scope.installed;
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
  if (found.unreachable.empty() && found.folders.empty()) {
    log.Note([&] {
      return u"no Revit " + Decimal(range.first) + u" to " + Decimal(range.last) + u" version folder for " +
             scope.words + (with_installed ? u", and no such Revit installed" : u"");
    });
    return c_NoProperFolder;
  }
  std::vector<Outcome::Kind> kinds;
  // What became of a folder, or of a place that can't be looked at (the
  // row's failure): its kind for the exit code, its line where the row
  // prints them, and in the log with its notes.
  const auto tell = [&](const Outcome& outcome, const std::u16string& path) {
    kinds.push_back(outcome.kind);
    if (row.prints_folders) {
      const std::u16string& named = outcome.where.empty() ? path : outcome.where;
      Print(os, nullptr, std::u16string(OutcomeWord(outcome.kind)) + u' ' + named);
    }
    log.Note([&] { return FolderLine(outcome, path); });
    for (const std::u16string& note : outcome.notes) log.Note([&] { return note; });
  };
  for (const Unreachable& unreachable : found.unreachable) tell({row.failed, unreachable.reason}, unreachable.path);
  for (const VersionFolder& folder : found.folders) {
    Outcome outcome{row.failed, {}};
    try {
      outcome = row.work(work, folder);
    } catch (const std::exception& failure) {
      try {
        outcome.reason = Widen(failure.what());
      } catch (const std::exception&) {
      }
    }
    tell(outcome, folder.path);
  }
  // A profile that can't be looked into may hold a copy that hides the
  // scope's: that can't be told, so it is no "registered".
  for (const Unreachable& unreachable : work.profiles.unreachable) {
    tell({row.failed, unreachable.reason}, unreachable.path);
  }
  const int32_t code = row.exit(kinds);
  return code == kAskHost ? HostCheck(os, log) : code;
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
    Print(os, nullptr, Usage(program));
    return c_BadCall;
  }
  // The caller asked for a record: a run without one is a bad call. The log
  // of an elevated run lies where any user may have put a link.
  if (call.log && !call.log->empty()) {
    if (const std::optional<std::u16string> why = log.Open(*call.log, RuleOf(call.scope).log_follows_links)) {
      if (call.kind == Call::Kind::kBad) Say(os, log, program, call.reason);
      Say(os, log, program, u"the log \"" + *call.log + u"\" can't be opened for appending (" + *why + u")");
      return c_BadCall;
    }
  }
  const RunRow* row = RowOf(call.kind);
  log.Note([&] {
    return Iso8601(os.Now()) + u' ' + ProgramName(program) + u' ' + Widen(KORVANE_VERSION) +
           (row != nullptr ? row->words : u"") + u", for " + RuleOf(call.scope).words +
           u", command line: " + call.command_line;
  });
  if (row == nullptr) {
    Say(os, log, program, call.reason);
    return c_BadCall;
  }
  return InEveryFolder(os, *row, call, range, log);
}

}  // namespace

std::u16string FailureLine(const std::exception& failure) {
  const char* kind = "Error";
  if (dynamic_cast<const std::bad_alloc*>(&failure)) kind = "OutOfMemory";
  else if (dynamic_cast<const PlatformError*>(&failure)) kind = "PlatformError";
  return Widen(kind) + u": " + Widen(failure.what());
}

int32_t Run(Platform& os, Program program, VersionRange range) {
  RunLog log(os);
  int32_t exit_code = c_Failed;
  try {
    exit_code = RunCall(os, program, range, log);
  } catch (const std::exception& failure) {
    // A stopped run never reports success, whether or not its line is seen.
    try {
      Print(os, nullptr, FailureLine(failure));
    } catch (const std::exception&) {
    }
    log.Note([&] { return FailureLine(failure); });
  }
  log.Note([&] { return ExitLine(exit_code, program); });
  return exit_code;
}

}  // namespace registration
