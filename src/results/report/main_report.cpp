// The main report of a fit: AIDRPT, L_AIDRPT_BRIEF_DUMP, SUBSET_GROUP_VALUE_LISTS

#include "results/report/main_report.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/fileio/unit_formatted.hpp"
#include "core/fileio/units.hpp"
#include "core/errors/error_printing.hpp"
#include "core/text/string_utilities.hpp"
#include "engine/fit/fit_state.hpp"
#include "engine/pass/reml_iteration.hpp"
#include "model/parameters/variance_table.hpp"
#include "output/forms/output_table_print.hpp"
#include "results/wald/regression_screen.hpp"
#include "results/components/covcor_matrices.hpp"
#include "results/genomic/marker_effects.hpp"
#include "results/genomic/marker_report.hpp"
#include "output/tables/indexed_name.hpp"
#include "results/selection/selection_index.hpp"
#include "store/ainv_mtxs_type.hpp"
#include "run/text_output_files.hpp"

namespace miv {

namespace {

// The residual file (.res), opened before the fit.
constexpr i4 RES_FILE_UNIT = 11;

// The record of the Wald table with the driver's table and scales.
L_DUMP_WALD_ARGS wald_args(const L_DUMP_WALD_ARGS& w, OUTPUT_TABLE& table, wp sigma2, wp scale) {
  // The record made by the fit's call carries an unused table and scale 1, so the table, sigma2
  // and s0 are replaced here and the rest is passed through.
  return {.table = table, .NFACT = w.NFACT, .RLEVEL = w.RLEVEL, .TYFACT = w.TYFACT, .status = w.status,
          .current_code = w.current_code, .DF = w.DF, .eqn_bound = w.eqn_bound, .NEQ = w.NEQ, .NCOND = w.NCOND,
          .KENWRD = w.KENWRD, .KENADJ = w.KENADJ, .W = w.W, .D = w.D, .resid_df = w.resid_df, .sigma2 = sigma2,
          .s0 = scale, .order = w.order, .names = w.names, .term_type = w.term_type, .letters = w.letters,
          .aiopt5 = w.aiopt5, .glm1 = w.glm1, .glm2 = w.glm2, .footnote_switch = w.footnote_switch,
          .finc = w.finc};
}

// A new unnamed table slot of the store; null when it could not be made.
OUTPUT_TABLE* new_table(ERROR_HANDLER& eh, OUTPUT_TABLE_STORE& store) {
  // The test is on the shared error state, so an error that was already terminating gives null as
  // well.
  const i8 k = OTST_REGISTER_TABLE(store, eh);
  return eh.terminate ? nullptr : store.table(k);
}

// Prints the table of the store with the given key, when there is one.
void print_found(ERROR_HANDLER& eh, const OUTPUT_TABLE_STORE& store, std::string_view key, i4 unit,
                 const OTT_PRINT_ARGS& how, bool blank_first) {
  const i8 k = OTST_FIND_TABLE(store, key);
  // A table that was not formed is no error: nothing is printed, not even the blank line.
  if (k == 0) return;
  if (blank_first) UNIT_WRITE(unit, "");
  OTT_PRETTY_PRINT(*store.table(k), eh, how);
}

// Step 5: the fitted matrix and the score test of every structure with parameters.
void structures(ERROR_HANDLER& eh, const AIDRPT_ARGS& a, wp sigma2) {
  // Each structure with parameters is named after the term that owns it, handed to MATPRT, and
  // then checked for a score test line. The matrix tables are formed with or without the listing;
  // only the printing depends on it.
  const bool listing = a.comm.OUTPUT_TO_FILE;
  i8 counter = 0;
  const std::vector<i8> no_record(6, 0);
  for (i8 i = 1; i <= a.nstruc; ++i) {
    if (a.struc(2, i) == 0) continue;
    std::string name = "Residual";
    for (i8 t = 1; t <= a.nfact; ++t) {
      const i8 L = a.links(t);
      if (L <= 10000) continue;
      // A link packs the first structure and their number: 30005 means 3 structures from 5 on, so
      // structures 5, 6 and 7 take this term's name. Links up to 10000 are passed over, and a
      // structure no term claims stays "Residual".
      const i8 f = L % 10000, c = L / 10000;
      if (f <= i && i < f + c) {
        const i8 k = a.term_index(t);
        name = k >= 1 && k <= a.factor.size() ? std::string(a.factor(k)) : std::string();
        break;
      }
    }
    // With blup other than 0, only structures whose first entry is below 8 have their matrix
    // formed.
    if (a.blup == 0 || a.struc(1, i) < 8) {
      // MATPRT receives the counter and the old value is kept for comparison: a change shows that
      // tables were added under the new number. The covariance table goes to the listing and the
      // eigen table to the residual file.
      const i8 k = counter;
      const std::span<const i8> record =
          a.known_records != nullptr ? std::span<const i8>(&(*a.known_records)(7, i), 6) : std::span<const i8>(no_record);
      MATPRT(eh, a.store, counter,
             {.registry = a.registry, .gammas = a.gammas,
              .struc = std::span<const i8>(&a.struc(1, i), static_cast<std::size_t>(a.struc.rows())),
              .record = record, .labels = a.model_labels, .name = name, .sigma2 = sigma2});
      if (eh.terminate) return;
      if (listing && counter != k) {
        print_found(eh, a.store, INDEXED_NAME("TABLE_FACTOR_COVCOR", counter), UNIT_LISTING, {.unit = UNIT_LISTING},
                    false);
        if (eh.terminate) return;
        print_found(eh, a.store, INDEXED_NAME("TABLE_FACTOR_EIGEN", counter), RES_FILE_UNIT,
                    {.unit = RES_FILE_UNIT, .values_per_line = 8, .transposed = true}, true);
        if (eh.terminate) return;
      }
    }
    // A structure beyond the list of score tests counts as 0 and so never passes the test for more
    // than 1.
    const wp statistic =
        i - 1 < static_cast<i8>(a.score_tests.size()) ? a.score_tests[static_cast<std::size_t>(i - 1)] : 0.0;
    if (a.aiopt.size() >= 31 && a.aiopt[30] >= 2 && listing && a.struc(3, i) == 9 && statistic > 1.0) {
      // When entry 14 exceeds entry 16, entry 16 is read as the index of a factor to name in the
      // line; otherwise the structure number is printed.
      if (a.struc(14, i) > a.struc(16, i)) {
        const i8 t = a.struc(16, i);
        const std::string term = t >= 1 && t <= a.factor.size() ? trim(a.factor(t)) : std::string();
        UNIT_WRITE_FORMATTED(UNIT_LISTING, "(' Score Test ',A,1X,F8.1,I4,' df')",
                             {std::string_view(term), statistic, a.struc(2, i)});
      } else {
        UNIT_WRITE_FORMATTED(UNIT_LISTING, "(' Score Test ',I3,F8.1,I4,' df')", {i, statistic, a.struc(2, i)});
      }
      UNIT_WRITE(UNIT_LISTING, "");
    }
  }
}

// Step 6: the genomic section: the marker effects (unless the passes of the
// fit formed them), their standard errors and the marker report.
void genomic(ERROR_HANDLER& eh, const AIDRPT_ARGS& a) {
  // Matrix g of the model's terms is component g + 1 of the id list.
  std::span<const wp> giv;
  const AINV_MTXS* reg = a.genomic_registry;
  // The list position is the genomic number plus one, checked against both the count and the real
  // length of the id list. When the id is missing or does not resolve, giv stays empty.
  if (reg != nullptr && a.genomic_number + 1 <= std::min(reg->NAINV, static_cast<i8>(reg->AINV_IDS.size()))) {
    i8 target = 0, offset = 0;
    if (AMTXS_RESOLVE_ID(*reg, reg->ainv_id(a.genomic_number + 1), target, &offset) != 0) {
      const AINV_MTX& entry = a.genomic_registry->entry(target);
      // The matrix may start inside a shared entry, so the span begins at the resolved offset and
      // runs to the end of the entry.
      if (entry.AINV.allocated() && offset < entry.AINV.size())
        giv = entry.AINV.span().subspan(static_cast<std::size_t>(offset));
    }
  }
  if (a.markers == nullptr) {
    EHT_ADD_MESSAGE(eh, {.message = "the marker data of the genomic term are not available to the report",
                         .etype = ETYPE_INTERNAL});
    return;
  }
  MARKER_DATA& md = *a.markers;
  const GBLUP_MODEL model{.nstruc = a.nstruc, .struc = &a.struc, .nfact = a.nfact, .term_index = &a.term_index,
                          .inter = a.inter, .nlev = a.nlev, .gammas = a.gammas,
                          .constraint_codes = a.constraint_codes, .scale = a.sigma2};
  // Held in a local, so that the value after GBLUPEFFECTS can be tested: 0 or less ends the
  // section without a report.
  i8 g = a.genomic_number;
  if (a.marker_effects_flag == 0) {
    const std::span<const wp> solutions =
        a.soln.allocated() ? std::span<const wp>(a.soln.column(a.soln.clbound()), static_cast<std::size_t>(a.soln.rows()))
                           : std::span<const wp>();
    GBLUPEFFECTS(eh, giv, md, solutions, model, g);
    if (eh.terminate || g <= 0) return;
  }
  fvector<wp> se;
  REALLOCATE_REAL_WP_1D(eh, se, {.new_size = std::max<i8>(md.markers, 0), .fill = 0.0});
  if (eh.terminate) return;
  // Stands in when no stored inverse is passed: it holds the dense block alone, without sparse
  // rows.
  const STORED_INVERSE none{.dense = a.dense, .dense_count = a.neqd};
  GBLUPPEV(eh, {.giv = giv, .se = se.span(), .markers = md, .inverse = a.inverse != nullptr ? *a.inverse : none,
                .model = model, .marker_set = g});
  if (eh.terminate) return;
  wp v = 0.0;
  L_GENOMIC_VARIANCE(model, L_MARKER_STRUCTURE(model, g), v);
  // The effects table needs a method code of 0 or more and at least one marker. The report file
  // further down depends on the listing switch instead.
  if (md.method >= 0 && md.markers >= 1) {
    OUTPUT_TABLE* table = new_table(eh, a.store);
    if (table == nullptr) return;
    GBLUP_EFFECTS_TABLE(eh, se.span(), md, *table);
    if (eh.terminate) return;
  }
  if (a.comm.OUTPUT_TO_FILE)
    GBLUPREPORT(eh, {.se = se.span(), .markers = md, .genomic_variance = v, .file_root = a.file_root,
                     .open_position = a.open_position, .kind = a.sln_kind});
}

// Step 11: the dense block, shifted and scaled as the parameters' form asks,
// on the .vrb file.
void vrb_file(ERROR_HANDLER& eh, const AIDRPT_ARGS& a, const CHUNK_OF_AIDRPT_RESULT& form) {
  std::string separator(4, ' ');
  i4 unit = -1;
  // The open can fail after the unit has been assigned, hence the test on -1 before closing.
  OPENTXTCSV(eh, a.file_root, "vrb", 0, separator, a.open_position, std::nullopt, &unit);
  if (eh.terminate) {
    if (unit != -1) UNIT_CLOSE(unit);
    return;
  }
  const i8 s = a.aiopt.size() >= 3 ? std::abs(a.aiopt[2]) : 0;
  const wp c = form.scale;
  // Indices are 1-based on a packed lower triangle: element (3, 2) is the fifth value.
  auto at = [&](i8 i, i8 j) -> wp& { return a.dense[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)]; };
  // Element (i, j) takes the value s - 1 places on; a source past the end of
  // the block leaves the element as it stands.
  const i8 size = static_cast<i8>(a.dense.size());
  // Row 1 and column 1 are left alone, because AIDRPT has put sigma2 and the solutions there. With
  // s = 2, element (3, 2) at position 5 takes the value at position 3 + 2 + 2 - 1 = 6.
  auto shift_rows = [&](i8 last, wp factor) {
    std::vector<wp> row;
    for (i8 i = 2; i <= last; ++i) {
      row.clear();
      for (i8 j = 2; j <= i; ++j) {
        const i8 from = i * (i - 1) / 2 + j + s - 1;
        row.push_back(from <= size ? factor * a.dense[static_cast<std::size_t>(from - 1)] : at(i, j));
      }
      for (i8 j = 2; j <= i; ++j) at(i, j) = row[static_cast<std::size_t>(j - 2)];
    }
  };
  // The gamma form multiplies by the scale, with or without the shift. The other form is shifted
  // only when s is not 0, and then no further than the smaller of neqd and n; with s = 0 it is
  // written as it stands.
  if (form.gamma_form && s != 0) {
    shift_rows(a.n, c);
  } else if (form.gamma_form) {
    for (i8 i = 2; i <= a.n; ++i)
      for (i8 j = 2; j <= i; ++j) at(i, j) *= c;
  } else if (s != 0) {
    shift_rows(std::min(a.neqd, a.n), 1.0);
  }
  // The count is held between 0 and the size of the block, so a wrong count cannot run past its
  // end.
  const std::size_t m = static_cast<std::size_t>(std::clamp<i8>(a.dense_count, 0, static_cast<i8>(a.dense.size())));
  std::vector<FORMAT_VALUE> values(a.dense.begin(), a.dense.begin() + static_cast<std::ptrdiff_t>(m));
  if (!values.empty()) UNIT_WRITE_FORMATTED(unit, EDIT_FORMAT("(5E15.6)"), values);
  if (unit != -1) UNIT_CLOSE(unit);
}

}  // namespace

// The steps change shared arrays in place, so their order matters. The variances turn into square
// roots before the tables read them, the dense block takes in the solutions before it is listed or
// written, and the scale found by CHUNK_OF_AIDRPT feeds the later tables. A terminating error ends
// the report after the step that met it.
void AIDRPT(ERROR_HANDLER& eh, const AIDRPT_ARGS& a) {
  MIV_ROUTINE(eh, "AIDRPT");
  const bool listing = a.comm.OUTPUT_TO_FILE;

  // 1 and 2.
  a.response.release();
  // A negative estimate is raised to 0, which keeps the square root for the residual standard
  // deviation defined.
  a.sigma2 = std::max<wp>(0.0, a.sigma2);
  // The arguments were filled before sigma2 was limited, so a copy carries the limited value.
  CHUNK_OF_AIDRPT_ARGS components = a.components;
  components.sigma2 = a.sigma2;
  CHUNK_OF_AIDRPT_RESULT form;
  CHUNK_OF_AIDRPT(eh, components, form);
  if (eh.terminate) return;

  // 3 and 4.
  // A negative diagonal of the inverse belongs to a constraint (Lagrangian)
  // equation, which has no prediction-error variance: it gets no standard
  // error, as a singular equation.
  for (wp& v : a.variances)
    v = v > 0.0 ? std::sqrt(v) : 0.0;
  // The first column of the packed block is reused: element 1 takes sigma2 and row i takes
  // solution i - 1. For i = 4 the zero-based place is 6, the start of row 4, and it gets solution
  // 3.
  if (!a.dense.empty()) a.dense[0] = a.sigma2;
  for (i8 i = 2; i <= a.n; ++i) {
    const std::size_t p = static_cast<std::size_t>(i * (i - 1) / 2);
    if (p < a.dense.size() && i - 1 <= a.soln.rubound()) a.dense[p] = a.soln(i - 1, 1);
  }

  // 5 and 6.
  structures(eh, a, a.sigma2);
  if (eh.terminate) return;
  if (a.genomic_number > 0) {
    genomic(eh, a);
    if (eh.terminate) return;
  }

  // 7.
  if (a.sln_kind >= 0) {
    std::string separator(4, ' ');
    i4 unit = -1;
    if (listing) {
      OPENTXTCSV(eh, a.file_root, "sln", a.sln_kind, separator, a.open_position, std::nullopt, &unit);
      if (eh.terminate) return;
    }
    OUTPUT_TABLE* table = new_table(eh, a.store);
    if (table == nullptr) return;
    SOLUTIONS_REPORT_ARGS solutions = a.solutions;
    // The solutions are given the square root of the scale, whereas the Wald table and the brief
    // listing receive the scale itself.
    solutions.scale = form.sqrt_scale;
    SOLUTIONS_REPORT(eh, solutions, *table);
    if (!eh.terminate && listing) OTT_PRETTY_PRINT(*table, eh, {.unit = unit});
    // Closed before the error test, so a failure in the report or in the printing does not leave
    // the file open.
    if (unit != -1) UNIT_CLOSE(unit);
    if (eh.terminate) return;
  }
  a.residual_sd = std::sqrt(a.sigma2);

  // 8.  A failure of AIDRST is caught by the next test.
  {
    OUTPUT_TABLE* table = new_table(eh, a.store);
    if (table == nullptr) return;
    // The copy points the hat values and their sum at storage owned here, since the trace is
    // written below once the table is printed.
    AIDRST_ARGS fitted = a.fitted;
    wp trace = 0.0;
    fitted.h = a.hat_values;
    fitted.hat_sum = &trace;
    AIDRST(eh, fitted, *table);
    if (listing) {
      std::string separator(4, ' ');
      i4 unit = -1;
      OPENTXTCSV(eh, a.file_root, "yht", a.yht_kind, separator, a.open_position, std::nullopt, &unit);
      // One test covers both the fitted table and the open, so a unit that did open is closed
      // before leaving.
      if (eh.terminate) {
        if (unit != -1) UNIT_CLOSE(unit);
        return;
      }
      OTT_PRETTY_PRINT(*table, eh, {.unit = unit});
      UNIT_CLOSE(unit);
      // The trace goes to the residual file, which must still be open at this point.
      UNIT_WRITE_FORMATTED(RES_FILE_UNIT, "(10X,A,G15.8)", {std::string_view("Trace of W(W'R^W+G^)^W'"), trace});
    }
  }

  // 9.
  {
    OUTPUT_TABLE* table = new_table(eh, a.store);
    if (table == nullptr) return;
    L_DUMP_WALD(eh, wald_args(a.wald, *table, a.sigma2, form.scale));
    if (eh.terminate) return;
    // Messages gathered so far are printed and cleared before the table, so they stand ahead of it
    // in the listing.
    PRINT_ERROR_MESSAGES(eh, listing, UNIT_LISTING, {.clear = true});
    if (listing) {
      UNIT_WRITE(UNIT_LISTING, "");
      OTT_PRETTY_PRINT(*table, eh, {.unit = UNIT_LISTING});
      if (eh.terminate) return;
    }
  }

  // 10.
  if (a.blup <= 0) {
    // The brief listing gets the arrays as they are now: solutions in column 1 of the dense block,
    // square roots in se_factors, and diagonals that are not yet scaled.
    BRIEF_DUMP_ARGS brief = a.brief;
    brief.listing = listing;
    brief.dense = a.dense;
    brief.n = a.n;
    brief.blup = a.blup;
    brief.solutions = a.soln.rows() > 0 && a.soln.columns() > 0
                          ? std::span<const wp>(&a.soln(a.soln.rlbound(), a.soln.clbound()),
                                                static_cast<std::size_t>(a.soln.rows()))
                          : std::span<const wp>();
    brief.se_factors = a.variances.span();
    brief.scale = form.scale;
    brief.file_root = a.file_root;
    brief.open_position = a.open_position;
    brief.sigma2 = a.sigma2;
    L_AIDRPT_BRIEF_DUMP(eh, brief);
    if (eh.terminate) return;
  }

  // 11 and 12.  Without the listing switch no file is written.
  if (a.vrb && listing) {
    // This rewrites the dense block in place, so it must follow the brief listing, which applies
    // the scale to the diagonals itself.
    vrb_file(eh, a, form);
    if (eh.terminate) return;
  }
  if (a.screen > 0) {
    OUTPUT_TABLE* table = new_table(eh, a.store);
    if (table == nullptr) return;
    // Sub-models from one term on; nu is the residual degrees of freedom.
    i8 minimum = 1;
    AISCRN(eh, *table,
           {.dense = a.dense, .n = a.n, .nu = a.wald.resid_df, .term_index = a.term_index, .df = a.brief.df,
            .rlevel = a.brief.rlevel, .single_factor = a.brief.single_factor, .minimum = minimum,
            .request = a.screen});
    if (eh.terminate) return;
    if (listing) OTT_PRETTY_PRINT(*table, eh, {.unit = UNIT_LISTING});
    if (eh.terminate) return;
  }

  // 13.
  const i8 L = std::max<i8>(a.response_length, 0);
  REALLOCATE_REAL_WP_1D(eh, a.response, {.new_size = L, .fill = 0.0});
  if (eh.terminate) return;
  for (i8 r = 1; r <= a.fitted.n; ++r) {
    // Each design row starts with its response, at the position given by starts. Where that is
    // missing, the hat value and the first residual are set to missing too, as far as those arrays
    // reach.
    const i8 p = a.fitted.starts[static_cast<std::size_t>(r - 1)];
    const wp y = a.fitted.X[static_cast<std::size_t>(p - 1)];
    if (r <= L) a.response(r) = y;
    if (y == MISSING_VALUE) {
      if (r <= static_cast<i8>(a.hat_values.size())) a.hat_values[static_cast<std::size_t>(r - 1)] = MISSING_VALUE;
      if (a.fitted.resid != nullptr && r <= a.fitted.resid->rubound()) (*a.fitted.resid)(r, 1) = MISSING_VALUE;
    }
  }
}

namespace {

constexpr std::string_view INDEX_FAILED = "selection Index calculation failed";

// The selection indexes of term f from equation a on (the gindex request);
// true when SELIND ended the listing.
bool selection_indexes(ERROR_HANDLER& eh, const BRIEF_DUMP_ARGS& a, i8 f, i8 first) {
  // The first gindex value is the total number of weights and R the smaller of the term's two
  // dimensions. With 6 weights and R = 2 there are 3 indexes; a total that R does not divide is
  // refused with the notice.
  const i8 Q = std::lround(a.gindex[0]);
  const i8 outer = a.inter(3, f), inner = a.inter(4, f);
  const i8 R = std::min(outer, inner);
  // A term without weights per index (R of 0 or less) gets the notice too.
  if (a.single_factor(f) != 0 || R <= 0 || Q % R != 0) {
    EHT_ADD_MESSAGE(eh, {.message = std::string(INDEX_FAILED), .etype = ETYPE_NOTICE});
    return false;
  }
  // At most 20 indexes are formed, which matches the repeat count of the heading format.
  const i8 NI = std::min<i8>(Q / R, 20);
  // The name in the heading comes from INTER row 1 when the outer dimension is the larger, and
  // from row 2 otherwise.
  const i8 listed = outer > inner ? a.inter(1, f) : a.inter(2, f);
  const std::string name = listed >= 1 && listed <= a.factor.size() ? std::string(a.factor(listed)) : std::string();
  std::string separator(4, ' ');
  i4 unit = -1;
  // Remembered so that a failure of this open can be told from an error that was already
  // terminating.
  const bool was_terminated = eh.terminate;
  OPENTXTCSV(eh, a.file_root, "sli", 0, separator, a.open_position, std::nullopt, &unit);
  if (unit < 0 || (!was_terminated && eh.terminate)) {
    // The open's own error stays; no index is written to a file not opened.
    EHT_ADD_MESSAGE(eh, {.message = std::string(INDEX_FAILED), .etype = ETYPE_NOTICE});
    return false;
  }
  // Only a file opened with position ASIS gets the heading, and only then are the coefficients
  // repeated in the main listing.
  const bool fresh = text_eq(a.open_position, "ASIS");
  if (fresh) {
    std::vector<FORMAT_VALUE> heading{std::string_view(name)};
    for (i8 j = 1; j <= NI; ++j) {
      heading.emplace_back(std::string_view("Index"));
      heading.emplace_back(j);
      heading.emplace_back(std::string_view("SE"));
    }
    UNIT_WRITE_FORMATTED(unit, EDIT_FORMAT("(A32,20(A8,I2,A10))"), heading);
  }
  const std::size_t from = static_cast<std::size_t>(first - 1);
  // The first two gindex values are the weight count and the term, so the weights start at the
  // third.
  const std::span<const wp> weights = a.gindex.size() > 2 ? a.gindex.subspan(2) : std::span<const wp>();
  const FACTOR_LEVEL_TABLES tables{.inter = a.inter, .codings = a.level_code_kind, .label_sets = a.label_sets,
                                   .level_lists = a.label_index, .labels = a.labels, .recode = a.level_map,
                                   .known = a.known, .identifiers = a.identifiers,
                                   .identifier_mode = a.identifier_mode, .identifier_count = a.identifier_count};
  // The solutions are passed from the term's first equation on, or as an empty span when that lies
  // past their end.
  SELIND(eh, {.solutions = from < a.solutions.size() ? a.solutions.subspan(from) : std::span<const wp>(),
              .R = R, .weights = weights, .NI = NI, .outer = outer, .inner = inner, .first = first, .term = f,
              .sigma2 = a.sigma2, .unit = unit, .inverse = a.inverse, .tables = &tables});
  // The unit is closed on the way out too, so that a failing writer leaves no file open.
  UNIT_CLOSE(unit);
  // True makes the brief listing return at once; the failures further up return false, and the
  // term is then summarised as usual.
  if (eh.terminate) return true;
  if (fresh) {
    UNIT_WRITE_FORMATTED(UNIT_LISTING, "(' Coefficients for indexes written to ',A)",
                         {std::string_view(trim(a.file_root) + ".sli")});
    for (i8 k = 1; k <= NI; ++k) {
      std::vector<FORMAT_VALUE> line{k};
      // Index k takes R consecutive weights after the two leading values: with R = 2, index 2 uses
      // positions 5 and 6. Positions past the end print as 0.
      for (i8 j = 3 + (k - 1) * R; j <= 2 + k * R; ++j)
        line.emplace_back(j <= static_cast<i8>(a.gindex.size()) ? a.gindex[static_cast<std::size_t>(j - 1)] : 0.0);
      UNIT_WRITE_FORMATTED(UNIT_LISTING, EDIT_FORMAT("(I6,20F9.4)"), line);
    }
  }
  return false;
}

}  // namespace

// The fit's call.  What the fit keeps after its last pass is checked first:
// without it the report cannot be formed and says which part is missing.
VALUE_LISTS SUBSET_GROUP_VALUE_LISTS(const fmatrix<i8>& INTER, const AINV_MTXS& known) {
  // Two passes over the columns: the first finds the range of ids, the second copies the values.
  // An INTER with fewer than 2 rows has no id row and gives an empty result.
  VALUE_LISTS out;
  if (INTER.rows() < 2) return out;
  i8 low = 0, high = 0;
  for (i8 k = 1; k <= INTER.columns(); ++k) {
    if (INTER(1, k) != TERM_CODE_LISTED_VALUE && INTER(1, k) != TERM_CODE_LIST_POSITION) continue;
    const i8 id = INTER(2, k);
    if (id < 1) continue;
    // Zero stands for no id yet, which works because ids below 1 were passed over.
    low = low == 0 ? id : std::min(low, id);
    high = std::max(high, id);
  }
  if (low == 0) return out;
  out.first = low;
  // The list runs over the whole id range: ids 4 and 7 give first = 4 and four entries, of which 5
  // and 6 stay unfilled. An id that cannot be resolved also keeps its empty entry.
  out.entries.resize(static_cast<std::size_t>(high - low + 1));
  for (i8 k = 1; k <= INTER.columns(); ++k) {
    if (INTER(1, k) != TERM_CODE_LISTED_VALUE && INTER(1, k) != TERM_CODE_LIST_POSITION) continue;
    const i8 id = INTER(2, k);
    i8 target = 0, offset = 0;
    if (id < 1 || AMTXS_RESOLVE_ID(known, id, target, &offset) <= 0) continue;
    const AINV_MTX& e = known.entry(target);
    if (!e.AINV.allocated()) continue;
    // Counts what is left after the offset: an upper bound of 10 and offset 4 leave 6 values. A
    // positive nrow may lower this, and an nrow of 0 takes them all.
    const i8 available = e.AINV.ubound() - offset;
    const i8 n = e.nrow > 0 ? std::min(e.nrow, available) : available;
    if (n < 1) continue;
    std::vector<wp> values(static_cast<std::size_t>(n));
    for (i8 i = 1; i <= n; ++i) values[static_cast<std::size_t>(i - 1)] = e.AINV(offset + i);
    out.entries[static_cast<std::size_t>(id - low)] = fvector<wp>(std::move(values));
  }
  return out;
}

// Checks what the fit has kept, fills the argument records of each step from it, and calls the
// report above. The argument records point into locals declared here, so these must live until
// that call returns.
void AIDRPT(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  AIWORK_REPORT_INPUTS& r = f.REPORT;
  {
    MIV_ROUTINE(eh, "AIDRPT");
    // Pointers come first in the chain, because the code below dereferences them without another
    // test. Only the first missing part is named in the message.
    const char* missing = r.FACTOR == nullptr || r.INTER == nullptr || r.NLEV == nullptr || r.FLEVEL == nullptr ||
                                  r.MODEL_LABELS == nullptr
                              ? "term tables of the model"
                          : !r.DENSE_INVERSE.allocated() ? "inverse coefficient matrix"
                          : !r.EQUATION_VARIANCES.allocated() || !r.SOLN.allocated() ? "solutions with their variances"
                          : !r.AI_VARIANCE.allocated() || !r.AI_POSITIONS.allocated() ? "variance matrix of the parameters"
                          : !r.DESIGN_VALUES.allocated() || !r.RECORD_STARTS.allocated() ? "design rows of the records"
                                                                                        : nullptr;
    if (missing != nullptr) {
      EHT_ADD_MESSAGE(eh, {.message = std::string("the main report (AIDRPT) is not connected to the fit in this build: "
                                                  "the fit keeps no ") + missing,
                           .ecode = ehc_not_implemented,
                           .terminate = true});
      return;
    }
  }
  const COMMUNICATION& ct = st.cx.ct;
  const i8 nfact = f.NFACT;
  // Brings the lists that are read term by term or factor by factor to a common length. The locals
  // also own the memory whose data() pointers go into the Wald arguments.
  auto sized = [](const fvector<i8>& v, i8 n) { return fvector<i8>(REPORT_FULL_LENGTH(v, n)); };
  const fvector<i8> links = sized(r.STRUCTURE_LINKS, nfact), df = sized(r.NUMERATOR_DF, nfact),
                    groups = sized(r.PARAMETER_GROUPS, f.NGAMMA),
                    order = sized(r.WALD_ORDER.allocated() ? r.WALD_ORDER : f.FACTOR_CODES, nfact),
                    letters = sized(r.MARGINALITY, nfact), single = sized(r.SINGLE_FACTOR, r.FACTOR->size()),
                    status = f.EQUATIONS != nullptr ? sized(f.EQUATIONS->term_status, nfact) : sized({}, nfact),
                    term_groups = sized({}, nfact);
  // The kind of each term (its first INTER entry): the mean's kind -8 takes
  // no marginality letter in the Wald table.
  std::vector<i8> term_type(static_cast<std::size_t>(std::max<i8>(r.FACTOR->size(), 1)), 0);
  // Bounded by both tables, so a factor without an INTER column keeps kind 0.
  for (i8 k = 1; k <= r.FACTOR->size() && k <= r.INTER->columns(); ++k)
    term_type[static_cast<std::size_t>(k - 1)] = (*r.INTER)(1, k);
  const i8 current = f.EQUATIONS != nullptr ? f.EQUATIONS->active_status : 0;
  std::vector<std::string> names;
  for (i8 k = 1; k <= r.FACTOR->size(); ++k) names.push_back(trim((*r.FACTOR)(k)));
  fmatrix<wp> W = r.WALD;
  // A Wald matrix that is too small is replaced by zeros with one row for each term and 4 columns.
  if (W.rows() < nfact || W.columns() < 4)
    W = fmatrix<wp>(std::vector<wp>(static_cast<std::size_t>(std::max<i8>(nfact, 0) * 4), 0.0), nfact, 4);
  std::vector<wp> finc(static_cast<std::size_t>(std::max<i8>(nfact, 1)), 0.0);
  std::vector<i8> aiopt(f.AIOPT.w.begin(), f.AIOPT.w.end());
  // An empty label list gets one blank label of the label width.
  if (r.LABELS.empty()) r.LABELS.emplace_back(static_cast<std::size_t>(r.LABEL_WIDTH), ' ');
  // Sized to one value for each design row, with the values already present kept, since AIDRST
  // receives this array for its hat values.
  REALLOCATE_REAL_WP_1D(eh, r.HAT_VALUES, {.new_size = std::max<i8>(f.NROWS, 0), .keep = true, .fill = 0.0});
  if (eh.terminate) return;
  std::string tau_text = r.TAU_TEXT, comment(20, ' ');
  i8 tau = 0;
  const fvector<i8> no_counts;

  // The record count of the analysis: the records the design kept (one
  // design row per record and trait), not those read; a record dropped for
  // its missing response does not count.
  const i8 analysed_records = f.NROWS / std::max<i8>(f.NTRT, 1);
  // The leading terms that an analysis of deviance puts in sub-model 1 are
  // left out of the table; the sub-model codes of an imputation fit are not.
  const fvector<i8> every_term = EVERY_PLAIN_PARAMETER_LISTED(f.TERM_SUBMODELS.size());
  const CHUNK_OF_AIDRPT_ARGS components{
      .comm = ct, .store = st.cx.store, .nsect = f.NSECT, .ntrt = f.NTRT, .nrsect = f.NRSECT, .ngamma = f.NGAMMA,
      .gammas = f.GAMMAS, .codes = f.CONSTRAINT_CODES, .types = f.TYPE_CODES, .ai_positions = r.AI_POSITIONS,
      .V = r.AI_VARIANCE, .m = r.AI_ORDER, .sigma2 = f.SIGMA2, .rbg = f.RBG, .vvp_level = r.VVP_LEVEL,
      .factor = *r.FACTOR, .nstruc = f.NSTRUC, .struc = f.STRUC, .nplain = nfact, .nspat = f.NSPAT,
      .nrecords = analysed_records, .link = links, .position_counts = f.RLEVEL, .weight_indicator = r.WEIGHT_INDICATOR,
      .plain_counts = r.PLAIN_COUNTS.allocated() ? r.PLAIN_COUNTS : no_counts, .plain_terms = f.FACTOR_CODES,
      .kind_names = *r.MODEL_LABELS, .inter = *r.INTER, .flevel = *r.FLEVEL, .excluded = f.RBG > 0 ? every_term : f.TERM_SUBMODELS,
      .previous = st.previous_gammas.allocated() ? st.previous_gammas : f.GAMMAS, .groups = groups,
      .fitted_types = f.EQUATIONS != nullptr && f.EQUATIONS->structures != nullptr ? &f.EQUATIONS->structures->types
                                                                                    : nullptr};
  // The value lists of subset and group factors (their definitions' values
  // in the known-matrix store), by the id that INTER(2) of the factor holds:
  // their levels are labelled by the base levels they stand for.
  VALUE_LISTS definition_values;
  if (r.VALUE_LIST_DATA == nullptr) definition_values = SUBSET_GROUP_VALUE_LISTS(*r.INTER, st.cx.known);
  const SOLUTIONS_REPORT_ARGS solutions{
      .comm = ct, .registry = st.cx.known, .groups = term_groups, .struc = f.STRUC, .nfact = nfact,
      .tyfact = links, .spline_designs = r.SPLINE_DESIGNS.allocated() ? &r.SPLINE_DESIGNS : nullptr,
      .identifier_mode = r.IDENTIFIER_MODE, .identifier_count = r.IDENTIFIER_COUNT, .neq = f.NEQR, .soln = r.SOLN,
      .se_factors = r.EQUATION_VARIANCES, .level_codes = r.IDENTIFIERS.span(), .copy_target = r.KCV_EFFECTS,
      .copy_keys = r.KCV_FOLDS != nullptr ? r.KCV_FOLDS->span() : std::span<const i8>(),
      .label_sets = r.LABEL_SETS, .label_index = r.LABEL_INDEX, .labels = r.LABELS, .level_map = r.LEVEL_MAP.span(),
      .scale = 1.0, .max_term = r.FACTOR->size(), .term_index = f.FACTOR_CODES, .width_request = r.WIDTH_REQUEST,
      .single_factor = single, .inter = *r.INTER, .nlev = *r.NLEV, .gammas = f.GAMMAS.span(),
      .factor = *r.FACTOR, .copy_l = r.KCV_FILTER, .copy_m = r.KCV_FACTOR, .copy_k = r.KCV_CYCLE, .copy_folds = r.KCV_FOLD_COUNT,
      .rlevel = f.RLEVEL, .tau_text = tau_text,
      .level_code_kind = r.LEVEL_CODE_KIND, .comment = comment, .tau_equation = tau, .label_width = r.LABEL_WIDTH,
      .residual_file = ct.OUTPUT_TO_FILE, .report_group = 0, .all_groups = 1, .copy_term = r.KCV_FACTOR, .direction = 0,
      .blup = f.BLUP, .factor_level_codes = r.FACTOR_LEVEL_CODES, .value_lists = r.VALUE_LIST_DATA != nullptr ? r.VALUE_LIST_DATA : &definition_values,
      .quadrature_fit = f.QUADRATURE != nullptr && f.NQUAD > 0};
  AIDRST_ARGS fitted;
  fitted.n = f.NROWS;
  fitted.X = r.DESIGN_VALUES.span();
  fitted.starts = r.RECORD_STARTS.span();
  fitted.resid = f.RESIDUALS.allocated() ? &f.RESIDUALS : nullptr;
  // The R-inverse residuals and their variances of the outlier statistics
  // follow the residuals when the fit formed them.
  fitted.c = f.AIOPT(50) > 1 && f.RESIDUALS.columns() >= 3 && f.RESIDUALS.rows() >= f.NROWS
                 ? std::max<i8>(f.RESIDUAL_COLUMNS, 3)
                 : f.RESIDUAL_COLUMNS;
  fitted.row_records = r.ROW_RECORDS.span();
  fitted.records = r.ANALYSIS_RECORDS;
  fitted.distribution = f.DISTRIBUTION;
  fitted.link = f.LINK;
  // Fills the table field until AIDRPT replaces it with a slot of the store.
  OUTPUT_TABLE unused;
  const L_DUMP_WALD_ARGS wald{
      .table = unused, .NFACT = nfact, .RLEVEL = f.RLEVEL.data(), .TYFACT = f.TYFACT.data(), .status = status.data(),
      .current_code = current, .DF = df.data(), .eqn_bound = f.NEQD, .NEQ = f.NEQR, .NCOND = r.NCOND,
      .KENWRD = r.KENWRD, .KENADJ = f.KADJ, .W = W, .D = r.DENDF.allocated() ? &r.DENDF : nullptr, .resid_df = f.DF,
      .sigma2 = f.SIGMA2, .s0 = 1.0, .order = order.data(), .names = names.data(), .term_type = term_type.data(),
      .letters = letters.data(), .aiopt5 = f.AIOPT(5), .glm1 = f.DISTRIBUTION, .glm2 = f.DISTRIBUTION2,
      .footnote_switch = 0, .finc = finc.data()};
  // The sparse rows of the inverse as the fit keeps them (for the indexes).
  STORED_INVERSE inverse{.dense = r.DENSE_INVERSE.span(), .dense_count = f.NEQD,
                         .columns = r.INVERSE_COLUMNS.span(), .values = r.INVERSE_CELLS.span(),
                         .row_ends = r.INVERSE_ENDS.allocated() ? &r.INVERSE_ENDS : nullptr};
  const BRIEF_DUMP_ARGS brief{.nfact = nfact, .rlevel = f.RLEVEL, .term_index = f.FACTOR_CODES, .df = df,
                              .gindex = r.GINDEX.span(), .single_factor = single, .inter = *r.INTER,
                              .factor = *r.FACTOR, .level_code_kind = r.LEVEL_CODE_KIND,
                              .label_sets = r.LABEL_SETS, .label_index = r.LABEL_INDEX, .labels = r.LABELS,
                              .level_map = r.LEVEL_MAP.span(), .inverse = inverse.row_ends != nullptr ? &inverse : nullptr,
                              .known = &st.cx.known, .identifiers = r.IDENTIFIERS.span(),
                              .identifier_mode = r.IDENTIFIER_MODE, .identifier_count = r.IDENTIFIER_COUNT};
  // The genomic number is passed only when there are marker regressors and a relationship entry;
  // otherwise it is 0 and the genomic step is skipped. With the effects flag at 1 that step does
  // not form the effects again.
  AIDRPT(eh, {.comm = ct, .store = st.cx.store, .components = components, .registry = &st.cx.known,
              .nstruc = f.NSTRUC, .struc = f.STRUC, .known_records = r.KNOWN_RECORDS.allocated() ? &r.KNOWN_RECORDS : nullptr,
              .model_labels = r.MODEL_LABELS, .gammas = f.GAMMAS.span(), .score_tests = r.SCORE_TESTS.span(),
              .nfact = nfact, .links = links, .term_index = f.FACTOR_CODES, .factor = *r.FACTOR, .aiopt = aiopt,
              .sigma2 = f.SIGMA2, .residual_sd = r.RESIDUAL_SD, .variances = r.EQUATION_VARIANCES, .soln = r.SOLN,
              .dense = r.DENSE_INVERSE.span(), .n = f.NEQD, .dense_count = st.packed_dense, .neqd = f.NEQD,
              .blup = f.BLUP, .genomic_registry = &st.cx.known,
              .genomic_number = f.MARKER_REGRESSORS > 0 && f.GRM_ENTRY > 0 ? f.MARKER_SET : 0,
              // The passes of the fit formed the marker effects of its last solutions.
              .marker_effects_flag = 1, .markers = f.MARKERS, .inter = r.INTER, .nlev = r.NLEV,
              .constraint_codes = f.CONSTRAINT_CODES.span(), .inverse = &inverse, .sln_kind = r.SLN_KIND, .solutions = solutions,
              .yht_kind = r.YHT_KIND, .fitted = fitted, .hat_values = r.HAT_VALUES.span(), .wald = wald,
              .brief = brief, .vrb = r.VRB, .screen = r.SCREEN, .file_root = f.FILE_ROOT,
              .open_position = f.OPEN_MODE, .response = r.RESPONSE, .response_length = f.NROWS});
}

// Walks the terms in equation order with s as the last equation passed and p as the packed place
// of its diagonal. Terms inside the dense block are listed level by level, and those reaching past
// it get one summary line or the selection indexes.
void L_AIDRPT_BRIEF_DUMP(ERROR_HANDLER& eh, const BRIEF_DUMP_ARGS& a) {
  MIV_ROUTINE(eh, "L_AIDRPT_BRIEF_DUMP");
  if (!a.listing) return;
  // Integer division makes the limit: with blup 0, a block of 10 equations gives 0 and is listed,
  // one of 11 gives 1 and is not. A negative blup lists a block of any size.
  const bool list_dense = (a.blup + 1) * (a.n / 11) < 1;
  if (list_dense)
    UNIT_WRITE_FORMATTED(UNIT_LISTING, "(/,21X,'Solution       Standard Error    T-value     T-prev')", {});
  auto dense = [&](i8 p) { return a.dense[static_cast<std::size_t>(p - 1)]; };
  auto solution = [&](i8 k) {
    return k >= 1 && k <= static_cast<i8>(a.solutions.size()) ? a.solutions[static_cast<std::size_t>(k - 1)] : 0.0;
  };
  // Equations past the end of the factors read as 0, and so count as singular below when their
  // solution is zero.
  auto se_factor = [&](i8 k) {
    return k >= 1 && k <= static_cast<i8>(a.se_factors.size()) ? a.se_factors[static_cast<std::size_t>(k - 1)] : 0.0;
  };
  // The second gindex value names the term whose indexes are wanted; without it no real term
  // matches 0.
  const i8 gindex_term = a.gindex.size() >= 2 ? std::lround(a.gindex[1]) : 0;
  constexpr wp SMALL_T = static_cast<wp>(0.001f);
  // Equation 1 is already passed at the start, since row 1 of the block belongs to no term. C
  // counts the suspiciously large standard errors over the whole listing.
  i8 s = 1, p = 1, C = 0;
  for (i8 t = 1; t <= a.nfact; ++t) {
    const i8 f = a.term_index(t);
    const i8 first = s + 1, e = s + a.rlevel(t);
    const std::string name = f >= 1 && f <= a.factor.size() ? std::string(a.factor(f)) : std::string();
    if (a.df(t) == 0) {
      // A term without degrees of freedom prints nothing, but p must still move to the diagonal of
      // its last equation: from s = 3 to e = 5 it goes from 6 by 15 - 6 = 9 to 15.
      if (s < a.n) p += e * (e + 1) / 2 - s * (s + 1) / 2;
    } else if (e > a.n) {
      if (!a.gindex.empty() && gindex_term == f && selection_indexes(eh, a, f, first)) return;
      i8 Z = 0, G = 0;
      // Z counts solutions that are practically zero and G those of them that have no standard
      // error either. If there are any of the latter, the line reports only their number, as
      // singular.
      for (i8 k = first; k <= e; ++k)
        if (std::abs(solution(k)) <= 1e-10) {
          ++Z;
          if (se_factor(k) == 0.0) ++G;
        }
      if (Z == 0) {
        UNIT_WRITE_FORMATTED(UNIT_LISTING, "(I4,1X,A31,I8,' effects fitted')", {f, std::string_view(name), a.df(t)});
      } else if (G == 0) {
        UNIT_WRITE_FORMATTED(UNIT_LISTING, "(I4,1X,A31,I8,' effects fitted (',I8,' are zero)')",
                             {f, std::string_view(name), a.df(t), Z});
      } else {
        UNIT_WRITE_FORMATTED(UNIT_LISTING, "(I4,1X,A31,I8,' effects fitted (+',I8,' singular)')",
                             {f, std::string_view(name), a.df(t), G});
      }
    } else {
      if (list_dense) UNIT_WRITE_FORMATTED(UNIT_LISTING, "(I4,1X,A30)", {f, std::string_view(name)});
      const i8 code = a.inter(1, f);
      i8 S = 0;
      // Label sets are looked up for single factors only, and not for the four kinds -27 to -24. S
      // stays 0 when none applies, and plain level numbers are printed.
      if (!(code >= -27 && code <= -24) && a.single_factor(f) > 0) {
        const i8 index = a.inter(3, f) + 1;
        S = index >= 1 && index <= static_cast<i8>(a.level_code_kind.size())
                ? a.level_code_kind[static_cast<std::size_t>(index - 1)]
                : 0;
      }
      i8 K = 0, O = 0, M = -1, d = 0;
      // K chooses the label form: 1 takes text from the labels, 2 an integer from the index list,
      // and anything else prints the level number. M of 0 or more sends the level through the
      // level map first.
      if (S >= 1 && S <= a.label_sets.columns()) {
        K = a.label_sets(5, S);
        O = a.label_sets(1, S);
        M = a.label_sets(3, S);
        if (code == -15) d = a.inter(4, f) - 1;
      }
      wp u = 0.0;
      for (i8 k = first; k <= e; ++k) {
        // Adding k steps from the diagonal of row k - 1 to that of row k: for k = 4, 6 + 4 = 10.
        p += k;
        const wp v = dense(p);
        // No line is printed without a positive variance. Storing it in u also keeps the next
        // level from being compared with this one.
        if (v <= 0.0) {
          u = v;
          continue;
        }
        const wp se = std::sqrt(v * a.scale);
        const wp tv = solution(k) / se;
        // A large variance beside a t-value near zero hints at a singularity that was not
        // detected. The count runs even when the lines themselves are not listed.
        if (v > 1000.0 && std::abs(tv) < SMALL_T) ++C;
        if (list_dense) {
          i8 level = k - s;
          if (M >= 0) {
            // With M = 5, level 2 reads place 6 of the map, counted from zero. A place outside the
            // map leaves the level unchanged.
            const i8 c = level + M - 1;
            level = c >= 0 && c < static_cast<i8>(a.level_map.size()) ? a.level_map[static_cast<std::size_t>(c)] : level;
          }
          // Variance of the difference from the level before: the two diagonals less twice their
          // covariance, which sits just before the diagonal. Diagonals 4 and 5 with covariance 2
          // give 5, times the scale.
          const wp w = (u + v - 2.0 * dense(p - 1)) * a.scale;
          std::vector<FORMAT_VALUE> values;
          std::string label;
          if (K == 1) {
            const i8 at = level + O + d;
            label = at >= 1 && at <= static_cast<i8>(a.labels.size()) ? a.labels[static_cast<std::size_t>(at - 1)]
                                                                      : std::string();
            values.emplace_back(std::string_view(label));
          } else if (K == 2) {
            const fvector<i8>* index =
                S >= 1 && S <= static_cast<i8>(a.label_index.size()) ? &a.label_index[static_cast<std::size_t>(S - 1)] : nullptr;
            const i8 at = level + d;
            values.emplace_back(index != nullptr && index->allocated() && at >= index->lbound() && at <= index->ubound()
                                    ? (*index)(at)
                                    : 0);
          } else {
            values.emplace_back(level);
          }
          values.emplace_back(solution(k));
          values.emplace_back(se);
          values.emplace_back(tv);
          // The comparison is left out for the first level of a term, where u is still 0, and
          // after a level without variance. The test on w keeps the root and the division defined,
          // and the line then has one value fewer.
          if (u > 0.0 && w > 0.0) values.emplace_back((solution(k) - solution(k - 1)) / std::sqrt(w));
          UNIT_WRITE_FORMATTED(UNIT_LISTING,
                               EDIT_FORMAT(K == 1 ? "(1X,A20,2G15.6,2F10.2)" : "(I21,2G15.6,2F10.2)"), values);
        }
        // Reached only for a positive variance, which the next level uses as that of its
        // predecessor.
        u = v;
      }
    }
    // Holds for all three kinds of term. Once a term has passed the dense block later ones do so
    // too, so p need not be kept up from there.
    s = e;
  }
  // Up to 10 such standard errors pass without remark. A return from the selection indexes skips
  // this warning.
  if (C >= 11)
    EHT_ADD_MESSAGE(eh, {.message = "standard errors of fixed effects appear too large, it is possible that a "
                                    "singularity was not detected, try adjusting the tolerance",
                         .etype = ETYPE_WARNING});
}

}  // namespace miv
