// A second Windows process for the end-to-end tests: it holds a file open
// without sharing, or just runs (copied as Revit.exe, it plays the host),
// until a release file appears; or it starts a program with a command line
// written exactly as a Windows caller writes it, which a POSIX caller can't
// hand through Wine unchanged, and ends with that program's exit code.
//   test_helper hold FILE READY RELEASE
//   test_helper share FILE READY RELEASE   (reads, sharing everything, as
//                                           antivirus and indexers do)
//   test_helper load FILE READY RELEASE    (reads, sharing only reading, as
//                                           Revit holds an add-in's assembly)
//   test_helper run READY RELEASE
//   test_helper spawn FILE   (FILE holds the command line, in UTF-8,
//                             its %VARIABLES% expanded; the
//                             program's exit code is written last, whole)
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool Exists(const wchar_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

void Touch(const wchar_t* path) {
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

void WaitFor(const wchar_t* release) {
  for (int i = 0; i < 1200 && !Exists(release); ++i) Sleep(50);  // 60 s at most
}

int Spawn(const wchar_t* file) {
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open()) {
    std::fprintf(stderr, "spawn: cannot read %ls\n", file);
    return 2;
  }
  const std::string utf8((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring written(static_cast<size_t>(n) + 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &written[0], n);
  // %VARIABLES% expanded, as deployment tools do with the lines they run.
  std::wstring line(ExpandEnvironmentStringsW(written.c_str(), nullptr, 0) + 1, L'\0');
  ExpandEnvironmentStringsW(written.c_str(), &line[0], static_cast<DWORD>(line.size()));
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    std::fprintf(stderr, "spawn: cannot start %ls: error %lu\n", line.c_str(),
                 static_cast<unsigned long>(GetLastError()));
    return 2;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 2;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // A POSIX caller sees only the low eight bits of the exit code: 1603 and
  // 1618 must reach it whole.
  std::fprintf(stderr, "spawned: exit code %lu\n", static_cast<unsigned long>(code));
  return static_cast<int>(code);
}

// How each holder opens its file: the access it takes and what it shares.
struct Holder {
  const wchar_t* name;
  DWORD access;
  DWORD sharing;
  DWORD disposition;
};

constexpr Holder kHolders[] = {
    {L"hold", GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS},
    {L"share", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING},
    {L"load", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING},
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  for (const Holder& holder : kHolders) {
    if (argc != 5 || std::wcscmp(argv[1], holder.name) != 0) continue;
    HANDLE h = CreateFileW(argv[2], holder.access, holder.sharing, nullptr, holder.disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 2;
    Touch(argv[3]);
    WaitFor(argv[4]);
    CloseHandle(h);
    return 0;
  }
  if (argc == 4 && std::wcscmp(argv[1], L"run") == 0) {
    Touch(argv[2]);
    WaitFor(argv[3]);
    return 0;
  }
  if (argc == 3 && std::wcscmp(argv[1], L"spawn") == 0) return Spawn(argv[2]);
  std::fputs("usage: test_helper hold|share|load FILE READY RELEASE | run READY RELEASE | spawn FILE\n", stderr);
  return 1;
}
