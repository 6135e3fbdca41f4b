#include "registration/run.h"

#include <new>
#include <vector>

#include "registration/discovery.h"
#include "registration/failure.h"
#include "registration/help.h"
#include "registration/host_check.h"
#include "registration/manifest.h"
#include "registration/output.h"

namespace registration {

using platform::Platform;

namespace {

int32_t RegisterInFolders(Platform& os, const Call& call, VersionRange range) {
  const Settings& settings = call.settings;
  const std::u16string wManifestBase =
      FillManifestBase(settings.wIconPath, settings.wButtonText, settings.wDesc);
  const std::vector<VersionFolder> folders = FindVersionFolders(os, call.scope, range);
  if (folders.empty()) return c_NoProperFolder;
  int32_t exit_code = 0;
  std::vector<std::u16string> wSL;
  for (const VersionFolder& folder : folders) {
    if (!WriteVersionManifest(os, folder.path, wManifestBase, settings.wDLLPath, folder.version, wSL)) {
      exit_code = c_CouldNotWriteFile;
    }
  }
  if (exit_code == 0 && ProcessExists(os, c_RevitProcName)) exit_code = c_RevitRuns;
  return exit_code;
}

int32_t RemoveFromFolders(Platform& os, const Call& call, VersionRange range) {
  const std::vector<VersionFolder> folders = FindVersionFolders(os, call.scope, range);
  if (folders.empty()) return c_NoProperFolder;
  int32_t exit_code = 0;
  bool removed_any = false;
  for (const VersionFolder& folder : folders) {
    switch (RemoveManifest(os, folder.path)) {
      case Removal::kRemoved: removed_any = true; break;
      case Removal::kNothingThere: break;
      case Removal::kFailed: exit_code = c_CouldNotWriteFile; break;
    }
  }
  // The host keeps a loaded add-in until it restarts; with nothing removed
  // there is nothing it keeps.
  if (exit_code == 0 && removed_any && ProcessExists(os, c_RevitProcName)) exit_code = c_RevitRuns;
  return exit_code;
}

std::u16string Widen(const char* text) {
  std::u16string out;
  for (; *text; ++text) out.push_back(static_cast<unsigned char>(*text));
  return out;
}

}  // namespace

std::u16string FailureLine(const std::exception& failure) {
  const char* kind = "Error";
  if (dynamic_cast<const std::bad_alloc*>(&failure)) kind = "OutOfMemory";
  else if (dynamic_cast<const PlatformError*>(&failure)) kind = "PlatformError";
  return Widen(kind) + u": " + Widen(failure.what()) + u"\r\n";
}

int32_t Run(Platform& os, Program program, VersionRange range) {
  try {
    const Call call = ReadCall(os, program);
    switch (call.kind) {
      case Call::Kind::kHelp:
        os.WriteStdout(program == Program::kRegister ? c_RegisterUsage : c_UnregisterUsage);
        return c_BadCall;
      case Call::Kind::kBad:
        os.WriteStdout(call.reason);
        return c_BadCall;
      case Call::Kind::kRegister:
        return RegisterInFolders(os, call, range);
      case Call::Kind::kRemove:
        return RemoveFromFolders(os, call, range);
    }
    return c_BadCall;
  } catch (const std::exception& failure) {
    // A stopped run never reports success, whether or not its line is seen.
    try {
      os.WriteStdout(FailureLine(failure));
    } catch (const std::exception&) {
    }
    return c_Failed;
  }
}

}  // namespace registration
