// The Wald step after a fit: W7KAOVCALC, W7KAOVCALC_DETAILS_HEADER, KEEP_TERM_STRATUM_TABLE

#include "results/wald/wald_tests.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/fileio/units.hpp"
#include "core/base/ftext.hpp"
#include "core/text/string_utilities.hpp"
#include "engine/fit/fit_state.hpp"
#include "engine/pass/reml_iteration.hpp"
#include "core/text/value_to_text.hpp"
#include "results/wald/kenward_roger.hpp"
#include "numeric/packed/packed_sym_products.hpp"
#include "results/wald/denominator_df.hpp"

namespace miv {

namespace {

// Outcome of the latest Wald step, shared by the routines of this file and read through
// W7KAOVCALC_SUCCESS. W7KAOVCALC clears it when the marginality table cannot be used or a pass
// fails, and sets it as stages succeed; a return before the first assignment leaves the value of
// the previous call.
bool success_flag = false;

constexpr wp MISSING = -1e-37;
// This is 1.0001 - 1.0 in double arithmetic, the relative step by which the numerical passes move
// a parameter. It must change together with the factor 1.0001 used there.
constexpr wp DENDF_STEP = 9.999999999998899e-05;

// I3: right-aligned in three characters, asterisks when wider.
std::string i3(i8 v) {
  // 7 becomes two blanks and the digit, 1000 becomes three asterisks, so the columns of the
  // details file keep their width.
  std::string s = INTEGER_I8B_TO_STRING(v);
  return s.size() > 3 ? std::string(3, '*') : std::string(3 - s.size(), ' ') + s;
}

// A20 of a fixed-length name: its first 20 characters, blank-padded.
std::string a20(const std::string& name) {
  std::string s = name.substr(0, 20);
  s.resize(20, ' ');
  return s;
}

// Releases the stack and AXX and puts back a parameter left perturbed,
// whatever way the routine ends.
struct CommonExit {
  const W7KAOVCALC_ARGS& a;
  // 0 means that nothing has to be put back. A parameter number is stored here before its value is
  // changed and cleared once the value is restored.
  i8 perturbed = 0;
  wp saved = 0.0;
  // Runs on each return after the object is made, including those after a failed pass. Pointers
  // into the derivative stack or AXX are therefore not usable once W7KAOVCALC has returned.
  ~CommonExit() {
    if (perturbed > 0) a.GAMMAS(perturbed) = saved;
    a.DOTD.release();
    a.AXX.release();
  }
};

}  // namespace

bool W7KAOVCALC_SUCCESS() noexcept { return success_flag; }

// Writes a triangular listing: row p has p entries, so NTP = 3 gives rows of 3, 2 and 1. Both the
// heading and the rows run from the last position to the first.
void W7KAOVCALC_DETAILS_HEADER(i4 unit, const fmatrix<i8>& T, i8 NTP, const i8* order, const std::string* names) {
  UNIT_WRITE(unit, " This file reports details concerning the calculation and testing of the");
  UNIT_WRITE(unit, std::string(10, ' ') + " Wald F-statistics reported in the .miv file.");
  UNIT_WRITE(unit, "");
  UNIT_WRITE(unit, " Table showing the reduction in the numerator degrees of freedom");
  UNIT_WRITE(unit, std::string(20, ' ') + "for each term as higher terms are absorbed.");
  // The 25 characters here match the row prefix below: 3 for the number, a blank, 20 for the name
  // and a blank.
  std::string line = "  Source" + std::string(17, ' ');
  i8 on_line = 0;
  for (i8 p = NTP; p >= 1; --p) {
    if (on_line == 25) {
      UNIT_WRITE(unit, line);
      line = std::string(28, ' ');
      on_line = 0;
    }
    line += i3(p);
    ++on_line;
  }
  UNIT_WRITE(unit, line);
  for (i8 p = NTP; p >= 1; --p) {
    line = i3(NTP + 1 - p) + " " + a20(names[order[p - 1] - 1]) + " ";
    for (i8 q = 1; q <= p; ++q) {
      // Breaks the row before entries 26, 51 and so on, which keeps 25 entries of three characters
      // on a line.
      if (q > 25 && (q - 1) % 25 == 0) {
        UNIT_WRITE(unit, line);
        line = std::string(25, ' ');
      }
      line += i3(T(q, p));
    }
    UNIT_WRITE(unit, line);
  }
}

// Works in stages that build on one another: check the inputs, write the solutions into the matrix
// under test, fill column 2 of W with incremental F, column 1 with conditional F, and then find
// denominator df from the derivative stack. KENWRD 6 takes a stack made by the caller; KENWRD 1
// builds one here by repeating the absorption at moved parameter values. A stage that cannot give
// denominator df sets KENWRD to 0 and leaves the F statistics standing.
void W7KAOVCALC(ERROR_HANDLER& eh, const W7KAOVCALC_ARGS& a) {
  // Earlier results are released before any check, so an early return cannot leave those of a
  // previous fit in place.
  if (a.conditional.model_code != nullptr) a.conditional.model_code->release();
  a.kwd_result.release();
  MIV_ROUTINE(eh, "W7KAOVCALC");
  // Must be declared ahead of the first return below, since its destructor does the cleaning up
  // for all of them.
  CommonExit exit_{a};

  if (a.KENWRD == 6 && !a.DOTD.allocated()) {
    EHT_ADD_MESSAGE(eh, {.message = "expected DOTD to be setup prior to calling W7KAOVCALC, KENWRD = " +
                                    INTEGER_I8B_TO_STRING(a.KENWRD) + ", KENADJ = " + INTEGER_I8B_TO_STRING(a.KENADJ),
                         .etype = ETYPE_INTERNAL});
    return;
  }
  // Terms that later stages pass over then read as 0 instead of an old statistic.
  std::fill(a.W.data(), a.W.data() + a.W.size(), 0.0);

  if (a.marginality) {
    i8 dfsum = 0;
    for (i8 i = 1; i <= a.NF; ++i) dfsum += a.DF[i - 1];
    // The size tests come first because they guard the read of T(1, 1). The value -113 there marks
    // a table that was not formed; the overload below installs such a table when the fit kept
    // none.
    const bool formed = a.T.allocated() && a.T.rows() >= 2 && a.T.columns() >= 1 && a.T(1, 1) != -113;
    const i8 NTP = formed ? a.T(2, 1) : 0;
    // No numerator df at all, or a position count outside 1 .. NFACT, ends the step without error:
    // the flag is false and W stays zero.
    if (dfsum == 0 || !formed || NTP < 1 || NTP > a.NFACT) {
      success_flag = false;
      return;
    }
    if (a.output_to_file) W7KAOVCALC_DETAILS_HEADER(a.unit, a.T, NTP, a.order, a.names);
    success_flag = true;
  }

  // S is the length of a packed lower triangle: n = 4 gives 10. NC counts the parameters that
  // follow the NF fixed terms in GAMMAS.
  const i8 n = a.n, S = n * (n + 1) / 2, NC = a.NGAMMA - a.NF;
  const wp* theta = a.theta != nullptr ? a.theta : a.GAMMAS.data() + a.NF;
  if (a.KENWRD == 6)
    CLEAR_ZERO_VALUE_ROWS(a.zero_marks, a.DOTD.column(0), S, std::min({NC + 1, a.NV, a.DOTD.columns() - 1}), n);
  // This changes P in place and has to precede the F statistics, which are computed from the
  // matrix and its first column together.
  SET_PACKED_FIRST_COLUMN(a.P, n, a.sigma2, a.solutions);

  // r' plays the part of the scale when the parameters are ratios to it.
  const i8 rprime = a.r >= 1 && a.GAMMAS(a.r) == 1.0 && a.NSECT <= 1 && a.NTRT <= 1 ? a.r : 0;
  // With NF = 3 and r' = 5 the position among the variance parameters is 2; with r' = 0 it is -3,
  // so a value of 0 or less stands for none.
  const i8 wpos = rprime - a.NF;

  // Incremental F statistics.
  std::vector<wp> Padj;
  if (a.KENADJ < 1) {
    // Sums of squares are divided by sigma2 only in this case; otherwise the divisor is 1. For SS
    // = 24, DF = 3 and sigma2 = 2 the F is 4. A term with DF = 0 gets F = 0, which avoids the
    // division.
    const bool ratio = a.NSECT + a.NTRT < 3 && !(a.r >= 1 && a.codes[a.r - 1] == 4);
    const wp s = ratio ? a.sigma2 : 1.0;
    for (i8 i = 1; i <= a.NF; ++i)
      a.W(i, 2) = a.DF[i - 1] > 0 ? a.SS[i - 1] / static_cast<wp>(a.DF[i - 1]) / s : 0.0;
  } else {
    if (!try_allocate_elements(Padj, S)) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = S});
      return;
    }
    // The adjusted matrix comes from the derivative stack when the caller made one, and otherwise
    // from AXX, which the caller must then have set up.
    if (a.KENWRD == 6) {
      W7KKPA(eh, {.X = a.DOTD.column(0), .D = a.DOTD.column(1), .L = S, .b = NC + 1, .theta = theta, .A = a.P,
                  .PhiA = Padj.data(), .n = n, .W = a.ainv, .s = a.sigma2, .w = wpos});
      if (eh.terminate) {
        success_flag = false;
        return;
      }
      success_flag = true;
    } else {
      if (!a.AXX.allocated()) {
        EHT_ADD_MESSAGE(eh, {.message = "expected AXX to be setup prior to calling W7KAOVCALC",
                             .etype = ETYPE_INTERNAL});
        return;
      }
      // The same as P + 4 (AXX - P): the change from P to AXX is taken four times. With P = 1.0
      // and AXX = 1.1 the result is 1.4.
      for (i8 k = 0; k < S; ++k) Padj[static_cast<std::size_t>(k)] = 4.0 * a.AXX.data()[k] - 3.0 * a.P[k];
    }
    // The first column of the adjusted matrix is written afresh, because the loop above has mixed
    // it along with the rest.
    SET_PACKED_FIRST_COLUMN(Padj.data(), n, a.sigma2, a.solutions);
    W7KKAI(eh, Padj.data(), S, n, a.W.column(2), a.DF, a.size, a.NF);
    if (eh.terminate) return;
  }
  // The conditional tests use the same matrix as the incremental ones, so the two columns of W
  // stay comparable.
  const wp* tested = a.KENADJ < 1 ? a.P : Padj.data();

  // Conditional F statistics.
  if (a.NCOND >= 1) {
    const W7KAOVCALC_CONDITIONAL& c = a.conditional;
    // Empty arrays that take the place of absent optional ones; they are named locals so that they
    // outlive the call that refers to them.
    fvector<i8> no_codes, no_lists;
    W7KFCON(eh, {.detail = c.detail, .df = a.DF, .rowlimit = a.eqn_bound, .n = n, .nterms = a.NF,
                 .term_id = a.order, .size = a.size, .work_count = c.work_count, .structure = c.structure,
                 .id_size = c.id_size, .names = a.names, .component_code = c.component_code,
                 .model_code = c.model_code != nullptr ? *c.model_code : no_codes, .N = a.T, .L = S,
                 .Fcon = a.W.column(1), .fown_present = c.fown_present,
                 .lists = c.lists != nullptr ? *c.lists : no_lists, .A = tested, .unit = a.unit,
                 .kenwrd = a.KENWRD});
    if (eh.terminate) return;
  }

  // Denominator degrees of freedom.
  if (a.KENWRD == 6 && a.AIOPT.size() >= 42 && a.AIOPT[41] < 0) {
    a.KENWRD = 0;
    EHT_ADD_MESSAGE(eh, {.message = "insufficient workspace to calculate Denominator DF", .etype = ETYPE_NOTICE});
    return;
  }
  if (a.NV > 100) {
    a.KENWRD = 0;
    EHT_ADD_MESSAGE(eh, {.message = "too many components to calculate Denominator DF", .etype = ETYPE_NOTICE});
    return;
  }
  // Other codes end here with their F statistics; only 6 and 1 have a stack to work from.
  if (a.KENWRD != 6 && a.KENWRD != 1) return;

  // Gathers the arguments shared by the calls, which differ in the mode and in the derivative
  // stack. The method is read from KENWRD at the time of the call.
  auto dendf = [&](i8 mode, const wp* D) {
    W7KKWD(eh, {.store = a.store, .D = D, .L = S, .b = NC + 1, .theta = theta, .R = a.W, .mode = mode, .A = a.P,
                .df = a.DF, .nu = a.resid_df, .rows = a.NFACT, .m = a.NF, .row_code = a.status,
                .stratum_code = a.current_code, .name_index = a.order, .size = a.size, .last_swept = a.eqn_bound,
                .n = n, .W = a.ainv, .f = a.NV, .s = a.sigma2, .names = a.names, .method = a.KENWRD,
                .zero_rule = a.zero_rule, .result = a.kwd_result, .w = wpos, .pattern = &a.T, .delta = DENDF_STEP});
  };

  if (a.KENWRD == 6) {
    dendf(2, a.DOTD.column(1));
    // KENWRD is tested again because the first call may have given up on denominator df and set it
    // to 0.
    if (eh.terminate || a.KENWRD == 0 || a.NCOND < 1) return;
    dendf(1, a.DOTD.column(1));
    return;
  }

  // Numerical derivatives: one pass per eligible component, one at the fit.
  auto aiopt = [&a](i8 k) -> i8& { return a.AIOPT[static_cast<std::size_t>(k - 1)]; };
  // These settings go into the caller's option vector, which the pass functions read as well, so
  // they must be made before the first pass.
  aiopt(1) = 0;
  aiopt(3) = std::abs(aiopt(3));
  aiopt(5) = 1;
  aiopt(20) = 0;
  std::vector<wp> cells;
  // One column of length S per variance parameter and a last one for the pass at the fit: NC = 3
  // needs 4 columns.
  if (!try_allocate_elements(cells, S * (NC + 1))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = S * (NC + 1)});
    return;
  }
  a.DOTD.adopt(std::move(cells), S, NC + 1, 1, 1);
  // Column c must belong to the parameter moved at the time. A false result means a terminating
  // error, and the caller of this lambda has to return at once.
  auto run_pass = [&](i8 c) {
    a.IFAULT = a.pass(eh, a.DOTD.column(c));
    success_flag = !eh.terminate;
    return success_flag;
  };
  // The scale parameter r' is not perturbed: its pass would be the pass at
  // the fit, the same equations absorbed the same way, so its column is
  // taken from that pass instead of being absorbed twice.  Not while the
  // absorption perturbs its pivots from a random stream, which differs from
  // one pass to the next.
  const bool same_as_fit = aiopt(13) <= 0 && aiopt(35) <= 0;
  i8 scale_column = 0;
  std::vector<W7KAOVCALC_MOVED> moved;
  for (i8 k = a.NF + 1; k <= a.NGAMMA; ++k) {
    const i8 c = k - a.NF;
    const wp g = a.GAMMAS(k);
    // Parameters numbered up to NFACT take part only with a value that is neither 0 nor missing;
    // those beyond NFACT pass whatever their value.
    const bool value_ok = k > a.NFACT || (g != 0.0 && g != MISSING);
    const i8 code = a.codes[k - 1];
    const bool code_ok = code < 4 && code != 2;
    if (!value_ok || !code_ok) {
      // An unusable value gives a zero column, an excluded code a mark in the first cell. When
      // both hold, the order matters: filling afterwards would wipe out the mark.
      if (!value_ok) std::fill(a.DOTD.column(c), a.DOTD.column(c) + S, 0.0);
      if (!code_ok) a.DOTD(1, c) = MISSING;
      continue;
    }
    if (k == rprime && same_as_fit) {
      scale_column = c;
      continue;
    }
    // A parameter of 0.5 is evaluated at 0.50005. The scale parameter reaches this line when its
    // pass may differ from the pass at the fit, and then keeps its own value.
    moved.push_back({.parameter = k, .value = k != rprime ? g * 1.0001 : g, .column = a.DOTD.column(c)});
  }
  // The first passes several at once where the binding can, the others (and
  // any it leaves) one by one.
  const std::size_t count = moved.size();
  std::size_t made = 0;
  if (a.passes && count >= 1) {
    moved.push_back({.column = a.DOTD.column(NC + 1), .at_fit = true});
    // The result counts requests finished from the front of the list. A negative result is treated
    // as none, which sends them all through the loop below.
    made = static_cast<std::size_t>(std::max<i8>(a.passes(eh, moved), 0));
    if (made > 0) {
      success_flag = true;
      a.IFAULT = 0;
    }
  }
  // With three moved parameters and made = 2, this runs the third and leaves the fit to the step
  // after it; made = 4 means the fit is done too.
  for (std::size_t j = made; j < count; ++j) {
    const i8 k = moved[j].parameter;
    // Both fields are set before the parameter is changed, so that a return from a failed pass
    // still restores it.
    exit_.perturbed = k;
    exit_.saved = a.GAMMAS(k);
    a.GAMMAS(k) = moved[j].value;
    if (!run_pass(k - a.NF)) return;
    a.GAMMAS(k) = exit_.saved;
    exit_.perturbed = 0;
    // A fault code from a moved pass must not be taken for the outcome of the fit.
    a.IFAULT = 0;
  }
  // Option 5 is 1 during the single moved passes and 0 for the pass at the fit.
  aiopt(5) = 0;
  if (made <= count && !run_pass(NC + 1)) return;
  // The scale column can be copied only now, since the last column is filled by the pass at the
  // fit, and it must be in place before the derivatives are used.
  if (scale_column > 0) std::copy(a.DOTD.column(NC + 1), a.DOTD.column(NC + 1) + S, a.DOTD.column(scale_column));
  // One mode is evaluated here, the conditional one when conditional tests were made, whereas
  // KENWRD 6 evaluates both.
  dendf(a.NCOND >= 1 ? 1 : 2, a.DOTD.column(1));
}

// Collects the inputs from the fit state and calls the overload above. The local vectors are
// handed over as bare pointers, so they must stay alive and unresized until that call returns.
void W7KAOVCALC(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  AIWORK_REPORT_INPUTS& r = f.REPORT;
  {
    MIV_ROUTINE(eh, "W7KAOVCALC");
    // The first absent input in this chain is the one named in the error. The inverse must hold
    // the whole packed triangle, so NEQD = 4 needs at least 10 elements; the term records are
    // required only for conditional tests.
    const char* missing = r.FACTOR == nullptr ? "term tables of the model"
                          : !r.DENSE_INVERSE.allocated() || r.DENSE_INVERSE.size() < f.NEQD * (f.NEQD + 1) / 2
                              ? "inverse coefficient matrix"
                          : !r.SOLN.allocated() || !r.EQUATION_VARIANCES.allocated() ? "solutions with their variances"
                          : !r.NUMERATOR_DF.allocated() || !r.INCREMENTAL_SS.allocated()
                              ? "numerator degrees of freedom and incremental sums of squares"
                          : r.NCOND >= 1 && (r.INTER == nullptr || r.FLEVEL == nullptr || !r.SINGLE_FACTOR.allocated())
                              ? "record of the terms for the conditional tests"
                              : nullptr;
    if (missing != nullptr) {
      EHT_ADD_MESSAGE(eh, {.message = std::string("the Wald tests (W7KAOVCALC) are not connected to the fit in this "
                                                  "build: the fit keeps no ") + missing,
                           .ecode = ehc_not_implemented,
                           .terminate = true});
      return;
    }
  }
  const i8 nfact = f.NFACT, nf = st.fixed_terms;
  const std::vector<i8> df = REPORT_FULL_LENGTH(r.NUMERATOR_DF, nf),
                        sizes = REPORT_FULL_LENGTH(r.TESTED_SIZES.allocated() ? r.TESTED_SIZES : f.RLEVEL, nf),
                        order = REPORT_FULL_LENGTH(r.WALD_ORDER.allocated() ? r.WALD_ORDER : f.FACTOR_CODES, nfact),
                        status = REPORT_FULL_LENGTH(f.EQUATIONS != nullptr ? f.EQUATIONS->term_status : fvector<i8>(),
                                                    nfact);
  // At least one element is kept so that the pointer passed on is usable without fixed terms.
  // Terms beyond the stored sums of squares keep 0.
  std::vector<wp> ss(static_cast<std::size_t>(std::max<i8>(nf, 1)), 0.0);
  for (i8 k = 1; k <= std::min(nf, r.INCREMENTAL_SS.size()); ++k)
    ss[static_cast<std::size_t>(k - 1)] = r.INCREMENTAL_SS(r.INCREMENTAL_SS.lbound() + k - 1);
  std::vector<std::string> names;
  for (i8 k = 1; k <= r.FACTOR->size(); ++k) names.push_back(trim((*r.FACTOR)(k)));
  // This placeholder makes the marginality check above report an unformed table instead of reading
  // outside one.
  if (!r.MARGINALITY_TABLE.allocated() || r.MARGINALITY_TABLE.rows() < 2)
    r.MARGINALITY_TABLE = fmatrix<i8>(std::vector<i8>{-113, 0}, 2, 1);
  REALLOCATE_REAL_WP_2D(eh, r.WALD, {.new_rows = std::max<i8>(nfact, 1), .new_columns = 4, .fill = 0.0});
  if (eh.terminate) return;
  // The conditional tests read each term's make-up from the model's term
  // table: a term read from data fields of its own is one elementary factor,
  // known by its first data field; any other term is walked through its
  // INTER entries (an interaction of INTER(1) and INTER(2), the mean's kind
  // -8 a component of its own).
  std::vector<TERM_STRUCTURE_RECORD> structure;
  std::vector<i8> id_size, component_code;
  if (r.NCOND >= 1) {
    const i8 ids = r.FACTOR->size();
    structure.resize(static_cast<std::size_t>(std::max<i8>(ids, 1)));
    id_size.assign(structure.size(), 0);
    // Terms without a stored code keep -1, and those outside the other tables keep a size of 0 and
    // a default structure record.
    component_code.assign(structure.size(), -1);
    for (i8 k = 1; k <= ids; ++k) {
      const std::size_t i = static_cast<std::size_t>(k - 1);
      if (k <= r.INTER->columns() && r.INTER->rows() >= 3)
        structure[i] = {.code = (*r.INTER)(1, k), .second = (*r.INTER)(2, k), .factor = (*r.INTER)(3, k)};
      if (k <= r.FLEVEL->size()) id_size[i] = (*r.FLEVEL)(r.FLEVEL->lbound() + k - 1);
      if (k <= r.SINGLE_FACTOR.size()) component_code[i] = r.SINGLE_FACTOR(r.SINGLE_FACTOR.lbound() + k - 1);
    }
  }
  // The tests address the inverse AI matrix by parameter number (parameter
  // e is GAMMAS(nf + e)); the update keeps it by AI position, which skips
  // parameters held fixed or dropped.  Those get no row: they take no part.
  const i8 nc = std::max<i8>(f.NGAMMA - nf, 0);
  std::vector<wp> parameter_variance(static_cast<std::size_t>(std::max<i8>(nc * (nc + 1) / 2, 1)), 0.0);
  // The parameters as the tests see them: one out of the AI matrix takes no
  // part (the derivative stack has a column per AI position only).
  std::vector<wp> tested(static_cast<std::size_t>(std::max<i8>(nc, 1)), 0.0);
  {
    // Turns a parameter number into its row of the AI matrix, with 0 for one that has no row or
    // whose stored position lies outside 1 .. AI_ORDER.
    const auto position = [&](i8 e) -> i8 {
      const i8 g = nf + e;
      if (!r.AI_POSITIONS.allocated() || g < 1 || g > r.AI_POSITIONS.size()) return 0;
      const i8 k = r.AI_POSITIONS(r.AI_POSITIONS.lbound() + g - 1);
      return k >= 1 && k <= r.AI_ORDER ? k : 0;
    };
    // The indices may come in either order: (2, 3) and (3, 2) both give 5. This matters because AI
    // positions need not rise with the parameter number.
    const auto packed = [](i8 i, i8 j) { return i >= j ? i * (i - 1) / 2 + j : j * (j - 1) / 2 + i; };
    for (i8 e = 1; e <= nc; ++e) {
      const i8 pe = position(e);
      tested[static_cast<std::size_t>(e - 1)] = pe == 0 ? MISSING : f.GAMMAS(nf + e);
      if (pe == 0) continue;
      // If parameters 1, 2, 3 have AI positions 1, 0, 2, element (3, 1) at packed place 4 is taken
      // from (2, 1) at place 2, and row 2 stays zero.
      for (i8 e2 = 1; e2 <= e; ++e2) {
        const i8 pe2 = position(e2);
        if (pe2 != 0 && r.AI_VARIANCE.allocated() && packed(pe, pe2) <= r.AI_VARIANCE.size())
          parameter_variance[static_cast<std::size_t>(packed(e, e2) - 1)] =
              r.AI_VARIANCE(r.AI_VARIANCE.lbound() + packed(pe, pe2) - 1);
      }
    }
  }
  // The working copy is shared by reference with the two pass functions, which is how they see the
  // option changes made between passes.
  std::vector<i8> aiopt(f.AIOPT.w.begin(), f.AIOPT.w.end());
  // Without a section the result is 0, which the tests read as no residual parameter.
  const i8 residual = f.NSECT >= 1 && f.NRSECT.columns() >= 1 ? f.NRSECT(2, 1) : 0;
  W7KAOVCALC(eh, {.KENWRD = f.DDF, .KENADJ = f.KADJ, .NCOND = r.NCOND, .DOTD = r.DOTD, .AXX = r.AXX, .W = r.WALD,
                  .NF = nf, .NFACT = nfact, .NGAMMA = f.NGAMMA, .NV = nc, .DF = df.data(), .SS = ss.data(),
                  .GAMMAS = f.GAMMAS, .codes = f.CONSTRAINT_CODES.data(), .r = residual, .NSECT = f.NSECT,
                  .NTRT = f.NTRT, .sigma2 = f.SIGMA2, .resid_df = f.DF, .eqn_bound = f.NEQD, .status = status.data(),
                  .current_code = f.EQUATIONS != nullptr ? f.EQUATIONS->active_status : 0, .store = st.cx.store,
                  .P = r.DENSE_INVERSE.data(), .n = f.NEQD, .solutions = &r.SOLN(r.SOLN.rlbound(), r.SOLN.clbound()),
                  .zero_marks = r.EQUATION_VARIANCES.data(), .ainv = parameter_variance.data(), .theta = tested.data(), .zero_rule = 0,
                  .size = sizes.data(), .AIOPT = aiopt, .T = r.MARGINALITY_TABLE, .order = order.data(),
                  .names = names.data(), .marginality = st.wald_switch, .output_to_file = st.cx.ct.OUTPUT_TO_FILE,
                  .unit = st.wald_unit, .conditional = {.detail = st.cx.ct.OUTPUT_TO_FILE && st.wald_unit != -1,
                                                                     .work_count = nfact,
                                                                     .structure = structure.data(),
                                                                     .id_size = id_size.data(),
                                                                     .component_code = component_code.data(),
                                                                     .model_code = &r.MARGINALITY,
                                                                     .fown_present = r.FOWN_PRESENT,
                                                                     .lists = &r.FOWN_LISTS}, .kwd_result = r.DENDF,
                  .IFAULT = f.IFAULT,
                  .pass = [&st, &aiopt](ERROR_HANDLER& e, wp* column) -> i8 {
                    const i8 n = st.fit.NEQD;
                    return W7KITR_WALD_PASS(e, st, aiopt, column, n * (n + 1) / 2);
                  },
                  .passes = [&st, &aiopt](ERROR_HANDLER& e, std::span<const W7KAOVCALC_MOVED> moved) -> i8 {
                    std::vector<W7KITR_WALD_PERTURBATION> passes;
                    passes.reserve(moved.size());
                    // The requests keep their order, because the number of passes made is taken as
                    // a count from the front.
                    for (const W7KAOVCALC_MOVED& m : moved)
                      passes.push_back(
                          {.parameter = m.parameter, .value = m.value, .column = m.column, .at_fit = m.at_fit});
                    const i8 n = st.fit.NEQD;
                    return W7KITR_WALD_PASSES(e, st, aiopt, passes, n * (n + 1) / 2);
                  }});
  // Done whether or not the tests ended in an error, so whatever the passes set up is closed on
  // both paths.
  W7KITR_WALD_PASSES_DONE(st);
  for (i8 k = 1; k <= AIWORK_AIOPT_SIZE; ++k) f.AIOPT(k) = aiopt[static_cast<std::size_t>(k - 1)];
  // Read after the call, because the tests may have set the code to 0 on giving up denominator df.
  r.KENWRD = f.DDF;
  if (!eh.terminate) KEEP_TERM_STRATUM_TABLE(eh, r, KWD_TERMS_TAKING_PART(nf, sizes.data(), f.NEQD), nfact);
}

// Copies selected cells of WALD into a table of its own: column 4 for terms 1 .. f, columns 3 and
// 4 of row f + 1, and columns 1 and 2 for rows f + 1 .. e. All other cells stay 0.
void KEEP_TERM_STRATUM_TABLE(ERROR_HANDLER& eh, AIWORK_REPORT_INPUTS& r, i8 f, i8 e) {
  r.TERM_STRATUM_TABLE.release();
  r.STRATUM_TERMS = f;
  r.STRATUM_LAST = e;
  // Row f + 1 is written even when e is not above f, so f = 3 and e = 3 need 4 rows, while e = 6
  // needs 6.
  const i8 rows = std::max(f + 1, e);
  REALLOCATE_REAL_WP_2D(eh, r.TERM_STRATUM_TABLE, {.new_rows = rows, .new_columns = 4, .fill = 0.0});
  if (eh.terminate) return;
  const fmatrix<wp>& W = r.WALD;
  // Cells beyond the stored matrix read as 0; with f equal to its row count, row f + 1 is such a
  // case.
  auto wald = [&W](i8 row, i8 c) { return row <= W.rows() && c <= W.columns() ? W(row, c) : 0.0; };
  fmatrix<wp>& G = r.TERM_STRATUM_TABLE;
  for (i8 j = 1; j <= f; ++j) G(j, 4) = wald(j, 4);
  G(f + 1, 3) = wald(f + 1, 3);
  G(f + 1, 4) = wald(f + 1, 4);
  for (i8 row = f + 1; row <= e; ++row) {
    G(row, 1) = wald(row, 1);
    G(row, 2) = wald(row, 2);
  }
}

}  // namespace miv
