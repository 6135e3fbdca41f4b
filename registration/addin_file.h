// What an .addin file says of the add-in it registers: read with a small,
// strict XML reader, so that a manifest is known by the add-in's identity
// (its ClientId) whatever the file's name.
#ifndef KORVANE_REGISTRATION_ADDIN_FILE_H_
#define KORVANE_REGISTRATION_ADDIN_FILE_H_

#include <cstddef>
#include <optional>
#include <string>

namespace registration {

// The identity of this add-in, the ClientId of the manifest's template.
constexpr char16_t c_ClientId[] = u"5b8e2c71-9d4a-4e63-b0f2-7a1c36d9e845";

// Larger files are not read: no manifest is anywhere near this size.
constexpr size_t c_MaxAddinFileBytes = 1 << 20;

// An AddIn element of this add-in in a manifest, and the assembly it names.
struct OurAddIn {
  std::u16string assembly;
};

// What a file holds: nothing when it is no well-formed manifest (UTF-8,
// with or without a byte-order mark, a root RevitAddIns) or holds no AddIn
// element whose ClientId or AddInId is this add-in's (ASCII case ignored,
// braces or none); else this add-in's element.
std::optional<OurAddIn> ReadOurAddIn(const std::string& bytes);

// Whether a manifest parses at all, whatever add-in it holds.
bool IsManifest(const std::string& bytes);

}  // namespace registration

#endif  // KORVANE_REGISTRATION_ADDIN_FILE_H_
