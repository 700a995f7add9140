/*
 * Checks how the setting, a named display server and a terminal lead to a choice, and which
 * display object openDisplay makes of it. chooseDisplay gets all three as arguments, so the tables
 * can try combinations without changing the environment. The opened displays are then checked by
 * their dynamic type, by whether they can show anything and by the refusal they report. The last
 * test covers the window's scale alone.
 */
#include "platform/display/display_choice.h"

#include <gtest/gtest.h>

#include "core/error_line.h"
#include "platform/display/png_display.h"
#include "platform/display/sdl_display.h"

namespace mevrak {
namespace {

TEST(DisplayChoiceTest, SettingAndDisplayServer) {
  struct Case {
    const char* setting;
    bool serverNamed;
    DisplayKind kind;
    const char* pngPath;
  };
  // Only the leading "png:" is cut off, so the later colon and the space in "/tmp/a b/g:1.png"
  // stay in the path.
  const Case cases[] = {
      {nullptr, true, DisplayKind::window, ""},
      {nullptr, false, DisplayKind::none, ""},
      {"window", false, DisplayKind::window, ""},
      {"none", true, DisplayKind::none, ""},
      {"png:graph.png", true, DisplayKind::png, "graph.png"},
      {"png:/tmp/a b/g:1.png", false, DisplayKind::png, "/tmp/a b/g:1.png"},
      {"terminal", true, DisplayKind::terminal, ""},
  };
  for (const Case& c : cases) {
    // The terminal argument keeps its default of no, so an unset value without a server gives none
    // here.
    DisplayChoice choice = chooseDisplay(c.setting, c.serverNamed);
    EXPECT_EQ(choice.kind, c.kind) << (c.setting ? c.setting : "unset");
    EXPECT_EQ(choice.pngPath, c.pngPath);
    EXPECT_EQ(choice.problem, "");
  }
}

TEST(DisplayChoiceTest, TheTerminalByItselfOnlyWithoutADisplayServerAndWithATerminal) {
  struct Case {
    const char* setting;
    bool serverNamed;
    TerminalShown terminal;
    DisplayKind kind;
    std::optional<PictureForm> form;
    bool chosenByItself;
  };
  // A setting that is given wins over both other inputs: "terminal" holds with a server named and
  // no terminal shown. Only the null rows expect chosenByItself, the flag displayFromEnvironment
  // requires before a window may give way to the terminal.
  const Case cases[] = {
      {nullptr, false, TerminalShown::yes, DisplayKind::terminal, std::nullopt, true},
      {nullptr, false, TerminalShown::no, DisplayKind::none, std::nullopt, true},
      {nullptr, true, TerminalShown::yes, DisplayKind::window, std::nullopt, true},
      {"window", false, TerminalShown::yes, DisplayKind::window, std::nullopt, false},
      {"none", false, TerminalShown::yes, DisplayKind::none, std::nullopt, false},
      {"terminal", true, TerminalShown::no, DisplayKind::terminal, std::nullopt, false},
      {"terminal:sixel", false, TerminalShown::yes, DisplayKind::terminal, PictureForm::sixel, false},
      {"terminal:kitty", false, TerminalShown::yes, DisplayKind::terminal, PictureForm::kitty, false},
      {"terminal:iterm", false, TerminalShown::yes, DisplayKind::terminal, PictureForm::iterm, false},
      {"terminal:symbols", false, TerminalShown::yes, DisplayKind::terminal, PictureForm::symbols, false},
  };
  for (const Case& c : cases) {
    DisplayChoice choice = chooseDisplay(c.setting, c.serverNamed, c.terminal);
    std::string name = c.setting ? c.setting : "unset";
    EXPECT_EQ(choice.kind, c.kind) << name;
    EXPECT_EQ(choice.pictureForm, c.form) << name;
    EXPECT_EQ(choice.chosenByItself, c.chosenByItself) << name;
    EXPECT_EQ(choice.problem, "") << name;
  }
}

// Standard output elsewhere than a terminal keeps the text screen, whatever the setting.
TEST(DisplayChoiceTest, TheTerminalWithoutATerminalCannotShowTheScreen) {
  // Descriptors of -1 mean there is no terminal. The choice still makes a TerminalDisplay, and it
  // is that object which declines to show the screen.
  auto display = openDisplay(chooseDisplay("terminal:symbols", false), TerminalOutlet{-1, -1});
  EXPECT_NE(dynamic_cast<TerminalDisplay*>(display.get()), nullptr);
  EXPECT_FALSE(display->canShow());
  EXPECT_FALSE(display->show());
  EXPECT_EQ(display->inputDescriptor(), -1);
}

TEST(DisplayChoiceTest, UnusableSettingRefusesTheGraphAndSaysWhy) {
  // The empty string is set, not null, so it is refused and not treated as unset. The others fail
  // on letter case, a missing file or form, or an unknown name.
  for (const char* setting :
       {"", "png:", "Window", "png", "x11", "terminal:", "terminal:sixels", "Terminal"}) {
    // With a server named, an unset value would give a window; expecting none shows that a bad
    // setting does not fall back to that.
    DisplayChoice choice = chooseDisplay(setting, true);
    EXPECT_EQ(choice.kind, DisplayKind::none) << setting;
    std::string problem = "mevrak: MEVRAK_DISPLAY=" + std::string(setting) +
                          " is not window, terminal[:FORM], png:FILE or none";
    // The problem itself starts at "MEVRAK_DISPLAY="; the program's name in front comes from
    // errorLineFor.
    EXPECT_EQ(errorLineFor(choice.problem), problem);
    auto display = openDisplay(choice);
    EXPECT_FALSE(display->canShow());
    EXPECT_EQ(errorLineFor(display->refusal()), problem);
  }
  // Asking for no display is a valid setting, so there is nothing to report.
  EXPECT_EQ(openDisplay(chooseDisplay("none", false))->refusal(), "");
}

TEST(DisplayChoiceTest, EachKindOpensItsOutlet) {
  // The temporary display lives until the end of the full expression, long enough for the cast and
  // the comparison with null.
  EXPECT_NE(dynamic_cast<SdlDisplay*>(openDisplay({DisplayKind::window, {}, {}}).get()), nullptr);
  EXPECT_NE(dynamic_cast<PngDisplay*>(openDisplay({DisplayKind::png, "g.png", {}}).get()), nullptr);
  auto none = openDisplay({DisplayKind::none, {}, {}});
  EXPECT_FALSE(none->canShow());
  EXPECT_FALSE(none->show());
  EXPECT_EQ(none->inputDescriptor(), -1);
}

TEST(SdlDisplayTest, WholeScaleThatFitsTheDesktop) {
  // Each row is a desktop's width and height, then the scale expected. The results match a 640 by
  // 480 screen: 1920 by 1080 has room for three across but only two down, so 2, and 1279 is one
  // pixel short of two across, so 1. Desktops smaller than the screen, even 0 by 0, still give 1.
  const int cases[][3] = {
      {1920, 1080, 2}, {1280, 960, 2}, {1279, 960, 1}, {3840, 2160, 4},
      {640, 480, 1},   {320, 200, 1},  {0, 0, 1},      {2560, 1440, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(wholeScaleFor(c[0], c[1]), c[2]) << c[0] << "x" << c[1];
}

}  // namespace
}  // namespace mevrak
