/*
 * Compares two frames tile by tile and gathers the changed tiles into rectangles, working down the
 * tile rows. On each tile row it first flags the changed tiles, then turns each unbroken stretch
 * into a run that either lengthens a matching area ending just above or starts a new one. The
 * result is therefore ordered by top edge, then from left to right.
 */
#include "graph/frame_changes.h"

#include <algorithm>
#include <cstring>

#include "graph/graphics_screen.h"

namespace mevrak {

namespace {

constexpr int kWidth = GraphicsScreen::width;
constexpr int kHeight = GraphicsScreen::height;
constexpr int kTileColumns = kWidth / kChangeTile;
constexpr int kTileRows = kHeight / kChangeTile;

}  // namespace

std::vector<FrameArea> changedAreas(std::span<const std::uint8_t> before,
                                    std::span<const std::uint8_t> after) {
  constexpr std::size_t frameSize = static_cast<std::size_t>(kWidth) * kHeight;
  // The comparison below reads a whole frame from both spans, so the sizes must match first.
  if (before.size() != frameSize || after.size() != frameSize) return {{0, 0, kWidth, kHeight}};
  std::vector<FrameArea> areas;
  // The areas that end on the row of tiles above, which a run below may lengthen.
  std::size_t aboveFrom = 0;
  for (int tileRow = 0; tileRow < kTileRows; ++tileRow) {
    bool changed[kTileColumns] = {};
    for (int y = tileRow * kChangeTile; y < (tileRow + 1) * kChangeTile; ++y) {
      std::size_t row = static_cast<std::size_t>(y) * kWidth;
      for (int column = 0; column < kTileColumns; ++column) {
        std::size_t at = row + static_cast<std::size_t>(column) * kChangeTile;
        // A flag once set stays set, and the short circuit then skips memcmp for the tile's
        // remaining pixel rows.
        changed[column] = changed[column] || std::memcmp(&before[at], &after[at], kChangeTile) != 0;
      }
    }
    const std::size_t rowFrom = areas.size();
    for (int column = 0; column < kTileColumns;) {
      if (!changed[column]) {
        ++column;
        continue;
      }
      int end = column;
      while (end < kTileColumns && changed[end]) ++end;
      FrameArea run{column * kChangeTile, tileRow * kChangeTile, (end - column) * kChangeTile, kChangeTile};
      auto above =
          std::find_if(areas.begin() + static_cast<std::ptrdiff_t>(aboveFrom),
                       areas.begin() + static_cast<std::ptrdiff_t>(rowFrom), [&](const FrameArea& area) {
                         return area.x == run.x && area.width == run.width && area.y + area.height == run.y;
                       });
      if (above != areas.begin() + static_cast<std::ptrdiff_t>(rowFrom)) {
        above->height += kChangeTile;
      } else {
        areas.push_back(run);
      }
      column = end;
    }
    // Areas lengthened on this row still end on it; those that did not are done.
    std::size_t next = areas.size();
    for (std::size_t i = aboveFrom; i < rowFrom; ++i) {
      if (areas[i].y + areas[i].height == (tileRow + 1) * kChangeTile) next = std::min(next, i);
    }
    // The next search starts at the first area that grew, or at this row's new ones if none did.
    // Finished areas can remain in that range; the bottom-edge test in the search passes over
    // them.
    aboveFrom = std::min(next, rowFrom);
  }
  return areas;
}

}  // namespace mevrak
