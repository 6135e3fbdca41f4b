/*
 * Tests how a manifest reaches the disk. SplitLines breaks a text at any CR, LF or CR LF.
 * ManifestBytes turns those lines into the mark followed by UTF-8 lines, each ending in CR LF.
 * WriteManifest writes the bytes into a version folder under a WaitBudget. The write tests use the
 * FakePlatform's capped writes, zero-length writes, free space, attributes and held-open files to
 * show that a failed write leaves the old manifest as it was and no other file, and that no handle
 * stays open.
 */
#include "registration/output.h"

#include <gtest/gtest.h>

#include "registration/manifest.h"
#include "tests/fake_platform.h"
#include "tests/test_util.h"

namespace registration {
namespace {

// The folder every write test targets; kFile is the manifest name inside it.
const std::u16string kFolder = u"C:\\Addins\\2022";
const std::u16string kFile = kFolder + u"\\ExportToKorvane.addin";
const std::string kBom = "\xEF\xBB\xBF";

// A text's lines, and the manifest's bytes they become: each kind of break
// ends one line, and every line ends in CR LF; the text in UTF-8.
TEST(ManifestBytes, EachKindOfBreakEndsOneLineAndTheTextIsUtf8) {
  struct Case {
    std::u16string text;
    std::vector<std::u16string> lines;
    std::string bytes;
  };
  const Case cases[] = {
      {u"", {}, ""},
      {u"a", {u"a"}, "a\r\n"},
      {u"a\r\nb", {u"a", u"b"}, "a\r\nb\r\n"},
      {u"a\nb", {u"a", u"b"}, "a\r\nb\r\n"},
      {u"a\rb", {u"a", u"b"}, "a\r\nb\r\n"},
      {u"a\n\rb", {u"a", u"", u"b"}, "a\r\n\r\nb\r\n"},
      {u"a\r\rb", {u"a", u"", u"b"}, "a\r\n\r\nb\r\n"},
      {u"a\n\nb", {u"a", u"", u"b"}, "a\r\n\r\nb\r\n"},
      {u"a\r\n", {u"a"}, "a\r\n"},
      {u"a\r\n\r\n", {u"a", u""}, "a\r\n\r\n"},
      {u"\n", {u""}, "\r\n"},
      {u" a \t", {u" a \t"}, " a \t\r\n"},
      {u"caf\u00E9 \u20AC", {u"caf\u00E9 \u20AC"}, "caf\xC3\xA9 \xE2\x82\xAC\r\n"},
      {u"\U0001F600", {u"\U0001F600"}, "\xF0\x9F\x98\x80\r\n"},
      {u"x\xD800y\xDC00", {u"x\xD800y\xDC00"}, "x\xEF\xBF\xBDy\xEF\xBF\xBD\r\n"},
  };
  // wSL starts with a stale line and is reused across cases. Each case expecting exactly its own
  // lines shows SplitLines replaces the contents rather than appending.
  std::vector<std::u16string> wSL = {u"left over"};
  for (const Case& c : cases) {
    SCOPED_TRACE(N(c.text));
    SplitLines(c.text, wSL);
    EXPECT_EQ(wSL, c.lines);
    // The lines just split are passed along with the text. Empty text gives no lines and only the
    // mark; "a\r\n" gives one line, so a final break adds no empty line; lone surrogates become
    // the three bytes of U+FFFD.
    EXPECT_EQ(ManifestBytes(c.text, wSL), kBom + c.bytes);
  }
}

class WriteManifestTest : public testing::Test {
 protected:
  // Every fixture write starts with kFolder present; WriteTo lets a test aim at a machine of its
  // own.
  WriteManifestTest() { os.AddFolder(kFolder); }
  bool Write(const std::u16string& text) { return WriteTo(os, text); }
  bool WriteTo(fake::FakePlatform& machine, const std::u16string& text) {
    WaitBudget budget;
    // Each write gets a fresh WaitBudget, and done() tells whether the manifest was fully written.
    return WriteManifest(machine, budget, VersionFolder{kFolder, 0, {}, {}}, ManifestBytes(text, wSL)).done();
  }

  fake::FakePlatform os;
  std::vector<std::u16string> wSL;
};

TEST_F(WriteManifestTest, WritesTheMarkThenUtf8LinesEachEndingInCrLf) {
  const std::u16string manifest =
      FillAssemblyPath(FillManifestBase(u"C:\\i.png", u"Text", u"Desc"), u"C:\\K.dll", 2022);
  ASSERT_TRUE(Write(manifest));
  const std::string bytes = os.Read(kFile);
  EXPECT_EQ(bytes, kBom + N(manifest) + "\r\n");
  // After the 3-byte mark come the 38 characters of the XML declaration.
  EXPECT_EQ(bytes.substr(3, 38), "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
  EXPECT_EQ(bytes.substr(bytes.size() - 16), "</RevitAddIns>\r\n");
  // The mark, the 14 lines and 14 times CR LF, nothing else.
  EXPECT_EQ(bytes.size(), 3 + (N(manifest).size() - 13 * 2) + 14 * 2);
  // Zero open files means the handle was closed after writing.
  EXPECT_EQ(os.open_files(), 0);
}

TEST_F(WriteManifestTest, ReplacesALongerManifestAndTouchesNothingElse) {
  // The old file is 5000 bytes and the new one 6; reading back exactly the new bytes shows no tail
  // of the old one is left.
  os.AddFile(kFile, std::string(5000, 'x'));
  os.AddFile(kFolder + u"\\Other.addin", "other");
  ASSERT_TRUE(Write(u"new"));
  EXPECT_EQ(os.Read(kFile), kBom + "new\r\n");
  EXPECT_EQ(os.Read(kFolder + u"\\Other.addin"), "other");
}

TEST_F(WriteManifestTest, AManifestThatCannotBeOpenedIsLeftAsItWas) {
  const uint32_t refused[] = {platform::kAttrReadOnly, platform::kAttrHidden, platform::kAttrSystem, 0};
  for (uint32_t attributes : refused) {
    SCOPED_TRACE(attributes);
    fake::FakePlatform machine;
    machine.AddFile(kFile, "old", attributes);
    if (attributes == 0) machine.HoldOpen(kFile);
    EXPECT_FALSE(WriteTo(machine, u"new"));
    EXPECT_EQ(machine.Read(kFile), "old");
    EXPECT_EQ(machine.Files(), std::vector<std::u16string>{kFile});
  }
  fake::FakePlatform folder;
  // A folder at the manifest's path makes the write fail without creating any file.
  folder.AddFolder(kFile);
  EXPECT_FALSE(WriteTo(folder, u"new"));
  EXPECT_TRUE(folder.Files().empty());
  fake::FakePlatform no_folder;
  // A missing version folder is not created by the write.
  EXPECT_FALSE(WriteTo(no_folder, u"new"));
  EXPECT_FALSE(no_folder.Exists(kFolder));
}

TEST_F(WriteManifestTest, ShortWritesGoOnWithTheRest) {
  // With write_cap 2 each write takes at most two bytes, so the 9 bytes need several writes, and
  // all must arrive in order.
  os.write_cap = 2;
  ASSERT_TRUE(Write(u"hello"));
  EXPECT_EQ(os.Read(kFile), kBom + "hello\r\n");
}

TEST_F(WriteManifestTest, AFirstWriteThatTakesNothingIsTriedOnceMore) {
  struct Case {
    std::set<int> zero_writes;
    bool written;
  };
  // Two bytes a write: writes 1 and 2 carry the mark, 3 to 5 the text.
  const Case cases[] = {
      {{1}, true},        // the mark's first write, retried
      {{3}, true},        // the text's first write, retried
      {{1, 2}, false},    // the retry takes nothing too
      {{4}, false},       // a later write of the text
      {{2}, false},       // the mark's second write, after it took two bytes
  };
  for (const Case& c : cases) {
    // Cases are told apart in the trace by their first empty write.
    SCOPED_TRACE(*c.zero_writes.begin());
    fake::FakePlatform machine;
    machine.AddFolder(kFolder);
    machine.write_cap = 2;
    machine.zero_writes = c.zero_writes;
    EXPECT_EQ(WriteTo(machine, u"abc"), c.written);
    EXPECT_EQ(machine.Exists(kFile), c.written);
    if (c.written) {
      EXPECT_EQ(machine.Read(kFile), kBom + "abc\r\n");
    }
    EXPECT_EQ(machine.open_files(), 0);
  }
}

TEST_F(WriteManifestTest, AFullDiskMidwayKeepsTheOldManifestAndLeavesNoOtherFile) {
  os.AddFile(kFile, "old manifest");
  // With 10 bytes free, the mark and 100 characters don't fit, so the write fails midway. The old
  // manifest must still be intact and no other file left.
  os.disk_free = 10;
  EXPECT_FALSE(Write(std::u16string(100, u'x')));
  EXPECT_EQ(os.Read(kFile), "old manifest");
  EXPECT_EQ(os.Files(), std::vector<std::u16string>{kFile});
  EXPECT_EQ(os.open_files(), 0);
}

TEST_F(WriteManifestTest, ALeftoverOfAKilledRunBlocksNothingWhateverItsAttributes) {
  // The name the fake's first random number gives, and the one earlier
  // versions used: a killed run may have left either.
  fake::FakePlatform probe;
  const std::u16string first = probe.Random() == 0x5DEECE66Dull + 11 ? u"Korvane-5deece678.tmp" : u"";
  for (const std::u16string& leftover : {first, std::u16string(u"ExportToKorvane.tmp")}) {
    for (uint32_t attributes : {0u, platform::kAttrReadOnly, platform::kAttrHidden, platform::kAttrSystem, 0x80u}) {
      SCOPED_TRACE(N(leftover) + " " + std::to_string(attributes));
      fake::FakePlatform machine;
      machine.AddFile(kFile, "old manifest");
      machine.AddFile(kFolder + u"\\" + leftover, "half a manifest", attributes & 0x7);
      if (attributes == 0x80) machine.HoldOpen(kFolder + u"\\" + leftover);
      EXPECT_TRUE(WriteTo(machine, u"new"));
      EXPECT_EQ(machine.Read(kFile), kBom + "new\r\n");
      // The leftover is neither read, overwritten nor removed, so exactly two files remain.
      EXPECT_EQ(machine.Read(kFolder + u"\\" + leftover), "half a manifest");
      EXPECT_EQ(machine.Files().size(), 2u);
      // No sleep was taken, so the write never waited because of the leftover.
      EXPECT_TRUE(machine.sleeps.empty());
    }
  }
}

}  // namespace
}  // namespace registration
