// Cross products of the working variables: W7KWVX, W7KWVX_UNI, W7KWVX_MULTI, W7KWV1, W7KWVC

#include "engine/working_variables/working_variable_cross_products.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/equations/r_structure_rows.hpp"
#include "engine/working_variables/working_variable_rows.hpp"
#include "model/structure_evaluation/structure_rows.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {

namespace {

// Calls f(column, value) for every node of the row headed by `head`.
template <class F>
void for_each_node(const fvector<LINKED_ROW_NODE>& cells, i8 head, F&& f) {
  // A head outside the store, or a head cell of column 0 (the mark of an empty row), yields no
  // calls at all, so callers need no test of their own before walking a row.
  if (head < 1 || head > cells.size() || cells(head).column == 0) return;
  // The step count bounds the walk by the size of the store, so links that form a loop cannot keep
  // it running forever.
  for (i8 k = head, steps = 0; k != 0 && steps < cells.size(); k = cells(k).link, ++steps)
    f(cells(k).column, cells(k).value);
}

// WV_CROSS(c, j) += a(j) v, j = 1 ... c, for every node (c, v) of a row.
void add_row_cross(fvector<wp>& cross, const fvector<LINKED_ROW_NODE>& cells, i8 head, const std::vector<wp>& a) {
  for_each_node(cells, head, [&](i8 c, wp v) {
    if (c < 1) return;
    // Row c of the packed triangle starts at offset c(c - 1)/2: for c = 3 that is 3, and elements
    // (3, 1) to (3, 3) take offsets 3, 4 and 5. Nothing right of the diagonal is stored, hence j
    // stops at c.
    wp* row = cross.data() + c * (c - 1) / 2;
    for (i8 j = 0; j < c; ++j) row[j] += a[static_cast<std::size_t>(j)] * v;
  });
}

// x(k) * a added to the right-hand-side row of every equation of the design
// row from the response entry P on, skipping equations of negative status.
// False after a failure.
bool add_right_hand_sides(ERROR_HANDLER& eh, const fvector<wp>& coef, const fvector<i8>& eqn, i8 P,
                          const std::vector<wp>& a, i8 NWV, const WV_ROW_STORE& rhs, const fmatrix<i8>& status,
                          std::string_view text, std::optional<i4> id) {
  for (i8 k = P; k >= 1 && k <= eqn.size(); ++k) {
    const i8 e = eqn(k);
    if (status(1, e) >= 0) {
      W7KWVV(eh, rhs.cells, rhs.lx, rhs.free_head, rhs.nwvfr, rhs.mx, e, coef(k), a.data(), NWV);
      if (eh.terminate) return false;
      // W7KWVV can report failure in two ways, through eh.terminate or through a negative nwvfr.
      // Both have to be tested after the call, and the second gets its message here.
      if (rhs.nwvfr < 0) {
        EHT_ADD_MESSAGE(eh, {.message = std::string(text), .etype = ETYPE_INTERNAL, .iv = 6, .id = id});
        return false;
      }
    }
    // The length of a design row is not stored: it ends where the equation numbers stop
    // increasing. Entries for equations 1, 5, 9 followed by 1 end after the 9. The size test comes
    // first so that eqn(k + 1) is not read past the end.
    if (k + 1 > eqn.size() || eqn(k + 1) <= e) break;
  }
  return true;
}

// Puts back the order of an identity first structure on every way out.
struct ORDER_GUARD {
  // Null means that no order was changed and the destructor has nothing to restore.
  fmatrix<i8>* STRUC = nullptr;
  i8 column = 0, saved = 0;
  ~ORDER_GUARD() {
    if (STRUC != nullptr) (*STRUC)(1, column) = saved;
  }
};

// Element k of known matrix `id` (counted from its own first value, also when
// it is a view into another entry's values), 0 when it has none there.
wp known_value(const AINV_MTXS& store, i8 id, i8 k) {
  i8 target = 0, offset = 0;
  AMTXS_RESOLVE_ID(store, id, target, &offset);
  // An id that resolves to no entry gives the value 0, so a record weighted by it contributes
  // nothing to the products.
  if (target < 1) return 0.0;
  const fvector<wp>& v = store.entry(target).AINV;
  // The offset moves from the target's first value to the first value of the view. With a lower
  // bound of 1, an offset of 10 and k = 3, element 13 of the target is read.
  const i8 p = v.lbound() + offset + k - 1;
  return k >= 1 && p <= v.ubound() ? v(p) : 0.0;
}

// Products of this size or less are not kept in a right-hand-side row, and
// design entries below it add nothing (as W7KWVV leaves them).
constexpr wp kTinyProduct = 1.0e-15;

// W7KWV1's body; add_rhs(k, u) adds x(k) u to the right-hand-side row of
// design entry k and returns false after a failure.
template <class AddRhs>
void value_cross_products(ERROR_HANDLER& eh, fvector<wp>& wv, const fvector<wp>& coef, const fvector<i8>& eqn,
                          const fvector<LINKED_ROW_NODE>& G_WV_ROWS, i8 P, i8 NWV, fvector<wp>& WV_CROSS, wp weight,
                          const fmatrix<i8>& equation_status, std::vector<wp>* u_work, AddRhs&& add_rhs) {
  // The G part of the design row.
  for (i8 k = P + 1; k <= eqn.size() && eqn(k) >= 2; ++k)
    for_each_node(G_WV_ROWS, eqn(k), [&](i8 c, wp v) { wv(c) += coef(k) * v; });
  std::vector<wp> local;
  std::vector<wp>& u = u_work != nullptr ? *u_work : local;
  // A caller's buffer that is already long enough is kept as it is. Values left from an earlier
  // record do no harm, since the first NWV elements are overwritten below before they are read.
  if (static_cast<i8>(u.size()) < NWV && !try_allocate_elements(u, NWV)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = NWV});
    return;
  }
  for (i8 i = 1; i <= NWV; ++i) u[static_cast<std::size_t>(i - 1)] = weight * wv(i);
  for (i8 i = 1; i <= NWV; ++i) {
    // With wv = (2, 3) and weight 0.5, u is (1, 1.5): row 1 gains 1 * 2 = 2, and row 2 gains 1 * 3
    // = 3 and 1.5 * 3 = 4.5.
    const wp w = wv(i);
    if (w == 0.0) continue;  // a NaN takes part
    wp* row = WV_CROSS.data() + i * (i - 1) / 2;
    for (i8 j = 0; j < i; ++j) row[j] += u[static_cast<std::size_t>(j)] * w;
  }
  // x(k) u into the row of every equation of the design row from the
  // response entry on, skipping equations of negative status.
  for (i8 k = P; k >= 1 && k <= eqn.size(); ++k) {
    const i8 e = eqn(k);
    // The status is tested first, so add_rhs is not called for a skipped equation, while the
    // end-of-row test below still runs for it.
    if (equation_status(1, e) >= 0 && !add_rhs(k, u)) return;
    if (k + 1 > eqn.size() || eqn(k + 1) <= e) break;
  }
}

}  // namespace

// The G part is added into wv itself, so the caller has to refill wv for each record. WV_CROSS is
// updated before the right-hand sides: after a failure there, the record's cross products are
// already in and the call cannot simply be repeated.
void W7KWV1(ERROR_HANDLER& eh, fvector<wp>& wv, const fvector<wp>& coef, const fvector<i8>& eqn,
            const fvector<LINKED_ROW_NODE>& G_WV_ROWS, i8 P, i8 NWV, fvector<wp>& WV_CROSS, const WV_ROW_STORE& rhs,
            wp weight, const fmatrix<i8>& equation_status, std::vector<wp>* u_work) {
  MIV_ROUTINE(eh, "W7KWV1");
  value_cross_products(eh, wv, coef, eqn, G_WV_ROWS, P, NWV, WV_CROSS, weight, equation_status, u_work,
                       [&](i8 k, const std::vector<wp>& u) {
                         W7KWVV(eh, rhs.cells, rhs.lx, rhs.free_head, rhs.nwvfr, rhs.mx, eqn(k), coef(k), u.data(),
                                NWV);
                         if (eh.terminate) return false;
                         if (rhs.nwvfr < 0) {
                           EHT_ADD_MESSAGE(eh, {.message = "something wrong with workspace",
                                                .etype = ETYPE_INTERNAL,
                                                .iv = 6});
                           return false;
                         }
                         return true;
                       });
}

bool WV_RHS_SUMS_START(ERROR_HANDLER& eh, WV_RHS_SUMS& sums, i8 neq, i8 NWV) {
  // Row e of the sums starts at e * NWV, which leaves row 0 unused and saves a subtraction in each
  // lookup. For neq = 3 and NWV = 2 there are 8 elements, and equation 3 has elements 6 and 7.
  const i8 size = (std::max<i8>(neq, 0) + 1) * std::max<i8>(NWV, 1);
  sums.nwv = NWV;
  if (!try_allocate_elements(sums.value, size) || !try_allocate_elements(sums.held, size)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = size});
    return false;
  }
  return true;
}

// Shares its body with the overload above, so wv and WV_CROSS change in the same way; only the
// destination of x(k) u differs. WV_RHS_SUMS_START must have sized `sums` for the same NWV.
void W7KWV1(ERROR_HANDLER& eh, fvector<wp>& wv, const fvector<wp>& coef, const fvector<i8>& eqn,
            const fvector<LINKED_ROW_NODE>& G_WV_ROWS, i8 P, i8 NWV, fvector<wp>& WV_CROSS, WV_RHS_SUMS& sums,
            wp weight, const fmatrix<i8>& equation_status, std::vector<wp>* u_work) {
  MIV_ROUTINE(eh, "W7KWV1");
  value_cross_products(eh, wv, coef, eqn, G_WV_ROWS, P, NWV, WV_CROSS, weight, equation_status, u_work,
                       [&](i8 k, const std::vector<wp>& u) {
                         // As W7KWVV: nothing for an entry below kTiny, no
                         // cell for a product of at most kTiny.
                         const wp x = coef(k);
                         // Both size tests are false for a NaN, so a NaN entry or product is added
                         // and held rather than dropped.
                         if (std::abs(x) < kTinyProduct) return true;
                         const auto at = static_cast<std::size_t>(eqn(k) * sums.nwv);
                         // The test for an equation below 1 has to come first: a negative number
                         // would wrap in the unsigned position, and equation 0 would land in the
                         // unused row.
                         if (eqn(k) < 1 || at + static_cast<std::size_t>(NWV) > sums.value.size()) {
                           EHT_ADD_MESSAGE(eh, {.message = "something wrong with workspace",
                                                .etype = ETYPE_INTERNAL,
                                                .iv = 6});
                           return false;
                         }
                         wp* value = sums.value.data() + at;
                         unsigned char* held = sums.held.data() + at;
                         for (i8 i = 0; i < NWV; ++i) {
                           const wp v = x * u[static_cast<std::size_t>(i)];
                           if (std::abs(v) <= kTinyProduct) continue;
                           value[i] += v;
                           // The mark is kept apart from the value because a sum can cancel:
                           // products 2 and -2 leave 0, yet the cell is still written to the row.
                           held[i] = 1;
                         }
                         return true;
                       });
}

void WV_RHS_SUMS_TO_ROWS(ERROR_HANDLER& eh, WV_RHS_SUMS& sums, const WV_ROW_STORE& rhs, i8 neq) {
  const i8 nwv = sums.nwv;
  i8 cells = 0;  // beyond the head cells
  for (i8 e = 1; e <= neq; ++e) {
    i8 in_row = 0;
    for (i8 i = 0; i < nwv; ++i) in_row += sums.held[static_cast<std::size_t>(e * nwv + i)];
    // A row's first cell is its head cell, which exists already: three held sums need two further
    // cells, one or none needs no more.
    cells += std::max<i8>(in_row - 1, 0);
  }
  // Growing once for the whole count lets the loop below take cells with ++lx and no further test.
  if (rhs.lx + cells > rhs.mx || rhs.lx + cells > rhs.cells.size()) {
    // The request at least doubles the store: with lx = 90, 30 further cells and mx = 100, 120
    // would do and 200 is asked for.
    GROWLL(eh, rhs.cells, rhs.lx, rhs.mx, std::max(rhs.lx + cells, 2 * rhs.mx));
    if (eh.terminate) return;
  }
  for (i8 e = 1; e <= neq; ++e) {
    i8 last = 0;  // the row's last cell so far
    for (i8 i = 0; i < nwv; ++i) {
      const auto at = static_cast<std::size_t>(e * nwv + i);
      if (sums.held[at] == 0) continue;
      if (last == 0) {
        // Writing over a used head cell would lose its value and cut off its chain. The test runs
        // row by row, so rows before the failing one have been filled by then, and the sums are
        // not released.
        if (rhs.cells(e).column != 0) {
          EHT_ADD_MESSAGE(eh, {.message = "right-hand-side row " + std::to_string(e) + " not empty",
                               .etype = ETYPE_INTERNAL});
          return;
        }
        rhs.cells(e) = {i + 1, 0, sums.value[at]};
        last = e;
        continue;
      }
      const i8 fresh = ++rhs.lx;
      // The previous cell is linked to the new one, whose own link is 0, so the chain is properly
      // ended after each step.
      rhs.cells(last).link = fresh;
      rhs.cells(fresh) = {i + 1, 0, sums.value[at]};
      last = fresh;
    }
  }
  // After this the record has no room for sums; WV_RHS_SUMS_START has to run again before W7KWV1
  // can add to it.
  sums = WV_RHS_SUMS{};
}

void W7KWVX(ERROR_HANDLER& eh, const W7KWVX_ARGS& x) {
  MIV_ROUTINE(eh, "W7KWVX");
  if (x.NECODE < 1)
    W7KWVX_UNI(eh, x);
  else
    W7KWVX_MULTI(eh, x);
}

// For each record i, a becomes row i of R^-1 Q, and the record's own row times a is added to
// WV_CROSS. For correlated residuals one record's share is not symmetric; the sum over the block
// is, because R^-1 is, which is why storing one triangle is enough.
void W7KWVX_UNI(ERROR_HANDLER& eh, const W7KWVX_ARGS& x) {
  MIV_ROUTINE(eh, "W7KWVX_UNI");
  const i8 n = x.n, NWV = x.NWV;
  std::vector<wp> rinv, a, work_row;
  std::vector<i8> cols;
  if (!try_allocate_elements(rinv, n) || !try_allocate_elements(a, NWV) || !try_allocate_elements(cols, n + 1) ||
      !try_allocate_elements(work_row, n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = std::max(NWV, n)});
    return;
  }
  i8 code = 0;
  wp f1 = 0.0, f2 = 0.0;
  // The code selects the path below: -3 builds rows of R^-1, -1 gives each record the weight f1,
  // and other codes serve as the id of a known matrix whose elements are multiplied by f2.
  GET_WT_INFO_UNI(eh, x.G, x.STRUC, x.known, x.first, x.sigma2, x.GAMMAS, code, f1, f2);
  if (eh.terminate) return;

  ORDER_GUARD guard;
  // The identity's order is set so that the orders multiply to n: a block of 12 records with one
  // other structure of order 3 gives it order 4. This must precede the building of the rows.
  if (x.G > 1 && x.STRUC(3, x.first) == 0) {
    i8 others = 1;
    for (i8 k = x.first + 1; k < x.first + x.G; ++k) others *= x.STRUC(1, k);
    // The guard takes the old order before the assignment below, so the error returns in the loop
    // restore it too.
    guard.STRUC = &x.STRUC;
    guard.column = x.first;
    guard.saved = x.STRUC(1, x.first);
    if (others > 0) x.STRUC(1, x.first) = n / others;
  }
  const STRUCTURE_PRODUCT product{.STRUC = x.STRUC,
                                  .r = x.first,
                                  .G = x.G,
                                  .structure_descriptors = x.structure_descriptors,
                                  .parameter_descriptors = x.parameter_descriptors,
                                  .links = x.links,
                                  .known = x.known,
                                  .work = x.work};
  const bool table = x.columns > 3;
  for (i8 i = 1; i <= n; ++i) {
    const i8 r = x.b + i;
    std::fill(a.begin(), a.end(), 0.0);
    if (code == -3) {
      SPARSE_ROW row{rinv, cols};
      W7KXXR(eh, i, product, row, x.sigma2, 0, 0, x.m, x.b, work_row);
      if (eh.terminate) return;
      const std::span<const i8> listed(cols.data(), static_cast<std::size_t>(row.count));
      // Values are stored by column number, not by position in `cols`; only the listed columns are
      // read.
      auto R = [&](i8 k) { return rinv[static_cast<std::size_t>(k - 1)]; };
      if (table) {
        wp s = 0.0;
        // A missing value in the first cell of the table applies to the whole block: the weighted
        // residual is then left at 0.
        if (x.residuals(1, 1) != MISSING_VALUE)
          for (const i8 k : listed) s += x.residuals(x.b + k, 1) * R(k);
        x.residuals(r, 2) = s;
        // The diagonal element is used only when column i is among those listed for row i.
        x.residuals(r, 3) = std::find(listed.begin(), listed.end(), i) != listed.end() ? R(i) / x.sigma2 : 0.0;
        x.residuals(r, 4) = x.sigma2;
      }
      for (const i8 k : listed)
        for_each_node(x.RECORD_WV_ROWS, x.b + k,
                      [&](i8 c, wp v) { a[static_cast<std::size_t>(c - 1)] += R(k) * v; });
    } else {
      // The weights of independent residuals.  A known diagonal residual
      // matrix is of its section's order, and its section is one block, so
      // the record's element is counted from the block's first record.
      const wp weight = code == -1 ? f1 : known_value(x.known, code, i) * f2;
      for_each_node(x.RECORD_WV_ROWS, r, [&](i8 c, wp v) { a[static_cast<std::size_t>(c - 1)] = v * weight; });
    }
    add_row_cross(x.WV_CROSS, x.RECORD_WV_ROWS, r, a);
    if (!add_right_hand_sides(eh, x.coef, x.eqn, x.record_row[static_cast<std::size_t>(i - 1)] + 1, a, NWV, x.rhs,
                              x.equation_status, "workspace issues", 1))
      return;
  }
}

// The outer loop runs over traits because one call of W7KXXM fills row t of the inverse trait
// structure for all units at once. Each record then combines the T rows of its own unit only, so
// units do not mix.
void W7KWVX_MULTI(ERROR_HANDLER& eh, const W7KWVX_ARGS& x) {
  MIV_ROUTINE(eh, "W7KWVX_MULTI");
  const i8 n = x.n, NWV = x.NWV, T = x.NTRT;
  std::vector<wp> blocks, a;
  if (!try_allocate_elements(blocks, n) || !try_allocate_elements(a, NWV)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = std::max(NWV, n)});
    return;
  }
  // The common factor of the block: with a variance of 2 and GAMMAS(1) = 4 it becomes 0.125 when
  // row 4 of the first structure is 1, and stays 0.5 otherwise.
  wp O = 1.0 / x.sigma2;
  const i8 c = x.STRUC(3, x.first);
  i8 weights = 0;
  if (c < 0) {
    i8 target = 0;
    AMTXS_RESOLVE_ID(x.known, -c, target);
    const i8 storage = target > 0 ? x.known.entry(target).storage : storage_unknown;
    if (storage == 6) {
      EHT_ADD_MESSAGE(eh, {.message = "unknown value of 6 for sparse matrix type", .etype = ETYPE_INTERNAL});
      return;
    }
    // Only a diagonal matrix supplies separate weights; for other accepted storage `weights` stays
    // 0 and O is used alone.
    if (storage == storage_diagonal) weights = -c;
    if (x.STRUC(4, x.first) == 1) O /= x.GAMMAS(1);
  } else if (c == 0) {
    if (x.STRUC(4, x.first) == 1) O /= x.GAMMAS(1);
  } else {
    EHT_ADD_MESSAGE(eh, {.message = "something wrong with struc setup", .etype = ETYPE_INTERNAL,
                         .iv = x.first + 2000});
    return;
  }
  const i8 units = T > 0 ? n / T : 0;
  const std::span<const i8> desc(x.STRUC.column(x.first), static_cast<std::size_t>(x.STRUC.rows()));
  const bool table = x.columns > 3;
  for (i8 t = 1; t <= T; ++t) {
    W7KXXM(eh, blocks, t, units, T, x.trait_structures.first(static_cast<std::size_t>(units)), desc, x.links, x.m,
           x.b, x.known, x.work, x.trait_table);
    if (eh.terminate) return;
    for (i8 j = 1; j <= units; ++j) {
      // Traits run fastest: with T = 3, trait 1 of unit 2 is record 4 of the block, and the unit's
      // values stand at offsets 3 to 5 of `blocks`.
      const i8 p = (j - 1) * T + t;
      const i8 P = x.record_row[static_cast<std::size_t>(p - 1)] + 1;
      if (x.coef(P) == MISSING_VALUE) continue;
      auto R = [&](i8 s) { return blocks[static_cast<std::size_t>((j - 1) * T + s - 1)]; };
      std::fill(a.begin(), a.end(), 0.0);
      const i8 r = x.b + p;
      if (table) {
        x.residuals(r, 2) = 0.0;
        x.residuals(r, 3) = R(t) / x.sigma2;
        x.residuals(r, 4) = x.sigma2;
      }
      for (i8 s = 1; s <= T; ++s) {
        const wp rv = R(s);
        if (rv == 0.0) continue;
        const i8 q = x.b + (j - 1) * T + s;
        if (table) x.residuals(r, 2) += x.residuals(q, 1) * rv;
        for_each_node(x.RECORD_WV_ROWS, q, [&](i8 col, wp v) { a[static_cast<std::size_t>(col - 1)] += rv * v; });
      }
      // The known diagonal matrix holds one value per record of the section
      // (one block), counted from its first record.
      const wp f = weights > 0 ? O * known_value(x.known, weights, j) : O;
      // The factor goes into a before both uses, so WV_CROSS and the right-hand sides carry the
      // same weight.
      if (f != 1.0)
        for (wp& v : a) v *= f;
      add_row_cross(x.WV_CROSS, x.RECORD_WV_ROWS, r, a);
      if (!add_right_hand_sides(eh, x.coef, x.eqn, P, a, NWV, x.rhs, x.equation_status, "workspace issues", 2))
        return;
    }
  }
}

void W7KWVC(ERROR_HANDLER& eh, const fvector<LINKED_ROW_NODE>& G_WV_ROWS, const WV_ROW_STORE& rhs, i8 NWV,
            i8 nterms, const fvector<i8>& sizes, const fvector<i8>& groups, i8 current_group,
            const fvector<i8>& codes, const fmatrix<i8>& STRUC) {
  MIV_ROUTINE(eh, "W7KWVC");
  std::vector<wp> w;
  if (!try_allocate_elements(w, NWV)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = NWV});
    return;
  }
  // Equation 1 belongs to no term, so the terms start at equation 2: sizes 4 and 6 give equations
  // 2 to 5 and 6 to 11.
  i8 offset = 1;
  for (i8 k = 1; k <= nterms; ++k) {
    const i8 code = codes(k);
    if (code > 9999 && (groups(k) < 1 || groups(k) == current_group)) {
      // A code of 20007 means s = 2 structures from f = 7 on, that is columns 7 and 8 of STRUC.
      const i8 s = code / 10000, f = code % 10000;
      // A stays 1 when all the form flags are 1, and such a term is passed over. B is the product
      // of the orders, the number of equations covered.
      i8 A = 1, B = 1;
      for (i8 c = f; c < f + s; ++c) {
        A *= STRUC(15, c);
        B *= STRUC(1, c);
      }
      if (A != 1 && B > 0) {
        for (i8 e = offset + 1; e <= offset + B; ++e) {
          bool any = false;
          for_each_node(G_WV_ROWS, e, [&](i8 c, wp v) {
            w[static_cast<std::size_t>(c - 1)] = v;
            any = true;
          });
          // An empty G row has left w untouched, so there is nothing to add and nothing to clear.
          if (!any) continue;
          W7KWVV(eh, rhs.cells, rhs.lx, rhs.free_head, rhs.nwvfr, rhs.mx, e, 1.0, w.data(), NWV);
          if (eh.terminate) return;
          if (rhs.nwvfr < 0) {
            EHT_ADD_MESSAGE(eh, {.message = "workspace issues", .etype = ETYPE_INTERNAL, .iv = 6});
            return;
          }
          // The next row sets only the columns it holds; without this, values of this equation
          // would be added to the next one.
          std::fill(w.begin(), w.end(), 0.0);
        }
      }
    }
    // The offset moves on for skipped terms as well, since their equations still take up their
    // place in the numbering.
    offset += sizes(k);
  }
}

}  // namespace miv
