// Holds SETSTR (declared in model/variance_model/term_structures.hpp).

#include "model/variance_model/term_structures.hpp"

#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "job/vocabulary/term_uses_function.hpp"
#include "model/variance_model/factor_structure.hpp"
#include "model/parameters/variance_structures.hpp"

namespace miv {

namespace {

// Turns one model term into columns of the structure table. SETSTR splits the term into its
// components, decides whether it gets structures at all, and in R mode also returns the section,
// row and column sort keys. It then walks the components from left to right, forming columns
// through NEWSTR and collecting plain factors as a pending level product for a later column. At
// the end it adds one common variance parameter if the count kept in w does not rule it out.
// Several returns leave made unwritten, so the caller must set it beforehand.
constexpr i8 TYPE_FUNCTION_CALL = -40;
constexpr i8 TYPE_UNITS = -9;
constexpr i8 TYPE_PEDIGREE = -1;
constexpr i8 TYPE_KNOWN_MATRIX = -2;
constexpr i8 TYPE_SECTION = -15;

}  // namespace

void SETSTR(ERROR_HANDLER& eh, const SETSTR_ARGS& a) {
  MIV_ROUTINE(eh, "SETSTR");
  const fmatrix<i8>& inter = a.inter;
  const bool rmode = a.sort_keys != nullptr;
  auto tau = [&](i8 c) { return inter(1, c); };
  auto is_xfa = [&](i8 c) { return TERM_USES_FUNCTION(a.comm, a.factor(c), "xfa"); };

  // 1. The components: interactions without record fields split in place,
  // left to right.
  std::vector<i8> comp{a.t};
  for (std::size_t x = 0; x < comp.size();) {
    const i8 c = comp[x];
    if (a.nlev(c) == 0 && tau(c) >= 1) {
      // x stays put after a split, so the left part is examined again. If term 9 is 7 by 3 and 7
      // is 1 by 2, the list runs {9}, {7, 3}, {1, 2, 3}.
      comp[x] = inter(1, c);
      comp.insert(comp.begin() + static_cast<std::ptrdiff_t>(x) + 1, inter(2, c));
    } else {
      ++x;
    }
  }
  const i8 ni = static_cast<i8>(comp.size());
  auto C = [&](i8 k) { return comp[static_cast<std::size_t>(k - 1)]; };

  // 2. Does the term get structures?
  auto qualifies = [&](i8 c) {
    return tau(c) == TYPE_FUNCTION_CALL || is_xfa(c) || tau(c) == TYPE_UNITS || tau(c) == TYPE_PEDIGREE ||
           (tau(c) == TYPE_KNOWN_MATRIX && inter(4, c) >= 2);
  };
  auto any_qualifies = [&](i8 upto) {
    for (i8 k = 1; k <= upto; ++k)
      if (qualifies(C(k))) return true;
    return false;
  };
  if (!rmode) {
    if (!any_qualifies(ni)) return;
  } else {
    i8 q = ni;
    // A last component with as many levels as there are traits is left out of the key count when
    // the variance model has fewer traits than the job.
    if (a.ntrt < a.ntraits && ni > 1 && a.flevel(C(ni)) == a.ntraits) --q;
    if (a.nlev(C(1)) != 0) {
      // 2a. Sort-key fields.
      std::array<i8, 3>& keys = *a.sort_keys;
      auto col = [&](i8 c) { return inter(3, c) + 1; };
      auto has_argument = [&](i8 c) { return inter(3, c) >= 1; };
      // A function call is keyed by the field of its argument: if inter(3, c) is 5 and inter(3, 5)
      // is 2, the key is 3. Without an argument it is 0.
      auto colf = [&](i8 c) { return has_argument(c) ? inter(3, inter(3, c)) + 1 : 0; };
      auto key = [&](i8 c) { return tau(c) == TYPE_FUNCTION_CALL ? colf(c) : col(c); };
      const i8 c1 = C(1);
      const i8 c2 = ni >= 2 ? C(2) : 0;
      const i8 c3 = ni >= 3 ? C(3) : 0;
      if (tau(c1) == TYPE_SECTION && q == 3) {
        keys = {col(c1), key(c2), key(c3)};
      } else if (tau(c1) == TYPE_SECTION && q == 2) {
        if (tau(c2) == TYPE_FUNCTION_CALL)
          keys = {col(c1), a.nlev(c2) == 0 || !has_argument(c2) ? 0 : colf(c2), 0};
        else if (tau(c2) == TYPE_UNITS)
          keys = {col(c1), 0, 0};
        else
          keys = {col(c1), col(c2), 0};
      } else if (q == 1) {
        if (tau(c1) == TYPE_FUNCTION_CALL)
          keys = {0, colf(c1), 0};
        else if (tau(c1) == TYPE_UNITS)
          keys = {0, 0, 0};
        else
          keys = {0, col(c1), 0};
      } else if (q == 2) {
        auto k12 = [&](i8 c) { return a.nlev(c) == 1 ? key(c) : 0; };
        keys = {0, k12(c1), k12(c2)};
      } else if (q == 3) {
        const i8 cs[3] = {c1, c2, c3};
        for (std::size_t j = 0; j < 3; ++j) {
          const i8 c = cs[j];
          // A call without an argument leaves the caller's key in place, so the array must hold a
          // value on entry.
          if (tau(c) != TYPE_FUNCTION_CALL)
            keys[j] = col(c);
          else if (has_argument(c))
            keys[j] = colf(c);
        }
      } else if (q >= 4) {
        EHT_ADD_MESSAGE(eh, {.message = "Assuming data is pre-sorted: " + trim(a.factor(a.t)),
                             .etype = ETYPE_NOTICE});
        keys = {0, 0, 0};
      }
    } else if (!any_qualifies(q)) {
      return;
    }
  }

  // 3. Form the structures.
  const i8 ngamma_before = a.ngamma;  // the term's own parameters follow this position
  i8 N = a.s0 - 1;
  i8& w = a.w;
  w = 0;
  // Pending product of the levels of plain factors. Two plain factors of 3 and 4 levels give e = 3
  // after the first, and form then writes one column of dimension 3 * 4 = 12 and sets e back to 1.
  i8 e = 1;
  auto grow_struc = [&]() {
    ++N;
    REALLOCATE_INTEGER_I8B_2D(eh, a.struc, {.new_rows = STRUC_ROWS, .new_columns = N, .keep = true, .fill = 0});
    return !eh.terminate;
  };
  auto form = [&](i8 c) {
    if (!grow_struc()) return false;
    i8 scratch = a.scratch;
    NEWSTR(eh, {.comm = a.comm, .column = std::span<i8>(a.struc.column(N), STRUC_ROWS), .f = c, .start = a.start,
                .m = a.m, .correlation_count = scratch, .term = a.t, .ngamma = a.ngamma, .types = a.types,
                .residual = rmode, .nsect = a.nsect, .lbin = a.lbin, .inter = a.inter, .flevel = a.flevel,
                .codes = a.codes, .gammas = a.gammas, .faconst = a.faconst, .factor = a.factor, .ntrt = a.ntrt,
                .ntraits = a.ntraits, .family = a.family, .asmv = a.asmv, .scale_state = a.scale_state});
    if (eh.terminate) return false;
    a.struc(STRUC_DIMENSION, N) = e * a.flevel(c);
    const std::string& name = a.factor(c);
    if (rmode || a.struc(STRUC_KIND, N) > KIND_OWN) {  // kinds above 7 carry their own variances
      // 99 stands far above a normal column count, so the w > made test in step 4 then adds no
      // common variance; other columns add 1 each.
      w = 99;
    } else if (TERM_USES_FUNCTION(a.comm, name, "id")) {
      w += 1;
    } else if (TERM_USES_FUNCTION(a.comm, name, "id", "v")) {
      w = 99;
    } else {
      w += 1;
      const std::size_t brace = name.find('(');
      if (brace != std::string::npos && brace + 1 >= 3 &&
          (TERM_USES_FUNCTION(a.comm, name, std::nullopt, "v") || TERM_USES_FUNCTION(a.comm, name, std::nullopt, "h")))
        w = 99;
    }
    e = 1;
    return true;
  };

  for (i8 k = 1; k <= ni; ++k) {
    const i8 c = C(k);
    const i8 type = tau(c);
    if (type == TYPE_PEDIGREE || type == TYPE_KNOWN_MATRIX) {
      e = 1;
      if (!form(c)) return;
    } else if (type == TYPE_FUNCTION_CALL) {
      if (inter(3, c) == 0 && !rmode && a.m >= 1 && a.m <= a.level_counts.ubound()) a.level_counts(a.m) = -a.flevel(a.t);
      if (e >= 2) {
        if (!grow_struc()) return;
        // Fetched after grow_struc, which may move the table and leave an older column pointer
        // dangling.
        i8* col = a.struc.column(N);
        for (i8 r = 0; r < STRUC_ROWS; ++r) col[r] = 0;
        col[STRUC_DIMENSION - 1] = e;
        col[STRUC_TERM - 1] = a.t;
        col[STRUC_FORM - 1] = 1;
        col[STRUC_COMPONENT - 1] = C(k - 1);
        e = 1;
      }
      if (!form(c)) return;
    } else {
      // The type of the next component (an xfa term counts as a call); 0 for
      // the last component, which has none.
      i8 b = 0;
      if (k < ni) {
        // A one-level factor changes no product and gets no column unless it is the last
        // component.
        if (a.flevel(c) == 1) continue;
        b = is_xfa(C(k + 1)) ? TYPE_FUNCTION_CALL : tau(C(k + 1));
      }
      if (rmode || is_xfa(c)) {
        e = 1;
        if (!form(c)) return;
        continue;
      }
      const i8 L = a.flevel(c);
      if (b == TYPE_PEDIGREE && a.ntrt > 1 && L == a.ntrt) {
        // An unstructured traits matrix before the pedigree factor.
        const i8 np = a.ntrt * (a.ntrt + 1) / 2;
        GROW_GAMMA_ARRAYS(eh, np, a.ngamma, a.gammas, a.codes, &a.types);
        if (eh.terminate) return;
        if (!grow_struc()) return;
        w += 1;
        i8* col = a.struc.column(N);
        // Three traits give np = 6, and the first position is ngamma + 1 because ngamma is raised
        // only after the values and codes are written.
        const i8 values[STRUC_ROWS] = {a.ntrt, np, KIND_US, a.ngamma + 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, a.t, 1, c};
        for (i8 r = 0; r < STRUC_ROWS; ++r) col[r] = values[r];
        for (i8 j = 1; j <= np; ++j) {
          const wp s = j <= static_cast<i8>(a.start.size()) ? a.start[static_cast<std::size_t>(j - 1)] : 0.0;
          a.gammas(a.ngamma + j) = SP_0_033 * s;
        }
        if (a.codes(a.ngamma + 1) < 1)
          for (i8 j = 1; j <= np; ++j) a.codes(a.ngamma + j) = CONSTRAINT_P;
        a.ngamma += np;
        e = 1;
      } else if (b > 0 && k < ni) {
        e *= L;
      } else {
        if (!form(c)) return;
      }
    }
  }

  // 4. The common variance.
  const i8 made = N - (a.s0 - 1);
  // A single structure without parameters is left as it is; for a G term, function_term then gives
  // it the term's own value as its parameter.
  if ((made == 1 && a.struc(STRUC_NPARAM, a.s0) == 0) || w > made) {
    a.made = made;
    return;
  }
  if (made == 0) return;
  bool any = false;
  for (i8 j = a.s0; j <= N; ++j)
    if (a.struc(STRUC_NPARAM, j) != 0 || a.struc(STRUC_KIND, j) != 0) any = true;
  // With kind 0 and no parameters in all the columns nothing is added. made keeps the caller's
  // value, so function_term finds 0 and goes on to the default choice.
  if (!any) return;
  GROW_GAMMA_ARRAYS(eh, 1, a.ngamma, a.gammas, a.codes, &a.types);
  if (eh.terminate) return;
  a.ngamma += 1;
  const i8 target =
      a.struc(STRUC_NPARAM, a.s0) + a.struc(STRUC_KIND, a.s0) == 0 ? a.s0 : N;
  // The parameter blocks of the term's structures stay in column order, as
  // the parameter walk and the report read them: a variance given to the
  // first structure (which has none of its own) goes in front of the
  // parameters of the structures after it, which move up one place.
  i8 at = a.ngamma;
  if (target == a.s0 && N > a.s0) {
    // With 10 parameters before the term and two in the second structure, at is 11: the old 11 and
    // 12 move to 12 and 13, and the loop below moves the second structure's first position from 11
    // to 12.
    at = ngamma_before + 1;
    for (i8 k = a.ngamma; k > at; --k) {
      a.gammas(k) = a.gammas(k - 1);
      a.codes(k) = a.codes(k - 1);
      a.types(k) = a.types(k - 1);
    }
    for (i8 j = a.s0 + 1; j <= N; ++j)
      for (const i8 row : {STRUC_FIRST, STRUC_COMMON_SCALE})
        if (a.struc(row, j) >= at) a.struc(row, j) += 1;
  }
  const wp s1 = a.start.empty() ? 0.0 : a.start[0];
  a.gammas(at) = a.scale_state > 0 ? SP_0_05 * s1 : SP_0_1;
  a.struc(STRUC_NPARAM, target) += 1;
  // A structure that already has parameters keeps its first position, and the variance at the end
  // of the list extends its block.
  if (a.struc(STRUC_FIRST, target) == 0) a.struc(STRUC_FIRST, target) = at;
  a.types(at) = PTYPE_GAMMA;
  a.codes(at) = CONSTRAINT_P;
  if (a.struc(STRUC_COMPONENT, target) > 0)
    EHT_ADD_MESSAGE(eh, {.message = "adding Variance parameter for " + trim(a.factor(a.struc(STRUC_TERM, target))) +
                                    ";" + trim(a.factor(a.struc(STRUC_COMPONENT, target))),
                         .etype = ETYPE_WARNING});
  a.made = made;
}

}  // namespace miv
