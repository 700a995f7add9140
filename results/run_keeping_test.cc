/*
 * Tests RunKeeper's keep against a fake file system and a clock that stands still, so the date in
 * every expected name is known beforehand. keeperAfter takes a keeper through the calls a run
 * makes first, the start and then the readings. A test then calls keep itself and compares the
 * names returned, and in some cases the contents behind them.
 */
#include "results/run_keeping.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "core/fake_file_system.h"

namespace mevrak {
namespace {

// Year, month and day come first: with the template "runs/%Y%m%d" they give "runs/20270103", the
// stem of the names expected below.
const LocalTime kStart{2027, 1, 3, 19, 5, 9, 41, 410, 3600};

class FixedClock : public WallClock {
 public:
  LocalTime now() override { return kStart; }
};

/// A file system whose links cannot be made, as across file systems.
class NoLinkFileSystem : public FakeFileSystem {
 public:
  // Just the link step fails here; the rest of FakeFileSystem still works, so keep can go on to
  // its copy.
  void hardLink(const std::string&, const std::string&) override {
    throw FileSystemError(error::pathFileAccessError, "link", EXDEV);
  }
};

class RunKeeperTest : public ::testing::Test {
 protected:
  /// A keeper that has seen the start and `readings` readings.
  RunKeeper keeperAfter(FakeFileSystem& on, int readings) {
    // The keeper holds references to the file system and the clock, so both must outlive it.
    RunKeeper keeper(on, clock, "runs/%Y%m%d");
    keeper.loggingStarted({}, {});
    for (int i = 0; i < readings; ++i) keeper.readingTaken({}, {});
    return keeper;
  }

  FakeFileSystem files;
  FixedClock clock;
};

TEST_F(RunKeeperTest, BothFilesKeptUnderTheNextNumberNoNameTakenIsReplaced) {
  files.files = {{"MEVRAK.TXT", "results"}, {"log.csv", "rows"}};
  files.files["runs/20270103.TXT"] = "yesterday";
  files.files["runs/20270103-2.csv"] = "the day before";
  RunKeeper keeper = keeperAfter(files, 3);
  EXPECT_EQ(keeper.keep("MEVRAK.TXT", true, "log.csv"),
            (std::vector<std::string>{"runs/20270103-3.TXT", "runs/20270103-3.csv"}));
  EXPECT_EQ(files.files["runs/20270103.TXT"], "yesterday");
  EXPECT_EQ(files.files["runs/20270103-2.csv"], "the day before");
  // "-2.TXT" was free, but "-2.csv" was taken: a number is used only when it is free for both
  // files, so the pair goes to "-3".
  EXPECT_FALSE(files.files.contains("runs/20270103-2.TXT"));
  EXPECT_EQ(files.files["runs/20270103-3.TXT"], "results");
  EXPECT_EQ(files.files["runs/20270103-3.csv"], "rows");
  EXPECT_EQ(files.files["MEVRAK.TXT"], "results") << "the results file stays at its name";
}

TEST_F(RunKeeperTest, WhatIsKeptFollowsWhatTheRunMade) {
  struct Case {
    int readings;
    bool resultsMade;
    const char* csvPath;
    std::vector<std::string> kept;
  };
  // In the last case a CSV file that does not exist is passed over without a failure, and the
  // results file is still kept.
  const Case cases[] = {
      {0, true, "log.csv", {}},
      {2, true, "", {"runs/20270103.TXT"}},
      {2, false, "log.csv", {"runs/20270103.csv"}},
      {2, false, "", {}},
      {2, true, "missing.csv", {"runs/20270103.TXT"}},
  };
  for (const Case& c : cases) {
    // A new file system for each case: a name kept by an earlier case would push the next one to
    // "-2".
    FakeFileSystem on;
    on.files = {{"MEVRAK.TXT", "results"}, {"log.csv", "rows"}};
    RunKeeper keeper = keeperAfter(on, c.readings);
    EXPECT_EQ(keeper.keep("MEVRAK.TXT", c.resultsMade, c.csvPath), c.kept)
        << c.readings << " readings, csv " << c.csvPath;
  }
}

TEST_F(RunKeeperTest, NoStartNoKeeping) {
  files.files = {{"MEVRAK.TXT", "results"}};
  RunKeeper keeper(files, clock, "runs/%Y");
  // The reading alone is not enough: without loggingStarted there is no start time to make a name
  // from.
  keeper.readingTaken({}, {});
  EXPECT_TRUE(keeper.keep("MEVRAK.TXT", true, "").empty());
}

TEST_F(RunKeeperTest, CopiedWhereNoLinkCanBeMade) {
  NoLinkFileSystem noLinks;
  noLinks.files = {{"MEVRAK.TXT", std::string(200'000, 'r')}};
  RunKeeper keeper = keeperAfter(noLinks, 1);
  EXPECT_EQ(keeper.keep("MEVRAK.TXT", true, ""), (std::vector<std::string>{"runs/20270103.TXT"}));
  // Comparing all 200,000 characters catches a copy that stops early.
  EXPECT_EQ(noLinks.files["runs/20270103.TXT"], noLinks.files["MEVRAK.TXT"]);
}

}  // namespace
}  // namespace mevrak
