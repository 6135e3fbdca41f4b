// The two runs, registration and removal, from the command line to the exit
// code.
#ifndef KORVANE_REGISTRATION_RUN_H_
#define KORVANE_REGISTRATION_RUN_H_

#include <cstdint>
#include <exception>
#include <string>

#include "platform/platform.h"
#include "registration/command_line.h"
#include "registration/constants.h"

namespace registration {

// Runs `program` as its command line asks and returns the exit code. A help
// request prints the usage and a bad call its reason, both with c_BadCall
// and nothing else looked at. The registration writes the manifest into
// every version folder of `range` in its scope: 0, or c_CouldNotWriteFile,
// c_NoProperFolder, c_RevitRuns. The removal takes it out again, in the same
// words: 0 (every manifest found removed, or none found), c_CouldNotWriteFile
// (one could not be removed), c_NoProperFolder, c_RevitRuns (removed while
// the host runs). A failure that leaves the run prints one line, kind name
// ": " message, and the run returns c_Failed.
int32_t Run(platform::Platform& os, Program program, VersionRange range = c_SupportedRevitVersions);

inline int32_t Register(platform::Platform& os) { return Run(os, Program::kRegister); }
inline int32_t Unregister(platform::Platform& os) { return Run(os, Program::kUnregister); }

// The failure line's text for an exception, CR LF included.
std::u16string FailureLine(const std::exception& failure);

}  // namespace registration

#endif  // KORVANE_REGISTRATION_RUN_H_
