/*
 * Turns narrow text and numbers into UTF-16 and compares UTF-16 text with only ASCII letters
 * folded. HoldsAt does the folding for both the substring test and the whole-text comparison,
 * which builds on it.
 */
#include "registration/text.h"

#include "platform/unicode.h"

namespace registration {

std::u16string Widen(const char* text) {
  std::u16string out;
  // Each byte is cast to unsigned char first, so bytes 0x80 to 0xFF become U+0080 to U+00FF
  // instead of sign-extending into U+FF80 and above.
  for (; *text; ++text) out.push_back(static_cast<unsigned char>(*text));
  return out;
}

std::string Utf8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

std::u16string Decimal(int64_t n) { return Widen(std::to_string(n).c_str()); }

std::u16string SystemReason(platform::Platform& os, uint32_t error) {
  return u"error " + Decimal(error) + u": " + os.ErrorMessage(error);
}

char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

std::u16string LowerAscii(std::u16string text) {
  for (char16_t& c : text) c = FoldAscii(c);
  return text;
}

bool HoldsAt(const std::u16string& text, size_t at, const std::u16string& word) {
  // `at` is checked first, so text.size() - at never wraps; at == text.size() with an empty word
  // gives true.
  if (at > text.size() || text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (FoldAscii(text[at + i]) != FoldAscii(word[i])) return false;
  }
  return true;
}

bool SameIgnoringAsciiCase(const std::u16string& a, const std::u16string& b) {
  // The sizes must match first, so HoldsAt's prefix test becomes a whole-text match: "ab" against
  // "AB" is true, "ab" against "abc" is false.
  return a.size() == b.size() && HoldsAt(a, 0, b);
}

}  // namespace registration
