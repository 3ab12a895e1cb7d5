// R-inverse residuals and projection diagonals: W7KRIE, W7KRIE_UNI, W7KRIE_MULT

#include "engine/outliers/r_inverse_residuals.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/text/value_to_text.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {

namespace {

// The positions a vector over the positions reaches during its elimination,
// handed out highest first; each position once while it is marked.
class REACHED_POSITIONS {
 public:
  // marks must outlive this object, have an element for every position touched, and start at zero;
  // a mark is 1 exactly while its position is in the heap.
  explicit REACHED_POSITIONS(std::vector<char>& marks) : marks_(marks) {}
  void touch(i8 p) {
    char& m = marks_[static_cast<std::size_t>(p)];
    if (m != 0) return;
    m = 1;
    heap_.push_back(p);
    // A max-heap: touching 3, 9, 3, 5 hands out 9, 5, 3.
    std::push_heap(heap_.begin(), heap_.end());
  }
  bool empty() const { return heap_.empty(); }
  i8 pop() {
    std::pop_heap(heap_.begin(), heap_.end());
    const i8 p = heap_.back();
    heap_.pop_back();
    marks_[static_cast<std::size_t>(p)] = 0;
    return p;
  }
  // Forgets every position still held (their marks cleared).
  void clear() {
    for (const i8 p : heap_) marks_[static_cast<std::size_t>(p)] = 0;
    heap_.clear();
  }
  void reserve(std::size_t n) { heap_.reserve(n); }

 private:
  std::vector<char>& marks_;
  std::vector<i8> heap_;
};

}  // namespace

void W7KRIE(ERROR_HANDLER& eh, const W7KRIE_ARGS& x) {
  MIV_ROUTINE(eh, "W7KRIE");
  if (x.multivariate <= 0) {
    W7KRIE_UNI(eh, x);
  } else {
    W7KRIE_MULT(eh, x);
  }
}

void W7KRIE_UNI(ERROR_HANDLER& eh, const W7KRIE_ARGS& x) {
  MIV_ROUTINE(eh, "W7KRIE_UNI");
  const ABSORBED_EQUATIONS& q = x.equations;
  const i8 NEQ = q.NEQ;
  i8 largest = 0;
  for (i8 s = 1; s <= x.NSECT; ++s) largest = std::max(largest, x.NRSECT(1, s));
  const i8 size = std::max(largest, NEQ);
  std::vector<wp> r, xv;
  std::vector<i8> cols, pos;
  std::vector<wp> work_row;
  std::vector<char> marks;
  if (!try_allocate_elements(r, largest + 1) || !try_allocate_elements(cols, largest + 1) ||
      !try_allocate_elements(work_row, largest + 1) || !try_allocate_elements(xv, NEQ + 1) ||
      !try_allocate_elements(pos, NEQ + 1) || !try_allocate_elements(marks, NEQ + 1)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = size});
    return;
  }
  r.resize(static_cast<std::size_t>(largest + 1), 0.0);
  cols.resize(static_cast<std::size_t>(largest + 1), 0);
  work_row.resize(static_cast<std::size_t>(largest + 1), 0.0);
  xv.assign(static_cast<std::size_t>(NEQ + 1), 0.0);
  pos.assign(static_cast<std::size_t>(NEQ + 1), 0);
  marks.assign(static_cast<std::size_t>(NEQ + 1), 0);
  for (i8 j = 1; j <= NEQ; ++j) {
    const i8 e = q.MME_ORDER(2, j);
    // Inverse of row 2 of MME_ORDER: equation 7 at position 3 gives pos[7] = 3. An equation
    // without a position keeps 0 and is passed over in accumulate.
    if (e >= 1 && e <= NEQ) pos[static_cast<std::size_t>(e)] = j;
  }
  REACHED_POSITIONS reach(marks);
  reach.reserve(64);
  const fvector<wp>& coef = x.design.coef;
  const fvector<i8>& eqn = x.design.eqn;
  const i8 row_end = coef.lbound() + coef.size() - 1;
  const SPARSE_MTX_LLIST& F = q.factor;

  // Adds z r(p) at the position of every design entry (e, z) of record rec
  // whose equation has a positive status.
  const auto accumulate = [&](i8 rec, wp rp) {
    const i8 first = x.design.record_row(rec) + 1;
    // A record ends where the equation numbers stop rising: 1, 4, 9, 1 gives the entries for 4 and
    // 9. The first entry only starts the comparison and is not added.
    for (i8 k = first + 1; k <= row_end && eqn(k) > eqn(k - 1); ++k) {
      const i8 e = eqn(k);
      if (e < 1 || e > NEQ || q.MME_ORDER(1, e) <= 0) continue;
      const i8 u = pos[static_cast<std::size_t>(e)];
      if (u < 1) continue;
      xv[static_cast<std::size_t>(u)] += coef(k) * rp;
      // Position 1 is summed but not queued, since the elimination ends at position 2.
      if (u >= 2) reach.touch(u);
    }
  };

  // Eliminates the gathered vector from the highest reached position down
  // to position 2, taking a V(U) d(U) V(U) off p at every position.
  const auto eliminate = [&](wp& p, wp a) {
    i8 dense_top = 0;
    while (!reach.empty()) {
      const i8 U = reach.pop();
      // Positions come highest first, so once one lies in the dense block the rest do too. The
      // loop from dense_top visits them all, and clearing the heap resets the marks for the next
      // record.
      if (U <= q.NDENSE) {
        dense_top = U;
        reach.clear();
        break;
      }
      const wp V = xv[static_cast<std::size_t>(U)];
      // Each element is zeroed as it is used, because xv must be all zero again before the next
      // record is gathered.
      xv[static_cast<std::size_t>(U)] = 0.0;
      if (V == 0.0) continue;
      // With a = 2, V = 3 and a reciprocal pivot of 0.5, W = 1.5 and p falls by 9.
      const wp W = q.PIVOTS(U) * V;
      p -= a * V * W;
      const i8 head = q.FACTOR_START(U);
      if (F.IX(1, head) == 0) continue;
      // Leaves out the diagonal cell and the head: with FACTOR_START(U - 1) = 20 and
      // FACTOR_START(U) = 25 the loop takes cells 24, 23 and 22.
      const i8 last = q.FACTOR_START(U - 1) + 2;
      for (i8 c = head - 1; c >= last; --c) {
        const i8 col = F.IX(1, c);
        xv[static_cast<std::size_t>(col)] -= F.X(c) * W;
        if (col >= 2) reach.touch(col);
      }
    }
    // The dense part: every position below the highest one reached.
    for (i8 U = dense_top; U >= 2; --U) {
      const wp V = xv[static_cast<std::size_t>(U)];
      xv[static_cast<std::size_t>(U)] = 0.0;
      if (V == 0.0) continue;
      const wp W = q.PIVOTS(U) * V;
      p -= a * V * W;
      // Number of elements stored before row U: for U = 4 this is 6, so the row holds elements 7
      // to 10 and its pivot is element 10.
      const i8 row = U * (U - 1) / 2;
      for (i8 j = 2; j < U; ++j) xv[static_cast<std::size_t>(j)] -= q.dense(row + j) * W;
    }
    xv[1] = 0.0;
  };

  i8 offset = 0;
  for (i8 s = 1; s <= x.NSECT; ++s) {
    const i8 L = x.NRSECT(1, s);
    const i8 g = x.NRSECT(2, s);
    const wp gamma = g >= 1 && g <= x.GAMMAS.size() ? x.GAMMAS(g) : 1.0;
    // v goes to W7KXXR and a scales the correction in eliminate, so the two are chosen together.
    // For sigma2 = 4 and gamma = 0.5, several sections give v = 2 and a = 4, a single section v =
    // 0.5 and a = 1; a single section with gamma = 1 gives 4 and 4.
    wp v = gamma, a = 1.0;
    if (x.NSECT > 1) {
      v = gamma * x.sigma2;
      a = x.sigma2;
    } else if (gamma == 1.0) {
      v = x.sigma2;
      a = x.sigma2;
    }
    const STRUCTURE_PRODUCT product{.STRUC = x.STRUC,
                                    .r = x.NRSECT(3, s),
                                    .G = x.G,
                                    .structure_descriptors = x.structure_descriptors,
                                    .parameter_descriptors = x.parameter_descriptors,
                                    .links = x.links,
                                    .known = x.known,
                                    .work = x.work};
    for (i8 N = 1; N <= L; ++N) {
      const i8 i = offset + N;
      SPARSE_ROW row{std::span<wp>(r.data(), static_cast<std::size_t>(L)),
                     std::span<i8>(cols.data(), static_cast<std::size_t>(L + 1))};
      W7KXXR(eh, N, product, row, v, 0, 0, 0, 0, work_row);
      if (eh.terminate) return;
      wp rinv_e = 0.0;
      for (i8 k = 0; k < row.count; ++k) {
        // cols lists the columns in use, but r is indexed by the column itself, not by k. p counts
        // within the section: offset 100 and p = 3 is record 103.
        const i8 p = cols[static_cast<std::size_t>(k)];
        const wp rp = r[static_cast<std::size_t>(p - 1)];
        rinv_e += x.table(offset + p, 1) * rp;
        accumulate(offset + p, rp);
      }
      x.table(i, 2) = rinv_e;
      wp diagonal = r[static_cast<std::size_t>(N - 1)];
      // Must follow the whole loop above: the elimination needs the complete gathered vector, and
      // it leaves xv zero and the heap empty for the next record.
      eliminate(diagonal, a);
      x.table(i, 3) = diagonal;
    }
    offset += L;
  }
}

void W7KRIE_MULT(ERROR_HANDLER& eh, const W7KRIE_ARGS& x) {
  MIV_ROUTINE(eh, "W7KRIE_MULT");
  for (i8 s = 1; s <= x.NSECT; ++s) {
    const i8 k = x.NRSECT(3, s);
    const i8 t = x.STRUC(3, k);
    if (t < 0) {
      i8 target = 0;
      // An identifier that does not resolve gets order 0 and so fails the test below, as a block
      // order of 1 does.
      const i8 thrlev = AMTXS_RESOLVE_ID(x.known, -t, target) != 0 ? AMTX_BLOCK_ORDER(x.known.entry(target)) : 0;
      if (thrlev < 2) {
        EHT_ADD_MESSAGE(eh, {.message = "unexpected value for thrlev: " + INTEGER_I8B_TO_STRING(thrlev),
                             .etype = ETYPE_INTERNAL,
                             .iv = k + 8000});
        return;
      }
    } else if (t > 0) {
      const char* text = k <= 5    ? "Correlation structure is not positive definite"
                         : k <= 25 ? "Variance structure is not positive definite"
                                   : "Failed absorbing C matrix";
      EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_ERROR, .terminate = true, .iv = k + 1000});
      return;
    }
    // Tested after the section's structure, so a structure error in the same section is reported
    // first.
    if (x.NCELL > 0) {
      EHT_ADD_MESSAGE(eh, {.message = "Code not implemented if NCELL /= 0",
                           .etype = ETYPE_INTERNAL,
                           .routine = "W7KRIE_MULT"});
      return;
    }
  }
}

}  // namespace miv
