// Present-table cells of predict statements: W7KPRDT, W7KPRDTR, PREDICT_NEXT_CELL_SET, L_PRESENT_LIST_COUNTS

#include "results/prediction/prediction_cells.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/text/value_to_text.hpp"

namespace miv {

namespace {

// The list number of a present role mark: -1 for -1 ... -100, -2 for -101 ...
// -200 (the quotient truncated towards zero), 0 for marks of 0 or more.
i8 present_list_of(i8 mark) { return (mark - 99) / 100; }

}  // namespace

void ADD_TO_SORTED_PAIRS(std::span<COUNT_PAIR> pairs, i8& length, i8 key, i8 increment, i8 size, i8& holes,
                         i4& status) {
  status = 0;
  const i8 room = static_cast<i8>(pairs.size());
  // Storage past the list's length is reached through this as well, so each branch that extends
  // the list checks room before its first write.
  auto at = [&](i8 i) -> COUNT_PAIR& { return pairs[static_cast<std::size_t>(i - 1)]; };
  const i8 L = length;

  if (L == size) {  // direct table
    if (key < 1 || key > room) {
      status = 1;
      return;
    }
    at(key).key += increment;
    return;
  }
  // The last pair is tested first, so keys arriving in increasing order are added or appended
  // without a search. It can be compared directly because the list never ends in a hole.
  if (L > 0 && key == at(L).key) {
    at(L).count += increment;
    return;
  }
  if (L == 0 || key > at(L).key) {
    // Two positions are needed, the new pair and the (0, 0) pair that must follow it: with room 10
    // a list of 8 can still grow, one of 9 cannot.
    if (L + 2 > room) {
      status = 1;
      return;
    }
    at(L + 1) = {key, increment};
    at(L + 2) = {0, 0};
    ++length;
    return;
  }

  // Inside the list: find the position e of the first key above `key`.
  i8 e = 1;
  // A key below the first pair leaves e = 1. Otherwise the bisection keeps at(lo).key <= key <
  // at(hi).key with both ends on pairs, never on holes.
  if (key >= at(1).key) {
    i8 lo = 1, hi = L;
    while (hi - lo > 5) {
      i8 mid = (lo + hi) / 2;
      // The window spans more than 5 positions here, so mid + 1 is still below hi and the window
      // keeps shrinking.
      if (at(mid).key == 0) ++mid;  // a hole: its successor is a pair
      if (at(mid).key == key) {
        at(mid).count += increment;
        return;
      }
      if (at(mid).key > key)
        hi = mid;
      else
        lo = mid;
    }
    e = lo;
    // Needs no bound on e: the last key is known to be above `key`, so the scan stops at L at the
    // latest.
    for (;; ++e) {
      if (at(e).key == 0) continue;
      if (at(e).key == key) {
        at(e).count += increment;
        return;
      }
      if (at(e).key > key) break;
    }
  }

  // The hole lies between a smaller key and the first larger one, so filling it keeps the order.
  // The length counts holes too and therefore stays the same.
  if (holes > 0 && e > 1 && at(e - 1).key == 0) {
    at(e - 1) = {key, increment};
    --holes;
    return;
  }
  if (holes > 0) {
    i8 h = e + 1;
    while (h <= L && at(h).key != 0) ++h;
    if (h <= L) {
      // Moves pairs e ... h - 1 up over the hole, from the top so that none is overwritten.
      // Inserting 3 into 2, 5, 0, 9 gives 2, 3, 5, 9 with the length unchanged.
      for (i8 i = h; i > e; --i) at(i) = at(i - 1);
      at(e) = {key, increment};
      --holes;
      return;
    }
  }
  // Spread the tail: old pair e + t goes to e + 1 + 2t, a hole after each.
  const i8 m = L - e + 1;
  if (L + m + 1 > room) {
    status = 1;
    return;
  }
  // Runs downwards because every target lies above its source; going upwards would overwrite pairs
  // not yet moved. Inserting 3 into 2, 5, 9 gives 2, 3, 5, 0, 9: length 5 and one new hole.
  for (i8 t = m - 1; t >= 0; --t) {
    at(e + 1 + 2 * t) = at(e + t);
    if (e + 2 + 2 * t <= L + m) at(e + 2 + 2 * t) = {0, 0};
  }
  at(L + m + 1) = {0, 0};
  at(e) = {key, increment};
  length = L + m;
  // One hole fewer than pairs moved, since the last pair gets none after it and the list must not
  // end in a hole.
  holes += m - 1;
}

void SPLIT_CELL_INDEX(std::span<const PRESENT_FACTOR> records, i8 n_records, i8 cell, i8& first, i8& second) {
  first = 0;
  second = 0;
  i8 a = cell - 1;
  i8 p1 = 1, p2 = 1;
  // Peels digits from the fastest record to the slowest, each list building its own number with
  // its own place value. Levels 2, 3, 2 with marks -1, -101, -2 and cell 12 give digits 1, 2, 1,
  // hence first = 3 and second = 2.
  for (i8 r = std::min(n_records, static_cast<i8>(records.size())); r >= 1; --r) {
    const PRESENT_FACTOR& rec = records[static_cast<std::size_t>(r - 1)];
    if (rec.levels < 1) continue;
    const i8 digit = a % rec.levels;
    a /= rec.levels;
    if (rec.mark < -100) {
      second += digit * p2;
      p2 *= rec.levels;
    } else if (rec.mark < 0) {
      first += digit * p1;
      p1 *= rec.levels;
    }
  }
}

void L_PRESENT_LIST_COUNTS(std::span<COUNT_PAIR> table, std::span<i8> counters, i8 size, i8 length, i8 list,
                           std::span<const PRESENT_FACTOR> records, i8 n_records, const fmatrix<i8>& PRDFAC, i8 s,
                           i8 NPFAC) {
  // Decided on the length as passed, before it is cut to the storage, because afterwards a direct
  // table could no longer be told from a sorted one.
  const bool direct = length == size;
  if (direct && !table.empty()) table[0].count = DIRECT_TABLE_MARK;
  length = std::min(length, static_cast<i8>(table.size()));
  if (length < 1) return;
  auto count_of = [&](i8 i) -> i8& {
    COUNT_PAIR& pair = table[static_cast<std::size_t>(i - 1)];
    return direct ? pair.key : pair.count;
  };
  const i8 room = static_cast<i8>(counters.size());
  i8 cleared = std::min(length, room);
  std::fill(counters.begin(), counters.begin() + cleared, 0);

  const i8 nrec = std::min(n_records, static_cast<i8>(records.size()));
  // The first pass replaces each occupied cell's count by the index of its group, the combination
  // of its classified levels, and tallies the groups; the second replaces the index by the tally.
  // Two passes are needed because a group's size is known only after all cells are seen.
  for (i8 i = 1; i <= length; ++i) {
    if (count_of(i) <= 0) continue;
    i8 c = (direct ? i : table[static_cast<std::size_t>(i - 1)].key) - 1;
    i8 index = 1, place = 1;
    for (i8 r = nrec; r >= 1; --r) {
      const PRESENT_FACTOR& rec = records[static_cast<std::size_t>(r - 1)];
      // The cell number covers this list's factors alone, so records of the other list must not
      // take a digit from c.
      if (present_list_of(rec.mark) != list || rec.levels < 1) continue;
      const i8 digit = c % rec.levels;
      c /= rec.levels;
      // Unclassified factors use up their digit but do not enter the index. With 2 classified and
      // 3 unclassified levels, cells 1, 2 and 5 fall into groups 1, 1 and 2 and end with counts 2,
      // 2 and 1.
      if (PRDFAC(1, s * NPFAC + rec.column) >= 1) {
        index += digit * place;
        place *= rec.levels;
      }
    }
    // Counters are zeroed only as far as needed, in steps that reach up to 10 past the index; one
    // beyond `cleared` may still hold old contents and must not be incremented before this.
    if (index > cleared) {
      const i8 upto = std::min(index + 10, room);
      if (upto > cleared) std::fill(counters.begin() + cleared, counters.begin() + upto, 0);
      cleared = std::max(cleared, upto);
    }
    if (index <= room) ++counters[static_cast<std::size_t>(index - 1)];
    count_of(i) = index;
  }
  for (i8 i = 1; i <= length; ++i) {
    i8& count = count_of(i);
    // A group index beyond the counter storage was not tallied, so its cells end with 0, which
    // PREDICT_CELL_WEIGHT turns into weight 0.
    if (count > 0) count = count <= room ? counters[static_cast<std::size_t>(count - 1)] : 0;
  }
}

void PREDICT_CELL_WEIGHT(wp& weight, std::span<const COUNT_PAIR> table_a, i8 length_a, i8 index_a,
                         std::span<const COUNT_PAIR> table_b, i8 length_b, i8 index_b) {
  weight = 0.0;
  // The index is 0-based: a direct table is read at that span index, a sorted one is searched for
  // cell index + 1.
  auto count_in = [](std::span<const COUNT_PAIR> table, i8 length, i8 index) -> i8 {
    if (table.empty()) return 0;
    if (table[0].count == DIRECT_TABLE_MARK) {
      if (index < 0 || index >= std::min(length, static_cast<i8>(table.size()))) return 0;
      return table[static_cast<std::size_t>(index)].key;
    }
    i8 n = 0;
    LOOKUP_SORTED_PAIRS(n, table, length, index + 1);
    return n;
  };
  const i8 nB = length_b == 1 ? 1 : count_in(table_b, length_b, index_b);
  if (nB == 0) return;
  const i8 nA = count_in(table_a, length_a, index_a);
  // For example nA = 2 and nB = 4 give 0.125.
  if (nA > 0) weight = (1.0 / static_cast<wp>(nA)) / static_cast<wp>(nB);
}

// The signs of the cursors carry the loop state between calls. A cursor1 of 0 or below asks for
// the next cell of table 1 and with it a new one of table 2; a negative cursor2 asks for table 2
// alone; two positive cursors leave the present levels in `point` untouched and only the classify
// odometer moves.
void PREDICT_NEXT_CELL_SET(PREDICT_CELL_WALK& walk, std::span<const wp> PVALS, fmatrix<i8>& PRDFAC, i8 NPFAC,
                           std::span<wp> point, std::span<const PRESENT_FACTOR> records, i8 n_records) {
  const i8 base = walk.s * NPFAC;
  walk.error = 0;
  // Must be read before the cursors are made positive below, as the reset of the level counters
  // depends on it.
  const bool present_advance = walk.cursor1 < 0 || walk.cursor2 < 0;

  // Present tables: table 1 outer, table 2 middle.
  auto advance_table2 = [&] {
    // Starts at the first number of index1's block, so index1 has to be final first: N2 = 4 and
    // index1 = 3 give 9, to which the decoded levels of table 2 are added.
    walk.index2 = (walk.index1 - 1) * walk.N2 + 1;
    i8 stride = walk.N2;
    NEXT_NONEMPTY_CELL(point, walk.table2, walk.cursor2, walk.length2, records, n_records, PRDFAC, base, walk.index2,
                       stride, PVALS, true);
  };
  if (walk.cursor1 <= 0) {
    walk.cursor1 = std::abs(walk.cursor1);
    walk.index1 = 1;
    i8 stride = walk.N1;
    NEXT_NONEMPTY_CELL(point, walk.table1, walk.cursor1, walk.length1, records, n_records, PRDFAC, base, walk.index1,
                       stride, PVALS, false);
    advance_table2();
  } else if (walk.cursor2 < 0) {
    walk.cursor2 = -walk.cursor2;
    advance_table2();
  }

  walk.cell = (walk.index2 - 1) * walk.N3 + 1;
  walk.end_flag = -1;

  // Values of factor j at level position k go to its data key.
  auto set_values = [&](i8 j, i8 k) { copy_prediction_values(point, PRDFAC, base, j, k, PVALS); };
  auto levels_of = [&](i8 j) {
    const i8 w = prediction_factor_width(PRDFAC, j);
    return w > 0 ? PRDFAC(3, base + j) / w : 0;
  };

  bool wrapped = false;
  // All walked factors step together, and end_flag stays -1 only if every one of them wraps in
  // this call.
  if (walk.parallel == -1) {
    i8 last = 0, last_position = 0;
    for (i8 j = 1; j <= NPFAC; ++j) {
      i8& counter = PRDFAC(6, base + j);
      if (counter < 0) continue;
      set_values(j, counter);
      last = j;
      last_position = counter + 1;
      if (++counter >= levels_of(j))
        counter = 0;
      else
        walk.end_flag = 0;
    }
    // The cell of the values just set (its position counted from 1; the
    // counter after the advance would read 0 for the last level).
    if (last > 0 && PRDFAC(1, base + last) >= 1) walk.cell = last_position;
    wrapped = walk.end_flag == -1;
  } else {
    // A new present cell restarts the classify odometer from its first combination. Negative
    // counters mark factors that are not walked and must survive the reset.
    if (present_advance)
      for (i8 j = 1; j <= NPFAC; ++j)
        if (PRDFAC(6, base + j) > 0) PRDFAC(6, base + j) = 0;
    i8 place = 1;
    bool advancing = true, walked = false;
    for (i8 k = NPFAC; k >= 1; --k) {
      const i8 j = PRDFAC(8, base + k);
      if (j < 1 || j > NPFAC) continue;
      const i8 c = base + j;
      if (PRDFAC(7, c) < 0 || PRDFAC(6, c) < 0) continue;
      walked = true;
      i8& counter = PRDFAC(6, c);
      set_values(j, counter);
      if (j == walk.parallel)
        for (i8 i = 1; i <= NPFAC; ++i)
          if (PRDFAC(7, base + i) < 0) set_values(i, counter);
      const i8 levels = levels_of(j);
      if (PRDFAC(1, c) >= 1) {
        // Uses the counter before it is advanced, so the number matches the values just set. With
        // N3 = 6, index2 = 2, levels 2 (slow) and 3 (fast) and counters (1, 0), the cell is 7 + 0
        // + 1 * 3 = 10.
        walk.cell += counter * place;
        place *= levels;
      }
      if (advancing) {
        if (++counter >= levels) {
          counter = 0;
        } else {
          walk.end_flag = 0;
          advancing = false;
        }
      }
    }
    // The place value can only become 0 through a numbering factor without levels.
    if (place == 0) walk.error = 1;
    // Still advancing means that every counter wrapped. With no factor walked, each call is a
    // complete inner pass and the present tables move every time.
    wrapped = advancing || !walked;
  }

  // The end of the inner odometer is not the end of the walk while a present table has positions
  // left. Both cursors are at least 1 here, so negating one gives a request distinct from the
  // starting value 0.
  if (n_records > 0 && wrapped) {
    walk.end_flag = 0;
    if (walk.cursor2 < walk.length2) {
      walk.cursor2 = -walk.cursor2;
    } else if (walk.cursor1 < walk.length1) {
      // Zero makes table 2 start again from its first pair under the next cell of table 1.
      walk.cursor2 = 0;
      walk.cursor1 = -walk.cursor1;
    } else {
      walk.end_flag = -1;
    }
  }
}

void W7KPRDT(ERROR_HANDLER& eh, std::span<COUNT_PAIR> pairs, i8& length, i8 holes) {
  MIV_ROUTINE(eh, "W7KPRDT");
  const i8 L = std::min(length, static_cast<i8>(pairs.size()));
  auto at = [&](i8 i) -> COUNT_PAIR& { return pairs[static_cast<std::size_t>(i - 1)]; };
  i8 h = 2;
  while (h <= L && at(h).key > 0) ++h;
  // Position h is the first hole, so writing starts there and reading just after it. Without holes
  // h is L + 1, the loop does not run and all L pairs count as kept.
  i8 w = h;  // next position to write
  i8 r = h;  // last position read
  while (r < L) {
    ++r;
    if (at(r).key <= 0) continue;
    at(w++) = at(r);
  }
  const i8 written = w - 1;
  // Checks the caller's hole count against what was found: 2, 3, 5, 0, 9 with one hole keeps 4
  // pairs, and 5 = 4 + 1. The pairs have already been moved down by now, whatever the outcome.
  if (length == written + holes) {
    length = written;
    return;
  }
  EHT_ADD_MESSAGE(eh, {.message = "unexpected values: " + INTEGER_I8B_TO_STRING(length) + " " +
                                  INTEGER_I8B_TO_STRING(holes) + " " + INTEGER_I8B_TO_STRING(written + 1) + " " +
                                  INTEGER_I8B_TO_STRING(r),
                       .etype = ETYPE_INTERNAL,
                       .terminate = true});
}

void W7KPRDTR(ERROR_HANDLER& eh, i8 k, std::span<const i8> perm, std::span<const i8> sizes, std::span<i8> digits,
              std::span<wp> weights) {
  MIV_ROUTINE(eh, "W7KPRDTR");
  i8 N = 1;
  for (i8 d = 1; d <= k; ++d) N *= sizes[static_cast<std::size_t>(d - 1)];
  if (k < 1 || N <= 0) return;
  std::vector<wp> work;
  if (!allocate_work_elements(eh, work, N)) return;
  // The rearrangement needs a copy, since writing in place would overwrite weights not yet read.
  // `weights` must hold at least N entries.
  std::copy(weights.begin(), weights.begin() + N, work.begin());
  auto n_of = [&](i8 d) { return sizes[static_cast<std::size_t>(d - 1)]; };
  for (i8 j = 0; j < N; ++j) {
    i8 rest = j;
    // Splits j in the given order, the last position fastest, and files each digit under its
    // dimension. perm has to name every dimension once, or a digit would be left over from an
    // earlier j.
    for (i8 i = k; i >= 1; --i) {
      const i8 d = perm[static_cast<std::size_t>(i - 1)];
      digits[static_cast<std::size_t>(d - 1)] = rest % n_of(d);
      rest /= n_of(d);
    }
    i8 E = digits[0];
    // Rebuilds the index with dimension 1 slowest. For sizes 2 and 3 and perm (2, 1), j = 3 gives
    // digits 1 and 1, so E = 1 * 3 + 1 = 4.
    for (i8 d = 2; d <= k; ++d) E = E * n_of(d) + digits[static_cast<std::size_t>(d - 1)];
    weights[static_cast<std::size_t>(E)] = work[static_cast<std::size_t>(j)];
  }
}

}  // namespace miv
