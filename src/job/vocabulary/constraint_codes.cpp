// Holds CONSTRAINT_CODE_TO_LETTER, CONSTRAINT_LETTER_TO_CODE.

#include "job/vocabulary/constraint_codes.hpp"

#include <algorithm>
#include <string_view>

namespace miv {

char CONSTRAINT_CODE_TO_LETTER(i8 code) noexcept {
  static constexpr std::string_view letters = ".PZUFCSBH";
  // The leading dot puts each letter at the index of its code; the clamp turns -4 into 0 and 12
  // into 8, the H.
  return letters[static_cast<std::size_t>(std::clamp<i8>(code, 0, 8))];
}

i8 CONSTRAINT_LETTER_TO_CODE(std::string_view text) noexcept {
  static constexpr std::string_view letters = "PZUFCSBH";
  if (text.empty()) return 0;
  const std::size_t at = letters.find(text.front());
  // U stands at position 2 and gives 3; the dot is not listed and gives 0.
  return at == std::string_view::npos ? 0 : static_cast<i8>(at) + 1;
}

}  // namespace miv
