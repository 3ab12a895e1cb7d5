#include "relmat/w7kaig.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/alloc/huge_pages.hpp"
#include "core/base/alloc_point.hpp"
#include "core/containers/linked_rows.hpp"
#include "relmat/w7kllin.hpp"

namespace miv {

namespace {

// What the ancestor loop reads and writes of an identity, in one record of
// half a cache line so that an ancestor costs one fetch: its parents, its
// Mendelian-sampling variance and its entry of the factor row L (set at
// its first arrival on the ancestor list).
struct alignas(32) IDENTITY {
  i8 p1 = 0, p2 = 0;
  wp D = 0.0;
  wp L = 0.0;
};

// The ancestors of the current identity still to be processed, each once (a
// second arrival sums its weight into L instead); they leave the list from
// the largest position down, whatever its length.  An ancestor joins the
// list only below the position that left it last (parents come before their
// offspring), so the list is kept as a radix queue: bucket b holds the
// positions whose highest bit differing from that last position is bit
// b - 1; the largest position on the list lies in the lowest bucket not
// empty, and taking it moves the rest of that bucket into lower ones.  Each
// position moves a few times at most, with no comparisons to mispredict.
// Which identities are on the list is kept in a bit map small enough to stay
// in the caches: the first arrival of an ancestor then only writes its
// record (fetched ahead), and its record is read when it leaves the list.
struct ANCESTORS {
  std::vector<IDENTITY>& id;
  std::vector<std::uint64_t> on;
  std::array<std::vector<i8>, 65> bucket{};
  i8 last = 0;   // the position that left the list last
  i8 count = 0;  // positions on the list
};

std::size_t bucket_of(i8 k, i8 last) {
  return static_cast<std::size_t>(std::bit_width(static_cast<std::uint64_t>(k ^ last)));
}

// Starts the list of identity j's ancestors (empty) with j itself.
void START_ANCESTORS(ANCESTORS& a, i8 j) {
  a.last = j;
  a.on[static_cast<std::size_t>(j) >> 6] |= std::uint64_t{1} << (j & 63);
  a.id[static_cast<std::size_t>(j)].L = 1.0;
  a.bucket[0].push_back(j);
  a.count = 1;
}

// Adds w to L(k) and puts k on the list when it is not there yet; k lies
// below the position that left the list last.
void INSERT_ANCESTOR(ANCESTORS& a, i8 k, wp w) {
  std::uint64_t& word = a.on[static_cast<std::size_t>(k) >> 6];
  const std::uint64_t bit = std::uint64_t{1} << (k & 63);
  wp& L = a.id[static_cast<std::size_t>(k)].L;
  if ((word & bit) != 0) {
    L += w;
    return;
  }
  word |= bit;
  L = w;
  a.bucket[bucket_of(k, a.last)].push_back(k);
  ++a.count;
}

// Takes the largest position off the list.
i8 NEXT_ANCESTOR(ANCESTORS& a) {
  if (a.bucket[0].empty()) {
    std::size_t b = 1;
    while (a.bucket[b].empty()) ++b;
    std::vector<i8>& from = a.bucket[b];
    a.last = *std::max_element(from.begin(), from.end());
    for (const i8 k : from) a.bucket[bucket_of(k, a.last)].push_back(k);
    from.clear();
  }
  const i8 k = a.bucket[0].back();
  a.bucket[0].pop_back();
  --a.count;
  a.on[static_cast<std::size_t>(k) >> 6] &= ~(std::uint64_t{1} << (k & 63));
  return k;
}

// Fetches ahead the records of the ancestors `level` generations above
// identity a, reading the records of the generations between (fetched
// ahead in earlier calls).
void fetch_ancestors(const std::vector<IDENTITY>& id, i8 a, int level) {
  const IDENTITY& r = id[static_cast<std::size_t>(a)];
  for (const i8 p : {r.p1, r.p2}) {
    if (p <= 0 || p >= a) continue;  // unknown, or out of order (reported at a)
    if (level == 1)
      __builtin_prefetch(&id[static_cast<std::size_t>(p)], 1);
    else
      fetch_ancestors(id, p, level - 1);
  }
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

void W7KAIG(ERROR_HANDLER& eh, i8 n, SPARSE_MTX_LLIST& ainv, std::span<const i8> pedigree, wp& logdet,
            const W7KAIG_OPTIONS& o, i8& groups, std::vector<wp>& F, i8& position, const std::vector<i4>& sex) {
  MIV_ROUTINE(eh, "W7KAIG");
  const i8 g = groups;
  position = 0;
  const auto size = static_cast<std::size_t>(n + 1);
  if (const std::size_t bytes = size * (sizeof(IDENTITY) + sizeof(wp) + sizeof(i8)); !allocation_permitted(bytes)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = static_cast<i8>(bytes)});
    return;
  }
  std::vector<wp> self;
  std::vector<IDENTITY> id;
  fresh_elements_advised(self, size);
  fresh_elements_advised(id, size);
  for (i8 j = 1; j <= n; ++j) {
    id[static_cast<std::size_t>(j)].p1 = pedigree[static_cast<std::size_t>(3 * (j - 1) + 1)];
    id[static_cast<std::size_t>(j)].p2 = pedigree[static_cast<std::size_t>(3 * (j - 1) + 2)];
  }
  ANCESTORS anc{id, std::vector<std::uint64_t>(size / 64 + 1)};
  reserve_advised(F, size);
  F.resize(size);
  auto p1_of = [&](i8 j) { return id[static_cast<std::size_t>(j)].p1; };
  auto p2_of = [&](i8 j) { return id[static_cast<std::size_t>(j)].p2; };
  auto sex_of = [&](i8 j) { return sex[static_cast<std::size_t>(j - 1)]; };
  auto Fo = [&](i8 j) -> wp& { return F[static_cast<std::size_t>(j)]; };

  for (i8 j = 0; j <= g; ++j) Fo(j) = -1.0;
  if (o.generations) {
    for (i8 j = 1; j <= n; ++j) {
      self[static_cast<std::size_t>(j)] = j <= g ? 1.0 : Fo(j);
      if (j > g) Fo(j) = 0.0;
    }
  } else {
    for (i8 j = 1; j <= g; ++j) self[static_cast<std::size_t>(j)] = 1.0;
  }
  ainv.SPMT_RESET();
  ainv.SPMT_RESIZE_TO(eh, std::max<i8>(n, 10) + n, {.kind = sm_linked_list, .with_values = true});
  if (eh.terminate) return;
  ainv.LX = n;
  logdet = o.gamma > 0.0 ? -static_cast<wp>(g) * std::log(o.gamma) : 0.0;
  // The rows formed at the end hold at most 6 terms per identity and one per
  // group: refused now rather than after the walk.
  if (o.rows_at_end && !allocation_permitted(static_cast<std::size_t>(6 * n + g) * sizeof(TERM))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = 6 * n + g});
    return;
  }
  for (i8 a = 1; a <= g; ++a) {
    ainv.IX(1, a) = a;
    ainv.IX(2, a) = 0;
    ainv.X(a) = o.gamma > 0.0 ? o.gamma : 0.0;
  }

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

  // The walk of identity j reads the records of its nearest ancestors first;
  // past the caches each is a stall, so they are fetched ahead over a
  // pipeline: the parents of j + 3s, the grandparents of j + 2s through the
  // parents' records fetched s identities before, the great-grandparents of
  // j + s, and the parents' inbreeding of j + s.
  constexpr i8 stride = 8;
  for (i8 j = g + 1; j <= n; ++j) {
    if (j + 3 * stride <= n) {
      for (int level = 1; level <= 3; ++level) fetch_ancestors(id, j + (4 - level) * stride, level);
      for (const i8 p : {p1_of(j + stride), p2_of(j + stride)})
        if (p > 0 && p < j + stride) __builtin_prefetch(&F[static_cast<std::size_t>(p)]);
    }
    i8 p1 = p1_of(j), p2 = p2_of(j);
    ainv.IX(1, j) = j;
    ainv.IX(2, j) = 0;
    ainv.X(j) = 0.0;
    if (g > 0 && p1 == 0) {
      pedigree_error(eh, "Missing id in pedigree.");
      position = j;
      return;
    }
    // An identity given as its own parent is out of order too.
    if (std::max(p1, p2) >= j) {
      pedigree_error(eh, "Pedigree not sorted properly, Use !SORT.");
      position = j;
      return;
    }
    wp& Dj = id[static_cast<std::size_t>(j)].D;
    const wp s = self[static_cast<std::size_t>(j)];
    const bool any = p1 > 0 || p2 > 0, both = p1 > 0 && p2 > 0;
    bool loop = false;
    if (o.inbred_lines) {
      if (p1 == p2 && p1 > 0) {
        pedigree_error(eh, "Selfing not allowed with inbred lines.");
        position = j;
        return;
      }
      Dj = !any ? 2.0 : both ? 1.0 - COANCESTRY_OF_INBRED_LINES(pedigree, p1, p2) : 1.5;
      Fo(j) = o.base_inbreeding;
    } else if (o.sex_linked) {
      const i4 sj = sex_of(j);
      if (sj != 1 && sj != 2) {
        pedigree_error(eh, "Invalid Sex Code in pedigree field 4.");
        position = j;
        return;
      }
      Fo(j) = 0.0;
      if (!any) {
        Dj = 1.5 - (sj == 1 ? 1.0 : 0.5);
      } else if (p2 > 0) {
        const bool sire_ok = p1 == 0 || p1 <= g || sex_of(p1) == 1;
        const bool dam_ok = (p1 == 0 && sj == 2) ? sex_of(p2) == 2 : (p2 <= g || sex_of(p2) == 2);
        if (!sire_ok || !dam_ok) {
          position = j;
          return;
        }
        Dj = (sj == 2 && p1 == 0) ? (3.0 - Fo(p2)) / 4.0 : (1.0 - Fo(p2)) / 4.0;
        loop = both;
      } else {
        if (p1 > g && sex_of(p1) != 1) {
          position = j;
          return;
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
      } else {
        wp acc = o.bee > 0.0 ? -0.5 - o.bee : -1.0;
        if (o.sex_linked && sex_of(j) == 1) acc = -0.5;
        START_ANCESTORS(anc, j);
        while (anc.count > 0) {
          const i8 k = NEXT_ANCESTOR(anc);
          IDENTITY& x = id[static_cast<std::size_t>(k)];
          const wp w = x.L;
          const i8 k1 = x.p1, k2 = x.p2;
          if (k1 > 0) __builtin_prefetch(&id[static_cast<std::size_t>(k1)]);
          if (k2 > 0) __builtin_prefetch(&id[static_cast<std::size_t>(k2)]);
          auto [c1, c2] = pair_of(k);
          if (k1 > 0) INSERT_ANCESTOR(anc, k1, c1 * w);
          if (k2 > 0) INSERT_ANCESTOR(anc, k2, c2 * w);
          acc += w * w * x.D;
        }
        Fo(j) = acc;
        if (o.generations) {
          const wp q = s >= 1.0 ? selfed(acc, static_cast<i8>(s)) : std::max(acc, s);
          Dj = (1.0 - 2.0 * o.bee) * q + Dj - acc;
          Fo(j) = q;
        }
      }
    }

    Fo(j) = std::min(Fo(j), 0.99999);
    const wp d = floored(Dj);
    logdet += std::log(d);
    if (o.rows_at_end) continue;  // its terms are formed after the walk
    W7KLLIN(eh, ainv, j, p1, p2, terms_of(j, d));
    if (eh.terminate) {
      position = j;
      return;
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

}  // namespace miv
