/*
 * Keeps numbered lists in fixed-size blocks and edits them in place. A list is found by the sign
 * of its entry in `first_`: negative for a short block, positive for a long chain, 0 for empty.
 * Edits go through `replace`, which gets its blocks before it changes a list, and cuts go through
 * `shorten`, which hands unused blocks back for `take` to reuse. A growing store may move, so
 * block pointers must be fetched again after a reserve or take.
 */
#include "core/containers/cell_lists_type.hpp"

#include <algorithm>
#include <limits>

#include "core/base/alloc_point.hpp"

namespace miv {

// Both arrays get one element more than there are lists, because lists are numbered from 1 and
// element 0 stays unused.
bool CELL_LISTS::start(i8 n_lists, i8 entries, i8 cells) {
  long_ = {};
  short_ = {};
  cells_used = cells;
  free_cells = 0;
  first_.clear();
  length_.clear();
  try {
    first_.assign(static_cast<std::size_t>(n_lists + 1), 0);
    length_.assign(static_cast<std::size_t>(n_lists + 1), 0);
  } catch (const std::bad_alloc&) {
    first_.clear();
    length_.clear();
    return false;
  }
  // Room for the entries in long blocks and a short block for every list;
  // blocks not taken are never written, so cost no pages.
  return long_.reserve(blocks_for(std::max<i8>(entries, 1)), failed_words) && short_.reserve(n_lists, failed_words);
}

template <i8 WORDS>
bool CELL_LISTS::BLOCKS<WORDS>::reserve(i8 more, i8& failed_words) {
  // Counts only room above `top`; free blocks are not considered, so callers that can use them
  // subtract them first. A full store of 100 blocks asked for 1 more grows to max(101, 166) = 166.
  if (top + more <= capacity) return true;
  // Geometric growth; realloc moves large stores without copying and leaves
  // the new blocks unwritten.
  const i8 want = std::max(top + more, capacity + capacity / 2 + 16);
  const i8 words = want * WORDS;
  // Links are 4-byte words holding block numbers, so a store may not have more than WORD_MAX
  // blocks.
  if (want > WORD_MAX || !allocation_permitted(static_cast<std::size_t>(words) * sizeof(word))) {
    failed_words = words;
    return false;
  }
  // One word more than the blocks: a walk may read the word after a list's
  // last entry.
  void* p = std::realloc(store.get(), static_cast<std::size_t>(words + 1) * sizeof(word));
  if (p == nullptr) {
    failed_words = words;
    return false;
  }
  (void)store.release();
  // realloc has already disposed of the old memory, so ownership was given up first; a reset that
  // still held the old pointer would free it a second time.
  store.reset(static_cast<word*>(p));
  capacity = want;
  return true;
}

template <i8 WORDS>
i8 CELL_LISTS::BLOCKS<WORDS>::take(i8& failed_words) {
  if (free_block != 0) {
    const i8 b = free_block;
    free_block = block(b)[0];
    --free_blocks;
    return b;
  }
  if (!reserve(1, failed_words)) return 0;
  return ++top;
}

void CELL_LISTS::entries(i8 r, std::vector<i8>& out) const {
  out.clear();
  visit(r, [&out](i8 v) {
    out.push_back(v);
    return true;
  });
}

// Blocks come only from the top, never from the free blocks, because `at` finds a long list's
// block by adding p / SLOTS to the first one. Both stores are reserved before any list is touched,
// so a failure leaves the lists as they were.
bool CELL_LISTS::lay_out(std::span<const i8> lengths) {
  i8 long_blocks = 0, short_blocks = 0;
  for (const i8 n : lengths) {
    if (n > SHORT_SLOTS) {
      long_blocks += blocks_for(n);
    } else if (n > 0) {
      ++short_blocks;
    }
  }
  if (!long_.reserve(long_blocks, failed_words) || !short_.reserve(short_blocks, failed_words)) return false;
  for (std::size_t k = 0; k < lengths.size(); ++k) {
    const i8 n = lengths[k];
    length_[k + 1] = n;
    if (n == 0) {
      first_[k + 1] = 0;
    } else if (n <= SHORT_SLOTS) {
      first_[k + 1] = -(++short_.top);
      short_.block(short_.top)[0] = 0;
    } else {
      const i8 nb = blocks_for(n);
      first_[k + 1] = long_.top + 1;
      // With 2000 entries and `top` at 5, the list takes blocks 6 and 7: block 6 links to 7, and 7
      // ends the chain with 0.
      for (i8 j = 1; j <= nb; ++j) long_.block(long_.top + j)[0] = static_cast<word>(j < nb ? long_.top + j + 1 : 0);
      long_.top += nb;
    }
  }
  return true;
}

void CELL_LISTS::shorten(i8 r, i8 n) {
  const auto ri = static_cast<std::size_t>(r);
  i8 b = first_[ri];
  // A short list keeps its block, whatever its length, until it is empty.
  if (b < 0) {
    length_[ri] = n;
    if (n == 0) {
      short_.give(-b);
      first_[ri] = 0;
    }
    return;
  }
  // Going from 2000 entries to 1000 means had = 2 and keep = 1, so the second block is given back.
  // The old length must still be in `length_` here.
  const i8 keep = blocks_for(n), had = blocks_for(length_[ri]);
  length_[ri] = n;
  if (keep == had) return;
  if (keep == 0) {
    first_[ri] = 0;
  } else {
    for (i8 k = 1; k < keep; ++k) b = long_.block(b)[0];
    const i8 last = b;
    b = long_.block(last)[0];
    long_.block(last)[0] = 0;
  }
  // The rest of the chain goes to the free blocks.
  while (b != 0) {
    const i8 next = long_.block(b)[0];
    long_.give(b);
    b = next;
  }
}

void CELL_LISTS::write_long(i8 b, i8 from, const word* src, i8 m) {
  // Position 1500 lies one link on, in slot 477 of the second block. The chain must already reach
  // position from + m - 1.
  for (i8 k = 0; k < from / SLOTS; ++k) b = long_.block(b)[0];
  word* wb = long_.block(b);
  i8 slot = from % SLOTS, q = 0;
  while (q < m) {
    const i8 k = std::min(SLOTS - slot, m - q);
    std::copy_n(src + q, k, wb + 1 + slot);
    q += k;
    slot = 0;
    if (q < m) wb = long_.block(wb[0]);
  }
}

CELL_LISTS::word* CELL_LISTS::work(i8 n) {
  // Growing doubles the request and may move the buffer, so a pointer from an earlier call is then
  // no longer valid.
  if (static_cast<i8>(work_.size()) < n) {
    if (!allocation_permitted(static_cast<std::size_t>(2 * n) * sizeof(word))) return nullptr;
    try {
      work_.resize(static_cast<std::size_t>(2 * n));
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return work_.data();
}

bool CELL_LISTS::replace(i8 r, i8 from, i8 to, word* middle, i8 m) {
  const auto ri = static_cast<std::size_t>(r);
  const i8 n = length_[ri];
  // At equal length the tail stays where it is. Otherwise, with n = 5, from = 2, to = 3 and m = 2,
  // the two tail entries join the middle: m becomes 4, `to` becomes 5 and the new length is 6.
  if (m != to - from) {
    // The tail moves: it joins the middle.
    if (to < n) {
      READER in(*this, r);
      for (i8 skipped = 0; skipped < to;) {
        const i8 k = std::min(in.in_block(), to - skipped);
        in.skip(k);
        skipped += k;
      }
      while (in.more()) {
        const i8 k = in.in_block();
        std::copy_n(in.here(), k, middle + m);
        m += k;
        in.skip(k);
      }
    }
    to = n;
  }
  const i8 new_n = n - (to - from) + m;
  const i8 b0 = first_[ri];
  // An empty list that gets more than SHORT_SLOTS entries skips this branch and starts directly as
  // a long chain.
  if (b0 < 0 || (b0 == 0 && new_n <= SHORT_SLOTS)) {
    if (new_n <= SHORT_SLOTS) {
      // The list stays in (or takes) one short block.
      i8 b = -b0;
      if (b == 0) {
        if (new_n == 0) return true;
        b = short_.take(failed_words);
        if (b == 0) return false;
        short_.block(b)[0] = 0;
        first_[ri] = -b;
      }
      std::copy_n(middle, m, short_.block(b) + 1 + from);
      if (new_n == 0) {
        shorten(r, 0);
      } else {
        length_[ri] = new_n;
      }
      return true;
    }
    // The list outgrows its short block: it moves into long blocks, its
    // entries before `from` first, then the middle.
    const i8 need = blocks_for(new_n);
    // After this the loop's takes cannot fail, since free blocks and reserved room together cover
    // `need`.
    if (need > long_.free_blocks && !long_.reserve(need - long_.free_blocks, failed_words)) return false;
    i8 first = 0, last = 0;
    for (i8 k = 0; k < need; ++k) {
      const i8 b = long_.take(failed_words);
      long_.block(b)[0] = 0;
      if (last == 0) {
        first = b;
      } else {
        long_.block(last)[0] = static_cast<word>(b);
      }
      last = b;
    }
    if (b0 < 0) {
      write_long(first, 0, short_.block(-b0) + 1, from);
      short_.give(-b0);
    }
    write_long(first, from, middle, m);
    first_[ri] = first;
    length_[ri] = new_n;
    return true;
  }
  const i8 need = blocks_for(new_n), have = blocks_for(n);
  if (need > have && need - have > long_.free_blocks && !long_.reserve(need - have - long_.free_blocks, failed_words))
    return false;
  // Extend the chain first, so that the writes below stay within it.
  if (need > have) {
    i8 last = 0;
    if (have > 0) {
      last = first_[ri];
      for (i8 k = 1; k < have; ++k) last = long_.block(last)[0];
    }
    for (i8 k = have; k < need; ++k) {
      const i8 b = long_.take(failed_words);
      long_.block(b)[0] = 0;
      if (last == 0) {
        first_[ri] = b;
      } else {
        long_.block(last)[0] = static_cast<word>(b);
      }
      last = b;
    }
  }
  if (m > 0) write_long(first_[ri], from, middle, m);
  // `shorten` works out the surplus blocks from the old length, so the length must not be set
  // before it is called.
  if (need < have) {
    shorten(r, new_n);
  } else {
    length_[ri] = new_n;
  }
  return true;
}

bool CELL_LISTS::remove_value(i8 r, i8 value) {
  const i8 n = length(r);
  if (n == 0) return false;
  // The first entry is only compared for equality, so it may be larger than those behind it: in 7,
  // 3, 5 the value 3 is still found at position 1. From the second entry on, a larger value ends
  // the search.
  i8 at_p = -1;
  i8 p = 0;
  visit(r, [&](i8 v) {
    if (p == 0) {
      if (v == value) {
        at_p = n > 1 ? 0 : -1;
        return false;
      }
    } else if (v == value) {
      at_p = p;
      return false;
    } else if (v > value) {
      return false;
    }
    ++p;
    return true;
  });
  if (at_p < 0) return false;
  remove_if(r, at_p, [at_p](i8, i8 q) { return q == at_p; });
  return true;
}

void CELL_LISTS::release(i8 r) {
  // The length is read before `shorten` sets it to 0.
  free_cells += length(r);
  shorten(r, 0);
}

}  // namespace miv
