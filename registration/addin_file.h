// What an .addin file says of the add-ins it registers, read as Revit's XML
// reader reads it (a conformant XML 1.0 reader), so that a manifest is known
// by the add-in's identity whatever the file's name, and this add-in's
// element can be taken out of a file it shares with others.
#ifndef KORVANE_REGISTRATION_ADDIN_FILE_H_
#define KORVANE_REGISTRATION_ADDIN_FILE_H_

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace registration {

// The identity of this add-in, the ClientId of the manifest's template.
constexpr char16_t c_ClientId[] = u"5b8e2c71-9d4a-4e63-b0f2-7a1c36d9e845";
// Its class: an element with the id and another class is another product
// that took the same id.
constexpr char16_t c_FullClassName[] = u"Kestrun.Command";

// Larger files are not read: no manifest is anywhere near this size.
constexpr size_t c_MaxAddinFileBytes = 1 << 20;

// One AddIn element directly below the root, in document order.
struct AddInElement {
  std::u16string id;          // its ClientId, or else its AddInId, as the text reads
  std::u16string class_name;  // its FullClassName, blanks around it dropped
  std::u16string assembly;    // its Assembly, the same
  // The bytes it takes in the file: the element, with its whole line where
  // it stands alone on one.
  size_t from = 0, to = 0;
};

// Nothing when Revit can't read the file: over the size bound, in an
// encoding it doesn't know or with bytes that encoding doesn't have, not
// well-formed XML 1.0, a document type, or a root other than RevitAddIns.
// Encodings: the byte-order marks of UTF-8, UTF-16 LE and BE (and UTF-16
// told by its first characters), else the declared one of utf-8 (utf8),
// windows-1252, iso-8859-1 and us-ascii, else UTF-8.
std::optional<std::vector<AddInElement>> ReadAddInElements(const std::string& bytes);

// Whether an id is this add-in's, as a GUID reads: ASCII case ignored, with
// or without hyphens, in braces or parentheses or none, XML's blanks around.
bool IsOurId(const std::u16string& id);

// What a file is to this add-in.
struct AddinFile {
  enum class Kind {
    kUnreadable,  // Revit can't read it: it registers nothing
    kForeign,     // a manifest of other add-ins only
    kOurs,        // every AddIn element in it is this add-in's
    kShared,      // this add-in's element beside other add-ins'
    kConflict,    // another product holding this add-in's id
  };
  Kind kind = Kind::kUnreadable;
  std::u16string conflicting_class;  // kConflict: the other product's class
  std::string without_ours;          // kShared: the bytes with this add-in's elements taken out
};

AddinFile ReadAddinFile(const std::string& bytes);

}  // namespace registration

#endif  // KORVANE_REGISTRATION_ADDIN_FILE_H_
