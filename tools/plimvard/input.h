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

#include "failure.h"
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
  // The bytes of a regular file not yet read.
  std::optional<uint64_t> remaining() const;
  // Up to `n` bytes; fewer only at the end of the input.
  size_t read(uint8_t* dst, size_t n);
  // Up to `n` bytes into the front of `buffer`, the count returned. The
  // buffer grows with what arrives (to at most twice the bytes read, or one
  // step of 1 MiB), not with what `n` asks, and keeps its size for the next call.
  size_t readGrowing(std::vector<uint8_t>& buffer, size_t n);
  // Whether a read would find bytes (or the end) without waiting for them.
  bool ready() const;
  // Puts bytes back to be read again, before anything else.
  void unread(const uint8_t* bytes, size_t n);
  // A line without its newline, or nothing at the end of the input; a line
  // cut off by the end or longer than `limit` gives `truncated` true.
  std::optional<std::string> readLine(size_t limit, bool& truncated);

 private:
  std::string name_;
  bool owned_;
  std::FILE* file_ = nullptr;
  std::optional<uint64_t> size_;
  uint64_t consumed_ = 0;  // bytes taken from the file, put-back ones excluded
  std::vector<uint8_t> pending_;
};

class FrameReader {
 public:
  virtual ~FrameReader() = default;
  FrameSize size() const { return size_; }
  const std::string& name() const { return name_; }
  // Frames in the input, when known before reading them.
  virtual std::optional<int64_t> frameCount() const { return std::nullopt; }
  // Frames the input seems to hold, for progress only: a Y4M file whose
  // frames all have bare frame headers holds this many.
  virtual std::optional<int64_t> expectedFrames() const { return frameCount(); }
  // More frames than this the rest of a file cannot hold.
  virtual std::optional<int64_t> framesAtMost() const { return frameCount(); }
  // The Y4M header of the input, or nothing for raw NV12.
  virtual const Y4mHeader* y4mHeader() const { return nullptr; }
  // Reads the next frame; false at the end of the input. A partial frame is
  // a Failure, found before any memory is taken for it where the input is a
  // file, and otherwise with no more taken than the bytes that arrived.
  virtual bool next() = 0;
  // Whether the next frame has begun to arrive: false while a pipe is idle.
  bool ready() const { return in().ready(); }
  // The frame read last as NV12 rows at `pitch` (padding left as it is).
  virtual void copyTo(uint8_t* nv12, size_t pitch) const = 0;
  bool read(uint8_t* nv12, size_t pitch) {
    if (!next()) return false;
    copyTo(nv12, pitch);
    return true;
  }

 protected:
  FrameReader(FrameSize size, std::string name) : size_(size), name_(std::move(name)) {}
  virtual const InputStream& in() const = 0;

 private:
  FrameSize size_;
  std::string name_;
};

// Runs `check`, a Failure it throws prefixed with the name of the input.
template <typename Check>
void nameInputOnFailure(const FrameReader& frames, Check check) {
  try {
    check();
  } catch (const Failure& failure) {
    throw Failure(frames.name() + ": " + failure.what());
  }
}

// Y4M when the input starts with its signature, raw NV12 of `size` otherwise.
// A given `size` must match a Y4M header's.
std::unique_ptr<FrameReader> openFrames(const std::string& path, std::optional<FrameSize> size);

}  // namespace plimvard::cli

#endif  // PLIMVARD_TOOLS_INPUT_H
