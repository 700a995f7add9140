/*
 * Runs the probe against a scripted serial device on a fake clock, then compares the kind, the
 * error number and the bytes that were written.
 */
#include "find/instrument_probe.h"

#include <gtest/gtest.h>

#include "core/fake_tick_clock.h"
#include "core/numbered_error.h"
#include "link/fake_serial_device.h"
#include "link/serial_line.h"

namespace mevrak {
namespace {

TEST(InstrumentProbeTest, AskesOnceAndTellsAnInstrumentFromOtherAnswersAndSilence) {
  struct Case {
    const char* reply;
    ProbeResult::Kind kind;
  };
  for (Case c :
       {Case{"TEKTRONIX,THS 720P,0,CF:91.1CT\r", ProbeResult::Kind::instrument},
        Case{"FLUKE,45,0\r", ProbeResult::Kind::otherAnswer}, Case{"", ProbeResult::Kind::noAnswer}}) {
    SCOPED_TRACE(c.reply);
    FakeTickClock clock;
    FakeSerialDevice device(clock);
    // The bytes arrive at tick 3. The last case has no carriage return to end a line, so its read
    // fails.
    device.bytesAt(3, c.reply);
    ProbeResult result = probeInstrument(device, clock);
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(device.writtenBytes(), "*IDN?\r\n") << "the one query and nothing else";
    EXPECT_FALSE(device.isOpen) << "the port is given back";
    if (c.kind == ProbeResult::Kind::noAnswer) {
      EXPECT_EQ(result.error, error::deviceIoError);
      // The clock is read after the whole probe, so the 50 ticks leave room for steps outside the
      // read.
      EXPECT_LE(clock.now(), kReplyLimitTicks + 50) << "it gives up within the reply bound";
    }
  }
}

TEST(InstrumentProbeTest, ADeviceThatCannotBeHadIsNotWrittenTo) {
  FakeTickClock clock;
  FakeSerialDevice device(clock);
  device.openFailure = error::permissionDenied;
  ProbeResult result = probeInstrument(device, clock);
  EXPECT_EQ(result.kind, ProbeResult::Kind::notOpened);
  EXPECT_EQ(result.error, error::permissionDenied);
  // A failed open returns before the query is sent.
  EXPECT_EQ(device.writtenBytes(), "");
}

}  // namespace
}  // namespace mevrak
