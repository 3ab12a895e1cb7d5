// Holds COPY_TEXT, REPLACE_CHARACTER, TRIMMED_LENGTH (declared in job/vocabulary/text_utilities.hpp).

#include "job/vocabulary/text_utilities.hpp"

#include <array>
#include <cstdint>
#include <cstring>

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

namespace {

constexpr std::size_t BLANK_BLOCK = 512;
constexpr std::array<char, BLANK_BLOCK> BLANK_TEXT = [] {
  std::array<char, BLANK_BLOCK> b{};
  b.fill(' ');
  return b;
}();

}  // namespace

std::size_t TRIMMED_LENGTH(std::string_view text) noexcept {
  constexpr std::uint64_t BLANKS = 0x2020202020202020ULL;
  std::size_t n = text.size();
  // Blocks of 512 characters while they are all blank (a line buffer is
  // mostly blank padding), then 64 at a time, then word by word.
  while (n >= BLANK_BLOCK && std::memcmp(text.data() + n - BLANK_BLOCK, BLANK_TEXT.data(), BLANK_BLOCK) == 0)
    n -= BLANK_BLOCK;
  while (n >= 64) {
    std::uint64_t w[8];
    std::memcpy(w, text.data() + n - 64, 64);
    std::uint64_t diff = 0;
    for (const std::uint64_t x : w) diff |= x ^ BLANKS;
    if (diff != 0) break;
    n -= 64;
  }
  while (n >= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + n - 8, 8);
    if (word != BLANKS) break;
    n -= 8;
  }
  while (n > 0 && text[n - 1] == ' ') --n;
  return n;
}

}  // namespace miv
