// One pass of the average-information REML iteration: the set-up, the steps
// of the pass (run again from the start after a Lagrangian restart or a
// pull-back of the parameters) and the common exit.
// One pass of the AI REML iteration: W7KITR, W7KITR_AIOPT, W7KITR_PERTURB_LO, W7KITR_PERTURB_HI
#include "engine/pass/reml_iteration.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/base/processor_load.hpp"
#include "core/fileio/units.hpp"
#include "engine/equations/equation_list.hpp"
#include "engine/equations/equation_contributions.hpp"
#include "engine/equations/linked_row_lists.hpp"
#include "engine/equations/sparse_row_product.hpp"
#include "engine/pass/pass_steps.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {

namespace {

NUMBERED_WORDS<i8, W7KITR_AIOPT_SIZE> g_aiopt{};
i8 g_perturb_lo = 0;
i8 g_perturb_hi = 0;

constexpr std::string_view GROUP = "W7KITR";
constexpr wp ITSTAT7_CAP = static_cast<wp>(0.98F);
constexpr wp PULL_KEEP = static_cast<wp>(0.9F);
constexpr wp PULL_MOVE = static_cast<wp>(0.1F);
// Pull-backs admitted in one call: while the count of this call stays below
// this bound (so at most two).
constexpr wp PULL_BACK_BOUND = 1.5;

void note(ERROR_HANDLER& eh, std::string text, i8 etype) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = etype, .terminate = false});
}

void fail(ERROR_HANDLER& eh, std::string text, i8 etype) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = etype, .terminate = true});
}

// Runs a step through the table when a test gave one, else the library's own.
void run(ERROR_HANDLER& eh, W7KITR_PASS& p, const W7KITR_STEPS* steps, W7KITR_STEP W7KITR_STEPS::*member,
         void (*own)(ERROR_HANDLER&, W7KITR_PASS&), std::string_view timer = {}) {
  TIMING_STORE* t = p.a.timers;
  if (t != nullptr && !timer.empty()) TST_START(*t, timer, GROUP);
  if (steps != nullptr && (steps->*member)) {
    (steps->*member)(eh, p);
  } else {
    own(eh, p);
  }
  if (t != nullptr && !timer.empty()) TST_STOP(*t, timer, GROUP);
}

void set_fail(W7KITR_ARGS& a, i8 code) {
  if (a.IFAIL == 0) a.IFAIL = code;
}

void grow(ERROR_HANDLER& eh, W7KITR_ARGS& a, fvector<LINKED_ROW_NODE>& nodes, i8 keep, i8& capacity, i8 size) {
  if (a.timers != nullptr) TST_START(*a.timers, "GROWLL", GROUP);
  GROWLL(eh, nodes, keep, capacity, size);
  if (a.timers != nullptr) TST_STOP(*a.timers, "GROWLL", GROUP);
}

void clear_heads(fvector<LINKED_ROW_NODE>& nodes, i8 count) {
  for (i8 r = 1; r <= std::min(count, nodes.size()); ++r) nodes(r) = {};
}

bool scale_fixed(const W7KITR_PASS& p) {
  return p.scale >= 1 && p.scale <= p.a.NGAMMA && p.a.CONSTRAINT(p.scale) == 4;
}

// The packed AI element (i, j).
wp& ai(W7KITR_ARGS& a, i8 i, i8 j) {
  if (j > i) std::swap(i, j);
  return a.AI(i * (i - 1) / 2 + j);
}

// The direct path forms the working variables of the scale parameter
// alone: it serves residuals without parameters of their own (the identity
// and known matrices).  A residual structure with parameters (correlations,
// variances) needs their working variables, which only the linked-list path
// forms.
bool direct_section(const W7KITR_PASS& p, i8 s) {
  const W7KITR_ARGS& a = p.a;
  const i8 row = a.NRSECT(3, s);
  const i8 kind = (row >= 1 && row <= a.NSTRUC) ? a.STRUC(3, row) : 0;
  return a.NSPAT == 1 && p.opt[63 - 1] == 0 && kind <= 0;
}

// Step 40 for one section.  False: the pass ends (failure code or terminate).
bool section_working_variables(ERROR_HANDLER& eh, W7KITR_PASS& p, const W7KITR_STEPS* steps) {
  W7KITR_ARGS& a = p.a;
  W7KITR_LISTS& L = *a.lists;
  const i8 s = p.section;
  const i8 count = a.NRSECT(1, s);
  const i8 r = a.NRSECT(2, s);
  const i8 row = a.NRSECT(3, s);
  const i8 r_pos = (r >= 1 && r <= a.NGAMMA) ? p.plist(1, r) : 0;
  if (L.values_capacity < 2 * a.N) {
    grow(eh, a, L.values, 0, L.values_capacity, 2 * a.N);
    if (eh.terminate) return false;
  }
  const i8 kind = (row >= 1 && row <= a.NSTRUC) ? a.STRUC(3, row) : 0;
  const bool direct = direct_section(p, s);
  wp factor = 0.0;
  if (r >= 1 && r <= a.NGAMMA && a.GAMMAS(r) != 0.0) factor = 1.0 / a.GAMMAS(r);
  // A known diagonal residual matrix weights each value by its element
  // (counted from the section's first value).
  const AINV_MTX* diagonal = nullptr;
  i8 diagonal_offset = 0;
  if (direct && kind < 0 && a.known != nullptr) {
    i8 target = 0;
    if (AMTXS_RESOLVE_ID(*a.known, -kind, target, &diagonal_offset) > 0) {
      if (a.known->entry(target).storage == 6) {
        fail(eh, "unknown value of 6 for matrix type", ETYPE_INTERNAL);
        return false;
      }
      if (a.known->entry(target).storage == storage_diagonal) diagonal = &a.known->entry(target);
    }
  }
  const bool not_scale = r != p.scale;
  // The residual of data value i: y - x'b.
  auto residual = [&](i8 i, wp y) {
    const i8 k = a.row_first.allocated() && i <= a.row_first.ubound() ? a.row_first(i) : 0;
    const wp e = k > 0 ? y - SPARSE_ROW_PRODUCT(a.design_values, a.design_eqns, a.SOLUTIONS, a.NEQ, k) : y;
    if (a.RESIDUALS.allocated() && i <= a.RESIDUALS.ubound()) a.RESIDUALS(i) = e;
    return e;
  };
  // A single-trait residual takes a missing response into the equations as
  // a value of 0 held by its own fixed effect (mv), since its structure
  // keeps the record in place; its residual enters the working variables of
  // the structure's parameters like any other.  Several traits leave the
  // missing values out of the equations, and so out of here.
  const bool missing_as_value = a.NTRT <= 1;
  auto value_of = [&](i8 i) {
    const wp y = a.data(a.position(i));
    return missing_as_value && y == W7KITR_MISSING ? 0.0 : y;
  };

  if (direct) {
    REALLOCATE_REAL_WP_1D(eh, p.wv, {.new_size = std::max<i8>(a.n, 1), .fill = 0.0});
    if (eh.terminate) return false;
    for (i8 i = p.section_first + 1; i <= p.section_first + count; ++i) {
      const wp y = value_of(i);
      if (y == W7KITR_MISSING) continue;
      const wp e = residual(i, y);
      std::fill(p.wv.span().begin(), p.wv.span().end(), 0.0);
      if (p.scale_pos >= 1) p.wv(p.scale_pos) = y;
      if (not_scale && r_pos >= 1) p.wv(r_pos) = e * factor;
      p.value = i;
      p.value_weight = factor;
      if (diagonal != nullptr) {
        const i8 k = diagonal->AINV.lbound() + diagonal_offset + i - p.section_first - 1;
        p.value_weight *= k <= diagonal->AINV.ubound() ? diagonal->AINV(k) : 0.0;
      }
      run(eh, p, steps, &W7KITR_STEPS::value_wv, W7KWV1);
      if (eh.terminate) return false;
    }
  } else {
    // Blocks of data values: identity residuals of one structure are
    // completed every 1000 - (1000 mod k) values, others per section.
    i8 block = count;
    if (a.NSPAT == 1 && kind == 0 && row >= 1 && a.STRUC(1, row) > 0) {
      const i8 k = std::max<i8>(count / a.STRUC(1, row), 1);
      block = std::max<i8>(1000 - 1000 % k, 1);
    }
    const bool dump = p.opt[52 - 1] == 1 && p.opt[63 - 1] > 0;
    const i8 section_end = p.section_first + count;
    // The row of data value i is headed by node i; a block's rows are
    // first + 1 ... first + its values, the nodes after them its entries (at
    // most one per working variable and value), and the completion of the
    // block needs room for n more.  A list that lacks room grows and the
    // pass goes on: its cells are reached by their numbers, which growth
    // keeps.
    const i8 need = std::max<i8>(a.n, 1);
    auto make_room = [&](i8 size) {
      if (L.values_capacity >= size) return true;
      grow(eh, a, L.values, L.values_used, L.values_capacity, std::max(size, 2 * L.values_capacity));
      return !eh.terminate;
    };
    auto start_block = [&](i8 first) {
      p.block_first = first;
      p.block_count = 0;
      const i8 last = first + std::min(block, section_end - first);
      if (!make_room(last + need)) return false;
      for (i8 r = first + 1; r <= last; ++r) L.values(r) = {};
      L.values_used = last;
      return true;
    };
    auto complete = [&]() {
      run(eh, p, steps, &W7KITR_STEPS::block_wv, W7KWVR_PASS, "W7KWVR");
      if (eh.terminate) return false;
      if (dump) {
        run(eh, p, steps, &W7KITR_STEPS::dump, AIDWVR_PASS);
        if (eh.terminate) return false;
      }
      run(eh, p, steps, &W7KITR_STEPS::complete_wv, W7KWVX, "W7KWVX");
      return !eh.terminate;
    };
    if (!start_block(p.section_first)) return false;
    for (i8 i = p.section_first + 1; i <= p.section_first + count; ++i) {
      const wp y = value_of(i);
      if (y != W7KITR_MISSING) {
        const wp e = residual(i, y);
        const i8 head = i;
        if (!make_room(L.values_used + 2 * need)) return false;
        i8 hint = 0;
        if (a.timers != nullptr) TST_START(*a.timers, "W7KWVS", GROUP);
        if (p.scale_pos >= 1) LINKED_ROW_ADD(L.values, L.values_used, hint, head, p.scale_pos, y);
        if (not_scale && r_pos >= 1) LINKED_ROW_ADD(L.values, L.values_used, hint, head, r_pos, e * factor);
        if (a.timers != nullptr) TST_STOP(*a.timers, "W7KWVS", GROUP);
        // The G part: the G rows of the value's design equations, weighted
        // by its design entries.
        if (a.timers != nullptr) TST_START(*a.timers, "W7KWVZ", GROUP);
        const i8 k = a.row_first.allocated() && i <= a.row_first.ubound() ? a.row_first(i) : 0;
        if (k > 0 && L.g.allocated()) {
          LINKED_ROW_ADD_SCALED(L.values, head, hint, L.values_used, a.design_values, a.design_eqns, L.g, k + 1);
        }
        if (a.timers != nullptr) TST_STOP(*a.timers, "W7KWVZ", GROUP);
      }
      p.block_count = i - p.block_first;
      if (p.block_count == block) {
        if (!make_room(L.values_used + need) || !complete() || !start_block(i)) return false;
      }
    }
    if (L.values_capacity < L.values_used || L.ai_capacity < L.ai_required) {
      set_fail(a, W7KITR_FAIL_SECTION_LISTS);
      return false;
    }
    if (p.opt[5 - 1] != 2 && p.block_count > 0) {
      if (!make_room(L.values_used + need) || !complete()) return false;
    }
    return true;
  }
  if (L.values_capacity < L.values_used || L.ai_capacity < L.ai_required) {
    set_fail(a, W7KITR_FAIL_SECTION_LISTS);
    return false;
  }
  return true;
}

// The parameters the residual sections' share of the equations reads when
// it may be kept (see W7KITR_SECTIONS_KEPT): the first, the section's scale
// and the parameters of its structure, with the structure's own column.
std::vector<wp> sections_read(const W7KITR_ARGS& a) {
  std::vector<wp> v{a.GAMMAS(1)};
  const i8 r = a.NRSECT(2, 1), s = a.NRSECT(3, 1);
  v.push_back(r >= 1 && r <= a.NGAMMA ? a.GAMMAS(r) : 0.0);
  if (s >= 1 && s <= a.STRUC.columns()) {
    for (i8 k = 1; k <= a.STRUC.rows(); ++k) v.push_back(static_cast<wp>(a.STRUC(k, s)));
    for (i8 g = a.STRUC(4, s); g >= 1 && g < a.STRUC(4, s) + a.STRUC(2, s) && g <= a.NGAMMA; ++g)
      v.push_back(a.GAMMAS(g));
  }
  v.push_back(a.ITSTAT[8 - 1]);
  return v;
}

// A Wald tests' pass of a model whose residual share may be kept: one
// section, one trait, no spatial structures, weights, dropped terms, stand-in
// section step or ddf workspace.
bool sections_keepable(const W7KITR_PASS& p, const W7KITR_STEPS* steps) {
  const W7KITR_ARGS& a = p.a;
  return a.absorbed_block_only && a.NSECT == 1 && a.NTRT == 1 && a.NSPAT <= 1 && a.NECODE == 0 &&
         p.weights_id <= 0 && !p.dropped && !(p.opt[42 - 1] > 0 && p.ddf.allocated()) &&
         !(steps != nullptr && steps->section) && a.NRSECT.columns() >= 1;
}

// The kept share copied into the pass's rows and dense block; false (nothing
// changed) when none is kept at these parameters.
bool sections_restored(ERROR_HANDLER& eh, W7KITR_PASS& p) {
  W7KITR_ARGS& a = p.a;
  W7KITR_SECTIONS_KEPT& k = a.sections_kept;
  if (!k.valid || k.logl_before != a.LOGL || static_cast<i8>(k.XSMD.size()) != a.XSMD.size() ||
      k.read != sections_read(a))
    return false;
  if (p.rows.SIZE < k.LX) {
    p.rows.SPMT_RESERVE(eh, k.LX, {.more = false, .kind = sm_linked_list, .with_values = true});
    if (eh.terminate) return false;
  }
  for (i8 c = 1; c <= k.LX; ++c) {
    const std::size_t at = static_cast<std::size_t>(c - 1);
    p.rows.IX(1, c) = k.ix[2 * at];
    p.rows.IX(2, c) = k.ix[2 * at + 1];
    p.rows.X(c) = k.x[at];
  }
  p.rows.LX = k.LX;
  for (i8 i = 1; i <= a.XSMD.size(); ++i) a.XSMD(i) = k.XSMD[static_cast<std::size_t>(i - 1)];
  a.LOGL = k.logl_after;
  p.empty_rows = k.empty_rows;
  p.section = 1;
  p.section_first = a.NRSECT(1, 1);
  return true;
}

void keep_sections(W7KITR_PASS& p, wp logl_before) {
  W7KITR_ARGS& a = p.a;
  W7KITR_SECTIONS_KEPT& k = a.sections_kept;
  k = W7KITR_SECTIONS_KEPT{};
  const i8 n = p.rows.LX;
  if (!try_allocate_elements(k.ix, 2 * n) || !try_allocate_elements(k.x, n) ||
      !try_allocate_elements(k.XSMD, a.XSMD.size())) {
    k = W7KITR_SECTIONS_KEPT{};
    return;
  }
  for (i8 c = 1; c <= n; ++c) {
    const std::size_t at = static_cast<std::size_t>(c - 1);
    k.ix[2 * at] = p.rows.IX(1, c);
    k.ix[2 * at + 1] = p.rows.IX(2, c);
    k.x[at] = p.rows.X(c);
  }
  for (i8 i = 1; i <= a.XSMD.size(); ++i) k.XSMD[static_cast<std::size_t>(i - 1)] = a.XSMD(i);
  k.LX = n;
  k.read = sections_read(a);
  k.logl_before = logl_before;
  k.logl_after = a.LOGL;
  k.empty_rows = p.empty_rows;
  k.valid = true;
}

enum class PASS { DONE, RESTART };

// Steps 1 to 51 of one run through the pass.
PASS pass(ERROR_HANDLER& eh, W7KITR_PASS& p, const W7KITR_STEPS* steps) {
  W7KITR_ARGS& a = p.a;
  auto& opt = p.opt;
  auto clear_solutions = [&]() {
    if (a.SOLUTIONS.allocated()) std::fill(a.SOLUTIONS.span().begin(), a.SOLUTIONS.span().end(), 0.0);
  };

  // 1.
  p.scores.release();
  p.ddf.release();
  p.pattern_work.release();
  if (p.weights_id > 0 && a.known != nullptr) {
    AMTXS_RESET(*a.known, eh, AMTXS_BASE_ID(p.weights_id));
    p.weights_id = -1;
  }
  a.LOGL = 0.0;
  a.LOGDET_PART = 0.0;
  opt.fill(0);
  for (i8 k = 1; k <= std::min<i8>(p.NOPT, W7KITR_AIOPT_SIZE); ++k) opt[k - 1] = a.AIOPT[k - 1];
  g_perturb_lo = opt[13 - 1];
  g_perturb_hi = opt[35 - 1];
  a.IFAIL = 0;
  opt[31 - 1] = 2;
  // The threads of the pass: AIOPT(57), but none that other programs keep
  // busy (the BLAS follow the same count).
  p.threads = THREADS_FOR_LOAD(opt[57 - 1]);
  if (p.threads != omp_get_max_threads()) omp_set_num_threads(static_cast<int>(p.threads));

  // A pass restarted because the absorption moved equations behind their
  // partners keeps that order: the ordering step leaves it alone, and the
  // trivial order or a rebuilt list would undo the moves and meet the same
  // vanishing pivots again.
  std::vector<i8> moved;
  if (p.lagrangian > 0) {
    moved.reserve(static_cast<std::size_t>(a.NEQ));
    for (i8 k = 1; k <= a.NEQ; ++k) moved.push_back(a.equation_list(2, k));
  }

  // 2. Trivial order.
  if (opt[27 - 1] == 0 && a.NEQ < a.NEQD + 10) {
    for (i8 e = 1; e <= a.NEQ; ++e) a.equation_list(2, e) = e;
    opt[27 - 1] = a.NEQ;
  }
  for (i8 k = 1; k <= static_cast<i8>(moved.size()); ++k)
    a.equation_list(2, k) = moved[static_cast<std::size_t>(k - 1)];

  // 3. Scale parameter and parameter list.
  p.scale = W7KITR_SCALE_PARAMETER(a);
  a.n = W7KITR_PARAMETER_LIST(a, p.scale, p.plist);
  REALLOCATE_REAL_WP_1D(eh, a.AI, {.new_size = a.n * (a.n + 3) / 2, .fill = 0.0});
  if (eh.terminate) return PASS::DONE;

  // 4. The working-variable lists.
  W7KITR_LISTS& L = *a.lists;
  if (!L.ai.allocated()) {
    const i8 size = static_cast<i8>(std::sqrt(static_cast<wp>(a.n + 3)) * static_cast<wp>(std::min(a.NEQ, a.N)) * 3.0);
    GROWLL(eh, L.ai, 0, L.ai_capacity, size);
    if (eh.terminate) return PASS::DONE;
    GROWLL(eh, L.values, 0, L.values_capacity, size / 2);
    if (eh.terminate) return PASS::DONE;
  }
  L.g_capacity = std::min<i8>(L.g_capacity, 1000000000);

  // 5.
  if (a.ITSTAT[7 - 1] <= 0.0 || a.ITSTAT[7 - 1] > ITSTAT7_CAP) a.ITSTAT[7 - 1] = ITSTAT7_CAP;

  // 6. First-pass work arrays.
  if (a.ITER < 2) {
    BUILD_GROUP_INDEX_PAIRS(a.NFACT, a.RLEVEL, a.equation_list, a.VCODE);
    for (i8 k = 1; k <= static_cast<i8>(moved.size()); ++k)
      a.equation_list(2, k) = moved[static_cast<std::size_t>(k - 1)];
    a.NECODE = 0;
    if (a.data.allocated() && a.position.allocated()) {
      W7KEMV(eh, a.data.span(), a.position.span(), a.NTRT, a.pattern_table, a.NECODE, a.record_patterns, a.NSECT,
             a.NRSECT);
      if (eh.terminate) return PASS::DONE;
    }
  }

  // 7.
  REALLOCATE_REAL_WP_1D(eh, p.pattern_work, {.new_size = std::max<i8>(a.NECODE, 1), .fill = 0.0});
  if (eh.terminate) return PASS::DONE;

  // 8 to 10.
  W7KITR_WEIGHTS(eh, p);
  if (eh.terminate) return PASS::DONE;
  W7KITR_DDF_WORKSPACE(eh, p);
  if (eh.terminate) return PASS::DONE;
  opt[10 - 1] = 0;
  if (opt[69 - 1] > 0) W7KITR_RESIDUAL_FLOOR(eh, a);

  // 11. The structures at the current parameters.
  run(eh, p, steps, &W7KITR_STEPS::structures, W7KVSF_PASS, "W7KSSF");
  if (eh.terminate) return PASS::DONE;
  if (a.NEQD < 2) a.NEQD = 1;

  // 12.
  W7KITR_DROP_TERMS(eh, p);
  if (eh.terminate) return PASS::DONE;

  // 13.
  REALLOCATE_REAL_WP_1D(eh, a.XSMD, {.new_size = a.NEQD * (a.NEQD + 1) / 2, .fill = 0.0});
  if (eh.terminate) return PASS::DONE;
  if (a.sizes != nullptr) {
    a.sizes->SMTX_LX = std::max(a.sizes->SMTX_LX, a.NEQ - a.NEQD);
    p.rows = SPARSE_MTX_LLIST{};
    p.rows.SPMT_RESERVE(eh, a.sizes->SMTX_LX, {.kind = sm_linked_list, .with_values = true});
    if (eh.terminate) return PASS::DONE;
  }
  // Every sparse row starts as its head cell alone: column 1, no link yet.
  {
    const i8 heads = std::max<i8>(a.NEQ - a.NEQD, 0);
    if (p.rows.SIZE < heads) {
      p.rows.SPMT_RESERVE(eh, heads, {.more = false, .kind = sm_linked_list, .with_values = true});
      if (eh.terminate) return PASS::DONE;
    }
    for (i8 r = 1; r <= heads; ++r) {
      p.rows.IX(1, r) = 1;
      p.rows.IX(2, r) = -1;
      if (p.rows.X.allocated()) p.rows.X(r) = 0.0;
    }
    p.rows.LX = heads;
  }

  // 14.
  W7KITR_DENSE_BLOCK(eh, p);
  if (eh.terminate) return PASS::DONE;
  if (a.NSPAT >= 2) a.LOGL -= 2.0 * p.log_root_weights;

  // 15. The residual sections, in order (or, in a Wald tests' pass, their
  // share as an earlier such pass formed it).
  p.empty_rows = 0;
  p.section_first = 0;
  const bool keep = sections_keepable(p, steps);
  if (!(keep && sections_restored(eh, p))) {
    if (eh.terminate) return PASS::DONE;
    const wp logl_before = a.LOGL;
    for (i8 s = 1; s <= a.NSECT; ++s) {
      p.section = s;
      run(eh, p, steps, &W7KITR_STEPS::section, W7KXXS_PASS, "W7KXXS");
      if (eh.terminate) return PASS::DONE;
      p.section_first += a.NRSECT(1, s);
    }
    if (keep) {
      keep_sections(p, logl_before);
    } else {
      a.sections_kept = W7KITR_SECTIONS_KEPT{};
    }
  }

  // 16.
  if (a.XSMD(1) < 1e-10) note(eh, "There is no Variance: Job may fail.", ETYPE_NOTICE);
  p.scale_pos = (p.scale >= 1 && p.scale <= a.NGAMMA) ? p.plist(1, p.scale) : 0;

  // 17.
  if (opt[42 - 1] > 0 && p.ddf.allocated()) {
    const i8 m = static_cast<i8>(std::lround((std::sqrt(8.0 * static_cast<wp>(p.ddf.size()) + 1.0) - 1.0) / 2.0));
    SPARSE_ROWS_TO_PACKED(a.XSMD, p.rows, p.ddf, a.NEQD, std::min(m, a.NEQ));
  }

  // 18.
  p.genetic = false;
  run(eh, p, steps, &W7KITR_STEPS::random_terms, W7KXXG_PASS, "W7KXXG");
  if (eh.terminate) return PASS::DONE;

  // 19.
  if (std::isnan(a.XSMD(1))) {
    fail(eh, "no idea what this is supposed to be catching, xsmd(1) is NaN", ETYPE_INTERNAL);
    return PASS::DONE;
  }

  // 20. Iterative solution of the first pass.
  if (opt[5 - 1] >= 4 && a.ITER == 1) {
    run(eh, p, steps, &W7KITR_STEPS::solve, W7KSLV, "ITERATIVE_MME");
    if (eh.terminate) return PASS::DONE;
    std::fill(a.AI.span().begin(), a.AI.span().begin() + a.n * (a.n + 1) / 2, 0.0);
    for (i8 i = 1; i <= a.N && a.RESIDUALS.allocated() && i <= a.RESIDUALS.ubound(); ++i) {
      const wp y = a.data(a.position(i));
      if (y == W7KITR_MISSING) {
        a.RESIDUALS(i) = W7KITR_MISSING;
        continue;
      }
      const i8 k = a.row_first.allocated() && i <= a.row_first.ubound() ? a.row_first(i) : 0;
      a.RESIDUALS(i) = k > 0 ? y - SPARSE_ROW_PRODUCT(a.design_values, a.design_eqns, a.SOLUTIONS, a.NEQ, k) : y;
    }
    for (i8 i = 1; i <= a.NGAMMA; ++i) a.PREVIOUS(i) = a.GAMMAS(i);
    // The solutions of the iterative solver are the pass's result: they are
    // kept for the report (the other early exits clear them).
    return PASS::DONE;
  }

  // 21. The elimination order.
  run(eh, p, steps, &W7KITR_STEPS::reorder, REORDER_PASS, "REORDER_MATRIX");
  if (eh.terminate) return PASS::DONE;

  // 22.
  const bool many = a.NTRT + a.NSECT >= 3;
  if (many) {
    a.SIGMA2 = 1.0;
  } else if (scale_fixed(p)) {
    a.SIGMA2 = a.GAMMAS(p.scale);
  }

  // 23.
  if (a.ARG11.allocated() && a.ARG11.size() >= 1 && a.ARG11(1) == static_cast<wp>(g_perturb_lo) && g_perturb_lo > 0 &&
      a.ARG10.size() >= 2 * a.NEQ + 1) {
    for (i8 e = a.NEQD + 1; e <= a.NEQ + 1; ++e) a.ARG10(e) = a.ARG10(a.NEQ + e);
  }
  if (p.dropped && a.ARG10.allocated() && a.ARG10.size() >= 1) a.ARG10(1) = -1.0;

  // 24, 25. The absorption and its Lagrangian check; a pass whose
  // absorption is made later leaves its equations for it and ends here.
  if (a.deferred != nullptr) {
    W7KXXAIL_DEFER(p, *a.deferred);
    return PASS::DONE;
  }
  const i8 before = p.lagrangian;
  run(eh, p, steps, &W7KITR_STEPS::absorb, W7KXXAIL, "W7KXXAIL");
  if (eh.terminate) return PASS::DONE;
  if (p.lagrangian > 0) {
    if (before == 0 || p.lagrangian < before) return PASS::RESTART;
    fail(eh, "Lagrangian Equation order issue was not fixed", ETYPE_ERROR);
    return PASS::DONE;
  }
  // The sparse rows of the pass are read by nothing after the absorption; in
  // a pass that set the pattern up they also hold its fill, as large as the
  // absorbed equations, which would otherwise stay allocated through the
  // inversion and the scores.
  p.rows.SPMT_RESET();

  // 26.
  if (a.XSMD(1) < 1e-10) note(eh, "There is no Residual variance: Job may fail.", ETYPE_NOTICE);

  // 27.
  if (opt[42 - 1] > 0 && a.NEQD > 1) {
    if (a.DOTD == nullptr) {
      fail(eh, "was expecting DOTD to be present", ETYPE_INTERNAL);
      return PASS::DONE;
    }
    run(eh, p, steps, &W7KITR_STEPS::ddf, W7KKAD_PASS, "W7KKAD");
    if (eh.terminate) return PASS::DONE;
    p.ddf.release();
  }

  // 28.
  if (a.XSMD_COPY != nullptr) {
    const i8 m = a.NEQD * (a.NEQD + 1) / 2;
    REALLOCATE_REAL_WP_1D(eh, *a.XSMD_COPY, {.new_size = std::max(m, a.XSMD_COPY->size())});
    if (eh.terminate) return PASS::DONE;
    for (i8 i = 1; i <= m; ++i) (*a.XSMD_COPY)(a.XSMD_COPY->lbound() + i - 1) = a.XSMD(i);
    if (a.absorbed_block_only) return PASS::DONE;
  }

  // 29.
  if (opt[5 - 1] == 1 && !p.genetic) {
    clear_solutions();
    return PASS::DONE;
  }

  // 30, 31.
  a.DF = W7KITR_RESIDUAL_DF(p);
  a.LOGL += a.LOGDET_PART;
  a.ITSTAT[13 - 1] = a.LOGDET_PART;
  a.ITSTAT[14 - 1] = a.LOGL - a.LOGDET_PART;

  // 32 to 34. Working variables of the G structures.
  if (p.genetic) {
    run(eh, p, steps, &W7KITR_STEPS::g_extra, W7KWVE);
    if (eh.terminate) return PASS::DONE;
  }
  {
    const i8 m = static_cast<i8>(std::sqrt(static_cast<wp>(a.n + 10))) * a.NEQ;
    if (L.g_capacity <= m) {
      grow(eh, a, L.g, 0, L.g_capacity, L.g_capacity + m);
      if (eh.terminate) return PASS::DONE;
    }
    clear_heads(L.g, a.NEQ);
  }
  run(eh, p, steps, &W7KITR_STEPS::g_wv, W7KWVG, "W7KWVG");
  if (eh.terminate) return PASS::DONE;

  // 35.
  if (opt[5 - 1] == 1) {
    clear_solutions();
    return PASS::DONE;
  }

  // 36.
  a.ITSTAT[15 - 1] = a.LOGL - a.ITSTAT[13 - 1] - a.ITSTAT[14 - 1];
  if (a.XSMD(1) < 1e-10) note(eh, "There is no Residual variance: Job may fail.", ETYPE_NOTICE);

  // 37. Restricted log-likelihood, advice, step control and pull-back.
  const wp y = a.XSMD(1);
  const wp Ld = a.LOGL;
  wp logl = 0.0;
  if (many || scale_fixed(p)) {
    logl = -0.5 * (Ld + y);
  } else {
    const wp d = static_cast<wp>(a.DF);
    a.SIGMA2 = y / d;
    logl = -0.5 * (d * std::log(std::fabs(a.SIGMA2)) + Ld + d);
  }
  a.LOGL = logl;
  if (a.ITER == 1 && (a.einfo || a.advice)) W7KITR_ADVICE(eh, y, a.DF);
  a.ITSTAT[16 - 1] = y;
  {
    const wp previous = a.ITSTAT[12 - 1];
    const wp pulled = a.ITSTAT[11 - 1] - a.ITSTAT[10 - 1];
    const bool allowed = opt[12 - 1] != 0 || previous < 2.0 * static_cast<wp>(a.n) + logl + 10.0;
    if (a.ITER >= 2 && previous > logl + 1.0 && allowed && pulled < PULL_BACK_BOUND) {
      a.step *= 0.25;
      for (i8 i = 1; i <= a.NGAMMA; ++i) {
        if (a.GAMMAS(i) != a.PREVIOUS(i)) a.GAMMAS(i) = PULL_KEEP * a.PREVIOUS(i) + PULL_MOVE * a.GAMMAS(i);
      }
      a.ITSTAT[17 - 1] = previous;
      a.ITSTAT[11 - 1] += 1.0;
      return PASS::RESTART;
    }
    a.ITSTAT[18 - 1] = logl - previous;
    a.ITSTAT[12 - 1] = logl;
    if (opt[12 - 1] > 0 && a.step > 0.25 && std::fabs(a.ITSTAT[18 - 1]) > 100.0) a.step /= 3.0;
  }

  // 38.
  if (opt[20 - 1] > 0 && p.NOPT >= 24 && a.prediction_work.allocated() && a.prediction_work.size() >= 1 &&
      a.prediction_work(a.prediction_work.lbound()) == W7KITR_NOT_FORMED) {
    run(eh, p, steps, &W7KITR_STEPS::prediction, W7KPRA, "W7KPRA");
    if (eh.terminate) return PASS::DONE;
  }

  // 39.
  p.wv_negative_32 = -opt[32 - 1];
  if (L.ai_capacity < 2 * a.NEQ + 10) {
    grow(eh, a, L.ai, 0, L.ai_capacity, 2 * a.NEQ + 10);
    if (eh.terminate) return PASS::DONE;
  }
  // The right-hand-side rows start afresh: NEQ heads, the nodes after them
  // empty, no reusable nodes.
  clear_heads(L.ai, std::max(a.NEQ, std::min(L.ai_used, L.ai_capacity)));
  L.ai_used = a.NEQ;
  L.ai_free_head = 0;
  L.ai_free_count = 0;
  std::fill(a.AI.span().begin(), a.AI.span().begin() + a.n * (a.n + 1) / 2, 0.0);

  // 40. Working variables of the sections.
  if (opt[5 - 1] != 3) {
    // When every section takes the direct path through the library's own
    // step, the right-hand sides are summed by equation and written into
    // their (empty) rows once, after the sections.
    p.rhs_summed = steps == nullptr || !steps->value_wv;
    for (i8 s = 1; s <= a.NSECT && p.rhs_summed; ++s) p.rhs_summed = direct_section(p, s);
    if (p.rhs_summed) {
      W7KWV1_START_SUMS(eh, p);
      if (eh.terminate) return PASS::DONE;
    }
    p.section_first = 0;
    for (i8 s = 1; s <= a.NSECT; ++s) {
      p.section = s;
      if (!section_working_variables(eh, p, steps)) return PASS::DONE;
      p.section_first += a.NRSECT(1, s);
    }
    if (p.rhs_summed) {
      p.rhs_summed = false;
      W7KWV1_SUMS_TO_ROWS(eh, p);
      if (eh.terminate) return PASS::DONE;
    }
    // 41.
    if (p.opt[52 - 1] == 1 && p.opt[63 - 1] > 0 && p.dump_unit > 0) {
      UNIT_CLOSE(p.dump_unit);
      p.dump_unit = -1;
    }
    if (L.values_capacity < L.values_used || L.ai_capacity < L.ai_required) {
      set_fail(a, W7KITR_FAIL_ALL_LISTS);
      return PASS::DONE;
    }
    if (opt[5 - 1] == 2) {
      clear_solutions();
      return PASS::DONE;
    }
  }

  // 42.
  run(eh, p, steps, &W7KITR_STEPS::wvc, W7KWVC, "W7KWVC");
  if (eh.terminate) return PASS::DONE;
  if (opt[52 - 1] > 0 && a.ARG65.size() > 1 && a.ITER < 2000 && a.NTRT == 1) {
    run(eh, p, steps, &W7KITR_STEPS::rie, W7KRIE, "W7KRIE");
    if (eh.terminate) return PASS::DONE;
  }
  if (opt[52 - 1] > 0 && opt[51 - 1] > 1 && a.NSTRUC > 0) {
    run(eh, p, steps, &W7KITR_STEPS::giua, W7KGIUA, "W7KGIUA");
    if (eh.terminate) return PASS::DONE;
  }

  // 43, 44.
  run(eh, p, steps, &W7KITR_STEPS::wva, W7KWVA, "W7KWVA");
  if (eh.terminate) return PASS::DONE;
  {
    const i8 first_scale = a.NSECT >= 1 ? a.NRSECT(2, 1) : 0;
    const bool fixed = first_scale >= 1 && first_scale <= a.NGAMMA && a.CONSTRAINT(first_scale) == 4;
    const wp f = fixed ? 0.5 : 0.5 / a.SIGMA2;
    for (i8 i = 1; i <= a.n * (a.n + 1) / 2; ++i) a.AI(i) *= f;
  }

  // 45.
  if (opt[5 - 1] == 3) return PASS::DONE;

  // 46.
  REALLOCATE_REAL_WP_1D(eh, p.scores, {.new_size = std::max<i8>(a.n, 1), .fill = 0.0});
  if (eh.terminate) return PASS::DONE;
  run(eh, p, steps, &W7KITR_STEPS::g_scores, W7KSCG_PASS, "W7KSCG");
  if (eh.terminate) return PASS::DONE;
  run(eh, p, steps, &W7KITR_STEPS::r_scores, W7KSCR_PASS, "W7KSCR");
  if (eh.terminate) return PASS::DONE;

  // 47.
  const i8 row = opt[58 - 1];
  if (row > 0 && row <= a.n && a.ITSTAT[19 - 1] > 0.0) {
    for (i8 j = 1; j <= a.n; ++j) ai(a, row, j) *= a.ITSTAT[19 - 1];
  }

  // 48. The scale row folded into the scores.
  if (opt[20 - 1] > 0 && !scale_fixed(p) && opt[24 - 1] > 0) {
    for (i8 i = 1; i <= std::min(opt[24 - 1], a.prediction_values.size()); ++i) {
      a.prediction_values(a.prediction_values.lbound() + i - 1) *= a.SIGMA2;
    }
  }
  const i8 sp = p.scale_pos;
  if (sp >= 1 && sp <= a.n) {
    ai(a, sp, sp) /= a.SIGMA2;
    for (i8 j = 1; j <= a.n; ++j) {
      p.scores(j) += ai(a, sp, j);
      ai(a, sp, j) /= a.SIGMA2;
    }
    p.scores(sp) = 0.0;
    if (many) a.CONSTRAINT(p.scale) = 4;
  }
  p.update_scale = (a.NSECT == 1 && p.scale >= 1 && p.scale <= a.NGAMMA && a.CONSTRAINT(p.scale) < 4) ? p.scale : 0;
  p.update_step = a.step;

  // 49.
  run(eh, p, steps, &W7KITR_STEPS::update, W7KUPD, "W7KUPD");
  if (eh.terminate) return PASS::DONE;

  // 50.
  opt[48 - 1] = 0;
  if (sp >= 1 && sp <= a.n && p.scale <= a.NFACT) {
    opt[48 - 1] = sp;
    a.GAMMAS(p.scale) = 0.0;
    W7KITR_REMOVE_PACKED(a.AI.span(), a.n, sp);
    for (i8 j = sp; j < a.n; ++j) {
      p.plist(2, j) = p.plist(2, j + 1);
      if (j <= p.scores.size() - 1) p.scores(j) = p.scores(j + 1);
    }
    p.plist(2, a.n) = 0;
    a.n -= 1;
  }
  opt[17 - 1] = 0;
  opt[23 - 1] = p.update_values[0];
  opt[25 - 1] = p.update_values[1];

  // 51. Rotation of the loadings of extended factor-analytic structures.
  for (i8 k = 1; k <= a.NSTRUC; ++k) {
    if (a.STRUC(3, k) != 15 || a.STRUC(6, k) <= 1) continue;
    const i8 q = a.STRUC(4, k) + a.STRUC(1, k) - a.STRUC(6, k);
    if (q >= 1 && q <= a.NGAMMA && a.CONSTRAINT(q) == 11) continue;
    p.structure = k;
    run(eh, p, steps, &W7KITR_STEPS::rotate, W7KXXFAR);
    if (eh.terminate) break;
  }
  return PASS::DONE;
}

}  // namespace

std::array<i8, W7KITR_AIOPT_SIZE>& W7KITR_AIOPT() { return g_aiopt.w; }
NUMBERED_WORDS<i8, W7KITR_AIOPT_SIZE>& W7KITR_AIOPT_WORDS() { return g_aiopt; }
i8 W7KITR_PERTURB_LO() { return g_perturb_lo; }
i8 W7KITR_PERTURB_HI() { return g_perturb_hi; }

void W7KITR(ERROR_HANDLER& eh, W7KITR_ARGS& a, const W7KITR_STEPS* steps) {
  // Set-up.
  if (a.AI.allocated()) {
    a.previous_ai = a.AI;
    a.previous_n = a.n;
  }
  a.AI.release();
  a.term_work.release();
  a.XSMD.release();
  a.parameter_list.release();
  if (a.timers != nullptr) {
    TST_RESET(*a.timers, std::nullopt, GROUP);
    TST_START(*a.timers, "W7KITR", GROUP);
  }
  a.UPDATE_RESULT = 0;
  MIV_ROUTINE(eh, "W7KITR");
  // The passes set the runtime's thread count for their own steps; the
  // caller's count is back on every way out.
  const int caller_threads = omp_get_max_threads();
  W7KITR_PASS p{.a = a, .opt = g_aiopt.w, .NOPT = static_cast<i8>(a.AIOPT.size())};
  if (a.SOLUTIONS.allocated()) std::fill(a.SOLUTIONS.span().begin(), a.SOLUTIONS.span().end(), 0.0);
  if (a.structure_work.allocated()) std::fill(a.structure_work.span().begin(), a.structure_work.span().end(), 0);
  a.ARG45 = 0;
  a.DF = 0;
  REALLOCATE_INTEGER_I8B_1D(eh, a.term_work, {.new_size = std::max<i8>(a.NFACT, 1), .fill = 0});
  if (!eh.terminate) {
    if (a.ITER < 2) a.ITSTAT[11 - 1] = 0.0;
    a.ITSTAT[10 - 1] = a.ITSTAT[11 - 1];
    W7KITR_LISTS local;  // a caller without lists keeps none between calls
    const bool own = a.lists == nullptr;
    if (own) a.lists = &local;
    while (pass(eh, p, steps) == PASS::RESTART && !eh.terminate) {
    }
    if (own) a.lists = nullptr;
  }

  // The common exit.  A working-variable dump left open by a pass that ended
  // early is closed, so that the next call opens it afresh.
  if (p.dump_unit > 0) {
    UNIT_CLOSE(p.dump_unit);
    p.dump_unit = -1;
  }
  for (i8 k = 1; k <= std::min<i8>(p.NOPT, W7KITR_AIOPT_SIZE); ++k) a.AIOPT[k - 1] = g_aiopt.w[k - 1];
  if (p.weights_id > 0 && a.known != nullptr) {
    const bool was = eh.terminate;
    AMTXS_RESET(*a.known, eh, AMTXS_BASE_ID(p.weights_id));
    eh.terminate = eh.terminate || was;
    p.weights_id = -1;
  }
  if (a.NEQ == a.NEQD && a.ARG11.allocated()) {
    for (i8 i = 1; i <= std::min(a.NEQ + 1, a.ARG11.size()); ++i) a.ARG11(a.ARG11.lbound() + i - 1) = 0.0;
  }
  if (a.sizes != nullptr) {
    a.sizes->SMTX_LX = std::max(a.sizes->SMTX_LX, a.NEQ - a.NEQD);
    const i8 absorbed = a.absorption != nullptr ? a.absorption->factor.SIZE : p.rows.SIZE;
    a.sizes->SMTX_A = std::max(a.sizes->SMTX_A, absorbed);
  }
  // The parameter list as the caller keeps it: position, then parameter.
  if (p.plist.allocated()) {
    a.parameter_list = fvector<i8>(std::vector<i8>(p.plist.data(), p.plist.data() + p.plist.size()), 1);
  }
  if (omp_get_max_threads() != caller_threads) omp_set_num_threads(caller_threads);
  if (a.timers != nullptr) {
    TST_STOP(*a.timers, "W7KITR", GROUP);
    const std::string title = "ITERATION " + std::to_string(a.ITER);
    TST_REPORT(*a.timers, {.group = GROUP, .title = title});
  }
}

}  // namespace miv
