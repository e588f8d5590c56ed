/*
 * Writes results so that a regular file appears under its final name only when it is complete.
 * open() starts a hidden temporary beside the target, write() fills it, and commit() renames the
 * finished files; the destructor removes those not committed. Names of temporaries also sit in a
 * lock-free list that a signal handler walks to delete them before the process dies. The rest of
 * the code expands numbered output names and checks names given by the user.
 */
#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>

#include "failure.h"

namespace plimvard::cli {

// A temporary file of the run. Once published, a name is never freed or
// changed, so that a signal handler may walk the list at any moment.
struct TemporaryName {
  std::string path;
  std::atomic<bool> live{true};  // the file may exist and is not yet committed
  // The name published before this one; new names go in at the head.
  TemporaryName* next = nullptr;
};

namespace {

std::atomic<TemporaryName*> temporaries{nullptr};
// Reachable for the whole run: a handler may still walk it during exit.
std::deque<TemporaryName>& temporaryStore() {
  // Never deleted, so no static destructor frees it. A deque keeps references to its elements
  // valid as more are added.
  static auto* store = new std::deque<TemporaryName>;
  return *store;
}

// The entry is filled in completely before the release store makes it the head, so a handler that
// loads the head sees a whole path and link. The separate load and store mean names are published
// from one thread at a time.
TemporaryName& publishTemporary(std::string path) {
  TemporaryName& name = temporaryStore().emplace_back();
  name.path = std::move(path);
  name.next = temporaries.load(std::memory_order_relaxed);
  temporaries.store(&name, std::memory_order_release);
  return name;
}

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removeTemporariesAndDie(int signal) {
  // Only async-signal-safe calls from here on.
  for (TemporaryName* name = temporaries.load(std::memory_order_acquire); name != nullptr; name = name->next)
    if (name->live.load(std::memory_order_acquire)) unlink(name->path.c_str());
  // With the default action back in place, the signal raised below ends the process, and the
  // parent sees a death by that signal.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);  // delivered, by default action, once this handler returns
}

Failure writeFailure(const std::string& path) {
  return Failure("cannot write " + path + ": " + std::strerror(errno));
}

// The permissions a newly created file gets, as for any other program.
mode_t newFileMode() {
  // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Keeps the slash, so that a name can be appended directly: "out/a.png" gives "out/", and "a.png"
// gives an empty string.
std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The file a write to `path` reaches: symlinks followed, also a dangling one.
std::string followLinks(const std::string& path) {
  // Fails when the final file does not exist yet; the loop below then follows the links by hand.
  // The result is allocated by realpath and freed here.
  if (char* real = realpath(path.c_str(), nullptr)) {
    std::string resolved = real;
    std::free(real);
    return resolved;
  }
  std::string target = path;
  // The bound ends a cycle of links.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat status {};
    if (lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return target;
    char link[PATH_MAX];
    const ssize_t n = readlink(target.c_str(), link, sizeof(link) - 1);
    if (n < 0) return target;
    const std::string next(link, size_t(n));
    // A relative link counts from the directory that holds it: "out/cur" pointing to "b.png" means
    // "out/b.png".
    target = next[0] == '/' ? next : directoryOf(target) + next;
  }
  return target;
}

std::string randomSuffix() {
  static std::mt19937_64 random{std::random_device{}()};
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string suffix(8, ' ');
  for (char& c : suffix) c = kLetters[random() % (sizeof(kLetters) - 1)];
  return suffix;
}

// A new hidden file beside `target`. Its name is published before the file
// exists, so that no moment leaves it unknown to the signal handler.
int createTemporary(const std::string& target, TemporaryName*& created) {
  // For "out/a.png" the names look like "out/.a.png." and eight random characters. Being in the
  // target's directory lets the later rename replace the target in one step.
  const std::string dir = directoryOf(target), prefix = dir + "." + target.substr(dir.size()) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    TemporaryName& name = publishTemporary(prefix + randomSuffix());
    // O_EXCL refuses a name that exists, and the loop then tries another. Other errors end it at
    // once with errno intact for the message.
    const int fd = ::open(name.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      created = &name;
      return fd;
    }
    name.live.store(false, std::memory_order_release);  // someone else's file, or none
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

void removeTemporaryFilesOnSignals() {
  for (const int signal : kCleanupSignals) {
    struct sigaction previous {};
    sigaction(signal, nullptr, &previous);
    // A signal ignored from the start, as under nohup, stays ignored.
    if (previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = removeTemporariesAndDie;
    sigemptyset(&action.sa_mask);
    // Blocks all three while the handler runs, so a second signal cannot interrupt the cleanup.
    for (const int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
    sigaction(signal, &action, nullptr);
  }
}

// Does the cleanup when an error unwinds before commit(). Files already renamed are no longer live
// and stay.
OutputFiles::~OutputFiles() {
  if (current_ != nullptr && current_ != stdout) std::fclose(current_);
  for (const Pending& file : pending_)
    if (file.temporary != nullptr && file.temporary->live.load(std::memory_order_acquire)) {
      unlink(file.temporary->path.c_str());
      file.temporary->live.store(false, std::memory_order_release);
    }
}

std::FILE* OutputFiles::open(const std::string& path) {
  closeCurrent();
  if (path == "-") {
    // An entry without a temporary has nothing to rename or remove; it supplies the name for error
    // messages.
    pending_.push_back({"standard output", "", nullptr});
    return current_ = stdout;
  }
  struct stat status {};
  if (stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) throw Failure("cannot write " + path + ": it is a directory");
    // A FIFO, pipe, socket or device cannot be replaced by a file: write to it.
    if (!S_ISREG(status.st_mode)) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0 || (current_ = fdopen(fd, "wb")) == nullptr) {
        if (fd >= 0) close(fd);
        throw writeFailure(path);
      }
      pending_.push_back({path, path, nullptr});
      return current_;
    }
  }
  // Renaming onto a symlink would replace the link itself, so the file behind it becomes the
  // target.
  const std::string target = followLinks(path);
  TemporaryName* temporary = nullptr;
  const int fd = createTemporary(target, temporary);
  if (fd < 0) throw writeFailure(path);
  // Recorded before the steps that can still fail, so that the destructor removes the temporary if
  // they do.
  pending_.push_back({path, target, temporary});
  current_ = fdopen(fd, "wb");
  if (current_ == nullptr || fchmod(fd, newFileMode()) != 0) {
    if (current_ == nullptr) close(fd);
    throw writeFailure(path);
  }
  return current_;
}

void OutputFiles::write(const void* bytes, size_t n) {
  // Data is buffered, so a full disk may show up only at flush() or on closing. The last entry of
  // pending_ is the open output.
  if (std::fwrite(bytes, 1, n, current_) != n) throw writeFailure(pending_.back().path);
}

void OutputFiles::flush() {
  if (std::fflush(current_) != 0) throw writeFailure(pending_.back().path);
}

void OutputFiles::closeCurrent() {
  if (current_ == nullptr) return;
  std::FILE* file = current_;
  // Cleared before closing, so that a failure thrown below does not lead the destructor to close
  // the stream again.
  current_ = nullptr;
  // Read first, because the stream is gone after fclose. Standard output is only flushed and stays
  // open.
  const bool failed = std::ferror(file) != 0;
  const bool closeFailed = file == stdout ? std::fflush(file) != 0 : std::fclose(file) != 0;
  if (failed || closeFailed) throw writeFailure(pending_.back().path);
}

void OutputFiles::commit() {
  closeCurrent();
  for (const Pending& file : pending_)
    if (TemporaryName* temporary = file.temporary) {
      // Files are renamed one by one. If one fails, the earlier ones stay in place and the
      // destructor removes the rest.
      if (std::rename(temporary->path.c_str(), file.target.c_str()) != 0) throw writeFailure(file.path);
      temporary->live.store(false, std::memory_order_release);
    }
  pending_.clear();
}
// Finds the one conversion and records where it begins and ends. In "f%03d.png" it spans positions
// 1 to 5, with zero padding and width 3. A second conversion, a stray % or a width of 100 or more
// is refused.
OutputPattern::OutputPattern(std::string text) : text_(std::move(text)) {
  for (size_t i = text_.find('%'); i != std::string::npos; i = text_.find('%', i)) {
    if (i + 1 < text_.size() && text_[i + 1] == '%') {
      i += 2;
      continue;
    }
    size_t end = i + 1;
    const bool zeroPad = end < text_.size() && text_[end] == '0';
    end += zeroPad;
    int width = 0;
    for (; end < text_.size() && std::isdigit(static_cast<unsigned char>(text_[end])) && width < 100; ++end)
      width = width * 10 + (text_[end] - '0');
    if (end >= text_.size() || text_[end] != 'd' || width >= 100 || conversion_)
      throw UsageFailure("bad output pattern '" + text_ + "': use one %d, %0Nd or %Nd, and %% for a %");
    conversion_ = Conversion{i, end + 1, zeroPad, width};
    i = end + 1;
  }
}

// With "f%03d.png", index 7 gives "f007.png". A number longer than the width is kept whole.
std::string OutputPattern::name(int64_t index) const {
  std::string out;
  for (size_t i = 0; i < text_.size(); ++i) {
    if (conversion_ && i == conversion_->begin) {
      std::string number = std::to_string(index);
      if (number.size() < size_t(conversion_->width))
        number.insert(0, size_t(conversion_->width) - number.size(), conversion_->zeroPad ? '0' : ' ');
      out += number;
      // The loop's own increment then lands just past the conversion.
      i = conversion_->end - 1;
    } else {
      out += text_[i];
      i += text_[i] == '%';  // %% stands for %
    }
  }
  return out;
}

bool hasExtension(const std::string& path, const std::string& extension) {
  // Without this check a short path would put the start of the comparison before its first
  // character.
  if (path.size() < extension.size()) return false;
  return std::equal(extension.begin(), extension.end(), path.end() - extension.size(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                std::tolower(static_cast<unsigned char>(b)); });
}

void requireSingleFileName(const std::string& path, const char* what) {
  bool numbered = false;
  try {
    // The parser doubles as the test: "f%d.rgba" is refused below, while "50%.rgba" does not parse
    // and is accepted as a plain name.
    numbered = OutputPattern(path).numbered();
  } catch (const Failure&) {
    // Not a pattern at all: the name is taken as it stands.
  }
  if (numbered)
    throw UsageFailure("-o " + path + ": a %d pattern numbers PNG pictures, one per frame; " + what +
                       " is one stream, so name one file");
}

}  // namespace plimvard::cli
