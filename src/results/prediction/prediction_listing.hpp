// The prediction listing: the ".pvs" file with its heading and explanation
// blocks, the notes and factor lists that the prediction report composes for
// each predict statement, and the statement block that prints them with the
// statement's tables.
// The .pvs prediction listing: OPEN_PVS_FILE, L_DUMP_PREDICT_TABLES, L_PRINT_FACTOR_LIST, L_ADD_VALUE_LINES
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/string_array_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "results/solutions/factor_level_text.hpp"
#include "run/prediction_tables_type.hpp"

namespace miv {

// The unit of the listing, held by the fitting driver.
inline constexpr i4 PVS_LISTING_UNIT = 27;

// The field separator of the form the listing was opened with, kept for the
// prediction report.
std::string& PVS_FIELD_SEPARATOR();

// The tail of a blank-padded file root shown in the heading: the root ends
// where its first run of three blanks begins (at p, counted from 1); from
// p = 22 on the 20 characters before it, else all of them; "" when the root
// holds no such run.
std::string PVS_ROOT_TAIL(std::string_view root);

// Opens "<root>.pvs" (named by the output form) on `unit`, with position
// "ASIS" the first time (opened_before false, then set) and `position`
// afterwards, keeps the form's separator and writes the heading:
//   the heading text; the root's tail from column 60; an empty line;
//   " Ecode is E for Estimable, * for Not Estimable"; an empty line.
// A failed open leaves its terminating error for the caller and writes
// nothing.
void OPEN_PVS_FILE(ERROR_HANDLER& eh, i4 unit, bool& opened_before, std::string_view root, std::string_view position,
                   std::string_view heading, i8 form);

// The explanation blocks at the head of the listing; the association block
// only when the job associates factors.  The report writes them once, when
// the listing is written and there are predicted values to report.
void PVS_EXPLANATION_BLOCKS(i4 unit, bool associated);

// The association of the job: statement 1's associate code 10 P + Q (or P)
// at IVALS(PRDCTL(9, 1)) and the members' prediction-factor columns after it.
struct PREDICT_ASSOCIATION {
  i8 P = 0, Q = 0;
  std::vector<i8> members;  // P + Q columns of block 0 of PRDFAC
  bool contains(i8 column) const noexcept;
};
PREDICT_ASSOCIATION PREDICT_ASSOCIATION_OF(const PREDICTION_TABLES& pt);

// Factor lists of a statement, by their headings in the listing.
inline constexpr std::size_t LIST_ASSOCIATED = 0, LIST_SIMPLE = 1, LIST_PRESENT = 2, LIST_IGNORED = 3;
inline constexpr std::array<std::string_view, 4> PREDICT_LIST_HEADINGS = {
    "Associated averaging via", "The SIMPLE averaging set", "The PRESENT averaging set", "The ignored set"};

// What the report composes for one statement before its table.
struct PREDICT_STATEMENT_NOTES {
  STRING_ARRAY notes;                   // note lines 1 ... count
  i8 count = 0;
  std::array<std::vector<i8>, 4> lists; // factor-table entries, by LIST_*
  std::vector<i8> table_factors;        // factor-table entries of the table's columns, in order
  i8 K = 1;                             // predicted values per cell
  i8 variate_list = 0;                  // PVALS position of a classified list of response variates (0 none)
  i8 variate = 0;                       // a single response variate selected (0 none)
};

// The model tables the factor pass reads; arrays by factor-table entry k at
// [k - 1].
struct PREDICT_FACTOR_PASS_ARGS {
  PREDICTION_TABLES& pt;                // rows 6 of the statement's block are written
  i8 s = 1;                             // the statement
  std::span<const std::string> FACTOR;  // names
  std::span<const i8> levels;           // number of levels of each entry
  std::span<const i8> fields;           // number of data fields each entry reads
  const fmatrix<wp>* summary = nullptr; // the data summary: row 2 the mean of the field of each data key
  const FACTOR_LEVEL_TABLES& texts;     // level texts of "is evaluated at" notes
  std::span<const i8> labelled;         // labelled-level count of each entry (absent: 0)
  i8 NTRAIT = 1;
  const PREDICT_ASSOCIATION& association;
};

// The association note: "Associated factors:" and the members' names, each
// after a blank, ";" after the P-th of two groups.  Nothing without one.
void L_ASSOCIATION_NOTE(ERROR_HANDLER& eh, PREDICT_STATEMENT_NOTES& n, const PREDICTION_TABLES& pt,
                        const PREDICT_ASSOCIATION& association, std::span<const std::string> FACTOR);

// The factor pass of statement s: for each prediction factor, its notes,
// the list it joins (at most one), the table's factors, K and the variate
// list, and the cell walk's mark in row 6 (-1 leave alone, 0 step).
// Factors are visited in the statement's classify order, then the others.
void L_PREDICT_FACTOR_NOTES(ERROR_HANDLER& eh, PREDICT_STATEMENT_NOTES& n, const PREDICT_FACTOR_PASS_ARGS& a);

// "User supplied PRESENT weights are:" and the m weights at PRDCTL(8, s)
// (m before them), 10 a line in f8.4.
void L_PRESENT_WEIGHTS_NOTE(ERROR_HANDLER& eh, PREDICT_STATEMENT_NOTES& n, const PREDICTION_TABLES& pt, i8 s);

// Adds x(f) ... x(l) to the notes, m values a line, each a blank and the
// value in `fmt`; (l - f + m) div m lines.  x is 1-based.
void L_ADD_VALUE_LINES(ERROR_HANDLER& eh, i8& count, STRING_ARRAY& notes, i8 f, i8 l, i8 m, const fvector<wp>& x,
                       std::string_view fmt);

// "<heading>:" and the names of the list, each after a blank, a new line
// started before a name that takes the names' lengths on the line past 40.
void L_PRINT_FACTOR_LIST(i4 unit, std::string_view heading, std::span<const i8> list,
                         std::span<const std::string> names);

// Inputs of the statement block.
struct PREDICT_DUMP_ARGS {
  i4 unit = 0;
  i8 s = 1;
  i8 label_number = 0;             // below 1: a banner without label
  std::string_view label_text;
  std::string_view title;
  const PREDICT_STATEMENT_NOTES& notes;
  std::span<const std::string> names;  // names of factor-table entries
  const OUTPUT_TABLE_STORE& store;
  i8 margin1 = 0, margin2 = 0, table = 0;  // store positions (0: none)
};

// The statement block: an empty line and the banner, the title, the notes,
// the four factor lists, margins 1 and 2 and TABLE_PREDICT_<s>, then the
// Var, SED and t tables of the statement and its two-stage weights.
void L_DUMP_PREDICT_TABLES(ERROR_HANDLER& eh, const PREDICT_DUMP_ARGS& a);

}  // namespace miv
