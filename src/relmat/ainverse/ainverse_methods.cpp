// Holds L_METHOD_MEUWISSEN, L_ADD_SYMMETRIC, W7KAIN, L_METHOD_OLD, W7KAISIC, L_METHOD_SARGOLZAEI.

#include "relmat/ainverse/ainverse_methods.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>

#include "core/alloc/reallocate.hpp"
#include "core/containers/linked_rows.hpp"
#include "core/fileio/units.hpp"
#include "core/text/value_to_text.hpp"
#include "data/identifiers/unpack_identifier.hpp"
#include "numeric/sorting/index_sort.hpp"
#include "relmat/ainverse/ainverse_with_inbreeding.hpp"
#include "relmat/ainverse/ainverse_contributions.hpp"

namespace miv {

namespace {

std::size_t at(i8 k) { return static_cast<std::size_t>(k); }

// Parent row (2 sire, 3 dam) of entry k in a pedigree of 3 values per entry.
i8 parent(std::span<const i8> ped, i8 row, i8 k) { return ped[at(3 * (k - 1) + row - 1)]; }

// A free-format line of numbers, as the diagnostics on standard output show
// them: integers right-aligned in 21, reals in 26.
std::string free_integer(i8 v) { return INTEGER_I8B_TO_STRING(v, 21); }
std::string free_real(wp v) {
  std::string t = REAL_WP_TO_STRING(v);
  return std::string(t.size() < 25 ? 25 - t.size() : 0, ' ') + " " + t;
}

}  // namespace

// ---------------------------------------------------------------------------
// Meuwissen and Luo

void L_METHOD_MEUWISSEN(ERROR_HANDLER& eh, PEDIGREE_WORK_DATA& w, const PEDIGREE_METHOD_OPTIONS& o) {
  MIV_ROUTINE(eh, "L_METHOD_MEUWISSEN");
  w.PEDSTAT = 0;
  EHT_ADD_MESSAGE(eh, {.message = "using an adapted version of Meuwissen & Luo GSE 1992 305-313:", .etype = ETYPE_NOTE});
  const i8 n = w.NAN_COUNT;
  const i8 groups = w.NGROUPS;
  // With per-entry levels W7KAIG reads each entry's own value from FINB.
  w.FINB.assign(at(std::max<i8>(n, 0) + 1), 0.0);
  if (o.fgen_given)
    for (i8 k = 1; k <= n && k <= w.entry_fgen.ubound(); ++k) w.FINB[at(k)] = w.entry_fgen(k);
  const W7KAIG_OPTIONS k{.selfing = o.self,
                         .mgs = o.mgs,
                         .inbred_lines = o.inbred,
                         .base_inbreeding = o.fgen,
                         .sex_linked = false,
                         .generations = o.fgen_given,
                         .bee = o.bee,
                         .gamma = o.goffset,
                         .progress = o.progress};
  W7KAIG(eh, n, w.AINVLL, w.PED.span().first(at(3 * std::max<i8>(n, 0))), w.LOGDET, k, w.NGROUPS, w.FINB,
         w.PEDSTAT);
  // A failing entry is explained even when the forming terminated the
  // handler: a terminated handler still takes messages.
  const i8 e = w.PEDSTAT;
  if (e <= 0 || e > n) return;
  if (groups > 1)
    EHT_ADD_MESSAGE(eh, {.message = "Unable to form A-inverse from pedigree, maybe some parents are not assigned "
                                    "to a genetic group",
                         .etype = ETYPE_ERROR,
                         .terminate = true});
  if (o.inbred)
    EHT_ADD_MESSAGE(eh, {.message = "Unable to form A-inverse from pedigree, selfing of INBRED lines is not allowed",
                         .etype = ETYPE_ERROR,
                         .terminate = true});
  const std::span<const i8> ped = w.PED.span();
  auto line = [&](i8 k) {
    i8 length = 0;
    const UNPACKED_IDENTIFIER id = UNPACK_IDENTIFIER(w.identifiers.span(), k, w.IDWIDTH, o.identifier_count, length);
    std::string_view text = id.significant();
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    EHT_ADD_MESSAGE(eh, {.message = "   " + std::string(text) + INTEGER_I8B_TO_STRING(k, 8) +
                                    INTEGER_I8B_TO_STRING(parent(ped, PED_SIRE, k), 8) +
                                    INTEGER_I8B_TO_STRING(parent(ped, PED_DAM, k), 8),
                         .etype = ETYPE_CONTINUATION});
  };
  for (const i8 row : {PED_SIRE, PED_DAM})
    if (const i8 p = parent(ped, row, e); p > 0 && p <= n) line(p);
  for (i8 k = std::max<i8>(1, e - 5); k <= e; ++k) line(k);
  EHT_ADD_MESSAGE(eh, {.message = "failed processing pedigree at about line " + INTEGER_I8B_TO_STRING(e) + " of " +
                                  INTEGER_I8B_TO_STRING(n),
                       .etype = ETYPE_ERROR,
                       .terminate = true});
}

// ---------------------------------------------------------------------------
// The direct method

void L_ADD_SYMMETRIC(ERROR_HANDLER& eh, SPARSE_MTX_LLIST& m, i8 i, i8 j, wp value) {
  i8 position = std::max(i, j);
  W7KLLI(eh, m, position, std::min(i, j), value);
}

void W7KAIN(ERROR_HANDLER& eh, i8 n, SPARSE_MTX_LLIST& ainv, std::span<const i8> ped, i8 lped, wp& logdet,
            std::span<wp> work, i8& pedstat, const PEDIGREE_PROGRESS* progress) {
  MIV_ROUTINE(eh, "W7KAIN");
  ainv.SPMT_RESET();
  ainv.SPMT_RESERVE(eh, std::max<i8>(n, 0), {.kind = sm_linked_list, .with_values = true});
  if (eh.terminate) return;
  auto diag = [&](i8 k) -> wp& { return work[at(2 * k - 2)]; };
  auto col = [&](i8 k) -> wp& { return work[at(2 * k - 1)]; };

  // Progeny lists in the head cells: first progeny in the column field, last
  // in the link field.
  for (i8 k = 1; k <= n; ++k) {
    ainv.IX(1, k) = 0;
    ainv.IX(2, k) = 0;
    ainv.X(k) = 0.0;
    diag(k) = 0.0;
    col(k) = 0.0;
    for (const i8 row : {PED_SIRE, PED_DAM}) {
      const i8 p = parent(ped, row, k);
      if (p <= 0) continue;
      if (p <= n) {
        if (ainv.IX(1, p) == 0) ainv.IX(1, p) = k;
        ainv.IX(2, p) = k;
      }
      if (p >= k) {
        EHT_ADD_MESSAGE(eh, {.message = "Pedigree ERROR " + INTEGER_I8B_TO_STRING(k) + " : " +
                                        INTEGER_I8B_TO_STRING(p) + " PROGENY PRECEDES PARENT!",
                             .etype = ETYPE_ERROR,
                             .terminate = false});
        if (++pedstat >= 10) return;
      }
    }
  }
  ainv.LX = n;
  if (lped > n) {
    EHT_ADD_MESSAGE(eh, {.message = "Was not expecting LPED > NAN", .etype = ETYPE_INTERNAL});
    return;
  }
  // The progeny of every entry, parents before progeny only (a parent out of
  // order is an error already recorded), so that a column of the factor
  // visits the descendants of its entry and no entry in between.
  // Two links per entry at most; the offsets twice, the links, and the
  // entries gathered and still to follow in a column (each at most once).
  const std::size_t links = at(2 * n);
  if (!allocation_permitted((2 * (at(n) + 2) + links + 2 * at(n)) * sizeof(i8))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
    return;
  }
  std::vector<i8> start(at(n) + 2, 0), progeny;
  for (i8 k = 1; k <= n; ++k) {
    const i8 s = parent(ped, PED_SIRE, k), d = parent(ped, PED_DAM, k);
    if (s > 0 && s < k) ++start[at(s) + 1];
    if (d > 0 && d < k && d != s) ++start[at(d) + 1];
  }
  for (i8 k = 1; k <= n; ++k) start[at(k) + 1] += start[at(k)];
  progeny.resize(at(start[at(n) + 1]));
  {
    std::vector<i8> fill(start.begin(), start.end() - 1);
    for (i8 k = 1; k <= n; ++k) {
      const i8 s = parent(ped, PED_SIRE, k), d = parent(ped, PED_DAM, k);
      if (s > 0 && s < k) progeny[at(fill[at(s)]++)] = k;
      if (d > 0 && d < k && d != s) progeny[at(fill[at(d)]++)] = k;
    }
  }
  // The descendants of the current column's entry, gathered through the
  // progeny lists (col() = -1 marks one already gathered: the factor's
  // elements are never negative), then formed in ascending order so that both
  // parents of a descendant are done before it.
  std::vector<i8> pending, descendants;
  pending.reserve(at(n));
  descendants.reserve(at(n));
  logdet = 0.0;
  // Descendants passed since the caller was last told of the progress.
  constexpr i8 progress_work = i8{1} << 24;
  i8 passed = 0;
  for (i8 i = 1; i <= lped && !eh.terminate; ++i) {
    if (progress != nullptr && passed >= progress_work) {
      passed = 0;
      (*progress)(eh, " Forming A-inverse " + std::to_string(i - 1) + " of " + std::to_string(lped) + " identities");
      if (eh.terminate) return;
    }
    const i8 first = ainv.IX(1, i);
    ainv.IX(1, i) = i;
    const i8 s = parent(ped, PED_SIRE, i), d = parent(ped, PED_DAM, i);
    wp alpha = 1.0;
    if (s <= 0 && d <= 0) {
      col(i) = 1.0;
      diag(i) += 1.0;
    } else {
      wp m = 1.0 - 0.25 * ((s >= 1 ? diag(s) : 0.0) + (d >= 1 ? diag(d) : 0.0));
      if (m <= 1e-5) m = 0.01;
      alpha = 1.0 / m;
      diag(i) += m;
      col(i) = std::sqrt(m);
    }
    if (first > 0) {
      // Column i of the factor over i's descendants only, in ascending order
      // so that both parents of a descendant are done before it.  Every other
      // element of the column is zero: col() is zero beyond i outside the
      // column being formed.
      ainv.IX(2, i) = 0;
      descendants.clear();
      pending.assign(1, i);
      while (!pending.empty()) {
        const i8 p = pending.back();
        pending.pop_back();
        for (i8 c = start[at(p)]; c < start[at(p) + 1]; ++c)
          if (const i8 k = progeny[at(c)]; col(k) == 0.0) {
            col(k) = -1.0;
            descendants.push_back(k);
            pending.push_back(k);
          }
      }
      std::sort(descendants.begin(), descendants.end());
      for (const i8 k : descendants) {
        const i8 sk = parent(ped, PED_SIRE, k), dk = parent(ped, PED_DAM, k);
        const wp v = 0.5 * ((sk >= i ? col(sk) : 0.0) + (dk >= i ? col(dk) : 0.0));
        col(k) = v;
        if (v != 0.0) diag(k) += v * v;
      }
      passed += static_cast<i8>(descendants.size());
      for (const i8 k : descendants) col(k) = 0.0;
    }
    logdet -= std::log(alpha);
    L_ADD_SYMMETRIC(eh, ainv, i, i, alpha);
    if (s == d) {
      if (s > 0) {
        L_ADD_SYMMETRIC(eh, ainv, s, s, alpha);
        L_ADD_SYMMETRIC(eh, ainv, i, s, -alpha);
      }
    } else {
      if (s > 0) {
        L_ADD_SYMMETRIC(eh, ainv, s, s, alpha / 4.0);
        L_ADD_SYMMETRIC(eh, ainv, i, s, -alpha / 2.0);
      }
      if (d > 0) {
        L_ADD_SYMMETRIC(eh, ainv, d, d, alpha / 4.0);
        L_ADD_SYMMETRIC(eh, ainv, i, d, -alpha / 2.0);
        if (s > 0) L_ADD_SYMMETRIC(eh, ainv, s, d, alpha / 4.0);
      }
    }
  }
}

void L_METHOD_OLD(ERROR_HANDLER& eh, PEDIGREE_WORK_DATA& w, const PEDIGREE_PROGRESS* progress) {
  MIV_ROUTINE(eh, "L_METHOD_OLD");
  const i8 n = std::max<i8>(w.NAN_COUNT, 0);
  if (!allocation_permitted(at(2 * n) * sizeof(wp))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = w.NAN_COUNT});
    return;
  }
  // Zeroed: after the tenth order error the entries never scanned are still
  // read below.
  std::vector<wp> work(at(2 * n), 0.0);
  w.PEDSTAT = 0;
  W7KAIN(eh, n, w.AINVLL, w.PED.span().first(at(3 * n)), w.LPED, w.LOGDET, work, w.PEDSTAT, progress);
  if (w.FINB.size() < at(n + 1)) w.FINB.resize(at(n + 1), 0.0);
  for (i8 k = 1; k <= n; ++k) w.FINB[at(k)] = work[at(2 * k - 2)] - 1.0;
}

// ---------------------------------------------------------------------------
// Sargolzaei, Iwaisaki and Colleau

void W7KAISIC(ERROR_HANDLER& eh, i8 n, SPARSE_MTX_LLIST& ainv, std::span<i8> ped, std::vector<wp>& F, bool mgs,
              wp fgen, i8 ngroups, wp goffset, wp& logdet) {
  MIV_ROUTINE(eh, "W7KAISIC");
  ainv.SPMT_RESET();
  n = std::max<i8>(n, 0);
  ngroups = std::clamp<i8>(ngroups, 0, n);
  const std::size_t n1 = at(n + 1);
  if (!allocation_permitted(n1 * (4 * sizeof(i8) + 3 * sizeof(wp)) + at(2 * n) * sizeof(i8))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
    return;
  }
  std::vector<i8> number(n1, 0);        // parent number of each entry
  std::vector<i8> parents(2 * n1, 0);   // parent numbers of each parent's sire and dam
  std::vector<i8> last_mate(n1, 0);
  std::vector<wp> variance(n1, 0.0);    // within-family variance of each parent
  std::vector<wp> column(n1, 0.0);      // relationships with the current sire
  std::vector<i8> order(at(std::max<i8>(n, 1)), 0);
  std::vector<i8> keys(at(2 * n), 0);   // (sire, dam) of each entry, the sort's key pairs
  F.assign(n1, 0.0);
  W7KLLIN_ARGS args{.cs = 0.5, .cd = mgs ? 0.25 : 0.5, .t = 1.0, .sum_selfing = mgs};
  ainv.SPMT_RESERVE(eh, n, {.kind = sm_linked_list, .with_values = true});
  if (eh.terminate) return;

  logdet = goffset > 0.0 ? -static_cast<wp>(ngroups) * std::log(goffset) : 0.0;
  for (i8 g = 1; g <= ngroups; ++g) {
    ainv.IX(1, g) = g;
    ainv.IX(2, g) = 0;
    ainv.X(g) = goffset > 0.0 ? goffset : 0.0;
  }
  ainv.LX = ngroups;

  auto sire = [&](i8 k) -> i8& { return ped[at(3 * (k - 1) + 1)]; };
  auto dam = [&](i8 k) -> i8& { return ped[at(3 * (k - 1) + 2)]; };
  auto pp = [&](i8 u, int which) -> i8& { return parents[at(2 * u + which - 1)]; };

  // Numbers 1 ... NP for the parents, in the order they are first met as
  // parents; a parent's own parents are numbered before it.
  F[0] = -1.0;
  i8 j = 1;
  auto give_number = [&](i8 p) {
    number[at(p)] = j;
    pp(j, 1) = number[at(std::max<i8>(sire(p), 0))];
    pp(j, 2) = number[at(std::max<i8>(dam(p), 0))];
    return j++;
  };
  for (i8 k = 1; k <= n; ++k) {
    order[at(k - 1)] = k;
    keys[at(2 * k - 2)] = sire(k);
    keys[at(2 * k - 1)] = dam(k);
    const i8 s = std::max<i8>(sire(k), 0), d = std::max<i8>(dam(k), 0);
    if (s > 0 && number[at(s)] == 0) {
      const i8 t = give_number(s);
      last_mate[at(t)] = t;
    }
    if (d > 0 && number[at(d)] == 0) give_number(d);
    if (s > 0) last_mate[at(number[at(s)])] = std::max(last_mate[at(number[at(s)])], number[at(d)]);
  }

  MYQUICKSORT(eh, keys, order, n);
  if (eh.terminate) return;

  // Inbreeding, one relationship column per sire.
  i8 next = 1;  // the next entry whose within-family variance is not yet known
  for (i8 pos = 0; pos < n;) {
    const i8 i = order[at(pos)];
    const i8 s = sire(i);
    if (s <= 0) {
      F[at(i)] = fgen;
      ++pos;
      continue;
    }
    const i8 t = number[at(s)];
    const i8 mates = last_mate[at(t)];
    column[at(t)] = 1.0;
    if (s >= next) {
      for (i8 x = next; x <= s; ++x)
        if (const i8 px = number[at(x)]; px > 0)
          variance[at(px)] = 0.5 - (F[at(std::max<i8>(sire(x), 0))] + F[at(std::max<i8>(dam(x), 0))]) / 4.0;
      next = s + 1;
    }
    for (i8 u = t; u >= 1; --u) {
      if (column[at(u)] > 0.0) {
        const wp half = column[at(u)] / 2.0;
        if (pp(u, 1) > 0) column[at(pp(u, 1))] += half;
        if (pp(u, 2) > 0) column[at(pp(u, 2))] += half;
        column[at(u)] *= variance[at(u)];
      }
    }
    for (i8 u = 1; u <= mates; ++u)
      column[at(u)] += (column[at(pp(u, 1))] + column[at(pp(u, 2))]) / 2.0;
    for (; pos < n && sire(order[at(pos)]) == s; ++pos) {
      const i8 e = order[at(pos)];
      F[at(e)] = column[at(number[at(std::max<i8>(dam(e), 0))])] / 2.0;
    }
    std::fill(column.begin() + 1, column.begin() + static_cast<std::ptrdiff_t>(mates) + 1, 0.0);
  }

  ainv.LX = n;
  for (i8 g = 0; g <= ngroups; ++g) F[at(g)] = 0.0;

  for (i8 i = ngroups + 1; i <= n; ++i) {
    if (F[at(i)] < 0.0 || F[at(i)] > 1.0) {
      // The entry and its ancestors, each once, latest first.
      std::set<i8, std::greater<>> pending{i};
      while (!pending.empty()) {
        const i8 k = *pending.begin();
        pending.erase(pending.begin());
        UNIT_WRITE(UNIT_STDOUT, free_integer(k) + free_integer(sire(k)) + free_integer(dam(k)) + free_real(F[at(k)]));
        for (const i8 p : {sire(k), dam(k)})
          if (p >= 1 && p < k) pending.insert(p);
      }
      EHT_ADD_MESSAGE(eh, {.message = "Something went from creating Ainverse", .etype = ETYPE_INTERNAL});
      return;
    }
    i8 s = sire(i), d = dam(i);
    wp alpha = 1.0;
    if (s > 0 || d > 0) {
      const wp P = s > 0 && d > 0 ? 2.0 - F[at(s)] - F[at(d)] : 3.0 - F[at(std::max(s, d))];
      // Two fully inbred parents leave no Mendelian sampling: floored as the
      // default method floors it, so that alpha stays finite.
      alpha = 1.0 / std::max(P / 4.0, 5e-6);
      logdet -= std::log(alpha);
    }
    if (alpha < 0.0010000000474974513)
      UNIT_WRITE(UNIT_STDOUT, free_integer(i) + free_integer(s) + free_integer(d) + free_real(alpha) + free_real(logdet));
    args.t = alpha;
    W7KLLIN(eh, ainv, i, s, d, args);
    sire(i) = s;
    dam(i) = d;
    if (eh.terminate) return;
  }
}

void L_METHOD_SARGOLZAEI(ERROR_HANDLER& eh, PEDIGREE_WORK_DATA& w, const PEDIGREE_METHOD_OPTIONS& o) {
  MIV_ROUTINE(eh, "L_METHOD_SARGOLZAEI");
  EHT_ADD_MESSAGE(eh, {.message = "using an adapted version of SARGOLZAEI, IWAISAKI & COLLEAU (2005) J. ANIM. BREED. "
                                  "GENET. 122: 325-331",
                       .etype = ETYPE_NOTE});
  const i8 n = std::max<i8>(w.NAN_COUNT, 0);
  W7KAISIC(eh, n, w.AINVLL, w.PED.span().first(at(3 * n)), w.FINB, o.mgs, o.fgen, w.NGROUPS, o.goffset, w.LOGDET);
}

}  // namespace miv
