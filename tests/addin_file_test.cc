// .addin files read as Revit reads them, whoever wrote them: the add-in is
// known in every encoding Revit knows, and only its own element of a file
// that registers other add-ins is ever changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registration/addin_file.h"
#include "registration/constants.h"
#include "registration/run.h"
#include "tests/fake_platform.h"
#include "tests/test_util.h"

namespace registration {
namespace {

// The id the cases treat as this add-in's: with class Kestrun.Command, an element holding it reads
// as kOurs.
const std::string kOurId = "5b8e2c71-9d4a-4e63-b0f2-7a1c36d9e845";
// An id the reader never takes for ours. A file with only such elements is kForeign; beside ours
// it is kShared.
const std::string kTheirId = "0f0e0d0c-0b0a-4909-8807-060504030201";

// Builds one AddIn element. The id goes in raw, so cases can pass CDATA, character references or
// blanks, and id_element lets a case use AddInId instead of ClientId.
std::string Element(const std::string& id, const std::string& class_name, const std::string& id_element = "ClientId") {
  return "<AddIn Type=\"Command\"><Assembly>C:\\Old\\Kestrun2024.dll</Assembly><" + id_element + ">" + id + "</" +
         id_element + "><FullClassName>" + class_name + "</FullClassName></AddIn>";
}
const std::string kOurs = Element(kOurId, "Kestrun.Command");
const std::string kTheirs = Element(kTheirId, "Other.Command");
// Ends in CR LF, matching File's line layout; cases that test an encoding pass their own
// declaration instead.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

// A manifest of these elements, each on a line of its own.
std::string File(const std::vector<std::string>& elements, const std::string& declaration = kDeclaration) {
  std::string text = declaration + "<RevitAddIns>\r\n";
  for (const std::string& element : elements) text += "  " + element + "\r\n";
  return text + "</RevitAddIns>\r\n";
}

// UTF-8 text as UTF-16 bytes with their mark.
std::string Utf16(const std::string& utf8, bool big_endian) {
  // The byte-order mark comes first: FE FF for big-endian, FF FE for little-endian.
  std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t c : U(utf8)) {
    // Each UTF-16 unit of the converted text is split into its two bytes, high byte first only
    // when big_endian is set.
    const char low = static_cast<char>(c & 0xFF), high = static_cast<char>(c >> 8);
    bytes += big_endian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

// `part` must occur in `text`: with npos, erase throws std::out_of_range.
std::string Without(std::string text, const std::string& part) { return text.erase(text.find(part), part.size()); }

using Kind = AddinFile::Kind;

TEST(AddinFile, ReadsWhatRevitReadsAndNothingElse) {
  struct Case {
    const char* name;
    std::string bytes;
    Kind kind;
  };
  // Opens 100 nested elements below the root for the "too deep" case.
  std::string deep = "<RevitAddIns>";
  for (int i = 0; i < 100; ++i) deep += "<a>";
  // Offset 22 falls just after `<AddIn Type="Command">`. The inserted Text element holds bytes
  // 0xE9 and 0x80, which are not valid UTF-8, so they read only under the windows-1252
  // declaration.
  const std::string windows1252 = File({Element(kOurId, "Kestrun.Command").insert(22, "<Text>Caf\xE9 \x80</Text>")},
                                       "<?xml version=\"1.0\" encoding=\"windows-1252\"?>");
  // Each case pairs raw file bytes with the Kind ReadAddinFile must report. The UTF-16 LE case
  // keeps its utf-8 declaration, and the substr(2) case drops the mark, so the encoding must come
  // from the first characters alone.
  const Case cases[] = {
      {"UTF-8 with a mark", "\xEF\xBB\xBF" + File({kOurs}), Kind::kOurs},
      {"UTF-8 without a mark", File({kOurs}), Kind::kOurs},
      {"no declaration", File({kOurs}, ""), Kind::kOurs},
      {"UTF-16 LE, declared utf-8 as a re-encoding tool leaves it", Utf16(File({kOurs}), false), Kind::kOurs},
      {"UTF-16 BE", Utf16(File({kOurs}, "<?xml version=\"1.0\" encoding=\"UTF-16\"?>"), true), Kind::kOurs},
      {"UTF-16 LE told by its first characters", Utf16(File({kOurs}, "<?xml version='1.0' encoding='utf-16'?>"), false).substr(2),
       Kind::kOurs},
      {"windows-1252 with non-ASCII text", windows1252, Kind::kOurs},
      {"windows-1252 read as UTF-8 it is not", Without(windows1252, " encoding=\"windows-1252\""), Kind::kUnreadable},
      {"utf8", File({kOurs}, "<?xml version=\"1.0\" encoding=\"utf8\"?>"), Kind::kOurs},
      {"iso-8859-1", File({kOurs}, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>") + "<!-- \xFF -->", Kind::kOurs},
      {"us-ascii", File({kOurs}, "<?xml version=\"1.0\" encoding=\"us-ascii\"?>"), Kind::kOurs},
      {"us-ascii with a byte it doesn't have", File({kOurs}, "<?xml version=\"1.0\" encoding=\"us-ascii\"?>") + "<!--\xE9-->",
       Kind::kUnreadable},
      {"an encoding not known", File({kOurs}, "<?xml version=\"1.0\" encoding=\"ebcdic-cp-us\"?>"), Kind::kUnreadable},
      {"utf-16 declared without a mark", File({kOurs}, "<?xml version=\"1.0\" encoding=\"utf-16\"?>"), Kind::kUnreadable},
      {"a UTF-8 mark declared windows-1252", "\xEF\xBB\xBF" + windows1252, Kind::kUnreadable},
      {"UTF-16 with a lone surrogate", Utf16(File({kOurs}), false) + std::string("<\0\0\xD8", 4), Kind::kUnreadable},
      {"the id in CDATA", File({Element("<![CDATA[" + kOurId + "]]>", "Kestrun.Command")}), Kind::kOurs},
      {"the id as character references", File({Element("&#x35;b8e2c71-9d4a-4e63-b0f2-7a1c36d9e84&#53;", "Kestrun.Command")}),
       Kind::kOurs},
      {"the id in braces, upper case", File({Element("{5B8E2C71-9D4A-4E63-B0F2-7A1C36D9E845}", "Kestrun.Command")}),
       Kind::kOurs},
      {"the id without hyphens", File({Element("5b8e2c719d4a4e63b0f27a1c36d9e845", "Kestrun.Command")}), Kind::kOurs},
      {"the id with blanks around", File({Element(" \r\n" + kOurId + "\t", "Kestrun.Command")}), Kind::kOurs},
      {"as AddInId", File({Element(kOurId, "Kestrun.Command", "AddInId")}), Kind::kOurs},
      {"one brace", File({Element("{" + kOurId, "Kestrun.Command")}), Kind::kForeign},
      {"hyphens out of place", File({Element("5b8e2c719-d4a-4e63-b0f2-7a1c36d9e845", "Kestrun.Command")}), Kind::kForeign},
      {"another id", File({kTheirs}), Kind::kForeign},
      {"the id only in a comment", File({"<!-- " + kOurs + " -->", kTheirs}), Kind::kForeign},
      {"the id below another element", "<RevitAddIns><Other>" + kOurs + "</Other></RevitAddIns>", Kind::kForeign},
      {"ours beside theirs", File({kTheirs, kOurs}), Kind::kShared},
      {"our id for another class", File({Element(kOurId, "Vendor.Addin")}), Kind::kConflict},
      {"our id without a class", File({"<AddIn><ClientId>" + kOurId + "</ClientId></AddIn>"}), Kind::kConflict},
      {"a forbidden character reference", "<RevitAddIns>&#1;" + kOurs + "</RevitAddIns>", Kind::kUnreadable},
      {"a forbidden reference in an attribute", "<RevitAddIns a='&#x1;'>" + kOurs + "</RevitAddIns>", Kind::kUnreadable},
      {"a reference to a non-character", File({Element(kOurId + "&#xFFFE;", "Kestrun.Command")}), Kind::kUnreadable},
      {"an entity no document declares", File({Element(kOurId + "&nbsp;", "Kestrun.Command")}), Kind::kUnreadable},
      {"a broken tag", Without(File({kOurs}), "</Assembly>"), Kind::kUnreadable},
      {"a second root element", File({kOurs}) + "<RevitAddIns/>", Kind::kUnreadable},
      {"another root", "<Other>" + kOurs + "</Other>", Kind::kUnreadable},
      {"a document type", "<!DOCTYPE RevitAddIns>" + File({kOurs}, ""), Kind::kUnreadable},
      {"an attribute twice", "<RevitAddIns a='1' b='2' a='3'>" + kOurs + "</RevitAddIns>", Kind::kUnreadable},
      {"\"--\" in a comment", File({kOurs}) + "<!-- a -- b -->", Kind::kUnreadable},
      {"a control character", File({kOurs}) + "\x01", Kind::kUnreadable},
      {"a declaration of version 1.1", File({kOurs}, "<?xml version=\"1.1\"?>"), Kind::kUnreadable},
      {"a declaration not at the start", "\r\n" + File({kOurs}), Kind::kUnreadable},
      {"\"]]>\" in text", "<RevitAddIns>a]]>b" + kOurs + "</RevitAddIns>", Kind::kUnreadable},
      {"empty", "", Kind::kUnreadable},
      {"too deep", deep, Kind::kUnreadable},
      {"larger than any manifest", File({kOurs}) + std::string(c_MaxAddinFileBytes, ' '), Kind::kUnreadable},
  };
  // SCOPED_TRACE tags any failure with the case name. Kinds are compared as ints so gtest can
  // print the enum's value.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<int>(ReadAddinFile(c.bytes).kind), static_cast<int>(c.kind));
  }
}

// Every case here must read as kShared. The bytes left once our element is taken out must match
// exactly, including blanks, line ends, declaration and encoding.
TEST(AddinFile, OnlyOurElementIsTakenOutOfASharedFileWhateverItsShape) {
  const std::string settings =
      "<ManifestSettings>\r\n    <ClassLoaderAddInContext>Dedicated</ClassLoaderAddInContext>\r\n  </ManifestSettings>";
  struct Case {
    const char* name;
    std::string bytes;
    std::string without_ours;
  };
  // The declaration says utf-16 and ends in LF. The BE case encodes this text with a mark, so the
  // rewrite must keep both the encoding and the mark.
  const std::string utf16 = File({kTheirs, kOurs}, "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n");
  const Case cases[] = {
      {"ours first", File({kOurs, kTheirs}), File({kTheirs})},
      {"ours last", File({kTheirs, kOurs}), File({kTheirs})},
      {"ours in the middle", File({kTheirs, kOurs, kTheirs}), File({kTheirs, kTheirs})},
      {"ours twice", File({kOurs, kTheirs, kOurs}), File({kTheirs})},
      {"with ManifestSettings", File({settings, kOurs, kTheirs}), File({settings, kTheirs})},
      {"on one line with theirs", "<RevitAddIns>" + kTheirs + " " + kOurs + "</RevitAddIns>",
       "<RevitAddIns>" + kTheirs + " </RevitAddIns>"},
      {"LF line ends and tabs", "<RevitAddIns>\n\t" + kOurs + "\n\t" + kTheirs + "\n</RevitAddIns>",
       "<RevitAddIns>\n\t" + kTheirs + "\n</RevitAddIns>"},
      {"UTF-16 BE with its mark", Utf16(utf16, true), Utf16(File({kTheirs}, "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n"), true)},
  };
  // Reading the rewritten bytes again must give kForeign: a single pass takes out every element of
  // ours, as the "ours twice" case needs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AddinFile file = ReadAddinFile(c.bytes);
    ASSERT_EQ(static_cast<int>(file.kind), static_cast<int>(Kind::kShared));
    EXPECT_EQ(file.without_ours, c.without_ours);
    EXPECT_EQ(static_cast<int>(ReadAddinFile(file.without_ours).kind), static_cast<int>(Kind::kForeign));
  }
}

// Every shape of manifest that may lie in a version folder, run through the
// registration, the check and the removal on one machine each.
TEST(AddinFile, EachShapeThroughTheRegistrationTheCheckAndTheRemoval) {
  // What the folder's Vendor.addin holds: a plain copy of ours, ours beside another add-in, our id
  // for another class, or nothing the reader takes as ours.
  enum class Is { kCopy, kShared, kConflict, kNotOurs };
  struct Case {
    const char* name;
    std::string bytes;
    Is is;
    // Only kShared cases set this: the file expected once our element is gone.
    std::string without_ours = {};  // kShared
  };
  const std::string settings = "<ManifestSettings><ClassLoaderAddInContext>Dedicated</ClassLoaderAddInContext></ManifestSettings>";
  const Case cases[] = {
      {"UTF-8 with a mark", "\xEF\xBB\xBF" + File({kOurs}), Is::kCopy},
      {"UTF-8 without a mark", File({kOurs}), Is::kCopy},
      {"UTF-16 LE", Utf16(File({kOurs}), false), Is::kCopy},
      {"UTF-16 BE", Utf16(File({kOurs}), true), Is::kCopy},
      {"windows-1252 with non-ASCII text",
       File({kOurs}, "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<!-- \xC9t\xE9 \x80 -->\r\n"), Is::kCopy},
      {"utf8", File({kOurs}, "<?xml version=\"1.0\" encoding=\"utf8\"?>"), Is::kCopy},
      {"the id in CDATA", File({Element("<![CDATA[" + kOurId + "]]>", "Kestrun.Command")}), Is::kCopy},
      {"the id as character references", File({Element("&#53;b8e2c71-9d4a-4e63-b0f2-7a1c36d9e845", "Kestrun.Command")}),
       Is::kCopy},
      {"shared, ours first", "\xEF\xBB\xBF" + File({kOurs, kTheirs}), Is::kShared, "\xEF\xBB\xBF" + File({kTheirs})},
      {"shared, ours last", File({kTheirs, kOurs}), Is::kShared, File({kTheirs})},
      {"shared, ours in the middle", File({kTheirs, kOurs, kTheirs}), Is::kShared, File({kTheirs, kTheirs})},
      {"shared, with ManifestSettings", File({settings, kOurs, kTheirs}), Is::kShared, File({settings, kTheirs})},
      {"shared, UTF-16 LE", Utf16(File({kTheirs, kOurs}), false), Is::kShared, Utf16(File({kTheirs}), false)},
      {"another product with our id", File({Element(kOurId, "Vendor.Tools.Addin")}), Is::kConflict},
      {"a forbidden reference", File({Element(kOurId + "&#x1;", "Kestrun.Command")}), Is::kNotOurs},
      {"a broken tag", Without(File({kOurs}), "</ClientId>"), Is::kNotOurs},
      {"a second root element", File({kOurs}) + "<RevitAddIns></RevitAddIns>", Is::kNotOurs},
      {"the id only in a comment", File({"<!--" + kOurs + "-->", kTheirs}), Is::kNotOurs},
  };
  // The version folder whose state the check and the registration report on stdout.
  const std::u16string folder = u"C:\\Users\\user\\AppData\\Roaming\\Autodesk\\Revit\\Addins\\2024";
  // Vendor.addin holds the case's bytes. ExportToKorvane.addin exists after the registration
  // unless a plain copy of ours was already there.
  const std::u16string vendor = folder + u"\\Vendor.addin", own = folder + u"\\ExportToKorvane.addin";
  const std::u16string log = u"C:\\Logs\\k.log";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake machine per case, so no file of one case reaches the next.
    fake::FakePlatform os;
    os.AddFolder(u"C:\\Logs");
    os.AddFile(u"C:\\Setup\\Kestrun2024.dll", "MZ");
    os.AddFile(vendor, c.bytes);
    // Before: the check finds a copy that is not the registration's.
    os.command_line = u"k /check";
    // Before any registration, the check exits with c_CouldNotWriteFile for every shape.
    EXPECT_EQ(Register(os), c_CouldNotWriteFile);
    // The check names the file for a conflict and the folder otherwise: "missing" when nothing
    // reads as ours, "different" for a copy or a shared file.
    const char16_t* before = c.is == Is::kConflict ? u"conflict " : c.is == Is::kNotOurs ? u"missing " : u"different ";
    EXPECT_EQ(os.stdout_text, before + (c.is == Is::kConflict ? vendor : folder) + u"\r\n");

    // The registration logs to a file in the folder added above; its text is searched below.
    os.command_line = u"k /log=" + log;
    const int32_t registered = Register(os);
    // Cleared so that only the check's line is compared.
    os.stdout_text.clear();
    os.command_line = u"k /check";
    const int32_t checked = Register(os);
    // For our id under another class, the registration writes nothing and leaves the vendor file
    // byte for byte. It logs the other class, and the check still reports the conflict.
    if (c.is == Is::kConflict) {
      EXPECT_EQ(registered, c_CouldNotWriteFile);
      EXPECT_FALSE(os.Exists(own));
      EXPECT_EQ(os.Read(vendor), c.bytes);
      EXPECT_NE(os.Read(log).find(N(vendor) + " registers another add-in with this add-in's ClientId (class "
                                  "\"Vendor.Tools.Addin\")"),
                std::string::npos)
          << os.Read(log);
      EXPECT_EQ(checked, c_CouldNotWriteFile);
      EXPECT_EQ(os.stdout_text, u"conflict " + vendor + u"\r\n");
    } else {
      EXPECT_EQ(registered, 0);
      EXPECT_EQ(checked, 0) << N(os.stdout_text);
      EXPECT_EQ(os.stdout_text, u"registered " + folder + u"\r\n");
      // A copy of ours is rewritten under its name; anything else stays.
      EXPECT_EQ(os.Exists(own), c.is != Is::kCopy);
      // A file not read as ours stays untouched, and our own manifest is written beside it.
      if (c.is == Is::kNotOurs) {
        EXPECT_EQ(os.Read(vendor), c.bytes);
      }
      // A shared file loses only our element, and the log says so.
      if (c.is == Is::kShared) {
        EXPECT_EQ(os.Read(vendor), c.without_ours);
        EXPECT_NE(os.Read(log).find("took this add-in's element out of " + N(vendor)), std::string::npos)
            << os.Read(log);
      }
    }

    // The removal with no options, on the same machine after the registration and the check.
    os.command_line = u"k";
    EXPECT_EQ(Unregister(os), 0);
    EXPECT_FALSE(os.Exists(own));
    // A plain copy of ours under another name is removed along with everything else of ours.
    if (c.is == Is::kCopy) {
      EXPECT_FALSE(os.Exists(vendor));
    }
    // The removal leaves the shared file as the registration left it, with the other add-in's
    // element only.
    if (c.is == Is::kShared) {
      EXPECT_EQ(os.Read(vendor), c.without_ours);
    }
    // Neither a conflict nor a file not read as ours is touched, even by the removal.
    if (c.is == Is::kConflict || c.is == Is::kNotOurs) {
      EXPECT_EQ(os.Read(vendor), c.bytes);
    }
  }
}

// One folder holds a UTF-16 LE file with ours beside theirs and a file with our id for another
// class. The removal still exits 0, and the log names each file.
TEST(AddinFile, TheRemovalTakesOurElementOutOfASharedFileAndLeavesAConflict) {
  const std::u16string folder = u"C:\\Users\\user\\AppData\\Roaming\\Autodesk\\Revit\\Addins\\2024";
  fake::FakePlatform os;
  os.AddFolder(u"C:\\Logs");
  const std::string shared = Utf16(File({kOurs, kTheirs}), false);
  const std::string conflict = File({Element(kOurId, "Vendor.Tools.Addin")});
  os.AddFile(folder + u"\\Merged.addin", shared);
  os.AddFile(folder + u"\\Vendor.addin", conflict);
  os.command_line = u"k /log=C:\\Logs\\k.log";
  EXPECT_EQ(Unregister(os), 0);
  // Rewritten as UTF-16 LE with its mark, as it was read.
  EXPECT_EQ(os.Read(folder + u"\\Merged.addin"), Utf16(File({kTheirs}), false));
  EXPECT_EQ(os.Read(folder + u"\\Vendor.addin"), conflict);
  const std::string text = os.Read(u"C:\\Logs\\k.log");
  EXPECT_NE(text.find("removed " + N(folder)), std::string::npos) << text;
  // The conflict file is logged as left, not as removed.
  EXPECT_NE(text.find("left " + N(folder) + "\\Vendor.addin registers another add-in"), std::string::npos) << text;
  // Nothing of ours is left: a second removal has nothing to do.
  EXPECT_EQ(Unregister(os), 0);
  EXPECT_NE(os.Read(u"C:\\Logs\\k.log").find("nothing to remove " + N(folder)), std::string::npos);
}

TEST(AddinFile, ASharedFileChangedWhileTheRunReadsItKeepsTheChange) {
  const std::u16string folder = u"C:\\Users\\user\\AppData\\Roaming\\Autodesk\\Revit\\Addins\\2024";
  const std::u16string merged = folder + u"\\Merged.addin";
  // Another program rewrites the file after every call in turn: whenever
  // its change comes, it is never lost.
  for (int k = 1;; ++k) {
    SCOPED_TRACE(k);
    fake::FakePlatform os;
    os.AddFile(merged, File({kOurs, kTheirs}));
    const std::string theirs = File({kOurs, kTheirs, kTheirs});
    bool raced = false;
    // The racer rewrites the file only if it exists at that moment; `raced` records whether it
    // fired at all.
    os.RaceAfterCall(k, [&] {
      if (!os.Exists(merged)) return;
      os.AddFile(merged, theirs);
      raced = true;
    });
    Unregister(os);
    // The race never fired, so k is past the run's last call and every point has been tried.
    if (!raced) break;
    const std::string after = os.Read(merged);
    // The change came before the read, and only our element went; or the
    // run refused to replace the file; or the change came after the run.
    // Only a change between the last look and the rename itself, which no
    // system lets a program close, is lost.
    if (os.calls().size() > static_cast<size_t>(k) && os.calls()[k] == fake::Call::kRename &&
        after == File({kTheirs})) {
      // The one allowed loss: the call right after the race (index k) was the rename, and the file
      // holds the removal's result.
      continue;
    }
    // Otherwise the racer's change survives. Either it was read and lost only our element, or the
    // file was left as the racer wrote it.
    EXPECT_TRUE(after == File({kTheirs, kTheirs}) || after == theirs) << after;
  }
}

}  // namespace
}  // namespace registration
