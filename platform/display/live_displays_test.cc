/*
 * Runs liveChoiceFor over a table of settings against a real temporary directory, checking the
 * kind, the path and whether a problem text came back. A null or empty setting must give no view
 * and no problem, while a refused one gives no view with a problem.
 */
#include "platform/display/live_displays.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/test_kit.h"

namespace mevrak {
namespace {

TEST(LiveChoiceTest, WindowOrAnImageFileThatMayBeReplaced) {
  TemporaryDirectory directory;
  const std::string folder = directory.path() / "folder";
  const std::string existing = directory.path() / "live.png";
  ::mkdir(folder.c_str(), 0755);
  // The unnamed stream closes at the end of this statement, so the regular file exists before any
  // choice looks at it.
  std::ofstream(existing) << "an older picture";
  struct Case {
    const char* setting;
    LiveKind kind;
    std::string path;
    bool refused;
  };
  // Named strings, because Case keeps only the pointer from c_str(), which must stay valid through
  // the loop.
  const std::string pngFolder = "png:" + folder;
  const std::string pngExisting = "png:" + existing;
  const std::string pngNew = "png:" + (directory.path() / "new.png").string();
  for (const Case& expected :
       {Case{nullptr, LiveKind::none, "", false}, Case{"", LiveKind::none, "", false},
        Case{"window", LiveKind::window, "", false},
        Case{pngExisting.c_str(), LiveKind::png, existing, false},
        Case{pngNew.c_str(), LiveKind::png, (directory.path() / "new.png").string(), false},
        Case{pngFolder.c_str(), LiveKind::none, "", true}, Case{"png:/dev/null", LiveKind::none, "", true},
        Case{"png:", LiveKind::none, "", true}, Case{"Window", LiveKind::none, "", true}}) {
    LiveChoice choice = liveChoiceFor(expected.setting);
    const char* setting = expected.setting ? expected.setting : "(unset)";
    EXPECT_EQ(choice.kind, expected.kind) << setting;
    EXPECT_EQ(choice.pngPath, expected.path) << setting;
    EXPECT_EQ(!choice.problem.empty(), expected.refused) << setting << ": " << choice.problem;
  }
}

}  // namespace
}  // namespace mevrak
