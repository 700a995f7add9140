/*
 * Runs settings replies through dmmFunctionOf and its answer through unitOfFunction, covering
 * short and long forms, mixed case, quotes and replies without a usable function.
 */
#include "results/dmm_unit.h"

#include <gtest/gtest.h>

namespace mevrak {
namespace {

TEST(DmmUnitTest, SettingsReplyGivesTheFunctionAndItsUnit) {
  struct Case {
    const char* settings;
    // The spelling as it stands in the reply, with its case and quotes, since only the unit lookup
    // normalises them.
    std::optional<std::string> function;
    std::optional<std::string_view> unit;
  };
  const Case cases[] = {
      {":DMM:FUNCTION DCV;RANGE AUTO", "DCV", "V"},
      {":DMM:FUNC ACV;RANG AUTO", "ACV", "V"},
      {":DMM:FUNCTION DCVOLTS;RANGE AUTO", "DCVOLTS", "V"},
      {":DMM:FUNCTION ACVolts", "ACVolts", "V"},
      {":dmm:function ohms;range auto", "ohms", "\u03a9"},
      {":DMM:FUNCTION OHM;RANGE 400", "OHM", "\u03a9"},
      {":DMM:FUNCTION CONTINUITY", "CONTINUITY", "\u03a9"},
      {":DMM:FUNC CONT", "CONT", "\u03a9"},
      {":DMM:FUNCTION DIODE;RANGE AUTO", "DIODE", "V"},
      {":DMM:FUNC DIOD", "DIOD", "V"},
      {":DMM:FUNCTION DCAMPS", "DCAMPS", "A"},
      {":DMM:FUNC ACA", "ACA", "A"},
      {"FUNCTION DCV", "DCV", "V"},
      {":DMM:FUNCTION \"DCV\"", "\"DCV\"", "V"},
      // A function this table does not know, and replies that name none.
      {":DMM:FUNCTION HZ;RANGE AUTO", "HZ", std::nullopt},
      {":DMM:FUNCTION DCVX", "DCVX", std::nullopt},
      {":DMM:RANGE AUTO", std::nullopt, std::nullopt},
      {":DMM:MYFUNC DCV", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    std::optional<std::string> function = dmmFunctionOf(c.settings);
    EXPECT_EQ(function, c.function);
    // The lookup is skipped when there is no function, as in runUnit, so a row with no function
    // has to expect no unit either.
    EXPECT_EQ(function ? unitOfFunction(*function) : std::nullopt, c.unit);
  }
}

}  // namespace
}  // namespace mevrak
