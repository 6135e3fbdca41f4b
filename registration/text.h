// Small pieces of text the runs, their log and their messages share.
#ifndef KORVANE_REGISTRATION_TEXT_H_
#define KORVANE_REGISTRATION_TEXT_H_

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace registration {

// ASCII or Latin-1 text as UTF-16.
std::u16string Widen(const char* text);

// Standard UTF-8; an unpaired surrogate becomes U+FFFD (EF BF BD). The
// one conversion to UTF-8 for the manifests and the log.
std::string Utf8(const std::u16string& text);

// A number in decimal digits, "-" before a negative one.
std::u16string Decimal(int64_t n);

// What the system says of an error: "error 5: Access is denied."
std::u16string SystemReason(platform::Platform& os, uint32_t error);

// ASCII letters in lower case; every other character as it is.
char16_t FoldAscii(char16_t c);
std::u16string LowerAscii(std::u16string text);

// Whether `text` holds `word` at `at`, without regard to ASCII case.
bool HoldsAt(const std::u16string& text, size_t at, const std::u16string& word);

// Whether two texts are the same without regard to ASCII case, as Windows
// compares file names and paths of ASCII.
bool SameIgnoringAsciiCase(const std::u16string& a, const std::u16string& b);

}  // namespace registration

#endif  // KORVANE_REGISTRATION_TEXT_H_
