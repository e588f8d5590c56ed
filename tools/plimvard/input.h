// Frames from a file or standard input: raw NV12 back to back, or Y4M.
#ifndef PLIMVARD_TOOLS_INPUT_H
#define PLIMVARD_TOOLS_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame.h"
#include "y4m.h"

namespace plimvard::cli {

// A file ("-" for standard input) read front to back; read errors are Failures.
class InputStream {
 public:
  explicit InputStream(const std::string& path);
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;
  ~InputStream();

  const std::string& name() const { return name_; }
  // The size of a regular file, known before reading it.
  std::optional<uint64_t> size() const { return size_; }
  // Up to `n` bytes; fewer only at the end of the input.
  size_t read(uint8_t* dst, size_t n);
  // Puts bytes back to be read again, before anything else.
  void unread(const uint8_t* bytes, size_t n);
  // A line without its newline, or nothing at the end of the input; a line
  // cut off by the end or longer than `limit` gives `truncated` true.
  std::optional<std::string> readLine(size_t limit, bool& truncated);

 private:
  std::string name_;
  std::FILE* file_;
  bool owned_;
  std::optional<uint64_t> size_;
  std::vector<uint8_t> pending_;
};

class FrameReader {
 public:
  virtual ~FrameReader() = default;
  FrameSize size() const { return size_; }
  const std::string& name() const { return name_; }
  // Frames in the input, when known before reading them.
  virtual std::optional<int64_t> frameCount() const { return std::nullopt; }
  // The Y4M header of the input, or nothing for raw NV12.
  virtual const Y4mHeader* y4mHeader() const { return nullptr; }
  // The next frame as NV12 rows at `pitch` (padding left as it is); false at
  // the end of the input. A partial frame is a Failure.
  virtual bool read(uint8_t* nv12, size_t pitch) = 0;

 protected:
  FrameReader(FrameSize size, std::string name) : size_(size), name_(std::move(name)) {}

 private:
  FrameSize size_;
  std::string name_;
};

// Y4M when the input starts with its signature, raw NV12 of `size` otherwise.
// A given `size` must match a Y4M header's.
std::unique_ptr<FrameReader> openFrames(const std::string& path, std::optional<FrameSize> size);

}  // namespace plimvard::cli

#endif  // PLIMVARD_TOOLS_INPUT_H
