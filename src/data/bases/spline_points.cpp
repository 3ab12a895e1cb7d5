// Holds INDEX_SORT_REAL, INDEX_SORT_POINTS, SIZE_SPLINE_WORK_ARRAY, APPEND_PREDICTION_POINTS,
//   SPLINE (declared in data/bases/spline_points.hpp).

#include "data/bases/spline_points.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/fileio/unit_formatted.hpp"
#include "core/fileio/units.hpp"
#include "core/text/value_to_text.hpp"
#include "data/bases/polynomial_bases.hpp"
#include "data/bases/spline_basis.hpp"
#include "numeric/sorting/index_sort.hpp"
#include "run/job_files_open.hpp"

namespace miv {

namespace {

// SPLINE compares these with inter[0]. KIND_FAC ends with the points themselves, the other three
// go on to a column builder.
constexpr i8 KIND_SPL = -3, KIND_FAC = -5, KIND_POL = -7, KIND_LEG = -13;
// An absolute distance, not scaled to the data: two coordinates this close count as equal, and the
// lower bound q in SPLINE is moved up by it past a point just placed.
constexpr wp TIE = 1e-10;

std::size_t zu(i8 i) { return static_cast<std::size_t>(i); }

// A total order of reals for the sorts: values that are not numbers last.
bool before(wp a, wp b) {
  // std::sort needs a strict weak ordering, which a plain a < b does not give once a NaN is
  // present. Here two NaNs are equivalent and a NaN follows any number.
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// The values of a known matrix, empty for an id that names none.
std::span<const wp> known_values(const AINV_MTXS* known, i8 id, i8 count) {
  // The result is a view into the store, not a copy, and may be shorter than count. Callers take
  // an empty view as "no points", so an id that does not resolve passes without a message here.
  if (known == nullptr || id < 1 || count < 1) return {};
  i8 target = 0;
  if (AMTXS_RESOLVE_ID(*known, id, target) == 0 || target < 1) return {};
  const AINV_MTX& m = known->entry(target);
  if (!m.AINV.allocated()) return {};
  return std::span<const wp>(m.AINV.data(), zu(std::min(count, m.AINV.size())));
}

// The internal error of a basis array too small for what is written.
void overflow(ERROR_HANDLER& eh) {
  EHT_ADD_MESSAGE(eh, {.message = "memory overflow calculating design matrix for spline", .etype = ETYPE_INTERNAL,
                       .terminate = true});
}

// Allocation of a work vector of n elements, or the failure with its number.
template <class T>
bool take(ERROR_HANDLER& eh, std::vector<T>& v, i8 n, i8 number) {
  // A failure is recorded with n and with `number`, which tells the work vectors apart in the
  // message. The caller has to return on false, since v then lacks the n elements it is about to
  // index.
  if (try_allocate_elements(v, n)) return true;
  EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n, .id = static_cast<i4>(number)});
  return false;
}

// The design points of one term while they are formed.
class POINTS {
 public:
  POINTS(ERROR_HANDLER& eh, std::span<wp> B) : eh_(eh), B_(B) {}
  // Writes B(i); false (with the overflow error) when i lies outside B.
  bool put(i8 i, wp v) {
    if (i < 1 || i > static_cast<i8>(B_.size())) {
      overflow(eh_);
      return false;
    }
    B_[zu(i - 1)] = v;
    return true;
  }
  wp get(i8 i) const { return i >= 1 && i <= static_cast<i8>(B_.size()) ? B_[zu(i - 1)] : 0.0; }

 private:
  // Both members refer to the caller's objects. The array has to have its final size before a
  // POINTS is built on it, because a later reallocation would leave B_ pointing at released
  // storage.
  ERROR_HANDLER& eh_;
  std::span<wp> B_;
};

}  // namespace

void INDEX_SORT_REAL(i8 m, std::span<const wp> v, std::span<i8> I) {
  if (m < 1) return;
  for (i8 i = 1; i <= m; ++i) I[zu(i - 1)] = i;
  std::sort(I.begin(), I.begin() + m, [&](i8 a, i8 b) { return before(v[zu(a - 1)], v[zu(b - 1)]); });
}

void INDEX_SORT_POINTS(i8 m, std::span<const wp> x, std::span<const wp> y, std::span<i8> I) {
  if (m < 1) return;
  for (i8 i = 1; i <= m; ++i) I[zu(i - 1)] = i;
  // y is the major key and x decides where neither y precedes the other. The comparison is exact,
  // without TIE, because a tolerance would make equality non-transitive and break std::sort.
  std::sort(I.begin(), I.begin() + m, [&](i8 a, i8 b) {
    const wp ya = y[zu(a - 1)], yb = y[zu(b - 1)];
    if (before(ya, yb)) return true;
    if (before(yb, ya)) return false;
    return before(x[zu(a - 1)], x[zu(b - 1)]);
  });
}

void APPEND_PREDICTION_POINTS(std::span<const wp> x, std::span<const wp> y, i8& M,
                              std::vector<std::pair<wp, wp>>& points) {
  const i8 na = static_cast<i8>(x.size()), nb = static_cast<i8>(y.size());
  // M is changed for the caller too. Left at 0, two lists of 40 values become 40 pairs, while two
  // lists of 30 stay a grid of 900 points. Pairs asked for with unequal lengths fall back to the
  // grid as M = 2.
  if (M == 0 && na == nb && na > 30) M = 1;
  if (M == 1 && na != nb) M = 2;
  // Points already in the vector keep their places: the insertion below starts after this position
  // and does not move anything in front of it.
  const std::size_t from = points.size();
  if (M == 1) {
    for (i8 i = 0; i < na; ++i) points.emplace_back(x[zu(i)], y[zu(i)]);
  } else {
    // y runs in the outer loop, so increasing input lists give a grid that is already in y, then x
    // order and the insertion has nothing to move.
    for (i8 i = 0; i < nb; ++i)
      for (i8 j = 0; j < na; ++j) points.emplace_back(x[zu(j)], y[zu(i)]);
  }
  // By y, then x, within the tolerance: straight insertion, begun only where
  // a y falls below the one before it.
  for (std::size_t k = from + 1; k < points.size(); ++k) {
    if (!(points[k].second < points[k - 1].second - TIE)) continue;
    const std::pair<wp, wp> v = points[k];
    std::size_t j = k;
    while (j > from && (v.second < points[j - 1].second - TIE ||
                        (std::abs(v.second - points[j - 1].second) <= TIE && v.first < points[j - 1].first))) {
      points[j] = points[j - 1];
      --j;
    }
    points[j] = v;
  }
}

// Computes the length from the counts asked for, before any record has been read, so it has to
// allow for points that may later merge. M is taken by value: the choice between pairs and grid is
// worked out here but not handed back.
i8 SIZE_SPLINE_WORK_ARRAY(ERROR_HANDLER& eh, const SPLINE_ARGS& a, i8 kind, i8 d, i8 inter4, i8 M,
                          fvector<wp>& B) {
  const std::array<wp, 7>& R = a.options.R;
  // Limits an entry of R to the range 0 ... n while it is still real, then converts it. With n =
  // 120, an entry of 5000 counts as 120 points, since a data point needs at least one record.
  const auto capped = [&](wp r) { return static_cast<i8>(std::min<wp>(static_cast<wp>(a.n), std::max(r, 0.0))); };
  const i8 pa = a.x_inter[3], pb = a.y_inter[3];
  const i8 G = a.options.G;
  i8 size = 0;
  if (kind == KIND_FAC) {
    if (d == 2) {
      // e is the number of prediction points and has to follow the same rule as
      // APPEND_PREDICTION_POINTS. With n = 100, M = 0 and two lists of 20, e = 400 and size = 2 *
      // 500 + 2 = 1002, two cells per point. Two lists of 40 pair up, so e = 40 and size = 282.
      i8 e = 0;
      if (M >= 0 && a.x_inter[1] >= 1 && a.y_inter[1] >= 1)
        e = pa == pb && (M == 1 || (M == 0 && pa > 30)) ? pa : pa * pb;
      size = 2 * (a.n + std::max<i8>(e, 0)) + 2;
    } else {
      // One value per point: at most a point per record (or the -c points
      // given without records), the knot and prediction points and the
      // point placed below the data.
      size = std::max<i8>(a.n, 0) + std::max<i8>(-a.c, 0) + std::max<i8>(inter4, 0) + std::max<i8>(pa, 0) + 2;
    }
  } else if (kind == KIND_SPL) {
    // Without a usable knot count every data point may become a knot.
    const i8 r = inter4 >= 3 ? inter4 : a.options.K0 >= 3 ? a.options.K0 : capped(R[2]) + 2;
    // A design point takes r - 1 cells, one for its value and r - 2 for its basis row; the last
    // term is room for Z, Q'Q and the diagonals. With r = 5, 50 data points, pa = 0 and G = 0 this
    // is 53 * 4 + 3 * 29 / 2 = 212 + 43 = 255, the division being integer.
    size = (r + capped(R[2]) + pa + G - 2) * (r - 1) + (r - 2) * (3 * r + 14) / 2;
  } else {
    const i8 r = std::abs(inter4);
    size = (r + capped(R[6]) + pa + G + 1) * (r + 5);
  }
  // B(1) and B(2) have to exist whatever the counts, as SPLINE writes both when all points are
  // equal.
  size = std::max<i8>(size, 2);
  REALLOCATE_REAL_WP_1D(eh, B, {.new_size = size, .fill = 0.0});
  return size;
}

// Reads the coordinates, sorts them, merges close ones and writes the points in increasing order
// to the front of Bv, where the column builders expect them. point_index maps a record, in
// visiting order, to its point, with 0 for a missing one; D lists the points that hold data, as
// opposed to knots, grid or prediction points. point_index needs n entries and inter four. On
// return after an error nc and np may hold partial results.
void SPLINE(ERROR_HANDLER& eh, const SPLINE_ARGS& a, i8 d, std::span<i8> point_index, fvector<wp>& Bv, i8& nc,
            i8& np, std::span<i8> inter, i8& M) {
  MIV_ROUTINE(eh, "SPLINE");
  const i8 kind = inter[0], n = std::max<i8>(a.n, 0);
  nc = 0;
  np = 0;
  // 1. The basis array and the work vectors.
  SIZE_SPLINE_WORK_ARRAY(eh, a, kind, d, inter[3], M, Bv);
  if (eh.terminate) return;
  POINTS B(eh, Bv.span());
  std::vector<i8> order, D;
  // At most n data groups can arise from n records, or -c points when no record is read, so D is
  // sized for the larger.
  if (!take(eh, order, n, 1) || !take(eh, D, std::max(n, -a.c), 1)) return;
  std::vector<wp> px, py;
  if (!take(eh, px, n, 2) || (d == 2 && !take(eh, py, n, 2))) return;
  i8 nd = 0;
  const std::string name = trim(a.name);

  wp t = 0.5, s = 1.0;
  i8 merged_values = 0;  // distinct values that share a point with another
  if (a.c <= 0) {
    // 2. The points 1 ... -c, one per visit, no record read.
    np = -a.c;
    for (i8 i = 1; i <= np; ++i) {
      if (!B.put(i, static_cast<wp>(i))) return;
      // -c may exceed the number of records; the points beyond n exist in B but have no entry in
      // point_index.
      if (i <= n) point_index[zu(i - 1)] = i;
      D[zu(nd++)] = i;
    }
    // The points 1 ... np span np - 1, so np = 10 gives s = 9 / 9 = 1. A single point has no range
    // to divide by and takes 1.
    s = a.options.s0 > 0.0 ? a.options.s0 : np > 1 ? 9.0 / static_cast<wp>(np - 1) : 1.0;
  } else {
    // 3. The coordinates of the records, visited from the last.
    std::vector<wp> record;
    if (!take(eh, record, std::max<i8>(a.record_length, 1), 2)) return;
    const i8 yc = d == 2 ? inter[3] : 0;
    for (i8 i = 1; i <= n; ++i) {
      // i = 1 reads record n, so px, py and point_index are all indexed by visiting order:
      // position i belongs to record n + 1 - i. Code that uses point_index has to count the same
      // way.
      DST_READ_ROW(*a.store, eh, DST_TABLE{}, record, n + 1 - i, 0, DST_TABLE{}, 0, a.record_length);
      if (eh.terminate) return;
      // A column number outside the record yields the missing value, so a term with a bad column
      // ends in the "unable to form" error below instead of reading past the record.
      const auto field = [&](i8 c) { return c >= 1 && c <= a.record_length ? record[zu(c - 1)] : MISSING_VALUE; };
      px[zu(i - 1)] = field(a.c);
      if (d == 2) py[zu(i - 1)] = field(yc);
      point_index[zu(i - 1)] = 0;
    }
    const auto is_present = [&](i8 i) {
      return px[zu(i - 1)] != MISSING_VALUE && (d == 1 || py[zu(i - 1)] != MISSING_VALUE);
    };
    const auto X = [&](i8 i) { return px[zu(i - 1)]; };
    // With one coordinate Y is X, so y1 and yn are the ends of the data and yn - y1 below is the
    // data range without a separate case.
    const auto Y = [&](i8 i) { return d == 2 ? py[zu(i - 1)] : px[zu(i - 1)]; };
    // 4. The sort.
    if (d == 2)
      INDEX_SORT_POINTS(n, px, py, order);
    else
      INDEX_SORT_REAL(n, px, order);
    // 5. The first and the last present point in sorted order.
    i8 first = 0, last = 0;
    // Missing records are sorted along with the rest by the number that marks them and can sit
    // anywhere in the order. The loops over `order` below therefore test is_present again even
    // between first and last.
    for (i8 k = 1; k <= n; ++k)
      if (is_present(order[zu(k - 1)])) {
        if (first == 0) first = k;
        last = k;
      }
    if (first == 0) {
      EHT_ADD_MESSAGE(eh, {.message = "unable to form the spline for " + name, .etype = ETYPE_ERROR,
                           .terminate = true});
      return;
    }
    const i8 v1 = order[zu(first - 1)], vn = order[zu(last - 1)];
    const wp x1 = X(v1), y1 = Y(v1), xn = X(vn), yn = Y(vn);
    // 6. All points equal: one point that holds every record.
    np = 1;
    // With two coordinates x1 may exceed xn, but if all y are equal the sort has ordered x, so the
    // two tests together hold only when the points coincide. This returns before any column is
    // built, with nc = 0 and np = 1.
    if (!(x1 < xn) && !(y1 < yn)) {
      if (!B.put(1, x1) || !B.put(2, d == 2 ? y1 : 0.0)) return;
      for (i8 i = 1; i <= n; ++i)
        if (is_present(i)) point_index[zu(i - 1)] = 1;
      inter[3] = 1;
      return;
    }
    s = a.options.s0 > 0.0 ? a.options.s0 : 9.0 / (xn - y1);
    const bool grid = kind != KIND_FAC && a.options.G >= 2;
    const wp delta = kind == KIND_FAC ? xn - x1 : grid ? (xn - x1) / static_cast<wp>(a.options.G - 1) : 0.0;
    const wp Rk = a.options.R[zu(kind == KIND_SPL ? 2 : kind == KIND_FAC ? 4 : 6)];
    // t sets how close values must be to merge: a range of 100 with Rk = 1000 gives 0.05, while a
    // range of 10000 would give 5 and is held at 0.5.
    t = std::min((yn - y1) * 0.5 / Rk, 0.5);
    // t is 0 when two-coordinate data lie on one line of constant y. The x tolerance then falls
    // back to 0.001, as a zero width would merge next to nothing.
    const wp w = t == 0.0 ? 0.001 : t;

    if (d == 2) {
      // 7. Two coordinates: prediction points, then groups of equal y and
      // close x.
      const std::span<const wp> pxv = known_values(a.known, a.x_inter[1], a.x_inter[3]);
      const std::span<const wp> pyv = known_values(a.known, a.y_inter[1], a.y_inter[3]);
      std::vector<std::pair<wp, wp>> pp;  // (x, y)
      const bool both = !pxv.empty() && !pyv.empty();
      // pp stays empty in this case, so the points are formed from the data alone; the notice
      // appears only when printing is on.
      if (both && M == -1) {
        if (a.print) {
          UNIT_WRITE(UNIT_LISTING, "");
          UNIT_WRITE(UNIT_LISTING, " Notice: Although !PVALS was set, !GKRIGE was not set and this is not a");
          for (const char* text : {"FINAL run. & &Therefore the PVALS points are being ignored in & &this run.",
                                   "Rerun the job with the FINAL & &flag set or explicitly set !GKRIGE",
                                   "to have them included. Including them may seriously increase",
                                   "iteration time when modeling spatial dependence."})
            UNIT_WRITE(UNIT_LISTING, std::string(9, ' ') + text);
        }
      } else if (both && M >= 0) {
        APPEND_PREDICTION_POINTS(pxv, pyv, M, pp);
      }
      std::size_t next_pp = 0;
      i8 p = 0;
      // Places the prediction points that precede (x0, y0) in y, then x order, and drops those
      // that coincide with it within TIE. For data at (2, 5) the points (1, 5), (2, 5) and (3, 5)
      // are placed, dropped and held back for a later call. next_pp and p carry over between
      // calls, so data have to come in sorted order. False means B was too small.
      const auto place_pp = [&](wp x0, wp y0) {
        while (next_pp < pp.size()) {
          const auto [x, y] = pp[next_pp];
          if (y > y0 + TIE) break;
          if (y < y0 - TIE || x < x0 - TIE) {
            ++p;
            if (!B.put(2 * p - 1, x) || !B.put(2 * p, y)) return false;
          } else if (!(std::abs(y - y0) <= TIE && x <= x0 + TIE)) {
            break;
          }
          ++next_pp;
        }
        return true;
      };
      for (i8 k = first; k <= n;) {
        const i8 v0 = order[zu(k - 1)];
        if (!is_present(v0)) {
          ++k;
          continue;
        }
        const wp x0 = X(v0), y0 = Y(v0);
        if (!place_pp(x0, y0)) return;
        ++p;
        // The group's first point is a member whatever its values.
        point_index[zu(v0 - 1)] = p;
        // Closeness is measured from the group's first point, not from the running mean, so a
        // chain of near values cannot stretch a group. With w = 0.05 and one y, x = 1.00 and 1.04
        // share a point and 1.08 starts the next.
        wp sx = x0, sy = y0;
        i8 members = 1;
        for (++k; k <= n; ++k) {
          const i8 v = order[zu(k - 1)];
          if (!is_present(v)) continue;
          if (!(Y(v) < y0 + TIE && std::abs(X(v) - (x0 + TIE)) <= w)) break;
          point_index[zu(v - 1)] = p;
          sx += X(v);
          sy += Y(v);
          ++members;
        }
        // Point p occupies B(2p - 1) for x and B(2p) for y, each the mean over the records of the
        // group.
        if (!B.put(2 * p - 1, sx / static_cast<wp>(members)) || !B.put(2 * p, sy / static_cast<wp>(members))) return;
        D[zu(nd++)] = p;
      }
      // A position beyond the last data point makes the same routine place prediction points that
      // are still waiting.
      if (!place_pp(xn + 10.0, yn + 10.0)) return;
      np = p;
    } else {
      // 8. One coordinate: knot points and prediction points join the data.
      i8 knot_id = inter[1];
      std::vector<wp> knots, preds;
      if (knot_id >= 1) {
        if (a.known == nullptr || knot_id > a.known->size()) {
          EHT_ADD_MESSAGE(eh, {.message = "invalid P_SLINE, P_SLINE = " + INTEGER_I8B_TO_STRING(knot_id) +
                                          ", SIZE(AMTXS%M) = " + INTEGER_I8B_TO_STRING(a.known ? a.known->size() : 0),
                               .etype = ETYPE_INTERNAL, .terminate = true});
          return;
        }
        // For one coordinate inter[3] is the number of knots asked for; it limits how many values
        // are taken from the matrix.
        const std::span<const wp> k = known_values(a.known, knot_id, inter[3]);
        knots.assign(k.begin(), k.end());
      }
      if (a.x_inter[0] == 1 && a.x_inter[1] >= 1) {
        if (a.known == nullptr || a.x_inter[1] > a.known->size()) {
          EHT_ADD_MESSAGE(eh, {.message = "invalid P_PVAL, P_PVAL = " + INTEGER_I8B_TO_STRING(a.x_inter[1]) +
                                          ", SIZE(AMTXS%M) = " + INTEGER_I8B_TO_STRING(a.known ? a.known->size() : 0),
                               .etype = ETYPE_INTERNAL, .terminate = true});
          return;
        }
        const std::span<const wp> v = known_values(a.known, a.x_inter[1], a.x_inter[3]);
        preds.assign(v.begin(), v.end());
      }
      // The values were copied so that they can be sorted without touching the store. The walk
      // below moves ik and ip forward and relies on increasing order.
      std::sort(knots.begin(), knots.end(), before);
      std::sort(preds.begin(), preds.end(), before);
      std::size_t ik = 0, ip = 0;
      i8 p = 0;
      const auto add_point = [&](wp v) {
        ++p;
        return B.put(p, v);
      };
      wp v0 = x1;
      if (!knots.empty()) v0 = std::min(v0, knots.front());
      if (!preds.empty()) v0 = std::min(v0, preds.front());
      wp q = 0.0;
      // A knot or prediction point below the data becomes the first point. q is the bound a
      // candidate has to exceed, so setting it just above v0 also skips the same value in the
      // other list.
      if (v0 < x1) {
        if (!add_point(v0)) return;
        q = v0 + TIE;
      } else {
        // With a grid the first candidate is q + delta, half a step above the smallest value, so
        // the first data value is not beyond it and opens a group before any grid point is placed.
        q = grid ? v0 - delta / 2.0 : v0 - 1.0;
      }
      i8 k = first;
      const auto next_data = [&]() {
        while (k <= n && !is_present(order[zu(k - 1)])) ++k;
        return k <= n;
      };
      // Each round either places one candidate that lies below the next data value u, or turns u
      // and its close neighbours into one data group. Both raise q, which keeps the points
      // increasing.
      while (next_data()) {
        const wp u = X(order[zu(k - 1)]);
        while (ip < preds.size() && !(preds[ip] > q)) ++ip;
        while (ik < knots.size() && !(knots[ik] > q)) ++ik;
        // Infinity stands for "no candidate": u cannot exceed it, so the round goes to the data
        // group.
        wp candidate = std::numeric_limits<wp>::infinity();
        bool from_pred = false, from_knot = false;
        if (ip < preds.size()) {
          candidate = preds[ip];
          from_pred = true;
        } else if (grid) {
          const wp g = q + delta;
          // A data value within a quarter step of the grid position takes its place. With delta =
          // 1 and q = 3 the position is 4: u = 4.2 gives candidate 4.2 and no extra point, whereas
          // u = 4.6 puts a grid point at 4 first.
          candidate = u >= g - delta / 4.0 && u < g + delta / 4.0 ? u : g;
        }
        if (ik < knots.size() && knots[ik] < candidate) {
          candidate = knots[ik];
          from_pred = false;
          from_knot = true;
        }
        if (u > candidate) {
          if (!add_point(candidate)) return;
          if (from_pred) ++ip;
          if (from_knot) ++ik;
          q = candidate + TIE;
          continue;
        }
        // A data group from u up to u + 1.95 t.
        ++p;
        // The limit is fixed from the first value and is inclusive: t = 0.05 and u = 2 give
        // 2.0975.
        const wp top = 0.95 * t + u + t;
        point_index[zu(order[zu(k - 1)] - 1)] = p;
        wp sum = u;
        i8 members = 1;
        // Values arrive sorted, so comparing with the previous one counts a repeated value once:
        // 2.00, 2.00, 2.05 in one group adds 1 to merged_values, and plain repeats add nothing.
        wp previous = u;
        for (++k; k <= n; ++k) {
          const i8 v = order[zu(k - 1)];
          if (!is_present(v)) continue;
          if (X(v) > top) break;
          point_index[zu(v - 1)] = p;
          sum += X(v);
          ++members;
          // a value other than the one before it now shares a point with it
          if (X(v) != previous) ++merged_values;
          previous = X(v);
        }
        // Repeated values weigh in by their number of records: 2.00, 2.00 and 2.06 put the point
        // at 2.02.
        const wp mean = sum / static_cast<wp>(members);
        if (!B.put(p, mean)) return;
        D[zu(nd++)] = p;
        q = mean + TIE;
      }
      // The remaining prediction and knot points after the data.
      wp threshold = B.get(p);
      while (ip < preds.size() || ik < knots.size()) {
        if (ip < preds.size() && !(preds[ip] > threshold)) ++ip;
        if (ik < knots.size() && !(knots[ik] > threshold)) ++ik;
        // When a knot and a prediction point are equal the prediction point is taken; the knot
        // then lies below the raised threshold and is skipped in the next round.
        const bool take_pred = ip < preds.size() && (ik >= knots.size() || !before(knots[ik], preds[ip]));
        const bool take_knot = !take_pred && ik < knots.size();
        if (!take_pred && !take_knot) break;
        const wp v = take_pred ? preds[ip++] : knots[ik++];
        if (!add_point(v)) return;
        threshold = v + 0.001;
      }
      np = p;
    }
    // 9. The notice on merged points.
    if (a.print && np < n) {
      UNIT_WRITE_FORMATTED(UNIT_RES, "(' Notice: Spline design points closer than',F12.6,' have been merged')",
                           {2.0 * t});
      UNIT_WRITE(UNIT_RES, std::string(9, ' ') + "Use " + (kind == KIND_SPL ? "!SPLINE" : "!POLPOINTS") +
                               " 100000 on the data file line to increase the resolution.");
    }
    // Distinct values that now share a point change the term the user wrote:
    // the messages say so too, not only the listing.
    if (merged_values > 0) {
      // merged_values is counted in the one-coordinate walk alone, so two-coordinate terms do not
      // reach these messages.
      EHT_ADD_MESSAGE(eh, {.message = "Spline design points of " + name + " closer than " +
                                      trim(adjustl(REAL_WP_TO_STRING(2.0 * t, "F12.6"))) + " have been merged: " +
                                      std::to_string(merged_values) + " distinct value(s) share a point with a nearby value",
                           .etype = ETYPE_NOTICE});
      EHT_ADD_MESSAGE(eh, {.message = std::string("Use ") + (kind == KIND_SPL ? "!SPLINE" : "!POLPOINTS") +
                                      " 100000 on the data file line to increase the resolution.",
                           .etype = ETYPE_CONTINUATION});
    }
    // 10. Every present record lies on a point, every missing one on none.
    if (kind != KIND_FAC) {
      for (i8 i = 1; i <= n; ++i) {
        if (is_present(i) == (point_index[zu(i - 1)] != 0)) continue;
        EHT_ADD_MESSAGE(eh, {.message = "Failed to identify data points for " + name, .etype = ETYPE_ERROR,
                             .terminate = true});
        return;
      }
    }
  }
  if (kind == KIND_FAC) {
    // For this kind the points are the whole result: nc stays 0 and the count is handed back in
    // inter[3].
    inter[3] = np;
    return;
  }
  // 11. The columns of the term.
  const std::span<wp> Bs = Bv.span();
  // D was allocated for the largest possible count; the builders get just the nd entries filled
  // in, in increasing order. The view is valid while D lives, that is, until SPLINE returns.
  const std::span<const i8> data_points(D.data(), zu(nd));
  if (kind == KIND_POL) {
    nc = POL_BASIS_COLUMNS(eh, Bs, np, data_points, inter[3]);
  } else if (kind == KIND_LEG) {
    nc = LEG_BASIS_COLUMNS(eh, Bs, np, data_points, inter[3]);
  } else if (kind == KIND_SPL) {
    // `inter` is passed whole because the builder reads the knot request from it and clears
    // INTER(2) when the user knots are invalid.
    nc = SPL_BASIS_COLUMNS(eh,
                           {.print = a.print, .name = a.name, .np = np,
                            .data_points = data_points, .scale = s, .s0 = a.options.s0,
                            .K0 = a.options.K0, .rescale_off = a.options.rescale_off, .known = a.known},
                           Bs, inter);
  }
  if (eh.terminate) return;
  // This has to follow the builders, since until then inter[3] holds the number of knots or the
  // order asked for, which they take as input. After a terminating error it is not set here.
  inter[3] = np;
}

}  // namespace miv
