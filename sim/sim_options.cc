/*
 * Turns the argument list into one of three outcomes: filled-in options, a request for the usage
 * text, or the message of the first problem met. The parsing loop looks each name up in a table
 * that says whether it takes a value, fetches that value and hands both to a function that checks
 * and stores it. The small number parsers report failure as an empty optional and leave the
 * wording to their caller. Rules that span several options are checked after the loop, so the
 * order of arguments does not affect them. No file is opened here.
 */
#include "sim/sim_options.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace mevrak {

namespace {

/// A whole number of at least 0, written in full (no sign, no trailing text).
std::optional<long> parseCount(const std::string& text) {
  // strtol alone would accept leading spaces and a sign, so " 5", "+5" and "-1" are turned away
  // here, as is empty text.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  // strtol sets errno on overflow but does not clear it on success; a stale ERANGE would make a
  // good number look too large.
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  // Past the digit check, overflow is the case left: strtol then returns LONG_MAX, which would
  // otherwise pass for a real count.
  if (errno == ERANGE || *end != '\0') return std::nullopt;
  return value;
}

/// "N" or "N:REST" with N a whole number of at least 1; REST is all after the first colon.
struct Numbered {
  long number;
  // Empty when there is no colon at all; "3:" gives a present but empty string, and callers tell
  // the two apart.
  std::optional<std::string> rest;
};
std::optional<Numbered> parseNumbered(const std::string& text) {
  std::size_t colon = text.find(':');
  // Without a colon, substr(0, npos) is the whole text, so "N" and "N:REST" share this call.
  std::optional<long> number = parseCount(text.substr(0, colon));
  if (!number || *number < 1) return std::nullopt;
  if (colon == std::string::npos) return Numbered{*number, std::nullopt};
  return Numbered{*number, text.substr(colon + 1)};
}

/// "N:MS" with N from 1 and MS 0 or more.
std::optional<std::pair<long, long>> parseNumberedMilliseconds(const std::string& text) {
  std::optional<Numbered> numbered = parseNumbered(text);
  // "2:500" gives 500. "2" has no rest, "2:" an empty one and "2:5:0" the rest "5:0", so all three
  // fail.
  std::optional<long> milliseconds = numbered && numbered->rest ? parseCount(*numbered->rest) : std::nullopt;
  if (!milliseconds) return std::nullopt;
  return std::pair{numbered->number, *milliseconds};
}

enum class Takes { nothing, value };

struct KnownOption {
  std::string_view name;
  Takes takes;
};

// Each name here except "--help" needs a branch in apply(): a name without one would be accepted
// and do nothing, and a branch without an entry here is never reached.
constexpr KnownOption kOptions[] = {
    {"--help", Takes::nothing},       {"--link", Takes::value},       {"--id", Takes::value},
    {"--settings", Takes::value},     {"--source", Takes::value},     {"--values-file", Takes::value},
    {"--replies-file", Takes::value}, {"--format", Takes::value},     {"--crlf", Takes::nothing},
    {"--no-pace", Takes::nothing},    {"--delay", Takes::value},      {"--silent-after", Takes::value},
    {"--hangup-after", Takes::value}, {"--garbage", Takes::nothing},  {"--answer-header0", Takes::value},
    {"--log", Takes::value},          {"--late-reply", Takes::value}, {"--unasked-after", Takes::value},
    {"--replug-after", Takes::value}, {"--replug-id", Takes::value},  {"--replug-garbled", Takes::nothing},
    {"--stay", Takes::nothing},
};

// Matches the full name only, with no abbreviations. The result points into the constant table, so
// it stays valid.
const KnownOption* findOption(std::string_view name) {
  for (const KnownOption& known : kOptions) {
    if (known.name == name) return &known;
  }
  return nullptr;
}

/// Applies one option with its value; an error message when the value is bad.
std::optional<std::string> apply(SimOptions& options, std::string_view name, const std::string& value) {
  // An empty result means success here, as in apply() itself; the target is written only then.
  auto count = [&](std::optional<long>& target) -> std::optional<std::string> {
    std::optional<long> parsed = parseCount(value);
    if (!parsed) return std::string(name) + " needs a whole number of 0 or more, not \"" + value + "\"";
    target = parsed;
    return std::nullopt;
  };
  if (name == "--link") {
    // "--link=" arrives as an empty value. Options such as --id accept that as real text, but a
    // path cannot be empty.
    if (value.empty()) return std::string("--link needs a path");
    options.linkPath = value;
  } else if (name == "--id") {
    options.identity = value;
  } else if (name == "--settings") {
    options.settings = value;
  } else if (name == "--source") {
    options.source = value;
  } else if (name == "--values-file") {
    options.valuesFile = value;
  } else if (name == "--replies-file") {
    options.repliesFile = value;
  } else if (name == "--format") {
    if (value == "sci") {
      options.format = ReadingFormat::scientific;
    } else if (value == "plain") {
      options.format = ReadingFormat::plain;
    } else {
      return "--format is sci or plain, not \"" + value + "\"";
    }
  } else if (name == "--delay") {
    // count() fills an optional, while the delay is a plain number with a default, so the value
    // passes through this local.
    std::optional<long> delay;
    if (auto message = count(delay)) return message;
    options.delayMilliseconds = *delay;
  } else if (name == "--silent-after") {
    // 0 is allowed and means that no query is answered at all, since the reply count starts at 0.
    return count(options.silentAfter);
  } else if (name == "--hangup-after") {
    return count(options.hangupAfter);
  } else if (name == "--late-reply") {
    auto late = parseNumberedMilliseconds(value);
    if (!late) return "--late-reply needs N:MS (N from 1, MS 0 or more), not \"" + value + "\"";
    options.lateReply = LateReply{late->first, late->second};
  } else if (name == "--unasked-after") {
    std::optional<Numbered> unasked = parseNumbered(value);
    if (!unasked) return "--unasked-after needs N or N:TEXT (N from 1), not \"" + value + "\"";
    // "2" sends UNASKED behind the second reply; "2:" sends an empty text, so just the line end.
    options.unasked = UnaskedLine{unasked->number, unasked->rest.value_or("UNASKED")};
  } else if (name == "--replug-after") {
    auto replug = parseNumberedMilliseconds(value);
    if (!replug) return "--replug-after needs N:MS (N from 1, MS 0 or more), not \"" + value + "\"";
    options.replug = Replug{replug->first, replug->second};
  } else if (name == "--replug-id") {
    options.replugIdentity = value;
  } else if (name == "--replug-garbled") {
    options.replugGarbled = true;
  } else if (name == "--answer-header0") {
    options.header0Answer = value;
  } else if (name == "--log") {
    if (value.empty()) return std::string("--log needs a path");
    options.logPath = value;
  } else if (name == "--crlf") {
    options.replyEnd = ReplyEnd::carriageReturnLineFeed;
  } else if (name == "--no-pace") {
    options.pacing = Pacing::none;
  } else if (name == "--garbage") {
    options.garbage = true;
  } else if (name == "--stay") {
    options.stay = true;
  }
  return std::nullopt;
}

}  // namespace

// A repeated option overwrites the earlier value, so the last one wins, except for the three
// counted reading sources.
ParsedOptions parseSimOptions(const std::vector<std::string>& arguments) {
  SimOptions options;
  int sources = 0;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    std::string_view name = argument;
    std::optional<std::string> inlineValue;
    // Only the first "=" splits: "--id=A=B" gives the name "--id" and the value "A=B".
    if (std::size_t equals = argument.find('='); argument.starts_with("--") && equals != std::string::npos) {
      name = std::string_view(argument).substr(0, equals);
      inlineValue = argument.substr(equals + 1);
    }
    const KnownOption* known = findOption(name);
    if (known == nullptr) return OptionError{"unknown option \"" + argument + "\""};
    // Help wins over anything after it and over the checks below the loop, but a bad option before
    // it has already returned its error.
    if (known->name == "--help") return HelpRequest{};
    std::string value;
    if (known->takes == Takes::value) {
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < arguments.size()) {
        // The next argument is taken as it stands, even with leading dashes: "--id --stay" sets
        // the identity to "--stay". Advancing i keeps it from being read as an option too.
        value = arguments[++i];
      } else {
        return OptionError{std::string(name) + " needs a value"};
      }
    } else if (inlineValue) {
      return OptionError{std::string(name) + " takes no value"};
    }
    // Counts occurrences, so giving --source twice is also refused. The options alone could not
    // show this, because source has a default.
    if (name == "--source" || name == "--values-file" || name == "--replies-file") ++sources;
    if (auto message = apply(options, name, value)) return OptionError{*message};
  }
  if (sources > 1) return OptionError{"give only one of --source, --values-file and --replies-file"};
  // Checked only now because --replug-id may come before --replug-after.
  if (options.replugIdentity && !options.replug) return OptionError{"--replug-id needs --replug-after"};
  if (options.replugGarbled && !options.replug) return OptionError{"--replug-garbled needs --replug-after"};
  return options;
}

std::string simUsage() {
  // The defaults quoted in this text are typed by hand, so a change to those in SimOptions or to
  // the option table must be repeated here.
  return R"(Usage: ths-sim [OPTION]...
A stand-in for a Tektronix THS 7xx on a pseudo-terminal. Prints the device
path (or links it with --link) and answers the commands of mevrak until the
peer closes the device or SIGTERM/SIGINT arrives.

  --link PATH           make PATH a symbolic link to the device (removed at exit)
  --id TEXT             reply to "*IDN?" (default "TEKTRONIX,THS 720P,0,CF:91.1CT FV:v1.00 DMM:v1.05")
  --settings TEXT       reply to ":VERBOSE 0;:HEADER 1;:DMM?"
                        (default ":DMM:FUNCTION DCV;RANGE AUTO")
  --source SOURCE       readings for "DMM:VAL?" (default sine:1:20):
                          constant:V
                          ramp:START:STEP            START + k*STEP
                          sine:AMPLITUDE:PERIOD[:OFFSET]  PERIOD in readings
                          noise:MEAN:SD:SEED         normal, same SEED same readings
  --values-file PATH    readings from PATH, one number a line, repeated from the
                        top after the last
  --replies-file PATH   each line of PATH is sent as the reply text as it stands
                        (empty lines too), repeated from the top after the last
  --format sci|plain    readings as 1.2500E+00 (sci, default) or 1.25 (plain)
  --garbage             readings are random non-numeric text
  --crlf                end replies with CR LF instead of CR
  --no-pace             send replies at once instead of 1.04 ms a byte (9600 bit/s)
  --delay MS            wait MS milliseconds before each reply
  --silent-after N      answer N queries, then answer nothing
  --hangup-after N      answer N queries; the next query closes the device
  --late-reply N:MS     send the Nth reply MS milliseconds late; the replies
                        after it wait behind it, in order
  --unasked-after N[:TEXT]  send the line TEXT (default UNASKED), which nobody
                        asked for, right behind the Nth reply
  --replug-after N:MS   right behind the Nth reply the device goes away (closed,
                        its link removed), as an unplugged adapter does; MS
                        milliseconds later a new device comes up at the same link
  --replug-id TEXT      reply to "*IDN?" once the device has come back
  --replug-garbled      the first reply to "*IDN?" once the device has come back
                        is garbled, as bytes damaged while a plug goes in
  --answer-header0 TEXT reply TEXT to ":HEADER 0" (normally no reply)
  --log PATH            write every byte received to PATH as it arrives
  --stay                keep answering after the peer closes the device, as an
                        instrument does, for the next one to open it
  --help                this text

Commands are lines ended by CR, LF or CR LF and must match byte for byte;
other lines get no reply. Replies are counted from 1 over every query
answered, the identity and settings queries included. Exit status 0, or 2
for a bad option.
)";
}

}  // namespace mevrak
