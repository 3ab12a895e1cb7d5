// Holds CHECKTRN, REORDD, ADJUST_DATA_SUMMARY (declared in data/reading/post_read_checks.hpp).

#include "data/reading/post_read_checks.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "core/base/alloc_point.hpp"
#include "core/text/value_to_text.hpp"
#include "data/identifiers/factor_labels.hpp"
#include "numeric/sorting/index_sort.hpp"
#include "data/transformations/transformation_list.hpp"

namespace miv {

namespace {

// Reports transformations that overwrite input variables, builds the sorted order of factor
// labels, and turns accumulated column sums into means and standard deviations. The three
// functions share no state and each works on tables passed in by the caller. REORDD also changes
// its key table, and ADJUST_DATA_SUMMARY works in place, so it relies on reuse to leave finished
// statistics alone.
constexpr i8 OP_ASSIGN_CONSTANT = 6;   // "="
constexpr i8 OP_ASSIGN_VARIABLE = 22;  // "=  V"
// A variance below this becomes 0, which also keeps a slightly negative rounding result out of the
// square root.
constexpr wp smallest_variance = 1e-12;

}  // namespace

void CHECKTRN(ERROR_HANDLER& eh, i8 nvar, const TRANSFORMATION_LIST& transformations) {
  MIV_ROUTINE(eh, "CHECKTRN");
  for (i8 i = 1; i <= transformations.NTRAN; ++i) {
    const i8 code = transformations.code(i);
    const i8 target = transformations.target(i);
    if ((code == OP_ASSIGN_CONSTANT || code == OP_ASSIGN_VARIABLE) && target <= nvar)
      EHT_ADD_MESSAGE(eh, {.message = "a transformation is overwriting input variable " + INTEGER_I8B_TO_STRING(target),
                           .etype = ETYPE_NOTICE});
  }
}

void REORDD(ERROR_HANDLER& eh, fmatrix<i8>& level_order, const std::vector<RAGGED_COLUMN>& codes,
            const variable_text_vector& FCTRLL, i8 nlabtab, fmatrix<i8>& FLLKEY, i8& sort_count) {
  MIV_ROUTINE(eh, "REORDD");
  level_order.release();
  const auto empty_table = [&] { REALLOCATE_INTEGER_I8B_2D(eh, level_order, {.new_rows = 2, .new_columns = 0}); };
  if (nlabtab < 1) {
    empty_table();
    return;
  }
  // total covers the labels of every factor and sets the table width, while m covers only the
  // sorted factors and sizes the shared index. Columns after the last sorted level therefore stay
  // 0.
  i8 m = 0, total = 0;
  for (i8 k = 1; k <= nlabtab; ++k) {
    total += std::max<i8>(FLLKEY(FLLKEY_LEVELS, k), 0);
    if (FLLKEY(FLLKEY_SORT, k) >= 0) m = std::max(m, FLLKEY(FLLKEY_LEVELS, k));
  }
  if (m < 1) {
    empty_table();
    return;
  }
  if (!allocation_permitted(static_cast<std::size_t>(m) * sizeof(i8))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = m});
    return;
  }
  std::vector<i8> index(static_cast<std::size_t>(m), 0);
  REALLOCATE_INTEGER_I8B_2D(eh, level_order, {.new_rows = 2, .new_columns = total, .fill = 0});
  if (eh.terminate) return;
  i8 N = 0;
  for (i8 k = 1; k <= nlabtab; ++k) {
    if (FLLKEY(FLLKEY_SORT, k) < 0) continue;
    // N is 0 or more, so the marker still reads as sorted after it has become an offset.
    FLLKEY(FLLKEY_SORT, k) = N;
    const i8 n = FLLKEY(FLLKEY_LEVELS, k);
    const std::span<i8> idx(index.data(), static_cast<std::size_t>(std::max<i8>(n, 0)));
    if (FLLKEY(FLLKEY_KIND, k) == 2) {
      const fvector<i8>& v = codes[static_cast<std::size_t>(k - 1)].values;
      INDEX_SORT_INTEGER(n, v.span().subspan(0, static_cast<std::size_t>(std::min(n, v.size()))), idx);
    } else {
      const std::span<const std::string> labels(FCTRLL.vec());
      const auto first = static_cast<std::size_t>(std::clamp<i8>(FLLKEY(FLLKEY_OFFSET, k), 0, FCTRLL.size()));
      const std::size_t count = std::min(static_cast<std::size_t>(n), labels.size() - first);
      INDEX_SORT_TEXT(static_cast<i8>(count), labels.subspan(first, count), idx, FCTRLL.length());
    }
    for (i8 j = 1; j <= n; ++j) {
      const i8 level = index[static_cast<std::size_t>(j - 1)];
      // The two rows are inverse to each other. Labels c, a, b sort as levels 2, 3, 1, so row 1
      // holds 2, 3, 1 and row 2 holds the ranks 3, 1, 2.
      level_order(1, N + j) = level;
      level_order(2, N + level) = j;
    }
    N += n;
    sort_count = N;
  }
}

void ADJUST_DATA_SUMMARY(ERROR_HANDLER& eh, fmatrix<wp>& statistics, i8 record_length, i8 records, i8 reuse,
                         const fvector<i8>& missing_counts, i8 response_column, const fvector<i8>& zero_counts) {
  MIV_ROUTINE(eh, "ADJUST_DATA_SUMMARY");
  const i8 R = records;
  const i8 columns = std::min(record_length, statistics.columns());
  for (i8 j = 1; j <= columns; ++j) {
    // A minimum above the maximum means that no value was entered for the column. This runs before
    // the reuse test, so it also applies to kept statistics.
    if (statistics(1, j) > statistics(3, j)) {
      for (i8 r = 1; r <= 4; ++r) statistics(r, j) = 0.0;
      continue;
    }
    const i8 g = j <= missing_counts.size() ? missing_counts(j) : 0;
    // A column with no records left would divide by zero below.
    if (reuse != 0 || g >= R) continue;
    const wp c = static_cast<wp>(R - g);
    const wp s = statistics(2, j);
    statistics(2, j) = s / c;
    // Values 1, 2, 3 have sum 6 and sum of squares 14, so v = 14 - 2 * 6 = 2, and 2 / 2 gives a
    // deviation of 1.
    wp v = statistics(4, j) - (s / c) * s;
    // For two values the divisor would be 1, and for one value it would be 0, so nothing is
    // divided below three.
    if (R - g >= 3) v /= c - 1.0;
    statistics(4, j) = v < smallest_variance ? 0.0 : std::sqrt(v);
  }
  const i8 r = response_column;
  if (r < 1 || r > columns) return;
  const i8 zeros = r <= zero_counts.size() ? zero_counts(r) : 0;
  // Equal extremes do not prove a constant response when zeros are counted apart: 5, 5, 0 with
  // both extremes 5 and one zero does vary.
  if (statistics(3, r) == statistics(1, r) && (statistics(3, r) == 0.0 || zeros < 1))
    EHT_ADD_MESSAGE(eh, {.message = "no variation in the response variable", .etype = ETYPE_ERROR, .terminate = true});
}

}  // namespace miv
