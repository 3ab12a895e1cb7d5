/*
 * Keeps a numbered list of matrix entries and, beside it, a list of component slots that hold
 * entry ids. Both vectors always have the same length, while MUSED and NAINV count separately how
 * much of each is in use. Growth goes through AMTXS_RESERVE_SPACE, which may move the entries, so
 * a reference from entry() or ainv_id() must not be held across a call that can grow the lists.
 * Registering takes an id from AMTXS_NEW_ID and stores it in a slot; moving redirects slots and
 * forwards, then frees the old position. Callers read eh.terminate after a call to learn whether
 * it failed.
 */
#include "store/ainv_mtxs_type.hpp"

#include <algorithm>
#include <iostream>
#include <iterator>
#include <limits>
#include <new>
#include <string>
#include <utility>

namespace miv {
namespace {

void internal_error(ERROR_HANDLER& eh, std::string text, i8 value) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = ETYPE_INTERNAL, .iv = value});
}

void internal_error(ERROR_HANDLER& eh, std::string text) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = ETYPE_INTERNAL});
}

// Fresh lists of n positions: default entries of storage 0 and component
// slots of -999.  False, with nothing changed, when memory cannot be had.
bool make_lists(i8 n, std::vector<AINV_MTX>& entries, std::vector<i8>& ids) {
  n = std::max<i8>(n, 0);
  std::vector<AINV_MTX> e;
  std::vector<i8> c;
  // Both lists are built in locals, so a failure of the second cannot leave the caller with lists
  // of unequal length.
  if (!try_allocate_elements(e, n) || !try_allocate_elements(c, n)) return false;
  for (AINV_MTX& m : e) m.storage = storage_unused;
  std::fill(c.begin(), c.end(), AMTXS_NO_ENTRY);
  entries.swap(e);
  ids.swap(c);
  return true;
}

// Grows or shrinks kept lists to exactly c positions.  Memory is obtained
// first (with spare room, so that ids taken one at a time do not move every
// entry each time); entries are then moved whole, which cannot fail.  False,
// with nothing changed, when memory cannot be had.
bool resize_lists(AINV_MTXS& r, i8 c) {
  // The caller has already raised c to at least 0; a negative value would turn into a huge
  // unsigned count here.
  const auto n = static_cast<std::size_t>(c);
  if (n > r.M.capacity() || n > r.AINV_IDS.capacity()) {
    const std::size_t each = sizeof(AINV_MTX) + sizeof(i8);
    // Only the capacity doubles, the size stays as asked: with capacity 8 and n = 9, room is 16
    // but the lists end up 9 long.
    const std::size_t room = std::max(n, 2 * r.M.capacity());
    // The division comes first because room * each could wrap around and pass the permission check
    // as a small number.
    if (room > std::numeric_limits<std::size_t>::max() / each || !allocation_permitted(room * each)) return false;
    try {
      std::vector<AINV_MTX> entries;
      std::vector<i8> ids;
      entries.reserve(room);
      ids.reserve(room);
      std::move(r.M.begin(), r.M.end(), std::back_inserter(entries));
      ids.assign(r.AINV_IDS.begin(), r.AINV_IDS.end());
      r.M.swap(entries);
      r.AINV_IDS.swap(ids);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  const std::size_t old = r.M.size();
  r.M.resize(n);  // within capacity: no allocation
  // Does nothing on a shrink, where old is already n or more.
  for (std::size_t i = old; i < n; ++i) r.M[i].storage = storage_unused;
  r.AINV_IDS.resize(n, AMTXS_NO_ENTRY);
  return true;
}

void release_lists(AINV_MTXS& r) noexcept {
  // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
  std::vector<AINV_MTX>().swap(r.M);
  std::vector<i8>().swap(r.AINV_IDS);
  r.allocated = false;
  r.MUSED = 0;
  r.NAINV = 0;
}

}  // namespace

void AMTXS_RESERVE_SPACE(AINV_MTXS& r, ERROR_HANDLER& eh, i8 n, const AMTXS_RESERVE_ARGS& args) {
  MIV_ROUTINE(eh, "AMTXS_RESERVE_SPACE");
  const bool relative = args.relative.value_or(true);
  const bool exact = args.exact.value_or(false);
  const bool keep = args.keep.value_or(true);

  if (r.allocated && keep) {
    i8 c = n;
    // A sum too large for i8 becomes the largest i8 instead of overflowing. Normally MUSED = 7 and
    // n = 1 give c = 8, and a registry of 10 positions then returns below without change.
    if (relative && __builtin_add_overflow(n, r.MUSED, &c)) c = std::numeric_limits<i8>::max();
    c = std::max<i8>(c, 0);
    if (exact ? c == r.size() : c <= r.size()) return;
    // Positions cut off by a shrink are dropped with what they hold.
    const i8 mused = std::min(r.MUSED, c);
    const i8 nainv = std::min(r.NAINV, c);
    if (!resize_lists(r, c)) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = c, .id = 1});
      return;
    }
    r.MUSED = mused;
    r.NAINV = nainv;
    return;
  }

  // Reached when nothing is set up yet or the contents are not to be kept. Here n is the whole
  // size, whatever relative and exact say, and both counts restart at 0. The old lists are
  // released only once the new ones exist.
  std::vector<AINV_MTX> entries;
  std::vector<i8> ids;
  if (!make_lists(n, entries, ids)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = std::max<i8>(n, 0), .id = 2});
    return;
  }
  release_lists(r);
  r.M.swap(entries);
  r.AINV_IDS.swap(ids);
  r.allocated = true;
}

void AMTXS_RESET(AINV_MTXS& r, ERROR_HANDLER& eh, std::optional<i8> id) {
  MIV_ROUTINE(eh, "AMTXS_RESET");
  if (id) {
    AMTXS_EMPTY_POS(r, eh, *id);
    return;
  }
  release_lists(r);
}

void AMTXS_RELEASE(AINV_MTXS& r) {
  for (AINV_MTX& m : r.M) AMTX_CLEAR(m);
  release_lists(r);
}

i8 AMTXS_NEW_ID(AINV_MTXS& r, ERROR_HANDLER& eh, std::optional<bool> deferred) {
  MIV_ROUTINE(eh, "AMTXS_NEW_ID");
  // Positions above 10000 would read as deferred ids of other positions.
  if (r.MUSED >= AMTXS_DEFERRED_OFFSET) {
    internal_error(eh, "no room for another known matrix, all " + std::to_string(AMTXS_DEFERRED_OFFSET) +
                           " positions are in use",
                   r.MUSED);
    return AMTXS_NO_ENTRY;
  }
  // Positions already reserved above MUSED are used up before the lists grow.
  if (!r.allocated || r.MUSED >= r.size()) {
    AMTXS_RESERVE_SPACE(r, eh, 1, {.relative = true});
    if (eh.terminate) return AMTXS_NO_ENTRY;
  }
  r.MUSED += 1;
  // With MUSED raised from 4 to 5, the result is 5, or 10005 when deferred; both name position 5.
  return deferred.value_or(false) ? r.MUSED + AMTXS_DEFERRED_OFFSET : r.MUSED;
}

i8 AMTXS_REGISTER_TO_AINV(AINV_MTXS& r, ERROR_HANDLER& eh, std::optional<i8> component) {
  MIV_ROUTINE(eh, "AMTXS_REGISTER_TO_AINV");
  if (component) {
    const i8 k = *component;
    if (k < 1) {
      internal_error(eh, "expected ID >= 1", k);
      return AMTXS_NO_ENTRY;
    }
    // Guarantees that slot k exists before it is read; lists that are already long enough stay as
    // they are.
    AMTXS_RESERVE_SPACE(r, eh, k, {.relative = false});
    if (eh.terminate) return AMTXS_NO_ENTRY;
    if (r.ainv_id(k) != AMTXS_NO_ENTRY) {
      r.NAINV = std::max(r.NAINV, k);
      return r.ainv_id(k);
    }
    const i8 e = AMTXS_NEW_ID(r, eh);
    if (eh.terminate) return AMTXS_NO_ENTRY;
    // Components may be registered out of order: with NAINV = 2 and k = 5, NAINV becomes 5 and
    // slots 3 and 4 stay at -999 until they are registered.
    r.NAINV = std::max(r.NAINV, k);
    r.ainv_id(k) = e;
    return e;
  }
  // A new component: room for its slot first, so that a failure takes no id.
  if (!r.allocated || r.NAINV >= r.size()) {
    AMTXS_RESERVE_SPACE(r, eh, r.NAINV + 1, {.relative = false});
    if (eh.terminate) return AMTXS_NO_ENTRY;
  }
  // Entry ids and component ids advance independently: with MUSED = 5 and NAINV = 3, entry 6
  // becomes component 4.
  const i8 e = AMTXS_NEW_ID(r, eh);
  if (eh.terminate) return AMTXS_NO_ENTRY;
  r.NAINV += 1;
  r.ainv_id(r.NAINV) = e;
  return e;
}

void AMTXS_EMPTY_POS(AINV_MTXS& r, ERROR_HANDLER& eh, i8 p) {
  MIV_ROUTINE(eh, "AMTXS_EMPTY_POS");
  if (p < 2 || p > r.MUSED) return;
  for (i8 i = 1; i <= r.MUSED; ++i) {
    const AINV_MTX& m = r.entry(i);
    if (m.storage == storage_deferred && m.forward_id == p) {
      internal_error(eh, "trying to free up a position in m(..) that has some deferred data pointing to it", p);
      return;
    }
  }
  for (i8 k = 1; k <= r.NAINV; ++k) {
    if (r.ainv_id(k) == p) {
      internal_error(eh, "trying to free up a position in m(..) that relates to ainv", p);
      return;
    }
  }
  AMTX_CLEAR(r.entry(p));
  // Only the last position can be handed out again. With MUSED = 5, freeing 3 leaves a cleared gap
  // that AMTXS_NEW_ID does not reuse, while freeing 5 makes 5 the next id.
  if (p == r.MUSED) r.MUSED = p - 1;
}

void AMTXS_MOVE_ENTRY(AINV_MTXS& r, ERROR_HANDLER& eh, i8 from, i8 into) {
  MIV_ROUTINE(eh, "AMTXS_MOVE_ENTRY");
  if (into < 1 || from < 1 || from > r.MUSED || into > AMTXS_DEFERRED_OFFSET) {
    internal_error(eh, "INTO and / or FROM are not a valid value, FROM = " + std::to_string(from) +
                           ", INTO = " + std::to_string(into) + ", THIS%MUSED = " + std::to_string(r.MUSED));
    return;
  }
  // Moving an entry onto itself would merge it with itself and then free it.
  if (from == into) return;
  // A position beyond the lists is created as a default entry, so only an existing one is compared
  // with FROM.
  if (into > r.size()) {
    AMTXS_RESERVE_SPACE(r, eh, into, {.relative = false, .keep = true});
    if (eh.terminate) return;
  } else if (!AMTX_MATCHES(r.entry(into), r.entry(from))) {
    internal_error(eh, "FROM (id=" + std::to_string(from) + ") is not consistent with INTO (id=" +
                           std::to_string(into) + ")");
    return;
  }

  // Component slots: both ids registered is refused before anything changes.
  bool names_from = false;
  bool names_into = false;
  for (i8 k = 1; k <= r.NAINV; ++k) {
    names_from = names_from || r.ainv_id(k) == from;
    names_into = names_into || r.ainv_id(k) == into;
  }
  if (names_from && names_into) {
    internal_error(eh, "was not expecting both FROM (=" + std::to_string(from) + ") and INTO (=" +
                           std::to_string(into) + ") to be part of AINV");
    return;
  }
  // Slots and forwards must leave FROM before the final AMTXS_EMPTY_POS, which refuses a position
  // that is still referred to.
  for (i8 k = 1; k <= r.NAINV; ++k)
    if (r.ainv_id(k) == from) r.ainv_id(k) = into;

  AMTX_MERGE(r.entry(into), r.entry(from));
  for (i8 i = 1; i <= r.MUSED; ++i) {
    AINV_MTX& m = r.entry(i);
    if (m.storage == storage_deferred && m.forward_id == from) m.forward_id = into;
  }
  // The moved entry must resolve and must not be handed out again.
  r.MUSED = std::max(r.MUSED, into);
  AMTXS_EMPTY_POS(r, eh, from);
}

// For example, id 10003 means position 3. If that entry forwards to 1 with offset 20, the target
// is 1, the offset 20 and the start 21. An id such as -999 falls outside the range and gives 0.
i8 AMTXS_RESOLVE_ID(const AINV_MTXS& r, i8 id, i8& target, i8* offset, i8* start) {
  const i8 b = AMTXS_BASE_ID(id);
  i8 t = 0;
  i8 off = 0;
  if (b >= 1 && b <= r.MUSED && b <= r.size()) {
    const AINV_MTX& m = r.entry(b);
    if (m.storage == storage_deferred) {
      // One step only; a forward to a position not in use resolves to nothing.
      if (m.forward_id >= 1 && m.forward_id <= r.MUSED && m.forward_id <= r.size()) {
        t = m.forward_id;
        off = m.forward_offset;
      }
    } else {
      t = b;
    }
  }
  target = t;
  if (offset) *offset = off;
  if (start) *start = t != 0 ? off + 1 : 0;
  return t;
}

i4 AMTXS_RESOLVE_ID_I4B(const AINV_MTXS& r, i4 id, i4& target, i4* offset, i4* start) {
  i8 t = 0, off = 0, st = 0;
  AMTXS_RESOLVE_ID(r, id, t, &off, &st);
  // The casts do not check the range, so the position and offset must fit in i4.
  target = static_cast<i4>(t);
  if (offset) *offset = static_cast<i4>(off);
  if (start) *start = static_cast<i4>(st);
  return target;
}

void AMTXS_DUMP(const AINV_MTXS& r, std::ostream* out) {
  std::ostream& os = out ? *out : std::cout;
  // Runs to size(), not MUSED, so reserved but unused positions are printed too.
  for (i8 p = 1; p <= r.size(); ++p) {
    os << "----\n";
    os << "Component " << p << '\n';
    AMTX_DUMP(r.entry(p), {.id = p, .out = &os});
    os << "----\n";
  }
  os << "NAINV = " << r.NAINV << '\n';
  if (r.NAINV > 0) {
    os << "NAINV IDs:";
    for (i8 k = 1; k <= r.NAINV; ++k) os << ' ' << r.ainv_id(k);
    os << '\n';
  }
  os << "SIZE: " << r.size() << '\n';
  os << "USED: " << r.MUSED << '\n';
  os.flush();
}

}  // namespace miv
