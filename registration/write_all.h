// Writing a whole buffer to a file, the one rule for every file the
// programs write.
#ifndef KORVANE_REGISTRATION_WRITE_ALL_H_
#define KORVANE_REGISTRATION_WRITE_ALL_H_

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace registration {

// Writes all `size` bytes: a short write goes on with the rest; a first
// write that takes nothing is tried once more, any later one that takes
// nothing fails. False on failure; *error is then the system's error, or 0
// where no system call failed (a write that took nothing).
bool WriteAll(platform::Platform& os, platform::FileHandle file, const char* data, size_t size,
              uint32_t* error);

}  // namespace registration

#endif  // KORVANE_REGISTRATION_WRITE_ALL_H_
