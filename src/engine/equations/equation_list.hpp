// Set-up steps of the first pass of a fit: the equation list, the presence
// patterns of multivariate records and sums per pattern.
// The equation list and multivariate presence patterns: W7KEMV, BUILD_GROUP_INDEX_PAIRS, SCATTER_ADD
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Number of records counted per pattern in row 2 of the pattern table: a
// pattern of section row s carries (s + 1) * W7KEMV_SECTION_SCALE + count.
inline constexpr i8 W7KEMV_SECTION_SCALE = 100000000;

// The equation list, two integers per equation (a 2 x N matrix): list(1, q)
// is the term of equation q (0 for the response, the term number negated for
// a term whose variance code is -999); list(2, k) is the equation at position
// k of the elimination order, here the natural order k.
//
// equations(g) is the number of equations of term g = 1 ... nfact (none when
// below 1), variance_code(g) its variance code.  The list must have at least
// 1 + the sum of the positive counts columns.
void BUILD_GROUP_INDEX_PAIRS(i8 nfact, const fvector<i8>& equations, fmatrix<i8>& list,
                             const fvector<i8>& variance_code);

// Presence patterns of the records of a multivariate analysis (t traits per
// record, t at most 62).
//
//   data      the data values, data[p - 1] for position p; the missing code
//             -1e-37 marks an absent value;
//   position  position[i - 1] the position (from 1) in `data` of the i-th
//             data value of the residual sections, section by section, record
//             by record, trait by trait; a position outside the data counts
//             as a missing value;
//   ntrt      t;
//   pattern   out, 5 rows and one column per record; columns 1 ... necode:
//             row 1 the presence pattern (trait 1 in bit t - 1), row 2
//             (STRUC row of the section + 1) * W7KEMV_SECTION_SCALE + the
//             number of records with it; rows 3 to 5 zero;
//   necode    out, the number of patterns, numbered in order of first
//             appearance and looked up within their own section;
//   record    out, the pattern number of each record (records numbered over
//             all sections), 0 for a record whose values are all missing;
//   nsect     the number of residual sections;
//   nrsect    3 x nsect: the number of data values of each section, its
//             residual parameter (not read) and its row of STRUC.
//
// With t <= 1 both outputs are allocated empty.  When no pattern is found the
// pattern table is allocated with no columns.  An allocation failure records
// code -999 with the size 5 x records and terminates.
void W7KEMV(ERROR_HANDLER& eh, std::span<const wp> data, std::span<const i8> position, i8 ntrt,
            fmatrix<i8>& pattern, i8& necode, fvector<i8>& record, i8 nsect, const fmatrix<i8>& nrsect);

// target[0 ... m-1] = 0, then for k = 1 ... n adds source[(k - 1) * stride] to
// target[index[(k - 1) * index_stride] - 1].  An index outside 1 ... m (0
// for a record whose values are all missing) contributes nothing.
void SCATTER_ADD(const i8* index, i8 index_stride, i8 n, const wp* source, i8 stride, wp* target, i8 m);

}  // namespace miv
