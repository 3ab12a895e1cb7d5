// A label set over a range of adjacent columns of an output table, above
// their headings; a main label is printed on the heading line itself.
#pragma once

#include <optional>
#include <string>

#include "core/base/kinds.hpp"

namespace miv {

struct SPANNING_LABEL {
  std::optional<std::string> label;  // the text, untrimmed
  i8 from_col = 0;                   // first column spanned, from 1
  i8 to_col = 0;                     // last column spanned, from 1
  bool main_label = false;
};

}  // namespace miv
