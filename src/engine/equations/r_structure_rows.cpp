// Residual-structure steps of equation formation: W7KXXR, W7KXXM, GET_WT_INFO_UNI

#include "engine/equations/r_structure_rows.hpp"

#include <algorithm>

#include "store/ainv_mtx_type.hpp"

namespace miv {

namespace {

// Row (q mod n) + 1 of structure k of the product, q becoming q div n: the
// plain form, or the derivative form for parameter j when `derivative` and
// the structure has parameters.
void factor_row(ERROR_HANDLER& eh, const STRUCTURE_PRODUCT& p, i8 k, bool derivative, i8 j, SPARSE_ROW& out,
                i8& q) {
  const i8 c = p.r + k - 1;
  const i8 first = p.STRUC(4, c);
  i8* record = p.structure_descriptors.column(c) + 3;
  i8 selector = 0;
  if (derivative && first > 0) {
    record = p.parameter_descriptors.column(j + first) + 3;
    const i8 lead = p.STRUC(5, c);
    selector = j < lead ? 0 : -(j - lead + 1);
  }
  W7KVRW(eh, out, q, p.STRUC(1, c), std::span<i8, 3>(record, 3),
         std::span<const i8>(p.STRUC.column(c), static_cast<std::size_t>(p.STRUC.rows())), p.links, selector,
         p.STRUC(3, c), p.known, p.work);
}

// Value i (1-based) of known matrix `id`; nullptr from `resolve` when the id
// names nothing.
struct KnownValues {
  const AINV_MTX* e = nullptr;
  i8 offset = 0;
  wp operator()(i8 i) const { return e->AINV(e->AINV.lbound() + offset + i - 1); }
};

KnownValues resolve(const AINV_MTXS& store, i8 id) {
  KnownValues k;
  i8 target = 0;
  if (AMTXS_RESOLVE_ID(store, id, target, &k.offset) != 0) k.e = &store.entry(target);
  return k;
}

// Replaces the row's n entries x_e (values v) by the product with the a
// entries i_b of a factor, listed at cols[n .. n + a - 1] with values w(i_b):
// entry (b - 1) n + e becomes (i_b - 1) prod + x_e with value v(x_e) w(i_b).
// Entries b are taken from the last, so that only the entry with i_b = 1
// (the first, positions ascending) writes over old values.  Entry b writes
// cols[(b - 1) n ...], which covers the factor's entry 1 when b = 2 and, for
// n = 1, the entry b - 1: so i_1 is read first, and a one-entry row is
// expanded from the first entry on with its value held aside.
void expand(SPARSE_ROW& row, i8 n, i8 a, i8 prod, std::span<const wp> w) {
  const auto at = [](auto& v, i8 i) -> auto& { return v[static_cast<std::size_t>(i)]; };
  if (n == 1) {
    const i8 x = at(row.cols, 0);
    const wp vx = at(row.v, x - 1);
    for (i8 b = 1; b <= a; ++b) {
      const i8 i = at(row.cols, b);
      const i8 y = (i - 1) * prod + x;
      at(row.v, y - 1) = vx * at(w, i - 1);
      at(row.cols, b - 1) = y;
    }
    return;
  }
  const i8 i1 = at(row.cols, n);
  for (i8 b = a; b >= 1; --b) {
    const i8 i = b == 1 ? i1 : at(row.cols, n + b - 1);
    const wp wi = at(w, i - 1);
    const i8 shift = (i - 1) * prod;
    for (i8 e = 0; e < n; ++e) {
      const i8 x = at(row.cols, e);
      at(row.v, shift + x - 1) = at(row.v, x - 1) * wi;
      at(row.cols, (b - 1) * n + e) = shift + x;
    }
  }
}

}  // namespace

void GET_WT_INFO_UNI(ERROR_HANDLER& eh, i8 G, const fmatrix<i8>& STRUC, const AINV_MTXS& store, i8 r, wp s,
                     const fvector<wp>& GAMMAS, i8& code, wp& f1, wp& f2, std::optional<bool> squared) {
  MIV_ROUTINE(eh, "GET_WT_INFO_UNI");
  code = -3;
  if (G != 1) return;
  const i8 c = STRUC(3, r);
  const i8 w = STRUC(4, r);
  if (c == 0) {
    code = -1;
    f1 = 1.0 / s;
    if (w != 0) {
      const wp x = GAMMAS(w);
      f1 /= squared.value_or(false) ? x * x : x;
    }
    return;
  }
  if (c > 0) return;
  i8 target = 0;
  AMTXS_RESOLVE_ID(store, -c, target);
  const i8 kind = target != 0 ? store.entry(target).storage : storage_unknown;
  if (kind == 6) {
    EHT_ADD_MESSAGE(eh, {.message = "unknown value of 6 for sparse matrix type", .etype = ETYPE_INTERNAL});
    return;
  }
  if (kind == storage_diagonal) code = -c;
  f2 = 1.0 / s;
  if (w > 0) f2 /= GAMMAS(w);
}

void W7KXXR(ERROR_HANDLER& eh, i8 pos, const STRUCTURE_PRODUCT& product, SPARSE_ROW& row, wp s, i8 U, i8 j,
            i8 m, i8 off, std::span<wp> work_row) {
  MIV_ROUTINE(eh, "W7KXXR");
  const i8 G = product.G;
  i8 q = pos - 1;
  factor_row(eh, product, G, U == G, j, row, q);
  if (eh.terminate) return;
  for (i8 t = 0; t < row.count; ++t) row.v[static_cast<std::size_t>(row.cols[static_cast<std::size_t>(t)] - 1)] /= s;

  i8 prod = product.STRUC(1, product.r + G - 1);
  for (i8 k = G - 1; k >= 1; --k) {
    const i8 n = row.count;
    if (n == 0) return;
    const i8 nk = product.STRUC(1, product.r + k - 1);
    SPARSE_ROW factor{work_row.first(static_cast<std::size_t>(nk)),
                      row.cols.subspan(static_cast<std::size_t>(n), static_cast<std::size_t>(nk))};
    factor_row(eh, product, k, U == k, j, factor, q);
    if (eh.terminate) return;
    expand(row, n, factor.count, prod, work_row);
    prod *= nk;
    row.count = n * factor.count;
  }

  if (m > 0 && row.count > 0) {
    const KnownValues d = resolve(product.known, m);
    if (d.e == nullptr) return;
    const wp dpos = d(off + pos);
    for (i8 t = 0; t < row.count; ++t) {
      const i8 p = row.cols[static_cast<std::size_t>(t)];
      wp& x = row.v[static_cast<std::size_t>(p - 1)];
      x = x * d(off + p) * dpos;
    }
  }
}

void W7KXXM(ERROR_HANDLER& eh, std::span<wp> blocks, i8 pos, i8 NB, i8 L, std::span<const i8> structure,
            std::span<const i8> desc, AINV_MTXS& links, i8 m, i8 off, AINV_MTXS& known, std::vector<i8>& work,
            fmatrix<i8>& records) {
  MIV_ROUTINE(eh, "W7KXXM");
  const auto block = [&](i8 t) {  // block t counted from 1
    return blocks.subspan(static_cast<std::size_t>((t - 1) * L), static_cast<std::size_t>(L));
  };

  // A tridiagonal relationship inverse of block order L: its rows directly.
  if (desc[2] == -1 && known.NAINV >= 1 && !known.AINV_IDS.empty()) {
    const KnownValues a = resolve(known, known.ainv_id(1));
    if (a.e != nullptr && a.e->storage == storage_tridiagonal && AMTX_BLOCK_ORDER(*a.e) == L) {
      for (i8 t = 0; t < NB; ++t) {
        const std::span<wp> b = block(t + 1);
        std::fill(b.begin(), b.end(), 0.0);
        const i8 base = 2 * L * t;
        b[static_cast<std::size_t>(pos - 1)] = a(base + 2 * pos - 1);
        if (pos > 1) b[static_cast<std::size_t>(pos - 2)] = a(base + 2 * pos - 2);
        if (pos < L) b[static_cast<std::size_t>(pos)] = a(base + 2 * pos);
      }
      return;
    }
  }

  std::vector<i8> list;
  if (!try_allocate_elements(list, L)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = L});
    return;
  }
  i8 last = -1, recent = 0;
  for (i8 t = 1; t <= NB; ++t) {
    const i8 v = structure[static_cast<std::size_t>(t - 1)];
    const std::span<wp> b = block(t);
    if (v == last) {
      const std::span<wp> from = block(recent);
      std::copy(from.begin(), from.end(), b.begin());
      continue;
    }
    std::fill(b.begin(), b.end(), 0.0);
    if (v == 0) continue;
    SPARSE_ROW row{b, list};
    i8 q = pos - 1;
    W7KVRW(eh, row, q, L, std::span<i8, 3>(records.column(v) + 2, 3), desc, links, 0, 0, known, work);
    if (eh.terminate) return;
    last = v;
    recent = t;
  }

  if (m >= 1) {
    const KnownValues d = resolve(known, m);
    if (d.e == nullptr) return;
    for (i8 t = 0; t < NB; ++t) {
      const std::span<wp> b = block(t + 1);
      const wp dpos = d(off + t * L + pos);
      for (i8 k = 1; k <= L; ++k) {
        wp& x = b[static_cast<std::size_t>(k - 1)];
        x = x * d(off + t * L + k) * dpos;
      }
    }
  }
}

}  // namespace miv
