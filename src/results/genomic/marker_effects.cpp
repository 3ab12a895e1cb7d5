// Marker effects and marker re-weighting: GBLUPEFFECTS, L_MARKER_TERM_EQUATION, L_GENOMIC_VARIANCE

#include "results/genomic/marker_effects.hpp"


#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/fileio/unit_formatted.hpp"
#include "engine/fit/fit_state.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

namespace {

// The residual file (.res), opened before the fit.
constexpr i4 RES_FILE_UNIT = 11;

// Markers of one parallel chunk of the effects (whole code words).
constexpr i8 EFFECT_CHUNK = 256;

// Summed products below this size give an effect of 0.
constexpr wp SMALL_PRODUCT = 1e-8;

// The centred value of marker i for individual j.
inline wp centred_value(const MARKER_DATA& md, i8 i, i8 j) {
  if (md.smode == 32) return MDT_GET_VALUE(md, i, j) - md.centres(i);
  const i8 code = MDT_GET_CODE(md, i, j);
  return code >= md.levels ? 0.0 : static_cast<wp>(static_cast<sp>(code) * md.step) - md.centres(i);
}

wp at(std::span<const wp> v, i8 k) { return v[static_cast<std::size_t>(k - 1)]; }

// y = P g for P of order n packed by rows: row r adds P(r, k) g(k) to y(r)
// for k up to r and P(r, k) g(r) to y(k) for k below r.
void packed_times(std::span<const wp> P, const wp* g, i8 n, std::vector<wp>& y) {
  std::fill(y.begin(), y.end(), 0.0);
  std::size_t p = 0;
  for (i8 r = 1; r <= n; ++r) {
    const wp gr = g[r - 1];
    wp sum = 0.0;
    for (i8 k = 1; k < r; ++k, ++p) {
      sum += P[p] * g[k - 1];
      y[static_cast<std::size_t>(k - 1)] += P[p] * gr;
    }
    y[static_cast<std::size_t>(r - 1)] += sum + P[p] * gr;
    ++p;
  }
}

// a_i = sum over individuals j of (x_ij - c_i) y(j) for every marker,
// individuals in order for each marker whatever the number of threads.
void summed_products(const MARKER_DATA& md, const std::vector<wp>& y, std::vector<wp>& a) {
  const i8 n = md.ids, m = md.markers;
  const i8 chunks = (m + EFFECT_CHUNK - 1) / EFFECT_CHUNK;
#pragma omp parallel for schedule(static) if (n * m > 200000)
  for (i8 c = 0; c < chunks; ++c) {
    const i8 first = c * EFFECT_CHUNK + 1, count = std::min(EFFECT_CHUNK, m - first + 1);
    wp* const out = a.data() + (first - 1);
    std::fill(out, out + count, 0.0);
    // Individual by individual: the chunk's codes of one individual lie
    // together in its column of code words.
    for (i8 j = 1; j <= n; ++j) {
      const wp yj = y[static_cast<std::size_t>(j - 1)];
      for (i8 k = 0; k < count; ++k) out[k] += centred_value(md, first + k, j) * yj;
    }
  }
}

}  // namespace

void L_CENTRED_MARKER_BLOCK(const MARKER_DATA& md, i8 first, i8 count, wp* X, i8 ld) {
  // Individuals by tiles whose code words stay in cache while each marker's
  // column is written contiguously; a marker's word and shift found once.
  constexpr i8 TILE = 64;
  const std::uint64_t mask = md.smode < 32 ? (std::uint64_t{1} << md.smode) - 1 : 0;
  for (i8 j0 = 1; j0 <= md.ids; j0 += TILE) {
    const i8 j1 = std::min(md.ids, j0 + TILE - 1);
    for (i8 k = 0; k < count; ++k) {
      const i8 i = first + k;
      const wp centre = md.centres(i);
      wp* const column = X + k * ld - 1;
      if (md.smode == 32) {
        for (i8 j = j0; j <= j1; ++j) column[j] = MDT_GET_VALUE(md, i, j) - centre;
        continue;
      }
      const i8 word = MDT_WORD_OF(md, i), shift = MDT_SHIFT_OF(md, i);
      for (i8 j = j0; j <= j1; ++j) {
        const i8 code = static_cast<i8>((static_cast<std::uint64_t>(md.codes(word, j)) >> shift) & mask);
        column[j] = code >= md.levels ? 0.0 : static_cast<wp>(static_cast<sp>(code) * md.step) - centre;
      }
    }
  }
}

i8 L_MARKER_TERM_EQUATION(const GBLUP_MODEL& model, i8 marker_set) {
  if (model.term_index == nullptr || model.inter == nullptr || model.nlev == nullptr) return 0;
  const fmatrix<i8>& inter = *model.inter;
  const fvector<i8>& nlev = *model.nlev;
  i8 f = 1;
  for (i8 t = 1; t <= std::min(model.nfact, model.term_index->size()); ++t) {
    const i8 k = (*model.term_index)(t);
    const bool known = k >= inter.clbound() && k <= inter.cubound() && k >= nlev.lbound() && k <= nlev.ubound();
    if (known && inter(1, k) == -2 && inter(4, k) == marker_set) return f;
    if (known) f += nlev(k);
  }
  return 0;
}

i8 L_MARKER_STRUCTURE(const GBLUP_MODEL& model, i8 marker_set) {
  if (model.struc == nullptr) return 0;
  for (i8 s = 1; s <= std::min(model.nstruc, model.struc->columns()); ++s)
    if ((*model.struc)(3, s) == -(marker_set + 1)) return s;
  return 0;
}

bool L_GENOMIC_VARIANCE(const GBLUP_MODEL& model, i8 s, wp& v) {
  if (s < 1 || model.struc == nullptr) return false;
  const i8 p = (*model.struc)(4, s);
  if (p < 1 || p > static_cast<i8>(model.gammas.size())) return false;
  v = at(model.gammas, p) * model.scale;
  return true;
}

void GBLUPEFFECTS(ERROR_HANDLER& eh, std::span<const wp> giv, MARKER_DATA& md, std::span<const wp> solutions,
                  const GBLUP_MODEL& model, i8& marker_set) {
  MIV_ROUTINE(eh, "GBLUPEFFECTS");
  const i8 f = L_MARKER_TERM_EQUATION(model, marker_set);
  if (f == 0) {
    md.method = -1;
    md.mdfoffset = 0;
    marker_set = 0;
    return;
  }
  // The structure is found once and kept (structure_index).
  if (md.term_index == 0) {
    const i8 s = L_MARKER_STRUCTURE(model, marker_set);
    if (s == 0) return;
    const i8 p = (*model.struc)(4, s);
    if (p == 0) return;
    if (md.rtmethod == 0 && p <= static_cast<i8>(model.constraint_codes.size()) &&
        model.constraint_codes[static_cast<std::size_t>(p - 1)] <= 3)
      md.mdfoffset = 0;
    md.term_index = s;
  }
  wp v = 0.0;
  if (!L_GENOMIC_VARIANCE(model, md.term_index, v)) return;

  const i8 n = md.ids, m = md.markers;
  // The solutions and the matrix must hold the whole term: a shorter array
  // would be read past its end.
  if (f + n > static_cast<i8>(solutions.size()) || static_cast<i8>(giv.size()) < n * (n + 1) / 2 ||
      md.centres.size() < m || md.weights.size() < m || md.effects.size() < m || md.het.size() < m) {
    EHT_ADD_MESSAGE(eh, {.message = "the marker data do not match the genomic term of the model",
                         .etype = ETYPE_INTERNAL});
    return;
  }
  std::vector<wp> y;
  if (!allocate_work_elements(eh, y, n)) return;
  std::vector<wp> a;
  if (!allocate_work_elements(eh, a, m)) return;
  packed_times(giv, solutions.data() + f, n, y);
  summed_products(md, y, a);
  for (i8 i = 1; i <= m; ++i) {
    const wp d = md.weights(i);
    wp ai = a[static_cast<std::size_t>(i - 1)];
    if (std::abs(ai) < SMALL_PRODUCT) ai = 0.0;
    md.effects(i) = d > 0.0 ? d * ai : 0.0;
  }
  if (md.method <= 2) return;

  // The weights of the next genomic matrix.
  const wp k = md.chidf, t = static_cast<wp>(md.mdfoffset);
  const wp K = md.rtmethod <= 1 ? (k - t) / md.sum_het : k - t;
  for (i8 i = 1; i <= m; ++i) md.weights(i) = (md.effects(i) * md.effects(i) / v + K) / (k + 1.0);

  if (md.fbb > 0) {
    const i8 PI = md.fbb;
    wp w = std::numeric_limits<wp>::max();
    for (i8 i = 1; i <= m; ++i) w = std::min(w, md.weights(i));
    const sp pi_small = static_cast<sp>(PI) * 0.001F;
    const wp floor_step = static_cast<wp>(pi_small * pi_small) / (k + 1.0) / md.sum_het;
    wp T = md.base_weight_dp - static_cast<wp>(md.base_weight);
    if (static_cast<sp>(md.fbb_state) <= static_cast<sp>(m * PI) * 0.01F) T = std::min(2.0 * T, floor_step);
    const wp threshold = T + w;
    md.base_weight_dp = threshold;
    md.base_weight = static_cast<sp>(w);
    i8 below = 0;
    for (i8 i = 1; i <= m; ++i) below += md.weights(i) < threshold ? 1 : 0;
    UNIT_WRITE_FORMATTED(RES_FILE_UNIT, "(2I8,4D16.9)", {md.fbb_state, below, w, threshold});
    i8 h = 0;
    for (i8 i = 1; i <= m; ++i)
      if (md.weights(i) < threshold) {
        md.weights(i) = 0.0;
        ++h;
      }
    UNIT_WRITE_FORMATTED(RES_FILE_UNIT, "(/,' Bayes B',I6,F6.1,' % zeroed effects',E12.4,E12.4)",
                         {h, 100.0 * static_cast<wp>(h) / static_cast<wp>(m), threshold - w, floor_step});
    md.fbb_state = h;
  }

  // The scale terms of the new weights.  With every weight zeroed they have
  // no value and are kept, so that the next weights stay finite.
  wp W = 0.0, ds = 0.0, ds2 = 0.0;
  for (i8 i = 1; i <= m; ++i) {
    const wp di = md.weights(i), si = md.het(i);
    W += di;
    ds += di * si;
    ds2 += (di * si) * (di * si);
  }
  const wp mw = static_cast<wp>(m);
  if (W > 0.0) {
    md.sum_het = mw * ds / W;
    md.sum_het2 = (mw / W) * (mw / W) * ds2;
  }
  UNIT_WRITE_FORMATTED(RES_FILE_UNIT, "('S2PQ S2PQ^2 Scle Gvar Swts RT MKRM PI',F10.2,4F12.4,4I5)",
                       {md.sum_het, md.sum_het2, W / mw * md.sum_het, v, W, md.rtmethod, md.method, md.fbb});
}

void GBLUPEFFECTS(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  if (f.MARKERS == nullptr || f.REPORT.INTER == nullptr || f.REPORT.NLEV == nullptr) {
    MIV_ROUTINE(eh, "GBLUPEFFECTS");
    EHT_ADD_MESSAGE(eh, {.message = "the marker data of the genomic term are not available to the fit",
                         .etype = ETYPE_INTERNAL});
    return;
  }
  std::span<const wp> giv;
  i8 target = 0, offset = 0;
  if (AMTXS_RESOLVE_ID(st.cx.known, f.GRM_ENTRY, target, &offset) != 0) {
    const AINV_MTX& entry = st.cx.known.entry(target);
    if (entry.AINV.allocated() && offset < entry.AINV.size())
      giv = entry.AINV.span().subspan(static_cast<std::size_t>(offset));
  }
  const GBLUP_MODEL model{.nstruc = f.NSTRUC, .struc = &f.STRUC, .nfact = f.NFACT, .term_index = &f.FACTOR_CODES,
                          .inter = f.REPORT.INTER, .nlev = f.REPORT.NLEV, .gammas = f.GAMMAS.span(),
                          .constraint_codes = f.CONSTRAINT_CODES.span(), .scale = f.SIGMA2};
  GBLUPEFFECTS(eh, giv, *f.MARKERS, f.SOLUTIONS.span(), model, f.MARKER_SET);
  // No marker term: later passes and the report leave the markers alone.
  if (f.MARKER_SET == 0) f.GRM_ENTRY = 0;
}

}  // namespace miv
