// The sparse part of the absorption by supernodes: SUPERNODAL_ROWS_REGULAR, MAKE_SUPERNODE_PARTITION,
// SUPERNODAL_SPARSE_ABSORPTION

#include "engine/absorption/supernodal_absorption.hpp"

#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include "core/alloc/huge_pages.hpp"
#include "core/alloc/reallocate.hpp"
#include "engine/absorption/absorption_fill.hpp"
#include "engine/absorption/absorption_setup.hpp"
#include "engine/absorption/parallel_work.hpp"

namespace miv {

namespace {

using std::size_t;

inline size_t z(i8 k) { return static_cast<size_t>(k); }

// Amalgamation bounds: a supernode of up to 4 columns takes any zeros, up to
// 16 while they are under 80 % of its values, up to 48 under 10 %, wider ones
// under 5 %; none is wider than 256 columns.
bool amalgamate(i8 width, i8 zeros, i8 stored) {
  if (zeros == 0) return width <= 256;
  const double f = static_cast<double>(zeros) / static_cast<double>(stored);
  if (width <= 4) return true;
  if (width <= 16) return f < 0.8;
  if (width <= 48) return f < 0.1;
  return width <= 256 && f < 0.05;
}

// Products below this many multiply-adds run as plain loops: a BLAS call
// costs about as much as a few thousand of them.
constexpr i8 blas_least = 4096;

// Columns of a supernode factorised a column at a time before the columns
// right of them receive them by one matrix product.
constexpr i8 panel = 32;

constexpr i8 row_tile = SUPERNODAL_ROW_TILE;
// The columns of a block that a run of small updates meets at a time (a
// tile's part of them, row_tile x column_block values, 128 kB).
constexpr i8 column_block = SUPERNODAL_COLUMN_BLOCK;
// The columns of a block wider than column_block that take its sources'
// updates at a time over all its rows (a team's threads share them), when
// it has at least by_blocks sources a column: a great many small sources,
// as in the dense end of an animal model, cost more each in their lookups
// than in their multiply-adds, and a walk by tiles of rows meets each
// once a tile.  (With fewer, the walk by tiles is the faster.)
constexpr i8 source_block = 32;
constexpr i8 by_blocks = 16;

// Cuts of the supernodes' tree tried for a schedule on threads.
constexpr i8 max_splits = 256;

}  // namespace

bool SUPERNODAL_ROWS_REGULAR(const SPARSE_MTX_LLIST& WORK, const fvector<i8>& ROW_START, i8 d, i8 n) {
  for (i8 i = d + 1; i <= n; ++i) {
    const i8 a = ROW_START(i), b = ROW_START(i + 1) - 1;
    if (b <= a || WORK.IX(1, a) != 1 || WORK.IX(1, b) != i) return false;
  }
  return true;
}

bool MAKE_SUPERNODE_PARTITION(const SPARSE_MTX_LLIST& WORK, const fvector<i8>& ROW_START, i8 d, i8 n,
                              SUPERNODE_PARTITION& P) {
  P = SUPERNODE_PARTITION{};
  const i8 ns = n - d;
  if (ns < 1 || n >= std::numeric_limits<i4>::max()) return false;
  // Column e is position n + 1 - e; its cells from its diagonal back to its
  // head are its rows in ascending order (the head, column 1, is row n).
  const auto position = [n](i8 e) { return n + 1 - e; };
  const auto count = [&](i8 e) { return ROW_START(position(e) + 1) - ROW_START(position(e)); };
  const auto parent = [&](i8 e) {
    const i8 i = position(e);
    const i8 c = WORK.IX(2, ROW_START(i + 1) - 2);  // the cell before the diagonal
    return c > d ? n + 1 - c : i8{0};
  };
  std::vector<i8> first;
  if (!try_allocate_elements(first, ns + 1)) return false;
  i8 nsuper = 0;
  first[0] = 1;
  i8 j0 = 1, zeros = 0;
  for (i8 e = 2; e <= ns; ++e) {
    const i8 w = e - j0, R = (e - 1 - j0) + count(e - 1);
    const i8 newR = (e - j0) + count(e);
    bool merge = parent(e - 1) == e && newR >= R;
    if (merge) {
      const i8 zeros_new = zeros + w * (newR - R);
      const i8 stored = (w + 1) * newR - w * (w + 1) / 2;
      merge = amalgamate(w + 1, zeros_new, stored);
      if (merge) zeros = zeros_new;
    }
    if (!merge) {
      first[z(++nsuper)] = e;
      j0 = e;
      zeros = 0;
    }
  }
  first[z(++nsuper)] = ns + 1;
  first.resize(z(nsuper + 1));

  std::vector<i8> rows(z(nsuper + 1)), values(z(nsuper + 1)), owner;
  if (!try_allocate_elements(owner, ns)) return false;
  i8 total_rows = 0, total_values = 0, widest = 0, tallest = 0;
  for (i8 s = 0; s < nsuper; ++s) {
    const i8 a = first[z(s)], b = first[z(s + 1)] - 1, w = b - a + 1;
    const i8 R = (b - a) + count(b);
    rows[z(s)] = total_rows;
    values[z(s)] = total_values;
    total_rows += R;
    total_values += R * w;
    widest = std::max(widest, w);
    tallest = std::max(tallest, R);
    for (i8 e = a; e <= b; ++e) owner[z(e - 1)] = s;
  }
  rows[z(nsuper)] = total_rows;
  values[z(nsuper)] = total_values;
  std::vector<i4> row_index;
  if (!try_allocate_elements(row_index, total_rows)) return false;
  for (i8 s = 0; s < nsuper; ++s) {
    const i8 a = first[z(s)], b = first[z(s + 1)] - 1;
    i8 k = rows[z(s)];
    for (i8 e = a; e <= b; ++e) row_index[z(k++)] = static_cast<i4>(e);
    const i8 i = position(b);
    for (i8 c = ROW_START(i + 1) - 2; c >= ROW_START(i); --c) {
      const i8 col = c == ROW_START(i) ? 1 : WORK.IX(2, c);
      row_index[z(k++)] = static_cast<i4>(n + 1 - col);
    }
  }
  // Every cell of every column must find its row in its supernode's rows.
  for (i8 s = 0; s < nsuper; ++s) {
    const i8 a = first[z(s)], b = first[z(s + 1)] - 1;
    const i4* r = row_index.data() + rows[z(s)];
    const i8 R = rows[z(s + 1)] - rows[z(s)];
    for (i8 e = a; e <= b; ++e) {
      const i8 i = position(e);
      i8 k = e - a;
      for (i8 c = ROW_START(i + 1) - 1; c >= ROW_START(i); --c) {
        const i8 row = n + 1 - (c == ROW_START(i) ? 1 : WORK.IX(2, c));
        while (k < R && r[k] < row) ++k;
        if (k >= R || r[k] != row) return false;
      }
    }
  }
  // The tree, and each supernode's sources in ascending order: s updates
  // the supernodes that own its rows below its columns, a run of rows each.
  std::vector<i8> up(z(nsuper), -1), source_start(z(nsuper + 1), 0), work(z(nsuper), 0);
  for (i8 s = 0; s < nsuper; ++s) {
    const i8 w = first[z(s + 1)] - first[z(s)], R = rows[z(s + 1)] - rows[z(s)];
    const i4* r = row_index.data() + rows[z(s)];
    if (w < R && r[w] <= ns) up[z(s)] = owner[z(r[w] - 1)];
    for (i8 p = w; p < R && r[p] <= ns;) {
      const i8 t = owner[z(r[p] - 1)], last = first[z(t + 1)] - 1;
      i8 m1 = 0;
      while (p + m1 < R && r[p + m1] <= last) ++m1;
      ++source_start[z(t + 1)];
      // Small products run as loops with a row lookup per element, larger
      // ones through the BLAS at several times the speed.
      const i8 madds = (R - p) * m1 * w;
      work[z(t)] += (madds < blas_least ? 4 * madds : madds + 2 * (R - p) * m1) + 4 * (R - p);
      p += m1;
    }
    work[z(s)] += w * w * R / 2 + 8 * R * w + 64;
  }
  for (i8 t = 0; t < nsuper; ++t) source_start[z(t + 1)] += source_start[z(t)];
  std::vector<i4> sources, source_at;
  if (!try_allocate_elements(sources, source_start[z(nsuper)]) ||
      !try_allocate_elements(source_at, source_start[z(nsuper)]))
    return false;
  {
    std::vector<i8> fill(source_start.begin(), source_start.end() - 1);
    for (i8 s = 0; s < nsuper; ++s) {
      const i8 w = first[z(s + 1)] - first[z(s)], R = rows[z(s + 1)] - rows[z(s)];
      const i4* r = row_index.data() + rows[z(s)];
      for (i8 p = w; p < R && r[p] <= ns;) {
        const i8 t = owner[z(r[p] - 1)], last = first[z(t + 1)] - 1;
        sources[z(fill[z(t)])] = static_cast<i4>(s);
        source_at[z(fill[z(t)]++)] = static_cast<i4>(p);
        while (p < R && r[p] <= last) ++p;
      }
    }
  }
  P.parent = std::move(up);
  P.source_start = std::move(source_start);
  P.sources = std::move(sources);
  P.source_at = std::move(source_at);
  P.work = std::move(work);
  P.n = n;
  P.d = d;
  P.ns = ns;
  P.cells = ROW_START(n + 1);
  P.stamp = PATTERN_CHECKSUM(WORK, ROW_START(d + 1), ROW_START(n + 1));
  P.first = std::move(first);
  P.rows = std::move(rows);
  P.values = std::move(values);
  P.row_index = std::move(row_index);
  P.owner = std::move(owner);
  P.widest = widest;
  P.tallest = tallest;
  P.valid = true;
  return true;
}

namespace {

// The schedule for `threads` threads: the tree cut into subtrees, each run
// whole by one strand, and the supernodes above the cut (where the wide
// blocks are) run by the calling thread, each shared by tiles of its rows
// among a team of threads when its work is worth one.  The
// subtree of largest work is split (its root goes to the top, its children
// become subtrees), up to max_splits times, and the cut of least time
// (the top's work and the most loaded strand's) is kept; its subtrees are
// dealt, largest first, to the least loaded strand.
// (The work counts multiply-adds, the small products' at four times the
// BLAS's, and the row lookups of each update.)
// Which strand runs a supernode changes nothing in its arithmetic: it
// gathers its sources in their fixed order.
void make_schedule(SUPERNODE_PARTITION& P, i8 threads) {
  if (P.schedule_threads == threads) return;
  P.schedule_threads = threads;
  P.strands = 1;
  P.strand_start.clear();
  P.strand_order.clear();
  P.top.clear();
  const i8 nsuper = P.supernodes();
  if (threads < 2 || nsuper < 2) return;
  std::vector<i8> subtree(P.work), child_start(z(nsuper + 1), 0), children;
  for (i8 s = 0; s < nsuper; ++s) {
    const i8 p = P.parent[z(s)];
    if (p >= 0) {
      subtree[z(p)] += subtree[z(s)];
      ++child_start[z(p + 1)];
    }
  }
  for (i8 s = 0; s < nsuper; ++s) child_start[z(s + 1)] += child_start[z(s)];
  children.resize(z(child_start[z(nsuper)]));
  {
    std::vector<i8> fill(child_start.begin(), child_start.end() - 1);
    for (i8 s = 0; s < nsuper; ++s)
      if (P.parent[z(s)] >= 0) children[z(fill[z(P.parent[z(s)])]++)] = s;
  }
  i8 total = 0;
  std::vector<std::pair<i8, i8>> heap;  // (work, -supernode): the largest, then the lowest
  for (i8 s = 0; s < nsuper; ++s)
    if (P.parent[z(s)] < 0) {
      heap.emplace_back(subtree[z(s)], -s);
      total += subtree[z(s)];
    }
  std::make_heap(heap.begin(), heap.end());
  // The time of a cut: the top's work and the most loaded strand's when
  // the subtrees are dealt largest first to the least loaded.
  std::vector<i8> sizes, loads;
  const auto dealt = [&](i8 top_work) {
    sizes.clear();
    for (const auto& h : heap) sizes.push_back(h.first);
    std::sort(sizes.begin(), sizes.end(), std::greater<>());
    loads.assign(z(threads), 0);
    for (const i8 w : sizes) *std::min_element(loads.begin(), loads.end()) += w;
    return top_work + *std::max_element(loads.begin(), loads.end());
  };
  std::vector<i8> splits;  // the roots moved to the top, in turn
  i8 top_work = 0, best = dealt(0), best_splits = 0;
  while (!heap.empty() && static_cast<i8>(splits.size()) < max_splits) {
    const i8 s = -heap.front().second;
    if (child_start[z(s)] == child_start[z(s + 1)]) break;  // the largest is a leaf
    std::pop_heap(heap.begin(), heap.end());
    heap.pop_back();
    splits.push_back(s);
    top_work += P.work[z(s)];
    for (i8 k = child_start[z(s)]; k < child_start[z(s + 1)]; ++k) {
      heap.emplace_back(subtree[z(children[z(k)])], -children[z(k)]);
      std::push_heap(heap.begin(), heap.end());
    }
    const i8 time = dealt(top_work);
    if (time < best) {
      best = time;
      best_splits = static_cast<i8>(splits.size());
    }
  }
  // The best cut again: the roots, less the first best_splits split.
  std::vector<char> in_top(z(nsuper), 0);
  heap.clear();
  for (i8 k = 0; k < best_splits; ++k) in_top[z(splits[z(k)])] = 1;
  i8 below = 0;
  for (i8 s = 0; s < nsuper; ++s) {
    const i8 p = P.parent[z(s)];
    if (!in_top[z(s)] && (p < 0 || in_top[z(p)])) {
      heap.emplace_back(subtree[z(s)], -s);
      below += subtree[z(s)];
    }
  }
  const i8 strands = std::min<i8>(PARALLEL_STRANDS(below, threads), static_cast<i8>(heap.size()));
  if (strands < 2) return;
  std::sort(heap.begin(), heap.end(), std::greater<>());
  std::vector<i8> label(z(nsuper), -1), load(z(strands), 0);
  for (const auto& [w, minus_s] : heap) {
    const i8 k = std::min_element(load.begin(), load.end()) - load.begin();
    load[z(k)] += w;
    label[z(-minus_s)] = k;
  }
  for (i8 s = nsuper - 1; s >= 0; --s)
    if (!in_top[z(s)] && label[z(s)] < 0) label[z(s)] = label[z(P.parent[z(s)])];
  P.strands = strands;
  P.strand_start.assign(z(strands + 1), 0);
  for (i8 s = 0; s < nsuper; ++s)
    if (label[z(s)] >= 0) ++P.strand_start[z(label[z(s)] + 1)];
  for (i8 k = 0; k < strands; ++k) P.strand_start[z(k + 1)] += P.strand_start[z(k)];
  P.strand_order.resize(z(P.strand_start[z(strands)]));
  std::vector<i8> fill(P.strand_start.begin(), P.strand_start.end() - 1);
  for (i8 s = 0; s < nsuper; ++s) {
    if (label[z(s)] >= 0) {
      P.strand_order[z(fill[z(label[z(s)])]++)] = s;
    } else {
      P.top.push_back(s);
    }
  }
}

// The part of supernode s (from its row p) that updates supernode t in t's
// rows q_lo ... q_hi - 1: s's rows p ... p + m1 - 1 are t's columns, the
// tile's rows are s's rows p + a0 ... p + a1 - 1; `small` when the product
// is below the size worth a BLAS call.  `next` is the first of s's rows p +
// b (b < m1) whose column a walk over t's columns in blocks has not reached.
// (c_first and c_last: the first and last of t's columns that s's rows p ...
// p + m1 - 1 are, as columns of t's block; set where a walk by blocks of
// columns needs them.)
struct Update {
  i8 s = 0, p = 0, m1 = 0, a0 = 0, a1 = 0, next = 0, c_first = 0, c_last = 0;
  bool small = false;
};

// The blocks of source_block columns in which a supernode of w columns
// (w > column_block) takes the updates of its sources, each over all its
// rows.  A team of m threads shares them in runs by their weights (the
// sources' multiply-adds into each and a share for each source and column,
// the same on every thread; see SUPERNODAL_BLOCKS_TAKEN).  Which thread
// takes a block changes nothing in its arithmetic.
inline i8 source_blocks(i8 w) { return (w + source_block - 1) / source_block; }

// What a thread needs to eliminate a supernode: the row map and the
// buffers of the matrix products.
struct Scratch {
  std::vector<i8> map;
  std::vector<wp> scaled, product, triangle;
  std::vector<i8> rel;  // a tile's rows of a source as rows of the target
  std::vector<Update> run;  // the updates of a run of blocks of columns
  std::vector<i8> block_work;  // the sources' multiply-adds into each block
  bool lost = false;
  bool make(const SUPERNODE_PARTITION& P, i8 widest, i8 tallest, bool with_map = true) {
    // The updates of a run of blocks of columns are kept only for
    // supernodes wider than column_block.
    i8 sources = 1;
    for (std::size_t t = 0; t + 1 < P.source_start.size() && t + 1 < P.first.size(); ++t)
      if (P.first[t + 1] - P.first[t] > column_block)
        sources = std::max(sources, P.source_start[t + 1] - P.source_start[t]);
    if ((with_map && !try_allocate_elements(map, P.n + 1)) || !try_allocate_elements(scaled, widest * widest) ||
        !try_allocate_elements(product, std::min(tallest, row_tile) * widest) ||
        !try_allocate_elements(triangle, panel * panel) ||
        !try_allocate_elements(rel, std::min(tallest, row_tile)) || !try_allocate_elements(run, sources) ||
        !try_allocate_elements(block_work, source_blocks(widest)))
      return false;
    std::fill(map.begin(), map.end(), -1);
    return true;
  }
};

// The team that eliminates one supernode: its threads (1: the calling
// thread alone, no region) and each one's own index.  Tiles of rows are
// dealt to the threads in turn; a step that needs the tiles before it done
// waits at a barrier.
struct Team {
  i8 size = 1, me = 0;
  bool mine(i8 tile) const { return tile % size == me; }
  void wait() const {
    if (size > 1) {
#pragma omp barrier
    }
  }
};

class SupernodalPass {
 public:
  SupernodalPass(ERROR_HANDLER& eh, const SUPERNODE_PARTITION& P, SPARSE_MTX_LLIST& W, const fvector<i8>& RS,
                 fvector<wp>& XSMD, const fvector<wp>& tol, wp t, const std::vector<char>& skipped,
                 std::vector<wp>& reciprocal, i8 threads, bool partner_test, i8 top)
      : eh_(eh), P_(P), W_(W), RS_(RS), A_(XSMD.data() - 1), tol_(tol), t_(t), skipped_(skipped), pinv_(reciprocal),
        threads_(std::max<i8>(threads, 1)), partner_test_(partner_test), shift_(top - RS(P.n + 1)) {}

  bool run() {
    const i8 nsuper = P_.supernodes();
    const i8 strands = P_.strands;
    // The blocks are left uninitialised (the gathering writes every
    // element), on huge pages: they are touched once each pass.
    const auto values = static_cast<std::size_t>(std::max<i8>(P_.values[z(nsuper)], 1));
    if (!try_gated_growth(values * sizeof(wp), [&] { L_.allocate(values); })) return false;
    // The calling thread's buffers for the widest supernode, a strand's for
    // the widest of its own (the subtrees' are the small ones), and the
    // other threads of a supernode's team buffers like the calling thread's
    // but no row map (they read the calling thread's).
    std::vector<Scratch> scratch(z(strands)), team(z(threads_));
    if (!scratch[0].make(P_, P_.widest, P_.tallest)) return false;
    for (i8 k = 1; k < strands; ++k) {
      i8 widest = 1, tallest = 1;
      for (i8 q = P_.strand_start[z(k)]; q < P_.strand_start[z(k + 1)]; ++q) {
        widest = std::max(widest, width_of(P_.strand_order[z(q)]));
        tallest = std::max(tallest, rows_of(P_.strand_order[z(q)]));
      }
      if (!scratch[z(k)].make(P_, widest, tallest)) return false;
    }
    for (i8 k = 1; k < threads_; ++k)
      if (!team[z(k)].make(P_, P_.widest, P_.tallest, false)) return false;
    team_ = &team;
    pinv_.assign(z(P_.ns), 0.0);
    // A pass that cannot give way to the walk reads the work rows' values
    // once, into the blocks, which hold them until the factor rows are
    // written over them: their pages go back meanwhile (the values and the
    // blocks are each about as large as the factor), from behind the
    // gathering and, whatever it left, after it.
    release_values_ = !partner_test_;
    release_lo_ = std::max(RS_(P_.d + 1), RS_(P_.d + 1) + 1 + shift_);
    release_hi_ = std::min(RS_(P_.n + 1) - 1, RS_(P_.n + 1) + shift_);
    gather();
    if (release_values_ && release_hi_ >= release_lo_)
      release_huge_pages(&W_.X(release_lo_), static_cast<std::size_t>(release_hi_ - release_lo_ + 1) * sizeof(wp));
    if (strands > 1) {
#pragma omp parallel for num_threads(static_cast<int>(strands)) schedule(static, 1)
      for (i8 k = 0; k < strands; ++k)
        for (i8 q = P_.strand_start[z(k)]; q < P_.strand_start[z(k + 1)]; ++q)
          supernode(P_.strand_order[z(q)], scratch[z(k)], 1);
      for (const i8 s : P_.top) supernode(s, scratch[0], threads_);
    } else {
      for (i8 s = 0; s < nsuper; ++s) supernode(s, scratch[0], threads_);
    }
    // A pivot the walk would look for a partner for: the walk makes the
    // pass (nothing has been written).
    if (small_.load(std::memory_order_relaxed)) return false;
    // The dense rows receive the supernodes in ascending order, whatever
    // the schedule of the sparse ones.
    for (i8 s = 0; s < nsuper; ++s) dense_rows(s);
    bool lost = false;
    for (const Scratch& s : scratch) lost = lost || s.lost;
    for (const Scratch& s : team) lost = lost || s.lost;
    if (lost) {
      // A pattern closed under the elimination gives every update a cell.
      EHT_ADD_MESSAGE(eh_, {.message = "supernodal absorption: an update without its cell", .etype = ETYPE_INTERNAL});
      return false;
    }
    scatter_factor_rows();
    return true;
  }

 private:
  i8 rows_of(i8 s) const { return P_.rows[z(s + 1)] - P_.rows[z(s)]; }
  i8 width_of(i8 s) const { return P_.first[z(s + 1)] - P_.first[z(s)]; }
  const i4* row_list(i8 s) const { return P_.row_index.data() + P_.rows[z(s)]; }
  // Whether supernode t takes its sources' updates by blocks of columns.
  bool by_source_blocks(i8 t) const {
    return width_of(t) > column_block && P_.source_start[z(t + 1)] - P_.source_start[z(t)] >= by_blocks * width_of(t);
  }
  wp* block(i8 s) { return L_.data() + P_.values[z(s)]; }

  // The supernodes cut into `strands` runs of about equal storage, each
  // run's by one thread: runs of ascending supernodes write disjoint cells.
  // after(first, s, mark) follows each(s), first the run's first supernode
  // and mark a word of the run's own (0 at its start).
  template <class F, class After>
  void by_storage(F&& each, After&& after) {
    const i8 nsuper = P_.supernodes(), total = P_.values[z(nsuper)];
    const i8 strands = PARALLEL_STRANDS(total, threads_);
    const auto run = [&](i8 k) {
      const i8 lo = k * total / strands, hi = (k + 1) * total / strands;
      i8 s = std::lower_bound(P_.values.begin(), P_.values.end() - 1, lo) - P_.values.begin();
      const i8 first = s;
      std::uintptr_t mark = 0;
      for (; s < nsuper && P_.values[z(s)] < hi; ++s) {
        each(s);
        after(first, s, mark);
      }
    };
    if (strands > 1) {
#pragma omp parallel for num_threads(static_cast<int>(strands)) schedule(static, 1)
      for (i8 k = 0; k < strands; ++k) run(k);
    } else {
      run(0);
    }
  }
  template <class F>
  void by_storage(F&& each) {
    by_storage(each, [](i8, i8, std::uintptr_t&) {});
  }

  // The whole pages of [lo, hi) given back once they make two or more.
  static bool release_between(std::uintptr_t lo, std::uintptr_t hi) {
    if (hi < lo + 2 * HUGE_PAGE_BYTES) return false;
    release_huge_pages(reinterpret_cast<void*>(lo), hi - lo);
    return true;
  }
  static std::uintptr_t address_of(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
  static std::uintptr_t page_below(std::uintptr_t a) { return a & ~std::uintptr_t{HUGE_PAGE_BYTES - 1}; }

  // The values of the work rows gathered into the blocks, each column's
  // cells merged with its supernode's rows; every other element of a block
  // (rows a column lacks, rows above its diagonal) is set to 0.
  void gather() {
    const i8 n = P_.n;
    const ROW_CELLS cells(W_);
    by_storage([&](i8 s) {
      const i8 a = P_.first[z(s)], b = P_.first[z(s + 1)] - 1, R = rows_of(s);
      const i4* r = row_list(s);
      wp* L = block(s);
      for (i8 e = a; e <= b; ++e) {
        const i8 i = n + 1 - e;
        const i8 lo = RS_(i);
        wp* column = L + (e - a) * R;
        i8 k = 0;
        for (i8 c = RS_(i + 1) - 1; c >= lo; --c) {
          const i8 row = n + 1 - (c == lo ? 1 : cells.column(c));
          while (r[k] < row) column[k++] = 0.0;
          column[k++] = cells.value(c);
        }
        std::fill(column + k, column + R, 0.0);
      }
    }, [&](i8 first, i8 s, std::uintptr_t& above) {
      // The run has read the cells from its first supernode's top down to
      // s's lowest (its rows descend as its columns ascend); those the
      // factor rows will be written over give their pages back as it goes.
      if (!release_values_) return;
      const i8 top = std::min(RS_(n + 2 - P_.first[z(first)]) - 1, release_hi_);
      const i8 low = std::max(RS_(n + 2 - P_.first[z(s + 1)]), release_lo_);
      if (low > top) return;
      if (above == 0) above = page_below(address_of(&W_.X(top)) + sizeof(wp));
      const std::uintptr_t from = round_up_to_huge_pages(address_of(&W_.X(low)));
      if (release_between(from, above)) above = from;
    });
  }

  // Each position's row, as it stood when it was pivoted, written where
  // the walk's copy would put its factor row: position i's cells
  // ROW_START(i) ... ROW_START(i + 1) - 1 (head first, diagonal last) turned
  // round into the same number of cells ending at ROW_START(i + 1) + shift_,
  // the diagonal first and the head (column 1) last.  The columns come from
  // the kept pattern (the second index row, which nothing here changes), so
  // the rows may be written in any order.
  void scatter_factor_rows() {
    const i8 n = P_.n;
    i8* ix = &W_.IX(1, 1);  // IX(1, k) at ix[2 (k - 1)], IX(2, k) at ix[2 (k - 1) + 1]
    wp* x = &W_.X(1);
    by_storage([&](i8 s) {
      const i8 a = P_.first[z(s)], b = P_.first[z(s + 1)] - 1, R = rows_of(s);
      const i4* r = row_list(s);
      const wp* L = block(s);
      for (i8 e = a; e <= b; ++e) {
        const i8 i = n + 1 - e;
        const i8 lo = RS_(i), top = RS_(i + 1);
        const wp* column = L + (e - a) * R;
        i8 k = R - 1;
        for (i8 c = lo; c < top; ++c) {
          const i8 col = c == lo ? 1 : ix[2 * (c - 1) + 1];
          const i8 row = n + 1 - col;
          while (r[k] > row) --k;
          const i8 f = top + shift_ - (c - lo);
          ix[2 * (f - 1)] = col;
          x[f - 1] = column[k];
        }
      }
    }, [&](i8 first, i8 s, std::uintptr_t& behind) {
      // The blocks are read for the last time: the pages of those the run
      // has passed (of its own supernodes alone) go back as it goes.
      if (behind == 0) behind = round_up_to_huge_pages(address_of(block(first)));
      const std::uintptr_t done = page_below(address_of(block(s + 1)));
      if (release_between(behind, done)) behind = done;
    });
  }

  // The rows of supernode s (from its row p) that update supernode t in t's
  // rows q_lo ... q_hi - 1 (see Update).
  Update plan(i8 s, i8 t, i8 p, i8 q_lo, i8 q_hi, const i8* map) const {
    const i8 Rs = rows_of(s), ws = width_of(s), Rt = rows_of(t);
    const i4* rs = row_list(s);
    const i8 last = P_.first[z(t + 1)] - 1;
    const i8 m = Rs - p;
    Update u{.s = s, .p = p};
    while (u.m1 < m && rs[p + u.m1] <= last) ++u.m1;
    const auto below = [&](i8 q) {  // the first of s's rows (from p) at or after t's row q
      return std::partition_point(rs + p, rs + Rs, [&](i4 row) { return map[row] < q; }) - (rs + p);
    };
    u.a0 = q_lo == 0 ? 0 : below(q_lo);
    u.a1 = q_hi >= Rt ? m : below(q_hi);
    u.small = (u.a1 - u.a0) * u.m1 * ws < blas_least;
    return u;
  }

  // The small update u of s into t.
  void small_update(i8 s, i8 t, i8 p, const Update& u, const i8* map, Scratch& x_) {
    const i8 Rs = rows_of(s), ws = width_of(s), Rt = rows_of(t);
    const i4* rs = row_list(s);
    const wp* Ls = block(s);
    wp* Lt = block(t);
    const i8 j0 = P_.first[z(t)];
    const i8 a0 = u.a0, a1 = u.a1;
    if (a0 >= a1) return;
    const wp* d = pinv_.data() + (P_.first[z(s)] - 1);
    i8* rel = x_.rel.data();  // rel[a - a0]: row a of s
    for (i8 a = a0; a < a1; ++a) {
      rel[a - a0] = map[rs[p + a]];
      if (rel[a - a0] < 0) {
        x_.lost = true;
        return;
      }
    }
    for (i8 b = 0; b < u.m1; ++b) {
      wp* target = Lt + (rs[p + b] - j0) * Rt;
      for (i8 k = 0; k < ws; ++k) {
        const wp f = Ls[k * Rs + p + b] * d[k];
        if (f == 0.0) continue;
        const wp* x = Ls + k * Rs + p;
        for (i8 a = std::max(a0, b); a < a1; ++a) target[rel[a - a0]] -= x[a] * f;
      }
    }
  }

  // The small update u of t's columns j0 + c_lo ... j0 + c_hi - 1 (j0 t's
  // first column) not yet made, the ones below c_lo passed over; each
  // element takes s's columns in order, as in small_update (whose row
  // lookups are made here element by element: a block holds few of the
  // update's columns).  An update without its cell leaves the pass (its
  // other cells then do not matter).
  void small_update_to(i8 t, Update& u, i8 c_lo, i8 c_hi, const i8* map, Scratch& x_) {
    const i8 s = u.s, p = u.p;
    const i8 Rs = rows_of(s), ws = width_of(s), Rt = rows_of(t);
    const i4* rs = row_list(s);
    const wp* Ls = block(s);
    wp* Lt = block(t);
    const i8 j0 = P_.first[z(t)];
    const i8 a0 = u.a0, a1 = u.a1;
    const wp* d = pinv_.data() + (P_.first[z(s)] - 1);
    while (u.next < u.m1 && rs[p + u.next] - j0 < c_lo) ++u.next;
    for (; u.next < u.m1 && rs[p + u.next] - j0 < c_hi; ++u.next) {
      const i8 b = u.next;
      wp* target = Lt + (rs[p + b] - j0) * Rt;
      for (i8 k = 0; k < ws; ++k) {
        const wp f = Ls[k * Rs + p + b] * d[k];
        if (f == 0.0) continue;
        const wp* x = Ls + k * Rs + p;
        for (i8 a = std::max(a0, b); a < a1; ++a) {
          const i8 q = map[rs[p + a]];
          if (q < 0) {
            x_.lost = true;
            u.next = u.m1;
            return;
          }
          target[q] -= x[a] * f;
        }
      }
    }
  }

  // Supernode s (factorised) updates the columns of supernode t whose rows
  // start at its row p, in t's rows q_lo ... q_hi - 1 only: element (a, b)
  // of t, b one of t's columns, loses sum over s's columns k of
  // x(a, k) x(b, k) / d_k.  The rows of s map into t's rows in ascending
  // order, so the tile's are a run of s's.
  void update(i8 s, i8 t, i8 p, i8 q_lo, i8 q_hi, const i8* map, Scratch& x_) {
    const Update u = plan(s, t, p, q_lo, q_hi, map);
    if (u.small) {
      small_update(s, t, p, u, map, x_);
      return;
    }
    product_update(t, u, 0, width_of(t), map, x_);
  }

  // The update u (one worth a matrix product) of t's columns j0 + c_lo ...
  // j0 + c_hi - 1 (j0 t's first column): the columns of s's rows p + b_lo
  // ... p + b_hi - 1, a run of u's since s's rows ascend.
  void product_update(i8 t, const Update& u, i8 c_lo, i8 c_hi, const i8* map, Scratch& x_) {
    const i8 s = u.s, p = u.p;
    const i8 Rs = rows_of(s), ws = width_of(s), Rt = rows_of(t);
    const i4* rs = row_list(s);
    const wp* Ls = block(s);
    wp* Lt = block(t);
    const i8 j0 = P_.first[z(t)];
    const i8 m1 = u.m1, a0 = u.a0, a1 = u.a1;
    if (a0 >= a1) return;
    const i8 mt = a1 - a0;
    i8 b_lo = 0, b_hi = m1;
    while (b_lo < m1 && rs[p + b_lo] - j0 < c_lo) ++b_lo;
    while (b_hi > b_lo && rs[p + b_hi - 1] - j0 >= c_hi) --b_hi;
    if (b_lo >= b_hi) return;
    const i8 mb = b_hi - b_lo;
    const wp* d = pinv_.data() + (P_.first[z(s)] - 1);
    // The tile's rows of s as rows of t, looked up once for all columns.
    i8* rel = x_.rel.data();  // rel[a - a0]: row a of s
    const auto relative = [&] {
      for (i8 a = a0; a < a1; ++a) {
        rel[a - a0] = map[rs[p + a]];
        if (rel[a - a0] < 0) {
          x_.lost = true;
          return false;
        }
      }
      return true;
    };
    wp* scaled = x_.scaled.data();
    for (i8 k = 0; k < ws; ++k)
      for (i8 b = b_lo; b < b_hi; ++b) scaled[k * mb + (b - b_lo)] = Ls[k * Rs + p + b] * d[k];
    // Rows that follow each other in t as they do in s (the rule in the
    // dense end of the elimination), bound for columns that follow each
    // other, take the product where they stand.
    const i8 q0 = map[rs[p + a0]];
    bool contiguous = q0 >= 0 && q0 + mt <= Rt && rs[p + m1 - 1] - rs[p] == m1 - 1;
    for (i8 a = a0 + 1; a < a1 && contiguous; ++a) contiguous = map[rs[p + a]] == q0 + (a - a0);
    if (contiguous) {
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, static_cast<int>(mt), static_cast<int>(mb),
                  static_cast<int>(ws), -1.0, Ls + p + a0, static_cast<int>(Rs), scaled, static_cast<int>(mb), 1.0,
                  Lt + (rs[p + b_lo] - j0) * Rt + q0, static_cast<int>(Rt));
      return;
    }
    wp* product = x_.product.data();
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, static_cast<int>(mt), static_cast<int>(mb),
                static_cast<int>(ws), 1.0, Ls + p + a0, static_cast<int>(Rs), scaled, static_cast<int>(mb), 0.0,
                product, static_cast<int>(mt));
    if (!relative()) return;
    for (i8 b = b_lo; b < b_hi; ++b) {
      wp* target = Lt + (rs[p + b] - j0) * Rt;
      const wp* c = product + (b - b_lo) * mt;
      for (i8 a = std::max(a0, b); a < a1; ++a) target[rel[a - a0]] -= c[a - a0];
    }
  }

  // Supernode t on up to `threads` threads (a team when its work is worth
  // one): its rows are cut into tiles of row_tile rows and, when it is wider
  // than column_block, its columns into blocks of source_block for its
  // sources' updates, the same whatever the thread count, and every
  // element is computed by the same operations in the same order on any
  // team.
  void supernode(i8 t, Scratch& x_, i8 threads) {
    if (small_.load(std::memory_order_relaxed)) return;  // the walk will make the pass
    const i8 R = rows_of(t);
    const i4* r = row_list(t);
    for (i8 a = 0; a < R; ++a) x_.map[z(r[a])] = a;
    const i8 tasks = by_source_blocks(t) ? source_blocks(width_of(t)) : (R + row_tile - 1) / row_tile;
    const i8 size = threads > 1 ? std::min(PARALLEL_STRANDS(P_.work[z(t)], threads), tasks) : 1;
    if (size > 1) {
      std::vector<Scratch>& members = *team_;
#pragma omp parallel num_threads(static_cast<int>(size))
      {
        omp_set_num_threads(1);  // each tile's products whole on its thread
        // The team the runtime gives (it may be smaller than asked).
        const Team team{omp_get_num_threads(), omp_get_thread_num()};
        eliminate(t, x_, team.me == 0 ? x_ : members[z(team.me)], team);
      }
    } else {
      // The products are a tile's each: on the calling thread.
      const SMALL_BLAS_CALL one(0, 1);
      eliminate(t, x_, x_, Team{});
    }
    for (i8 a = 0; a < R; ++a) x_.map[z(r[a])] = -1;
  }

  // lead: the buffers of the team's first thread, its row map and its
  // panel's products, which the others read; own: the thread's own.
  void eliminate(i8 t, Scratch& lead, Scratch& own, const Team& team) {
    const i8 n = P_.n, R = rows_of(t), w = width_of(t), j0 = P_.first[z(t)];
    wp* L = block(t);
    const i8* map = lead.map.data();
    const i8 k_lo = P_.source_start[z(t)], k_hi = P_.source_start[z(t + 1)];
    if (!by_source_blocks(t)) {
      // The updates of the sources, tile by tile, each tile's from every
      // source in the fixed order.
      const i8 tiles = (R + row_tile - 1) / row_tile;
      for (i8 tile = 0; tile < tiles; ++tile) {
        if (!team.mine(tile)) continue;
        const i8 q_lo = tile * row_tile, q_hi = std::min(R, q_lo + row_tile);
        for (i8 k = k_hi - 1; k >= k_lo;) {
          if (w <= column_block) {
            update(P_.sources[z(k)], t, P_.source_at[z(k)], q_lo, q_hi, map, own);
            --k;
            continue;
          }
          // A wide block: a run of small updates is applied a block of t's
          // columns at a time, so that the tile's part of those columns
          // stays in cache while the run's sources scatter into it.  Every
          // element still takes the sources in their order.
          Update u = plan(P_.sources[z(k)], t, P_.source_at[z(k)], q_lo, q_hi, map);
          if (!u.small) {
            update(P_.sources[z(k)], t, P_.source_at[z(k)], q_lo, q_hi, map, own);
            --k;
            continue;
          }
          Update* run = own.run.data();
          i8 count = 0, k_end = k;
          for (; k_end >= k_lo; --k_end) {
            if (k_end < k) u = plan(P_.sources[z(k_end)], t, P_.source_at[z(k_end)], q_lo, q_hi, map);
            if (!u.small) break;
            if (u.a0 < u.a1) run[count++] = u;
          }
          for (i8 c_hi = column_block; c_hi - column_block < w; c_hi += column_block)
            for (i8 q = 0; q < count; ++q) small_update_to(t, run[q], 0, c_hi, map, own);
          k = k_end;
        }
      }
    } else {
      // A wide block with many sources by blocks of source_block columns,
      // each over all the block's rows: a source meets the few blocks that hold its columns,
      // and a thread of a team the sources of its own run of blocks once.
      // An update small as a whole is made over all its rows, a larger one
      // by tiles of rows (each as a product where worth one); each element
      // still takes the sources in their order.
      const i8 blocks = source_blocks(w), t_last = P_.first[z(t + 1)] - 1;
      i8 b_lo = 0, b_hi = blocks;
      if (team.size > 1) {
        i8* weight = own.block_work.data();
        std::fill(weight, weight + blocks, i8{0});
        for (i8 k = k_hi - 1; k >= k_lo; --k) {
          const i8 s = P_.sources[z(k)], p = P_.source_at[z(k)];
          const i4* rs = row_list(s);
          const i8 m = rows_of(s) - p, ws = width_of(s);
          // A source costs its lookups besides its multiply-adds, and each
          // of its columns a pass over its rows.
          weight[(rs[p] - j0) / source_block] += 64;
          for (i8 b = 0; b < m && rs[p + b] <= t_last; ++b)
            weight[(rs[p + b] - j0) / source_block] += ws * (m - b + 16);
        }
        std::tie(b_lo, b_hi) = SUPERNODAL_BLOCKS_TAKEN(weight, blocks, team.me, team.size);
      }
      if (b_lo < b_hi) {
        const i8 C_lo = b_lo * source_block, C_hi = std::min(w, b_hi * source_block);
        const i8 last = j0 + C_hi - 1;
        Update* run = own.run.data();
        i8 count = 0;
        for (i8 k = k_hi - 1; k >= k_lo; --k) {
          const i8 s = P_.sources[z(k)], p = P_.source_at[z(k)];
          const i4* rs = row_list(s);
          if (rs[p] > last) continue;
          const i8 Rs = rows_of(s);
          Update u{.s = s, .p = p};
          while (p + u.m1 < Rs && rs[p + u.m1] <= t_last) ++u.m1;
          u.c_first = rs[p] - j0;
          u.c_last = rs[p + u.m1 - 1] - j0;
          if (u.c_last < C_lo) continue;
          u.a1 = Rs - p;
          u.small = u.a1 * u.m1 * width_of(s) < blas_least;
          run[count++] = u;
        }
        for (i8 b = b_lo; b < b_hi; ++b) {
          const i8 c_lo = b * source_block, c_hi = std::min(w, c_lo + source_block);
          for (i8 q = 0; q < count; ++q) {
            if (run[q].c_last < c_lo || run[q].c_first >= c_hi) continue;
            if (run[q].small) {
              small_update_to(t, run[q], c_lo, c_hi, map, own);
              continue;
            }
            for (i8 q_lo = 0; q_lo < R; q_lo += row_tile) {
              Update u = plan(run[q].s, t, run[q].p, q_lo, std::min(R, q_lo + row_tile), map);
              if (u.a0 >= u.a1) continue;
              if (u.small) {
                small_update_to(t, u, c_lo, c_hi, map, own);
              } else {
                product_update(t, u, c_lo, c_hi, map, own);
              }
            }
          }
        }
      }
    }
    team.wait();

    // The block in panels of `panel` columns: within a panel a column at a
    // time on the rows of the block's own columns, with the walk's pivot
    // test on each (one thread); the rows below them then receive the
    // panel's columns by tiles, each a triangular solve with the panel's
    // multipliers, and the columns right of the panel receive the panel at
    // once, as matrix products by tiles of rows.
    wp* d = pinv_.data() + (j0 - 1);
    wp* scaled = lead.scaled.data();
    wp* U = lead.triangle.data();  // the panel's multipliers above a unit diagonal
    const i8 below = (R - w + row_tile - 1) / row_tile;  // tiles below the block's own rows
    for (i8 j1 = 0; j1 < w; j1 += panel) {
      const i8 j2 = std::min(w, j1 + panel);
      const i8 nb = j2 - j1, c = w - j2;
      if (team.me == 0) {
        for (i8 j = j1; j < j2; ++j) {
          const i8 i = n + 1 - (j0 + j);
          const wp* cj = L + j * R;
          const wp dj = cj[j];
          const bool live = skipped_[z(i - P_.d - 1)] == 0;
          const bool pivot = live && std::abs(dj) > t_ && std::abs(dj) > tol_(i);
          d[j] = pivot ? 1.0 / dj : 0.0;
          if (partner_test_ && live && std::abs(dj) < t_ && RS_(i + 1) - RS_(i) >= 3)
            small_.store(true, std::memory_order_relaxed);
          for (i8 l = j + 1; l < j2; ++l) {
            const wp f = cj[l] * d[j];
            U[(l - j1) * nb + (j - j1)] = f;
            if (f == 0.0) continue;
            wp* cl = L + l * R;
            for (i8 q = l; q < w; ++q) cl[q] -= cj[q] * f;
          }
        }
        for (i8 k = 0; k < nb; ++k)
          for (i8 b = 0; b < c; ++b) scaled[k * c + b] = L[(j1 + k) * R + j2 + b] * d[j1 + k];
      }
      team.wait();
      // Task 0: columns j2 ... w - 1, rows j2 ... w - 1; task 1 + u: the
      // panel's columns on tile u below the block's own rows, then the
      // columns right of the panel on it.  The columns right of the panel
      // lose sum over the panel's columns k of x(row, k) x(column, k) / d_k.
      for (i8 task = 0; task <= below; ++task) {
        if (!team.mine(task)) continue;
        const i8 q_lo = task == 0 ? j2 : w + (task - 1) * row_tile;
        const i8 q_hi = task == 0 ? w : std::min(R, q_lo + row_tile);
        if (q_hi <= q_lo) continue;
        if (task > 0 && nb > 1)
          cblas_dtrsm(CblasColMajor, CblasRight, CblasUpper, CblasNoTrans, CblasUnit, static_cast<int>(q_hi - q_lo),
                      static_cast<int>(nb), 1.0, U, static_cast<int>(nb), L + j1 * R + q_lo, static_cast<int>(R));
        if (c == 0) continue;
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, static_cast<int>(q_hi - q_lo), static_cast<int>(c),
                    static_cast<int>(nb), -1.0, L + j1 * R + q_lo, static_cast<int>(R), scaled, static_cast<int>(c),
                    1.0, L + j2 * R + q_lo, static_cast<int>(R));
      }
      team.wait();
    }
  }

  // The rows of supernode s outside the sparse part: the dense block and
  // the right-hand sides (row n + 1 - c is dense position c).
  void dense_rows(i8 s) {
    const i8 n = P_.n, R = rows_of(s), w = width_of(s);
    const i4* r = row_list(s);
    const wp* L = block(s);
    const wp* d = pinv_.data() + (P_.first[z(s)] - 1);
    i8 q0 = w;
    while (q0 < R && r[q0] <= P_.ns) ++q0;
    const i8 nd = R - q0;
    if (nd <= 0) return;
    if (nd * nd * w < 2 * blas_least) {
      for (i8 b = q0; b < R; ++b) {
        const i8 pb = n + 1 - r[b];
        wp* row = A_ + pb * (pb - 1) / 2;
        for (i8 k = 0; k < w; ++k) {
          const wp f = L[k * R + b] * d[k];
          if (f == 0.0) continue;
          const wp* x = L + k * R;
          for (i8 a = b; a < R; ++a) row[n + 1 - r[a]] -= x[a] * f;
        }
      }
      return;
    }
    if (static_cast<i8>(dense_.size()) < nd * nd) dense_.resize(z(nd * nd));
    if (static_cast<i8>(dense_scaled_.size()) < nd * w) dense_scaled_.resize(z(nd * w));
    for (i8 k = 0; k < w; ++k)
      for (i8 b = 0; b < nd; ++b) dense_scaled_[z(k * nd + b)] = L[k * R + q0 + b] * d[k];
    {
      const SMALL_BLAS_CALL small(nd * nd * w, BLAS_PRODUCT_MIN_WORK);
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, static_cast<int>(nd), static_cast<int>(nd),
                  static_cast<int>(w), 1.0, L + q0, static_cast<int>(R), dense_scaled_.data(), static_cast<int>(nd),
                  0.0, dense_.data(), static_cast<int>(nd));
    }
    for (i8 b = 0; b < nd; ++b) {
      const i8 pb = n + 1 - r[q0 + b];
      wp* row = A_ + pb * (pb - 1) / 2;
      const wp* c = dense_.data() + b * nd;
      for (i8 a = b; a < nd; ++a) row[n + 1 - r[q0 + a]] -= c[a];
    }
  }

  ERROR_HANDLER& eh_;
  const SUPERNODE_PARTITION& P_;
  SPARSE_MTX_LLIST& W_;
  const fvector<i8>& RS_;
  wp* A_;  // the packed dense block, 1-based
  const fvector<wp>& tol_;
  wp t_;
  const std::vector<char>& skipped_;
  std::vector<wp>& pinv_;
  i8 threads_;
  bool partner_test_;
  i8 shift_;  // the factor rows' cells less the work rows' (0 or -1)
  std::atomic<bool> small_{false};
  std::vector<Scratch>* team_ = nullptr;
  HUGE_PAGE_ARRAY<wp> L_;
  // The work values' cells that the factor rows are written over (the
  // cells the gathering reads that the writing writes again), and whether
  // their pages go back in this pass.
  bool release_values_ = false;
  i8 release_lo_ = 0, release_hi_ = -1;
  std::vector<wp> dense_, dense_scaled_;
};

}  // namespace

std::pair<i8, i8> SUPERNODAL_BLOCKS_TAKEN(const i8* weight, i8 blocks, i8 me, i8 m) {
  i8 total = 0;
  for (i8 b = 0; b < blocks; ++b) total += weight[b];
  if (total == 0) return me == 0 ? std::pair<i8, i8>{0, blocks} : std::pair<i8, i8>{blocks, blocks};
  i8 lo = blocks, hi = blocks, before = 0;
  for (i8 b = 0; b < blocks; ++b) {
    // (Blocks of no weight after the last of any fall to the last thread.)
    const i8 k = std::min(m - 1, (2 * before + weight[b]) * m / (2 * total));
    before += weight[b];
    if (k == me && lo == blocks) lo = b;
    if (k <= me) hi = b + 1;
  }
  return {lo, lo < blocks ? hi : blocks};
}

void SUPERNODAL_SCHEDULE(SUPERNODE_PARTITION& P, i8 threads) { make_schedule(P, std::max<i8>(threads, 1)); }

bool SUPERNODAL_SPARSE_ABSORPTION(ERROR_HANDLER& eh, SUPERNODE_PARTITION& P, SPARSE_MTX_LLIST& WORK,
                                  const fvector<i8>& ROW_START, fvector<wp>& XSMD, const fvector<wp>& tolerance,
                                  wp t, const std::vector<char>& skipped, std::vector<wp>& reciprocal, i8 threads,
                                  bool partner_test, i8 top) {
  SUPERNODAL_SCHEDULE(P, threads);
  return SupernodalPass(eh, P, WORK, ROW_START, XSMD, tolerance, t, skipped, reciprocal, threads, partner_test, top)
      .run();
}

}  // namespace miv
