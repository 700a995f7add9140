#pragma once

// Images the program wrote, as the colour numbers of its palette.

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "graph/graphics_screen.h"

namespace mevrak {

/// The image as colour numbers, 640 a row; empty when it cannot be read as a 640 by 480 image of palette
/// colours.
inline std::vector<int> colourNumbers(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  bool read = png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr);
  if (!read || image.width != 640 || image.height != 480) return {};
  std::vector<int> colours;
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    int found = -1;
    for (int c = 0; c < 16; ++c) {
      const PaletteEntry& entry = vgaPalette[c];
      if (rgb[i] == eightBitLevel(entry.red) && rgb[i + 1] == eightBitLevel(entry.green) &&
          rgb[i + 2] == eightBitLevel(entry.blue)) {
        found = c;
      }
    }
    if (found < 0) return {};
    colours.push_back(found);
  }
  return colours;
}

}  // namespace mevrak
