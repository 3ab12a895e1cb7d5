// The minimum-degree elimination order of the sparse equations: W7KEORB

#include "engine/ordering/equation_ordering.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/ordering/ordering_graph.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {

namespace {

// One ordering run over o_, whose row 1 gives the position of an equation and row 2 the equation
// at a position; both rows must change together. Pivots are settled from the top down: positions
// above top_free are final, front to window_top is the window still to choose from, and near-dense
// equations go below front. run() first places the equations whose structure decides their place,
// then loops over steps that each name their successor through Next. The sweep eliminates pivots
// until T_, L_ or size_limit_ calls for another pass.
class Ordering {
 public:
  Ordering(ERROR_HANDLER& eh, const W7KEORB_ARGS& a) : eh_(eh), a_(a), o_(a.EQN_ORDER) {}
  void run();

 private:
  // pass starts over with the flags and a new size limit; near_dense repeats only the dense test,
  // the sort and the thresholds; ends resets the skip counts before sweeping; sweep carries on
  // with the counts as they stand.
  enum class Next { pass, near_dense, ends, sweep, finish };

  ERROR_HANDLER& eh_;
  const W7KEORB_ARGS& a_;
  fmatrix<i8>& o_;
  ORDERING_STATE st_;
  fvector<i8> nb_;
  std::vector<i8> count_, window_;
  i8 digit_ = 0, variant_ = 0;
  bool structure_flag_ = false, designated_ = false, detection_ran_ = false;
  DESIGNATED_BLOCK_ORDER block_;
  // T_ is the highest degree the sweep takes as a pivot, and L_ the level at which after_skips
  // stops raising T_. W_ and L_ together bound the degrees at which scores rather than degrees
  // decide. Once window_top falls below size_limit_, a new pass is due.
  i8 T_ = 0, L_ = 10, W_ = 10, size_limit_ = 0, chunk_ = 100, passes_ = 0;
  i8 n_active_ = 0, m_key_ = 0;
  // Sweep state.
  i8 skip_ = 0, allowance_ = 12, skipped_sum_ = 0, skipped_min_ = 0, eliminated_ = 0;
  // CHOOSE_PIVOT state.
  i8 best_ = 1, scan_from_ = 0;
  // Designated mode: the line of the last pivot and how many followed it.
  i8 run_line_ = -1, run_count_ = 0;

  i8 eq(i8 p) const { return o_(2, p); }
  i8 pos(i8 e) const { return o_(1, e); }
  i8 ND() const { return a_.NDENSE; }
  bool in_block(i8 e) const { return block_.last > 0 && e >= block_.first && e <= block_.last; }
  i8 line_of(i8 e) const {
    const i8 start = a_.DESIGNATED_BLOCK[0], F = a_.DESIGNATED_BLOCK[2];
    return block_.f_below_e ? (e - start - 1) / F : (e - start - 1) % F;
  }
  i8 first_cell_column(i8 e) const { return a_.rows.IX(1, e - ND()); }
  // Cell e - NDENSE of the list opens the row of equation e, so this may be asked for sparse
  // equations only.
  wp first_cell_value(i8 e) const { return a_.rows.X(e - ND()); }

  // Only codes below -1 name a registered matrix, by their negated value. A code that does not
  // resolve counts as not sparse.
  bool known_sparse(i8 code) const {
    if (code >= -1) return false;
    i8 target = 0;
    if (AMTXS_RESOLVE_ID(a_.registry, -code, target) == 0) return false;
    return a_.registry.entry(target).storage == storage_sparse;
  }

  void product_terms();
  bool initial_placement();  // false: the call ends (digit 0)
  void degree_two_first(i8& b);
  void zero_diagonal_supervariables();
  void product_term_flags();
  bool near_dense_to_front();  // false: the ordering stops
  Next sort_window();
  Next thresholds();
  Next ends();
  Next sweep();
  Next after_skips();
  Next after_front();
  bool eliminate(i8 position);  // false when the call must end
  bool place_candidates(i8 n);
  i8 score(i8 e);
  i8 choose_pivot();
  void place_members(i8 head);
  void finish();
};

void Ordering::product_terms() {
  std::vector<i8> terms;
  // s is the equation just before the current factor's first level. It starts at 1, so the first
  // factor begins at equation 2.
  i8 s = 1;
  for (i8 f = 1; f <= a_.NFACT; ++f) {
    const i8 code = a_.TYFACT(f);
    if (code >= 10001 && code <= 20000) {
      if (known_sparse(a_.STRUC(3, code % 10000))) structure_flag_ = true;
    } else if (code > 20000) {
      // A product code packs the number of factors and the first factor's column: 20003 means two
      // factors, columns 3 and 4.
      const i8 first = code % 10000, n = code / 10000, last = first + n - 1;
      i8 P = 1;
      for (i8 k = first; k <= std::min(first + 2, last); ++k) P *= a_.STRUC(1, k);
      const i8 c1 = a_.STRUC(3, first), cl = a_.STRUC(3, last);
      const i8 d1 = a_.STRUC(1, first), dl = a_.STRUC(1, last);
      if (c1 == 15 && cl == 0) {
        // Four numbers per term: the offset, the sizes A and B, and the block length t. A negative
        // offset marks that the factor with code 15 is the first one, so that its levels lie B
        // equations apart instead of side by side.
        terms.insert(terms.end(), {-s, d1, P / d1, a_.STRUC(6, first)});
      } else if (cl == 15 && c1 == 0) {
        terms.insert(terms.end(), {s, P / dl, dl, a_.STRUC(6, last)});
      }
      if (c1 < -1) {
        if (known_sparse(c1)) structure_flag_ = true;
      } else if (known_sparse(cl)) {
        structure_flag_ = true;
      }
    }
    s += a_.RLEVEL(f);
  }
  st_.n_product_terms = static_cast<i8>(terms.size()) / 4;
  st_.PRODUCT_TERMS.adopt(std::move(terms), 4, st_.n_product_terms, 1, 1);
}

bool Ordering::initial_placement() {
  const i8 NEQ = a_.NEQ;
  for (i8 k = 1; k <= ND(); ++k) o_(1, k) = o_(2, k) = k;
  i8 hi = NEQ, lo = ND();
  for (i8 e = ND() + 1; e <= NEQ; ++e) {
    const i8 r = e - ND();
    // A row whose first cell has no column or no link takes the highest free position; the others
    // fill up from the dense block. With NEQ = 6, NDENSE = 1 and such rows for equations 3 and 5,
    // these go to positions 6 and 5, equations 2, 4 and 6 go to 2, 3 and 4, and b is 4.
    const i8 p = (a_.rows.IX(1, r) < 1 || a_.rows.IX(2, r) < 1) ? hi-- : ++lo;
    o_(1, e) = p;
    o_(2, p) = e;
  }
  const i8 b = lo;
  st_.front = ND() + 1;
  for (const i8 e : a_.LEADING_EQNS) {
    // A dense equation keeps its place: the front lies above the dense block.
    if (e <= ND() || e > NEQ || pos(e) >= b) continue;
    if (pos(e) != st_.front) SWAP_POSITIONS(pos(e), st_.front, o_);
    ++st_.front;
  }
  st_.top_free = st_.window_top = b;
  // Digit 0 ends the call with this placement as the result, before any graph is built.
  if (digit_ <= 0) return false;
  // The top block was filled downwards, so reversing it puts its equations back in ascending
  // order: 3 at position 5 and 5 at position 6 in the example above.
  for (i8 p = b + 1, q = NEQ; p < q; ++p, --q) SWAP_POSITIONS(p, q, o_);
  return true;
}

void Ordering::degree_two_first(i8& b) {
  // Going down from b, the equation swapped into p has already been tested, so one walk finds
  // every equation of degree 2 or less.
  for (i8 p = b; p >= st_.front; --p) {
    if (st_.DEGREE(eq(p)) <= 2) {
      SWAP_POSITIONS(p, b, o_);
      --b;
    }
  }
  st_.top_free = st_.window_top = b;
  // Size below which a window that reaches top_free is no longer worth sweeping. Front 11 and b
  // 2011 give 11 + 200 = 211.
  chunk_ = std::clamp<i8>(st_.front + (b - st_.front) / 10, 100, 500);
}

// Places the members of a supervariable but not its head, which the caller still has to handle.
// The links form a ring back to the head and their sign is a separate mark, hence the absolute
// values. The whole ring is read before a member moves, and the length test ends a walk that never
// returns to the head.
void Ordering::place_members(i8 head) {
  std::vector<i8> members;
  for (i8 m = std::abs(st_.SUPER_NEXT(head)); m != head && m != 0; m = std::abs(st_.SUPER_NEXT(m))) {
    members.push_back(m);
    if (static_cast<i8>(members.size()) > a_.NEQ) break;
  }
  for (const i8 m : members) {
    PLACE_AT_TOP(st_, m, o_);
    --st_.pending;
  }
}

void Ordering::zero_diagonal_supervariables() {
  for (i8 p = st_.window_top; p >= st_.front; --p) {
    // Placing a supervariable lowers window_top by more than one, so p may point at positions that
    // have left the window.
    if (p > st_.window_top) continue;
    const i8 e = eq(p);
    const i8 k = st_.SUPER_SIZE(e);
    if (k <= 0 || first_cell_value(e) != 0.0) continue;
    const i8 d = st_.DEGREE(e);
    // With k = 3 members the degree may be at most 10. A negative link tightens this to 4.
    if (d > 100 || d > 2 * k + 4 || (st_.SUPER_NEXT(e) < 0 && d > 4)) continue;
    place_members(e);
    PLACE_AT_TOP(st_, e, o_);
    st_.SUPER_SIZE(e) = 0;
    st_.SUPER_NEXT(e) = 0;
    st_.graph.visit(e - ND(), [&](i8 x) {
      // Head and members are gone, so a neighbour still in the window loses k + 1 from its degree.
      // Neighbours of a degree below d are left alone.
      if (x > ND() && pos(x) >= st_.front && pos(x) <= st_.window_top && st_.DEGREE(x) >= d) st_.DEGREE(x) -= k + 1;
      return true;
    });
  }
}

void Ordering::product_term_flags() {
  bool skip = false;
  if (passes_ < 99) {
    for (i8 k = 5; k <= st_.n_product_terms && !skip; ++k) {
      const i8 s = st_.PRODUCT_TERMS(1, k), A = st_.PRODUCT_TERMS(2, k), B = st_.PRODUCT_TERMS(3, k);
      const i8 base = std::abs(s);
      for (i8 e = base + 1; e <= base + A * B && !skip; ++e)
        if (pos(e) < st_.top_free && st_.EQN_FLAG(e) != 1) skip = true;
    }
  }
  if (!skip) {
    for (i8 k = 1; k <= st_.n_product_terms; ++k) {
      const i8 s = st_.PRODUCT_TERMS(1, k), A = st_.PRODUCT_TERMS(2, k), B = st_.PRODUCT_TERMS(3, k);
      const i8 t = st_.PRODUCT_TERMS(4, k), base = std::abs(s);
      // Equation of level a of the first part and level b of the second, the second running
      // fastest. With base 1 and B = 4, levels (2, 3) give 1 + 4 + 3 = 8.
      const auto equation = [&](i8 a, i8 b) { return base + (a - 1) * B + b; };
      const i8 lines = s < 0 ? B : A;
      for (i8 l = 1; l <= lines; ++l) {
        const i8 head = s < 0 ? equation(A - t + 1, l) : equation(l, B - t + 1);
        if (st_.EQN_FLAG(head) != 1) continue;
        bool keep = false;
        if (passes_ == 0) {
          // In the first pass a line keeps its flag while at least two of its leading equations
          // are unplaced. Later passes clear the flag without this test.
          i8 standing = 0;
          const i8 lead = s < 0 ? A - t : B - t;
          for (i8 j = 1; j <= lead; ++j) {
            const i8 e = s < 0 ? equation(j, l) : equation(l, j);
            if (pos(e) > st_.front && pos(e) <= st_.top_free) ++standing;
          }
          keep = standing >= 2;
        }
        if (keep) continue;
        st_.EQN_FLAG(head) = 0;
        if (s > 0)
          for (i8 j = 1; j < t; ++j) st_.EQN_FLAG(head + j) = 0;
      }
    }
  }
  ++passes_;
}

bool Ordering::near_dense_to_front() {
  const float limit = 0.9f * static_cast<float>(st_.top_free);
  for (i8 p = st_.front; p <= st_.window_top && st_.front < st_.window_top; ++p) {
    if (static_cast<float>(st_.DEGREE(eq(p))) >= limit) {
      i8 e = 0;
      PLACE_AT_FRONT(st_, p, e, o_);
    }
  }
  return st_.front < st_.window_top;
}

// Counting sort of the window by key, low keys at the top where pivots are taken. It also leaves
// the smallest key and the number of unplaced equations for thresholds().
Ordering::Next Ordering::sort_window() {
  if (st_.top_free < st_.front + 100) return Next::finish;
  const i8 top = st_.top_free;
  std::fill(count_.begin(), count_.end(), 0);
  i8 m = st_.window_top, n = 0, at_top = 0;
  window_.clear();
  std::vector<i8> keys;
  for (i8 p = st_.window_top; p >= st_.front; --p) {
    const i8 e = eq(p);
    if (st_.DEGREE(e) < m / 2) st_.DEGREE(e) = std::max<i8>(m / 2, 2);
    i8 key = 0;
    if (st_.EQN_FLAG(e) >= 1) {
      // Flagged equations get keys just under the maximum, which sends them towards the front and
      // so to a late elimination. Members of a supervariable follow the same way, since their head
      // stands for them.
      key = top - st_.EQN_FLAG(e);
    } else if (st_.SUPER_SIZE(e) == 0) {
      key = st_.DEGREE(e);
    } else if (st_.SUPER_SIZE(e) < 0) {
      key = top - 1;
    } else {
      key = st_.DEGREE(e);
      // A head counts as cheaper than its degree, because its members go with it: degree 20 with 6
      // members gives 20 - 3 - 1 = 16. The final 1 puts a head ahead of a single equation of equal
      // degree.
      if (st_.SUPER_NEXT(e) > 0) key = std::max<i8>(key - st_.SUPER_SIZE(e) / 2, 4);
      key -= 1;
    }
    key = std::clamp<i8>(key, 1, top);
    count_[static_cast<std::size_t>(key)] += 1;
    if (key == top) ++at_top;
    window_.push_back(e);
    keys.push_back(key);
    if (st_.PLACED(e) == 0) {
      ++n;
      m = std::min(m, key);
    }
  }
  m_key_ = m;
  n_active_ = n;
  if (at_top == top - st_.front + 1) return Next::ends;
  // Key 1 takes the highest positions of the window.
  i8 next = st_.window_top;
  for (i8 k = 1; k <= top; ++k) {
    const i8 c = count_[static_cast<std::size_t>(k)];
    count_[static_cast<std::size_t>(k)] = next;
    next -= c;
  }
  // The counts must use up the window exactly, otherwise the positions below would overlap or
  // leave gaps.
  if (next != st_.front - 1) {
    EHT_ADD_MESSAGE(eh_, {.message = "something went wrong reordering the matrix", .etype = ETYPE_INTERNAL});
    return Next::finish;
  }
  for (std::size_t w = 0; w < window_.size(); ++w) {
    // The window was read from the top and each key hands out its positions downwards, so
    // equations with equal keys keep their relative order.
    const i8 p = count_[static_cast<std::size_t>(keys[w])]--;
    o_(2, p) = window_[w];
    o_(1, window_[w]) = p;
  }
  return Next::ends;
}

Ordering::Next Ordering::thresholds() {
  const i8 wt = st_.window_top, n = n_active_;
  // Samples the sorted window near its top. With front 1, window_top 5000 and 4000 active
  // equations, p is 5000 - 400 = 4600, and d is the degree at position 4975, the higher of 4800
  // and 4975.
  const i8 p = std::max(st_.front, wt - std::min(n / 2, std::max<i8>(200, n / 10)));
  const i8 d = st_.DEGREE(eq(std::max((p + wt) / 2, wt - 25)));
  // A margin of one twentieth: d = 40 gives h = 42, so T_ becomes 43 and L_ at least 45.
  const i8 h = 21 * d / 20;
  const i8 r = static_cast<i8>(std::lround(std::sqrt(0.9f * static_cast<float>(m_key_))));
  const i8 L2 = std::max({h + 3, L_ + 1, st_.DEGREE(eq(p)), m_key_ + r + 1});
  const i8 T2 = h + 1;
  if (static_cast<float>(T2) <= static_cast<float>(wt) / 3.5f && d < 953) {
    T_ = T2;
    L_ = L2;
    return Next::ends;
  }
  // When the degrees are too high for a normal sweep, the flags that held equations back are
  // dropped and the window is sorted again. This can't repeat without end, as the next visit finds
  // no flag left to clear.
  bool cleared = false;
  for (i8 q = st_.front; q <= wt; ++q) {
    if (st_.EQN_FLAG(eq(q)) > 0) {
      st_.EQN_FLAG(eq(q)) = 0;
      cleared = true;
    }
  }
  if (cleared) return Next::near_dense;
  T_ = T2;
  L_ = L2;
  if ((h < st_.top_free / 3 || st_.pending > 0) && h < 4 * wt / 5) return Next::ends;
  return Next::finish;
}

Ordering::Next Ordering::ends() {
  while (true) {
    const i8 limit = st_.top_free - 10;
    if (st_.DEGREE(eq(st_.window_top)) >= limit) {
      REMOVE_DENSE_EQUATION(st_, st_.window_top, o_);
    } else if (st_.DEGREE(eq(st_.front)) >= limit) {
      REMOVE_DENSE_EQUATION(st_, st_.front, o_);
    } else {
      break;
    }
    if (st_.front >= st_.window_top) return Next::finish;
  }
  skip_ = 0;
  allowance_ = 12;
  skipped_sum_ = 0;
  // The largest value lets the first skipped degree become the minimum.
  skipped_min_ = std::numeric_limits<i8>::max();
  return Next::sweep;
}

// Degree times the number of sparse neighbours: degree 6 with four sparse neighbours scores 24. A
// stored 0 means not computed yet, so a value is worked out once and then reused until SCORE is
// reset.
i8 Ordering::score(i8 e) {
  if (e <= ND()) return 0;
  if (st_.SCORE(e) == 0) {
    i8 sparse = 0;
    st_.graph.visit(e - ND(), [&](i8 x) {
      sparse += x > ND() ? 1 : 0;
      return true;
    });
    st_.SCORE(e) = st_.DEGREE(e) * sparse;
  }
  return st_.SCORE(e);
}

i8 Ordering::choose_pivot() {
  const i8 wt = st_.window_top;
  i8 o = eq(wt), pivot = 0, count = 1, n = 0, f = scan_from_;
  bool scan = false;
  if (f >= wt) {
    // The top equation is taken at once if it scores no worse than the last bar, which then drops
    // to its score. Otherwise the search looks at a few positions below it; n = 10 with the stop
    // at n < 3 allows nine of them.
    if (best_ < score(o)) {
      f = wt - 1;
      scan_from_ = wt;
      n = 10;
      scan = true;
    } else {
      best_ = score(o);
      pivot = wt;
    }
  } else if (score(o) <= best_) {
    pivot = wt;
  } else {
    for (i8 p = wt - 1;; --p) {
      if (p <= f) {
        n = (f - st_.front) / 20;
        scan = true;
        break;
      }
      const i8 q = eq(p);
      if (st_.SUPER_SIZE(q) < 0) continue;
      if (st_.DEGREE(q) < st_.DEGREE(o)) {
        pivot = p;
        break;
      }
      if (score(q) < score(o)) {
        o = q;
        count = (count + 1) / 2;
      } else if (score(q) == score(o)) {
        if (++count > 8) {
          pivot = pos(o);
          break;
        }
      }
      if (score(q) <= best_) {
        pivot = p;
        break;
      }
    }
  }
  if (scan) {
    for (i8 p = f; p >= st_.front; --p, --n) {
      const i8 D = eq(p);
      i8 sc = 0;
      if (st_.SUPER_SIZE(D) < 0) {
        st_.SCORE(D) = st_.DEGREE(D) * st_.DEGREE(D);
        sc = st_.SCORE(D);
      } else {
        sc = score(D);
      }
      if (sc == 0 || sc <= best_) {
        pivot = p;
        break;
      }
      if (sc < score(o)) {
        o = D;
        count = (count + 1) / 2;
      } else if (sc == score(o)) {
        if (st_.DEGREE(D) < st_.DEGREE(o)) o = D;
        if (count > 9) {
          pivot = pos(o);
          break;
        }
        ++count;
      }
      // When the budget is spent or the search nears the front, the best equation seen so far is
      // taken.
      if (n < 3 || p <= st_.front + wt / 5) {
        pivot = pos(o);
        break;
      }
    }
    if (pivot == 0) pivot = pos(o);
  }
  // The score of this pivot is the bar that the next call measures its candidates against.
  if (st_.SCORE(eq(pivot)) > 0) best_ = st_.SCORE(eq(pivot));
  return pivot;
}

// Places the equations that the elimination step named as next pivots, last one first, so the
// first named ends up lowest. A supervariable goes as a whole, members before head. Returns false
// if its ring is damaged.
bool Ordering::place_candidates(i8 n) {
  for (i8 c = n - 1; c >= 0; --c) {
    const i8 e = NEXT_PIVOTS[static_cast<std::size_t>(c)];
    if (st_.PLACED(e) == -1 || pos(e) > st_.top_free) continue;
    if (st_.SUPER_SIZE(e) > 0) {
      for (i8 m = std::abs(st_.SUPER_NEXT(e)), k = 0; m != e && m != 0; m = std::abs(st_.SUPER_NEXT(m)), ++k) {
        // A member above top_free is already placed, and more than NEQ steps mean that the ring
        // does not close.
        if (pos(m) > st_.top_free || k > a_.NEQ) {
          EHT_ADD_MESSAGE(eh_, {.message = "infinite loop in w7keorb", .etype = ETYPE_INTERNAL});
          return false;
        }
        PLACE_AT_TOP(st_, m, o_);
        --st_.pending;
      }
      st_.SUPER_SIZE(e) = 0;
      st_.SUPER_NEXT(e) = 0;
    }
    PLACE_AT_TOP(st_, e, o_);
  }
  return true;
}

// Eliminates the equation at this position together with its supervariable. The order matters: the
// pivot moves to window_top, its members are placed, the graph is updated, and only after the
// pivot has used up top_free may the new candidates be placed.
bool Ordering::eliminate(i8 position) {
  if (position < st_.window_top) SWAP_POSITIONS(position, st_.window_top, o_);
  const i8 pivot = eq(st_.window_top);
  i8 w = 1;
  if (st_.SUPER_SIZE(pivot) > 0) {
    place_members(pivot);
    // Weight of the pivot including itself, so 3 members give 4. It has to be read before the size
    // is cleared.
    w = st_.SUPER_SIZE(pivot) + 1;
    st_.SUPER_SIZE(pivot) = 0;
    st_.SUPER_NEXT(pivot) = 0;
  }
  const i8 at = st_.window_top;
  --st_.window_top;
  i8 n = 0;
  W7KEAB(eh_, st_, nb_, o_, st_.top_free, at, w, n, NEXT_PIVOTS, structure_flag_);
  if (eh_.terminate) return false;
  SET_PLACED(st_, pivot, -1);
  --st_.top_free;
  ++eliminated_;
  if (!place_candidates(n)) return false;
  if (designated_ && in_block(pivot)) {
    // run_count_ is 0 for the first pivot of a line and rises with each further one, which sweep()
    // uses to keep a line together.
    const i8 l = line_of(pivot);
    if (l == run_line_) {
      ++run_count_;
    } else {
      run_line_ = l;
      run_count_ = 0;
    }
  }
  return true;
}

Ordering::Next Ordering::sweep() {
  if (st_.pending_flag) {
    for (i8 i = st_.window_top; i >= st_.front; --i) {
      if (i > st_.window_top) continue;
      const i8 e = eq(i);
      const i8 k = st_.SUPER_SIZE(e), d = st_.DEGREE(e);
      if (k <= 0 || first_cell_value(e) != 0.0) continue;
      // With an untouched ring the degree must be exactly k + 2, or the group large in an already
      // filled graph: at d = 120 that takes more than 9 members and an average of at least 6 cells
      // per equation.
      const bool take = st_.SUPER_NEXT(e) > 0
                            ? (d == k + 2 || (k > 9 && d > 99 && st_.graph.cells_used / a_.NEQ >= d / 20))
                            : d <= 3;
      if (!take) continue;
      if (!eliminate(i)) return Next::finish;
      if (st_.window_top <= st_.front + 1) return Next::finish;
    }
    st_.pending_flag = false;
    if (st_.window_top < size_limit_) return Next::pass;
  }
  eliminated_ = 0;
  scan_from_ = st_.window_top;
  const i8 mlw = std::min(L_, W_);
  i8 i = st_.window_top;
  i8 forced = 0;  // designated mode: the next pivot of the same line
  while (i >= st_.front) {
    // i is not lowered after a pivot, because eliminate() swaps the former top equation into the
    // pivot's place and that one needs its own test. If i was the top itself, this brings it back
    // into the window.
    i = std::min(i, st_.window_top);
    if (i < st_.front) break;
    i8 pivot = 0;
    if (forced != 0) {
      pivot = forced;
      forced = 0;
    } else {
      const i8 e = eq(i);
      // A member is never a pivot by itself; its head brings it along.
      if (st_.SUPER_SIZE(e) < 0) {
        --i;
        continue;
      }
      const i8 d = st_.DEGREE(e);
      if (d >= st_.top_free) {
        REMOVE_DENSE_EQUATION(st_, i, o_);
        return Next::ends;
      }
      if (d > T_) {
        if (skip_ < 25) {
          skipped_sum_ += d;
          skipped_min_ = std::min(skipped_min_, d);
        }
        // Equations above T_ may be passed over, 12 at first. One more ends the walk, and
        // after_skips() decides whether T_ rises.
        if (skip_ < allowance_) {
          ++skip_;
          --i;
          continue;
        }
        return after_skips();
      }
      // A usable equation renews the allowance and takes back one skip, so only a dense run of
      // costly equations stops the sweep.
      allowance_ = skip_ + 30;
      if (skip_ > 1) --skip_;
      if (d < T_) {
        pivot = i;
      } else if (d > mlw && i > st_.front) {
        pivot = i;
        // For degrees equal to T_ but too high for scoring, the equation five positions further
        // down is tried as a rival. Heads with a positive link are compared with their size taken
        // off: degree 32 with 4 members counts as 28 and beats a single equation of degree 30.
        const i8 gp = std::max(st_.front, i - 5), g = eq(gp);
        const i8 sg = st_.SUPER_SIZE(g), se = st_.SUPER_SIZE(e), dg = st_.DEGREE(g);
        bool take_g = false;
        if (sg == 0 && se == 0) {
          take_g = dg < d;
        } else if (sg > 0 && se <= 0) {
          take_g = dg - (st_.SUPER_NEXT(g) > 0 ? sg : 0) < d;
        } else if (se > 0 && sg <= 0) {
          take_g = dg < d - (st_.SUPER_NEXT(e) > 0 ? se : 0);
        } else if (sg > 0 && se > 0) {
          take_g = st_.SUPER_NEXT(e) > 0 ? dg - sg < d - se : (dg < d || (dg == d && sg > se));
        }
        if (take_g && sg >= 0) pivot = gp;
      } else {
        pivot = choose_pivot();
      }
    }
    // The equation is noted first, because eliminate() changes what stands at this position.
    const i8 pe = eq(pivot);
    if (!eliminate(pivot)) return Next::finish;
    if (st_.window_top <= st_.front + 1) return Next::finish;
    // Keeps a line going until m of its equations have followed one another. With m = 3, counts 0
    // and 1 force another pivot and count 2 does not.
    if (designated_ && in_block(pe) && run_count_ < block_.m - 1) {
      for (i8 p = st_.window_top; p >= st_.front; --p) {
        const i8 x = eq(p);
        if (in_block(x) && line_of(x) == run_line_ && st_.SUPER_SIZE(x) >= 0) {
          forced = p;
          break;
        }
      }
    }
  }
  return after_front();
}

Ordering::Next Ordering::after_skips() {
  // Digit 2 gets one extra sweep with unchanged thresholds if nothing was eliminated; clearing
  // variant_ makes sure it happens only once.
  if (variant_ == 1 && eliminated_ == 0) {
    variant_ = 0;
    return Next::ends;
  }
  const i8 mean = skip_ > 1 ? skipped_sum_ / skip_ : skipped_sum_;
  // If even the cheapest skipped equation lies above L_, raising T_ within this order gains
  // nothing, so the window is sorted afresh.
  if (L_ < skipped_min_ || st_.window_top < size_limit_) return Next::pass;
  if (T_ >= L_ || skip_ < 11) return st_.front + 10 < st_.window_top ? Next::pass : Next::finish;
  // T_ = 20 with a skipped mean of 25 and minimum of 22 gives the largest of 28, 23 and 22. The
  // middle term guarantees that T_ grows each time.
  T_ = std::max({2 * mean - skipped_min_, T_ + T_ / 20 + 2, skipped_min_});
  return Next::ends;
}

Ordering::Next Ordering::after_front() {
  const i8 wt = st_.window_top;
  if (wt < size_limit_ || wt / 2 < T_) return Next::pass;
  // T_ far below L_ is doubled without a new count of the window: T_ = 10 and L_ = 40 give 20,
  // which is past 40 / 3 = 13.
  if (T_ < L_ / 3) {
    T_ *= 2;
    skip_ /= 4;
    return Next::sweep;
  }
  i8 c1 = 0, c2 = 0, c3 = 0, mu = std::numeric_limits<i8>::max(), cmu = 0;
  const i8 mid = (L_ + T_) / 2;
  for (i8 p = st_.front; p <= wt; ++p) {
    const i8 e = eq(p);
    if (st_.PLACED(e) != 0) continue;
    const i8 d = st_.DEGREE(e);
    if (d <= T_) ++c1;
    if (d <= mid) ++c2;
    if (d <= L_) {
      ++c3;
    } else if (d < mu) {
      mu = d;
      cmu = 1;
    } else if (d == mu) {
      ++cmu;
    }
  }
  // Nothing is left within L_ and the lowest degree exceeds half the window, so what remains is
  // treated as dense and keeps its present order.
  if (c3 == 0 && wt / 2 < mu) return Next::finish;
  if (c3 + cmu < 100 || 3 * wt / 5 < T_) return Next::pass;
  // Rearrange the window from its top: <= T, <= (L + T)/2, <= L, = mu, the rest.
  window_.clear();
  // Each class is gathered from the top down, so equations keep their order within it. This is a
  // coarse replacement for the full sort.
  for (int cls = 0; cls < 5; ++cls) {
    for (i8 p = wt; p >= st_.front; --p) {
      const i8 e = eq(p), d = st_.DEGREE(e);
      const int c = d <= T_ ? 0 : d <= mid ? 1 : d <= L_ ? 2 : d == mu ? 3 : 4;
      if (c == cls) window_.push_back(e);
    }
  }
  for (std::size_t k = 0; k < window_.size(); ++k) {
    const i8 p = wt - static_cast<i8>(k);
    o_(2, p) = window_[k];
    o_(1, window_[k]) = p;
  }
  if (st_.top_free < ND() + 200 && st_.top_free == wt) return Next::finish;
  if (T_ < 2501 || 2 * wt / T_ > 4) {
    if (c3 <= 200) {
      T_ = mu + mu / 10 + 1;
    } else if (c2 <= 200) {
      T_ = L_;
    } else if (c1 <= 200) {
      T_ = (L_ + T_) / 2;
    } else if (c1 <= 1000) {
      T_ = c1 >= c3 / 3 ? (L_ + T_ + 1) / 2 : L_;
    }
    L_ = mu + T_ / 10 + 2;
    skip_ /= 3;
    return Next::sweep;
  }
  return Next::finish;
}

// Supervariables still waiting between the window and top_free are placed whole, so that members
// end next to their head.
void Ordering::finish() {
  for (i8 p = st_.top_free; p >= std::max(st_.window_top, st_.front); --p) {
    if (p > st_.top_free) continue;
    const i8 e = eq(p);
    if (st_.SUPER_SIZE(e) <= 0) continue;
    place_members(e);
    PLACE_AT_TOP(st_, e, o_);
    // Placing a group moves other equations, so the search restarts from the new top_free. It ends
    // because a placed head lies above that.
    p = st_.top_free + 1;
  }
}

void Ordering::run() {
  // Only the last decimal digit of ISORT selects the method, so 23 acts as 3. Digits from 3 up
  // search for supervariables, and digit 3 alone also places those with a zero first cell early.
  digit_ = a_.ISORT - 10 * (a_.ISORT / 10);
  variant_ = digit_ - 1;
  const i8 NEQ = a_.NEQ;
  ORDERING_STATE_ALLOCATE(eh_, st_, NEQ, ND());
  std::vector<i8> nb;
  if (eh_.terminate) return;
  // Sort keys run up to top_free, which can equal NEQ, so count_ needs an index beyond NEQ - 1.
  if (!try_allocate_elements(nb, NEQ) || !try_allocate_elements(count_, NEQ + 2)) {
    EHT_ADD_MESSAGE(eh_, {.ecode = ehc_alloc_fail, .iv = NEQ});
    return;
  }
  nb_.adopt(std::move(nb), 1);
  product_terms();
  if (!initial_placement()) return;

  BUILD_ORDER_GRAPH(eh_, NEQ, ND(), a_.rows, st_.graph, st_.DEGREE, st_.EQN_FLAG);
  if (eh_.terminate) return;
  i8 b = st_.top_free;
  const auto [start, E, F] = a_.DESIGNATED_BLOCK;
  if (start >= ND() && E != F) {
    i8 nc = 0;
    ORDER_DESIGNATED_BLOCK(eh_, st_, nb_, o_, b, digit_, nc, NEXT_PIVOTS, start, E, F, structure_flag_, block_);
    if (eh_.terminate) return;
    designated_ = block_.designated_mode;
  }
  degree_two_first(b);
  CHAIN_PRODUCT_TERMS(st_);
  if (digit_ >= 3 && start == 0 && !designated_) {
    FIND_SUPERVARIABLES(eh_, st_, o_);
    if (eh_.terminate) return;
    detection_ran_ = true;
  }
  if (digit_ == 3 && st_.pending > 0) zero_diagonal_supervariables();

  W_ = std::min<i8>(ND(), 30) + 10;
  // After a supervariable search L_ starts from 0, so the first thresholds come from the degrees
  // found and not from a floor of 11.
  L_ = detection_ran_ ? 0 : 10;
  // A generous bound on the steps that eliminate nothing, so that no rule
  // can keep the passes turning for ever.
  i8 idle = 0;
  const i8 idle_limit = 4 * NEQ + 1000;
  Next next = Next::pass;
  while (next != Next::finish && !eh_.terminate) {
    // Packs both bounds into one number, so that progress at either end of the window shows as a
    // change.
    const i8 before = st_.top_free + st_.front * NEQ;
    switch (next) {
      case Next::pass:
        if (st_.front + 10 >= st_.window_top) {
          next = Next::finish;
          break;
        }
        // With more than about a quarter of the free equations waiting as members, the limit is
        // the window top itself and any shrinking calls for a new pass.
        if (st_.pending > 0 && st_.top_free / 4 < st_.pending) {
          size_limit_ = st_.window_top;
        } else {
          // A window of 20000 gets min(18000, 15000) = 15000. Below 5000 the limit is negative, so
          // size alone never ends a sweep there.
          size_limit_ = std::min(9 * (st_.window_top / 10), st_.window_top - 5000);
        }
        if (designated_) {
          // Designated mode ends once no block equation is left in the window.
          bool any = false;
          for (i8 p = st_.front; p <= st_.window_top && !any; ++p) any = in_block(eq(p));
          designated_ = any;
        }
        product_term_flags();
        next = Next::near_dense;
        break;
      case Next::near_dense:
        if (!near_dense_to_front()) {
          next = Next::finish;
          break;
        }
        next = sort_window();
        if (next == Next::ends) {
          // Degree <= 2 at the top of the sorted window.
          while (st_.top_free >= st_.front + 100 && st_.window_top >= st_.front &&
                 st_.DEGREE(eq(st_.window_top)) <= 2 && st_.SUPER_SIZE(eq(st_.window_top)) == 0)
            PLACE_AT_TOP(st_, eq(st_.window_top), o_);
          // A small remainder with nothing waiting above the window keeps the order the sort gave
          // it.
          if (st_.window_top == st_.top_free && st_.window_top < chunk_) {
            next = Next::finish;
            break;
          }
          next = thresholds();
        }
        break;
      case Next::ends:
        next = ends();
        break;
      case Next::sweep:
        next = sweep();
        break;
      case Next::finish:
        break;
    }
    if (st_.top_free + st_.front * NEQ == before) {
      if (++idle > idle_limit) next = Next::finish;
    } else {
      idle = 0;
    }
  }
  if (eh_.terminate) return;
  finish();
  // The caller may pass null if it does not need the number of graph cells used.
  if (a_.graph_cells != nullptr) *a_.graph_cells = st_.graph.cells_used;
}

}  // namespace

void W7KEORB(ERROR_HANDLER& eh, const W7KEORB_ARGS& a) {
  MIV_ROUTINE(eh, "W7KEORB");
  // The object keeps references to eh and a, so it must not outlive this call; the result is left
  // in a.EQN_ORDER.
  Ordering(eh, a).run();
}

}  // namespace miv
