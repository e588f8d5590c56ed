// Outputs that appear only when complete: a file is written to a temporary
// file beside it and renamed into place once every output is done. Standard
// output ("-"), FIFOs, pipes and devices (NUL and CON on Windows) are written
// directly, in order.
#ifndef PLIMVARD_TOOLS_OUTPUT_H
#define PLIMVARD_TOOLS_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace plimvard::cli {

struct TemporaryName;

class OutputFiles {
 public:
  OutputFiles() = default;
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;
  // Removes every temporary file not yet committed.
  ~OutputFiles();

  // An output that becomes `path` at commit(); a symlink's target takes its
  // place. Closes the output opened before, so that only one is open at a time.
  std::FILE* open(const std::string& path);
  // Writes to the output opened last.
  void write(const void* bytes, size_t n);
  // Hands what was written so far on to the output opened last.
  void flush();
  // Closes the last output and renames every temporary file into place.
  void commit();

 private:
  struct Pending {
    std::string path;
    std::string target;        // the file that becomes `path`, symlinks followed
    TemporaryName* temporary;  // null for an output written directly
  };
  void closeCurrent();

  std::vector<Pending> pending_;
  std::FILE* current_ = nullptr;
};

// From now on an interruption (SIGINT, SIGTERM or SIGHUP; on Windows Ctrl+C,
// Ctrl+Break or the console closing) removes every temporary file not yet
// committed, then ends the program as the interruption would have.
void removeTemporaryFilesOnInterruption();

// A file name as printf would take it: at most one %d (flag 0 and a width
// allowed) numbering several files, %% for a %.
class OutputPattern {
 public:
  explicit OutputPattern(std::string text);
  bool numbered() const { return conversion_.has_value(); }
  // The name of frame `index`; without a %d, the same for every index.
  std::string name(int64_t index) const;

 private:
  struct Conversion {
    size_t begin, end;  // the %...d in text_
    bool zeroPad;
    int width;
  };
  std::string text_;
  std::optional<Conversion> conversion_;
};

// Failure unless `path`, the name of one output file, is free of a %d
// pattern: it would not be numbered.
void requireSingleFileName(const std::string& path, const char* what);

// Whether `path` ends in `extension` (".png"), ignoring case.
bool hasExtension(const std::string& path, const std::string& extension);

}  // namespace plimvard::cli

#endif  // PLIMVARD_TOOLS_OUTPUT_H
