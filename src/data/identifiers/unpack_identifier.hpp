// Turns entry a of an identifier store back into text.  The store is the
// `keys` array that AIPACK fills (data/identifiers/identifier_codes.hpp), read with its mode M and
// its number of identifiers R:
//   M = 1   position a holds the identifier itself;
//   M = 2   positions 2a-1 and 2a hold the digits before the last 18 and the
//           last 18 digits of a long whole-number identifier;
//   M >= 3  position a holds a descriptor D = 128 w + nw, and the nw words
//           of four characters, a byte each, lie at M + w + 1 ... M + w + nw.
// A plain function: no state, no messages, no failure, and no allocation:
// reports call it once per animal.
// Holds UNPACK_IDENTIFIER.
#pragma once

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "core/base/kinds.hpp"

namespace miv {

inline constexpr std::size_t UNPACKED_IDENTIFIER_LENGTH = 256;

// The 256 characters of an unpacked identifier, blank after its significant
// length.
struct UNPACKED_IDENTIFIER {
  std::array<char, UNPACKED_IDENTIFIER_LENGTH> chars;
  i8 length = 0;
  // All 256 characters.
  std::string_view text() const noexcept { return {chars.data(), chars.size()}; }
  // The first `length` characters.
  std::string_view significant() const noexcept {
    return text().substr(0, static_cast<std::size_t>(std::clamp<i8>(length, 0, UNPACKED_IDENTIFIER_LENGTH)));
  }
};

// The text, blank after its significant length, which is also returned in
// `length`:
//   a > R    "Extra_" and a - M, cut at its length 10;
//   a < 1    "0", length 4;
//   M = 1    the value right-justified in 12 characters (twelve asterisks
//            when it does not fit), length 12;
//   M = 2    the number right-justified in 16 characters, length 16 (a number
//            of more digits is written whole, its length that of the digits);
//   M >= 3   four characters per word, codes below 33 in the last three
//            places of a word shown as blanks, length 4 nw.
UNPACKED_IDENTIFIER UNPACK_IDENTIFIER(std::span<const i8> store, i8 a, i8 M, i8 R, i8& length);

}  // namespace miv
