#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/file_system.h"
#include "core/reading_receiver.h"
#include "core/run_state.h"
#include "core/wall_clock.h"

namespace mevrak {

struct Program;

/// The CSV file beside the results file: a header row, then one row per reading with the time its query went
/// out and how it came out, so that spreadsheets, pandas and gnuplot read it without help. Rows end with LF
/// and reach the disk one by one, as the sample lines do.
class ReadingLog : public ReadingReceiver {
 public:
  /// Creates `path` new, writes the header row and syncs it with its directory. Anything already at that name
  /// is refused and left as it is (EEXIST); a new file whose header cannot be written is taken away again.
  static std::unique_ptr<ReadingLog> create(FileSystem& files, const std::string& path);
  /// Closes; removes the file when no row was asked of it, so that a run that took no reading leaves nothing
  /// to refuse the next one.
  ~ReadingLog() override;
  ReadingLog(const ReadingLog&) = delete;
  ReadingLog& operator=(const ReadingLog&) = delete;

  /// Appends one row and syncs it. What the disk refused of a row is kept and written before the next one, so
  /// that rows stay whole; the refusal is raised.
  void writeRow(std::string_view row);
  /// The unit of the run's readings, from its settings.
  void loggingStarted(const RunOptions& options, const RunInfo& info) override;
  /// The row of a reading. The first refused write is said on standard error.
  void readingTaken(const TakenReading& reading, const ReadingPlace& place) override;
  const std::string& path() const { return path_; }
  std::optional<OwnFile> ownFile() const override { return OwnFile{path_, "the CSV file"}; }

 private:
  ReadingLog(FileSystem& files, std::string path, std::unique_ptr<FileHandle> file)
      : files_(files), path_(std::move(path)), file_(std::move(file)) {}
  void writeOut();

  FileSystem& files_;
  std::string path_;
  std::unique_ptr<FileHandle> file_;
  std::string unwritten_;
  bool rowAsked_ = false;
  bool refusalSeen_ = false;
  /// Empty when the settings name no function of a known unit.
  std::string unit_;
};

inline constexpr std::string_view kReadingLogHeader = "time,elapsed_s,reading,status,unit\n";

/// ISO 8601 local time with milliseconds and the UTC offset, as "2026-12-22T19:40:01.123+01:00". The
/// milliseconds are those the clock read, never rounded into the next second.
std::string isoTimeText(const LocalTime& time);

/// The shortest text that reads back as the same Real32 ("1.5", "1e-06").
std::string shortestReadingText(float value);

/// Seconds with three decimals, to the nearest millisecond ("0.989").
std::string elapsedSecondsText(std::int64_t nanoseconds);

/// The status column: "ok", or one word for each kind of failure.
std::string_view readingStatusWord(ReadingStatus status);

/// One row with its LF: the time the query went out, the seconds since the timer was switched on, the reading
/// as the shortest text that reads back as the same Real32 (empty for a failed reading), the status
/// (`kNotKeptWord` when its sample line was refused) and the unit of the run's readings (empty when it is not
/// known).
std::string readingRow(const TakenReading& reading, const ReadingPlace& place, std::string_view unit = {});

/// The status of a reading whose sample line the disk refused.
inline constexpr std::string_view kNotKeptWord = "not_kept";

/// The status column of a reading: its status word, or `kNotKeptWord`.
std::string_view readingStatusField(const TakenReading& reading, const ReadingPlace& place);

/// What of the run's own files `name` stands for, in words, or "" when none: the results file (which is
/// renamed over what has its name), the temporary files, the directory the run locks, a join file beside the
/// results file, and each of `also`. Two names stand for one file when they have its device and inode, or,
/// where nothing stands yet, its folder and last part.
std::string runFileNamed(Program& program, const std::string& name, const std::vector<OwnFile>& also = {});

/// As runFileNamed, the files the run's receivers write (the CSV file) counted too: for a picture, which is
/// renamed over what stands at its name.
std::string pictureClash(Program& program, const std::string& path, const std::vector<OwnFile>& also = {});

/// Creates the CSV file `name` (MEVRAK_CSV) for the run, before the instrument is touched or any file
/// changed; null when none is named. A name already taken, or a file that cannot be made, ends the program
/// with a line on standard error naming it and the exit status for a refused run.
std::unique_ptr<ReadingReceiver> openReadingLog(Program& program, const std::optional<std::string>& name);

}  // namespace mevrak
