// The set-up pass of the data summary: every basis-function (mbf, mdz),
// bisquare (bis) and spline-type (spl, fac, pol, leg) term built from a data
// column gets its design values from the data, its real number of levels and
// a column of the special-term table, and the interactions that contain it
// take its new size.
// Holds AIDSUM_SET_UP_TERMS.
#include <algorithm>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/fileio/unit_formatted.hpp"
#include "core/fileio/units.hpp"
#include "core/text/value_to_text.hpp"
#include "data/summary/summary_pass.hpp"
#include "run/job_files_open.hpp"

namespace miv {

namespace {

constexpr i8 KIND_MDZ = -34, KIND_MBF = -24, KIND_BIS = -31, KIND_LEG = -13, KIND_POL = -7, KIND_FAC = -5,
             KIND_SPL = -3;

bool set_up_kind(i8 k) noexcept {
  return k == KIND_MDZ || k == KIND_MBF || k == KIND_BIS || k == KIND_LEG || k == KIND_POL || k == KIND_FAC ||
         k == KIND_SPL;
}

void ending_error(AIDSUM_PASS& p, std::string message) {
  EHT_ADD_MESSAGE(p.eh, {.message = std::move(message), .etype = ETYPE_ERROR, .terminate = true});
}

// The INTER column of entry e, zeros for a number that names none.
std::array<i8, 4> inter_column(const AIDSUM_ARGS& a, i8 e) {
  std::array<i8, 4> v{};
  if (e >= 1 && e <= a.NFACT && e <= a.INTER.columns())
    for (i8 r = 1; r <= 4; ++r) v[static_cast<std::size_t>(r - 1)] = a.INTER(r, e);
  return v;
}

// The known-matrix entry an id names, null when none.
AINV_MTX* known_entry(AINV_MTXS& known, i8 id) {
  i8 target = 0;
  if (AMTXS_RESOLVE_ID(known, id, target) == 0 || target < 1 || target > known.size()) return nullptr;
  return &known.entry(target);
}

// Value i of an entry's value array, 0 outside it.
wp value_at(const AINV_MTX& m, i8 i) {
  return m.AINV.allocated() && i >= m.AINV.lbound() && i <= m.AINV.ubound() ? m.AINV(i) : 0.0;
}

// Notices on earlier terms of the same kind on the same column; the variable
// of the same column whose prediction points the term may use (t itself when
// there is none).
i8 look_alikes(AIDSUM_PASS& p, i8 t) {
  const AIDSUM_ARGS& a = p.a;
  i8 remembered = t;
  for (i8 s = 1; s < t; ++s) {
    if (a.INTER(3, s) != a.INTER(3, t)) continue;
    if (a.INTER(1, s) == a.INTER(1, t))
      EHT_ADD_MESSAGE(p.eh, {.message = "model term " + p.trimmed(s) + " is not the same term as " + p.trimmed(t) +
                                        " but appears to be similar, check whether they were meant to be the same term",
                             .etype = ETYPE_NOTICE});
    if (a.INTER(4, s) >= 1 && a.NLEV(s) == 1 && a.INTER(1, s) == 1) remembered = s;
  }
  return remembered;
}

// The value table of a term on the .res file: for each point r, value r of
// the entry and then its n values at positions at(r, i), i = 1 ... n.
template <class At>
void value_table(const AINV_MTX& m, i8 points, i8 n, At at) {
  static const EDIT_FORMAT format("(1X,F15.5,11F10.5)");
  std::vector<FORMAT_VALUE> items;
  items.reserve(static_cast<std::size_t>(n + 1));
  for (i8 r = 1; r <= points; ++r) {
    items.clear();
    items.emplace_back(value_at(m, r));
    for (i8 i = 1; i <= n; ++i) items.emplace_back(value_at(m, at(r, i)));
    UNIT_WRITE_FORMATTED(UNIT_RES, format, std::span<const FORMAT_VALUE>(items));
  }
}

// The set-up lines of term t with n levels on the .res file.
void set_up_listing(const AIDSUM_PASS& p, i8 t, i8 n, const AINV_MTX& m, i8 width) {
  const AIDSUM_ARGS& a = p.a;
  const i8 kind = a.INTER(1, t), points = a.INTER(4, t);
  const bool tables = a.design_mode < 2;
  const std::string name = p.trimmed(t);
  if (n == 0) {
    UNIT_WRITE(UNIT_RES, " Variate coded as factor " + name);
    const bool fine = value_at(m, width - 1) + value_at(m, width) <= 199.0;
    std::vector<FORMAT_VALUE> items;
    for (i8 i = 1; i <= width; ++i) items.emplace_back(value_at(m, i));
    if (!items.empty())
      UNIT_WRITE_FORMATTED(UNIT_RES, EDIT_FORMAT(fine ? "(1X,F15.5,11F10.5)" : "(1X,12F10.1)"),
                           std::span<const FORMAT_VALUE>(items));
    return;
  }
  if (kind == KIND_MDZ) {
    const wp q = static_cast<wp>(points), u = value_at(m, points + 1);
    const wp sparsity = 100.0 * (1.0 - ((u / 2.0 - q - 1.0) / q) / static_cast<wp>(n));
    UNIT_WRITE_FORMATTED(UNIT_RES, "(2A,I0,A,F5.1)", {std::string_view(name), " has ", n, " levels. Sparsity%",
                                                      sparsity});
    return;
  }
  if (kind == KIND_MBF || kind == KIND_LEG || kind == KIND_POL) {
    UNIT_WRITE(UNIT_RES, " " + name + " has " + INTEGER_I8B_TO_STRING(n) + " levels");
    if (tables) value_table(m, points, n, [&](i8 r, i8 i) { return points * i + r; });
    return;
  }
  UNIT_WRITE_FORMATTED(UNIT_RES, "(2A,I0,A)",
                       {std::string_view(name), " has ", n, " levels.  Z matrix standardized for scale."});
  if (tables) value_table(m, points, n, [&](i8 r, i8 i) { return points + n * (r - 1) + i; });
}

// The rows of a sparse covariate file lie in LAINV after the offset that
// AINV(nrow + 1) holds, and the per-record vector takes LAINV(1 ... N): when
// the records reach past the offset, the rows move up behind them and the
// offset with them.  False when the move failed (recorded).
bool rows_behind_records(AIDSUM_PASS& p, AINV_MTX& e, i8 N) {
  const i8 at = e.AINV.allocated() ? e.AINV.lbound() + e.nrow : 0;
  if (!e.AINV.allocated() || !e.LAINV.allocated() || at > e.AINV.ubound()) return true;
  const i8 o = static_cast<i8>(e.AINV(at));
  if (o >= N) return true;
  const i8 shift = N - o, size = e.LAINV.size(), lb = e.LAINV.lbound();
  REALLOCATE_INTEGER_I8B_1D(p.eh, e.LAINV, {.new_size = size + shift, .keep = true, .fill = 0});
  if (p.eh.terminate) return false;
  for (i8 k = size; k > o; --k) e.LAINV(lb + k - 1 + shift) = e.LAINV(lb + k - 1);
  e.AINV(at) = static_cast<wp>(N);
  return true;
}

// Later entries that contain term t take its new size.
void propagate(const AIDSUM_ARGS& a, i8 t) {
  for (i8 k = t + 1; k <= a.NFACT; ++k) {
    if (a.NLEV(k) != 0) continue;
    const i8 ea = a.INTER(1, k), eb = a.INTER(2, k);
    const auto levels = [&](i8 e) { return e >= 1 && e <= a.NFACT ? a.FLEVEL(e) : 0; };
    if (ea == -12) {
      a.FLEVEL(k) = levels(eb);
    } else if (a.FLEVEL(k) == a.INTER(3, k) * a.INTER(4, k) && ea >= 1 && eb >= 1) {
      a.INTER(3, k) = levels(ea);
      a.INTER(4, k) = levels(eb);
      a.FLEVEL(k) = a.INTER(3, k) * a.INTER(4, k);
    } else if (eb == t && a.INTER(3, k) > 0) {
      a.INTER(4, k) = a.FLEVEL(t);
      a.FLEVEL(k) = a.FLEVEL(t) * a.INTER(3, k);
    } else if (eb == t && a.INTER(3, k) < 0 && a.FLEVEL(k) == a.INTER(4, k)) {
      a.INTER(4, k) = a.FLEVEL(t);
      a.FLEVEL(k) = a.FLEVEL(t);
    }
  }
}

// The work vectors of the set-up routines, taken when the first term needs them.
struct SET_UP_WORK {
  std::vector<i8> index;  // the per-record vector of a term, in visit order
  bool ready = false;
};

}  // namespace

void AIDSUM_SET_UP_TERMS(AIDSUM_PASS& p) {
  const AIDSUM_ARGS& a = p.a;
  static const AIDSUM_SET_UP_ROUTINES real_routines{};
  const AIDSUM_SET_UP_ROUTINES& routines = a.set_up_routines != nullptr ? *a.set_up_routines : real_routines;
  const i8 N = std::max<i8>(a.records, 0);
  SET_UP_WORK work;
  for (i8 t = 1; t <= a.NFACT; ++t) {
    const i8 kind = a.INTER(1, t);
    if (!set_up_kind(kind) || a.FLEVEL(t) != kind) continue;
    // 1. The data column, or the size of the trait or mu entry as -c.
    i8 c = a.INTER(3, t) + 1;
    if (a.NLEV(t) == 0) {
      if (a.INTER(3, t) >= -1) continue;
      c = -p.levels(-1 - a.INTER(3, t));
    }
    // 2. The order: the number of coordinates.
    i8 m = 1;
    if (kind == KIND_FAC || kind == KIND_BIS) m = a.INTER(4, t) > 0 ? 2 : a.INTER(4, t) + 1;
    // A negative second argument names no variable: the term would have no
    // coordinates at all.
    if (m < 1) {
      ending_error(p, "invalid function call in model (" + p.trimmed(t) +
                          "), the second argument must name a variable, " + INTEGER_I8B_TO_STRING(a.INTER(4, t)) +
                          " was supplied");
      return;
    }
    // 3. Terms alike, and the variable of the same column.
    const i8 remembered = look_alikes(p, t);

    if (!work.ready && kind != KIND_BIS) {
      if (!try_allocate_elements(work.index, N)) {
        EHT_ADD_MESSAGE(p.eh, {.ecode = ehc_alloc_fail, .iv = N});
        return;
      }
      work.ready = true;
    }
    std::fill(work.index.begin(), work.index.end(), 0);

    i8 n = 0;       // the level count used below
    i8 column = 0;  // the term's column of the special-term table
    AINV_MTX* entry = nullptr;
    if (kind == KIND_MDZ || kind == KIND_MBF) {
      // 4. Basis functions of a covariate file defined earlier.
      column = a.INTER(2, t);
      if (column < 1 || column > a.special_count) {
        ending_error(p, p.trimmed(t) + " must be predefined with MBF qualifier");
        return;
      }
      entry = known_entry(a.known, a.special_terms(1, column));
      if (entry == nullptr) {
        ending_error(p, p.trimmed(t) + " must be predefined with MBF qualifier");
        return;
      }
      i8 q = entry->nrow;
      const i8 v = a.INTER(4, t);
      a.special_terms(3, column) = -999;
      const std::span<const wp> keys =
          entry->AINV.allocated() ? std::span<const wp>(entry->AINV.data(), static_cast<std::size_t>(std::clamp<i8>(
                                                                                q, 0, entry->AINV.size())))
                                  : std::span<const wp>{};
      i8 unmatched = 0, missing = 0;
      routines.mbf(p.eh,
                   {.print = p.ct.OUTPUT_TO_FILE, .c = c, .n = N, .record_length = a.record_length, .store = &a.store,
                    .keys = keys, .nearest = false},
                   work.index, unmatched, missing);
      if (p.eh.terminate) return;
      if (missing > 0 && a.missing_option == 0) {
        ending_error(p, "use mvinclude or mvremove to handle missing KEY in MBF definition " + p.trimmed(t));
        return;
      }
      // A key the file does not hold leaves the record without covariates.
      if (unmatched > 0)
        EHT_ADD_MESSAGE(p.eh, {.message = INTEGER_I8B_TO_STRING(unmatched) +
                                          " records have a KEY not found in the MBF definition " + p.trimmed(t) +
                                          ", their covariates are taken as 0",
                               .etype = ETYPE_WARNING});
      a.INTER(4, t) = q;
      a.FLEVEL(t) = v;
      n = v;
    } else if (kind == KIND_BIS) {
      // 5. The bisquare grid completes the term.
      BISQUARE_GRID local;
      BISQUARE(p.eh, p.ct.OUTPUT_TO_FILE, a.FACTOR(t), a.FLEVEL(t), a.INTER, t, a.statistics,
               a.bisquare_grid != nullptr ? *a.bisquare_grid : local);
      if (p.eh.terminate) return;
      continue;
    } else {
      // 6. Spline-type terms: a new known matrix of design points.
      const i8 id = AMTXS_NEW_ID(a.known, p.eh);
      if (p.eh.terminate) return;
      entry = known_entry(a.known, id);
      if (entry == nullptr) {
        EHT_ADD_MESSAGE(p.eh, {.message = "no known matrix for " + p.trimmed(t), .etype = ETYPE_INTERNAL,
                               .terminate = true});
        return;
      }
      const i8 before = a.INTER(4, t);
      std::array<i8, 4> inter = inter_column(a, t);
      i8 nc = 0, np = 0, M = a.spline_options.M;
      routines.spline(p.eh,
                      {.print = p.ct.OUTPUT_TO_FILE, .c = c, .n = N, .record_length = a.record_length,
                       .store = &a.store, .x_inter = inter_column(a, remembered),
                       .y_inter = inter_column(a, std::max<i8>(1, before)), .options = a.spline_options,
                       .known = &a.known, .name = a.FACTOR(t)},
                      m, work.index, entry->AINV, nc, np, inter, M);
      // The store may have moved the entry while the routine ran.
      entry = known_entry(a.known, id);
      for (i8 r = 1; r <= 4; ++r) a.INTER(r, t) = inter[static_cast<std::size_t>(r - 1)];
      if (p.eh.terminate) return;
      entry->storage = storage_spline;
      entry->nrow = a.INTER(4, t);
      if (kind == KIND_FAC) {
        a.FLEVEL(t) = np;
        if (before > 0) a.INTER(3, t) += 1000 * before;
        n = np;
      } else {
        if (nc < 1) {
          ending_error(p, "insufficient spline points for " + std::string(a.FACTOR(t)));
          return;
        }
        a.FLEVEL(t) = nc;
        n = nc;
      }
      a.NLEV(t) = 0;
      column = a.special_count + 1;
      REALLOCATE_INTEGER_I8B_2D(p.eh, a.special_terms, {.new_rows = 3, .new_columns = column, .keep = true, .fill = 0});
      if (p.eh.terminate) return;
      a.special_count = column;
      a.INTER(2, t) = column;
      a.special_terms(1, column) = id;
      a.special_terms(2, column) = m * a.INTER(4, t);
      a.special_terms(3, column) = a.INTER(4, t) * n + a.special_terms(2, column);
    }
    // 8. The set-up lines, read from the file's layout as it was read (step 7
    // may move the rows of a sparse file).
    if (p.ct.OUTPUT_TO_FILE) set_up_listing(p, t, n, *entry, a.special_terms(2, column));
    // 7. The per-record vector, records in order, in front of the rows of a
    // sparse covariate file.
    if (kind == KIND_MDZ && !rows_behind_records(p, *entry, N)) return;
    const i8 size = entry->LAINV.allocated() ? entry->LAINV.size() : 0;
    if (size < N) {
      REALLOCATE_INTEGER_I8B_1D(p.eh, entry->LAINV, {.new_size = N, .keep = true, .fill = -1});
      if (p.eh.terminate) return;
    }
    const i8 lb = entry->LAINV.lbound();
    for (i8 i = 1; i <= N; ++i) entry->LAINV(lb + i - 1) = work.index[static_cast<std::size_t>(N - i)];
    p.last_set_up_levels = n;
    // 9. Later entries take the new size.
    propagate(a, t);
  }
}

}  // namespace miv
