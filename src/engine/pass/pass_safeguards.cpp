// The safeguards and bookkeeping of one pass of the iteration: the parameter
// list, the weights, the workspace of the denominator degrees of freedom,
// the residual-variance floor, dropping of negligible variances, the prepared
// dense block, the residual degrees of freedom and the advice on initial
// values.
// Safeguards and bookkeeping of a pass: W7KITR_WEIGHTS, W7KITR_RESIDUAL_FLOOR, W7KITR_DROP_TERMS
#include <cmath>
#include <string>

#include "core/text/value_to_text.hpp"
#include "engine/equations/equation_list.hpp"
#include "engine/pass/reml_iteration.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {

namespace {

std::string I0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

void note(ERROR_HANDLER& eh, std::string text, i8 etype) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = etype, .terminate = false});
}

// Single-precision constants as the pass uses them.
constexpr wp DROP_RATIO = static_cast<wp>(0.066F);

}  // namespace

// Gives the index of the scale parameter: the first section's residual parameter, or 0 without
// sections. With several sections, the first term whose SCODE is 0 and whose gamma is exactly 0
// takes its place and gets code 5. For gammas (0.4, 0, 0) with SCODE all 0 the result is 2; the
// third stays untouched because the loop stops.
i8 W7KITR_SCALE_PARAMETER(W7KITR_ARGS& a) {
  i8 scale = a.NSECT >= 1 ? a.NRSECT(2, 1) : 0;
  if (a.NSECT > 1 && a.NFACT >= 1) {
    for (i8 i = 1; i <= std::min(a.NFACT, a.NGAMMA); ++i) {
      if (a.SCODE(i) == 0 && a.GAMMAS(i) == 0.0) {
        scale = i;
        a.CONSTRAINT(i) = 5;
        break;
      }
    }
  }
  return scale;
}

// Builds a map in both directions: row 1 leads from parameter to list position, row 2 from
// position to parameter, and 0 means none. With NFACT = 2, gammas (0.5, 0, 1.0) and scale = 3, row
// 1 is (1, 0, 2), row 2 is (1, 3, 0) and the result is 2.
i8 W7KITR_PARAMETER_LIST(const W7KITR_ARGS& a, i8 scale, fmatrix<i8>& plist) {
  const i8 cols = std::max<i8>(a.NGAMMA, 1);
  plist = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(2 * cols), 0), 2, cols);
  i8 n = 0;
  for (i8 i = 1; i <= a.NGAMMA; ++i) {
    const wp g = a.GAMMAS(i);
    // Tested before the scale, so a missing parameter stays off the list even when it is the scale
    // parameter.
    if (g == W7KITR_MISSING) continue;
    if (g != 0.0 || i > a.NFACT || i == scale) {
      n += 1;
      plist(1, i) = n;
      plist(2, n) = i;
    }
  }
  return n;
}

void W7KITR_WEIGHTS(ERROR_HANDLER& eh, W7KITR_PASS& p) {
  MIV_ROUTINE(eh, "W7KITR");
  W7KITR_ARGS& a = p.a;
  const i8 w = p.opt[8 - 1];
  // 1. Weight totals per presence pattern: the weight of the first value of
  // each record, added at the record's pattern.
  if (a.NECODE > 0 && w > 0 && a.known != nullptr && w <= a.known->MUSED && a.NTRT >= 1) {
    const AINV_MTX& e = a.known->entry(w);
    const i8 records = std::min(a.N / a.NTRT, a.record_patterns.size());
    // The last value read is the first one of the last record. With N = 12 and NTRT = 3 the four
    // records read values 1, 4, 7 and 10, so 10 stored values are enough.
    if (e.AINV.allocated() && p.pattern_work.size() >= a.NECODE && e.AINV.size() >= (records - 1) * a.NTRT + 1) {
      SCATTER_ADD(a.record_patterns.data(), 1, records, e.AINV.data(), a.NTRT, p.pattern_work.data(), a.NECODE);
    }
  }
  p.weight_total = 0.0;
  p.log_root_weights = 0.0;
  p.nonpositive = 0;
  if (w > 0 && a.known != nullptr && w <= a.known->MUSED) {
    AINV_MTXS& store = *a.known;
    const AINV_MTX& e = store.entry(w);
    if (AMTX_BLOCK_ORDER(e) > 1) {
      // 3. Prepared weights: the stored total (the entry's logdet word) and
      // the sums of the value pairs.
      wp T = e.logdet;
      // Each pair (v1, v2) adds v2 - v1 * v1 to the total; a pair (2, 5) adds 1.
      for (i8 j = 1; j <= e.nrow - 1 && 2 * j <= e.AINV.size(); ++j) {
        const wp v1 = e.AINV(e.AINV.lbound() + 2 * j - 2);
        T += e.AINV(e.AINV.lbound() + 2 * j - 1) - v1 * v1;
      }
      p.weight_total = T;
      // When structure 2 is of kind 9 and of the same order as the weight blocks, its STRUC(2, 2)
      // parameters, counted from STRUC(4, 2), are fixed by code 4.
      if (a.NSTRUC >= 2 && a.STRUC(3, 2) == 9 && a.STRUC(1, 2) == AMTX_BLOCK_ORDER(e)) {
        for (i8 k = 0; k < a.STRUC(2, 2); ++k) {
          const i8 g = a.STRUC(4, 2) + k;
          if (g >= 1 && g <= a.NGAMMA) a.CONSTRAINT(g) = 4;
        }
      }
    } else {
      // 4. Plain weights: a diagonal entry of their square roots.
      const i8 stored = e.AINV.allocated() ? e.AINV.size() : 0;
      if (stored < a.N) {
        EHT_ADD_MESSAGE(eh, {.message = "there was an issue with the weight storage (" + I0(a.N) + ", " + I0(stored),
                             .etype = ETYPE_INTERNAL,
                             .terminate = true});
        return;
      }
      // Making an entry can move the store, so the reference e must not be used after this call;
      // the new entry and the source weights are both looked up again.
      const i8 id = AMTXS_NEW_ID(store, eh);
      if (eh.terminate) return;
      AINV_MTX& r = store.entry(AMTXS_BASE_ID(id));
      r.storage = storage_diagonal;
      r.nrow = a.N;
      AMTX_DEFINE(r, eh, {.storage = storage_diagonal});
      if (eh.terminate) return;
      r.name = std::string(W7KITR_WEIGHTS_NAME);
      p.weights_id = id;
      const AINV_MTX& src = store.entry(w);  // the store may have moved
      for (i8 i = 1; i <= a.N; ++i) {
        const wp v = src.AINV(src.AINV.lbound() + i - 1);
        // A weight that is not positive gets root 0 and is only counted, which keeps log(0) out of
        // the sum. Weights (4, 0, 9) give roots (2, 0, 3), a log sum of log(6), a total of 13 and
        // a count of 1.
        if (v > 0.0) {
          const wp root = std::sqrt(v);
          r.AINV(r.AINV.lbound() + i - 1) = root;
          p.log_root_weights += std::log(root);
          p.weight_total += v;
        } else {
          r.AINV(r.AINV.lbound() + i - 1) = 0.0;
          p.nonpositive += 1;
        }
      }
    }
  }
  // 5.
  p.opt[18 - 1] = p.nonpositive;
  // Stored before the next line turns a zero total into 1, so without patterns this slot keeps the
  // real total, 0 included.
  if (a.NECODE == 0 && p.pattern_work.allocated() && p.pattern_work.size() >= 1) p.pattern_work(1) = p.weight_total;
  if (p.weight_total == 0.0) p.weight_total = 1.0;
}

void W7KITR_DDF_WORKSPACE(ERROR_HANDLER& eh, W7KITR_PASS& p) {
  MIV_ROUTINE(eh, "W7KITR");
  W7KITR_ARGS& a = p.a;
  if (p.opt[42 - 1] <= 0) return;
  i8 m = a.NEQ;
  const i8 first_row = a.NSECT >= 1 ? a.NRSECT(3, 1) : 0;
  if (a.NSPAT > 1 || a.NSECT > 1 || (first_row >= 1 && first_row <= a.NSTRUC && a.STRUC(2, first_row) > 0)) {
    m = a.NEQ + a.N;
  }
  // The workspace is a packed triangle over the equations, plus the data rows when the residual is
  // structured. 100 equations and 400 data values give m = 500 and 125250 cells; from m = 10000
  // on, the option is switched off instead.
  if (m < 10000) {
    REALLOCATE_REAL_WP_1D(eh, p.ddf, {.new_size = m * (m + 1) / 2, .fill = 0.0});
    return;
  }
  note(eh, "Failed to allocate workspace for calculation of Denominator ", ETYPE_NOTICE);
  note(eh, "Degrees of Freedom by algebraic derivatives. ", ETYPE_CONTINUATION);
  p.opt[42 - 1] = 0;
  if (p.NOPT > 42) a.AIOPT[42 - 1] = 0;
}

void W7KITR_RESIDUAL_FLOOR(ERROR_HANDLER& eh, W7KITR_ARGS& a) {
  MIV_ROUTINE(eh, "W7KITR");
  if (a.NSECT <= 2) return;
  wp sum = 0.0;
  for (i8 s = 1; s <= a.NSECT; ++s) sum += a.GAMMAS(a.NRSECT(2, s));
  // A tenth of the mean residual parameter, taken before any is raised, so the order of the
  // sections does not matter. Values 1.0, 1.9 and 0.01 give 0.097, and the third is raised to
  // that.
  const wp t = sum / 10.0 / static_cast<wp>(a.NSECT);
  for (i8 s = 1; s <= a.NSECT; ++s) {
    const i8 r = a.NRSECT(2, s);
    if (a.GAMMAS(r) < t && a.CONSTRAINT(r) < 4) {
      a.GAMMAS(r) = t;
      a.CONSTRAINT(r) = 7;
      note(eh, "small Residual variance in section " + I0(s) + " fixed at " + REAL_WP_TO_STRING(t, "F0.6"),
           ETYPE_WARNING);
    }
  }
}

void W7KITR_DROP_TERMS(ERROR_HANDLER& eh, W7KITR_PASS& p) {
  MIV_ROUTINE(eh, "W7KITR");
  W7KITR_ARGS& a = p.a;
  REALLOCATE_INTEGER_I8B_1D(eh, p.eq_status, {.new_size = std::max<i8>(a.NEQ, 1), .fill = 0});
  if (eh.terminate) return;
  i8 e = 1;  // element 1 belongs to the response
  const bool drop_small = a.fo != nullptr && a.fo->drop_small_variance;
  for (i8 k = 1; k <= a.NFACT; ++k) {
    const i8 v = a.VCODE(k);
    if (a.term_status(k) == 0 && a.active_status == 0 && v >= 1 && v <= 999) {
      bool drop = false;
      if (a.ITER == 1 && k <= a.NGAMMA && a.GAMMAS(k) == 0.0) drop = true;
      if (drop_small && a.ITER > 2) {
        const wp g = a.GAMMAS(v);
        // Needs both a tiny value and a steep fall within one pass: from 1e-04 to 5e-06 drops the
        // term, as the limit is 6.6e-06, while a slow decline does not.
        if (a.CONSTRAINT(v) == 1 && g < 1e-05 && g < DROP_RATIO * a.PREVIOUS(v)) drop = true;
        if (a.CONSTRAINT(v) == 7 && g > 0.0 && g < 0.001) drop = true;
      }
      if (drop) {
        std::string name;
        const i8 ni = a.name_index.allocated() && k <= a.name_index.ubound() ? a.name_index(k) : 0;
        if (ni >= 1 && ni <= static_cast<i8>(a.term_names.size())) name = a.term_names[static_cast<std::size_t>(ni - 1)];
        while (!name.empty() && name.back() == ' ') name.pop_back();
        note(eh, name + " dropped from model at iteration " + I0(a.ITER) + " because variance is negligible",
             ETYPE_NOTICE);
        note(eh, "This could just be an issue of the scale of a variate.", ETYPE_CONTINUATION);
        a.GAMMAS(v) = 0.0;
        a.CONSTRAINT(v) = 7;
        // The nonzero status keeps the term out of this test on later passes, so the notice is not
        // repeated, and the loop below marks its equations with 11.
        a.term_status(k) = 11;
        p.dropped = true;
      }
    }
    const i8 st = a.term_status(k);
    const i8 mark = (st < 1 || st == a.active_status) ? 0 : st;
    // Runs for every term, whether tested above or not, because e must move past each term's
    // equations for the next term's marks to land in the right place.
    for (i8 q = 0; q < a.RLEVEL(k) && e + 1 <= a.NEQ; ++q) p.eq_status(++e) = mark;
  }
}

void W7KITR_DENSE_BLOCK(ERROR_HANDLER& eh, W7KITR_PASS& p) {
  MIV_ROUTINE(eh, "W7KITR");
  W7KITR_ARGS& a = p.a;
  if (a.prepared_dense.allocated() && a.prepared_dense.size() > 0) {
    const i8 k = a.NFACT >= 1 ? a.RLEVEL(1) : 0;
    const i8 k2 = a.NFACT >= 2 ? a.RLEVEL(2) : 0;
    // The size of a packed triangle of order k + 1: k = 2 needs 6 values, and the largest k
    // accepted, 6, needs 28.
    const i8 need = (k + 1) * (k + 2) / 2;
    // Besides the size test of the block's layout, the values copied must
    // fit both the block given and XSMD.
    if (k > 6 || a.XSMD.size() < (k2 + 2) * (k + 1) / 2 || a.XSMD.size() < need || a.prepared_dense.size() < need) {
      EHT_ADD_MESSAGE(eh, {.message = "something wrong with the workspace or structure of the model",
                           .etype = ETYPE_ERROR,
                           .terminate = true});
      return;
    }
    for (i8 i = 0; i < need; ++i) a.XSMD(1 + i) = a.prepared_dense(a.prepared_dense.lbound() + i);
  }
  a.XSMD(1) += a.ITSTAT[8 - 1];
}

i8 W7KITR_DATA_DF(const W7KITR_PASS& p) {
  const W7KITR_ARGS& a = p.a;
  // A positive weights_id exists only after plain weights were prepared, so prepared weights take
  // the count of data values below.
  if (a.NTRT >= 2 && p.opt[9 - 1] < 0 && p.weights_id > 0) {
    const wp it9 = p.NOPT > 8 ? a.ITSTAT[9 - 1] : 0.0;
    return static_cast<i8>(std::lround(it9 * static_cast<wp>(a.NTRT) + p.weight_total));
  }
  return p.opt[9 - 1] + a.N - p.empty_rows;
}

i8 W7KITR_RESIDUAL_DF(const W7KITR_PASS& p) {
  const W7KITR_ARGS& a = p.a;
  i8 d = W7KITR_DATA_DF(p);
  for (i8 k = 1; k <= a.NFACT; ++k) {
    const i8 v = a.VCODE(k);
    if (v == 0) {
      d -= a.df_counts(k);
      continue;
    }
    if (v <= 10000 || a.known == nullptr) continue;
    // The last four digits name the term's first structure: 20003 starts at structure 3, and
    // structure 4 is looked at when the kind of 3 is not negative. A negative kind is the negated
    // id of a known matrix.
    const i8 m = v % 10000;
    if (m < 1 || m > a.NSTRUC) continue;
    i8 kind = a.STRUC(3, m);
    if (kind >= 0 && v >= 20000 && m + 1 <= a.NSTRUC && a.STRUC(3, m + 1) < 0) kind = a.STRUC(3, m + 1);
    if (kind >= 0) continue;
    const i8 eid = -kind;
    i8 target = 0;
    if (AMTXS_RESOLVE_ID(*a.known, eid, target) == 0) continue;
    const AINV_MTX& e = a.known->entry(target);
    i8 pc = a.df_counts(k);
    i8 q = a.RLEVEL(k);
    // Terms with negative codes continue this one, so their counts and equations are pooled before
    // the correction is worked out.
    for (i8 j = k + 1; j <= a.NFACT && a.VCODE(j) < 0; ++j) {
      pc += a.df_counts(j);
      q += a.RLEVEL(j);
    }
    // The equations the matrix leaves undetermined: the block order of a
    // block-diagonal diagonal or tridiagonal matrix; for other kinds (whose
    // count word holds their stored values) the genetic-group equations.
    const i8 base_kind = e.storage > 10 ? e.storage - 10 : e.storage;  // kinds above 10 lead with a vector
    const bool blocks = base_kind == storage_diagonal || base_kind == storage_tridiagonal;
    const i8 second = blocks ? AMTX_BLOCK_ORDER(e) : AMTX_GROUP_EQUATIONS(e);
    // q / e.nrow is the number of whole copies of the matrix among the equations. With q = 200, pc
    // = 180, nrow = 100 and second = 5, d rises by 200 - (180 + 2 * 5) = 10.
    if (second > 0 && e.nrow > 0) d = d + q - (pc + (q / e.nrow) * second);
  }
  return d;
}

void W7KITR_ADVICE(ERROR_HANDLER& eh, wp y, i8 d) {
  MIV_ROUTINE(eh, "W7KITR");
  if (d == 0) return;
  const wp r = y / static_cast<wp>(d);
  if (r < 0.2) {
    note(eh, "some initial variance parameters may be too large", ETYPE_NOTICE);
  } else if (r > 3.0) {
    note(eh, "some initial variance parameters may be too small", ETYPE_NOTICE);
  } else {
    return;
  }
  note(eh, "if the job fails, scale up the data or improve the initial values", ETYPE_CONTINUATION);
}

// Deletes row and column k from a packed lower triangle of order n in place. Writing never
// overtakes reading because both move forward. For n = 3 and k = 2, cells 0, 3 and 5 move to 0, 1
// and 2; cells beyond the shortened triangle keep their old values.
void W7KITR_REMOVE_PACKED(std::span<wp> packed, i8 n, i8 k) {
  i8 out = 0;
  for (i8 i = 1; i <= n; ++i) {
    if (i == k) continue;
    for (i8 j = 1; j <= i; ++j) {
      if (j == k) continue;
      packed[static_cast<std::size_t>(out++)] = packed[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)];
    }
  }
}

}  // namespace miv
