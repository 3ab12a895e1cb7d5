// Holds PACKED_STORE_ELEMENT, W7KVAR, W7KVRW (declared in model/structure_evaluation/structure_rows.hpp).

#include "model/structure_evaluation/structure_rows.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/alloc/reallocate.hpp"
#include "core/text/value_to_text.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {

namespace {

void internal(ERROR_HANDLER& eh, const char* text, i4 id, i8 value) {
  EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_INTERNAL, .iv = value, .id = id});
}

// (i, j) of packed position p, i from a single-precision square root.
void packed_indices(i8 p, i8& i, i8& j) {
  // For p = i(i - 1)/2 + j the truncated root of 2p is i or i - 1, and the test corrects the
  // latter. p = 4 gives 2, raised to 3, so (3, 1); p = 6 gives 3 and (3, 3).
  i = static_cast<i8>(std::sqrt(static_cast<float>(2 * p)));
  if (i * (i + 1) / 2 < p) ++i;
  j = p - i * (i - 1) / 2;
}

// The values of a component: V(p) from the block start s0.
struct Block {
  const AINV_MTX* e = nullptr;
  i8 s0 = 0;
  wp V(i8 p) const { return e->AINV(e->AINV.lbound() + s0 - 1 + p - 1); }
  wp A(i8 i, i8 j) const {
    const i8 hi = std::max(i, j), lo = std::min(i, j);
    return V(hi * (hi - 1) / 2 + lo);
  }
};


// The factor forms 6001-10000: a diagonal d_j (field 2 = -j) or an element
// (k, l) (field 2 = k) of V = L D L' (6001-7000) or of the factorisation of
// V^-1 (7001-10000).  With a matrix reference not negative A holds the factors
// of V (and B = V); with a negative one A holds those of V^-1 (and B = V^-1),
// and the row is that of V^-1 (dV/dtheta) V^-1.
void FACTOR_FORM_ROW(SPARSE_ROW& row, i8 r, i8 n, i8 code, i8 f2, i8 ref, const Block& b) {
  const bool inverse_family = code > 7000;
  const i8 p = code - (inverse_family ? 7000 : 6000);
  const i8 nn = n * (n + 1) / 2;
  const auto B = [&](i8 i, i8 j) { return b.V(nn + (std::max(i, j) * (std::max(i, j) - 1)) / 2 + std::min(i, j)); };
  // Column j of the unit factor below (x) or above (y) the diagonal.
  const auto x = [&](i8 i, i8 j) { return i == j ? 1.0 : i > j ? b.A(i, j) : 0.0; };
  const auto y = [&](i8 i, i8 j) { return i == j ? 1.0 : i < j ? b.A(i, j) : 0.0; };
  const auto v = [&](i8 c) -> wp& { return row.v[static_cast<std::size_t>(c - 1)]; };
  if (f2 < 0) {
    const i8 j = -f2;
    const wp a = b.V(p);
    if (ref >= 0) {
      if (r < j) return;
      // In the inverse family a is the reciprocal of the parameter, and the chain rule brings in
      // its square: a parameter of 2 gives a = 0.5 and f = -0.25.
      const wp f = inverse_family ? -a * a : 1.0;
      for (i8 c = j; c <= n; ++c) row.add(c, f * x(r, j) * x(c, j));
    } else {
      if (r > j) return;
      // V^-1 (dV) V^-1 equals -d(V^-1), which turns the sign in both cases: -1 when the parameter
      // is a diagonal of the factorisation of V^-1 itself, a * a when it belongs to that of V.
      const wp f = inverse_family ? -1.0 : a * a;
      for (i8 c = 1; c <= j; ++c) row.add(c, f * y(r, j) * y(c, j));
    }
    return;
  }
  const i8 k = f2, l = p - k * (k - 1) / 2;
  if (!inverse_family && ref >= 0) {
    const wp d = b.A(l, l);
    if (r == k) {
      // The derivative is d (e_k x' + x e_k'), x being column l of L. Row k therefore holds x
      // across, with its own column met by both terms and so doubled; the other rows from l on
      // hold one value in column k.
      for (i8 c = l; c <= n; ++c) row.add(c, d * x(c, l));
      v(k) *= 2.0;
    } else if (r == l) {
      row.add(k, d);
    } else if (r > l) {
      row.add(k, d * x(r, l));
    }
  } else if (!inverse_family) {
    // B(r, k) y(c) + y(r) B(c, k), y the row l of L^-1.
    for (i8 c = 1; c <= l; ++c) row.add(c, y(c, l) * B(r, k));
    // For r > l the factor y(r) is zero and the second term drops out. Otherwise columns 1 to l
    // are already listed and are added to, while the later ones are listed for the first time.
    if (r <= l) {
      const wp t = y(r, l);
      for (i8 c = 1; c <= l; ++c) v(c) += B(c, k) * t;
      for (i8 c = l + 1; c <= n; ++c) row.add(c, B(c, k) * t);
    }
  } else if (ref >= 0) {
    // -(x(r) B(c, l) + B(r, l) x(c)), x the column k of L.
    for (i8 c = k; c <= n; ++c) row.add(c, -x(c, k) * B(r, l));
    // Rows from k on also have the second term, which fills the columns before k. Those are
    // assigned while the list is rebuilt; the columns from k on already hold their sum.
    if (r >= k) {
      const wp t = -x(r, k);
      for (i8 c = k; c <= n; ++c) v(c) += B(c, l) * t;
      row.count = 0;  // the full row, columns in order
      for (i8 c = 1; c <= n; ++c) {
        if (c < k) v(c) = B(c, l) * t;
        row.cols[static_cast<std::size_t>(row.count++)] = c;
      }
    }
  } else {
    const wp d = b.A(k, k);
    if (r == l) {
      for (i8 c = 1; c <= k; ++c) row.add(c, -d * y(c, k));
      v(l) *= 2.0;
    } else if (r == k) {
      row.add(l, -d);
    } else if (r < k) {
      row.add(l, -d * y(r, k));
    }
  }
}

// The extended factor forms 15001-17500 with a leading block of size
// m = |field 2|; field 2 is written back as m in one case.
void XFA_FORM_ROW(SPARSE_ROW& row, i8 r, i8 n, i8 p, std::span<i8, 3> form, const Block& b) {
  const i8 m = std::abs(form[1]);
  const bool ref_positive = form[2] >= 1;
  // The first m positions stand for the diagonal of the leading block. With a positive reference
  // the row is that of a single 1 at (p, p); otherwise it comes from the outer product of column p
  // with itself.
  if (p <= m) {
    if (form[2] > 0) {
      row.add(r, r == p ? 1.0 : 0.0);
      return;
    }
    const wp x = b.A(p, p);
    if (r == p) {
      row.add(p, x * x);
      for (i8 c = m + 1; c <= n; ++c) row.add(c, x * b.A(c, p));
    } else if (r > m) {
      const wp apr = b.A(p, r);
      row.add(p, x * apr);
      for (i8 c = m + 1; c <= n; ++c) row.add(c, b.A(c, p) * apr);
    } else {
      row.add(std::min(p, r), 0.0);
    }
    return;
  }
  // Later positions run through the m columns of one row after another: with m = 4, p = 6 gives j
  // = 2 and i = 5.
  const i8 j = (p - 1) % m + 1, i = m + (p - 1) / m;
  if (!ref_positive) {
    const wp x = b.A(j, j);
    // A pivot this close to zero is replaced by 1 and the terms from the rest of column j are
    // dropped, leaving the pair (i, j) and (j, i).
    const bool tiny = std::abs(x) <= 1e-16;
    const wp u = tiny ? 1.0 : x;
    if (r == j) {
      row.add(i, u);
    } else if (r == i) {
      row.add(j, u);
      if (!tiny) {
        for (i8 c = m + 1; c <= n; ++c) row.add(c, b.A(c, j));
        row.v[static_cast<std::size_t>(i - 1)] *= 2.0;
      }
    } else if (r <= m || tiny) {
      row.add(j, 0.0);
    } else {
      row.add(i, b.A(r, j));
    }
    return;
  }
  if (r == j) {
    for (i8 c = 1; c <= m; ++c) row.add(c, b.A(i, c));
    row.v[static_cast<std::size_t>(j - 1)] *= 2.0;
    if (form[1] > 0) row.add(i, 1.0);
  } else if (r > m) {
    if (r != i || form[1] < 1) {
      row.add(r, 0.0);
      form[1] = m;
    } else {
      row.add(j, 1.0);
    }
  } else {
    row.add(j, b.A(r, i));
  }
}

}  // namespace

wp PACKED_STORE_ELEMENT(const AINV_MTXS& store, i8 pos, i8 start, i8 i, i8 j) {
  const AINV_MTX& e = store.entry(pos);
  const i8 hi = std::max(i, j), lo = std::min(i, j);
  return e.AINV(e.AINV.lbound() + start - 1 + hi * (hi - 1) / 2 + lo - 1);
}

// Adds c times row r of a symmetric matrix whose lower triangle is stored by rows. The part right
// of the diagonal is collected from column r of the later rows. For that, rows must be asked for
// in the order 1 to n with the same work vector, and column numbers must ascend within a row,
// because the cursors set at row 1 move forward.
void W7KVAR(ERROR_HANDLER& eh, SPARSE_ROW& row, wp c, i8 r, i8 n, std::span<const wp> values,
            std::span<const i8> starts, std::span<const i8> columns, bool lower_only, std::vector<i8>& work) {
  const i8 nnz = static_cast<i8>(columns.size());
  // starts holds n zero-based positions and no closing one, so the last row ends at the count of
  // stored values.
  const auto row_end = [&](i8 j) { return j < n ? starts[static_cast<std::size_t>(j)] : nnz; };
  for (i8 q = starts[static_cast<std::size_t>(r - 1)]; q < row_end(r); ++q)
    row.add(columns[static_cast<std::size_t>(q)], c * values[static_cast<std::size_t>(q)]);
  if (lower_only) return;
  if (r == 1) {
    if (!try_allocate_elements(work, n)) {
      MIV_ROUTINE(eh, "W7KVAR");
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
      return;
    }
    for (i8 j = 1; j <= n; ++j) work[static_cast<std::size_t>(j - 1)] = starts[static_cast<std::size_t>(j - 1)];
  }
  for (i8 j = r + 1; j <= n; ++j) {
    // If row 3 has columns 1 and 3, it gives its first value at r = 1; at r = 2 the cursor moves
    // on to column 3 and nothing is added.
    i8& q = work[static_cast<std::size_t>(j - 1)];
    while (q < row_end(j) - 1 && columns[static_cast<std::size_t>(q)] < r) ++q;
    if (q < row_end(j) && columns[static_cast<std::size_t>(q)] == r) row.add(j, c * values[static_cast<std::size_t>(q)]);
  }
}

void W7KVRW(ERROR_HANDLER& eh, SPARSE_ROW& row, i8& k, i8 n, std::span<i8, 3> form, std::span<const i8> desc,
            AINV_MTXS& store, i8 mode, i8 known_ref, AINV_MTXS& known, std::vector<i8>& work) {
  MIV_ROUTINE(eh, "W7KVRW");
  // k is a zero-based row number over a product of matrices: this one takes the remainder and
  // leaves the quotient in k. With n = 4, k = 10 gives r = 3 and k = 2.
  const i8 r = (k % n) + 1;
  k = k / n;
  row.count = 0;
  const i8 code = form[0];

  Block b;
  {
    i8 target = 0, offset = 0, start = 0;
    // An unresolved reference leaves b.e null, which several forms below read as a unit matrix or
    // as the plain derivative dV, with no inverse to multiply by.
    if (AMTXS_RESOLVE_ID(store, std::abs(form[2]), target, &offset, &start) != 0) {
      b.e = &store.entry(target);
      b.s0 = start;
    }
  }
  const i8 q = std::max<i8>(desc[14], 1);
  const i8 m = n / q;
  const AINV_MTX* blocks = nullptr;
  if (desc[8] < 0) {
    i8 target = 0;
    if (AMTXS_RESOLVE_ID(known, -desc[8], target) != 0) blocks = &known.entry(target);
  }
  const auto lain = [](const AINV_MTX* e, i8 j) { return e->LAINV(e->LAINV.lbound() + j - 1); };

  if (code == -1) {
    row.add(r, 0.0);
  } else if (code < 100 && b.e == nullptr) {
    row.add(r, 1.0);
  } else if (code == 0) {
    const wp c = b.V(1);
    if (known_ref >= 0) {
      row.add(r, c);
    } else {
      i8 target = 0;
      const AINV_MTX* kp = AMTXS_RESOLVE_ID(known, -known_ref, target) != 0 ? &known.entry(target) : nullptr;
      const i8 st = kp == nullptr ? 0 : (kp->storage > 10 ? kp->storage - 10 : kp->storage);
      const i8 o = (kp != nullptr && kp->storage > 10) ? kp->nrow : 0;
      const auto kv = [&](i8 p) { return kp->AINV(kp->AINV.lbound() + o + p - 1); };
      if (st == storage_sparse) {
        const std::span<const wp> vals(kp->AINV.data() + o, static_cast<std::size_t>(kp->AINV.size() - o));
        const std::span<const i8> starts(kp->LAINV.data(), static_cast<std::size_t>(n));
        const std::span<const i8> cols(kp->LAINV.data() + n, static_cast<std::size_t>(kp->LAINV.size() - n));
        W7KVAR(eh, row, c, r, n, vals, starts, cols, false, work);
        if (eh.terminate) return;
      } else if (st == storage_diagonal) {
        row.add(r, c * kv(r));
      } else if (st == storage_dense) {
        for (i8 cc = 1; cc <= n; ++cc) {
          const i8 hi = std::max(r, cc), lo = std::min(r, cc);
          row.add(cc, c * kv(hi * (hi - 1) / 2 + lo));
        }
      } else {
        internal(eh, "fixed ainverse", 1, 116);
        return;
      }
    }
  } else if (code == 2) {
    if (blocks != nullptr && blocks->storage == 10) {
      // A block has its own run of lag values, starting at the number of its first row. For a
      // block of rows 4 to 6, row 5 reads V(5), V(4), V(5).
      const i8 br = lain(blocks, 2 * r - 1);
      for (i8 cc = br; cc <= n && lain(blocks, 2 * cc - 1) == br; ++cc) row.add(cc, b.V(br + std::abs(cc - r)));
    } else {
      for (i8 cc = 1; cc <= n; ++cc) row.add(cc, b.V(1 + std::abs(cc - r)));
    }
  } else if (code >= 3 && code <= 5) {
    const i8 w = code - 2;
    for (i8 cc = std::max<i8>(1, r - w); cc <= std::min(n, r + w); ++cc) {
      const i8 lag = std::abs(cc - r), i = std::min(cc, r);
      // The bands lie one after another with n, n - 1, n - 2 and n - 3 values. For n = 5, element
      // (4, 2) has lag 2 and i = 2 and is V(11).
      const i8 p = lag == 0 ? r : lag == 1 ? n + i : lag == 2 ? 2 * n - 1 + i : 3 * n - 3 + i;
      row.add(cc, b.V(p));
    }
  } else if (code == 8) {
    const wp d = b.V(r);
    if (d != MISSING_VALUE) {
      // The doubled form is laid out as [0 I; I -D] with halves of size m. For n = 6, row 5 has 1
      // in column 2 and -V(2) in column 5.
      if (q == 1) {
        row.add(r, d);
      } else if (r <= m) {
        row.add(m + r, 1.0);
      } else {
        row.add(r - m, 1.0);
        row.add(r, -b.V(r - m));
      }
    }
  } else if (code == 9) {
    if (blocks != nullptr && blocks->storage >= 6000 && blocks->storage <= 6999 && lain(blocks, 4) >= 2) {
      // Row r of its own block's packed matrix, at the block's columns: the
      // coordinate entry holds the number of blocks as its fourth integer
      // and (block, first point) of point r from integer 2r + 3 on.
      const i8 kb = lain(blocks, 2 * r + 3), first = lain(blocks, 2 * r + 4);
      const i8 size = blocks->NESTA(1, kb), at = blocks->NESTA(2, kb);
      const i8 i = r - first + 1;
      for (i8 cc = 1; cc <= size; ++cc) {
        const i8 hi = std::max(i, cc), lo = std::min(i, cc);
        if (const wp x = b.V(at + hi * (hi - 1) / 2 + lo); x != 0.0) row.add(first - 1 + cc, x);
      }
    } else if (q == 1) {
      for (i8 cc = 1; cc <= n; ++cc)
        if (const wp x = b.A(r, cc); x != 0.0) row.add(cc, x);
    } else if (r <= m) {
      row.add(r + m, 1.0);
    } else {
      row.add(r - m, 1.0);
      for (i8 cc = 1; cc <= m; ++cc)
        if (const wp x = b.A(r - m, cc); x != 0.0) row.add(m + cc, -x);
    }
    if (row.count == 0) row.add(r, 0.0);
  } else if (code == 1) {
    internal(eh, "undefined structure", 2, 119);
    return;
  } else if (code == 6) {
    internal(eh, "undefined structure", 3, 115);
    return;
  } else if (code < 101) {
    internal(eh, "undefined structure", 7, 119);
    return;
  } else if (code <= 1000) {
    const i8 p = code - 100;
    if (b.e == nullptr) {
      if (q > 1) {
        internal(eh, "derivative of R", 6, 108);
        return;
      }
      if (r == p) row.add(p, 1.0);
    } else if (r == p) {
      if (form[1] <= 0) {
        row.add(p, b.V(p) * b.V(p));
      } else {
        row.cols[static_cast<std::size_t>(row.count++)] = p;
      }
    }
  } else if (code <= 5000 || (code >= 5101 && code <= 6000)) {
    i8 i = 0, j = 0;
    packed_indices(code <= 5000 ? code - 1000 : code - 5100, i, j);
    // Strict-lower position 3 unpacks as (2, 2) and becomes (3, 2), so the diagonal is not
    // reached.
    if (code > 5000) ++i;  // the strict-lower element (i + 1, j)
    if (b.e == nullptr) {
      if (r == i) {
        row.add(j, 1.0);
      } else if (r == j) {
        row.add(i, 1.0);
      }
    } else {
      // dV has ones at (i, j) and (j, i), so the product is made of columns i and j of the
      // inverse; for a diagonal element there is one such place and one term.
      for (i8 cc = 1; cc <= n; ++cc)
        row.add(cc, i == j ? b.A(cc, i) * b.A(r, i) : b.A(cc, i) * b.A(r, j) + b.A(cc, j) * b.A(r, i));
    }
  } else if (code <= 5100) {
    const i8 p = code - 5000;
    if (b.e == nullptr) {
      if (r > p) row.add(r - p, 1.0);
      if (r + p <= n) row.add(r + p, 1.0);
    } else {
      for (i8 cc = 1; cc <= n; ++cc) {
        wp s = 0.0;
        for (i8 a = 1; a <= n; ++a) {
          if (a + p <= n) s += b.A(r, a) * b.A(a + p, cc);
          if (a - p >= 1) s += b.A(r, a) * b.A(a - p, cc);
        }
        row.add(cc, s);
      }
    }
  } else if (code <= 10000) {
    if (b.e != nullptr) FACTOR_FORM_ROW(row, r, n, code, form[1], form[2], b);
    return;  // no scaling
  } else if (code <= 15000 || code > 17500) {
    const i8 base = code <= 13000 ? 10000 : code <= 15000 ? 13000 : 17500;
    // Loadings run factor by factor, n to a factor: for n = 5, p = 8 gives t = 1, the second
    // factor, and a = 3.
    const i8 p = code - base, t = (p - 1) / n, a = p - t * n;
    // The loading table holds n rows of k factors (description row 6): a
    // loading p lies in it when p <= n k.
    const i8 loadings = n * (desc.size() >= 6 ? std::max<i8>(desc[5], 0) : 0);
    const bool ref_positive = form[2] >= 1;
    bool elementary = false;
    if (base != 17500) {
      elementary = ref_positive && p <= loadings;
    } else if (ref_positive && p <= loadings) {
      elementary = true;
    } else if (ref_positive) {
      internal(eh, "dV/dD", 4, 119);
      return;
    } else if (p > loadings) {
      internal(eh, "v-1 dV/dD V-1", 5, 119);
      return;
    }
    const bool with_diagonal = base != 10000;
    if (b.e == nullptr) return;
    if (elementary) {
      const auto lambda = [&](i8 i) { return b.V(n * (n + 1) / 2 + t * n + i); };
      if (r == a) {
        for (i8 cc = 1; cc <= n; ++cc) row.add(cc, lambda(cc));
        wp& va = row.v[static_cast<std::size_t>(a - 1)];
        va = with_diagonal ? 2.0 * va : 0.0;
      } else {
        row.add(a, lambda(r));
      }
    } else {
      // The weights follow two packed triangles here, n values to a factor, and the sum is the
      // inverse applied on both sides of e_a w' + w e_a'.
      const auto w = [&](i8 h) { return b.V(n * (n + 1) + t * n + h); };
      for (i8 cc = 1; cc <= n; ++cc) {
        wp sum = 0.0;
        for (i8 h = 1; h <= n; ++h)
          if (with_diagonal || h != a) sum += (b.A(h, r) * b.A(cc, a) + b.A(r, a) * b.A(cc, h)) * w(h);
        row.add(cc, sum);
      }
    }
  } else {
    if (b.e != nullptr) XFA_FORM_ROW(row, r, n, code - 15000, form, b);
  }

  // Scaling by the scale reference (a block size in the extended factor forms).
  const i8 f2 = code > 15000 && code <= 17500 ? std::abs(form[1]) : form[1];
  if (f2 > 10000) {
    i8 target = 0, offset = 0;
    if (AMTXS_RESOLVE_ID(store, f2, target, &offset) == 0) return;
    const AINV_MTX& se = store.entry(target);
    const auto s = [&](i8 i) { return se.AINV(se.AINV.lbound() + offset + i - 1); };
    for (i8 t = 0; t < row.count; ++t) {
      const i8 c = row.cols[static_cast<std::size_t>(t)];
      wp& x = row.v[static_cast<std::size_t>(c - 1)];
      if (mode == 0) {
        x *= s(r) * s(c);
      } else if (mode > 0) {
        // Derivative with respect to variance j, where s holds standard deviations: with s = (2,
        // 3), x = 0.5 and j = 1, element (1, 2) becomes 0.5 * 0.5 * 3 / 2 = 0.375. Element (j, j)
        // is linear in the variance and keeps its value; elements outside row and column j vanish.
        const i8 j = mode;
        if (r == j) {
          if (c != r) x = 0.5 * x * s(c) / s(r);
        } else {
          x = c == j ? 0.5 * x * s(r) / s(j) : 0.0;
        }
      } else {
        // The same derivative between two inverses. s now holds reciprocal standard deviations,
        // and the derivative of v^(-1/2) is -s^3 / 2, with the sign turned because the product is
        // -d(V^-1).
        const i8 j = -mode;
        if (r == j) {
          x = 0.5 * x * s(c) * std::pow(s(r), 3);
        } else {
          x = c == j ? 0.5 * x * s(r) * std::pow(s(j), 3) : 0.0;
        }
      }
    }
    // Both factors of element (j, j) depend on the variance, so it is doubled: s = 0.5 and x = 1
    // give 0.03125, then 0.0625, which is 1/v^2 for v = 4.
    if (mode < 0 && -mode == r)
      for (i8 t = 0; t < row.count; ++t)
        if (row.cols[static_cast<std::size_t>(t)] == r) row.v[static_cast<std::size_t>(r - 1)] *= 2.0;
  } else if (f2 < 0) {
    i8 target = 0, offset = 0;
    if (AMTXS_RESOLVE_ID(store, -f2, target, &offset) == 0) return;
    const AINV_MTX& se = store.entry(target);
    const wp w = se.AINV(se.AINV.lbound() + offset);
    wp factor = 1.0;
    if (mode == 0 || (n >= 3 && mode == n - 1)) {
      factor = w;
    } else if (mode < 0) {
      // With V = vR and w = 1/v, the product V^-1 R V^-1 is w^2 R^-1, hence the square.
      factor = w * w;
    }
    if (factor != 1.0)
      for (i8 t = 0; t < row.count; ++t) row.v[static_cast<std::size_t>(row.cols[static_cast<std::size_t>(t)] - 1)] *= factor;
  }
}

}  // namespace miv
