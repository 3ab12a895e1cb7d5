// Quadratic forms k S k' of VPREDICT: VCFUNC_KSK

#include "results/vpredict/vpredict_quadratic_forms.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "output/tables/output_table_fill.hpp"
#include "output/tables/spanning_labels.hpp"
#include "results/vpredict/vpredict_kernels.hpp"
#include "results/vpredict/vpredict_state.hpp"

namespace miv {

namespace {

// Evaluates products of coefficient vectors with a symmetric matrix whose lower triangle sits in
// consecutive entries, and appends each result as a new entry. VCFUNC_KSK checks the shapes,
// writes a description and then drives its inner form step over blocks and vectors. Each step
// fills the shared work vector with one derivative per entry, lets VCCALC1 append the function,
// and then labels and reports it. Since the entry count grows with every result, buffer sizes and
// entry numbers are taken afresh in each step.
std::string i0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

// Shape errors do not terminate, so the caller can go on to the next statement.
void size_error(ERROR_HANDLER& eh, const std::string& text) {
  EHT_ADD_MESSAGE(eh, {.message = "VPREDICT M = k S k' error: " + text, .etype = ETYPE_ERROR, .terminate = false});
}

}  // namespace

void VCFUNC_KSK(VPREDICT_CONTEXT& ctx, const fmatrix<wp>& kcoeff, i8 I, i8 nI, i8 J, i8 JJ,
                const fixed_text_vector& klabels, i8 di, fvector<wp>& d) {
  ERROR_HANDLER& eh = ctx.eh;
  const i8 nS = JJ - J + 1;
  // The order of S from its packed length, the root taken in single precision.
  const i8 q = nS >= 1 ? static_cast<i8>(std::sqrt(2.0F * static_cast<sp>(nS))) : 0;
  // Truncating sqrt(2 nS) gives the order exactly when nS is triangular, because q*q < q(q+1) <
  // (q+1)(q+1). Six entries give 3.46, so q = 3 and 3*4/2 = 6 is accepted; five give 3.16, again q
  // = 3, and are refused.
  if (nS < 1 || nS != q * (q + 1) / 2) {
    size_error(eh, "matrix not of valid size/shape: US with " + i0(q) + " rows");
    return;
  }
  const i8 nK = static_cast<i8>(kcoeff(1, I));
  if (nK < 1 || q % nK != 0) {
    size_error(eh, i0(q) + " rows in Sigma not a multple of " + i0(nK) + " elements in K");
    return;
  }
  // With S of order 6 and vectors of 3 coefficients there are two blocks each way.
  const i8 B = q / nK;
  const bool diag_only = di >= 1;
  const std::string Lk = trim(klabels(I));
  const std::string Ls = trim(ctx.labels(J));
  const std::string label = trim(ctx.label);

  // The description of the form.
  if (nI == 1 && B == 1) {
    OTT_INSERT_TEXT(ctx.pvc, eh, "Calculating k S k'  where k is " + Lk + " and S is " + Ls);
  } else if (B == 1) {
    OTT_INSERT_TEXT(ctx.pvc, eh,
                    std::string(diag_only ? "Calculating k_m S k_m'  for " : "Calculating k_m S k_n'  for ") + i0(nI) +
                        " row vectors (k, " + Lk + "...) and matrix S (" + Ls + ")");
  } else if (nI == 1 && diag_only) {
    OTT_INSERT_TEXT(ctx.pvc, eh,
                    "Calculating k S_ii k'  where k (" + Lk + ") is applied to each diagonal block (ii) of S (" + Ls +
                        ")");
  } else if (nI == 1) {
    OTT_INSERT_TEXT(ctx.pvc, eh,
                    "Calculating k S_ij k'  where k (" + Lk + ") is applied to each (" + i0(nK) + "x" + i0(nK) +
                        ") block (ij) of S (" + Ls + ")");
  } else if (diag_only) {
    OTT_INSERT_TEXT(ctx.pvc, eh,
                    "Calculating k_m S_ii k_m'  where " + i0(nI) + " row vectors (k, " + Lk +
                        ") are applied to each diagonal block (ii) of S (" + Ls + "...)");
    if (eh.terminate) return;
    OTT_INSERT_TEXT(ctx.pvc, eh, "giving the diagonal of the (" + i0(nI * B) + "x" + i0(nI * B) + ") result");
  } else {
    OTT_INSERT_TEXT(ctx.pvc, eh,
                    "Calculating k_m S_ij k_n'  where " + i0(nI) + " row vectors (k, " + Lk +
                        "...) are applied to each (" + i0(nK) + "x" + i0(nK) + ") block (ij) of S (" + Ls + "...)");
    if (eh.terminate) return;
    OTT_INSERT_TEXT(ctx.pvc, eh, "giving lower triangle of (" + i0(nI * B) + "x" + i0(nI * B) + ") result");
  }
  if (eh.terminate) return;

  // Coefficient r of vector m of the range, and the entry of S(R, C), C <= R.
  auto coeff = [&](i8 m, i8 r) { return kcoeff(1 + r, I + m - 1); };
  // Turns a row and column of S into an entry number. With J = 5, S(3,2) is entry 4 + 3 + 2 = 9.
  // Only the lower triangle exists, so callers must keep C <= R.
  auto entry = [&](i8 R, i8 C) { return J - 1 + R * (R - 1) / 2 + C; };

  // Computes one element of M, for block row i with vector m and block column j with vector n. The
  // result is linear in the entries of S, so its derivatives are products of coefficients and do
  // not depend on the estimates.
  auto form = [&](i8 i, i8 m, i8 j, i8 n) {
    const i8 N = ctx.ncomp;
    if (!d.allocated() || d.size() < N + 1) {
      REALLOCATE_REAL_WP_1D(eh, d, {.new_size = N + 1, .keep = true, .exact = false, .fill = 0.0});
      if (eh.terminate) return;
    }
    VPREDICT_GROW_LABELS(ctx, N + 1);
    if (eh.terminate) return;
    // The vector is reused between results; without clearing, derivatives from the previous block
    // would leak into this one.
    std::fill(d.begin(), d.begin() + (N + 1), 0.0);
    const i8 Oi = nK * (i - 1);
    const i8 Oj = nK * (j - 1);
    for (i8 r = 1; r <= nK; ++r) {
      if (j < i) {
        // Here block j lies wholly left of block i, so each row exceeds each column and every
        // coefficient pair meets its own stored entry.
        for (i8 c = 1; c <= nK; ++c) d(entry(Oi + r, Oj + c)) = coeff(m, r) * coeff(n, c);
      } else {
        // One stored entry stands for both S(r,c) and S(c,r), so its derivative is the sum of two
        // products. With k_m = (1,2) and k_n = (3,4), S(2,1) gets 2*3 + 1*4 = 10, while the
        // diagonal entries get 3 and 8.
        for (i8 c = 1; c < r; ++c) d(entry(Oi + r, Oi + c)) = coeff(m, r) * coeff(n, c) + coeff(m, c) * coeff(n, r);
        d(entry(Oi + r, Oi + r)) = coeff(m, r) * coeff(n, r);
      }
    }
    i8 offset = 0;
    VCCALC1(eh, ctx.values, ctx.varmat, d.span(), ctx.ncomp, offset);
    if (eh.terminate) return;
    // Read after VCCALC1, when the count is the number of the entry just appended.
    const i8 e = ctx.ncomp;
    // The entry keeps the plain statement label; the block and vector indices are added only to
    // the table row.
    ctx.labels(e) = fixed_length(ctx.label, VPREDICT_LABEL_LENGTH);
    OTT_NEXT_ROW(ctx.pvc, eh);
    if (eh.terminate) return;
    // The last element of packed row e is the entry's own variance; for e = 4 it is element 10.
    const wp var = ctx.varmat(e * (e + 1) / 2);
    std::string row = label;
    if (nI == 1 && B == 1) {
    } else if (B == 1) {
      row += " m = " + i0(m);
      if (!diag_only) row += " n = " + i0(n);
    } else if (nI == 1) {
      row += " i = " + i0(i);
      if (!diag_only) row += " j = " + i0(j);
    } else {
      row += " i = " + i0(i) + " m = " + i0(m);
      if (!diag_only) row += " j = " + i0(j) + " n = " + i0(n);
    }
    OTT_SET_STRING_VALUES(ctx.pvc, eh, i0(e), row, var < 0.0 ? "Negative!" : "");
    // A variance of -4 is shown as -2 beside its flag rather than as an undefined root.
    OTT_SET_REAL_VALUES(ctx.pvc, eh, ctx.values(e), VPREDICT_SIGNED_SQRT(var));
  };

  // The loop order fixes the entry numbers that later statements refer to. Rows of M run over m
  // within i, and the columns left of the diagonal block come first. Two blocks and two vectors
  // give 10 results, or 4 with diag_only. A termination part way keeps the results already
  // appended.
  for (i8 i = 1; i <= B; ++i) {
    for (i8 m = 1; m <= nI; ++m) {
      if (!diag_only) {
        for (i8 j = 1; j < i; ++j) {
          for (i8 n = 1; n <= nI; ++n) {
            form(i, m, j, n);
            if (eh.terminate) return;
          }
        }
      }
      // Within the diagonal block, starting at m leaves just the diagonal element; starting at 1
      // gives the row up to it.
      for (i8 n = diag_only ? m : 1; n <= m; ++n) {
        form(i, m, i, n);
        if (eh.terminate) return;
      }
    }
  }
}

}  // namespace miv
