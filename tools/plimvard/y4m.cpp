/*
 * Parses, checks and formats YUV4MPEG2 header lines, and converts frames between planar and
 * interleaved chroma. A stream header is checked byte by byte, split at spaces and kept as a size
 * plus its other tags in order, so formatting it again carries along tags that are not interpreted
 * here. Resizing changes only the size, the pixel aspect and the interlacing tags. Both plane
 * conversions walk the same runs and differ only in copy direction.
 */
#include "y4m.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <numeric>

#include "failure.h"

namespace plimvard::cli {
namespace {

// 8-bit 4:2:0 with any chroma siting; no C tag means 420jpeg.
constexpr const char* kSupportedColourSpaces[] = {"C420jpeg", "C420paldv", "C420mpeg2", "C420"};

int32_t parseDimension(const std::string& tag) {
  const std::string digits = tag.substr(1);
  // At most nine digits, so the value fits an int and stoi cannot throw. "W640" gives 640, while
  // "W" and "W-2" fail. Zero passes here.
  if (digits.empty() || digits.size() > 9 ||
      !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
    throw Failure("malformed Y4M header: bad tag '" + tag + "'");
  return std::stoi(digits);
}

std::string hexByte(unsigned char byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[byte >> 4] + kDigits[byte & 15];
}

// Failure naming `what` unless `line` is printable ASCII words between spaces.
void requirePrintable(const std::string& line, const std::string& what) {
  // The loop below would reject a CR as well; testing for it first gives a message that names the
  // likely cause.
  if (!line.empty() && line.back() == '\r')
    throw Failure("malformed " + what + ": it ends in CR LF (Windows line ends); Y4M lines end in LF alone");
  for (size_t i = 0; i < line.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(line[i]);
    if (byte < 0x20 || byte > 0x7E)
      throw Failure("malformed " + what + ": byte " + hexByte(byte) + " at column " + std::to_string(i + 1) +
                    " is not printable ASCII");
  }
}

std::vector<std::string> splitTags(const std::string& line) {
  std::vector<std::string> tags;
  for (size_t begin = 0, end = 0; begin < line.size(); begin = end + 1) {
    end = std::min(line.find(' ', begin), line.size());
    // Repeated spaces produce no empty word, which lets callers read tag[0] without a check.
    if (end > begin) tags.push_back(line.substr(begin, end - begin));
  }
  return tags;
}

bool hasTag(const Y4mHeader& header, const std::string& tag) {
  return std::find(header.tags.begin(), header.tags.end(), tag) != header.tags.end();
}

// Top field first, bottom field first, or mixed per frame.
bool isInterlacedTag(const std::string& tag) { return tag == "It" || tag == "Ib" || tag == "Im"; }

// "n:d" with both parts decimal, or false.
bool parseRatio(const std::string& text, uint64_t& n, uint64_t& d) {
  const size_t colon = text.find(':');
  // With 21 characters at most, one of them the colon and one a digit on the other side, neither
  // part exceeds 19 digits, so stoull cannot overflow 64 bits.
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() || text.size() > 21) return false;
  const auto digit = [](unsigned char c) { return std::isdigit(c) != 0; };
  if (!std::all_of(text.begin(), text.begin() + colon, digit) ||
      !std::all_of(text.begin() + colon + 1, text.end(), digit))
    return false;
  n = std::stoull(text.substr(0, colon));
  d = std::stoull(text.substr(colon + 1));
  return true;
}

// Pixel aspect n:d of frames resized from `from` to `to`: n·(from.w·to.h) : d·(from.h·to.w).
// Unknown (0:0) when the source did not know it or the ratio does not fit.
std::string resizedAspect(const std::string& aspect, FrameSize from, FrameSize to) {
  uint64_t n = 0, d = 0;
  if (!parseRatio(aspect, n, d) || n == 0 || d == 0) return "0:0";
  // For 1:1 pixels resized from 1920x1080 to 1280x960, p:q is 1843200:1382400, which reduces to
  // 4:3 and becomes the new aspect.
  uint64_t p = uint64_t(from.width) * uint64_t(to.height), q = uint64_t(from.height) * uint64_t(to.width);
  const uint64_t g = std::gcd(p, q);
  // Reducing before multiplying keeps the products small, so fewer source ratios overflow and end
  // as unknown.
  p /= g;
  q /= g;
  if (__builtin_mul_overflow(n, p, &n) || __builtin_mul_overflow(d, q, &d)) return "0:0";
  const uint64_t h = std::gcd(n, d);
  return std::to_string(n / h) + ":" + std::to_string(d / h);
}

// Pairs the places of each run of samples in NV12 at `pitch` with their
// places in Y4M's plane order: whole luma rows, then single U and V samples.
template <typename CopyRun>
void forEachRun(FrameSize size, size_t pitch, CopyRun copyRun) {
  // In a 4x2 frame at pitch 4, the second chroma pair lies at NV12 offsets 10 and 11; its U goes
  // to planar offset 9 and its V to 11.
  const size_t w = size_t(size.width), h = size_t(size.height), cw = w / 2, ch = h / 2;
  for (size_t y = 0; y < h; ++y) copyRun(y * pitch, y * w, w);
  for (size_t y = 0; y < ch; ++y)
    for (size_t x = 0; x < cw; ++x) {
      copyRun((h + y) * pitch + 2 * x, w * h + y * cw + x, 1);
      copyRun((h + y) * pitch + 2 * x + 1, w * h + cw * ch + y * cw + x, 1);
    }
}

}  // namespace

Y4mHeader parseY4mHeader(const std::string& line) {
  requirePrintable(line, "Y4M header");
  const std::vector<std::string> words = splitTags(line);
  if (words.empty() || words[0] != "YUV4MPEG2") throw Failure("not a Y4M stream: no YUV4MPEG2 signature");
  Y4mHeader header;
  bool haveWidth = false, haveHeight = false;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& tag = words[i];
    if (tag[0] == 'W') {
      header.size.width = parseDimension(tag);
      haveWidth = true;
    } else if (tag[0] == 'H') {
      header.size.height = parseDimension(tag);
      haveHeight = true;
    } else {
      // The whole tag must match, so a longer one such as C420p10 is refused instead of being read
      // as 8-bit.
      if (tag[0] == 'C' && std::none_of(std::begin(kSupportedColourSpaces), std::end(kSupportedColourSpaces),
                                        [&](const char* supported) { return tag == supported; }))
        throw Failure("Y4M colour space '" + tag.substr(1) + "' is not supported: frames must be 8-bit 4:2:0");
      header.tags.push_back(tag);
    }
  }
  if (!haveWidth || !haveHeight) throw Failure("malformed Y4M header: no frame width (W) or height (H)");
  // Checked after the loop because W and H may come in either order; if one is repeated, the last
  // wins.
  requireEvenSize(header.size, "Y4M frame size");
  return header;
}

std::string formatY4mHeader(const Y4mHeader& header) {
  std::string line = "YUV4MPEG2 W" + std::to_string(header.size.width) + " H" + std::to_string(header.size.height);
  for (const std::string& tag : header.tags) line += " " + tag;
  return line + "\n";
}

bool isInterlaced(const Y4mHeader& header) {
  return std::any_of(header.tags.begin(), header.tags.end(), isInterlacedTag);
}

// Without this exact tag the stream counts as studio range.
bool isFullRange(const Y4mHeader& header) { return hasTag(header, "XCOLORRANGE=FULL"); }

Y4mHeader defaultY4mHeader(FrameSize size) { return {size, {"F25:1", "Ip", "A0:0", "C420jpeg"}}; }

Y4mHeader resizedY4mHeader(const Y4mHeader& source, FrameSize size) {
  Y4mHeader header{size, source.tags};
  for (std::string& tag : header.tags) {
    // An A tag whose ratio cannot be parsed becomes A0:0; a source without an A tag gets none.
    if (tag[0] == 'A') tag = "A" + resizedAspect(tag.substr(1), source.size, size);
    if (isInterlacedTag(tag)) tag = "Ip";
  }
  return header;
}

void checkY4mFrameHeader(const std::string& line, int64_t frameIndex) {
  const std::string what = "Y4M frame header at frame " + std::to_string(frameIndex);
  requirePrintable(line, what);
  // A line shorter than five characters compares unequal and fails. Parameters after a space are
  // accepted but not interpreted, while "FRAMES" is refused.
  if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' ')) throw Failure("malformed " + what);
}

// Bytes between the width and the pitch are left untouched in the NV12 buffer.
void planarToNv12(const uint8_t* planar, FrameSize size, uint8_t* nv12, size_t pitch) {
  forEachRun(size, pitch, [&](size_t atNv12, size_t atPlanar, size_t n) {
    std::memcpy(nv12 + atNv12, planar + atPlanar, n);
  });
}

void nv12ToPlanar(const uint8_t* nv12, size_t pitch, FrameSize size, uint8_t* planar) {
  forEachRun(size, pitch, [&](size_t atNv12, size_t atPlanar, size_t n) {
    std::memcpy(planar + atPlanar, nv12 + atNv12, n);
  });
}

}  // namespace plimvard::cli
