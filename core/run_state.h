#pragma once

#include <cstdint>
#include <string>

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
  std::int32_t sampleCount = 0;
  float minValue = 0;
  float sumValue = 0;
  float maxValue = 0;
};

}  // namespace mevrak
