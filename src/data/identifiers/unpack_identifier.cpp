// Holds UNPACK_IDENTIFIER (declared in data/identifiers/unpack_identifier.hpp).

#include "data/identifiers/unpack_identifier.hpp"

#include <charconv>
#include <cstring>

namespace miv {

namespace {

// The decimal digits of v at p (at most 20 characters); returns their count.
std::size_t put_number(char* p, i8 v) { return static_cast<std::size_t>(std::to_chars(p, p + 20, v).ptr - p); }

}  // namespace

// The range tests come first, whatever the mode, so an entry above R or below 1 is named without
// reading the store.
UNPACKED_IDENTIFIER UNPACK_IDENTIFIER(std::span<const i8> store, i8 a, i8 M, i8 R, i8& length) {
  UNPACKED_IDENTIFIER u;
  u.chars.fill(' ');
  char* const text = u.chars.data();
  // Positions count from 1, and one outside the store reads as 0, so a store shorter than its
  // descriptors say yields zero words instead of a read past its end.
  auto word = [&](i8 p) -> i8 {
    return p >= 1 && p <= static_cast<i8>(store.size()) ? store[static_cast<std::size_t>(p - 1)] : 0;
  };
  if (a > R) {
    char digits[24];
    const std::size_t n = put_number(digits, a - M);
    std::memcpy(text, "Extra_", 6);
    std::memcpy(text + 6, digits, std::min<std::size_t>(n, 4));  // cut at the length 10
    length = 10;
  } else if (a < 1) {
    text[0] = '0';
    length = 4;
  } else if (M == 1) {
    char digits[24];
    const std::size_t n = put_number(digits, word(a));
    if (n > 12) std::memset(text, '*', 12);
    else std::memcpy(text + 12 - n, digits, n);
    length = 12;
  } else if (M == 2) {
    // The high word holds the digits before the last 18.
    char digits[48];
    // With high 12 and low 345 the text is "12", fifteen zeros and "345": the low word lost its
    // leading zeros as a number, and without them the digits would shift.
    const i8 high = word(2 * a - 1);
    std::size_t n = 0;
    if (high != 0) {
      n = put_number(digits, high);
      char low[24];
      const std::size_t m = put_number(low, word(2 * a));
      std::memset(digits + n, '0', 18 - m);
      std::memcpy(digits + n + 18 - m, low, m);
      n += 18;
    } else {
      n = put_number(digits, word(2 * a));
    }
    // Five digits start at 11 and end at 16; twenty start at 0 and give length 20.
    const std::size_t start = n < 16 ? 16 - n : 0;
    std::memcpy(text + start, digits, n);
    length = static_cast<i8>(start + n);
  } else {
    const i8 d = word(a);
    // At most 64 words fill the 256 characters.
    const i8 nw = d < 0 ? 0 : std::min<i8>(d % 128, 64);
    // D = 261 gives nw = 5 and w = 2, so the words lie at M + 3 ... M + 7.
    const i8 w = d / 128;
    for (i8 k = 1; k <= nw; ++k) {
      const i8 packed = word(M + w + k);
      char* const c = text + 4 * (k - 1);
      c[0] = static_cast<char>((packed >> 24) & 255);
      for (int j = 1; j < 4; ++j) {
        const i8 ch = (packed >> (8 * (3 - j))) & 255;
        c[j] = ch < 33 ? ' ' : static_cast<char>(ch);
      }
    }
    length = 4 * nw;
  }
  u.length = length;
  return u;
}

}  // namespace miv
