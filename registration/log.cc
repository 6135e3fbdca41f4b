#include "registration/log.h"

#include "registration/text.h"
#include "registration/write_all.h"

#include <exception>

namespace registration {
std::u16string Iso8601(const platform::LocalTime& t) {
  const int offset = t.utc_offset_minutes < 0 ? -t.utc_offset_minutes : t.utc_offset_minutes;
  // Each field with its width, and the character before it.
  const struct {
    char16_t before;
    int value;
    int width;
  } fields[] = {{0, t.year, 4},    {u'-', t.month, 2},  {u'-', t.day, 2},
                {u'T', t.hour, 2}, {u':', t.minute, 2}, {u':', t.second, 2},
                {t.utc_offset_minutes < 0 ? u'-' : u'+', offset / 60, 2}, {u':', offset % 60, 2}};
  std::u16string text;
  for (const auto& field : fields) {
    if (field.before) text.push_back(field.before);
    for (int unit = field.width == 4 ? 1000 : 10; unit > 0; unit /= 10) {
      text.push_back(static_cast<char16_t>(u'0' + field.value / unit % 10));
    }
  }
  return text;
}

RunLog::~RunLog() {
  if (file_ != platform::kInvalidFile) os_.CloseFile(file_);
}

std::optional<std::u16string> RunLog::Open(const std::u16string& path, bool follow_link) {
  // A new log appears with its mark: runs creating it at once write one.
  const std::optional<platform::FileHandle> log = os_.OpenAppend(path, follow_link, "\xEF\xBB\xBF");
  if (!log) {
    return SystemReason(os_, os_.LastError());
  }
  file_ = *log;
  return std::nullopt;
}

void RunLog::Line(const std::u16string& text) noexcept {
  if (file_ == platform::kInvalidFile) return;
  try {
    const std::string bytes = Utf8(text + u"\r\n");
    uint32_t error = 0;
    WriteAll(os_, file_, bytes.data(), bytes.size(), &error);
  } catch (const std::exception&) {
    // No memory for the line: the run goes on without it.
  }
}

}  // namespace registration
