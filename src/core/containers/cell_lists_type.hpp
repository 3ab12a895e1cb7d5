// CELL_LISTS: numbered lists of integers (the adjacency lists of the equation
// ordering) held in blocks, so that a list is read block by block instead of
// cell by cell.  A list of at most SHORT_SLOTS entries sits in one short
// block (256 bytes); a longer one in a chain of long blocks of SLOTS entries
// (4 KB), every block full but the last.  A short list that outgrows its
// block moves into long blocks once; a long list stays long.  Most lists of
// a large sparse system (an animal model's, say) are short: they take a
// sixteenth of the memory and pages a long block each would.  Blocks of
// shortened and released lists are reused before new ones are taken from
// the top of their store; each store grows geometrically, keeps the blocks in
// use and is never cleared (a block is written before it is read).  Each
// store holds one word after its last block, so that the word after any
// entry may be read (the merge loads it ahead of its use).
//
// The lists also keep the counts that a store of one cell per entry would
// have, freed cells being reused before cells are taken from its top:
// `cells_used` (its cells in use, which only grows) and `free_cells` (its
// cells on the free list).  Every operation below that adds or removes
// entries moves them as that store would, in the same sequence.
#pragma once

#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "core/base/kinds.hpp"

namespace miv {

class CELL_LISTS {
 public:
  // Entries and block links are stored as 4-byte words: lists of
  // equations numbered up to WORD_MAX.
  using word = i4;
  static constexpr i8 WORD_MAX = 2147483647;
  static constexpr i8 SLOTS = 1023;       // entries per long block; SLOTS + 1 words (4 KB) with its link
  static constexpr i8 SHORT_SLOTS = 63;   // entries of a short block; 64 words (256 bytes) with its link

  i8 cells_used = 0;
  i8 free_cells = 0;

  // Starts n_lists empty lists with room for about `entries` entries and the
  // given cell counts; false (and the store empty) when the memory cannot
  // be had.
  bool start(i8 n_lists, i8 entries, i8 cells = 0);

  i8 lists() const { return static_cast<i8>(length_.size()) - 1; }
  i8 length(i8 r) const { return length_[static_cast<std::size_t>(r)]; }
  // Words of the stores: allocated, in blocks taken or not.
  i8 words_allocated() const { return long_.capacity * LONG_WORDS + short_.capacity * SHORT_WORDS; }

  // Calls f(value) on the entries of list r in order while f returns true;
  // false when f stopped the walk.
  template <class F>
  bool visit(i8 r, F&& f) const {
    i8 left = length(r);
    const i8 b0 = first_[static_cast<std::size_t>(r)];
    if (b0 < 0) {
      const word* e = short_.block(-b0) + 1;
      for (i8 s = 0; s < left; ++s)
        if (!f(e[s])) return false;
      return true;
    }
    for (i8 b = b0; left > 0; b = long_.block(b)[0]) {
      if (left > SLOTS) prefetch(long_.block(b)[0]);
      const word* e = long_.block(b) + 1;
      const i8 k = left < SLOTS ? left : SLOTS;
      for (i8 s = 0; s < k; ++s)
        if (!f(e[s])) return false;
      left -= k;
    }
    return true;
  }

  // Asks for the entries of list r in its first block ahead of their
  // reading: its link and the entries in use, not the whole of a long
  // block that the list fills in part.
  void prefetch_list(i8 r) const {
    const i8 b = first_[static_cast<std::size_t>(r)];
    const i8 n = length(r);
    if (b < 0) {
      prefetch_words(short_.block(-b), 1 + n);
    } else if (b > 0) {
      prefetch_words(long_.block(b), 1 + (n < SLOTS ? n : SLOTS));
    }
  }

  // The entries of list r.
  void entries(i8 r, std::vector<i8>& out) const;

  // Reads list r from its first entry on; on entering a block it asks for
  // the next one, unless the caller does that itself (prefetch_next false).
  class READER {
   public:
    READER(const CELL_LISTS& s, i8 r, bool prefetch_next = true)
        : s_(s), left_(s.length(r)), prefetch_next_(prefetch_next) {
      if (left_ == 0) return;
      const i8 b = s.first_[static_cast<std::size_t>(r)];
      if (b < 0) {
        // A short list: its one block holds it all.
        block_ = s.short_.block(-b);
        p_ = block_ + 1;
        in_block_ = left_;
      } else {
        enter(b);
      }
    }
    // The entries of the next block, nullptr in the last block.
    const word* next_block() const { return left_ > in_block_ ? s_.long_.block(block_[0]) + 1 : nullptr; }
    bool more() const { return left_ > 0; }
    i8 value() const { return *p_; }
    // The entries from the current one to the end of its block.
    const word* here() const { return p_; }
    i8 in_block() const { return in_block_; }
    // Moves k entries on, 0 <= k <= in_block().
    void skip(i8 k) {
      left_ -= k;
      in_block_ -= k;
      p_ += k;
      if (in_block_ == 0 && left_ > 0) enter(block_[0]);
    }
    void advance() {
      --left_;
      if (--in_block_ > 0) {
        ++p_;
      } else if (left_ > 0) {
        enter(block_[0]);
      }
    }

   private:
    // Long block b (only long lists have a block after the first).
    void enter(i8 b) {
      block_ = s_.long_.block(b);
      p_ = block_ + 1;
      in_block_ = left_ < SLOTS ? left_ : SLOTS;
      if (prefetch_next_ && left_ > SLOTS) s_.prefetch(block_[0]);
    }

    const CELL_LISTS& s_;
    i8 left_;
    const word* block_ = nullptr;
    const word* p_ = nullptr;
    i8 in_block_ = 0;
    bool prefetch_next_;
  };


  // Lists laid out in one go: list r (1 ... lists()) gets lengths[r - 1]
  // entries, each written afterwards through at(r, p), p = 0 ... length - 1.
  // false when the blocks cannot be had.
  bool lay_out(std::span<const i8> lengths);
  word& at(i8 r, i8 p) {
    const i8 b = first_[static_cast<std::size_t>(r)];
    // Laid out, a long list's blocks follow each other.
    return b < 0 ? short_.block(-b)[1 + p] : long_.block(b + p / SLOTS)[1 + p % SLOTS];
  }

  // Replaces the entries at positions from ... to - 1 of list r by the m
  // entries of `middle`, a buffer with room for the rest of the list behind
  // them (it receives it when the length changes).  false when the blocks
  // cannot be had: the list is unchanged.
  bool replace(i8 r, i8 from, i8 to, word* middle, i8 m);

  // A work buffer of at least n entries for the callers' merges, kept
  // between calls; nullptr when the memory cannot be had.
  word* work(i8 n);

  // Drops the entries at positions from ... for which drop(value, position)
  // is true; returns the number dropped, each a freed cell.
  template <class P>
  i8 remove_if(i8 r, i8 from, P&& drop) {
    const i8 n = length(r);
    if (from >= n) return 0;
    i8 w = from;
    const i8 b0 = first_[static_cast<std::size_t>(r)];
    if (b0 < 0) {
      word* e = short_.block(-b0) + 1;
      for (i8 p = from; p < n; ++p) {
        const i8 v = e[p];
        if (!drop(v, p)) e[w++] = static_cast<word>(v);
      }
    } else {
      i8 b = b0;
      for (i8 k = 0; k < from / SLOTS; ++k) b = long_.block(b)[0];
      word* rb = long_.block(b);  // the block read
      word* wb = rb;              // the block written, never ahead of the one read
      for (i8 p = from; p < n; ++p) {
        if (p > from && p % SLOTS == 0) rb = long_.block(rb[0]);
        const i8 v = rb[1 + p % SLOTS];
        if (drop(v, p)) continue;
        if (w > from && w % SLOTS == 0) wb = long_.block(wb[0]);
        wb[1 + w % SLOTS] = static_cast<word>(v);
        ++w;
      }
    }
    const i8 dropped = n - w;
    if (dropped > 0) {
      shorten(r, w);
      free_cells += dropped;
    }
    return dropped;
  }

  // Removes `value` from list r: the first entry when it is that value and
  // not the only one, else the first later entry of that value met before a
  // larger one.  true when an entry was removed (its cell freed).
  bool remove_value(i8 r, i8 value);

  // Empties list r; its cells are freed.
  void release(i8 r);

  // A cell for a new entry: a freed one, else one from the top.
  void take_cell() {
    if (free_cells > 0) {
      --free_cells;
    } else {
      ++cells_used;
    }
  }

  // Words asked for by the last growth that failed.
  i8 failed_words = 0;

 private:
  static constexpr i8 LONG_WORDS = SLOTS + 1, SHORT_WORDS = SHORT_SLOTS + 1;
  struct FreeStore {
    void operator()(word* p) const noexcept { std::free(p); }
  };
  // Blocks of WORDS words, numbered from 1, the first word of each its link
  // (the next block of its list, or of the free blocks; 0 at the end).
  template <i8 WORDS>
  struct BLOCKS {
    std::unique_ptr<word, FreeStore> store;
    i8 capacity = 0;    // blocks allocated
    i8 top = 0;         // blocks taken from the top
    i8 free_block = 0;  // first of the free blocks, chained through their links
    i8 free_blocks = 0;

    word* block(i8 b) { return store.get() + (b - 1) * WORDS; }
    const word* block(i8 b) const { return store.get() + (b - 1) * WORDS; }
    // Room for `more` blocks from the top; false (failed_words set) when
    // the memory cannot be had.
    bool reserve(i8 more, i8& failed_words);
    // A block from the free blocks or the top; 0 when the memory cannot be had.
    i8 take(i8& failed_words);
    void give(i8 b) {
      block(b)[0] = static_cast<word>(free_block);
      free_block = b;
      ++free_blocks;
    }
  };

  static i8 blocks_for(i8 n) { return (n + SLOTS - 1) / SLOTS; }
  static void prefetch_words(const word* w, i8 words) {
    const char* p = reinterpret_cast<const char*>(w);
    for (std::size_t k = 0; k < sizeof(word) * static_cast<std::size_t>(words); k += 64) __builtin_prefetch(p + k);
  }
  // Asks for long block b ahead of its reading: blocks of a list lie
  // anywhere in the store.
  void prefetch(i8 b) const { prefetch_words(long_.block(b), LONG_WORDS); }
  // Cuts list r to n entries, returning the blocks it no longer needs.
  void shorten(i8 r, i8 n);
  // Writes m entries from position `from` on into the long chain from block b.
  void write_long(i8 b, i8 from, const word* src, i8 m);

  BLOCKS<LONG_WORDS> long_;
  BLOCKS<SHORT_WORDS> short_;
  // By list, 1-based: the first block (a long block, or minus a short one;
  // 0 for an empty list) and the length.
  std::vector<i8> first_, length_;
  std::vector<word> work_;
};

}  // namespace miv
