// PNG pictures through libpng.
#ifndef PLIMVARD_TOOLS_PNG_WRITER_H
#define PLIMVARD_TOOLS_PNG_WRITER_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "frame.h"

namespace plimvard::cli {

// Writes RGBA32 pixels, rows at `pitch` bytes, as an 8-bit RGB PNG (alpha is
// always opaque); `name` is for messages.
void writePng(std::FILE* file, const std::string& name, const uint8_t* rgba, size_t pitch, FrameSize size);

}  // namespace plimvard::cli

#endif  // PLIMVARD_TOOLS_PNG_WRITER_H
