#include "run/insert_field_separators.hpp"

#include <algorithm>

namespace miv {

void INSERT_FIELD_SEPARATORS(std::string& line, i8 L, std::string_view separator) {
  if (L <= 0) return;
  const auto n = static_cast<std::size_t>(L);
  if (line.size() < n) line.resize(n, ' ');
  const auto sep = [&](std::size_t k) { return k < separator.size() ? separator[k] : ' '; };
  // 0-based positions: `read` scans the old text, `write` is the next free
  // place.  write <= read always holds, so the rewrite needs no copy.
  std::size_t read = 0, write = 0;
  bool any = false;
  while (true) {
    while (read < n && line[read] == ' ') ++read;
    if (read >= n) break;
    std::size_t end = read;
    while (end < n && line[end] != ' ') ++end;  // the ending blank, or n
    for (std::size_t k = read; k < end; ++k) line[write++] = line[k];
    if (write < n) line[write] = sep(0);
    ++write;
    any = true;
    // 1-based, the ending blank lies at end + 1: stop at L or later.
    if (end + 1 >= n) break;
    // The ending blank itself may now hold the separator just written.
    if (line.find_first_not_of(' ', end + 1) >= n) break;
    read = end + 1;
  }
  if (!any) return;
  // The separator after the last word is at write - 1.
  const std::size_t last = write - 1;
  if (last < n) line[last] = sep(2);
  if (last + 1 < n) line[last + 1] = sep(3);
  for (std::size_t k = last + 2; k < n; ++k) line[k] = ' ';
}

}  // namespace miv
