// Constraint codes of the variance parameters and the letters that show them.
//
//   code   <= 0  1  2  3  4  5  6  7  >= 8
//   letter  .    P  Z  U  F  C  S  B  H
// Holds CONSTRAINT_CODE_TO_LETTER, CONSTRAINT_LETTER_TO_CODE.
#pragma once

#include <string_view>

#include "core/base/kinds.hpp"

namespace miv {

// The letter of a constraint code: the character at position
// max(0, min(code, 8)) of ".PZUFCSBH".  Every code has one.
char CONSTRAINT_CODE_TO_LETTER(i8 code) noexcept;

// The code of a constraint letter: only the first character of the text
// counts, and only the upper-case letters P Z U F C S B H (1 to 8); anything
// else, an empty text included, gives 0.  Records nothing.
i8 CONSTRAINT_LETTER_TO_CODE(std::string_view text) noexcept;

}  // namespace miv
