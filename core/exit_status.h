#pragma once

namespace mevrak {

/// What the program's exit status tells a caller (a script, a service manager). 0 only when the job was done.
enum class ExitStatus : int {
  done = 0,
  /// A numbered error ended the program with the fatal report.
  fatalError = 1,
  /// No instrument on the port, or it did not identify itself as a THS 7xx.
  instrumentNotFound = 2,
  /// The instrument was lost during the run; the results file was written with the readings taken.
  instrumentLost = 3,
  /// The results file could not be made; the readings stay in the temporary files. Also when the sample file
  /// could not be made, and no reading was taken; when the file to draw is no results file (missing, empty,
  /// no regular file, foreign), and no graph is drawn; and when the graph's image could not be written.
  resultsNotMade = 4,
  /// Another run holds the port or the run's files, or the CSV file asked for is there already or cannot be
  /// made. Also a refused interval, a graph that the display setting cannot show as asked, and a MEVRAK_LIVE
  /// that cannot be used.
  refused = 5,
  /// The job was done, but the broker did not acknowledge every reading within the wait at the end; the
  /// results file has them all.
  readingsNotPublished = 6,
  /// A stop signal ended the program before logging began; the status is this plus the signal's number, as a
  /// shell reports a program a signal ended (143 for SIGTERM).
  stoppedBeforeLogging = 128,
};

/// The status of a program that `signal` stopped before logging began.
constexpr ExitStatus stoppedBy(int signal) {
  return static_cast<ExitStatus>(static_cast<int>(ExitStatus::stoppedBeforeLogging) + signal);
}

/// Of two failures the graver one gives the exit status: a lost results file matters more than a lost
/// instrument, and either more than readings the broker did not acknowledge.
constexpr int gravity(ExitStatus status) {
  return status == ExitStatus::readingsNotPublished ? 1 : 2 * static_cast<int>(status);
}

}  // namespace mevrak
