// Holds RESET_STRUCTURE_VALUES, SQUEEZE_UNSET_PARAMETERS, TRIM_UNSET_PARAMETERS.

#include "model/parameters/unset_parameters.hpp"

#include <vector>

#include "model/parameters/variance_structures.hpp"

namespace miv {

namespace {

// Moves count entries from position `from` to position `to` through a copy;
// entries the vector does not hold are left out.
template <class T>
void move_entries(fvector<T>& v, i8 from, i8 to, i8 count) {
  // The copy lets the two ranges overlap. Because positions outside the vector are skipped, a
  // companion vector shorter than GAMMAS can be passed, and an unallocated one is left alone.
  if (!v.allocated() || count <= 0) return;
  std::vector<T> tmp;
  tmp.reserve(static_cast<std::size_t>(count));
  for (i8 j = 0; j < count && from + j <= v.ubound(); ++j) tmp.push_back(v(from + j));
  for (std::size_t j = 0; j < tmp.size(); ++j) {
    const i8 at = to + static_cast<i8>(j);
    if (at >= v.lbound() && at <= v.ubound()) v(at) = tmp[j];
  }
}

}  // namespace

void RESET_STRUCTURE_VALUES(fvector<wp>& gammas, fvector<i8>& codes, i8 v, fmatrix<i8>& struc) {
  // A link of 20005 gives k = 2 and s = 5, so columns 6 and 5 are reset.
  const i8 k = v / LINK_STRUCTURE_BASE, s = v % LINK_STRUCTURE_BASE;
  for (i8 j = s + k - 1; j >= s; --j) {
    if (struc(STRUC_NPARAM, j) > 0) {
      for (i8 q = struc(STRUC_FIRST, j); q < struc(STRUC_FIRST, j) + struc(STRUC_NPARAM, j); ++q) {
        gammas(q) = GAMMA_UNSET;
        codes(q) = CONSTRAINT_F;
      }
    }
    // Cleared only after the loop above, which needs rows 2 and 4 to find the parameters.
    struc(STRUC_NPARAM, j) = 0;
    struc(STRUC_KIND, j) = 0;
    struc(STRUC_FIRST, j) = 0;
  }
}

void SQUEEZE_UNSET_PARAMETERS(i8 p, i8 nsect, i8 nstruc, i8& ngamma, fvector<wp>& gammas, fvector<i8>& codes,
                              fmatrix<i8>& struc, fmatrix<i8>& nrsect, std::initializer_list<fvector<i8>*> alongside) {
  while (ngamma >= p + 2) {
    i8 u = 0;
    for (i8 j = p + 2; j <= ngamma; ++j)
      if (gammas(j) == GAMMA_UNSET) {
        u = j;
        break;
      }
    if (u == 0) return;
    i8 r = 1;
    while (u + r <= ngamma && gammas(u + r) == GAMMA_UNSET) ++r;
    // With p = 0, NGAMMA = 8 and positions 4 and 5 unset, u is 4, r is 2 and the tail is 3:
    // entries 6 to 8 move to 4 to 6 and NGAMMA becomes 6. A structure that started at 6 then
    // starts at 4.
    const i8 tail = ngamma - (u + r) + 1;
    move_entries(gammas, u + r, u, tail);
    move_entries(codes, u + r, u, tail);
    for (fvector<i8>* v : alongside)
      if (v != nullptr) move_entries(*v, u + r, u, tail);
    ngamma -= r;
    for (i8 c = 1; c <= nstruc; ++c)
      if (struc(STRUC_FIRST, c) > u) struc(STRUC_FIRST, c) -= r;
    for (i8 s = 1; s <= nsect; ++s)
      if (nrsect(2, s) > u) nrsect(2, s) -= r;
  }
}

void TRIM_UNSET_PARAMETERS(i8 k, i8& ngamma, i8 nstruc, fvector<wp>& gammas, fvector<i8>& codes,
                           fvector<i8>& groups, fvector<i8>& types, fmatrix<i8>& struc, fvector<i8>& further) {
  if (ngamma == k) {
    ngamma = k - 1;
    return;
  }
  if (ngamma < k) return;
  i8 p = 0;
  for (i8 j = k + 1; j <= ngamma; ++j)
    if (gammas(j) != GAMMA_UNSET) {
      p = j;
      break;
    }
  if (p == 0) {
    ngamma = k - 1;
    return;
  }
  i8 c = 0;
  for (i8 j = 1; j <= nstruc; ++j)
    if (struc(STRUC_FIRST, j) == p) {
      c = j;
      break;
    }
  // Without a structure starting at p there is no block length to move by, so everything stays as
  // it was.
  if (c == 0) return;
  const i8 q = struc(STRUC_NPARAM, c);
  move_entries(gammas, p, k, q);
  // With k = 5, p = 8 and q = 2, the values of 8 and 9 now sit in 5 and 6, and 7 to 9 become
  // unset. Starting at k + q spares the moved values when the ranges overlap.
  for (i8 j = k + q; j <= p + q - 1 && j <= gammas.ubound(); ++j) gammas(j) = GAMMA_UNSET;
  move_entries(codes, p, k, q);
  move_entries(groups, p, k, q);
  move_entries(types, p, k, q);
  move_entries(further, p, k, q);
  for (i8 j = c; j <= nstruc; ++j)
    if (struc(STRUC_FIRST, j) == p) struc(STRUC_FIRST, j) = k;
}

}  // namespace miv
