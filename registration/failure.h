// The failure that leaves the run no sound way on.
#ifndef KORVANE_REGISTRATION_FAILURE_H_
#define KORVANE_REGISTRATION_FAILURE_H_

#include <stdexcept>

namespace registration {

// A fault of the platform that leaves the run no sound way on.
class PlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace registration

#endif  // KORVANE_REGISTRATION_FAILURE_H_
