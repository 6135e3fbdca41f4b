// Another process changes the tree while an elevated run works in it, after
// each of the run's platform calls in turn: a folder on the way becomes a
// link out of the add-in root, a link appears at the manifest's name or at a
// temporary name. Nothing outside the root may change, and each manifest is
// old or new, whole. And transient locks: each create, rename and removal
// fails n times before it succeeds.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "registration/constants.h"
#include "registration/run.h"
#include "registration/text.h"
#include "tests/fake_platform.h"
#include "tests/sample_machine.h"
#include "tests/test_util.h"

namespace {

using namespace sample;

using fake::Call;
using fake::FakePlatform;
using Files = std::map<std::u16string, std::string>;

const std::u16string kProfile = u"C:\\Users\\p";
const std::u16string kProfileRoot = kProfile + u"\\AppData\\Roaming\\Autodesk\\Revit\\Addins";
// The root of the run at hand: all users', or a profile's for a removal
// from every profile.
std::u16string kRoot = kAllUsersAddins;
const std::u16string kOutside = u"D:\\Outside";

Files Snapshot(FakePlatform& os, const std::u16string& below) {
  Files files;
  for (const std::u16string& f : os.Files()) {
    if (f.compare(0, below.size(), below) == 0) files[f] = os.Read(f);
  }
  return files;
}

// Three version folders for all users, one below a vendor folder, one with
// an old manifest; outside the root, a folder an attacker points links at,
// with a file of the manifest's name and another.
void Build(FakePlatform& os) {
  os.AddFolder(kRoot + u"\\2021");
  os.AddFolder(kRoot + u"\\Vendor\\2022");
  os.AddFile(kRoot + u"\\2023" + kName, "an old manifest");
  os.AddFile(kOutside + kName, "outside");
  os.AddFile(kOutside + u"\\2022" + kName, "outside 2022");
  os.AddFile(kOutside + u"\\secret.txt", "secret");
  os.command_line = u"k /allusers";
  // The profile of a user whose folders an administrator's removal reaches.
  os.registry[u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-1001"] = {
      {u"ProfileImagePath", kProfile}};
  os.special_folders[platform::kCsidlAppData] = kProfile + u"\\AppData\\Roaming";
}

// Registers, as the user of the profile or for all users, then sets the
// command line of the removal.
void RegisterFirst(FakePlatform& os) {
  const bool profiles = kRoot == kProfileRoot;
  os.command_line = profiles ? u"k" : u"k /allusers";
  registration::Register(os);
  os.command_line = profiles ? u"k /allprofiles" : u"k /allusers";
}

struct Attack {
  const char* name;
  std::function<void(FakePlatform&)> make;
};

// The name the fake's first random number gives a new manifest: an attacker
// who could foresee it would plant a link there.
const std::u16string kFirstTemporary = u"\\Korvane-5deece678.tmp";

const Attack kAttacks[] = {
    {"a folder on the way becomes a link", [](FakePlatform& os) { os.ReplaceWithLink(kRoot + u"\\Vendor", kOutside); }},
    {"a version folder becomes a link", [](FakePlatform& os) { os.ReplaceWithLink(kRoot + u"\\2021", kOutside); }},
    {"a link at the manifest's name",
     [](FakePlatform& os) { os.AddFileLink(kRoot + u"\\2021" + kName, kOutside + u"\\secret.txt"); }},
    {"a link at a temporary name",
     [](FakePlatform& os) {
       os.AddFileLink(kRoot + u"\\2021" + kFirstTemporary, kOutside + u"\\secret.txt");
       os.AddFileLink(kRoot + u"\\2021\\ExportToKorvane.tmp", kOutside + u"\\secret.txt");
     }},
};

TEST(Race, NothingOutsideTheRootChangesWhateverChangesAfterAnyCall) {
  // Also on a system that opens a link's target where it was told not to,
  // as Wine does: the removal must see that it opened something else.
  // A row for each run: whether it follows a registration, its root, and
  // what it runs then (its command line, where it follows one).
  struct Pass {
    const char* name;
    bool removal;
    const std::u16string& root;
    int32_t (*run)(platform::Platform&);
    const char16_t* command;
  };
  for (bool follows_like_wine : {false, true})
  for (const Pass& pass : {Pass{"registration", false, kAllUsersAddins, registration::Register, nullptr},
                           Pass{"check", true, kAllUsersAddins, registration::Register, u"k /allusers /check"},
                           Pass{"removal", true, kAllUsersAddins, registration::Unregister, nullptr},
                           Pass{"removal from every profile", true, kProfileRoot, registration::Unregister, nullptr}}) {
    const bool removal = pass.removal;
    kRoot = pass.root;
    const auto follow = [&](FakePlatform& os) {
      RegisterFirst(os);
      if (pass.command != nullptr) os.command_line = pass.command;
    };
    FakePlatform clean;
    Build(clean);
    RegisterFirst(clean);
    const Files registered = Snapshot(clean, kRoot);
    const size_t calls = [&] {
      FakePlatform probe;
      Build(probe);
      if (removal) follow(probe);
      const size_t before = probe.calls().size();
      pass.run(probe);
      return probe.calls().size() - before;
    }();
    int runs = 0;
    for (const Attack& attack : kAttacks) {
      for (size_t k = 0; k <= calls; ++k) {
        SCOPED_TRACE(std::string(follows_like_wine ? "following like Wine, " : "") + pass.name + ": " +
                     attack.name + ", after call " + std::to_string(k));
        FakePlatform os;
        os.opens_link_targets = follows_like_wine;
        Build(os);
        if (removal) follow(os);
        const Files outside = Snapshot(os, kOutside);
        const Files before = Snapshot(os, kRoot);
        os.RaceAfterCall(static_cast<int>(os.calls().size() + k), [&] { attack.make(os); });
        const int32_t code = pass.run(os);
        EXPECT_EQ(Snapshot(os, kOutside), outside);
        // Every manifest still in the tree is the old one or the new one.
        for (const auto& [path, bytes] : Snapshot(os, kRoot)) {
          if (path.size() < kName.size() || path.compare(path.size() - kName.size(), kName.size(), kName) != 0 ||
              (os.FileAttributes(path) & platform::kAttrReparsePoint)) {
            continue;  // no manifest, or the other process's own link
          }
          const auto old = before.find(path);
          const auto registered_one = registered.find(path);
          EXPECT_TRUE((old != before.end() && old->second == bytes) ||
                      (registered_one != registered.end() && registered_one->second == bytes))
              << N(path);
        }
        EXPECT_TRUE(code == 0 || code == registration::c_CouldNotWriteFile) << code;
        EXPECT_EQ(os.open_files(), 0);
        ++runs;
      }
    }
    std::printf("%s%s: %zu calls, %d runs with another process changing the tree\n", pass.name,
                follows_like_wine ? " (following like Wine)" : "", calls, runs);
  }
  kRoot = kAllUsersAddins;
}

TEST(Transient, LocksThatPassAreWaitedForAtMostTwoSecondsAndTheCleanPathNeverWaits) {
  {
    FakePlatform os;
    Build(os);
    EXPECT_EQ(registration::Register(os), 0);
    EXPECT_EQ(registration::Unregister(os), 0);
    EXPECT_TRUE(os.sleeps.empty());
  }
  for (Call step : {Call::kCreateNew, Call::kRename, Call::kRemoveEntry}) {
    int longest_success = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE("call kind " + std::to_string(static_cast<int>(step)) + ", failing " + std::to_string(n) +
                   " times");
      FakePlatform os;
      os.AddFolder(kRoot + u"\\2024");
      os.command_line = u"k /allusers";
      if (step == Call::kRemoveEntry) {
        ASSERT_EQ(registration::Register(os), 0);
      }
      os.transient_failures[step] = n;
      const int32_t code = step == Call::kRemoveEntry ? registration::Unregister(os) : registration::Register(os);
      EXPECT_LE(os.slept_ms, 2000u);
      if (code == 0) {
        longest_success = n;
        EXPECT_EQ(os.Exists(kRoot + u"\\2024" + kName), step != Call::kRemoveEntry);
        continue;
      }
      EXPECT_EQ(code, registration::c_CouldNotWriteFile);
      EXPECT_EQ(os.slept_ms, 2000u);  // the whole budget, then -1
      EXPECT_EQ(os.Files().size(), step == Call::kRemoveEntry ? 1u : 0u);
      break;
    }
    EXPECT_GE(longest_success, 8);
    std::printf("call kind %d: up to %d transient failures waited out\n", static_cast<int>(step),
                longest_success);
  }
}

// Another run at once: after each call of a registration, another run's
// removal takes the temporary file as a leftover (natively nothing stops
// it); after each call of a removal, another removal takes the manifest.
// Neither changes this run's truthful 0.
TEST(Race, AnotherRunAtOnceNeverMakesThisOneFail) {
  for (bool removal : {false, true}) {
    size_t calls = 0;
    {
      FakePlatform probe;
      Build(probe);
      if (removal) registration::Register(probe);
      const size_t before = probe.calls().size();
      removal ? registration::Unregister(probe) : registration::Register(probe);
      calls = probe.calls().size() - before;
    }
    for (size_t k = 0; k <= calls; ++k) {
      SCOPED_TRACE(std::string(removal ? "removal" : "registration") + ", the other run after call " +
                   std::to_string(k));
      FakePlatform os;
      Build(os);
      if (removal) registration::Register(os);
      os.RaceAfterCall(static_cast<int>(os.calls().size() + k), [&] {
        for (const std::u16string& f : os.Files()) {
          const bool temporary = f.size() > 4 && f.compare(f.size() - 4, 4, u".tmp") == 0;
          if (f.compare(0, kRoot.size(), kRoot) == 0 && (removal ? !temporary : temporary)) {
            const size_t cut = f.find_last_of(u'\\');
            const std::optional<platform::FolderHandle> folder = os.OpenFolder(f.substr(0, cut));
            const std::optional<platform::OpenedEntry> entry =
                os.OpenEntry(*folder, f.substr(cut + 1), platform::EntryUse::kRemove);
            if (entry) {
              os.RemoveEntry(entry->handle, true, u"aside.tmp");
              os.CloseEntry(entry->handle);
            }
            os.CloseFolder(*folder);
          }
        }
      });
      EXPECT_EQ(removal ? registration::Unregister(os) : registration::Register(os), 0);
      for (const char16_t* folder : {u"\\2021", u"\\2023"}) {
        EXPECT_EQ(os.Exists(kRoot + folder + kName), !removal) << N(folder);
      }
      EXPECT_EQ(os.open_files(), 0);
    }
  }
}

TEST(Transient, TheWholeRunWaitsAtMostTwoSecondsHoweverManyFoldersAreLocked) {
  FakePlatform os;
  for (int year = 2021; year <= 2026; ++year) os.AddFolder(kRoot + u"\\" + registration::Decimal(year));
  os.command_line = u"k /allusers";
  os.transient_failures[Call::kCreateNew] = 1000000;  // access denied everywhere, for ever
  EXPECT_EQ(registration::Register(os), registration::c_CouldNotWriteFile);
  EXPECT_LE(os.slept_ms, 2000u);
  EXPECT_TRUE(os.Files().empty());
}

TEST(Removal, IsDoneOnlyWhenTheNameIsGone) {
  FakePlatform os;
  os.AddFolder(kRoot + u"\\2024");
  os.command_line = u"k /allusers";
  ASSERT_EQ(registration::Register(os), 0);
  os.removals_lie = true;
  EXPECT_EQ(registration::Unregister(os), registration::c_CouldNotWriteFile);
}

}  // namespace
