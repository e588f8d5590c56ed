/*
 * Turns a path or standard input into a reader of whole NV12 frames. openFrames reads the first
 * bytes, puts them back and lets them choose between the two readers; the chosen reader then owns
 * the stream. A caller alternates next(), which fills an internal buffer with one frame, and
 * copyTo(), which lays that frame out at the caller's pitch. Both readers sit on InputStream,
 * whose size and count of consumed bytes let a named regular file be checked ahead, while a pipe
 * is checked only as its bytes arrive.
 */
#include "input.h"

#include <cerrno>
#include <cstring>

#include "failure.h"
#include "platform.h"

namespace plimvard::cli {
namespace {

constexpr size_t kMagicBytes = sizeof(kY4mMagic) - 2;  // "YUV4MPEG2", the space is the header's

std::string frameSizeNote(FrameSize size) {
  return std::to_string(nv12Bytes(size, size_t(size.width)));
}

class RawNv12Reader : public FrameReader {
 public:
  // The base class is initialised before in_, so in->name() is read before the pointer is moved
  // away.
  RawNv12Reader(std::unique_ptr<InputStream> in, FrameSize size)
      : FrameReader(size, in->name()), in_(std::move(in)), frameBytes_(nv12Bytes(size, size_t(size.width))) {
    // A 4x2 frame takes 3 rows of 4 bytes, 12 in all: a file of 36 bytes holds three frames, one
    // of 40 is refused here before any frame is handed out. Without a known size, next() finds the
    // short frame instead.
    if (in_->size() && *in_->size() % frameBytes_ != 0)
      throw Failure(in_->name() + " holds " + std::to_string(*in_->size()) + " bytes, not a whole number of " +
                    toString(size) + " NV12 frames (" + frameSizeNote(size) + " bytes each)");
  }

  std::optional<int64_t> frameCount() const override {
    if (!in_->size()) return std::nullopt;
    return static_cast<int64_t>(*in_->size() / frameBytes_);
  }

  bool next() override {
    const size_t got = in_->readGrowing(frame_, frameBytes_);
    // Nothing at all is a clean end between two frames; a few bytes mean a frame was cut off.
    if (got == 0) return false;
    if (got < frameBytes_)
      throw Failure(in_->name() + " ends inside frame " + std::to_string(frames_) + " (" + std::to_string(got) +
                    " of " + std::to_string(frameBytes_) +
                    " bytes): not a whole number of " + toString(size()) + " NV12 frames");
    ++frames_;
    return true;
  }

  // Needs a next() that returned true, since frame_ is empty before the first one. Rows are tight
  // in frame_ and `pitch` apart in the destination.
  void copyTo(uint8_t* nv12, size_t pitch) const override {
    const size_t width = size_t(size().width);
    for (size_t row = 0; row < size_t(nv12Rows(size())); ++row)
      std::memcpy(nv12 + row * pitch, frame_.data() + row * width, width);
  }

 private:
  const InputStream& in() const override { return *in_; }

  std::unique_ptr<InputStream> in_;
  size_t frameBytes_;
  std::vector<uint8_t> frame_;
  int64_t frames_ = 0;
};

class Y4mReader : public FrameReader {
 public:
  Y4mReader(std::unique_ptr<InputStream> in, Y4mHeader header)
      : FrameReader(header.size, in->name()),
        in_(std::move(in)),
        header_(std::move(header)),
        frameBytes_(nv12Bytes(size(), size_t(size().width))) {
    const uint64_t bareFrame = sizeof(kY4mFrameHeader) - 1 + frameBytes_;
    // The header line is already consumed, so what remains is frames only. A frame takes at least
    // a bare frame header and its pixels, which makes the quotient an upper bound. Parameters in
    // frame headers lengthen the file, so a count is expected only when nothing is left over.
    if (const std::optional<uint64_t> left = in_->remaining()) {
      atMost_ = int64_t(*left / bareFrame);
      if (*left % bareFrame == 0) expected_ = atMost_;
    }
  }

  // frameCount() keeps its empty default for Y4M: frame headers vary in length, so the division
  // gives an estimate and not a count.
  std::optional<int64_t> expectedFrames() const override { return expected_; }
  std::optional<int64_t> framesAtMost() const override { return atMost_; }
  const Y4mHeader* y4mHeader() const override { return &header_; }

  bool next() override {
    bool truncated = false;
    const std::optional<std::string> line = in_->readLine(kMaxY4mLine, truncated);
    // The input may end only here, before a frame header; from this point on, missing bytes are a
    // Failure.
    if (!line) return false;
    const std::string frame = std::to_string(frames_);
    if (truncated) throw Failure(in_->name() + ": truncated Y4M frame header at frame " + frame);
    try {
      checkY4mFrameHeader(*line, frames_);
    } catch (const Failure& failure) {
      throw Failure(in_->name() + ": " + failure.what());
    }
    // A file too short for the frame is refused before readGrowing() takes memory. Standard input
    // has no remaining(), so its shortage shows only in the count read.
    const std::optional<uint64_t> left = in_->remaining();
    if (left && *left < frameBytes_) throw truncatedFrame(*left);
    if (const size_t got = in_->readGrowing(frame_, frameBytes_); got < frameBytes_) throw truncatedFrame(got);
    ++frames_;
    return true;
  }

  void copyTo(uint8_t* nv12, size_t pitch) const override { planarToNv12(frame_.data(), size(), nv12, pitch); }

 private:
  const InputStream& in() const override { return *in_; }
  Failure truncatedFrame(uint64_t got) const {
    return Failure(in_->name() + ": truncated Y4M frame " + std::to_string(frames_) + " (" + std::to_string(got) +
                   " of " + std::to_string(frameBytes_) + " bytes)");
  }

  std::unique_ptr<InputStream> in_;
  Y4mHeader header_;
  size_t frameBytes_;
  std::optional<int64_t> expected_, atMost_;
  std::vector<uint8_t> frame_;
  int64_t frames_ = 0;
};

}  // namespace

InputStream::InputStream(const std::string& path)
    : name_(path == "-" ? "standard input" : path), owned_(path != "-") {
  // Tested before opening, because on POSIX systems opening a directory for reading can succeed
  // and fail only at the first read.
  if (owned_ && platform::fileKind(path) == platform::FileKind::directory)
    throw Failure("cannot read " + name_ + ": it is a directory");
  file_ = owned_ ? platform::openForReading(path) : stdin;
  if (file_ == nullptr) throw Failure("cannot open " + path + ": " + platform::systemError());
  if (!owned_) platform::makeBinary(stdin);
  const std::optional<uint64_t> regularSize = platform::regularFileSize(file_);
  // A stream's position is unknown, so only named files count their frames ahead.
  if (owned_) size_ = regularSize;
  // Unbuffered, a pipe tells whether more has arrived.
  if (!regularSize) std::setvbuf(file_, nullptr, _IONBF, 0);
}

InputStream::~InputStream() {
  if (owned_) std::fclose(file_);
}

std::optional<uint64_t> InputStream::remaining() const {
  if (!size_) return std::nullopt;
  return *size_ - std::min(*size_, consumed_);
}

// Serves put-back bytes first and fills the rest from the file, so a read may span both. A short
// count with no stream error is the end of the input.
size_t InputStream::read(uint8_t* dst, size_t n) {
  const size_t fromPending = std::min(n, pending_.size());
  std::copy(pending_.begin(), pending_.begin() + fromPending, dst);
  pending_.erase(pending_.begin(), pending_.begin() + fromPending);
  const size_t fromFile = std::fread(dst + fromPending, 1, n - fromPending, file_);
  consumed_ += fromFile + fromPending;
  const size_t got = fromPending + fromFile;
  if (got < n && std::ferror(file_)) throw Failure("cannot read " + name_ + ": " + std::strerror(errno));
  return got;
}

// For a 1920x1080 frame of 3110400 bytes the buffer grows to 1048576, then 2097152, then 3110400
// bytes, each step filled before the next. The following call finds it full-sized and reads in one
// go.
size_t InputStream::readGrowing(std::vector<uint8_t>& buffer, size_t n) {
  constexpr size_t kStep = size_t{1} << 20;
  size_t have = 0;
  while (have < n) {
    if (have == buffer.size()) buffer.resize(std::min(n, std::max(have * 2, kStep)));
    const size_t want = std::min(n, buffer.size()) - have, got = read(buffer.data() + have, want);
    have += got;
    if (got < want) break;
  }
  return have;
}

bool InputStream::ready() const { return !pending_.empty() || platform::readable(file_); }

// The bytes must have been read before: consumed_ is unsigned and would wrap if more were put back
// than taken.
void InputStream::unread(const uint8_t* bytes, size_t n) {
  pending_.insert(pending_.begin(), bytes, bytes + n);
  consumed_ -= n;
}

std::optional<std::string> InputStream::readLine(size_t limit, bool& truncated) {
  std::string line;
  truncated = false;
  uint8_t byte = 0;
  while (read(&byte, 1) == 1) {
    if (byte == '\n') return line;
    // A line of exactly `limit` bytes still passes if its newline follows. The byte that exceeds
    // the limit is dropped, so the stream cannot be resumed at the cut.
    if (line.size() == limit) {
      truncated = true;
      return line;
    }
    line.push_back(static_cast<char>(byte));
  }
  // A blank line has already returned as an empty string above, so an empty `line` here means the
  // input ended before any byte.
  if (line.empty()) return std::nullopt;
  truncated = true;
  return line;
}

std::unique_ptr<FrameReader> openFrames(const std::string& path, std::optional<FrameSize> size) {
  auto in = std::make_unique<InputStream>(path);
  uint8_t magic[kMagicBytes];
  const size_t got = in->read(magic, kMagicBytes);
  if (got == 0) throw Failure(in->name() + " holds no frames");
  // Put back even when fewer than kMagicBytes arrived: a short input may still be raw frames.
  in->unread(magic, got);
  if (got == kMagicBytes && std::memcmp(magic, kY4mMagic, kMagicBytes) == 0) {
    bool truncated = false;
    const std::optional<std::string> line = in->readLine(kMaxY4mLine, truncated);
    if (truncated) throw Failure(in->name() + ": truncated Y4M header");
    Y4mHeader header;
    try {
      // `line` holds a value here, since the signature bytes just put back make it non-empty.
      header = parseY4mHeader(*line);
    } catch (const Failure& failure) {
      throw Failure(in->name() + ": " + failure.what());
    }
    if (size && *size != header.size)
      throw Failure(in->name() + " holds " + toString(header.size) + " frames, not " + toString(*size) +
                    " as -s says");
    return std::make_unique<Y4mReader>(std::move(in), std::move(header));
  }
  if (!size) throw UsageFailure("raw NV12 input needs -s WxH (" + in->name() + " is not Y4M)");
  return std::make_unique<RawNv12Reader>(std::move(in), *size);
}

}  // namespace plimvard::cli
