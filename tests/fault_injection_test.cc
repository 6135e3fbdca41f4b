// Every platform call, and every allocation, of a representative run made to
// fail in turn; after each run the invariants of the program must hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <new>

#include "registration/constants.h"
#include "registration/run.h"
#include "registration/text.h"
#include "tests/fake_platform.h"
#include "tests/sample_machine.h"
#include "tests/test_util.h"

namespace {

using namespace sample;

// The allocation countdown: when it reaches zero, operator new throws once.
long g_allocations_left = -1;
long g_allocations = 0;

}  // namespace

// These replace the global operators, so malloc and free pair up here; GCC
// can't see that and warns of a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  ++g_allocations;
  if (g_allocations_left > 0 && --g_allocations_left == 0) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using fake::Call;
using fake::Failure;
using fake::FakePlatform;
using Files = std::map<std::u16string, std::string>;

const char16_t* const kVersionFolders[] = {u"\\2021", u"\\Vendor\\2022", u"\\2023\\2024", u"\\2023",
                                           u"\\Other\\Deep\\2026"};

// A manifest that registers another add-in beside this one: only this one's
// element may ever leave it.
const std::u16string kShared = kUserAddins + u"\\2021\\Merged.addin";
std::string SharedManifest(bool with_ours) {
  const std::string theirs =
      "  <AddIn Type=\"Application\"><Assembly>O.dll</Assembly><AddInId>0f0e0d0c-0b0a-4909-8807-060504030201"
      "</AddInId><FullClassName>O.App</FullClassName></AddIn>\r\n";
  const std::string ours =
      "  <AddIn Type=\"Command\"><Assembly>K.dll</Assembly><ClientId>5b8e2c71-9d4a-4e63-b0f2-7a1c36d9e845"
      "</ClientId><FullClassName>Kestrun.Command</FullClassName></AddIn>\r\n";
  return "<RevitAddIns>\r\n" + theirs + (with_ours ? ours : "") + theirs + "</RevitAddIns>\r\n";
}

// Five version folders, two with an old manifest, a hidden one, a link back
// to the root, another file beside a manifest, a manifest shared with
// another add-in, and four arguments with non-ASCII and XML-special text.
void Build(FakePlatform& os) {
  for (const char16_t* f : kVersionFolders) os.AddFolder(kUserAddins + f);
  os.AddFile(kUserAddins + u"\\2023" + kName, "an old manifest");
  os.AddFile(kUserAddins + u"\\Other\\Deep\\2026" + kName, std::string(3000, 'o'));
  os.AddFolder(kUserAddins + u"\\Hidden", platform::kAttrHidden);
  os.AddFolder(kUserAddins + u"\\Hidden\\2025");
  os.AddFile(kUserAddins + u"\\2021\\Other.addin", "other");
  os.AddFile(kShared, SharedManifest(true));
  os.AddLink(kUserAddins + u"\\Vendor\\Back", kUserAddins);  // makes the scan tell folders apart
  os.command_line = u"k \"C:\\K\u00f6rvane\\K.dll\" C:\\K\\i.png \"B\u00e9 \U0001F600\" \"D & <d>\"";
  os.processes = {u"explorer.exe"};
}

const std::u16string kLogFolder = u"C:\\Logs";
const std::u16string kLog = kLogFolder + u"\\run.log";

// The files of the add-in trees; the log, where there is one, lies apart.
Files Snapshot(FakePlatform& os) {
  Files files;
  for (const std::u16string& f : os.Files()) {
    if (f.compare(0, kLogFolder.size(), kLogFolder) != 0) files[f] = os.Read(f);
  }
  return files;
}

// The files before any run, and after a clean registration.
const Files& Before() {
  static const Files before = [] {
    FakePlatform os;
    Build(os);
    return Snapshot(os);
  }();
  return before;
}
const Files& Registered() {
  static const Files registered = [] {
    FakePlatform os;
    Build(os);
    EXPECT_EQ(registration::Register(os), 0);
    return Snapshot(os);
  }();
  return registered;
}

bool IsManifest(const std::u16string& path) {
  if (path == kShared) return true;
  for (const char16_t* f : kVersionFolders) {
    if (path == kUserAddins + f + kName) return true;
  }
  return false;
}

// Whether `path` stands in `now` as in `as`: with the same bytes, or absent
// from both.
bool Holds(const Files& now, const Files& as, const std::u16string& path) {
  const auto a = now.find(path);
  const auto b = as.find(path);
  return a == now.end() || b == as.end() ? (a == now.end()) == (b == as.end()) : a->second == b->second;
}

bool IsTemporary(const std::u16string& path) { return path.size() > 4 && path.substr(path.size() - 4) == u".tmp"; }

// Every manifest holds its bytes of `before` whole or those of `done` whole
// (a folder without one may have none); every other file is as it was,
// apart from new files left by a dead process when `temporaries` allows.
void CheckWhole(FakePlatform& os, const Files& before_run, const Files& done, bool temporaries) {
  const Files now = Snapshot(os);
  for (const char16_t* f : kVersionFolders) {
    const std::u16string path = kUserAddins + f + kName;
    EXPECT_TRUE(Holds(now, before_run, path) || Holds(now, done, path)) << N(path);
  }
  EXPECT_TRUE(Holds(now, before_run, kShared) || Holds(now, done, kShared));
  for (const auto& [path, bytes] : now) {
    if (IsManifest(path)) continue;
    if (temporaries && IsTemporary(path)) continue;
    const auto before = before_run.find(path);
    if (before == before_run.end()) {
      ADD_FAILURE() << "unexpected file " << N(path);
      continue;
    }
    EXPECT_EQ(bytes, before->second) << N(path);
  }
}

// The manifests a run set out to change: those whose new file it tried to
// create, or that it tried to remove. A scan that can't tell folders apart
// descends through the link back to the root, and reaches the same
// manifests by longer paths.
std::set<std::u16string> Attempted(const FakePlatform& os) {
  const auto canonical = [](std::u16string path) {
    const std::u16string link = u"\\Vendor\\Back";
    for (size_t at; (at = path.find(link)) != std::u16string::npos;) path.erase(at, link.size());
    return path;
  };
  std::set<std::u16string> attempted;
  for (const std::u16string& f : os.create_attempts) {
    attempted.insert(canonical(f.substr(0, f.find_last_of(u'\\')) + kName));
  }
  for (const std::u16string& f : os.remove_attempts) attempted.insert(canonical(f));
  return attempted;
}

// What a run that ended may report: success only when every manifest it set
// out to change is changed; otherwise -1, or 1 after an unexpected failure.
// No other manifest is touched. At most one line, and one only for an
// unexpected failure.
void CheckReport(FakePlatform& os, int32_t code, const Files& before, const Files& done) {
  EXPECT_EQ(os.open_files(), 0);
  const std::set<std::u16string> attempted = Attempted(os);
  const Files now = Snapshot(os);
  bool all_done = true;
  for (const char16_t* f : kVersionFolders) {
    const std::u16string path = kUserAddins + f + kName;
    EXPECT_TRUE(attempted.count(path) || Holds(now, before, path)) << N(path);
    all_done = all_done && (!attempted.count(path) || Holds(now, done, path));
  }
  // The shared manifest keeps the other add-in whatever happens, and loses
  // this one's element before a run that reached its folder reports success.
  EXPECT_TRUE(Holds(now, before, kShared) || Holds(now, done, kShared));
  if (attempted.count(kUserAddins + u"\\2021" + kName)) all_done = all_done && Holds(now, done, kShared);
  if (code == 0 || code == registration::c_RevitRuns || code == registration::c_NoProperFolder) {
    EXPECT_TRUE(all_done);
  }
  if (!all_done) {
    EXPECT_TRUE(code == registration::c_CouldNotWriteFile || code == registration::c_Failed) << code;
  }
  const size_t breaks = std::count(os.stdout_text.begin(), os.stdout_text.end(), u'\n');
  EXPECT_LE(breaks, 1u);
  if (breaks == 1) {
    EXPECT_TRUE(code == registration::c_Failed || code == registration::c_CouldNotWriteFile);
  }
}

void CheckRegistration(FakePlatform& os, int32_t code) {
  CheckWhole(os, Before(), Registered(), false);
  CheckReport(os, code, Before(), Registered());
}

// The registered machine with the shared manifest as it was before (merged
// again since), and the same with every manifest of this add-in removed.
Files RegisteredAndMerged() {
  Files files = Registered();
  files[kShared] = SharedManifest(true);
  return files;
}
Files Unregistered() {
  Files gone = Registered();
  for (const char16_t* f : kVersionFolders) gone.erase(kUserAddins + f + kName);
  return gone;
}

// Removal: every file but the manifests is untouched, each manifest is
// there as registered, or gone, and the shared one holds the other add-in.
void CheckRemoval(FakePlatform& os, int32_t code) {
  const Files gone = Unregistered(), before = RegisteredAndMerged();
  const Files now = Snapshot(os);
  for (const auto& [path, bytes] : now) {
    const auto registered = before.find(path);
    if (registered == before.end()) {
      ADD_FAILURE() << "unexpected file " << N(path);
      continue;
    }
    if (path != kShared) {
      EXPECT_EQ(bytes, registered->second) << N(path);
    }
  }
  for (const auto& [path, bytes] : gone) EXPECT_TRUE(now.count(path)) << N(path);
  CheckReport(os, code, before, gone);
}

void MakeRegistered(FakePlatform& os) {
  Build(os);
  for (const auto& [path, bytes] : RegisteredAndMerged()) os.AddFile(path, bytes);
  os.command_line = u"korvane-unregister";
}

// The same, removed from every profile by an administrator: the profile
// list names the user's, and a service account's that is passed over.
void MakeProfilesRegistered(FakePlatform& os) {
  MakeRegistered(os);
  const std::u16string list = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
  os.registry[list + u"\\S-1-5-18"] = {{u"ProfileImagePath", u"C:\\Windows\\system32\\config\\systemprofile"}};
  os.registry[list + u"\\S-1-5-21-1-1001"] = {{u"ProfileImagePath", u"C:\\Users\\user"}};
  os.command_line = u"korvane-unregister /allprofiles";
}

// The check of the registered machine, each folder holding one copy of its
// own: what a clean check prints, and the files it must leave as they are.
void MakeChecked(FakePlatform& os) {
  MakeRegistered(os);
  os.AddFile(kShared, SharedManifest(false));  // merged no more: one copy in each folder
  for (int year = 2021; year <= 2026; ++year) {
    os.AddFile(u"C:\\K\u00f6rvane\\K" + registration::Decimal(year) + u".dll", "MZ");
  }
  os.command_line = u"k /check \"C:\\K\u00f6rvane\\K.dll\" C:\\K\\i.png \"B\u00e9 \U0001F600\" \"D & <d>\"";
}
struct CleanCheck {
  Files files;
  std::u16string lines;
};
const CleanCheck& Checked() {
  static const CleanCheck clean = [] {
    FakePlatform os;
    MakeChecked(os);
    EXPECT_EQ(registration::Register(os), 0);
    return CleanCheck{Snapshot(os), os.stdout_text};
  }();
  return clean;
}
const Files& CheckedFiles() { return Checked().files; }

// The lines of a text, without the path through the link back to the root:
// a scan that can't tell folders apart reaches the same folders again.
std::vector<std::u16string> Lines(std::u16string text) {
  const std::u16string link = u"\\Vendor\\Back";
  for (size_t at; (at = text.find(link)) != std::u16string::npos;) text.erase(at, link.size());
  std::vector<std::u16string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find(u'\n', start) + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

bool Has(const std::vector<std::u16string>& lines, const std::u16string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The check writes nothing, and says 0 only when it told every version
// folder registered: then it printed every line the clean check prints
// (but one standard output refused), and no other. Otherwise the code is
// -1, or 1 when it stopped.
void CheckCheck(FakePlatform& os, int32_t code) {
  EXPECT_EQ(Snapshot(os), CheckedFiles());
  EXPECT_EQ(os.open_files(), 0);
  EXPECT_TRUE(code == 0 || code == registration::c_CouldNotWriteFile || code == registration::c_Failed) << code;
  if (code != 0) return;
  const std::vector<std::u16string> clean = Lines(Checked().lines), lines = Lines(os.stdout_text);
  for (const std::u16string& line : lines) EXPECT_TRUE(Has(clean, line)) << N(line);
  const auto& failed = os.failed_calls();
  if (std::find(failed.begin(), failed.end(), Call::kStdout) != failed.end()) return;
  for (const std::u16string& line : clean) EXPECT_TRUE(Has(lines, line)) << N(line);
}

// Each run the programs make, as a row: every sweep below goes through
// every row.
struct Program {
  const char* name;
  int32_t (*run)(platform::Platform&);
  void (*make)(FakePlatform&);
  void (*check)(FakePlatform&, int32_t);
  const char* failed_word;  // how the log names a folder that failed
};
const Program kPrograms[] = {
    {"register", registration::Register, Build, CheckRegistration, "failed "},
    {"check", registration::Register, MakeChecked, CheckCheck, "unreadable "},
    {"unregister", registration::Unregister, MakeRegistered, CheckRemoval, "failed "},
    {"unregister every profile", registration::Unregister, MakeProfilesRegistered, CheckRemoval, "failed "},
};

// A row's machine as made, after a clean run, and after a removal then.
struct CleanRun {
  Files made, done, removed;
};
CleanRun Clean(const Program& program) {
  FakePlatform os;
  program.make(os);
  CleanRun clean;
  clean.made = Snapshot(os);
  EXPECT_EQ(program.run(os), 0);
  clean.done = Snapshot(os);
  os.command_line = u"korvane-unregister";
  EXPECT_EQ(registration::Unregister(os), 0);
  clean.removed = Snapshot(os);
  return clean;
}

TEST(FaultInjection, TheCleanRunsWriteAndRemoveEveryManifest) {
  EXPECT_EQ(Registered().size(), 7u);  // five manifests, the other file, the shared one, and no more
  EXPECT_EQ(Registered().at(kShared), SharedManifest(false));
  FakePlatform os;
  MakeRegistered(os);
  EXPECT_EQ(registration::Unregister(os), 0);
  EXPECT_EQ(Snapshot(os), Unregistered());
}

std::vector<Call> CallsOfACleanRun(const Program& program) {
  FakePlatform probe;
  program.make(probe);
  program.run(probe);
  return probe.calls();
}

TEST(FaultInjection, EveryPlatformCallFailsInEachOfItsWays) {
  for (const Program& program : kPrograms) {
    const std::vector<Call> calls = CallsOfACleanRun(program);
    int runs = 0;
    for (size_t k = 1; k <= calls.size(); ++k) {
      std::vector<Failure> ways = {Failure::kFail};
      if (calls[k - 1] == Call::kWrite) ways = {Failure::kFail, Failure::kTakeNothing, Failure::kTakePart};
      for (Failure way : ways) {
        SCOPED_TRACE(std::string(program.name) + ": call " + std::to_string(k) + " of kind " +
                     std::to_string(static_cast<int>(calls[k - 1])) + " way " +
                     std::to_string(static_cast<int>(way)));
        FakePlatform os;
        program.make(os);
        os.FailCall(static_cast<int>(k), way);
        program.check(os, program.run(os));
        ++runs;
      }
    }
    std::printf("%s: platform calls: %zu, failing runs: %d\n", program.name, calls.size(), runs);
  }
}

// The same runs with a log: a log that fails changes nothing but itself, and
// a manifest that fails is in it.
void WithLog(FakePlatform& os) {
  os.AddFolder(kLogFolder);
  const size_t blank = os.command_line.find(u' ');
  os.command_line.insert(blank == std::u16string::npos ? os.command_line.size() : blank, u" /log=" + kLog);
}

TEST(FaultInjection, AFailingLogChangesNoExitCodeAndAFailedManifestIsInTheLog) {
  for (const Program& program : kPrograms) {
    FakePlatform clean;
    program.make(clean);
    WithLog(clean);
    const int32_t clean_code = program.run(clean);
    const std::vector<Call> calls = clean.calls();
    const Files clean_files = Snapshot(clean);
    FakePlatform untouched;
    program.make(untouched);
    const Files initial_files = Snapshot(untouched);
    ASSERT_NE(clean.Read(kLog).find("exit code 0 success"), std::string::npos) << clean.Read(kLog);
    for (size_t k = 1; k <= calls.size(); ++k) {
      SCOPED_TRACE(std::string(program.name) + " with a log: call " + std::to_string(k));
      FakePlatform os;
      program.make(os);
      WithLog(os);
      os.FailCall(static_cast<int>(k));
      const int32_t code = program.run(os);
      const auto written = clean.write_files.find(k);
      const bool log_write = written != clean.write_files.end() && written->second == u"run.log";
      if (calls[k - 1] == Call::kOpenAppend) {
        EXPECT_EQ(code, registration::c_BadCall);  // the record asked for can't be kept
        EXPECT_EQ(Snapshot(os), initial_files);
      } else if (log_write || calls[k - 1] == Call::kNow) {
        EXPECT_EQ(code, clean_code);
        EXPECT_EQ(Snapshot(os), clean_files);
      } else {
        program.check(os, code);
        if (code == registration::c_CouldNotWriteFile) {
          EXPECT_NE(os.Read(kLog).find(std::string("\r\n") + program.failed_word), std::string::npos)
              << os.Read(kLog);
        }
        const std::string exit_line = "exit code " + std::to_string(code) + " ";
        EXPECT_NE(os.Read(kLog).find(exit_line), std::string::npos) << os.Read(kLog);
      }
    }
  }
}

TEST(FaultInjection, TheProcessDiesOrTheMachineStopsAfterEveryCall) {
  for (const Program& program : kPrograms) {
    const std::vector<Call> calls = CallsOfACleanRun(program);
    const CleanRun clean = Clean(program);
    int crashes = 0;
    for (size_t k = 0; k <= calls.size(); ++k) {
      for (bool power_lost : {false, true}) {
        SCOPED_TRACE(std::string(program.name) + ": after call " + std::to_string(k) +
                     (power_lost ? ", power lost" : ", killed"));
        FakePlatform os;
        program.make(os);
        os.CrashAfterCall(static_cast<int>(k), power_lost);
        try {
          program.run(os);
        } catch (const fake::Crashed&) {
        }
        EXPECT_EQ(os.crashed(), k < calls.size());
        CheckWhole(os, clean.made, clean.done, true);
        // The next run finds whatever the dead one left and does the whole
        // job; a removal then takes the leftovers too.
        os.Restart();
        EXPECT_EQ(program.run(os), 0);
        Files now = Snapshot(os);
        for (auto it = now.begin(); it != now.end();) it = IsTemporary(it->first) ? now.erase(it) : ++it;
        EXPECT_EQ(now, clean.done);
        os.command_line = u"korvane-unregister";
        EXPECT_EQ(registration::Unregister(os), 0);
        EXPECT_EQ(Snapshot(os), clean.removed);
        ++crashes;
      }
    }
    std::printf("%s: crash points: %zu calls, %d crashes (killed and power lost after each)\n", program.name,
                calls.size(), crashes);
  }
}

TEST(FaultInjection, EveryAllocationFailsInTurn) {
  for (const Program& program : kPrograms) {
    long total = 0;
    std::vector<std::u16string> clean;  // what the clean run prints
    {
      FakePlatform probe;
      program.make(probe);
      const long before = g_allocations;
      program.run(probe);
      total = g_allocations - before;
      clean = Lines(probe.stdout_text);
    }
    for (long k = 1; k <= total; ++k) {
      SCOPED_TRACE(std::string(program.name) + ": allocation " + std::to_string(k));
      FakePlatform os;
      program.make(os);
      g_allocations_left = k;
      const int32_t code = program.run(os);
      const bool failed = g_allocations_left == 0;
      g_allocations_left = -1;
      ASSERT_TRUE(failed) << "the allocation was never made";
      // Inside one folder's work it fails that folder alone; anywhere else
      // it stops the run with one line. Standard output has no other line
      // than those of a clean run, the failed folder's, and that one.
      bool stopped = false;
      for (const std::u16string& line : Lines(os.stdout_text)) {
        const bool failure_line = line.compare(0, 13, u"OutOfMemory: ") == 0;
        stopped = stopped || failure_line;
        EXPECT_TRUE(failure_line || Has(clean, line) || N(line).rfind(program.failed_word, 0) == 0) << N(line);
      }
      if (stopped) {
        EXPECT_TRUE(code == registration::c_Failed || code == registration::c_CouldNotWriteFile) << code;
      } else {
        EXPECT_EQ(code, registration::c_CouldNotWriteFile);
      }
      program.check(os, code);
    }
    std::printf("%s: allocations: %ld, each failed once\n", program.name, total);
  }
}

}  // namespace
