/*
 * Plays the loss and return of a port on a fake device and a fake clock, and checks the tick at
 * which the return is decided and what was written by then. The fixture opens the line, loses it
 * at tick 10 and begins the return; a test then scripts the port, and `runUntil` steps the clock
 * tick by tick. Expected ticks are counted from the grid of tries: 10 + 18 = 28, then 46, 64 and
 * so on.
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

/// A line open from tick 0, unplugged at tick 10 and let go there; the return begins then.
class LineReturnTest : public ::testing::Test {
 protected:
  LineReturnTest() {
    device.answer("*IDN?", {{kIdentity + "\r"}});
    device.unplugAt(10);
    EXPECT_EQ(errorOf([&] { line.openSerialLine(1); }), 0);
    // The clock must reach the unplug tick before the loss shows, and the device must be given
    // back before `begin`, which counts its first try from the current tick.
    clock.advanceTo(10);
    EXPECT_TRUE(line.deviceLost());
    line.releaseLostDevice();
    lineReturn.begin(kIdentity);
    // The device has recorded the open above as well; `tries` skips that many entries.
    openedBefore = device.openCalls;
  }

  struct Outcome {
    LineReturn::Progress progress = LineReturn::Progress::away;
    std::uint64_t tick = 0;
  };
  /// Advances once a tick until the return is decided or tick `last`; every `advance` returns within the tick
  /// it began in.
  Outcome runUntil(std::uint64_t last) {
    // The result is read before the clock moves on, so a decision made at tick 28 is reported as
    // 28.
    for (; clock.now() <= last; clock.advance()) {
      std::uint64_t before = clock.now();
      LineReturn::Progress progress = lineReturn.advance();
      EXPECT_EQ(clock.now(), before) << "advance waited";
      if (progress != LineReturn::Progress::away) return {progress, clock.now()};
      EXPECT_GT(lineReturn.nextTick(), before) << "asks to be woken later, never now";
    }
    return {LineReturn::Progress::away, last};
  }
  /// The ticks of the tries to open the port again.
  std::vector<std::uint64_t> tries() const {
    return {device.openTicks.begin() + openedBefore, device.openTicks.end()};
  }

  // The order of declaration matters: each object refers to those above it, and destruction runs
  // backwards, so the line can still close its device.
  FakeTickClock clock;
  FakeSerialDevice device{clock};
  SerialLine line{device, clock};
  LineReturn lineReturn{line, clock};
  int openedBefore = 0;
};

// The port is back at 50, between two tries, so it is found only at the next one on the grid, 64.
TEST_F(LineReturnTest, TriesAboutOnceASecondWithoutASayingUntilThePortOpensThenAsksWhoItIs) {
  EXPECT_EQ(lineReturn.nextTick(), 10 + kReopenTicks);
  device.plugInAt(50);
  Outcome outcome = runUntil(200);
  EXPECT_EQ(outcome.progress, LineReturn::Progress::back);
  EXPECT_EQ(tries(), (std::vector<std::uint64_t>{28, 46, 64}));
  EXPECT_EQ(device.quietOpenCalls, 3) << "a port that is not there yet is no news";
  EXPECT_EQ(outcome.tick, 64u) << "the answer comes as the question has left";
  EXPECT_EQ(device.writtenBytes(), "*IDN?\r\n:HEADER 0\r\n");
  EXPECT_EQ(device.written.front().tick, 64u);
  EXPECT_EQ(device.controlLines, kControlLines);
  EXPECT_EQ(device.openedWith.portNumber, 1) << "the settings the line was open with";
  EXPECT_TRUE(line.isOpen());
  EXPECT_TRUE(line.inStep());
}

/// Every `kReopenTicks` from `first` up to `last`.
std::vector<std::uint64_t> triesFrom(std::uint64_t first, std::uint64_t last) {
  std::vector<std::uint64_t> ticks;
  for (std::uint64_t tick = first; tick <= last; tick += kReopenTicks) ticks.push_back(tick);
  return ticks;
}

std::string repeated(const std::string& text, std::size_t times) {
  std::string all;
  for (std::size_t i = 0; i < times; ++i) all += text;
  return all;
}

/// The port is back at 28; no answer for 10 s from there ends the check at the try that fails on or past it.
constexpr std::uint64_t kLastTryOfTheCheck = 28 + 10 * kReopenTicks;
// The question sent at 28 + 180 = 208 is still inside the check, so it gets its 17 ticks and fails
// at 225.
constexpr std::uint64_t kCheckEnds = kLastTryOfTheCheck + kIdentityAnswerTicks;
// 225 - 28 = 197 ticks reach the end of the check, 208 - 28 = 180 do not. A change of tick length
// or try spacing that makes ten repeats the wrong number stops the build here.
static_assert(kCheckEnds - 28 >= kIdentityCheckTicks && kLastTryOfTheCheck - 28 < kIdentityCheckTicks);

struct ReturnCase {
  const char* name;
  std::function<void(FakeSerialDevice&)> script;
  LineReturn::Progress progress;
  std::uint64_t tick;
  std::string answered;
  std::string written;
  /// The ticks at which the port was opened again; an answer that failed is asked again on the port as it is.
  std::vector<std::uint64_t> opens;
};

class LineReturnCaseTest : public LineReturnTest, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(LineReturnCaseTest, EachTryEndsAsWhatIsThereDecides) {
  const ReturnCase& each = GetParam();
  // Back before the first try at 28. The script runs afterwards, so a case can still take the port
  // away or change its lines.
  device.plugInAt(20);
  each.script(device);
  Outcome outcome = runUntil(400);
  EXPECT_EQ(outcome.progress, each.progress);
  EXPECT_EQ(outcome.tick, each.tick);
  EXPECT_EQ(lineReturn.answered(), each.answered);
  EXPECT_EQ(device.writtenBytes(), each.written);
  EXPECT_EQ(tries(), each.opens);
  if (each.progress == LineReturn::Progress::away || each.progress == LineReturn::Progress::noAnswer) {
    EXPECT_FALSE(device.isOpen) << "a try given up gives the port back";
  }
}

const std::string kAsked = "*IDN?\r\n";
// ":HEADER 0" follows only the question that the run's own identity answered, so the bytes written
// show which try succeeded.
const std::string kBack = "*IDN?\r\n:HEADER 0\r\n";

INSTANTIATE_TEST_SUITE_P(
    Tries, LineReturnCaseTest,
    ::testing::Values(
        ReturnCase{
            "theSameInstrument", [](FakeSerialDevice&) {}, LineReturn::Progress::back, 28, "", kBack, {28}},
        ReturnCase{"anotherAnsweringTwice",
                   [](FakeSerialDevice& device) {
                     // The strange identity is only noted at 28; hearing the same one again at 46
                     // decides.
                     device.answer("*IDN?", {{"TEKTRONIX,THS 730A\r"}, {"TEKTRONIX,THS 730A\r"}});
                   },
                   LineReturn::Progress::anotherInstrument,
                   46,
                   "TEKTRONIX,THS 730A",
                   kAsked + kAsked,
                   {28}},
        ReturnCase{"anotherOnceThenTheInstrument",
                   [](FakeSerialDevice& device) {
                     device.answer("*IDN?", {{"TEKTRONIX,THS 730A\r"}, {kIdentity + "\r"}});
                   },
                   LineReturn::Progress::back,
                   46,
                   "",
                   kAsked + kBack,
                   {28}},
        ReturnCase{"garbledThenTheInstrument",
                   [](FakeSerialDevice& device) {
                     // The hex escape ends at the R, which is no hex digit, so the garbled byte is
                     // 0x95 alone.
                     device.answer("*IDN?", {{"TEK\x95RONIX,TH\r"}, {kIdentity + "\r"}});
                   },
                   LineReturn::Progress::back,
                   46,
                   "",
                   kAsked + kBack,
                   {28}},
        ReturnCase{"missingThenTheInstrument",
                   [](FakeSerialDevice& device) {
                     // With nothing coming back, the question of 28 runs out its 17 ticks, to 45,
                     // and the next goes out at 46.
                     device.answer("*IDN?", {{""}, {kIdentity + "\r"}});
                   },
                   LineReturn::Progress::back,
                   46,
                   "",
                   kAsked + kBack,
                   {28}},
        ReturnCase{"damagedOnTheLineThenTheInstrument",
                   [](FakeSerialDevice& device) {
                     // Each answer takes 5 ticks. The line error at 30 spoils the first try before
                     // its answer is due at 33; the question repeated at 46 is answered at 51.
                     device.answer("*IDN?", {{kIdentity + "\r", 5}, {kIdentity + "\r", 5}});
                     device.lineErrorAt(30);
                   },
                   LineReturn::Progress::back,
                   51,
                   "",
                   kAsked + kBack,
                   {28}},
        ReturnCase{"noneAnswersForTenSeconds",
                   [](FakeSerialDevice& device) { device.answer("*IDN?", {}); },
                   LineReturn::Progress::noAnswer,
                   kCheckEnds,
                   "",
                   repeated(kAsked, 11),
                   {28}},
        ReturnCase{"aDifferentGarbleEachTimeIsNoAnswer",
                   [](FakeSerialDevice& device) {
                     // Twelve answers, no two alike, for the questions at 28, 46 and on to 226.
                     // The one at 208 fails 180 ticks into the check, too early to end it.
                     std::vector<FakeSerialDevice::Answer> answers;
                     for (int each = 0; each < 12; ++each)
                       answers.push_back({"TEK" + std::to_string(each) + "\r"});
                     device.answer("*IDN?", answers);
                   },
                   LineReturn::Progress::noAnswer,
                   // Each answer comes at once: the first try past the 10 s fails it.
                   kLastTryOfTheCheck + kReopenTicks,
                   "",
                   repeated(kAsked, 12),
                   {28}},
        ReturnCase{"goneAgainTheNextReturnIsCheckedAfresh",
                   [](FakeSerialDevice& device) {
                     // Asked at 28, 46, 64 and 82, then the port goes. The opens at 100, 118 and
                     // 136 fail; from the one at 154 the ten seconds start over, with 11 more
                     // questions, the last at 334.
                     device.answer("*IDN?", {});
                     device.unplugAt(90);
                     device.plugInAt(150);
                   },
                   LineReturn::Progress::noAnswer,
                   154 + 10 * kReopenTicks + kIdentityAnswerTicks,
                   "",
                   repeated(kAsked, 4 + 11),
                   {28, 100, 118, 136, 154}},
        ReturnCase{"dsrLowForTheOpenWaitIsNoAnswerAndTheTriesGoOn",
                   [](FakeSerialDevice& device) {
                     // DSR is low at 28, so nothing is asked. The wait for it takes the place of
                     // the tries at 46 and 64, and the lines that rise at 80 are met by the open
                     // at 82.
                     device.modemLinesAt(20, 0);
                     device.modemLinesAt(80, kBothHigh);
                   },
                   LineReturn::Progress::back,
                   82,
                   "",
                   kBack,
                   {28, 82}},
        ReturnCase{"lostAgainWhileTheAnswerIsAwaited",
                   [](FakeSerialDevice& device) {
                     // The hang-up falls between the question at 28 and the end of its wait at 45.
                     // Opens go on along the grid up to 388, but none gets as far as a second
                     // question.
                     device.answer("*IDN?", {});
                     device.hangUpAt(40);
                   },
                   LineReturn::Progress::away, 400, "", kAsked, triesFrom(28, 400)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mevrak
