#include "platform/display/chafa_picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mevrak {
namespace {

/// Opaque RGBA, black with a white row of pixels at `row`.
std::vector<std::uint8_t> blackWithWhiteRow(int width, int height, int row) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4, 0);
  for (int i = 0; i < width * height; ++i) rgba[static_cast<std::size_t>(i) * 4 + 3] = 255;
  for (int x = 0; x < width; ++x) {
    for (int channel = 0; channel < 3; ++channel)
      rgba[(static_cast<std::size_t>(row) * width + x) * 4 + channel] = 255;
  }
  return rgba;
}

// Every call the picture needs is in the library: each form is printed through all of them.
TEST(ChafaPictureTest, EachFormPrintsItsOwnKindOfPicture) {
  Chafa* chafa = Chafa::load();
  ASSERT_NE(chafa, nullptr) << Chafa::failure();
  struct Case {
    PictureForm form;
    int columns, rows, cellWidth, cellHeight;
    std::string begins;
  };
  const Case cases[] = {
      {PictureForm::sixel, 4, 4, 8, 6, "\x1bP"},
      {PictureForm::kitty, 4, 2, 8, 16, "\x1b_Ga=T,"},
      {PictureForm::iterm, 4, 2, 8, 16, "\x1b]1337;File="},
  };
  for (const Case& c : cases) {
    int width = c.columns * c.cellWidth, height = c.rows * c.cellHeight;
    std::vector<std::uint8_t> rgba = blackWithWhiteRow(width, height, 3);
    std::string printed =
        chafa->print({c.form, c.columns, c.rows, c.cellWidth, c.cellHeight, rgba, width, height});
    EXPECT_NE(printed.find(c.begins), std::string::npos) << static_cast<int>(c.form);
  }
  // Symbols: 2 cells by 2, 8 by 8 pixels a cell; a white row of braille dots (two pixel rows) lies in the top
  // cells only.
  std::vector<std::uint8_t> rgba = blackWithWhiteRow(16, 16, 2);
  for (std::size_t at = 3 * 16 * 4; at < 4 * 16 * 4; ++at) rgba[at] = 255;
  std::string art = chafa->print({PictureForm::symbols, 2, 2, 8, 16, rgba, 16, 16});
  std::size_t lineEnd = art.find('\n');
  ASSERT_NE(lineEnd, std::string::npos) << art;
  EXPECT_NE(art.substr(0, lineEnd).find("\xe2"), std::string::npos) << "ink in the top row: " << art;
  EXPECT_EQ(art.substr(lineEnd).find("\xe2"), std::string::npos) << "none below: " << art;
}

}  // namespace
}  // namespace mevrak
