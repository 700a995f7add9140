#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace mevrak {

/// How numeric readings are written in a reply.
enum class ReadingFormat {
  scientific,  ///< four decimals and a signed two-digit exponent: "1.2500E+00"
  plain,       ///< fixed point, up to six decimals, trailing zeros dropped: "1.25"
};

/// Where the pacing of reply bytes comes from.
enum class Pacing { lineSpeed, none };

/// Replies end with CR, as the instrument is set up, or with CR LF.
enum class ReplyEnd { carriageReturn, carriageReturnLineFeed };

/// One reply held back: the `reply`-th reply (counting every reply, from 1) goes out `milliseconds` late; the
/// replies after it wait behind it.
struct LateReply {
  long reply = 0;
  long milliseconds = 0;
};

/// A line nobody asked for, sent right behind the `afterReply`-th reply.
struct UnaskedLine {
  long afterReply = 0;
  std::string text;
};

/// The line goes away behind the `afterReply`-th reply and comes back on a new device at the same link
/// `milliseconds` later.
struct Replug {
  long afterReply = 0;
  long milliseconds = 0;
};

/// Everything the command line of ths-sim can set.
struct SimOptions {
  std::optional<std::string> linkPath;
  std::string identity = "TEKTRONIX,THS 720P,0,CF:91.1CT FV:v1.00 DMM:v1.05";
  std::string settings = ":DMM:FUNCTION DCV;RANGE AUTO";
  /// The reading source as given: "constant:V", "ramp:START:STEP", ...
  std::string source = "sine:1:20";
  std::optional<std::string> valuesFile;
  std::optional<std::string> repliesFile;
  ReadingFormat format = ReadingFormat::scientific;
  ReplyEnd replyEnd = ReplyEnd::carriageReturn;
  Pacing pacing = Pacing::lineSpeed;
  long delayMilliseconds = 0;
  std::optional<long> silentAfter;
  std::optional<long> hangupAfter;
  std::optional<LateReply> lateReply;
  std::optional<UnaskedLine> unasked;
  std::optional<Replug> replug;
  /// The identity after the line has come back; none: the same.
  std::optional<std::string> replugIdentity;
  /// The first identity reply once the line has come back is garbled.
  bool replugGarbled = false;
  bool garbage = false;
  std::optional<std::string> header0Answer;
  std::optional<std::string> logPath;
  /// A peer that closes the device does not end the sim: the next one is served.
  bool stay = false;
};

/// The outcome of reading the command line: options to run with, a request for the usage text, or the message
/// of a bad option.
struct HelpRequest {};
struct OptionError {
  std::string message;
};
using ParsedOptions = std::variant<SimOptions, HelpRequest, OptionError>;

ParsedOptions parseSimOptions(const std::vector<std::string>& arguments);

/// The text of --help.
std::string simUsage();

}  // namespace mevrak
