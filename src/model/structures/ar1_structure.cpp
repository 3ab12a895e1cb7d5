// Holds W7KVR1.

#include <cmath>
#include <vector>

#include "model/structure_evaluation/structure_routines.hpp"
#include "model/structure_evaluation/time_series_structures.hpp"
#include "model/parameters/variance_structures.hpp"

namespace miv {

namespace {
// Values this small are flushed to zero below. In the correlation form with rho = 0.5, 0.5^66 is
// about 1.4e-20 and is kept, while 0.5^67 is about 6.8e-21 and becomes 0, as does the rest of that
// chain.
constexpr wp kTiny = 1e-20;
}  // namespace

// AR1 in closed form: generator of R, its derivative, the tridiagonal
// inverse in band storage and its derivative, O(n) throughout.  Subsections
// (codes of a level-coordinate table) restart the chain.
void W7KVR1(STRUCTURE_CONTEXT& ctx, i8& status) {
  W7KVSF_ARGS& a = ctx.a;
  ERROR_HANDLER& eh = ctx.eh;
  status = STRUCTURE_EVALUATED;
  const i8 n = ctx.n;
  // A single level has no correlation to estimate, so one parameter is dropped and the structure
  // is handed back as an identity before any working matrix is added.
  if (n == 1) {
    ctx.struc(STRUC_KIND) = KIND_ID;
    ctx.struc(STRUC_NPARAM) -= 1;
    if (ctx.struc(STRUC_NPARAM) == 0) {
      ctx.struc(STRUC_FIRST) = 0;
      ctx.struc(STRUC_NCORR) = 0;
      ctx.struc(STRUC_OPTION) = 0;
    }
    status = STRUCTURE_REPREPARE;
    return;
  }
  const i8 f = ctx.first;
  a.types(f) = PTYPE_CORRELATION;
  const wp b = AR1_CORRELATION_BOUND(a.correlation_bound);
  wp rho = ctx.leading;
  // The bounded value goes to both the parameter vector and ctx.leading so that the two stay
  // equal; the sign of rho is kept.
  if (std::abs(rho) >= b) {
    rho = std::copysign(std::abs(b), rho);
    a.gammas(f) = rho;
    ctx.leading = rho;
    a.codes(f) = CONSTRAINT_B;
  }
  if (ctx.struc(STRUC_NPARAM) == 2 && a.codes(f + 1) == CONSTRAINT_B) a.codes(f) = CONSTRAINT_B;

  WORKING_MATRIX_PLACE dri1, dri2, ri, ri2, dr1, r;
  // The order and lengths matter: the band spans start at Ri and dRi1 but run 2n - 1 values,
  // through Ri2 and dRi2, so each pair must lie next to each other.
  const WORKING_MATRIX_TUPLE tuples[] = {{n - 1, "dRi1", &dri1}, {n, "dRi2", &dri2}, {n - 1, "Ri", &ri},
                                         {n, "Ri2", &ri2},        {n, "dR1", &dr1},   {n, "R", &r}};
  ADD_WORKING_MATRIX_BLOCK(eh, a.work, tuples, "AR1");
  if (eh.terminate) return;
  // The inverse and its derivative as runs of 2n - 1 band values: D(1..n),
  // then E(2..n) at n + k - 1.
  const std::span<wp> band = WORKING_MATRIX_VALUES(a.work, ri.id, 2 * n - 1);
  const std::span<wp> dband = WORKING_MATRIX_VALUES(a.work, dri1.id, 2 * n - 1);
  const std::span<wp> gen = WORKING_MATRIX_VALUES(a.work, r.id, n);
  const std::span<wp> dgen = WORKING_MATRIX_VALUES(a.work, dr1.id, n);
  auto D = [&](i8 k) -> wp& { return band[static_cast<std::size_t>(k - 1)]; };
  // With n = 4, D fills offsets 0 to 3 and E(2..4) offsets 4 to 6; there is no E(1).
  auto E = [&](i8 k) -> wp& { return band[static_cast<std::size_t>(n + k - 2)]; };
  auto dD = [&](i8 k) -> wp& { return dband[static_cast<std::size_t>(k - 1)]; };
  auto dE = [&](i8 k) -> wp& { return dband[static_cast<std::size_t>(n + k - 2)]; };
  auto R = [&](i8 k) -> wp& { return gen[static_cast<std::size_t>(k - 1)]; };
  auto dR = [&](i8 k) -> wp& { return dgen[static_cast<std::size_t>(k - 1)]; };

  const wp one_minus = 1.0 - rho * rho;
  const wp log_one_minus = std::log(std::abs(one_minus));
  const bool corr = ctx.correlation_form;
  wp c, u, w;
  if (corr) {
    R(1) = 1.0;
    dR(1) = 0.0;
    c = 1.0 / one_minus;
    D(1) = c;
    // The derivative bands hold minus the derivative of the inverse; here c = 1 / (1 - rho^2),
    // whose own derivative is +2 rho c^2.
    dD(1) = -2.0 * rho * c * c;
    ctx.logdet() = static_cast<wp>(n) * log_one_minus - log_one_minus;
    // u and w let one pair of formulas for dD and dE serve both scalings; with u = 0 and w = 1
    // they reduce to -2 rho and 1.
    u = -2.0 * rho;
    w = one_minus;
  } else {
    c = 1.0;
    D(1) = c;
    dD(1) = 0.0;
    R(1) = 1.0 / one_minus;
    dR(1) = 2.0 * rho * R(1) * R(1);
    ctx.logdet() = -log_one_minus;
    u = 0.0;
    w = 1.0;
  }

  // Subsection codes: the level-coordinate table of registry entry -row 9.
  const fvector<i8>* codes = nullptr;
  if (ctx.level_reference > 0) {
    i8 target = 0;
    if (AMTXS_RESOLVE_ID(a.known, ctx.level_reference, target) != 0 && a.known.entry(target).LAINV.allocated())
      codes = &a.known.entry(target).LAINV;
  }
  // Reads every second entry of the table, starting at its lower bound.
  auto code = [&](i8 k) { return (*codes)(codes->lbound() + 2 * k - 2); };

  i8 m = 1;
  for (i8 k = 2; k <= n; ++k) {
    R(k) = rho * R(k - 1);
    dR(k) = rho * dR(k - 1) + R(k - 1);
    // Interior levels have two neighbours, hence 1 + rho^2. With rho = 0.5 in correlation form, c
    // = 1.3333, D = 1.6667 and E = -0.6667.
    D(k) = (1.0 + rho * rho) * c;
    E(k) = -rho * c;
    if (std::abs(R(k)) <= kTiny) R(k) = 0.0;
    if (std::abs(dR(k)) <= kTiny) dR(k) = 0.0;
    dD(k) = -(2.0 * rho - D(k) * u) / w;
    dE(k) = (E(k) * u + 1.0) / w;
    if (codes != nullptr && code(k) != code(k - 1)) {
      ++m;
      // A restart: the first level's values, so that each block of R is
      // the matrix whose inverse block is stored.
      R(k) = R(1);
      dR(k) = dR(1);
      // Level k - 1 now ends a chain and level k starts one, so both lose the interior diagonal,
      // and the zero E(k) unlinks them.
      D(k - 1) = c;
      D(k) = c;
      E(k) = 0.0;
      dD(k - 1) = dD(1);
      dD(k) = dD(1);
      dE(k) = 0.0;
    }
  }
  // The loop left the interior value at the last level, which is a chain end.
  D(n) = D(1);
  dD(n) = dD(1);
  // A block of one level stores its exact inverse 1 / R(k,k).
  if (codes != nullptr) {
    // This must follow the copy from D(1) to D(n), which would otherwise overwrite a single-level
    // last block or spread the value of a single-level first block.
    for (i8 k = 1; k <= n; ++k) {
      const bool starts = k == 1 || code(k) != code(k - 1);
      const bool ends = k == n || code(k) != code(k + 1);
      if (starts && ends) {
        D(k) = corr ? 1.0 : one_minus;
        dD(k) = corr ? 0.0 : 2.0 * rho;
      }
    }
  }
  if (m > n / 2)
    EHT_ADD_MESSAGE(eh, {.message = "possible subsection error: Check order of data", .etype = ETYPE_WARNING});

  const auto mc = ctx.matrix_column();
  mc[0] = FORM_TOEPLITZ;
  mc[1] = ctx.scale;
  mc[2] = r.id;
  mc[3] = FORM_BAND1;
  mc[4] = ctx.inverse_scale;
  mc[5] = ri.id;
  W7KVDE(ctx, f, FORM_TOEPLITZ, ctx.scale, dr1.id, FORM_BAND1, ctx.inverse_scale, dri1.id);

  // Each block of size s adds s - 1 logs in correlation form and -1 otherwise; n = 10 and m = 3
  // give 7 or -3 times log(1 - rho^2).
  if (m > 1) ctx.logdet() = corr ? static_cast<wp>(n - m) * log_one_minus : -static_cast<wp>(m) * log_one_minus;
  // In correlation form the two terms combine to -2 (n - m) rho / (1 - rho^2): n = 10, m = 1, rho
  // = 0.5 gives -12.
  a.dlogdet(f) = 2.0 * static_cast<wp>(m) * rho / one_minus + u * static_cast<wp>(n) / w;
}

}  // namespace miv
