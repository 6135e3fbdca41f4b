/*
 * Checks the discovery pieces the registration runs build on: ReadInteger's reading of a folder
 * name as a number, IsVersionFolder's year test on a path's last part, GetSubDirs' walk of the
 * add-in tree, AddinRoots' folders per scope and LookAtRoot's verdict on one root. Each test
 * builds its own fake::FakePlatform, so no files, links, denials or failures carry over between
 * tests. The GetSubDirs tests fix the listing order, which folders are pruned with everything
 * below them, and that folder identities are asked only where a link could lead back.
 */
#include "registration/discovery.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "registration/integer.h"
#include "tests/fake_platform.h"
#include "tests/test_util.h"

namespace registration {
namespace {

using platform::kAttrHidden;
using platform::kAttrSystem;

// Ends in a backslash, so every path below it is kRoot plus a relative name.
const std::u16string kRoot = u"C:\\Users\\user\\AppData\\Roaming\\Autodesk\\Revit\\Addins\\";

// Follows links, as GetSubDirs does without its last argument; compare the call with false further
// down.
std::vector<std::u16string> Scan(fake::FakePlatform& os) {
  std::vector<std::u16string> dirs;
  GetSubDirs(os, kRoot, dirs);
  return dirs;
}

TEST(ReadInteger, ReadsTheWholeNameOrNothing) {
  struct Case {
    std::u16string name;
    bool number;
    int32_t value;
  };
  // Worked cases: "-$FFFFF81B" is FFFFF81B read as a 32-bit value, -2021, then negated to 2021;
  // "-$80000001" is -2147483647 negated to 2147483647. Hex may carry leading zeros past eight
  // digits but not a value past 32 bits, and only leading spaces are allowed: no tab, no-break
  // space or trailing space.
  const Case cases[] = {
      {u"2021", true, 2021}, {u"   2021", true, 2021}, {u"+2021", true, 2021},
      {u"02021", true, 2021}, {u"$7E5", true, 2021}, {u"0x7E5", true, 2021},
      {u"0X7e5", true, 2021}, {u"x7e5", true, 2021}, {u"X7E5", true, 2021},
      {u"-$FFFFF81B", true, 2021}, {u" +$7e5", true, 2021}, {u"$00000000000007E5", true, 2021},
      {u"-2021", true, -2021}, {u"0", true, 0}, {u"2147483647", true, 2147483647},
      {u"-2147483648", true, INT32_MIN}, {u"$FFFFFFFF", true, -1}, {u"-$80000001", true, 2147483647},
      {u"2147483648", false, 0}, {u"-2147483649", false, 0}, {u"$100000000", false, 0},
      {u"99999999999999999999", false, 0},
      {u"2021 ", false, 0}, {u"\t2021", false, 0}, {u"\u00A02021", false, 0}, {u"2021a", false, 0},
      {u"7E5", false, 0}, {u"2024.1", false, 0}, {u"", false, 0}, {u" ", false, 0},
      {u"+", false, 0}, {u"-", false, 0}, {u"$", false, 0}, {u"0x", false, 0}, {u"+-2021", false, 0},
      {u"- 2021", false, 0}, {u"$G", false, 0}, {u"2,021", false, 0}, {u"2e3", false, 0},
      {u"\uFF12\uFF10\uFF12\uFF11", false, 0}, {u"$-7E5", false, 0}, {u"0x0x7E5", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(N(c.name));
    const std::optional<int32_t> value = ReadInteger(c.name);
    // An ASSERT, so that a missing value is never dereferenced on the next line.
    ASSERT_EQ(value.has_value(), c.number);
    if (c.number) {
      EXPECT_EQ(*value, c.value);
    }
  }
}

TEST(IsVersionFolder, AcceptsOnlyTheYearsOfTheRange) {
  // Only the last path part counts ("C:\\2024\\x" is no version), a name with no backslash is
  // none, and value_or(0) lets 0 stand for "not a version" in this table.
  const std::pair<std::u16string, int32_t> cases[] = {
      {u"C:\\A\\2021", 2021}, {u"C:\\A\\2026", 2026}, {u"C:\\A\\Vendor\\2022", 2022},
      {u"C:\\A\\2022\\2021", 2021}, {u"C:\\A\\$7E5", 2021}, {u"C:\\2024\\x", 0},
      {u"C:\\A\\2020", 0}, {u"C:\\A\\2027", 0}, {u"C:\\A\\-2021", 0}, {u"C:\\A\\2024.1", 0},
      {u"2021", 0},
  };
  for (const auto& [entry, version] : cases) {
    SCOPED_TRACE(N(entry));
    EXPECT_EQ(IsVersionFolder(entry, {2021, 2026}).value_or(0), version);
  }
  // Both ends of the range are inclusive.
  EXPECT_EQ(IsVersionFolder(u"C:\\A\\2027", {2021, 2027}), 2027);
  EXPECT_EQ(IsVersionFolder(u"C:\\A\\2021", {2022, 2027}), std::nullopt);
}

// Expected order: A and B, then A's children A1 and A2 together, then A1's subtree, and only then
// B's. The plain file "A\\2022" is never listed, even with a year for a name.
TEST(GetSubDirs, ListsEachFoldersSubFoldersTogetherThenEachSubtree) {
  fake::FakePlatform os;
  for (const char16_t* f : {u"A", u"B", u"A\\A1", u"A\\A2", u"A\\A1\\A1x", u"B\\B1"}) {
    os.AddFolder(kRoot + f);
  }
  os.AddFile(kRoot + u"A\\2022", "a plain file");
  std::vector<std::u16string> expected;
  for (const char16_t* f : {u"A", u"B", u"A\\A1", u"A\\A2", u"A\\A1\\A1x", u"B\\B1"}) {
    expected.push_back(kRoot + f);
  }
  EXPECT_EQ(Scan(os), expected);
}

TEST(GetSubDirs, LeavesOutHiddenAndSystemFoldersAndAllBelowThem) {
  fake::FakePlatform os;
  // The hidden and system folders are left out together with 2024 and 2025 below them, though
  // those names are years.
  os.AddFolder(kRoot + u"2023", kAttrHidden);
  os.AddFolder(kRoot + u"2023\\2024");
  os.AddFolder(kRoot + u"Sys", kAttrSystem);
  os.AddFolder(kRoot + u"Sys\\2025");
  os.AddFolder(kRoot + u"2022");
  EXPECT_EQ(Scan(os), std::vector<std::u16string>{kRoot + u"2022"});
}

TEST(GetSubDirs, AddDirSeparatorAddsOneBackslashAtMost) {
  EXPECT_EQ(AddDirSeparator(u"C:\\a"), u"C:\\a\\");
  EXPECT_EQ(AddDirSeparator(u"C:\\a\\"), u"C:\\a\\");
  // An empty path still gets its one separator.
  EXPECT_EQ(AddDirSeparator(u""), u"\\");
}

TEST(GetSubDirs, NeverDescendsIntoTheSameFolderTwice) {
  // Two links back to the root and one from deep inside: without a memory of
  // where it has been the scan doubles its work at every level.
  fake::FakePlatform os;
  os.AddFolder(kRoot + u"2022\\deep\\deeper");
  os.AddFolder(kRoot + u"Vendor\\2023");
  os.AddLink(kRoot + u"loop1", kRoot);
  os.AddLink(kRoot + u"loop2", kRoot);
  os.AddLink(kRoot + u"2022\\deep\\deeper\\back", kRoot + u"Vendor");
  std::vector<std::u16string> dirs = Scan(os);
  // The root's children come first; loop1 and loop2 lead back to the root, already visited, so
  // nothing below them is listed. "back" leads to Vendor, so 2023 is listed through it, and Vendor
  // itself is then not walked a second time.
  const std::vector<std::u16string> expected = {
      kRoot + u"2022", kRoot + u"Vendor", kRoot + u"loop1", kRoot + u"loop2",
      kRoot + u"2022\\deep", kRoot + u"2022\\deep\\deeper", kRoot + u"2022\\deep\\deeper\\back",
      // Reached through the deep link first; Vendor itself is then not
      // descended into again.
      kRoot + u"2022\\deep\\deeper\\back\\2023"};
  EXPECT_EQ(dirs, expected);
}

TEST(GetSubDirs, AsksNoFolderIdentityInATreeWithoutLinks) {
  // Only a link can lead back, and asking costs an open of every folder.
  fake::FakePlatform os;
  os.AddFolder(kRoot + u"2022\\deep");
  os.AddFolder(kRoot + u"Vendor\\2023");
  // Four folders: 2022, its deep, Vendor and its 2023.
  EXPECT_EQ(Scan(os).size(), 4u);
  EXPECT_EQ(std::count(os.calls().begin(), os.calls().end(), fake::Call::kFolderId), 0);
}

TEST(GetSubDirs, WithoutFollowingLinksLeavesThemOutWithAllBelowThem) {
  fake::FakePlatform os;
  os.AddFolder(kRoot + u"2022");
  os.AddFolder(u"D:\\Elsewhere\\2023");
  os.AddLink(kRoot + u"2024", u"D:\\Elsewhere");
  os.AddLink(kRoot + u"Vendor", u"D:\\Elsewhere");
  std::vector<std::u16string> dirs;
  // With false, the two links are dropped along with everything their target holds.
  GetSubDirs(os, kRoot, dirs, false);
  EXPECT_EQ(dirs, std::vector<std::u16string>{kRoot + u"2022"});
}

// Formats each root as its path, or "?" when the path is empty, then its first and last year,
// ending in ";".
std::string Roots(fake::FakePlatform& os, Scope scope, VersionRange range) {
  std::string out;
  for (const AddinRoot& root : AddinRoots(os, scope, range)) {
    out += (root.path.empty() ? std::string("?") : N(root.path)) + " " + std::to_string(root.versions.first) + "-" +
           std::to_string(root.versions.last) + ";";
  }
  return out;
}

TEST(AddinRoots, EachScopeItsFoldersAndEachRootItsYears) {
  const std::string user = "C:\\Users\\user\\AppData\\Roaming\\Autodesk\\Revit\\Addins\\ ";
  const std::string data = "C:\\ProgramData\\Autodesk\\Revit\\Addins\\ ";
  const std::string files = "C:\\Program Files\\Autodesk\\Revit\\Addins\\ ";
  struct Case {
    Scope scope;
    VersionRange range;
    std::string roots;
  };
  // All users splits the years: the ProgramData root holds at most 2026, the Program Files root
  // only 2027 on. So {2021, 2027} gives 2021-2026 there and 2027-2027 here, while the user scope
  // keeps one root for any range.
  const Case cases[] = {
      {Scope::kUser, {2021, 2026}, user + "2021-2026;"},
      {Scope::kUser, {2021, 2028}, user + "2021-2028;"},
      {Scope::kAllUsers, {2021, 2026}, data + "2021-2026;"},
      {Scope::kAllUsers, {2021, 2027}, data + "2021-2026;" + files + "2027-2027;"},
      {Scope::kAllUsers, {2027, 2030}, files + "2027-2030;"},
      {Scope::kAllUsers, {2026, 2026}, data + "2026-2026;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.roots);
    fake::FakePlatform os;
    EXPECT_EQ(Roots(os, c.scope, c.range), c.roots);
  }
  // A special folder the platform can't tell gives a root it can't tell;
  // the others stay.
  fake::FakePlatform os;
  // Removing a special folder empties only that root's path; its years and the other root stay.
  os.special_folders.erase(platform::kCsidlCommonAppData);
  EXPECT_EQ(Roots(os, Scope::kAllUsers, {2021, 2027}), "? 2021-2026;" + files + "2027-2027;");
  os.special_folders.erase(platform::kCsidlAppData);
  EXPECT_EQ(Roots(os, Scope::kUser, {2021, 2027}), "? 2021-2027;");
}

TEST(LookAtRoot, AFolderOrALinkWhoseTargetOpensNothingOrWhatCantBeTold) {
  fake::FakePlatform os;
  EXPECT_EQ(LookAtRoot(os, kRoot), RootState::kNone);
  os.AddFolder(kRoot);
  EXPECT_EQ(LookAtRoot(os, kRoot), RootState::kFolder);
  // A failed attribute read is kUnknown, not kNone.
  os.FailNext(fake::Call::kAttributes, kRoot);
  EXPECT_EQ(LookAtRoot(os, kRoot), RootState::kUnknown);

  fake::FakePlatform links;
  links.AddFolder(u"D:\\Elsewhere");
  links.AddLink(u"C:\\A\\Good", u"D:\\Elsewhere");
  links.AddLink(u"C:\\A\\Dangling", u"D:\\Missing");
  links.AddFile(u"C:\\A\\File", "x");
  // A link to an existing folder counts as a folder; a dangling link or a plain file counts as
  // nothing.
  EXPECT_EQ(LookAtRoot(links, u"C:\\A\\Good\\"), RootState::kFolder);
  EXPECT_EQ(LookAtRoot(links, u"C:\\A\\Dangling\\"), RootState::kNone);
  EXPECT_EQ(LookAtRoot(links, u"C:\\A\\File"), RootState::kNone);
}

}  // namespace
}  // namespace registration
