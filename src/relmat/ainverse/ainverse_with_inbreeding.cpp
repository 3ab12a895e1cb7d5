// Holds W7KAIG, COANCESTRY_OF_INBRED_LINES (declared in relmat/ainverse/ainverse_with_inbreeding.hpp).

#include "relmat/ainverse/ainverse_with_inbreeding.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <omp.h>

#include "core/alloc/huge_pages.hpp"
#include "core/base/alloc_point.hpp"
#include "core/base/processor_load.hpp"
#include "core/containers/linked_rows.hpp"
#include "relmat/ainverse/ainverse_contributions.hpp"

namespace miv {

namespace {

// What the ancestor loop reads of an identity: its parents and its
// Mendelian-sampling variance.  Read only while the ancestors are walked,
// and 16 bytes with 4-byte parents, so that the records of a large pedigree
// stay in the caches as long as they can and none is ever written back.
template <class P>
struct IDENTITY {
  P p1 = 0, p2 = 0;
  wp D = 0.0;
};

// The ancestors of the current identity still to be processed, each once (a
// second arrival sums its weight into the first), taken from the largest
// position down.  The positions on the list are the bits of a map, with a
// map above it holding a bit for each word not empty, and so on up to a
// single word: the next position is found from the one taken last by going
// up until a word holds a position below it and down again, a few words in
// all, with no comparisons to mispredict.  The weights (L, the entries of the
// factor row) sit in a small table addressed by position, filled as
// ancestors arrive and emptied when the walk ends: it grows with the
// ancestors of one identity, not with the pedigree, so it stays in the
// nearest caches.  An ancestor that left the list never comes back in the
// same walk (its descendants all come before it), so an ancestor found in
// the table is still on the list.
template <class P>
class ANCESTORS {
 public:
  // Positions 0 ... positions.
  explicit ANCESTORS(std::size_t positions) {
    std::array<std::size_t, 12> start{};
    std::size_t words = positions / 64 + 1;
    for (;;) {
      start[static_cast<std::size_t>(levels_++)] = map_.size();
      map_.resize(map_.size() + words, 0);
      if (words == 1) break;
      words = (words + 63) / 64;
    }
    for (int l = 0; l < levels_; ++l) level_[static_cast<std::size_t>(l)] = map_.data() + start[static_cast<std::size_t>(l)];
    resize_table(FIRST_SLOTS);
  }
  // The level pointers point into the object's own map.
  ANCESTORS(const ANCESTORS&) = delete;
  ANCESTORS& operator=(const ANCESTORS&) = delete;

  // Bytes of the maps and the first table.
  static std::size_t bytes(std::size_t positions) {
    return (positions / 64 + 2) * 2 * sizeof(std::uint64_t) + FIRST_SLOTS * (sizeof(P) + sizeof(wp));
  }

  bool empty() const { return count_ == 0; }

  // Starts the walk of identity j: j alone, with weight 1.
  void start(i8 j) {
    last_ = static_cast<P>(j + 1);  // every position on the list lies below it
    put(slot_of(j), j, 1.0);
    pending_[0] = static_cast<P>(j);
    pending_count_ = 1;
    count_ = 1;
  }

  // Adds w to the weight of position k (below the last taken), putting k on
  // the list when it is not there yet.
  void add(i8 k, wp w) {
    const std::size_t s = slot_of(k);
    if (key_[s] == k) {
      weight_[s] += w;
      return;
    }
    put(s, k, w);
    ++count_;
    const auto p = static_cast<std::size_t>(k);
    if (pending_count_ == static_cast<int>(pending_.size())) {
      mark(p);
      return;
    }
    // Its word is fetched now and written at the next take.
    __builtin_prefetch(&word(0, p >> 6), 1);
    pending_[static_cast<std::size_t>(pending_count_++)] = static_cast<P>(k);
  }

  // Takes the largest position off the list, with its weight.
  i8 take(wp& w) {
    std::size_t p = 0;
    if (in_map_ > 0) {
      // Up from the position taken last until a word holds a position below
      // it, then down to the largest of them.
      p = static_cast<std::size_t>(last_);
      int l = 0;
      for (;; ++l) {
        const std::uint64_t below = word(l, p >> 6) & ((std::uint64_t{1} << (p & 63)) - 1);
        if (below != 0) {
          p = (p & ~std::size_t{63}) + static_cast<std::size_t>(63 - std::countl_zero(below));
          break;
        }
        p >>= 6;
      }
      for (; l > 0; --l) p = p * 64 + static_cast<std::size_t>(63 - std::countl_zero(word(l - 1, p)));
    }
    // The positions that arrived since the last take are not in the map yet.
    int from_pending = -1;
    for (int i = 0; i < pending_count_; ++i) {
      const auto q = static_cast<std::size_t>(pending_[static_cast<std::size_t>(i)]);
      if (q > p) {  // every position is at least 1, so an empty map's 0 loses
        p = q;
        from_pending = i;
      }
    }
    // The others join the map before the one taken leaves it, so that a word
    // they share with it does not empty and fill again.
    for (int i = 0; i < pending_count_; ++i)
      if (i != from_pending) {
        mark(static_cast<std::size_t>(pending_[static_cast<std::size_t>(i)]));
        ++in_map_;
      }
    pending_count_ = 0;
    if (from_pending < 0) {
      std::uint64_t& x = level_[0][p >> 6];
      x &= ~(std::uint64_t{1} << (p & 63));
      if (x == 0) clear_above(p >> 6);
      --in_map_;
    }
    --count_;
    last_ = static_cast<P>(p);
    const auto k = static_cast<i8>(p);
    w = weight_[slot_of(k)];
    return k;
  }

  // Empties the table after a walk (the list is empty by then).
  void end_walk() {
    for (const std::size_t s : used_) key_[s] = 0;
    used_.clear();
  }

 private:
  static constexpr std::size_t FIRST_SLOTS = 1024;

  std::uint64_t& word(int l, std::size_t i) { return level_[static_cast<std::size_t>(l)][i]; }

  // Puts position p into the map (its word fetched at its arrival), and into
  // the maps above when its word was empty.
  void mark(std::size_t p) {
    std::uint64_t& x = level_[0][p >> 6];
    const bool was_empty = x == 0;
    x |= std::uint64_t{1} << (p & 63);
    if (!was_empty) return;
    for (int l = 1; l < levels_; ++l) {
      p >>= 6;
      std::uint64_t& y = level_[static_cast<std::size_t>(l)][p >> 6];
      const bool empty = y == 0;
      y |= std::uint64_t{1} << (p & 63);
      if (!empty) return;
    }
  }

  // Word q of the map has become empty: its bit goes from the maps above.
  void clear_above(std::size_t q) {
    for (int l = 1; l < levels_; ++l, q >>= 6) {
      std::uint64_t& y = level_[static_cast<std::size_t>(l)][q >> 6];
      y &= ~(std::uint64_t{1} << (q & 63));
      if (y != 0) return;
    }
  }

  // The slot holding k, or the empty slot where k would go (positions start
  // at 1, so 0 marks an empty slot).
  std::size_t slot_of(i8 k) const {
    std::size_t s = static_cast<std::size_t>((static_cast<std::uint64_t>(k) * 0x9E3779B97F4A7C15ULL) >> shift_);
    while (key_[s] != k && key_[s] != 0) s = (s + 1) & mask_;
    return s;
  }

  // k with weight w into the empty slot s; the table at most half full.
  void put(std::size_t s, i8 k, wp w) {
    if (2 * (used_.size() + 1) > key_.size()) {
      resize_table(2 * key_.size());
      s = slot_of(k);
    }
    key_[s] = static_cast<P>(k);
    weight_[s] = w;
    used_.push_back(s);
  }

  void resize_table(std::size_t slots) {
    std::vector<P> old_key(slots, 0);
    std::vector<wp> old_weight(slots, 0.0);
    old_key.swap(key_);
    old_weight.swap(weight_);
    mask_ = slots - 1;
    shift_ = 64 - std::countr_zero(slots);
    std::vector<std::size_t> was;
    was.swap(used_);
    used_.reserve(slots / 2);
    for (const std::size_t s : was) {
      const std::size_t t = slot_of(old_key[s]);
      key_[t] = old_key[s];
      weight_[t] = old_weight[s];
      used_.push_back(t);
    }
  }

  std::vector<P> key_;
  std::vector<wp> weight_;
  std::vector<std::size_t> used_;
  std::size_t mask_ = 0;
  int shift_ = 64;
  // The positions on the list: a bit for each, then a bit for each word not
  // empty, and so on up to a single word.
  // (Counts and positions are kept as P rather than in words of the maps'
  // type, so that writing a map word does not make them be read again.)
  std::vector<std::uint64_t> map_;
  std::array<std::uint64_t*, 12> level_{};
  int levels_ = 0;
  P in_map_ = 0;  // positions in the map
  // Positions that arrived since the last take, not yet in the map.
  std::array<P, 2> pending_{};
  int pending_count_ = 0;
  P last_ = 0;   // the position that left the list last
  P count_ = 0;  // positions on the list
};

// Fetches ahead the records of the ancestors `level` generations above
// identity a, reading the records of the generations between (fetched
// ahead in earlier calls).
template <class P>
void fetch_ancestors(const std::vector<IDENTITY<P>>& id, i8 a, int level) {
  const IDENTITY<P>& r = id[static_cast<std::size_t>(a)];
  for (const i8 p : {static_cast<i8>(r.p1), static_cast<i8>(r.p2)}) {
    if (p <= 0 || p >= a) continue;  // unknown, or out of order (reported at a)
    if (level == 1)
      __builtin_prefetch(&id[static_cast<std::size_t>(p)]);
    else
      fetch_ancestors(id, p, level - 1);
  }
}

// Identities of one depth (one more than the deeper parent's, 1 without
// parents) share no ancestors' results: each one's walk reads only
// identities of smaller depths.  The fewest identities of a depth that are
// shared among threads; fewer are walked on the calling thread.
inline constexpr std::size_t LEVEL_PARALLEL_MIN = 1024;

// The inbreeding and the Mendelian-sampling variances depth by depth, the
// identities of a large depth shared among threads in contiguous runs, each
// thread with its own ancestor list; every identity's walk is the one the
// calling thread would take, so the results do not depend on the thread
// count.  Taken only for the plain forms (the terms gathered for the rows at
// the end, no inbred lines or sex-linked relationships), a sorted pedigree
// without a group identity lacking its first parent (whose failure the
// identity-by-identity loop reports), more than one thread granted for the
// load, and some depth that is large; false otherwise, nothing done.  True
// when formed, or with the handler terminated by the progress reply.
template <class P, class FORM>
bool parallel_levels(ERROR_HANDLER& eh, i8 n, i8 g, const W7KAIG_OPTIONS& o, const std::vector<IDENTITY<P>>& id,
                     const std::vector<wp>& F, ANCESTORS<P>& anc, FORM& form_identity, i8& work) {
  if (!o.rows_at_end || o.inbred_lines || o.sex_linked || n - g < static_cast<i8>(LEVEL_PARALLEL_MIN)) return false;
  const i8 threads = THREADS_FOR_LOAD(omp_get_max_threads());
  if (threads <= 1) return false;
  const auto size = static_cast<std::size_t>(n + 1);
  if (!allocation_permitted(2 * size * sizeof(P) + static_cast<std::size_t>(threads - 1) * ANCESTORS<P>::bytes(size)))
    return false;
  std::vector<P> depth(size, 0);
  P deepest = 0;
  for (i8 j = g + 1; j <= n; ++j) {
    const IDENTITY<P>& r = id[static_cast<std::size_t>(j)];
    const i8 p1 = r.p1, p2 = r.p2;
    if ((g > 0 && p1 == 0) || std::max(p1, p2) >= j || std::min(p1, p2) < 0) return false;
    const P d = static_cast<P>(1 + std::max(depth[static_cast<std::size_t>(p1)], depth[static_cast<std::size_t>(p2)]));
    depth[static_cast<std::size_t>(j)] = d;
    deepest = std::max(deepest, d);
  }
  // The identities by depth, ascending within each.
  std::vector<std::size_t> start(static_cast<std::size_t>(deepest) + 2, 0);
  for (i8 j = g + 1; j <= n; ++j) ++start[static_cast<std::size_t>(depth[static_cast<std::size_t>(j)]) + 1];
  bool large = false;
  for (std::size_t d = 1; d < start.size(); ++d) {
    large = large || start[d] >= LEVEL_PARALLEL_MIN;
    start[d] += start[d - 1];
  }
  if (!large) return false;
  std::vector<P> order(static_cast<std::size_t>(n - g));
  {
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (i8 j = g + 1; j <= n; ++j) order[fill[static_cast<std::size_t>(depth[static_cast<std::size_t>(j)])]++] = static_cast<P>(j);
  }
  std::vector<std::unique_ptr<ANCESTORS<P>>> own(static_cast<std::size_t>(threads));
  for (std::size_t t = 1; t < own.size(); ++t) own[t] = std::make_unique<ANCESTORS<P>>(size);
  auto list_of = [&](std::size_t t) -> ANCESTORS<P>& { return t == 0 ? anc : *own[t]; };
  // Identities order[lo] ... order[hi - 1] on ancestor list `a`, their
  // ancestors' records fetched ahead as the identity-by-identity loop does.
  constexpr std::size_t stride = 8;
  auto run = [&](std::size_t lo, std::size_t hi, ANCESTORS<P>& a, i8& walked) {
    for (std::size_t h = lo; h < hi; ++h) {
      if (h + 3 * stride < hi) {
        for (int level = 1; level <= 3; ++level)
          fetch_ancestors(id, static_cast<i8>(order[h + static_cast<std::size_t>(4 - level) * stride]), level);
        const IDENTITY<P>& r = id[static_cast<std::size_t>(order[h + stride])];
        for (const i8 p : {static_cast<i8>(r.p1), static_cast<i8>(r.p2)})
          if (p > 0) __builtin_prefetch(&F[static_cast<std::size_t>(p)]);
      }
      form_identity(static_cast<i8>(order[h]), a, walked);
    }
  };
  // A thread's run of a depth from b on, b moved past the identities that
  // take the inbreeding of the one before them (the same parents as the
  // identity numbered before, itself just before in the depth).
  auto same_parents = [&](std::size_t h) {
    const IDENTITY<P>& x = id[static_cast<std::size_t>(order[h])];
    const IDENTITY<P>& y = id[static_cast<std::size_t>(order[h - 1])];
    return order[h] == order[h - 1] + 1 && x.p1 == y.p1 && x.p2 == y.p2;
  };
  auto run_start = [&](std::size_t b, std::size_t lo, std::size_t hi) {
    while (b > lo && b < hi && same_parents(b)) ++b;
    return b;
  };
  constexpr i8 progress_work = i8{1} << 24;
  for (std::size_t d = 1; d + 1 < start.size(); ++d) {
    const std::size_t lo = start[d], hi = start[d + 1];
    if (hi - lo >= LEVEL_PARALLEL_MIN) {
      i8 walked = 0;
#pragma omp parallel num_threads(static_cast<int>(threads)) reduction(+ : walked)
      {
        const auto t = static_cast<std::size_t>(omp_get_thread_num());
        const auto T = static_cast<std::size_t>(omp_get_num_threads());
        const std::size_t m = hi - lo;
        run(run_start(lo + m * t / T, lo, hi), run_start(lo + m * (t + 1) / T, lo, hi), list_of(t), walked);
      }
      work += walked + static_cast<i8>(hi - lo);
    } else {
      run(lo, hi, anc, work);
      work += static_cast<i8>(hi - lo);
    }
    if (o.progress != nullptr && work >= progress_work) {
      work = 0;
      (*o.progress)(eh, " Forming A-inverse " + std::to_string(g + static_cast<i8>(hi)) + " of " + std::to_string(n) +
                            " identities");
      if (eh.terminate) return true;
    }
  }
  return true;
}

void pedigree_error(ERROR_HANDLER& eh, const char* text) {
  EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_ERROR, .terminate = true});
}

// One term of a row of the inverse: value added to the element in `column`.
struct TERM {
  i8 column;
  wp value;
};

// Builds the linked rows 1..n from the terms that each_term(emit) hands to
// emit(row, column, value), in the same order on each of its two calls: each
// row's cells in increasing column order, the head cell holding its smallest
// column, each element the sum of its terms in the order they were handed.
// The terms are counted by row first and then placed straight into their
// rows, so no list of all the terms with their rows is held.
template <class EACH_TERM>
void build_rows(ERROR_HANDLER& eh, SPARSE_MTX_LLIST& m, i8 n, EACH_TERM&& each_term) {
  const auto rows = static_cast<std::size_t>(n);
  std::vector<std::size_t> start;
  fresh_elements_advised(start, rows + 2);
  each_term([&](i8 row, i8, wp) { ++start[static_cast<std::size_t>(row) + 1]; });
  for (std::size_t r = 1; r <= rows + 1; ++r) start[r] += start[r - 1];
  const std::size_t count = start[rows + 1];
  if (!allocation_permitted(count * sizeof(TERM))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = static_cast<i8>(count)});
    return;
  }
  std::vector<TERM> by_row;
  fresh_elements_advised(by_row, count);
  {
    std::vector<std::size_t> next;
    reserve_advised(next, rows + 1);
    next.assign(start.begin(), start.end() - 1);
    each_term([&](i8 row, i8 column, wp value) {
      by_row[next[static_cast<std::size_t>(row)]++] = {column, value};
    });
  }
  i8 cells = 0;
  for (std::size_t r = 1; r <= rows; ++r) {
    const auto a = by_row.begin() + static_cast<std::ptrdiff_t>(start[r]);
    const auto b = by_row.begin() + static_cast<std::ptrdiff_t>(start[r + 1]);
    std::stable_sort(a, b, [](const TERM& x, const TERM& y) { return x.column < y.column; });
    for (auto it = a; it != b; ++it)
      if (it == a || it->column != (it - 1)->column) ++cells;
  }
  m.SPMT_RESIZE_TO(eh, std::max<i8>(cells, 10), {.kind = sm_linked_list, .with_values = true});
  if (eh.terminate) return;
  i8 free = n;  // cells beyond the heads
  for (std::size_t r = 1; r <= rows; ++r) {
    i8 cell = 0;  // the cell of the current element
    for (std::size_t k = start[r]; k < start[r + 1]; ++k) {
      const TERM& t = by_row[k];
      if (cell != 0 && m.IX(1, cell) == t.column) {
        m.X(cell) += t.value;
        continue;
      }
      const i8 next = cell == 0 ? static_cast<i8>(r) : ++free;
      if (cell != 0) m.IX(2, cell) = next;
      cell = next;
      m.IX(1, cell) = t.column;
      m.IX(2, cell) = 0;
      m.X(cell) = t.value;
    }
  }
  m.LX = free;
}

// The relationships between identities fewer than `width` apart, formed
// identity by identity in the tabular way, a(x, y) = (a(s, y) + a(d, y)) / 2
// for the parents s and d of x, and a(x, x) = 1 + a(s, d) / 2.  A ring of
// width + 1 rows holds them: row x the relationships a(x, y) for
// y = x - width + 1 ... x.  When no parent lies more than `width` before its
// progeny, every relationship the rows need lies in the band, so that the
// inbreeding of n identities takes n * width steps whatever the depth of the
// pedigree, where the walk over the ancestors of each identity takes steps
// for each of them: most of the earlier identities, in a deep pedigree.
class RELATIONSHIP_BAND {
 public:
  explicit RELATIONSHIP_BAND(i8 width) : b_(width), rows_(width + 1) {
    fresh_elements_advised(cells_, static_cast<std::size_t>(rows_ * b_));
  }
  static std::size_t bytes(i8 width) { return static_cast<std::size_t>((width + 1) * width) * sizeof(wp); }

  // Forms row x from its parents s and d (0 for an unknown parent, at most
  // width before x) over the identities from `first` on, and returns the
  // inbreeding of x, a(s, d) / 2.
  wp add_row(i8 x, i8 s, i8 d, i8 first) {
    wp* row = row_of(x);
    const i8 lo = std::max(first, x - b_ + 1);
    for (i8 y = lo; y < x; ++y) row[y - x + b_ - 1] = 0.0;
    for (const i8 p : {s, d}) {
      if (p <= 0) continue;
      const wp* rp = row_of(p);
      i8 y = lo;
      for (const i8 last = std::min(p, x - 1); y <= last; ++y) row[y - x + b_ - 1] += 0.5 * rp[y - p + b_ - 1];
      for (; y < x; ++y) row[y - x + b_ - 1] += 0.5 * cell(y, p);
    }
    const wp f = s > 0 && d > 0 ? 0.5 * (s >= d ? cell(s, d) : cell(d, s)) : 0.0;
    row[b_ - 1] = 1.0 + f;
    return f;
  }

 private:
  wp cell(i8 x, i8 y) const { return cells_[static_cast<std::size_t>((x % rows_) * b_ + (y - x + b_ - 1))]; }
  wp* row_of(i8 x) { return cells_.data() + (x % rows_) * b_; }

  i8 b_, rows_;
  std::vector<wp> cells_;
};

// The inbreeding of identities g + 1 ... n (into F, indexed 0..n) through
// the band of relationships, when the pedigree suits it: plain autosomal
// relationships, every parent (groups aside, which count as unknown) within
// a band narrow enough to keep in memory, and fewer steps in the band than
// in the walks over the ancestors, as far as the depths of the identities
// bound those (an identity d generations deep has at most 2^(d+1) - 2
// ancestors, all within d band widths before it).  An inbreeding the walk
// would have met beyond its cap of 0.99999 leaves the walk to do the work
// (its parents' capped values enter the walk's later sums).  False when the
// band is not used; the handler is terminated when the progress reply asks.
// F is indexed 0..n.
bool band_inbreeding(ERROR_HANDLER& eh, i8 n, i8 g, std::span<const i8> pedigree, const W7KAIG_OPTIONS& o,
                     std::vector<wp>& F) {
  if (o.selfing != 0.0 || o.mgs || o.inbred_lines || o.base_inbreeding != 0.0 || o.sex_linked || o.generations ||
      o.bee != 0.0 || n < 2)
    return false;
  auto known = [&](i8 j, int k) {
    const i8 p = pedigree[static_cast<std::size_t>(3 * (j - 1) + k)];
    return p > g && p < j ? p : i8{0};
  };
  i8 width = 1;
  for (i8 j = g + 1; j <= n; ++j)
    for (const int k : {1, 2}) {
      const i8 p = pedigree[static_cast<std::size_t>(3 * (j - 1) + k)];
      if (p >= j) return false;  // out of order: the walk reports it
      if (p > g) width = std::max(width, j - p);
    }
  constexpr std::size_t BAND_BYTES = std::size_t{256} << 20;
  if (RELATIONSHIP_BAND::bytes(width) > BAND_BYTES) return false;
  std::vector<std::uint8_t> depth(static_cast<std::size_t>(n + 1), 0);
  wp walk = 0.0;
  for (i8 j = g + 1; j <= n; ++j) {
    const i8 s = known(j, 1), d = known(j, 2);
    int dj = 0;
    if (s > 0 || d > 0) dj = 1 + std::max(depth[static_cast<std::size_t>(s)], depth[static_cast<std::size_t>(d)]);
    depth[static_cast<std::size_t>(j)] = static_cast<std::uint8_t>(std::min(dj, 200));
    walk += std::min({static_cast<wp>(j - g), static_cast<wp>(width) * dj + 1.0, std::ldexp(1.0, dj + 1) - 1.0});
  }
  if (static_cast<wp>(n - g) * static_cast<wp>(width) >= walk) return false;
  if (!allocation_permitted(RELATIONSHIP_BAND::bytes(width) + static_cast<std::size_t>(n + 1) * sizeof(wp)))
    return false;
  RELATIONSHIP_BAND band(width);
  fresh_elements_advised(F, static_cast<std::size_t>(n + 1));
  constexpr i8 progress_work = i8{1} << 24;
  i8 work = 0;
  for (i8 j = g + 1; j <= n; ++j) {
    if (o.progress != nullptr && (work += width) >= progress_work) {
      work = 0;
      (*o.progress)(eh, " Forming A-inverse " + std::to_string(j - 1) + " of " + std::to_string(n) + " identities");
      if (eh.terminate) return false;
    }
    const wp f = band.add_row(j, known(j, 1), known(j, 2), g + 1);
    if (f >= 0.99999) return false;
    F[static_cast<std::size_t>(j)] = f;
  }
  return true;
}

// 1 - 0.5^n: n applications of x <- (x + 1) / 2 from 0.
wp selfed(wp x, i8 n) {
  for (i8 k = 0; k < n; ++k) x = (x + 1.0) / 2.0;
  return x;
}

}  // namespace

wp COANCESTRY_OF_INBRED_LINES(std::span<const i8> pedigree, i8 a, i8 b) {
  if (a <= 0 || b <= 0) return 0.0;
  auto parent = [&](i8 j, int k) { return pedigree[static_cast<std::size_t>(3 * (j - 1) + k)]; };
  struct PAIR {
    i8 x, y;
    wp w;
  };
  std::vector<PAIR> stack = {{std::min(a, b), std::max(a, b), 1.0}};
  wp theta = 0.0;
  while (!stack.empty()) {
    const PAIR p = stack.back();
    stack.pop_back();
    if (p.x == p.y) {
      theta += p.w;
      continue;
    }
    for (const int k : {1, 2}) {
      const i8 q = parent(p.y, k);
      if (q > 0) stack.push_back({std::min(p.x, q), std::max(p.x, q), 0.5 * p.w});
    }
  }
  return theta;
}

namespace {

// W7KAIG with parent codes of type P in the identities' records.
template <class P>
void form_inverse(ERROR_HANDLER& eh, i8 n, SPARSE_MTX_LLIST& ainv, std::span<const i8> pedigree, wp& logdet,
                  const W7KAIG_OPTIONS& o, i8& groups, std::vector<wp>& F, i8& position,
                  const std::vector<i4>& sex) {
  const i8 g = groups;
  position = 0;
  const auto size = static_cast<std::size_t>(n + 1);
  // The records, the inbreeding, the selfing values (under the generations
  // flag only) and the ancestor list.
  const std::size_t bytes = size * (sizeof(IDENTITY<P>) + sizeof(wp) + (o.generations ? sizeof(wp) : 0)) +
                            ANCESTORS<P>::bytes(size);
  if (!allocation_permitted(bytes)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = static_cast<i8>(bytes)});
    return;
  }
  std::vector<wp> self;
  std::vector<IDENTITY<P>> id;
  if (o.generations) fresh_elements_advised(self, size);
  fresh_elements_advised(id, size);
  for (i8 j = 1; j <= n; ++j) {
    id[static_cast<std::size_t>(j)].p1 = static_cast<P>(pedigree[static_cast<std::size_t>(3 * (j - 1) + 1)]);
    id[static_cast<std::size_t>(j)].p2 = static_cast<P>(pedigree[static_cast<std::size_t>(3 * (j - 1) + 2)]);
  }
  ANCESTORS<P> anc(size);
  reserve_advised(F, size);
  F.resize(size);
  auto p1_of = [&](i8 j) { return static_cast<i8>(id[static_cast<std::size_t>(j)].p1); };
  auto p2_of = [&](i8 j) { return static_cast<i8>(id[static_cast<std::size_t>(j)].p2); };
  auto sex_of = [&](i8 j) { return sex[static_cast<std::size_t>(j - 1)]; };
  auto Fo = [&](i8 j) -> wp& { return F[static_cast<std::size_t>(j)]; };

  for (i8 j = 0; j <= g; ++j) Fo(j) = -1.0;
  if (o.generations) {
    for (i8 j = 1; j <= n; ++j) {
      self[static_cast<std::size_t>(j)] = j <= g ? 1.0 : Fo(j);
      if (j > g) Fo(j) = 0.0;
    }
  }
  ainv.SPMT_RESET();
  logdet = o.gamma > 0.0 ? -static_cast<wp>(g) * std::log(o.gamma) : 0.0;
  if (o.rows_at_end) {
    // The rows, formed after the walk, hold at most 6 terms per identity and
    // one per group: refused now rather than after the walk.  The matrix is
    // taken only then, in its final size.
    if (!allocation_permitted(static_cast<std::size_t>(6 * n + g) * sizeof(TERM))) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = 6 * n + g});
      return;
    }
  } else {
    ainv.SPMT_RESIZE_TO(eh, std::max<i8>(n, 10) + n, {.kind = sm_linked_list, .with_values = true});
    if (eh.terminate) return;
    ainv.LX = n;
    for (i8 a = 1; a <= g; ++a) {
      ainv.IX(1, a) = a;
      ainv.IX(2, a) = 0;
      ainv.X(a) = o.gamma > 0.0 ? o.gamma : 0.0;
    }
  }

  // The inbreeding from the band of relationships where that takes fewer
  // steps than the walks; the walks are left out then.
  std::vector<wp> banded;
  const bool use_band = band_inbreeding(eh, n, g, pedigree, o, banded);
  if (eh.terminate) return;

  // The coefficient pair of identity k.
  auto pair_of = [&](i8 k) -> std::pair<wp, wp> {
    if (o.sex_linked && k > g) return sex_of(k) == 1 ? std::pair{0.0, 0.5} : std::pair{1.0, 0.5};
    wp c1 = 0.5, c2 = 0.5;
    if (o.mgs) c2 = std::max(0.25, o.bee);
    if (o.selfing > 0.0 && p1_of(k) > 0 && p2_of(k) == 0) c1 = (1.0 + o.selfing) / 2.0;
    return {c1, c2};
  };

  // The Mendelian-sampling variance as the inverse takes it, and the terms'
  // coefficients of identity j with that variance.
  auto floored = [](wp D) { return std::max(D, 5e-6); };
  auto terms_of = [&](i8 j, wp d) {
    const auto [c1, c2] = pair_of(j);
    return W7KLLIN_ARGS{.cs = c1, .cd = c2, .t = 1.0 / d, .sum_selfing = o.mgs};
  };

  // Identity j's Mendelian-sampling variance (in its record) and inbreeding,
  // its ancestors walked on `anc`; false, with the position set and the
  // message recorded, at an identity that cannot be formed.  An identity
  // with the parents of the one before it takes that one's inbreeding: the
  // one before is formed by then, in the identities' order as by depth
  // (both have the same depth, and a run of such identities is never split
  // among threads).
  auto form_identity = [&](i8 j, ANCESTORS<P>& anc, i8& walked) -> bool {
      const i8 p1 = p1_of(j), p2 = p2_of(j);
      if (g > 0 && p1 == 0) {
        pedigree_error(eh, "Missing id in pedigree.");
        position = j;
        return false;
      }
      // An identity given as its own parent is out of order too.
      if (std::max(p1, p2) >= j) {
        pedigree_error(eh, "Pedigree not sorted properly, Use !SORT.");
        position = j;
        return false;
      }
      wp& Dj = id[static_cast<std::size_t>(j)].D;
      const wp s = o.generations ? self[static_cast<std::size_t>(j)] : 0.0;
      const bool any = p1 > 0 || p2 > 0, both = p1 > 0 && p2 > 0;
      bool loop = false;
      if (o.inbred_lines) {
        if (p1 == p2 && p1 > 0) {
          pedigree_error(eh, "Selfing not allowed with inbred lines.");
          position = j;
          return false;
        }
        Dj = !any ? 2.0 : both ? 1.0 - COANCESTRY_OF_INBRED_LINES(pedigree, p1, p2) : 1.5;
        Fo(j) = o.base_inbreeding;
      } else if (o.sex_linked) {
        const i4 sj = sex_of(j);
        if (sj != 1 && sj != 2) {
          pedigree_error(eh, "Invalid Sex Code in pedigree field 4.");
          position = j;
          return false;
        }
        Fo(j) = 0.0;
        if (!any) {
          Dj = 1.5 - (sj == 1 ? 1.0 : 0.5);
        } else if (p2 > 0) {
          const bool sire_ok = p1 == 0 || p1 <= g || sex_of(p1) == 1;
          const bool dam_ok = (p1 == 0 && sj == 2) ? sex_of(p2) == 2 : (p2 <= g || sex_of(p2) == 2);
          if (!sire_ok || !dam_ok) {
            position = j;
            return false;
          }
          Dj = (sj == 2 && p1 == 0) ? (3.0 - Fo(p2)) / 4.0 : (1.0 - Fo(p2)) / 4.0;
          loop = both;
        } else {
          if (p1 > g && sex_of(p1) != 1) {
            position = j;
            return false;
          }
          Dj = 0.5;
        }
      } else if (any && o.selfing > 0.0 && p2 == 0) {
        Dj = 1.0 - (Fo(p1) + 1.0) * (1.0 + o.selfing * o.selfing) / 4.0;
        Fo(j) = (Fo(p1) + 1.0) * o.selfing / 2.0;
      } else if (any && o.generations) {
        Dj = 0.5 - (Fo(p1) + Fo(p2)) / 4.0;
        if (both) {
          loop = true;
        } else {
          const wp sj = s >= 1.0 ? selfed(0.0, static_cast<i8>(s)) : s;
          Dj += sj;
          Fo(j) = sj;
        }
      } else if (any) {
        if (o.mgs && o.bee > 0.0)
          Dj = both ? 1.0 - (Fo(p2) + 1.0) * o.bee * o.bee - (Fo(p1) + 1.0) / 4.0 : 1.0;
        else if (o.mgs)
          Dj = (11.0 - Fo(p2) - 4.0 * Fo(p1)) / 16.0;
        else
          Dj = 0.5 - (Fo(p1) + Fo(p2)) / 4.0;
        if (both)
          loop = true;
        else
          Fo(j) = o.base_inbreeding;
      } else {
        if (o.generations && s > 0.0)
          Fo(j) = s <= 1.0 ? s : selfed(0.0, std::min<i8>(static_cast<i8>(s), 10));
        else
          Fo(j) = 0.0;
        Dj = 1.0 + Fo(j);
      }

      if (loop) {
        if (j >= 2 && !o.sex_linked && !o.generations && p1_of(j - 1) == p1 && p2_of(j - 1) == p2) {
          Fo(j) = Fo(j - 1);
        } else if (use_band) {
          Fo(j) = banded[static_cast<std::size_t>(j)];
        } else {
          wp acc = o.bee > 0.0 ? -0.5 - o.bee : -1.0;
          if (o.sex_linked && sex_of(j) == 1) acc = -0.5;
          anc.start(j);
          while (!anc.empty()) {
            wp w = 0.0;
            const i8 k = anc.take(w);
            const IDENTITY<P>& x = id[static_cast<std::size_t>(k)];
            const i8 k1 = x.p1, k2 = x.p2;
            if (k1 > 0) __builtin_prefetch(&id[static_cast<std::size_t>(k1)]);
            if (k2 > 0) __builtin_prefetch(&id[static_cast<std::size_t>(k2)]);
            auto [c1, c2] = pair_of(k);
            if (k1 > 0) anc.add(k1, c1 * w);
            if (k2 > 0) anc.add(k2, c2 * w);
            acc += w * w * x.D;
            ++walked;
          }
          anc.end_walk();
          Fo(j) = acc;
          if (o.generations) {
            const wp q = s >= 1.0 ? selfed(acc, static_cast<i8>(s)) : std::max(acc, s);
            Dj = (1.0 - 2.0 * o.bee) * q + Dj - acc;
            Fo(j) = q;
          }
        }
      }

    Fo(j) = std::min(Fo(j), 0.99999);
    return true;
  };

  // The walk of identity j reads the records of its nearest ancestors first;
  // past the caches each is a stall, so they are fetched ahead over a
  // pipeline: the parents of j + 3s, the grandparents of j + 2s through the
  // parents' records fetched s identities before, the great-grandparents of
  // j + s, and the parents' inbreeding of j + s.
  constexpr i8 stride = 8;
  // Ancestors walked since the caller was last told of the progress.
  constexpr i8 progress_work = i8{1} << 24;
  i8 work = 0;
  if (parallel_levels(eh, n, g, o, id, F, anc, form_identity, work)) {
    if (eh.terminate) return;
    for (i8 j = g + 1; j <= n; ++j) logdet += std::log(floored(id[static_cast<std::size_t>(j)].D));
  } else {
    for (i8 j = g + 1; j <= n; ++j) {
      if (o.progress != nullptr && ++work >= progress_work) {
        work = 0;
        (*o.progress)(eh, " Forming A-inverse " + std::to_string(j - 1) + " of " + std::to_string(n) + " identities");
        if (eh.terminate) return;
      }
      if (j + 3 * stride <= n) {
        for (int level = 1; level <= 3; ++level) fetch_ancestors(id, j + (4 - level) * stride, level);
        for (const i8 p : {p1_of(j + stride), p2_of(j + stride)})
          if (p > 0 && p < j + stride) __builtin_prefetch(&F[static_cast<std::size_t>(p)]);
      }
      if (!o.rows_at_end) {
        ainv.IX(1, j) = j;
        ainv.IX(2, j) = 0;
        ainv.X(j) = 0.0;
      }
      if (!form_identity(j, anc, work)) return;
      const wp d = floored(id[static_cast<std::size_t>(j)].D);
      logdet += std::log(d);
      if (o.rows_at_end) continue;  // its terms are formed after the walk
      i8 p1 = p1_of(j), p2 = p2_of(j);
      W7KLLIN(eh, ainv, j, p1, p2, terms_of(j, d));
      if (eh.terminate) {
        position = j;
        return;
      }
    }
  }
  if (o.rows_at_end) {
    // The terms in the order of the identities: the groups' weights, then
    // each identity's terms from its final D.
    build_rows(eh, ainv, n, [&](auto&& emit) {
      const wp group_weight = o.gamma > 0.0 ? o.gamma : 0.0;
      for (i8 a = 1; a <= g; ++a) emit(a, a, group_weight);
      for (i8 j = g + 1; j <= n; ++j)
        W7KLLIN_TERMS(j, p1_of(j), p2_of(j), terms_of(j, floored(id[static_cast<std::size_t>(j)].D)), emit);
    });
    if (eh.terminate) return;
  }

  if (o.gamma > 0.0 || g < 1) return;
  i8 df = g, last = 0;
  for (i8 a = 1; a <= g; ++a) {
    // The group's diagonal: the last cell of its row.
    i8 k = a;
    while (ainv.IX(2, k) != 0) k = ainv.IX(2, k);
    const wp diagonal = ainv.X(k);
    if (ainv.IX(1, a) != a) {
      EHT_ADD_MESSAGE(eh, {.message = "possible error in genetic group pedigree, " +
                                      std::to_string(std::llround(4.0 * diagonal)) + " direct progeny of groups " +
                                      std::to_string(ainv.IX(1, a)) + " and " + std::to_string(a),
                           .etype = ETYPE_NOTICE});
      continue;
    }
    if (diagonal != 0.0) continue;
    if (o.gamma < 0.0) {
      --df;
    } else if (a > last + 2) {
      ainv.SPMT_RESERVE(eh, a - last);
      if (eh.terminate) return;
      i8 cursor = a;
      for (i8 c = last + 1; c < a; ++c) W7KLLI(eh, ainv, cursor, c, 1.0);
      if (eh.terminate) return;
      EHT_ADD_MESSAGE(eh, {.message = "empty Genetic Group " + std::to_string(a) + " generated a Constraint",
                           .etype = ETYPE_NOTICE});
      df -= 2;
      last = a;
    } else {
      EHT_ADD_MESSAGE(eh, {.message = "empty Genetic Group " + std::to_string(a), .etype = ETYPE_NOTE});
      --df;
    }
  }
  groups = df;
}

}  // namespace

void W7KAIG(ERROR_HANDLER& eh, i8 n, SPARSE_MTX_LLIST& ainv, std::span<const i8> pedigree, wp& logdet,
            const W7KAIG_OPTIONS& o, i8& groups, std::vector<wp>& F, i8& position, const std::vector<i4>& sex) {
  MIV_ROUTINE(eh, "W7KAIG");
  // The groups are the first codes of the pedigree: more of them than
  // identities is a pedigree the set-up could not sort out (lines without
  // parents taken for groups, say), and nothing of it can be inverted.
  if (groups > n) {
    EHT_ADD_MESSAGE(eh, {.message = "the pedigree holds " + std::to_string(n) + " identities but " +
                                    std::to_string(groups) + " genetic groups",
                         .etype = ETYPE_ERROR});
    EHT_ADD_MESSAGE(eh, {.message = "list the group identifiers first and give every other individual both parents",
                         .etype = ETYPE_CONTINUATION,
                         .terminate = true});
    return;
  }
  // Parent codes in 4 bytes whenever every code fits (any pedigree that fits
  // in memory); the records are then 16 bytes instead of 24.
  bool small = n < std::numeric_limits<i4>::max();
  for (std::size_t k = 0; small && k < pedigree.size(); ++k)
    small = pedigree[k] >= std::numeric_limits<i4>::min() && pedigree[k] <= std::numeric_limits<i4>::max();
  if (small)
    form_inverse<i4>(eh, n, ainv, pedigree, logdet, o, groups, F, position, sex);
  else
    form_inverse<i8>(eh, n, ainv, pedigree, logdet, o, groups, F, position, sex);
}

}  // namespace miv
