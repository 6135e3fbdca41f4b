#include "registration/addin_file.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "registration/xml_char.h"

namespace registration {
namespace {

// ---- Encodings --------------------------------------------------------------

enum class Encoding { kUtf8, kUtf16Le, kUtf16Be, kWindows1252, kLatin1, kAscii };

// A file's text in UTF-16, with the byte each code unit's character begins
// at (and the size at the end).
struct Decoded {
  std::u16string text;
  std::vector<uint32_t> at;
};

// Appends a character to UTF-16 text.
void Append(char32_t c, std::u16string& out) {
  if (c >= 0x10000) {
    out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(c));
  }
}

// Windows-1252 from 0x80 to 0x9F; 0 where the code page has no character.
constexpr char16_t kWindows1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Decodes `bytes` from `from` on; false at a byte the encoding doesn't have
// or a character XML doesn't allow.
bool Decode(const std::string& bytes, size_t from, Encoding encoding, Decoded& out) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const size_t size = bytes.size();
  out.text.reserve(size - from);
  out.at.reserve(size - from + 1);
  for (size_t i = from; i < size;) {
    const size_t start = i;
    char32_t c = 0;
    switch (encoding) {
      case Encoding::kUtf8: {
        const uint8_t lead = byte(i++);
        size_t more;
        if (lead < 0x80) {
          c = lead;
          more = 0;
        } else if ((lead & 0xE0) == 0xC0) {
          c = lead & 0x1F;
          more = 1;
        } else if ((lead & 0xF0) == 0xE0) {
          c = lead & 0x0F;
          more = 2;
        } else if ((lead & 0xF8) == 0xF0) {
          c = lead & 0x07;
          more = 3;
        } else {
          return false;
        }
        if (size - i < more) return false;
        for (size_t k = 0; k < more; ++k, ++i) {
          if ((byte(i) & 0xC0) != 0x80) return false;
          c = (c << 6) | (byte(i) & 0x3F);
        }
        static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (c < kLeast[more]) return false;  // an overlong form
        break;
      }
      case Encoding::kUtf16Le:
      case Encoding::kUtf16Be: {
        const bool le = encoding == Encoding::kUtf16Le;
        const auto unit = [&](size_t k) -> char32_t {
          return le ? byte(k) | byte(k + 1) << 8 : byte(k) << 8 | byte(k + 1);
        };
        if (size - i < 2) return false;
        c = unit(i);
        i += 2;
        if (c >= 0xDC00 && c <= 0xDFFF) return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
          if (size - i < 2) return false;
          const char32_t low = unit(i);
          if (low < 0xDC00 || low > 0xDFFF) return false;
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          i += 2;
        }
        break;
      }
      case Encoding::kWindows1252:
        c = byte(i++);
        if (c >= 0x80 && c <= 0x9F && (c = kWindows1252[c - 0x80]) == 0) return false;
        break;
      case Encoding::kLatin1:
        c = byte(i++);
        break;
      case Encoding::kAscii:
        c = byte(i++);
        if (c >= 0x80) return false;
        break;
    }
    if (!IsXmlChar(c)) return false;
    Append(c, out.text);
    out.at.resize(out.text.size(), static_cast<uint32_t>(start));
  }
  out.at.push_back(static_cast<uint32_t>(size));
  return true;
}

char32_t FoldAscii(char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

bool SameIgnoringCase(std::u16string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != static_cast<char32_t>(FoldAscii(static_cast<unsigned char>(b[i])))) return false;
  }
  return true;
}

// The encoding a declared name stands for; nothing for a name not known.
std::optional<Encoding> Named(std::u16string_view name) {
  static constexpr struct {
    const char* name;
    Encoding encoding;
  } kNames[] = {
      {"utf-8", Encoding::kUtf8},          {"utf8", Encoding::kUtf8},
      {"utf-16", Encoding::kUtf16Le},      {"windows-1252", Encoding::kWindows1252},
      {"cp1252", Encoding::kWindows1252},  {"iso-8859-1", Encoding::kLatin1},
      {"iso_8859-1", Encoding::kLatin1},   {"latin1", Encoding::kLatin1},
      {"l1", Encoding::kLatin1},           {"us-ascii", Encoding::kAscii},
      {"ascii", Encoding::kAscii},
  };
  for (const auto& known : kNames) {
    if (SameIgnoringCase(name, known.name)) return known.encoding;
  }
  return std::nullopt;
}

bool IsUtf16(Encoding e) { return e == Encoding::kUtf16Le || e == Encoding::kUtf16Be; }

// ---- The characters of XML ------------------------------------------------------

bool IsSpace(char32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNameStart(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

std::u16string Trimmed(std::u16string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return std::u16string(s);
}

// ---- The reader ---------------------------------------------------------------

// One pass over the decoded text, each character looked at a bounded number
// of times, so that reading costs what the file's size does.
class Reader {
 public:
  // Deeper than any manifest: a bound for the recursion.
  static constexpr int kMaxDepth = 32;

  explicit Reader(const std::u16string& text) : s_(text) {}

  // The encoding the declaration names: empty where it names none.
  bool Declaration(std::u16string_view* encoding) {
    if (!Starts(u"<?xml") || at_ + 5 >= s_.size() || !IsSpace(s_[at_ + 5])) return true;
    at_ += 5;
    std::u16string_view value;
    if (!Spaces() || !Skip(u"version") || !Value(&value) || value != u"1.0") return false;
    bool spaced = Spaces();
    if (spaced && Starts(u"encoding")) {
      at_ += 8;
      if (!Value(encoding) || encoding->empty() || !IsAsciiLetter((*encoding)[0])) return false;
      for (char32_t c : *encoding) {
        if (!IsAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '_' && c != '-') return false;
      }
      spaced = Spaces();
    }
    if (spaced && Starts(u"standalone")) {
      at_ += 10;
      if (!Value(&value) || (value != u"yes" && value != u"no")) return false;
      Spaces();
    }
    return Skip(u"?>");
  }

  // The rest of the document: no document type, one root RevitAddIns.
  bool Document(std::vector<AddInElement>& add_ins) {
    if (!Misc() || Starts(u"<!") || !Element(0, add_ins, nullptr) || !Misc()) return false;
    return at_ == s_.size();
  }

 private:
  static bool IsAsciiLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

  bool Starts(std::u16string_view word) const { return s_.compare(at_, word.size(), word) == 0; }

  bool Skip(std::u16string_view word) {
    if (!Starts(word)) return false;
    at_ += word.size();
    return true;
  }

  // Whether any blank was skipped.
  bool Spaces() {
    const size_t from = at_;
    while (at_ < s_.size() && IsSpace(s_[at_])) ++at_;
    return at_ > from;
  }

  // The character at `at_` as a code point, and how many code units it
  // takes; a surrogate pair is one character (the decoding made every pair
  // whole).
  char32_t At(size_t* units) const {
    const char16_t c = s_[at_];
    if (c >= 0xD800 && c <= 0xDBFF && at_ + 1 < s_.size()) {
      *units = 2;
      return 0x10000 + ((c - 0xD800) << 10) + (s_[at_ + 1] - 0xDC00);
    }
    *units = 1;
    return c;
  }

  std::u16string_view Name() {
    const size_t from = at_;
    size_t units;
    if (at_ < s_.size() && IsNameStart(At(&units))) {
      at_ += units;
      while (at_ < s_.size() && IsNameChar(At(&units))) at_ += units;
    }
    return std::u16string_view(s_).substr(from, at_ - from);
  }

  // A reference after its "&", up to its ";": what it stands for goes to
  // `out` where there is one; false for one XML doesn't have.
  bool Reference(std::u16string* out) {
    char32_t code = 0;
    if (Skip(u"#")) {
      const int base = Skip(u"x") ? 16 : 10;
      const size_t first = at_;
      for (; at_ < s_.size(); ++at_) {
        const char32_t c = s_[at_];
        int digit = c >= '0' && c <= '9' ? static_cast<int>(c - '0') : -1;
        if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<int>(c - 'a' + 10);
        if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<int>(c - 'A' + 10);
        if (digit < 0) break;
        code = code * base + static_cast<char32_t>(digit);
        if (code > 0x10FFFF) return false;
      }
      if (at_ == first || !IsXmlChar(code)) return false;
    } else {
      const std::u16string_view name = Name();
      if (name == u"lt") code = '<';
      else if (name == u"gt") code = '>';
      else if (name == u"amp") code = '&';
      else if (name == u"quot") code = '"';
      else if (name == u"apos") code = '\'';
      else return false;  // no document type declares any other
    }
    if (!Skip(u";")) return false;
    if (out) Append(code, *out);
    return true;
  }

  // "=" and a quoted value with no "<" and well-formed references.
  bool Value(std::u16string_view* raw) {
    Spaces();
    if (!Skip(u"=")) return false;
    Spaces();
    if (at_ >= s_.size() || (s_[at_] != '"' && s_[at_] != '\'')) return false;
    const char32_t quote = s_[at_++];
    const size_t from = at_;
    for (; at_ < s_.size() && s_[at_] != quote; ) {
      if (s_[at_] == '<') return false;
      if (s_[at_++] == '&' && !Reference(nullptr)) return false;
    }
    if (at_ >= s_.size()) return false;
    *raw = std::u16string_view(s_).substr(from, at_ - from);
    ++at_;
    return true;
  }

  // The attributes of a start tag, each name once, up to ">" or "/>".
  bool Attributes() {
    std::vector<std::u16string_view> names;
    for (;;) {
      const bool spaced = Spaces();
      if (at_ >= s_.size()) return false;
      if (s_[at_] == '>' || Starts(u"/>")) break;
      if (!spaced) return false;  // a blank comes before each
      const std::u16string_view name = Name();
      std::u16string_view value;
      if (name.empty() || !Value(&value)) return false;
      names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) == names.end();
  }

  bool Comment() {
    at_ += 4;  // "<!--"
    for (; at_ + 1 < s_.size(); ++at_) {
      if (s_[at_] == '-' && s_[at_ + 1] == '-') return Starts(u"-->") && Skip(u"-->");
    }
    return false;
  }

  // A processing instruction; never one whose target is "xml" in any case.
  bool Instruction() {
    at_ += 2;  // "<?"
    const std::u16string_view target = Name();
    if (target.empty() || SameIgnoringCase(target, "xml")) return false;
    if (Skip(u"?>")) return true;
    if (!Spaces()) return false;
    for (; at_ + 1 < s_.size(); ++at_) {
      if (s_[at_] == '?' && s_[at_ + 1] == '>') {
        at_ += 2;
        return true;
      }
    }
    return false;
  }

  // Comments, processing instructions and blanks around the root.
  bool Misc() {
    for (;;) {
      Spaces();
      if (Starts(u"<!--")) {
        if (!Comment()) return false;
      } else if (Starts(u"<?")) {
        if (!Instruction()) return false;
      } else {
        return true;
      }
    }
  }

  // One element and all it holds. Below an AddIn element the text of its
  // ClientId, AddInId, FullClassName and Assembly goes to the element's
  // record.
  bool Element(int depth, std::vector<AddInElement>& add_ins, std::u16string* text) {
    const size_t start = at_;
    if (!Skip(u"<")) return false;
    const std::u16string_view name = Name();
    if (name.empty() || !Attributes()) return false;
    if (depth == 0 && name != u"RevitAddIns") return false;
    if (depth >= kMaxDepth) return false;
    const bool add_in = depth == 1 && name == u"AddIn";
    Field id{u"ClientId", false, {}}, add_in_id{u"AddInId", false, {}}, class_name{u"FullClassName", false, {}},
        assembly{u"Assembly", false, {}};
    std::u16string* const sink = text;  // where this element's own text goes
    if (!Skip(u"/>")) {
      ++at_;  // ">"
      for (;;) {
        if (!Text(sink)) return false;
        if (at_ >= s_.size()) return false;
        if (Starts(u"</")) break;
        if (Starts(u"<!--")) {
          if (!Comment()) return false;
        } else if (Skip(u"<![CDATA[")) {
          const size_t from = at_;
          for (; at_ + 2 < s_.size() && !Starts(u"]]>"); ++at_) {
          }
          if (!Starts(u"]]>")) return false;
          if (sink) sink->append(s_, from, at_ - from);
          at_ += 3;
        } else if (Starts(u"<?")) {
          if (!Instruction()) return false;
        } else if (Starts(u"<!")) {
          return false;
        } else {
          // The text of an AddIn element's first ClientId, AddInId,
          // FullClassName and Assembly, the ones a reader that asks for each
          // by name gets.
          std::u16string* child = nullptr;
          if (add_in) {
            const size_t here = at_++;
            const std::u16string_view child_name = Name();
            at_ = here;
            for (Field* field : {&id, &add_in_id, &class_name, &assembly}) {
              if (child_name == field->name && !field->seen) {
                field->seen = true;
                child = &field->text;
              }
            }
          }
          if (!Element(depth + 1, add_ins, child)) return false;
        }
      }
      at_ += 2;  // "</"
      if (Name() != name) return false;
      Spaces();
      if (!Skip(u">")) return false;
    }
    if (add_in) {
      AddInElement element;
      element.id = id.seen ? id.text : add_in_id.text;
      element.class_name = Trimmed(class_name.text);
      element.assembly = Trimmed(assembly.text);
      element.from = start;
      element.to = at_;
      add_ins.push_back(std::move(element));
    }
    return true;
  }

  // Character data up to the next "<", references resolved; "]]>" is none.
  bool Text(std::u16string* sink) {
    while (at_ < s_.size() && s_[at_] != '<') {
      const char32_t c = s_[at_];
      if (c == '&') {
        ++at_;
        if (!Reference(sink)) return false;
        continue;
      }
      if (c == ']' && Starts(u"]]>")) return false;
      if (sink) sink->push_back(c);
      ++at_;
    }
    return true;
  }

  // A child of an AddIn element whose text is read.
  struct Field {
    std::u16string_view name;
    bool seen = false;
    std::u16string text;
  };

  const std::u16string& s_;
  size_t at_ = 0;
};

// Widens an element's span to its whole line where it stands alone on one:
// taken out, it leaves no blank line behind.
void WholeLine(const std::u16string& s, AddInElement& element) {
  size_t from = element.from, to = element.to;
  while (from > 0 && (s[from - 1] == ' ' || s[from - 1] == '\t')) --from;
  while (to < s.size() && (s[to] == ' ' || s[to] == '\t')) ++to;
  const bool line_before = from == 0 || s[from - 1] == '\n' || s[from - 1] == '\r';
  if (!line_before || to >= s.size() || (s[to] != '\n' && s[to] != '\r')) return;
  to += s[to] == '\r' && to + 1 < s.size() && s[to + 1] == '\n' ? 2 : 1;
  element.from = from;
  element.to = to;
}

}  // namespace

std::optional<std::vector<AddInElement>> ReadAddInElements(const std::string& bytes) {
  if (bytes.size() > c_MaxAddinFileBytes) return std::nullopt;
  const auto starts = [&](const char* mark, size_t n) { return bytes.compare(0, n, mark, n) == 0; };
  std::optional<Encoding> marked, told;
  size_t from = 0;
  if (starts("\xEF\xBB\xBF", 3)) {
    marked = Encoding::kUtf8;
    from = 3;
  } else if (starts("\xFF\xFE", 2)) {
    marked = Encoding::kUtf16Le;
    from = 2;
  } else if (starts("\xFE\xFF", 2)) {
    marked = Encoding::kUtf16Be;
    from = 2;
  } else if (starts("<\0?\0", 4)) {
    told = Encoding::kUtf16Le;
  } else if (starts("\0<\0?", 4)) {
    told = Encoding::kUtf16Be;
  }
  // Without a mark, the declaration (ASCII by its grammar) names the encoding.
  Decoded decoded;
  Encoding encoding = marked ? *marked : told ? *told : Encoding::kUtf8;
  std::u16string_view declared;
  if (!marked && !told) {
    Decoded head;
    const size_t end = std::min(bytes.find('>'), bytes.size());
    if (Decode(bytes.substr(0, end == bytes.size() ? end : end + 1), 0, Encoding::kAscii, head)) {
      Reader reader(head.text);
      if (reader.Declaration(&declared) && !declared.empty()) {
        const std::optional<Encoding> named = Named(declared);
        if (!named || IsUtf16(*named)) return std::nullopt;  // no mark: no UTF-16
        encoding = *named;
      }
    }
  }
  if (!Decode(bytes, from, encoding, decoded)) return std::nullopt;
  Reader reader(decoded.text);
  if (!reader.Declaration(&declared)) return std::nullopt;
  if (!declared.empty()) {
    const std::optional<Encoding> named = Named(declared);
    if (!named) return std::nullopt;
    // A mark decides; the declaration may only agree with it, or say UTF-8
    // where the mark says UTF-16 (what a tool that re-encodes leaves).
    if (marked == Encoding::kUtf8 && *named != Encoding::kUtf8) return std::nullopt;
    if (IsUtf16(encoding) && !IsUtf16(*named) && !(marked && *named == Encoding::kUtf8)) return std::nullopt;
  }
  std::vector<AddInElement> add_ins;
  if (!reader.Document(add_ins)) return std::nullopt;
  for (AddInElement& element : add_ins) {
    WholeLine(decoded.text, element);
    element.from = decoded.at[element.from];
    element.to = decoded.at[element.to];
  }
  return add_ins;
}

bool IsOurId(const std::u16string& id) {
  std::u16string s = id;
  while (!s.empty() && IsSpace(s.front())) s.erase(0, 1);
  while (!s.empty() && IsSpace(s.back())) s.pop_back();
  if (s.size() >= 2 && ((s.front() == u'{' && s.back() == u'}') || (s.front() == u'(' && s.back() == u')'))) {
    s = s.substr(1, s.size() - 2);
  }
  // The 32 digits, with hyphens at a GUID's places or none at all.
  const std::u16string ours = c_ClientId;
  std::u16string digits_ours, digits;
  for (char16_t c : ours) {
    if (c != u'-') digits_ours.push_back(c);
  }
  if (s.size() == ours.size()) {
    for (size_t i = 0; i < s.size(); ++i) {
      if ((ours[i] == u'-') != (s[i] == u'-')) return false;
      if (s[i] != u'-') digits.push_back(s[i]);
    }
  } else if (s.size() == digits_ours.size()) {
    digits = s;
  } else {
    return false;
  }
  for (size_t i = 0; i < digits.size(); ++i) {
    if (FoldAscii(digits[i]) != digits_ours[i]) return false;
  }
  return true;
}

AddinFile ReadAddinFile(const std::string& bytes) {
  AddinFile file;
  const std::optional<std::vector<AddInElement>> add_ins = ReadAddInElements(bytes);
  if (!add_ins) return file;
  size_t ours = 0;
  for (const AddInElement& element : *add_ins) {
    if (!IsOurId(element.id)) continue;
    if (element.class_name != c_FullClassName) {
      file.kind = AddinFile::Kind::kConflict;
      file.conflicting_class = element.class_name;
      return file;
    }
    ++ours;
  }
  if (ours == 0) {
    file.kind = AddinFile::Kind::kForeign;
  } else if (ours == add_ins->size()) {
    file.kind = AddinFile::Kind::kOurs;
  } else {
    file.kind = AddinFile::Kind::kShared;
    size_t kept = 0;
    for (const AddInElement& element : *add_ins) {
      if (!IsOurId(element.id)) continue;
      file.without_ours.append(bytes, kept, element.from - kept);
      kept = element.to;
    }
    file.without_ours.append(bytes, kept, std::string::npos);
  }
  return file;
}

}  // namespace registration
