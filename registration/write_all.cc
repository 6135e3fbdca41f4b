/*
 * Loops the platform's WriteFile over a buffer in chunks of at most 0x40000000 bytes, so a size_t
 * length always fits each call's 32-bit count.
 */
#include "registration/write_all.h"

namespace registration {

bool WriteAll(platform::Platform& os, platform::FileHandle file, const char* data, size_t size, uint32_t* error) {
  *error = 0;
  bool first = true;
  bool retried = false;
  while (size > 0) {
    const uint32_t chunk = size > 0x40000000 ? 0x40000000 : static_cast<uint32_t>(size);
    uint32_t written = 0;
    if (!os.WriteFile(file, data, chunk, &written)) {
      *error = os.LastError();
      return false;
    }
    // A count above what was asked counts as failure, with *error left at 0.
    if (written > chunk) return false;
    if (written == 0) {
      if (!first || retried) return false;
      retried = true;
      continue;
    }
    first = false;
    data += written;
    size -= written;
  }
  return true;
}

}  // namespace registration
