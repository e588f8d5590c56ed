// The program's system calls on POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace plimvard::cli::platform {
namespace {

constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP};
void (*interruptionCleanUp)() = nullptr;

// Ends the process by the signal itself, so a waiting parent sees death by signal, not an exit
// code. The clean-up pointer is called unchecked: onInterruption sets it before installing this
// handler.
extern "C" void cleanUpAndDie(int signal) {
  // Only async-signal-safe calls from here on.
  interruptionCleanUp();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);  // delivered, by default action, once this handler returns
}

// The permissions a newly created file gets, as for any other program.
mode_t newFileMode() {
  // umask can only be read by setting it, so it is zeroed and put back at once. With a mask of 022
  // the result is 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Takes ownership of fd: if fdopen fails, fd is closed and fdopen's errno kept for systemError. A
// negative fd gives null with open's errno untouched.
std::FILE* streamOf(int fd) {
  if (fd < 0) return nullptr;
  std::FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
  }
  return stream;
}

}  // namespace

std::string systemError() { return std::strerror(errno); }

void onInterruption(void (*cleanUp)()) {
  interruptionCleanUp = cleanUp;
  for (const int signal : kInterruptions) {
    struct sigaction previous {};
    sigaction(signal, nullptr, &previous);
    // A signal already ignored, as SIGHUP is under nohup, stays ignored.
    if (previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = cleanUpAndDie;
    sigemptyset(&action.sa_mask);
    // Holds back all three signals while the handler runs, so a second one cannot restart the
    // clean-up inside the first.
    for (const int other : kInterruptions) sigaddset(&action.sa_mask, other);
    sigaction(signal, &action, nullptr);
  }
}

void makeBinary(std::FILE*) {}

FileKind fileKind(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return FileKind::missing;
  if (S_ISDIR(status.st_mode)) return FileKind::directory;
  return S_ISREG(status.st_mode) ? FileKind::regular : FileKind::special;
}

std::string followLinks(const std::string& path) {
  if (char* real = realpath(path.c_str(), nullptr)) {
    std::string resolved = real;
    std::free(real);
    return resolved;
  }
  // realpath fails when the final target does not exist, so links are followed by hand; 40 hops
  // bound a cycle.
  std::string target = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat status {};
    if (lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return target;
    char link[PATH_MAX];
    const ssize_t n = readlink(target.c_str(), link, sizeof(link) - 1);
    if (n < 0) return target;
    const std::string next(link, size_t(n));
    // A relative link counts from the link's own directory: out/a pointing to b gives out/b.
    // Without a slash, npos + 1 wraps to 0 and the prefix is empty.
    target = next[0] == '/' ? next : target.substr(0, target.rfind('/') + 1) + next;
  }
  return target;
}

std::FILE* openForReading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

std::FILE* openSpecial(const std::string& path) { return streamOf(open(path.c_str(), O_WRONLY | O_CLOEXEC)); }

std::FILE* createNew(const std::string& path, bool& exists) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  exists = fd < 0 && errno == EEXIST;
  // fchmod ignores the umask, hence the masking in newFileMode. On failure the new file is removed
  // again.
  if (fd >= 0 && fchmod(fd, newFileMode()) != 0) {
    const int error = errno;
    close(fd);
    unlink(path.c_str());
    errno = error;
    return nullptr;
  }
  return streamOf(fd);
}

bool replaceFile(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

bool removeFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool makeDirectory(const std::string& path, bool& exists) {
  const bool made = mkdir(path.c_str(), 0777) == 0;
  exists = !made && errno == EEXIST;
  return made;
}

std::optional<uint64_t> regularFileSize(std::FILE* stream) {
  struct stat status {};
  if (fstat(fileno(stream), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(status.st_size);
}

bool readable(std::FILE* stream) {
  pollfd input{fileno(stream), POLLIN, 0};
  // Does not wait. Hang-ups and errors count as readable too.
  return poll(&input, 1, 0) != 0;
}

bool terminalWithEscapes(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

}  // namespace plimvard::cli::platform
