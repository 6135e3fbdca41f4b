#include "registration/text.h"

namespace registration {

std::u16string Widen(const char* text) {
  std::u16string out;
  for (; *text; ++text) out.push_back(static_cast<unsigned char>(*text));
  return out;
}

std::u16string Decimal(int64_t n) { return Widen(std::to_string(n).c_str()); }

std::u16string SystemReason(platform::Platform& os, uint32_t error) {
  return u"error " + Decimal(error) + u": " + os.ErrorMessage(error);
}

}  // namespace registration
