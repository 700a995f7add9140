// Any byte stream from the instrument, split anywhere in time, with line errors and hang-ups, gives reply
// lines by the line rule or a numbered error, and no read outlasts the reply bound.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/fake_tick_clock.h"
#include "core/numbered_error.h"
#include "fuzz/fuzz_check.h"
#include "link/fake_serial_device.h"
#include "link/serial_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mevrak;
  FakeTickClock clock;
  FakeSerialDevice device(clock);
  // The script: a control byte, then its payload. Low two bits: 0 bytes (count in the high bits, then that
  // many bytes), 1 a pause of ticks, 2 a line error, 3 a hang-up.
  std::uint64_t tick = 1;
  std::string delivered;
  bool marks = false;
  for (std::size_t i = 0; i < size;) {
    std::uint8_t control = data[i++];
    int count = control >> 2;
    switch (control & 3) {
      case 0: {
        std::string bytes;
        for (int k = 0; k < count && i < size; ++k) bytes.push_back(static_cast<char>(data[i++]));
        device.bytesAt(tick, bytes);
        delivered += bytes;
        break;
      }
      case 1:
        tick += static_cast<std::uint64_t>(count) * 3;
        break;
      case 2:
        device.lineErrorAt(tick);
        marks = true;
        break;
      case 3:
        device.hangUpAt(tick);
        marks = true;
        break;
    }
  }

  SerialLine line(device, clock);
  line.openSerialLine(SerialSettings{});
  std::vector<std::string> replies;
  for (int reads = 0; reads < 64; ++reads) {
    std::uint64_t start = clock.now();
    try {
      std::string reply = line.readReply();
      check(reply.find('\0') == std::string::npos);
      for (std::size_t k = 0; k < reply.size(); ++k) {
        if (reply[k] == '\r') check(k > 0 && reply[k - 1] == '\n');
      }
      replies.push_back(reply);
    } catch (const NumberedError& failure) {
      int number = failure.number();
      check(number == error::deviceIoError || number == error::commBufferOverflow);
      // Bytes that found the receive queue full are gone.
      if (number == error::commBufferOverflow) marks = true;
    }
    check(clock.now() - start <= kReplyLimitTicks + 1);
  }
  if (!marks) {
    // Without marks or an overflow each reply is a line of the delivered bytes (NULs dropped), in order; a
    // read that timed out lost only its own part.
    std::string withoutNul;
    for (char c : delivered) {
      if (c != '\0') withoutNul.push_back(c);
    }
    std::size_t position = 0;
    for (const std::string& reply : replies) {
      std::size_t found = withoutNul.find(reply + '\r', position);
      check(found != std::string::npos);
      position = found + reply.size() + 1;
    }
  }
  return 0;
}
