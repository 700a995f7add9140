/*
 * Feeds a good, a failed and a second good reading into one LiveReadings, and checks the header it
 * builds before the first and after the last.
 */
#include "graph/live_picture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace mevrak {
namespace {

TEST(LiveReadingsTest, TheHeaderIsThatOfAResultsFileOfTheReadingsSoFar) {
  RunOptions options;
  options.sampleLimit = 50;
  options.intervalSeconds = 2;
  RunInfo info{.version = "0.96",
               .instrumentId = "TEKTRONIX,THS 720P",
               .dmmSettings = "\":DMM:FUNCTION DCV\"",
               .startDate = "12-25-2026",
               .startTime = "09:00:00",
               .stopDate = "",
               .stopTime = ""};
  LiveReadings readings(options, info);
  // NaN compares unequal even to itself, so isnan is needed here instead of EXPECT_EQ.
  EXPECT_TRUE(std::isnan(readings.header().minValue)) << "no reading gave a value yet";
  readings.add(1.5f, "12-25-2026", "09:00:01");
  // An empty value still moves the stop time on, but add returns before touching the sums.
  readings.add(std::nullopt, "12-25-2026", "09:00:03");
  readings.add(0.25f, "12-25-2026", "09:00:05");
  ResultsHeader header = readings.header();
  EXPECT_EQ(header.sampleCount, 3) << "failed readings count";
  EXPECT_EQ(header.intervalSeconds, 2);
  EXPECT_EQ(header.minValue, 0.25f);
  EXPECT_EQ(header.maxValue, 1.5f);
  // (1.5 + 0.25) / 2, exact in binary; dividing by all 3 readings would give about 0.583.
  EXPECT_EQ(header.meanValue, 0.875f) << "the mean of the readings that gave a value";
  EXPECT_EQ(header.startTime, "09:00:00");
  EXPECT_EQ(header.stopTime, "09:00:05") << "the latest reading's time";
  EXPECT_EQ(header.instrumentId, info.instrumentId);
  EXPECT_EQ(readings.lastNumber(), 50) << "x runs to the sample limit";
}

}  // namespace
}  // namespace mevrak
