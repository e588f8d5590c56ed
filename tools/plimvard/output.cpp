/*
 * Writes outputs under temporary names and renames them into place at commit, and expands numbered
 * file names. OutputFiles keeps one stream open at a time and a list of pending outputs; open()
 * adds to it, commit() renames its temporary files, and the destructor removes those still live.
 * The temporary names also sit in a global linked list, which the interruption handler walks
 * without locks, so entries are published complete and afterwards change only in their `live`
 * flag. OutputPattern stands apart: it parses a name once and then fills in frame numbers.
 */
#include "output.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <random>

#include "failure.h"
#include "platform.h"

namespace plimvard::cli {

// A temporary file of the run. Once published, a name is never freed or
// changed, so that an interruption may walk the list at any moment.
struct TemporaryName {
  std::string path;
  std::atomic<bool> live{true};  // the file may exist and is not yet committed
  TemporaryName* next = nullptr;
};

namespace {

std::atomic<TemporaryName*> temporaries{nullptr};
// Reachable for the whole run: an interruption may still walk it during exit.
std::deque<TemporaryName>& temporaryStore() {
  static auto* store = new std::deque<TemporaryName>;
  return *store;
}

// A deque's emplace_back leaves existing elements where they are, so the list's pointers stay
// valid. Path and next are set before the release store, which pairs with the acquire load in
// removeLiveTemporaries(): a walker sees a finished entry or none.
TemporaryName& publishTemporary(std::string path) {
  TemporaryName& name = temporaryStore().emplace_back();
  name.path = std::move(path);
  name.next = temporaries.load(std::memory_order_relaxed);
  temporaries.store(&name, std::memory_order_release);
  return name;
}

void removeLiveTemporaries() {
  // Only what an interruption's clean-up may call from here on.
  for (TemporaryName* name = temporaries.load(std::memory_order_acquire); name != nullptr; name = name->next)
    if (name->live.load(std::memory_order_acquire)) platform::removeFile(name->path);
}

Failure writeFailure(const std::string& path, const std::string& reason) {
  return Failure("cannot write " + path + ": " + reason);
}

Failure writeFailure(const std::string& path) { return writeFailure(path, platform::systemError()); }

// Keeps the separator: "out/a.nv12" gives "out/", and a bare "a.nv12" gives an empty string, so
// the result can be prefixed to a name directly.
std::string directoryOf(const std::string& path) {
  const size_t separator = path.find_last_of(platform::kDirectorySeparators);
  return separator == std::string::npos ? "" : path.substr(0, separator + 1);
}

std::string randomSuffix() {
  static std::mt19937_64 random{std::random_device{}()};
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string suffix(8, ' ');
  // The array's size includes its terminating null, which the subtraction keeps out of the choice.
  for (char& c : suffix) c = kLetters[random() % (sizeof(kLetters) - 1)];
  return suffix;
}

// A new hidden file beside `target`. Its name is published before the file
// exists, so that no moment leaves it unknown to an interruption.
std::FILE* createTemporary(const std::string& target, TemporaryName*& created) {
  // "out/a.nv12" becomes "out/.a.nv12." plus eight random characters. Staying in the target's
  // directory keeps the later rename within one file system.
  const std::string dir = directoryOf(target), prefix = dir + "." + target.substr(dir.size()) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    TemporaryName& name = publishTemporary(prefix + randomSuffix());
    bool exists = false;
    if (std::FILE* file = platform::createNew(name.path, exists)) {
      created = &name;
      return file;
    }
    name.live.store(false, std::memory_order_release);  // someone else's file, or none
    // Only a taken name is worth another attempt with a new suffix; other errors would repeat, so
    // the caller reports them.
    if (!exists) return nullptr;
  }
  return nullptr;
}

}  // namespace

void removeTemporaryFilesOnInterruption() { platform::onInterruption(removeLiveTemporaries); }

OutputFiles::~OutputFiles() {
  // Closed before the removal below, since Windows may refuse to delete an open file. A close
  // error is ignored, as the output is being discarded.
  if (current_ != nullptr && current_ != stdout) std::fclose(current_);
  for (const Pending& file : pending_)
    if (file.temporary != nullptr && file.temporary->live.load(std::memory_order_acquire)) {
      platform::removeFile(file.temporary->path);
      file.temporary->live.store(false, std::memory_order_release);
    }
}

std::FILE* OutputFiles::open(const std::string& path) {
  closeCurrent();
  if (path == "-") {
    pending_.push_back({"standard output", "", nullptr});
    platform::makeBinary(stdout);
    return current_ = stdout;
  }
  switch (platform::fileKind(path)) {
    case platform::FileKind::directory:
      throw writeFailure(path, "it is a directory");
    case platform::FileKind::special:
      // A FIFO, pipe, socket or device cannot be replaced by a file: write to it.
      if ((current_ = platform::openSpecial(path)) == nullptr) throw writeFailure(path);
      pending_.push_back({path, path, nullptr});
      return current_;
    case platform::FileKind::missing:
    case platform::FileKind::regular:
      break;
  }
  // The temporary file goes beside the link's target, so commit() replaces that file and leaves
  // the symlink itself in place.
  const std::string target = platform::followLinks(path);
  TemporaryName* temporary = nullptr;
  current_ = createTemporary(target, temporary);
  if (current_ == nullptr) throw writeFailure(path);
  pending_.push_back({path, target, temporary});
  return current_;
}

void OutputFiles::write(const void* bytes, size_t n) {
  // Needs an open() since the last commit(): the last pending entry is the output that current_
  // writes to.
  if (std::fwrite(bytes, 1, n, current_) != n) throw writeFailure(pending_.back().path, std::strerror(errno));
}

void OutputFiles::flush() {
  if (std::fflush(current_) != 0) throw writeFailure(pending_.back().path, std::strerror(errno));
}

void OutputFiles::closeCurrent() {
  if (current_ == nullptr) return;
  std::FILE* file = current_;
  // Cleared before anything can throw, so that the destructor does not close the same stream
  // again.
  current_ = nullptr;
  // Read before fclose(), after which the stream may not be touched. It catches an earlier write
  // error that a successful close would hide.
  const bool failed = std::ferror(file) != 0;
  const bool closeFailed = file == stdout ? std::fflush(file) != 0 : std::fclose(file) != 0;
  if (failed || closeFailed) throw writeFailure(pending_.back().path, std::strerror(errno));
}

void OutputFiles::commit() {
  closeCurrent();
  for (const Pending& file : pending_)
    if (TemporaryName* temporary = file.temporary) {
      if (!platform::replaceFile(temporary->path, file.target)) throw writeFailure(file.path);
      // Cleared only after the rename; the other way round, an interruption in between would leave
      // the temporary file behind. If a rename fails, files already renamed stay, and the
      // destructor removes the rest.
      temporary->live.store(false, std::memory_order_release);
    }
  pending_.clear();
}
// For "frame%05d.png" the conversion spans positions 5 up to 9, with zero padding and width 5. A
// second conversion, a lone % or a width of 100 or more is refused; the loop stops at three
// digits, so the width cannot overflow.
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

// With "frame%05d.png", index 42 gives "frame00042.png". Numbers longer than the width are kept
// whole.
std::string OutputPattern::name(int64_t index) const {
  std::string out;
  for (size_t i = 0; i < text_.size(); ++i) {
    if (conversion_ && i == conversion_->begin) {
      std::string number = std::to_string(index);
      if (number.size() < size_t(conversion_->width))
        number.insert(0, size_t(conversion_->width) - number.size(), conversion_->zeroPad ? '0' : ' ');
      out += number;
      // One short of the end, because the loop's own increment steps past the d.
      i = conversion_->end - 1;
    } else {
      out += text_[i];
      i += text_[i] == '%';  // %% stands for %
    }
  }
  return out;
}

bool hasExtension(const std::string& path, const std::string& extension) {
  if (path.size() < extension.size()) return false;
  return std::equal(extension.begin(), extension.end(), path.end() - extension.size(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                std::tolower(static_cast<unsigned char>(b)); });
}

void requireSingleFileName(const std::string& path, const char* what) {
  bool numbered = false;
  try {
    numbered = OutputPattern(path).numbered();
  } catch (const Failure&) {
    // Not a pattern at all: the name is taken as it stands.
  }
  // Thrown outside the try block, whose handler would otherwise swallow it. "out%d.nv12" is
  // refused, while "100%.nv12" fails to parse as a pattern and so passes as a plain name.
  if (numbered)
    throw UsageFailure("-o " + path + ": a %d pattern numbers PNG pictures, one per frame; " + what +
                       " is one stream, so name one file");
}

}  // namespace plimvard::cli
