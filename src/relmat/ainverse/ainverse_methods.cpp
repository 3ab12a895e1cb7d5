// Holds L_METHOD_MEUWISSEN, L_ADD_SYMMETRIC, W7KAIN, L_METHOD_OLD, W7KAISIC, L_METHOD_SARGOLZAEI.

#include "relmat/ainverse/ainverse_methods.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <new>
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

namespace {

// One entry of the direct method's columns: its element of the column being
// formed, the running diagonal of A, its parents' records, the number of its
// progeny and its depth (0 for an entry without parents, else one more than
// its deeper parent).  Formed elements are never negative: while a column has
// met a descendant and not yet formed its element, `col` holds minus the
// parents through which the column reached it (1 the sire, 2 the dam, 3
// both), which also tells that the column has met it.
template <class I>
struct DIRECT_NODE {
  wp col = 0.0;
  wp diag = 0.0;
  I sire = 0, dam = 0, count = 0, depth = 0;
};

// The records and progeny lists in one block of index-sized slots: each
// entry's record is followed by its progeny list (the progeny's records), so
// that a descendant met costs one stretch of memory, not a record and a list
// apart.  A record is named by the slot it starts at; slot 0 holds an empty
// record standing for a missing parent.  Records start on slots aligned for
// their reals.
template <class I>
class DIRECT_RECORDS {
 public:
  using NODE = DIRECT_NODE<I>;
  static constexpr I record_slots = static_cast<I>(sizeof(NODE) / sizeof(I));
  static constexpr I align_slots = static_cast<I>(alignof(NODE) / sizeof(I));
  static_assert(sizeof(NODE) % alignof(NODE) == 0 && alignof(NODE) % sizeof(I) == 0);

  // The slots a record with `count` progeny takes, up to the next record.
  static I extent(I count) { return record_slots + (count + align_slots - 1) / align_slots * align_slots; }
  // Room for records and lists over `slots` slots, the empty record at 0.
  explicit DIRECT_RECORDS(i8 slots) : slots_(at(slots)) { place(0); }
  // A record at slot r, its fields zero.
  void place(I r) { std::construct_at(reinterpret_cast<NODE*>(slots_.data() + r)); }
  NODE& node(I r) { return *std::launder(reinterpret_cast<NODE*>(slots_.data() + r)); }
  // The list of the record at r.
  I* children(I r) { return slots_.data() + r + record_slots; }
  const void* line(I r) const { return slots_.data() + r; }

 private:
  std::vector<I> slots_;
};

// The most slots the records and lists of n entries take (at most 2 n list
// elements, each list padded to the records' alignment) for index type I.
template <class I>
i8 direct_slots(i8 n) {
  using RECORDS = DIRECT_RECORDS<I>;
  return (n + 1) * static_cast<i8>(RECORDS::record_slots + RECORDS::align_slots) + 2 * n;
}

// The bytes of the direct method's work for n entries with index type I.
template <class I>
std::size_t direct_bytes(i8 n) {
  return at(direct_slots<I>(n)) * sizeof(I) + (at(n) + 2) * (6 * sizeof(I) + sizeof(wp));
}

// The diagonal of A column by column of its factor for columns 1 ... lped:
// diag(k) of the work array ends as A(k, k) and col(k) as the factor's
// diagonal element sqrt(m_k); m receives m_k (1 ... lped).  Column i visits
// the descendants of i only, depth by depth, so that both parents of a
// descendant are done before it; a descendant's element is half the sum of
// its parents' elements in the column, each taken only when the column
// reached that parent (an element of an entry the column never reached is
// zero, so the sums are those of the column over all later entries).  Each
// diag(k) receives its column's squares in ascending order of the columns,
// whatever the order of the descendants within a column.  False when the
// progress reply stopped the run.
template <class I>
bool direct_diagonal(ERROR_HANDLER& eh, i8 n, i8 lped, std::span<const i8> ped, std::span<wp> work,
                     std::vector<wp>& m, const PEDIGREE_PROGRESS* progress) {
  using RECORDS = DIRECT_RECORDS<I>;
  using NODE = typename RECORDS::NODE;
  // Parents out of order (already reported) are not followed.
  auto sire_of = [&](i8 k) { const i8 p = parent(ped, PED_SIRE, k); return p > 0 && p < k ? p : 0; };
  auto dam_of = [&](i8 k) { const i8 p = parent(ped, PED_DAM, k); return p > 0 && p < k ? p : 0; };
  std::vector<I> depth(at(n) + 1, 0);
  I deepest = 0;
  for (i8 k = 1; k <= n; ++k) {
    const i8 s = sire_of(k), d = dam_of(k);
    I g = 0;
    if (s > 0) g = std::max<I>(g, depth[at(s)] + 1);
    if (d > 0) g = std::max<I>(g, depth[at(d)] + 1);
    depth[at(k)] = g;
    deepest = std::max(deepest, g);
  }
  // The records laid out by depth and, within a depth, by sire, so that the
  // progeny of a sire, which a column reaches together, lie together; each
  // record followed by its progeny list.  slot[k] is the slot of entry k's
  // record.  The columns are still formed in the entries' order.
  std::vector<I> slot(at(n) + 1, 0);
  I slots = 0;
  {
    std::vector<I> by_sire(at(n)), count(at(n) + 2, 0);
    for (i8 k = 1; k <= n; ++k) ++count[at(sire_of(k)) + 1];
    for (i8 k = 1; k <= n + 1; ++k) count[at(k)] += count[at(k) - 1];
    for (i8 k = 1; k <= n; ++k) by_sire[at(count[at(sire_of(k))]++)] = static_cast<I>(k);
    std::vector<I> order(at(n));
    count.assign(at(deepest) + 2, 0);
    for (i8 k = 1; k <= n; ++k) ++count[at(depth[at(k)]) + 1];
    for (std::size_t g = 1; g < count.size(); ++g) count[g] += count[g - 1];
    for (const I k : by_sire) order[at(count[at(depth[at(k)])]++)] = k;
    // by_sire now counts each entry's progeny.
    std::fill(by_sire.begin(), by_sire.end(), 0);
    for (i8 k = 1; k <= n; ++k) {
      const i8 s = sire_of(k), d = dam_of(k);
      if (s > 0) ++by_sire[at(s - 1)];
      if (d > 0 && d != s) ++by_sire[at(d - 1)];
    }
    slots = RECORDS::record_slots;
    for (const I k : order) {
      slot[at(k)] = slots;
      slots += RECORDS::extent(by_sire[at(k - 1)]);
    }
  }
  RECORDS records(slots);
  for (i8 k = 1; k <= n; ++k) {
    records.place(slot[at(k)]);
    const i8 s = sire_of(k), d = dam_of(k);
    NODE& x = records.node(slot[at(k)]);
    x.sire = slot[at(s)];
    x.dam = slot[at(d)];
    x.depth = depth[at(k)];
  }
  // Each list in the order of the entries.
  for (i8 k = 1; k <= n; ++k) {
    const i8 s = sire_of(k), d = dam_of(k);
    const I c = slot[at(k)];
    if (s > 0) {
      NODE& p = records.node(slot[at(s)]);
      records.children(slot[at(s)])[p.count++] = c;
    }
    if (d > 0 && d != s) {
      NODE& p = records.node(slot[at(d)]);
      records.children(slot[at(d)])[p.count++] = c;
    }
  }
  // The descendants met and not yet formed, by depth.
  std::vector<std::vector<I>> level(at(deepest) + 1);
  m.assign(at(lped) + 1, 0.0);
  I top = 0;  // the deepest level holding a descendant met
  // Marks progeny c of p as reached through p; a first meeting files it at
  // its depth.  Every descendant a column meets is formed before the column
  // ends, so that an element not below zero was not met by this column.
  auto reach = [&](I p, I c) {
    NODE& y = records.node(c);
    const wp through = (y.sire == p ? 1.0 : 0.0) + (y.dam == p ? 2.0 : 0.0);
    if (!(y.col < 0.0)) {
      y.col = -through;
      level[at(y.depth)].push_back(c);
      top = std::max(top, y.depth);
    } else {
      y.col -= through;
    }
  };
  // Descendants passed since the caller was last told of the progress.
  constexpr i8 progress_work = i8{1} << 24;
  i8 passed = 0;
  // How far ahead the records of the progeny are asked for: a large
  // pedigree's records are spread over far more memory than the caches hold.
  constexpr std::size_t progeny_ahead = 4;
  for (i8 i = 1; i <= lped; ++i) {
    if (progress != nullptr && passed >= progress_work) {
      passed = 0;
      (*progress)(eh, " Forming A-inverse " + std::to_string(i - 1) + " of " + std::to_string(lped) + " identities");
      if (eh.terminate) return false;
    }
    const I here_i = slot[at(i)];
    NODE& me = records.node(here_i);
    const i8 s = parent(ped, PED_SIRE, i), d = parent(ped, PED_DAM, i);
    if (s <= 0 && d <= 0) {
      m[at(i)] = 1.0;
      me.col = 1.0;
      me.diag += 1.0;
    } else {
      // A parent out of order (an error already recorded) gives its diagonal
      // as far as it is formed; a code beyond the entries gives none.
      const auto D = [&](i8 p) { return p >= 1 && p <= n ? records.node(slot[at(p)]).diag : 0.0; };
      wp mi = 1.0 - 0.25 * (D(s) + D(d));
      if (mi <= 1e-5) mi = 0.01;
      m[at(i)] = mi;
      me.diag += mi;
      me.col = std::sqrt(mi);
    }
    if (me.count == 0) continue;
    top = 0;
    const I* const mine = records.children(here_i);
    for (I c = 0; c < me.count; ++c) __builtin_prefetch(records.line(mine[c]));
    for (I c = 0; c < me.count; ++c) reach(here_i, mine[c]);
    for (I g = depth[at(i)] + 1; g <= top; ++g) {
      std::vector<I>& here = level[at(g)];
      for (std::size_t h = 0; h < here.size(); ++h) {
        if (h + progeny_ahead < here.size()) {
          const I q = here[h + progeny_ahead];
          const I* const theirs = records.children(q);
          for (I c = 0, e = records.node(q).count; c < e; ++c) __builtin_prefetch(records.line(theirs[c]));
        }
        const I k = here[h];
        NODE& x = records.node(k);
        const int through = static_cast<int>(-x.col);
        const wp v = 0.5 * (((through & 1) != 0 ? records.node(x.sire).col : 0.0) +
                            ((through & 2) != 0 ? records.node(x.dam).col : 0.0));
        x.col = v;
        if (v != 0.0) x.diag += v * v;
        const I* const theirs = records.children(k);
        for (I c = 0; c < x.count; ++c) reach(k, theirs[c]);
      }
      passed += static_cast<i8>(here.size());
      here.clear();
    }
  }
  for (i8 k = 1; k <= n; ++k) {
    work[at(2 * k - 2)] = records.node(slot[at(k)]).diag;
    work[at(2 * k - 1)] = k <= lped ? std::sqrt(m[at(k)]) : 0.0;
  }
  return true;
}

}  // namespace

void W7KAIN(ERROR_HANDLER& eh, i8 n, SPARSE_MTX_LLIST& ainv, std::span<const i8> ped, i8 lped, wp& logdet,
            std::span<wp> work, i8& pedstat, const PEDIGREE_PROGRESS* progress) {
  MIV_ROUTINE(eh, "W7KAIN");
  ainv.SPMT_RESET();
  ainv.SPMT_RESERVE(eh, std::max<i8>(n, 0), {.kind = sm_linked_list, .with_values = true});
  if (eh.terminate) return;

  // Progeny lists in the head cells: first progeny in the column field, last
  // in the link field.
  for (i8 k = 1; k <= n; ++k) {
    ainv.IX(1, k) = 0;
    ainv.IX(2, k) = 0;
    ainv.X(k) = 0.0;
    work[at(2 * k - 2)] = 0.0;
    work[at(2 * k - 1)] = 0.0;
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
  // The diagonal of A first, then the inverse entry by entry from the
  // Mendelian-sampling variances: entry i's terms need m_i only.
  // The narrow records while their slots fit in 32 bits.
  const bool narrow = direct_slots<std::int32_t>(n) < (i8{1} << 31) - 1;
  if (!allocation_permitted(narrow ? direct_bytes<std::int32_t>(n) : direct_bytes<i8>(n))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
    return;
  }
  std::vector<wp> m;
  const bool formed = narrow ? direct_diagonal<std::int32_t>(eh, n, lped, ped, work, m, progress)
                             : direct_diagonal<i8>(eh, n, lped, ped, work, m, progress);
  if (!formed) return;
  // The head cells become the rows' diagonal cells.
  for (i8 k = 1; k <= n; ++k) {
    ainv.IX(1, k) = k;
    ainv.IX(2, k) = 0;
  }
  logdet = 0.0;
  for (i8 i = 1; i <= lped && !eh.terminate; ++i) {
    const i8 s = parent(ped, PED_SIRE, i), d = parent(ped, PED_DAM, i);
    const wp alpha = 1.0 / m[at(i)];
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
