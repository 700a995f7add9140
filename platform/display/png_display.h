#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graph/graphics_display.h"

namespace mevrak {

/// The filter every row of the image takes before compression.
enum class PngFilter { none, sub, up };
/// How deflate looks for repeats: its standard search, the one for filtered data, or runs of one byte alone.
enum class DeflateStrategy { standard, filtered, runLengths };

/// How the image is encoded. The default is what the frames of the program compress best by for the time
/// (`png_bench` measures the choices): their large areas of one colour repeat the row above, which the up
/// filter makes runs of zeros, and runs are all that deflate then needs to look for.
struct PngSettings {
  int level = 6;
  DeflateStrategy strategy = DeflateStrategy::runLengths;
  PngFilter filter = PngFilter::up;
  /// 0: the image compressed whole, the smallest file. Otherwise it is compressed in bands of this many rows,
  /// each on its own, and a band is compressed again only when its pixels (or the row above it, which the
  /// filter reads) changed since the last frame: for a picture after every reading, where a reading changes a
  /// few rows.
  std::size_t bandRows = 0;
};

/// A picture after every reading: what `png_bench` finds cheapest for the bytes.
inline constexpr PngSettings kLivePngSettings{.bandRows = 16};

/// Encodes frames (colour numbers, 640 a row, 480 rows) as PNG images with the 16-colour palette (4 bits a
/// pixel; 6-bit levels scaled to 8 bits, v * 255 / 63 rounded), keeping its working memory from one frame to
/// the next.
class PaletteEncoder {
 public:
  explicit PaletteEncoder(PngSettings settings = {});
  ~PaletteEncoder();
  PaletteEncoder(const PaletteEncoder&) = delete;
  PaletteEncoder& operator=(const PaletteEncoder&) = delete;

  /// The bytes of the image, valid until the next call; empty if the frame is not 640 by 480 or the encoder
  /// fails.
  std::span<const std::uint8_t> encode(std::span<const std::uint8_t> pixels);

 private:
  struct Deflater;
  /// One band's rows as deflate blocks that end in a full flush, so that they stand on their own.
  struct Band {
    std::vector<std::uint8_t> bytes;
    /// The Adler-32 and the length of its filtered rows, for the stream's check value.
    unsigned long adler = 0;
    std::size_t length = 0;
    bool ready = false;
  };
  /// Compresses the bands whose pixels changed; false if the encoder fails.
  bool compressBands(std::span<const std::uint8_t> pixels);

  PngSettings settings_;
  std::unique_ptr<Deflater> deflater_;
  /// The filtered rows, each behind its filter byte.
  std::vector<std::uint8_t> rows_;
  std::vector<Band> bands_;
  /// The pixels the bands hold; empty before the first frame.
  std::vector<std::uint8_t> previous_;
  std::vector<std::uint8_t> image_;
};

/// One frame as the bytes of a PNG image, as `PaletteEncoder` makes it.
std::vector<std::uint8_t> palettePng(std::span<const std::uint8_t> pixels, PngSettings settings = {});

/// How each image replaces the last one in FILE.
enum class ImageReplacement {
  /// A new temporary file beside FILE, renamed onto it: nothing else stays in the directory.
  byNewFile,
  /// For an image after every reading: the file of the image before stays beside FILE under its temporary
  /// name (FILE.XXXXXX) while the display lives; each new image is written into it and the two names are
  /// swapped in one step, so that the file system makes and frees no file for each image. Where names cannot
  /// be swapped, as by a new file.
  bySpareFile,
};

/// The graphics screen as an image file (MEVRAK_DISPLAY=png:FILE): each present writes the frame to FILE,
/// under a temporary name in FILE's directory that is then renamed onto FILE, so FILE is always a whole
/// image; a FILE that is no regular file is never replaced. A frame the same as the one FILE holds already is
/// not written again. No window and no input of its own: keys come from the keyboard.
class PngDisplay final : public GraphicsDisplay {
 public:
  /// Standard error gets one line when an image cannot be written; only the first failure is told. `subject`
  /// names the image in that line.
  explicit PngDisplay(std::string path, std::string subject = "the graph image", PngSettings settings = {},
                      ImageReplacement replacement = ImageReplacement::byNewFile);
  /// The spare file goes.
  ~PngDisplay() override;
  PngDisplay(const PngDisplay&) = delete;
  PngDisplay& operator=(const PngDisplay&) = delete;

  bool canShow() override { return true; }
  bool show() override { return true; }
  void hide() override {}
  void present(const GraphicsScreen& screen) override;
  int inputDescriptor() const override { return -1; }
  DisplayInput takeInput() override { return DisplayInput::none; }
  /// FILE stands for something a rename would take away: a device, a FIFO, a directory, a socket or a
  /// symbolic link.
  std::string refusal() const override;
  std::string imagePath() const override { return path_; }
  bool presentFailed() const override { return failed_; }
  /// The images written so far.
  int imagesWritten() const { return imagesWritten_; }

 private:
  void reportOnce(std::string_view reason);
  /// Puts `bytes` in FILE; on failure nothing new is left behind and the reason is returned.
  std::string replaceImage(std::span<const std::uint8_t> bytes);

  std::string path_;
  std::string subject_;
  PaletteEncoder encoder_;
  ImageReplacement replacement_;
  /// The file of the image before, under its temporary name; empty while there is none.
  std::string spare_;
  /// The frame FILE holds; empty until one is written, and after a failed write.
  std::vector<std::uint8_t> written_;
  int imagesWritten_ = 0;
  bool reported_ = false;
  bool failed_ = false;
};

}  // namespace mevrak
