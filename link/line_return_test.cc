/*
 * Plays a port that is unplugged and may come back, and checks that `LineReturn` tries it on a
 * fixed grid of ticks without moving the clock itself. The fixture loses the line at tick 10, so
 * the first try is due at 10 + 18 = 28. A test scripts what the far end does from there and calls
 * `runUntil`, which steps the clock until the progress is no longer `away`. The outcome is then
 * compared with the ticks of the tries and the bytes written.
 */
#include "link/line_return.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/test_kit.h"
#include "link/fake_serial_device.h"
#include "link/serial_line.h"

namespace mevrak {
namespace {

constexpr unsigned kBothHigh = modem_line::dataSetReady | modem_line::clearToSend;
constexpr unsigned kControlLines = modem_line::dataTerminalReady | modem_line::requestToSend;
const std::string kIdentity = "TEKTRONIX,THS 720P,0,CF:91.1CT FV:v1.00 DMM:v1.05";

/// A line open from tick 0, unplugged at tick 10 and let go there; the
/// return begins then.
class LineReturnTest : public ::testing::Test {
 protected:
  // The device must be lost and released before `begin`, which counts the first try from the
  // current tick. `openedBefore` is taken last so that `tries` leaves out the open at tick 0.
  LineReturnTest() {
    device.answer("*IDN?", {{kIdentity + "\r"}});
    device.unplugAt(10);
    EXPECT_EQ(errorOf([&] { line.openSerialLine(1); }), 0);
    clock.advanceTo(10);
    EXPECT_TRUE(line.deviceLost());
    line.releaseLostDevice();
    lineReturn.begin(kIdentity);
    openedBefore = device.openCalls;
  }

  struct Outcome {
    LineReturn::Progress progress = LineReturn::Progress::away;
    std::uint64_t tick = 0;
  };
  /// Advances once a tick until the return is decided or tick `last`; every
  /// `advance` returns within the tick it began in.
  Outcome runUntil(std::uint64_t last) {
    // Calling `advance` on every tick, rather than only at `nextTick`, also shows that a call
    // before the due tick starts no try.
    for (; clock.now() <= last; clock.advance()) {
      std::uint64_t before = clock.now();
      LineReturn::Progress progress = lineReturn.advance();
      EXPECT_EQ(clock.now(), before) << "advance waited";
      if (progress != LineReturn::Progress::away) return {progress, clock.now()};
      EXPECT_GT(lineReturn.nextTick(), before) << "asks to be woken later, never now";
    }
    // The clock has gone one past `last` by now, so the bound itself is reported.
    return {LineReturn::Progress::away, last};
  }
  /// The ticks of the tries to open the port again.
  std::vector<std::uint64_t> tries() const {
    return {device.openTicks.begin() + openedBefore, device.openTicks.end()};
  }

  // The order of these members matters: each later one is built from earlier ones, and the
  // device's destructor still uses the clock.
  FakeTickClock clock;
  FakeSerialDevice device{clock};
  SerialLine line{device, clock};
  LineReturn lineReturn{line, clock};
  int openedBefore = 0;
};

TEST_F(LineReturnTest, TriesAboutOnceASecondWithoutASayingUntilThePortOpensThenAsksWhoItIs) {
  EXPECT_EQ(lineReturn.nextTick(), 10 + kReopenTicks);
  // Falls between two tries: 28 and 46 find no device, and the port is opened at the next grid
  // tick, 64, not at 50.
  device.plugInAt(50);
  Outcome outcome = runUntil(200);
  EXPECT_EQ(outcome.progress, LineReturn::Progress::back);
  EXPECT_EQ(tries(), (std::vector<std::uint64_t>{28, 46, 64}));
  EXPECT_EQ(device.quietOpenCalls, 3) << "a port that is not there yet is no news";
  // One `advance` goes from the open through DSR and the question to the answer, as the scripted
  // reply has no delay.
  EXPECT_EQ(outcome.tick, 64u) << "the answer comes as the question has left";
  EXPECT_EQ(device.writtenBytes(), "*IDN?\r\n:HEADER 0\r\n");
  EXPECT_EQ(device.written.front().tick, 64u);
  EXPECT_EQ(device.controlLines, kControlLines);
  EXPECT_EQ(device.openedWith.portNumber, 1) << "the settings the line was open with";
  EXPECT_TRUE(line.isOpen());
  EXPECT_TRUE(line.inStep());
}

struct ReturnCase {
  // Becomes part of the GoogleTest name, so it must be made of letters and digits and differ from
  // case to case.
  const char* name;
  // Runs after the fixture has set its own script; a new `answer` for "*IDN?" takes the place of
  // the one set there.
  std::function<void(FakeSerialDevice&)> script;
  LineReturn::Progress progress;
  std::uint64_t tick;
  std::string answered;
  std::string written;
  std::vector<std::uint64_t> tries;
};

class LineReturnCaseTest : public LineReturnTest, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(LineReturnCaseTest, EachTryEndsAsWhatIsThereDecides) {
  const ReturnCase& each = GetParam();
  // The device is back before the first try at 28, so the cases differ only in what happens around
  // and after that try.
  device.plugInAt(20);
  each.script(device);
  Outcome outcome = runUntil(200);
  EXPECT_EQ(outcome.progress, each.progress);
  EXPECT_EQ(outcome.tick, each.tick);
  EXPECT_EQ(lineReturn.answered(), each.answered);
  EXPECT_EQ(device.writtenBytes(), each.written);
  EXPECT_EQ(tries(), each.tries);
  if (each.progress == LineReturn::Progress::away) {
    EXPECT_FALSE(device.isOpen) << "a try given up gives the port back";
  }
}

INSTANTIATE_TEST_SUITE_P(Tries, LineReturnCaseTest,
                         ::testing::Values(ReturnCase{"theSameInstrument",
                                                      [](FakeSerialDevice&) {},
                                                      LineReturn::Progress::back,
                                                      28,
                                                      kIdentity,
                                                      "*IDN?\r\n:HEADER 0\r\n",
                                                      {28}},
                                           ReturnCase{"another",
                                                      [](FakeSerialDevice& device) {
                                                        device.answer("*IDN?", {{"TEKTRONIX,THS 730A\r"}});
                                                      },
                                                      LineReturn::Progress::another,
                                                      28,
                                                      "TEKTRONIX,THS 730A",
                                                      "*IDN?\r\n",
                                                      {28}},
                                           ReturnCase{
                                               "noneAnswersWithinTheReplyBound",
                                               [](FakeSerialDevice& device) { device.answer("*IDN?", {}); },
                                               LineReturn::Progress::another,
                                               28 + kReplyLimitTicks,
                                               "",
                                               "*IDN?\r\n",
                                               {28}},
                                           ReturnCase{"dsrLowForTheOpenWaitIsNoAnswerAndTheTriesGoOn",
                                                      [](FakeSerialDevice& device) {
                                                        // DSR is low at the try of 28, and by the time the
                                                        // open wait runs out the grid ticks 46 and 64 have
                                                        // gone by, so the next try is 82. DSR rising at 80
                                                        // changes nothing until then, as no try is under
                                                        // way.
                                                        device.modemLinesAt(20, 0);
                                                        device.modemLinesAt(80, kBothHigh);
                                                      },
                                                      LineReturn::Progress::back,
                                                      82,
                                                      kIdentity,
                                                      "*IDN?\r\n:HEADER 0\r\n",
                                                      {28, 82}},
                                           ReturnCase{"lostAgainWhileTheAnswerIsAwaited",
                                                      [](FakeSerialDevice& device) {
                                                        device.answer("*IDN?", {});
                                                        // The loss at 40 ends the try of 28, and the grid
                                                        // goes on at 46. No fresh device is plugged in
                                                        // afterwards, so no later try gets as far as a
                                                        // question: one "*IDN?" in all, and 190 is the last
                                                        // try before the bound of 200.
                                                        device.hangUpAt(40);
                                                      },
                                                      LineReturn::Progress::away,
                                                      200,
                                                      "",
                                                      "*IDN?\r\n",
                                                      {28, 46, 64, 82, 100, 118, 136, 154, 172, 190}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mevrak
