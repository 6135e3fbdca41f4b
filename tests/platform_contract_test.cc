// The contract of the platform header, run against the in-memory fake and
// against the real layer of the build (POSIX natively, Win32 under Wine), so
// that the fake behaves as the machines do.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#endif

#include "platform/platform.h"
#include "platform/unicode.h"
#include "tests/fake_platform.h"
#include "tests/test_util.h"

namespace {

namespace fs = std::filesystem;
using platform::kAttrDirectory;
using platform::kAttrHidden;
using platform::kAttrReadOnly;
using platform::kInvalidAttributes;

// A machine with a folder of the test's own, and ways to build in it from
// outside the platform.
class World {
 public:
  virtual ~World() = default;
  // The platform under test: the fake in FakeWorld, the process's real layer in SystemWorld; every
  // TEST_P calls through it.
  virtual platform::Platform& os() = 0;
  virtual std::u16string root() = 0;
  // Makes the folder below root(); "top\\sub" is a valid name in both worlds, which make any
  // missing parent folders as well.
  virtual void MakeFolder(const std::u16string& name) = 0;
  virtual void MakeFile(const std::u16string& name, const std::string& bytes) = 0;
  // Gives the file the read-only bit. True where the system still lets this
  // test write it (POSIX and Wine as root).
  virtual bool MakeReadOnly(const std::u16string& name) = 0;
  // Reads the whole file from outside the platform, so the tests check what the platform wrote
  // rather than what it reports.
  virtual std::string Read(const std::u16string& name) = 0;
  // Also true for a link whose target is missing, since SystemWorld checks the link itself and not
  // what it points to.
  virtual bool Exists(const std::u16string& name) = 0;
  // A symbolic link to `target` (a name below the root); false where the
  // test can't make one (Windows programs under Wine).
  virtual bool MakeLink(const std::u16string& name, const std::u16string& target, bool to_folder) = 0;
  // A second name of the file `target`.
  virtual void MakeHardLink(const std::u16string& name, const std::u16string& target) = 0;
  // Whether the folder's access lets administrators alone fill it, and
  // what it is; nothing where the system can't tell.
  virtual std::optional<bool> AdministratorsOnly(const std::u16string& name, std::string* shown) = 0;
  // Writes a value into the machine's registry, below a key of the test's
  // own (RegistryKey()); with `expand` as REG_EXPAND_SZ. The variable
  // KORVANE_CONTRACT is "expanded" while the test runs.
  virtual void SetRegistryValue(const std::u16string& key, const std::u16string& name, const std::u16string& value,
                                bool expand) = 0;
  // The key below which the test's registry values go; SystemWorld makes it unique per run, and
  // the fake uses a fixed one.
  virtual std::u16string RegistryKey() = 0;
  // A value that is there but can't be read; false where the test can't
  // make one (the fake, Windows).
  virtual bool SetUnreadableRegistryValue(const std::u16string& key, const std::u16string& name) = 0;
  // Joins the root and a relative name with a backslash, e.g. root "C:\contract" and "dir" give
  // "C:\contract\dir"; every path handed to os() is built this way.
  std::u16string At(const std::u16string& name) { return root() + u'\\' + name; }
};

class FakeWorld : public World {
 public:
  // The fake starts with only the root folder; every later entry is added through the Make*
  // methods.
  FakeWorld() {
    fake_.AddFolder(root());
    // Gives the fake an executable path of its own, like the one a real process reports.
    fake_.executable = u"C:\\tests\\platform_contract_test.exe";
  }
  platform::Platform& os() override { return fake_; }
  std::u16string root() override { return u"C:\\contract"; }
  void MakeFolder(const std::u16string& name) override {
    // Only the fake needs a hidden bit set by hand; a leading dot marks the same entries that Wine
    // and POSIX treat as hidden.
    fake_.AddFolder(At(name), HiddenName(name) ? kAttrHidden : 0);
  }
  void MakeFile(const std::u16string& name, const std::string& bytes) override {
    fake_.AddFile(At(name), bytes, HiddenName(name) ? kAttrHidden : 0);
  }
  bool MakeReadOnly(const std::u16string& name) override {
    // Re-adds the file with its current bytes and only the read-only bit, so a hidden bit it had
    // is dropped; false because writes to the fake then fail.
    fake_.AddFile(At(name), fake_.Read(At(name)), kAttrReadOnly);
    return false;
  }
  std::string Read(const std::u16string& name) override { return fake_.Read(At(name)); }
  bool Exists(const std::u16string& name) override { return fake_.Exists(At(name)); }
  void MakeHardLink(const std::u16string& name, const std::u16string& target) override {
    fake_.AddHardLink(At(name), At(target));
  }
  std::optional<bool> AdministratorsOnly(const std::u16string& name, std::string*) override {
    return fake_.AdministratorsOnly(At(name));
  }
  bool MakeLink(const std::u16string& name, const std::u16string& target, bool to_folder) override {
    if (to_folder) fake_.AddLink(At(name), At(target));
    else fake_.AddFileLink(At(name), At(target));
    // The fake can always make links, so the link branches of the tests always run against it.
    return true;
  }
  // The fake keeps values expanded, as the system hands them over.
  void SetRegistryValue(const std::u16string& key, const std::u16string& name, const std::u16string& value,
                        bool expand) override {
    std::u16string stored = value;
    const std::u16string variable = u"%KORVANE_CONTRACT%";
    // Only the first occurrence of the variable is replaced, e.g. "%KORVANE_CONTRACT%\Revit" is
    // stored as "expanded\Revit"; a REG_SZ value keeps the text as given.
    if (expand && stored.find(variable) != std::u16string::npos) {
      stored.replace(stored.find(variable), variable.size(), u"expanded");
    }
    // Creates the key and the value on first use, so no separate call has to make the key.
    fake_.registry[key][name] = stored;
  }
  std::u16string RegistryKey() override { return u"SOFTWARE\\KorvaneContract"; }
  // The fake has no way to hold a value that fails on read, so that part of the registry test is
  // skipped for it.
  bool SetUnreadableRegistryValue(const std::u16string&, const std::u16string&) override { return false; }

 private:
  static bool HiddenName(const std::u16string& name) {
    // Looks at the first character of the last path component: for "top\.hidden" find_last_of
    // gives 3 and index 4 is '.'; for "dir" npos + 1 wraps to 0, so the first character is used.
    return name[name.find_last_of(u'\\') + 1] == u'.';
  }
  fake::FakePlatform fake_;
};

// The machine itself, in a throw-away folder. A dot-name stands for a hidden
// entry: POSIX has no other, and Wine counts dot-names as hidden.
class SystemWorld : public World {
 public:
  SystemWorld() {
    // A random suffix under the system temp folder; the same suffix also names the registry key in
    // RegistryKey().
    native_ = fs::temp_directory_path() / ("korvane-contract-" + std::to_string(std::rand()));
    // Clears whatever a former run left under the same name, so each test starts with an empty
    // folder.
    fs::remove_all(native_);
    fs::create_directories(native_);
    root_ = native_.u16string();
    // The platform takes backslash paths, so the native path is rewritten to the form that At()
    // extends.
    for (char16_t& c : root_) {
      if (c == u'/') c = u'\\';
    }
  }
  ~SystemWorld() override {
#ifdef _WIN32
    // Deletes the test's key together with all its subkeys before the folder goes, so no values
    // outlive the test.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, reinterpret_cast<const wchar_t*>(RegistryKey().c_str()));
#endif
    std::error_code ignored;
    // Gives write access back to every entry, undoing MakeReadOnly, before the tree is removed;
    // the error_code overloads keep a failing cleanup from throwing out of the destructor.
    for (const auto& e : fs::recursive_directory_iterator(native_, ignored)) {
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
    }
    fs::remove_all(native_, ignored);
  }
  platform::Platform& os() override { return platform::System(); }
  std::u16string root() override { return root_; }
  void MakeFolder(const std::u16string& name) override { fs::create_directories(Native(name)); }
  void MakeFile(const std::u16string& name, const std::string& bytes) override {
    std::ofstream(Native(name), std::ios::binary) << bytes;
  }
  bool MakeReadOnly(const std::u16string& name) override {
    fs::permissions(Native(name), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // Strips every write bit, then tries to open the file for appending: that still works for
    // root, so the result says whether this process can write it anyway.
    return std::ofstream(Native(name), std::ios::app).is_open();
  }
  std::string Read(const std::u16string& name) override {
    std::ifstream in(Native(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // symlink_status does not follow links, so a dangling link counts as existing, which the
  // dangling-link checks rely on.
  bool Exists(const std::u16string& name) override { return fs::exists(fs::symlink_status(Native(name))); }
  std::u16string RegistryKey() override {
    // Adds the temp folder's name, e.g. "korvane-contract-1804289383", so runs on one machine get
    // separate keys.
    return u"SOFTWARE\\KorvaneContract" + fs::path(native_.filename()).u16string();
  }
  void SetRegistryValue(const std::u16string& key, const std::u16string& name, const std::u16string& value,
                        bool expand) override {
#ifdef _WIN32
    // Set before the value is written, so a REG_EXPAND_SZ value expands to "expanded" when it is
    // read back.
    SetEnvironmentVariableW(L"KORVANE_CONTRACT", L"expanded");
    HKEY opened = nullptr;
    // KEY_WOW64_64KEY writes to the 64-bit view whatever this test binary's bitness is.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<const wchar_t*>(key.c_str()), 0, nullptr, 0,
                              KEY_WRITE | KEY_WOW64_64KEY, nullptr, &opened, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminating null: "abc" takes (3 + 1) * 2 = 8.
    RegSetValueExW(opened, reinterpret_cast<const wchar_t*>(name.c_str()), 0, expand ? REG_EXPAND_SZ : REG_SZ,
                   reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>((value.size() + 1) * 2));
    RegCloseKey(opened);
#else
    setenv("KORVANE_CONTRACT", "expanded", 1);
    // Values are kept as files under the test's own folder, so they are removed together with it.
    setenv("KORVANE_REGISTRY", (native_ / "registry").c_str(), 1);
    const fs::path file = RegistryFile(key, name, expand);
    fs::create_directories(file.parent_path());
    // The value is written as UTF-8 with no terminator; the type is carried by the file name that
    // RegistryFile chooses.
    std::ofstream(file, std::ios::binary) << platform::Utf16ToUtf8(value);
#endif
  }
  // The stand-in's value file leads to memory that no read reaches.
  bool SetUnreadableRegistryValue(const std::u16string& key, const std::u16string& name) override {
#ifdef _WIN32
    (void)key;
    (void)name;
    return false;
#else
    // Writes an empty value first so the key's folders exist, then swaps the value's file for a
    // link.
    SetRegistryValue(key, name, u"", false);
    const fs::path value = RegistryFile(key, name, false);
    fs::remove(value);
    // The value file now exists, yet a read from its start fails, since nothing is mapped at the
    // start of the process's memory.
    fs::create_symlink("/proc/self/mem", value);
    return true;
#endif
  }
  void MakeHardLink(const std::u16string& name, const std::u16string& target) override {
    fs::create_hard_link(Native(target), Native(name));
  }
  std::optional<bool> AdministratorsOnly(const std::u16string& name, std::string* shown) override {
#ifdef _WIN32
    // Wine keeps no access list: it maps the one given to the host's mode
    // bits and reads back a default of its own.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) return std::nullopt;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    if (GetNamedSecurityInfoW(Native(name).wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    wchar_t* text = nullptr;
    const bool converted = ConvertSecurityDescriptorToStringSecurityDescriptorW(
        descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr);
    // The DACL pointer points into the descriptor, so both are released by this one call once the
    // text is made.
    LocalFree(descriptor);
    if (!converted) return std::nullopt;
    const std::wstring sddl = text;
    LocalFree(text);
    *shown = std::string(sddl.begin(), sddl.end());
    // Protected, and its entries Program Files' own: full control for
    // SYSTEM, Administrators and TrustedInstaller, read and execute for Users.
    size_t entries = 0;
    // Counts the access entries by their opening parentheses, e.g.
    // "D:PAI(A;...)(A;...)(A;...)(A;...)" gives 4.
    for (size_t at = 0; (at = sddl.find(L'(', at)) != std::wstring::npos; ++at) ++entries;
    // "D:P" also matches "D:PAI", the form with auto-inherit flags; the count of 4 rules out any
    // entry beyond those looked for.
    return sddl.compare(0, 3, L"D:P") == 0 && entries == 4 && sddl.find(L"(A;OICI;FA;;;SY)") != std::wstring::npos &&
           sddl.find(L"(A;OICI;FA;;;BA)") != std::wstring::npos &&
           sddl.find(L"(A;OICI;0x1200a9;;;BU)") != std::wstring::npos;
#else
    struct stat status;
    if (stat(Native(name).c_str(), &status) != 0) return std::nullopt;
    char mode[8];
    // Prints the permission bits in octal, e.g. st_mode 040755 masked with 07777 gives "755".
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(status.st_mode & 07777));
    *shown = std::string("mode ") + mode + ", owner " + std::to_string(status.st_uid);
    // Nobody but the owner may write it, and the owner is this process: 0755 & 022 is 0 and
    // passes, while 0775 & 022 is 020 and fails.
    return (status.st_mode & 022) == 0 && status.st_uid == geteuid();
#endif
  }
  bool MakeLink(const std::u16string& name, const std::u16string& target, bool to_folder) override {
    // Returning false makes the link parts of the tests skip themselves in that world.
    if (os().SlashIsRoot() == false) return false;  // under Wine
    // Both names are resolved below the test's folder, so a target such as "root\\sub" is stored
    // as a full native path.
    if (to_folder) fs::create_directory_symlink(Native(target), Native(name));
    else fs::create_symlink(Native(target), Native(name));
    return true;
  }

 private:
  // Where the POSIX stand-in keeps a value: a file in a folder per key.
  fs::path RegistryFile(const std::u16string& key, const std::u16string& name, bool expand) {
    std::u16string relative = key;
    for (char16_t& c : relative) {
      if (c == u'\\') c = u'/';
    }
    // E.g. key "SOFTWARE\Kc\Sub B" and name "Expanded", with expand set, give
    // registry/SOFTWARE/Kc/Sub B/Expanded.expand below the test's folder.
    return native_ / "registry" / fs::path(relative) / fs::path(name + (expand ? u".expand" : u""));
  }
  // Maps a name relative to the root to a native path, e.g. "top\\sub" to native_/top/sub.
  fs::path Native(const std::u16string& name) {
    std::u16string relative = name;
    for (char16_t& c : relative) {
      if (c == u'\\') c = u'/';
    }
    return native_ / fs::path(relative);
  }
  // The test's folder in the host's own form; all Make*, Read and Exists calls resolve below it.
  fs::path native_;
  // The same folder with backslashes, as root() hands it to the platform.
  std::u16string root_;
};

class PlatformContract : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // The world is built anew for each test, so no entries or registry values carry over from one
    // test to the next.
    if (std::string(GetParam()) == "fake") world_.reset(new FakeWorld);
    else world_.reset(new SystemWorld);
  }
  World& w() { return *world_; }
  platform::Platform& os() { return world_->os(); }

  // Gathers every entry a listing reports; when ListFolder fails, the callback never runs and the
  // result is empty.
  std::vector<std::pair<std::u16string, uint32_t>> List(const std::u16string& folder) {
    std::vector<std::pair<std::u16string, uint32_t>> entries;
    os().ListFolder(folder, [&](const std::u16string& name, uint32_t attributes) {
      entries.emplace_back(name, attributes);
    });
    // The platform promises no order, so sorting by name, then by attributes, makes the comparison
    // independent of it.
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  std::unique_ptr<World> world_;
};

// The bits the contract fixes; other bits a system may report are masked off before comparing.
constexpr uint32_t kBits = kAttrReadOnly | kAttrHidden | platform::kAttrSystem | kAttrDirectory |
                           platform::kAttrReparsePoint;

TEST_P(PlatformContract, AttributesOfFoldersFilesAndMissingPaths) {
  w().MakeFolder(u"dir");
  w().MakeFolder(u".hidden");
  w().MakeFile(u"file.txt", "x");
  EXPECT_EQ(os().FileAttributes(w().At(u"dir")) & kBits, kAttrDirectory);
  // A trailing backslash still names the folder.
  EXPECT_EQ(os().FileAttributes(w().At(u"dir\\")) & kBits, kAttrDirectory);
  EXPECT_EQ(os().FileAttributes(w().At(u".hidden")) & kBits, kAttrDirectory | kAttrHidden);
  EXPECT_EQ(os().FileAttributes(w().At(u"file.txt")) & kBits, 0u);
  EXPECT_EQ(os().FileAttributes(w().At(u"missing")), kInvalidAttributes);
  // A path below a missing folder fails the same way as a missing path.
  EXPECT_EQ(os().FileAttributes(w().At(u"missing\\deeper")), kInvalidAttributes);
  // The return value is not needed here: only the attribute that shows is checked.
  w().MakeReadOnly(u"file.txt");
  EXPECT_EQ(os().FileAttributes(w().At(u"file.txt")) & kBits, kAttrReadOnly);
  EXPECT_TRUE(os().CanOpenTarget(w().At(u"dir")));
  EXPECT_FALSE(os().CanOpenTarget(w().At(u"missing")));
}

TEST_P(PlatformContract, ListingYieldsDotEntriesAndHiddenOnes) {
  w().MakeFolder(u"top\\sub");
  w().MakeFolder(u"top\\.hidden");
  w().MakeFile(u"top\\file", "");
  const std::vector<std::pair<std::u16string, uint32_t>> expected = {
      {u".", kAttrDirectory}, {u"..", kAttrDirectory}, {u".hidden", kAttrDirectory | kAttrHidden},
      {u"file", 0}, {u"sub", kAttrDirectory}};
  std::vector<std::pair<std::u16string, uint32_t>> listed = List(w().At(u"top"));
  // Masks each entry's attributes so only the bits in kBits are compared.
  for (auto& entry : listed) entry.second &= kBits;
  EXPECT_EQ(listed, expected);
  // A folder that can't be listed is told from an empty one.
  EXPECT_FALSE(os().ListFolder(w().At(u"missing"), [](const std::u16string&, uint32_t) {}));
  // The failure is reported as a missing path, not as some other error.
  EXPECT_TRUE(os().IsMissing(os().LastError()));
  EXPECT_FALSE(os().ListFolder(w().At(u"top\\file"), [](const std::u16string&, uint32_t) {}));
  // Listing a file fails, and List turns that into an empty vector.
  EXPECT_TRUE(List(w().At(u"top\\file")).empty());
}

TEST_P(PlatformContract, PathsOf260UnitsOrMoreAreRefused) {
  // root\<name>\<file>: a file path of exactly 259 units works, 260 doesn't.
  const size_t folder_length = 250 - w().root().size();
  // Fails when the root is longer than 250 units, where the unsigned subtraction would wrap to a
  // huge length.
  ASSERT_LT(folder_length, 250u);
  const std::u16string folder(folder_length - 1, u'd');
  w().MakeFolder(folder);
  const std::u16string fits = w().At(folder + u"\\" + std::u16string(259 - 251, u'f'));
  const std::u16string too_long = fits + u'f';
  ASSERT_EQ(fits.size(), 259u);
  const std::optional<platform::FileHandle> file = os().OpenAppend(fits, false, "");
  ASSERT_TRUE(file);
  EXPECT_TRUE(os().CloseFile(*file));
  EXPECT_NE(os().FileAttributes(fits), kInvalidAttributes);
  EXPECT_FALSE(os().OpenAppend(too_long, false, ""));
  EXPECT_FALSE(os().OpenFolder(too_long));
  EXPECT_EQ(os().FileAttributes(too_long), kInvalidAttributes);
  // 250 + 1 + 6 = 257 units, so the listing pattern deep\* comes to 259.
  const std::u16string deep = w().At(folder + u"\\" + std::u16string(259 - 253, u'e'));
  w().MakeFolder(folder + u"\\" + std::u16string(259 - 253, u'e'));
  // Two entries means only "." and "..": the empty folder was listed and not refused.
  EXPECT_EQ(List(deep).size(), 2u);         // the pattern deep\* has 259 units
  EXPECT_EQ(List(deep + u"\\").size(), 2u);  // ... with the "\" given too
  EXPECT_TRUE(List(deep + u"e").empty());   // ... and here 260
  // Nor is the long name of a path too long told. Only natively can the
  // test make one: the MinGW runtime under Wine makes it and can't remove it.
  const std::u16string beyond = folder + u"\\" + std::u16string(12, u'g');
  if (os().SlashIsRoot()) w().MakeFolder(beyond);
  // Guards the check so it runs only where the long folder was actually made.
  if (w().Exists(beyond)) {
    EXPECT_EQ(os().LongPathName(w().At(beyond)), std::nullopt);
  }
}

TEST_P(PlatformContract, FolderIdentityFollowsTheFolderNotThePath) {
  w().MakeFolder(u"a");
  w().MakeFolder(u"b");
  platform::FolderId a, a_again, b;
  ASSERT_TRUE(os().GetFolderId(w().At(u"a"), &a));
  ASSERT_TRUE(os().GetFolderId(w().At(u"a\\"), &a_again));
  ASSERT_TRUE(os().GetFolderId(w().At(u"b"), &b));
  // FolderId gives only operator<; two ids are equal when neither is less, so a trailing backslash
  // must not change the id.
  EXPECT_FALSE(a < a_again || a_again < a);
  EXPECT_TRUE(a < b || b < a);
  // On failure `b` is only passed in; the test does not read it afterwards.
  EXPECT_FALSE(os().GetFolderId(w().At(u"missing"), &b));
}

TEST_P(PlatformContract, ProcessListHoldsThisTest) {
  if (std::string(GetParam()) == "fake") GTEST_SKIP() << "the fake lists what the test puts in";
  const std::u16string own = os().OwnExecutablePath();
  // When there is no backslash, npos + 1 wraps to 0 and the whole path is kept as the name.
  const std::u16string name = own.substr(own.find_last_of(u"\\") + 1);
  ASSERT_FALSE(name.empty());
  bool found = false;
  EXPECT_TRUE(os().ListProcesses([&](const std::u16string& exe) {
    const std::u16string file_name = exe.substr(exe.find_last_of(u"\\") + 1);
    // Compares file names only, since the path the process list reports may differ in form from
    // OwnExecutablePath.
    found = found || file_name == name;
  }));
  EXPECT_TRUE(found) << N(name);
}

TEST_P(PlatformContract, TheLongNameOfAPathWithoutShortNamesIsThePath) {
  w().MakeFolder(u"Long Folder Name");
  w().MakeFile(u"Long Folder Name\\program.exe", "MZ");
  const std::u16string path = w().At(u"Long Folder Name\\program.exe");
  EXPECT_EQ(os().LongPathName(path), path);
  EXPECT_EQ(os().LongPathName(w().At(u"missing.exe")), std::nullopt);
}

TEST_P(PlatformContract, AnAppendedFileIsMadeWhenMissingAndGrowsAtItsEnd) {
  w().MakeFolder(u"logs");
  const std::u16string log = w().At(u"logs\\k.log");
  // Opens, writes and closes twice, so the second open must find the file and append at its end.
  for (const char* line : {"one\r\n", "two\r\n"}) {
    const std::optional<platform::FileHandle> file = os().OpenAppend(log, false, "mark");
    ASSERT_TRUE(file);
    uint32_t written = 0;
    ASSERT_TRUE(os().WriteFile(*file, line, 5, &written));
    EXPECT_EQ(written, 5u);
    EXPECT_TRUE(os().CloseFile(*file));
  }
  // "mark" appears once: it is written only when the open creates the file, not on the second
  // open.
  EXPECT_EQ(w().Read(u"logs\\k.log"), "markone\r\ntwo\r\n");
  // Three entries proves nothing else, such as a temporary file, was left in the folder.
  EXPECT_EQ(List(w().At(u"logs")).size(), 3u);  // ".", "..", the log: nothing else is left
  // No file where there is a folder, or no folder.
  EXPECT_FALSE(os().OpenAppend(w().At(u"logs"), true, ""));
  // The parent folder is missing; the open must fail rather than create it, as the last check
  // shows.
  EXPECT_FALSE(os().OpenAppend(w().At(u"missing\\k.log"), true, ""));
  EXPECT_NE(os().LastError(), 0u);
  // Any failure code must turn into readable text.
  EXPECT_FALSE(os().ErrorMessage(os().LastError()).empty());
  EXPECT_FALSE(w().Exists(u"missing"));
}


TEST_P(PlatformContract, TheLocalTimeIsAMomentOfThisCentury) {
  const platform::LocalTime t = os().Now();
  EXPECT_GE(t.year, 2024);
  EXPECT_LT(t.year, 2100);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31);
  // A second of 60 is allowed, for a leap second.
  EXPECT_TRUE(t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 && t.second >= 0 && t.second < 61);
  // Offsets from UTC on Earth lie within 14 hours either way, i.e. at most 840 minutes.
  EXPECT_LE(t.utc_offset_minutes < 0 ? -t.utc_offset_minutes : t.utc_offset_minutes, 14 * 60);
}

// An open folder, closed at the end of the test.
struct Folder {
  // Holds a reference to the platform, which must outlive the Folder; an empty handle is never
  // closed.
  Folder(platform::Platform& os, std::optional<platform::FolderHandle> h) : os(os), handle(h) {}
  ~Folder() {
    if (handle) os.CloseFolder(*handle);
  }
  platform::Platform& os;
  std::optional<platform::FolderHandle> handle;
};

// An entry opened for reading or removal, closed at the end.
struct Entry {
  // Opens the entry in the constructor; a failure leaves `opened` empty, so tests check it before
  // use.
  Entry(platform::Platform& os, platform::FolderHandle folder, const std::u16string& name, platform::EntryUse use)
      : os(os), opened(os.OpenEntry(folder, name, use)) {}
  ~Entry() {
    if (opened) os.CloseEntry(opened->handle);
  }
  platform::Platform& os;
  std::optional<platform::OpenedEntry> opened;
};

// Opens the entry for removal and removes it.
bool Remove(platform::Platform& os, platform::FolderHandle folder, const std::u16string& name,
            bool even_read_only = false) {
  Entry entry(os, folder, name, platform::EntryUse::kRemove);
  // RemoveEntry runs only when the open succeeded; the Entry's destructor then closes the handle
  // after the removal.
  return entry.opened && os.RemoveEntry(entry.opened->handle, even_read_only, u"aside.tmp");
}

TEST_P(PlatformContract, AnEntryIsReadUpToTheLimitAndNamedAsItselfInsideItsFolder) {
  w().MakeFolder(u"in\\dir");
  w().MakeFile(u"in\\m.addin", "manifest");
  Folder in(os(), os().OpenFolder(w().At(u"in")));
  ASSERT_TRUE(in.handle);
  const std::optional<std::u16string> folder = os().FolderPath(*in.handle);
  ASSERT_TRUE(folder);
  // Limits above, equal to and below the 8 bytes of "manifest": only the last truncates.
  for (const auto& [limit, expected] : {std::pair<size_t, std::string>{100, "manifest"}, {8, "manifest"}, {3, "man"}}) {
    Entry entry(os(), *in.handle, u"m.addin", platform::EntryUse::kRead);
    ASSERT_TRUE(entry.opened);
    EXPECT_EQ(os().ReadEntry(entry.opened->handle, limit), expected);
    // The reported path is built from the folder's own path, not from the path the test used.
    EXPECT_EQ(entry.opened->path, *folder + u"\\m.addin");
  }
  // A plain file with one name, and one with a second name elsewhere.
  w().MakeFile(u"outside", "another's");
  w().MakeHardLink(u"in\\hard.addin", u"outside");
  for (const platform::EntryUse use : {platform::EntryUse::kRead, platform::EntryUse::kRemove}) {
    // Both uses must report the count of names, whether opened for reading or removal.
    Entry lone(os(), *in.handle, u"m.addin", use), hard(os(), *in.handle, u"hard.addin", use);
    ASSERT_TRUE(lone.opened && hard.opened);
    EXPECT_TRUE(lone.opened->plain_file && hard.opened->plain_file);
    EXPECT_EQ(lone.opened->names, 1u);
    // "outside" and "in\\hard.addin" are two names of one file.
    EXPECT_EQ(hard.opened->names, 2u);
  }
  EXPECT_FALSE(Entry(os(), *in.handle, u"missing.addin", platform::EntryUse::kRead).opened);
  EXPECT_TRUE(os().IsMissing(os().LastError()));
  EXPECT_FALSE(Entry(os(), *in.handle, u"dir", platform::EntryUse::kRead).opened);
  // A folder is there, so the failure must not read as missing.
  EXPECT_FALSE(os().IsMissing(os().LastError()));
  EXPECT_FALSE(Entry(os(), *in.handle, u"dir", platform::EntryUse::kRemove).opened);
  w().MakeFile(u"target", "outside");
  if (w().MakeLink(u"in\\link.addin", u"target", false)) {
    // Read, a link is refused; opened for removal, it is itself.
    EXPECT_FALSE(Entry(os(), *in.handle, u"link.addin", platform::EntryUse::kRead).opened);
    Entry link(os(), *in.handle, u"link.addin", platform::EntryUse::kRemove);
    ASSERT_TRUE(link.opened);
    // The path is the link's own, not the target's.
    EXPECT_EQ(link.opened->path, *folder + u"\\link.addin");
    EXPECT_FALSE(link.opened->plain_file);
  }
}

TEST_P(PlatformContract, SubfoldersOpenOnlyWhenTheyAreRealFolders) {
  w().MakeFolder(u"root\\sub");
  w().MakeFile(u"root\\file", "x");
  Folder root(os(), os().OpenFolder(w().At(u"root")));
  ASSERT_TRUE(root.handle);
  EXPECT_FALSE(os().OpenFolder(w().At(u"root\\file")));
  // Each temporary Folder closes its handle at the end of the statement.
  EXPECT_TRUE(Folder(os(), os().OpenSubfolder(*root.handle, u"sub")).handle);
  EXPECT_FALSE(Folder(os(), os().OpenSubfolder(*root.handle, u"file")).handle);
  EXPECT_FALSE(Folder(os(), os().OpenSubfolder(*root.handle, u"missing")).handle);
  // ".." would lead out of the opened folder and must be refused.
  EXPECT_FALSE(Folder(os(), os().OpenSubfolder(*root.handle, u"..")).handle);
  if (w().MakeLink(u"root\\link", u"root\\sub", true)) {
    // A link to a folder is not opened as a subfolder.
    EXPECT_FALSE(Folder(os(), os().OpenSubfolder(*root.handle, u"link")).handle);
    // value_or(0) makes a missing answer fail this check instead of throwing.
    EXPECT_EQ(os().EntryAttributes(*root.handle, u"link").value_or(0) & platform::kAttrReparsePoint,
              platform::kAttrReparsePoint);
  }
  EXPECT_EQ(os().EntryAttributes(*root.handle, u"sub").value_or(0) & kBits, kAttrDirectory);
  EXPECT_EQ(os().EntryAttributes(*root.handle, u"file").value_or(kInvalidAttributes) & kBits, 0u);
  EXPECT_EQ(os().EntryAttributes(*root.handle, u"missing"), kInvalidAttributes);
}

TEST_P(PlatformContract, ANewFileIsCreatedOnlyWhereNothingIs) {
  w().MakeFolder(u"out\\dir");
  w().MakeFile(u"out\\taken", "old");
  Folder out(os(), os().OpenFolder(w().At(u"out")));
  ASSERT_TRUE(out.handle);
  const platform::FileHandle file = os().CreateNewFile(*out.handle, u"new.tmp");
  ASSERT_NE(file, platform::kInvalidFile);
  uint32_t written = 0;
  EXPECT_TRUE(os().WriteFile(file, "new", 3, &written));
  EXPECT_EQ(written, 3u);
  // Data is flushed before closing, so the read from outside sees all of it.
  EXPECT_TRUE(os().FlushFile(file));
  EXPECT_TRUE(os().CloseFile(file));
  EXPECT_EQ(w().Read(u"out\\new.tmp"), "new");
  EXPECT_EQ(os().CreateNewFile(*out.handle, u"taken"), platform::kInvalidFile);
  EXPECT_EQ(os().CreateNewFile(*out.handle, u"dir"), platform::kInvalidFile);
  // The failed create left the existing file's bytes as they were.
  EXPECT_EQ(w().Read(u"out\\taken"), "old");
  if (w().MakeLink(u"out\\dangling", u"out\\nowhere", false)) {
    // Creating over a dangling link must fail rather than make the file it points to.
    EXPECT_EQ(os().CreateNewFile(*out.handle, u"dangling"), platform::kInvalidFile);
    EXPECT_FALSE(w().Exists(u"out\\nowhere"));
  }
}

TEST_P(PlatformContract, ARenameReplacesTheEntryItselfAndARemovalTakesOnlyTheEntry) {
  w().MakeFolder(u"out\\dir");
  w().MakeFile(u"out\\a.tmp", "a");
  w().MakeFile(u"out\\m.addin", "old");
  w().MakeFile(u"target", "outside");
  Folder out(os(), os().OpenFolder(w().At(u"out")));
  ASSERT_TRUE(out.handle);
  // The rename replaces an existing file.
  EXPECT_TRUE(os().RenameInFolder(*out.handle, u"a.tmp", u"m.addin"));
  EXPECT_EQ(w().Read(u"out\\m.addin"), "a");
  EXPECT_FALSE(w().Exists(u"out\\a.tmp"));
  w().MakeFile(u"out\\b.tmp", "b");
  // A rename onto a folder fails and leaves the source in place.
  EXPECT_FALSE(os().RenameInFolder(*out.handle, u"b.tmp", u"dir"));
  EXPECT_EQ(w().Read(u"out\\b.tmp"), "b");
  // With no source, the target keeps its contents.
  EXPECT_FALSE(os().RenameInFolder(*out.handle, u"missing.tmp", u"m.addin"));
  EXPECT_EQ(w().Read(u"out\\m.addin"), "a");
  // A hidden file is replaced too: the caller decides what it refuses.
  w().MakeFile(u"out\\.hidden.addin", "h");
  w().MakeFile(u"out\\h.tmp", "over hidden");
  EXPECT_TRUE(os().RenameInFolder(*out.handle, u"h.tmp", u".hidden.addin"));
  EXPECT_EQ(w().Read(u"out\\.hidden.addin"), "over hidden");
  EXPECT_FALSE(Remove(os(), *out.handle, u"dir"));
  EXPECT_TRUE(Remove(os(), *out.handle, u"b.tmp"));
  EXPECT_FALSE(w().Exists(u"out\\b.tmp"));
  // A second removal of the same name fails.
  EXPECT_FALSE(Remove(os(), *out.handle, u"b.tmp"));
  EXPECT_EQ(os().EntryAttributes(*out.handle, u"b.tmp"), kInvalidAttributes);
  if (w().MakeLink(u"out\\link.addin", u"target", false)) {
    w().MakeFile(u"out\\c.tmp", "c");
    EXPECT_TRUE(os().RenameInFolder(*out.handle, u"c.tmp", u"link.addin"));
    // The rename swapped out the link itself, so the file it pointed to is untouched.
    EXPECT_EQ(w().Read(u"target"), "outside");
    EXPECT_EQ(w().Read(u"out\\link.addin"), "c");
    ASSERT_TRUE(w().MakeLink(u"out\\gone.addin", u"target", false));
    // Removing a link takes only the link; the target's bytes stay.
    EXPECT_TRUE(Remove(os(), *out.handle, u"gone.addin"));
    EXPECT_FALSE(w().Exists(u"out\\gone.addin"));
    EXPECT_EQ(w().Read(u"target"), "outside");
  }
  w().MakeFile(u"out\\ro.addin", "ro");
  w().MakeReadOnly(u"out\\ro.addin");
  // A read-only file is refused unless even_read_only is set.
  EXPECT_FALSE(Remove(os(), *out.handle, u"ro.addin"));
  EXPECT_EQ(w().Read(u"out\\ro.addin"), "ro");
  EXPECT_TRUE(Remove(os(), *out.handle, u"ro.addin", true));
  EXPECT_FALSE(w().Exists(u"out\\ro.addin"));
  // Two calls in a row must give different values.
  EXPECT_NE(os().Random(), os().Random());
}

TEST_P(PlatformContract, TheRegistryGivesSubkeysAndTextValues) {
  const std::u16string key = w().RegistryKey();
  w().SetRegistryValue(key + u"\\Sub A", u"Plain", u"C:\\Program Files\\Revit 2025", false);
  w().SetRegistryValue(key + u"\\Sub B", u"Expanded", u"%KORVANE_CONTRACT%\\Revit", true);
  // value_or turns a failed read into an empty list, which then fails the comparison instead of
  // the test crashing.
  std::vector<std::u16string> subkeys = os().RegistrySubkeys(key).value_or(std::vector<std::u16string>());
  std::sort(subkeys.begin(), subkeys.end());
  EXPECT_EQ(subkeys, (std::vector<std::u16string>{u"Sub A", u"Sub B"}));
  EXPECT_EQ(os().RegistryValue(key + u"\\Sub A", u"Plain"), u"C:\\Program Files\\Revit 2025");
  // A REG_EXPAND_SZ value comes back with its variable expanded.
  EXPECT_EQ(os().RegistryValue(key + u"\\Sub B", u"Expanded"), u"expanded\\Revit");
  // Missing, and said so: "missing" is an answer, "can't be read" none.
  EXPECT_EQ(os().RegistryValue(key + u"\\Sub A", u"Missing"), std::nullopt);
  EXPECT_TRUE(os().IsMissing(os().LastError()));
  // A missing key counts as missing too, not only a missing value in a present key.
  EXPECT_EQ(os().RegistryValue(key + u"\\Missing", u"Plain"), std::nullopt);
  EXPECT_TRUE(os().IsMissing(os().LastError()));
  EXPECT_EQ(os().RegistrySubkeys(key + u"\\Missing"), std::nullopt);
  // A value there that can't be read is nothing, not missing, and no
  // failure thrown.
  if (w().SetUnreadableRegistryValue(key + u"\\Sub A", u"Unreadable")) {
    EXPECT_EQ(os().RegistryValue(key + u"\\Sub A", u"Unreadable"), std::nullopt);
    // The unreadable value must not be taken for a missing one.
    EXPECT_FALSE(os().IsMissing(os().LastError()));
  }
}

TEST_P(PlatformContract, AFolderIsCreatedOnlyWhereNothingIs) {
  w().MakeFolder(u"top\\taken");
  w().MakeFile(u"top\\file", "x");
  w().MakeFolder(u"elsewhere");
  Folder top(os(), os().OpenFolder(w().At(u"top")));
  ASSERT_TRUE(top.handle);
  {
    // kInherited: the new folder takes the access its parent hands down.
    Folder made(os(), os().CreateSubfolder(*top.handle, u"new", platform::FolderAccess::kInherited));
    ASSERT_TRUE(made.handle);
    EXPECT_EQ(os().EntryAttributes(*top.handle, u"new").value_or(0) & kAttrDirectory, kAttrDirectory);
    // It is the folder made: a file created in it is there.
    const platform::FileHandle file = os().CreateNewFile(*made.handle, u"in.txt");
    ASSERT_NE(file, platform::kInvalidFile);
    os().CloseFile(file);
    // Checked from outside, so the handle is known to belong to the folder just made.
    EXPECT_TRUE(w().Exists(u"top\\new\\in.txt"));
  }
  // A folder, a file and the folder just made: each name is taken, so each create must fail.
  for (const char16_t* name : {u"taken", u"file", u"new"}) {
    SCOPED_TRACE(N(name));
    EXPECT_FALSE(Folder(os(), os().CreateSubfolder(*top.handle, name, platform::FolderAccess::kAdministrators)).handle);
    // The failure must not be reported as a missing path.
    EXPECT_FALSE(os().IsMissing(os().LastError()));
  }
  // Made for administrators alone, it is theirs from the start.
  {
    Folder made(os(), os().CreateSubfolder(*top.handle, u"protected", platform::FolderAccess::kAdministrators));
    ASSERT_TRUE(made.handle);
    // The creating process can still write into the folder it made for administrators.
    const platform::FileHandle file = os().CreateNewFile(*made.handle, u"in.txt");
    ASSERT_NE(file, platform::kInvalidFile);
    os().CloseFile(file);
  }
  std::string shown;
  const std::optional<bool> administrators_only = w().AdministratorsOnly(u"top\\protected", &shown);
  // Skipped where the system gives no answer, e.g. under Wine or when stat fails.
  if (administrators_only) {
    EXPECT_TRUE(*administrators_only) << shown;
  }
  if (w().MakeLink(u"top\\link", u"elsewhere", true)) {
    EXPECT_FALSE(Folder(os(), os().CreateSubfolder(*top.handle, u"link", platform::FolderAccess::kAdministrators)).handle);
    // "elsewhere" still holds only "." and "..": nothing was made through the link.
    EXPECT_TRUE(List(w().At(u"elsewhere")).size() == 2u);
  }
}

// The name generator returns the parameter, so each test runs twice, once named "fake" and once
// named "system".
INSTANTIATE_TEST_SUITE_P(, PlatformContract, testing::Values("fake", "system"),
                         [](const testing::TestParamInfo<const char*>& info) { return info.param; });

}  // namespace
