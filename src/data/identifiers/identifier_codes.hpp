// Identifier codes: every distinct identifier of a file (an animal, a
// genotype, a level written as a name or a number) gets the code 1, 2, 3, ...
// in the order of its first appearance; an identifier seen before gets its
// code back.  And the upper-casing used to compare identifiers without regard
// to case.
//
// The table lives in arrays that the caller owns and passes on every call:
//   keys      by key_mode:
//               1   entry i holds the identifier's value;
//               2   entry i holds a key of two words at 2i-1 and 2i (the
//                   digits before the last 18, and the last 18 digits);
//               3+  entry i holds a descriptor, word offset * 128 + number of
//                   words; the words themselves follow from max(capacity, 3) + 1
//                   on while the table is built, and from max(count, 3) + 1 on
//                   (key_mode set to that base) after the closing call.
//             Text keys pack four characters into a word, one byte each
//             (first character most significant), so that every byte value
//             keeps its own meaning; a character below the double quote
//             counts as 33 and the unused places of the last word hold 32.
//             Only the first 255 characters of an identifier are packed.
//   order     entry numbers sorted by key: the first S places (S the largest
//             multiple of 17 not above count) are sorted, the newest entries
//             follow them, themselves in sorted order; every 17 entries the
//             tail is merged in, and the closing call merges what is left.
//   count     number of entries; capacity: when count equals it the table is
//             closed and only searched (a look-up-only caller passes count).
//   failures  identifiers refused or not found; -1 asks for the closing call.
// Both arrays grow as needed (an allocation failure is recorded as usual).
// Holds AIPACK, AIPACK_READ_AHEAD, TO_UPPER_CASE.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Look-ups while a large table is built, kept by the caller from call to
// call: a hash of the entries' keys.  With it a lookup costs no search of
// `order`, and a new entry joins `order` unsorted; the closing call (then
// required) sorts the whole of `order` and empties the index.  Codes,
// look-ups and the final order are those of a table built without it.
struct AIPACK_INDEX {
  struct SLOT {
    std::uint64_t hash = 0;  // of the entry's key
    i8 entry = 0;            // 0: an empty slot
  };
  std::vector<SLOT> slots;   // a power of two long, at most half full
};

// An identifier's key read ahead of its coding, with the hash its look-up
// starts from (AIPACK_READ_AHEAD).
struct AIPACK_KEY {
  std::array<i8, 64> w;  // words 0 ... n-1 are set
  i8 n = 0;
  std::uint64_t hash = 0;
  i8 key_mode = 0;       // the mode it was read in; 0: no key
};

// Codes one identifier, read from the start of `identifier` up to its next
// blank (a comma before that blank ends it and is blanked; a quoted identifier
// has its inner blanks made underscores and its quotes blanked).  "0", "*",
// "." and "NA" are missing.  `code` is the entry number, or 0 for a missing,
// refused or (in a closed table) unknown identifier; `is_new` tells whether
// this call added it.  In key_mode 1 a non-digit among the first four
// identifiers sets key_mode to -5 without a message, so that the caller can
// switch to text keys; otherwise a non-digit in modes 1 and 2 is reported
// (type 6, "invalid INTEGER Identifier: ...") and counted in `failures`.
// With `read` holding the key of this identifier read in the current
// key_mode, the text is not read again.
void AIPACK(ERROR_HANDLER& eh, std::string& identifier, fvector<i8>& keys, i8& words_used, i8& key_mode, i8& code,
            i8 capacity, fvector<i8>& order, i8& count, bool& is_new, i8& failures, AIPACK_INDEX* index = nullptr,
            const AIPACK_KEY* read = nullptr);

// Reads the key of the identifier `field` (the text up to its first blank)
// as AIPACK would and starts loading the index slot where its look-up
// begins, so that the reads of several identifiers coded one after the other
// overlap.  `key` is left without a key (key_mode 0) when AIPACK must read
// the text itself: a missing or invalid identifier, or one that AIPACK would
// change (a quote or a comma in it).
void AIPACK_READ_AHEAD(std::string_view field, i8 key_mode, const AIPACK_INDEX& index, std::string& scratch,
                       AIPACK_KEY& key);

// Over the trimmed text, every character from "a" upward (as unsigned codes)
// loses 32 from its code; with first_word (the default) only up to the first blank.
void TO_UPPER_CASE(std::string& text, std::optional<bool> first_word = std::nullopt);

}  // namespace miv
