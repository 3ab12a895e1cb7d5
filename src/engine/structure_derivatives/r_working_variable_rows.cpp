// Working-variable rows of one R structure: W7KWVU, W7KWVU_CHOL, W7KWVU_NOT_CHOL

#include "engine/structure_derivatives/r_working_variable_rows.hpp"

#include <algorithm>

#include "engine/equations/linked_row_lists.hpp"

namespace miv {

namespace {

// Adds derivative-times-values products for the parameters of one residual structure to row-linked
// cells. W7KWVU picks the factored form for code 11 and the direct form otherwise; both reserve
// room before adding a parameter's cells, and both may negate V in place.
inline std::size_t z(i8 i) { return static_cast<std::size_t>(i); }

// Makes room for `need` more cells: grows to capacity + `step` (or to
// lx + need when that is more).  False after a failed growth.
bool room(ERROR_HANDLER& eh, fvector<LINKED_ROW_NODE>& cells, i8 lx, i8& mx, i8 need, i8 step) {
  if (lx + need <= mx) return true;
  GROWLL(eh, cells, lx, mx, std::max(mx + step, lx + need));
  return !eh.terminate;
}

void add(fvector<LINKED_ROW_NODE>& cells, i8& lx, i8 row, i8 column, wp value) {
  // The hint starts at 0 for each cell, so no search position carries over between rows.
  i8 hint = 0;
  LINKED_ROW_ADD(cells, lx, hint, row, column, value);
}

void workspace_issues(ERROR_HANDLER& eh, i4 id) {
  EHT_ADD_MESSAGE(eh, {.message = "workspace issues", .etype = ETYPE_INTERNAL, .iv = 6, .id = id});
}

}  // namespace

// Walks the lower triangle row by row, so the running column number matches the parameter
// numbering: for three blocks and code 9 the order is (1,1), (2,1), (2,2), (3,1), (3,2), (3,3).
void W7KWVU_NOT_CHOL(ERROR_HANDLER& eh, fvector<LINKED_ROW_NODE>& cells, i8 base, i8& lx, i8& mx, i8 r0, i8 n,
                     i8 B, i8 k, std::span<wp> V, i8 code, bool flag) {
  MIV_ROUTINE(eh, "W7KWVU_NOT_CHOL");
  if (flag)
    for (i8 e = 0; e < n * B * k; ++e) V[z(e)] = -V[z(e)];
  const i8 j0 = flag ? B / 2 + 1 : 1;
  const auto at = [&](i8 s, i8 j, i8 c) { return s + n * (j - 1) + n * B * (c - 1); };
  i8 row = r0 - 1;
  for (i8 i = j0; i <= B; ++i) {
    if (code == 9)
      for (i8 o = j0; o < i; ++o) {
        ++row;
        if (!room(eh, cells, lx, mx, 2 * k * n, 2 * k * n)) return;
        for (i8 c = 1; c <= k; ++c)
          for (i8 s = 1; s <= n; ++s) {
            // An off-diagonal parameter appears in both triangles, so its derivative exchanges the
            // two blocks' values.
            add(cells, lx, base + at(s, o, c), row, V[z(at(s, i, c) - 1)]);
            add(cells, lx, base + at(s, i, c), row, V[z(at(s, o, c) - 1)]);
          }
      }
    ++row;
    if (!room(eh, cells, lx, mx, k * n, 2 * k * n)) return;
    for (i8 c = 1; c <= k; ++c)
      for (i8 s = 1; s <= n; ++s)
        if (const wp v = V[z(at(s, i, c) - 1)]; v != 0.0) add(cells, lx, base + at(s, i, c), row, v);
  }
  if (lx > mx) workspace_issues(eh, 2);
}

// For each column l of L, a pivot's derivative is l l', and that of an element below it is d (e l'
// + l e'), with e the unit vector of that element's block. w holds l, later multiplied by d.
void W7KWVU_CHOL(ERROR_HANDLER& eh, fvector<LINKED_ROW_NODE>& cells, i8 base, i8& lx, i8& mx, i8 r0, i8 n, i8 B,
                 i8 k, std::span<wp> V, std::span<const wp> LD, std::span<wp> w, bool flag) {
  MIV_ROUTINE(eh, "W7KWVU_CHOL");
  if (flag)
    for (i8 e = 0; e < n * B * k; ++e) V[z(e)] = -V[z(e)];
  const i8 u0 = flag ? B / 2 : 0;
  const i8 T = B - u0;
  const auto at = [&](i8 s, i8 j, i8 c) { return s + n * (j - 1) + n * B * (c - 1); };
  const auto v = [&](i8 s, i8 j, i8 c) { return V[z(at(s, j, c) - 1)]; };
  const auto W = [&](i8 j) -> wp& { return w[z(j - 1)]; };
  for (i8 t = 1; t <= T; ++t) {
    const i8 i = u0 + t;
    // A row touches the blocks i ... B of every column set.
    const i8 whole = k * n * (B - i + 1);
    W(i) = 1.0;
    for (i8 j = i + 1; j <= B; ++j) {
      // LD is numbered over the blocks taking part: with B = 4 and the flag set, block 4 is row 2.
      const i8 r = j - u0;
      W(j) = LD[z(r * (r - 1) / 2 + t - 1)];
    }
    const i8 row_d = r0 - 1 + t * (t + 1) / 2;
    if (!room(eh, cells, lx, mx, whole, 2 * k * n)) return;
    for (i8 c = 1; c <= k; ++c)
      for (i8 s = 1; s <= n; ++s) {
        wp sum = 0.0;
        for (i8 j = i; j <= B; ++j) sum += W(j) * v(s, j, c);
        for (i8 j = i; j <= B; ++j) add(cells, lx, base + at(s, j, c), row_d, W(j) * sum);
      }
    const wp d = LD[z(t * (t + 1) / 2 - 1)];
    // Must follow the pivot's own cells, which need l without the factor d.
    for (i8 j = i; j <= B; ++j) W(j) *= d;
    for (i8 jp = i + 1; jp <= B; ++jp) {
      const i8 tp = jp - u0;
      // Block jp receives both halves of the derivative, hence the doubling. With l = (1, 0.5) and
      // d = 4, w becomes (4, 4): block 1 gets 4 v2 and block 2 gets 4 v1 + 4 v2.
      W(jp) *= 2.0;
      if (!room(eh, cells, lx, mx, whole, 2 * k * n)) return;
      const i8 row_l = r0 - 1 + tp * (tp - 1) / 2 + t;
      for (i8 c = 1; c <= k; ++c)
        for (i8 s = 1; s <= n; ++s) {
          wp sum = 0.0;
          for (i8 j = i; j <= B; ++j) sum += W(j) * v(s, j, c);
          for (i8 j = i; j <= B; ++j) add(cells, lx, base + at(s, j, c), row_l, j != jp ? W(j) * v(s, jp, c) : sum);
        }
      // Undoes the doubling before the next element of the same column is handled.
      W(jp) /= 2.0;
    }
  }
  if (lx > mx) workspace_issues(eh, 1);
}

void W7KWVU(ERROR_HANDLER& eh, fvector<LINKED_ROW_NODE>& cells, i8 base, i8& lx, i8& mx, i8 r0, i8 n, i8 B, i8 k,
            std::span<wp> V, i8 code, std::span<const wp> LD, std::span<wp> w, bool flag) {
  MIV_ROUTINE(eh, "W7KWVU");
  if (code == 11) {
    W7KWVU_CHOL(eh, cells, base, lx, mx, r0, n, B, k, V, LD, w, flag);
  } else {
    W7KWVU_NOT_CHOL(eh, cells, base, lx, mx, r0, n, B, k, V, code, flag);
  }
}

}  // namespace miv
