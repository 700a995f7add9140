/*
 * Drives a serial line against a scripted device and a tick clock that both share, so that
 * time-outs are checked to the exact tick. A test scripts what the device will do at later ticks,
 * calls the line, and then compares the error number, the clock and the bytes the device recorded.
 * Scripting comes before the call it affects, because the call itself moves the clock while it
 * waits. Many tests go on after a failure to pin down what state it leaves for the next read or
 * send.
 */
#include "link/serial_line.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/numbered_error.h"
#include "core/test_kit.h"
#include "link/fake_serial_device.h"

namespace mevrak {
namespace {

using namespace std::string_literals;

// The two input lines that sending watches. Clearing one bit, as in `kBothHigh & ~dropped`, leaves
// the other one high.
constexpr unsigned kBothHigh = modem_line::dataSetReady | modem_line::clearToSend;
// Compared as a whole with what the device holds, so a missing line and an extra one both fail the
// test.
constexpr unsigned kControlLines = modem_line::dataTerminalReady | modem_line::requestToSend;

// The members must stay in this order: they are built from the top, and the device and the line
// are each given objects declared above them.
class SerialLineTest : public ::testing::Test {
 protected:
  FakeTickClock clock;
  FakeSerialDevice device{clock};
  SerialLine line{device, clock};

  // An ASSERT leaves only this helper, not the test that called it, so the test still runs on
  // after a failed open.
  void openPortOne() {
    ASSERT_EQ(errorOf([&] { line.openSerialLine(1); }), 0);
    ASSERT_TRUE(line.isOpen());
  }
  // Uses EXPECT because ASSERT cannot stand in a function that returns a value. After a failed
  // read the text is empty, so the caller's own comparison usually fails as well.
  std::string reply() {
    std::string text;
    EXPECT_EQ(errorOf([&] { text = line.readReply(); }), 0);
    return text;
  }
};

TEST(CountedMillisecondsTest, FiftyFiveEachUpToTheCap) {
  EXPECT_EQ(countedMilliseconds(0), 0);
  // 18 ticks are the last count below 1000 ms and 19 the first above it, which is why the
  // one-second waits below end at tick 19.
  EXPECT_EQ(countedMilliseconds(18), 990);
  EXPECT_EQ(countedMilliseconds(19), 1045);
  // The same step around the 2500 ms open wait: 45 x 55 = 2475 is still inside, 46 x 55 = 2530 is
  // past it.
  EXPECT_EQ(countedMilliseconds(45), 2475);
  EXPECT_EQ(countedMilliseconds(46), 2530);
  EXPECT_EQ(countedMilliseconds(1191), 65505);
  // 1192 x 55 would be 65560, so the result stops at 65535; the largest possible count gives the
  // cap too and does not wrap.
  EXPECT_EQ(countedMilliseconds(1192), 65535);
  EXPECT_EQ(countedMilliseconds(~std::uint64_t{0}), 65535);
  EXPECT_EQ(kReplyLimitTicks, 92u);
  EXPECT_EQ(kQuietTicks, 46u);
}

TEST_F(SerialLineTest, OpenRaisesDtrAndRtsWithTheFixedSettings) {
  openPortOne();
  EXPECT_TRUE(device.isOpen);
  EXPECT_EQ(device.openedWith.portNumber, 1);
  EXPECT_EQ(device.openedWith.bitRate, 9600);
  EXPECT_EQ(device.controlLines, kControlLines);
  // DSR is already high, so opening takes no ticks.
  EXPECT_EQ(clock.now(), 0u);
}

TEST_F(SerialLineTest, DsrLowFailsTheOpenAtTick46WithTheLinesDroppedAndThePortReleased) {
  // CTS alone is high, which does not satisfy an open that waits for DSR.
  device.modemLinesNow = modem_line::clearToSend;
  EXPECT_EQ(errorOf([&] { line.openSerialLine(1); }), error::deviceTimeout);
  EXPECT_EQ(clock.now(), 46u);
  EXPECT_FALSE(line.isOpen());
  EXPECT_FALSE(device.isOpen);
  EXPECT_EQ(device.closeCalls, 1);
  EXPECT_EQ(device.controlLines, 0u);
  // A failed open leaves the line as if it had never been opened: the send is refused at once and
  // nothing reaches the device.
  EXPECT_EQ(errorOf([&] { line.sendCommand("*IDN?", Reply::none); }), error::badFileNumber);
  EXPECT_TRUE(device.written.empty());
}

TEST_F(SerialLineTest, DsrRisingAtTheLastCountedTickStillOpens) {
  device.modemLinesNow = 0;
  // Tick 45 counts as 2475 ms, still within the 2500 ms wait. CTS stays low here, so the open
  // depends on DSR alone.
  device.modemLinesAt(45, modem_line::dataSetReady);
  openPortOne();
  EXPECT_EQ(clock.now(), 45u);
}

TEST_F(SerialLineTest, PortNotPresentIsError68AndNothingElseHappens) {
  device.openFailure = error::deviceUnavailable;
  EXPECT_EQ(errorOf([&] { line.openSerialLine(2); }), error::deviceUnavailable);
  EXPECT_FALSE(line.isOpen());
  // The port is opened before any control line is touched, so there is nothing to drop or release
  // after this failure.
  EXPECT_TRUE(device.controlChanges.empty());
  EXPECT_EQ(device.closeCalls, 0);
  EXPECT_EQ(clock.now(), 0u);

  // Port 3 has no settings text, so it is refused before the device is asked. The error number is
  // the same as for port 2; only the open count, still 1, tells the two apart.
  EXPECT_EQ(errorOf([&] { line.openSerialLine(3); }), error::deviceUnavailable);
  EXPECT_EQ(device.openCalls, 1);
}

TEST_F(SerialLineTest, CommandGoesOutAsTextThenCarriageReturnAndLineFeed) {
  openPortOne();
  line.sendCommand("*IDN?", Reply::none);
  EXPECT_EQ(device.writtenBytes(), "\x2A\x49\x44\x4E\x3F\x0D\x0A"s);
  line.sendCommand("A\rB\x1A", Reply::none);
  // Skips the 7 bytes of the first command. The CR inside the text gets its own LF, just as the
  // final one does, while 0x1A passes through as data.
  EXPECT_EQ(device.writtenBytes().substr(7), "A\r\nB\x1A\r\n"s);
}

TEST_F(SerialLineTest, WithoutModemLinesTheSameBytesGoInOneHandOverAsTheQueueTakesThem) {
  // Bytes the transmit queue takes at a time, and the hand-overs the command then takes.
  struct Case {
    std::size_t room;
    int handOvers;
    std::vector<std::uint64_t> ticks;
  };
  // The command becomes 8 bytes on the wire. With room for 3 they leave as 3, 3 and 2 at ticks 0,
  // 1 and 2; with unlimited room they leave together at tick 0.
  const Case cases[] = {
      {SIZE_MAX, 1, {0, 0, 0, 0, 0, 0, 0, 0}},
      {3, 3, {0, 0, 0, 1, 1, 1, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.room);
    // These shadow the fixture's members, so that each case starts at tick 0 with an empty record.
    FakeTickClock clock;
    FakeSerialDevice device{clock};
    SerialLine line{device, clock};
    device.withoutModemLines = true;
    device.transmitRoom = c.room;
    line.openSerialLine(1);
    line.sendCommand("A\rB\x1A?", Reply::none);
    EXPECT_EQ(device.writtenBytes(), "A\r\nB\x1A?\r\n"s);
    EXPECT_EQ(device.handOvers, c.handOvers);
    std::vector<std::uint64_t> ticks;
    for (const auto& each : device.written) ticks.push_back(each.tick);
    EXPECT_EQ(ticks, c.ticks);
  }
}

TEST_F(SerialLineTest, WithoutModemLinesAHangUpFailsTheSendWith57AndSendsNoMore) {
  device.withoutModemLines = true;
  device.transmitRoom = 2;
  openPortOne();
  // The first two bytes go at tick 0; the hang-up comes while the other five wait for room.
  device.hangUpAt(1);
  EXPECT_EQ(errorOf([&] { line.sendCommand("*IDN?", Reply::none); }), error::deviceIoError);
  EXPECT_EQ(device.writtenBytes(), "*I");
}

TEST_F(SerialLineTest, WithModemLinesEachByteIsHandedOverAndSentAlone) {
  openPortOne();
  line.sendCommand("DMM:VAL?", Reply::none);
  EXPECT_EQ(device.writtenBytes(), "DMM:VAL?\r\n");
  // Eight characters plus CR LF. Handing over single bytes is what lets a dropped modem line stop
  // the command between any two of them.
  EXPECT_EQ(device.handOvers, 10);
}

TEST_F(SerialLineTest, ModemLineLowPartWayFailsTheSendAfter19TicksAndSendsNoMoreOfIt) {
  for (unsigned dropped : {modem_line::clearToSend, modem_line::dataSetReady}) {
    SCOPED_TRACE(dropped);
    FakeTickClock clock;
    FakeSerialDevice device{clock};
    SerialLine line{device, clock};
    line.openSerialLine(1);
    // Either line going low is enough to hold the send. It stops after "*ID" and gives up at 19
    // ticks, the first count past 1000 ms.
    device.modemLinesAfterWritten(3, kBothHigh & ~dropped);
    EXPECT_EQ(errorOf([&] { line.sendCommand("*IDN?", Reply::none); }), error::deviceTimeout);
    EXPECT_EQ(clock.now(), 19u);
    EXPECT_EQ(device.writtenBytes(), "*ID");

    // The unsent rest of the failed command is not kept: the next command follows straight after
    // "*ID". The port stays open, so no new open is needed.
    device.modemLinesNow = kBothHigh;
    line.sendCommand("DMM:VAL?", Reply::none);
    EXPECT_EQ(device.writtenBytes(), "*IDDMM:VAL?\r\n");
  }
}

TEST_F(SerialLineTest, CtsDroppingMidCommandPausesAfterTheByteOnTheLine) {
  // The far end drops CTS once "DMM:" has reached it and raises it again at tick 10: nothing more may leave
  // the port before then.
  openPortOne();
  device.modemLinesAfterWritten(4, modem_line::dataSetReady);
  device.modemLinesAt(10, kBothHigh);
  line.sendCommand("DMM:VAL?", Reply::none);
  ASSERT_EQ(device.writtenBytes(), "DMM:VAL?\r\n");
  std::vector<std::uint64_t> ticks;
  for (const auto& each : device.written) ticks.push_back(each.tick);
  // Four bytes leave at tick 0 and the other six at tick 10. The pause counts as 550 ms, inside
  // the time-out, so the send succeeds.
  EXPECT_EQ(ticks, (std::vector<std::uint64_t>{0, 0, 0, 0, 10, 10, 10, 10, 10, 10}));
}

TEST_F(SerialLineTest, CtsBackWithinTheTimeOutLetsTheSendFinish) {
  openPortOne();
  device.modemLinesNow = modem_line::dataSetReady;
  // Tick 18 counts as 990 ms, the last tick at which CTS can return in time.
  device.modemLinesAt(18, kBothHigh);
  line.sendCommand("*IDN?", Reply::none);
  EXPECT_EQ(device.writtenBytes(), "*IDN?\r\n");
  EXPECT_EQ(device.written.front().tick, 18u);
}

// One arrival and the replies that successive reads must take from it, in order.
struct ReplyCase {
  const char* name;
  // A std::string rather than a character pointer, so that a NUL inside the data does not end it.
  std::string arriving;
  std::vector<std::string> replies;
};

TEST_F(SerialLineTest, ReplyLineRule) {
  // A CR ends the reply unless the last stored byte is an LF; then it is stored as data. In
  // "\n\r\rZ\r" the first CR follows the LF and is kept, the second follows a CR and ends the
  // reply, leaving "Z" for the next read. A dropped NUL does not count as a stored byte, so
  // "\n\0\r" behaves like "\n\r".
  const ReplyCase cases[] = {
      {"four characters and CR", "ABCD\r", {"ABCD"}},
      {"lone CR", "\r", {""}},
      {"CR LF endings", "ONE\r\nTWO\r\nX\r", {"ONE", "\nTWO", "\nX"}},
      {"NUL dropped", "\0A\0B\0\r"s, {"AB"}},
      {"LF CR inside", "AB\n\rCD\r", {"AB\n\rCD"}},
      {"several LF then CR", "\n\n\rX\r", {"\n\n\rX"}},
      {"CR after a stored CR ends", "\n\r\rZ\r", {"\n\r", "Z"}},
      {"NUL between LF and CR", "A\n\0\rB\r"s, {"A\n\rB"}},
      {"control-Z is data", "A\032B\r", {"A\032B"}},
  };
  for (const ReplyCase& each : cases) {
    SCOPED_TRACE(each.name);
    FakeTickClock clock;
    FakeSerialDevice device{clock};
    SerialLine line{device, clock};
    device.bytesAt(1, each.arriving);
    line.openSerialLine(1);
    for (const std::string& expected : each.replies) {
      std::string text;
      EXPECT_EQ(errorOf([&] { text = line.readReply(); }), 0);
      EXPECT_EQ(text, expected);
    }
  }
}

TEST_F(SerialLineTest, ReplyLongerThanTheQueueIsReadWhileItArrives) {
  openPortOne();
  std::string longText;
  for (int part = 0; part < 6; ++part) {
    // Each piece fits the 512-byte queue but two do not, so the 3000 bytes survive only if the
    // read empties the queue at every tick.
    std::string piece(500, static_cast<char>('a' + part));
    device.bytesAt(1 + part, piece);
    longText += piece;
  }
  device.bytesAt(7, "\r");
  EXPECT_EQ(reply(), longText);
}

TEST_F(SerialLineTest, LineErrorIs57AndClearsBothMarksButNotTheBytes) {
  openPortOne();
  // The 512 As fill the queue exactly and B is lost, so an overflow and a line error are pending
  // together.
  device.bytesAt(1, std::string(512, 'A') + "B");  // overflow mark too
  device.lineErrorAt(1);
  EXPECT_EQ(errorOf([&] { line.readReply(); }), error::deviceIoError);
  device.bytesAt(10, "\r");
  // This read succeeds, which shows that the overflow went with the line error and was not held
  // back for a second failure.
  EXPECT_EQ(reply(), std::string(512, 'A'));
}

TEST_F(SerialLineTest, LineErrorWhileWaitingLosesThePartialReply) {
  openPortOne();
  device.bytesAt(1, "12.");
  device.lineErrorAt(5);
  device.bytesAt(6, "OK\r");
  // The waiting read had already taken "12." from the queue, so its failure loses those bytes.
  // Bytes still in the queue survive a line error, as the test above shows.
  EXPECT_EQ(errorOf([&] { line.readReply(); }), error::deviceIoError);
  EXPECT_EQ(clock.now(), 5u);
  EXPECT_EQ(reply(), "OK");
}

TEST_F(SerialLineTest, OverflowDropsTheLateBytesAndIs69Once) {
  openPortOne();
  // "ABC" and CR plus 508 Zs make 512 bytes, so "Q" and its CR find no room. The second reply
  // therefore has no end until a new CR comes at tick 5.
  device.bytesAt(1, "ABC\r" + std::string(508, 'Z') + "Q\r");
  EXPECT_EQ(errorOf([&] { line.readReply(); }), error::commBufferOverflow);
  EXPECT_EQ(reply(), "ABC");
  device.bytesAt(5, "\r");
  EXPECT_EQ(reply(), std::string(508, 'Z'));
}

TEST_F(SerialLineTest, ReplyNotEndedWithinFiveSecondsIs57) {
  openPortOne();
  EXPECT_EQ(errorOf([&] { line.readReply(); }), error::deviceIoError);
  EXPECT_EQ(clock.now(), 92u);

  std::uint64_t start = clock.now();
  device.bytesAt(start + 1, "OK");
  // One tick before the limit of 92 is still in time.
  device.bytesAt(start + 91, "\r");
  EXPECT_EQ(reply(), "OK");

  start = clock.now();
  // Bytes that arrive do not restart the limit: it runs from the start of the read.
  device.bytesAt(start + 1, "NO END");
  EXPECT_EQ(errorOf([&] { line.readReply(); }), error::deviceIoError);
  EXPECT_EQ(clock.now(), start + 92);
}

TEST_F(SerialLineTest, HangUpFailsReadsAndSendsWith57AfterWhatArrivedBefore) {
  openPortOne();
  device.bytesAt(1, "THS 720\r");
  device.hangUpAt(1);
  EXPECT_EQ(reply(), "THS 720");
  EXPECT_EQ(errorOf([&] { line.readReply(); }), error::deviceIoError);
  // Once the queue is empty after a hang-up, the read fails at once instead of waiting out its 92
  // ticks.
  EXPECT_EQ(clock.now(), 1u);
  EXPECT_EQ(errorOf([&] { line.sendCommand("DMM:VAL?", Reply::none); }), error::deviceIoError);
  EXPECT_TRUE(device.written.empty());
}

TEST_F(SerialLineTest, QueryDropsWhatArrivedSinceTheLastReplyACommandWithoutReplyDoesNot) {
  openPortOne();
  device.bytesAt(2, "HEADER 0 OK\r");
  device.lineErrorAt(2);
  device.answer("*IDN?", {{"THS 720\r"}});
  // Lets the stray line and its error arrive before the query goes out.
  clock.advanceTo(5);
  line.sendCommand("*IDN?", Reply::expected);
  EXPECT_EQ(reply(), "THS 720") << "neither the stray line nor its line error";

  // A command that expects no reply must leave waiting bytes alone, since a later read may still
  // want them.
  device.bytesAt(6, "KEPT\r");
  clock.advanceTo(7);
  line.sendCommand(":HEADER 0", Reply::none);
  EXPECT_EQ(reply(), "KEPT");
}

TEST_F(SerialLineTest, LineFeedBehindTheReplyTakenStaysWhateverFollowsIsDropped) {
  openPortOne();
  // After the first reply is taken, "\nALERT\r\n" is left. The next query drops everything but the
  // leading LF, which then stands in front of "1.5".
  device.answer("*IDN?", {{"THS 720\r\nALERT\r\n"}});
  device.answer("DMM:VAL?", {{"1.5\r\n"}});
  line.sendCommand("*IDN?", Reply::expected);
  EXPECT_EQ(reply(), "THS 720");
  line.sendCommand("DMM:VAL?", Reply::expected);
  EXPECT_EQ(reply(), "\n1.5") << "as a CR LF instrument's every reply after the first";
}

// The script runs on each case's own fresh device; the end is how the first, failing read must
// finish.
struct OutOfStepCase {
  const char* name;
  std::function<void(FakeSerialDevice&)> script;
  ReadEnd end;
  /// When the late bytes have come, from which the line must stay quiet.
  std::uint64_t lastArrival;
};

TEST_F(SerialLineTest, AfterAFailedReadTheNextQueryWaitsUntilTheLineIsQuiet) {
  // The instrument answers in order: its late reply would otherwise be taken for the reply to the next query.
  const OutOfStepCase cases[] = {
      {"reply later than the bound",
       [](FakeSerialDevice& d) {
         // The reply comes at tick 100, after the read gave up at 92. The next query then waits
         // for 46 quiet ticks and leaves at 146.
         d.answer("DMM:VAL?", {{"1\r", 100}, {"2\r"}});
       },
       ReadEnd::noReply, 100},
      {"reply cut by a line error",
       [](FakeSerialDevice& d) {
         d.answer("DMM:VAL?", {{"1.", 0}, {"2\r"}});
         d.lineErrorAt(3);
         d.bytesAt(10, "5\r");
       },
       ReadEnd::lineError, 10},
  };
  for (const OutOfStepCase& each : cases) {
    SCOPED_TRACE(each.name);
    FakeTickClock clock;
    FakeSerialDevice device{clock};
    SerialLine line{device, clock};
    line.openSerialLine(1);
    each.script(device);
    line.sendCommand("DMM:VAL?", Reply::expected);
    EXPECT_NE(errorOf([&] { line.readReply(); }), 0);
    EXPECT_EQ(line.lastReadEnd(), each.end);
    EXPECT_FALSE(line.inStep());
    line.sendCommand("DMM:VAL?", Reply::expected);
    // The first query took 10 bytes with its CR LF, so index 10 is the first byte of the second
    // query.
    EXPECT_EQ(device.written[10].tick, each.lastArrival + kQuietTicks);
    EXPECT_TRUE(line.inStep());
    std::string text;
    EXPECT_EQ(errorOf([&] { text = line.readReply(); }), 0);
    // Getting "2" shows that the late answer to the first query was thrown away.
    EXPECT_EQ(text, "2");
  }
}

TEST_F(SerialLineTest, BringingTheLineInStepEndsAtTheBoundOrAtAHangUp) {
  openPortOne();
  EXPECT_NE(errorOf([&] { line.readReply(); }), 0);
  std::uint64_t start = clock.now();
  // Gaps of 10 ticks never reach the 46 that count as quiet, so only the bound can end the wait.
  for (std::uint64_t tick = start + 10; tick < start + 200; tick += 10) device.bytesAt(tick, "x");
  line.bringInStep();
  EXPECT_EQ(clock.now(), start + kReplyLimitTicks) << "a line that never falls quiet";
  // Reaching the bound counts as in step too, so a noisy line cannot block queries for ever.
  EXPECT_TRUE(line.inStep());

  EXPECT_NE(errorOf([&] { line.readReply(); }), 0);
  start = clock.now();
  device.hangUpAt(start + 3);
  line.bringInStep();
  EXPECT_EQ(clock.now(), start + 3);
  EXPECT_EQ(errorOf([&] { line.sendCommand("DMM:VAL?", Reply::expected); }), error::deviceIoError);
}

TEST_F(SerialLineTest, StopCheckGivesUpEveryWaitOfTheLine) {
  openPortOne();
  std::uint64_t stopAt = 0;
  // Captures the stop tick by reference, so each assignment below moves the moment at which the
  // check turns true.
  line.setStopCheck([&] { return clock.now() >= stopAt; });
  EXPECT_TRUE(device.wakesForStopRequests);

  stopAt = 5;
  device.wakeAt(5);
  EXPECT_EQ(errorOf([&] { line.readReply(); }), error::deviceIoError);
  EXPECT_EQ(line.lastReadEnd(), ReadEnd::givenUp);
  EXPECT_EQ(clock.now(), 5u);
  EXPECT_FALSE(line.inStep()) << "its reply may still come";

  stopAt = 9;
  device.wakeAt(9);
  // The given-up read left the line out of step, so this query first waits for quiet and is
  // stopped before its first byte.
  EXPECT_EQ(errorOf([&] { line.sendCommand("DMM:VAL?", Reply::expected); }), error::deviceIoError);
  EXPECT_EQ(clock.now(), 9u) << "the wait for quiet, given up";
  EXPECT_TRUE(device.written.empty());

  // A tick that is never reached switches the check off, so the line can come back in step.
  stopAt = ~std::uint64_t{0};
  line.bringInStep();
  ASSERT_TRUE(line.inStep());
  stopAt = clock.now() + 4;
  device.modemLinesNow = modem_line::dataSetReady;  // CTS held low
  EXPECT_EQ(errorOf([&] { line.sendCommand("*IDN?", Reply::none); }), error::deviceIoError);
  EXPECT_EQ(clock.now(), stopAt) << "long before the 19 ticks of CTS";

  line.closeSerialLine();
  EXPECT_FALSE(device.wakesForStopRequests);
}

TEST_F(SerialLineTest, LineThatIsNotOpenRefusesWith52AndClosesSilently) {
  EXPECT_EQ(errorOf([&] { line.sendCommand("*IDN?", Reply::none); }), error::badFileNumber);
  EXPECT_EQ(errorOf([&] { line.readReply(); }), error::badFileNumber);
  EXPECT_EQ(errorOf([&] { line.closeSerialLine(); }), 0);
  // A zero sum shows that the device is not touched at all, not even to close it.
  EXPECT_EQ(device.openCalls + device.closeCalls + device.pauses, 0);
  EXPECT_TRUE(device.controlChanges.empty());
  EXPECT_TRUE(device.written.empty());
}

TEST_F(SerialLineTest, CloseDrainsPausesDropsTheLinesAndReleases) {
  openPortOne();
  line.sendCommand(":HEADER 0", Reply::none);
  line.closeSerialLine();
  EXPECT_FALSE(line.isOpen());
  EXPECT_FALSE(device.isOpen);
  EXPECT_EQ(device.pauses, 1);
  EXPECT_EQ(device.controlLines, 0u);
  EXPECT_EQ(device.writtenBytes(), ":HEADER 0\r\n");
  EXPECT_EQ(errorOf([&] { line.readReply(); }), error::badFileNumber);
  // A second close does nothing, so the release count stays at 1.
  line.closeSerialLine();
  EXPECT_EQ(device.closeCalls, 1);
}

TEST_F(SerialLineTest, TransmitQueueThatNeverDrainsHoldsTheCloseOnlyForASecond) {
  openPortOne();
  device.stuckTransmitBytes = 7;
  EXPECT_EQ(errorOf([&] { line.closeSerialLine(); }), 0);
  // Bytes still stuck after 19 ticks, 1045 ms, are given up. The close still reports success,
  // drops the lines and releases the port.
  EXPECT_EQ(clock.now(), 19u);
  EXPECT_FALSE(device.isOpen);
  EXPECT_EQ(device.controlLines, 0u);
}

}  // namespace
}  // namespace mevrak
