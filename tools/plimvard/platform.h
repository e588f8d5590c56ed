// What the program needs of its system, one interface with a POSIX side
// (platform_posix.cpp) and a Windows side (platform_windows.cpp). Paths are
// UTF-8 on both; a call that fails leaves its reason to systemError().
#ifndef PLIMVARD_TOOLS_PLATFORM_H
#define PLIMVARD_TOOLS_PLATFORM_H

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace plimvard::cli::platform {

#ifdef _WIN32
// The character that joins a directory and a name, and those that end the
// directory part of a path.
inline constexpr char kDirectorySeparator = '\\';
inline constexpr char kDirectorySeparators[] = "/\\:";
// Windows passes the arguments as UTF-16.
std::vector<std::string> utf8Arguments(int argc, wchar_t** argv);
#else
inline constexpr char kDirectorySeparator = '/';
inline constexpr char kDirectorySeparators[] = "/";
#endif

// Why the last failed call of this interface failed.
std::string systemError();

// From now on an interruption runs `cleanUp`, then ends the program as the
// interruption would have: SIGINT, SIGTERM and SIGHUP by the same signal (one
// ignored when the program started stays ignored); on Windows Ctrl+C,
// Ctrl+Break and the console closing with status 0xC000013A, as Windows ends
// a program by default. `cleanUp` may call removeFile() and nothing else.
void onInterruption(void (*cleanUp)());

// Bytes through `stream` as they are: Windows' text mode would turn every \n
// into \r\n and take a 0x1A byte for the end.
void makeBinary(std::FILE* stream);

enum class FileKind {
  missing,
  regular,
  directory,
  special,  // a FIFO, pipe, socket or device (NUL and CON on Windows): written, never replaced
};
FileKind fileKind(const std::string& path);

// The file a write to `path` reaches, symlinks followed, also a dangling one.
std::string followLinks(const std::string& path);

std::FILE* openForReading(const std::string& path);
// An existing special file, for writing as it is.
std::FILE* openSpecial(const std::string& path);
// A new file, only this program's until it is renamed, with the permissions
// of any newly created file; nothing, and `exists` true, when the name is taken.
std::FILE* createNew(const std::string& path, bool& exists);
// Puts `from` in the place of `to` in one step: the old `to` or the new one,
// never neither.
bool replaceFile(const std::string& from, const std::string& to);
bool removeFile(const std::string& path);
// Creates a directory; `exists` tells a name already taken.
bool makeDirectory(const std::string& path, bool& exists);

// The size of a regular file; nothing for a pipe, terminal or device.
std::optional<uint64_t> regularFileSize(std::FILE* stream);
// Whether a read of `stream` would find bytes (or the end) without waiting.
bool readable(std::FILE* stream);
// Whether `stream` is a terminal that takes ANSI escape sequences.
bool terminalWithEscapes(std::FILE* stream);

}  // namespace plimvard::cli::platform

#endif  // PLIMVARD_TOOLS_PLATFORM_H
