/*
 * Repacks RGBA rows into packed RGB and passes them to libpng's simplified API, which writes the
 * whole PNG to a stream the caller has opened.
 */
#include "png_writer.h"

#include <png.h>

#include <vector>

#include "failure.h"

namespace plimvard::cli {

void writePng(std::FILE* file, const std::string& name, const uint8_t* rgba, size_t pitch, FrameSize size) {
  const size_t width = size_t(size.width), height = size_t(size.height);
  std::vector<uint8_t> rgb(width * height * 3);
  // Source rows advance by pitch and packed rows by width * 3, so row padding and alpha are
  // dropped.
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x)
      for (size_t c = 0; c < 3; ++c) rgb[(y * width + x) * 3 + c] = rgba[y * pitch + x * 4 + c];
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(width);
  image.height = png_uint_32(height);
  image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_stdio(&image, file, 0, rgb.data(), 0, nullptr)) {
    const std::string message = image.message;
    png_image_free(&image);
    throw Failure("cannot write " + name + ": " + message);
  }
}

}  // namespace plimvard::cli
