// The terms' equation ranges in the main listing: PRINT_TERM_EQUATION_RANGES

#include "results/report/term_equation_ranges.hpp"

#include <algorithm>

#include "core/base/ftext.hpp"
#include "core/fileio/unit_formatted.hpp"
#include "engine/fit/fit_state.hpp"

namespace miv {

void PRINT_TERM_EQUATION_RANGES(const TERM_EQUATION_RANGES_ARGS& a) {
  // Tables here count from 1 while the spans count from 0.
  const auto at = [](i8 i) { return static_cast<std::size_t>(i - 1); };
  // Entries a short vector lacks read as 0.
  const auto entry = [&](std::span<const i8> v, i8 i) { return i <= static_cast<i8>(v.size()) ? v[at(i)] : 0; };
  // Term i finds its name through its index in order, not by its own position; an index outside
  // the names gives an empty name, so the row still prints with a blank label.
  const auto name = [&](i8 i) -> std::string_view {
    const i8 k = entry(a.order, i);
    return k >= 1 && k <= static_cast<i8>(a.names.size()) ? trim_view(a.names[at(k)]) : std::string_view{};
  };
  std::size_t w = 10;
  for (i8 i = 1; i <= a.nfact; ++i) w = std::max(w, name(i).size());
  std::string label = "Model Term";
  label.resize(w, ' ');
  UNIT_WRITE(a.unit, " " + label + " Size      First:Last");
  // The width is built at run time so that the rows line up with the padded heading: a longest
  // name of 14 gives (1X,A14,1X,3(1X,I8)).
  const EDIT_FORMAT line("(1X,A" + std::to_string(w) + ",1X,3(1X,I8))");
  i8 first = 2;
  for (i8 i = 1; i <= a.nfact; ++i) {
    const i8 size = entry(a.rlevel, i);
    if (entry(a.status, i) == 0) UNIT_WRITE_FORMATTED(a.unit, line, {name(i), size, first, first + size - 1});
    // This step stays outside the status test, or later terms would shift: sizes 3, 4, 5 with the
    // second taken out print 2 to 4 and 9 to 13.
    first += size;
  }
}

void PRINT_TERM_EQUATION_RANGES(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  MIV_ROUTINE(eh, "PRINT_TERM_EQUATION_RANGES");
  const AIWORK_FIT& f = st.fit;
  PRINT_TERM_EQUATION_RANGES({.nfact = f.NFACT,
                              .rlevel = f.RLEVEL.span(),
                              .status = f.TERM_SUBMODELS.span(),
                              .names = f.FACTOR_NAMES,
                              .order = f.FACTOR_CODES.span()});
}

}  // namespace miv
