// The reader of .addin files, which elevated runs use on files any user may
// write: it never fails on any input; what it takes for this add-in's
// manifest an independent parser reads as well-formed XML; and every
// manifest the programs make, whatever their values, reads as this
// add-in's.
#include <libxml/parser.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/unicode.h"
#include "registration/addin_file.h"
#include "registration/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (registration::ReadOurAddIn(bytes)) {
    xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "m.addin", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) std::abort();
    xmlFreeDoc(doc);
  }
  // The input as three values of a manifest the programs write.
  const std::u16string text = platform::Utf8ToUtf16(bytes);
  const size_t a = text.size() / 3, b = 2 * text.size() / 3;
  const std::u16string base = registration::FillManifestBase(text.substr(0, a), text.substr(a, b - a), u"D");
  const std::u16string manifest = registration::FillAssemblyPath(base, u"C:\\K\\" + text.substr(b), 2024);
  if (!registration::ReadOurAddIn("\xEF\xBB\xBF" + platform::Utf16ToUtf8(manifest))) std::abort();
  return 0;
}
