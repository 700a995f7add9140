#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/display/terminal_picture.h"

namespace mevrak {

/// A picture for the terminal as libchafa makes it: opaque RGBA pixels (`width` a row) drawn on a canvas of
/// `columns` by `rows` cells of `cellWidth` by `cellHeight` pixels.
struct ChafaPicture {
  PictureForm form = PictureForm::symbols;
  int columns = 0;
  int rows = 0;
  int cellWidth = 0;
  int cellHeight = 0;
  std::span<const std::uint8_t> rgba;
  int width = 0;
  int height = 0;
};

/// libchafa, loaded the first time a picture is wanted in the terminal, so that every other run never has it
/// (nor GLib behind it) in memory.
class Chafa {
 public:
  /// The library, or null when it cannot be loaded; `failure` then says why.
  static Chafa* load();
  static std::string failure();

  /// The pixel form chafa's terminal database gives the terminal the environment names (TERM, TERM_PROGRAM,
  /// KITTY_WINDOW_ID and the like); none when it knows of no pixels there.
  std::optional<PictureForm> pixelFormFromEnvironment();
  /// The picture's bytes for the terminal. Symbols are in the 16 colours, the foreground only, from braille
  /// and block characters; rows end with a line feed.
  std::string print(const ChafaPicture& picture);

 private:
  Chafa() = default;
};

}  // namespace mevrak
