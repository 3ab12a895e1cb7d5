// One text-label factor "site" on data column 1, as the level readers see
// it: its label table (the first) holds the given labels in that order, with
// no level order.
#pragma once

#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "job/statements/level_numbers.hpp"

namespace miv::test_support {

struct SITE_LABELS {
  fixed_text_vector FACTOR{8};
  fvector<i8> FLEVEL;
  fmatrix<i8> INTER{std::vector<i8>{0, 0, 0, 0}, 4, 1};
  fvector<i2> FLLCODE{std::vector<i2>{1}};
  fmatrix<i8> records;
  variable_text_vector labels;
  std::vector<RAGGED_COLUMN> codes = std::vector<RAGGED_COLUMN>(1);
  MI_LEVNUM_TABLES tables{codes, labels, records, nullptr, INTER, FLEVEL, FACTOR, FLLCODE};

  explicit SITE_LABELS(const std::vector<std::string>& names)
      : FLEVEL(std::vector<i8>{static_cast<i8>(names.size())}),
        records(std::vector<i8>{0, static_cast<i8>(names.size()), -1, 1, 1}, 5, 1) {
    FACTOR.adopt({fixed_length("site", 8)}, 8);
    std::vector<std::string> l;
    for (const std::string& n : names) l.push_back(fixed_length(n, 12));
    labels.adopt(std::move(l), 12);
  }
  SITE_LABELS(const SITE_LABELS&) = delete;
  SITE_LABELS& operator=(const SITE_LABELS&) = delete;
};

}  // namespace miv::test_support
