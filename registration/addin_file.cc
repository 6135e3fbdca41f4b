#include "registration/addin_file.h"

#include <vector>

#include "platform/unicode.h"

namespace registration {
namespace {

// The parts of a manifest that matter, from one pass over well-formed XML.
struct Parsed {
  bool well_formed = false;
  bool ours = false;
  std::u16string assembly;  // of this add-in's element
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == ':' || (static_cast<unsigned char>(c) >= 0x80);
}

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether an id is this add-in's: the GUID, ASCII case ignored, with or
// without braces, no blanks around it but XML's own.
bool IsOurId(std::string id) {
  size_t from = 0, to = id.size();
  while (from < to && IsSpace(id[from])) ++from;
  while (to > from && IsSpace(id[to - 1])) --to;
  id = id.substr(from, to - from);
  if (id.size() >= 2 && id.front() == '{' && id.back() == '}') id = id.substr(1, id.size() - 2);
  const std::string ours = platform::Utf16ToUtf8(c_ClientId);
  if (id.size() != ours.size()) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    if (FoldAscii(id[i]) != ours[i]) return false;
  }
  return true;
}

// Appends the character a reference stands for; false when it is none.
bool AppendReference(const std::string& name, std::string& out) {
  if (name == "lt") out += '<';
  else if (name == "gt") out += '>';
  else if (name == "amp") out += '&';
  else if (name == "quot") out += '"';
  else if (name == "apos") out += '\'';
  else if (name.size() > 1 && name[0] == '#') {
    const bool hex = name[1] == 'x';
    const std::string digits = name.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8) return false;
    unsigned long code = 0;
    for (char c : digits) {
      const int d = c >= '0' && c <= '9' ? c - '0'
                    : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                  : -1;
      if (d < 0) return false;
      code = code * (hex ? 16 : 10) + static_cast<unsigned long>(d);
    }
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    std::u16string one;
    if (code >= 0x10000) {
      one.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
      one.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      one.push_back(static_cast<char16_t>(code));
    }
    out += platform::Utf16ToUtf8(one);
  } else {
    return false;
  }
  return true;
}

class Reader {
 public:
  // Deeper than any manifest: a bound for the recursion.
  static constexpr size_t kMaxDepth = 32;

  explicit Reader(const std::string& text) : s_(text) {}

  Parsed Read() {
    Parsed parsed;
    if (s_.compare(0, 3, "\xEF\xBB\xBF") == 0) at_ = 3;
    if (!Prolog() || !Element(parsed) || !Misc()) return parsed;
    parsed.well_formed = at_ == s_.size() && stack_.empty();
    if (!parsed.well_formed) parsed.ours = false;
    return parsed;
  }

 private:
  bool Starts(const char* word) const { return s_.compare(at_, std::char_traits<char>::length(word), word) == 0; }

  void Spaces() {
    while (at_ < s_.size() && IsSpace(s_[at_])) ++at_;
  }

  // Comments and processing instructions between the parts; no DOCTYPE.
  bool Misc() {
    for (;;) {
      Spaces();
      if (Starts("<!--")) {
        const size_t end = s_.find("-->", at_ + 4);
        if (end == std::string::npos) return false;
        at_ = end + 3;
      } else if (Starts("<?")) {
        const size_t end = s_.find("?>", at_ + 2);
        if (end == std::string::npos) return false;
        at_ = end + 2;
      } else {
        return true;
      }
    }
  }

  bool Prolog() { return Misc() && at_ < s_.size() && s_[at_] == '<' && !Starts("<!"); }

  std::string Name() {
    const size_t from = at_;
    while (at_ < s_.size() && IsNameChar(s_[at_])) ++at_;
    return s_.substr(from, at_ - from);
  }

  // Character data up to the next "<", references resolved.
  bool Text(std::string& out) {
    while (at_ < s_.size() && s_[at_] != '<') {
      if (s_[at_] == '&') {
        const size_t end = s_.find(';', at_);
        if (end == std::string::npos || !AppendReference(s_.substr(at_ + 1, end - at_ - 1), out)) return false;
        at_ = end + 1;
      } else {
        out += s_[at_++];
      }
    }
    return true;
  }

  bool Attributes() {
    for (;;) {
      const size_t before = at_;
      Spaces();
      if (at_ >= s_.size()) return false;
      if (s_[at_] == '>' || s_[at_] == '/') return true;
      if (at_ == before) return false;  // a blank must come before each
      if (Name().empty()) return false;
      Spaces();
      if (at_ >= s_.size() || s_[at_++] != '=') return false;
      Spaces();
      if (at_ >= s_.size() || (s_[at_] != '"' && s_[at_] != '\'')) return false;
      const char quote = s_[at_++];
      const size_t end = s_.find(quote, at_);
      if (end == std::string::npos || s_.find('<', at_) < end) return false;
      at_ = end + 1;
    }
  }

  // One element with all it holds; what matters of it goes to `parsed`.
  bool Element(Parsed& parsed) {
    if (at_ >= s_.size() || s_[at_] != '<') return false;
    ++at_;
    const std::string name = Name();
    if (name.empty() || !Attributes()) return false;
    // The root must be RevitAddIns; AddIn elements directly below it.
    if (stack_.empty() && name != "RevitAddIns") return false;
    if (stack_.size() >= kMaxDepth) return false;
    stack_.push_back(name);
    if (Starts("/>")) {
      at_ += 2;
      stack_.pop_back();
      return true;
    }
    ++at_;  // ">"
    const bool add_in = stack_.size() == 2 && name == "AddIn";
    std::string id, assembly;  // of this AddIn element
    for (;;) {
      std::string text;
      if (!Text(text)) return false;
      if (stack_.size() == 3 && (name == "ClientId" || name == "AddInId")) id_ += text;
      if (stack_.size() == 3 && name == "Assembly") assembly_ += text;
      if (at_ >= s_.size()) return false;
      if (Starts("<!--")) {
        if (!Misc()) return false;
        continue;
      }
      if (Starts("<![CDATA[")) {
        const size_t end = s_.find("]]>", at_);
        if (end == std::string::npos) return false;
        at_ = end + 3;
        continue;
      }
      if (Starts("<?") || Starts("<!")) return false;
      if (Starts("</")) break;
      if (add_in) {
        id_.clear();
        assembly_.clear();
      }
      const size_t depth = stack_.size();
      if (!Element(parsed)) return false;
      if (add_in && depth == 2) {
        if (!id_.empty()) id = id_;
        if (!assembly_.empty()) assembly = assembly_;
      }
    }
    at_ += 2;
    if (Name() != name) return false;
    Spaces();
    if (at_ >= s_.size() || s_[at_++] != '>') return false;
    stack_.pop_back();
    if (add_in && IsOurId(id) && !parsed.ours) {
      parsed.ours = true;
      parsed.assembly = platform::Utf8ToUtf16(assembly);
    }
    return true;
  }

  const std::string& s_;
  size_t at_ = 0;
  std::vector<std::string> stack_;
  std::string id_, assembly_;  // of the AddIn element's child just read
};

}  // namespace

std::optional<OurAddIn> ReadOurAddIn(const std::string& bytes) {
  if (bytes.size() > c_MaxAddinFileBytes) return std::nullopt;
  const Parsed parsed = Reader(bytes).Read();
  if (!parsed.well_formed || !parsed.ours) return std::nullopt;
  return OurAddIn{parsed.assembly};
}

bool IsManifest(const std::string& bytes) {
  return bytes.size() <= c_MaxAddinFileBytes && Reader(bytes).Read().well_formed;
}

}  // namespace registration
