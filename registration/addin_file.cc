#include "registration/addin_file.h"

#include <cstdint>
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

// Whether the bytes are UTF-8 of XML characters only: no control character
// but tab, CR and LF, no surrogate, no U+FFFE or U+FFFF, no overlong form.
bool IsXmlUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t code;
    size_t length;
    if (c < 0x80) {
      code = c;
      length = 1;
    } else if ((c & 0xE0) == 0xC0) {
      code = c & 0x1F;
      length = 2;
    } else if ((c & 0xF0) == 0xE0) {
      code = c & 0x0F;
      length = 3;
    } else if ((c & 0xF8) == 0xF0) {
      code = c & 0x07;
      length = 4;
    } else {
      return false;
    }
    if (i + length > s.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(s[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE ||
        code == 0xFFFF || (code < 0x20 && code != 0x9 && code != 0xA && code != 0xD)) {
      return false;
    }
    i += length;
  }
  return true;
}

bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
         static_cast<unsigned char>(c) >= 0x80;
}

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
    if (!IsXmlUtf8(s_)) return parsed;
    if (s_.compare(0, 3, "\xEF\xBB\xBF") == 0) at_ = 3;
    if (!Declaration() || !Prolog() || !Element(parsed) || !Misc()) return parsed;
    parsed.well_formed = at_ == s_.size() && stack_.empty();
    if (!parsed.well_formed) parsed.ours = false;
    return parsed;
  }

 private:
  bool Starts(const char* word) const { return s_.compare(at_, std::char_traits<char>::length(word), word) == 0; }

  void Spaces() {
    while (at_ < s_.size() && IsSpace(s_[at_])) ++at_;
  }

  // The XML declaration, where there is one: only at the very start, with
  // version 1.0 and, where given, the encoding UTF-8 and standalone.
  bool Declaration() {
    if (!Starts("<?xml") || (at_ + 5 < s_.size() && !IsSpace(s_[at_ + 5]) && s_[at_ + 5] != '?')) return true;
    at_ += 5;
    const char* names[] = {"version", "encoding", "standalone"};
    bool first = true;
    for (const char* name : names) {
      const size_t before = at_;
      Spaces();
      if (!Starts(name)) {
        if (first) return false;  // the version is required
        at_ = before;
        continue;
      }
      if (at_ == before) return false;
      at_ += std::char_traits<char>::length(name);
      std::string value;
      if (!Value(&value)) return false;
      for (char& c : value) c = FoldAscii(c);
      if (first && value != "1.0") return false;
      if (std::string(name) == "encoding" && value != "utf-8") return false;
      if (std::string(name) == "standalone" && value != "yes" && value != "no") return false;
      first = false;
    }
    Spaces();
    if (!Starts("?>")) return false;
    at_ += 2;
    return true;
  }

  // Comments and processing instructions between the parts; no DOCTYPE.
  bool Misc() {
    for (;;) {
      Spaces();
      if (Starts("<!--")) {
        if (!Comment()) return false;
      } else if (Starts("<?")) {
        at_ += 2;
        const std::string target = Name();
        std::string folded = target;
        for (char& c : folded) c = FoldAscii(c);
        if (target.empty() || !IsNameStart(target[0]) || folded == "xml") return false;
        if (at_ < s_.size() && !IsSpace(s_[at_]) && !Starts("?>")) return false;
        const size_t end = s_.find("?>", at_);
        if (end == std::string::npos) return false;
        at_ = end + 2;
      } else {
        return true;
      }
    }
  }

  // A comment, which holds no "--".
  bool Comment() {
    const size_t end = s_.find("--", at_ + 4);
    if (end == std::string::npos || s_.compare(end, 3, "-->") != 0) return false;
    at_ = end + 3;
    return true;
  }

  bool Prolog() { return Misc() && at_ < s_.size() && s_[at_] == '<' && !Starts("<!"); }

  std::string Name() {
    const size_t from = at_;
    while (at_ < s_.size() && IsNameChar(s_[at_])) ++at_;
    return s_.substr(from, at_ - from);
  }

  // Character data up to the next "<", references resolved; "]]>" is none.
  bool Text(std::string& out) {
    while (at_ < s_.size() && s_[at_] != '<') {
      if (Starts("]]>")) return false;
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
    std::vector<std::string> seen;
    for (;;) {
      const size_t before = at_;
      Spaces();
      if (at_ >= s_.size()) return false;
      if (s_[at_] == '>') return true;
      if (Starts("/>")) return true;
      if (at_ == before) return false;  // a blank must come before each
      const std::string name = Name();
      if (name.empty() || !IsNameStart(name[0])) return false;
      for (const std::string& other : seen) {
        if (other == name) return false;  // each attribute once
      }
      seen.push_back(name);
      std::string value;
      if (!Value(&value)) return false;
    }
  }

  // "=" and a quoted value, as it stands: no "<" in it, and each reference
  // well-formed.
  bool Value(std::string* raw) {
    Spaces();
    if (at_ >= s_.size() || s_[at_++] != '=') return false;
    Spaces();
    if (at_ >= s_.size() || (s_[at_] != '"' && s_[at_] != '\'')) return false;
    const char quote = s_[at_++];
    const size_t end = s_.find(quote, at_);
    if (end == std::string::npos || s_.find('<', at_) < end) return false;
    std::string resolved;
    for (size_t i = at_; i < end;) {
      if (s_[i] != '&') {
        ++i;
        continue;
      }
      const size_t semicolon = s_.find(';', i);
      if (semicolon == std::string::npos || semicolon > end ||
          !AppendReference(s_.substr(i + 1, semicolon - i - 1), resolved)) {
        return false;
      }
      i = semicolon + 1;
    }
    *raw = s_.substr(at_, end - at_);
    at_ = end + 1;
    return true;
  }

  // One element with all it holds; what matters of it goes to `parsed`.
  bool Element(Parsed& parsed) {
    if (at_ >= s_.size() || s_[at_] != '<') return false;
    ++at_;
    const std::string name = Name();
    if (name.empty() || !IsNameStart(name[0]) || !Attributes()) return false;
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
        if (!Comment()) return false;
        continue;
      }
      if (Starts("<![CDATA[")) {
        const size_t end = s_.find("]]>", at_);
        if (end == std::string::npos) return false;
        at_ = end + 3;
        continue;
      }
      if (Starts("<!") || Starts("<?")) return false;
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
