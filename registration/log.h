// The record of a run that a caller asks for with /log=FILE: appended to,
// line by line as the run goes, so that a killed run leaves what happened up
// to then.
#ifndef KORVANE_REGISTRATION_LOG_H_
#define KORVANE_REGISTRATION_LOG_H_

#include <exception>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace registration {

// A moment as ISO 8601 with its offset: 2026-12-12T14:05:09+01:00.
std::u16string Iso8601(const platform::LocalTime& t);

class RunLog {
 public:
  explicit RunLog(platform::Platform& os) : os_(os) {}
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;
  ~RunLog();

  // Opens the log for appending, shared with other runs appending to it,
  // created when missing, UTF-8 with a byte-order mark when this run created
  // it; without `follow_link` a link at its name is not followed. Nothing,
  // or why it can't be opened.
  std::optional<std::u16string> Open(const std::u16string& path, bool follow_link);

  // Appends the line that `make` gives, made only when there is a log: a
  // line that can't be made (no memory) is lost like one that can't be
  // written, and changes nothing else.
  template <typename Make>
  void Note(const Make& make) noexcept {
    if (!is_open()) return;
    try {
      Line(make());
    } catch (const std::exception&) {
    }
  }

  bool is_open() const { return file_ != platform::kInvalidFile; }

 private:
  // Appends one line, CR LF added, in one piece where the system takes it
  // so. A line that can't be written is lost; the run goes on.
  void Line(const std::u16string& text) noexcept;

  platform::Platform& os_;
  platform::FileHandle file_ = platform::kInvalidFile;
};

}  // namespace registration

#endif  // KORVANE_REGISTRATION_LOG_H_
