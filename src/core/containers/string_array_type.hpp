// STRING_ARRAY: the engine's list of variable-length texts (names of
// variables, factors, levels, tables, columns, timers, fields split out of a
// line).
//
// A list is unallocated, or allocated with size() elements numbered from 1
// (possibly none): SAT_IS_ALLOCATED tells the two empty states apart.  Each
// element is unset or holds a text (which may be empty and keeps any trailing
// blanks it came with).
//
// Texts compare as if the shorter were padded with blanks (so trailing blanks
// never matter), by unsigned byte value; an unset element takes part as an
// empty text.
//
// The size of the list is always exactly the number of elements it reports;
// the storage behind it grows geometrically, so appending one element at a
// time costs amortised constant time.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

struct STRING_ARRAY_ELEMENT {
  std::optional<std::string> TEXT;

  bool is_set() const noexcept { return TEXT.has_value(); }
  // The text, or the empty text when unset.
  std::string_view view() const noexcept { return TEXT ? std::string_view(*TEXT) : std::string_view(); }
  // 0 when unset; else the length of the text, without trailing blanks when
  // trim is true [false].
  i4 SAET_LENGTH(std::optional<bool> trim = std::nullopt) const noexcept;
};

struct SAT_JOIN_ARGS {
  std::optional<std::string_view> separator;            // [one blank]
  std::optional<i8> first;                              // [1]
  std::optional<i8> last;                               // [size]
  std::optional<std::string_view> no_separator_before;  // one-character elements taking no separator before them
  std::optional<std::string_view> no_separator_after;   // one-character elements after which no separator comes
  std::optional<bool> trim;                             // [false] drop trailing blanks of each element
};

struct SAT_PRINT_ARGS {
  std::optional<std::string_view> label;      // framing lines " label..." and " ...label"
  std::optional<i8> n;                        // [size] elements printed
  std::optional<i8> indent;                   // [0] accepted, no effect on the listing
  std::optional<i8> per_line;                 // [1] elements per line; <= 0: all on one line
  std::optional<std::string_view> separator;  // [","] between elements of one line
  std::optional<i4> unit;                     // [6]
  std::optional<bool> numbered;               // [false] each element preceded by its number
};

class STRING_ARRAY {
 public:
  // --- the bound operations -------------------------------------------------

  // Sets the size to max(n, 0).  Elements 1 ... min(old size, n, keep) keep
  // their texts; every other element is unset.  An unallocated list becomes
  // allocated; a list already of size n is left alone whatever keep says.
  // Allocation failure: ehc_alloc_fail with n as value and message id 1 (list
  // was unallocated) or 2 (resizing); the list is left as it was.
  void SAT_RESIZE(ERROR_HANDLER& eh, i8 n, std::optional<i8> keep = std::nullopt);

  // Appends copies of source elements first [1] ... last [source size]
  // (clipped); an unset source element arrives as an empty text.  The source
  // may be this list.
  void SAT_APPEND(ERROR_HANDLER& eh, const STRING_ARRAY& source, std::optional<i8> first = std::nullopt,
                  std::optional<i8> last = std::nullopt);

  // Removes elements first ... last, where last is the given last, else
  // first + count - 1, else the size; the range is clipped to the list.
  // Removing every element leaves an allocated empty list.
  void SAT_REMOVE(ERROR_HANDLER& eh, i8 first, std::optional<i8> count = std::nullopt,
                  std::optional<i8> last = std::nullopt);

  // Joins elements into one text with punctuation-aware separators: with
  // no_separator_before ",)" and no_separator_after "(", the elements
  // f ( a , b ) join to "f (a, b)".  Blank elements are skipped (with an
  // explicitly empty separator they are appended as they are).
  std::string SAT_JOIN(const SAT_JOIN_ARGS& args = {}) const;

  // False when unallocated; else true when every element is set and reads as
  // an integer (true for an allocated empty list).
  bool SAT_ALL_INTEGERS() const;

  i8 SAT_SIZE() const noexcept { return static_cast<i8>(elements_.size()); }
  bool SAT_IS_EMPTY() const noexcept { return elements_.empty(); }
  bool SAT_IS_ALLOCATED() const noexcept { return allocated_; }

  // Writes the list to a unit (see SAT_PRINT_LINES for the lines).
  void SAT_PRINT(const SAT_PRINT_ARGS& args = {}) const;
  // The lines SAT_PRINT writes, without line ends.
  std::vector<std::string> SAT_PRINT_LINES(const SAT_PRINT_ARGS& args = {}) const;

  // Same allocation state, same size and pairwise equal texts.
  bool SAT_EQUALS(const STRING_ARRAY& other) const noexcept;

  // Back to unallocated.
  void SAT_RESET() noexcept;

  // Sum of the untrimmed lengths of the set elements among the first n [size].
  i8 SAT_TOTAL_LENGTH(std::optional<i8> n = std::nullopt) const noexcept;

  // Stores a copy of the text (trailing blanks kept) at:
  //   *counter + 1, when a counter is given (the counter is then incremented);
  //   else position, when given (an element there is replaced);
  //   else size + 1.
  // A target beyond the size grows the list to exactly the target (elements
  // in between stay unset).  A target below 1 is refused with an internal
  // error and nothing is stored.
  void SAT_ADD_STRING(ERROR_HANDLER& eh, std::string_view text, i8* counter = nullptr,
                      std::optional<i8> position = std::nullopt);

  // Position of the first element among 1 ... min(size, n) that equals the
  // text (0 when none).  Unsorted: linear, unset elements never match.
  // Sorted (the caller asserts ascending order): bisection, the first of equal
  // elements is found.
  i8 SAT_FIND(std::string_view text, std::optional<i8> n = std::nullopt,
              std::optional<bool> sorted = std::nullopt) const noexcept;

  // Ascending heapsort of elements 1 ... min(size, n) (not stable), the
  // companion (numbered from 1) permuted alike when given.  A companion
  // shorter than the count limits the count to its length.  Sorted elements
  // are all set afterwards.
  void SAT_SORT(std::span<i8> companion = {}, std::optional<i8> n = std::nullopt);

  // Flattens elements 1 ... min(n [size], size) into one buffer: each text
  // (trimmed when asked [false]) followed by the terminator [one NUL].
  // Allocation failure: ehc_alloc_fail with the buffer length; no buffer.
  std::optional<std::string> SAT_SQUASH(ERROR_HANDLER& eh, std::optional<i8> n = std::nullopt,
                                        std::optional<bool> trim = std::nullopt,
                                        std::optional<std::string_view> terminator = std::nullopt) const;

  // Gives the element vector to the destination (whose contents are
  // released) and leaves this list unallocated.
  void SAT_MOVE(STRING_ARRAY& destination) noexcept;

  // --- element access (1-based) ---------------------------------------------
  const STRING_ARRAY_ELEMENT& element(i8 i) const { return elements_[static_cast<std::size_t>(i - 1)]; }
  STRING_ARRAY_ELEMENT& element(i8 i) { return elements_[static_cast<std::size_t>(i - 1)]; }
  // The text of element i, empty when unset.
  std::string_view text(i8 i) const { return element(i).view(); }
  bool is_set(i8 i) const { return element(i).is_set(); }
  // The elements 1 ... size, as a vector numbered from 0.
  const std::vector<STRING_ARRAY_ELEMENT>& ELEMENTS() const noexcept { return elements_; }

 private:
  std::vector<STRING_ARRAY_ELEMENT> elements_;
  // Grows the storage to hold n elements; false after recording a failure.
  bool grow_storage(ERROR_HANDLER& eh, i8 n, i4 id);
  bool allocated_ = false;
};

}  // namespace miv
