// Any text read as a number gives a value or a numbered error; the value's texts in plain, list and picture
// form are made without failing, and a Real64 or Real32 number text read back gives the value to within its
// digits.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "core/numbered_error.h"
#include "fuzz/fuzz_check.h"
#include "text/number_format.h"

namespace {

bool isReadingError(int number) {
  return number == mevrak::error::overflow || number == mevrak::error::typeMismatch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mevrak;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  double value;
  try {
    value = textToNumber(text);
  } catch (const NumberedError& failure) {
    check(isReadingError(failure.number()));
    return 0;
  }
  check(std::isfinite(value));

  // A number text read back is the value to within its digits. Just below a power of ten the digits are finer
  // than the steps of the binary number, so the value read back may be the neighbour whose text stands on the
  // other side of that power; its own text then reads back to itself.
  std::string plain = numberText(value, NumberKind::Real64);
  double again = textToNumber(plain);
  check(again == value || std::fabs(again - value) <= std::fabs(value) * 1e-15);
  std::string plainAgain = numberText(again, NumberKind::Real64);
  check(plainAgain == plain || textToNumber(plainAgain) == again);
  (void)listNumber(value, NumberKind::Real64);

  try {
    float single = toReal32(value);
    std::string singleText = numberText(single, NumberKind::Real32);
    float singleAgain = toReal32(textToNumber(singleText));
    if (std::fabs(single) >= std::numeric_limits<float>::min()) {
      check(std::fabs(singleAgain - single) <= std::fabs(single) * 1e-6f);
    }
    std::string singleTextAgain = numberText(singleAgain, NumberKind::Real32);
    check(singleTextAgain == singleText || toReal32(textToNumber(singleTextAgain)) == singleAgain);
    (void)pictureText("####.####", single, NumberKind::Real32);
  } catch (const NumberedError& failure) {
    check(failure.number() == error::overflow);
  }
  return 0;
}
