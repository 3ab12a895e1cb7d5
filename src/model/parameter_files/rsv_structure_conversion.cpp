// Holds RSV_STRUCTURE_CONVERSION (declared in model/parameter_files/rsv_structure_conversion.hpp).

#include "model/parameter_files/rsv_structure_conversion.hpp"

#include <algorithm>
#include <cmath>

#include "model/parameter_files/us_to_xfa.hpp"

namespace miv {

namespace {

// Single-precision constants of the conversions, widened.
constexpr wp S_0_1 = static_cast<wp>(0.1f);
constexpr wp S_0_8 = static_cast<wp>(0.8f);
constexpr wp S_0_99 = static_cast<wp>(0.99f);
constexpr wp S_1E_5 = static_cast<wp>(1e-5f);
constexpr wp S_M0_01 = static_cast<wp>(-0.01f);
constexpr wp S_M0_1 = static_cast<wp>(-0.1f);

constexpr i8 CODE_CORRELATION = 5, CODE_DIAGONAL = 8, CODE_US = 9, CODE_FA = 10, CODE_FACV = 13, CODE_XFA = 15;

// P numbers a lower triangle row by row with its diagonal, P(3, 2) = 3 + 2 = 5; Q leaves the
// diagonal out, Q(3, 2) = 1 + 2 = 3.
i8 P(i8 i, i8 j) { return i * (i - 1) / 2 + j; }
i8 Q(i8 i, i8 j) { return (i - 1) * (i - 2) / 2 + j; }

// Serves a single call: run() loads the current structure's column of STRUC into o2_, c2_, k2_ and
// p0_, then picks one rule. G and W are numbered from 1, and G counts from p0_, so no rule may run
// before p0_ is set.
class Conversion {
 public:
  Conversion(ERROR_HANDLER& eh, i8 o, i8 c, i8 k, std::span<wp> w, i8 j, const RSV_STRUCTURE_TARGET& t)
      : eh_(eh), o_(o), c_(c), k_(k), w_(w), j_(j), t_(t) {}

  void run() {
    fmatrix<i8>& S = t_.STRUC;
    if (j_ < 1 || j_ > S.columns() || S.rows() < 8) return;
    o2_ = S(1, j_);
    c2_ = S(2, j_);
    k2_ = S(3, j_);
    p0_ = S(4, j_);
    // The structure's parameters and the values read must all exist.
    if (c_ < 0 || c_ > static_cast<i8>(w_.size()) || c2_ < 0 || p0_ < 1 || p0_ + c2_ - 1 > t_.GAMMAS.size() ||
        p0_ + c2_ - 1 > t_.GCODE.size())
      return;
    // Has to come first: a factor-analytic structure of unchanged form would otherwise end in the
    // CODE_FA block below and keep its values.
    if (k_ == k2_ && c_ == c2_ && (o_ == o2_ || (o_ < o2_ && k_ == 6))) return copy();
    if (k2_ == CODE_FA && o_ == o2_) {
      t_.square_root = false;
      if (k_ == CODE_DIAGONAL && c2_ == 2 * c_) return diagonal_to_fa();
      // With n levels the common correlation form holds n + 1 values and one factor 2n: for n = 3,
      // c_ = 4 and c2_ = 2 * 4 - 2 = 6.
      if (k_ == CODE_CORRELATION && c2_ == 2 * c_ - 2 && c_ >= 2) return correlation_to_fa();
      if (k_ == CODE_FA && c2_ == c_ + o_) return add_factor();
      return;
    }
    if (k_ == CODE_FACV && k2_ == CODE_FACV && o_ == o2_ && o_ > 0 && c2_ / o_ == c_ / o_ + 1) return add_factor();
    if (k_ == CODE_XFA && k2_ == CODE_XFA && o2_ == o_ + 1) return xfa_add_factor();
    if (k2_ == CODE_XFA && o2_ == o_ + 1 && k_ != CODE_XFA) {
      t_.square_root = false;
      if (k_ == CODE_DIAGONAL || k_ == CODE_US) one_factor_xfa();
      return;
    }
    // The order of an XFA structure counts its factors as well as its levels, so 4 levels against
    // order 7 ask for 7 - 4 = 3 factors.
    if (k_ == CODE_US && k2_ == CODE_XFA && o2_ >= o_ + 3) return us_to_xfa(o_, o2_ - o_);
    if (k2_ == CODE_CORRELATION && o_ == o2_) {
      t_.square_root = false;
      return to_correlation();
    }
    if (k_ == CODE_XFA && k2_ == CODE_US && c_ == (o_ - o2_ + 1) * o2_) return xfa_to_us();
    if (k2_ == CODE_US && o_ == o2_) {
      t_.square_root = false;
      return to_us();
    }
  }

 private:
  wp& G(i8 i) { return t_.GAMMAS(p0_ + i - 1); }
  wp& W(i8 i) { return w_[static_cast<std::size_t>(i - 1)]; }
  void zero_g(i8 n) {
    for (i8 i = 1; i <= n; ++i) G(i) = 0.0;
  }

  // Row A.
  void copy() {
    for (i8 i = 1; i <= c_; ++i) {
      if (t_.GCODE(p0_ + i - 1) != 4) {
        G(i) = W(i);
      } else if (G(i) != W(i)) {
        EHT_ADD_MESSAGE(eh_, {.message = "Fixed variance parameters NOT updated from .rsv file", .etype = ETYPE_WARNING});
      }
    }
    if (k_ >= 11) t_.STRUC(8, j_) = 1;
  }

  // Row B: the variances, and loadings of 0 given a start.
  void diagonal_to_fa() {
    const i8 n = c_;
    // This form stores loadings first, variances last: for n = 3, W(1..3) go to G(4..6). A loading
    // that is not 0 keeps its current start.
    for (i8 i = 1; i <= n; ++i) {
      G(n + i) = W(i);
      if (G(i) == 0.0) G(i) = S_0_1;
    }
  }

  // Row C: loadings the root of the common correlation.
  void correlation_to_fa() {
    const i8 n = c_ - 1;
    for (i8 i = 1; i <= n; ++i) {
      // The product of two loadings gives the correlation back: 0.49 makes each 0.7. The absolute
      // value keeps the root defined for a negative correlation, whose sign is dropped.
      G(i) = std::sqrt(std::abs(W(1)));
      G(n + i) = W(i + 1);
    }
  }

  // Rows D and E: the earlier loadings and variances in their places, the
  // new factor's loadings as they stand.
  void add_factor() {
    const i8 n = o_;
    if (n < 1 || c_ < n || c_ + n > c2_) return;
    // A current value of exactly 0 stays 0. With n = 3, c_ = 6 and c2_ = 9, W(1..3) go to G(1..3),
    // the new loadings G(4..6) are untouched and the variances W(4..6) go to G(7..9).
    for (i8 i = 1; i <= c_ - n; ++i)
      if (G(i) != 0.0) G(i) = W(i);
    for (i8 i = 1; i <= n; ++i)
      if (G(c_ + i) != 0.0) G(c_ + i) = W(c_ - n + i);
    if (t_.AIOPT38 == 0) t_.AIOPT38 = 4;
  }

  // Row F.
  void xfa_add_factor() {
    const i8 n = c2_ - c_;
    if (n < 1 || n > c_) return;
    // One more factor adds one value per level, so n is the number of levels and K the earlier
    // number of factors: c_ = 6 and c2_ = 9 give n = 3, K = 5 / 3 = 1.
    const i8 K = (c2_ - n - 1) / n;
    if (n * (K + 1) > c_) return;
    t_.AIOPT39_SOURCE = std::max<i8>(t_.AIOPT39_SOURCE, 20);
    if (2 * c_ - c2_ >= 1)
      for (i8 i = c2_ - c_ + 1; i <= c_; ++i) G(i) = S_0_99 * W(i);
    i8 zero = 0;
    for (i8 i = 1; i <= n; ++i) {
      const wp psi = G(i);
      if (psi != 0.0) {
        G(i) = W(i) != 0.0 ? S_0_8 * W(i) : S_0_1 * psi;
        G(c_ + i) = S_0_1 * std::sqrt(std::abs(G(i))) + S_1E_5;
      } else {
        // A level without specific variance starts from a tenth of its loading on the last earlier
        // factor, which the loop above has already scaled.
        G(c_ + i) = S_0_1 * G(2 * c_ - c2_ + i);
        ++zero;
      }
    }
    if (zero < n) {
      // W(i) becomes the level's total variance, so this must follow the loop that reads W(i) as
      // the specific one. The level with the largest ratio G(i) / W(i) then has its new loading
      // multiplied by -4: 0.1 becomes -0.4.
      for (i8 f = 1; f <= K; ++f)
        for (i8 i = 1; i <= n; ++i) W(i) += W(n + (f - 1) * n + i) * W(n + (f - 1) * n + i);
      i8 m = 1;
      for (i8 i = 2; i <= n; ++i)
        if (G(i) / W(i) > G(m) / W(m)) m = i;
      G(c_ + m) = -4.0 * G(c_ + m);
    } else if (n >= 2) {
      i8 m = c_ + 1, before = 0;
      for (i8 i = c_ + 2; i <= c_ + n; ++i)
        if (std::abs(G(i)) > std::abs(G(m))) {
          before = m;
          m = i;
        }
      G(m) = S_M0_01 * G(m);
      const i8 other = before != 0 ? before : m - 1;
      G(other) = S_M0_1 * G(other);
    } else {
      G(c_ + 1) = S_M0_01 * G(c_ + 1);
      G(c_) = S_M0_1 * G(c_);
    }
    if (t_.AIOPT38 == 0) {
      // Integer arithmetic: o2_ = 5 and n = 3 give 20 / 3 = 6, which a MAXIT of 8 lowers to 8 / 2
      // + 1 = 5.
      t_.AIOPT38 = (4 * o2_) / n;
      if (t_.MAXIT != -999) t_.AIOPT38 = std::min(t_.AIOPT38, t_.MAXIT / 2 + 1);
    }
  }

  // Row G.
  void one_factor_xfa() {
    const i8 n = o_;
    if (k_ == CODE_DIAGONAL) {
      if (2 * c_ > c2_) return;
      t_.AIOPT39_SOURCE = std::max<i8>(t_.AIOPT39_SOURCE, 30);
      for (i8 i = 1; i <= c_; ++i) {
        // XFA stores variances first: an earlier variance of 4 leaves 2 as specific variance and
        // sqrt(0.4), about 0.63, as loading.
        G(i) = 0.5 * W(i);
        G(c_ + i) = std::sqrt(std::abs(S_0_1 * W(i)));
      }
      return;
    }
    if (c_ != n * (n + 1) / 2 || 2 * n > c2_) return;
    t_.AIOPT39_SOURCE = std::max<i8>(t_.AIOPT39_SOURCE, 30);
    us_to_xfa(n, 1);
  }

  // Row H, and the unstructured part of row G.
  void us_to_xfa(i8 n, i8 factors) {
    if (c_ != n * (n + 1) / 2 || n + factors * n > c2_) return;
    US2XFA(eh_, w_.first(static_cast<std::size_t>(c_)), n,
           t_.GAMMAS.span().subspan(static_cast<std::size_t>(p0_ - 1), static_cast<std::size_t>(c2_)), factors);
  }

  // Row I.
  void to_correlation() {
    const i8 n = o_;
    if (k_ == CODE_DIAGONAL) {
      // One common correlation, one per lag or one per pair, followed by the variances: for 4
      // levels c2_ may be 5, 7 or 10.
      if (c2_ != c_ + 1 && c2_ != 2 * c_ - 1 && c2_ != c_ * (c_ + 1) / 2) return;
      if (c2_ < c_) return;
      for (i8 i = 1; i <= c2_ - c_; ++i)
        if (G(i) == 0.0) G(i) = S_0_1;
      for (i8 i = 1; i <= c_; ++i) G(c2_ - c_ + i) = W(i);
      return;
    }
    if (k_ != CODE_FA || c2_ != n * (n + 1) / 2 || n < 1 || c_ < n) return;
    // The loading products are added to what is there, so the correlations must start at 0. Q ends
    // at c2_ - n and never reaches the variances.
    zero_g(c2_);
    for (i8 i = 1; i <= n; ++i) G(c2_ - n + i) = W(c_ - n + i);
    add_loading_products(n, [](i8 i, i8 j) { return Q(i, j); });
  }

  // G(place(i, j)) += the products of the earlier loadings of levels i and
  // j, j < i, factor by factor (the loadings first in w).
  template <class PLACE>
  void add_loading_products(i8 n, PLACE place) {
    // The last n earlier values are variances, so (c_ - n) / n is the number of factors.
    for (i8 f = 1; f <= (c_ - n) / n; ++f)
      for (i8 i = 2; i <= n; ++i)
        for (i8 j = 1; j < i; ++j) G(place(i, j)) += W((f - 1) * n + i) * W((f - 1) * n + j);
  }

  // Row J.
  void xfa_to_us() {
    const i8 n = o2_, K = o_ - o2_;
    if (n < 1 || c2_ < n * (n + 1) / 2) return;
    zero_g(c2_);
    for (i8 i = 1; i <= n; ++i) G(P(i, i)) = W(i);
    // Adds loadings times their transpose to the specific variances: with two levels and one
    // factor, W = (p, q, a, b) gives G = (p + a*a, a*b, q + b*b).
    for (i8 f = 1; f <= K; ++f)
      for (i8 i = 1; i <= n; ++i)
        for (i8 j = 1; j <= i; ++j) G(P(i, j)) += W(n + (f - 1) * n + i) * W(n + (f - 1) * n + j);
  }

  // Row K.
  void to_us() {
    const i8 n = o_;
    if (n < 1 || c2_ < n * (n + 1) / 2 || c_ < n) return;
    if (k_ == CODE_DIAGONAL) {
      if (c2_ != n * (n + 1) / 2) return;
      // The floor keeps each variance positive. Correlations fall with distance: for n = 4,
      // variances 4 and 9 at lag 1 give 6 * 3 / 4 = 4.5.
      for (i8 i = 1; i <= n; ++i) W(i) = std::max(W(i), 1e-5);
      for (i8 i = 1; i <= n; ++i)
        for (i8 j = 1; j <= i; ++j)
          G(P(i, j)) = std::sqrt(W(i) * W(j)) * static_cast<wp>(n - (i - j)) / static_cast<wp>(n);
      return;
    }
    if (k_ == CODE_CORRELATION) {
      // The count tells the layouts apart: for n = 3 they hold 4, 5 or 6 values. For n = 2 all
      // three hold 3 and the branches agree.
      if (c_ == n + 1) {
        for (i8 i = 1; i <= c2_; ++i) G(i) = W(1);
      } else if (c_ == 2 * n - 1) {
        for (i8 i = 2; i <= n; ++i)
          for (i8 j = 1; j < i; ++j) G(P(i, j)) = W(i - j);
      } else if (c_ == n * (n + 1) / 2) {
        for (i8 i = 2; i <= n; ++i)
          for (i8 j = 1; j < i; ++j) G(P(i, j)) = W(Q(i, j));
      } else {
        return;
      }
      scale_by_variances(n);
      return;
    }
    if (k_ != CODE_FA) return;
    zero_g(n * (n + 1) / 2);
    add_loading_products(n, [](i8 i, i8 j) { return P(i, j); });
    scale_by_variances(n);
  }

  // The variances of the earlier form, at least 1e-5, on the diagonal and
  // as the scale of the correlations below it.
  void scale_by_variances(i8 n) {
    // Both earlier forms keep their variances in the last n places. The correlations must already
    // stand below the diagonal: 0.5 with variances 4 and 9 becomes 0.5 * 2 * 3 = 3.
    const auto s = [&](i8 i) { return std::sqrt(std::max(W(c_ - n + i), 1e-5)); };
    for (i8 i = 1; i <= n; ++i) {
      G(P(i, i)) = s(i) * s(i);
      for (i8 j = 1; j < i; ++j) G(P(i, j)) *= s(i) * s(j);
    }
  }

  ERROR_HANDLER& eh_;
  i8 o_, c_, k_;
  std::span<wp> w_;
  i8 j_;
  const RSV_STRUCTURE_TARGET& t_;
  i8 o2_ = 0, c2_ = 0, k2_ = 0, p0_ = 0;
};

}  // namespace

void RSV_STRUCTURE_CONVERSION(ERROR_HANDLER& eh, i8 o, i8 c, i8 k, std::span<wp> w, i8 j,
                              const RSV_STRUCTURE_TARGET& t) {
  MIV_ROUTINE(eh, "RSV_STRUCTURE_CONVERSION");
  Conversion(eh, o, c, k, w, j, t).run();
}

}  // namespace miv
