// The prediction report: NEW_W7KPRR (the only form; callers in drivers/aiwork_*), OPEN_PVS_FILE

#include "results/prediction/prediction_report.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "engine/fit/fit_state.hpp"
#include "output/tables/indexed_name.hpp"
#include "output/tables/output_table_fill.hpp"
#include "output/tables/output_table_type.hpp"
#include "output/tables/titles_footnotes.hpp"
#include "results/prediction/prediction_sed.hpp"
#include "results/prediction/prediction_cell_walk.hpp"
#include "results/prediction/prediction_listing.hpp"
#include "results/prediction/prediction_output.hpp"
#include "results/prediction/fitted_margins.hpp"

namespace miv {

void OPEN_PVS_FILE(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  bool opened = f.PVS_OPENED != nullptr && *f.PVS_OPENED;
  // The heading shows the tail of the root as a blank-padded text.
  OPEN_PVS_FILE(eh, PVS_LISTING_UNIT, opened, f.FILE_ROOT + std::string(20, ' '), f.OPEN_MODE, f.TITLE, f.PVS_FORM);
  if (f.PVS_OPENED != nullptr) *f.PVS_OPENED = opened;
}

namespace {

std::string entry_name(std::span<const std::string> FACTOR, i8 entry) {
  return entry >= 1 && entry <= static_cast<i8>(FACTOR.size()) ? trim(FACTOR[static_cast<std::size_t>(entry - 1)])
                                                                : std::string();
}

template <class T>
T at1(std::span<const T> v, i8 i, T none = T{}) {
  return i >= 1 && i <= static_cast<i8>(v.size()) ? v[static_cast<std::size_t>(i - 1)] : none;
}

// The first margin factor (the first classify column with 2 or more values)
// and the second (the next such); with margins asked for, a later
// classified column switches the fit off with its warning.
struct MARGIN_SCAN {
  i8 f1 = 0, f2 = 1;  // numbers of values
  i8 x1 = 0, x2 = 0;  // positions in PVALS before their first values
  i8 c1 = 0, c2 = 0;  // block-0 columns
  bool on = false;
};

MARGIN_SCAN scan_margins(ERROR_HANDLER& eh, const PREDICTION_TABLES& pt, i8 s) {
  MARGIN_SCAN m;
  // The scan also sizes the SED step of a statement without margins.
  m.on = pt.PRDCTL(5, s) >= 1 && pt.NPFAC >= 1;
  const i8 base = s * pt.NPFAC;
  i8 found = 0;
  for (i8 p = 1; p <= pt.NPFAC; ++p) {
    const i8 j = pt.PRDFAC(8, base + p);
    if (j < 1 || j > pt.NPFAC) continue;
    const i8 c = base + j;
    const i8 values = pt.PRDFAC(3, c);
    if (found == 0) {
      if (values < 2) continue;
      m.f1 = values, m.x1 = pt.PRDFAC(2, c) - 1, m.c1 = j, found = 1;
    } else if (found == 1) {
      if (values < 2) continue;
      m.f2 = values, m.x2 = pt.PRDFAC(2, c) - 1, m.c2 = j, found = 2;
    } else if (pt.PRDFAC(1, c) >= 1 && m.on) {
      EHT_ADD_MESSAGE(eh, {.message = "the fit margin qualifer is not available for 3-way interactions and has been "
                                      "ignored",
                           .etype = ETYPE_WARNING});
      m.on = false;
    }
  }
  return m;
}

// The associates whose labels follow a table factor's own: the members
// listed before it in the association group that holds prediction-factor
// column j, in list order (those it is nested in; a member listed after it
// is nested within it and has no single level to name).  The design's association vector holds the sizes of the
// two lists in entries 2 and 3, the members' columns in entries 4 to 11,
// their equation offsets in entries 12 to 19, their level counts in
// entries 20 to 27 and the association code of every equation from entry
// 28 on.
struct ASSOCIATES {
  i8 member = 0;           // the table factor's own member number (1 ... 8)
  std::vector<i8> members;  // the members of its list before it, in list order
  std::vector<i8> columns;  // their prediction-factor columns
};

constexpr i8 ASSOCIATE_SLOTS = 8;

// Entry k (1-based) of the association vector; 0 beyond its end.
i8 av1(std::span<const i8> av, i8 k) {
  return k >= 1 && k <= static_cast<i8>(av.size()) ? av[static_cast<std::size_t>(k - 1)] : 0;
}

ASSOCIATES associates_of(std::span<const i8> av, i8 j) {
  ASSOCIATES a;
  if (av.size() < 27) return a;
  const i8 first = std::clamp<i8>(av1(av, 2), 0, ASSOCIATE_SLOTS);
  const i8 second = std::clamp<i8>(av1(av, 3), 0, ASSOCIATE_SLOTS - first);
  for (const auto& [from, to] : {std::pair{i8{1}, first}, std::pair{first + 1, first + second}}) {
    for (i8 m = from; m <= to && a.member == 0; ++m)
      if (av1(av, 3 + m) == j) a.member = m;
    if (a.member == 0) continue;
    for (i8 m = from; m < a.member; ++m) {
      a.members.push_back(m);
      a.columns.push_back(av1(av, 3 + m));
    }
    break;
  }
  return a;
}

// The levels of the associates of a table factor at its level L, the
// levels it is nested in, read from the association code of the factor's
// equation at L: the code of member k's equation packs the levels of the
// members before k (level of member k - 1 = (code - 1) mod A(k - 1) + 1,
// the code of the members before that (code - 1) div A(k - 1)).  0, no
// level, for a level without a code, and for every associate of a member
// whose equations the design widened to the combinations with the member
// before it (its level count there is not its own, `levels`).
void associate_levels(std::span<const i8> av, const ASSOCIATES& as, i8 L, i8 levels, std::span<i8> out) {
  const std::size_t n = as.members.size();
  std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n), 0);
  const i8 k = as.member;
  if (k < 1 || L < 1 || L > levels || av1(av, 19 + k) != levels) return;
  i8 code = av1(av, 27 + av1(av, 11 + k) + L);
  for (std::size_t i = n; i-- > 0 && code >= 1;) {
    const i8 A = std::max<i8>(av1(av, 19 + as.members[i]), 1);
    out[i] = (code - 1) % A + 1;
    code = (code - 1) / A;
  }
}

}  // namespace

void NEW_W7KPRR(ERROR_HANDLER& eh, NEW_W7KPRR_ARGS& a) {
  MIV_ROUTINE(eh, "NEW_W7KPRR");
  if (a.NPVALS < 1) return;
  if (a.IPV(1, 1) == PREDICT_ABSORPTION_ABORTED) {
    EHT_ADD_MESSAGE(eh, {.message = "prediction aborted: insufficient space for absorption", .etype = ETYPE_WARNING});
    return;
  }
  PREDICTION_TABLES& pt = a.pt;
  const PREDICT_ASSOCIATION association = PREDICT_ASSOCIATION_OF(pt);
  if (a.OUTPUT_TO_FILE) PVS_EXPLANATION_BLOCKS(a.unit, pt.NPRED >= 1 && pt.PRDCTL(9, 1) >= 1);

  const std::span<const wp> pvals = pt.PVALS.span();
  // Cell vector: entry 0 the response variate, then one per data position.
  i8 positions = 0;
  for (i8 j = 1; j <= pt.NPFAC; ++j)
    positions = std::max(positions, pt.PRDFAC(2, j) + prediction_factor_width(pt.PRDFAC, j) - 1);
  std::vector<wp> cell;
  if (!allocate_work_elements(eh, cell, positions + 1)) return;
  const PREDICT_LABEL_TABLES labels{.levels = a.texts, .FACTOR = a.FACTOR, .responses = a.responses,
                                    .trait_name = a.trait_name, .PRDFAC = pt.PRDFAC, .PVALS = pt.PVALS};
  // Label texts of a row: one per prediction factor and, with association
  // decoding, one per member of the two associate lists.
  const bool decode = a.decode_associations && a.association.size() >= 27;
  const i8 further = decode ? std::max<i8>(a.association[1], 0) + std::max<i8>(a.association[2], 0) : 0;
  std::vector<std::string> row_labels;
  if (!allocate_work_elements(eh, row_labels, pt.NPFAC + further)) return;
  std::vector<wp> no_cell;  // a cell without values: associates are labelled by the level given
  std::vector<i8> split;
  if (decode && (!allocate_work_elements(eh, no_cell, positions + 1) || !allocate_work_elements(eh, split, further)))
    return;
  std::fill(no_cell.begin(), no_cell.end(), PREDICT_NO_VALUE);
  i8 response_column = 0;
  for (i8 j = 1; j <= pt.NPFAC; ++j)
    if (pt.PRDFAC(2, j) == 0) response_column = j;
  std::vector<wp> sed_summary(18);
  // A statement whose link code stands for a marker map takes the map's
  // first position in place of the offset; the next statement starts again
  // from the response's own.
  const wp response_offset = a.offset;
  i8 k = 0;
  bool stopped = false;

  for (i8 s = 1; s <= pt.NPRED && !stopped; ++s) {
    PREDICT_STATEMENT_NOTES notes;
    std::string title;
    i8 written = 0, negative = 0, margin1 = 0, margin2 = 0;
    wp sum_v = 0.0;
    bool N_flag = false;
    if (pt.PRDCTL(16, s) < 0) continue;
    const i8 first = k;
    const i8 base = s * pt.NPFAC;

    // 3. The link.
    i8 link = pt.PRDCTL(11, s);
    a.offset = response_offset;
    if (link < 0) {
      a.offset = at1(a.classify_defaults, -link, 0.0);
      link = PREDICT_IDENTITY;
    }
    link = PREDICT_TRANSFORM_CODE(link);

    // 4 to 6. Title, notes and factor lists.
    if (a.NTRAIT == 1) title = "Predicted values of " + entry_name(a.FACTOR, at1(a.responses, 1, i8{0}));
    L_ASSOCIATION_NOTE(eh, notes, pt, association, a.FACTOR);
    if (eh.terminate) return;
    L_PREDICT_FACTOR_NOTES(eh, notes,
                           {.pt = pt, .s = s, .FACTOR = a.FACTOR, .levels = a.levels, .fields = a.fields,
                            .summary = a.summary, .texts = a.texts, .labelled = a.labelled, .NTRAIT = a.NTRAIT,
                            .association = association});
    if (eh.terminate) return;
    if (notes.variate != 0) {
      if (notes.variate < 1 || notes.variate > a.NTRAIT) {
        EHT_ADD_MESSAGE(eh, {.message = "pvals value out of range, value = " + INTEGER_I8B_TO_STRING(notes.variate) +
                                        " expected a value <= " + INTEGER_I8B_TO_STRING(a.NTRAIT),
                             .etype = ETYPE_INTERNAL});
        return;
      }
      if (a.NTRAIT != 1)
        title = "Predicted values of " + entry_name(a.FACTOR, at1(a.responses, notes.variate, i8{0}));
    }
    L_PRESENT_WEIGHTS_NOTE(eh, notes, pt, s);
    if (eh.terminate) return;

    // The factors labelled in a row, in table order: a classified factor
    // with 2 or more values, a classified covariate (at its one value, its
    // mean by default: the label says where the rows are evaluated), and
    // the response variates when each cell has more than one value; each
    // with the associates whose labels follow.
    std::vector<i8> labelled;
    std::vector<ASSOCIATES> associates;
    for (i8 p = 1; p <= pt.NPFAC; ++p) {
      const i8 j = pt.PRDFAC(8, base + p);
      if (j < 1 || j > pt.NPFAC) continue;
      const i8 c = base + j;
      const bool covariate = pt.PRDFAC(1, c) >= 1 && pt.PRDFAC(3, c) == 1 && j != response_column &&
                             at1(a.levels, pt.PRDFAC(1, c), i8{0}) == 1;
      if ((pt.PRDFAC(1, c) >= 1 && pt.PRDFAC(3, c) >= 2) || covariate ||
          (j == response_column && pt.PRDFAC(1, c) < 1 && notes.K > 1)) {
        labelled.push_back(j);
        associates.push_back(decode && association.contains(j) ? associates_of(a.association, j) : ASSOCIATES{});
      }
    }
    // Two classified members of one group each take the group's other labels.
    std::size_t texts = labelled.size();
    for (const ASSOCIATES& as : associates) texts += as.columns.size();
    if (texts > row_labels.size() && !allocate_work_elements(eh, row_labels, static_cast<i8>(texts))) return;

    // 7. The table.
    const i8 T = OTST_REGISTER_TABLE(a.store, eh);
    if (eh.terminate) return;
    {
      OUTPUT_TABLE& table = *a.store.table(T);
      OTT_INITIALISE(table, eh, INDEXED_NAME(TABLE_PREDICT_STEM, s), {.nrows = a.NPVALS});
      // The headings of the label columns, one per label of a row.
      std::vector<std::string> names;
      for (std::size_t i = 0; i < labelled.size(); ++i) {
        names.push_back(entry_name(a.FACTOR, pt.PRDFAC(1, labelled[i])));
        for (const i8 m : associates[i].columns) names.push_back(entry_name(a.FACTOR, pt.PRDFAC(1, m)));
      }
      L_DEFINE_LABEL_COLUMNS(eh, table, names);
      L_DEFINE_TAIL_COLUMNS(eh, table, link, a.power, a.offset, s, pt.PRDCTL);
      if (eh.terminate) return;

      // 8. Estimability footnotes.
      i8 empty = 0, aliased = 0;
      for (i8 i = first + 1; i <= std::min(pt.PRDCTL(15, s), a.NPVALS); ++i) {
        empty += a.IPV(2, i) == 0 ? 1 : 0;
        aliased += a.IPV(2, i) < 0 ? 1 : 0;
      }
      if (empty > 0)
        OTT_ADD_FOOTNOTE(table, eh, INTEGER_I8B_TO_STRING(empty) + " non-estimable [empty] cell(s) may be omitted from the table",
                         tft_warning);
      if (aliased > 0) {
        OTT_ADD_FOOTNOTE(table, eh,
                         INTEGER_I8B_TO_STRING(aliased) + " non-estimable [aliased] cell(s) may be omitted from the table",
                         tft_warning);
        notes.notes.SAT_ADD_STRING(eh, "The Overall SED statistic includes non-estimable predictions", &notes.count);
        // Said beside the statistic too, where the host reads it.
        OTT_ADD_FOOTNOTE(table, eh, "The Overall SED statistic includes non-estimable predictions", tft_warning);
      }
      // 9. Term footnotes.
      const i8 at = pt.PRDCTL(14, s);
      const i8 nt = static_cast<i8>(a.term_entry.size());
      if (at >= 1) {
        i8 m = 0;
        for (i8 t = 1; t <= nt; ++t) m += pt.IVALS(at + t) == -1 ? 1 : 0;
        for (i8 t = 1; t <= nt; ++t) {
          const i8 sub = at1(a.term_submodel, t, i8{0});
          if (!(sub < 1 || sub == a.submodel)) continue;
          const i8 code = pt.IVALS(at + t), entry = a.term_entry[static_cast<std::size_t>(t - 1)];
          const std::string name = entry_name(a.FACTOR, entry);
          if (code == -1 && 2 * m < nt)
            OTT_ADD_FOOTNOTE(table, eh, "model term " + name + " is ignored in this prediction", tft_info);
          else if (code == 1 || (code >= 0 && at1(a.TYFACT, t, i8{0}) == 0 && at1(a.kind, entry, i8{0}) != -4))
            OTT_ADD_FOOTNOTE(table, eh, "model term " + name + " is included in this prediction", tft_info);
        }
      }
      if (eh.terminate) return;
    }

    // 10. Margins.
    MARGIN_SCAN ms = scan_margins(eh, pt, s);
    if (ms.on && ms.f2 >= 2) {
      fvector<wp> margins;
      fvector<i8> codes;
      i8 status = 0;
      W7KPRZ(eh, a.PV.span(), a.VPV.span(), ms.f2, ms.f1, first, a.IPV, margins, codes, status);
      if (eh.terminate) return;
      if (status == 0) status = L_FILL_NONESTIMABLE_CELLS(eh, a.PV.span(), a.VPV.span(), ms.f2, ms.f1, first, a.IPV);
      if (eh.terminate) return;
      if (status != 0) {
        EHT_ADD_MESSAGE(eh, {.message = "attempt to fit margins failed, no margins will be fit (" +
                                        INTEGER_I8B_TO_STRING(status) + ")",
                             .etype = ETYPE_WARNING});
        ms.on = false;
      } else if (static_cast<i8>(notes.table_factors.size()) < 2) {
        EHT_ADD_MESSAGE(eh, {.message = "expected NFAC_PTAB >= 2, NFAC_PTAB = " +
                                        INTEGER_I8B_TO_STRING(static_cast<i8>(notes.table_factors.size())),
                             .etype = ETYPE_INTERNAL});
        return;
      } else {
        const i8 N = ms.f1 + ms.f2;
        auto save = [&](i8 number, i8 F, i8 G, i8 X, i8 column) {
          const i8 it = OTST_REGISTER_TABLE(a.store, eh);
          if (eh.terminate) return i8{0};
          L_SAVE_MARGIN_TABLE(eh, *a.store.table(it),
                              {.k = number, .s = s, .F = F, .G = G, .margins = margins.span(),
                               .variance_position = N, .status = codes.span(), .X = X,
                               .factor_entry = pt.PRDFAC(1, column), .column = column, .code = link,
                               .power = a.power, .offset = a.offset, .PRDCTL = pt.PRDCTL, .N_flag = N_flag,
                               .labels = labels, .cell = cell});
          return it;
        };
        margin1 = save(1, 1, ms.f2, ms.x2, ms.c2);
        if (eh.terminate) return;
        margin2 = save(2, ms.f2 + 1, N, ms.x1, ms.c1);
        if (eh.terminate) return;
      }
    }
    const bool fitted = ms.on && ms.f2 >= 2;

    // 11. Turning points.
    if (pt.PRDCTL(3, s) >= 1 && a.turning != nullptr && a.turning_count != nullptr) {
      *a.turning_count = pt.PRDCTL(3, s) - 1;
      const i8 rows = std::max<i8>(a.turning->rows(), 1);
      fmatrix<wp> wider;
      std::vector<wp> v;
      if (!allocate_work_elements(eh, v, rows * pt.PRDCTL(3, s))) return;
      std::fill(v.begin(), v.end(), PREDICT_NO_VALUE);
      wider = fmatrix<wp>(std::move(v), rows, pt.PRDCTL(3, s));
      for (i8 c = 1; c <= std::min(a.turning->columns(), pt.PRDCTL(3, s)); ++c)
        for (i8 r = 1; r <= a.turning->rows(); ++r) wider(r, c) = (*a.turning)(r, c);
      *a.turning = std::move(wider);
    }

    // 12 and 13. The cell walk.
    std::fill(cell.begin(), cell.end(), PREDICT_NO_VALUE);
    const bool omit = pt.PRDCTL(2, s) >= 0;
    const bool response_averaged =
        response_column > 0 && pt.PRDFAC(1, base + response_column) < 1 &&
        (pt.PRDFAC(4, base + response_column) >= 1 || pt.PRDFAC(5, base + response_column) >= 1);
    i8 u = 0, mk = 0;
    {
      OUTPUT_TABLE& table = *a.store.table(T);
      for (;;) {
        i4 done = 0, failed = 0;
        NEXT_CELL_LEVEL_CODES(s, done, pvals, pt.PRDFAC, pt.PRDCTL(4, s), positions, cell, pt.NPFAC, failed);
        if (failed != 0) break;
        for (i8 e = 1; e <= notes.K; ++e) {
          if (notes.variate_list > 0)
            cell[0] = pt.PVALS(notes.variate_list + e - 1);
          else if (notes.variate > 0)
            cell[0] = static_cast<wp>(notes.variate);
          else if (!response_averaged)
            cell[0] = static_cast<wp>(e);
          // Labels, in table order; an associated factor's level names the
          // levels of its associates it is nested in, each labelled after it.
          std::size_t nl = 0;
          for (std::size_t i = 0; i < labelled.size(); ++i) {
            i8 position = 0;
            L_NEW_FLNAME(eh, labels, labelled[i], position, u, mk, row_labels[nl++], cell);
            if (eh.terminate) return;
            const ASSOCIATES& as = associates[i];
            if (as.columns.empty()) continue;
            const bool held = position >= 0 && position < static_cast<i8>(cell.size()) &&
                              cell[static_cast<std::size_t>(position)] != PREDICT_NO_VALUE;
            const i8 level = held ? static_cast<i8>(std::llround(cell[static_cast<std::size_t>(position)])) : 0;
            associate_levels(a.association, as, level, at1(a.levels, pt.PRDFAC(1, labelled[i]), i8{0}), split);
            for (std::size_t m = 0; m < as.columns.size(); ++m) {
              if (split[m] < 1) {
                row_labels[nl++].clear();  // no level known
                continue;
              }
              i8 at = 0;
              L_NEW_FLNAME(eh, labels, as.columns[m], at, u, mk, row_labels[nl++], no_cell, split[m]);
              if (eh.terminate) return;
              if (at >= 0 && at < static_cast<i8>(no_cell.size())) no_cell[static_cast<std::size_t>(at)] = PREDICT_NO_VALUE;
            }
          }
          if (k == a.NPVALS) {
            k = a.NPVALS + 1;
            stopped = true;
            break;
          }
          ++k;
          const i8 status = a.IPV(2, k);
          char code = 'E';
          wp v = 0.0;
          if (status > 0) {
            v = a.VPV(a.IPV(1, k) + k);
          } else {
            v = status == 0 ? a.VPV(a.IPV(1, k)) : a.VPV(a.IPV(1, k) + k);
            if (fitted) {
              code = 'N';
              N_flag = true;
            } else {
              code = '*';
              if (omit) continue;
            }
          }
          a.se = std::sqrt(std::abs(v));
          if (v < 0.0) ++negative;
          OTT_NEXT_ROW(table, eh);
          for (std::size_t l = 0; l < nl; ++l) OTT_SET_STRING_VALUES(table, eh, row_labels[l]);
          ++written;
          sum_v += v;
          OTT_SET_STRING_VALUES(table, eh, std::string{' ', code, ' ', ' '});
          OTT_SET_REAL_VALUES(table, eh, a.PV(k), v < 0.0 ? -a.se : a.se);
          if (link != PREDICT_IDENTITY) {
            wp mu = 0.0, approx = 0.0;
            L_RETRANSFORM(link, a.PV(k), a.se, a.power, a.offset, mu, approx);
            OTT_SET_REAL_VALUES(table, eh, mu, std::abs(approx));
          }
          if (eh.terminate) return;
        }
        if (stopped || done != 0) break;
      }

      // 14. The overall standard error of difference.
      const bool compact = pt.PRDCTL(5, s) == -pt.PRDCTL(6, s);
      if (!stopped) {
        if (compact && written < 2) {
          // The extra value is still consumed so that the next statement lines up.
          if (k == a.NPVALS) {
            k = a.NPVALS + 1;
            stopped = true;
          } else {
            ++k;
          }
          OTT_ADD_FOOTNOTE(table, eh, "overall standard error of difference not available", tft_sed);
        } else if (compact) {
          // The sum's variance covers every value of the statement that is
          // not empty, written or not: n and S are counted over those values.
          i8 n = 0;
          wp S = 0.0;
          for (i8 i = first + 1; i <= k; ++i) {
            if (a.IPV(2, i) == 0) continue;
            ++n;
            S += a.VPV(a.IPV(1, i) + i);
          }
          if (k == a.NPVALS) {
            k = a.NPVALS + 1;
            stopped = true;
          } else {
            ++k;
            if (std::abs(a.IPV(2, k)) != k) {
              // The values no longer line up with the statements: no further
              // statement is reported, but the fit and the tables already
              // formed stand (an error of the job, not the end of it).
              EHT_ADD_MESSAGE(eh, {.message = "predict is out of kilter - aborting (" + INTEGER_I8B_TO_STRING(a.IPV(2, k)) +
                                              ", " + INTEGER_I8B_TO_STRING(k) + ")",
                                   .etype = ETYPE_ERROR,
                                   .terminate = false});
              stopped = true;
            }
            const wp w = stopped ? 0.0 : a.VPV(a.IPV(1, k) + k);
            const wp d = n >= 2 && !stopped ? (static_cast<wp>(n) * S - w) / (static_cast<wp>(n * (n - 1)) / 2.0) : 0.0;
            if (d > 0.0) {
              const wp osed = std::sqrt(d);
              OTT_ADD_FOOTNOTE(table, eh, "overall standard error of difference " + PREDICT_NUMBER_TEXT(osed, "G12.4"),
                               tft_sed);
              OTST_SAVE_SCALAR_REAL_WP(a.store, eh, SCALAR_PREDICT_OSED, osed);
            } else {
              OTT_ADD_FOOTNOTE(table, eh, "overall standard error of difference not available", tft_sed);
            }
          }
        } else if (written < 2) {
          OTT_ADD_FOOTNOTE(table, eh, "overall standard error of difference not available", tft_sed);
        } else {
          i8 f1 = ms.f1, f2 = ms.f2;
          const i8 m = k - first;
          if (f2 != 1)
            f2 = f1 > 0 ? m / f1 : m;
          else
            f1 = m;
          const std::string name1 =
              notes.table_factors.empty() ? std::string() : entry_name(a.FACTOR, notes.table_factors[0]);
          const std::string name2 =
              notes.table_factors.size() < 2 ? name1 : entry_name(a.FACTOR, notes.table_factors[1]);
          wp term_pos[2] = {0.0, 0.0};
          if (notes.K == 1 && a.term_positions) {
            const i8 n = std::min<i8>(a.n_term_entries, static_cast<i8>(a.term_entry.size()));
            for (std::size_t q = 0; q < 2 && q < notes.table_factors.size(); ++q)
              for (i8 t = 1; t <= n; ++t)
                if (a.term_entry[static_cast<std::size_t>(t - 1)] == notes.table_factors[q]) {
                  term_pos[q] = static_cast<wp>(t);
                  break;
                }
          }
          if (eh.terminate) return;
          NEW_W7KSED(eh, {.store = a.store, .table = T,
                          .cells = {.PV = a.PV.span(), .VPV = a.VPV.span(), .PV_CELLS = a.IPV, .u = first, .K = f2,
                                    .L = f1},
                          .heron = a.heron, .omit = omit, .options = pt.PRDCTL(6, s), .SED_SUMMARY = sed_summary,
                          .name1 = name1, .name2 = name2, .dec = pt.PRDCTL(17, s), .b = k + 1,
                          .classify_term_pos = term_pos, .n = s, .e = a.strata, .f = a.stratum_terms,
                          .FACTOR_NAMES = a.FACTOR, .NEWORD = a.term_entry, .FLEVEL = a.levels, .NLEV = a.fields,
                          .TERM_STRATUM_TABLE = a.TERM_STRATUM_TABLE});
          if (eh.terminate) return;
        }
      }
      // 15 to 17.
      if (N_flag)
        OTT_ADD_FOOTNOTE(table, eh,
                         "an Ecode value of N means that the prediction is obtained by assuming missing interaction "
                         "effects are zero",
                         tft_info);
      if (negative >= 1)
        OTT_ADD_FOOTNOTE(table, eh,
                         INTEGER_I8B_TO_STRING(negative) +
                             " of the predicted variances were negative, the sign has been preserved in the standard error",
                         tft_warning);
      OTT_RESIZE(table, eh);
      if (eh.terminate) return;
    }
    // 18. The listing block.
    if (a.OUTPUT_TO_FILE) {
      L_DUMP_PREDICT_TABLES(eh, {.unit = a.unit, .s = s, .label_number = a.label_number, .label_text = a.label_text,
                                 .title = title, .notes = notes, .names = a.FACTOR, .store = a.store,
                                 .margin1 = margin1, .margin2 = margin2, .table = T});
      if (eh.terminate) return;
    }
  }
  // 19. The count check.
  if (k != a.NPVALS) {
    EHT_ADD_MESSAGE(eh, {.message = "the labels for predictions are erroneous because there were an unexpected number",
                         .etype = ETYPE_WARNING});
    EHT_ADD_MESSAGE(eh, {.message = "expected number = " + INTEGER_I8B_TO_STRING(a.NPVALS) +
                                    ", observed number = " + INTEGER_I8B_TO_STRING(k),
                         .etype = ETYPE_CONTINUATION});
  }
}

}  // namespace miv
