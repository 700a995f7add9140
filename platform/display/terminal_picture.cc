/*
 * Turns a frame of colour numbers into what a terminal can show, working only on the bytes and
 * sizes handed in. For symbol art, frameTexts reads labels back out of the pixels by matching
 * cells against the glyph font, and textRowPlaces spreads their rows over the terminal's. For
 * pixel forms, pixelPlacement picks the image size and scaledFrame resamples the frame to it. The
 * rest parses a terminal's attributes answer and corrects base64 padding in kitty commands. The
 * one lasting state is the glyph table, built at first use and constant afterwards.
 */
#include "platform/display/terminal_picture.h"

#include <algorithm>
#include <array>
#include <map>

#include "graph/glyph_font.h"
#include "graph/graphics_screen.h"
#include "graph/plot_screen.h"

namespace mevrak {

namespace {

constexpr int frameWidth = GraphicsScreen::width;
constexpr int frameHeight = GraphicsScreen::height;
constexpr int cellWidth = GraphicsScreen::cellWidth;
constexpr int cellHeight = GraphicsScreen::cellHeight;
constexpr int textColumns = frameWidth / cellWidth;
constexpr int textRows = frameHeight / cellHeight;
/// Where the plot area's frame ends: the labels and the panel lie beyond.
constexpr int plotFrameRight = kPlotBottomRight.x + 1;
constexpr int plotFrameBottom = kPlotBottomRight.y + 1;

/// Cells of a terminal that tells no pixels, as the frame's own.
constexpr int assumedCellWidth = cellWidth;
constexpr int assumedCellHeight = cellHeight;

using GlyphPattern = std::array<std::uint8_t, cellHeight>;

/// Each glyph's pattern and its code; a pattern two codes share goes to the first, the printable ASCII
/// characters coming before the rest.
const std::map<GlyphPattern, unsigned char>& glyphCodes() {
  static const std::map<GlyphPattern, unsigned char> codes = [] {
    std::map<GlyphPattern, unsigned char> made;
    auto add = [&made](int code) {
      std::span<const std::uint8_t, 16> rows = glyphRows(static_cast<unsigned char>(code));
      GlyphPattern pattern;
      std::copy(rows.begin(), rows.end(), pattern.begin());
      // An empty glyph stays out of the table: cellAt reports an unlit cell as blank before it
      // looks anything up.
      if (std::any_of(pattern.begin(), pattern.end(), [](std::uint8_t row) { return row != 0; }))
        made.emplace(pattern, static_cast<unsigned char>(code));
    };
    for (int code = 33; code < 127; ++code) add(code);
    // Codes 33 to 126 come round again here without effect, since emplace keeps the entry already
    // made.
    for (int code = 1; code < 256; ++code) add(code);
    return made;
  }();
  return codes;
}

enum class CellHolds { blank, glyph, picture };

/// What a text cell of the frame holds; `code` gets the glyph's code.
CellHolds cellAt(std::span<const std::uint8_t> frame, int row, int column, unsigned char& code) {
  GlyphPattern pattern{};
  bool lit = false;
  for (int y = 0; y < cellHeight; ++y) {
    const std::uint8_t* pixels = frame.data() +
                                 static_cast<std::size_t>((row - 1) * cellHeight + y) * frameWidth +
                                 (column - 1) * cellWidth;
    for (int x = 0; x < cellWidth; ++x) {
      if (pixels[x] == colour::white) {
        // The leftmost pixel is the top bit, as in the font's rows: x = 0 sets 0x80, x = 7 sets
        // 0x01. One byte a row leaves space for at most 8 pixels.
        pattern[y] = static_cast<std::uint8_t>(pattern[y] | (0x80 >> x));
        lit = true;
      } else if (pixels[x] != colour::black) {
        return CellHolds::picture;
      }
    }
  }
  if (!lit) return CellHolds::blank;
  auto found = glyphCodes().find(pattern);
  if (found == glyphCodes().end()) return CellHolds::picture;
  code = found->second;
  return CellHolds::glyph;
}

// Row and column count from 1. A cell counts only when its first pixel lies past the frame line;
// one that starts on the line still belongs to the plot.
bool beyondThePlot(int row, int column) {
  return (column - 1) * cellWidth > plotFrameRight || (row - 1) * cellHeight > plotFrameBottom;
}

}  // namespace

std::optional<PictureForm> pictureFormNamed(std::string_view name) {
  if (name == "sixel") return PictureForm::sixel;
  if (name == "kitty") return PictureForm::kitty;
  if (name == "iterm") return PictureForm::iterm;
  if (name == "symbols") return PictureForm::symbols;
  return std::nullopt;
}

// An answer still cut off gives none, so it can be called again as bytes arrive. "\x1b[?62;4;22c"
// gives position 0, length 11 and sixel true; the position and length let the caller cut the
// answer out of the typed keys.
std::optional<AttributesAnswer> findAttributesAnswer(std::string_view bytes) {
  for (std::size_t at = bytes.find("\x1b[?"); at != std::string_view::npos;
       at = bytes.find("\x1b[?", at + 1)) {
    std::size_t end = at + 3;
    while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';')) ++end;
    if (end >= bytes.size() || bytes[end] != 'c') continue;
    AttributesAnswer answer{at, end + 1 - at, false};
    std::string_view attributes = bytes.substr(at + 3, end - at - 3);
    while (!attributes.empty()) {
      std::size_t semicolon = attributes.find(';');
      // Whole fields are compared, so 14 or 42 does not pass for 4.
      if (attributes.substr(0, semicolon) == "4") answer.sixel = true;
      attributes =
          semicolon == std::string_view::npos ? std::string_view() : attributes.substr(semicolon + 1);
    }
    return answer;
  }
  return std::nullopt;
}

ColourImage scaledFrame(std::span<const std::uint8_t> frame, int width, int height) {
  ColourImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height)};
  for (int y = 0; y < height; ++y) {
    // The frame rows this row covers: from its top edge to just before the next row's.
    int top = static_cast<int>(static_cast<long long>(y) * frameHeight / height);
    // When enlarging, the two edges can round to the same frame row; the minimum of one row keeps
    // the area from being empty. At height 240 row 0 covers frame rows 0 and 1, at height 960 just
    // row 0.
    int bottom = std::max(top + 1, static_cast<int>(static_cast<long long>(y + 1) * frameHeight / height));
    for (int x = 0; x < width; ++x) {
      int left = static_cast<int>(static_cast<long long>(x) * frameWidth / width);
      int right = std::max(left + 1, static_cast<int>(static_cast<long long>(x + 1) * frameWidth / width));
      // The highest colour number wins, not an average: the result stays a palette number, and a
      // thin line on black (0) survives shrinking.
      std::uint8_t highest = 0;
      for (int sourceY = top; sourceY < bottom; ++sourceY) {
        const std::uint8_t* row = frame.data() + static_cast<std::size_t>(sourceY) * frameWidth;
        for (int sourceX = left; sourceX < right; ++sourceX) highest = std::max(highest, row[sourceX]);
      }
      image.colours[static_cast<std::size_t>(y) * width + x] = highest;
    }
  }
  return image;
}

PixelPlacement pixelPlacement(const TerminalSize& size) {
  PixelPlacement placement;
  bool pixelsTold = size.pixelWidth > 0 && size.pixelHeight > 0 && size.columns > 0 && size.rows > 0;
  placement.cellWidth = pixelsTold ? std::max(1, size.pixelWidth / size.columns) : assumedCellWidth;
  placement.cellHeight = pixelsTold ? std::max(1, size.pixelHeight / size.rows) : assumedCellHeight;
  const long long roomWidth = static_cast<long long>(std::max(1, size.columns)) * placement.cellWidth;
  // One terminal row is kept free below the image, unless there is only one.
  const long long roomHeight = static_cast<long long>(std::max(1, size.rows - 1)) * placement.cellHeight;
  long long whole = std::min(roomWidth / frameWidth, roomHeight / frameHeight);
  if (whole >= 1) {
    placement.imageWidth = static_cast<int>(whole * frameWidth);
    placement.imageHeight = static_cast<int>(whole * frameHeight);
  } else if (roomWidth * frameHeight <= roomHeight * frameWidth) {
    placement.imageWidth = static_cast<int>(std::max(1LL, roomWidth));
    placement.imageHeight = static_cast<int>(std::max(1LL, roomWidth * frameHeight / frameWidth));
  } else {
    placement.imageHeight = static_cast<int>(std::max(1LL, roomHeight));
    placement.imageWidth = static_cast<int>(std::max(1LL, roomHeight * frameWidth / frameHeight));
  }
  // Rounded up, so a partly covered cell counts: 490 pixels in cells of 8 take 62 columns.
  // Rounding down would cut off the image's edge.
  placement.columns = (placement.imageWidth + placement.cellWidth - 1) / placement.cellWidth;
  placement.rows = (placement.imageHeight + placement.cellHeight - 1) / placement.cellHeight;
  return placement;
}

std::vector<FrameText> frameTexts(std::span<const std::uint8_t> frame) {
  std::vector<FrameText> texts;
  for (int row = 1; row <= textRows; ++row) {
    FrameText current;
    int blanks = 0;
    auto finish = [&] {
      if (!current.codes.empty()) texts.push_back(current);
      current = {};
      blanks = 0;
    };
    for (int column = 1; column <= textColumns; ++column) {
      unsigned char code = 0;
      // Cells within the plot count as picture, so letters drawn there stay pixels.
      CellHolds holds = beyondThePlot(row, column) ? cellAt(frame, row, column, code) : CellHolds::picture;
      if (holds == CellHolds::glyph) {
        if (current.codes.empty()) {
          current.row = row;
          current.column = column;
        } else {
          // Blanks are added only once another glyph follows, so a text never ends in spaces and
          // each code still matches one frame cell. One or two blanks stay inside a text; a third
          // ends it.
          current.codes.append(static_cast<std::size_t>(blanks), ' ');
        }
        blanks = 0;
        current.codes += static_cast<char>(code);
      } else if (holds == CellHolds::blank && !current.codes.empty() && ++blanks < 3) {
        continue;
      } else {
        finish();
      }
    }
    finish();
  }
  return texts;
}

// Expects ascending rows and returns places counted from 0. The first pass scales each row's
// middle and pushes collisions down; the second pushes back up whatever passed the bottom. With 24
// terminal rows and cells 16 high, rows 28, 29, 30 become 22, 23, 24, then 21, 22, 23.
std::vector<int> textRowPlaces(const std::vector<int>& textRows, int terminalRows) {
  std::vector<int> places;
  for (int row : textRows) {
    int middle = (row - 1) * cellHeight + cellHeight / 2;
    int place = static_cast<int>(static_cast<long long>(middle) * terminalRows / frameHeight);
    if (!places.empty()) place = std::max(place, places.back() + 1);
    places.push_back(place);
  }
  int last = terminalRows - 1;
  for (std::size_t i = places.size(); i-- > 0;) {
    // With more text rows than terminal rows, the topmost ones share place 0.
    places[i] = std::max(0, std::min(places[i], last));
    last = places[i] - 1;
  }
  return places;
}

void repairKittyPadding(std::string& bytes) {
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t at = bytes.find("\x1b_G"); at != std::string::npos; at = bytes.find("\x1b_G", at + 1)) {
    std::size_t end = bytes.find("\x1b\\", at);
    if (end == std::string::npos) return;
    std::size_t payload = bytes.find(';', at);
    // Only a payload of whole base64 groups is looked at. At least 4 characters also keeps the
    // steps back from the end inside the payload.
    if (payload == std::string::npos || payload > end || (end - payload - 1) % 4 != 0 ||
        end - payload - 1 < 4)
      continue;
    // The character that holds the leftover bits: 4 of them before "==", 2 before "=".
    std::size_t last = end - 1;
    int padding = bytes[last] == '=' ? (bytes[last - 1] == '=' ? 2 : 1) : 0;
    if (padding == 0) continue;
    char& leftover = bytes[last - padding];
    std::size_t value = alphabet.find(leftover);
    int spare = padding == 2 ? 4 : 2;
    // Base64 leaves the spare low bits of this character zero. Set bits there mean the data sits
    // at the wrong end: in "/D==" D is 3, and shifted by 4 it is 48, which gives "/w==". The
    // length stays the same, so the search position holds.
    if (value == std::string_view::npos || (value & ((1u << spare) - 1)) == 0) continue;
    leftover = alphabet[(value << spare) & 63];
  }
}

}  // namespace mevrak
