// Whether a pass needs a new elimination order, and computing it: L_REORDER_MATRIX

#include "engine/ordering/reorder_matrix.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "engine/ordering/equation_ordering.hpp"

namespace miv {

namespace {

// The designated block (start, E, F) of AIOPT(28) ... (30), AIOPT(30) being a
// term number.  Worked out in locals: the next pass must find the term number
// in AIOPT(30) again.
std::array<i8, 3> designated_block(const L_REORDER_MATRIX_ARGS& a) {
  const i8 start = a.AIOPT(28);
  if (start <= 0) return {0, 0, 0};
  const i8 j = a.AIOPT(30);
  // j must be a valid index into TYFACT before it is read below; otherwise only start is kept,
  // with E and F 0.
  if (j < 1 || j > a.NFACT || j > a.TYFACT.size()) return {start, 0, 0};
  const i8 c = a.TYFACT(j);
  // Code 20003 gives m = 3, so E = STRUC(1, 3) and F = STRUC(1, 4); the bound is tested on m + 1
  // because the second structure sits in the next column.
  if (c >= 20000 && c <= 29999) {
    const i8 m = c % 10000;
    if (m < 1 || m + 1 > a.STRUC.cubound()) return {start, 0, 0};
    return {start, a.STRUC(1, m), a.STRUC(1, m + 1)};
  }
  const i8 E = a.AIOPT(29);
  // E = 0 would divide by zero below. The division is integer: 12 equations with E = 4 give F = 3.
  if (E == 0 || j > a.RLEVEL.size()) return {start, E, 0};
  return {start, E, a.RLEVEL(j) / E};
}

// Folds 64-bit words into two independent 64-bit sums (splitmix64 steps).
struct Fold {
  std::array<std::uint64_t, 2> key{0x9E3779B97F4A7C15ULL, 0xC2B2AE3D27D4EB4FULL};
  static std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
  }
  void add(i8 v) {
    const auto u = static_cast<std::uint64_t>(v);
    key[0] = mix(key[0] ^ u);
    key[1] = mix(key[1] + u * 0xFF51AFD7ED558CCDULL + 0x632BE59BD9B4E019ULL);
  }
};

std::array<std::uint64_t, 2> ordering_input(const L_REORDER_MATRIX_ARGS& a, const std::array<i8, 3>& block) {
  Fold f;
  for (const i8 v : {a.NEQ, a.NEQD, a.ISORT, a.NFACT, block[0], block[1], block[2]}) f.add(v);
  for (const i8 v : a.RLEVEL) f.add(v);
  for (const i8 v : a.TYFACT) f.add(v);
  f.add(a.STRUC.rows());
  for (const i8 v : a.STRUC.vec()) f.add(v);
  f.add(static_cast<i8>(a.LEADING_EQNS.size()));
  for (const i8 v : a.LEADING_EQNS) f.add(v);
  // The storage of every known matrix a code may name.
  const auto storage = [&](i8 code) {
    i8 target = 0;
    // Only codes below -1 are looked up: -5 asks for identifier 5. Everything else, and an
    // identifier that does not resolve, folds as -1; target is read only after a successful
    // lookup.
    if (code >= -1 || AMTXS_RESOLVE_ID(a.registry, -code, target) == 0) return i8{-1};
    return static_cast<i8>(a.registry.entry(target).storage);
  };
  for (const i8 v : a.TYFACT) f.add(storage(v));
  for (const i8 v : a.STRUC.vec()) f.add(storage(v));
  // The rows along their chains: each cell's column and whether it holds 0.
  const SPARSE_MTX_LLIST& r = a.rows;
  f.add(r.LX);
  for (i8 row = 1; row <= a.NEQ - a.NEQD && row <= r.LX; ++row) {
    i8 k = row;
    // steps ends a chain that runs in a circle after LX + 1 cells.
    for (i8 steps = 0; k >= 1 && k <= r.LX && steps <= r.LX; ++steps) {
      // Doubling the column frees the lowest bit for the zero flag: column 7 folds as 14, or as 15
      // when its value is exactly 0. Other values do not enter, so new nonzero coefficients on the
      // same pattern keep the key.
      f.add(2 * r.IX(1, k) + (r.X.allocated() && r.X(k) == 0.0 ? 1 : 0));
      k = r.IX(2, k);
    }
    f.add(k);
  }
  return f.key;
}

}  // namespace

void L_REORDER_MATRIX(ERROR_HANDLER& eh, const L_REORDER_MATRIX_ARGS& a) {
  // With NEQ = 10, NEQD = 7 passes the size test (9 < 10) and NEQD = 8 does not. dropped suffices
  // alone, even in later passes or with a negative ISORT.
  const bool due = (a.AIOPT(27) == 0 && a.ISORT >= 0 && a.NEQD + 2 < a.NEQ && a.iteration < 3) || a.dropped;
  if (!due) return;
  const std::array<i8, 3> block = designated_block(a);
  if (a.lagrangian_count > 0) return;
  if (a.ISORT >= 7) {
    EHT_ADD_MESSAGE(eh, {.message = "unexpected value for ISORT in W7KITR",
                         .etype = ETYPE_INTERNAL,
                         .terminate = true,
                         .iv = a.ISORT});
    EHT_ADD_MESSAGE(eh, {.message = "METIS no longer available in W7KITR", .etype = ETYPE_CONTINUATION});
    return;
  }
  std::array<std::uint64_t, 2> key{};
  if (a.memo != nullptr) {
    key = ordering_input(a, block);
    if (a.memo->valid && a.memo->key == key && static_cast<i8>(a.memo->order.size()) == a.NEQ) {
      for (i8 k = 1; k <= a.NEQ; ++k) a.EQN_LIST(2, k) = a.memo->order[static_cast<std::size_t>(k - 1)];
      return;
    }
    // Invalidated before the ordering runs, so that a return on failure below cannot leave an
    // order marked valid.
    a.memo->valid = false;
  }
  std::vector<i8> work;
  if (!try_allocate_elements(work, 2 * a.NEQ)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = 2 * a.NEQ, .location = 10});
    return;
  }
  // W7KEORB writes to this separate matrix; EQN_LIST is changed only after the termination test.
  fmatrix<i8> order(std::move(work), 2, a.NEQ);
  W7KEORB(eh, {.rows = a.rows,
               .EQN_ORDER = order,
               .NDENSE = a.NEQD,
               .NEQ = a.NEQ,
               .RLEVEL = a.RLEVEL,
               .NFACT = a.NFACT,
               .TYFACT = a.TYFACT,
               .STRUC = a.STRUC,
               .LEADING_EQNS = a.LEADING_EQNS,
               .ISORT = a.ISORT,
               .DESIGNATED_BLOCK = block,
               .registry = a.registry});
  if (eh.terminate) return;
  for (i8 k = 1; k <= a.NEQ; ++k) a.EQN_LIST(2, k) = order(2, k);
  // A failed allocation here costs only the memo, which stays invalid: the order is already in
  // EQN_LIST. valid is set last, once order and key belong together.
  if (a.memo != nullptr && try_allocate_elements(a.memo->order, a.NEQ)) {
    for (i8 k = 1; k <= a.NEQ; ++k) a.memo->order[static_cast<std::size_t>(k - 1)] = order(2, k);
    a.memo->key = key;
    a.memo->valid = true;
  }
}

}  // namespace miv
