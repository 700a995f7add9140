#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/wall_clock.h"

namespace mevrak {

/// The command-line settings.
struct RunOptions {
  std::int16_t commPort = 1;
  std::int32_t sampleLimit = 100;
  std::int32_t intervalSeconds = 10;
  /// 12 characters, blank-padded.
  std::string resultsName = "MEVRAK.TXT  ";
  bool verbose = false;
  bool graphAfter = false;
  bool graphOnly = false;

  /// The results name as a file name: trailing blanks are not part of it.
  std::string resultsFileName() const {
    auto end = resultsName.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : resultsName.substr(0, end + 1);
  }
};

/// The texts that describe a logging run.
struct RunInfo {
  std::string version;
  std::string instrumentId;
  std::string dmmSettings;
  std::string startDate;
  std::string startTime;
  std::string stopDate;
  std::string stopTime;
};

struct SampleStats {
  /// Every reading taken, failed ones included: each keeps its line.
  std::int32_t sampleCount = 0;
  /// The readings that gave a value; the mean divides by these.
  std::int32_t measuredCount = 0;
  /// The minimum and maximum of the readings measured; meaningful once `measuredCount` is above 0.
  float minValue = 0;
  float sumValue = 0;
  float maxValue = 0;
  /// The same sum in double precision, for a mean the Real32 sum cannot hold.
  double sumReal64 = 0;
  /// The Real32 sum would have overflowed: the mean comes from `sumReal64`.
  bool sumOverflowed = false;
};

/// How a reading came out. Only `ok` is a measurement; the others keep their place in the run but stay out of
/// the statistics.
enum class ReadingStatus {
  ok,
  noReply,         ///< no reply line ended within the bound
  lineError,       ///< the reply was damaged: the line-error or overflow mark
  noNumber,        ///< the reply holds no number: garbage, empty, "NAN"
  outOfRange,      ///< the reply's number lies beyond the Real32 range
  overload,        ///< the instrument's overrange reply, 9.9E+37 or more in size
  instrumentLost,  ///< the line hung up; lasting, so the run ends
};

/// The few words the progress line shows for a failed reading, at most 13 characters so that the line keeps
/// its columns; empty for `ok`.
constexpr std::string_view readingStatusText(ReadingStatus status) {
  switch (status) {
    case ReadingStatus::ok:
      return "";
    case ReadingStatus::noReply:
      return "no reply";
    case ReadingStatus::lineError:
      return "line error";
    case ReadingStatus::noNumber:
      return "no number";
    case ReadingStatus::outOfRange:
      return "out of range";
    case ReadingStatus::overload:
      return "overload";
    case ReadingStatus::instrumentLost:
      return "line lost";
  }
  return "";
}

/// The reading just taken, in one place for whatever records it.
struct TakenReading {
  ReadingStatus status = ReadingStatus::ok;
  /// The Real32 measured; meaningful only when `measured()`.
  float value = 0;
  /// When "DMM:VAL?" went out: the clock tick, the local time, and the tick clock's finer monotonic time.
  std::uint64_t sentTick = 0;
  LocalTime sentAt;
  std::int64_t sentNanoseconds = 0;

  bool measured() const { return status == ReadingStatus::ok; }
};

}  // namespace mevrak
