// The solutions table TABLE_SLN: SOLUTIONS_REPORT, L_GENERATED_LEVEL_LABEL

#include "results/solutions/solutions_report.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/fileio/unit_formatted.hpp"
#include "core/text/value_to_text.hpp"
#include "job/vocabulary/term_uses_function.hpp"
#include "output/tables/output_scalar_type.hpp"
#include "output/tables/output_table_fill.hpp"
#include "output/tables/titles_footnotes.hpp"
#include "data/identifiers/unpack_identifier.hpp"
#include "results/solutions/blup_covariance.hpp"
#include "results/solutions/cross_validation.hpp"
#include "results/diagnostics/directional_variogram.hpp"
#include "results/solutions/value_listing.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

// Levels past nlev - factors are named as factors when the term uses xfa: with nlev 12 and factors
// 2, d = 11 gives "Factor_1". Others are padded to eight characters from the end of the width-8
// number, so 7 gives "Class__7", 42 "Class_42" and 123 "Class123". From 1000 on the bare number is
// used, and a number too long for eight places becomes asterisks.
std::string L_GENERATED_LEVEL_LABEL(const COMMUNICATION& ct, std::string_view term, i8 nlev, i8 factors, i8 d) {
  const i8 specific = nlev - factors;
  // Every digit of the factor number is kept, so factors 1 and 11 differ.
  if (TERM_USES_FUNCTION(ct, term, "xfa") && d > specific) return "Factor_" + INTEGER_I8B_TO_STRING(d - specific);
  const std::string i8text = INTEGER_I8B_TO_STRING(d, 8);
  const std::string text = i8text.size() > 8 ? std::string(8, '*') : i8text;
  if (d < 10) return "Class__" + text.substr(7);
  if (d < 100) return "Class_" + text.substr(6);
  if (d < 1000) return "Class" + text.substr(5);
  if (d < 1000000) return INTEGER_I8B_TO_STRING(d);
  return text;
}

namespace {

// Codes of row 1 of a factor's INTER column.
constexpr i8 CODE_SPLINE = -3;
// An inner factor with this code keeps inner label kind 0, and a linked term with it may get a
// variogram.
constexpr i8 CODE_POINTS = -5;
// Row 4 of such a column holds the one level that the factor stands for.
constexpr i8 CODE_FIXED_LEVEL = -15;
// Row 2 of such a column names a registry entry whose value at position b is the level to show for
// block b.
constexpr i8 CODE_RENUMBERED = -27;
// Row 3 of such a column holds the index of the column it stands for.
constexpr i8 CODE_ALIAS = -40;
constexpr i8 MODEL_CODE_POINTS = 6;  // STRUC row 3 of a structure whose coordinates are registered
constexpr i4 UNIT_RES = 11;

// The walk's reading of the term tables, with every index checked.
struct Terms {
  // Held by reference, so the arguments must outlive this reader.
  const SOLUTIONS_REPORT_ARGS& a;

  // Both INTER and nlev must cover t, because the readers below index either one after this single
  // test.
  bool valid(i8 t) const { return t >= 1 && t <= a.inter.columns() && t <= a.nlev.size(); }
  // An index out of range reads as 0, so chained lookups such as inter(1, inter(3, t)) end in 0
  // instead of leaving the table. The row is not checked and must exist.
  i8 inter(i8 row, i8 t) const { return valid(t) ? a.inter(row, t) : 0; }
  i8 nlev(i8 t) const { return valid(t) ? a.nlev(t) : 0; }
  i8 single(i8 t) const { return t >= 1 && t <= a.single_factor.size() ? a.single_factor(t) : 0; }
  // In a composite column row 1 is the index of the block factor and row 2 leads to the next node,
  // which is why row 1 must be positive.
  bool composite(i8 t) const { return valid(t) && single(t) == 0 && inter(1, t) > 0; }
  // The code of t, through an alias.
  i8 code_through_alias(i8 t) const {
    // One alias step is followed; an alias of an alias would return the alias code itself.
    const i8 c = inter(1, t);
    return c == CODE_ALIAS ? inter(1, inter(3, t)) : c;
  }
  // The index is 1-based and callers pass row 3 plus 1, so a row 3 of 0 reads the first entry.
  i8 kind_at(i8 index) const {
    return index >= 1 && index <= static_cast<i8>(a.level_code_kind.size())
               ? a.level_code_kind[static_cast<std::size_t>(index - 1)]
               : 0;
  }
  std::string name(i8 t) const {
    return t >= 1 && t <= a.factor.size() ? std::string(a.factor(t)) : std::string();
  }
  // The view covers rows 1 to 4 of the column in place, which relies on a column's rows being
  // adjacent in memory.
  std::span<const i8> column(i8 t) const {
    return valid(t) ? std::span<const i8>(&a.inter(1, t), 4) : std::span<const i8>();
  }
  // Value v (1-based) of the registry entry that id names, nullopt when none.
  std::optional<wp> registry_value(i8 id, i8 v) const {
    // One stored vector can serve several identifiers: the offset moves value v to position offset
    // + v, and the bounds of the vector are tested before it is read.
    i8 target = 0, offset = 0;
    if (AMTXS_RESOLVE_ID(a.registry, id, target, &offset) <= 0) return std::nullopt;
    const fvector<wp>& values = a.registry.entry(target).AINV;
    const i8 at = offset + v;
    if (!values.allocated() || at < values.lbound() || at > values.ubound()) return std::nullopt;
    return values(at);
  }
  i8 label_set(i8 row, i8 s) const {
    return s >= 1 && s <= a.label_sets.columns() ? a.label_sets(row, s) : 0;
  }
  i8 map(i8 i) const {
    return i >= 1 && i <= static_cast<i8>(a.level_map.size()) ? a.level_map[static_cast<std::size_t>(i - 1)] : 0;
  }
};

// The entry of the registry, from the third on, holding the points of
// structure identifier id with n points; 0 when there is none.
i8 coordinate_entry(const AINV_MTXS& r, i8 id, i8 n) {
  // MUSED may differ from the allocated size, so the smaller one ends the search. The first entry
  // that matches both identifier and row count wins.
  const i8 last = std::min(r.MUSED, r.size());
  for (i8 e = 3; e <= last; ++e)
    if (r.entry(e).storage == id && r.entry(e).nrow == n) return e;
  return 0;
}

}  // namespace

// Walks the model terms in equation order, cuts each into blocks of equal size and hands every
// block to AIDSLN with a selector for its prefix. Besides the table it updates tau_equation,
// tau_text, comment and slots of labels through the argument structure, so the caller sees those
// changes.
void SOLUTIONS_REPORT(ERROR_HANDLER& eh, const SOLUTIONS_REPORT_ARGS& a, OUTPUT_TABLE& table) {
  MIV_ROUTINE(eh, "SOLUTIONS_REPORT");
  const Terms T{a};
  const bool files = a.comm.OUTPUT_TO_FILE;

  // 1-2. The table and its columns.
  OTT_RESET(table);
  // Tested after the reset and before any column is added, so a SOLN array that is too narrow
  // leaves the table reset and without columns.
  if (a.width_request > 1 && a.soln.columns() < a.width_request) {
    EHT_ADD_MESSAGE(eh, {.message = "expected the second dimension of SOLN array to be at least " +
                                    INTEGER_I8B_TO_STRING(a.width_request) + ", size = " +
                                    INTEGER_I8B_TO_STRING(a.soln.columns()),
                         .etype = ETYPE_INTERNAL});
    return;
  }
  const bool extra = a.width_request > 1;
  OTT_INITIALISE(table, eh, "TABLE_SLN", {.nrows = a.neq});
  OTT_ADD_COLUMN(table, eh, ot_col_type_string, "LABEL", {.name = "Model_Term", .justify = 1});
  if (a.comm.SA_LIKE) OTT_ADD_COLUMN(table, eh, ot_col_type_string, "LVL", {.name = "Level", .justify = 1});
  OTT_ADD_COLUMN(table, eh, ot_col_type_real, "EFFECT", {.name = "Effect", .fmt = "G12.4"});
  OTT_ADD_COLUMN(table, eh, ot_col_type_real, "SE", {.name = "seEffect", .fmt = "G12.4"});
  if (extra) {
    OTT_ADD_COLUMN(table, eh, ot_col_type_real, "GI", {.name = "GiEffect", .fmt = "G12.4"});
    OTT_ADD_COLUMN(table, eh, ot_col_type_real, "AOM", {.name = "AOMstat", .fmt = "G12.4"});
  }
  // One test covers all the column calls above; no row may be added to a table whose set-up
  // failed.
  if (eh.terminate) return;

  // An equation outside the rows of SOLN counts as 0, which lets the tau and spline steps ask for
  // any number.
  auto solution = [&](i8 e) {
    return e >= a.soln.rlbound() && e < a.soln.rlbound() + a.soln.rows() ? a.soln(e, 1) : 0.0;
  };

  // 3-4. The tau equation and its text.
  if (a.tau_equation < 0) {
    // A negative tau_equation names a term, and is replaced by the number of that term's first
    // equation. With terms of 1, 4 and 3 levels, naming the third gives 1 + 1 + 4 = 6.
    i8 first = 1;
    bool found = false;
    for (i8 m = 1; m <= a.nfact; ++m) {
      const i8 t = a.term_index(m);
      if (t == -a.tau_equation) {
        a.tau_equation = first;
        found = true;
        break;
      }
      first += T.nlev(t);
    }
    // When the term is not found tau_equation stays negative, so the next test fails and tau_text
    // keeps its old value.
    if (!found)
      EHT_ADD_MESSAGE(eh, {.message = trim(T.name(-a.tau_equation)) +
                                      " not in model,  $Tau coefficient not reset from " + trim(a.tau_text),
                           .etype = ETYPE_NOTICE});
  }
  if (a.tau_equation > 0 && a.tau_equation < a.neq) {
    const wp v = solution(a.tau_equation);
    // Large values give up decimals to fit twelve places: 123.456 is written with three decimals,
    // 1.5 with seven.
    a.tau_text = REAL_WP_TO_STRING(v, std::abs(v) > 100.0 ? "F12.3" : "F12.7");
  }

  // The label data of AIDSLN; the label-set table read by set (one row a set).
  std::vector<i8> set_rows(static_cast<std::size_t>(std::max<i8>(a.label_sets.columns(), 0)) * 5);
  // The label sets are stored one set a column, while AIDSLN reads one set a row, so they are
  // transposed here. With 3 sets, row 5 of set 2 goes to position 1 + 4 * 3 = 13. Rows missing
  // from label_sets stay 0.
  const i8 nsets = a.label_sets.columns();
  for (i8 s = 1; s <= nsets; ++s)
    for (i8 r = 1; r <= std::min<i8>(5, a.label_sets.rows()); ++r)
      set_rows[static_cast<std::size_t>((s - 1) + (r - 1) * nsets)] = a.label_sets(r, s);
  const fmatrix<i8> by_set(set_rows, nsets, 5);
  // The structure points at by_set, which therefore has to stay in scope for as long as the blocks
  // are written.
  SOLUTION_LABEL_TABLES tables{.factors = &by_set,
                               .labels = a.labels,
                               .level_codes = a.factor_level_codes,
                               .level_map = a.level_map,
                               .identifiers = a.level_codes,
                               .identifier_kind = a.identifier_mode,
                               .identifier_count = a.identifier_count,
                               .value_lists = a.value_lists};
  // The last slot of the label list is overwritten with unpacked identifier text for label kind
  // -4; 0 means that there is no slot.
  const i8 scratch = static_cast<i8>(a.labels.size());
  fmatrix<wp> block_soln;
  std::vector<wp> fitted;
  i8 last_spline = 0;

  // 5-14. The model terms.
  i8 first = 1;
  // At the top of each pass `first` is the equation number where term m starts. Each path that
  // leaves the pass early must add the term's size, or all later terms would read the wrong
  // solutions.
  for (i8 m = 1; m <= a.nfact; ++m) {
    const i8 size = a.rlevel(m);
    // A term without equations takes no place in SOLN, so `first` stays as it is.
    if (size <= 0) continue;
    const i8 t = a.term_index(m);
    const i8 group = m <= a.groups.size() ? a.groups(m) : 0;
    // A term is left out when a single group is reported and the term belongs to another one; a
    // group of 0 or less is reported with every group.
    if (!(a.all_groups != 0 || group <= 0 || group == a.report_group)) {
      first += size;
      continue;
    }
    const std::string name = T.name(t);
    // If `first` lies below the lower bound, the difference turns into a huge unsigned number, and
    // the test below then yields an empty span.
    const std::size_t from = static_cast<std::size_t>(first - a.soln.rlbound());
    const std::span<const wp> column1(a.soln.column(1), static_cast<std::size_t>(a.soln.rows()));
    // The span runs from the term's first equation to the end of the column, not to the end of the
    // term, so the code that uses it has to limit the count.
    const std::span<const wp> term_solutions = from < column1.size() ? column1.subspan(from) : std::span<const wp>();

    // 6. The copy.
    const auto fits = [](i8 count, std::size_t size) { return count <= static_cast<i8>(size); };
    if (t == a.copy_term && a.copy_target != nullptr && T.valid(a.copy_l) && T.valid(a.copy_m))
      RECORD_KCV_EFFECTS(*a.copy_target, a.copy_keys, term_solutions, a.nlev, a.copy_l, a.copy_m, a.copy_k, a.copy_folds);

    // 7-8. Variogram and BLUP writer; the label set of a term of points.
    a.comment.assign(a.comment.size(), ' ');
    i8 label_set = 0;
    const i8 code = T.inter(1, t);
    const i8 link = m <= a.tyfact.size() ? a.tyfact(m) : 0;
    if (T.single(t) == 0 && link >= 2 && files) {
      // A link from 10000 to 19999 encodes a structure column: 10003 means column 3 of STRUC, and
      // its points are registered under 10003 - 4000 = 6003.
      if (code == CODE_POINTS && link >= 10000 && link <= 19999 && link - 10000 <= a.struc.columns() &&
          a.struc(3, link - 10000) == MODEL_CODE_POINTS) {
        const i8 e = coordinate_entry(a.registry, link - 4000, size);
        // The variogram gets a bare pointer to the solutions, so there must be at least one
        // solution for each point.
        if (e > 0 && static_cast<i8>(term_solutions.size()) >= a.registry.entry(e).nrow) {
          const AINV_MTX& points = a.registry.entry(e);
          DIRECTIONAL_VARIOGRAM(-t, points.AINV.span().data(), points.nrow, points.nnz, term_solutions.data(),
                                UNIT_RES, a.residual_file, name, a.direction, static_cast<i8>(name.size()));
        }
        label_set = link - 4000;
      } else if (code > 0 && T.inter(2, t) > 0 && a.blup == 0 &&
                 fits(std::max<i8>(T.inter(3, t), 0) * std::max<i8>(T.inter(4, t), 0), term_solutions.size())) {
        // Reached when rows 3 and 4 of the term, multiplied, do not exceed the solutions that are
        // left, since that product is the number of effects.
        AIDUUS(eh, {.effects = term_solutions, .t = T.inter(3, t), .L = T.inter(4, t), .structures = &a.struc,
                    .unit = UNIT_RES, .e = link, .parameters = a.gammas, .name = name,
                    .variogram = a.blup_variogram, .print = a.residual_file, .signed_lags = a.blup_signed_lags,
                    .term = t});
        if (eh.terminate) return;
      }
    }

    // 9. Blocks: the last composite node P, its block size, the inner factor F
    // and the block factor B.
    const bool composite = T.composite(t);
    // These defaults describe a plain term: one block that covers the whole term, with itself as
    // inner factor and no block factor.
    i8 P = 0, F = t, B = 0, block_size = size;
    if (composite) {
      i8 node = t;
      // Follows row 2 down to the first node that is not composite. If t leads to composite u and
      // u to plain v, then P is u, F is v, and u supplies the block size and block factor. The
      // guard ends the walk should the links form a loop.
      for (i8 guard = 0; T.composite(node) && guard <= T.a.inter.columns(); ++guard) {
        P = node;
        node = T.inter(2, node);
      }
      F = node;
      block_size = T.inter(4, P);
      B = T.inter(1, P);
      // The tests on B below look at its code, so an alias is replaced by the factor it stands
      // for.
      if (T.inter(1, B) == CODE_ALIAS) B = T.inter(3, B);
    }
    // Without this test the division below could be by zero.
    if (block_size <= 0) {
      first += size;
      continue;
    }
    // A term of 12 equations with blocks of 4 has 3 blocks.
    const i8 nblocks = size / block_size;
    // True when the outermost and the innermost composite node share their block factor, as they
    // do when the term has one composite node.
    const bool same = composite && T.inter(1, P) == T.inter(1, t);
    i8 b_first = 1, b_last = nblocks;
    // A term with a single block can carry its level number as a negative row 3: -5 means that the
    // one block is level 5, so the loop runs once with b = 5.
    if (same && T.inter(3, t) < 0 && nblocks == 1) {
      b_first = b_last = -T.inter(3, t);
    } else if (same && T.inter(1, B) == CODE_FIXED_LEVEL) {
      b_first = b_last = T.inter(4, B);
    }
    // For an inner factor fixed at level 3 the offset is 2, so that labels start at level 3.
    const i8 offset = T.inter(1, F) == CODE_FIXED_LEVEL ? T.inter(4, F) - 1 : 0;

    // 10. Label kind of the blocks, the renumbering and the inner label kind.
    i8 kind = -1;
    // Kind -1 gives no prefix, -2 the bare number, -3 an integer identifier, -4 an unpacked
    // identifier, -5 a renumbered level, and a positive kind is a label set.
    if (B > 0) {
      const i8 index = T.inter(3, B) + 1;
      const i8 k = T.kind_at(index);
      if (same && T.inter(1, B) == CODE_RENUMBERED) {
        kind = -5;
        label_set = k;
      } else if (same && T.inter(1, B) == CODE_FIXED_LEVEL && k > 0) {
        // The block of at(f, v) is level v of f, named by f's labels.
        kind = k;
      } else if (same && T.inter(1, B) >= -2) {
        if (index == 0 || k == 0) {
          kind = -2;
        } else if (T.single(B) == 0) {
          kind = -1;
        } else if (T.inter(1, B) == -1 || (T.inter(1, B) == -2 && T.inter(4, B) == 0)) {
          // Identifier mode 1 means plain integers that can be shown directly; other modes need
          // unpacking to text.
          kind = a.identifier_mode == 1 ? -3 : -4;
        } else if (k == -1) {
          kind = a.identifier_mode >= 4 ? -4 : -3;
        } else {
          kind = k;
        }
      } else {
        kind = -2;
      }
    }
    std::vector<i8> renumbered;
    const i8 R = T.inter(1, t);
    // The list is built when the number of blocks agrees with row 3 of the term and row 1 leads,
    // perhaps through an alias, to a renumbered factor.
    if (nblocks == T.inter(3, t) && R >= 1 && R <= a.max_term) {
      const i8 Rc = T.inter(1, R) == CODE_ALIAS ? T.inter(3, R) : R;
      if (T.inter(1, Rc) == CODE_RENUMBERED) {
        // Sized by b_last rather than nblocks, because the block loop looks levels up by b.
        renumbered.resize(static_cast<std::size_t>(std::max<i8>(b_last, 0)));
        for (i8 b = 1; b <= b_last; ++b) {
          const std::optional<wp> v = b <= T.nlev(Rc) ? T.registry_value(T.inter(2, Rc), b) : std::nullopt;
          // The stored real is cut towards zero, and a block without a stored value keeps its own
          // number.
          renumbered[static_cast<std::size_t>(b - 1)] = v ? static_cast<i8>(*v) : b;
        }
      }
    }
    // A variance structure of a factor (idv(f), diag(f), ...) has the levels
    // of the factor it wraps: its labels are read through that factor.
    const i8 Fb = T.inter(1, F) == CODE_ALIAS && T.valid(T.inter(3, F)) ? T.inter(3, F) : F;
    // Kind 0 tells AIDSLN that there is no inner factor, -1 that its levels are identifier-coded,
    // and a positive value is a label set.
    i8 inner_kind = 0;
    if (T.single(F) == 1 && T.code_through_alias(F) != CODE_POINTS) {
      const i8 index = T.inter(3, Fb) + 1;
      if (T.inter(1, index) == -1) {
        inner_kind = -1;
      } else if (T.inter(1, Fb) != -9 && T.inter(1, Fb) != -8) {
        inner_kind = T.kind_at(index);
      }
    }
    // AIDSLN reads the reported term's column for these kinds, else the inner factor's.
    const bool own_codes = kind == -1 || kind == -3 || kind == -4 || (kind > 0 && T.label_set(5, kind) != 2);

    // 11-12. The blocks.
    i8 block_first = first;
    // b decides the label while block_first locates the equations, so a lone block labelled 5
    // still reads from the term's first equation.
    for (i8 b = b_first; b <= b_last; ++b) {
      i8 level = b >= 1 && b <= static_cast<i8>(renumbered.size()) ? renumbered[static_cast<std::size_t>(b - 1)] : b;
      i8 reference = 0;
      // A level of label set s; generated labels only when `generate`.  The
      // level map's column c (level + row 3 - 1) is held at position c + 1.
      auto through_set = [&](i8 s, bool generate) {
        // The result follows the sign rule of prefix_selector: a positive value is shown as a
        // number, a negative one points into the label list.
        const i8 count = T.label_set(2, s), shift = T.label_set(1, s), mapcol = T.label_set(3, s);
        if (T.label_set(5, s) == 2) {
          // Levels beyond the coded ones are counted anew: with 10 coded levels, level 12 gives 2.
          if (level > count) return level - count;
          // With row 3 equal to 4, level 2 reads map position 6. A row 3 of 1 or less means that
          // the levels are not mapped.
          const i8 d = mapcol > 1 ? T.map(level + mapcol) : level;
          const std::size_t si = static_cast<std::size_t>(s - 1);
          const bool has = si < a.label_index.size() && a.label_index[si].allocated() &&
                           d >= a.label_index[si].lbound() && d <= a.label_index[si].ubound();
          return has ? a.label_index[si](d) : 0;
        }
        const i8 d = level > count || mapcol <= 1 ? level : T.map(level + mapcol);
        // With an offset of 20, level 3 uses label entry 23 and the function returns -23.
        const i8 k = d + shift;
        if (generate && k >= 1 && k <= static_cast<i8>(a.labels.size())) {
          std::string& slot = a.labels[static_cast<std::size_t>(k - 1)];
          // A slot is filled once: after the first visit it no longer reads "NA", and the
          // generated label stays in the caller's list for later blocks and terms.
          if (trim_view(slot) == "NA") {
            const i8 owner = T.inter(1, t);
            std::string label = L_GENERATED_LEVEL_LABEL(a.comm, T.name(owner), T.nlev(owner), T.inter(4, owner), d);
            // The label is padded to the old width of the slot; a longer one is kept whole.
            if (label.size() < slot.size()) label.resize(slot.size(), ' ');
            slot = label;
          }
        }
        return -k;
      };
      switch (kind) {
        case -1:
          reference = 0;
          break;
        case -2:
          reference = level;
          break;
        case -3:
          reference = level >= 1 && level <= static_cast<i8>(a.level_codes.size())
                          ? a.level_codes[static_cast<std::size_t>(level - 1)]
                          : 0;
          break;
        case -4: {
          // Each block overwrites the same scratch slot, so its row text must be made by AIDSLN
          // before the next block is prepared.
          i8 length = 0;
          std::string text(
              UNPACK_IDENTIFIER(a.level_codes, level, a.identifier_mode, a.identifier_count, length).significant());
          if (static_cast<i8>(text.size()) < a.label_width) text.resize(static_cast<std::size_t>(a.label_width), ' ');
          if (scratch >= 1) a.labels[static_cast<std::size_t>(scratch - 1)] = text;
          reference = -scratch;
          break;
        }
        case -5: {
          // With a renumbered list the level was already replaced at the top of the loop; a second
          // lookup here would renumber it twice.
          if (renumbered.empty()) {
            const i8 owner = T.inter(1, t);
            const std::optional<wp> v = T.registry_value(T.inter(2, owner), level);
            if (v && *v != 0.0) level = static_cast<i8>(*v);
          }
          // Slots that read "NA" are left alone on this path, and without a usable label set the
          // level number itself is the prefix.
          reference = label_set != 0 && label_set <= nsets ? through_set(label_set, false) : level;
          break;
        }
        default:
          reference = kind <= nsets ? through_set(kind, true) : 0;
          break;
      }
      tables.labels = a.labels;
      const std::size_t rows = static_cast<std::size_t>(block_size);
      const std::size_t columns = static_cast<std::size_t>(a.soln.columns());
      // AIDSLN counts equations from 1 within the block, so the rows are copied out column by
      // column. Equations that SOLN does not hold stay 0.
      std::vector<wp> cells(rows * columns, 0.0);
      for (std::size_t c = 0; c < columns; ++c)
        for (std::size_t j = 0; j < rows; ++j) {
          const i8 e = block_first + static_cast<i8>(j);
          if (e >= a.soln.rlbound() && e < a.soln.rlbound() + a.soln.rows())
            cells[c * rows + j] = a.soln(e, static_cast<i8>(c) + a.soln.clbound());
        }
      block_soln = fmatrix<wp>(std::move(cells), block_size, a.soln.columns());
      // The block's rows of SOLN and its standard-error factors (0 past their ends).
      std::vector<wp> se(rows, 0.0);
      for (std::size_t j = 0; j < rows; ++j) {
        const i8 e = block_first + static_cast<i8>(j);
        if (e >= a.se_factors.lbound() && e <= a.se_factors.ubound()) se[j] = a.se_factors(e);
      }
      // The comment text was blanked at the start of the term, so the prefix comes from the
      // selector chosen above.
      AIDSLN(eh, a.comm,
             {.n = block_size, .first = offset, .term_name = name, .prefix_selector = reference,
              .factor = inner_kind, .soln = &block_soln, .se_factors = se, .scale = a.scale,
              .codes = own_codes ? T.column(t) : T.column(Fb), .prefix_text = a.comment, .extra_columns = extra},
             tables, table);
      if (eh.terminate) return;
      block_first += block_size;
    }

    // 13. Fitted spline curves.
    const i8 S = T.inter(1, F) == CODE_SPLINE ? F : (T.inter(1, t) == CODE_SPLINE ? t : 0);
    // The spline may be the inner factor, giving one curve for each group of coefficients, or the
    // term itself, giving a single curve.
    if (S > 0) {
      const i8 n = T.inter(4, S), q = T.nlev(S);
      // With 12 equations and 4 coefficients a curve there are 3 groups.
      const i8 ngroups = S == t || q <= 0 ? 1 : size / q;
      const i8 s = T.inter(2, S);
      const bool designed = a.spline_designs != nullptr && s >= 1 && s <= a.spline_designs->columns();
      // Row 1 of the design table names the registry entry and row 2 the position after which the
      // design coefficients start.
      const i8 entry = designed ? (*a.spline_designs)(1, s) : 0;
      const i8 shift = designed ? (*a.spline_designs)(2, s) : 0;
      const fvector<wp>* design =
          entry >= 1 && entry <= a.registry.size() ? &a.registry.entry(entry).AINV : nullptr;
      auto value = [&](i8 at) {
        return design != nullptr && design->allocated() && at >= design->lbound() && at <= design->ubound()
                   ? (*design)(at)
                   : 0.0;
      };
      // Consecutive spline terms that share a design print the X values once.
      if (s != last_spline && files) {
        UNIT_WRITE_FORMATTED(UNIT_RES, "(/,' Fitted Spline',I4,A,I4)", {n, std::string_view(" (X) for " + name)});
        std::vector<wp> knots(static_cast<std::size_t>(std::max<i8>(n, 0)));
        // The X values are the first n values of the registry entry, counted from its lower bound
        // and not from the shift.
        for (i8 i = 1; i <= n; ++i) knots[static_cast<std::size_t>(i - 1)] = value(design != nullptr ? design->lbound() + i - 1 : i);
        PRINT_VALUES_OR_CURVE(knots, n, UNIT_RES, 0);
      }
      // The buffer is shared by all spline terms and sized anew for each; a failed allocation is
      // reported and ends the report with the rows added so far.
      if (!try_allocate_elements(fitted, std::max<i8>(n, 0))) {
        EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
        return;
      }
      const std::size_t blank = name.find(' ');
      const std::string head = blank == std::string::npos ? name : name.substr(0, blank + 1);
      for (i8 g = 1; g <= ngroups; ++g) {
        for (i8 i = 1; i <= n; ++i) {
          wp sum = 0.0;
          // The design is stored point by point, q coefficients each. With shift 10 and q = 4,
          // point 2 and coefficient 3 read position 10 + 4 + 3 = 17; for group 2 that value
          // multiplies the solution of equation first + 4 + 2.
          for (i8 j = 1; j <= q; ++j) sum += value(shift + (i - 1) * q + j) * solution(first + (g - 1) * q + j - 1);
          fitted[static_cast<std::size_t>(i - 1)] = sum;
        }
        // A curve whose last fitted value is exactly 0 is not printed.
        if (n >= 1 && fitted[static_cast<std::size_t>(n - 1)] != 0.0 && files) {
          UNIT_WRITE_FORMATTED(UNIT_RES, "(/,' Fitted Spline',I4,A,I4)",
                               {n, std::string_view(" (Y) for " + head), g});
          PRINT_VALUES_OR_CURVE(fitted, n, UNIT_RES, g);
        }
      }
      last_spline = s;
    }
    // Moves on by the full size of the term, whatever number of blocks was written.
    first += size;
  }
  // The standard errors of a quadrature fit come from the equations of its
  // last pass, whose records the quadrature step has transformed: they are
  // not those of the observed information of the marginal likelihood.
  if (a.quadrature_fit) OTT_ADD_FOOTNOTE(table, eh, SOLUTIONS_QUADRATURE_SE_FOOTNOTE);
}

}  // namespace miv
