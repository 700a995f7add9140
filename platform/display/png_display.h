#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graph/graphics_display.h"

namespace mevrak {

/// How hard the encoder works: the smallest file, or a third of the time for a file about a
/// half larger (a picture after every reading).
enum class PngEncoding { small, fast };

/// The frame (colour numbers, 640 a row, 480 rows) as the bytes of a PNG image with the
/// 16-colour palette (4 bits a pixel; 6-bit levels scaled to 8 bits, v * 255 / 63 rounded).
/// Empty if the encoder fails.
std::vector<std::uint8_t> palettePng(std::span<const std::uint8_t> pixels,
                                     PngEncoding encoding = PngEncoding::small);

/// The graphics screen as an image file (MEVRAK_DISPLAY=png:FILE): each present writes the
/// frame to FILE, under a temporary name in FILE's directory that is then renamed onto FILE,
/// so FILE is always a whole image; a FILE that is no regular file is never replaced. No window and no input
/// of its own: keys come from the keyboard.
class PngDisplay final : public GraphicsDisplay {
 public:
  /// Standard error gets one line when an image cannot be written; only the first failure is told. `subject`
  /// names the image in that line.
  explicit PngDisplay(std::string path, std::string subject = "the graph image",
                      PngEncoding encoding = PngEncoding::small);

  bool canShow() override { return true; }
  bool show() override { return true; }
  void hide() override {}
  void present(const GraphicsScreen& screen) override;
  int inputDescriptor() const override { return -1; }
  DisplayInput takeInput() override { return DisplayInput::none; }
  /// FILE stands for something a rename would take away: a device, a FIFO, a directory, a
  /// socket or a symbolic link.
  std::string refusal() const override;
  std::string imagePath() const override { return path_; }
  bool presentFailed() const override { return failed_; }

 private:
  void reportOnce(std::string_view reason);

  std::string path_;
  std::string subject_;
  PngEncoding encoding_;
  bool reported_ = false;
  bool failed_ = false;
};

}  // namespace mevrak
