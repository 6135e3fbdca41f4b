// Quoting the words again and splitting the result gives them back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "registration/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string line;
  // Each pair of bytes makes one little-endian code unit (0x41, 0x00 gives u'A'); an odd last byte
  // is dropped.
  for (size_t i = 0; i + 1 < size; i += 2) line.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  const std::vector<std::u16string> words = registration::SplitCommandLine(line);
  std::u16string again;
  for (const std::u16string& word : words) {
    // Plain quoting can't carry a quote or NUL through, so the splitter must never yield a word
    // holding one.
    if (word.find(u'"') != std::u16string::npos || word.find(u'\0') != std::u16string::npos) {
      std::abort();
    }
    // An empty word becomes "" and must still split back as an empty word.
    again += u"\"" + word + u"\" ";
  }
  if (registration::SplitCommandLine(again) != words) std::abort();
  return 0;
}
