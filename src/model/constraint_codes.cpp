/*
 * Maps a constraint code to one letter, clamping codes outside 0 to 8: -3 gives '.', 12 gives 'H'.
 */
#include "model/constraint_codes.hpp"

#include <algorithm>
#include <string_view>

namespace miv {

char CONSTRAINT_CODE_TO_LETTER(i8 code) noexcept {
  static constexpr std::string_view letters = ".PZUFCSBH";
  return letters[static_cast<std::size_t>(std::clamp<i8>(code, 0, 8))];
}

}  // namespace miv
