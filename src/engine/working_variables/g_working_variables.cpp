// Working variables of the G structures and the solutions of XFA equations: W7KWVG, W7KWVE

#include "engine/working_variables/g_working_variables.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/equations/linked_row_lists.hpp"
#include "engine/structure_derivatives/r_working_variables.hpp"
#include "engine/pass/reml_iteration.hpp"
#include "engine/pass/pass_steps.hpp"
#include "engine/structure_derivatives/parameter_working_variables.hpp"
#include "engine/working_variables/known_inverse_solve.hpp"
#include "engine/structure_derivatives/working_variable_arrays.hpp"
#include "model/structure_evaluation/known_matrix_logdets.hpp"
#include "model/parameters/variance_structures.hpp"

namespace miv {

namespace {

inline std::size_t z(i8 i) { return static_cast<std::size_t>(i); }

// Only records the error; the caller has to return by itself, as both pass-level steps below do.
void not_connected(ERROR_HANDLER& eh, const char* name, const char* what) {
  MIV_ROUTINE(eh, name);
  EHT_ADD_MESSAGE(eh, {.message = std::string(what) + " (" + name + ") is not connected to the iteration in this build",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace

// The steps of the iteration on the state of the pass (pass_steps.hpp).
void W7KWVG(ERROR_HANDLER& eh, W7KITR_PASS& p) {
  W7KITR_ARGS& a = p.a;
  W7KITR_STRUCTURES* x = a.structures;
  if (x == nullptr || a.known == nullptr || a.lists == nullptr) {
    not_connected(eh, "W7KWVG", "the working variables of the G structures");
    return;
  }
  W7KITR_LISTS& L = *a.lists;
  const i8 ns = std::max<i8>(a.NSTRUC, 1);
  if (!x->derivative_desc.allocated()) x->derivative_desc = fmatrix<i8>(std::vector<i8>(6, 0), 6, 1);
  if (!x->table.allocated()) x->table = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(6 * ns), 0), 6, ns);
  if (!x->logdet.allocated()) x->logdet = fvector<wp>(std::vector<wp>(static_cast<std::size_t>(ns), 0.0), 1);
  // A scaled identity gamma I_q enters the log-determinant as q ln gamma
  // unless the fit gave its own multiplier.
  fvector<wp> counts;
  // A supplied array shorter than NFACT is ignored as a whole, not topped up, because W7KWVG reads
  // one count per term.
  const bool given = a.logdet_counts.allocated() && a.logdet_counts.size() >= a.NFACT;
  if (!given) {
    std::vector<wp> q(static_cast<std::size_t>(std::max<i8>(a.NFACT, 1)), 0.0);
    for (i8 t = 1; t <= std::min(a.NFACT, a.RLEVEL.size()); ++t) q[static_cast<std::size_t>(t - 1)] = static_cast<wp>(a.RLEVEL(t));
    counts = fvector<wp>(std::move(q), 1);
  }
  // The record holds references, so the node count, the capacity and the log-determinant sum
  // change directly in the lists and arguments of the iteration.
  W7KWVG_ARGS g{.rows = L.g,
                .lx = L.g_used,
                .mx = L.g_capacity,
                .PARAMETER_MAP = p.plist,
                .NFACT = a.NFACT,
                .equations = a.RLEVEL,
                .status = a.term_status,
                .active_status = a.active_status,
                .GAMMAS = a.GAMMAS,
                .variance_code = a.VCODE,
                .solutions = a.SOLUTIONS.span(),
                .NEQ = a.NEQ,
                .STRUC = a.STRUC,
                .parameter_descriptors = x->derivative_desc,
                .structures = x->work,
                .logdet_sum = a.LOGL,
                .logdet_count = given ? a.logdet_counts : counts,
                .logdets = x->logdet,
                .structure_descriptors = x->table,
                .wvu_values = {},
                .known = *a.known,
                .xfa = p.genetic};
  W7KWVG(eh, g);
}

// Brings the column pointers into the 0-based form the solving overload expects, then lets it
// overwrite the XFA solutions in place.
void W7KWVE(ERROR_HANDLER& eh, W7KITR_PASS& p) {
  W7KITR_ARGS& a = p.a;
  if (p.factor == nullptr || p.factor_pointers == nullptr || !a.SOLUTIONS.allocated()) {
    not_connected(eh, "W7KWVE", "the solutions of the XFA equations");
    return;
  }
  // The column pointers as positions 0 ... NEQ (those before the first given
  // are never read).
  const fvector<i8>& ends = *p.factor_pointers;
  std::vector<i8> pointers;
  if (!try_allocate_elements(pointers, a.NEQ + 1)) {
    MIV_ROUTINE(eh, "W7KWVE");
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = a.NEQ + 1});
    return;
  }
  for (i8 q = std::max<i8>(ends.lbound(), 0); q <= std::min(a.NEQ, ends.ubound()); ++q) pointers[z(q)] = ends(q);
  W7KWVE(eh, a.SOLUTIONS.span(), *p.factor, a.NEQD, a.NEQ, pointers, a.equation_list);
}

namespace {
constexpr i8 kDiagonalCode = 8;
}  // namespace

void W7KWVE(ERROR_HANDLER& eh, std::span<wp> solutions, const SPARSE_MTX_LLIST& factor, i8 NEQD, i8 NEQ,
            std::span<const i8> pointers, const fmatrix<i8>& list) {
  MIV_ROUTINE(eh, "W7KWVE");
  i8 first_xfa = 0, errors = 0;
  // The factor refers to positions while solutions are stored by equation, so list(2, .)
  // translates: if list(2, 7) = 4, sol(7) is solutions[3].
  const auto sol = [&](i8 position) -> wp& { return solutions[z(list(2, position) - 1)]; };
  for (i8 q = NEQD + 1; q <= NEQ; ++q) {
    const i8 begin = pointers[z(q - 1)] + 1, last = pointers[z(q)];
    if (last - begin + 1 < 2) continue;
    // Couplings are taken only with positions below first_xfa, so an ordinary equation after it
    // would be missed by later solves. Such columns are counted here and reported once, after the
    // loop has handled the rest.
    if (factor.IX(1, last) != 0) {
      if (first_xfa > 0) ++errors;
      continue;
    }
    if (first_xfa == 0) first_xfa = q;
    wp value = factor.X(last);
    // The walk starts at the end of the column and stops at the first position not below
    // first_xfa, so it relies on positions rising towards the pivot. With first_xfa = 5 and rows
    // 7, 5, 3, 1, 0, the value in the last cell loses the couplings with 1 and 3; the cells of 5
    // and 7 are not used.
    for (i8 k = last - 1; k >= begin && factor.IX(1, k) < first_xfa; --k) value -= factor.X(k) * sol(factor.IX(1, k));
    sol(q) = value;
  }
  if (errors > 0)
    EHT_ADD_MESSAGE(eh, {.message = "W7KWVE XFA Equation order error.", .etype = ETYPE_ERROR, .terminate = true,
                         .iv = 3015});
}

namespace {

// One direct-product term: log-determinant, XFA handling and the working
// variables through W7KWVR.  False ends the loop over terms.
bool product_term(ERROR_HANDLER& eh, W7KWVG_ARGS& a, i8 code, i8 offset, std::vector<wp>& buffer) {
  // The code packs the number of components and their first STRUC column: 20005 gives m = 2 and r0
  // = 5, so the components are columns 5 and 6.
  const i8 m = code / 10000, r0 = code % 10000;
  const auto col = [&](i8 j) { return r0 + j - 1; };  // component j = 1 ... m
  const auto order = [&](i8 j) { return a.STRUC(1, col(j)); };
  const auto kind = [&](i8 j) { return a.STRUC(3, col(j)); };
  const auto L = [&](i8 j) { return a.logdets(col(j)); };
  i8 N = 1;
  for (i8 j = 1; j <= m; ++j) N *= order(j);
  if (!try_allocate_elements(buffer, N)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = N});
    return false;
  }
  // Log-determinant.
  i8 jstar = 0, deficiency = 0;
  // Looks for a known matrix (a negative kind is its negated id) that is allowed singular pivots.
  // Ids that do not resolve are passed over, and if several matrices qualify the last one is kept.
  for (i8 j = 1; j <= m; ++j) {
    if (kind(j) >= 0) continue;
    i8 target = 0;
    if (AMTXS_RESOLVE_ID(a.known, -kind(j), target) == 0) continue;
    const i8 d = AMTX_ALLOWED_SINGULAR_PIVOTS(a.known.entry(target));
    if (d > 0) jstar = j, deficiency = d;
  }
  wp& sum = a.logdet_sum;
  if (jstar > 0) {
    if (m == 1) {
      sum += L(jstar);
    } else {
      // The other components count only over the nonsingular part of jstar. With orders 4 and 10
      // and one singular pivot in the second, rest = 4 and the sum gains 4 L(2) + 9 L(1), not 10
      // L(1). The division is exact, since rest is a multiple of order(j).
      const i8 rest = N / order(jstar);
      sum += static_cast<wp>(rest) * L(jstar);
      for (i8 j = 1; j <= m; ++j)
        if (j != jstar) sum += static_cast<wp>((rest * (order(jstar) - deficiency)) / order(j)) * L(j);
    }
  } else if ((kind(1) == kDiagonalCode && kind(m) < 0) || (kind(1) < 0 && kind(m) == kDiagonalCode)) {
    // Zero variances drop out of the known matrix's share. Diagonal variances 0.5, 0 and 2 with a
    // known matrix of order 10 give 2 L(jk) + 10 L(j8), not 3 L(jk).
    const i8 j8 = kind(1) == kDiagonalCode ? 1 : m, jk = j8 == 1 ? m : 1;
    i8 nonzero = 0;
    const i8 f = a.STRUC(4, col(j8));
    for (i8 g = f; f >= 1 && g < f + a.STRUC(2, col(j8)); ++g) nonzero += a.GAMMAS(g) != 0.0 ? 1 : 0;
    if (m == 3) nonzero *= order(2);
    sum += static_cast<wp>(nonzero) * L(jk) + static_cast<wp>(N / order(j8)) * L(j8);
  } else {
    // The determinant of a direct product holds each component's determinant to the power N /
    // order(j): orders 3 and 10 add 10 L(1) + 3 L(2).
    for (i8 j = 1; j <= m; ++j) sum += static_cast<wp>(N / order(j)) * L(j);
  }

  // The offset is the 1-based number of the equation just before the term, which is also the
  // 0-based index of the term's first solution: offset 1 starts at equation 2, solutions[1].
  const std::span<const wp> u = a.solutions.subspan(z(offset), z(N));
  const auto is_xfa = [&](i8 j) { return kind(j) == KIND_XFA && a.STRUC(7, col(j)) > 0; };
  i8 position = -1;  // of the XFA component: 0 first, m - 1 last
  std::vector<wp> held;
  if (a.xfa && m > 1) {
    if (is_xfa(1)) {
      position = 0;
    } else if (is_xfa(m)) {
      position = m - 1;
    } else if (is_xfa(2)) {
      EHT_ADD_MESSAGE(eh, {.message = "XFA component MUST be first or last in a 3 way structure",
                           .etype = ETYPE_ERROR, .terminate = true});
      return false;
    }
    const i8 jx = position + 1, jo = position == 0 ? m : 1;
    // An identity partner needs the handling too: without it W7KWVR skips
    // the zero-variance XFA component and the term has no working variables.
    if (position >= 0) {
      // Takes back c7 of the partner's shares added above. In a two-way term with an XFA component
      // of order 5 and c7 = 2, the 5 L(jo) already in the sum becomes 3 L(jo).
      const i8 c7 = a.STRUC(7, col(jx));
      sum -= static_cast<wp>((N / order(jx)) / order(jo) * c7) * L(jo);
      const bool middle = m == 3 && a.STRUC(2, col(2)) > 0;
      if (middle) sum -= static_cast<wp>(order(jo) * c7) * L(2);
      if (!try_allocate_elements(held, N)) {
        EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = N});
        return false;
      }
      // before / order / after of component j in the product.
      const auto dims = [&](i8 j, i8& before, i8& after) {
        // The last component runs fastest, so after is the stride of component j: orders 5, 3 and
        // 10 give before = 5 and after = 10 for j = 2.
        before = after = 1;
        for (i8 k = 1; k < j; ++k) before *= order(k);
        for (i8 k = j + 1; k <= m; ++k) after *= order(k);
      };
      const auto own = [&](i8 j) { return std::span<i8, 3>(a.structure_descriptors.column(col(j)) + 3, 3); };
      const auto column_of = [&](i8 j) { return std::span<const i8>(a.STRUC.column(col(j)), z(a.STRUC.rows())); };
      i8 before = 1, after = 1;
      // The partner step below starts from held in either case, with a parameterised middle
      // component already applied. The solutions in u stay unchanged, as the first W7KWVR call may
      // still read them.
      if (middle) {
        dims(2, before, after);
        W7KWVP(eh, u, after, order(2), before, held, own(2), column_of(2), a.structures, 0, kind(2), a.known, 1.0);
        if (eh.terminate) return false;
      } else {
        std::copy(u.begin(), u.end(), held.begin());
      }
      if (m == 3 && kind(2) < 0) {
        EHT_ADD_MESSAGE(eh, {.message = "NRM/GRM term must be last in XFA.S.GRM structure", .etype = ETYPE_ERROR,
                             .terminate = true});
        return false;
      }
      // The order of an XFA component counts traits and factors together: order 6 with 2 factors
      // leaves 4 traits, so psi covers the 4 gammas from f on.
      const i8 factors = a.STRUC(6, col(jx)), traits = order(jx) - factors, f = a.STRUC(4, col(jx));
      // The traits' specific variances (none for a component without
      // parameters).
      std::span<const wp> psi;
      if (f >= a.GAMMAS.lbound()) psi = {a.GAMMAS.data() + (f - a.GAMMAS.lbound()), z(std::max<i8>(traits, 0))};
      const i8 selectable = static_cast<i8>(psi.size());
      if (kind(jo) < 0) {
        // The blocks of the zero-psi traits are multiplied by the
        // relationship matrix through its stored inverse; the other blocks
        // keep the held values.
        std::copy(held.begin(), held.end(), buffer.begin());
        const i8 k = order(jo), cols = N / order(jx) / k;
        W7KWVQ(eh, {.Y = buffer, .X = held, .layout = position == 0 ? 1 : 2, .n = k, .m = cols,
                    .L1 = position == 0 ? k : order(jx), .L2 = cols, .id = kind(jo), .known = &a.known, .t = psi,
                    .R = selectable});
        if (eh.terminate) return false;
      } else {
        dims(jo, before, after);
        W7KWVP(eh, held, after, order(jo), before, buffer, own(jo), column_of(jo), a.structures, 0, kind(jo), a.known,
               1.0);
        if (eh.terminate) return false;
        if (position == 0) {
          COPY_ROWS_WHERE_ZERO(buffer, held, N / order(jx), order(jx), 1, psi, selectable);
        } else {
          COPY_ROWS_WHERE_ZERO(buffer, held, 1, order(jx), N / order(jx), psi, selectable);
        }
      }
    }
  }
  // With a known partner the zero-psi blocks (the solutions of eliminated
  // equations, on the scale of the partner's inverse) enter multiplied by
  // the partner, as the buffer holds them.
  const bool known_partner = position >= 0 && !held.empty() && kind(position == 0 ? m : 1) < 0;
  // An XFA term goes through W7KWVR twice: first with the rebuild on and the component's position
  // given, then on the rebuilt buffer with both switched off. Other terms need this call only.
  W7KWVR_ARGS r{.rows = a.rows, .b = offset, .lx = a.lx, .mx = a.mx, .n = N, .first = r0,
                .residuals = known_partner ? std::span<const wp>(buffer) : u,
                .xfa_rebuild = position >= 0 && !held.empty(), .GAMMAS = a.GAMMAS,
                .parameter_descriptors = a.parameter_descriptors, .structure_descriptors = a.structure_descriptors,
                .PARAMETER_MAP = a.PARAMETER_MAP, .G = m, .STRUC = a.STRUC, .wvu_values = a.wvu_values,
                .structures = a.structures, .xfa_position = held.empty() ? -1 : position, .known = a.known};
  W7KWVR(eh, r);
  if (eh.terminate) return false;
  if (position >= 0 && !held.empty()) {
    const i8 jx = position + 1, factors = a.STRUC(6, col(jx)), traits = order(jx) - factors;
    const i8 f = a.STRUC(4, col(jx));
    // A component without parameters has no loadings to rebuild with.
    if (f >= a.GAMMAS.lbound()) {
      // The specific variances come first and the loadings follow, one set of traits per factor: 4
      // traits and 2 factors take 4 + 8 = 12 gammas.
      const std::span<const wp> weights(a.GAMMAS.data() + (f - a.GAMMAS.lbound()), z(traits * (factors + 1)));
      if (position == 0) {
        ACCUMULATE_WEIGHTED_BLOCKS(weights, buffer, 1, factors, 0, N / order(jx), traits);
      } else {
        ACCUMULATE_WEIGHTED_BLOCKS(weights, buffer, 2, factors, N / order(jx), order(jx), traits);
      }
    }
    r.residuals = buffer;
    r.xfa_rebuild = false;
    r.xfa_position = -1;
    W7KWVR(eh, r);
    if (eh.terminate) return false;
  }
  return true;
}

}  // namespace

// Walks the terms in equation order, handling a single variance here and passing direct products
// to product_term. An error in either ends the walk, and what was already added to the rows and
// the sum stays.
void W7KWVG(ERROR_HANDLER& eh, W7KWVG_ARGS& a) {
  MIV_ROUTINE(eh, "W7KWVG");
  std::vector<i8> work1, work2;  // the integer work of the XFA partner steps
  if (!try_allocate_elements(work1, a.NEQ) || !try_allocate_elements(work2, a.NEQ)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = a.NEQ});
    return;
  }
  // The first NEQ nodes are the row heads, so new nodes are appended behind them and any nodes
  // left from an earlier call are overwritten.
  a.lx = a.NEQ;
  std::vector<wp> buffer;
  // Equation 1 belongs to no term. A first term of 10 levels takes equations 2 ... 11, and the
  // next one starts from offset 11.
  i8 offset = 1;
  for (i8 t = 1; t <= a.NFACT; ++t) {
    const i8 n = std::max<i8>(a.equations(t), 0), c = a.variance_code(t), st = a.status(t);
    const i8 first = offset;
    offset += n;  // every term moves the offset
    if (!(st <= 0 || st == a.active_status) || c <= 0) continue;
    if (c <= 10000) {
      const wp gamma = a.GAMMAS(c);
      // A zero gamma can neither divide the solutions nor enter the logarithm, so the term adds no
      // working variables and no log-determinant.
      if (gamma == 0.0) continue;
      const i8 theta = a.PARAMETER_MAP(1, c);
      // Room is made once for the whole term, as each equation needs at most one new node. Growing
      // by NEQ is enough while lx <= mx and n <= NEQ.
      if (a.mx < a.lx + n) {
        GROWLL(eh, a.rows, a.lx, a.mx, a.mx + a.NEQ);
        if (eh.terminate) return;
      }
      for (i8 e = first + 1; e <= first + n; ++e) {
        const wp x = a.solutions[z(e - 1)];
        if (x == 0.0) continue;
        i8 hint = 0;
        LINKED_ROW_ADD(a.rows, a.lx, hint, e, theta, x / gamma);
      }
      // The count is the power of gamma in the determinant: 100 levels with gamma = 0.5 add 100 ln
      // 0.5, about -69.3.
      a.logdet_sum += a.logdet_count(t) * std::log(std::abs(gamma));
      continue;
    }
    if (!product_term(eh, a, c, first, buffer)) return;
  }
}

}  // namespace miv
