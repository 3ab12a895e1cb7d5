// The prediction linked list: GROW_LINKLIST, L_ADD_TO_LINKLIST_ROW_AT, pp_dump_linklist

#include "engine/prediction_rows/prediction_linked_list.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/alloc/huge_pages.hpp"
#include "core/debug/debug_utilities.hpp"
#include "core/debug/pp_format.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {

void GROW_LINKLIST(ERROR_HANDLER& eh, PRED_LINKLIST& list, i8 requested, std::optional<i8> used,
                   std::optional<bool> exact) {
  MIV_ROUTINE(eh, "GROW_LINKLIST");
  const i8 capacity = list.allocated() ? list.size() : 0;
  i8 fresh_capacity = 0;
  if (exact.value_or(false)) {
    // An exact request below the capacity shrinks the list, and nodes beyond the new size are
    // dropped.
    fresh_capacity = std::max<i8>(requested, 0);
  } else {
    if (requested <= capacity) return;
    // From a capacity of 100, a request for 101 gives 200 nodes and a request for 350 gives 350.
    // Doubling keeps repeated requests for one more node from copying the list each time.
    fresh_capacity = std::max(requested, 2 * capacity);
  }
  // Fresh zero nodes, not written here: the list's allocator takes them
  // zero from the system (from 2 MB on in whole huge pages).
  PRED_LINKLIST::storage fresh;
  const auto n = static_cast<std::size_t>(fresh_capacity);
  // The element count is tested first, so the byte count is computed only for a size the storage
  // could hold. The old array is still untouched, which is what lets a refusal leave the list as
  // it was.
  if (n > fresh.max_size() ||
      !try_gated_growth(n * sizeof(LINKLIST_NODE), [&] { PRED_LINKLIST::storage(n).swap(fresh); })) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = requested});
    return;
  }
  // Bounded by both arrays, so the copy neither reads past the old one nor writes past the new
  // one; an unallocated list copies nothing.
  const i8 keep = std::max<i8>(0, std::min({used.value_or(capacity), capacity, fresh_capacity}));
  std::copy(list.begin(), list.begin() + keep, fresh.begin());
  list.adopt(std::move(fresh), 1);
}

void L_ADD_TO_LINKLIST_ROW_AT(PRED_LINKLIST_FILL& fill, i8 column, wp value, i8 row) {
  if (row < 1) return;
  PRED_LINKLIST& list = fill.list;
  i8 s = fill.LINKLIST_LAST(row);
  // Links run only forward, so a column before the cursor can be reached only from the head, which
  // is node `row` itself.
  if (list(s).COLUMN > column) s = row;
  if (list(s).COLUMN <= 0) {
    list(s) = {column, 0, value};
    fill.LINKLIST_LAST(row) = s;
    return;
  }
  // Taken before the walk, so each path that adds a cell can use m directly; the accumulating path
  // gives it back.
  const i8 m = ++fill.LINKLIST_USED;
  for (;;) {
    LINKLIST_NODE& node = list(s);
    if (node.COLUMN == column) {
      node.VALUE += value;
      --fill.LINKLIST_USED;  // the reserved node is not needed
      return;
    }
    if (node.COLUMN > column) {
      // The new cell takes this node, the old cell moves up: heads never move.
      list(m) = node;
      // With row 2 holding only column 5 and 10 nodes used, adding column 3 puts 5 in node 11 and
      // makes node 2 column 3 with NEXT 11. The cursor stays at 2, still a valid start for larger
      // columns.
      node = {column, m, value};
      return;
    }
    if (node.NEXT == 0) {
      node.NEXT = m;
      list(m) = {column, 0, value};
      fill.LINKLIST_LAST(row) = m;
      return;
    }
    s = node.NEXT;
  }
}

namespace {

std::string i0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

// The chain of row r, bounded by the capacity so that a damaged list cannot
// make the dump loop; calls f(node) for every cell.
template <class F>
void for_each_cell(const PRED_LINKLIST& nodes, i8 r, F&& f) {
  const i8 capacity = nodes.size();
  i8 p = r;
  for (i8 steps = 0; p >= 1 && p <= capacity && steps < capacity; ++steps) {
    f(p);
    p = nodes(p).NEXT;
  }
}

}  // namespace

void pp_dump_linklist(const PRED_LINKLIST& nodes, const PP_LINKLIST_ARGS& args) {
  const i8 capacity = nodes.allocated() ? nodes.size() : 0;
  std::string out;
  if (args.title) out += pp_section_marker_text(args.title, {.dots = true});

  i8 rows = 0;
  if (args.rows) {
    rows = *args.rows;
  } else {
    // Overflow nodes start right after the heads, so the lowest link target marks the end of the
    // heads: a smallest NEXT of 11 means 10 rows.
    i8 smallest = 0;
    for (i8 p = 1; p <= capacity; ++p) {
      const i8 next = nodes(p).NEXT;
      if (next != 0 && (smallest == 0 || next < smallest)) smallest = next;
    }
    rows = smallest != 0 ? smallest - 1 : capacity;
  }
  // A row count given by the caller may exceed the capacity; only heads that exist are visited.
  const i8 heads = std::min(rows, capacity);
  out += "number of rows = " + i0(rows) + "\n";

  if (!args.node_by_node.value_or(false)) {
    const i8 per_line = args.cells_per_line.value_or(5);
    std::vector<FORMAT_VALUE> group;
    std::vector<i8> buffer_columns;
    std::vector<wp> buffer_values;
    if (per_line < 1 || !try_allocate_elements(buffer_columns, per_line) ||
        !try_allocate_elements(buffer_values, per_line)) {
      out += "memory allocation issu, allocating " + i0(per_line) + " so not dumping any more\n";
      pp_write(PP_DEFAULT_UNIT, out);
      return;
    }
    const EDIT_FORMAT row_cell("(I10,I10,ES15.7)");
    const EDIT_FORMAT pairs("(" + i0(per_line) + "(I10,ES15.7))");
    i8 lines = 0;
    bool full = false;
    for (i8 r = 1; r <= heads && !full; ++r) {
      if (nodes(r).COLUMN == 0) continue;
      if (per_line > 1) out += "row " + i0(r) + "\n";
      i8 held = 0;
      auto emit = [&] {
        // The call after the walk prints a partly filled group. A row of 10 cells at 5 per line
        // has already printed both groups, so nothing is held and no empty line appears.
        if (held == 0 || full) return;
        if (per_line == 1) {
          const FORMAT_VALUE items[] = {r, buffer_columns[0], buffer_values[0]};
          out += pp_format_lines(row_cell, items);
        } else {
          group.clear();
          for (i8 i = 0; i < held; ++i) {
            group.emplace_back(buffer_columns[static_cast<std::size_t>(i)]);
            group.emplace_back(buffer_values[static_cast<std::size_t>(i)]);
          }
          out += pp_format_lines(pairs, group);
        }
        held = 0;
        ++lines;
        // Tested after printing, so a limit of 0 still lets one group out.
        if (args.line_limit && lines >= *args.line_limit) full = true;
      };
      for_each_cell(nodes, r, [&](i8 p) {
        // The walk has no early exit, so the remaining cells are passed over here once the limit
        // is reached.
        if (full) return;
        buffer_columns[static_cast<std::size_t>(held)] = nodes(p).COLUMN;
        buffer_values[static_cast<std::size_t>(held)] = nodes(p).VALUE;
        if (++held == per_line) emit();
      });
      emit();
      if (!full && r != rows) out += "\n";
    }
  } else {
    const i8 first = args.first.value_or(1);
    i8 last = args.last.value_or(0);
    if (last < first) {
      last = rows;
      // Overflow nodes of different rows interleave, so each chain is followed to find the highest
      // node in use.
      for (i8 r = 1; r <= heads; ++r)
        if (nodes(r).COLUMN != 0) for_each_cell(nodes, r, [&](i8 p) { last = std::max(last, p); });
    }
    const EDIT_FORMAT node_line("(I10,I10,I10,ES15.7)");
    // Clamped at both ends, so bounds given by the caller cannot index outside the list.
    for (i8 p = std::max<i8>(first, 1); p <= std::min(last, capacity); ++p) {
      const FORMAT_VALUE items[] = {p, nodes(p).COLUMN, nodes(p).NEXT, nodes(p).VALUE};
      out += pp_format_lines(node_line, items);
    }
  }
  if (args.title) out += pp_section_marker_text(args.title, {.dots = true, .closing = true});
  pp_write(PP_DEFAULT_UNIT, out);
}

}  // namespace miv
