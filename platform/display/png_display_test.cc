/*
 * Checks that frames drawn on a GraphicsScreen reach a PNG file pixel for pixel, through
 * PngDisplay or straight through PaletteEncoder. The usual path is to draw, present, read the file
 * back with decodePng and compare it with frameOf the same screen. Listing the temporary directory
 * then shows whether the display left a file beside the image. Other cases provoke failures, with
 * a missing folder, a FIFO or a failing system call, and look at the error lines and counters.
 */
#include "platform/display/png_display.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <array>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/test_kit.h"
#include "graph/graphics_screen.h"
#include "platform/fake_system_calls.h"

namespace mevrak {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

struct DecodedPng {
  // Set last, after the file has been read to its end, so a missing or damaged file leaves it
  // false. Tests assert it before they trust the other fields.
  bool decoded = false;
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  // No PNG colour type is negative, so -1 cannot pass for one that was read.
  int colourType = -1;
  std::vector<Rgb> palette;
  /// One palette index a pixel, row by row.
  std::vector<std::uint8_t> pixels;
};

/// Reads a palette PNG back with libpng's own reader, unpacking the indices to one byte each.
DecodedPng decodePng(const std::string& path) {
  DecodedPng result;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return result;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Declared ahead of setjmp, so that a jump back skips no construction and the early return still
  // frees it.
  std::vector<png_bytep> rows;
  // libpng reports an error by jumping back here, so this must stand before the first read call.
  // The branch returns a fresh DecodedPng, not the half-filled result.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return DecodedPng{};
  }
  png_init_io(png, file);
  png_read_info(png, info);
  result.width = png_get_image_width(png, info);
  result.height = png_get_image_height(png, info);
  result.colourType = png_get_color_type(png, info);
  png_colorp entries = nullptr;
  int count = 0;
  // The entries belong to libpng and go with its read struct, so they are copied out here.
  if (png_get_PLTE(png, info, &entries, &count) != 0) {
    for (int i = 0; i < count; ++i)
      result.palette.push_back({entries[i].red, entries[i].green, entries[i].blue});
  }
  // Must come before png_read_update_info, which puts it into effect. Without it a 4-bit image
  // would pack a row of 640 pixels into 320 bytes, and the indices could not be compared one by
  // one.
  png_set_packing(png);
  png_read_update_info(png, info);
  result.pixels.resize(static_cast<std::size_t>(result.width) * result.height);
  // libpng writes through these pointers straight into the pixels, so the vector must not be
  // resized from here on. In a 640 wide image row 2 starts at 1280.
  for (png_uint_32 y = 0; y < result.height; ++y) rows.push_back(result.pixels.data() + y * result.width);
  png_read_image(png, rows.data());
  // Reads on to the closing chunk, so a file cut off after its pixels fails as well.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  result.decoded = true;
  return result;
}

/// A frame that uses every colour: a stripe of each, a line, a cell of text.
void drawEveryColour(GraphicsScreen& screen) {
  screen.switchOn();
  // Sixteen stripes of 40 pixels fill the 640 columns: colour 0 takes 0 to 39, colour 15 takes 600
  // to 639.
  for (int colour = 0; colour < 16; ++colour) {
    screen.setViewport({colour * 40, 100}, {colour * 40 + 39, 300}, colour, colour::none);
  }
  // The viewport is still that of the last stripe here; the line and the text are meant for the
  // whole screen.
  screen.setViewport({0, 0}, {639, 479}, colour::none, colour::none);
  screen.drawLine({0, 479}, {639, 0}, 7, 0xF0F0);
  screen.drawCell(1, 1, 'A');
}

// A copy, so a frame kept for comparison does not change when the screen is drawn on again.
std::vector<std::uint8_t> frameOf(const GraphicsScreen& screen) {
  return {screen.pixels().begin(), screen.pixels().end()};
}

// A directory is listed in no fixed order, so compare the result as a whole only where at most one
// name is expected.
std::vector<std::string> namesIn(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename());
  return names;
}

TEST(PngDisplayTest, PresentWritesThePixelsAsAPaletteImage) {
  TemporaryDirectory directory(TemporaryDirectory::Enter::no);
  std::string path = directory / "graph.png";
  PngDisplay display(path);
  EXPECT_TRUE(display.canShow());
  EXPECT_TRUE(display.show());
  EXPECT_EQ(display.inputDescriptor(), -1);
  GraphicsScreen screen;
  drawEveryColour(screen);
  display.present(screen);

  DecodedPng image = decodePng(path);
  ASSERT_TRUE(image.decoded);
  EXPECT_EQ(image.width, 640u);
  EXPECT_EQ(image.height, 480u);
  EXPECT_EQ(image.colourType, PNG_COLOR_TYPE_PALETTE);
  // In index order, since the pixels are compared as indices. Entry 6 has its green at 85, not
  // 170. The comparison also fails if the file holds more or fewer than 16 entries.
  const std::vector<Rgb> palette = {
      {0, 0, 0},     {0, 0, 170},     {0, 170, 0},    {0, 170, 170},   {170, 0, 0},   {170, 0, 170},
      {170, 85, 0},  {170, 170, 170}, {85, 85, 85},   {85, 85, 255},   {85, 255, 85}, {85, 255, 255},
      {255, 85, 85}, {255, 85, 255},  {255, 255, 85}, {255, 255, 255},
  };
  EXPECT_EQ(image.palette, palette);
  EXPECT_EQ(image.pixels, frameOf(screen));
  // A temporary file left behind would appear here as a second name.
  EXPECT_EQ(namesIn(directory.path()), std::vector<std::string>{"graph.png"});
}

TEST(PngDisplayTest, NextPresentReplacesTheWholeImage) {
  TemporaryDirectory directory(TemporaryDirectory::Enter::no);
  std::string path = directory / "graph.png";
  PngDisplay display(path);
  GraphicsScreen screen;
  drawEveryColour(screen);
  display.present(screen);
  screen.switchOn();
  screen.drawLine({0, 0}, {639, 479}, 12, solidStyle);
  display.present(screen);

  DecodedPng image = decodePng(path);
  ASSERT_TRUE(image.decoded);
  // The expected pixels are those of the screen after its second drawing, so anything left of the
  // first image would differ.
  EXPECT_EQ(image.pixels, frameOf(screen));
  EXPECT_EQ(namesIn(directory.path()), std::vector<std::string>{"graph.png"});
}

/// Writes `bytes` to `path`.
void writeFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  // A failed ASSERT leaves only this helper; the calling test runs on, but is still marked as
  // failed.
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
}

TEST(PaletteEncoderTest, EverySettingGivesAValidImageOfTheSamePixels) {
  GraphicsScreen screen;
  drawEveryColour(screen);
  // The frame, then the same frame changed in one row: the last of a band of 16 (the next band's filter reads
  // it), then the first of the next; one of one colour; one whose rows differ at every pixel; the first
  // again.
  std::vector<std::uint8_t> lastOfBand = frameOf(screen);
  // Row 15, column 100. Flipping bits below 16 always changes the index and keeps it within 0 to
  // 15.
  lastOfBand[15 * 640 + 100] ^= 5;
  // Built on the frame before it, so that the encoder sees a single changed pixel between the two:
  // row 16, column 639.
  std::vector<std::uint8_t> firstOfBand = lastOfBand;
  firstOfBand[16 * 640 + 639] ^= 9;
  std::vector<std::uint8_t> noisy(640 * 480);
  // As 640 is a multiple of 16, column x of row r gets x * (7 + r) % 16: row 0 starts 0, 7, 14, 5
  // and row 1 starts 0, 8, 0, 8.
  for (std::size_t at = 0; at < noisy.size(); ++at)
    noisy[at] = static_cast<std::uint8_t>((at * 7 + at / 640 * at) % 16);
  const std::vector<std::uint8_t> frames[] = {frameOf(screen), lastOfBand,
                                              firstOfBand,     std::vector<std::uint8_t>(640 * 480, 1),
                                              noisy,           frameOf(screen)};
  TemporaryDirectory directory(TemporaryDirectory::Enter::no);
  std::string path = directory / "frame.png";
  // The 480 rows divide evenly into 30 bands of 16, but bands of 7 leave 4 rows over after 68,
  // which tries a short last band. With the loops below this makes 81 settings of six frames each.
  for (std::size_t bandRows : {std::size_t{0}, std::size_t{16}, std::size_t{7}}) {
    for (PngFilter filter : {PngFilter::none, PngFilter::sub, PngFilter::up}) {
      for (DeflateStrategy strategy :
           {DeflateStrategy::standard, DeflateStrategy::filtered, DeflateStrategy::runLengths}) {
        for (int level : {1, 6, 9}) {
          SCOPED_TRACE(testing::Message()
                       << "bands " << bandRows << " filter " << static_cast<int>(filter) << " strategy "
                       << static_cast<int>(strategy) << " level " << level);
          PaletteEncoder encoder({level, strategy, filter, bandRows});
          // One encoder, frame after frame, as a display uses it.
          for (const std::vector<std::uint8_t>& frame : frames) {
            writeFile(path, encoder.encode(frame));
            DecodedPng image = decodePng(path);
            ASSERT_TRUE(image.decoded);
            EXPECT_EQ(image.colourType, PNG_COLOR_TYPE_PALETTE);
            ASSERT_EQ(image.pixels, frame);
          }
        }
      }
    }
  }
  // 100 pixels are not the 307200 of a full frame: the answer is no bytes at all, not a smaller
  // image.
  EXPECT_TRUE(palettePng(std::vector<std::uint8_t>(100)).empty());
}

TEST(PngDisplayTest, APictureTheFileHoldsAlreadyIsNotWrittenAgain) {
  TemporaryDirectory directory(TemporaryDirectory::Enter::no);
  std::string path = directory / "live.png";
  PngDisplay display(path);
  GraphicsScreen screen;
  drawEveryColour(screen);
  display.present(screen);
  display.present(screen);
  // The second present had the same pixels and must not have raised the count.
  EXPECT_EQ(display.imagesWritten(), 1);
  screen.drawCell(2, 2, 'B');
  display.present(screen);
  EXPECT_EQ(display.imagesWritten(), 2);
  DecodedPng image = decodePng(path);
  ASSERT_TRUE(image.decoded);
  EXPECT_EQ(image.pixels, frameOf(screen));
}

TEST(PngDisplayTest, APictureThatCouldNotBeWrittenIsWrittenOnceItCan) {
  TemporaryDirectory directory(TemporaryDirectory::Enter::no);
  std::filesystem::path folder = directory / "later";
  std::string path = folder / "live.png";
  CapturedErrorLines said;
  PngDisplay display(path);
  GraphicsScreen screen;
  drawEveryColour(screen);
  display.present(screen);
  EXPECT_EQ(display.imagesWritten(), 0);
  std::filesystem::create_directory(folder);
  // Nothing was drawn in between, so this writes only if the failed frame was not remembered as
  // the one the file holds.
  display.present(screen);
  EXPECT_EQ(display.imagesWritten(), 1);
  // A file that cannot be decoded gives no pixels, so this comparison catches that too.
  EXPECT_EQ(decodePng(path).pixels, frameOf(screen));
  EXPECT_EQ(said.lines.size(), 1u);
  // A frame could not be shown once: that stays said.
  EXPECT_TRUE(display.presentFailed());
}

TEST(PngDisplayTest, ASpareFileTakesEachImageAndSwapsNamesWithTheFileAndGoesAtTheEnd) {
  // Names swapped; a file system that cannot swap them; the spare taken away meanwhile.
  enum class Way { swapped, noSwap, spareRemoved };
  for (Way way : {Way::swapped, Way::noSwap, Way::spareRemoved}) {
    SCOPED_TRACE(static_cast<int>(way));
    TemporaryDirectory directory(TemporaryDirectory::Enter::no);
    std::string path = directory / "live.png";
    SystemCallFaults faults;
    {
      // The display lives in an inner block because its spare file is removed when it ends; the
      // names are checked once more after that.
      PngDisplay display(path, "the live picture", kLivePngSettings, ImageReplacement::bySpareFile);
      GraphicsScreen screen;
      drawEveryColour(screen);
      for (int frame = 0; frame < 4; ++frame) {
        // A new cell for each frame, as an unchanged picture would not be written at all.
        screen.drawCell(3, 1 + frame, 'x');
        // EINVAL is the answer Linux gives to a rename flag that the file system does not support.
        // The fault is set again before each present.
        if (way == Way::noSwap) faults.fail(Call::exchange, EINVAL);
        int exchangesBefore = faults.count(Call::exchange);
        display.present(screen);
        DecodedPng image = decodePng(path);
        ASSERT_TRUE(image.decoded);
        EXPECT_EQ(image.pixels, frameOf(screen));
        std::vector<std::string> names = namesIn(directory.path());
        // The first image finds no file to swap with.
        std::size_t spares = way == Way::noSwap || frame == 0 ? 0 : 1;
        // Files after the four frames: 1, 2, 2, 2 where names can be swapped, 1, 1, 1, 1 where
        // they cannot. A removed spare must be back after the next frame, so that way counts like
        // the first.
        EXPECT_EQ(names.size(), 1 + spares) << frame;
        // One swap is tried per image, even for the first one and after an earlier refusal.
        EXPECT_EQ(faults.count(Call::exchange), exchangesBefore + 1);
        // Done after the checks, so the loss meets the next present. The spare's name is not
        // assumed: it is whatever is not live.png.
        if (way == Way::spareRemoved && names.size() == 2) {
          for (const std::string& name : names)
            if (name != "live.png") std::filesystem::remove(directory / name);
        }
      }
      // A refused swap or a vanished spare is no failure as long as the image arrives.
      EXPECT_FALSE(display.presentFailed());
    }
    EXPECT_EQ(namesIn(directory.path()), std::vector<std::string>{"live.png"});
  }
}

TEST(PngDisplayTest, ImageThatCannotBeWrittenIsReportedOnceAndLeavesNothing) {
  TemporaryDirectory directory(TemporaryDirectory::Enter::no);
  std::string path = directory / "missing/graph.png";
  CapturedErrorLines said;
  const std::vector<std::string>& lines = said.lines;
  PngDisplay display(path);
  GraphicsScreen screen;
  screen.switchOn();
  display.present(screen);
  display.present(screen);
  // An ASSERT, as the next check reads the first line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "mevrak: the graph image " + path + " cannot be written: mkstemp: No such file or directory");
  EXPECT_TRUE(namesIn(directory.path()).empty());
  EXPECT_TRUE(display.presentFailed());
}

// As root, a rename onto /dev/null would replace the device with the image.
TEST(PngDisplayTest, ANameThatIsNoRegularFileIsRefusedAndNeverReplaced) {
  TemporaryDirectory directory(TemporaryDirectory::Enter::no);
  std::string fifo = directory / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  CapturedErrorLines said;
  const std::vector<std::string>& lines = said.lines;
  PngDisplay display(fifo);
  std::string refused =
      "mevrak: the graph image " + fifo + " cannot be written: " + fifo + " is a FIFO, not a regular file";
  // The refusal is known before anything is presented, and in the same words that present reports
  // later.
  EXPECT_EQ(errorLineFor(display.refusal()), refused);
  GraphicsScreen screen;
  screen.switchOn();
  display.present(screen);
  EXPECT_EQ(lines, std::vector<std::string>{refused});
  EXPECT_TRUE(display.presentFailed());
  EXPECT_EQ(namesIn(directory.path()), std::vector<std::string>{"fifo"});
  struct stat status {};
  // lstat looks at the name itself and would not follow a symbolic link put in the FIFO's place.
  ASSERT_EQ(::lstat(fifo.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));

  PngDisplay regular(directory / "graph.png");
  EXPECT_EQ(regular.refusal(), "");
}

}  // namespace
}  // namespace mevrak
