// The ordering graph and its operations: W7KEAB, BUILD_ORDER_GRAPH, FIND_SUPERVARIABLES

#include "engine/ordering/ordering_graph.hpp"

#include <algorithm>
#include <vector>

#include "numeric/sparse/sparse_cell_routines.hpp"

namespace miv {

// Turns the sparse rows into a symmetric coupling graph, groups equations of equal pattern into
// supervariables and hands out elimination positions. BUILD_ORDER_GRAPH supplies the lists and the
// DEGREE that the chaining, detection and elimination steps read; CHAIN_PRODUCT_TERMS sets the
// pending count to which FIND_SUPERVARIABLES adds. They share ORDERING_STATE, whose markers front,
// window_top and top_free bound the equations still to be ordered, and EQN_ORDER. W7KEAB then
// takes pivots out one at a time, merging their neighbours into the remaining lists.
std::array<i8, NEXT_PIVOTS_SIZE> NEXT_PIVOTS{};

namespace {

template <class T>
bool allocate_zeros(fvector<T>& v, i8 n) {
  std::vector<T> z;
  if (!try_allocate_elements(z, n)) return false;
  v.adopt(std::move(z), 1);
  return true;
}

// The entries of a list, without those equal to `skip`.
void list_entries(const ORDER_GRAPH& g, i8 r, i8 skip, std::vector<i8>& out) {
  out.clear();
  g.visit(r, [&](i8 v) {
    if (v != skip) out.push_back(v);
    return true;
  });
}

// Whether list r without its entries equal to `skip` is `want`: read in
// place, up to the first difference.
bool list_is(const ORDER_GRAPH& g, i8 r, i8 skip, const std::vector<i8>& want) {
  const auto m = static_cast<i8>(want.size());
  // A longer list may still match, because entries equal to `skip` do not count; a shorter one
  // cannot.
  if (g.length(r) < m) return false;
  i8 k = 0;
  const bool same = g.visit(r, [&](i8 v) {
    if (v == skip) return true;
    // The test k == m comes first: it rejects a surplus entry and keeps the index inside `want`.
    if (k == m || v != want[static_cast<std::size_t>(k)]) return false;
    ++k;
    return true;
  });
  // The list can end early even after the length test: {3, 5, 9} with skip 9 against {3, 5, 8}
  // stops at k = 2.
  return same && k == m;
}

}  // namespace

void ORDERING_STATE_ALLOCATE(ERROR_HANDLER& eh, ORDERING_STATE& st, i8 NEQ, i8 NDENSE) {
  st.NEQ = NEQ;
  st.NDENSE = NDENSE;
  // DEGREE and EQN_FLAG are not allocated here; BUILD_ORDER_GRAPH does that. The first failure
  // ends the chain, leaving the later arrays as they were.
  if (!allocate_zeros(st.SUPER_SIZE, NEQ) || !allocate_zeros(st.SUPER_NEXT, NEQ) || !allocate_zeros(st.PLACED, NEQ) ||
      !allocate_zeros(st.SCORE, NEQ) || !try_allocate_elements(st.MERGE_CODE, NEQ + 4)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = NEQ});
  }
}

void BUILD_ORDER_GRAPH(ERROR_HANDLER& eh, i8 NEQ, i8 NDENSE, const SPARSE_MTX_LLIST& a, ORDER_GRAPH& g,
                       fvector<i8>& DEGREE, fvector<i8>& EQN_FLAG) {
  MIV_ROUTINE(eh, "BUILD_ORDER_GRAPH");
  // Equation numbers are narrowed to CELL_LISTS::word when stored in the lists, so larger ones
  // would not fit.
  if (NEQ > CELL_LISTS::WORD_MAX) {
    EHT_ADD_MESSAGE(eh, {.message = "the equation ordering takes at most 2147483647 equations", .etype = ETYPE_INTERNAL});
    return;
  }
  const i8 n = NEQ - NDENSE;
  const auto empty = [&a](i8 r) { return a.IX(1, r) == 0; };
  const auto next = [&a](i8 c) { return a.IX(2, c); };
  // The lengths of the lists: a row's own cells, and one mirror in row j
  // for every entry (e, j), NDENSE < j < e, between non-empty rows.
  std::vector<i8> length;
  if (!try_allocate_elements(length, n) || !allocate_zeros(DEGREE, NEQ) || !allocate_zeros(EQN_FLAG, NEQ)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = NEQ});
    return;
  }
  i8 mirrors = 0, entries = 0;
  for (i8 e = NDENSE + 1; e <= NEQ; ++e) {
    const i8 r = e - NDENSE;
    if (empty(r)) continue;
    for (i8 p = r; p >= 1; p = next(p)) {
      const i8 j = a.IX(1, p);
      ++length[static_cast<std::size_t>(r - 1)];
      // With NDENSE = 2, column 3 in the row of equation 5 also puts 5 into list 1, that of
      // equation 3. This condition must stay the same as the one in the filling pass, or the lists
      // laid out would not have the lengths written.
      if (j > NDENSE && j < e && !empty(j - NDENSE)) {
        ++length[static_cast<std::size_t>(j - NDENSE - 1)];
        ++mirrors;
      }
      if (next(p) <= 0) break;
    }
  }
  for (const i8 k : length) entries += k;
  if (!g.start(n, entries, a.LX + 1 + mirrors) || !g.lay_out(length)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = entries});
    return;
  }
  // A link of 0 closes a row's chain, so only closing cells are looked at. The range test on the
  // column drops empty rows, whose column is 0.
  for (i8 k = 1; k <= a.LX; ++k)
    if (a.IX(2, k) == 0 && a.X(k) == 0.0 && a.IX(1, k) >= 1 && a.IX(1, k) <= NEQ) EQN_FLAG(a.IX(1, k)) = 3;
  // Own cells first; the mirrors follow in ascending order of their rows.
  std::vector<i8>& filled = length;
  // The lengths have served their purpose in lay_out; from here each element is the offset of the
  // next free place in its list.
  std::fill(filled.begin(), filled.end(), 0);
  const auto put = [&](i8 r, i8 v) {
    g.at(r, filled[static_cast<std::size_t>(r - 1)]++) = static_cast<CELL_LISTS::word>(v);
  };
  // All own cells go in before any mirror. A mirror in list j comes from a later row e > j, so
  // where row j ends at its diagonal the list stays ascending, as W7KEAB demands.
  for (i8 e = NDENSE + 1; e <= NEQ; ++e) {
    const i8 r = e - NDENSE;
    if (empty(r)) {
      DEGREE(e) = 1;
      continue;
    }
    for (i8 p = r; p >= 1; p = next(p)) {
      put(r, a.IX(1, p));
      if (next(p) <= 0) break;
    }
  }
  for (i8 e = NDENSE + 1; e <= NEQ; ++e) {
    const i8 r = e - NDENSE;
    if (empty(r)) continue;
    for (i8 p = r; p >= 1; p = next(p)) {
      const i8 j = a.IX(1, p);
      // The diagonal counts too. With NDENSE = 2, row 5 with columns 1, 3, 5 gives equation 5
      // three, and equations 1 and 3 one more each.
      DEGREE(e) += 1;
      if (j >= 1 && j <= NDENSE) {
        DEGREE(j) += 1;
      } else if (j > NDENSE && j < e && !empty(j - NDENSE)) {
        put(j - NDENSE, e);
        DEGREE(j) += 1;
      }
      if (next(p) <= 0) break;
    }
  }
}

// Builds a closed ring. For head 10, t = 3, stride 2 the members are 12 and 14: SUPER_SIZE is 2
// for 10 and -10 for both members, and the links run 10, 14, 12, 10. With t below 2 nothing is
// written.
void CHAIN_BLOCK_MEMBERS(i8 head, i8 t, i8 stride, fvector<i8>& SUPER_NEXT, fvector<i8>& SUPER_SIZE) {
  if (t < 2) return;
  SUPER_SIZE(head) = t - 1;
  i8 before = head;
  for (i8 k = 1; k < t; ++k) {
    const i8 m = head + k * stride;
    SUPER_SIZE(m) = -head;
    SUPER_NEXT(m) = before;
    before = m;
  }
  SUPER_NEXT(head) = before;
}

void CHAIN_PRODUCT_TERMS(ORDERING_STATE& st) {
  i8 made = 0;
  for (i8 k = 1; k <= st.n_product_terms; ++k) {
    const i8 s = st.PRODUCT_TERMS(1, k), A = st.PRODUCT_TERMS(2, k), B = st.PRODUCT_TERMS(3, k);
    const i8 t = st.PRODUCT_TERMS(4, k);
    const i8 base = s < 0 ? -s : s;
    const auto equation = [&](i8 a, i8 b) { return base + (a - 1) * B + b; };
    const i8 lines = s < 0 ? B : A;
    for (i8 l = 1; l <= lines; ++l) {
      const i8 head = s < 0 ? equation(A - t + 1, l) : equation(l, B - t + 1);
      if (st.DEGREE(head) < 4) continue;
      // Set even when t is 1: the flag keeps FIND_SUPERVARIABLES from using this equation as the
      // start of a search.
      st.EQN_FLAG(head) = 1;
      if (t >= 2) {
        CHAIN_BLOCK_MEMBERS(head, t, s < 0 ? B : 1, st.SUPER_NEXT, st.SUPER_SIZE);
        made += t - 1;
      }
    }
  }
  // Assigned, not added, so this must run before FIND_SUPERVARIABLES, which adds its own finds.
  st.pending = made;
}

// Equal p and q leave everything as it was, which callers rely on when an equation already stands
// at its goal.
void SWAP_POSITIONS(i8 p, i8 q, fmatrix<i8>& EQN_ORDER) {
  const i8 a = EQN_ORDER(2, p), b = EQN_ORDER(2, q);
  EQN_ORDER(2, p) = b;
  EQN_ORDER(2, q) = a;
  EQN_ORDER(1, b) = p;
  EQN_ORDER(1, a) = q;
}

namespace {

// Links P into L's chain as a member (SUPER_SIZE of L not yet raised).
void join(ORDERING_STATE& st, i8 L, i8 P, bool negated) {
  // A new member goes between the head and the member joined last. Joining 4 and then 6 to head 9
  // gives 9, 6, 4, 9; the first member links back to the head and closes the ring.
  const i8 before = st.SUPER_SIZE(L) > 0 ? std::abs(st.SUPER_NEXT(L)) : L;
  st.SUPER_NEXT(P) = negated ? -before : before;
  st.SUPER_NEXT(L) = P;
  st.SUPER_SIZE(L) += 1;
  st.SUPER_SIZE(P) = -L;
}

}  // namespace

// Tests each free window equation L by two rules. The first joins coupled equations whose lists
// are identical; the second, tried when the first finds nothing, joins equations whose lists agree
// once each drops its own number. Joined members then leave the window and the lists of the
// equations remaining in it.
void FIND_SUPERVARIABLES(ERROR_HANDLER& eh, ORDERING_STATE& st, fmatrix<i8>& EQN_ORDER) {
  MIV_ROUTINE(eh, "FIND_SUPERVARIABLES");
  ORDER_GRAPH& g = st.graph;
  const i8 ND = st.NDENSE;
  const auto position = [&](i8 e) { return EQN_ORDER(1, e); };
  std::vector<i8> la, ln;  // cleared and refilled by each walk
  i8 found = 0;
  for (i8 k = st.window_top; k >= st.front; --k) {
    const i8 L = EQN_ORDER(2, k);
    if (L <= ND || st.SUPER_SIZE(L) != 0 || st.EQN_FLAG(L) >= 1 || st.DEGREE(L) <= 2) continue;
    const i8 dl = st.DEGREE(L);
    i8 N = 0, D = 0;
    bool any = false;
    list_entries(g, L - ND, 0, la);
    for (const i8 P : la) {
      if (P <= ND || P == L || st.SUPER_SIZE(P) != 0 || position(P) < st.front) continue;
      // Ends the walk instead of skipping one neighbour: both the first rule and the choice of N
      // see only the neighbours before the first one of lower degree.
      if (st.DEGREE(P) < dl) break;
      if (N == 0 || st.DEGREE(P) < D) {
        N = P;
        D = st.DEGREE(P);
      }
      if (st.DEGREE(P) == dl) {
        if (list_is(g, P - ND, 0, la)) {
          join(st, L, P, false);
          // The head's identical list now speaks for P. Members found by the second rule keep
          // their lists.
          g.release(P - ND);
          any = true;
          ++found;
        }
      }
    }
    // Equations with the same neighbours but no coupling to each other meet in the list of a
    // common neighbour, so N's list, of the smallest degree met, supplies the candidates.
    if (!any && N != 0 && N <= L && D <= st.top_free / 2 && st.SUPER_SIZE(N) >= 0) {
      list_entries(g, N - ND, 0, ln);
      list_entries(g, L - ND, L, la);
      for (const i8 Q : ln) {
        if (Q <= ND || Q == L || st.DEGREE(Q) != dl || st.SUPER_SIZE(Q) < 0) continue;
        // For L = 9 with list 2, 5, 9 and Q = 7 with list 2, 5, 7, both reduce to 2, 5 and match.
        if (list_is(g, Q - ND, Q, la)) {
          join(st, L, Q, true);
          ++found;
        }
      }
    }
  }
  st.pending += found;
  if (st.pending > 0 && st.pending > st.top_free - st.front + 1) {
    EHT_ADD_MESSAGE(eh, {.message = "EQN sorting error 81377", .etype = ETYPE_INTERNAL});
    return;
  }
  // Members to the top of the window, the window top below them.
  for (i8 k = st.window_top; k >= st.front; --k) {
    const i8 e = EQN_ORDER(2, k);
    if (st.SUPER_SIZE(e) < 0) {
      SWAP_POSITIONS(k, st.window_top, EQN_ORDER);
      --st.window_top;
    }
  }
  // Members' entries out of the lists of the remaining window equations
  // (a list's first entry stays).
  for (i8 k = st.front; k <= st.window_top; ++k) {
    const i8 e = EQN_ORDER(2, k);
    if (e <= ND || st.SUPER_SIZE(e) < 0) continue;
    // DEGREE is not lowered: it is weighted and still counts the members that their head now
    // stands for.
    g.remove_if(e - ND, 1, [&](i8 col, i8) { return col > ND && col != e && st.SUPER_SIZE(col) < 0; });
  }
  // Runs over all equations, so members chained by CHAIN_PRODUCT_TERMS are reset as well, and a
  // member loses its zero-diagonal flag.
  for (i8 e = 1; e <= st.NEQ; ++e) {
    if (st.SUPER_SIZE(e) < 0) {
      SET_PLACED(st, e, 0);
      st.EQN_FLAG(e) = 0;
    }
  }
  st.pending_flag = st.pending > 0;
}

namespace {

// The members of the supervariable headed by `head`, just placed at the
// front, follow it: each by a three-way rotation with the position above the
// window top.
void members_to_front(ORDERING_STATE& st, i8 equation, fmatrix<i8>& EQN_ORDER) {
  if (st.SUPER_SIZE(equation) <= 0) return;
  // The links go by equation, not by position, so the moves inside the loop do not disturb the
  // walk.
  for (i8 m = std::abs(st.SUPER_NEXT(equation)); m != equation && m != 0; m = std::abs(st.SUPER_NEXT(m))) {
    // With front 3, window_top 7 and m at 10: m goes to 3, the equation from 3 to 8 and the one
    // from 8 to 10. The window becomes 4 to 8 and still holds the displaced equation.
    const i8 a = st.front, b = st.window_top + 1, c = EQN_ORDER(1, m);
    if (b == c || a == b) {
      SWAP_POSITIONS(a, c, EQN_ORDER);
    } else {
      // m to the front, the front's equation above the window top, that one to m's place.
      const i8 A = EQN_ORDER(2, a), B = EQN_ORDER(2, b);
      EQN_ORDER(2, a) = m;
      EQN_ORDER(1, m) = a;
      EQN_ORDER(2, b) = A;
      EQN_ORDER(1, A) = b;
      EQN_ORDER(2, c) = B;
      EQN_ORDER(1, B) = c;
    }
    ++st.window_top;
    st.EQN_FLAG(m) = -1;
    ++st.front;
    --st.pending;
  }
}

}  // namespace

void PLACE_AT_FRONT(ORDERING_STATE& st, i8 position, i8& equation, fmatrix<i8>& EQN_ORDER) {
  // Stays 0 for a position outside the window, which tells the caller that nothing was placed.
  equation = 0;
  if (position < st.front || position > st.window_top) return;
  equation = EQN_ORDER(2, position);
  SWAP_POSITIONS(position, st.front, EQN_ORDER);
  st.EQN_FLAG(equation) = -1;
  ++st.front;
  members_to_front(st, equation, EQN_ORDER);
}

void PLACE_AT_TOP(ORDERING_STATE& st, i8 equation, fmatrix<i8>& EQN_ORDER) {
  i8 p = EQN_ORDER(1, equation);
  // Two swaps keep the window whole. With window_top 7, top_free 10 and the equation at 5, the one
  // at 7 fills 5 and the one at 10 lands at 7, just above the new window top 6. A single swap
  // would pull the equation at 10 into the window.
  if (p <= st.window_top) {
    SWAP_POSITIONS(p, st.window_top, EQN_ORDER);
    p = st.window_top;
    --st.window_top;
  }
  SWAP_POSITIONS(p, st.top_free, EQN_ORDER);
  --st.top_free;
  st.window_top = std::min(st.window_top, st.top_free);
  SET_PLACED(st, equation, -1);
}

void REMOVE_DENSE_EQUATION(ORDERING_STATE& st, i8 position, fmatrix<i8>& EQN_ORDER, i8 weight_factor) {
  const i8 e = EQN_ORDER(2, position);
  SWAP_POSITIONS(position, st.front, EQN_ORDER);
  ++st.front;
  // The members of a supervariable it heads follow it, as PLACE_AT_FRONT moves them.
  if (st.SUPER_SIZE(e) > 0 && position <= st.window_top) members_to_front(st, e, EQN_ORDER);
  if (st.DEGREE(e) < 2) return;
  // A head with two members weighs 3, so with factor 1 a coupled equation of degree 20 drops to
  // 17.
  const i8 w = EQUATION_WEIGHT(st, e) * weight_factor;
  for (i8 k = st.front; k <= st.window_top; ++k) {
    const i8 x = EQN_ORDER(2, k);
    if (x <= st.NDENSE || x == e) continue;
    if (st.graph.remove_value(x - st.NDENSE, e)) st.DEGREE(x) -= w;
  }
}

void W7KEAB(ERROR_HANDLER& eh, ORDERING_STATE& st, fvector<i8>& neighbours, fmatrix<i8>& EQN_ORDER, i8 target,
            i8 position, i8 weight, i8& n_candidates, std::span<i8, NEXT_PIVOTS_SIZE> next_pivots,
            bool structure_flag) {
  MIV_ROUTINE(eh, "W7KEAB");
  ORDER_GRAPH& g = st.graph;
  const i8 ND = st.NDENSE;
  n_candidates = 0;
  const i8 pivot = EQN_ORDER(2, position);
  if (position != target) {
    const i8 moved = EQN_ORDER(2, target);
    EQN_ORDER(2, position) = moved;
    EQN_ORDER(1, moved) = position;
    EQN_ORDER(2, target) = pivot;
  }
  EQN_ORDER(1, pivot) = target;
  const i8 d = st.DEGREE(pivot);
  // Such an equation, an empty row for instance, only takes its position; its list is not touched.
  if (d <= 1) return;
  st.DEGREE(pivot) = d - weight;

  // The neighbours still to be ordered, ascending.
  i8 n = 0, k = 0;
  const i8 head = pivot - ND;
  // Collects the pivot's live neighbours and lowers the degree of the sparse ones; dense ones are
  // collected with their degree unchanged. With NDENSE = 2, pivot 7 and list 1, 4, 7, 9 the result
  // is 1, 4, 9 with n = 3 and k = 2, the first sparse neighbour. A repeated number counts as out
  // of order too.
  const bool ascending = g.visit(head, [&](i8 E) {
    const i8 P = EQN_ORDER(1, E);
    if (P > st.window_top) return true;
    if (P > ND) {
      if (P < st.front || E == pivot) return true;
      st.DEGREE(E) -= weight;
    }
    if (n > 0 && E <= neighbours(n)) return false;
    neighbours(++n) = E;
    if (k == 0 && E > ND) k = n;
    return true;
  });
  if (!ascending) {
    EHT_ADD_MESSAGE(eh, {.message = "equation ordering aborted", .etype = ETYPE_INTERNAL});
    return;
  }
  if (k == 0) k = n;
  // The lower bound 1 matters when n is 0: k is then 0 and neighbours(0) would be read.
  for (i8 i = std::max<i8>(k, 1); i <= n; ++i) {
    const i8 E = neighbours(i);
    // With n = 20, a neighbour of degree 29 loses its cached score and one of degree 30 keeps it.
    if (E > ND && st.DEGREE(E) < n + 10) st.SCORE(E) = 0;
  }
  // The entries needed later are already copied into `neighbours`.
  g.release(head);

  // With no sparse neighbour, or just one, there is no merge and no candidate is returned.
  if (n == 0 || neighbours(n) <= ND || k == n) return;
  const i8 last = neighbours(n);
  // Needs at least four sparse neighbours. If all have the degree of the last one, the routine
  // returns with their lists unmerged and no candidates.
  if (n - k > 2 && st.DEGREE(last) > 500) {
    bool all_equal = true;
    for (i8 i = k; i < n; ++i) {
      if (st.DEGREE(neighbours(i)) == st.DEGREE(last)) {
        st.EQN_FLAG(neighbours(i)) = 0;
      } else {
        all_equal = false;
      }
    }
    if (all_equal) {
      st.EQN_FLAG(last) = 0;
      return;
    }
  }
  // The neighbours are marked once for all their merges, and lose the mark
  // on every way out.
  const bool marked = static_cast<i8>(st.MERGE_CODE.size()) == st.NEQ + 4;
  const W7KELL_MARKS marks{.codes = st.MERGE_CODE.data()};
  struct UNMARK {
    ORDERING_STATE& st;
    const fvector<i8>& x;
    i8 n;
    ~UNMARK() {
      // Clears just this bit; W7KELL_FLAGGED in the same byte belongs to SET_PLACED and must
      // survive.
      for (i8 i = 1; i <= n; ++i) st.MERGE_CODE[static_cast<std::size_t>(x(i))] &= ~W7KELL_INDEX;
    }
  } unmark{st, neighbours, marked ? n : 0};
  for (i8 i = 1; i <= unmark.n; ++i) st.MERGE_CODE[static_cast<std::size_t>(neighbours(i))] |= W7KELL_INDEX;
  for (i8 i = k; i <= n; ++i) {
    const i8 v = neighbours(i);
    st.EQN_FLAG(v) = 0;
    // A neighbour of such a degree keeps its list as it is, without the new couplings.
    if (st.DEGREE(v) >= n + 5000) continue;
    if (i < n) g.prefetch_list(neighbours(i + 1) - ND);
    W7KELL(eh, {.lists = g,
                .x = neighbours,
                .count = n,
                .list = v - ND,
                .total = st.DEGREE(v),
                .flags = st.PLACED,
                .weights = st.SUPER_SIZE,
                .marks = marked ? &marks : nullptr});
    if (eh.terminate) return;
  }
  const i8 dp = st.DEGREE(pivot);
  i8 t = dp;
  if (!structure_flag) {
    // The tolerance is one percent but at most one, cut to an integer: dp = 50 gives 50, dp = 200
    // gives 201.
    const float lo = static_cast<float>(dp) + 1.0f, hi = 1.01f * static_cast<float>(dp);
    t = static_cast<i8>(std::min(lo, hi));
  }
  if (n > 1) {
    for (i8 i = n; i >= 2; --i) {
      const i8 e = neighbours(i);
      if (e <= ND) break;
      st.EQN_FLAG(e) = 0;
      // A lower degree starts the candidate list afresh, and t never sinks below dp. With dp = 200
      // and degrees 201, 200, 200 in scan order, the first is dropped and the last two remain.
      // Ties beyond NEXT_PIVOTS_SIZE are left out.
      if (st.DEGREE(e) < t) {
        t = std::max(st.DEGREE(e), dp);
        next_pivots[0] = e;
        n_candidates = 1;
      } else if (st.DEGREE(e) == t && n_candidates < static_cast<i8>(NEXT_PIVOTS_SIZE)) {
        next_pivots[static_cast<std::size_t>(n_candidates++)] = e;
      }
    }
  }
  if (n_candidates > 0) {
    // The candidates' whole weight comes off every neighbour here, the candidates included, before
    // they are eliminated: weights 1 and 3 lower each degree by 4.
    i8 W = 0;
    for (i8 c = 0; c < n_candidates; ++c) W += EQUATION_WEIGHT(st, next_pivots[static_cast<std::size_t>(c)]);
    for (i8 i = 1; i <= n; ++i) st.DEGREE(neighbours(i)) -= W;
  }
}

void ORDER_DESIGNATED_BLOCK(ERROR_HANDLER& eh, ORDERING_STATE& st, fvector<i8>& neighbours, fmatrix<i8>& EQN_ORDER,
                            i8& b, i8 digit, i8& n_candidates, std::span<i8, NEXT_PIVOTS_SIZE> next_pivots,
                            i8 start, i8 E, i8 F, bool structure_flag, DESIGNATED_BLOCK_ORDER& out) {
  MIV_ROUTINE(eh, "ORDER_DESIGNATED_BLOCK");
  out = {.m = std::min(E, F), .first = start + 1, .last = start + E * F, .f_below_e = F < E,
         .designated_mode = false};
  if (E * F < 1) return;
  const bool f_below_e = F < E;
  const i8 levels = std::max(E, F), m = std::min(E, F);
  // Equation k of the line of level l (k = 1 ... m), and the level of an equation.
  const auto line_eq = [&](i8 l, i8 k) { return f_below_e ? start + (l - 1) * F + k : start + (k - 1) * F + l; };
  const auto level_of = [&](i8 e) { return f_below_e ? (e - start - 1) / F + 1 : (e - start - 1) % F + 1; };
  const auto active = [&](i8 e) {
    const i8 p = EQN_ORDER(1, e);
    return p >= st.front && p <= b;
  };
  // The pivot lands at b, so b drops and the other two markers are held at or below it.
  // n_candidates keeps the result of the latest elimination only.
  const auto eliminate = [&](i8 e) {
    i8 nc = 0;
    W7KEAB(eh, st, neighbours, EQN_ORDER, b, EQN_ORDER(1, e), 1, nc, next_pivots, structure_flag);
    n_candidates = nc;
    --b;
    st.window_top = std::min(st.window_top, b);
    st.top_free = std::min(st.top_free, b);
  };
  const auto eliminate_line = [&](i8 l) {
    for (i8 k = m; k >= 1; --k) {
      const i8 e = line_eq(l, k);
      // Tested anew for each equation, since some of the line may lie in front of the window or
      // above b.
      if (!active(e)) continue;
      eliminate(e);
      if (eh.terminate) return;
    }
  };

  if (digit == 4) {
    i8 previous = st.NEQ;
    while (true) {
      i8 pick = 0, smallest = 0;
      for (i8 e = out.first; e <= out.last; ++e) {
        if (!active(e)) continue;
        // Takes the first active equation no heavier than the last pick, not the lightest. After a
        // pick of degree 6, degrees 8, 5, 4 give 5; degrees 9, 7, 8 give the minimum, 7. The
        // picked equation is active, so each round eliminates at least one.
        if (st.DEGREE(e) <= previous) {
          pick = e;
          break;
        }
        if (smallest == 0 || st.DEGREE(e) < st.DEGREE(smallest)) smallest = e;
      }
      if (pick == 0) pick = smallest;
      if (pick == 0) return;
      previous = st.DEGREE(pick);
      eliminate_line(level_of(pick));
      if (eh.terminate) return;
    }
  } else if (digit == 1 || digit == 2) {
    std::vector<i8> sums;
    if (!try_allocate_elements(sums, levels + 1)) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = levels});
      return;
    }
    i8 lowest = b;
    for (i8 e = out.first; e <= out.last; ++e) {
      const i8 p = EQN_ORDER(1, e);
      lowest = std::min(lowest, p);
      // The sums are taken once, before any elimination, and do not follow later changes of
      // DEGREE. Index 0 stays unused.
      if (active(e)) sums[static_cast<std::size_t>(level_of(e))] += st.DEGREE(e);
    }
    std::vector<i8> bounds(sums.begin() + 1, sums.end());
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    // Each distinct sum is one pass, smallest first; within a pass the level met at the highest
    // position goes first.
    for (const i8 bound : bounds) {
      for (i8 p = b; p >= lowest; --p) {
        if (p > b) continue;
        const i8 e = EQN_ORDER(2, p);
        if (e < out.first || e > out.last || !active(e)) continue;
        const i8 l = level_of(e);
        // Lets through lower sums too, so a level passed over in an earlier pass can still be
        // taken in this one.
        if (sums[static_cast<std::size_t>(l)] > bound) continue;
        eliminate_line(l);
        if (eh.terminate) return;
        sums[static_cast<std::size_t>(l)] = 0;
      }
    }
  } else if (digit == 3) {
    for (i8 l = levels; l >= 1; --l) {
      eliminate_line(l);
      if (eh.terminate) return;
    }
  } else if (digit == 5) {
    // Eliminates nothing here; only the flag is handed back to the caller.
    out.designated_mode = true;
  }
}

}  // namespace miv
