// XML 1.0's rule for the characters a document may hold, directly or by a
// character reference: one rule for the manifest reader and the writer's
// escaping, so that what one writes the other reads.
#ifndef KORVANE_REGISTRATION_XML_CHAR_H_
#define KORVANE_REGISTRATION_XML_CHAR_H_

namespace registration {

constexpr bool IsXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace registration

#endif  // KORVANE_REGISTRATION_XML_CHAR_H_
