// Reading a folder name as a number, as the host's own folder names are read.
#ifndef KORVANE_REGISTRATION_INTEGER_H_
#define KORVANE_REGISTRATION_INTEGER_H_

#include <cstdint>
#include <optional>
#include <string>

namespace registration {

// The value of one digit in base 10 or 16 ("a" to "f" in either case), or -1
// when it is no digit of that base.
int DigitValue(char16_t c, int base);

// Reads a whole name as a signed 32-bit integer: blanks, at most one sign,
// then decimal digits or a hexadecimal prefix ("$", "x", "X", "0x", "0X") and
// hexadecimal digits, nothing after. Nothing when the name is no such number
// or its value does not fit.
std::optional<int32_t> ReadInteger(const std::u16string& text);

}  // namespace registration

#endif  // KORVANE_REGISTRATION_INTEGER_H_
