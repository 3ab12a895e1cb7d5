// Small tables for the tests of the output store and the tables' JSON forms,
// built through the record itself: the column set is described directly and
// the cells are written into the stores.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/json_core.hpp"
#include "output/tables/output_scalar_type.hpp"
#include "output/tables/output_table_type.hpp"

namespace miv::test {

struct FIXTURE_COLUMN {
  std::string tag;
  i8 type;  // ot_col_type_integer, _real or _string
};

// A table named `name` with the columns in the order given and `rows` rows;
// cell (row r) of the k-th column of a type holds 10*k + r (integers),
// 10*k + r + 0.5 (reals) or "c<k>r<r>" (texts).
inline OUTPUT_TABLE make_table(ERROR_HANDLER& eh, const std::string& name,
                               const std::vector<FIXTURE_COLUMN>& columns, i8 rows) {
  OUTPUT_TABLE t;
  i8 nreal = 0, ninteger = 0, nstring = 0;
  for (const auto& c : columns) {
    nreal += c.type == ot_col_type_real;
    ninteger += c.type == ot_col_type_integer;
    nstring += c.type == ot_col_type_string;
  }
  OTT_INITIALISE(t, eh, name, {.nrows = rows, .nreal = nreal, .ninteger = ninteger, .nstring = nstring});
  CIT_RESIZE(t.cinfo, eh, static_cast<i8>(columns.size()));
  for (const auto& c : columns) {
    INDIVIDUAL_COLUMN_INFO& col = t.cinfo.column(++t.cinfo.ncol);
    ICIT_RESET(col);
    col.tag = c.tag;
    col.type = c.type;
    col.justify = 2;
    col.pos = c.type == ot_col_type_real      ? ++t.cinfo.nc_real
              : c.type == ot_col_type_integer ? ++t.cinfo.nc_integer
                                              : ++t.cinfo.nc_string;
  }
  for (i8 r = 1; r <= rows; ++r) {
    for (i8 k = 1; k <= nreal; ++k) t.real_col(k, r) = static_cast<wp>(10 * k + r) + 0.5;
    for (i8 k = 1; k <= ninteger; ++k) t.integer_col(k, r) = 10 * k + r;
    for (i8 k = 1; k <= nstring; ++k)
      (*t.string_col)[static_cast<std::size_t>(k - 1)].element(r).TEXT =
          "c" + std::to_string(k) + "r" + std::to_string(r);
  }
  t.nrows = rows;
  return t;
}

// Text cell (row r) of the k-th text column.
inline std::optional<std::string>& text_cell(OUTPUT_TABLE& t, i8 k, i8 r) {
  return (*t.string_col)[static_cast<std::size_t>(k - 1)].element(r).TEXT;
}

// The names of the members of an object, in order.
inline std::vector<std::string> member_names(JSON_CORE& json, JPTR node) {
  std::vector<std::string> names;
  for (JPTR c = json.count(node) > 0 ? json.child_at(node, 1) : nullptr; c != nullptr; c = json.next(c))
    names.push_back(json.name(c));
  return names;
}

}  // namespace miv::test
