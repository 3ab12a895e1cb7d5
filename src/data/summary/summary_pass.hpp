// The working state of one data summary, shared by the summary's steps: the
// listing switch, unit and line formats, and access to the tables with the
// item lists of the standard lines.
// Holds AIDSUM_SET_UP_TERMS, AIDSUM_CONTRAST_FACTOR, AIDSUM_FACTOR_KINDS, AIDSUM_DECLARED_LEVELS,
//   AIDSUM_VARIATE_LINES, AIDSUM_FUNCTION_TERM.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/text/edit_format.hpp"
#include "data/summary/data_summary.hpp"

namespace miv {

struct AIDSUM_PASS {
  ERROR_HANDLER& eh;
  const COMMUNICATION& ct;
  const AIDSUM_ARGS& a;
  bool listing = false;  // OUTPUT_TO_FILE with a gating count of 0 or less
  bool print = false;    // lines are written
  i4 unit = 6;
  bool wide = false;
  EDIT_FORMAT F, V, S;   // factor, value and short lines
  // The first error that let the pass go on (its message number, 0 none):
  // the handler is terminated with it on return.
  i8 first_deferred = 0;
  // The level count of the last term the set-up pass set up, 0 when none.
  i8 last_set_up_levels = 0;

  AIDSUM_PASS(ERROR_HANDLER& handler, const COMMUNICATION& settings, const AIDSUM_ARGS& args)
      : eh(handler), ct(settings), a(args) {}

  bool is_entry(i8 e) const noexcept { return e >= 1 && e <= a.NFACT; }
  // The name of an entry (blank for a number that names none).
  std::string_view name(i8 e) const;
  std::string trimmed(i8 e) const;
  // FLEVEL of an entry, 0 for a number that names none.
  i8 levels(i8 e) const;
  bool listed(i8 j) const noexcept;

  // Column c of the statistics (row 1 smallest non-zero, 2 mean, 3 largest
  // non-zero, 4 standard deviation); 0 for a column outside the table.
  wp stat(i8 row, i8 c) const;
  i8 missing(i8 c) const;
  i8 zeros(i8 c) const;
  // The per-column label code, 0 outside the table.
  i8 label_code(i8 c) const;

  // Writes one line when printing.
  void line(const EDIT_FORMAT& format, std::initializer_list<FORMAT_VALUE> items) const;
  void line(std::string_view format, std::initializer_list<FORMAT_VALUE> items) const;
  // The standard lines of entry j on its column c.
  void f_full(i8 j, i8 c) const;
  void f_short(i8 j) const;
  void v_short(i8 j) const;
  void v3(i8 j, i8 c) const;
  void v4(i8 j, i8 c) const;

  // An error that does not end the pass.
  void defer_error(std::string message);
};

// A real rounded to the nearest whole number, halves away from zero, held
// within the 8-byte integer range.
i8 aidsum_round(wp x) noexcept;
// The same truncated toward zero.
i8 aidsum_trunc(wp x) noexcept;

// The set-up pass of basis-function, bisquare and spline-type terms.
void AIDSUM_SET_UP_TERMS(AIDSUM_PASS& p);
// Factor entries read from the data: contrast-coded factors; the kinds and
// offset-counted factors; declared levels against the data.
void AIDSUM_CONTRAST_FACTOR(AIDSUM_PASS& p, i8 j);
void AIDSUM_FACTOR_KINDS(AIDSUM_PASS& p, i8 j);
void AIDSUM_DECLARED_LEVELS(AIDSUM_PASS& p, i8 j);
// Variates, covariates, weights and groups of columns.
void AIDSUM_VARIATE_LINES(AIDSUM_PASS& p, i8 j);
// Model-function terms read with a data column.
void AIDSUM_FUNCTION_TERM(AIDSUM_PASS& p, i8 j);

}  // namespace miv
