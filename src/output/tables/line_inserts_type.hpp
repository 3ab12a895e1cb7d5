// Lines of text printed between the rows of an output table, each after a
// given row, in the order they were added.
// Holds LITS_RESET.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/kinds.hpp"

namespace miv {

struct LINE_INSERT {
  i8 lineno = 0;    // the row after which the line is printed; 0: before row 1
  std::string txt;  // untrimmed
};

// One owned line; empty in a new list entry.
struct P_LINE_INSERT {
  std::unique_ptr<LINE_INSERT> p;
};

struct LINE_INSERTS {
  i8 n_inserts = 0;
  // Entries 1..n_inserts are the lines; absent until the first line.
  std::optional<std::vector<P_LINE_INSERT>> inserts;
};

// Releases the list with the lines it points to; n_inserts becomes 0.
void LITS_RESET(LINE_INSERTS& lits);

}  // namespace miv
