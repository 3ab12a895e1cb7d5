// Holds CIT_RESET, CIT_RESIZE, CIT_FIND_COLUMN, CIT_ADD_TO_JPTR, CIT_SET_FROM_JPTR, CIT_DUMP.

#include "output/tables/column_info_type.hpp"

#include <algorithm>

#include "core/base/ftext.hpp"
#include "output/tables/output_lists.hpp"

namespace miv {

// Clears, grows and searches the column list of a table. Growing fills a second list and moves it
// in only when complete; the search reads just entries that are both counted and present.
void CIT_RESET(COLUMN_INFO& cinfo) {
  cinfo.columns.reset();
  cinfo.ncol = 0;
  cinfo.nc_string = 0;
  cinfo.nc_real = 0;
  cinfo.nc_integer = 0;
}

void CIT_RESIZE(COLUMN_INFO& cinfo, ERROR_HANDLER& eh, i8 n, std::optional<i8> keep) {
  const i8 present = cinfo.list_size();
  // A set without a list passes on even for n = 0 and gains an empty one.
  if (cinfo.columns && present >= n) return;
  std::vector<INDIVIDUAL_COLUMN_INFO> grown;
  if (!make_output_list(grown, n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n, .routine = "CIT_RESIZE"});
    return;
  }
  if (cinfo.columns) {
    // With 4 entries present, keep = 9 copies 4 and keep = 2 copies 2.
    const i8 ncopy = std::min(keep.value_or(present), present);
    for (i8 j = 0; j < ncopy; ++j)
      ICIT_COPY(grown[static_cast<std::size_t>(j)], (*cinfo.columns)[static_cast<std::size_t>(j)]);
  }
  // ncol is left alone; the caller raises it.
  cinfo.columns = std::move(grown);
}

i8 CIT_FIND_COLUMN(const COLUMN_INFO& cinfo, std::string_view tag) noexcept {
  const i8 n = std::min(cinfo.ncol, cinfo.list_size());
  for (i8 j = 1; j <= n; ++j) {
    const auto& t = cinfo.column(j).tag;
    if (t && text_eq(*t, tag)) return j;
  }
  return 0;
}

}  // namespace miv
