/*
 * Parses a folder name as a signed 32-bit integer. DigitValue maps one character in a base.
 * ReadInteger skips leading blanks, takes a sign and a hex prefix, gathers digits in 64 bits under
 * a bound, and casts the bits to int32.
 */
#include "registration/integer.h"

namespace registration {

int DigitValue(char16_t c, int base) {
  int v = -1;
  if (c >= u'0' && c <= u'9') v = c - u'0';
  else if (c >= u'a' && c <= u'f') v = c - u'a' + 10;
  else if (c >= u'A' && c <= u'F') v = c - u'A' + 10;
  return v < base ? v : -1;
}

std::optional<int32_t> ReadInteger(const std::u16string& text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && text[i] == u' ') ++i;
  bool negative = false;
  if (i < n && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int base = 10;
  if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
    base = 16;
    i += 1;
  } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  // A name that is empty, all blanks, or a sign or prefix alone gives nothing.
  if (i == n) return std::nullopt;
  // Past these limits no more digits can make the value fit.
  const uint64_t limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  uint64_t magnitude = 0;
  for (; i < n; ++i) {
    const int digit = DigitValue(text[i], base);
    if (digit < 0) return std::nullopt;
    magnitude = magnitude * base + static_cast<uint64_t>(digit);
    if (magnitude > limit) return std::nullopt;
  }
  // The bit pattern as a signed value; "-" negates it modulo 2^32.
  const uint32_t bits = static_cast<uint32_t>(magnitude);
  // "$FFFFFFFF" gives -1, as does "-$1"; decimal "-2147483648" reaches its limit exactly and gives
  // the least int32.
  return static_cast<int32_t>(negative ? 0u - bits : bits);
}

}  // namespace registration
