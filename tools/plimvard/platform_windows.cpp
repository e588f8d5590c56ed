// The program's system calls on Windows: UTF-16 names, console events,
// handles turned into C streams.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace plimvard::cli::platform {
namespace {

// The last failure came from a Windows call with this code, not from the C runtime.
DWORD win32Failure = 0;

// Held while a file is created, and by an interruption's clean-up from then
// on: its thread runs beside the program's, so that no file may appear after it.
SRWLOCK creation = SRWLOCK_INIT;
void (*interruptionCleanUp)() = nullptr;
UINT consoleCodePage = 0;  // the console's own, while the program shows UTF-8 on it

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring wide(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring text(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), text.data(), n);
  return text;
}

std::string narrow(const wchar_t* text, size_t length) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, int(length), nullptr, 0, nullptr, nullptr);
  std::string utf8(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, int(length), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

void restoreConsoleCodePage() {
  if (consoleCodePage != 0) SetConsoleOutputCP(consoleCodePage);
}

BOOL WINAPI cleanUpAndDie(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  AcquireSRWLockExclusive(&creation);  // never released: the process ends below
  interruptionCleanUp();
  restoreConsoleCodePage();
  // At once: the program's own thread is still running, and no exit code of
  // the C runtime or the library may run beside it.
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

// A stream on `handle`, which it then owns.
std::FILE* streamOf(HANDLE handle, int flags, const char* mode) {
  if (handle == INVALID_HANDLE_VALUE) {
    win32Failure = GetLastError();
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, mode);
  if (stream == nullptr) _close(fd);
  return stream;
}

HANDLE handleOf(std::FILE* stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }

}  // namespace

std::vector<std::string> utf8Arguments(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i], std::wcslen(argv[i])));
  // Messages name files as they are, in UTF-8.
  const UINT codePage = GetConsoleOutputCP();
  if (codePage != 0 && codePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    consoleCodePage = codePage;
    std::atexit(restoreConsoleCodePage);
  }
  return args;
}

std::string systemError() {
  if (win32Failure == 0) return std::strerror(errno);
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      win32Failure, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n == 0 ? "Windows error " + std::to_string(win32Failure) : narrow(text, n);
  LocalFree(text);
  while (!message.empty() && std::strchr("\r\n .", message.back()) != nullptr) message.pop_back();
  return message;
}

void onInterruption(void (*cleanUp)()) {
  interruptionCleanUp = cleanUp;
  // Ctrl+C stays ignored where the program's starter ignored it: Windows calls no handler then.
  SetConsoleCtrlHandler(cleanUpAndDie, TRUE);
}

void makeBinary(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

FileKind fileKind(const std::string& path) {
  const std::wstring name = wide(path);
  // Opened to be looked at, a named pipe would spend one of its instances.
  if (name.rfind(L"\\\\.\\", 0) == 0) return FileKind::special;
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return FileKind::directory;
  HANDLE file = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // A console opens only in one direction.
  if (file == INVALID_HANDLE_VALUE)
    file = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                       nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return attributes == INVALID_FILE_ATTRIBUTES ? FileKind::missing : FileKind::regular;
  const DWORD type = GetFileType(file);
  CloseHandle(file);
  return type == FILE_TYPE_DISK ? FileKind::regular : FileKind::special;
}

std::string followLinks(const std::string& path) {
  HANDLE file = CreateFileW(wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return path;
  std::wstring final(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(file, final.data(), DWORD(final.size()), FILE_NAME_NORMALIZED);
  if (n >= final.size()) {
    final.resize(n);
    n = GetFinalPathNameByHandleW(file, final.data(), DWORD(final.size()), FILE_NAME_NORMALIZED);
  }
  CloseHandle(file);
  return n == 0 || n >= final.size() ? path : narrow(final.data(), n);
}

std::FILE* openForReading(const std::string& path) {
  win32Failure = 0;
  return _wfopen(wide(path).c_str(), L"rb");
}

std::FILE* openSpecial(const std::string& path) {
  win32Failure = 0;
  return streamOf(CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr),
                  _O_WRONLY, "wb");
}

std::FILE* createNew(const std::string& path, bool& exists) {
  win32Failure = 0;
  AcquireSRWLockExclusive(&creation);
  // Shared for deletion, so that an interruption removes it while it is open.
  HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = GetLastError();
  ReleaseSRWLockExclusive(&creation);
  exists = file == INVALID_HANDLE_VALUE && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS);
  SetLastError(error);
  return streamOf(file, _O_WRONLY, "wb");
}

bool replaceFile(const std::string& from, const std::string& to) {
  const std::wstring source = wide(from), target = wide(to);
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    win32Failure = GetLastError();
    // A virus scanner or a search indexer may hold a file for a moment.
    const bool held = win32Failure == ERROR_SHARING_VIOLATION || win32Failure == ERROR_ACCESS_DENIED;
    if (!held || attempt == 20) return false;
    Sleep(50);
  }
}

bool removeFile(const std::string& path) { return DeleteFileW(wide(path).c_str()) != 0; }

bool makeDirectory(const std::string& path, bool& exists) {
  win32Failure = 0;
  const bool made = _wmkdir(wide(path).c_str()) == 0;
  exists = !made && errno == EEXIST;
  return made;
}

std::optional<uint64_t> regularFileSize(std::FILE* stream) {
  LARGE_INTEGER size{};
  if (GetFileType(handleOf(stream)) != FILE_TYPE_DISK || !GetFileSizeEx(handleOf(stream), &size))
    return std::nullopt;
  return static_cast<uint64_t>(size.QuadPart);
}

bool readable(std::FILE* stream) {
  DWORD available = 0;
  // A pipe that cannot be peeked has ended or broken: a read returns at once.
  return GetFileType(handleOf(stream)) != FILE_TYPE_PIPE ||
         !PeekNamedPipe(handleOf(stream), nullptr, 0, nullptr, &available, nullptr) || available > 0;
}

bool terminalWithEscapes(std::FILE* stream) {
  DWORD mode = 0;
  if (!GetConsoleMode(handleOf(stream), &mode)) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(handleOf(stream), mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace plimvard::cli::platform
