// What the prediction report writes for each predict statement: the
// back-transformation of a predicted value through the statement's link,
// the labels of predicted cells, and the columns, names and margin tables of
// the prediction output tables.
//
// Tables of a statement s (INDEXED_NAME of the stems below):
//   TABLE_PREDICT_<s>             the predicted values
//   TABLE_PREDICT_MARGIN_<s>_<k>  the fitted margins, k = 1, 2
//   TABLE_PREDICT_VAR_<s>, _SED_<s>, _TDIFF_<s>, _HERON_<s>  companions
//   SCALAR_PREDICT_OSED           the overall SED (one name for all statements)
// Output columns, labels and back-transformation of predictions: L_RETRANSFORM, L_DEFINE_LABEL_COLUMNS
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "output/tables/output_table_type.hpp"
#include "results/solutions/factor_level_text.hpp"

namespace miv {

inline constexpr std::string_view TABLE_PREDICT_STEM = "TABLE_PREDICT";
inline constexpr std::string_view TABLE_PREDICT_MARGIN_STEM = "TABLE_PREDICT_MARGIN";
inline constexpr std::string_view TABLE_PREDICT_VAR_STEM = "TABLE_PREDICT_VAR";
inline constexpr std::string_view TABLE_PREDICT_SED_STEM = "TABLE_PREDICT_SED";
inline constexpr std::string_view TABLE_PREDICT_TDIFF_STEM = "TABLE_PREDICT_TDIFF";
inline constexpr std::string_view TABLE_PREDICT_HERON_STEM = "TABLE_PREDICT_HERON";
inline constexpr std::string_view SCALAR_PREDICT_OSED = "SCALAR_PREDICT_OSED";

// Transformation codes of a statement (PRDCTL row 11): the link codes 1 to 7
// and 11, the power transformation (Y + c)^p.
inline constexpr i8 PREDICT_IDENTITY = 1, PREDICT_LOGIT = 2, PREDICT_PROBIT = 3, PREDICT_CLOGLOG = 4,
                    PREDICT_LOG = 5, PREDICT_SQRT = 6, PREDICT_INVERSE = 7, PREDICT_POWER = 11;

// Marks a cell value that holds nothing.
inline constexpr wp PREDICT_NO_VALUE = -1e-37;

// The code the report works with: 2 to 7 and 11 as they are, every other
// code 1 (no retransformation).
i8 PREDICT_TRANSFORM_CODE(i8 code) noexcept;

// The word heading the value column: "Logit", "Probit", "CompLogLog",
// "Logarithm", "SquareRoot", "Inverse", "Power", otherwise "Predicted".
std::string_view PREDICT_VALUE_WORD(i8 code) noexcept;

// The real under the edit descriptor, left-adjusted, with the trailing zeros
// of a fixed field's fraction dropped (a whole number as an integer):
// 0.6 in G12.4 gives "0.6", 1 in f22.3 gives "1".
std::string PREDICT_NUMBER_TEXT(wp value, std::string_view fmt);

// Back-transforms the value eta with standard error se through code:
// mu the value on the data scale, approx_se half the spread of the inverse
// link over eta - se ... eta + se (guards per code give 0 where the value
// cannot be formed).  Returns approx_se.
wp L_RETRANSFORM(i8 code, wp eta, wp se, wp power, wp offset, wp& mu, wp& approx_se);

// The model's tables that label the cells of a prediction.
struct PREDICT_LABEL_TABLES {
  const FACTOR_LEVEL_TABLES& levels;       // INTER, codings, label sets, pool, recodes, identifiers
  std::span<const std::string> FACTOR;     // name of factor-table entry k at [k - 1]
  std::span<const i8> responses;           // factor-table entries of the response variates
  std::string_view trait_name;             // VARIABLE_NAME_TRAIT
  const fmatrix<i8>& PRDFAC;
  const fvector<wp>& PVALS;
  bool marker_map = false;                 // the statement's classify factor is a marker map
  i8 marker_column = 0;                    // its column r in the statement's block of PRDFAC
  wp first_map_position = 0.0;             // h
};

// The label of classify slot `slot` (a PRDFAC column whose row 1 is the
// factor's factor-table entry) in the cell whose values are `cell` (entry 0
// at [0]).  A response-variate slot (INTER kind -8) is named by its variate;
// otherwise value_position becomes p + 1 (p the factor's data field), and the
// level is the cell's value there or `level` when it holds none.  u and k
// are the caller's marker-map counters (0 at the start of a statement).
void L_NEW_FLNAME(ERROR_HANDLER& eh, const PREDICT_LABEL_TABLES& t, i8 slot, i8& value_position, i8& u, i8& k,
                  std::string& label, std::span<wp> cell, std::optional<i8> level = std::nullopt);

// The text of level n of factor-table entry f in a note: the level's
// label, integer value, identifier or number; a label "NA" beyond the
// `labelled` labelled levels becomes "Factor_" and the distance beyond them.
std::string L_FACTOR_LEVEL_TEXT(i8 f, i8 n, const FACTOR_LEVEL_TABLES& t, i8 labelled);

// The columns LABEL_1 ... LABEL_n of TABLE_PREDICT_<s>, headed by the names
// of the statement's classifying factors.
void L_DEFINE_LABEL_COLUMNS(ERROR_HANDLER& eh, OUTPUT_TABLE& table, std::span<const std::string> names);

// VALUE, SE, ECODE and, for a code other than 1, RETRANS_VALUE and
// APPROX_SE, in the value format of statement s (PRDCTL(1, s) decimals:
// below 0 F15.4, 0 to 9 F15.d, from 10 G15.8); for code 11 the power
// footnote first.
void L_DEFINE_TAIL_COLUMNS(ERROR_HANDLER& eh, OUTPUT_TABLE& table, i8 code, wp power, wp offset, i8 s,
                           const fmatrix<i8>& PRDCTL);

// Inputs of L_SAVE_MARGIN_TABLE; margin indices, statuses and positions are
// 1-based.
struct MARGIN_TABLE_ARGS {
  i8 k = 1;                       // margin number
  i8 s = 1;                       // statement number
  i8 F = 1, G = 0;                // first and last margin index
  std::span<const wp> margins;    // margin i at [i - 1], its variance at [variance_position + i - 1]
  i8 variance_position = 0;
  std::span<const i8> status;     // status of margin i at [i - 1]: above 0 estimable
  i8 X = 0;                       // position in PVALS before the margin factor's first value
  i8 factor_entry = 0;            // the margin factor's factor-table entry
  i8 column = 0;                  // its block-0 column of PRDFAC
  i8 code = PREDICT_IDENTITY;
  wp power = 1.0, offset = 0.0;
  const fmatrix<i8>& PRDCTL;
  bool& N_flag;                   // set by a row with Ecode N
  const PREDICT_LABEL_TABLES& labels;
  std::span<wp> cell;             // the cell value vector (entry 0 at [0])
};

// Writes margin k of statement s into `table` (registered by the caller):
// TABLE_PREDICT_MARGIN_<s>_<k> with a LABEL column and the tail columns, a
// row for each margin of positive variance, then the footnote "overall
// standard error of difference not available".
void L_SAVE_MARGIN_TABLE(ERROR_HANDLER& eh, OUTPUT_TABLE& table, const MARGIN_TABLE_ARGS& a);

}  // namespace miv
