// Holds COPY_LINKED_ROW, RECALCULATE_LAKEYM, W7KXIJ, W7KELL.

#include "numeric/sparse/sparse_cell_routines.hpp"

#include <algorithm>

// The vector forms of the merge below are built for x86 processors (and
// used where the processor has AVX-512); elsewhere the plain forms stand in.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MIV_X86_VECTOR_FORMS 1
#endif

namespace miv {

void COPY_LINKED_ROW(ERROR_HANDLER& eh, const SPARSE_MTX_LLIST& source, SPARSE_MTX_LLIST& target, i8 first,
                     i8& count) {
  MIV_ROUTINE(eh, "COPY_LINKED_ROW");
  count = 0;
  if (first < 1) return;
  for (i8 k = first; k >= 1; k = source.IX(2, k)) ++count;
  if (target.SIZE < target.LX + count) {
    target.SPMT_RESERVE(eh, count, {.more = true});
    if (eh.terminate) return;
  }
  for (i8 k = first; k >= 1; k = source.IX(2, k)) {
    i8 position = 0;
    target.SPMT_ADD_REVERSE(eh, source.IX(1, k), source.X(k), position);
    if (eh.terminate) return;
  }
}

void RECALCULATE_LAKEYM(ERROR_HANDLER& eh, i8 first, i8 last, fvector<i8>& LAKEYM, const SPARSE_MTX_LLIST& SMTX_A) {
  MIV_ROUTINE(eh, "RECALCULATE_LAKEYM");
  if (first == last) return;
  if (SMTX_A.STORAGE_KIND != sm_compressed_reverse) {
    EHT_ADD_MESSAGE(eh, {.message = "SMTX_A is of an unexpected type", .etype = ETYPE_INTERNAL});
    return;
  }
  i8 count_above = LAKEYM(last);  // the old value of the entry above
  LAKEYM(last) = SMTX_A.SIZE;
  for (i8 i = last - 1; i >= first; --i) {
    const i8 old = LAKEYM(i);
    LAKEYM(i) = LAKEYM(i + 1) - count_above;
    count_above = old;
  }
}

wp W7KXIJ(ERROR_HANDLER& eh, const SPARSE_MTX_LLIST& matrix, i8& cursor, i8 j) {
  i8 k = cursor;
  while (k < 1 || matrix.IX(1, k) < j) {
    if (k <= 1) {
      MIV_ROUTINE(eh, "W7KXIJ");
      EHT_ADD_MESSAGE(eh, {.message = "representation of sparse matrix not as expected", .etype = ETYPE_INTERNAL});
      return 0.0;
    }
    --k;
  }
  if (matrix.IX(1, k) != j) return 0.0;
  cursor = k - 1;
  return matrix.X(k);
}

namespace {

// The streams of the pass over a list in merge_marked: entries kept, indices
// held, entries dropped.
struct SCAN_STREAMS {
  CELL_LISTS::word* kept;
  CELL_LISTS::word* held;
  CELL_LISTS::word* dropped;
};

// The pass over entries p(0 ... k - 1) of one block; `next`, when not null,
// is the next block of the list, asked for a line (sixteen entries) ahead
// with every sixteen entries passed.  Codes: see W7KELL_MARKS.
void scan_portable(const CELL_LISTS::word* p, i8 k, const CELL_LISTS::word* next, const std::uint8_t* code,
                   SCAN_STREAMS& st) {
  CELL_LISTS::word* o = st.kept;
  CELL_LISTS::word* h = st.held;
  CELL_LISTS::word* d = st.dropped;
  // Drops are few (the equation just eliminated, and those left behind
  // earlier): a branch seldom taken.  Whether an entry is among the indices
  // is as good as random: a masked count instead.
  const auto step = [&](const CELL_LISTS::word v) {
    const std::uint8_t t = code[v];
    if ((t & W7KELL_FLAGGED) != 0) [[unlikely]] {
      *d++ = v;
    } else {
      *o++ = v;
    }
    *h = v;
    h += (t & W7KELL_INDEX) >> 1;
  };
  i8 s = 0;
  for (; s + 16 <= k; s += 16) {
    if (next != nullptr) __builtin_prefetch(next + s);
#pragma GCC unroll 16
    for (int u = 0; u < 16; ++u) step(p[s + u]);
  }
  if (next != nullptr && s < k) __builtin_prefetch(next + s);
  for (; s < k; ++s) step(p[s]);
  st = {o, h, d};
}

#ifdef MIV_X86_VECTOR_FORMS
// The lanes of v in m, packed, onto the end of a stream (a whole stretch
// stores sixteen lanes, of which the ones beyond the packed are overwritten
// later).
template <bool WHOLE>
__attribute__((target("avx512f"))) inline void put_avx512(CELL_LISTS::word*& out, __mmask16 m, __m512i v) {
  if (WHOLE) {
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi32(m, v));
  } else {
    _mm512_mask_compressstoreu_epi32(out, m, v);
  }
  out += __builtin_popcount(m);
}

// One stretch of a block: sixteen entries, or under `lanes` the last few
// (a whole stretch loads, gathers and stores without a mask).
template <bool WHOLE>
__attribute__((target("avx512f"))) inline void stretch_avx512(const CELL_LISTS::word* p, __mmask16 lanes,
                                                              const std::uint8_t* code, SCAN_STREAMS& st) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i v = WHOLE ? _mm512_loadu_si512(p) : _mm512_maskz_loadu_epi32(lanes, p);
  const __m512i t = WHOLE ? _mm512_i32gather_epi32(v, code, 1) : _mm512_mask_i32gather_epi32(zero, lanes, v, code, 1);
  const auto drop = static_cast<__mmask16>(_mm512_test_epi32_mask(t, _mm512_set1_epi32(W7KELL_FLAGGED)) & lanes);
  const auto hold = static_cast<__mmask16>(_mm512_test_epi32_mask(t, _mm512_set1_epi32(W7KELL_INDEX)) & lanes);
  const auto keep = static_cast<__mmask16>(~drop & lanes);
  put_avx512<WHOLE>(st.kept, keep, v);
  put_avx512<WHOLE>(st.held, hold, v);
  if (drop != 0) [[unlikely]] put_avx512<WHOLE>(st.dropped, drop, v);
}

// The same sixteen entries at a time: their codes gathered, and each stream
// written as the entries of its mask packed together.  A full store of
// sixteen lanes stays within each stream's room, as no stream holds more
// entries than the pass has read; the last few entries of a block are
// stored under their mask alone.
__attribute__((target("avx512f"))) void scan_avx512(const CELL_LISTS::word* p, i8 k, const CELL_LISTS::word* next,
                                                    const std::uint8_t* code, SCAN_STREAMS& st) {
  i8 s = 0;
  for (; s + 16 <= k; s += 16) {
    if (next != nullptr) __builtin_prefetch(next + s);
    stretch_avx512<true>(p + s, 0xFFFF, code, st);
  }
  if (s < k) {
    if (next != nullptr) __builtin_prefetch(next + s);
    stretch_avx512<false>(p + s, static_cast<__mmask16>((1u << (k - s)) - 1u), code, st);
  }
}
#else
void scan_avx512(const CELL_LISTS::word* p, i8 k, const CELL_LISTS::word* next, const std::uint8_t* code,
                 SCAN_STREAMS& st) {
  scan_portable(p, k, next, code, st);
}
#endif

// The indices x(0 ... cx - 1) not among held(0 ... nh - 1), a part of them in
// the same order, into `missing`; returns their count.  With x(0 ... j - 1)
// and held(0 ... k - 1) matched, held(k + t) = x(j + t) for t = 0 ... T - 1
// and a first difference at t = T mean that x(j + T) is missing: the
// indices after it are matched against held(k + T) on.
i8 missing_portable(const i8* x, i8 cx, const CELL_LISTS::word* held, i8 nh, CELL_LISTS::word* missing) {
  i8 nm = 0;
  for (i8 j = 0, k = 0; j < cx;) {
    while (k < nh && x[j] == held[k]) {
      ++j;
      ++k;
    }
    if (j < cx) missing[nm++] = static_cast<CELL_LISTS::word>(x[j++]);
  }
  return nm;
}

#ifdef MIV_X86_VECTOR_FORMS
__attribute__((target("avx512f"))) i8 missing_avx512(const i8* x, i8 cx, const CELL_LISTS::word* held, i8 nh,
                                                     CELL_LISTS::word* missing) {
  i8 nm = 0, j = 0, k = 0;
  while (j + 16 <= cx && k + 16 <= nh) {
    const __m256i lo = _mm512_cvtepi64_epi32(_mm512_loadu_si512(x + j));
    const __m256i hi = _mm512_cvtepi64_epi32(_mm512_loadu_si512(x + j + 8));
    const __m512i xv = _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
    const auto equal = static_cast<unsigned>(_mm512_cmpeq_epi32_mask(xv, _mm512_loadu_si512(held + k)));
    if (equal == 0xFFFFu) {
      j += 16;
      k += 16;
      continue;
    }
    const int t = __builtin_ctz(~equal);
    j += t;
    k += t;
    missing[nm++] = static_cast<CELL_LISTS::word>(x[j++]);
  }
  return nm + missing_portable(x + j, cx - j, held + k, nh - k, missing + nm);
}
#else
i8 missing_avx512(const i8* x, i8 cx, const CELL_LISTS::word* held, i8 nh, CELL_LISTS::word* missing) {
  return missing_portable(x, cx, held, nh, missing);
}
#endif

// Inserts the ascending v(0 ... nv - 1), none among them, into the ascending
// out(0 ... m - 1), which has room for them behind it, from the last one
// down: the entries above each value move up as the search for its place
// passes them, one by one for the first few (most places are near: an
// index list is short beside the list), then by a binary search and one
// move of the run.  Returns the place of v(0).
i8 insert_portable(CELL_LISTS::word* out, i8 m, const CELL_LISTS::word* v, i8 nv) {
  constexpr i8 NEAR = 8;
  i8 r = m;  // out(0 ... r - 1) not yet moved
  for (i8 k = nv - 1; k >= 0; --k) {
    const CELL_LISTS::word x = v[k];
    const i8 near = r > NEAR ? r - NEAR : 0;
    while (r > near && out[r - 1] > x) {
      out[r + k] = out[r - 1];
      --r;
    }
    if (r > 0 && out[r - 1] > x) {
      const i8 p = std::lower_bound(out, out + r, x) - out;
      std::copy_backward(out + p, out + r, out + r + k + 1);
      r = p;
    }
    out[r + k] = x;
  }
  return r;
}

// Where each of the ascending values v(0 ... nv - 1) goes in the ascending
// out(0 ... m - 1): the count of entries below it, into `at`; by one pass
// over out, sixteen entries a comparison (the entries below a value are a
// run from the start).
#ifdef MIV_X86_VECTOR_FORMS
__attribute__((target("avx512f"))) void places_avx512(const CELL_LISTS::word* out, i8 m, const CELL_LISTS::word* v,
                                                      i8 nv, CELL_LISTS::word* at) {
  i8 p = 0;
  for (i8 k = 0; k < nv; ++k) {
    const __m512i value = _mm512_set1_epi32(v[k]);
    for (; p + 16 <= m; p += 16) {
      const auto below = static_cast<unsigned>(_mm512_cmplt_epi32_mask(_mm512_loadu_si512(out + p), value));
      if (below != 0xFFFFu) {
        p += __builtin_popcount(below);
        break;
      }
    }
    if (p + 16 > m)
      while (p < m && out[p] < v[k]) ++p;
    at[k] = static_cast<CELL_LISTS::word>(p);
  }
}
#else
void places_avx512(const CELL_LISTS::word* out, i8 m, const CELL_LISTS::word* v, i8 nv, CELL_LISTS::word* at) {
  for (i8 k = 0; k < nv; ++k) at[k] = static_cast<CELL_LISTS::word>(std::lower_bound(out, out + m, v[k]) - out);
}
#endif

bool has_avx512() {
#ifdef MIV_X86_VECTOR_FORMS
  static const bool yes = __builtin_cpu_supports("avx512f");
  return yes;
#else
  return false;
#endif
}

// W7KELL with the indices marked.  One pass over the entries below the last
// index keeps or drops each by its code and gathers the indices the list
// holds; the indices not among them are the ones to insert, few beside the
// list's length where one neighbour list is merged into the lists of its
// neighbours.  The free-cell balance then follows the drops and insertions
// in ascending order, as the walk side by side meets them.
void merge_marked(ERROR_HANDLER& eh, const W7KELL_ARGS& a) {
  CELL_LISTS& lists = a.lists;
  const i8 n = lists.length(a.list), c = a.count;
  // out: the list up to the last index as it becomes, with room for the rest
  // of the list behind it; then the indices to insert, the values dropped,
  // the indices held and the places of the indices inserted.
  const i8 words = 3 * n + 3 * c + 1;
  CELL_LISTS::word* const out = lists.work(words);
  if (out == nullptr) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = 2 * words});
    EHT_ADD_MESSAGE(eh, {.message = "reallocation error thrown in W7KELL", .etype = ETYPE_CONTINUATION});
    return;
  }
  CELL_LISTS::word* const missing = out + n + c;
  CELL_LISTS::word* const dropped = missing + c;
  CELL_LISTS::word* const held = dropped + n;
  CELL_LISTS::word* const places = held + n;  // where the indices kept go
  const std::int8_t* const flag = a.flags.data() - a.flags.lbound();
  const i8* const weight = a.weights.data() - a.weights.lbound();
  const std::uint8_t* const code = a.marks->codes;
  const i8* const xp = a.x.data() - a.x.lbound() + 1;  // x(1)
  const i8 x_last = xp[c - 1];

  // i: entries passed (those below the last index); m: kept; nd: dropped;
  // nh: indices held.  The pass asks for the next block of the list a line
  // at a time, instead of all its lines at once on entering a block.
  i8 i = 0;
  SCAN_STREAMS streams{out, held, dropped};
  const bool wide = a.marks->wide && has_avx512();
  CELL_LISTS::READER in(lists, a.list, false);
  while (in.more()) {
    const CELL_LISTS::word* const p = in.here();
    // The entries of this block below the last index: all, unless it lies
    // in this block.
    i8 k = in.in_block();
    if (p[k - 1] >= x_last) k = std::lower_bound(p, p + k, static_cast<CELL_LISTS::word>(x_last)) - p;
    const bool whole_block = k == in.in_block();
    const CELL_LISTS::word* const next = whole_block ? in.next_block() : nullptr;  // the pass goes on there
    if (wide) {
      scan_avx512(p, k, next, code, streams);
    } else {
      scan_portable(p, k, next, code, streams);
    }
    i += k;
    in.skip(k);
    if (!whole_block) break;
  }
  i8 m = streams.kept - out;
  const i8 nd = streams.dropped - dropped, nh = streams.held - held;
  const bool last_held = in.more() && in.value() == x_last;
  // The indices held are a part of x(1 ... count - 1), in the same order:
  // the others are missing.
  i8 nm = 0;
  if (nh < c - 1)
    nm = wide ? missing_avx512(xp, c - 1, held, nh, missing) : missing_portable(xp, c - 1, held, nh, missing);
  if (nd == 0 && nm == 0 && last_held) return;  // unchanged

  // The first position that changes: the first entry dropped, or where the
  // first index goes in (found below).
  i8 first = nd > 0 ? std::lower_bound(out, out + m, dropped[0]) - out : m;
  // The balance of free cells (see W7KELL) over drops and insertions in
  // ascending order; flagged indices are inserted and dropped again at once,
  // the last index stays.
  i8 balance = lists.free_cells, lowest = 0, added = 0, kept = 0, d = 0;
  for (i8 k = 0; k < nm; ++k) {
    const CELL_LISTS::word v = missing[k];
    while (d < nd && dropped[d] < v) {
      ++balance;
      ++d;
    }
    --balance;
    lowest = std::min(lowest, balance);
    added += std::max<i8>(weight[v], 0) + 1;
    if (flag[v] == -1) {
      ++balance;
    } else {
      missing[kept++] = v;
    }
  }
  balance += nd - d;
  if (!last_held) {
    --balance;
    lowest = std::min(lowest, balance);
    added += std::max<i8>(weight[x_last], 0) + 1;
    missing[kept++] = static_cast<CELL_LISTS::word>(x_last);
  }
  lists.cells_used -= lowest;
  lists.free_cells = balance - lowest;
  a.total += added;

  // The indices kept go in from the last one down, each run of entries above
  // one moved up once.
  i8 hi = m;
  if (wide) {
    places_avx512(out, m, missing, kept, places);
    for (i8 k = kept - 1; k >= 0; --k) {
      const i8 p = places[k];
      std::copy_backward(out + p, out + hi, out + hi + k + 1);
      out[p + k] = missing[k];
      hi = p;
    }
  } else {
    hi = insert_portable(out, m, missing, kept);
  }
  if (kept > 0) first = std::min(first, hi);
  m += kept;
  if (!lists.replace(a.list, first, i, out + first, m - first)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = lists.failed_words});
    EHT_ADD_MESSAGE(eh, {.message = "reallocation error thrown in W7KELL", .etype = ETYPE_CONTINUATION});
  }
}

}  // namespace

void W7KELL(ERROR_HANDLER& eh, const W7KELL_ARGS& a) {
  MIV_ROUTINE(eh, "W7KELL");
  if (a.count < 1) return;
  if (a.marks != nullptr) {
    merge_marked(eh, a);
    return;
  }
  CELL_LISTS& lists = a.lists;
  const i8 n = lists.length(a.list);
  // What the list becomes up to the end of the walk gathers in the work
  // buffer from its first entry on, with room for the rest of the list
  // behind it; the indices inserted follow in a second part of the buffer.
  CELL_LISTS::word* out = lists.work(n + 2 * a.count);
  if (out == nullptr) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = 2 * (n + 2 * a.count)});
    EHT_ADD_MESSAGE(eh, {.message = "reallocation error thrown in W7KELL", .etype = ETYPE_CONTINUATION});
    return;
  }
  CELL_LISTS::word* const inserted_start = out + n + a.count;
  CELL_LISTS::word* inserted = inserted_start;
  const std::int8_t* flag = a.flags.data() - a.flags.lbound();
  const i8* weight = a.weights.data() - a.weights.lbound();
  const i8* xp = a.x.data() - a.x.lbound() + 1;  // x(1)
  const i8* const x_end = xp + a.count - 1;      // x(count), the last index
  CELL_LISTS::READER in(lists, a.list);
  // i: entries of the list passed; m: entries gathered.  The cell counts
  // follow a running balance of the free cells: `balance` is the free cells
  // the store would have if it could run below zero, `lowest` its lowest
  // value right after a cell was taken (at most 0), so that -lowest cells
  // come from the top.
  i8 i = 0, m = 0;
  i8 balance = lists.free_cells, lowest = 0;
  // Passes the entries below x: each kept, or dropped when flagged.
  const auto pass_below = [&](i8 x) {
    while (in.more()) {
      const CELL_LISTS::word* p = in.here();
      const CELL_LISTS::word* q = p;
      const CELL_LISTS::word* const e = p + in.in_block();
      for (; q < e && *q < x; ++q) {
        const CELL_LISTS::word v = *q;
        const i8 dropped = flag[v] == -1 ? 1 : 0;
        out[m] = v;
        m += 1 - dropped;
        balance += dropped;
      }
      i += q - p;
      in.skip(q - p);
      if (q < e) break;
    }
  };

  // A list several times longer than the indices meets long runs of entries
  // between two indices: those are passed run by run, each index then passed
  // with its entry (kept or dropped by its flag) or inserted (and dropped
  // again at once when flagged, its cell freed after it was taken).
  if (n >= 4 * a.count) {
    for (; xp < x_end && in.more(); ++xp) {
      const i8 x = *xp;
      pass_below(x);
      const i8 dropped = flag[x] == -1 ? 1 : 0;
      out[m] = static_cast<CELL_LISTS::word>(x);
      m += 1 - dropped;
      if (in.more() && in.value() == x) {
        in.advance();
        ++i;
      } else {
        *inserted++ = static_cast<CELL_LISTS::word>(x);
        --balance;
        lowest = std::min(lowest, balance);
      }
      balance += dropped;
    }
  }

  // Otherwise every index but the last: one step per list entry or index.  An entry
  // below the index is kept, or dropped when flagged; an index equal to an
  // entry is passed with it (the entry kept or dropped by its flag); an
  // index below the entry is inserted, and when flagged dropped again at
  // once (the walk passes it to the next index), its cell freed after it
  // was taken.  Masks and arithmetic instead of conditions: which of the
  // two comes next is as good as random, and a mispredicted branch per step
  // would cost more than the step.
  while (xp < x_end && in.more()) {
    const CELL_LISTS::word* p = in.here();
    const CELL_LISTS::word* q = p;
    const CELL_LISTS::word* const e = p + in.in_block();
    // The values after the current entry and index are loaded before the
    // comparison decides which one moves on: a step then waits for a
    // compare and a select, not for a load.
    i8 v_list = *q, v_index = *xp;
    do {
      const i8 next_list = q[1];  // inside the store (see CELL_LISTS), unused at the block's end
      const i8 next_index = xp[1];  // xp < x_end
      const i8 from_list = static_cast<i8>(v_list <= v_index);
      const i8 index_passed = static_cast<i8>(v_list >= v_index);
      const i8 v = v_index ^ ((v_list ^ v_index) & -from_list);
      const i8 dropped = static_cast<i8>(flag[v] == -1);
      out[m] = static_cast<CELL_LISTS::word>(v);
      m += 1 - dropped;
      *inserted = static_cast<CELL_LISTS::word>(v_index);
      inserted += 1 - from_list;
      balance -= 1 - from_list;
      lowest = std::min(lowest, balance);
      balance += dropped;
      q += from_list;
      xp += index_passed;
      v_list ^= (v_list ^ next_list) & -from_list;
      v_index ^= (v_index ^ next_index) & -index_passed;
    } while (q < e && xp < x_end);
    i += q - p;
    in.skip(q - p);
  }
  i8 added = 0;
  // The list ended: the indices left but the last are inserted.
  for (; xp < x_end; ++xp) {
    const i8 v = *xp;
    const i8 dropped = flag[v] == -1 ? 1 : 0;
    out[m] = static_cast<CELL_LISTS::word>(v);
    m += 1 - dropped;
    --balance;
    lowest = std::min(lowest, balance);
    balance += dropped;
    added += std::max<i8>(weight[v], 0) + 1;
  }
  // The last index: the entries below it are kept or dropped; an equal entry
  // ends the walk, else the index is inserted and stays, flagged or not.
  const i8 x_last = *x_end;
  pass_below(x_last);
  if (!(in.more() && in.value() == x_last)) {
    out[m++] = static_cast<CELL_LISTS::word>(x_last);
    --balance;
    lowest = std::min(lowest, balance);
    added += std::max<i8>(weight[x_last], 0) + 1;
  }
  // The weights of the indices inserted in the first walk, in ascending
  // order, instead of a load at every step.
  for (const CELL_LISTS::word* t = inserted_start; t < inserted; ++t) added += std::max<i8>(weight[*t], 0) + 1;
  lists.cells_used -= lowest;
  lists.free_cells = balance - lowest;
  a.total += added;

  // The first change is where the gathered entries first differ from the
  // list's (both ascending: equal sequences mean nothing was dropped or
  // inserted), or where the shorter of the two ends.
  const i8 common = std::min(m, i);
  i8 first = common;
  CELL_LISTS::READER again(lists, a.list);
  for (i8 t = 0; t < common;) {
    const i8 k = std::min(again.in_block(), common - t);
    const CELL_LISTS::word* p = again.here();
    const i8 d = std::mismatch(p, p + k, out + t).first - p;
    if (d < k) {
      first = t + d;
      break;
    }
    t += k;
    again.skip(k);
  }
  if (first == common && m == i) return;  // unchanged
  if (!lists.replace(a.list, first, i, out + first, m - first)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = lists.failed_words});
    EHT_ADD_MESSAGE(eh, {.message = "reallocation error thrown in W7KELL", .etype = ETYPE_CONTINUATION});
  }
}

}  // namespace miv
