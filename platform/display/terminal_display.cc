#include "platform/display/terminal_display.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <utility>

#include "core/error_line.h"
#include "graph/graphics_screen.h"
#include "platform/display/chafa_picture.h"
#include "platform/system_call.h"
#include "platform/terminal/cp437.h"
#include "platform/terminal/terminal_codes.h"
#include "platform/terminal/terminal_session.h"

namespace mevrak {

using namespace terminal_codes;

namespace {

/// How long the terminal may take to answer the device-attributes query.
constexpr int attributesAnswerMilliseconds = 250;
constexpr std::string_view attributesQuery = "\x1b[c";
/// The alternate screen, the cursor hidden, the scroll region the whole terminal.
constexpr std::string_view pictureEnter = "\x1b[?1049h\x1b[?25l\x1b[r";
/// Every image the kitty protocol placed, taken away.
constexpr std::string_view kittyDeleteAll = "\x1b_Ga=d\x1b\\";
constexpr std::string_view pictureLeave = "\x1b[0m\x1b[2J\x1b[?1049l";
constexpr std::string_view cursorShown = "\x1b[?25h";

/// The resize signal's wake-up, while a picture is shown.
std::atomic<int> resizeWakeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);
struct sigaction resizeActionBefore {};

void onResize(int) {
  int savedErrno = errno;
  int fd = resizeWakeFd.load();
  std::uint64_t one = 1;
  if (fd >= 0) sys::write(fd, &one, sizeof one);
  errno = savedErrno;
}

/// The frame's colour numbers as RGBA (opaque), at the top left of a black picture `width` by `height`.
std::vector<std::uint8_t> rgbaPicture(const ColourImage& image, int width, int height) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4, 0);
  for (std::size_t at = 3; at < rgba.size(); at += 4) rgba[at] = 255;
  for (int y = 0; y < image.height && y < height; ++y) {
    for (int x = 0; x < image.width && x < width; ++x) {
      const PaletteEntry& entry =
          vgaPalette[image.colours[static_cast<std::size_t>(y) * image.width + x] & 15];
      std::uint8_t* pixel = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      pixel[0] = eightBitLevel(entry.red);
      pixel[1] = eightBitLevel(entry.green);
      pixel[2] = eightBitLevel(entry.blue);
    }
  }
  return rgba;
}

/// A text of the frame as the terminal shows it.
std::string glyphText(std::string_view codes) {
  std::string text;
  for (char code : codes) {
    auto byte = static_cast<unsigned char>(code);
    if (byte >= 32 && byte < 127) {
      text += code;
    } else {
      text += cp437Glyph(byte);
    }
  }
  return text;
}

}  // namespace

TerminalSize terminalSize(int fd) {
  winsize size{};
  if (!sys::ioctl("ioctl TIOCGWINSZ", fd, TIOCGWINSZ, &size)) return {};
  return {size.ws_col, size.ws_row, size.ws_xpixel, size.ws_ypixel};
}

TerminalDisplay::TerminalDisplay(TerminalOutlet outlet, std::optional<PictureForm> form,
                                 std::function<void(std::string_view)> report)
    : outlet_(outlet), asked_(form), report_(std::move(report)) {}

TerminalDisplay::~TerminalDisplay() {
  // Whatever the picture changed on the terminal, the session gives back at the program's end.
  if (resizeFd_ >= 0) {
    resizeWakeFd.store(-1);
    sys::setSignalAction(SIGWINCH, resizeActionBefore);
    sys::close(resizeFd_);
  }
}

bool TerminalDisplay::canShow() {
  if (outlet_.outputFd < 0) return false;
  if (loaded_ == Loaded::notYet) {
    loaded_ = Chafa::load() ? Loaded::yes : Loaded::failed;
    if (loaded_ == Loaded::failed) {
      std::string line =
          "the graph cannot be shown in the terminal (" + Chafa::failure() + "); the graph is shown as text";
      if (report_) {
        report_(line);
      } else {
        writeErrorLine(line);
      }
    }
  }
  return loaded_ == Loaded::yes;
}

PictureForm TerminalDisplay::findForm() {
  if (asked_) return *asked_;
  std::optional<PictureForm> known = Chafa::load()->pixelFormFromEnvironment();
  if (known == PictureForm::kitty || known == PictureForm::iterm) return *known;
  if (outlet_.inputFd < 0) return known.value_or(PictureForm::symbols);
  // The terminal's own word on sixels, where it answers in time.
  std::string bytes;
  std::optional<AttributesAnswer> answer;
  askTerminal(outlet_.inputFd, outlet_.outputFd, attributesQuery, attributesAnswerMilliseconds, bytes,
              [&answer](std::string& seen) {
                answer = findAttributesAnswer(seen);
                if (answer) seen.erase(answer->at, answer->length);
                return answer.has_value();
              });
  // Whatever else came was typed meanwhile: a key for the graph.
  keyTyped_ = !bytes.empty();
  if (answer) return answer->sixel ? PictureForm::sixel : PictureForm::symbols;
  return known.value_or(PictureForm::symbols);
}

bool TerminalDisplay::show() {
  if (shown_) return true;
  if (!canShow()) return false;
  if (!form_) form_ = findForm();
  SystemResult<int> wake = sys::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake) {
    resizeFd_ = wake.value();
    resizeWakeFd.store(resizeFd_);
    struct sigaction action {};
    action.sa_handler = onResize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sys::setSignalAction(SIGWINCH, action, &resizeActionBefore);
  }
  std::string restore = std::string(form_ == PictureForm::kitty ? kittyDeleteAll : "") +
                        std::string(pictureLeave) + std::string(cursorShown);
  setPictureRestore(restore, pictureEnter);
  sys::writeAll(outlet_.outputFd, pictureEnter);
  shown_ = true;
  drawnFrame_.clear();
  return true;
}

void TerminalDisplay::hide() {
  if (!shown_) return;
  shown_ = false;
  if (resizeFd_ >= 0) {
    resizeWakeFd.store(-1);
    sys::setSignalAction(SIGWINCH, resizeActionBefore);
    sys::close(resizeFd_);
    resizeFd_ = -1;
  }
  // Back on the text screen, with the grid's scroll region as it was.
  std::string leave = std::string(form_ == PictureForm::kitty ? kittyDeleteAll : "") +
                      std::string(pictureLeave) +
                      "\x1b"
                      "7" +
                      controlSequence(1, gridRows - 1, 'r') +
                      "\x1b"
                      "8" +
                      std::string(cursorShown);
  sys::writeAll(outlet_.outputFd, leave);
  setPictureRestore({}, {});
  keyTyped_ = false;
}

void TerminalDisplay::present(const GraphicsScreen& screen) {
  if (!shown_) return;
  frame_.assign(screen.pixels().begin(), screen.pixels().end());
  if (frame_ != drawnFrame_ || terminalSize(outlet_.outputFd) != drawnSize_) draw();
}

int TerminalDisplay::inputDescriptor() const { return shown_ && outlet_.inputFd >= 0 ? resizeFd_ : -1; }

DisplayInput TerminalDisplay::takeInput() {
  if (std::exchange(keyTyped_, false)) return DisplayInput::key;
  if (resizeFd_ < 0) return DisplayInput::none;
  std::uint64_t signals = 0;
  SystemResult<std::size_t> count = sys::read(resizeFd_, &signals, sizeof signals);
  if (count && count.value() == sizeof signals && signals > 0 && !frame_.empty()) draw();
  return DisplayInput::none;
}

void TerminalDisplay::draw() {
  TerminalSize size = terminalSize(outlet_.outputFd);
  if (size.columns <= 0 || size.rows <= 0) size = {gridColumns, gridRows - 1, 0, 0};
  std::string bytes(form_ == PictureForm::kitty ? kittyDeleteAll : "");
  bytes += "\x1b[0m\x1b[H\x1b[2J";
  bytes += form_ == PictureForm::symbols ? symbolArt(size) : pixelPicture(size);
  sys::writeAll(outlet_.outputFd, bytes);
  drawnFrame_ = frame_;
  drawnSize_ = size;
}

std::string TerminalDisplay::symbolArt(const TerminalSize& size) const {
  // The texts are written as text, so they leave the picture.
  std::vector<FrameText> texts = frameTexts(frame_);
  std::vector<std::uint8_t> picture = frame_;
  for (const FrameText& text : texts) {
    for (int y = (text.row - 1) * GraphicsScreen::cellHeight; y < text.row * GraphicsScreen::cellHeight;
         ++y) {
      auto first =
          picture.begin() + y * GraphicsScreen::width + (text.column - 1) * GraphicsScreen::cellWidth;
      std::fill(first, first + static_cast<std::ptrdiff_t>(text.codes.size()) * GraphicsScreen::cellWidth, 0);
    }
  }
  // A braille character holds 2 by 4 dots: one a pixel of the picture at that size. chafa matches each cell
  // as 8 by 8 pixels, so each dot goes to it as the 4 by 2 pixels it covers there, and chafa has nothing left
  // to scale.
  ColourImage dots = scaledFrame(picture, size.columns * 2, size.rows * 4);
  ColourImage cells{dots.width * 4, dots.height * 2, {}};
  cells.colours.resize(static_cast<std::size_t>(cells.width) * cells.height);
  for (int y = 0; y < cells.height; ++y) {
    for (int x = 0; x < cells.width; ++x) {
      cells.colours[static_cast<std::size_t>(y) * cells.width + x] =
          dots.colours[static_cast<std::size_t>(y / 2) * dots.width + x / 4];
    }
  }
  std::vector<std::uint8_t> rgba = rgbaPicture(cells, cells.width, cells.height);
  std::string printed =
      Chafa::load()->print({PictureForm::symbols, size.columns, size.rows, GraphicsScreen::cellWidth,
                            GraphicsScreen::cellHeight, rgba, cells.width, cells.height});
  std::string bytes;
  int row = 1;
  for (std::size_t start = 0; start < printed.size() && row <= size.rows; ++row) {
    std::size_t end = printed.find('\n', start);
    if (end == std::string::npos) end = printed.size();
    bytes += cursorTo(row, 1) + printed.substr(start, end - start) + "\x1b[0m";
    start = end + 1;
  }
  std::vector<int> textRows;
  for (const FrameText& text : texts) {
    if (textRows.empty() || textRows.back() != text.row) textRows.push_back(text.row);
  }
  std::vector<int> places = textRowPlaces(textRows, size.rows);
  std::size_t rowIndex = 0;
  int nextFree = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const FrameText& text = texts[i];
    if (textRows[rowIndex] != text.row) {
      ++rowIndex;
      nextFree = 0;
    }
    int column = std::max(
        nextFree, (text.column - 1) * size.columns / (GraphicsScreen::width / GraphicsScreen::cellWidth));
    int room = size.columns - column;
    if (room <= 0) continue;
    std::string_view codes = std::string_view(text.codes).substr(0, static_cast<std::size_t>(room));
    bytes += cursorTo(places[rowIndex] + 1, column + 1) + glyphText(codes);
    nextFree = column + static_cast<int>(codes.size()) + 1;
  }
  return bytes;
}

std::string TerminalDisplay::pixelPicture(const TerminalSize& size) const {
  PixelPlacement placement = pixelPlacement(size);
  int width = placement.columns * placement.cellWidth;
  int height = placement.rows * placement.cellHeight;
  int rows = placement.rows;
  int cellHeight = placement.cellHeight;
  if (*form_ == PictureForm::sixel) {
    // Sixels come in bands of 6 pixel rows, and chafa scales (and so blurs) a picture whose height is not a
    // whole number of bands. The terminal shows sixels as pixels whatever its cells, so chafa is given cells
    // of one band.
    height = (placement.imageHeight + 5) / 6 * 6;
    cellHeight = 6;
    rows = height / 6;
  }
  std::vector<std::uint8_t> rgba =
      rgbaPicture(scaledFrame(frame_, placement.imageWidth, placement.imageHeight), width, height);
  return cursorTo(1, 1) + Chafa::load()->print({*form_, placement.columns, rows, placement.cellWidth,
                                                cellHeight, rgba, width, height});
}

}  // namespace mevrak
