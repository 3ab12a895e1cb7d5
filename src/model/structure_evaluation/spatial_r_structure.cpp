// Holds W7KVDG (declared in model/structure_evaluation/spatial_r_structure.hpp).

#include "model/structure_evaluation/spatial_r_structure.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/text/value_to_text.hpp"
#include "model/structure_evaluation/spatial_correlation_forms.hpp"
#include "numeric/packed/packed_sym_kernels.hpp"
#include "relmat/dense/packed_cholesky_inverse.hpp"

namespace miv {

namespace {

// Builds the spatial correlation matrix R of a layout, its inverse and log-determinant, and for
// each parameter the derivative, trace and sandwich product. The layout is split into blocks
// first, and every later step works block by block at the same packed offsets on both sides. The
// order matters: R must be formed and cleaned before it is copied and inverted, and the traces and
// products need the finished inverse. The evaluation can write back to the caller's parameters,
// codes, types and block tables, so a later call may start from changed values.
constexpr wp kBoundFactor = static_cast<wp>(1.01f);  // 1.0099999904632568
constexpr i8 kRecordCode = 9;

inline std::size_t at(i8 k) { return static_cast<std::size_t>(k); }

// Parameter-type codes the structure writes.
constexpr i8 kTypeRange = 8, kTypePower = 5, kTypeFixedPower = 6;

void internal(ERROR_HANDLER& eh, const std::string& text, i8 value) {
  EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_INTERNAL, .terminate = true, .iv = value});
}

// The block of a blocked layout: its first point, size and packed offset.
struct LayoutBlock {
  i8 first = 1, size = 0, offset = 0;
};

// Step 2: the packed size and the blocks.  False after an Internal message.
bool layout_blocks(ERROR_HANDLER& eh, const W7KVDG_ARGS& a, i8& m, std::vector<LayoutBlock>& blocks) {
  const i8 n = a.n, K = a.info[3];
  if (K < 2) {
    m = n * (n + 1) / 2;
    blocks.assign(1, {1, n, 0});
    return true;
  }
  if (static_cast<i8>(a.points.size()) < 2 * n) {
    internal(eh, "point table of the spatial layout is too short", n);
    return false;
  }
  const auto row = [&](i8 r, i8 i) -> i8& { return a.points[at(2 * (i - 1) + r - 1)]; };
  fmatrix<i8>& table = *a.blocks;
  // A positive value means the block table is still to be built; afterwards it holds minus the
  // packed size, and later calls skip the building. Five points with first points 1, 1, 1, 4, 4
  // form blocks of 3 and 2: the table gets sizes 3 and 2 with offsets 0 and 6, and the stored
  // value is -(6 + 3) = -9.
  if (a.info[2] > 0) {
    // Check the first points before anything is written.
    i8 count = 1;
    for (i8 i = 1; i <= n; ++i) {
      const i8 f = row(2, i);
      // A point's block cannot start after the point itself, and a point that is its own first
      // point opens a new block. Counting those gives the number of blocks to compare with K.
      if (f < 1 || f > i || (i == 1 && f != 1)) {
        internal(eh, "first point of a block of the spatial layout out of range", i);
        return false;
      }
      if (i >= 2 && f == i) ++count;
    }
    if (count != K) {
      internal(eh, "blocks of the spatial layout do not match its point table", count);
      return false;
    }
    REALLOCATE_INTEGER_I8B_2D(eh, table, {.new_rows = 2, .new_columns = K, .fill = 0});
    if (eh.terminate) return false;
    i8 current = 1, total = 0;
    row(1, 1) = 1;
    table(2, 1) = 0;
    for (i8 i = 2; i <= n; ++i) {
      if (row(2, i) == i) {
        // A block's size is known only once the next one opens, so the last block is closed after
        // the loop.
        const i8 b = i - row(2, i - 1);
        table(1, current) = b;
        total += b * (b + 1) / 2;
        ++current;
        table(2, current) = total;
      }
      row(1, i) = current;
    }
    const i8 b = n - row(2, n) + 1;
    table(1, current) = b;
    total += b * (b + 1) / 2;
    a.info[2] = -total;
  }
  m = -a.info[2];
  if (!table.allocated() || table.columns() < K) {
    internal(eh, "block table of the spatial layout is missing", K);
    return false;
  }
  blocks.resize(at(K));
  i8 first = 1;
  for (i8 k = 1; k <= K; ++k) {
    blocks[at(k - 1)] = {first, table(1, k), table(2, k)};
    first += table(1, k);
  }
  return true;
}

// A matrix reference record: (9, tag1, R-side id, 9, tag2, inverse-side id).
void fill_record(std::span<i8> rec, const W7KVDG_ARGS& a, i8 id, i8 inverse_id) {
  rec[0] = kRecordCode;
  rec[1] = a.tag1;
  rec[2] = id;
  rec[3] = kRecordCode;
  rec[4] = a.tag2;
  rec[5] = inverse_id;
}

}  // namespace

void W7KVDG(ERROR_HANDLER& eh, const W7KVDG_ARGS& a) {
  MIV_ROUTINE(eh, "W7KVDG");
  *a.status = 0;
  const i8 d = a.d, code = a.info[0];
  i8 m = 0;
  std::vector<LayoutBlock> blocks;
  if (!layout_blocks(eh, a, m, blocks)) return;
  const bool blocked = a.info[3] >= 2;
  i8& np = *a.np;

  // Step 3: the working matrices, Ri side then R side.
  AINV_MTXS& store = *a.store;
  WORKING_MATRIX_PLACE ri, r;
  {
    // Each side holds np + 2 packed matrices of m values: R or its inverse in slot 0, then in slot
    // i the derivative or the sandwich product of parameter i.
    const i8 size = (np + 2) * m;
    const WORKING_MATRIX_TUPLE tuples[] = {{size, "Ri", &ri}, {size, "R", &r}};
    ADD_WORKING_MATRIX_BLOCK(eh, store, tuples, "Power", 0.0);
    if (eh.terminate) return;
    store.entry(AMTXS_BASE_ID(ri.id)).nrow = m;
    store.entry(AMTXS_BASE_ID(r.id)).nrow = m;
  }
  const std::span<wp> rside = WORKING_MATRIX_VALUES(store, r.id, (np + 2) * m);
  const std::span<wp> iside = WORKING_MATRIX_VALUES(store, ri.id, (np + 2) * m);
  wp* const R = rside.data();
  wp* const Ri = iside.data();
  const auto dR = [&](i8 i) { return R + i * m; };
  const auto sandwich = [&](i8 i) { return Ri + i * m; };
  const auto coords_of = [&](const LayoutBlock& b) {
    return a.coords.subspan(at((b.first - 1) * d), at(b.size * d));
  };

  // Step 4: R and its derivatives.
  if (code >= SPATIAL_SPH && code <= SPATIAL_LVR) {
    a.types[0] = kTypeRange;
    if (np != 1) a.types[1] = kTypePower;
    const wp theta2 = np == 1 ? 1.0 : a.theta[1];
    wp smallest = 1e10;
    // A cut-off below the smallest distance leaves every pair at 0, which makes R an identity with
    // derivatives of 0 and gives the fit nothing to move on. With a smallest distance of 10 and a
    // range of 4, the range becomes 30 in the caller's parameters and the second pass forms R
    // again. For the slope form the new value is 1 / 30.
    for (int pass = 0; pass < 2; ++pass) {
      const wp cutoff = code == SPATIAL_LIN ? 1.0 / a.theta[0] : a.theta[0];
      smallest = 1e10;
      wp largest = 0.0;
      for (const LayoutBlock& b : blocks)
        SPATIAL_CUTOFF_CORRELATION(coords_of(b), d, b.size, code, np, cutoff, smallest, largest, a.theta[0], theta2,
                                   {R + b.offset, dR(1) + b.offset, np >= 2 ? dR(2) + b.offset : nullptr});
      if (cutoff >= smallest) break;
      // The range below every distance: three times the smallest, once.
      a.theta[0] = code == SPATIAL_LIN ? 1.0 / (3.0 * smallest) : 3.0 * smallest;
    }
    // One percent above the smallest distance, so 10 gives about 10.1; a range of that size still
    // reaches the closest pair.
    if (a.bound != nullptr) *a.bound = smallest * kBoundFactor;
  } else if (code == SPATIAL_MAT) {
    // W7KMAT uses only phi and nu in one dimension. np refers to the caller's count, so the caller
    // sees the reduction too.
    if (d == 1 && np > 2) {
      np = 2;
      if (a.nparam != nullptr) *a.nparam = 2;
    }
    MATERN_PARAMETERS par{.phi = a.theta[0]};
    if (np >= 2) par.nu = a.theta[1];
    if (np >= 3) par.delta = a.theta[2];
    if (np >= 4) par.alpha = a.theta[3];
    if (np >= 5) {
      par.lambda = a.theta[4];
      // Code 4 marks the power as not to be differentiated, whatever the caller had set.
      a.codes[4] = 4;
    }
    constexpr i8 kTypes[] = {9, 10, 11, 12, kTypeFixedPower};
    for (i8 i = 1; i <= std::min<i8>(np, 5); ++i) a.types[at(i - 1)] = kTypes[i - 1];
    for (const LayoutBlock& b : blocks) {
      W7KMAT(eh, coords_of(b), d, b.size, R + b.offset, m, np, a.codes, par, 1);
      if (eh.terminate) return;
    }
  } else {
    a.types[0] = kTypePower;
    if (np == 2) a.types[1] = kTypePower;
    // Limited for this evaluation only.
    const auto limited = [](wp t) { return std::clamp(t, 1e-7, 0.999); };
    // At 0 the logarithm would be infinite, and at 1 every correlation would be 1 and R singular.
    // The caller's parameters keep their values, and POWEXP divides by the limited ones so that
    // its derivatives agree with the R it forms.
    const wp t1 = limited(a.theta[0]), t2 = np >= 2 ? limited(a.theta[1]) : 0.0;
    const wp a1 = -std::log(t1), a2 = np >= 2 ? -std::log(t2) : 0.0;
    for (const LayoutBlock& b : blocks) {
      POWEXP(eh, coords_of(b), d, b.size, code, np, a1, a2, t1, t2,
             {R + b.offset, dR(1) + b.offset, np >= 2 ? dR(2) + b.offset : nullptr});
      if (eh.terminate) return;
    }
  }

  // Step 5: clean R and copy it to the inverse side.
  for (i8 k = 0; k < m; ++k) {
    // An element this small is set to 0 together with its derivatives, so that both describe the
    // same matrix. For example, 0.5^60 is about 8.7e-19 and is dropped.
    if (std::abs(R[k]) >= 1e-17) continue;
    R[k] = 0.0;
    for (i8 i = 1; i <= np; ++i) dR(i)[k] = 0.0;
  }
  // The inversion overwrites its input, so it works on this copy and R itself is kept.
  std::copy(R, R + m, Ri);

  // Step 6: invert, block by block.
  *a.logdet = 0.0;
  for (const LayoutBlock& b : blocks) {
    wp part = 0.0;
    i8 f = 0;
    // The inverse of a block-diagonal matrix consists of the inverses of its blocks, and the
    // log-determinants add up. On failure f counts within the block being inverted, not over the
    // whole layout.
    SMILM(eh, std::span<wp>(Ri + b.offset, at(b.size * (b.size + 1) / 2)), b.size, part, false, f);
    if (eh.terminate) return;
    if (f != 0) {
      const std::string text = blocked ? "failed to invert the blocked spartial R matrix (leading minor order="
                                       : "failed to invert the spatial R matrix  (leading minor order=";
      EHT_ADD_MESSAGE(eh, {.message = text + INTEGER_I8B_TO_STRING(f) + ")", .etype = ETYPE_ERROR, .terminate = true});
      *a.status = f;
      return;
    }
    *a.logdet += part;
  }

  // Step 7: clean R^-1 relative to the mean of five of its elements.
  {
    // In a single block, packed positions 1, 3, 6 and 10 are the first four diagonal elements and
    // m is the last. The limits by m serve small layouts: with two points m is 3, and position 3
    // is counted four times.
    const wp mean = (Ri[0] + Ri[std::min<i8>(3, m) - 1] + Ri[std::min<i8>(6, m) - 1] + Ri[std::min<i8>(10, m) - 1] +
                     Ri[m - 1]) /
                    5.0;
    const wp floor = 1e-12 * mean;
    for (i8 k = 0; k < m; ++k)
      if (std::abs(Ri[k]) < floor) Ri[k] = 0.0;
  }

  // Step 8: traces and sandwich products.  The fifth parameter of a single
  // block (the Matern power, always fixed) keeps a trace of 0.
  const i8 traced = blocked ? np : std::min<i8>(np, 4);
  for (i8 i = 1; i <= np; ++i) a.traces[at(i - 1)] = 0.0;
  {
    i8 largest = 0;
    for (const LayoutBlock& b : blocks) largest = std::max(largest, b.size);
    std::vector<wp> work;
    // One square work array of the largest block's order serves all blocks in turn.
    if (!try_allocate_elements(work, largest * largest)) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = largest * largest});
      return;
    }
    for (const LayoutBlock& b : blocks)
      for (i8 i = 1; i <= np; ++i) {
        // The sum over blocks gives the trace of R^-1 times the derivative of R, which is the
        // derivative of the log-determinant. The product below, R^-1 dR R^-1, is minus the
        // derivative of the inverse.
        if (i <= traced) a.traces[at(i - 1)] += PACKED_SYM_TRACE_PRODUCT(dR(i) + b.offset, Ri + b.offset, b.size);
        PACKED_SANDWICH_PRODUCT(sandwich(i) + b.offset, Ri + b.offset, dR(i) + b.offset, work.data(), b.size);
      }
  }

  // Steps 9 and 10: the views of each parameter and the records.
  const i8 holder = store.entry(AMTXS_BASE_ID(r.id)).forward_id;
  const i8 r_offset = (np + 2) * m;
  for (i8 i = 1; i <= np; ++i) {
    const std::string text = "Power " + INTEGER_I8B_TO_STRING(i);
    WORKING_MATRIX_PLACE v, vi;
    ADD_WORKING_MATRIX_VIEW(eh, store, holder, r_offset + i * m, m, &v, "R", text);
    if (eh.terminate) return;
    ADD_WORKING_MATRIX_VIEW(eh, store, holder, i * m, m, &vi, "Ri", text);
    if (eh.terminate) return;
    // Each parameter owns six consecutive values, so parameter 2 fills positions 6 to 11 of the
    // records.
    fill_record(a.records.subspan(at(6 * (i - 1)), 6), a, v.id, vi.id);
  }
  // The last record has the same layout but points to R and its inverse themselves instead of to a
  // parameter's views.
  fill_record(a.record, a, r.id, ri.id);
}

}  // namespace miv
