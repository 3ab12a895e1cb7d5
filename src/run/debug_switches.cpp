/*
 * Turns switch names into bit numbers and reads, tests and adjusts the words made of those bits. A
 * name's position in DEBUG_SWITCH_NAMES is its bit, and TEST_DEBUG_FLAG depends on that lookup. A
 * run word must be read from the options before it is adjusted, since the adjustment acts on the
 * value read.
 */
#include "run/debug_switches.hpp"

#include "core/base/ftext.hpp"
#include "json/json_getters.hpp"

namespace miv {

std::optional<i8> DEBUG_SWITCH_BIT(std::string_view name) noexcept {
  // Compared letter by letter with the capitals of the name, so no copy is
  // needed; trailing blanks of either side do not matter.
  const std::size_t n = len_trim(name);
  for (std::size_t bit = 0; bit < DEBUG_SWITCH_NAMES.size(); ++bit) {
    const std::string_view sw = DEBUG_SWITCH_NAMES[bit];
    if (sw.size() != n) continue;
    bool equal = true;
    for (std::size_t k = 0; k < n && equal; ++k) {
      char c = name[k];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      equal = c == sw[k];
    }
    if (equal) return static_cast<i8>(bit);
  }
  return std::nullopt;
}

bool TEST_DEBUG_FLAG(i8 word, std::string_view name) noexcept {
  const std::optional<i8> bit = DEBUG_SWITCH_BIT(name);
  return bit && ((word >> *bit) & 1) != 0;
}

void READ_DEBUG_OPTION(ERROR_HANDLER& eh, JSON_CORE& json, JPTR root, i8& word) {
  MIV_ROUTINE(eh, "READ_DEBUG_OPTION");
  if (root == nullptr || json.kind(root) != json_object) return;
  bool found = false;
  JPTR options = json.child_named(root, "options", found);
  if (!found || json.kind(options) != json_object) return;
  // The getter fills a copy, so a failed read cannot disturb word.
  i8 value = word;
  GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, options, "debug", value,
                                     {.default_value = DEBUG_ALL_SWITCHES, .found = &found});
  if (!eh.terminate && found) word = value;
}

bool ADJUST_RUN_DEBUG_WORD(i8& word) noexcept {
  if (word < DEBUG_RUN_ADJUST_FROM) return false;
  // Subtracting from 9999 itself would give 0, every switch off, so it is mapped apart; 10005
  // becomes 6, which is bits 1 and 2.
  word = word == DEBUG_RUN_ADJUST_FROM ? DEBUG_ALL_SWITCHES : word - DEBUG_RUN_ADJUST_FROM;
  return true;
}

}  // namespace miv
