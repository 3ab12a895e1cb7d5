// The known-matrix registry: the numbered list of the known matrices of a fit
// (AINV_MTX entries, ainv_mtx_type.hpp) with a second list that maps component
// ids to entry ids.
//
// Ids:
//   * an entry id is a position of M, 1 ... size; a plain id is the position
//     itself (1 ... 10000);
//   * a deferred id is the position plus 10000 (matrices formed during the
//     fit); AMTXS_BASE_ID turns any id back into its position;
//   * an entry of storage -6 forwards to entry forward_id, whose values hold
//     its data from forward_offset on; resolving follows one step only;
//   * component ids index AINV_IDS, whose values are entry ids (-999: none).
//
// Typical use:
//   const i8 id = AMTXS_NEW_ID(reg, eh);          // a plain new entry
//   if (eh.terminate) return;
//   AINV_MTX_TYPE_CREATE(reg.entry(id), eh, storage_dense, {...});
//   ...
//   i8 target = 0, offset = 0;
//   if (AMTXS_RESOLVE_ID(reg, id, target, &offset) != 0) use(reg.entry(target));
//
// Every failure is an internal error (type 999) that terminates, apart from
// allocation failures (ehc_alloc_fail).  The registry is used by one thread.
#pragma once

#include <iosfwd>
#include <optional>
#include <vector>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {

// Deferred ids are positions plus this.
inline constexpr i8 AMTXS_DEFERRED_OFFSET = 10000;
// Value of a component slot with no entry registered.
inline constexpr i8 AMTXS_NO_ENTRY = -999;

struct AINV_MTXS {
  i8 MUSED = 0;                    // ids 1 ... MUSED resolve
  bool allocated = false;          // M and AINV_IDS are set up
  std::vector<AINV_MTX> M;         // entry p is M[p - 1]; M.size() is the registry's size
  i8 NAINV = 0;                    // component ids in use: AINV_IDS 1 ... NAINV
  std::vector<i8> AINV_IDS;        // as long as M; entry id per component id

  i8 size() const noexcept { return static_cast<i8>(M.size()); }
  // Entry at position p (1-based, 1 ... size()).
  AINV_MTX& entry(i8 p) { return M[static_cast<std::size_t>(p - 1)]; }
  const AINV_MTX& entry(i8 p) const { return M[static_cast<std::size_t>(p - 1)]; }
  // Entry id registered for component k (1-based, 1 ... size()).
  i8& ainv_id(i8 k) { return AINV_IDS[static_cast<std::size_t>(k - 1)]; }
  i8 ainv_id(i8 k) const { return AINV_IDS[static_cast<std::size_t>(k - 1)]; }
};

// Diagnostic print of every position and the counts (standard output by default).
void AMTXS_DUMP(const AINV_MTXS& r, std::ostream* out = nullptr);

struct AMTXS_RESERVE_ARGS {
  std::optional<bool> relative;  // [true] room for n more than MUSED; false: n in all
  std::optional<bool> exact;     // [false] exactly that many (may shrink); false: grow only
  std::optional<bool> keep;      // [true] carry the entries over; false: start afresh
};

// Makes room for n entries.  New positions hold default entries of storage 0
// and component slots -999.  Growth is to the size asked for, not beyond.  On
// an allocation failure the registry keeps its lists unchanged.
void AMTXS_RESERVE_SPACE(AINV_MTXS& r, ERROR_HANDLER& eh, i8 n, const AMTXS_RESERVE_ARGS& args = {});

// With an id frees that position (AMTXS_EMPTY_POS); without, empties the registry.
void AMTXS_RESET(AINV_MTXS& r, ERROR_HANDLER& eh, std::optional<i8> id = std::nullopt);

// The entry id registered for component k, made when none; without k a new
// component is added.  -999 on failure.
i8 AMTXS_REGISTER_TO_AINV(AINV_MTXS& r, ERROR_HANDLER& eh, std::optional<i8> component = std::nullopt);

// Takes the next position and returns its id (plus 10000 when deferred);
// -999 on failure.
i8 AMTXS_NEW_ID(AINV_MTXS& r, ERROR_HANDLER& eh, std::optional<bool> deferred = std::nullopt);

// Frees position p unless an entry forwards to it or a component names it;
// position 1 is never freed.  Lowers MUSED by one when p is the last.
void AMTXS_EMPTY_POS(AINV_MTXS& r, ERROR_HANDLER& eh, i8 p);

// Clears every entry and releases both lists.
void AMTXS_RELEASE(AINV_MTXS& r);

// Moves entry `from` into position `into` (growing the lists when needed),
// redirecting component ids and forwarding entries; raises MUSED to `into`.
void AMTXS_MOVE_ENTRY(AINV_MTXS& r, ERROR_HANDLER& eh, i8 from, i8 into);

// The position that holds the data of `id` (0 when there is none), also
// written to `target`; `offset` receives the offset into its values and
// `start` the offset plus 1 (0 when the target is 0).
i8 AMTXS_RESOLVE_ID(const AINV_MTXS& r, i8 id, i8& target, i8* offset = nullptr, i8* start = nullptr);
i4 AMTXS_RESOLVE_ID_I4B(const AINV_MTXS& r, i4 id, i4& target, i4* offset = nullptr, i4* start = nullptr);

// The id less 10000 when it is 10001 or more, else the id.
constexpr i8 AMTXS_BASE_ID(i8 id) noexcept { return id > AMTXS_DEFERRED_OFFSET ? id - AMTXS_DEFERRED_OFFSET : id; }
constexpr i4 AMTXS_BASE_ID_I4B(i4 id) noexcept {
  return id > static_cast<i4>(AMTXS_DEFERRED_OFFSET) ? id - static_cast<i4>(AMTXS_DEFERRED_OFFSET) : id;
}

}  // namespace miv
