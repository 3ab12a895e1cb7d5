// Holds BESSEL_K_SEQUENCE, BESSEL_I_SEQUENCE (declared in numeric/special_functions/bessel_sequences.hpp).

#include "numeric/special_functions/bessel_sequences.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace miv {

namespace {

// Constants of the K sequence.
constexpr wp kXmax = 705.342;     // largest x for unscaled values
constexpr wp kSqxmin = 1.49e-154; // smaller fractional orders count as 0
constexpr wp kXinf = 1.79e308;    // overflow threshold
constexpr wp kEps = 2.22e-16;     // relative precision
constexpr wp kXmin = 2.23e-308;   // start value of the backward recurrence
constexpr wp kTinyx = 1e-10;      // tiny-argument limit
constexpr wp kA = 0.11593151565841245;  // ln 2 - Euler's constant
constexpr wp kD = 0.7978845608028654;   // sqrt(2/pi)

// Tables indexed from 1 (position 0 unused) to keep the recurrences legible.
constexpr std::array<wp, 9> kP = {0.0,
                                  0.8056298756904329,
                                  20.404550020536515,
                                  157.7056051066762,
                                  536.6711164692075,
                                  900.3827592912887,
                                  730.9238866506604,
                                  229.29930150942513,
                                  0.8224670334241132};
// The leading coefficient 1 is not stored; it enters as the starting value t1 = 1 of the sums that
// use this table.
constexpr std::array<wp, 8> kQ = {0.0,
                                  29.460198624785043,
                                  277.5778685102212,
                                  1206.7032559102745,
                                  2762.9144415979154,
                                  3443.740505065646,
                                  2210.6319011337864,
                                  572.2673383598922};
constexpr std::array<wp, 6> kR = {0.0,
                                  -0.48672575865218404,
                                  13.079485869097804,
                                  -101.96490580880537,
                                  347.65409106507815,
                                  0.0003495898124521935};
constexpr std::array<wp, 5> kS = {0.0, -25.57910550997646, 212.57260432226545, -610.6901868494411, 422.6966880577776};
constexpr std::array<wp, 7> kT = {0.0,
                                  1.6125990452916364e-10,
                                  2.5051878502858254e-8,
                                  2.7557319615147965e-6,
                                  0.00019841269840928374,
                                  0.008333333333333475,
                                  0.16666666666666666};
// Pairs (a, b) that give the length of a backward recurrence as a / x + b or a x + b, cut to an
// integer.
constexpr std::array<wp, 7> kEstm = {0.0, 52.0583, 5.7607, 2.7782, 14.4303, 185.3004, 9.3715};
// Pairs (a, b) for wminf, which bounds the forward recurrence; the seventh entry is the x beyond
// which the third estimate stops growing.
constexpr std::array<wp, 8> kEstf = {0.0, 41.8341, 7.1075, 6.4306, 42.511, 1.35633, 84.5096, 20.0};

// Constants of the I sequence (a format with a range of about 1e38).
constexpr i8 kNsig = 17;        // decimal significance
constexpr wp kEnten = 1e38;     // overflow scale
constexpr wp kEnsig = 1e17;     // significance scale
constexpr wp kRtnsig = 1e-4;    // below it the two-term series
constexpr wp kEnmten = 1.2e-37; // underflow threshold
constexpr wp kXlarge = 1e4;     // largest x for scaled values
constexpr wp kExparg = 88.0;    // largest x for unscaled values
constexpr wp kConst = 1.585;    // base of the significance estimate

}  // namespace

void BESSEL_K_SEQUENCE(wp x, wp alpha, i8 nb, i8 ize, std::span<wp> out, i8& ncalc) {
  // Set ahead of the checks so that both early returns carry the argument code: nb = 5 gives -2,
  // nb = -3 gives -5.
  ncalc = std::min<i8>(nb, 0) - 2;
  // The negated conjunction also refuses a NaN in x or alpha, since its comparisons are false.
  if (!(nb > 0 && alpha >= 0.0 && alpha < 1.0 && (ize == 1 || ize == 2) && x > 0.0)) return;
  if (ize == 1 && x > kXmax) return;
  const auto BK = [&](i8 i) -> wp& { return out[static_cast<std::size_t>(i - 1)]; };

  // Order reduction to -1/2 <= nu <= 1/2.
  wp nu = alpha;
  i8 k = 0;
  // alpha = 0.7 becomes nu = -0.3 with k = 1, so the first wanted order is nu + 1; alpha = 0.5
  // stays with k = 0. An order too small to be squared without underflow counts as 0.
  if (nu < kSqxmin) {
    nu = 0.0;
  } else if (nu > 0.5) {
    k = 1;
    nu -= 1.0;
  }
  wp twonu = nu + nu;
  // Highest wanted order counted from nu: nb = 3 with k = 1 gives 3, for orders nu + 1 ... nu + 3.
  const i8 iend = nb + k - 1;
  wp c = nu * nu;
  wp d3 = -c;
  wp bk1 = 0.0, bk2 = 0.0, wminf = 0.0, ratio = 0.0;
  wp d1 = 0.0, d2 = 0.0, t1 = 0.0, t2 = 0.0, f0 = 0.0, f1 = 0.0, f2 = 0.0, p0 = 0.0, q0 = 0.0;
  bool products_only = false;  // the tiny-argument branch goes to the products

  if (x <= 1.0) {
    // P0 = Gamma(1 + nu) (2/x)^nu and Q0 = Gamma(1 - nu) (x/2)^nu.
    d1 = 0.0;
    d2 = kP[1];
    t1 = 1.0;
    t2 = kQ[1];
    // Even and odd powers of nu are summed apart, so that d1 + d2 and d2 - d1 are the same
    // polynomial at nu and at -nu; one pass then serves both gamma functions.
    for (int i = 2; i <= 6; i += 2) {
      d1 = c * d1 + kP[i];
      d2 = c * d2 + kP[i + 1];
      t1 = c * t1 + kQ[i];
      t2 = c * t2 + kQ[i + 1];
    }
    d1 = nu * d1;
    t1 = nu * t1;
    f1 = std::log(x);
    f0 = kA + nu * (kP[8] - nu * (d1 + d2) / (t1 + t2)) - f1;
    // Needs f1 = ln x, so it has to precede the reuse of f1 for nu f0.
    q0 = std::exp(-nu * (kA - nu * (kP[8] + nu * (d1 - d2) / (t1 - t2)) - f1));
    f1 = nu * f0;
    p0 = std::exp(f1);
    d1 = kR[5];
    t1 = 1.0;
    for (int i = 1; i <= 4; ++i) {
      d1 = c * d1 + kR[i];
      t1 = c * t1 + kS[i];
    }
    // Both branches form sinh(f1) / nu. Near f1 = 0 a series in f1^2 replaces the quotient, which
    // would be 0 / 0 at nu = 0; there d2 is simply f0.
    if (std::abs(f1) <= 0.5) {
      const wp g = f1 * f1;
      d2 = 0.0;
      for (int i = 1; i <= 6; ++i) d2 = g * d2 + kT[i];
      d2 = f0 + f0 * g * d2;
    } else {
      d2 = std::sinh(f1) / nu;
    }
    // Leading term of K(nu, x). For nu = 0 and x = 0.1 it is 0.1159 + 2.3026 = 2.4185, and the
    // first pass of the series below adds 0.0025 * 3.4185 = 0.0085.
    f0 = d2 - nu * d1 / (t1 * p0);
    if (x <= kTinyx) {
      // K(alpha, x) and the ratios x K(alpha + l, x) / K(alpha + l - 1, x).
      BK(1) = f0 + x * f0;
      // The scaled value f0 (1 + x) turns into f0 (1 - x^2), which equals f0 to working precision
      // for so small an x.
      if (ize == 1) BK(1) = BK(1) - x * BK(1);
      ratio = p0 / f0;
      // Comparing a ratio with x times the overflow threshold tells whether ratio / x would
      // overflow without forming it.
      c = x * kXinf;
      // With k = 1 the first wanted order is nu + 1, so one ratio is consumed here and the next
      // becomes 2 (nu + 1).
      if (k != 0) {
        ncalc = -1;
        if (BK(1) >= c / ratio) return;
        BK(1) = ratio * BK(1) / x;
        twonu += 2.0;
        ratio = twonu;
      }
      ncalc = 1;
      if (nb == 1) return;
      ncalc = -1;
      // Positions from 2 on receive ratios, not values; the product loop at the end converts them,
      // starting from the single value that ncalc = 1 announces.
      for (i8 i = 2; i <= nb; ++i) {
        if (ratio >= c) return;
        BK(i) = ratio / x;
        twonu += 2.0;
        ratio = twonu;
      }
      ncalc = 1;
      products_only = true;
    } else {
      // Series for 1e-10 < x <= 1.
      c = 1.0;
      const wp x2by4 = x * x / 4.0;
      p0 = 0.5 * p0;
      q0 = 0.5 * q0;
      d1 = -1.0;
      d2 = 0.0;
      bk1 = 0.0;
      bk2 = 0.0;
      f1 = f0;
      f2 = p0;
      do {
        d1 += 2.0;
        d2 += 1.0;
        // d1 runs through 1, 3, 5, ..., so d3 is d2^2 - nu^2: 1 - nu^2, 4 - nu^2, 9 - nu^2.
        d3 = d1 + d3;
        c = x2by4 * c / d2;
        f0 = (d2 * f0 + p0 + q0) / d3;
        p0 = p0 / (d2 - nu);
        q0 = q0 / (d2 + nu);
        t1 = c * f0;
        t2 = c * (p0 - d2 * f0);
        bk1 += t1;
        bk2 += t2;
      } while (std::abs(t1 / (f1 + bk1)) > kEps || std::abs(t2 / (f2 + bk2)) > kEps);
      bk1 = f1 + bk1;
      bk2 = 2.0 * (f2 + bk2) / x;
      if (ize == 2) {
        const wp e = std::exp(x);
        bk1 *= e;
        bk2 *= e;
      }
      wminf = kEstf[1] * x + kEstf[2];
    }
  } else if (kEps * x > 1.0) {
    ncalc = nb;
    const wp v = 1.0 / (kD * std::sqrt(x));
    for (i8 i = 1; i <= nb; ++i) BK(i) = v;
    return;
  } else {
    const wp twox = x + x;
    wp blpha = 0.0;
    ratio = 0.0;
    if (x <= 4.0) {
      // K(nu + 1, x) / K(nu, x) by backward recurrence.
      d2 = std::trunc(kEstm[1] / x + kEstm[2]);
      i8 m = static_cast<i8>(d2);
      d1 = d2 + d2;
      d2 = d2 - 0.5;
      d2 = d2 * d2;
      for (i8 i = 2; i <= m; ++i) {
        d1 -= 2.0;
        // Keeps d2 = (j - 1/2)^2 by differences, which requires d1 to be lowered first: from m =
        // 18, 17.5^2 - 34 = 272.25 = 16.5^2.
        d2 -= d1;
        ratio = (d3 + d2) / (twox + d1 - ratio);
      }
      // I(|nu|, x) and I(|nu| + 1, x) by backward recurrence, K(nu, x) from
      // the Wronskian.
      d2 = std::trunc(kEstm[3] * x + kEstm[4]);
      m = static_cast<i8>(d2);
      // K is even in its order, so |nu| is enough. The ratio found above depends on nu only
      // through nu^2 and stays valid; it had to be finished before d3 is overwritten here.
      c = std::abs(nu);
      d3 = c + c;
      d1 = d3 - 1.0;
      // The scale of f0, f1 and blpha is arbitrary, since it cancels in the quotient that gives
      // bk1; a tiny start leaves room for growth.
      f1 = kXmin;
      f0 = (2.0 * (c + d2) / x + 0.5 * x / (c + d2 + 1.0)) * kXmin;
      for (i8 i = 3; i <= m; ++i) {
        d2 -= 1.0;
        f2 = (d3 + d2 + d2) * f0;
        // Takes f2 before the next statement divides it by x.
        blpha = (1.0 + d1 / d2) * (f2 + blpha);
        f2 = f2 / x + f1;
        f1 = f0;
        f0 = f2;
      }
      f1 = (d3 + 2.0) * f0 / x + f1;
      d1 = 0.0;
      t1 = 1.0;
      for (int i = 1; i <= 7; ++i) {
        d1 = c * d1 + kP[i];
        t1 = c * t1 + kQ[i];
      }
      p0 = std::exp(c * (kA + c * (kP[8] - c * d1 / t1) - std::log(x))) / x;
      f2 = (c + 0.5 - ratio) * f1 / x;
      bk1 = p0 + (d3 * f0 - f2 + f0 + blpha) / (f2 + f1 + f0) * p0;
      if (ize == 1) bk1 *= std::exp(-x);
      wminf = kEstf[3] * x + kEstf[4];
    } else {
      // K(nu, x) and K(nu + 1, x) / K(nu, x) by backward recurrence, x > 4.
      wp dm = std::trunc(kEstm[5] / x + kEstm[6]);
      const i8 m = static_cast<i8>(dm);
      d2 = dm - 0.5;
      d2 = d2 * d2;
      d1 = dm + dm;
      for (i8 i = 2; i <= m; ++i) {
        dm -= 1.0;
        d1 -= 2.0;
        d2 -= d1;
        ratio = (d3 + d2) / (twox + d1 - ratio);
        blpha = (ratio + ratio * blpha) / dm;
      }
      bk1 = 1.0 / ((kD + kD * blpha) * std::sqrt(x));
      if (ize == 1) bk1 *= std::exp(-x);
      // Equals a (2 x - 20) + b below x = 20 and stays constant from there on: 84.5 at x = 10,
      // about 111.6 for x >= 20.
      wminf = kEstf[5] * (x - std::abs(x - kEstf[7])) + kEstf[6];
    }
    // ratio is not the quotient itself: K(nu + 1) / K(nu) = 1 + (nu + 1/2 - ratio) / x. Any e^-x
    // factor is already in bk1 and so carries over.
    bk2 = bk1 + bk1 * (nu + 0.5 - ratio) / x;
  }

  if (!products_only) {
    // Forward recurrence in the order while it cannot overflow.
    ncalc = nb;
    BK(1) = bk1;
    if (iend == 0) return;
    i8 j = 2 - k;
    // With k = 1 this overwrites position 1, which held order nu, one below alpha.
    if (j > 0) BK(j) = bk2;
    if (iend == 1) return;
    // For nu = 0 and x = 0.5 the estimate is 28.02, so at most order 28 is reached here.
    const i8 mstop = std::min(static_cast<i8>(wminf - nu), iend);
    i8 last = 1;
    for (i8 i = 2; i <= mstop; ++i) {
      t1 = bk1;
      bk1 = bk2;
      twonu += 2.0;
      // Each form keeps the test itself from overflowing: bk1 / x could for x < 1, the threshold
      // times x for larger x.
      if (x < 1.0) {
        if (bk1 >= (kXinf / twonu) * x) break;
      } else if (bk1 / x >= kXinf / twonu) {
        break;
      }
      bk2 = twonu / x * bk1 + t1;
      last = i;
      ++j;
      if (j > 0) BK(j) = bk2;
    }
    if (last == iend) return;
    // Beyond it, ratios of successive orders.
    ratio = bk2 / bk1;
    ncalc = -1;
    for (i8 i = last + 1; i <= iend; ++i) {
      twonu += 2.0;
      // The three-term recurrence divided by the middle value; ratios stay representable where the
      // values would not.
      ratio = twonu / x + 1.0 / ratio;
      ++j;
      if (j > 1) {
        BK(j) = ratio;
      } else {
        if (bk2 >= kXinf / ratio) return;
        bk2 = ratio * bk2;
      }
    }
    // Values fill positions up to last + 1, or one fewer when k = 1 shifts them: last = 5 gives 6
    // or 5.
    ncalc = std::max<i8>(last + 1 - k, 1);
    if (ncalc == 1) BK(1) = bk2;
    if (nb == 1) return;
  }
  // Products of the ratios while they stay in range.
  for (i8 i = ncalc + 1; i <= nb; ++i) {
    // Tests the product by division before forming it. On return the positions from i on still
    // hold ratios.
    if (BK(i - 1) >= kXinf / BK(i)) return;
    BK(i) = BK(i - 1) * BK(i);
    ncalc = i;
  }
}

void BESSEL_I_SEQUENCE(wp x, wp alpha, i8 nb, i8 ize, std::span<wp> out, i8& ncalc) {
  if (!(nb > 0 && x >= 0.0 && alpha >= 0.0 && alpha < 1.0 &&
        ((ize == 1 && x <= kExparg) || (ize == 2 && x <= kXlarge)))) {
    ncalc = std::min<i8>(nb, 0) - 1;
    return;
  }
  const auto B = [&](i8 i) -> wp& { return out[static_cast<std::size_t>(i - 1)]; };
  ncalc = nb;
  // Around this order the P-sequence begins; the lower orders need no part of the search.
  const i8 magx = static_cast<i8>(x);

  if (x < kRtnsig) {
    // Two-term ascending series.
    wp tempa = 1.0;
    wp empal = 1.0 + alpha;
    const wp halfx = x > kEnmten ? 0.5 * x : 0.0;
    // Skipped for alpha = 0, where the factor is 1; thus x = 0 gives 1 for order 0 and 0 for a
    // positive alpha.
    if (alpha != 0.0) tempa = std::pow(halfx, alpha) / std::tgamma(empal);
    if (ize == 2) tempa *= std::exp(-x);
    const wp tempb = x + 1.0 > 1.0 ? halfx * halfx : 0.0;
    B(1) = tempa + tempa * tempb / empal;
    if (x != 0.0 && B(1) == 0.0) ncalc = 0;
    if (nb > 1) {
      if (x == 0.0) {
        for (i8 n = 2; n <= nb; ++n) B(n) = 0.0;
      } else {
        const wp tempc = halfx;
        const wp tover = tempb != 0.0 ? kEnmten / tempb : (kEnmten + kEnmten) / x;
        for (i8 n = 2; n <= nb; ++n) {
          // Each order multiplies the leading term by (x / 2) / order: with alpha = 0, position 3
          // holds (x / 2)^2 / 2 before the second term.
          tempa /= empal;
          empal += 1.0;
          tempa *= tempc;
          // Flushes once the second term would drop to the underflow threshold; tempa then stays 0
          // for all higher orders.
          if (tempa <= tover * empal) tempa = 0.0;
          B(n) = tempa + tempa * tempb / empal;
          if (B(n) == 0.0 && ncalc > n) ncalc = n - 1;
        }
      }
    }
    return;
  }

  // Olver's forward P-sequence to find where the backward recurrence starts.
  const i8 nbmx = nb - magx;
  i8 n = magx + 1;
  // en is twice the order n + alpha, and every change of n below must be matched by 2 in en. For x
  // = 10.5 and alpha = 0, n = 11, en = 22 and p = 2.095.
  wp en = static_cast<wp>(n + n) + (alpha + alpha);
  wp plast = 1.0;
  wp p = en / x;
  wp pold = 0.0;
  // One step of the P-sequence to the next order.
  const auto next_p = [&] {
    en += 2.0;
    pold = plast;
    plast = p;
    p = en * plast / x + pold;
  };
  wp test = kEnsig + kEnsig;
  // The square-root form applies from magx = 43. Below that the target shrinks with x: magx = 10
  // divides 2e17 by about 100.
  if (2 * magx > 5 * kNsig) {
    test = std::sqrt(test * p);
  } else {
    test = test / std::pow(kConst, static_cast<wp>(magx));
  }
  bool settled = false;  // the overflow branch has found ncalc and n
  // With fewer than 3 orders beyond magx the range magx + 2 ... nb - 1 is empty.
  if (nbmx >= 3) {
    wp tover = kEnten / kEnsig;
    i8 nstart = magx + 2;
    const i8 nend = nb - 1;
    for (i8 kk = nstart; kk <= nend; ++kk) {
      n = kk;
      next_p();
      if (p > tover) {
        // Scale the sequence down and run it until |p| > 1.
        tover = kEnten;
        p /= tover;
        plast /= tover;
        wp psave = p;
        wp psavel = plast;
        nstart = n + 1;
        do {
          ++n;
          next_p();
        } while (p <= 1.0);
        const wp tempb = en / x;
        // The backward test; ncalc is the highest order that passes it.
        test = pold * plast / kEnsig;
        test *= (0.5 - 0.5 / (tempb * tempb));
        // Undoes the scaling and takes the value one order back, so n and en step back with it.
        p = plast * tover;
        --n;
        en -= 2.0;
        const i8 nend2 = std::min(nb, n);
        bool passed = false;
        for (i8 l = nstart; l <= nend2; ++l) {
          ncalc = l;
          pold = psavel;
          psavel = psave;
          psave = en * psavel / x + pold;
          if (psave * psavel > test) {
            passed = true;
            break;
          }
        }
        if (!passed) ncalc = nend2 + 1;
        // The loop stops at the first order beyond the limit, or ncalc is nend2 + 1 when none is;
        // either way the last good order is one less.
        --ncalc;
        settled = true;
        break;
      }
    }
    if (!settled) {
      n = nend;
      en = static_cast<wp>(n + n) + (alpha + alpha);
      test = std::max(test, std::sqrt(plast * kEnsig) * std::sqrt(p + p));
    }
  }
  if (!settled) {
    do {
      ++n;
      next_p();
    } while (p < test);
  }

  // Backward recurrence with the normalising sum.
  ++n;
  en += 2.0;
  wp tempb = 0.0;
  // Arbitrary small start with 0 above it; the true scale comes from dividing by sum at the end.
  wp tempa = 1.0 / p;
  wp em = static_cast<wp>(n) - 1.0;
  wp empal = em + alpha;
  wp emp2al = (em - 1.0) + (alpha + alpha);
  wp sum = tempa * empal * emp2al / em;
  i8 nend = n - nb;
  bool normalise_now = false;
  if (nend < 0) {
    B(n) = tempa;
    // These zeros also serve as the upper neighbour when the recurrence below reads B(n + 2).
    for (i8 l = 1; l <= -nend; ++l) B(n + l) = 0.0;
  } else {
    for (i8 l = 1; l <= nend; ++l) {
      --n;
      en -= 2.0;
      const wp tempc = tempb;
      tempb = tempa;
      tempa = (en * tempb) / x + tempc;
      em -= 1.0;
      emp2al -= 1.0;
      if (n == 1) break;
      // For alpha = 0 the regular value would be 0 here and wipe out the sum.
      if (n == 2) emp2al = 1.0;
      empal -= 1.0;
      sum = (sum + tempa * empal) * emp2al / em;
    }
    B(n) = tempa;
    if (nb <= 1) {
      sum = (sum + sum) + tempa;
      normalise_now = true;
    } else {
      --n;
      en -= 2.0;
      // Position n + 1 was just stored, but the one above it may lie outside the result, so its
      // value comes from tempb.
      B(n) = (en * tempa) / x + tempb;
      if (n == 1) {
        sum = (sum + sum) + B(1);
        normalise_now = true;
      } else {
        em -= 1.0;
        emp2al -= 1.0;
        if (n == 2) emp2al = 1.0;
        empal -= 1.0;
        sum = (sum + B(n) * empal) * emp2al / em;
      }
    }
  }
  if (!normalise_now) {
    const i8 steps = n - 2;
    for (i8 l = 1; l <= steps; ++l) {
      --n;
      en -= 2.0;
      B(n) = (en * B(n + 1)) / x + B(n + 2);
      em -= 1.0;
      emp2al -= 1.0;
      if (n == 2) emp2al = 1.0;
      empal -= 1.0;
      // Nested weights: for alpha = 0 the factors of each term telescope to 1, e.g. 3 * (2/3) *
      // (1/2) * 1 for order 3, so sum is I(1) + I(2) + ...
      sum = (sum + B(n) * empal) * emp2al / em;
    }
    // empal has come down to 1 + alpha, so 2 empal plays the part of en for the last step.
    B(1) = 2.0 * empal * B(2) / x + B(3);
    sum = (sum + sum) + B(1);
  }

  // Normalise, flushing what fell below the underflow floor.
  if (alpha != 0.0) sum = sum * std::tgamma(1.0 + alpha) * std::pow(x * 0.5, -alpha);
  if (ize == 1) sum *= std::exp(-x);
  wp floor = kEnmten;
  // The test precedes the division, so the floor grows with the divisor.
  if (sum > 1.0) floor *= sum;
  for (i8 i = 1; i <= nb; ++i) {
    if (B(i) < floor) B(i) = 0.0;
    B(i) = B(i) / sum;
  }
}

}  // namespace miv
