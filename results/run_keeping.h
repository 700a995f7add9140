#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_system.h"
#include "core/reading_receiver.h"
#include "core/wall_clock.h"
#include "text/time_text.h"

namespace mevrak {

class FileSystem;
struct Program;

/// Keeps each run's results file and CSV file under a name made from the template of MEVRAK_KEEP and the
/// run's start time, beside the names the next run replaces: a hard link, a copy where no link can be made. A
/// name taken is never replaced: "-2", "-3", ... go before the extension.
class RunKeeper : public ReadingReceiver {
 public:
  /// The run's CSV file at its end; empty when it has none.
  using CsvPathAtEnd = std::function<std::string()>;

  RunKeeper(FileSystem& files, WallClock& wallClock, std::string templateText, CsvPathAtEnd csvPath = {})
      : files_(files),
        wallClock_(wallClock),
        template_(std::move(templateText)),
        csvPath_(std::move(csvPath)) {}

  void loggingStarted(const RunOptions& options, const RunInfo& info) override;
  void readingTaken(const TakenReading& reading, const ReadingPlace& place) override;
  /// The results file is written by now: keeps the run's files, and standard error says where. The results
  /// file is this run's when it is another file than the one at its name when logging started. Files that
  /// cannot be kept are said too, and give the status of a results file not made.
  ExitStatus programEnding() override;

  /// Keeps the results file (when `resultsMade`) and the CSV file at `csvPath` (when named), once the results
  /// file is written; nothing when no reading was taken. The names they got, the results file's first. A
  /// failure is raised as the file system's.
  std::vector<std::string> keep(const std::string& resultsPath, bool resultsMade, const std::string& csvPath);

 private:
  FileSystem& files_;
  WallClock& wallClock_;
  std::string template_;
  CsvPathAtEnd csvPath_;
  std::optional<LocalTime> startedAt_;
  std::string resultsPath_;
  /// What stood at the results name when logging started.
  FileStatus resultsBefore_;
  std::int32_t readings_ = 0;
};

/// Checks the template MEVRAK_KEEP gives (none: nothing to keep) before the instrument is touched: its
/// fields, and that its folder can be made and written. A template that cannot be used ends the program with
/// a line on standard error and the exit status for a refused run; else the keeper of the run's files, which
/// finds the CSV file among the run's receivers.
std::unique_ptr<ReadingReceiver> openRunKeeping(Program& program,
                                                const std::optional<std::string>& templateText);

}  // namespace mevrak
