// Holds AMTX_LAST_COUNT, CHECK_FOR_INTERACTION_NO_MAIN, L_SET_EQHIGH, HANDLE_HIGH.

#include "job/definitions/missing_main_effects.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "job/definitions/last_equations.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

namespace {

constexpr i8 KIND_REFERENCE = -40;
constexpr i8 KIND_IDENTITY = -2;  // ide(f), giv(f, k), grm(f, k): f's levels through a known matrix
constexpr i8 KIND_PEDIGREE = -1;
constexpr i8 KIND_TRAIT = -8;  // the mean or the trait factor
constexpr i8 KIND_AT = -15;    // at(f, v): the records at level v of f

// Kinds of a factor derived from one base variable (fam, -33, takes its
// levels from the codes a file gives the levels of its key).
bool derived_from_one_variable(i8 kind) {
  for (const i8 k : {-3, -5, -7, -10, -13, -24, -27, -33, -34, -35}) {
    if (kind == k) return true;
  }
  return false;
}

// Kinds whose variable is the key of a covariate file (mbf, its sparse and
// !FAC forms, and the family codes of fam): the key picks the file's row of
// a record and is no effect of the model; INTER(4) of such a factor holds
// its column count or, for fam, its number of codes.
bool keyed_by_covariate_file(i8 kind) { return kind == -24 || kind == -33 || kind == -34 || kind == -35; }

// Makes room for term n in the four term arrays, keeping their contents.
bool room_for_term(ERROR_HANDLER& eh, i8 n, fvector<i8>& NEWORD, fvector<i8>& marks, fvector<i8>& second,
                   fvector<wp>& reals) {
  for (fvector<i8>* a : {&NEWORD, &marks, &second}) {
    if (a->size() < n) REALLOCATE_INTEGER_I8B_1D(eh, *a, {.new_size = n, .keep = true, .exact = false, .fill = 0});
    if (eh.terminate) return false;
  }
  if (reals.size() < n) REALLOCATE_REAL_WP_1D(eh, reals, {.new_size = n, .keep = true, .exact = false, .fill = 0.0});
  return !eh.terminate;
}

// The factor tables as the pass reads them, every index checked.
struct PASS_TABLES {
  const fvector<i8>& NLEV;
  const fvector<i8>& FLEVEL;
  const fmatrix<i8>& INTER;
  i8 nfact;

  bool known(i8 j) const { return j >= 1 && j <= nfact; }
  bool node(i8 j) const { return known(j) && NLEV(j) == 0 && INTER(1, j) > 0 && INTER(2, j) > 0; }

  // The components of the term of factor f: its interaction tree flattened.
  void leaves(i8 f, std::vector<i8>& out, int depth = 0) const {
    if (node(f) && depth < 64) {
      leaves(INTER(1, f), out, depth + 1);
      leaves(INTER(2, f), out, depth + 1);
    } else {
      out.push_back(f);
    }
  }

  // A factor that codes each record by 1.0 in one of its columns: a data
  // factor read from one field (a pedigree factor too), the mean or the trait
  // factor, or a variance structure of one of these (idv(f), diag(f), ...).
  bool indicator(i8 j) const {
    if (known(j) && INTER(1, j) == KIND_REFERENCE && INTER(3, j) > 0) j = INTER(3, j);
    if (!known(j)) return false;
    if (INTER(1, j) == KIND_TRAIT) return true;
    return NLEV(j) == 1 && INTER(1, j) >= KIND_PEDIGREE && (FLEVEL(j) >= 2 || FLEVEL(j) == -1);
  }

  // The earliest factor read from data column o, 0 when none.
  i8 reading(i8 o) const {
    for (i8 j = 1; j <= nfact; ++j)
      if (NLEV(j) == 1 && INTER(3, j) == o && INTER(1, j) >= KIND_PEDIGREE) return j;
    return 0;
  }
};

// Whether the term at position k spans the columns of its component `leaf`:
// every other component codes each record in one of its columns, so summing
// the term's columns over their levels gives the leaf's own.  at(f, v)
// components count so when the model holds the same term for every level v
// of f.  A main effect so spanned would alias the term: it is not appended.
bool spans(const PASS_TABLES& T, const fvector<i8>& NEWORD, i8 nterms, i8 k, i8 leaf) {
  std::vector<i8> own;
  T.leaves(NEWORD(k), own);
  const auto at = std::find(own.begin(), own.end(), leaf);
  if (own.size() < 2 || at == own.end()) return false;
  own.erase(at);
  i8 conditional = 0;
  for (const i8 c : own) {
    if (T.indicator(c)) continue;
    if (conditional != 0 || !T.known(c) || T.INTER(1, c) != KIND_AT) return false;
    conditional = c;
  }
  if (conditional == 0) return true;
  // The terms that differ from this one in the level of the at() component.
  std::vector<i8> rest = own;
  rest.erase(std::find(rest.begin(), rest.end(), conditional));
  rest.push_back(leaf);
  std::sort(rest.begin(), rest.end());
  const i8 column = T.INTER(3, conditional), base = T.reading(column);
  if (base == 0 || T.FLEVEL(base) < 1) return false;
  std::vector<bool> level(static_cast<std::size_t>(T.FLEVEL(base)), false);
  for (i8 t = 1; t <= nterms; ++t) {
    std::vector<i8> other;
    T.leaves(NEWORD(t), other);
    const auto c = std::find_if(other.begin(), other.end(), [&](i8 j) {
      return T.known(j) && T.INTER(1, j) == KIND_AT && T.INTER(3, j) == column;
    });
    if (c == other.end()) continue;
    const i8 v = T.INTER(4, *c);
    other.erase(c);
    std::sort(other.begin(), other.end());
    if (other == rest && v >= 1 && v <= T.FLEVEL(base)) level[static_cast<std::size_t>(v - 1)] = true;
  }
  return std::all_of(level.begin(), level.end(), [](bool b) { return b; });
}

}  // namespace

void CHECK_FOR_INTERACTION_NO_MAIN(ERROR_HANDLER& eh, i8& nterms, const fvector<i8>& NLEV, const fvector<i8>& FLEVEL,
                                   const fmatrix<i8>& INTER, fvector<i8>& NEWORD, fvector<i8>& marks,
                                   fvector<i8>& second, fvector<wp>& reals, const fixed_text_vector* FACTOR) {
  MIV_ROUTINE(eh, "CHECK_FOR_INTERACTION_NO_MAIN");
  fvector<i8> stack;
  REALLOCATE_INTEGER_I8B_1D(eh, stack, {.new_size = std::max<i8>(NLEV.size(), 8)});
  if (eh.terminate) return;
  i8 depth = 0;
  const PASS_TABLES T{NLEV, FLEVEL, INTER, std::min({NLEV.size(), FLEVEL.size(), INTER.columns()})};
  const auto known = [&](i8 j) { return T.known(j); };
  const auto name = [&](i8 j) {
    return FACTOR != nullptr && j >= 1 && j <= FACTOR->size() ? trim(std::string((*FACTOR)(j))) : std::string();
  };
  // A factor is held by a term of its own, or by a term that is a variance
  // structure of it (idv(f), ar1(f), diag(f), ...) or takes its levels through a
  // known matrix (ide(f), giv(f, k)): both code its levels, so
  // a main effect appended beside such a term would alias it.
  const auto held = [&](i8 J) {
    for (i8 t = 1; t <= nterms; ++t) {
      const i8 f = NEWORD(t);
      if (f == J || (known(f) && INTER(1, f) == KIND_REFERENCE && INTER(3, f) == J)) return true;
      if (known(f) && known(J) && INTER(1, f) == KIND_IDENTITY && NLEV(f) == 1 && NLEV(J) == 1 &&
          INTER(3, f) == INTER(3, J))
        return true;
    }
    return false;
  };

  for (i8 k = 1; k <= nterms; ++k) {
    i8 J = NEWORD(k);
    if (J <= 0) continue;
    while (true) {
      // One chain from J; `done` ends it, and the stack gives the next.
      bool done = !known(J) || (INTER(1, J) == KIND_REFERENCE && INTER(3, J) <= 0);
      if (!done && NLEV(J) == 0 && INTER(1, J) > 0 && INTER(2, J) > 0) {
        if (depth == stack.size()) {
          REALLOCATE_INTEGER_I8B_1D(eh, stack, {.new_size = 2 * stack.size(), .keep = true});
          if (eh.terminate) return;
        }
        stack(++depth) = INTER(2, J);
        J = INTER(1, J);
        continue;
      }
      // The component itself, before a derived factor leads to its variable.
      const i8 leaf = J;
      if (!done && derived_from_one_variable(INTER(1, J))) {
        if (INTER(4, J) == 0 || keyed_by_covariate_file(INTER(1, J))) {
          done = true;
        } else {
          J = INTER(3, J) + 1;
        }
      }
      // A variance structure of a factor (kind -40 naming it, as idv(f) or
      // ar1(f)) is that factor's own term: the chain ends there.
      if (!done && known(J) && INTER(1, J) == KIND_REFERENCE) done = true;
      // So is a term that takes the factor's levels through a known matrix
      // (ide(f), giv(f, k)): it codes the same records by the same levels.
      if (!done && known(J) && INTER(1, J) == KIND_IDENTITY) done = true;
      if (!done && (!known(J) || FLEVEL(J) <= 0)) done = true;
      if (!done && NLEV(J) == 1) {
        const i8 o = INTER(3, J);
        if (J > o + 1) {
          for (i8 j = 1; j < J; ++j) {
            if (NLEV(j) == 1 && INTER(3, j) == o) {
              J = j;
              break;
            }
          }
        }
        // The component itself (or another factor read from its column),
        // not a variable reached through a factor derived from it.
        // (An at(f, v) component stands for one level of f only.)
        const bool plain = leaf == J || (NLEV(leaf) == 1 && INTER(3, leaf) == INTER(3, J) &&
                                         !derived_from_one_variable(INTER(1, leaf)) && INTER(1, leaf) != KIND_AT);
        if (!held(J) && !(plain && spans(T, NEWORD, nterms, k, leaf))) {
          if (!room_for_term(eh, nterms + 1, NEWORD, marks, second, reals)) return;
          ++nterms;
          NEWORD(nterms) = J;
          marks(nterms) = 1;
          second(nterms) = 0;
          reals(nterms) = 0.0;
          if (FACTOR != nullptr) {
            EHT_ADD_MESSAGE(eh, {.message = "main effect " + name(J) + " added to the model as a fixed term (" +
                                            name(NEWORD(k)) + " uses it)",
                                 .etype = ETYPE_NOTE});
          }
        }
      }
      if (depth == 0) break;
      J = stack(depth--);
    }
  }

  // Marked terms at the end of the list are dropped, the last term first.
  while (nterms >= 2 && marks(nterms) == -1) {
    NEWORD(nterms) = 0;
    marks(nterms) = 0;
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
  const auto last_count = [&](i8 entry) {
    return entry >= 1 && entry <= entries ? AMTX_LAST_COUNT(store.M[static_cast<std::size_t>(entry - 1)]) : 0;
  };
  if (matrix_count > 0 && last_count(id2_entry) > 0) {
    i8 v = 1;
    for (i8 t = 1; t <= nterms && t <= NEWORD.size(); ++t) {
      const i8 f = NEWORD(t);
      if (f <= 0 || f > INTER.columns() || INTER(1, f) != KIND_PEDIGREE || INTER(2, f) >= 0) continue;
      const i8 n = last_count(1 - INTER(2, f));
      if (n <= 0) continue;
      EQHIGH(1, v) = f;
      EQHIGH(2, v) = n;
      EHT_ADD_MESSAGE(eh, {.message = "LAST " + trim(FACTOR(f)) + " " + INTEGER_I8B_TO_STRING(n) + " qualifier assumed",
                           .etype = ETYPE_NOTE});
      if (v == 2) break;
      ++v;
    }
  }
  SETHIGH(eh, high_terms, NEWORD, INTER, nterms, FACTOR, FLEVEL, NLEV, EQHIGH);
}

}  // namespace miv
