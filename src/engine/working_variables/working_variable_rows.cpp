// The working-variable rows of the absorption, one chain of cells per equation: W7KWVB, W7KWVL, W7KWVV

#include "engine/working_variables/working_variable_rows.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/text/value_to_text.hpp"

namespace miv {

namespace wv_detail {

// Hands out the next unused cell at the end of the store and returns its 1-based index. 0 is never
// a cell, so it signals that growth failed, and lx is then not advanced here.
i8 take_from_end(ERROR_HANDLER& eh, fvector<LINKED_ROW_NODE>& cells, i8& lx, i8& mx) {
  if (lx >= mx || lx >= cells.size()) {
    // Doubling alone gets nowhere from mx = 0; the lx + 1 and size + 1 terms make the request
    // exceed what is in use.
    GROWLL(eh, cells, lx, mx, std::max({2 * mx, lx + 1, cells.size() + 1}));
    if (eh.terminate) return 0;
  }
  return ++lx;
}

}  // namespace wv_detail

namespace {

constexpr wp kTiny = 1.0e-15;

// The shared body of W7KWVV and W7KWVL; column(i) gives the column of value i.
template <class Column>
void add_scaled(ERROR_HANDLER& eh, const char* name, fvector<LINKED_ROW_NODE>& cells, i8& lx, i8& free_head,
                i8& nwvfr, i8& mx, i8 h, wp e, const wp* v, i8 n, Column&& column) {
  // Tests the factor alone: e = 1e-16 with v[i] = 1000 adds nothing, although the product 1e-13
  // would pass the test in the loop.
  if (std::abs(e) < kTiny) return;
  const i8 nwvfr_on_entry = nwvfr;
  // Grows ahead only when both supplies look short. With mx = 100 and n = 10, lx = 81 triggers it
  // if nwvfr is below 10, while lx = 80 does not.
  if (lx > mx - 2 * n && nwvfr < n) {
    GROWLL(eh, cells, lx, mx, 2 * mx);
    if (eh.terminate) {
      EHT_ADD_MESSAGE(eh, {.message = std::string("reallocation error thrown in ") + name,
                           .etype = ETYPE_CONTINUATION});
      return;
    }
    if (nwvfr_on_entry < 0) return;
  }
  if (lx > mx) {
    EHT_ADD_MESSAGE(eh, {.message = "something went wrong, expected lx <= mx: lx = " + INTEGER_I8B_TO_STRING(lx) +
                                    ", mx = " + INTEGER_I8B_TO_STRING(mx),
                         .etype = ETYPE_INTERNAL,
                         .routine = name});
    return;
  }
  bool grow_failed = false;
  auto take = [&]() -> i8 {
    // The free cells are chained through link. The one whose link is 0 is not handed out, so
    // free_head does not run off the chain.
    if (free_head >= 1 && free_head <= lx && cells(free_head).link != 0) {
      const i8 k = free_head;
      free_head = cells(k).link;
      nwvfr -= 1;
      return k;
    }
    // A count that overstates the usable free cells must not take a cell
    // beyond the store: it grows first.
    const i8 k = wv_detail::take_from_end(eh, cells, lx, mx);
    if (k == 0) {
      grow_failed = true;
      return 0;
    }
    // An end cell was needed, so the free chain is unusable; clearing the count keeps the next
    // call's growth test from relying on it.
    if (nwvfr > 0) nwvfr = 0;
    return k;
  };
  i8 cursor = h;
  for (i8 i = 0; i < n; ++i) {
    const wp x = e * v[i];
    if (std::abs(x) <= kTiny) continue;
    if (!wv_detail::merge_into_row(cells, cursor, column(i), x, take)) break;
  }
  if (grow_failed) {
    EHT_ADD_MESSAGE(eh, {.message = std::string("reallocation error thrown in ") + name,
                         .etype = ETYPE_CONTINUATION});
  }
}

}  // namespace

void W7KWVV(ERROR_HANDLER& eh, fvector<LINKED_ROW_NODE>& cells, i8& lx, i8& free_head, i8& nwvfr, i8& mx, i8 h,
            wp e, const wp* v, i8 n) {
  add_scaled(eh, "W7KWVV", cells, lx, free_head, nwvfr, mx, h, e, v, n, [](i8 i) { return i + 1; });
}

void W7KWVL(ERROR_HANDLER& eh, fvector<LINKED_ROW_NODE>& cells, i8& lx, i8& free_head, i8& nwvfr, i8& mx, i8 h,
            wp e, const wp* v, const i8* c, i8 n) {
  add_scaled(eh, "W7KWVL", cells, lx, free_head, nwvfr, mx, h, e, v, n, [c](i8 i) { return c[i]; });
}

// For each source j whose first weight is zero, adds its row times weights(j, t + 1) to target row
// t, at every position g.
void W7KWVB(ERROR_HANDLER& eh, fvector<LINKED_ROW_NODE>& cells, i8& lx, i8 mx, i8 base, i8 m1, i8 m2, i8 layout,
            i8 k, const fmatrix<wp>& weights, i8 nsrc) {
  const i8 positions = layout == 1 ? m2 : m1;
  bool exhausted = false;
  // Unlike take_from_end this does not grow the store, so the caller must provide room; cell mx
  // itself is refused.
  auto take = [&]() -> i8 {
    lx += 1;
    if (lx >= mx || lx > cells.size()) {
      exhausted = true;
      return 0;
    }
    return lx;
  };
  for (i8 j = 1; j <= nsrc; ++j) {
    if (weights(j, 1) != 0.0) continue;
    for (i8 g = 1; g <= positions; ++g) {
      for (i8 t = 1; t <= k; ++t) {
        // With base = 0, m2 = 3, nsrc = 2, j = 2, g = t = 1, layout 1 gives s = 4 and r = 7;
        // otherwise s = 2 and r = 3.
        const i8 s = layout == 1 ? base + (j - 1) * m2 + g : base + j + (g - 1) * m2;
        const i8 r = layout == 1 ? base + (nsrc + t - 1) * m2 + g : base + nsrc + t + (g - 1) * m2;
        // Column 0 in a head cell marks an empty row.
        if (cells(s).column == 0) continue;
        const wp w = weights(j, t + 1);
        i8 cursor = r;
        for (i8 p = s; p != 0; p = cells(p).link) {
          if (!wv_detail::merge_into_row(cells, cursor, cells(p).column, cells(p).value * w, take)) break;
        }
        // The break leaves only the chain walk, so exhaustion is tested here; cells merged before
        // it stay.
        if (exhausted) {
          EHT_ADD_MESSAGE(eh, {.message = "something went wrong with the linked list",
                               .etype = ETYPE_INTERNAL,
                               .routine = "W7KWVB"});
          return;
        }
      }
    }
  }
}

}  // namespace miv
