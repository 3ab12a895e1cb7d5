// Holds WRITE_BASIS_ROW, SPLINE_KNOT_BASIS, SPLINE_BASIS_ROW, SPL_BASIS_COLUMNS.

#include "data/bases/spline_basis.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "core/text/edit_format.hpp"
#include "core/text/value_to_text.hpp"
#include "numeric/packed/packed_symmetric_inverse.hpp"

namespace miv {

namespace {

// Listing units of the spline set-up: the main listing and the .res file.
constexpr i4 UNIT_MAIN_LISTING = UNIT_LISTING;
constexpr i4 UNIT_RES_LISTING = 11;

inline std::size_t zu(i8 i) { return static_cast<std::size_t>(i); }

// 0-based index of element (i, j), j <= i, both from 1, of a packed lower
// triangle stored by rows.
inline std::size_t packed(i8 i, i8 j) { return zu(i * (i - 1) / 2 + j - 1); }

std::string f12_4(wp v) {
  static const EDIT_FORMAT fmt("(F12.4)");
  return fmt.write_text({v});
}

// How the knots were chosen.
enum class KNOTS { user, equal_spaced, equal_ranked, data_points };

}  // namespace

void WRITE_BASIS_ROW(i4 unit, wp label, std::span<const wp> row, i8 count) {
  static const EDIT_FORMAT fmt("(F10.2,7F10.4:/(7F10.4))");
  std::vector<FORMAT_VALUE> values;
  values.reserve(zu(std::max<i8>(count, 0) + 1));
  values.emplace_back(label);
  for (i8 c = 0; c < count; ++c) values.emplace_back(row[zu(c)]);
  for (const std::string& line : fmt.write_lines(values)) UNIT_WRITE(unit, line);
}

void SPLINE_KNOT_BASIS(ERROR_HANDLER& eh, std::span<const wp> h, std::span<wp> Z, std::span<wp> work,
                       std::span<wp> Gamma) {
  const i8 r = static_cast<i8>(h.size()) + 1;
  const i8 nc = r - 2;
  if (nc < 1) return;
  const std::size_t m = zu(nc);
  auto H = [&](i8 i) { return h[zu(i - 1)]; };

  // Work areas: Q'Q (packed), the three diagonals of Q, then d and e of L.
  const std::span<wp> qtq = work.first(zu(nc * (nc + 1) / 2));
  const std::span<wp> q1 = work.subspan(qtq.size(), m), q2 = work.subspan(qtq.size() + m, m),
                      q3 = work.subspan(qtq.size() + 2 * m, m), d = work.subspan(qtq.size() + 3 * m, m),
                      e = work.subspan(qtq.size() + 4 * m, m);

  // Q by columns and the Cholesky factor of R, e_0 = 0.
  wp e_before = 0.0;
  for (i8 i = 1; i <= nc; ++i) {
    const std::size_t c = zu(i - 1);
    q1[c] = 1.0 / H(i);
    q2[c] = -(1.0 / H(i) + 1.0 / H(i + 1));
    q3[c] = 1.0 / H(i + 1);
    d[c] = std::sqrt((H(i) + H(i + 1)) / 3.0 - e_before * e_before);
    e[c] = (H(i + 1) / 6.0) / d[c];
    e_before = e[c];
  }

  // Q'Q: five diagonals of overlapping columns.
  for (i8 i = 1; i <= nc; ++i) {
    const std::size_t c = zu(i - 1);
    qtq[packed(i, i)] = q1[c] * q1[c] + q2[c] * q2[c] + q3[c] * q3[c];
    for (i8 j = 1; j < i - 2; ++j) qtq[packed(i, j)] = 0.0;
    if (i >= 2) qtq[packed(i, i - 1)] = q1[c] * q2[c - 1] + q2[c] * q3[c - 1];
    if (i >= 3) qtq[packed(i, i - 2)] = q1[c] * q3[c - 2];
  }

  std::vector<i8> index;
  std::vector<wp> M;
  if (!try_allocate_elements(index, 2 * nc) || !try_allocate_elements(M, nc * nc)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = nc, .id = 3});
    return;
  }
  wp logdet = 0.0;
  i8 dropped = W7KSMI_INVERSE, rank = nc, negative = 0;
  W7KSMI(eh, qtq, logdet, std::span<i8>(index).first(m), std::span<i8>(index).subspan(m), dropped, nc, rank,
         negative);
  if (eh.terminate) return;
  if (dropped > 0) {
    EHT_ADD_MESSAGE(eh, {.message = "W7KSMICSZ", .etype = ETYPE_INTERNAL, .terminate = true});
    return;
  }
  auto inv = [&](i8 i, i8 j) { return i >= j ? qtq[packed(i, j)] : qtq[packed(j, i)]; };

  // M = (Q'Q)^-1 L, nc x nc by rows: column c of L is d_c at row c and e_c at
  // row c + 1 (none below the last).
  for (i8 row = 1; row <= nc; ++row)
    for (i8 c = 1; c <= nc; ++c) {
      wp v = inv(row, c) * d[zu(c - 1)];
      if (c < nc) v += inv(row, c + 1) * e[zu(c - 1)];
      M[zu((row - 1) * nc + c - 1)] = v;
    }

  // Z = Q M: row mm of M spreads over rows mm, mm+1 and mm+2 of Z.
  std::fill(Z.begin(), Z.begin() + static_cast<std::ptrdiff_t>(r * nc), 0.0);
  for (i8 mm = 1; mm <= nc; ++mm) {
    const std::size_t k = zu(mm - 1);
    for (i8 c = 1; c <= nc; ++c) {
      const wp v = M[zu((mm - 1) * nc + c - 1)];
      Z[zu((mm - 1) * nc + c - 1)] += q1[k] * v;
      Z[zu(mm * nc + c - 1)] += q2[k] * v;
      Z[zu((mm + 1) * nc + c - 1)] += q3[k] * v;
    }
  }

  // Gamma: rows 2 ... r-1 are (L')^-1, column by column by back substitution;
  // rows 1 and r are zero.
  std::fill(Gamma.begin(), Gamma.begin() + static_cast<std::ptrdiff_t>(r * nc), 0.0);
  for (i8 c = 1; c <= nc; ++c) {
    wp y = 1.0 / d[zu(c - 1)];
    Gamma[zu(c * nc + c - 1)] = y;
    for (i8 i = c - 1; i >= 1; --i) {
      y = -e[zu(i - 1)] * y / d[zu(i - 1)];
      Gamma[zu(i * nc + c - 1)] = y;
    }
  }
}

void SPLINE_BASIS_ROW(wp x, std::span<const wp> t, std::span<const wp> h, std::span<const wp> Z,
                      std::span<const wp> Gamma, i8 nc, i8& interval, std::span<wp> row) {
  const i8 r = static_cast<i8>(t.size());
  auto T = [&](i8 i) { return t[zu(i - 1)]; };
  auto H = [&](i8 i) { return h[zu(i - 1)]; };
  auto z = [&](i8 i, i8 c) { return Z[zu((i - 1) * nc + c - 1)]; };
  auto g = [&](i8 i, i8 c) { return Gamma[zu((i - 1) * nc + c - 1)]; };

  i8& i = interval;
  while (i < r - 1 && x > T(i + 1)) ++i;

  if (x <= T(1)) {
    // Straight on from the first knot.
    const wp a = (T(2) - x) / H(1), b = (x - T(1)) / H(1), w = (x - T(1)) * H(1) / -6.0;
    for (i8 c = 1; c <= nc; ++c) row[zu(c - 1)] = a * z(1, c) + b * z(2, c) + w * g(2, c);
  } else if (x < T(r)) {
    // The cubic of interval i.
    const wp a = (T(i + 1) - x) / H(i), b = (x - T(i)) / H(i), w = (x - T(i)) * (T(i + 1) - x) / 6.0;
    for (i8 c = 1; c <= nc; ++c)
      row[zu(c - 1)] = a * z(i, c) + b * z(i + 1, c) - w * ((1.0 + a) * g(i, c) + (1.0 + b) * g(i + 1, c));
  } else {
    // Straight on from the last knot.
    const wp a = (T(r) - x) / H(r - 1), b = (x - T(r - 1)) / H(r - 1), w = (T(r) - x) * H(r - 1) / -6.0;
    for (i8 c = 1; c <= nc; ++c) row[zu(c - 1)] = a * z(r - 1, c) + b * z(r, c) + w * g(r - 1, c);
  }
}

i8 SPL_BASIS_COLUMNS(ERROR_HANDLER& eh, const SPL_BASIS_ARGS& a, std::span<wp> B, std::span<i8> inter) {
  const i8 np = a.np;
  const i8 nd = static_cast<i8>(a.data_points.size());
  i8& user_id = inter[1];
  i8& asked = inter[3];
  const i8 r = asked >= 1 ? asked : (a.K0 >= 1 && a.K0 <= nd ? a.K0 : nd);
  if (r <= 2 || nd < 1 || np < 1) return 0;
  const i8 nc = r - 2;
  const std::string name = trim(a.name);

  auto X = [&](i8 j) { return B[zu(j - 1)]; };                            // design point j
  auto XD = [&](i8 i) { return B[zu(a.data_points[zu(i - 1)] - 1)]; };     // data point of rank i

  // Knots, spacings and the labels of the listing, with Gamma after them.
  std::vector<wp> local;
  if (!try_allocate_elements(local, 3 * r + r * nc)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = 3 * r + r * nc, .id = 3});
    return 0;
  }
  const std::span<wp> t = std::span<wp>(local).first(zu(r)), h = std::span<wp>(local).subspan(zu(r), zu(r - 1)),
                      label = std::span<wp>(local).subspan(zu(2 * r), zu(r)),
                      Gamma = std::span<wp>(local).subspan(zu(3 * r), zu(r * nc));

  KNOTS choice = KNOTS::data_points;
  wp scale = 0.0, origin = 0.0;  // the data map to the knot scale as (x - origin) * scale + t_1
  wp user_scale = 0.0;
  bool chosen = false;

  if (user_id >= 1 && asked >= 1) {
    const AINV_MTX* knots = a.known && user_id <= a.known->size() ? &a.known->entry(user_id) : nullptr;
    if (!knots || knots->AINV.size() < r) {
      EHT_ADD_MESSAGE(eh, {.message = "invalid P_SLINE, P_SLINE = " + INTEGER_I8B_TO_STRING(user_id) +
                                      ", SIZE(AMTXS%M) = " + INTEGER_I8B_TO_STRING(a.known ? a.known->size() : 0),
                           .etype = ETYPE_INTERNAL,
                           .terminate = true});
      return 0;
    }
    const std::span<const wp> k = knots->AINV.span().first(zu(r));
    auto K = [&](i8 i) { return k[zu(i - 1)]; };
    const wp e = a.s0 > 0.0 ? a.s0 : 9.0 / (K(r) - K(1));
    bool valid = true;
    for (i8 i = 1; i <= r; ++i) {
      t[zu(i - 1)] = K(i) * e;
      label[zu(i - 1)] = K(i);
      if (i < r) {
        h[zu(i - 1)] = (K(i + 1) - K(i)) * e;
        // Equal first and last knots make e infinite and every spacing NaN.
        if (!(h[zu(i - 1)] > 0.0)) valid = false;
      }
    }
    if (!valid) {
      if (a.print) UNIT_WRITE(UNIT_MAIN_LISTING, " Creating spline term " + name);
      EHT_ADD_MESSAGE(eh, {.message = "ignoring invalid user knot points:", .etype = ETYPE_WARNING});
      for (i8 first = 0; first < r; first += 5)
        EHT_ADD_MESSAGE(eh, {.message = REAL_WP_1D_TO_STRING(k.subspan(zu(first), zu(std::min<i8>(5, r - first))),
                                                             "f9.2"),
                             .etype = ETYPE_CONTINUATION});
      user_id = 0;
    } else {
      choice = KNOTS::user;
      chosen = true;
      user_scale = e;
      scale = e;
      origin = K(1);
      // The knots should reach over the data: the third data point from
      // either end half way between them.
      const wp middle = (XD(std::min<i8>(3, nd)) + XD(std::max<i8>(nd - 2, 1))) / 2.0;
      if (XD(1) > K(r - 2) || XD(nd) < K(3) || K(1) > middle || middle > K(r)) {
        if (a.print) UNIT_WRITE(UNIT_MAIN_LISTING, " Creating spline term " + name);
        EHT_ADD_MESSAGE(eh, {.message = "user specified spline points [" + REAL_WP_TO_STRING(K(1), "f10.3") + ", " +
                                        REAL_WP_TO_STRING(K(r), "f10.3") + "] do not adequately overlay X space [" +
                                        REAL_WP_TO_STRING(XD(1), "f10.3") + ", " +
                                        REAL_WP_TO_STRING(XD(nd), "f10.3") + "]",
                             .etype = ETYPE_WARNING});
        if (!a.rescale_off) {
          // The data range onto the knot range: the smallest data point on
          // the first knot, the largest on the last.
          scale = e * (K(r) - K(1)) / (XD(nd) - XD(1));
          origin = XD(1);
          EHT_ADD_MESSAGE(eh, {.message = "they have been rescaled by " + REAL_WP_TO_STRING(e / scale, "f10.3"),
                               .etype = ETYPE_CONTINUATION});
        }
      }
    }
  }

  if (!chosen && (asked >= 1 || (r < nd && nd / 5 < r))) {
    choice = KNOTS::equal_spaced;
    const wp range = XD(nd) - XD(1);
    scale = a.s0 > 0.0 ? a.s0 : static_cast<wp>(r - 1) / range;
    const wp step = range * scale / static_cast<wp>(r - 1);
    // The knots span the data; prediction points beyond it are reached by
    // the straight lines past the end knots.
    origin = XD(1);
    for (i8 i = 1; i <= r; ++i) {
      t[zu(i - 1)] = 1.0 + static_cast<wp>(i - 1) * step;
      label[zu(i - 1)] = origin + static_cast<wp>(i - 1) * step / scale;
      if (i < r) h[zu(i - 1)] = step;
    }
    if (a.print)
      UNIT_WRITE(UNIT_RES_LISTING,
                 " Using " + INTEGER_I8B_TO_STRING(r) + " equal spaced Knot points for " + name);
  } else if (!chosen && r < nd) {
    choice = KNOTS::equal_ranked;
    auto rank = [&](i8 i) {
      return i == 1 ? i8{1} : static_cast<i8>(std::round(static_cast<wp>(i - 1) * static_cast<wp>(nd) /
                                                         static_cast<wp>(r - 1)));
    };
    for (i8 i = 1; i <= r; ++i) {
      const wp knot = XD(rank(i));
      t[zu(i - 1)] = knot * a.scale;
      label[zu(i - 1)] = knot;
      if (i < r) h[zu(i - 1)] = (XD(rank(i + 1)) - knot) * a.scale;
    }
    scale = a.scale;
    origin = XD(1);
    if (a.print)
      UNIT_WRITE(UNIT_RES_LISTING,
                 " Using " + INTEGER_I8B_TO_STRING(r) + " equal ranked Knot points for " + name);
  } else if (!chosen) {
    // r = nd: every data point is a knot.
    for (i8 i = 1; i <= r; ++i) {
      t[zu(i - 1)] = XD(i) * a.scale;
      label[zu(i - 1)] = XD(i);
      if (i < r) h[zu(i - 1)] = (XD(i + 1) - XD(i)) * a.scale;
    }
    scale = a.scale;
    origin = XD(1);
    if (a.print)
      UNIT_WRITE(UNIT_RES_LISTING, " " + name + " Z matrix for data points: Scale factor" + f12_4(a.scale));
  }

  // The layout must fit the basis array.
  const i8 W = choice == KNOTS::data_points && np == r ? np : np * (r - 1);
  const i8 work_size = nc * (nc + 1) / 2 + 5 * (r - 1);
  if (W + r * nc + work_size > static_cast<i8>(B.size())) {
    EHT_ADD_MESSAGE(eh, {.message = "memory overflow calculating design matrix for spline",
                         .etype = ETYPE_INTERNAL,
                         .terminate = true});
    return 0;
  }
  const std::span<wp> Z = B.subspan(zu(W), zu(r * nc));
  SPLINE_KNOT_BASIS(eh, h, Z, B.subspan(zu(W + r * nc), zu(work_size)), Gamma);
  if (eh.terminate) return 0;

  if (a.print) {
    switch (choice) {
      case KNOTS::equal_spaced:
        UNIT_WRITE(UNIT_RES_LISTING, " " + name + " Z matrix for equispaced KNOT points: Scale factor" + f12_4(scale));
        break;
      case KNOTS::equal_ranked:
        UNIT_WRITE(UNIT_RES_LISTING, " Z matrix for equiranked KNOT points: Scale factor" + f12_4(a.scale));
        break;
      case KNOTS::user:
        UNIT_WRITE(UNIT_RES_LISTING, " Z matrix for specified KNOT points: Scale factor" + f12_4(user_scale));
        break;
      case KNOTS::data_points: break;  // the heading came with the choice
    }
    for (i8 i = 1; i <= r; ++i)
      WRITE_BASIS_ROW(UNIT_RES_LISTING, label[zu(i - 1)], Z.subspan(zu((i - 1) * nc), zu(nc)), nc);
  }

  // The rows, point by point in increasing order; each goes through a buffer
  // since with data-point knots the rows take Z's place.
  std::vector<wp> row;
  if (!try_allocate_elements(row, nc)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = nc, .id = 3});
    return 0;
  }
  i8 interval = 1;
  for (i8 j = 1; j <= np; ++j) {
    const wp x = (X(j) - origin) * scale + t[0];
    SPLINE_BASIS_ROW(x, t, h, Z, Gamma, nc, interval, row);
    std::copy(row.begin(), row.end(), B.begin() + static_cast<std::ptrdiff_t>(np + (j - 1) * nc));
  }
  asked = np;
  return nc;
}

}  // namespace miv
