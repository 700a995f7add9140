#include "platform/clocks/system_wall_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace mevrak {
namespace {

/// The local time zone set to `zone` while it lives.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* earlier = std::getenv("TZ")) earlier_ = earlier;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (earlier_) {
      ::setenv("TZ", earlier_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> earlier_;
};

TEST(SystemWallClockTest, OffsetFromUtcAndMillisecondsBesideTheHundredths) {
  struct Case {
    const char* zone;  // POSIX TZ: the offset is that of UTC from local time
    int utcOffsetSeconds;
  };
  for (Case c :
       {Case{"UTC0", 0}, Case{"ABC+03:30", -(3 * 3600 + 30 * 60)}, Case{"XYZ-05:45", 5 * 3600 + 45 * 60}}) {
    SCOPED_TRACE(c.zone);
    TimeZone zone(c.zone);
    LocalTime time = SystemWallClock().now();
    EXPECT_EQ(time.utcOffsetSeconds, c.utcOffsetSeconds);
    EXPECT_GE(time.milliseconds, 0);
    EXPECT_LT(time.milliseconds, 1000);
    EXPECT_EQ(time.hundredths, time.milliseconds / 10) << "one reading of the clock gives both";
  }
}

}  // namespace
}  // namespace mevrak
