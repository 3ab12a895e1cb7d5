// Holds FACTOR_TABLES_OF, INITIALISE_INTER_FACONST, REALLOCATE_FACTOR_INFORMTAION,
//   GROW_AND_CLEAR_FACTOR_INFORMATION, L_GROW_FACTOR_TABLES, PREPARE_TENTATIVE_FACTOR_ENTRY,
//   MOVE_TERM_LAST (declared in job/vocabulary/factor_information.hpp).

#include "job/vocabulary/factor_information.hpp"

#include <algorithm>
#include <string>

#include "core/base/ftext.hpp"

namespace miv {

namespace {

// "NA" and a blank, sixteen times: the name of a new factor entry.
std::string new_factor_name() {
  std::string s;
  for (int i = 0; i < 16; ++i) s += "NA ";
  return s;
}

// Moves element v to position m and shifts the elements between them one place down. With (5, 7,
// 9, 2), v = 2 and m = 4 the result is (5, 9, 2, 7).
template <class T>
void rotate_to_end(fvector<T>& a, i8 v, i8 m) {
  // An array that is unallocated or doesn't cover both v and m is left as it is, so a caller may
  // hand over a parallel array that isn't in use.
  if (!a.allocated() || a.ubound() < m || a.lbound() > v) return;
  const T kept = a(v);
  // Ascending order matters: each slot is read before the next pass overwrites it, and only a(v)
  // has to be saved beforehand.
  for (i8 i = v; i < m; ++i) a(i) = a(i + 1);
  a(m) = kept;
}

}  // namespace

void INITIALISE_INTER_FACONST(ERROR_HANDLER& eh, i8 nvar, i8 npedigree, fvector<i8>& FLEVEL, const fvector<i8>& NLEV,
                              fmatrix<i8>& INTER, fvector<wp>& FACONST, const fixed_text_vector& FACTOR) {
  MIV_ROUTINE(eh, "INITIALISE_INTER_FACONST");
  const i8 n = std::max<i8>(nvar, 0);
  INTER.release();
  FACONST.release();
  REALLOCATE_INTEGER_I8B_2D(eh, INTER, {.new_rows = 4, .new_columns = n, .fill = 0});
  if (eh.terminate) return;
  REALLOCATE_REAL_WP_1D(eh, FACONST, {.new_size = n, .fill = 0.0});
  // If FACONST can't be made, INTER is given back too, so the caller doesn't find one table of the
  // pair without the other.
  if (eh.terminate) {
    INTER.release();
    return;
  }
  i8 offset = 0;
  for (i8 i = 1; i <= n; ++i) {
    // L keeps the level count as it came in. FLEVEL(i) may be replaced by npedigree below, while
    // INTER(1, i) has to keep the -1 that marks a pedigree factor.
    const i8 L = FLEVEL(i), s = NLEV(i);
    // Six levels over three fields pass and seven stop the run. The test s > 1 comes first, so a
    // span of 0 never becomes a divisor.
    if (s > 1 && L % s != 0) {
      // Terminating: without it the data would be read with no columns.
      EHT_ADD_MESSAGE(eh, {.message = "invalid definition for " + trim(FACTOR(i)),
                           .etype = ETYPE_ERROR,
                           .terminate = true});
      return;
    }
    INTER(1, i) = L;
    INTER(3, i) = offset;
    if (L == -1) {
      INTER(2, i) = -1;
      if (s == 1) {
        FLEVEL(i) = npedigree;
        INTER(4, i) = 1;
      }
    }
    // The offset is raised after the entry is written, so it counts only the fields before it:
    // spans 1, 3, 1 give offsets 0, 1, 4.
    offset += s;
  }
}

void REALLOCATE_FACTOR_INFORMTAION(ERROR_HANDLER& eh, i8 n, fvector<i8>& FLEVEL, fixed_text_vector& FACTOR,
                                   fvector<i8>& NLEV, fmatrix<i8>& INTER, fvector<wp>* FACONST, fvector<i8>* FACMARK) {
  MIV_ROUTINE(eh, "REALLOCATE_FACTOR_INFORMTAION");
  i8 hi = std::max({FLEVEL.size(), FACTOR.size(), NLEV.size(), INTER.columns()});
  i8 lo = std::min({FLEVEL.size(), FACTOR.size(), NLEV.size(), INTER.columns()});
  // The optional tables count as -1 when not passed, which leaves them out of hi and lo, and as 0
  // when passed but unallocated, which pulls lo down and forces the growth below if the others
  // hold entries.
  for (const i8 size : {FACONST ? (FACONST->allocated() ? FACONST->size() : 0) : -1,
                        FACMARK ? (FACMARK->allocated() ? FACMARK->size() : 0) : -1}) {
    if (size < 0) continue;
    hi = std::max(hi, size);
    lo = std::min(lo, size);
  }
  // The test on FLEVEL.allocated() matters for n = 0: the sizes may all agree at 0, yet an
  // unallocated FLEVEL still has to be made.
  if (hi == lo && hi >= n && FLEVEL.allocated() && FLEVEL.size() >= n) return;

  // The goal is the longest table, not just n. With n = 5 and one table already at 8, the shorter
  // ones are asked to hold 8, so an index valid in one is valid in the others.
  const i8 S = std::max(n, hi);
  // A failure inside this lambda only shows in eh, so eh.terminate has to be tested after a call
  // before the next table is touched.
  const auto grow = [&](fvector<i8>& a, i8 size) {
    if (a.allocated() && a.size() >= size) return;
    REALLOCATE_INTEGER_I8B_1D(eh, a, {.new_size = size, .keep = true, .exact = !a.allocated(), .fill = 0});
  };
  grow(FLEVEL, S);
  if (eh.terminate) return;
  if (!FACTOR.allocated() || FACTOR.size() < S) {
    REALLOCATE_CHARACTER_1D(eh, FACTOR,
                            {.new_size = S, .keep = true, .exact = !FACTOR.allocated(), .fill = new_factor_name()});
    if (eh.terminate) return;
  }
  grow(NLEV, S);
  if (eh.terminate) return;
  if (!INTER.allocated() || INTER.columns() < S) {
    REALLOCATE_INTEGER_I8B_2D(eh, INTER,
                              {.new_rows = 4, .new_columns = S, .keep = true, .exact = !INTER.allocated(), .fill = 0});
    if (eh.terminate) return;
  }
  if (FACONST && (!FACONST->allocated() || FACONST->size() < S)) {
    REALLOCATE_REAL_WP_1D(eh, *FACONST, {.new_size = S, .keep = true, .exact = !FACONST->allocated(), .fill = 0.0});
    if (eh.terminate) return;
  }
  // FACMARK is asked to hold n, not S, so it can stay shorter than the rest. The sizes then differ
  // and a later call goes past the early return, but each table is still tested for itself before
  // it grows.
  if (FACMARK) grow(*FACMARK, n);
}

void GROW_AND_CLEAR_FACTOR_INFORMATION(ERROR_HANDLER& eh, FACTOR_TABLES& f) {
  MIV_ROUTINE(eh, "GROW_AND_CLEAR_FACTOR_INFORMATION");
  const i8 c = std::max<i8>(f.NFACT, 0);
  // GMCSTR goes in as the FACMARK argument, so it's only certain to hold c entries, whatever the
  // length of the other tables.
  REALLOCATE_FACTOR_INFORMTAION(eh, c, f.FLEVEL, f.FACTOR, f.NLEV, f.INTER, &f.FACONST, &f.GMCSTR);
  if (eh.terminate) return;
  // Built after the growth, when FACTOR has its length. The blanks replace the "NA " text that the
  // growth writes into new names.
  const std::string blank(static_cast<std::size_t>(f.FACTOR.length()), ' ');
  // Each loop runs to its own table's size, because growth can leave the tables with different
  // lengths. A common upper bound could miss slots or run past an end.
  for (i8 i = c + 1; i <= f.FLEVEL.size(); ++i) f.FLEVEL(i) = 0;
  for (i8 i = c + 1; i <= f.FACTOR.size(); ++i) f.FACTOR(i) = blank;
  for (i8 i = c + 1; i <= f.NLEV.size(); ++i) f.NLEV(i) = 0;
  for (i8 j = c + 1; j <= f.INTER.columns(); ++j) {
    for (i8 r = 1; r <= 4; ++r) f.INTER(r, j) = 0;
  }
  for (i8 i = c + 1; i <= f.FACONST.size(); ++i) f.FACONST(i) = 0.0;
  for (i8 i = c + 1; i <= f.GMCSTR.size(); ++i) f.GMCSTR(i) = 0;
}

void L_GROW_FACTOR_TABLES(ERROR_HANDLER& eh, i8 n, fvector<i8>& NLEV, fixed_text_vector& FACTOR, fvector<i8>& FLEVEL,
                          fmatrix<i8>& INTER, fvector<i8>& FACTOR_FLAG, fvector<wp>& FACONST) {
  MIV_ROUTINE(eh, "L_GROW_FACTOR_TABLES");
  // A failure part of the way leaves the tables already handled longer than the others. Entries
  // are kept, so a later call can carry on from there.
  for (fvector<i8>* a : {&NLEV, &FLEVEL, &FACTOR_FLAG}) {
    if (a->allocated() && a->size() >= n) continue;
    REALLOCATE_INTEGER_I8B_1D(eh, *a, {.new_size = n, .keep = true, .exact = false, .fill = 0});
    if (eh.terminate) return;
  }
  if (!FACONST.allocated() || FACONST.size() < n) {
    REALLOCATE_REAL_WP_1D(eh, FACONST, {.new_size = n, .keep = true, .exact = false, .fill = 0.0});
    if (eh.terminate) return;
  }
  if (!FACTOR.allocated() || FACTOR.size() < n) {
    REALLOCATE_CHARACTER_1D(eh, FACTOR, {.new_size = n, .keep = true, .exact = false});
    if (eh.terminate) return;
  }
  if (!INTER.allocated() || INTER.columns() < n)
    REALLOCATE_INTEGER_I8B_2D(eh, INTER, {.new_rows = 4, .new_columns = n, .keep = true, .exact = false, .fill = 0});
}

void PREPARE_TENTATIVE_FACTOR_ENTRY(ERROR_HANDLER& eh, i8 NFACT, fvector<i8>& NLEV, fixed_text_vector& FACTOR,
                                    fvector<i8>& FLEVEL, fmatrix<i8>& INTER, fvector<i8>& FACTOR_FLAG,
                                    fvector<wp>& FACONST, std::optional<std::string_view> name) {
  MIV_ROUTINE(eh, "PREPARE_TENTATIVE_FACTOR_ENTRY");
  // The entry is one past the counted ones. Since NFACT is passed by value, counting it remains
  // the caller's step once the term has been accepted.
  const i8 k = NFACT + 1;
  L_GROW_FACTOR_TABLES(eh, k, NLEV, FACTOR, FLEVEL, INTER, FACTOR_FLAG, FACONST);
  if (eh.terminate) return;
  // Clearing is needed even when nothing grew, because an earlier failed parse may have left
  // values in this column. NLEV(k) and FLEVEL(k) aren't reset here, and without a name FACTOR(k)
  // keeps its text.
  for (i8 r = 1; r <= 4; ++r) INTER(r, k) = 0;
  FACONST(k) = 0.0;
  FACTOR_FLAG(k) = 1;
  if (name) FACTOR(k) = fixed_length(*name, static_cast<std::size_t>(FACTOR.length()));
}

void MOVE_TERM_LAST(i8 m, const fmatrix<i8>& INTER, fvector<i8>& NEWORD, fvector<i8>& marks, fvector<i8>& second,
                    fvector<wp>& reals) {
  if (m < 2) return;
  // The search stops at m - 1 because a term already at m is in place. With NEWORD (3, 6, 2) and
  // entry 6 of kind -4, the order becomes (3, 2, 6).
  for (i8 v = 1; v <= m - 1; ++v) {
    const i8 f = NEWORD(v);
    // The range test must come before INTER is read, since a value in NEWORD that is no entry
    // number would index outside the table.
    if (f > 0 && f <= INTER.columns() && INTER(1, f) == KIND_MV_FACTOR) {
      rotate_to_end(NEWORD, v, m);
      // The parallel arrays are rotated with the same v and m, so position i still describes the
      // same term in all of them. INTER itself doesn't move, as NEWORD refers to it by entry
      // number.
      rotate_to_end(marks, v, m);
      rotate_to_end(second, v, m);
      rotate_to_end(reals, v, m);
      return;
    }
  }
}

}  // namespace miv
