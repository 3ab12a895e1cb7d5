// Holds GBLUPGIV, GBLUPGIVSNODE (declared in relmat/genomic/genomic_relationship.hpp).

#include "relmat/genomic/genomic_relationship.hpp"

#include <cblas.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/fileio/unit_free_format.hpp"
#include "core/fileio/units.hpp"
#include "relmat/genomic/genomic_inverse_report.hpp"
#include "run/job_files_open.hpp"

namespace miv {
namespace {

// Tuning constants of the formation: genotypes per tile of G, and the most
// markers decoded into one block.  The block is wide so that the products
// have a long inner dimension; the work storage stays of order n times it.
constexpr i8 GRM_TILE = 256;
constexpr i8 GRM_WIDE_BLOCK = 512;
// Below this many multiply-adds a block is accumulated without threads.
constexpr i8 GRM_PARALLEL_WORK = 1 << 22;

// G held as the tiles of its lower triangle: tile (I, J), J <= I, rows of
// tile I by rows of tile J, column-major, one after another.
struct TILED_LOWER {
  i8 n = 0, tiles = 0;
  std::vector<i8> pair_row, pair_column;  // tile pairs in storage order
  std::vector<std::size_t> offset;        // of each pair's values
  std::vector<wp> values;

  i8 first(i8 t) const { return t * GRM_TILE; }  // 0-based first genotype of tile t
  i8 rows(i8 t) const { return std::min(GRM_TILE, n - first(t)); }

  bool allocate(ERROR_HANDLER& eh, i8 order) {
    n = order;
    tiles = (n + GRM_TILE - 1) / GRM_TILE;
    std::size_t total = 0;
    const auto pairs = static_cast<std::size_t>(tiles * (tiles + 1) / 2);
    pair_row.reserve(pairs);
    pair_column.reserve(pairs);
    offset.reserve(pairs);
    for (i8 I = 0; I < tiles; ++I)
      for (i8 J = 0; J <= I; ++J) {
        pair_row.push_back(I);
        pair_column.push_back(J);
        offset.push_back(total);
        total += static_cast<std::size_t>(rows(I) * rows(J));
      }
    return allocate_work_elements(eh, values, static_cast<i8>(total));
  }
};

// One block of markers decoded for all genotypes: A(t, i) the centred value
// of the block's marker t for genotype i, times sqrt(w_t) when every weight
// of the block is non-negative; otherwise A unscaled and B(t, i) = w_t A(t, i).
struct MARKER_BLOCK {
  i8 width = 0;                 // markers held
  std::vector<i8> marker;       // their numbers
  std::vector<wp> weight;
  std::vector<wp> centre;       // their centres
  std::vector<i8> word;         // 0-based word of each marker in a genotype's column
  std::vector<i8> shift;        // and its bit offset there
  std::vector<wp> A, B;
  bool general = false;
};

// The centred values of the block for genotypes lo ... hi - 1 (0-based).
void decode(const MARKER_DATA& md, const std::vector<wp>& level_value, MARKER_BLOCK& b, i8 lo, i8 hi) {
  const i8 k = b.width;
  const std::uint64_t mask = md.smode == 32 ? 0 : (std::uint64_t{1} << md.smode) - 1;
  const i8 levels = md.levels;
  for (i8 i = lo; i < hi; ++i) {
    wp* a = b.A.data() + static_cast<std::size_t>(i * k);
    const i8* column = md.codes.column(i + 1);
    if (md.smode == 32) {
      for (i8 t = 0; t < k; ++t)
        a[t] = MDT_GET_VALUE(md, b.word[static_cast<std::size_t>(t)] + 1, i + 1) - b.centre[static_cast<std::size_t>(t)];
    } else {
      for (i8 t = 0; t < k; ++t) {
        const auto w = static_cast<std::uint64_t>(column[b.word[static_cast<std::size_t>(t)]]);
        const auto code = static_cast<i8>((w >> b.shift[static_cast<std::size_t>(t)]) & mask);
        a[t] = code < levels ? level_value[static_cast<std::size_t>(code)] - b.centre[static_cast<std::size_t>(t)]
                             : 0.0;
      }
    }
    if (b.general) {
      wp* bw = b.B.data() + static_cast<std::size_t>(i * k);
      for (i8 t = 0; t < k; ++t) bw[t] = b.weight[static_cast<std::size_t>(t)] * a[t];
    } else {
      for (i8 t = 0; t < k; ++t) a[t] *= b.weight[static_cast<std::size_t>(t)];
    }
  }
}

// G += the block's products, tile by tile; each tile is summed by one thread
// in marker order, so the thread count changes nothing.
void accumulate(const MARKER_DATA& md, const std::vector<wp>& level_value, MARKER_BLOCK& b, TILED_LOWER& g) {
  const i8 k = b.width, n = g.n;
  if (k == 0) return;
  b.general = false;
  for (const wp w : b.weight)
    if (!(w >= 0.0)) b.general = true;
  if (!b.general)
    for (wp& w : b.weight) w = std::sqrt(w);
  const bool threads = k * n * n / 2 >= GRM_PARALLEL_WORK;

#pragma omp parallel for schedule(static) if (threads)
  for (i8 t = 0; t < g.tiles; ++t) decode(md, level_value, b, g.first(t), g.first(t) + g.rows(t));

  const auto pairs = static_cast<i8>(g.offset.size());
  const auto I = [](i8 v) { return static_cast<blasint>(v); };
  const wp* B = b.general ? b.B.data() : b.A.data();
#pragma omp parallel for schedule(static) if (threads)
  for (i8 p = 0; p < pairs; ++p) {
    const i8 r = g.pair_row[static_cast<std::size_t>(p)], c = g.pair_column[static_cast<std::size_t>(p)];
    wp* tile = g.values.data() + g.offset[static_cast<std::size_t>(p)];
    const wp* ar = b.A.data() + static_cast<std::size_t>(g.first(r) * k);
    if (r == c && !b.general) {
      cblas_dsyrk(CblasColMajor, CblasLower, CblasTrans, I(g.rows(r)), I(k), 1.0, ar, I(k), 1.0, tile, I(g.rows(r)));
    } else {
      const wp* bc = B + static_cast<std::size_t>(g.first(c) * k);
      cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, I(g.rows(r)), I(g.rows(c)), I(k), 1.0, ar, I(k), bc, I(k),
                  1.0, tile, I(g.rows(r)));
    }
  }
  b.width = 0;
  b.marker.clear();
  b.weight.clear();
  b.centre.clear();
  b.word.clear();
  b.shift.clear();
}

// The tiles into the entry's packed lower triangle, which holds the
// diagonal offset already.
void unpack(const TILED_LOWER& g, std::span<wp> packed) {
  const auto pairs = static_cast<i8>(g.offset.size());
#pragma omp parallel for schedule(static) if (g.n > GRM_TILE)
  for (i8 p = 0; p < pairs; ++p) {
    const i8 r = g.pair_row[static_cast<std::size_t>(p)], c = g.pair_column[static_cast<std::size_t>(p)];
    const wp* tile = g.values.data() + g.offset[static_cast<std::size_t>(p)];
    const i8 rows = g.rows(r);
    for (i8 x = 0; x < rows; ++x) {
      const i8 q = g.first(r) + x + 1;  // 1-based row of G
      const i8 last = r == c ? x : g.rows(c) - 1;
      wp* row = packed.data() + static_cast<std::size_t>(q * (q - 1) / 2 + g.first(c));
      for (i8 y = 0; y <= last; ++y) row[y] += tile[static_cast<std::size_t>(y * rows + x)];
    }
  }
}

}  // namespace

void GBLUPGIVSNODE(ERROR_HANDLER& eh, const MARKER_DATA& md, i8 block, AINV_MTX& matrix, fmatrix<i8>& codes) {
  MIV_ROUTINE(eh, "GBLUPGIVSNODE");
  matrix = AINV_MTX{};
  const i8 n = std::max<i8>(md.ids, 0), m = std::max<i8>(md.markers, 0);
  AINV_MTX_TYPE_CREATE(matrix, eh, storage_dense, {.nrow = n, .allocate = true});
  if (eh.terminate) return;
  std::fill(matrix.AINV.begin(), matrix.AINV.end(), 0.0);
  if (md.fbboffset > 0) {
    const wp d = static_cast<wp>(md.fbboffset) * 1e-5;
    for (i8 q = 1; q <= n; ++q) matrix.AINV(q * (q + 1) / 2) = d;
  }
  REALLOCATE_INTEGER_I8B_2D(eh, codes, {.new_rows = GRM_CODE_TABLE_SIZE, .new_columns = GRM_CODE_TABLE_SIZE, .fill = 0});
  if (eh.terminate) return;
  if (n == 0) return;

  const i8 width = std::max(block, GRM_WIDE_BLOCK);
  TILED_LOWER g;
  MARKER_BLOCK b;
  if (!g.allocate(eh, n) || !allocate_work_elements(eh, b.A, width * n)) return;
  for (auto* v : {&b.marker, &b.word, &b.shift}) v->reserve(static_cast<std::size_t>(width));
  for (auto* v : {&b.weight, &b.centre}) v->reserve(static_cast<std::size_t>(width));
  // The value of each code level, k * step in single precision.
  std::vector<wp> level_value;
  if (md.smode != 32) {
    if (!allocate_work_elements(eh, level_value, md.levels)) return;
    for (i8 k = 0; k < md.levels; ++k)
      level_value[static_cast<std::size_t>(k)] = static_cast<wp>(static_cast<sp>(k) * md.step);
  }
  bool general_room = false;

  for (i8 j = 1; j <= m; ++j) {
    const wp w = md.weights(j);
    if (w == 0.0) continue;
    if (md.smode != 32)
      for (i8 i = 1; i <= std::min(n, GRM_CODE_TABLE_SIZE) && j <= GRM_CODE_TABLE_SIZE; ++i)
        codes(i, j) = MDT_GET_CODE(md, j, i);
    if (!(w >= 0.0) && !general_room) {
      if (!allocate_work_elements(eh, b.B, width * n)) return;
      general_room = true;
    }
    b.marker.push_back(j);
    b.weight.push_back(w);
    b.centre.push_back(md.centres(j));
    b.word.push_back(MDT_WORD_OF(md, j) - 1);
    b.shift.push_back(MDT_SHIFT_OF(md, j));
    if (++b.width == width) accumulate(md, level_value, b, g);
  }
  accumulate(md, level_value, b, g);
  unpack(g, matrix.AINV.span());
}

void GBLUPGIV(ERROR_HANDLER& eh, AINV_MTX& matrix, MARKER_DATA& markers, bool print_codes) {
  MIV_ROUTINE(eh, "GBLUPGIV");
  matrix = AINV_MTX{};
  markers.grm_work = 0;
  if (UNIT_IS_OPEN(UNIT_RES)) {
    const i8 m = markers.markers;
    const bool have = m >= 1 && markers.weights.allocated() && markers.weights.size() >= m;
    UNIT_WRITE_FREE(UNIT_RES, {std::string_view("Form SSP"), have ? markers.weights(1) : 0.0,
                               have ? markers.weights(m) : 0.0});
  }
  fmatrix<i8> codes;
  GBLUPGIVSNODE(eh, markers, GRM_MARKER_BLOCK, matrix, codes);
  if (eh.terminate) return;
  const i8 n = markers.ids;
  L_RESWRITE(eh, matrix, markers, print_codes, codes, n * (n + 1) / 2);
}

}  // namespace miv
