#include "data/text_utilities.hpp"

namespace miv {

void COPY_TEXT(std::string& destination, std::string_view source) {
  const std::size_t n = destination.size();
  const std::size_t k = source.size() < n ? source.size() : n;
  // The source may overlap the destination: copy forward, then pad.
  for (std::size_t i = 0; i < k; ++i) destination[i] = source[i];
  for (std::size_t i = k; i < n; ++i) destination[i] = ' ';
}

void REPLACE_CHARACTER(std::string& text, char old_char, char new_char) noexcept {
  if (old_char == new_char) return;
  for (char& c : text) {
    if (c == old_char) c = new_char;
  }
}

}  // namespace miv
