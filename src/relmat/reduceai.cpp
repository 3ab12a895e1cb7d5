#include "relmat/reduceai.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "core/containers/linked_rows.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/text/value_to_text.hpp"
#include "relmat/pedigree_work_data.hpp"
#include "relmat/w7kaip.hpp"

namespace miv {

namespace {

std::size_t at(i8 k) { return static_cast<std::size_t>(k); }

void add(ERROR_HANDLER& eh, std::string text, i8 etype) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = etype});
}

}  // namespace

void REDUCEAI(ERROR_HANDLER& eh, i8& n, fvector<i8>& PED, AINV_MTX& entry, bool& reduce) {
  MIV_ROUTINE(eh, "REDUCEAI");
  if (n != entry.nrow || entry.storage != storage_sparse) {
    add(eh, "unexpected value for NAN, observed = " + INTEGER_I8B_TO_STRING(n) +
                ", expected = " + INTEGER_I8B_TO_STRING(entry.nrow), ETYPE_INTERNAL);
    add(eh, "or unexpected type for AMX, observed = " + INTEGER_I8B_TO_STRING(entry.storage) +
                ", expected = " + INTEGER_I8B_TO_STRING(storage_sparse), ETYPE_CONTINUATION);
    return;
  }
  auto ped = [&](i8 row, i8 e) -> i8& { return PED(3 * (e - 1) + row); };
  i8 g = 0;
  for (i8 i = 1; i <= n; ++i)
    if (ped(PED_RETAIN, i) == 1) ++g;
  if (g == 0) {
    add(eh, "reducing the inverse relationship matrix would result in zero", ETYPE_NOTICE);
    add(eh, "individuals being used. No reduction will therefore be done", ETYPE_CONTINUATION);
    reduce = false;
    return;
  }

  // The work list: n row heads, each the diagonal cell of its row, then the
  // stored elements and the fill-in, taken in order as needed.
  const i8 stored = entry.nnz;
  SPARSE_MTX_LLIST work;
  work.SPMT_RESERVE(eh, n + stored, {.kind = sm_linked_list, .with_values = true});
  if (eh.terminate) return;
  for (i8 i = 1; i <= n; ++i) {
    work.IX(1, i) = i;
    work.IX(2, i) = 0;
    work.X(i) = 0.0;
  }
  work.LX = n;

  // Renumbering: retained entries from 1 up in their order, the others from
  // n down; written into PED.  The work list itself holds the others in
  // their own order (the youngest at n), so that they are absorbed youngest
  // first: an entry then meets only its parents, mates and the kept entries
  // below it, and the fill among the entries still to be absorbed stays
  // small.  The kept rows 1 ... g are the same whatever the order.
  std::vector<i8> position(at(n) + 1, 0);
  {
    i8 up = 0, down = n + 1, next = g;
    for (i8 i = 1; i <= n; ++i) {
      const bool kept = ped(PED_RETAIN, i) == 1;
      position[at(i)] = kept ? ++up : ++next;
      ped(PED_DAM, i) = kept ? up : --down;
    }
    for (i8 i = 1; i <= n; ++i) ped(PED_SIRE, ped(PED_DAM, i)) = i;
  }

  // Load: every stored element at its renumbered place, a row at a time.
  {
    LinkedRowBatch batch(eh, work, n, n, std::max<i8>(stored, 1));
    if (!batch.ready()) return;
    const std::span<const i8> index = entry.LAINV.span();
    const std::span<const wp> values = entry.AINV.span();
    for (i8 r = 1; r <= n; ++r) {
      const i8 first = index[at(r - 1)], last = r < n ? index[at(r)] : stored;
      for (i8 k = first; k < last; ++k) {
        const i8 a = position[at(r)], b = position[at(index[at(n + k)])];
        if (!batch.add(std::max(a, b), std::min(a, b), values[at(k)])) return;
      }
    }
    if (!batch.flush()) return;
  }

  // Absorption of rows n ... g + 1 into the rows below them.
  std::vector<wp> val(at(n));
  std::vector<i8> col(at(n));
  wp logdet = entry.logdet;
  for (i8 I = n; I > g; --I) {
    const i8 L = COPY_LINKED_ROW(work, I, val, col, 0);
    const wp d = val[at(L - 1)];
    logdet += std::log(d);
    for (i8 a = 1; a <= L - 1; ++a) {
      const wp f = -val[at(a - 1)] / d;
      i8 cursor = col[at(a - 1)];
      for (i8 b = 1; b <= a; ++b) {
        W7KLLI(eh, work, cursor, col[at(b - 1)], f * val[at(b - 1)]);
        if (eh.terminate) return;
      }
    }
  }

  // The cells left in rows 1 ... g become the entry.
  i8 expected = 0;
  for (i8 r = 1; r <= g; ++r)
    for (i8 k = r; k > 0; k = work.IX(2, k)) ++expected;
  n = g;
  entry.nrow = g;
  AMTX_DEFINE(entry, eh, {.storage = storage_sparse, .nnz = expected, .exact = true, .keep = false});
  if (eh.terminate) return;
  std::span<i8> index = entry.LAINV.span();
  std::span<i8> columns = index.subspan(at(g));
  i8 copied = 0;
  for (i8 r = 1; r <= g; ++r) {
    index[at(r - 1)] = copied;
    copied = COPY_LINKED_ROW(work, r, entry.AINV.span(), columns, copied);
    if (copied > expected) break;
  }
  entry.nnz = copied;
  entry.logdet = logdet;
  entry.nrow = g;
  if (copied != expected)
    add(eh, "unexpected number of values copied back: [" + INTEGER_I8B_TO_STRING(copied) + " " +
                INTEGER_I8B_TO_STRING(expected) + "]", ETYPE_INTERNAL);
}

}  // namespace miv
