// Holds SORTRCOV (declared in model/variance_model/residual_record_order.hpp).

#include "model/variance_model/residual_record_order.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "core/fileio/unit_formatted.hpp"
#include "core/fileio/units.hpp"
#include "core/text/value_to_text.hpp"
#include "model/parameters/variance_structures.hpp"

namespace miv {

namespace {

// A structure that measures fewer levels than it was declared with: a kind
// up to 7 with at least one parameter per level drops the parameters of the
// missing levels (the last ones, set to 0).  Its dimension is the caller's.
void shrink(const SORTRCOV_ARGS& a, i8 c, i8 measured) {
  fmatrix<i8>& s = a.struc;
  const i8 dim = s(STRUC_DIMENSION, c);
  if (measured < dim && s(STRUC_KIND, c) <= 7 && s(STRUC_NPARAM, c) >= dim) {
    const i8 drop = dim - measured;
    const i8 kept = s(STRUC_NPARAM, c) - drop;
    for (i8 k = kept; k < s(STRUC_NPARAM, c); ++k) a.gammas(s(STRUC_FIRST, c) + k) = 0.0;
    s(STRUC_NPARAM, c) = kept;
  }
}

}  // namespace

void SORTRCOV(ERROR_HANDLER& eh, const SORTRCOV_ARGS& a) {
  MIV_ROUTINE(eh, "SORTRCOV");
  const i8 N = a.nrecords, T = a.ntraits;
  fmatrix<i8>& S = a.struc;

  // 1. Work storage: the keys of each record, a record buffer, the order
  // with the swap area of the rearrangement.
  std::vector<std::array<i8, 4>> key;
  std::vector<wp> buffer;
  std::vector<i8> order;
  const i8 largest = std::max({3 * N, a.lbin + 1, N + T});
  if (!allocation_permitted(static_cast<std::size_t>(largest) * sizeof(i8) * 3)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = largest});
    return;
  }
  key.resize(static_cast<std::size_t>(std::max<i8>(N, 0)));
  buffer.assign(static_cast<std::size_t>(a.lbin + 1), 0.0);
  order.assign(static_cast<std::size_t>(std::max<i8>(N, 0) + std::max<i8>(T, 0)), 0);

  // 2-4.
  if (a.ncells != T * N) {
    EHT_ADD_MESSAGE(eh, {.message = "Data is assumed presorted to match R structure", .etype = ETYPE_NOTICE});
    return;
  }
  // Without sections a two-way layout needs both factors, a one-way one its
  // own factor (the row key).
  if (a.secfac == 0 && (a.rowfac == 0 || (a.colfac == 0 && a.nspat != 1))) return;
  if (a.idlimit == 0) a.idlimit = 1;

  // 5-7. Keys truncated to 32-bit integers; residual order by the tuple
  // (section, row, column, record), which keeps equal keys in file order.
  bool keys_fit = true;
  auto field = [&](i8 f) {
    const wp v = f >= 0 && f <= a.lbin ? buffer[static_cast<std::size_t>(f)] : 0.0;
    const wp t = std::trunc(v);
    if (!(t >= static_cast<wp>(std::numeric_limits<i4>::min()) && t <= static_cast<wp>(std::numeric_limits<i4>::max()))) {
      keys_fit = false;
      return i8{0};
    }
    return static_cast<i8>(t);
  };
  // The column structure of a two-way layout may run over points of two
  // coordinates (iexp(x,y), ...): its position link holds both fields, the
  // column factor being the first; the second orders the records of equal
  // first coordinate, so that every row holds its points in one order.
  i8 second = -1;
  if (a.nspat == 2 && a.nsect >= 1 && a.nrsect(3, 1) + 1 <= S.columns()) {
    const i8 link = S(STRUC_POSITION_LINK, a.nrsect(3, 1) + 1);
    if (S(STRUC_KIND, a.nrsect(3, 1) + 1) == KIND_METRIC && link >= 100 && link / 100 == a.colfac) second = link % 100;
  }
  for (i8 r = 1; r <= N; ++r) {
    buffer[0] = 1.0;
    DST_READ_ROW(a.store, eh, a.level_map, std::span<wp>(buffer).subspan(1), r, a.nfields, a.factor_table, a.recode,
                 a.lbin);
    if (eh.terminate) return;
    key[static_cast<std::size_t>(r - 1)] = {field(a.secfac), field(a.rowfac), field(a.colfac),
                                            second >= 0 ? field(second) : 0};
  }
  std::iota(order.begin(), order.begin() + N, i8{1});
  std::stable_sort(order.begin(), order.begin() + N,
                   [&](i8 x, i8 y) { return key[static_cast<std::size_t>(x - 1)] < key[static_cast<std::size_t>(y - 1)]; });
  // Key j (1 section, 2 row, 3 column, 4 second coordinate of the column)
  // of the record at position q; the column of the record at q.
  auto K = [&](i8 q, int j) {
    return key[static_cast<std::size_t>(order[static_cast<std::size_t>(q - 1)] - 1)][static_cast<std::size_t>(j - 1)];
  };
  auto column = [&](i8 q) { return std::pair<i8, i8>{K(q, 3), K(q, 4)}; };

  bool failed = !keys_fit;
  i8 p = 0;
  bool done = false;
  for (i8 s = 1; s <= a.nsect && !failed && !done; ++s) {
    const i8 c0 = a.nrsect(3, s);
    if (a.nspat == 1 && a.rowfac == 0) {
      if (N - p <= 1) {
        EHT_ADD_MESSAGE(eh, {.message = "Data does not have " + INTEGER_I8B_TO_STRING(a.nsect) + " sections",
                             .etype = ETYPE_ERROR});
        EHT_ADD_MESSAGE(eh, {.message = "Data is assumed presorted to match R structure", .etype = ETYPE_NOTICE});
        return;
      }
      // The last position holding the section's key, by bisection.
      const i8 sk = K(p + 1, 1);
      i8 lo = p + 1, hi = N;
      while (lo < hi) {
        const i8 mid = lo + (hi - lo + 1) / 2;
        if (K(mid, 1) > sk)
          hi = mid - 1;
        else
          lo = mid;
      }
      const i8 c = lo - p;
      shrink(a, c0, c);
      S(STRUC_DIMENSION, c0) = c;
      a.nrsect(1, s) = c;
      p = lo;
      continue;
    }
    if (a.nspat == 1) {
      i8 c = 0;
      if (p < N) {
        const i8 sk = K(p + 1, 1);
        while (p + c + 1 <= N && K(p + c + 1, 1) == sk) ++c;
      }
      S(STRUC_DIMENSION, c0) = c;
      a.nrsect(1, s) = c;
      p += c;
      continue;
    }
    if (a.nspat == 2) {
      if (p >= N) {
        failed = true;
        break;
      }
      const i8 sk = K(p + 1, 1);
      i8 ncol = 1;
      while (p + ncol + 1 <= N && K(p + ncol + 1, 1) == sk && K(p + ncol + 1, 2) == K(p + 1, 2) &&
             column(p + ncol + 1) > column(p + ncol))
        ++ncol;
      const i8 rcol = c0, ccol = c0 + 1;
      shrink(a, ccol, ncol);
      if (T == 1) S(STRUC_DIMENSION, ccol) = ncol;
      i8 e = p + S(STRUC_DIMENSION, rcol) * ncol;
      while (e > N) e -= ncol;
      while (e > p && K(e, 1) > sk) e -= ncol;
      if (ncol >= 2) {
        while (e < N) {
          const i8 next = std::min(e + ncol, N);
          if (K(next, 1) == sk) {
            e = next;
          } else {
            e = next - ncol;
            break;
          }
        }
      }
      if (e <= p || (e - p) % ncol != 0) {
        failed = true;
        break;
      }
      const i8 rows = (e - p) / ncol;
      shrink(a, rcol, rows);
      S(STRUC_DIMENSION, rcol) = rows;
      for (i8 q = e; q >= p + ncol; q -= ncol) {
        if (column(q) != column(p + ncol) || K(q, 2) != K(q - ncol + 1, 2)) {
          EHT_ADD_MESSAGE(eh, {.message = "layout error in section " + INTEGER_I8B_TO_STRING(s), .etype = ETYPE_ERROR});
          failed = true;
          break;
        }
      }
      if (failed) break;
      if (a.ntrt == 1) {
        for (i8 c : {rcol, ccol}) {
          if (S(STRUC_DIMENSION, c) <= a.idlimit && S(STRUC_KIND, c) != 0 && S(STRUC_FIRST, c) >= 1) {
            a.codes(S(STRUC_FIRST, c)) = CONSTRAINT_F;
            EHT_ADD_MESSAGE(eh, {.message = "Short spatial dimension structure parameter fixed (!IDLIM)",
                                 .etype = ETYPE_NOTE});
          }
        }
      }
      if (a.comm.OUTPUT_TO_FILE)
        UNIT_WRITE_FORMATTED(UNIT_RESIDUAL_LISTING, "(' Sorting Section',I3,':',I7,' rows by',I4,' columns')",
                             {s, S(STRUC_DIMENSION, rcol), S(STRUC_DIMENSION, ccol)});
      a.nrsect(1, s) = S(STRUC_DIMENSION, rcol) * S(STRUC_DIMENSION, ccol);
    } else if (a.nspat == 3) {
      a.nrsect(1, s) = S(STRUC_DIMENSION, c0) * S(STRUC_DIMENSION, c0 + 1) * S(STRUC_DIMENSION, c0 + 2);
    }
    // Sections of two or more dimensions: the records they take.
    const i8 e = p + a.nrsect(1, s) / std::max<i8>(T, 1);
    if (e > N) {
      failed = true;
    } else if (e == N && s < a.nsect) {
      EHT_ADD_MESSAGE(eh, {.message = "Fewer sections of data than expected", .etype = ETYPE_WARNING});
      for (i8 c = s * a.nspat + 1; c <= a.nsect * a.nspat && c <= S.columns(); ++c) {
        for (i8 k = 0; k < S(STRUC_NPARAM, c); ++k) a.gammas(S(STRUC_FIRST, c) + k) = GAMMA_UNSET;
        for (i8 r = 2; r <= 6; ++r) S(r, c) = 0;
      }
      for (i8 k = s + 1; k <= a.nsect; ++k) a.gammas(a.nrsect(2, k)) = GAMMA_UNSET;
      a.nsect = s;
      p = N;
      done = true;
    } else {
      p = e;
    }
  }
  if (!failed && p != N) failed = true;

  if (failed) {
    i8 total = 0;
    for (i8 k = 1; k <= a.nsect; ++k) total += a.nrsect(1, k);
    if (total != N) {
      EHT_ADD_MESSAGE(eh, {.message = "R structures do not match records in data.", .etype = ETYPE_ERROR});
      if (a.comm.OUTPUT_TO_FILE) {
        std::vector<FORMAT_VALUE> values{total, N};
        for (i8 k = 1; k <= a.nsect; ++k) values.emplace_back(a.nrsect(1, k));
        UNIT_WRITE_FORMATTED(UNIT_LISTING, EDIT_FORMAT("(' Total Records defined: ',I0,';  Records in data: ',I0,40(/,10I7))"),
                             std::span<const FORMAT_VALUE>(values));
      }
    }
    if (a.nspat == 2)
      EHT_ADD_MESSAGE(eh, {.message = "Spatial Layout is not rectangular grid", .etype = ETYPE_ERROR});
    return;
  }

  // 11. The cell index block by block along the cycles of the order; a
  // visited position is marked by negating its order entry.
  auto block = [&](i8 k) { return a.cell_index.subspan(static_cast<std::size_t>((k - 1) * T), static_cast<std::size_t>(T)); };
  const auto swap = std::span<i8>(order).subspan(static_cast<std::size_t>(N), static_cast<std::size_t>(T));
  auto ord = [&](i8 k) -> i8& { return order[static_cast<std::size_t>(k - 1)]; };
  for (i8 k = 1; k <= N; ++k) {
    if (ord(k) < 0 || ord(k) == k) continue;
    std::copy(block(k).begin(), block(k).end(), swap.begin());
    i8 j = k;
    while (true) {
      const i8 from = ord(j);
      ord(j) = -from;
      if (from == k) {
        std::copy(swap.begin(), swap.end(), block(j).begin());
        break;
      }
      std::copy(block(from).begin(), block(from).end(), block(j).begin());
      j = from;
    }
  }
  for (i8 k = 1; k <= N; ++k) ord(k) = std::abs(ord(k));
  if (a.record_order.allocated() && a.record_order.size() >= N)
    for (i8 k = 1; k <= N; ++k) a.record_order(a.record_order.lbound() + k - 1) = ord(k);
}

}  // namespace miv
