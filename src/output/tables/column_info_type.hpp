// The column set of an output table: its counts by value type and one
// description per column (INDIVIDUAL_COLUMN_INFO).
//
// Callers that add columns keep ncol = nc_string + nc_real + nc_integer and
// give each new column as pos the new count of its type.  The list may hold
// more entries than ncol, and after a failed allocation fewer: every walk is
// bounded by both.
// Holds CIT_RESET, CIT_RESIZE, CIT_FIND_COLUMN, CIT_ADD_TO_JPTR, CIT_SET_FROM_JPTR, CIT_DUMP.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "output/tables/individual_column_info_type.hpp"

namespace miv {

struct COLUMN_INFO {
  i8 ncol = 0;
  i8 nc_string = 0;
  i8 nc_real = 0;
  i8 nc_integer = 0;
  // Entries 1..ncol are in use (columns[j-1] is column j); absent in a new set.
  std::optional<std::vector<INDIVIDUAL_COLUMN_INFO>> columns;

  // The size of the list, 0 when there is none.
  i8 list_size() const noexcept { return columns ? static_cast<i8>(columns->size()) : 0; }
  // Column j (1-based); j must lie within the list.
  INDIVIDUAL_COLUMN_INFO& column(i8 j) { return (*columns)[static_cast<std::size_t>(j - 1)]; }
  const INDIVIDUAL_COLUMN_INFO& column(i8 j) const {
    return (*columns)[static_cast<std::size_t>(j - 1)];
  }
};

// Releases the list and sets the four counts to 0.
void CIT_RESET(COLUMN_INFO& cinfo);

// Grows the list to n entries (never shrinks), keeping the first `keep`
// entries (default the present size); the new entries have the initial
// values of a new description.  A failed allocation records code -999 with
// the value n under the name "CIT_RESIZE" and leaves the list as it was.
void CIT_RESIZE(COLUMN_INFO& cinfo, ERROR_HANDLER& eh, i8 n, std::optional<i8> keep = std::nullopt);

// The position (from 1) of the first column whose tag equals the text
// (case-sensitive, trailing blanks ignored); 0 when none or without a list.
i8 CIT_FIND_COLUMN(const COLUMN_INFO& cinfo, std::string_view tag) noexcept;

// Adds to the object node the members "ncols" and, when there are columns,
// "ncols_real", "ncols_integer", "ncols_string" and the array "columns" of
// the descriptions (full passed on to each).
void CIT_ADD_TO_JPTR(const COLUMN_INFO& cinfo, ERROR_HANDLER& eh, JSON_CORE& json, JPTR node,
                     std::optional<bool> full = std::nullopt);

// Reads a column set written by CIT_ADD_TO_JPTR into a set that has no list
// yet; a set that still has one records an allocation failure and reads no
// columns.  Entries beyond the "columns" array keep their initial values;
// elements beyond "ncols" are ignored.
void CIT_SET_FROM_JPTR(COLUMN_INFO& cinfo, ERROR_HANDLER& eh, JSON_CORE& json, JPTR node);

// Diagnostic dump on standard output: the heading (when given) at the
// indent level, then the counts one level deeper (level 0 without an
// indent) and each column under "COLUMN j" one level further.
void CIT_DUMP(const COLUMN_INFO& cinfo, std::optional<std::string_view> heading = std::nullopt,
              std::optional<i8> indent = std::nullopt);

}  // namespace miv
