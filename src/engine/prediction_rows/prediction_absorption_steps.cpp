// List steps of the absorption of prediction rows: W7KPRB, W7KPRV, PRED_ADD_TO_LINKED_ROW

#include "engine/prediction_rows/prediction_absorption_steps.hpp"

namespace miv {

namespace {

// Node used + 1, the list grown first when it is full; 0 after a refused
// growth (used unchanged).
i8 take_node_above(ERROR_HANDLER& eh, PRED_LINKLIST& list, i8& used) {
  // A growth replaces the array, so node references taken before it go stale; the callers keep
  // node numbers and index the list again afterwards.
  if (used >= list.size()) {
    GROW_LINKLIST(eh, list, used + 1, used);
    if (eh.terminate) return 0;
  }
  return ++used;
}

}  // namespace

void W7KPRB(ERROR_HANDLER& eh, PRED_LINKLIST& list, i8& used, i8 u, i8 R, i8 S, i8 layout, i8 P,
            std::span<const wp> coef, i8 t) {
  MIV_ROUTINE(eh, "W7KPRB");
  auto c_at = [&](i8 i, i8 col) { return coef[static_cast<std::size_t>((col - 1) * t + i - 1)]; };
  auto row_of = [&](i8 level, i8 j) { return layout == 1 ? u + (level - 1) * S + j : u + (j - 1) * S + level; };
  const i8 blocks = layout == 1 ? S : R;
  for (i8 i = 1; i <= t; ++i) {
    if (c_at(i, 1) != 0.0) continue;
    for (i8 j = 1; j <= blocks; ++j) {
      const i8 f = row_of(i, j);
      for (i8 ii = 1; ii <= P; ++ii) {
        const i8 a = row_of(t + ii, j);
        // An empty source row has nothing to add; going on would put a cell of column 0 into the
        // target row.
        if (list(f).COLUMN == 0) continue;
        const wp factor = c_at(i, ii + 1);
        // Source and target both ascend by column, so `cur` carries over from one source cell to
        // the next and the two rows merge in a single walk.
        i8 cur = a;
        for (i8 s = f; s != 0; s = list(s).NEXT) {
          const i8 c = list(s).COLUMN;
          const wp v = list(s).VALUE * factor;
          for (;;) {
            LINKLIST_NODE& node = list(cur);
            if (node.COLUMN == 0) {
              node = {c, 0, v};
              break;
            }
            if (node.COLUMN == c) {
              node.VALUE += v;
              break;
            }
            if (c < node.COLUMN) {
              const i8 m = take_node_above(eh, list, used);
              if (m == 0) return;
              // The larger cell moves to node m and the new one takes its node, which keeps the
              // head fixed. With target columns 2, 5 and source column 3, m receives 5 and the
              // node that held 5 becomes 3, linked to m.
              list(m) = list(cur);
              list(cur) = {c, m, v};
              break;
            }
            if (node.NEXT == 0) {
              const i8 m = take_node_above(eh, list, used);
              if (m == 0) return;
              list(m) = {c, 0, v};
              list(cur).NEXT = m;
              cur = m;
              break;
            }
            cur = node.NEXT;
          }
          // Every ii reads the source values, so they are cleared only in the last pass; the nodes
          // and their columns stay linked.
          if (ii == P) list(s).VALUE = 0.0;
        }
      }
    }
  }
}

void W7KPRV(ERROR_HANDLER& eh, PRED_LINKLIST& list, i8& used, i8& free_head, i8 start, wp s,
            std::span<const wp> values, std::span<const i8> columns, i8 n) {
  MIV_ROUTINE(eh, "W7KPRV");
  i8 e = start;
  for (i8 i = 0; i < n; ++i) {
    const wp value = values[static_cast<std::size_t>(i)];
    if (value == 0.0) continue;
    const i8 c = columns[static_cast<std::size_t>(i)];
    const wp v = s * value;
    if (list(e).COLUMN == 0) {
      list(e) = {c, 0, v};
      continue;
    }
    // Stops at the first node whose column is at least c, or at the row's last node. Starting at e
    // instead of the head relies on ascending columns.
    i8 stop = e;
    while (list(stop).COLUMN < c && list(stop).NEXT != 0) stop = list(stop).NEXT;
    if (list(stop).COLUMN == c) {
      list(stop).VALUE += v;
      e = stop;
      continue;
    }
    i8 m = 0;
    // With a free chain 7, 9, node 7 is handed out, free_head becomes 9, and the next new cell
    // comes from above `used`. The link is read here because the node is overwritten below.
    if (free_head != 0 && list(free_head).NEXT != 0) {
      m = free_head;
      free_head = list(m).NEXT;
    } else {
      m = take_node_above(eh, list, used);
      if (m == 0) return;
    }
    if (c < list(stop).COLUMN) {
      list(m) = list(stop);
      list(stop) = {c, m, v};
      e = stop;
    } else {
      list(m) = {c, 0, v};
      list(stop).NEXT = m;
      e = m;
    }
  }
}

void PRED_ADD_TO_LINKED_ROW(std::span<LINKLIST_NODE> nodes, std::span<const i8> ROWSTART, i8 row, wp s,
                            std::span<const wp> values, std::span<const i8> columns, i8 n, i4& status) {
  status = 0;
  if (n <= 0) return;
  const i8 size = static_cast<i8>(nodes.size());
  i8 pos = ROWSTART[static_cast<std::size_t>(row - 1)];
  for (i8 i = 0; i < n; ++i) {
    const wp value = values[static_cast<std::size_t>(i)];
    if (value == 0.0) continue;
    const i8 c = columns[static_cast<std::size_t>(i)];
    for (;;) {
      // The range test comes first, so a row that fills the span to its end is not read beyond it.
      if (pos < 1 || pos > size || nodes[static_cast<std::size_t>(pos - 1)].COLUMN == 0) {
        status = 1;
        return;
      }
      LINKLIST_NODE& node = nodes[static_cast<std::size_t>(pos - 1)];
      if (node.COLUMN == c) {
        node.VALUE += s * value;
        break;
      }
      if (node.COLUMN > c) {
        // Columns ascend, so c cannot follow; values already added stay in the row.
        status = 2;
        return;
      }
      ++pos;
    }
  }
}

}  // namespace miv
