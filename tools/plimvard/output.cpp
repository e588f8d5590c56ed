#include "output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "failure.h"

namespace plimvard::cli {
namespace {

Failure writeFailure(const std::string& path) {
  return Failure("cannot write " + path + ": " + std::strerror(errno));
}

// The permissions a newly created file gets, as for any other program.
mode_t newFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

std::string temporaryTemplate(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  return dir + "." + path.substr(dir.size()) + ".XXXXXX";
}

}  // namespace

OutputFiles::~OutputFiles() {
  if (current_ != nullptr) std::fclose(current_);
  for (const Pending& file : pending_) std::remove(file.temporary.c_str());
}

std::FILE* OutputFiles::open(const std::string& path) {
  closeCurrent();
  struct stat status {};
  if (path == "-") throw Failure("cannot write to standard output: give an output file name");
  if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
    throw Failure("cannot write " + path + ": it is a directory");
  std::string temporary = temporaryTemplate(path);
  const int fd = mkstemp(temporary.data());
  if (fd < 0) throw writeFailure(path);
  pending_.push_back({path, temporary});
  current_ = fdopen(fd, "wb");
  if (current_ == nullptr || fchmod(fd, newFileMode()) != 0) {
    if (current_ == nullptr) close(fd);
    throw writeFailure(path);
  }
  return current_;
}

void OutputFiles::write(const void* bytes, size_t n) {
  if (std::fwrite(bytes, 1, n, current_) != n) throw writeFailure(pending_.back().path);
}

void OutputFiles::closeCurrent() {
  if (current_ == nullptr) return;
  const bool failed = std::ferror(current_) != 0;
  const bool closeFailed = std::fclose(current_) != 0;
  current_ = nullptr;
  if (failed || closeFailed) throw writeFailure(pending_.back().path);
}

void OutputFiles::commit() {
  closeCurrent();
  while (!pending_.empty()) {
    const Pending& file = pending_.front();
    if (std::rename(file.temporary.c_str(), file.path.c_str()) != 0) throw writeFailure(file.path);
    pending_.erase(pending_.begin());
  }
}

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
      throw Failure("bad output pattern '" + text_ + "': use one %d, %0Nd or %Nd, and %% for a %");
    conversion_ = Conversion{i, end + 1, zeroPad, width};
    i = end + 1;
  }
}

std::string OutputPattern::name(int64_t index) const {
  std::string out;
  for (size_t i = 0; i < text_.size(); ++i) {
    if (conversion_ && i == conversion_->begin) {
      std::string number = std::to_string(index);
      if (number.size() < size_t(conversion_->width))
        number.insert(0, size_t(conversion_->width) - number.size(), conversion_->zeroPad ? '0' : ' ');
      out += number;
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

}  // namespace plimvard::cli
