#include "platform/display/png_display.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "core/error_line.h"
#include "platform/files/replace_target.h"

namespace mevrak {

namespace {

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

/// The permissions of a new file: everyone may read and write it, less the umask.
mode_t newFileMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

/// Writes all of `bytes`, retrying an interrupted or partial write; false with errno set.
bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

int closeKeepingErrno(int fd) {
  int saved = errno;
  int result = ::close(fd);
  if (result == 0) errno = saved;
  return result;
}

/// Puts `bytes` in the file at `path` by way of a new temporary file beside it and a
/// rename; on failure nothing is left behind and the reason is returned.
std::string replaceFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  if (std::string refused = replaceRefusal(path); !refused.empty()) return refused;
  std::string temporary = path + ".XXXXXX";
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) return std::string("mkstemp: ") + std::strerror(errno);
  const char* call = nullptr;
  if (::fchmod(fd, newFileMode()) != 0) {
    call = "fchmod";
  } else if (!writeAll(fd, bytes)) {
    call = "write";
  }
  if (closeKeepingErrno(fd) != 0 && !call) call = "close";
  if (!call && ::rename(temporary.c_str(), path.c_str()) != 0) call = "rename";
  if (!call) return {};
  std::string reason = std::string(call) + ": " + std::strerror(errno);
  ::unlink(temporary.c_str());
  return reason;
}

}  // namespace

std::vector<std::uint8_t> palettePng(std::span<const std::uint8_t> pixels, PngEncoding encoding) {
  if (pixels.size() != static_cast<std::size_t>(GraphicsScreen::width) * GraphicsScreen::height) return {};
  std::array<std::uint8_t, 3 * 16> palette = eightBitPalette();
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = GraphicsScreen::width;
  image.height = GraphicsScreen::height;
  image.format = PNG_FORMAT_RGB_COLORMAP;
  image.colormap_entries = static_cast<png_uint_32>(vgaPalette.size());
  if (encoding == PngEncoding::fast) image.flags = PNG_IMAGE_FLAG_FAST;
  // Room for the largest image of this size, so that it is encoded once, not once to size it;
  // left uninitialised, the pages the encoder does not reach are never touched.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  std::unique_ptr<std::uint8_t[]> room(new std::uint8_t[size]);
  bool written = png_image_write_to_memory(&image, room.get(), &size, 0, pixels.data(), 0, palette.data());
  png_image_free(&image);
  if (!written) return {};
  return std::vector<std::uint8_t>(room.get(), room.get() + size);
}

PngDisplay::PngDisplay(std::string path, std::string subject, PngEncoding encoding)
    : path_(std::move(path)), subject_(std::move(subject)), encoding_(encoding) {}

void PngDisplay::present(const GraphicsScreen& screen) {
  std::vector<std::uint8_t> image = palettePng(screen.pixels(), encoding_);
  if (image.empty()) {
    reportOnce("the image could not be encoded");
    return;
  }
  std::string failure = replaceFile(path_, image);
  if (!failure.empty()) reportOnce(failure);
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
