#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mevrak {

/// How a terminal shows a picture: as pixels (sixel, the kitty graphics protocol, iTerm2 images) or as symbol
/// art (braille and block characters in the 16 colours).
enum class PictureForm { sixel, kitty, iterm, symbols };

/// The form a `terminal:FORM` setting names ("sixel", "kitty", "iterm", "symbols").
std::optional<PictureForm> pictureFormNamed(std::string_view name);

/// The terminal's answer to the primary device-attributes query (ESC [ c), found in `bytes`.
struct AttributesAnswer {
  /// Where the answer starts in `bytes` and how long it is.
  std::size_t at = 0;
  std::size_t length = 0;
  /// Attribute 4 is among those it names: the terminal draws sixel graphics.
  bool sixel = false;
};
/// The first complete answer (ESC [ ? attributes c) in `bytes`, if there is one.
std::optional<AttributesAnswer> findAttributesAnswer(std::string_view bytes);

/// The terminal's size in cells and, where it tells, in pixels (0 when it does not).
struct TerminalSize {
  int columns = 0;
  int rows = 0;
  int pixelWidth = 0;
  int pixelHeight = 0;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

/// Colour numbers, `width` a row.
struct ColourImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> colours;
};

/// The frame (640 by 480 colour numbers) at another size. Each pixel of the result takes the highest colour
/// number among the frame's pixels it covers, so a line one pixel wide stays in a smaller picture; at the
/// same size or larger it is the nearest pixel.
ColourImage scaledFrame(std::span<const std::uint8_t> frame, int width, int height);

/// Where a picture of pixels goes on the terminal: `scale` times the frame (a whole number when the frame
/// fits, else the largest fraction that fits), in a box of whole cells.
struct PixelPlacement {
  int cellWidth = 0;
  int cellHeight = 0;
  int columns = 0;
  int rows = 0;
  /// The frame's size on the terminal; the rest of the box is black.
  int imageWidth = 0;
  int imageHeight = 0;
};
/// The placement on a terminal of `size`; the last row stays free so that nothing scrolls. A terminal that
/// does not tell its pixels is taken to have cells of 8 by 16.
PixelPlacement pixelPlacement(const TerminalSize& size);

/// A text of the frame's text grid (80 by 30 cells of 8 by 16 pixels): its first cell (1-based) and its
/// characters (code page 437 codes).
struct FrameText {
  int row = 0;
  int column = 0;
  std::string codes;
  friend bool operator==(const FrameText&, const FrameText&) = default;
};
/// The texts written on the frame outside the plot area (the labels and the summary panel): the cells that
/// hold exactly a glyph of the font in colour 15 on 0. Cells up to two blanks apart are one text.
std::vector<FrameText> frameTexts(std::span<const std::uint8_t> frame);

/// The terminal rows (0-based) for the frame's text rows `textRows` (1-based, ascending) on a terminal of
/// `terminalRows`: each row where its middle falls when the frame is stretched over the terminal, moved down
/// past the row before it, and all moved up from the bottom as far as needed, so each text keeps a row of its
/// own while there are enough.
std::vector<int> textRowPlaces(const std::vector<int>& textRows, int terminalRows);

/// Puts right the last group of each kitty graphics chunk's base64 payload in `bytes` (ESC _ G control ;
/// payload ESC \\) where its leftover bits stand at the bottom of its last character instead of the top, as
/// libchafa 1.12 writes them: a chunk of 512 bytes then ends in a pixel whose alpha reads 243, not 255.
/// Payloads written right stay as they are.
void repairKittyPadding(std::string& bytes);

}  // namespace mevrak
