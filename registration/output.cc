#include "registration/output.h"

#include <exception>
#include <stdexcept>

#include "registration/constants.h"
#include "registration/manifest.h"

namespace registration {

using platform::Platform;

void SplitLines(const std::u16string& text, std::vector<std::u16string>& wSL) {
  wSL.clear();
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\r' && text[i] != u'\n') continue;
    wSL.push_back(text.substr(start, i - start));
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) wSL.push_back(text.substr(start));
}

namespace {

using Kind = Outcome::Kind;

std::u16string Number(uint32_t n) {
  const std::string digits = std::to_string(n);
  return std::u16string(digits.begin(), digits.end());
}

// What the system said of the call that failed last.
Outcome SystemFailure(Platform& os, Kind kind = Kind::kFailed) {
  const uint32_t error = os.LastError();
  return {kind, u"error " + Number(error) + u": " + os.ErrorMessage(error)};
}

// The new manifest while it is written: a file beside the manifest under a
// name the host never reads (it reads only names ending in ".addin"). It is
// closed on every path and removed unless it took the manifest's place, so
// that the folder keeps its old manifest whole until the new one is whole.
class NewManifestFile {
 public:
  NewManifestFile(Platform& os, std::u16string path)
      : os_(os), path_(std::move(path)), handle_(os.CreateFile(path_)), created_(is_open()) {
    if (!created_) error_ = os.LastError();
  }
  NewManifestFile(const NewManifestFile&) = delete;
  NewManifestFile& operator=(const NewManifestFile&) = delete;
  ~NewManifestFile() {
    if (is_open()) os_.CloseFile(handle_);
    if (created_ && !placed_) os_.RemoveFile(path_);
  }

  bool is_open() const { return handle_ != platform::kInvalidFile; }

  // A short write goes on with the rest; a first write that takes nothing is
  // tried once more, and any later one that takes nothing fails.
  bool WriteAll(const char* data, size_t size) {
    bool first = true;
    bool retried = false;
    while (size > 0) {
      const uint32_t chunk = size > 0x40000000 ? 0x40000000 : static_cast<uint32_t>(size);
      uint32_t written = 0;
      if (!os_.WriteFile(handle_, data, chunk, &written)) return Failed();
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

  // Flushes and closes the file, then puts it in place of `manifest`.
  bool PlaceAs(const std::u16string& manifest) {
    if (!os_.FlushFile(handle_)) return Failed();
    const platform::FileHandle handle = handle_;
    handle_ = platform::kInvalidFile;
    if (!os_.CloseFile(handle)) return Failed();
    placed_ = os_.MoveReplacing(path_, manifest);
    return placed_ || Failed();
  }

  // The system's error number of the step that failed; 0 where no system
  // call failed (a write that took nothing).
  uint32_t error() const { return error_; }

 private:
  bool Failed() {
    error_ = os_.LastError();
    return false;
  }

  Platform& os_;
  const std::u16string path_;
  platform::FileHandle handle_;
  const bool created_;
  bool placed_ = false;
  uint32_t error_ = 0;
};

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// An existing manifest that the create of a file in its place would refuse,
// and the rename would not: read-only, hidden or system; or a folder.
bool RefusesReplacement(uint32_t attributes) {
  constexpr uint32_t kRefused = platform::kAttrReadOnly | platform::kAttrHidden |
                                platform::kAttrSystem | platform::kAttrDirectory;
  return attributes != platform::kInvalidAttributes && (attributes & kRefused) != 0;
}

}  // namespace

const char16_t* OutcomeWord(Kind kind) {
  switch (kind) {
    case Kind::kWritten: return u"written";
    case Kind::kFailed: return u"failed";
    case Kind::kRemoved: return u"removed";
    case Kind::kNothingToRemove: return u"nothing to remove";
    case Kind::kRegistered: return u"registered";
    case Kind::kMissing: return u"missing";
    case Kind::kDifferent: return u"different";
    case Kind::kUnreadable: return u"unreadable";
  }
  return u"";
}

std::string ManifestBytes(Platform& os, const std::u16string& wManiFest, std::vector<std::u16string>& wSL) {
  SplitLines(wManiFest, wSL);
  std::u16string joined;
  for (const std::u16string& line : wSL) {
    joined += line;
    joined += u"\r\n";
  }
  std::string utf8;
  if (!os.ToUtf8(joined, &utf8)) throw std::runtime_error("the manifest can't be converted to UTF-8");
  return kByteOrderMark + utf8;
}

namespace {

// The manifest's text in UTF-8, without the mark.
std::string ManifestText(Platform& os, const std::u16string& wManiFest, std::vector<std::u16string>& wSL) {
  return ManifestBytes(os, wManiFest, wSL).substr(3);
}

}  // namespace

Outcome WriteManifest(Platform& os, const std::u16string& F, const std::u16string& wManiFest,
                      std::vector<std::u16string>& wSL) {
  std::string text;
  try {
    text = ManifestText(os, wManiFest, wSL);
  } catch (const std::runtime_error&) {
    return SystemFailure(os);
  }
  const std::u16string manifest = F + c_ManifestName;
  if (RefusesReplacement(os.FileAttributes(manifest))) {
    return {Kind::kFailed, u"the manifest is a read-only, hidden or system file, or a folder"};
  }
  NewManifestFile file(os, F + c_NewManifestName);
  if (file.is_open() && file.WriteAll(kByteOrderMark, 3) && file.WriteAll(text.data(), text.size()) &&
      file.PlaceAs(manifest)) {
    return {Kind::kWritten, {}};
  }
  if (file.error() == 0) return {Kind::kFailed, u"a write took nothing"};
  const std::u16string message = os.ErrorMessage(file.error());
  return {Kind::kFailed, u"error " + Number(file.error()) + u": " + message};
}

Outcome WriteVersionManifest(Platform& os, const std::u16string& F, const std::u16string& wManifestBase,
                             const std::u16string& wDLLPath, int32_t version,
                             std::vector<std::u16string>& wSL) {
  try {
    return WriteManifest(os, F, FillAssemblyPath(wManifestBase, wDLLPath, version), wSL);
  } catch (const std::exception&) {
    return {Kind::kFailed, {}};  // no memory, not even for the reason
  }
}

Outcome RemoveManifest(Platform& os, const std::u16string& F) {
  try {
    const std::u16string path = F + c_ManifestName;
    if (os.RemoveFile(path)) return {Kind::kRemoved, {}};
    Outcome failed = SystemFailure(os);
    // Only a manifest that is there and is a file can have failed to go. Asked
    // after the removal, so that an attribute word that can't be read never
    // hides a manifest that stays.
    const uint32_t attributes = os.FileAttributes(path);
    if (attributes == platform::kInvalidAttributes || (attributes & platform::kAttrDirectory)) {
      return {Kind::kNothingToRemove, {}};
    }
    return failed;
  } catch (const std::exception&) {
    return {Kind::kFailed, {}};
  }
}

Outcome CheckManifest(Platform& os, const std::u16string& F, const std::string& bytes) {
  try {
    const std::u16string path = F + c_ManifestName;
    // One byte more than the manifest tells a longer file.
    if (const std::optional<std::string> found = os.ReadFile(path, bytes.size() + 1)) {
      return {*found == bytes ? Kind::kRegistered : Kind::kDifferent, {}};
    }
    Outcome unreadable = SystemFailure(os, Kind::kUnreadable);
    if (os.FileAttributes(path) == platform::kInvalidAttributes) return {Kind::kMissing, {}};
    return unreadable;
  } catch (const std::exception&) {
    return {Kind::kUnreadable, {}};
  }
}

}  // namespace registration
