/*
 * Completes the model's term list and prepares the pedigree settings that SETHIGH receives.
 * CHECK_FOR_INTERACTION_NO_MAIN follows each positive term through the INTER table down to entries
 * with NLEV 1 and appends those that no term holds yet. HANDLE_HIGH looks for pedigree terms whose
 * store entry has a LAST count and notes them in EQHIGH. Terms, factors and store entries are
 * numbered from 1.
 */
#include "job/missing_main_effects.hpp"

#include <algorithm>
#include <string>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "job/sethigh.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

namespace {

constexpr i8 KIND_REFERENCE = -40;
constexpr i8 KIND_PEDIGREE = -1;

// Kinds of a factor derived from one base variable.
bool derived_from_one_variable(i8 kind) {
  for (const i8 k : {-3, -5, -7, -10, -13, -24, -27, -34, -35}) {
    if (kind == k) return true;
  }
  return false;
}

// Makes room for term n in the four term arrays, keeping their contents.
bool room_for_term(ERROR_HANDLER& eh, i8 n, fvector<i8>& NEWORD, fvector<i8>& marks, fvector<i8>& second,
                   fvector<wp>& reals) {
  // An array that is already long enough is left alone. The old contents must be kept, because
  // terms 1 to n - 1 are still in use.
  for (fvector<i8>* a : {&NEWORD, &marks, &second}) {
    if (a->size() < n) REALLOCATE_INTEGER_I8B_1D(eh, *a, {.new_size = n, .keep = true, .exact = false, .fill = 0});
    if (eh.terminate) return false;
  }
  if (reals.size() < n) REALLOCATE_REAL_WP_1D(eh, reals, {.new_size = n, .keep = true, .exact = false, .fill = 0.0});
  return !eh.terminate;
}

}  // namespace

void CHECK_FOR_INTERACTION_NO_MAIN(ERROR_HANDLER& eh, i8& nterms, const fvector<i8>& NLEV, const fvector<i8>& FLEVEL,
                                   const fmatrix<i8>& INTER, fvector<i8>& NEWORD, fvector<i8>& marks,
                                   fvector<i8>& second, fvector<wp>& reals) {
  MIV_ROUTINE(eh, "CHECK_FOR_INTERACTION_NO_MAIN");
  fvector<i8> stack;
  REALLOCATE_INTEGER_I8B_1D(eh, stack, {.new_size = std::max<i8>(NLEV.size(), 8)});
  if (eh.terminate) return;
  i8 depth = 0;
  // The shortest of the three tables sets the limit, so an entry accepted by known can be looked
  // up in each of them.
  const i8 nfact = std::min({NLEV.size(), FLEVEL.size(), INTER.columns()});
  const auto known = [&](i8 j) { return j >= 1 && j <= nfact; };

  // nterms can rise inside the loop, so appended terms are visited as well.
  for (i8 k = 1; k <= nterms; ++k) {
    i8 J = NEWORD(k);
    if (J <= 0) continue;
    while (true) {
      // One chain from J; `done` ends it, and the stack gives the next.
      bool done = !known(J) || (INTER(1, J) == KIND_REFERENCE && INTER(3, J) <= 0);
      // An interaction is split in two: its second component waits on the stack while the first is
      // followed. With INTER(1,5) = 2 and INTER(2,5) = 3, term 5 leads to entry 2 and then, from
      // the stack, to entry 3. A component that is itself an interaction is split in the same way.
      if (!done && NLEV(J) == 0 && INTER(1, J) > 0 && INTER(2, J) > 0) {
        if (depth == stack.size()) {
          REALLOCATE_INTEGER_I8B_1D(eh, stack, {.new_size = 2 * stack.size(), .keep = true});
          if (eh.terminate) return;
        }
        stack(++depth) = INTER(2, J);
        J = INTER(1, J);
        continue;
      }
      if (!done && derived_from_one_variable(INTER(1, J))) {
        if (INTER(4, J) == 0) {
          done = true;
        } else {
          // The chain moves to the entry after INTER(3), which may lie outside the tables; the
          // range test that follows has to come before the next lookup.
          J = INTER(3, J) + 1;
        }
      }
      if (!done && (!known(J) || FLEVEL(J) <= 0)) done = true;
      if (!done && INTER(1, J) == KIND_REFERENCE) {
        J = INTER(3, J);
        done = !known(J);
      }
      if (!done && NLEV(J) == 1) {
        const i8 o = INTER(3, J);
        // Several entries can share one INTER(3). The lowest-numbered one with NLEV 1 stands for
        // them, so the search for a held term and the append use the same number.
        if (J > o + 1) {
          for (i8 j = 1; j < J; ++j) {
            if (NLEV(j) == 1 && INTER(3, j) == o) {
              J = j;
              break;
            }
          }
        }
        bool held = false;
        for (i8 t = 1; t <= nterms && !held; ++t) held = NEWORD(t) == J;
        if (!held) {
          if (!room_for_term(eh, nterms + 1, NEWORD, marks, second, reals)) return;
          ++nterms;
          NEWORD(nterms) = J;
          marks(nterms) = 1;
          second(nterms) = 0;
          reals(nterms) = 0.0;
        }
      }
      if (depth == 0) break;
      J = stack(depth--);
    }
  }

  // Drops terms marked -1 that stand just before the last one by moving the last down. Terms 4, 7,
  // 9 with marks 0, -1, 1 become 4, 9 with marks 0, 1; the loop repeats while the new neighbour is
  // also marked -1.
  while (nterms >= 2 && marks(nterms - 1) == -1) {
    NEWORD(nterms - 1) = NEWORD(nterms);
    marks(nterms - 1) = marks(nterms);
    NEWORD(nterms) = 0;
    --nterms;
  }
}

void L_SET_EQHIGH(ERROR_HANDLER& eh, fmatrix<i8>& EQHIGH) {
  MIV_ROUTINE(eh, "L_SET_EQHIGH");
  if (EQHIGH.rows() != 2 || EQHIGH.columns() != 3) {
    REALLOCATE_INTEGER_I8B_2D(eh, EQHIGH, {.new_rows = 2, .new_columns = 3});
    if (eh.terminate) return;
  }
  for (i8 c = 1; c <= 3; ++c) EQHIGH(1, c) = EQHIGH(2, c) = 0;
}

void HANDLE_HIGH(ERROR_HANDLER& eh, const AINV_MTXS& store, i8 matrix_count, i8 id2_entry,
                 const fvector<i8>& NEWORD, const fmatrix<i8>& INTER, i8 nterms, const fixed_text_vector& FACTOR,
                 const fvector<i8>& FLEVEL, const fvector<i8>& NLEV, fvector<i8>& high_terms,
                 fmatrix<i8>& EQHIGH) {
  MIV_ROUTINE(eh, "HANDLE_HIGH");
  high_terms = fvector<i8>();
  L_SET_EQHIGH(eh, EQHIGH);
  if (eh.terminate) return;
  const i8 entries = static_cast<i8>(store.M.size());
  // An entry number outside the store counts as 0, so callers need no range test of their own.
  const auto last_count = [&](i8 entry) {
    return entry >= 1 && entry <= entries ? AMTX_LAST_COUNT(store.M[static_cast<std::size_t>(entry - 1)]) : 0;
  };
  if (matrix_count > 0 && last_count(id2_entry) > 0) {
    i8 v = 1;
    for (i8 t = 1; t <= nterms && t <= NEWORD.size(); ++t) {
      const i8 f = NEWORD(t);
      if (f <= 0 || f > INTER.columns() || INTER(1, f) != KIND_PEDIGREE || INTER(2, f) >= 0) continue;
      // A negative INTER(2) points into the store: -1 means entry 2, -2 entry 3.
      const i8 n = last_count(1 - INTER(2, f));
      if (n <= 0) continue;
      EQHIGH(1, v) = f;
      EQHIGH(2, v) = n;
      EHT_ADD_MESSAGE(eh, {.message = "LAST " + trim(FACTOR(f)) + " " + INTEGER_I8B_TO_STRING(n) + " qualifier assumed",
                           .etype = ETYPE_NOTE});
      // At most two terms are noted, in columns 1 and 2; column 3 keeps its zeros.
      if (v == 2) break;
      ++v;
    }
  }
  // Runs even when no LAST count was found; EQHIGH is then all zero.
  SETHIGH(eh, high_terms, NEWORD, INTER, nterms, FACTOR, FLEVEL, NLEV, EQHIGH);
}

}  // namespace miv
