/*
 * Runs `setUpInstrument` against a scripted port on a fake clock and checks the bytes sent, the
 * text shown, the exit status and what `program.info` holds afterwards. A test scripts the far end
 * first, by command or by tick, then runs the dialogue, which moves the clock on as it waits. The
 * dialogue either returns, with the line ready for logging, or leaves through a `ProgramEnd`
 * exception. The parameterized suites cover refused identities, ports other than 1 and 2, and an
 * instrument lost between the settings query and its reply.
 */
#include "link/instrument_dialogue.h"

#include <gtest/gtest.h>

#include "tests/kit/program_fixture.h"

namespace mevrak {
namespace {

class InstrumentDialogueTest : public ProgramFixture {
 protected:
  /// Runs the dialogue; true when it ended the program.
  bool setUp() {
    // `endProgram` leaves the dialogue by exception, so the steps after it never run. Only
    // `ProgramEnd` is caught here; any other exception goes on to the test framework and fails the
    // test.
    try {
      setUpInstrument(program);
      return false;
    } catch (const ProgramEnd&) {
      return true;
    }
  }
};

TEST_F(InstrumentDialogueTest, IdentifiesReadsSettingsAndSwitchesHeadersOff) {
  device.answer("*IDN?", {{"TEKTRONIX,THS 720P,0,CF:91.1CT FV:v1.00\r", 3}});
  // Six ticks count from the moment this query's line end has left, not from the start of the
  // test. With the identity at tick 3 at the earliest, this reply cannot come before tick 9.
  device.answer(":VERBOSE 0;:HEADER 1;:DMM?", {{":DMM:FUNCTION DCV\r", 6}});
  program.options.verbose = true;
  EXPECT_FALSE(setUp());
  EXPECT_EQ(device.writtenBytes(), "*IDN?\r\n:VERBOSE 0;:HEADER 1;:DMM?\r\n:HEADER 0\r\n");
  // Each command goes out only after the reply before it was read.
  ASSERT_EQ(device.written.size(), 7u + 28u + 11u);
  // Index 7 is the first byte of the settings query, as `*IDN?` with CR LF takes 7 bytes; 7 + 28 =
  // 35 is the first byte of `:HEADER 0`. The bounds are lower ones because the dialogue lets the
  // line settle before the settings query, which may add ticks.
  EXPECT_GE(device.written[7].tick, 3u);
  EXPECT_GE(device.written[7 + 28].tick, 9u);
  EXPECT_EQ(program.info.instrumentId, "TEKTRONIX,THS 720P,0,CF:91.1CT FV:v1.00");
  EXPECT_EQ(program.info.dmmSettings, ":DMM:FUNCTION DCV");
  EXPECT_EQ(output.bytes,
            "Establishing communication using commport 1 ...\r\n"
            "Instrument identified as TEKTRONIX,THS 720P,0,CF:91.1CT FV:v1.00\r\n"
            "THS DMM settings : :DMM:FUNCTION DCV\r\n");
  // The logging run goes on with this same line and channel, so a dialogue that succeeds must
  // leave both open.
  EXPECT_TRUE(line.isOpen());
  EXPECT_TRUE(program.channels.isOpen(program.comChannel));
}

TEST_F(InstrumentDialogueTest, EachHeaderReplyIsTheLineThatAnswersItsOwnQuery) {
  // Whatever follows the identity without being asked for (the line feed of a CR LF instrument, a whole line,
  // each a moment later) is dropped before the settings query goes out.
  struct Case {
    const char* name;
    const char* identity;
    // Ticks here are those of the case's clock, not a delay after the identity, which is answered
    // with no delay at all.
    std::vector<std::pair<std::uint64_t, const char*>> behind;
    const char* settings;
  };
  // In `unaskedLine` the stray line comes in two pieces, at ticks 1 and 2. Dropping only what has
  // come by tick 1 would leave `+00` and its CR to be read as the settings.
  const Case cases[] = {
      {"crlf", "TEKTRONIX,THS 730A\r\n", {}, ":DMM:FUNCTION DCV\r\n"},
      {"crlfLineFeedLate", "TEKTRONIX,THS 730A\r", {{1, "\n"}}, ":DMM:FUNCTION DCV\r\n"},
      {"unaskedLine", "TEKTRONIX,THS 730A\r", {{1, "7.5E"}, {2, "+00\r"}}, ":DMM:FUNCTION DCV\r"},
      {"unaskedCrlf", "TEKTRONIX,THS 730A\r\n", {{3, "7.5E+00\r\n"}}, ":DMM:FUNCTION DCV\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh clock, since its script counts ticks from the start. The order of
    // declaration matters: the device takes its listener off the clock when destroyed, so the
    // clock must outlive it.
    FakeTickClock caseClock;
    FakeSerialDevice caseDevice{caseClock};
    SerialLine caseLine{caseDevice, caseClock};
    // Clock, line and device are the case's own; control, console and the rest are the fixture's.
    // The console being shared, one look at `output` after the loop covers all four cases.
    Program caseProgram{control, timer, caseClock, console, caseLine, wallClock, waiter, files};
    caseDevice.answer("*IDN?", {{c.identity}});
    for (const auto& [tick, bytes] : c.behind) caseDevice.bytesAt(tick, bytes);
    caseDevice.answer(":VERBOSE 0;:HEADER 1;:DMM?", {{c.settings}});
    // Called directly, not through `setUp`, which runs the fixture's program. A `ProgramEnd` would
    // escape from here and fail the test.
    setUpInstrument(caseProgram);
    EXPECT_EQ(caseProgram.info.instrumentId, "TEKTRONIX,THS 730A");
    EXPECT_EQ(caseProgram.info.dmmSettings, ":DMM:FUNCTION DCV");
    EXPECT_EQ(caseDevice.writtenBytes(), "*IDN?\r\n:VERBOSE 0;:HEADER 1;:DMM?\r\n:HEADER 0\r\n");
  }
  EXPECT_EQ(output.bytes, "") << "nothing without -V";
}

TEST_F(InstrumentDialogueTest, AStopSignalWhileAReplyIsAwaitedEndsTheProgramAtOnceAndSaysSo) {
  // The identity never comes; a SIGTERM at tick 20 ends the wait there, not at the 5 s bound, with the status
  // of a stopped program.
  program.control.setStopSignalMode(StopSignalMode::endBeforeLogging);
  clock.onTick = [this] {
    if (clock.ticks == 20) stopSignals.signal = 15;
  };
  // Setting the signal does not by itself end the device's wait. This empty event makes the wait
  // return at tick 20, so that the line can ask its stop check; without it the clock would run on
  // to the next event or the deadline.
  device.wakeAt(20);
  Ending ending = endingOf([&] { setUpInstrument(program); });
  EXPECT_EQ(ending.standardError, "mevrak: stopped by SIGTERM before logging began; no reading was taken\n");
  EXPECT_EQ(ending.status, 128 + 15);
  EXPECT_EQ(clock.ticks, 20u);
  EXPECT_EQ(device.writtenBytes(), "*IDN?\r\n");
  EXPECT_EQ(output.bytes, "") << "no word about a missing instrument";
}

TEST_F(InstrumentDialogueTest, AKeyDuringTheDialogueIsKeptForTheRunAndCutsNothingShort) {
  device.answer("*IDN?", {{"TEKTRONIX,THS 720P\r", 10}});
  device.answer(":VERBOSE 0;:HEADER 1;:DMM?", {{":DMM:FUNCTION DCV\r", 10}});
  // Two keys, to show that polling stops after the first. The stop check polls only while
  // `stopKeyTaken` is false, so it takes `k` and leaves `j`. It returns true for a stop signal
  // alone, so the key cuts no reply short.
  keys.press("k");
  keys.press("j");
  EXPECT_FALSE(setUp());
  EXPECT_EQ(program.info.instrumentId, "TEKTRONIX,THS 720P");
  EXPECT_EQ(program.info.dmmSettings, ":DMM:FUNCTION DCV");
  EXPECT_TRUE(program.stopKeyTaken) << "the logging run ends at once with it";
  EXPECT_EQ(keys.poll().key, "j") << "one key taken, once";
}

class RefusedIdentityTest : public InstrumentDialogueTest,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(RefusedIdentityTest, IdentityWithoutTheMarkerQuits) {
  device.answer("*IDN?", {{std::string(GetParam()) + "\r"}});
  EXPECT_TRUE(setUp());
  EXPECT_EQ(output.bytes, "No TEKTRONIX THS 7xx found, quitting program..\r\n");
  // The refusal comes before the settings query, so a device that is no THS 7xx is sent nothing
  // but `*IDN?`.
  EXPECT_EQ(device.writtenBytes(), "*IDN?\r\n");
  EXPECT_FALSE(line.isOpen());
}

// The marker is `THS 7`, matched byte for byte: the first value fails on case, the second on the
// missing blank. The empty value still sends its CR, so it is an empty reply and not a missing
// one.
INSTANTIATE_TEST_SUITE_P(SmallLettersNoBlankOrNothing, RefusedIdentityTest,
                         ::testing::Values("TEKTRONIX,ths 720", "TEKTRONIX,THS720", "", "FLUKE,87"));

TEST_F(InstrumentDialogueTest, EachQueryTakesItsOwnReplyNotWhatCameBefore) {
  // Line noise waiting at the open, an unasked line right behind the identity: each query drops what came
  // before it.
  device.bytesAt(0, "NOISE\r");
  // Both lines arrive in one burst, so `ALERT` is already waiting when the identity is read. If it
  // were kept, it would be taken for the settings.
  device.answer("*IDN?", {{"TEKTRONIX,THS 720P\rALERT\r", 2}});
  device.answer(":VERBOSE 0;:HEADER 1;:DMM?", {{":DMM:FUNCTION OHMS\r", 2}});
  EXPECT_FALSE(setUp());
  EXPECT_EQ(program.info.instrumentId, "TEKTRONIX,THS 720P");
  EXPECT_EQ(program.info.dmmSettings, ":DMM:FUNCTION OHMS");
}

TEST_F(InstrumentDialogueTest, ControlCharactersOfTheRepliesAreShownAsQuestionMarks) {
  // The literal is split because a hex escape takes every hex digit that follows: in one piece,
  // `\x9b31` would be read as a single escape.
  device.answer("*IDN?", {{"TEKTRONIX,THS 720P\x1b[2J\x9b"
                           "31m\r",
                           2}});
  device.answer(":VERBOSE 0;:HEADER 1;:DMM?", {{":DMM:FUNCTION\tDCV\x07\x7f\r", 2}});
  program.options.verbose = true;
  EXPECT_FALSE(setUp());
  EXPECT_EQ(program.info.instrumentId, "TEKTRONIX,THS 720P?[2J?31m");
  EXPECT_EQ(program.info.dmmSettings, ":DMM:FUNCTION?DCV??");
  EXPECT_EQ(output.bytes,
            "Establishing communication using commport 1 ...\r\n"
            "Instrument identified as TEKTRONIX,THS 720P?[2J?31m\r\n"
            "THS DMM settings : :DMM:FUNCTION?DCV??\r\n");
}

struct LostDuringTheDialogueCase {
  const char* name;
  std::vector<FakeSerialDevice::Answer> identities;
  /// 0: the instrument never comes back.
  std::uint64_t plugInTick;
  std::uint64_t keyTick;
  /// -1: the dialogue returns to the run.
  int status;
  // The status noted in `control` when the dialogue is over. It can be set although the program
  // was not ended: a key during the absence gives `status` -1, yet `instrumentLost` is noted for
  // the end of the run.
  ExitStatus noted;
  std::string written;
  std::string settings;
  std::string standardError;
};

class LostDuringTheDialogueTest : public InstrumentDialogueTest,
                                  public ::testing::WithParamInterface<LostDuringTheDialogueCase> {};

TEST_P(LostDuringTheDialogueTest, TheSettingsAreAskedOnceTheInstrumentIsBack) {
  // Unplugged as the settings' query has gone out, before its reply.
  const LostDuringTheDialogueCase& each = GetParam();
  device.answer("*IDN?", each.identities);
  // Two answers, because the lost query uses up the first although its reply never arrives. The
  // second is for the query repeated after the return.
  device.answer(":VERBOSE 0;:HEADER 1;:DMM?", {{":DMM:FUNCTION DCV\r", 3}, {":DMM:FUNCTION DCV\r", 3}});
  device.unplugAt(7);
  if (each.plugInTick != 0) device.plugInAt(each.plugInTick);
  waiter.keyAtTick = each.keyTick;
  program.options.verbose = true;
  Ending ending = endingOf([&] { setUpInstrument(program); });
  EXPECT_EQ(ending.status, each.status);
  EXPECT_EQ(control.exitStatus(), each.noted);
  EXPECT_EQ(ending.standardError, each.standardError);
  EXPECT_EQ(device.writtenBytes(), each.written);
  EXPECT_EQ(program.info.dmmSettings, each.settings);
  EXPECT_EQ(program.info.instrumentId, "TEKTRONIX,THS 720P") << "the identity the run began with";
  // Only the beginning is compared, as the rest differs: the settings line follows when the
  // dialogue returns, but not when it ends the program.
  EXPECT_TRUE(
      output.bytes.starts_with("Establishing communication using commport 1 ...\r\n"
                               "Instrument identified as TEKTRONIX,THS 720P\r\n"))
      << "the identity is shown once";
}

const std::string kIdentityAsked = "*IDN?\r\n";
const std::string kSettingsAsked = ":VERBOSE 0;:HEADER 1;:DMM?\r\n";
// Both times are equal because the wall clock stands still here while the ticks go on.
const std::string kAway = "mevrak: instrument away 09:30:15 to 09:30:15";

// The other instrument needs its identity twice: `LineReturn` only remembers a differing answer
// the first time and reports `anotherInstrument` when the same one comes again. Hence two further
// `*IDN?` after the loss. In the key case `:HEADER 0` is missing from the written bytes, since the
// device is still gone when the dialogue goes on to that step.
INSTANTIATE_TEST_SUITE_P(
    BackAnotherOrAKey, LostDuringTheDialogueTest,
    ::testing::Values(
        LostDuringTheDialogueCase{
            "theSameInstrumentBack",
            {{"TEKTRONIX,THS 720P\r"}, {"TEKTRONIX,THS 720P\r"}},
            30,
            0,
            -1,
            ExitStatus::done,
            kIdentityAsked + kSettingsAsked + kIdentityAsked + kSettingsAsked + ":HEADER 0\r\n",
            ":DMM:FUNCTION DCV",
            kAway + ", before logging began\n"},
        LostDuringTheDialogueCase{
            "anotherInstrument",
            {{"TEKTRONIX,THS 720P\r"}, {"TEKTRONIX,THS 730A\r"}, {"TEKTRONIX,THS 730A\r"}},
            30,
            0,
            3,
            ExitStatus::instrumentLost,
            kIdentityAsked + kSettingsAsked + kIdentityAsked + kIdentityAsked,
            "",
            kAway +
                ", before logging began\nmevrak: /dev/fake0 came back with another instrument: TEKTRONIX,THS "
                "730A (the run began with TEKTRONIX,THS 720P)\n"},
        LostDuringTheDialogueCase{"aKeyWhileAway",
                                  {{"TEKTRONIX,THS 720P\r"}},
                                  0,
                                  60,
                                  -1,
                                  ExitStatus::instrumentLost,
                                  kIdentityAsked + kSettingsAsked,
                                  "",
                                  kAway + " (the end of the run), before logging began\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IdentityMarkerTest, AnywhereInTheReply) {
  EXPECT_TRUE(namesThs7xx("anything THS 7 anywhere"));
  EXPECT_TRUE(namesThs7xx("THS 7"));
  EXPECT_FALSE(namesThs7xx("THS 8"));
}

// A timeout at the open ends the program before the verbose text and before `*IDN?`, so these
// three lines are the whole output.
TEST_F(InstrumentDialogueTest, PortThatDoesNotAnswerGivesTheThreeLines) {
  program.options.commPort = 2;
  device.modemLinesNow = modem_line::clearToSend;  // DSR low
  EXPECT_TRUE(setUp());
  EXPECT_EQ(control.lastError(), error::deviceTimeout);
  EXPECT_EQ(clock.ticks, 46u);
  EXPECT_EQ(output.bytes,
            "Cannot establish communication, check configuration.\r\n"
            "THS7XX settings : RS232 default, then change EOL to CR.\r\n"
            "Currently using PC comm port 2.\r\n");
}

struct PortCase {
  std::int16_t port;
  bool verbose;
  const char* expected;
};

class OtherPortTest : public InstrumentDialogueTest, public ::testing::WithParamInterface<PortCase> {};

// With no line opened, sending `*IDN?` fails with `badFileNumber`, which is not the timeout that
// gives the three lines. The dialogue goes on with an empty identity, and the check for the marker
// ends it.
TEST_P(OtherPortTest, PortOtherThanOneOrTwoOpensNothing) {
  program.options.commPort = GetParam().port;
  program.options.verbose = GetParam().verbose;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(setUp());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "mevrak: there is no port " +
                                                        std::to_string(GetParam().port) +
                                                        ": -C takes 1 or 2, directly after the C\n");
  EXPECT_EQ(output.bytes, GetParam().expected);
  EXPECT_EQ(device.openCalls, 0);
  EXPECT_EQ(control.lastError(), error::badFileNumber);
}

// The number's sign place explains the missing blank: 3 is shown as ` 3`, but -1 as `-1`, directly
// after `commport`.
INSTANTIATE_TEST_SUITE_P(VerboseOrNot, OtherPortTest,
                         ::testing::Values(PortCase{3, true,
                                                    "Establishing communication using commport 3 ...\r\n"
                                                    "Instrument identified as \r\n"
                                                    "No TEKTRONIX THS 7xx found, quitting program..\r\n"},
                                           PortCase{-1, true,
                                                    "Establishing communication using commport-1 ...\r\n"
                                                    "Instrument identified as \r\n"
                                                    "No TEKTRONIX THS 7xx found, quitting program..\r\n"},
                                           PortCase{3, false,
                                                    "No TEKTRONIX THS 7xx found, quitting program..\r\n"}));

TEST_F(InstrumentDialogueTest, MissingPortIsNotATimeout) {
  device.openFailure = error::deviceUnavailable;
  program.options.verbose = true;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(setUp());
  // No device name follows the port number, because `reportNotFound` adds one only when `portName`
  // gives a text that is not empty.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "mevrak: no THS 7xx found on port 1\n");
  EXPECT_EQ(output.bytes,
            "Establishing communication using commport 1 ...\r\n"
            "Instrument identified as \r\n"
            "No TEKTRONIX THS 7xx found, quitting program..\r\n")
      << "the identity that never came is shown empty";
}

}  // namespace
}  // namespace mevrak
