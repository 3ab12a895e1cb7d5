// Working variables of the residual (R) structures and their listing file: W7KWVR, W7KWVR_UNI, W7KWVR_MULTI

#include "engine/structure_derivatives/r_working_variables.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "core/fileio/unit_formatted.hpp"
#include "core/fileio/unit_free_format.hpp"
#include "core/text/edit_format.hpp"
#include "engine/equations/linked_row_lists.hpp"
#include "engine/equations/r_structure_rows.hpp"
#include "engine/structure_derivatives/r_working_variable_rows.hpp"
#include "engine/structure_derivatives/parameter_working_variables.hpp"
#include "engine/structure_derivatives/working_variable_arrays.hpp"
#include "run/text_output_files.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {

namespace {

inline std::size_t z(i8 i) { return static_cast<std::size_t>(i); }

constexpr i8 kXfaCode = 15;

// The block dimensions of every component: before, dim, after.
struct Dims {
  // Indexed by component number from 1; entry 0 is unused. before is the product of the orders of
  // the outer components, after that of the inner ones, so before * dim * after gives n when the
  // orders divide it. With n = 12 and a second component of order 3: dim = 4, 3, before = 1, 4 and
  // after = 3, 1.
  std::vector<i8> before, dim, after;
};

// Words 4-6 of a descriptor: the form of the structure's inverse (a
// structure descriptor), or of the derivative of that inverse (a parameter
// descriptor).
std::span<i8, 3> record(fmatrix<i8>& descriptors, i8 column) {
  // The span points into the descriptor table itself, so anything a callee writes through it stays
  // there for later calls.
  return std::span<i8, 3>(descriptors.column(column) + 3, 3);
}

// Words 1-3 of a parameter descriptor: the form of the derivative of the
// structure matrix itself.
std::span<i8, 3> derivative_record(fmatrix<i8>& descriptors, i8 column) {
  return std::span<i8, 3>(descriptors.column(column), 3);
}

std::span<const i8> struc_column(const fmatrix<i8>& STRUC, i8 column) {
  return {STRUC.column(column), z(STRUC.rows())};
}

// The values of the structure-matrix entry named by `id`, from its start.
std::span<const wp> entry_values(const AINV_MTXS& store, i8 id) {
  // The result is empty when the id does not resolve or the start lies past the stored values.
  // start counts from 1, and 0 is treated like 1.
  i8 target = 0, offset = 0, start = 0;
  if (AMTXS_RESOLVE_ID(store, id, target, &offset, &start) == 0) return {};
  const AINV_MTX& e = store.entry(target);
  const i8 skip = std::max<i8>(start - 1, 0);
  if (skip >= e.AINV.size()) return {};
  return {e.AINV.data() + skip, z(e.AINV.size() - skip)};
}

}  // namespace

// Each component builds its own J from the untouched residuals, so no component depends on what an
// earlier one left in J. The derivative is applied in a second pass over J, once per parameter,
// with the result in w.
void W7KWVR_UNI(ERROR_HANDLER& eh, const W7KWVR_ARGS& x) {
  MIV_ROUTINE(eh, "W7KWVR_UNI");
  const i8 n = std::max<i8>(x.n, 0);
  std::vector<wp> J, w;
  if (!try_allocate_elements(J, n) || !try_allocate_elements(w, n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
    return;
  }
  const i8 G = x.G;
  if (G < 1) return;
  const auto col = [&](i8 k) { return x.first + k - 1; };  // component k's STRUC column
  // The initial 1 in every entry is the empty product from which the running products for before
  // and after start.
  Dims d{std::vector<i8>(z(G + 1), 1), std::vector<i8>(z(G + 1), 1), std::vector<i8>(z(G + 1), 1)};
  i8 rest = 1;
  for (i8 k = 2; k <= G; ++k) {
    d.dim[z(k)] = x.STRUC(1, col(k));
    rest *= d.dim[z(k)];
  }
  // The order of component 1 is never read from STRUC but follows from the block length, so one
  // structure serves blocks of different n. A zero order elsewhere gives 0 here instead of a
  // division by zero.
  d.dim[1] = rest > 0 ? n / rest : 0;
  for (i8 k = 2; k <= G; ++k) d.before[z(k)] = d.before[z(k - 1)] * d.dim[z(k - 1)];
  for (i8 k = G - 1; k >= 1; --k) d.after[z(k)] = d.after[z(k + 1)] * d.dim[z(k + 1)];
  const auto code_of = [&](i8 k) { return x.STRUC(3, col(k)); };

  const std::span<const wp> res = x.residuals.first(z(n));
  for (i8 k = 1; k <= G; ++k) {
    const i8 V = col(k);
    const i8 before = d.before[z(k)], dim = d.dim[z(k)], after = d.after[z(k)];
    if (x.STRUC(2, V) == 0) continue;
    const i8 c = x.STRUC(3, V);
    const bool flag2 = x.STRUC(15, V) == 2;
    // Under form flag 2 the component's own matrix is not applied; J takes only the effect of
    // neighbour P, the preceding component or, for the first, the second. The G == 1 test must
    // stand first, because there is then no column for P. A neighbour with code 0 or with flag 2
    // itself leaves the residuals as they are.
    if (flag2) {
      const i8 P = k == 1 ? 2 : k - 1;
      if (G == 1 || code_of(P) == 0 || x.STRUC(15, col(P)) == 2) {
        std::copy(res.begin(), res.end(), J.begin());
      } else {
        W7KWVP(eh, res, d.after[z(P)], d.dim[z(P)], d.before[z(P)], J, record(x.structure_descriptors, col(P)),
               struc_column(x.STRUC, col(P)), x.structures, 0, code_of(P), x.known, 1.0);
      }
    } else {
      // A negative xfa_position handles every component except an XFA one whose word 7 is
      // positive. Any other xfa_position handles nothing but XFA components whose word 7 is not 0.
      // Components with form flag 2 never reach this choice.
      const bool xfa_zero = c == kXfaCode && x.STRUC(7, V) != 0;
      if (x.xfa_position < 0 ? (c == kXfaCode && x.STRUC(7, V) >= 1) : !xfa_zero) continue;
      W7KWVP(eh, res, after, dim, before, J, record(x.structure_descriptors, V), struc_column(x.STRUC, V),
             x.structures, 0, 0, x.known, 1.0);
    }
    if (eh.terminate) return;

    // Factor levels of an XFA first or last component carry no residual.
    if (code_of(1) == kXfaCode && d.dim[1] > 0)
      ZERO_TRAILING_BLOCKS(J, n / d.dim[1], d.dim[1], 1, x.STRUC(6, col(1)));
    // Component G varies fastest, so its factor levels are single values at the end of each run:
    // with order 4, one factor and n = 12, values 4, 8 and 12 are cleared. For component 1 the
    // same levels form one contiguous stretch at the end of J.
    if (code_of(G) == kXfaCode && d.dim[z(G)] > 0)
      ZERO_TRAILING_BLOCKS(J, 1, d.dim[z(G)], n / d.dim[z(G)], x.STRUC(6, col(G)));

    // STRUC word 4 is the number of the component's first parameter; 0 means it has none there and
    // must not be used as a column of PARAMETER_MAP.
    const i8 r0 = x.STRUC(4, V) > 0 ? x.PARAMETER_MAP(1, x.STRUC(4, V)) : 0;
    // These components leave the loop here, so W7KWVU gets J before any rebuilding from a partner
    // and before the 1e-10 cutoff.
    if (c == 8 || c == 9 || (c == 11 && flag2)) {
      const std::span<const wp> values = entry_values(x.structures, x.structure_descriptors(3, V));
      W7KWVU(eh, x.rows, x.b, x.lx, x.mx, r0, after, dim, before, J, c, values, w, flag2);
      if (eh.terminate) return;
      continue;
    }
    // With one component after is 1 and dim is n, so the triple passed is 1, 1, n, where the
    // branch above would pass 1, n, 1.
    if (c < 1 && G == 1) {
      W7KWVU(eh, x.rows, x.b, x.lx, x.mx, r0, 1, after, dim, J, c, x.wvu_values, w, flag2);
      if (eh.terminate) return;
      continue;
    }
    if (x.xfa_rebuild && c != kXfaCode) {
      // The XFA partner: component 1 for the last, component G for the first
      // and, for a middle one, whichever end is an XFA (G first).
      i8 partner = k == G ? 1 : G;
      if (k != 1 && k != G && code_of(G) != kXfaCode && code_of(1) == kXfaCode) partner = 1;
      if (code_of(partner) != kXfaCode) {
        EHT_ADD_MESSAGE(eh, {.message = " XFA x G WV error in WVR", .etype = ETYPE_ERROR, .terminate = true,
                             .iv = 2015});
        return;
      }
      const i8 pc = col(partner);
      // The partner's order counts traits and factors together: 5 levels with 1 factor leave 4
      // traits, and the weights are then 4 * (1 + 1) = 8 values, the specific variances first and
      // the loadings after them.
      const i8 levels = x.STRUC(1, pc) > 0 ? d.dim[z(partner)] : 0;
      const i8 factors = x.STRUC(6, pc);
      const i8 traits = levels - factors;
      const i8 g0 = x.STRUC(4, pc);
      // g0 is an index in the numbering of GAMMAS, so its lower bound is taken off to reach the
      // storage.
      const std::span<const wp> weights(x.GAMMAS.data() + (g0 - x.GAMMAS.lbound()), z(traits * (factors + 1)));
      // Component 1 is outermost, so each of its levels is a contiguous run of n / levels values
      // (layout 1). Component G is innermost, so a level is every levels-th value (layout 2).
      if (partner == 1) {
        ACCUMULATE_WEIGHTED_BLOCKS(weights, J, 1, factors, 0, levels > 0 ? n / levels : 0, traits);
      } else {
        ACCUMULATE_WEIGHTED_BLOCKS(weights, J, 2, factors, levels > 0 ? n / levels : 0, levels, traits);
      }
    }
    // The cutoff is absolute and does not scale with the data. A NaN fails the comparison and
    // stays in J, so it still reaches the stored rows.
    for (wp& v : J)
      if (std::abs(v) < 1e-10) v = 0.0;
    // J holds this component's inverse applied to the residuals (R^-1 e up
    // to the other components, which the derivative leaves alone), so the
    // working variable (dR/dtheta) P y is the derivative of the matrix
    // itself applied to J.
    for (i8 p = 1; p <= x.STRUC(2, V); ++p) {
      // The parameters of a component are numbered consecutively from STRUC word 4, and g selects
      // both the derivative descriptor and the working-variable column.
      const i8 g = x.STRUC(4, V) + p - 1;
      // The first STRUC(5, V) parameters pass 0 as the index and the later ones count from 1: with
      // word 5 equal to 2, parameters 1 to 4 pass 0, 0, 1, 2.
      W7KWVP(eh, J, after, dim, before, w, derivative_record(x.parameter_descriptors, g), struc_column(x.STRUC, V),
             x.structures, std::max<i8>(p - x.STRUC(5, V), 0), 0, x.known, 0.0);
      if (eh.terminate) return;
      // One parameter adds at most one node per observation, so room for n nodes is secured before
      // the loop; LINKED_ROW_ADD has no error handler through which to report a shortage. Asking
      // for 2n more than the present limit spares a reallocation at every parameter.
      if (x.mx < x.lx + n) {
        GROWLL(eh, x.rows, x.lx, x.mx, x.mx + 2 * n);
        if (eh.terminate) return;
      }
      const i8 column = x.PARAMETER_MAP(1, g);
      for (i8 i = 1; i <= n; ++i) {
        if (w[z(i - 1)] == 0.0) continue;  // a NaN is stored
        i8 hint = 0;
        LINKED_ROW_ADD(x.rows, x.lx, hint, x.b + i, column, w[z(i - 1)]);
      }
      if (x.mx < x.lx) {
        EHT_ADD_MESSAGE(eh, {.message = "workspace issues", .etype = ETYPE_INTERNAL, .iv = 6, .id = 1});
        return;
      }
    }
  }
}

// Residuals, R and Q are all held with the trait running fastest within a record, so value u of
// record j (from 0) is at j * t_n + u - 1.
void W7KWVR_MULTI(ERROR_HANDLER& eh, const W7KWVR_ARGS& x) {
  MIV_ROUTINE(eh, "W7KWVR_MULTI");
  const i8 n = std::max<i8>(x.n, 0);
  std::vector<wp> R, Q, S;
  if (!try_allocate_elements(R, n) || !try_allocate_elements(Q, n) || !try_allocate_elements(S, n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
    return;
  }
  const i8 t_n = x.NTRT;
  if (t_n >= 1) {
    const i8 records = n / t_n;
    std::vector<i8> work;
    fmatrix<i8> none;
    for (i8 t = 1; t <= t_n; ++t) {
      // Each call fills R with row t of the matrix of every record, so t_n passes give the whole
      // product without holding a full matrix per record.
      W7KXXM(eh, R, t, records, t_n, x.trait_structures, struc_column(x.STRUC, x.first), x.structures, 0, 0,
             x.known, work, x.trait_table != nullptr ? *x.trait_table : none);
      if (eh.terminate) return;
      for (i8 j = 0; j < records; ++j) {
        wp s = 0.0;
        // With 2 traits, the second record (j = 1) and t = 1, this is R[2] * e[2] + R[3] * e[3],
        // stored in Q[2].
        for (i8 u = 1; u <= t_n; ++u) s += R[z(j * t_n + u - 1)] * x.residuals[z(j * t_n + u - 1)];
        Q[z(j * t_n + t - 1)] = s;
      }
    }
  }
  // The parameters belong to the column after x.first, while W7KXXM above is given column x.first
  // itself. A start of 0 would name no parameter, so it ends the routine.
  const i8 h = x.STRUC(4, x.first + 1);
  if (h == 0) {
    EHT_ADD_MESSAGE(eh, {.message = "something wrong with the struc setup", .etype = ETYPE_INTERNAL, .iv = 2111});
    return;
  }
  GROWLL(eh, x.rows, x.lx, x.mx, x.lx + n);
  if (eh.terminate) return;
  W7KWVU(eh, x.rows, x.b, x.lx, x.mx, x.PARAMETER_MAP(1, h), 1, t_n, t_n >= 1 ? n / t_n : 0, Q, 9, x.wvu_values,
         S, false);
}

void W7KWVR(ERROR_HANDLER& eh, const W7KWVR_ARGS& x) {
  MIV_ROUTINE(eh, "W7KWVR");
  if (x.NECODE < 1) {
    W7KWVR_UNI(eh, x);
  } else {
    W7KWVR_MULTI(eh, x);
  }
}

void AIDWVR(ERROR_HANDLER& eh, i8 section, i8 first, i8 last, std::string_view fileroot, std::string_view position,
            const fvector<LINKED_ROW_NODE>& rows, i4& unit) {
  MIV_ROUTINE(eh, "AIDWVR");
  // The opening call must come before all others: later calls write to the number it left in unit,
  // and the caller has to keep that variable between calls.
  if (section == 1 && first == 1) {
    std::string delimiter(4, ' ');
    OPENTXTCSV(eh, fileroot, "wvr", 0, delimiter, position, std::nullopt, &unit);
    if (eh.terminate) return;
    UNIT_WRITE_FREE(unit, {std::string_view("   ROW  VPAR  Working_Variable")});
  }
  const EDIT_FORMAT line("(2I7,G14.6)");
  for (i8 r = first; r <= last; ++r) {
    // A row's first node sits at the row number itself, and column 0 there marks a row that
    // received nothing. Further nodes follow through link until 0.
    if (rows(r).column == 0) continue;
    for (i8 k = r; k != 0; k = rows(k).link)
      if (rows(k).value != 0.0) UNIT_WRITE_FORMATTED(unit, line, {r, rows(k).column, rows(k).value});
  }
}

}  // namespace miv
