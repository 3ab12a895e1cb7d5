// The prediction design: W7KPRD, ADD_VARIANCE_SIZE

#include "results/prediction/prediction_design.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "core/text/value_to_text.hpp"
#include "results/prediction/associated_factors.hpp"
#include "results/prediction/prediction_cells.hpp"
#include "results/prediction/present_associate_setup.hpp"

namespace miv {

namespace {

// Only decides whether set_up advises the user that the table is large; no run is refused because
// of it.
constexpr i8 LARGE_PRESENT_TABLE = 1000000;

std::string i0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. The bound keeps std::llround
// inside the 64-bit range; larger magnitudes and NaN, for which the comparison is false, give 0.
i8 nearest(wp x) { return std::fabs(x) < 9.0e18 ? static_cast<i8>(std::llround(x)) : 0; }

// Adds the message without asking for termination, unlike the var(PV) message in close_statement.
// The caller therefore has to set the statement status, and stop_ where the whole call ends.
void error(ERROR_HANDLER& eh, const std::string& text) {
  EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_ERROR, .ecode = ehc_invalid_syntax});
}

// The design of one call.
class DESIGN {
 public:
  // The workspace allowance grows with the equations: NEQ = 100 gives 11 * 100 + 3000 = 4100
  // elements. It bounds the present-table store and the tables built from it, and the error texts
  // report it as the available amount.
  DESIGN(ERROR_HANDLER& eh, W7KPRD_ARGS& a)
      : eh_(eh), a_(a), tb_(*a.tables), m_(*a.model), NEQ_(a.NEQ), WS_(11 * a.NEQ + 3000) {}

  void run();

 private:
  bool set_up();
  bool record_pass();
  void statement(i8 s);
  bool present_tables(i8 s, i8 N0);
  bool predict_weights(i8 s, i8 S1, i8 S2, bool pairs1, bool pairs2, i8 dX);
  void align_classify_order(i8 s);
  bool walk(i8 s);
  void close_statement(i8 s, i8 N0);
  void withdraw(i8 N0);
  bool grow_ipv(i8 v);
  bool store_row(i8 v, i8 N0, wp weight);
  // Writes one status into row 16 of every statement. A negative value there makes statement()
  // return at once.
  void all_statements(i8 status) {
    for (i8 s = 1; s <= tb_.NPRED; ++s) tb_.PRDCTL(16, s) = status;
  }
  // Marks statement s alone as aborted and appends code 9. Values already formed stay in place, so
  // a caller that has stored rows must also call withdraw.
  void abort_statement(i8 s) {
    PDW_ADD_ABORT_CODE(w_, 9);
    tb_.PRDCTL(16, s) = -1;
  }
  void finish();
  void release_outputs();

  ERROR_HANDLER& eh_;
  W7KPRD_ARGS& a_;
  PREDICTION_TABLES& tb_;
  const PREDICTION_TERM_MODEL& m_;
  const i8 NEQ_;
  const i8 WS_;
  PREDICTION_DESIGN_WORK w_;
  PREDICTION_POINT_WORK p_;
  // Present-table counts of the records, in one of two layouts chosen by direct_. In the direct
  // layout element c - 1 belongs to cell c and its key member holds the count; otherwise the
  // elements are pairs of cell number and count, and store_length_ is the number in use.
  std::vector<COUNT_PAIR> store_;
  i8 store_length_ = 0, holes_ = 0;
  bool direct_ = true;
  bool stop_ = false;  // the call ends (all statements -4 or a terminating error)

  // The marginal tables of the statement in hand.
  std::vector<COUNT_PAIR> table1_, table2_;
  // For a table with one slot per cell the length is the number of cells; for a pair list it is
  // the number of pairs held.
  i8 length1_ = 0, length2_ = 0;
  i8 N1_ = 1, N2_ = 1, N3_ = 1;
  std::vector<wp> weights_;  // the statement's predict weights in table order (empty: none)
};

// Returns false both when the handler terminates and when the associate and present setup reports
// -1 for the table size. run() then skips the records and the statements but still calls finish().
bool DESIGN::set_up() {
  PDW_ALLOCATE(eh_, w_, NEQ_);
  if (eh_.terminate) return false;
  PPW_ALLOCATE(eh_, p_, m_, tb_, NEQ_);
  if (eh_.terminate) return false;
  p_.pvals_ceiling = a_.pvals_ceiling;
  p_.field0_levels = a_.field0_levels;
  p_.pvals_end = 0;
  GROW_LINKLIST(eh_, a_.list, std::max<i8>(11 * NEQ_, 1024));
  if (eh_.terminate) return false;
  std::vector<i8> ipv;
  // IPV has two rows, so the flat vector needs twice as many elements as there are columns. This
  // is a starting width only; grow_ipv widens it when a value number passes it.
  const i8 width = std::max<i8>(1024, 2 * NEQ_);
  if (!allocate_work_elements(eh_, ipv, 2 * width)) return false;
  a_.IPV.adopt(std::move(ipv), 2, width, 1, 1);
  // Nodes 1 to NEQ of the list are the heads of the equation rows, so row e starts with its cursor
  // on node e. LINKLIST_USED begins at NEQ for the same reason: new nodes must come after the
  // heads.
  for (i8 e = 1; e <= NEQ_; ++e) w_.row_cursors[static_cast<std::size_t>(e - 1)] = e;
  a_.LINKLIST_USED = NEQ_;

  // The cell count below which the table is kept direct. NEQ = 10 gives WS_ = 3110 and T = 777;
  // from NEQ = 91 on, WS_ / 4 exceeds 1000 and T stays at 1000.
  const i8 T = std::min<i8>(WS_ / 4, 1000);
  L_PRESENT_ASSOCIATE_SETUP(eh_, w_, PREDICTION_TABLES_VIEW{tb_.NPRED, tb_.NPFAC, tb_.PRDCTL, tb_.PRDFAC, tb_.IVALS},
                            PREDICTION_MODEL_VIEW{*m_.FACTOR, *m_.NLEV, *m_.INTER, *m_.NEWORD, *m_.TYFACT, m_.NFACTP});
  if (eh_.terminate || w_.P == -1) return false;
  if (w_.P > LARGE_PRESENT_TABLE) {
    EHT_ADD_MESSAGE(eh_, {.message = "PREDICT !Present table is very large.", .etype = ETYPE_NOTICE});
    EHT_ADD_MESSAGE(eh_, {.message = "Use !ASSOCIATE if possible; it will be faster.", .etype = ETYPE_CONTINUATION});
  }
  if (w_.present_flag && w_.P > 0) {
    // The store gets the full allowance in both layouts. A direct table fits since P is below T,
    // which is at most a quarter of WS_; a pair list starts empty and grows as records bring new
    // cells.
    if (!allocate_work_elements(eh_, store_, WS_)) return false;
    direct_ = w_.P < T;
    store_length_ = direct_ ? w_.P : 0;
  }
  return true;
}

// The one pass over the records: entries per equation, association counts
// and codes, present-table cell counts.
bool DESIGN::record_pass() {
  const DESIGN_MTX* dm = a_.records;
  // Without records the pass succeeds and adds no counts, and the statements are still worked
  // through.
  if (dm == nullptr || dm->NROW.size() == 0) return true;
  const i8 nrec = dm->NROW.size();
  const bool associate = w_.association.n > 0;
  const bool present = w_.present_flag && w_.P > 0 && !store_.empty();
  const i8 np = w_.n_present;
  // Levels of the record in hand, one per present factor; 0 means that no level has been met yet.
  // Both arrays must be zero again before the next record starts.
  std::array<i8, PRESENT_FACTOR_LIMIT> level{}, second{};
  i8 twice = 0;  // the present factor with a second level in the record (0 none)
  const std::span<COUNT_PAIR> store(store_);
  const i8 pair_size = WS_ + 1;  // a length the pair list cannot reach

  // Adds the record to the cell given by level. With factors of 3 and 4 levels at levels 2 and 3,
  // c runs 0, 1, 1 * 4 + 2 = 6 and ends as cell 7. False means that the pair list had no room and
  // all statements were abandoned; a record that is merely not counted returns true.
  auto count_cell = [&]() -> bool {
    // Mixed radix over the present factors, the last fastest, from 1.
    i8 c = 0;
    for (i8 r = 0; r < np; ++r) {
      const PRESENT_FACTOR& f = w_.present[static_cast<std::size_t>(r)];
      const i8 l = level[static_cast<std::size_t>(r)];
      if (l < 1) return true;  // a record without a level of a present factor is not counted
      c = c * f.levels + (l - 1);
    }
    c += 1;
    if (c < 1) return true;
    if (direct_) {
      // In the direct layout the position identifies the cell, so the key member is free to carry
      // the count.
      if (c <= store_length_) store[static_cast<std::size_t>(c - 1)].key += 1;
      return true;
    }
    i4 status = 0;
    ADD_TO_SORTED_PAIRS(store, store_length_, c, 1, pair_size, holes_, status);
    if (status == 0) return true;
    error(eh_, "prediction aborted, insufficient workspace to form present table, required = " +
                   i0(store_length_ + 2) + ", available = " + i0(WS_));
    all_statements(-4);
    return false;
  };

  // Raw views of the rows and of the two per-equation counts (entry e at e - 1).
  const i8* key = dm->KEYD.data();
  const wp* val = dm->LYXZ.data();
  const i8* starts = dm->NROW.data();
  // The entry tally is the third block of NEQ_ numbers in tally_cells, hence the offset of 2 *
  // NEQ_.
  i8* entries = w_.tally_cells.data() + 2 * NEQ_;
  wp* sums = w_.association_weights.data();
  if (!associate && !present) {
    // The common case: only the tally.  The association counts are read
    // only for the members of associate lists, so without them the sums
    // are not formed.
    const i8 neq = NEQ_;
    for (i8 i = 1; i <= nrec; ++i) {
      // NROW holds the number of entries before each row, so row i starts one past it. The last
      // row has no successor and ends at entry_count.
      const i8 first = starts[i - 1] + 1;
      const i8 last = i < nrec ? starts[i] : dm->entry_count;
      if (first > last) continue;
      // A record whose leading entry is equation 1 with a missing value contributes nothing to any
      // count.
      if (key[first - 1] == 1 && val[first - 1] == MISSING_VALUE) continue;
      // The leading entry is skipped, so the tally starts with the second one. A later equation
      // number of 1 or less ends the row, while one above NEQ only passes over that entry.
      for (i8 k = first + 1; k <= last; ++k) {
        const i8 e = key[k - 1];
        if (e <= 1) break;
        if (e > neq) continue;
        entries[e - 1] += 1;
      }
    }
    return true;
  }
  // Same row limits and skips as the loop above, with the sums, association codes and present
  // levels gathered alongside. A change to the record rules has to be made in both loops.
  for (i8 i = 1; i <= nrec; ++i) {
    const i8 first = starts[i - 1] + 1;
    const i8 last = i < nrec ? starts[i] : dm->entry_count;
    if (first > last) continue;
    if (key[first - 1] == 1 && val[first - 1] == MISSING_VALUE) continue;
    for (i8 k = first + 1; k <= last; ++k) {
      const i8 e = key[k - 1];
      if (e <= 1) break;
      if (e > NEQ_) continue;
      entries[e - 1] += 1;
      sums[e - 1] += val[k - 1];
      if (associate) L_RECORD_MEMBER_LEVELS(w_, e);
      if (!present) continue;
      for (i8 r = 0; r < np; ++r) {
        const PRESENT_FACTOR& f = w_.present[static_cast<std::size_t>(r)];
        // The factor owns equations equation_offset + 1 to equation_offset + levels. With offset
        // 10 and 4 levels, equation 13 is level 3 and equation 15 belongs to another term.
        if (e <= f.equation_offset || e > f.equation_offset + f.levels) continue;
        const i8 l = e - f.equation_offset;
        i8& have = level[static_cast<std::size_t>(r)];
        if (have == 0 || have == l) {
          have = l;
        } else if (twice == 0 && second[static_cast<std::size_t>(r)] == 0) {
          // One present factor per record may show a second level; it is set aside here and
          // counted after the row is complete.
          second[static_cast<std::size_t>(r)] = l;
          twice = r + 1;
        } else {
          // Reached when a further level turns up after a second one has been set aside, in this
          // factor or in another. One record would then stand for more combinations than the two
          // count_cell calls cover, so the whole call is abandoned.
          error(eh_, "issue forming present table row " + i0(r + 1) +
                         " as the model terms are too complicated, giving up");
          PDW_ADD_ABORT_CODE(w_, 13);
          all_statements(-4);
          return false;
        }
      }
    }
    // The association codes are formed once per record, after the member levels of the complete
    // row have been gathered.
    if (associate) {
      L_RECORD_ASSOCIATION_CODES(eh_, w_);
      if (eh_.terminate) return false;
    }
    if (present) {
      if (!count_cell()) return false;
      // The record counts in two cells when a factor had two levels. With levels 2 and 5 of factor
      // A and level 1 of factor B, it adds one to (2, 1) and one to (5, 1).
      if (twice > 0) {
        level[static_cast<std::size_t>(twice - 1)] = second[static_cast<std::size_t>(twice - 1)];
        if (!count_cell()) return false;
      }
      // A level left over would put the next record in a cell it does not belong to if that record
      // lacks the factor.
      level.fill(0);
      second.fill(0);
      twice = 0;
    }
  }
  return true;
}

// Makes column v addressable. At least doubling the width keeps repeated growth rare, and the
// straight copy leaves entries in their columns because the number of rows stays 2.
bool DESIGN::grow_ipv(i8 v) {
  if (v <= a_.IPV.columns()) return true;
  const i8 width = std::max(v, 2 * a_.IPV.columns());
  std::vector<i8> grown;
  if (!allocate_work_elements(eh_, grown, 2 * width)) return false;
  std::copy(a_.IPV.vec().begin(), a_.IPV.vec().end(), grown.begin());
  a_.IPV.adopt(std::move(grown), 2, width, 1, 1);
  return true;
}

bool DESIGN::store_row(i8 v, i8 N0, wp weight) {
  // The second row of IPV names the first value of the statement, N0 + 1, for a full variance
  // matrix; in the compact mode each value names itself. An entry that is already set is kept.
  if (a_.IPV(2, v) == 0) a_.IPV(2, v) = p_.compact ? v : N0 + 1;
  // Room is made for the whole row before any cell is added, with row_length as the upper bound
  // since zero coefficients add no cell. The fill object is built after this, on the list as it
  // stands once grown.
  if (a_.LINKLIST_USED + w_.row_length > a_.list.size()) {
    GROW_LINKLIST(eh_, a_.list, a_.LINKLIST_USED + w_.row_length, a_.LINKLIST_USED);
    if (eh_.terminate) return false;
  }
  PRED_LINKLIST_FILL fill{a_.list, a_.LINKLIST_USED, w_.row_cursors};
  for (i8 i = 0; i < w_.row_length; ++i) {
    const i8 e = w_.row_equation[static_cast<std::size_t>(i)];
    const wp b = w_.row_value[static_cast<std::size_t>(i)];
    if (b == 0.0) continue;
    L_ADD_TO_LINKLIST_ROW(fill, v, b * weight, e);
    // The compact mode also accumulates the weighted rows; close_statement stores the total as one
    // extra value.
    if (p_.compact) w_.sum_row[static_cast<std::size_t>(e - 1)] += b * weight;
  }
  return true;
}

// A statement that could not be completed gives back what it formed: its
// values are withdrawn, their cells cut from the rows and their IPV columns
// cleared, so that the next statement's values follow the last good one.
void DESIGN::withdraw(i8 N0) {
  // The cut relies on the cells of a row standing in ascending value number: everything after the
  // last cell with COLUMN <= N0 goes. With N0 = 5 and a row holding 2, 5, 6, 9, the link after 5
  // is cleared. The nodes cut off are not reused, as LINKLIST_USED is left alone.
  for (i8 e = 1; e <= NEQ_; ++e) {
    LINKLIST_NODE& head = a_.list(e);
    if (head.COLUMN == 0) continue;
    if (head.COLUMN > N0) {
      // The head is part of the fixed block of NEQ nodes, so it is blanked in place; a zero COLUMN
      // marks the row as empty.
      head = LINKLIST_NODE{};
    } else {
      i8 q = e;
      while (a_.list(q).NEXT != 0 && a_.list(a_.list(q).NEXT).COLUMN <= N0) q = a_.list(q).NEXT;
      a_.list(q).NEXT = 0;
    }
    // The cursor may stand on a node that was just cut off, so it goes back to the head of the
    // row.
    w_.row_cursors[static_cast<std::size_t>(e - 1)] = e;
  }
  // Has to come before NPVALS is reset, since NPVALS marks the end of the columns to clear.
  // store_row fills row 2 only where it finds zero, so stale entries would give later values a
  // wrong first value.
  for (i8 v = N0 + 1; v <= std::min(a_.NPVALS, a_.IPV.columns()); ++v) a_.IPV(1, v) = a_.IPV(2, v) = 0;
  a_.NPVALS = N0;
}

// The marginal count tables of a statement with a present table, its
// present values, the number of its values and the classify order.  False
// when the statement or the call ends.
bool DESIGN::present_tables(i8 s, i8 N0) {
  const i8 NPFAC = tb_.NPFAC;
  // Statement s owns columns s * NPFAC + 1 to (s + 1) * NPFAC of PRDFAC. The first NPFAC columns
  // belong to no statement; walk reads the field numbers from them.
  const i8 base = s * NPFAC;
  const i8 np = w_.n_present;
  const std::span<PRESENT_FACTOR> records(w_.present.data(), static_cast<std::size_t>(np));
  // The mark places the factor for this statement: -1 to -100 is the first present list, below
  // -100 the second, and zero or more means in neither. It must be renewed for each statement
  // because the records are shared.
  for (PRESENT_FACTOR& r : records) r.mark = tb_.PRDFAC(4, base + r.column);
  const i8 dX = store_length_;
  if (WS_ < 2 * dX + 1) {
    error(eh_, "predict failure, not enough workspace, required = " + i0(2 * dX + 1) + ", available = " + i0(WS_));
    tb_.PRDCTL(16, s) = -4;
    // Shortening NPRED drops the later statements from the tables altogether, where the other
    // workspace failures keep them with status -4.
    tb_.NPRED = s;
    stop_ = true;
    return false;
  }
  // Products of the levels in each list. A list without factors keeps the product 1, a single
  // cell.
  i8 S1 = 1, S2 = 1;
  for (const PRESENT_FACTOR& r : records) {
    if (r.mark < -100)
      S2 *= r.levels;
    else if (r.mark < 0)
      S1 *= r.levels;
  }
  // A pair list is used when the table would have more than twice as many cells as the store has
  // entries. With dX = 100, S1 = 200 is still direct and S1 = 201 becomes pairs. For the first
  // list, more cells than entries is enough once dX passes 50000.
  const bool pairs1 = 2 * dX < S1 || (dX < S1 && dX > 50000);
  const bool pairs2 = 2 * dX < S2;
  const i8 slots1 = pairs1 ? 2 * dX : S1, slots2 = pairs2 ? 2 * dX : S2;
  // For a direct table the size equals the slots. For a pair list it is 3 * dX against 2 * dX
  // slots, and predict_weights uses the same 3 * dX when it counts cells, so the two places must
  // agree.
  const i8 size1 = pairs1 ? 3 * dX : S1, size2 = pairs2 ? 3 * dX : S2;
  // The workspace the statement needs. A store of 12 cells with lists of 12 cells and 1 cell takes
  // 12 + 1 + 12 + 1 = 26.
  const i8 r = dX + 1 + slots1 + slots2;
  if (WS_ < r) {
    error(eh_, "prediction aborted, insufficient workspace to form present table, required = " + i0(r) +
                   ", available = " + i0(WS_));
    all_statements(-4);
    stop_ = true;
    return false;
  }
  // One slot more than needed is allocated for each table, so element 0 exists even when no slots
  // are required.
  table1_.assign(static_cast<std::size_t>(slots1 + 1), COUNT_PAIR{});
  table2_.assign(static_cast<std::size_t>(slots2 + 1), COUNT_PAIR{});
  length1_ = pairs1 ? 0 : S1;
  length2_ = pairs2 ? 0 : S2;
  i8 holes1 = 0, holes2 = 0;
  const std::span<COUNT_PAIR> t1(table1_), t2(table2_);
  bool overflow = false;
  // Adds a count to one cell of a marginal table in either layout. A direct table ignores keys
  // outside its range; a pair list without room sets overflow, which ends the loop below.
  auto add = [&](std::span<COUNT_PAIR> t, bool pairs, i8& length, i8 size, i8& holes, i8 key, i8 count) {
    if (!pairs) {
      if (key >= 1 && key <= length) t[static_cast<std::size_t>(key - 1)].key += count;
      return;
    }
    i4 status = 0;
    ADD_TO_SORTED_PAIRS(t, length, key, count, size, holes, status);
    if (status != 0) overflow = true;
  };
  for (i8 i = 1; i <= store_length_ && !overflow; ++i) {
    const COUNT_PAIR& c = store_[static_cast<std::size_t>(i - 1)];
    // In the direct layout the position is the cell and the key member is its count; in the pair
    // layout key and count have their own meaning.
    const i8 cell = direct_ ? i : c.key;
    const i8 count = direct_ ? c.key : c.count;
    if (cell < 1 || count == 0) continue;
    i8 i1 = 0, i2 = 0;
    // Splits the joint cell into zero-based positions in the two lists, hence the + 1 in the keys.
    // Summing over the store this way leaves out the present factors that are in neither list.
    SPLIT_CELL_INDEX(records, np, cell, i1, i2);
    add(t1, pairs1, length1_, size1, holes1, i1 + 1, count);
    if (!pairs2 || S2 > 1) add(t2, pairs2, length2_, size2, holes2, i2 + 1, count);
  }
  if (overflow) {
    error(eh_, "prediction aborted, insufficient workspace to form present table, required = " + i0(r) +
                   ", available = " + i0(WS_));
    all_statements(-4);
    stop_ = true;
    return false;
  }
  // Pair lists pass through W7KPRDT with their holes before anything searches them;
  // predict_weights looks cells up in the first table just below.
  if (pairs1 && length1_ > 0) W7KPRDT(eh_, t1, length1_, holes1);
  if (!eh_.terminate && pairs2 && length2_ > 0) W7KPRDT(eh_, t2, length2_, holes2);
  if (eh_.terminate) return false;

  // Cleared for each statement, as walk takes a non-empty vector to mean that the statement
  // brought its own weights.
  weights_.clear();
  if (tb_.PRDCTL(8, s) > 0 && !predict_weights(s, S1, S2, pairs1, pairs2, dX)) return false;

  // Present values, with the stride of the factors after each in its list.
  std::vector<i8> marks;
  for (i8 k = 0; k < np; ++k) {
    const PRESENT_FACTOR& rec = records[static_cast<std::size_t>(k)];
    const bool second = rec.mark < -100;
    if (rec.mark >= 0) continue;
    const i8 c = base + rec.column;
    const i8 n = tb_.PRDFAC(3, c);
    if (n <= 0) continue;
    i8 inner = 1;
    // The stride counts just the later factors of the same list. For a list with 3, 4 and 2 levels
    // the middle factor gets inner = 2 and outer = 24 / (2 * 4) = 3.
    for (i8 q = k + 1; q < np; ++q) {
      const PRESENT_FACTOR& after = records[static_cast<std::size_t>(q)];
      if (after.mark < 0 && (after.mark < -100) == second) inner *= after.levels;
    }
    const i8 S = second ? S2 : S1;
    const i8 outer = S / std::max<i8>(inner * rec.levels, 1);
    marks.assign(static_cast<std::size_t>(std::max<i8>(rec.levels, 1)), 0);
    const i8 start = tb_.PRDFAC(2, c);
    const std::span<const wp> values(&tb_.PVALS(start), static_cast<std::size_t>(n));
    std::span<COUNT_PAIR> t = second ? t2 : t1;
    const bool pairs = second ? pairs2 : pairs1;
    const i8 length = second ? length2_ : length1_;
    if (pairs)
      L_PRESENT_VALUES_SORTED(t, length, inner, rec.levels, values, n, marks);
    else
      L_PRESENT_VALUES_DIRECT(t, inner, rec.levels, outer, values, n, marks);
  }
  std::vector<i8> counters;
  // The counters get what the allowance leaves after the r elements accounted for above, and at
  // least one element.
  if (!allocate_work_elements(eh_, counters, std::max<i8>(WS_ - r, 1))) return false;
  L_PRESENT_LIST_COUNTS(t1, counters, size1, length1_, -1, records, np, tb_.PRDFAC, s, NPFAC);
  // With no second list the first slot of its table has gathered the total of all cells in the
  // direct layout. The other branch blanks it.
  if (S2 >= 2)
    L_PRESENT_LIST_COUNTS(t2, counters, size2, length2_, -2, records, np, tb_.PRDFAC, s, NPFAC);
  else
    t2[0] = COUNT_PAIR{};

  // The number of the statement's values and their IPV columns.
  i8 n = p_.field0_count > 0 ? 1 : p_.field0_passes;
  // The number of values is the product of the value counts of the classified factors. Factors of
  // 3 and 4 values with one pass give 12.
  for (i8 f = 1; f <= NPFAC; ++f) {
    const i8 c = base + f;
    if (tb_.PRDFAC(1, c) != 0 && tb_.PRDFAC(7, c) >= 0) n *= tb_.PRDFAC(3, c);
  }
  // One column beyond the n values is prepared and zeroed, the place of the extra value that the
  // compact mode adds.
  if (!grow_ipv(N0 + n + 1)) return false;
  for (i8 v = N0 + 1; v <= N0 + n + 1; ++v) a_.IPV(1, v) = a_.IPV(2, v) = 0;
  // Reserves the numbers up to N0 + n. close_statement raises NPVALS to this, so empty cells at
  // the end of the table still count as values.
  tb_.PRDCTL(15, s) = N0 + n;

  // N1_, N2_ and N3_ are set here for the cell walk, which receives them together with both
  // tables.
  SETPRES6(eh_, records, np, tb_.PRDFAC, s, NPFAC, t1, length1_, t2, length2_, N1_, N2_, N3_);
  if (eh_.terminate) return false;
  align_classify_order(s);
  return true;
}

// The predict weights list of statement s, checked and put in the order of
// the present table (weights_, one per cell of the first list's table).
// Only the m weights the list holds are read; cells beyond them weigh 0.
bool DESIGN::predict_weights(i8 s, i8 S1, i8 S2, bool pairs1, bool pairs2, i8 dX) {
  // The list sits in PVALS with its length just before it: q is the position of the first weight
  // and element q - 1 holds m.
  const i8 q = tb_.PRDCTL(8, s);
  const i8 m = q >= 2 && q - 1 <= tb_.PVALS.ubound() ? nearest(tb_.PVALS(q - 1)) : 0;
  const i8 C = (pairs2 ? 3 * dX : S2) * (pairs1 ? 3 * dX : S1);
  // The weights that can really be read: no more than m, and none past the end of PVALS. given()
  // returns 0 for every position outside them.
  const i8 stored = std::max<i8>(std::min(m, tb_.PVALS.ubound() - q + 1), 0);
  auto given = [&](i8 i) { return i >= 1 && i <= stored ? tb_.PVALS(q + i - 1) : 0.0; };
  auto notice = [&](const std::string& text) {
    EHT_ADD_MESSAGE(eh_, {.message = text, .etype = ETYPE_NOTICE, .ecode = ehc_invalid_syntax});
  };
  auto warning = [&](const std::string& text) {
    EHT_ADD_MESSAGE(eh_, {.message = text, .etype = ETYPE_WARNING, .ecode = ehc_invalid_syntax});
  };

  // The present factors of the statement in table order, and their places
  // in the order of the qualifier (the marks).
  std::vector<i8> marks, sizes;
  for (i8 r = 0; r < w_.n_present; ++r) {
    const PRESENT_FACTOR& rec = w_.present[static_cast<std::size_t>(r)];
    if (rec.mark < 0) {
      marks.push_back(rec.mark);
      sizes.push_back(rec.levels);
    }
  }
  const i8 k = static_cast<i8>(marks.size());
  i8 n_first = 0;
  for (const i8 mk : marks)
    if (mk >= -100) ++n_first;
  std::vector<i8> place(static_cast<std::size_t>(k));  // qualifier place of the factor at table position i
  i8 u = 0;
  // First-list marks -1, -2 map to places 1, 2, and second-list marks follow on: with two factors
  // in the first list, -101 gives 2 + (101 - 100) = 3. u counts the factors whose place differs
  // from their table position; zero means no reordering.
  for (i8 i = 0; i < k; ++i) {
    const i8 mk = marks[static_cast<std::size_t>(i)];
    place[static_cast<std::size_t>(i)] = mk >= -100 ? -mk : n_first + (-mk - 100);
    if (place[static_cast<std::size_t>(i)] != i + 1) ++u;
  }
  if (k >= 10) {
    warning("the predict weights list has too many factors");
    abort_statement(s);
    return false;
  }
  if (!allocate_work_elements(eh_, weights_, std::max<i8>(C, 1))) return false;
  for (i8 i = 1; i <= C; ++i) weights_[static_cast<std::size_t>(i - 1)] = given(i);
  if (u > 0) {
    // Reordering needs one weight per cell. A list with fewer than C entries, or one ending in a
    // negative number, which marks the short form, has no fixed cell for each weight, so the
    // statement is aborted.
    if (given(m) < 0.0 || m < C) {
      notice("the predict weights list is short and not in the order required");
      EHT_ADD_MESSAGE(eh_, {.message = "either expand the list or reorder the present list and predict weights list",
                            .etype = ETYPE_CONTINUATION});
      abort_statement(s);
      return false;
    }
    if (k >= 6) {
      notice("too many terms in present list for reordering");
      abort_statement(s);
      return false;
    }
    // Position i of the list holds the factor whose qualifier place is i.
    std::vector<i8> perm(static_cast<std::size_t>(k)), digits(static_cast<std::size_t>(k));
    // perm is the inverse of place. Places 2, 3, 1 for table positions 1, 2, 3 give perm = 3, 1,
    // 2.
    for (i8 i = 0; i < k; ++i) perm[static_cast<std::size_t>(place[static_cast<std::size_t>(i)] - 1)] = i + 1;
    W7KPRDTR(eh_, k, perm, sizes, digits, std::span<wp>(weights_.data(), static_cast<std::size_t>(C)));
    if (eh_.terminate) return false;
  }

  // The count of cell i in the first table.
  auto count = [&](i8 i) -> i8 {
    // Folds a cell of the combined table onto the first list, whose cells run fastest. With S1 =
    // 12, cell 14 becomes (13 mod 12) + 1 = 2.
    const i8 i1 = (i - 1) % std::max<i8>(pairs1 ? 3 * dX : S1, 1) + 1;
    if (!pairs1) return i1 <= length1_ ? table1_[static_cast<std::size_t>(i1 - 1)].key : 0;
    i8 n = 0;
    LOOKUP_SORTED_PAIRS(n, table1_, length1_, i1);
    return n;
  };
  if (m < C) {
    // The short form ends in minus the number of weights: 0.2, 0.3, 0.5, -3 has m = 4 and g = 3.
    const i8 g = nearest(-given(m));
    // The list is copied first because the loop overwrites weights_ while it still needs the
    // values.
    const std::vector<wp> list(weights_.begin(), weights_.begin() + std::min(stored, C));
    i8 next = g, nonempty = 0;
    // Deals the short list out to the nonempty cells from the last backwards. With 0.2, 0.3, 0.5
    // and cells 1, 3 and 5 of 5 filled, cell 5 gets 0.5, cell 3 gets 0.3, cell 1 gets 0.2, and
    // cells 2 and 4 get 0.
    for (i8 i = C; i >= 1; --i) {
      wp& wt = weights_[static_cast<std::size_t>(i - 1)];
      if (count(i) == 0) {
        wt = 0.0;
        continue;
      }
      ++nonempty;
      if (next >= 1) {
        wt = next <= static_cast<i8>(list.size()) ? list[static_cast<std::size_t>(next - 1)] : 0.0;
        --next;
      }
    }
    if (g != nonempty)
      warning("short predict weights list has " + i0(g) + " values but the table has " + i0(nonempty) +
              " nonempty cells");
  }
  // Applies to full and short lists alike. The first ten nonzero weights on empty cells are named
  // one by one; the rest appear only in the total.
  i8 zeroed = 0;
  for (i8 i = 1; i <= C; ++i) {
    wp& wt = weights_[static_cast<std::size_t>(i - 1)];
    if (wt == 0.0 || count(i) != 0) continue;
    if (++zeroed <= 10)
      warning("possible error in predict weights list order for predict statement " + i0(s) + ": weight " +
              REAL_WP_TO_STRING(wt, "G12.5") + " for empty cell " + i0(i));
    wt = 0.0;
  }
  if (zeroed > 0) {
    warning(i0(zeroed) + " weights were zeroed, check the cell counts");
    warning("the predict weights table for predict statement " + i0(s) +
            " may not be in the order specified in the present qualifier");
  }
  return true;
}

// Classified factors placed in the order of the present table.
void DESIGN::align_classify_order(i8 s) {
  // Steps through the classify order in row 8 alongside the present factors and swaps neighbours
  // where needed. If the table has A before B but the statement classifies B then A, the first
  // step finds B, wants A, sees it next and exchanges them. A factor further away is not moved.
  const i8 NPFAC = tb_.NPFAC;
  const i8 base = s * NPFAC;
  i8 count = 0;
  for (i8 k = 1; k <= NPFAC; ++k)
    if (tb_.PRDFAC(8, base + k) >= 1) count = k;
  auto factor_at = [&](i8 k) { return k >= 1 && k <= count ? tb_.PRDFAC(8, base + k) : 0; };
  auto classified = [&](i8 j) { return j >= 1 && j <= NPFAC && tb_.PRDFAC(1, base + j) != 0; };
  i8 k = 1;
  for (i8 m = 1; m <= w_.n_present; ++m) {
    const i8 j = factor_at(k);
    // A present factor that finds no classified entry at k leaves k where it is.
    if (!classified(j) || k == NPFAC) continue;
    const i8 want = w_.present[static_cast<std::size_t>(m - 1)].column;
    if (j != want) {
      const i8 next = factor_at(k + 1);
      if (!classified(next)) break;
      if (next == want) {
        std::swap(tb_.PRDFAC(8, base + k), tb_.PRDFAC(8, base + k + 1));
        EHT_ADD_MESSAGE(eh_, {.message = "the factor order in predict table " + i0(s) +
                                         " has been switched to overcome a labelling issue arising from the coding "
                                         "of the present table",
                              .etype = ETYPE_NOTE});
        EHT_ADD_MESSAGE(eh_, {.message = "to avoid this switch, do this prediction first",
                              .etype = ETYPE_CONTINUATION});
      }
    }
    ++k;
  }
}

// The walk over the statement's prediction points.
// False when the statement was aborted (its values withdrawn) or the call ends.
bool DESIGN::walk(i8 s) {
  // The last value number before this statement. An aborted statement is taken back to it.
  const i8 N0 = a_.NPVALS;
  const i8 NPFAC = tb_.NPFAC;
  // Starts with all fields missing, so that no level of the previous statement carries over into
  // this one.
  std::fill(p_.record.begin(), p_.record.end(), MISSING_VALUE);
  PREDICT_CELL_WALK cw;
  cw.s = s;
  cw.parallel = tb_.PRDCTL(4, s);
  const bool present = p_.has_present;
  const i8 np = present ? w_.n_present : 0;
  const std::span<PRESENT_FACTOR> records(w_.present.data(), static_cast<std::size_t>(np));
  if (present) {
    // Must come before the tables are handed to the cell walk, as it builds them and sets the N
    // values.
    if (!present_tables(s, N0)) return false;
    cw.table1 = table1_;
    cw.length1 = length1_;
    cw.table2 = table2_;
    cw.length2 = length2_;
    cw.N1 = N1_;
    cw.N2 = N2_;
    cw.N3 = N3_;
  }
  const ASSOCIATED_FACTORS& as = w_.association;
  auto field_of_member = [&](i8 k) { return tb_.PRDFAC(2, as.M(k)); };
  // Field numbers outside the record are ignored.
  auto set_field = [&](i8 d, wp v) {
    if (d >= 0 && d < static_cast<i8>(p_.record.size())) p_.record[static_cast<std::size_t>(d)] = v;
  };
  L_PREPARE_TERM_REPLAY(w_, p_, PREDICTION_SETUP_ARGS{&tb_, &m_});
  // One pass per cell set. The end flag is tested at the bottom because the set delivered together
  // with it still has to be evaluated.
  for (;;) {
    PREDICT_NEXT_CELL_SET(cw, tb_.PVALS.span(), tb_.PRDFAC, NPFAC, std::span<wp>(p_.record), records, np);
    if (cw.error != 0) {
      abort_statement(s);
      withdraw(N0);
      return false;
    }
    // Associated members at the levels the classified member implies.
    for (int list = 1; list >= 0; --list) {
      const i8 I = p_.classified[list];
      p_.lambda[list] = 0;
      if (I == 0) continue;
      const i8 first = list == 0 ? 1 : as.n_first + 1;
      const i8 dI = field_of_member(I);
      const wp x = dI >= 0 && dI < static_cast<i8>(p_.record.size()) ? p_.record[static_cast<std::size_t>(dI)]
                                                                       : MISSING_VALUE;
      const i8 lambda = x == MISSING_VALUE ? 0 : nearest(x);
      p_.lambda[list] = lambda;
      if (I == first || lambda < 1 || lambda > as.A(I)) continue;
      const i8 q = as.B(I) + lambda;
      i8 code = q >= 1 && q <= NEQ_ ? w_.code(q) : 0;
      if (code <= 0) continue;
      for (i8 mm = I - 1; mm > first && code > 0; --mm) {
        set_field(field_of_member(mm), static_cast<wp>((code - 1) % as.A(mm) + 1));
        code = (code - 1) / as.A(mm);
      }
      if (code > 0) set_field(field_of_member(first), static_cast<wp>(code));
    }
    for (i8 t = 1; t <= p_.field0_passes; ++t) {
      // Field 0 takes the listed value of this pass if values were given, the pass number itself
      // if there are neither values nor weights, and is missing otherwise.
      if (p_.field0_count > 0)
        p_.record[0] = tb_.PVALS(p_.field0_start + t - 1);
      else if (p_.field0_weights == 0)
        p_.record[0] = static_cast<wp>(t);
      else
        p_.record[0] = MISSING_VALUE;
      p_.field0_pass = t - 1;
      wp weight = 1.0;
      i8 v = a_.NPVALS + 1;
      if (present) {
        // The point's cell of each list, from the present factors' levels.
        i8 i1 = 0, i2 = 0, p1 = 1, p2 = 1;
        bool skip = false;
        // Runs from the last factor to the first so that the last is fastest, as in record_pass,
        // but counts from 0. Factors of 3 and 4 levels at levels 2 and 3 give 2 + 1 * 4 = 6.
        for (i8 r = np; r >= 1 && !skip; --r) {
          const PRESENT_FACTOR& rec = records[static_cast<std::size_t>(r - 1)];
          if (rec.mark >= 0) continue;
          const i8 d = tb_.PRDFAC(2, rec.column);
          const wp x = d >= 0 && d < static_cast<i8>(p_.record.size()) ? p_.record[static_cast<std::size_t>(d)]
                                                                       : MISSING_VALUE;
          // A present factor with a missing field adds neither position nor stride.
          if (x == MISSING_VALUE) continue;
          const i8 l = nearest(x);
          if (l < 1 || l > rec.levels) {
            skip = true;
          } else if (rec.mark < -100) {
            i2 += (l - 1) * p2;
            p2 *= rec.levels;
          } else {
            i1 += (l - 1) * p1;
            p1 *= rec.levels;
          }
        }
        if (skip) continue;
        // Weights supplied with the statement take the place of those derived from the cell
        // counts.
        if (!weights_.empty())
          weight = i1 < static_cast<i8>(weights_.size()) ? weights_[static_cast<std::size_t>(i1)] : 0.0;
        else
          PREDICT_CELL_WEIGHT(weight, table1_, length1_, i1, table2_, length2_, i2);
        // Empty points get no row, but their numbers are not reassigned, because v is computed
        // from the cell number and not from a running count.
        if (weight == 0.0) continue;
        // Fixed numbering by cell and pass: N0 = 10, two passes per cell, cell 3 and t = 1 give 10
        // + 2 * 2 + 1 = 15.
        v = N0 + (cw.cell - 1) * p_.field0_passes + t;
      }
      if (!grow_ipv(v)) return false;
      // Raised before the terms are evaluated, so that withdraw covers this value too if the
      // evaluation fails.
      a_.NPVALS = v;
      p_.value = v;
      L_EVALUATE_TERMS(eh_, w_, p_, PREDICTION_SETUP_ARGS{&tb_, &m_});
      if (eh_.terminate) return false;
      if (w_.invalid_design) {
        all_statements(-4);
        stop_ = true;
        return false;
      }
      // The evaluation can end the statement through its status or through p_.ended; only the
      // second still needs the abort code. Both take back the rows stored so far.
      if (tb_.PRDCTL(16, s) < 0 || p_.ended) {
        if (p_.ended) abort_statement(s);
        withdraw(N0);
        return false;
      }
      if (!store_row(v, N0, weight)) return false;
    }
    if (cw.end_flag == -1) break;
  }
  close_statement(s, N0);
  return true;
}

void DESIGN::close_statement(i8 s, i8 N0) {
  if (p_.notice_entry > 0) {
    EHT_ADD_MESSAGE(eh_, {.message = "in averaging " + m_.name(p_.notice_entry) + " with " +
                                     i0(m_.levels(p_.notice_entry)) + " levels for predict statement " + i0(s),
                          .etype = ETYPE_NOTICE});
    EHT_ADD_MESSAGE(eh_, {.message = "any excess weights are ignored and &any shortfall are treated as zero",
                          .etype = ETYPE_CONTINUATION});
  }
  // Points skipped for zero weight may have left NPVALS short of the last cell; the reserved end
  // from present_tables restores the full count.
  if (p_.has_present) a_.NPVALS = std::max(a_.NPVALS, tb_.PRDCTL(15, s));
  tb_.PRDCTL(15, s) = a_.NPVALS;
  // Taken before the compact value is added, since ADD_VARIANCE_SIZE allows for that one itself.
  const i8 n = a_.NPVALS - N0;
  if (p_.compact) {
    // The extra value carries the sum of the statement's weighted rows. It is its own first value
    // in IPV and is included in NPVALS, but not in row 15, which was written above.
    const i8 v = a_.NPVALS + 1;
    if (!grow_ipv(v)) return;
    a_.IPV(1, v) = 0;
    a_.IPV(2, v) = v;
    // The sum can touch every equation, so NEQ_ free nodes are the upper bound.
    if (a_.LINKLIST_USED + NEQ_ > a_.list.size()) {
      GROW_LINKLIST(eh_, a_.list, a_.LINKLIST_USED + NEQ_, a_.LINKLIST_USED);
      if (eh_.terminate) return;
    }
    PRED_LINKLIST_FILL fill{a_.list, a_.LINKLIST_USED, w_.row_cursors};
    for (i8 e = 1; e <= NEQ_; ++e)
      if (w_.sum_row[static_cast<std::size_t>(e - 1)] != 0.0)
        L_ADD_TO_LINKLIST_ROW(fill, v, w_.sum_row[static_cast<std::size_t>(e - 1)], e);
    a_.NPVALS = v;
  }
  if (!ADD_VARIANCE_SIZE(n, p_.compact, a_.VPV_SIZE))
    EHT_ADD_MESSAGE(eh_, {.message = "too many predict values to form var(PV)",
                          .etype = ETYPE_ERROR,
                          .ecode = ehc_invalid_syntax,
                          .terminate = true});
}

// Statements already marked negative are passed over, and the setup can mark this one too. The
// result of walk is not needed here: the status, stop_ and the handler already carry the outcome.
void DESIGN::statement(i8 s) {
  if (tb_.PRDCTL(16, s) < 0) return;
  L_AVERAGING_SETUP(eh_, w_, p_, PREDICTION_SETUP_ARGS{&tb_, &m_}, s);
  if (eh_.terminate || tb_.PRDCTL(16, s) < 0) return;
  walk(s);
}

void DESIGN::finish() {
  if (!eh_.terminate && w_.association.n > 0 && !w_.tally_cells.empty()) {
    const ASSOCIATED_FACTORS& as = w_.association;
    std::vector<i8> v;
    // Layout from index 0: three header numbers, then member columns from 3, offsets from 11,
    // levels from 19 and the codes of equations 1 to NEQ from 27. The blocks are 8 apart, so
    // ASSOCIATE_MEMBER_LIMIT may not exceed 8 without moving them.
    if (allocate_work_elements(eh_, v, NEQ_ + 27)) {
      v[0] = ASSOCIATE_MEMBER_LIMIT;
      v[1] = as.n_first;
      v[2] = as.n - as.n_first;
      for (i8 k = 1; k <= ASSOCIATE_MEMBER_LIMIT; ++k) {
        v[static_cast<std::size_t>(2 + k)] = as.column[static_cast<std::size_t>(k - 1)];
        v[static_cast<std::size_t>(10 + k)] = as.offset[static_cast<std::size_t>(k - 1)];
        v[static_cast<std::size_t>(18 + k)] = as.levels[static_cast<std::size_t>(k - 1)];
      }
      for (i8 e = 1; e <= NEQ_; ++e) v[static_cast<std::size_t>(26 + e)] = w_.code(e);
      a_.association.adopt(std::move(v), 1);
    }
  }
  if (p_.out_of_range > 0)
    EHT_ADD_MESSAGE(eh_, {.message = i0(p_.out_of_range) +
                                     " invalid arguments to sqrt(), log(), exp() and/or inv() model terms have been "
                                     "given the result zero",
                          .etype = ETYPE_WARNING});
  a_.n_abort = w_.n_abort;
  // n_abort is the full count and may exceed the number of codes copied, which stops at
  // ABORT_CODE_LIMIT.
  a_.abort_codes.assign(w_.abort_codes.begin(), w_.abort_codes.begin() + std::min(w_.n_abort, ABORT_CODE_LIMIT));
  // Comes last, because the allocation above can itself terminate the handler. The abort codes
  // survive this release.
  if (eh_.terminate) release_outputs();
}

// The list, IPV and the association vector left allocated with no entries.
void DESIGN::release_outputs() {
  // Also used at the start of run() to clear the results of an earlier call; the abort codes are
  // not touched here and are cleared there separately.
  a_.list.adopt({}, 1);
  a_.IPV.adopt({}, 2, 0, 1, 1);
  a_.association.adopt({}, 1);
  a_.LINKLIST_USED = 0;
  a_.NPVALS = 0;
  a_.VPV_SIZE = 0;
}

void DESIGN::run() {
  release_outputs();
  a_.abort_codes.clear();
  a_.n_abort = 0;
  // The order matters: record_pass writes into work that set_up allocates. Nesting messages from
  // the setup or the pass keep all statements from being formed.
  if (set_up() && record_pass() && w_.nesting_messages == 0) {
    bool ok = true;
    // A pair store is put through W7KPRDT once, after the last record and before the first
    // statement reads it. A direct store needs no such step.
    if (w_.present_flag && !direct_ && store_length_ > 0) {
      W7KPRDT(eh_, std::span<COUNT_PAIR>(store_), store_length_, holes_);
      ok = !eh_.terminate;
    }
    // NPRED is read again on each turn because present_tables may shorten it.
    for (i8 s = 1; ok && s <= tb_.NPRED && !stop_; ++s) {
      statement(s);
      if (eh_.terminate) break;
    }
  }
  // Runs however the steps above ended, so that the abort codes are always handed back.
  finish();
}

}  // namespace

// size is written only after all tests have passed, so a false return leaves it as it was.
// Negative arguments are refused.
bool ADD_VARIANCE_SIZE(i8 n, bool compact, i8& size) {
  constexpr i8 top = std::numeric_limits<i8>::max();
  if (n < 0 || size < 0) return false;
  i8 grow = 0;
  if (compact) {
    if (n == top) return false;
    grow = n + 1;
  } else {
    // n (n + 1) / 2 with the even factor halved first, tested before it is formed.
    const i8 half = n % 2 == 0 ? n / 2 : (n + 1) / 2;
    // n = 4 gives 2 * 5 = 10 and n = 5 gives 3 * 5 = 15. Halving the even factor first is exact
    // and keeps the product as small as the result.
    const i8 other = n % 2 == 0 ? (n == top ? top : n + 1) : n;
    // Comparing with top / half decides whether the product fits without forming it, as signed
    // overflow is undefined.
    if (n == top || (half > 0 && other > top / half)) return false;
    grow = half * other;
  }
  // Written as a subtraction because size + grow could itself overflow; size is not negative here,
  // so top - size cannot.
  if (grow > top - size) return false;
  size += grow;
  return true;
}

// The working storage lives in the local object and is freed on return; results leave through a,
// and failures through eh and the statement status.
void W7KPRD(ERROR_HANDLER& eh, W7KPRD_ARGS& a) {
  MIV_ROUTINE(eh, "W7KPRD");
  DESIGN d(eh, a);
  d.run();
}

}  // namespace miv
