// Marker standard errors and the marker report: GBLUPREPORT, GBLUPPEV, GBLUP_EFFECTS_TABLE

#include "results/genomic/marker_report.hpp"

#include <cblas.h>
#include <lapack.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/base/processor_load.hpp"
#include "core/fileio/unit_formatted.hpp"
#include "core/fileio/units.hpp"
#include "core/text/edit_format.hpp"
#include "core/base/ftext.hpp"
#include "output/tables/output_scalar_type.hpp"
#include "output/tables/output_table_fill.hpp"
#include "numeric/sparse/supernodal_dense.hpp"
#include "results/genomic/genomic_pev_rows.hpp"
#include "run/text_output_files.hpp"

namespace miv {

namespace {

// The residual file (.res), opened before the fit.
constexpr i4 RES_FILE_UNIT = 11;

// Markers whose quadratic forms one BLAS call forms: wide blocks spread the
// packing of A and C over many markers, and 16 of them share the markers out
// among the threads; the width is a sixteenth of the markers rounded up to a
// multiple of 64, within 64 ... 512.  It depends on the marker count alone,
// so every marker's numbers are the same whatever the thread count.
constexpr i8 BLOCK_QUANTUM = 64, MAX_BLOCK = 512, LEAST_BLOCKS = 16;

i8 marker_block(i8 m) {
  const i8 share = (m + LEAST_BLOCKS - 1) / LEAST_BLOCKS;
  return std::clamp((share + BLOCK_QUANTUM - 1) / BLOCK_QUANTUM * BLOCK_QUANTUM, BLOCK_QUANTUM, MAX_BLOCK);
}

// Width of a marker name in the report.
constexpr std::size_t NAME_WIDTH = 16;

blasint blas_int(i8 v) { return static_cast<blasint>(v); }

void zero(std::span<wp> v) { std::fill(v.begin(), v.end(), 0.0); }

// The text left-aligned in exactly 16 characters.
std::string name16(std::string_view text) {
  std::string s(text.substr(0, std::min(text.size(), NAME_WIDTH)));
  s.resize(NAME_WIDTH, ' ');
  return s;
}

// The name of marker i: its number as (I10,6X) for numbered markers, else
// the first 16 characters of its label.
std::string marker_name(const MARKER_DATA& md, i8 i) {
  if (md.label_kind == 1) {
    const i8 number = i <= md.marker_numbers.size() ? md.marker_numbers(i) : i;
    return name16(format_text("(I10,6X)", {number}));
  }
  return name16(i <= md.marker_labels.size() ? std::string_view(md.marker_labels(i)) : std::string_view());
}

// The quadratic forms x'Ax and x'Mx, M = A C A, of every marker, blocks of
// markers in parallel.  With y = A x, x'Mx = y'Cy: when C has its Cholesky
// factor L in Cf (`factored`) that is |L'y|^2, half the work of forming
// C y; otherwise y.(C y).  Af is full n x n, Cf its lower triangle.
bool quadratic_forms(ERROR_HANDLER& eh, const MARKER_DATA& md, const wp* Af, const wp* Cf, bool factored,
                     std::vector<wp>& xax, std::vector<wp>& xmx) {
  const i8 n = md.ids, m = md.markers, width = marker_block(m);
  const i8 blocks = (m + width - 1) / width;
  // No more threads than the processors other programs leave idle.
  const i8 threads = std::clamp<i8>(THREADS_FOR_LOAD(omp_get_max_threads()), 1, std::max<i8>(blocks, 1));
  const i8 per_thread = (factored ? 2 : 3) * n * width;
  std::vector<wp> work;
  if (!allocate_work_elements(eh, work, threads * per_thread)) return false;
#pragma omp parallel num_threads(static_cast<int>(threads))
  {
    // The BLAS would share a call out by the thread count: one each keeps
    // every marker's numbers the same whatever the count.
    const ONE_BLAS_THREAD one;
    wp* const X = work.data() + static_cast<std::size_t>(omp_get_thread_num() * per_thread);
    wp* const Y = X + n * width;
    wp* const CY = Y + n * width;
#pragma omp for schedule(static)
    for (i8 b = 0; b < blocks; ++b) {
      const i8 first = b * width + 1, count = std::min(width, m - first + 1);
      L_CENTRED_MARKER_BLOCK(md, first, count, X, n);
      const blasint bn = blas_int(n), bc = blas_int(count);
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, bn, bc, bn, 1.0, Af, bn, X, bn, 0.0, Y, bn);
      for (i8 k = 0; k < count; ++k)
        xax[static_cast<std::size_t>(first - 1 + k)] = cblas_ddot(bn, X + k * n, 1, Y + k * n, 1);
      if (factored) {
        cblas_dtrmm(CblasColMajor, CblasLeft, CblasLower, CblasTrans, CblasNonUnit, bn, bc, 1.0, Cf, bn, Y, bn);
        for (i8 k = 0; k < count; ++k)
          xmx[static_cast<std::size_t>(first - 1 + k)] = cblas_ddot(bn, Y + k * n, 1, Y + k * n, 1);
      } else {
        cblas_dsymm(CblasColMajor, CblasLeft, CblasLower, bn, bc, 1.0, Cf, bn, Y, bn, 0.0, CY, bn);
        for (i8 k = 0; k < count; ++k)
          xmx[static_cast<std::size_t>(first - 1 + k)] = cblas_ddot(bn, Y + k * n, 1, CY + k * n, 1);
      }
    }
  }
  return true;
}

}  // namespace

void PACKED_SYMMETRIC_PRODUCT(std::span<wp> y, std::span<const wp> x, std::span<const wp> P, i8 n, i8 r) {
  r = std::min(r, n);
  if (r < 1) return;
  auto Y = [&](i8 k) -> wp& { return y[static_cast<std::size_t>(k - 1)]; };
  auto Xv = [&](i8 k) { return x[static_cast<std::size_t>(k - 1)]; };
  std::fill(y.begin(), y.begin() + r, 0.0);
  std::size_t p = 0;
  for (i8 i = 1; i <= r; ++i) {
    for (i8 k = 1; k < i; ++k, ++p) {
      Y(i) += P[p] * Xv(k);
      Y(k) += P[p] * Xv(i);
    }
    Y(i) += P[p++] * Xv(i);
  }
  for (i8 s = r + 1; s <= n; ++s) {
    p = static_cast<std::size_t>(s * (s - 1) / 2);
    for (i8 k = 1; k <= r; ++k) Y(k) += P[p + static_cast<std::size_t>(k - 1)] * Xv(s);
  }
}

void GBLUPPEV(ERROR_HANDLER& eh, const GBLUPPEV_ARGS& a) {
  MIV_ROUTINE(eh, "GBLUPPEV");
  MARKER_DATA& md = a.markers;
  const i8 n = md.ids, m = md.markers;
  // The standard errors are set whatever follows: a report never prints what
  // the vector held before.
  zero(a.se);
  if (md.pev < 1) return;
  const i8 s = L_MARKER_STRUCTURE(a.model, a.marker_set);
  const i8 f = L_MARKER_TERM_EQUATION(a.model, a.marker_set);
  wp v = 0.0;
  if (s == 0 || f == 0 || !L_GENOMIC_VARIANCE(a.model, s, v)) {
    md.pev = 0;
    return;
  }
  if (static_cast<i8>(a.giv.size()) < n * (n + 1) / 2 || static_cast<i8>(a.se.size()) < m ||
      md.centres.size() < m || md.weights.size() < m) {
    EHT_ADD_MESSAGE(eh, {.message = "the marker data do not match the genomic term of the model",
                         .etype = ETYPE_INTERNAL});
    return;
  }
  // A unpacked in full, C as its lower triangle.
  std::vector<wp> Af, Cf;
  if (!try_allocate_elements(Af, n * n) || !try_allocate_elements(Cf, n * n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
    return;
  }
  std::vector<wp> row;
  if (!allocate_work_elements(eh, row, n)) return;
  std::size_t p = 0;
  for (i8 r = 1; r <= n; ++r)
    for (i8 k = 1; k <= r; ++k, ++p) {
      Af[static_cast<std::size_t>((k - 1) * n + r - 1)] = a.giv[p];
      Af[static_cast<std::size_t>((r - 1) * n + k - 1)] = a.giv[p];
    }
  const auto fill_c = [&] {
    for (i8 r = 1; r <= n; ++r) {
      PEV_BLOCK_ROW(row, r, a.inverse, f, a.model.scale);
      for (i8 k = 1; k <= r; ++k) Cf[static_cast<std::size_t>((k - 1) * n + r - 1)] = row[static_cast<std::size_t>(k - 1)];
    }
  };
  fill_c();
  // C is positive definite unless the term's equations are dependent; when
  // its factorisation fails C is taken afresh and multiplied as it is.
  bool factored = false;
  {
    const ONE_BLAS_THREAD one;
    const lapack_int ln = static_cast<lapack_int>(n);
    lapack_int info = 0;
    LAPACK_dpotrf("L", &ln, Cf.data(), &ln, &info);
    factored = info == 0;
  }
  if (!factored) fill_c();

  std::vector<wp> xax, xmx;
  if (!allocate_work_elements(eh, xax, m) || !allocate_work_elements(eh, xmx, m)) return;
  if (!quadratic_forms(eh, md, Af.data(), Cf.data(), factored, xax, xmx)) return;
  for (i8 i = 1; i <= m; ++i) {
    const wp d = md.weights(i);
    const wp q = d == 0.0 ? 0.0 : 1.0 / d;
    const wp I = q - xax[static_cast<std::size_t>(i - 1)];
    const wp root = std::sqrt(std::abs(I) * v + xmx[static_cast<std::size_t>(i - 1)]);
    a.se[static_cast<std::size_t>(i - 1)] = I > 0.0 ? d * root : -d * root;
  }
}

void GBLUPREPORT(ERROR_HANDLER& eh, const GBLUPREPORT_ARGS& a) {
  MIV_ROUTINE(eh, "GBLUPREPORT");
  const MARKER_DATA& md = a.markers;
  if (md.method < 0) return;
  const i8 m = md.markers;
  if (md.method > 2) {
    const wp s = md.gscale > 0.001 ? md.gscale : md.rtmethod >= 2 ? 1.0 : md.sum_het;
    UNIT_WRITE_FORMATTED(UNIT_LISTING,
                         "(' The model was fitted using [u^2_j/S^2 + (k-t)/s]/(k+1) ','as effect variance',/,"
                         "' where S^2=',E12.4,'; k=',F6.2,'; t=',I1,' and s=',F9.2,'.',/,"
                         "' The ratio of genetic:marker variance is',F12.3)",
                         {a.genomic_variance, md.chidf, md.mdfoffset, s, md.sum_het});
    if (md.fbb_state > 0)
      UNIT_WRITE_FORMATTED(UNIT_LISTING, "(I8,' relative marker variances less than',F8.4,' were fixed at 0.')",
                           {md.fbb_state, md.base_weight_dp});
  }
  if (m < 1) return;
  wp total = 0.0;
  for (i8 i = 1; i <= m; ++i) total += std::abs(md.effects(i));
  const wp E = 4.5 * total / static_cast<wp>(m);
  if (E == 0.0) return;
  wp g = md.weights(1);
  for (i8 i = 2; i <= std::min<i8>(m, 100); ++i) g = std::min(g, md.weights(i));
  g *= 1.2;
  if (md.fbb_state > 0) g = static_cast<wp>(md.base_weight * 1.2F);

  std::string separator(4, ' ');
  i4 unit = -1;
  OPENTXTCSV(eh, a.file_root, "mef", a.kind, separator, a.open_position, std::nullopt, &unit);
  if (eh.terminate) {
    if (unit != -1) UNIT_CLOSE(unit);
    return;
  }
  UNIT_WRITE_FORMATTED(unit, "(A16,8X,'Effect        seEffect  Weighting_in_G')", {std::string_view(name16(md.snpname))});
  UNIT_WRITE_FORMATTED(RES_FILE_UNIT, "(/,' Listing of the larger marker/regressor effects')", {});
  const EDIT_FORMAT mef_line("(A16,3G16.7,1X,99A1)");
  const EDIT_FORMAT res_line("(I10,2X,A16,2G14.6,1X,99A1)");
  std::vector<FORMAT_VALUE> values;
  values.reserve(5 + 99);
  for (i8 i = 1; i <= m; ++i) {
    const std::string name = marker_name(md, i);
    const wp effect = md.effects(i), weight = md.weights(i);
    const wp se = i <= static_cast<i8>(a.se.size()) ? a.se[static_cast<std::size_t>(i - 1)] : 0.0;
    UNIT_WRITE_FORMATTED(unit, mef_line, {std::string_view(name), effect, se, weight});
    const bool large = md.method > 0 ? weight > g : md.method == 0 && std::abs(effect) > E;
    if (!large) continue;
    const i8 stars = std::min<i8>(99, std::lround(std::abs(effect) / E * 0.25));
    values.assign({i, std::string_view(name), effect, se});
    for (i8 k = 0; k < stars; ++k) values.emplace_back(std::string_view("*"));
    UNIT_WRITE_FORMATTED(RES_FILE_UNIT, res_line, values);
  }
  UNIT_CLOSE(unit);
}

void GBLUP_EFFECTS_TABLE(ERROR_HANDLER& eh, std::span<const wp> se, const MARKER_DATA& md, OUTPUT_TABLE& table) {
  MIV_ROUTINE(eh, "GBLUP_EFFECTS_TABLE");
  const i8 m = std::max<i8>(md.markers, 0);
  OTT_RESET(table);
  OTT_INITIALISE(table, eh, "TABLE_MARKER_EFFECTS", {.nrows = m});
  OTT_ADD_COLUMN(table, eh, ot_col_type_string, "MARKER", {.name = trim(md.snpname), .justify = 1});
  OTT_ADD_COLUMN(table, eh, ot_col_type_real, "EFFECT", {.name = "Effect", .fmt = "G16.7"});
  OTT_ADD_COLUMN(table, eh, ot_col_type_real, "SE", {.name = "seEffect", .fmt = "G16.7"});
  OTT_ADD_COLUMN(table, eh, ot_col_type_real, "WEIGHT", {.name = "Weighting_in_G", .fmt = "G16.7"});
  if (eh.terminate) return;
  for (i8 i = 1; i <= m; ++i) {
    OTT_NEXT_ROW(table, eh);
    if (eh.terminate) return;
    std::string name = trim(marker_name(md, i));
    name.erase(0, std::min(name.find_first_not_of(' '), name.size()));
    OTT_SET_STRING_VALUES(table, eh, std::string_view(name));
    const auto at = [](const fvector<wp>& v, i8 k) { return k >= 1 && k <= v.size() ? v(k) : 0.0; };
    OTT_SET_REAL_VALUES(table, eh, at(md.effects, i),
                        static_cast<std::size_t>(i) <= se.size() ? se[static_cast<std::size_t>(i - 1)] : 0.0,
                        at(md.weights, i));
    if (eh.terminate) return;
  }
}

}  // namespace miv
