// The equation list and multivariate presence patterns: W7KEMV, BUILD_GROUP_INDEX_PAIRS, SCATTER_ADD

#include "engine/equations/equation_list.hpp"

#include <algorithm>
#include <cassert>
#include <utility>
#include <vector>

namespace miv {

// Prepares lookup tables for forming equations: a term and elimination position per equation, a
// numbered set of presence patterns with each record's pattern number, and sums gathered by such a
// number. The pattern step releases its outputs first and sizes both for the worst case of one
// pattern per record, then makes a single pass over the records, section by section. Pattern
// number 0 marks a record with no values, which the summing routine skips as an index out of
// range.
void BUILD_GROUP_INDEX_PAIRS(i8 nfact, const fvector<i8>& equations, fmatrix<i8>& list,
                             const fvector<i8>& variance_code) {
  list(1, 1) = 0;
  list(2, 1) = 1;
  i8 q = 2;
  for (i8 g = 1; g <= nfact; ++g) {
    const i8 c = variance_code(g) == -999 ? -g : g;
    for (i8 e = 1; e <= equations(g); ++e, ++q) {
      list(1, q) = c;
      list(2, q) = q;
    }
  }
}

void W7KEMV(ERROR_HANDLER& eh, std::span<const wp> data, std::span<const i8> position, i8 ntrt,
            fmatrix<i8>& pattern, i8& necode, fvector<i8>& record, i8 nsect, const fmatrix<i8>& nrsect) {
  pattern.release();
  record.release();
  MIV_ROUTINE(eh, "W7KEMV");
  necode = 0;
  const i8 t = ntrt;
  auto empty_table = [&pattern] { pattern.adopt({}, 5, 0, 1, 1); };
  if (t <= 1) {
    record.adopt({}, 1);
    empty_table();
    return;
  }

  // Records per section, rounded up so that the arrays hold every record the
  // loop below visits (sections hold whole records, so this is the count).
  auto records_of = [&nrsect, t](i8 i) { return std::max<i8>((nrsect(1, i) + t - 1) / t, 0); };
  i8 e = 0;
  for (i8 i = 1; i <= nsect; ++i) e += records_of(i);

  std::vector<i8> numbers;
  std::vector<i8> table;
  if (!try_allocate_elements(numbers, e) || !try_allocate_elements(table, 5 * e)) {
    if (!numbers.empty()) record.adopt(std::move(numbers), 1);
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = 5 * e});
    empty_table();
    return;
  }
  record.adopt(std::move(numbers), 1);
  pattern.adopt(std::move(table), 5, e, 1, 1);

  const i8 nvalues = static_cast<i8>(position.size());
  const i8 ndata = static_cast<i8>(data.size());
  i8 q = 1;  // record
  i8 v = 0;  // data values taken from `position`
  for (i8 i = 1; i <= nsect; ++i) {
    const i8 ni = records_of(i);
    if (ni == 0) continue;
    // Starting the search here keeps sections apart: the same bits in two sections get two
    // numbers.
    const i8 first = necode + 1;
    // The count sits in the low digits: a section with STRUC row 2 gives 300000000, so its first
    // record stores 300000001 and a repeat makes it 300000002.
    const i8 section_code = (nrsect(3, i) + 1) * W7KEMV_SECTION_SCALE;
    for (i8 r = 1; r <= ni; ++r, ++q) {
      i8 b = 0;
      for (i8 l = 1; l <= t; ++l, ++v) {
        // A value beyond the position list, or a position outside the data,
        // counts as missing.
        const i8 at = v < nvalues ? position[static_cast<std::size_t>(v)] : 0;
        const bool present = at >= 1 && at <= ndata && data[static_cast<std::size_t>(at - 1)] != MISSING_VALUE;
        // With t = 3 and traits 1 and 3 present, b = 4 + 1 = 5.
        if (present) b |= i8{1} << (t - l);
      }
      i8 number = 0;
      if (b != 0) {
        for (i8 p = first; p <= necode; ++p) {
          if (pattern(1, p) == b) {
            number = p;
            pattern(2, p) += 1;
            break;
          }
        }
        if (number == 0) {
          // A record adds at most one pattern, so necode stays within the e columns allocated.
          necode += 1;
          pattern(1, necode) = b;
          pattern(2, necode) = section_code + 1;
          number = necode;
        }
      }
      record(q) = number;
    }
  }
  // Columns after necode stay in the table, so readers must stop at necode, not at the column
  // count.
  if (necode > 0) return;
  empty_table();
}

void SCATTER_ADD(const i8* index, i8 index_stride, i8 n, const wp* source, i8 stride, wp* target, i8 m) {
  std::fill_n(target, std::max<i8>(m, 0), 0.0);
  for (i8 k = 0; k < n; ++k) {
    const i8 j = index[k * index_stride];
    if (j >= 1 && j <= m) target[j - 1] += source[k * stride];
  }
}

}  // namespace miv
