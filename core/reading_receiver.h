#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/exit_status.h"
#include "core/run_state.h"

namespace mevrak {

/// How a logging run came to its end.
enum class RunEnd {
  done,     ///< the sample limit was reached
  stopped,  ///< a key or a stop signal ended it
  lost,     ///< the instrument went away and did not come back
};

/// Where a reading stands in its run.
struct ReadingPlace {
  /// Readings taken so far, this one included, kept or not: 1 for the first.
  std::int32_t number = 0;
  /// Since the sampling timer was switched on, on the tick clock's monotonic time.
  std::int64_t elapsedNanoseconds = 0;
  /// Its sample line reached the sample file; false when the disk refused it.
  bool kept = true;
};

/// A file of the run's own that another output is checked against, and what it is in words ("the results
/// file").
struct OwnFile {
  std::string path;
  std::string what;
};

/// Something that takes each reading as it is taken: the CSV file beside the results file, a live picture, a
/// broker. The logging run hands every reading to each receiver it was given, in order, on the sampling path:
/// a receiver that does slow work hands it to a thread of its own and returns. A numbered error raised here
/// is trapped like any other step's.
class ReadingReceiver {
 public:
  virtual ~ReadingReceiver() = default;
  /// The sampling timer is on: the run's settings and texts are known.
  virtual void loggingStarted(const RunOptions& options, const RunInfo& info) {
    (void)options;
    (void)info;
  }
  virtual void readingTaken(const TakenReading& reading, const ReadingPlace& place) = 0;
  /// A key this receiver was given (a key in a window of its own), taken: it stops logging as a key on the
  /// terminal does. Called from the key-polling loop and the waits of a reading.
  virtual bool takeStopKey() { return false; }
  /// The sampling timer is off and the stop date and time are known.
  virtual void loggingEnded(RunEnd end, const RunInfo& info, const SampleStats& stats) {
    (void)end;
    (void)info;
    (void)stats;
  }
  /// The program ends in order, before the channels close: work still under way (readings on their way to a
  /// broker) finishes here, within its own bound. Gives the exit status of what it could not finish, `done`
  /// when nothing was left.
  virtual ExitStatus programEnding() { return ExitStatus::done; }
  /// The file this receiver writes, which no other output of the run may replace; none by default.
  virtual std::optional<OwnFile> ownFile() const { return std::nullopt; }
};

/// The receivers of a run, in the order they were opened.
using ReadingReceivers = std::vector<std::unique_ptr<ReadingReceiver>>;

}  // namespace mevrak
