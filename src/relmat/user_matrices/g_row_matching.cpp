// Holds MATCH_G_ROWS_TO_LEVELS (declared in relmat/user_matrices/g_row_matching.hpp).

#include "relmat/user_matrices/g_row_matching.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "data/identifiers/factor_labels.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {
namespace {

// Puts the rows of known relationship matrices into the order of the levels of the factors that
// use them. For each relationship term, match_term gets the keys of the factor's levels from
// level_keys, and match_rows turns them into a row per level. That map is inverted into a new
// position per row, which drives permute and, for a matrix formed from markers,
// reorder_marker_codes. Levels and rows count from 1 while the vectors that map them count from 0,
// hence the many "- 1". Failures are reported through the handler, and eh.terminate has to be
// checked after the calls that may set it.
constexpr i8 KIND_RELATIONSHIP_TERM = -2;

// With a continuation, the first message must not terminate; the second one does, so that both
// lines belong to the report before the run ends.
void error(ERROR_HANDLER& eh, std::string text, std::string continuation = {}) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = ETYPE_ERROR, .ecode = ehc_invalid_input,
                       .terminate = continuation.empty()});
  if (!continuation.empty())
    EHT_ADD_MESSAGE(eh, {.message = std::move(continuation), .etype = ETYPE_CONTINUATION, .terminate = true});
}

// A whole number written as text (an optional sign, then digits only).
bool whole_number(std::string_view s, i8& v) {
  if (s.empty()) return false;
  const char* first = s.data();
  // from_chars takes a minus sign but no plus sign, so a plus is stepped over by hand.
  if (*first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, s.data() + s.size(), v);
  // The whole text must be used up: "12a" stops early and fails, as does a number too large for
  // i8. v means something only when the result is true, since "12a" may still have set it.
  return ec == std::errc() && end == s.data() + s.size() && first != end;
}

// The identifiers of the levels of the factor on record field c: the label
// texts of a text factor, the values of an integer factor, the level numbers
// of a 1-to-n factor.
struct LEVEL_KEYS {
  std::vector<std::string> text;  // per level; a number's digits for numbers
  bool numbers = true;            // every key is a whole number (held in number)
  // Parallel to text while numbers is true. For a text factor filling stops at the first label
  // that is not a whole number, so its size is then the index of that label in text; match_rows
  // uses this for its message.
  std::vector<i8> number;
  bool listed = false;            // the job lists the labels (their order is its own)
  // Set without any keys; match_term then leaves the matrix as it is.
  bool pedigree = false;
};

LEVEL_KEYS level_keys(const DATA_VARIABLE_TABLE& t, i8 c, i8 levels) {
  LEVEL_KEYS k;
  // A field outside the table counts as code 0, which finds no label table and ends at the level
  // numbers 1 to levels.
  const i8 code = c >= 1 && c <= t.FLLCODE.size() ? t.FLLCODE(c) : 0;
  if (code == -1) {
    k.pedigree = true;
    return k;
  }
  const i8 table = code != 0 ? FACTOR_LABEL_TABLE_INDEX(t.FLLCODE, c) : 0;
  const i8 kind = table >= 1 && table <= t.FLLKEY.columns() ? t.FLLKEY(FLLKEY_KIND, table) : 0;
  if (kind == 2 && table <= static_cast<i8>(t.level_values.size())) {
    const fvector<i8>& v = t.level_values[static_cast<std::size_t>(table - 1)].values;
    // The smaller of the two counts, so there may be fewer keys than levels; the later steps go by
    // the number of keys.
    const i8 count = std::min(levels, t.FLLKEY(FLLKEY_LEVELS, table));
    for (i8 l = 1; l <= count && l >= v.lbound() && l <= v.lbound() + v.size() - 1; ++l) {
      k.number.push_back(v(l));
      k.text.push_back(INTEGER_I8B_TO_STRING(v(l)));
    }
    return k;
  }
  if (kind == 1) {
    const i8 offset = t.FLLKEY(FLLKEY_OFFSET, table);
    const i8 count = std::min(levels, t.FLLKEY(FLLKEY_LEVELS, table));
    for (i8 l = 1; l <= count && offset + l <= t.FCTRLL.size(); ++l) {
      std::string label(FACTOR_LABEL_TEXT(t.FCTRLL(offset + l)));
      i8 v = 0;
      // Once one label fails, no more numbers are stored, even if later labels are whole numbers.
      // The texts are stored all the same.
      if (k.numbers && whole_number(label, v)) {
        k.number.push_back(v);
      } else {
        k.numbers = false;
      }
      k.text.push_back(std::move(label));
    }
    // The labels the job listed end at the end mark.
    for (i8 s = offset + 1; s <= t.FCTRLL.size() && s <= offset + count + 1; ++s) {
      if (text_eq(t.FCTRLL(s), FCTRLL_END_MARK)) {
        // The labels count as listed only if the end mark comes after all of them. With offset 10
        // and 3 labels in 11 to 13, a mark at 14 gives 3 >= 3, true; a mark at 12 gives 1, false.
        // Without a mark in this range listed stays false.
        k.listed = s - offset - 1 >= count;
        break;
      }
    }
    return k;
  }
  for (i8 l = 1; l <= levels; ++l) {
    k.number.push_back(l);
    k.text.push_back(INTEGER_I8B_TO_STRING(l));
  }
  return k;
}

// The store entry of known matrix number g (0 when none).
i8 entry_of(const AINV_MTXS& known, i8 g) {
  // Matrix number g is kept as component g + 1, so number 1 is looked up as component 2. Numbers
  // outside the id list give 0, which match_term takes as "no matrix".
  const i8 component = g + 1;
  if (g < 1 || component > known.NAINV || component > static_cast<i8>(known.AINV_IDS.size())) return 0;
  i8 target = 0;
  AMTXS_RESOLVE_ID(known, known.ainv_id(component), target);
  return target;
}

// One element at its new place, swapped where needed so that row >= column.
struct TRIPLET {
  i8 row, column;
  wp value;
};

// The entry in the new order: element (a, b) goes to (position[a - 1],
// position[b - 1]); the levels `identity` (positions) take a unit diagonal.
// The storage kind stays (dense and diagonal entries are moved in place of
// their packed values, a sparse one through its non-zeros).  False for a
// kind that cannot be moved, or a value array shorter than the kind needs.
bool permute(ERROR_HANDLER& eh, AINV_MTX& m, i8 order, const std::vector<i8>& position,
             const std::vector<i8>& identity) {
  // position must send the n old rows to different places within 1 to order, and identity must
  // name places that no old row takes. The false returns all come before m is changed. True is
  // also returned when the handler has ended the run, so the caller must test eh.terminate as
  // well.
  const i8 n = m.nrow, storage = m.storage;
  const auto to = [&](i8 a) { return position[static_cast<std::size_t>(a - 1)]; };
  const wp* a = m.AINV.data();
  fvector<wp> values;
  fvector<i8> index;
  i8 nnz = 0;
  if (storage == storage_dense || storage == storage_diagonal) {
    const bool dense = storage == storage_dense;
    // A dense matrix is a lower triangle packed by rows: 4 rows need 4 * 5 / 2 = 10 values.
    if (m.AINV.size() < (dense ? n * (n + 1) / 2 : n)) return false;
    REALLOCATE_REAL_WP_1D_OUT(eh, values, dense ? order * (order + 1) / 2 : order);
    if (eh.terminate) return true;
    // The zeros remain wherever an identity row meets another row, as only moved elements and unit
    // diagonals are written.
    std::fill(values.begin(), values.end(), 0.0);
    const auto at = [&](i8 r, i8 c) -> wp& {
      // A move can carry an element above the diagonal; by symmetry it is stored at its mirror
      // place. Element (2, 5) becomes (5, 2), packed at 5 * 4 / 2 + 2 = 12.
      if (r < c) std::swap(r, c);
      return values(dense ? r * (r - 1) / 2 + c : r);
    };
    for (i8 i = 1; i <= n; ++i) {
      if (!dense) {
        values(to(i)) = a[i - 1];
        continue;
      }
      for (i8 j = 1; j <= i; ++j) at(to(i), to(j)) = a[i * (i - 1) / 2 + j - 1];
    }
    for (const i8 l : identity) at(l, l) = 1.0;
  } else if (storage == storage_sparse) {
    // LAINV holds n row starts, counted from 0, followed by one column number per non-zero.
    const i8* x = m.LAINV.data();
    if (m.LAINV.size() < n + m.nnz || m.AINV.size() < m.nnz) return false;
    std::vector<TRIPLET> el;
    el.reserve(static_cast<std::size_t>(m.nnz) + identity.size());
    for (i8 i = 1; i <= n; ++i) {
      // There is no start after the last row, so that row ends at nnz.
      const i8 end = i < n ? x[i] : m.nnz;
      for (i8 q = x[i - 1]; q < end; ++q) {
        i8 r = to(i), c = to(x[n + q]);
        if (r < c) std::swap(r, c);
        el.push_back({r, c, a[q]});
      }
    }
    for (const i8 l : identity) el.push_back({l, l, 1.0});
    // The row starts below are built in a single sweep, which needs the elements grouped by row;
    // within a row the columns come in rising order.
    std::sort(el.begin(), el.end(), [](const TRIPLET& u, const TRIPLET& v) {
      return std::tie(u.row, u.column) < std::tie(v.row, v.column);
    });
    nnz = static_cast<i8>(el.size());
    REALLOCATE_REAL_WP_1D_OUT(eh, values, nnz);
    REALLOCATE_INTEGER_I8B_1D_OUT(eh, index, order + nnz);
    if (eh.terminate) return true;
    i8 q = 0;
    for (i8 i = 1; i <= order; ++i) {
      // The start is written before the row's elements are passed, so a row without elements gets
      // the same start as the next one. With order 3 and 4 non-zeros, index 1 to 3 are starts and
      // 4 to 7 are columns.
      index(i) = q;
      for (; q < nnz && el[static_cast<std::size_t>(q)].row == i; ++q) {
        index(order + q + 1) = el[static_cast<std::size_t>(q)].column;
        values(q + 1) = el[static_cast<std::size_t>(q)].value;
      }
    }
  } else {
    return false;
  }
  // Re-created in its kind, keeping what the file step set.
  const std::string name = m.name.value_or("");
  // Taken out before the matrix is created anew and put back afterwards, because these members are
  // not all among the arguments of the creation.
  const i8 lc4 = m.LC4, groups = m.aux_int, naming = m.row_naming;
  const wp logdet = m.logdet;
  const bool extend = m.extend_with_identity;
  std::vector<std::string> names = std::move(m.row_names);
  if (storage == storage_sparse) {
    AINV_MTX_TYPE_CREATE(m, eh, storage_sparse,
                         {.nrow = order, .nnz = nnz, .aux_int = groups, .logdet = logdet, .values = &values,
                          .index = &index});
  } else {
    AINV_MTX_TYPE_CREATE(m, eh, storage, {.nrow = order, .aux_int = groups, .logdet = logdet, .values = &values});
  }
  if (eh.terminate) return true;
  m.name = name;
  m.LC4 = lc4;
  m.row_naming = naming;
  m.row_names = std::move(names);
  m.extend_with_identity = extend;
  return true;
}

// The codes of the genotypes in the order of their new positions.
void reorder_marker_codes(ERROR_HANDLER& eh, MARKER_DATA& md, const std::vector<i8>& position) {
  // Needs position to be a permutation of 1 to ids, as the new matrix has no more columns than the
  // old one. A column holds the codes of one genotype and is copied whole, word by word.
  const i8 words = md.codes.rows(), ids = md.codes.columns();
  fmatrix<i8> codes;
  REALLOCATE_INTEGER_I8B_2D(eh, codes, {.new_rows = words, .new_columns = ids, .fill = 0});
  if (eh.terminate) return;
  std::vector<std::string> names(static_cast<std::size_t>(ids));
  for (i8 a = 1; a <= ids; ++a) {
    const i8 p = position[static_cast<std::size_t>(a - 1)];
    for (i8 w = 1; w <= words; ++w) codes(w, p) = md.codes(w, a);
    // A list of ids shorter than the genotypes leaves blank names; an empty list stays empty.
    if (static_cast<std::size_t>(a) <= md.genotype_ids.size())
      names[static_cast<std::size_t>(p - 1)] = md.genotype_ids[static_cast<std::size_t>(a - 1)];
  }
  md.codes = std::move(codes);
  if (!md.genotype_ids.empty()) md.genotype_ids = std::move(names);
}

// The term's entry and the trimmed names that the messages quote.
struct TERM {
  i8 j;            // the term's entry
  std::string term, factor, matrix;
};

// Matches the rows of m to the levels with keys k; returns false when the
// handler ended it.  row_of[l - 1] is the row of level l, 0 for none.
bool match_rows(ERROR_HANDLER& eh, const AINV_MTX& m, const LEVEL_KEYS& k, i8 rows, const TERM& t,
                std::vector<i8>& row_of) {
  // Three ways to match: by name if the matrix names its rows, by position if the labels are
  // listed but not all whole numbers, otherwise by number. A level that finds no row keeps 0, and
  // match_term decides what that means.
  const i8 levels = static_cast<i8>(k.text.size());
  row_of.assign(static_cast<std::size_t>(levels), 0);
  if (m.row_naming == AMTX_ROWS_NAMED) {
    std::unordered_map<std::string, i8> row;
    // emplace keeps the first row when two rows have the same name.
    for (i8 a = 1; a <= rows && a <= static_cast<i8>(m.row_names.size()); ++a)
      row.emplace(m.row_names[static_cast<std::size_t>(a - 1)], a);
    for (i8 l = 1; l <= levels; ++l) {
      const std::string& key = k.text[static_cast<std::size_t>(l - 1)];
      auto at = row.find(key);
      i8 v = 0;
      // A key that is not found as written is tried in plain digits, so the label "007" finds the
      // row named "7".
      if (at == row.end() && whole_number(key, v)) at = row.find(INTEGER_I8B_TO_STRING(v));
      if (at != row.end()) row_of[static_cast<std::size_t>(l - 1)] = at->second;
    }
    return true;
  }
  if (!k.numbers) {
    if (!k.listed) {
      error(eh, "the rows of the GRM matrix " + t.matrix + " specified in " + t.term + " are numbered but " +
                    t.factor + " has the label " + k.text[static_cast<std::size_t>(k.number.size())] +
                    " that is not a whole number",
            "list the labels of " + t.factor + " in the order of the rows of the matrix, or use whole numbers");
      return false;
    }
    for (i8 l = 1; l <= levels && l <= rows; ++l) row_of[static_cast<std::size_t>(l - 1)] = l;
    return true;
  }
  // The reverse map, from row to level, serves to catch two labels with the same value: "7" and
  // "07" both ask for row 7 and are reported.
  std::vector<i8> level_of(static_cast<std::size_t>(rows), 0);
  for (i8 l = 1; l <= levels; ++l) {
    const i8 v = k.number[static_cast<std::size_t>(l - 1)];
    // A number outside the rows is no error here; the level just stays without a row.
    if (v < 1 || v > rows) continue;
    i8& other = level_of[static_cast<std::size_t>(v - 1)];
    if (other != 0) {
      error(eh, t.factor + " has the labels " + k.text[static_cast<std::size_t>(other - 1)] + " and " +
                    k.text[static_cast<std::size_t>(l - 1)] + " for row " + INTEGER_I8B_TO_STRING(v) +
                    " of the GRM matrix specified in " + t.term);
      return false;
    }
    other = l;
    row_of[static_cast<std::size_t>(l - 1)] = v;
  }
  return true;
}

// Matches the matrix of term j. The early returns leave the matrix in the order it was read; once
// the new order is known, the matrix, its row names, its marker codes and the term's level count
// must change together.
void match_term(ERROR_HANDLER& eh, CORE_DATA& cd, i8 j) {
  DATA_VARIABLE_TABLE& t = cd.data_variables;
  // The matrix number is in the last three digits: 2003 means matrix 3.
  const i8 g = t.INTER(4, j) % 1000;
  const i8 id = entry_of(cd.known_matrices, g);
  if (id < 1) return;
  AINV_MTX& m = cd.known_matrices.entry(id);
  // A matrix with genetic-group (or null) rows keeps its rows where the file
  // put them: those rows are no levels of the factor.
  if (m.row_naming == 0 || m.nrow < 1 || AMTX_GROUP_EQUATIONS(m) > 0) return;
  // The factor is stored one below its field number, so a stored 4 means field 5.
  const i8 c = t.INTER(3, j) + 1;
  if (c < 1 || c > t.FLEVEL.size() || t.FLEVEL(c) < 0) return;
  const i8 levels = std::max(t.FLEVEL(c), i8{0});
  const LEVEL_KEYS k = level_keys(t, c, levels);
  if (k.pedigree || k.text.empty()) return;
  const TERM term{.j = j, .term = trim(t.FACTOR(j)), .factor = trim(t.FACTOR(c)), .matrix = trim(m.name.value_or(""))};
  const i8 n = m.nrow;
  // Rows after named_rows stand for no level. With n = 101 and named_rows = 100, rows is 100 and
  // one row is left over; a count of 0 or above n means all rows.
  const i8 rows = m.named_rows > 0 && m.named_rows <= n ? m.named_rows : n;
  // The marker codes are reordered along only if this is the matrix numbered LASTGIV and both the
  // id count and the code columns agree with its rows.
  const bool markers = g == cd.LASTGIV && cd.marker_data.ids == rows && cd.marker_data.codes.columns() == rows;
  std::vector<i8> row_of;
  if (!match_rows(eh, m, k, rows, term, row_of)) return;

  const i8 L = static_cast<i8>(row_of.size());
  // The inverse of row_of, from old row to new place; 0 marks a row that no level has taken yet.
  std::vector<i8> position(static_cast<std::size_t>(n), 0);
  i8 missing = 0;
  std::string first_missing;
  for (i8 l = 1; l <= L; ++l) {
    const i8 a = row_of[static_cast<std::size_t>(l - 1)];
    if (a > 0) {
      position[static_cast<std::size_t>(a - 1)] = l;
    } else if (++missing == 1) {
      first_missing = k.text[static_cast<std::size_t>(l - 1)];
    }
  }
  // Identity rows are given only on request, and neither to a matrix with marker codes, which
  // would have no codes for them, nor to one with rows beyond the named ones.
  if (missing > 0 && (!m.extend_with_identity || markers || rows != n)) {
    error(eh, INTEGER_I8B_TO_STRING(missing) + " levels of " + term.factor + " (the first " + first_missing +
                  ") have no row in the GRM matrix specified in " + term.term,
          markers || rows != n ? "every genotype of the factor needs its row in " + term.matrix
                               : "add \"extend\": true to the grm_file entry of " + term.matrix +
                                     " to extend the matrix with an Identity for them");
    return;
  }
  // Rows that no level names follow the levels, the Lagrangian rows after them.
  i8 order = L;
  // For row_of 3, 0, 1 on three rows, position is 3, 0, 1 at this point; row 2 gets place 4, order
  // becomes 4, and level 2 is later given an identity row. Going upwards through the rows keeps
  // those beyond `rows` last.
  for (i8 a = 1; a <= n; ++a)
    if (position[static_cast<std::size_t>(a - 1)] == 0) position[static_cast<std::size_t>(a - 1)] = ++order;
  bool moved = false;
  for (i8 a = 1; a <= n && !moved; ++a) moved = position[static_cast<std::size_t>(a - 1)] != a;
  // Levels beyond the rows that all lack one: the fit extends the matrix itself.
  bool tail_only = true;
  for (i8 l = 1; l <= std::min(L, n) && tail_only; ++l) tail_only = row_of[static_cast<std::size_t>(l - 1)] != 0;
  // For example row_of 1, 2, 0 on two rows: nothing moves and only level 3 lacks a row, so the
  // matrix stays untouched.
  if (!moved && tail_only) return;

  const i8 extras = n - rows;
  // The rows beyond the named ones have the last places and get no name.
  std::vector<std::string> names(static_cast<std::size_t>(order - extras));
  for (i8 l = 1; l <= L; ++l) names[static_cast<std::size_t>(l - 1)] = k.text[static_cast<std::size_t>(l - 1)];
  for (i8 a = 1; a <= rows; ++a) {
    const i8 p = position[static_cast<std::size_t>(a - 1)];
    // Places up to L already carry the label of their level; a row that no level uses keeps its
    // own name or its old number.
    if (p <= L) continue;
    names[static_cast<std::size_t>(p - 1)] =
        m.row_naming == AMTX_ROWS_NAMED && static_cast<std::size_t>(a) <= m.row_names.size()
            ? m.row_names[static_cast<std::size_t>(a - 1)]
            : INTEGER_I8B_TO_STRING(a);
  }
  std::vector<i8> identity;
  for (i8 l = 1; l <= L; ++l)
    if (row_of[static_cast<std::size_t>(l - 1)] == 0) identity.push_back(l);
  if (!permute(eh, m, order, position, identity)) {
    error(eh, "the rows of the GRM matrix specified in " + term.term + " cannot be put in the order of the levels of " +
                  term.factor);
    return;
  }
  // permute returns true after a failed allocation or creation too, so success is certain only
  // after this test.
  if (eh.terminate) return;
  // From now on the rows are known by name, so a later term on the same matrix is matched through
  // these names and not through the old row numbers.
  m.row_naming = AMTX_ROWS_NAMED;
  m.row_names = std::move(names);
  if (extras > 0) m.named_rows = order - extras;
  if (markers) {
    const std::vector<i8> genotype_position(position.begin(), position.begin() + rows);
    reorder_marker_codes(eh, cd.marker_data, genotype_position);
    if (eh.terminate) return;
  }
  // Unused rows and identity rows count as levels of the term too, 4 in the example above; the
  // count is never lowered.
  t.FLEVEL(j) = std::max(t.FLEVEL(j), order);
  EHT_ADD_MESSAGE(eh, {.message = "the rows of the GRM matrix specified in " + term.term +
                                  " are put in the order of the levels of " + term.factor,
                       .etype = ETYPE_NOTE});
}

}  // namespace

void MATCH_G_ROWS_TO_LEVELS(ERROR_HANDLER& eh, CORE_DATA& cd) {
  MIV_ROUTINE(eh, "MATCH_G_ROWS_TO_LEVELS");
  DATA_VARIABLE_TABLE& t = cd.data_variables;
  // The loop reads three tables by the same j, so it stops at the shortest of them.
  const i8 count = std::min({cd.NFACT(), t.INTER.columns(), t.FLEVEL.size(), t.FACTOR.size()});
  for (i8 j = 1; j <= count; ++j) {
    if (t.INTER(1, j) != KIND_RELATIONSHIP_TERM || t.INTER(4, j) < 1) continue;
    match_term(eh, cd, j);
    // The first failure ends the loop and leaves the remaining terms unmatched.
    if (eh.terminate) return;
  }
}

}  // namespace miv
