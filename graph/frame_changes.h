#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace mevrak {

/// A rectangle of the 640 by 480 frame, in its pixels.
struct FrameArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const FrameArea&, const FrameArea&) = default;
};

/// The side of the square tiles that changes are found in.
inline constexpr int kChangeTile = 8;

/// The parts of the frame where `after` differs from `before` (both row by row from the top, 640 colour
/// numbers a row): runs of changed tiles of 8 by 8 pixels along a row of tiles, a run joined with the run
/// just above it when the two are as wide. Every changed pixel lies in one area and no two areas overlap; a
/// frame of another size is changed as a whole.
std::vector<FrameArea> changedAreas(std::span<const std::uint8_t> before,
                                    std::span<const std::uint8_t> after);

}  // namespace mevrak
