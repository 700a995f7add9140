#include "platform/display/terminal_picture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/graphics_screen.h"

namespace mevrak {
namespace {

TEST(TerminalPictureTest, FormsBySettingName) {
  EXPECT_EQ(pictureFormNamed("sixel"), PictureForm::sixel);
  EXPECT_EQ(pictureFormNamed("kitty"), PictureForm::kitty);
  EXPECT_EQ(pictureFormNamed("iterm"), PictureForm::iterm);
  EXPECT_EQ(pictureFormNamed("symbols"), PictureForm::symbols);
  for (const char* name : {"", "Sixel", "sixels", "iterm2", "braille"})
    EXPECT_FALSE(pictureFormNamed(name)) << name;
}

TEST(TerminalPictureTest, TheDeviceAttributesAnswerAmongOtherBytes) {
  struct Case {
    std::string bytes;
    bool found;
    std::size_t at;
    std::size_t length;
    bool sixel;
  };
  const Case cases[] = {
      {"\x1b[?63;1;2;4;6;9;15;22c", true, 0, 22, true},  // xterm -ti vt340
      {"\x1b[?1;2c", true, 0, 7, false},                 // tmux, a plain xterm
      {"\x1b[?62;4c", true, 0, 8, true},
      {"\x1b[?64;14;22c", true, 0, 12, false},  // 14 and 24 are not 4
      {"\x1b[?4c", true, 0, 5, true},
      {"ab\x1b[?62;4c", true, 2, 8, true},       // keys typed before it
      {"\x1b[A\x1b[?1;2cx", true, 3, 7, false},  // a cursor key, then the answer
      {"\x1b[?62;4", false, 0, 0, false},        // not complete yet
      {"\x1b[62;4c", false, 0, 0, false},        // no question mark: no answer
      {"\x1b[?6x2c", false, 0, 0, false},
      {"", false, 0, 0, false},
  };
  for (const Case& c : cases) {
    std::optional<AttributesAnswer> answer = findAttributesAnswer(c.bytes);
    ASSERT_EQ(answer.has_value(), c.found) << c.bytes.substr(1);
    if (!answer) continue;
    EXPECT_EQ(answer->at, c.at) << c.bytes.substr(1);
    EXPECT_EQ(answer->length, c.length) << c.bytes.substr(1);
    EXPECT_EQ(answer->sixel, c.sixel) << c.bytes.substr(1);
  }
}

std::vector<std::uint8_t> blackFrame() {
  return std::vector<std::uint8_t>(GraphicsScreen::width * GraphicsScreen::height, 0);
}

// A line one pixel wide must not vanish when the picture gets smaller: it is all the graph is.
TEST(TerminalPictureTest, AScaledFrameKeepsALineOnePixelWide) {
  std::vector<std::uint8_t> frame = blackFrame();
  for (int x = 0; x < GraphicsScreen::width; ++x) frame[237 * GraphicsScreen::width + x] = colour::white;
  for (int y = 0; y < GraphicsScreen::height; ++y) frame[y * GraphicsScreen::width + 101] = colour::lightGrey;
  struct Case {
    int width;
    int height;
  };
  for (const Case& c : {Case{160, 96}, Case{200, 128}, Case{213, 97}, Case{1, 1}}) {
    ColourImage image = scaledFrame(frame, c.width, c.height);
    int lineRows = 0;
    for (int y = 0; y < c.height; ++y) lineRows += image.colours[y * c.width + c.width - 1] == colour::white;
    EXPECT_EQ(lineRows, 1) << c.width << "x" << c.height;
    int column = 101 * c.width / GraphicsScreen::width;
    // The brighter line wins where the two cross; elsewhere the column keeps the grey line.
    EXPECT_EQ(image.colours[column], c.height == 1 ? colour::white : colour::lightGrey) << c.width;
  }
}

TEST(TerminalPictureTest, AScaledFrameAtAWholeScaleIsThePixelsRepeated) {
  std::vector<std::uint8_t> frame = blackFrame();
  frame[0] = 4;
  frame[1] = 9;
  frame[GraphicsScreen::width] = 12;
  frame[GraphicsScreen::width * GraphicsScreen::height - 1] = 15;
  ColourImage same = scaledFrame(frame, GraphicsScreen::width, GraphicsScreen::height);
  EXPECT_EQ(same.colours, frame);
  ColourImage twice = scaledFrame(frame, 2 * GraphicsScreen::width, 2 * GraphicsScreen::height);
  const int w = twice.width;
  EXPECT_EQ(std::vector<int>({twice.colours[0], twice.colours[1], twice.colours[w], twice.colours[w + 1]}),
            std::vector<int>({4, 4, 4, 4}));
  EXPECT_EQ(twice.colours[2], 9);
  EXPECT_EQ(twice.colours[3], 9);
  EXPECT_EQ(twice.colours[2 * w], 12);
  EXPECT_EQ(twice.colours[3 * w + 1], 12);
  EXPECT_EQ(twice.colours.back(), 15);
  EXPECT_EQ(twice.colours[twice.colours.size() - 2], 15);
}

TEST(TerminalPictureTest, PixelPlacementOnTerminalsOfManySizes) {
  struct Case {
    TerminalSize size;
    PixelPlacement placement;
  };
  const Case cases[] = {
      // No pixels told: cells of 8 by 16, so the frame takes 80 by 30 cells at scale 1.
      {{100, 40, 0, 0}, {8, 16, 80, 30, 640, 480}},
      // xterm's 6 by 13 font, 110 by 40: the frame as it is, in 107 by 37 cells.
      {{110, 40, 660, 520}, {6, 13, 107, 37, 640, 480}},
      // Room for twice the frame (the last row kept free).
      {{200, 70, 2000, 1400}, {10, 20, 128, 48, 1280, 960}},
      // 80 by 24 of 8 by 16: too small, so the frame shrinks to the height of 23 rows.
      {{80, 24, 640, 384}, {8, 16, 62, 23, 490, 368}},
      // Narrow and tall: the width decides.
      {{40, 100, 400, 2000}, {10, 20, 40, 15, 400, 300}},
  };
  for (const Case& c : cases) {
    PixelPlacement p = pixelPlacement(c.size);
    EXPECT_EQ(std::vector<int>({p.cellWidth, p.cellHeight, p.columns, p.rows, p.imageWidth, p.imageHeight}),
              std::vector<int>({c.placement.cellWidth, c.placement.cellHeight, c.placement.columns,
                                c.placement.rows, c.placement.imageWidth, c.placement.imageHeight}))
        << c.size.columns << "x" << c.size.rows;
  }
}

void write(GraphicsScreen& screen, int row, int column, const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    screen.drawCell(row, column + static_cast<int>(i), static_cast<unsigned char>(text[i]));
}

TEST(TerminalPictureTest, TheTextsOutsideThePlotAreFoundAsText) {
  GraphicsScreen screen;
  screen.switchOn();
  screen.setViewport({1, 1}, {540, 380}, colour::none, colour::lightGrey);
  screen.drawLine({0, 0}, {539, 379}, colour::none, solidStyle);
  write(screen, 1, 69, "4.995 ");
  write(screen, 24, 69, "-1.0021 ");
  write(screen, 25, 1, "1");
  write(screen, 25, 30, "seconds");
  write(screen, 26, 1, "Start date : 12-22-2026  Min : 1.0");
  write(screen, 29, 1, "Instr : \xe6V");  // a code page 437 character: micro
  // Inside the plot a text is part of the picture.
  write(screen, 5, 5, "IN");
  std::vector<FrameText> texts = frameTexts(screen.pixels());
  EXPECT_EQ(texts, (std::vector<FrameText>{
                       {1, 69, "4.995"},
                       {24, 69, "-1.0021"},
                       {25, 1, "1"},
                       {25, 30, "seconds"},
                       {26, 1, "Start date : 12-22-2026  Min : 1.0"},
                       {29, 1, "Instr : \xe6V"},
                   }));
}

TEST(TerminalPictureTest, TextsThreeBlanksApartAreTwoAndAPictureCellEndsAText) {
  GraphicsScreen screen;
  screen.switchOn();
  write(screen, 27, 1, "ab   cd");
  write(screen, 28, 1, "ef");
  screen.drawLine({23, 28 * 16 - 8}, {23, 28 * 16 - 8}, 4, solidStyle);  // a red pixel in column 3
  write(screen, 28, 4, "gh");
  EXPECT_EQ(frameTexts(screen.pixels()),
            (std::vector<FrameText>{{27, 1, "ab"}, {27, 6, "cd"}, {28, 1, "ef"}, {28, 4, "gh"}}));
}

TEST(TerminalPictureTest, TextRowsKeepARowEachOnAnyTerminal) {
  // The graph's text rows: the maximum, the minimum, the axis and the four panel rows.
  const std::vector<int> graphRows = {1, 24, 25, 26, 27, 28, 29};
  struct Case {
    int terminalRows;
    std::vector<int> places;
  };
  const Case cases[] = {
      {30, {0, 23, 24, 25, 26, 27, 28}},  // one to one
      {60, {1, 47, 49, 51, 53, 55, 57}},  // the middle of each row
      {24, {0, 18, 19, 20, 21, 22, 23}},  // 29 would fall on 22 after 28 on 22: all pushed down
      {10, {0, 4, 5, 6, 7, 8, 9}},       {7, {0, 1, 2, 3, 4, 5, 6}},  // no room to spare: up from the bottom
      {5, {0, 0, 0, 1, 2, 3, 4}},  // too few rows: the top ones share, none is off the terminal
  };
  for (const Case& c : cases) EXPECT_EQ(textRowPlaces(graphRows, c.terminalRows), c.places) << c.terminalRows;
}

TEST(TerminalPictureTest, KittyChunksEndInWholeBytes) {
  struct Case {
    std::string sent;
    std::string repaired;
  };
  const Case cases[] = {
      // 0xAA 0xFF: "qv8=", written as "qvP=" (the 4 leftover bits at the bottom).
      {"\x1b_Gm=1;AAAAqvP=\x1b\\", "\x1b_Gm=1;AAAAqv8=\x1b\\"},
      {"\x1b_Gm=1;qv8=\x1b\\", "\x1b_Gm=1;qv8=\x1b\\"},
      // One byte 0xFF: "/w==", written as "/D==".
      {"\x1b_Gm=1;/D==\x1b\\", "\x1b_Gm=1;/w==\x1b\\"},
      {"\x1b_Gm=1;/w==\x1b\\", "\x1b_Gm=1;/w==\x1b\\"},
      // Whole groups, no payload, a control alone: nothing to do.
      {"\x1b_Gm=1;qqqq\x1b\\\x1b_Gm=0\x1b\\", "\x1b_Gm=1;qqqq\x1b\\\x1b_Gm=0\x1b\\"},
      {"\x1b_Ga=T,f=32,s=640,v=480,m=1\x1b\\", "\x1b_Ga=T,f=32,s=640,v=480,m=1\x1b\\"},
      // Each chunk on its own.
      {"\x1b_Gm=1;qvP=\x1b\\\x1b_Gm=1;qvP=\x1b\\", "\x1b_Gm=1;qv8=\x1b\\\x1b_Gm=1;qv8=\x1b\\"},
  };
  for (const Case& c : cases) {
    std::string bytes = c.sent;
    repairKittyPadding(bytes);
    EXPECT_EQ(bytes, c.repaired) << c.sent.substr(1);
  }
}

}  // namespace
}  // namespace mevrak
