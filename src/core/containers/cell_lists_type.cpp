#include "core/containers/cell_lists_type.hpp"

#include <algorithm>
#include <limits>

#include "core/base/alloc_point.hpp"

namespace miv {

bool CELL_LISTS::start(i8 n_lists, i8 entries, i8 cells) {
  store_.reset();
  capacity_ = top_ = free_block_ = free_blocks_ = 0;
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
  return reserve_blocks(blocks_for(std::max<i8>(entries, 1)) + n_lists);
}

bool CELL_LISTS::reserve_blocks(i8 more) {
  if (top_ + more <= capacity_) return true;
  // Geometric growth; realloc moves large stores without copying and leaves
  // the new blocks unwritten.
  const i8 want = std::max(top_ + more, capacity_ + capacity_ / 2 + 16);
  const i8 words = want * (SLOTS + 1);
  if (want > WORD_MAX || !allocation_permitted(static_cast<std::size_t>(words) * sizeof(word))) {
    failed_words = words;
    return false;
  }
  // One word more than the blocks: a walk may read the word after a list's
  // last entry.
  void* p = std::realloc(store_.get(), static_cast<std::size_t>(words + 1) * sizeof(word));
  if (p == nullptr) {
    failed_words = words;
    return false;
  }
  (void)store_.release();
  store_.reset(static_cast<word*>(p));
  capacity_ = want;
  return true;
}

i8 CELL_LISTS::new_block() {
  if (free_block_ != 0) {
    const i8 b = free_block_;
    free_block_ = block(b)[0];
    --free_blocks_;
    return b;
  }
  if (!reserve_blocks(1)) return 0;
  return ++top_;
}

void CELL_LISTS::entries(i8 r, std::vector<i8>& out) const {
  out.clear();
  visit(r, [&out](i8 v) {
    out.push_back(v);
    return true;
  });
}

bool CELL_LISTS::lay_out(std::span<const i8> lengths) {
  i8 blocks = 0;
  for (const i8 n : lengths) blocks += blocks_for(n);
  if (!reserve_blocks(blocks)) return false;
  for (std::size_t k = 0; k < lengths.size(); ++k) {
    const i8 n = lengths[k], nb = blocks_for(n);
    first_[k + 1] = nb > 0 ? top_ + 1 : 0;
    length_[k + 1] = n;
    for (i8 j = 1; j <= nb; ++j) block(top_ + j)[0] = static_cast<word>(j < nb ? top_ + j + 1 : 0);
    top_ += nb;
  }
  return true;
}

void CELL_LISTS::shorten(i8 r, i8 n) {
  const auto ri = static_cast<std::size_t>(r);
  const i8 keep = blocks_for(n), had = blocks_for(length_[ri]);
  length_[ri] = n;
  if (keep == had) return;
  i8 b = first_[ri];
  if (keep == 0) {
    first_[ri] = 0;
  } else {
    for (i8 k = 1; k < keep; ++k) b = block(b)[0];
    const i8 last = b;
    b = block(last)[0];
    block(last)[0] = 0;
  }
  // The rest of the chain goes to the free blocks.
  while (b != 0) {
    const i8 next = block(b)[0];
    block(b)[0] = static_cast<word>(free_block_);
    free_block_ = b;
    ++free_blocks_;
    b = next;
  }
}

CELL_LISTS::word* CELL_LISTS::work(i8 n) {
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
  const i8 need = blocks_for(new_n), have = blocks_for(n);
  if (need > have && need - have > free_blocks_ && !reserve_blocks(need - have - free_blocks_)) return false;
  // Extend the chain first, so that the writes below stay within it.
  if (need > have) {
    i8 last = 0;
    if (have > 0) {
      last = first_[ri];
      for (i8 k = 1; k < have; ++k) last = block(last)[0];
    }
    for (i8 k = have; k < need; ++k) {
      const i8 b = new_block();
      block(b)[0] = 0;
      if (last == 0) {
        first_[ri] = b;
      } else {
        block(last)[0] = static_cast<word>(b);
      }
      last = b;
    }
  }
  if (m > 0) {
    i8 b = first_[ri];
    for (i8 k = 0; k < from / SLOTS; ++k) b = block(b)[0];
    word* wb = block(b);
    i8 slot = from % SLOTS, q = 0;
    while (q < m) {
      const i8 k = std::min(SLOTS - slot, m - q);
      std::copy_n(middle + q, k, wb + 1 + slot);
      q += k;
      slot = 0;
      if (q < m) wb = block(wb[0]);
    }
  }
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
  free_cells += length(r);
  shorten(r, 0);
}

}  // namespace miv
