// The identities of a pedigree being sorted and trimmed: one row per name
// met in the pedigree file (as individual, sire or dam), in the order in
// which the names are first met, with the parents as row numbers and the
// lists and marks the sort and the trim work on.
//
// Names are held whole (up to the 256 characters of a pedigree field) and
// found through a hash index on the whole name, so that a lookup and an
// addition cost the same for the first and the ten-millionth identity and a
// long name always finds itself.  Row 1 is always the unknown parent "0".
// Holds COMPARE_PEDIGREE_NAMES, FIND_PEDIGREE_NAME, ADD_PEDIGREE_IDENTITY.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// The columns of a row.
enum class PEDIGREE_IDENTITY_COLUMN : i8 {
  listed_flag = 1,   // 1 once the sort has put the row on its pending list
  sire_row = 2,      // row of the sire; 1 (the unknown parent) when unknown
  dam_row = 3,       // row of the dam; 1 when unknown (negated when written, -1 when trimmed)
  name_slot = 4,     // slot of the row's name
  name_length = 5,   // trimmed length of the name as read
  extra_code = 6,    // slot of the fourth-field text, or a code (0 or negative)
  sorted_index = 7,  // kept for the layout; the hash index replaces the sorted runs
  pending_list = 8,  // position k: a row of the sort's pending list (the trim's own order later)
  trim_mark = 9,     // the trim's mark
};

inline constexpr i8 PEDIGREE_IDENTITY_COLUMNS = 9;
// Room the table starts with, in rows and in slots.
inline constexpr i8 PEDIGREE_IDENTITY_START = 500;

struct PEDIGREE_NAME_SEARCH {
  i8 result = 0;  // > 0 found; < 0 not found, the handle ADD_PEDIGREE_IDENTITY takes
  i8 row = 0;     // the row found, or the row a new identity will get
};

struct PEDIGREE_IDENTITY {
  i8 sire = 1, dam = 1;        // rows of the parents
  i8 code = 0;                 // g
  bool uppercase = false;      // upper-case the name before it is stored
  std::string_view fourth;     // the fourth-field text
};

class PEDIGREE_IDENTITY_TABLE {
 public:
  // A table holding only row 1, the unknown parent "0".
  PEDIGREE_IDENTITY_TABLE();

  i8 rows() const { return n_; }
  i8 next_free_slot() const { return static_cast<i8>(slot_start_.size()); }
  i8& cell(i8 row, PEDIGREE_IDENTITY_COLUMN c) { return cells_[index(row, c)]; }
  i8 cell(i8 row, PEDIGREE_IDENTITY_COLUMN c) const { return cells_[index(row, c)]; }
  // The text of slot k (1 .. next free slot - 1), trailing blanks removed.
  std::string_view slot_text(i8 k) const;
  // The name of a row.
  std::string_view name(i8 row) const { return slot_text(cell(row, PEDIGREE_IDENTITY_COLUMN::name_slot)); }
  // Makes room for `rows` rows and `text_bytes` characters of slot texts at
  // once, so that a table whose size can be foreseen is not regrown step by
  // step; false, with the handler terminated, when the memory is refused.
  bool reserve(ERROR_HANDLER& eh, i8 rows, i8 text_bytes);
  // Stores a text (trailing blanks removed) in a new slot and returns the
  // slot; 0, with the handler terminated, when the table cannot grow.
  i8 add_text_slot(ERROR_HANDLER& eh, std::string_view text);

 private:
  friend i8 ADD_PEDIGREE_IDENTITY(ERROR_HANDLER& eh, std::string& name, const PEDIGREE_IDENTITY& identity,
                                  PEDIGREE_IDENTITY_TABLE& table);
  friend PEDIGREE_NAME_SEARCH FIND_PEDIGREE_NAME(std::string_view name, const PEDIGREE_IDENTITY_TABLE& table);
  // The bucket of a name: where it is, or the empty bucket where it goes.
  std::size_t bucket_of(std::string_view name, std::uint64_t hash) const;
  // Grows the index when it is half full; false when it cannot.
  bool grow_index(ERROR_HANDLER& eh);
  // Rebuilds the index with `size` buckets (a power of two).
  bool rehash(ERROR_HANDLER& eh, std::size_t size);
  // Appends a slot holding the text; false when it cannot grow.
  bool add_slot(ERROR_HANDLER& eh, std::string_view text);
  std::size_t index(i8 row, PEDIGREE_IDENTITY_COLUMN c) const {
    return static_cast<std::size_t>((row - 1) * PEDIGREE_IDENTITY_COLUMNS + static_cast<i8>(c) - 1);
  }
  i8 n_ = 0;
  std::vector<i8> cells_;         // nine per row, row after row
  std::string text_;              // the slot texts, one after another
  std::vector<i8> slot_start_;    // slot k's text starts at slot_start_[k-1]; one entry past the last slot
  // The hash index: open addressing, at most half full.  A bucket keeps the
  // name's place in the slot texts and part of its hash, so that a probe
  // touches the texts only for a likely match.
  struct BUCKET {
    i8 row = 0;  // 0: empty
    i8 start = 0;
    std::uint32_t length = 0;
    std::uint32_t hash = 0;
  };
  std::vector<BUCKET> buckets_;
};

// The name order: by trimmed length first (the difference of the lengths),
// then by character code, the shorter text padded with blanks: -1, 0 or 1.
// "B" comes before "AA", "10" after "9".
i8 COMPARE_PEDIGREE_NAMES(std::string_view a, i8 length_a, std::string_view b, i8 length_b);

// Looks the name (trailing blanks ignored) up.
PEDIGREE_NAME_SEARCH FIND_PEDIGREE_NAME(std::string_view name, const PEDIGREE_IDENTITY_TABLE& table);

// Adds an identity not found by FIND_PEDIGREE_NAME and returns its row (the
// hash index needs no insertion position).
// With the upper-case flag the name is upper-cased in place first; a name
// that then matches a stored identity returns that identity's row and adds
// nothing.  A fourth-field text takes a slot of its own when g > 0 and it is
// not blank; otherwise extra_code is g when g < 1, else 0.  When the table
// cannot grow the handler is terminated (the size asked for as its value)
// and 0 is returned.
i8 ADD_PEDIGREE_IDENTITY(ERROR_HANDLER& eh, std::string& name, const PEDIGREE_IDENTITY& identity,
                         PEDIGREE_IDENTITY_TABLE& table);

}  // namespace miv
