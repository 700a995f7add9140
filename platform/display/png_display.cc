#include "platform/display/png_display.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/error_line.h"
#include "platform/files/replace_target.h"
#include "platform/system_call.h"

namespace mevrak {

namespace {

constexpr std::size_t kWidth = GraphicsScreen::width;
constexpr std::size_t kHeight = GraphicsScreen::height;
/// Two pixels a byte, and the filter byte in front of each row.
constexpr std::size_t kRowBytes = kWidth / 2;
constexpr std::size_t kFilteredBytes = kHeight * (1 + kRowBytes);
constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
/// Bit depth 4, colour type 3 (palette), deflate, the adaptive filters, no interlace.
constexpr std::uint8_t kHeaderTail[] = {4, 3, 0, 0, 0};
/// The rendering intent of the sRGB chunk: perceptual.
constexpr std::uint8_t kPerceptual = 0;

/// The palette as 8-bit red, green and blue triples, in colour-number order.
std::array<std::uint8_t, 3 * 16> eightBitPalette() {
  std::array<std::uint8_t, 3 * 16> palette{};
  for (std::size_t i = 0; i < vgaPalette.size(); ++i) {
    palette[3 * i] = eightBitLevel(vgaPalette[i].red);
    palette[3 * i + 1] = eightBitLevel(vgaPalette[i].green);
    palette[3 * i + 2] = eightBitLevel(vgaPalette[i].blue);
  }
  return palette;
}

void putBigEndian(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

/// Starts a chunk of `size` data bytes at the end of `image`: its length and its type. Gives where the chunk
/// starts.
std::size_t startChunk(std::vector<std::uint8_t>& image, const char (&type)[5], std::size_t size) {
  std::size_t start = image.size();
  image.resize(start + 8);
  putBigEndian(image.data() + start, static_cast<std::uint32_t>(size));
  std::memcpy(image.data() + start + 4, type, 4);
  return start;
}

/// Ends the chunk that starts at `start` and whose data is in place: its CRC over the type and the data.
void endChunk(std::vector<std::uint8_t>& image, std::size_t start) {
  const std::uint8_t* typeAndData = image.data() + start + 4;
  auto crc = static_cast<std::uint32_t>(
      ::crc32(::crc32(0, nullptr, 0), typeAndData, static_cast<uInt>(image.size() - start - 4)));
  image.resize(image.size() + 4);
  putBigEndian(image.data() + image.size() - 4, crc);
}

void addChunk(std::vector<std::uint8_t>& image, const char (&type)[5], std::span<const std::uint8_t> data) {
  std::size_t start = startChunk(image, type, data.size());
  image.insert(image.end(), data.begin(), data.end());
  endChunk(image, start);
}

int zlibStrategy(DeflateStrategy strategy) {
  switch (strategy) {
    case DeflateStrategy::filtered:
      return Z_FILTERED;
    case DeflateStrategy::runLengths:
      return Z_RLE;
    case DeflateStrategy::standard:
      break;
  }
  return Z_DEFAULT_STRATEGY;
}

/// The filter type byte in front of a row.
std::uint8_t filterType(PngFilter filter) {
  switch (filter) {
    case PngFilter::sub:
      return 1;
    case PngFilter::up:
      return 2;
    case PngFilter::none:
      break;
  }
  return 0;
}

/// The 640 pixels of a row two to a byte, the first in the high half.
void packRow(const std::uint8_t* in, std::uint8_t* row) {
  for (std::size_t x = 0; x < kRowBytes; ++x)
    row[x] = static_cast<std::uint8_t>((in[2 * x] & 0x0F) << 4 | (in[2 * x + 1] & 0x0F));
}

/// Rows `first` to `last` (not included) packed and filtered, each behind its filter byte.
void filterRows(std::span<const std::uint8_t> pixels, PngFilter filter, std::size_t first, std::size_t last,
                std::uint8_t* out) {
  // The row above the first is zeros.
  std::array<std::uint8_t, kRowBytes> rows[2]{};
  if (first > 0) packRow(pixels.data() + (first - 1) * kWidth, rows[(first + 1) % 2].data());
  for (std::size_t y = first; y < last; ++y) {
    std::array<std::uint8_t, kRowBytes>& row = rows[y % 2];
    const std::array<std::uint8_t, kRowBytes>& above = rows[(y + 1) % 2];
    packRow(pixels.data() + y * kWidth, row.data());
    *out++ = filterType(filter);
    switch (filter) {
      case PngFilter::none:
        std::memcpy(out, row.data(), kRowBytes);
        break;
      case PngFilter::sub:
        out[0] = row[0];
        for (std::size_t x = 1; x < kRowBytes; ++x) out[x] = static_cast<std::uint8_t>(row[x] - row[x - 1]);
        break;
      case PngFilter::up:
        for (std::size_t x = 0; x < kRowBytes; ++x) out[x] = static_cast<std::uint8_t>(row[x] - above[x]);
        break;
    }
    out += kRowBytes;
  }
}

/// The two bytes in front of a zlib stream: deflate with a 32 KB window, no dictionary.
constexpr std::uint8_t kZlibHeader[] = {0x78, 0x01};
/// An empty last block (fixed codes): it ends a stream of blocks that each end in a full flush.
constexpr std::uint8_t kEmptyLastBlock[] = {0x03, 0x00};

/// The permissions of a new file: everyone may read and write it, less the umask.
mode_t newFileMode() { return 0666 & ~sys::creationMask(); }

}  // namespace

/// The deflate stream, set up once and reset for each image or band: a zlib stream for a whole image, bare
/// deflate blocks for bands.
struct PaletteEncoder::Deflater {
  z_stream stream{};
  bool ready = false;

  explicit Deflater(const PngSettings& settings) {
    const bool bands = settings.bandRows > 0;
    // A band is a few KB: a smaller hash table, which each band's start and full flush clear.
    int memoryLevel = bands ? 4 : 8;
    ready = ::deflateInit2(&stream, settings.level, Z_DEFLATED, bands ? -15 : 15, memoryLevel,
                           zlibStrategy(settings.strategy)) == Z_OK;
  }
  ~Deflater() {
    if (ready) ::deflateEnd(&stream);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  /// `in` compressed onto the end of `out` as the stream ends: finished, or at a full flush. False if it
  /// fails.
  bool compress(std::span<std::uint8_t> in, std::vector<std::uint8_t>& out, int flush) {
    if (::deflateReset(&stream) != Z_OK) return false;
    // Room for the flush's empty block too.
    std::size_t room = ::deflateBound(&stream, in.size()) + 16;
    std::size_t start = out.size();
    out.resize(start + room);
    stream.next_in = in.data();
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_out = out.data() + start;
    stream.avail_out = static_cast<uInt>(room);
    int result = ::deflate(&stream, flush);
    bool done = flush == Z_FINISH ? result == Z_STREAM_END : result == Z_OK && stream.avail_out > 0;
    out.resize(start + stream.total_out);
    return done && stream.avail_in == 0;
  }
};

PaletteEncoder::PaletteEncoder(PngSettings settings)
    : settings_(settings), deflater_(std::make_unique<Deflater>(settings)), rows_(kFilteredBytes) {
  if (settings_.bandRows > 0) bands_.resize((kHeight + settings_.bandRows - 1) / settings_.bandRows);
}

PaletteEncoder::~PaletteEncoder() = default;

bool PaletteEncoder::compressBands(std::span<const std::uint8_t> pixels) {
  const std::size_t rowsEach = settings_.bandRows;
  const bool first = previous_.empty();
  if (first) previous_.resize(pixels.size());
  auto rowsOf = [&](std::size_t b) { return std::pair(b * rowsEach, std::min(kHeight, (b + 1) * rowsEach)); };
  // Every band is looked at against the last frame before any of it is replaced.
  for (std::size_t b = 0; b < bands_.size(); ++b) {
    auto [top, bottom] = rowsOf(b);
    // A band's first row is filtered by the row above it.
    std::size_t from = (top == 0 ? 0 : top - 1) * kWidth;
    std::size_t to = bottom * kWidth;
    Band& band = bands_[b];
    band.ready =
        !first && band.ready && std::memcmp(pixels.data() + from, previous_.data() + from, to - from) == 0;
  }
  for (std::size_t b = 0; b < bands_.size(); ++b) {
    Band& band = bands_[b];
    if (band.ready) continue;
    auto [top, bottom] = rowsOf(b);
    std::span<std::uint8_t> filtered(rows_.data() + top * (1 + kRowBytes), (bottom - top) * (1 + kRowBytes));
    filterRows(pixels, settings_.filter, top, bottom, filtered.data());
    band.bytes.clear();
    if (!deflater_->compress(filtered, band.bytes, Z_FULL_FLUSH)) return false;
    band.adler = ::adler32(::adler32(0, nullptr, 0), filtered.data(), static_cast<uInt>(filtered.size()));
    band.length = filtered.size();
    band.ready = true;
    std::copy(pixels.begin() + top * kWidth, pixels.begin() + bottom * kWidth,
              previous_.begin() + top * kWidth);
  }
  return true;
}

std::span<const std::uint8_t> PaletteEncoder::encode(std::span<const std::uint8_t> pixels) {
  image_.clear();
  if (pixels.size() != kWidth * kHeight || !deflater_->ready) return {};
  image_.insert(image_.end(), std::begin(kSignature), std::end(kSignature));
  std::uint8_t header[13];
  putBigEndian(header, static_cast<std::uint32_t>(kWidth));
  putBigEndian(header + 4, static_cast<std::uint32_t>(kHeight));
  std::memcpy(header + 8, kHeaderTail, sizeof kHeaderTail);
  addChunk(image_, "IHDR", header);
  addChunk(image_, "sRGB", std::span(&kPerceptual, 1));
  static const std::array<std::uint8_t, 3 * 16> palette = eightBitPalette();
  addChunk(image_, "PLTE", palette);

  // The compressed rows go straight into their chunk; its length follows once known.
  std::size_t start = startChunk(image_, "IDAT", 0);
  bool compressed = true;
  if (bands_.empty()) {
    filterRows(pixels, settings_.filter, 0, kHeight, rows_.data());
    compressed = deflater_->compress(rows_, image_, Z_FINISH);
  } else if ((compressed = compressBands(pixels))) {
    // The bands' blocks one after the other, as one zlib stream.
    image_.insert(image_.end(), std::begin(kZlibHeader), std::end(kZlibHeader));
    uLong adler = ::adler32(0, nullptr, 0);
    for (const Band& band : bands_) {
      image_.insert(image_.end(), band.bytes.begin(), band.bytes.end());
      adler = ::adler32_combine(adler, band.adler, static_cast<z_off_t>(band.length));
    }
    image_.insert(image_.end(), std::begin(kEmptyLastBlock), std::end(kEmptyLastBlock));
    image_.resize(image_.size() + 4);
    putBigEndian(image_.data() + image_.size() - 4, static_cast<std::uint32_t>(adler));
  }
  if (!compressed) {
    // Nothing of a band that failed is kept.
    previous_.clear();
    image_.clear();
    return {};
  }
  putBigEndian(image_.data() + start, static_cast<std::uint32_t>(image_.size() - start - 8));
  endChunk(image_, start);
  std::size_t end = startChunk(image_, "IEND", 0);
  endChunk(image_, end);
  return image_;
}

std::vector<std::uint8_t> palettePng(std::span<const std::uint8_t> pixels, PngSettings settings) {
  PaletteEncoder encoder(settings);
  std::span<const std::uint8_t> image = encoder.encode(pixels);
  return {image.begin(), image.end()};
}

PngDisplay::PngDisplay(std::string path, std::string subject, PngSettings settings,
                       ImageReplacement replacement)
    : path_(std::move(path)), subject_(std::move(subject)), encoder_(settings), replacement_(replacement) {}

PngDisplay::~PngDisplay() {
  if (!spare_.empty()) sys::unlink(spare_.c_str());
}

std::string PngDisplay::replaceImage(std::span<const std::uint8_t> bytes) {
  if (std::string refused = replaceRefusal(path_); !refused.empty()) return refused;
  std::string name;
  int fd = -1;
  if (!spare_.empty()) {
    name = std::exchange(spare_, {});
    SystemResult<int> opened = sys::open(name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (opened) {
      fd = opened.value();
    } else {
      sys::unlink(name.c_str());
    }
  }
  if (fd < 0) {
    name = path_ + ".XXXXXX";
    SystemResult<int> made = sys::mkostemp(name.data(), O_CLOEXEC);
    if (!made) return std::string("mkstemp: ") + std::strerror(made.errorCode());
    fd = made.value();
    if (SystemResult<void> mode = sys::fchmod(fd, newFileMode()); !mode) {
      sys::close(fd);
      sys::unlink(name.c_str());
      return std::string("fchmod: ") + std::strerror(mode.errorCode());
    }
  }
  const char* call = nullptr;
  int failure = 0;
  if (SystemResult<void> wrote = sys::writeAll(fd, bytes.data(), bytes.size()); !wrote) {
    call = "write";
    failure = wrote.errorCode();
  }
  if (SystemResult<void> closed = sys::close(fd); !closed && !call) {
    call = "close";
    failure = closed.errorCode();
  }
  if (!call) {
    // Swapped, the name keeps the image before for the next one; a FILE not there yet, or a file system that
    // cannot swap, takes the rename.
    if (replacement_ == ImageReplacement::bySpareFile && sys::exchange(name.c_str(), path_.c_str())) {
      spare_ = std::move(name);
      return {};
    }
    SystemResult<void> renamed = sys::rename(name.c_str(), path_.c_str());
    if (renamed) return {};
    call = "rename";
    failure = renamed.errorCode();
  }
  sys::unlink(name.c_str());
  return std::string(call) + ": " + std::strerror(failure);
}

void PngDisplay::present(const GraphicsScreen& screen) {
  std::span<const std::uint8_t> pixels = screen.pixels();
  // The file holds this picture already.
  if (written_.size() == pixels.size() && std::memcmp(pixels.data(), written_.data(), pixels.size()) == 0)
    return;
  written_.clear();
  std::span<const std::uint8_t> image = encoder_.encode(pixels);
  if (image.empty()) {
    reportOnce("the image could not be encoded");
    return;
  }
  std::string failure = replaceImage(image);
  if (!failure.empty()) {
    reportOnce(failure);
    return;
  }
  written_.assign(pixels.begin(), pixels.end());
  ++imagesWritten_;
}

std::string PngDisplay::refusal() const {
  std::string refused = replaceRefusal(path_);
  return refused.empty() ? refused : "the graph image " + path_ + " cannot be written: " + refused;
}

void PngDisplay::reportOnce(std::string_view reason) {
  failed_ = true;
  if (reported_) return;
  reported_ = true;
  writeErrorLine(subject_ + " " + path_ + " cannot be written: " + std::string(reason));
}

}  // namespace mevrak
