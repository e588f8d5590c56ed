// PNG pictures decoded by libpng into RGBA, alpha included: libpng supplies
// an opaque alpha for a file without one, so `fileFormat` tells what the file holds.
#ifndef PLIMVARD_TESTS_PLIMVARD_PNG_FILE_H
#define PLIMVARD_TESTS_PLIMVARD_PNG_FILE_H

#include <png.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace plimvard::test {

struct Picture {
  uint32_t width = 0, height = 0;
  png_uint_32 fileFormat = 0;  // PNG_FORMAT_RGB for 8-bit RGB without alpha
  std::vector<uint8_t> rgba;   // rows of width * 4 bytes
  const uint8_t* at(uint32_t x, uint32_t y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

inline Picture readPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    throw std::runtime_error(path + ": " + image.message);
  const png_uint_32 fileFormat = image.format;
  image.format = PNG_FORMAT_RGBA;
  Picture picture{image.width, image.height, fileFormat, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr))
    throw std::runtime_error(path + ": " + image.message);
  return picture;
}

}  // namespace plimvard::test

#endif  // PLIMVARD_TESTS_PLIMVARD_PNG_FILE_H
