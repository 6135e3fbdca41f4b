// The reader of .addin files, which elevated runs use on files any user may
// write: it never fails on any input; what it reads an independent parser
// (libxml2) reads as well-formed XML too, in the same encoding, with the
// same AddIn elements and ids; what it leaves of a shared file reads again,
// without this add-in; and every manifest the programs make, whatever their
// values, reads as this add-in's.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/unicode.h"
#include "registration/addin_file.h"
#include "registration/manifest.h"

namespace {

std::string QualifiedName(xmlNodePtr node) {
  std::string name = reinterpret_cast<const char*>(node->name);
  if (node->ns != nullptr && node->ns->prefix != nullptr) {
    name = reinterpret_cast<const char*>(node->ns->prefix) + (":" + name);
  }
  return name;
}

// The text and CDATA directly in an element.
std::string OwnText(xmlNodePtr element) {
  std::string text;
  for (xmlNodePtr n = element->children; n; n = n->next) {
    if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content) {
      text += reinterpret_cast<const char*>(n->content);
    }
  }
  return text;
}

// libxml2 turns line ends into LF; so does this comparison.
std::string Lf(std::string s) {
  for (char& c : s) {
    if (c == '\r') c = '\n';
  }
  return s;
}

struct Seen {
  bool ours;
  std::string class_name, assembly;
};

std::vector<Seen> AddInsOf(xmlDocPtr doc) {
  std::vector<Seen> seen;
  for (xmlNodePtr a = xmlDocGetRootElement(doc)->children; a; a = a->next) {
    if (a->type != XML_ELEMENT_NODE || QualifiedName(a) != "AddIn") continue;
    std::string id, add_in_id, class_name, assembly;
    bool has_id = false, has_add_in_id = false, has_class = false, has_assembly = false;
    for (xmlNodePtr e = a->children; e; e = e->next) {
      if (e->type != XML_ELEMENT_NODE) continue;
      const std::string name = QualifiedName(e);
      if (name == "ClientId" && !has_id) id = OwnText(e), has_id = true;
      if (name == "AddInId" && !has_add_in_id) add_in_id = OwnText(e), has_add_in_id = true;
      if (name == "FullClassName" && !has_class) class_name = OwnText(e), has_class = true;
      if (name == "Assembly" && !has_assembly) assembly = OwnText(e), has_assembly = true;
    }
    seen.push_back(
        {registration::IsOurId(platform::Utf8ToUtf16(has_id ? id : add_in_id)), Lf(class_name), Lf(assembly)});
  }
  return seen;
}

std::string Trimmed(std::string s) {
  const char* blanks = " \t\r\n";
  s.erase(0, s.find_first_not_of(blanks));
  s.erase(s.find_last_not_of(blanks) + 1);
  return s;
}

void Compare(const std::string& bytes) {
  const std::optional<std::vector<registration::AddInElement>> ours = registration::ReadAddInElements(bytes);
  if (!ours) return;
  xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "m.addin", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) std::abort();  // read, and not well-formed
  const std::vector<Seen> theirs = AddInsOf(doc);
  xmlFreeDoc(doc);
  if (theirs.size() != ours->size()) std::abort();
  for (size_t i = 0; i < theirs.size(); ++i) {
    const registration::AddInElement& element = (*ours)[i];
    if (registration::IsOurId(element.id) != theirs[i].ours) std::abort();
    if (Lf(platform::Utf16ToUtf8(element.class_name)) != Trimmed(theirs[i].class_name)) std::abort();
    if (Lf(platform::Utf16ToUtf8(element.assembly)) != Trimmed(theirs[i].assembly)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Compare(bytes);
  const registration::AddinFile file = registration::ReadAddinFile(bytes);
  if (file.kind == registration::AddinFile::Kind::kShared) {
    if (registration::ReadAddinFile(file.without_ours).kind != registration::AddinFile::Kind::kForeign) std::abort();
    Compare(file.without_ours);
  }
  // The input as three values of a manifest the programs write.
  const std::u16string text = platform::Utf8ToUtf16(bytes);
  const size_t a = text.size() / 3, b = 2 * text.size() / 3;
  const std::u16string base = registration::FillManifestBase(text.substr(0, a), text.substr(a, b - a), u"D");
  const std::u16string manifest = registration::FillAssemblyPath(base, u"C:\\K\\" + text.substr(b), 2024);
  if (registration::ReadAddinFile("\xEF\xBB\xBF" + platform::Utf16ToUtf8(manifest)).kind !=
      registration::AddinFile::Kind::kOurs) {
    std::abort();
  }
  return 0;
}
