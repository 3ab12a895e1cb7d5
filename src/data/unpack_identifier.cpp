/*
 * Turns identifier a of a 1-based word store into blank-padded text and sets its used length, with
 * M choosing the layout: plain integers for 1, integer pairs for 2, otherwise packed characters
 * found through an index word.
 */
#include "data/unpack_identifier.hpp"

#include <algorithm>

#include "core/text/value_to_text.hpp"

namespace miv {

std::string UNPACK_IDENTIFIER(std::span<const i8> store, i8 a, i8 M, i8 R, i8& length) {
  std::string text(UNPACKED_IDENTIFIER_LENGTH, ' ');
  auto word = [&](i8 p) -> i8 {
    return p >= 1 && p <= static_cast<i8>(store.size()) ? store[static_cast<std::size_t>(p - 1)] : 0;
  };
  auto put = [&](const std::string& s) { text.replace(0, s.size(), s); };
  if (a > R) {
    put("Extra_" + INTEGER_I8B_TO_STRING(a - M));
    length = 10;
  } else if (a < 1) {
    put("0");
    length = 4;
  } else if (M == 1) {
    std::string v = INTEGER_I8B_TO_STRING(word(a), 12);
    if (v.size() > 12) v.assign(12, '*');
    put(v);
    length = 12;
  } else if (M == 2) {
    const i8 high = word(2 * a - 1);
    const i8 low = word(2 * a);
    std::string v = INTEGER_I8B_TO_STRING(low);
    // The pair stands for high * 10^18 + low, so low is zero-filled to 18 digits: 12 and 345 give
    // 12, fifteen zeros, 345.
    if (high != 0) v = INTEGER_I8B_TO_STRING(high) + std::string(18 - v.size(), '0') + v;
    if (v.size() < 16) v.insert(0, 16 - v.size(), ' ');
    put(v);
    length = static_cast<i8>(v.size());
  } else {
    // d holds 128 times the word offset plus the word count: 258 gives w = 2 and nw = 2, so words
    // M + 3 and M + 4 are read.
    const i8 d = word(a);
    // At most 64 words fill the 256 characters.
    const i8 nw = d < 0 ? 0 : std::min<i8>(d % 128, 64);
    const i8 w = d / 128;
    for (i8 k = 1; k <= nw; ++k) {
      const i8 packed = word(M + w + k);
      const i8 c[4] = {(packed >> 24) & 255, (packed >> 16) & 255, (packed >> 8) & 255, packed & 255};
      for (int j = 0; j < 4; ++j) {
        const i8 ch = (j > 0 && c[j] < 33) ? 32 : c[j];
        text[static_cast<std::size_t>(4 * (k - 1) + j)] = static_cast<char>(ch);
      }
    }
    length = 4 * nw;
  }
  return text;
}

}  // namespace miv
