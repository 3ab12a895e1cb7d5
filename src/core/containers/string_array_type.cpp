/*
 * Keeps a growable list of texts in which each element may be set or unset, and in which a list of
 * size zero is still distinct from an unallocated one. Callers count elements from 1 while the
 * vector behind them counts from 0, hence the shifts by one. Adding and appending go through
 * SAT_RESIZE, which lets grow_storage reserve memory before it touches an element, so a failed
 * growth is recorded in the error handler and the old contents stay. Code that grows the list
 * therefore checks eh.terminate before it writes.
 */
#include "core/containers/string_array_type.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <string>

#include "core/base/alloc_point.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "core/text/text_to_number.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {

// An unset text counts as length 0, so the result does not tell it from an empty one.
i4 STRING_ARRAY_ELEMENT::SAET_LENGTH(std::optional<bool> trim) const noexcept {
  if (!TEXT) return 0;
  const std::size_t n = trim.value_or(false) ? len_trim(*TEXT) : TEXT->size();
  return static_cast<i4>(n);
}

// Reserves room without changing the size, so the assign or resize that follows in SAT_RESIZE
// needs no further allocation. With capacity 10 and n = 11 it reserves 20. The id tells the two
// callers apart in the message: 1 for the first allocation, 2 for a growth.
bool STRING_ARRAY::grow_storage(ERROR_HANDLER& eh, i8 n, i4 id) {
  const auto want = static_cast<std::size_t>(std::max<i8>(n, 0));
  if (want <= elements_.capacity()) return true;
  // Geometric growth keeps one-at-a-time appends amortised constant.
  const std::size_t cap = std::max(want, 2 * elements_.capacity());
  // The max_size test comes first: it keeps the byte count from overflowing, and it keeps reserve
  // from throwing std::length_error, which the handler below does not catch.
  const bool fits = cap <= elements_.max_size() && allocation_permitted(cap * sizeof(STRING_ARRAY_ELEMENT));
  bool ok = false;
  if (fits) {
    try {
      elements_.reserve(cap);
      ok = true;
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  if (!ok) EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n, .id = id});
  return ok;
}

void STRING_ARRAY::SAT_RESIZE(ERROR_HANDLER& eh, i8 n, std::optional<i8> keep) {
  MIV_ROUTINE(eh, "SAT_RESIZE");
  const i8 target = std::max<i8>(n, 0);
  // An unallocated list becomes allocated here even for n = 0, with every element unset.
  if (!allocated_) {
    if (!grow_storage(eh, n, 1)) return;
    elements_.assign(static_cast<std::size_t>(target), STRING_ARRAY_ELEMENT{});
    allocated_ = true;
    return;
  }
  const i8 size = SAT_SIZE();
  if (size == n) return;
  i8 m = std::min(size, n);
  // With size 5, n = 8 and keep = 2, m is 2: elements 3 to 5 lose their texts and 6 to 8 are added
  // unset.
  if (keep && *keep < m) m = *keep;
  m = std::max<i8>(m, 0);
  // Growth comes before the texts are dropped, so a failure leaves the list as it was.
  if (target > size && !grow_storage(eh, n, 2)) return;
  // Elements beyond the kept ones lose their texts.
  const i8 stop = std::min(size, target);
  for (i8 i = m; i < stop; ++i) elements_[static_cast<std::size_t>(i)].TEXT.reset();
  elements_.resize(static_cast<std::size_t>(target));
}

void STRING_ARRAY::SAT_APPEND(ERROR_HANDLER& eh, const STRING_ARRAY& source, std::optional<i8> first,
                              std::optional<i8> last) {
  MIV_ROUTINE(eh, "SAT_APPEND");
  if (!source.allocated_) return;
  const i8 start = std::max<i8>(first.value_or(1), 1);
  // The range is fixed before the resize, because a source that is this same list changes its size
  // there. A list of 3 appended to itself from 2 grows to 5, and elements 4 and 5 receive copies
  // of 2 and 3.
  const i8 end = std::min(last.value_or(source.SAT_SIZE()), source.SAT_SIZE());
  if (start > end) return;
  const i8 old_size = SAT_SIZE();
  SAT_RESIZE(eh, old_size + end - start + 1);
  if (eh.terminate) return;
  // Indexes, not references: the source may be this list, whose storage the
  // resize may have moved; its elements start ... end lie below old_size.
  for (i8 k = 0; k <= end - start; ++k) {
    const auto src = static_cast<std::size_t>(start - 1 + k);
    // The copy is always a set text, even when the source element is unset.
    elements_[static_cast<std::size_t>(old_size + k)].TEXT = std::string(source.elements_[src].view());
  }
}

void STRING_ARRAY::SAT_REMOVE(ERROR_HANDLER& eh, i8 first, std::optional<i8> count, std::optional<i8> last) {
  MIV_ROUTINE(eh, "SAT_REMOVE");
  i8 l = SAT_SIZE();
  // An explicit last takes precedence over count; with neither, removal runs to the end.
  if (last) {
    l = *last;
  } else if (count) {
    // first + count - 1, held to the 8-byte range: a huge count means "to the end".
    const __int128 wide = static_cast<__int128>(first) + *count - 1;
    l = static_cast<i8>(std::clamp<__int128>(wide, std::numeric_limits<i8>::min(), std::numeric_limits<i8>::max()));
  }
  // The start is clamped only after count has given the end, so positions below 1 use up part of
  // the count: first = -1 with count = 3 ends at 1 and removes element 1 alone.
  const i8 start = std::max<i8>(first, 1);
  const i8 end = std::min(l, SAT_SIZE());
  if (start > end) return;
  elements_.erase(elements_.begin() + (start - 1), elements_.begin() + end);
}

std::string STRING_ARRAY::SAT_JOIN(const SAT_JOIN_ARGS& a) const {
  std::string r;
  if (!allocated_) return r;
  const i8 start = std::max<i8>(a.first.value_or(1), 1);
  const i8 end = std::min(a.last.value_or(SAT_SIZE()), SAT_SIZE());
  if (start > end) return r;
  const std::string_view sep = a.separator.value_or(" ");
  const bool empty_separator_given = a.separator && a.separator->empty();
  const std::string_view before = a.no_separator_before.value_or(std::string_view());
  const std::string_view after = a.no_separator_after.value_or(std::string_view());
  const bool trim = a.trim.value_or(false);

  // Leading part: up to the first element that leaves the result non-blank.
  i8 k = start;
  // Assigning instead of appending discards earlier blank elements, so no separator precedes the
  // first real text. If all elements are blank, the last one is the result.
  for (; k <= end; ++k) {
    const std::string_view e = text(k);
    r.assign(trim && !is_blank(e) ? trim_view(e) : e);
    if (!is_blank(r)) break;
  }
  bool separate = true;  // whether the next element is preceded by the separator
  for (++k; k <= end; ++k) {
    const std::string_view e = text(k);
    // A run of blank elements adds no separators of its own. With "a", " ", "b" the separator ","
    // gives "a,b", while an explicitly empty separator keeps the blank and gives "a b".
    if (is_blank(e)) {
      separate = true;
      if (empty_separator_given) r.append(e);
      continue;
    }
    bool separate_this = separate;
    separate = true;
    // Only elements of exactly one character, measured before trimming, are looked up. With "()"
    // in before, "(" in after and the default separator, "f", "(", "x", ")" joins to "f(x)": the
    // "(" suppresses the blank on both sides.
    if (e.size() == 1) {
      if (before.find(e[0]) != std::string_view::npos) separate_this = false;
      if (after.find(e[0]) != std::string_view::npos) separate = false;
    }
    if (separate_this) r.append(sep);
    r.append(trim ? trim_view(e) : e);
  }
  return r;
}

// An unset element makes the result false; an allocated list without elements gives true, an
// unallocated one false.
bool STRING_ARRAY::SAT_ALL_INTEGERS() const {
  if (!allocated_) return false;
  return std::all_of(elements_.begin(), elements_.end(),
                     [](const STRING_ARRAY_ELEMENT& e) { return e.is_set() && IS_INTEGER_STRING(*e.TEXT); });
}

bool STRING_ARRAY::SAT_EQUALS(const STRING_ARRAY& other) const noexcept {
  if (allocated_ != other.allocated_ || SAT_SIZE() != other.SAT_SIZE()) return false;
  for (std::size_t i = 0; i < elements_.size(); ++i)
    if (!text_eq(elements_[i].view(), other.elements_[i].view())) return false;
  return true;
}

void STRING_ARRAY::SAT_RESET() noexcept {
  // Swapping with a temporary gives the memory back, which clear() would not do.
  std::vector<STRING_ARRAY_ELEMENT>().swap(elements_);
  allocated_ = false;
}

i8 STRING_ARRAY::SAT_TOTAL_LENGTH(std::optional<i8> n) const noexcept {
  const i8 count = std::min(n.value_or(SAT_SIZE()), SAT_SIZE());
  i8 total = 0;
  for (i8 i = 1; i <= count; ++i) total += element(i).SAET_LENGTH();
  return total;
}

// The counter, when given, is the number of elements in use: it overrides position and advances
// only after the text is stored. A target past the end leaves a gap of unset elements, so position
// 6 in a list of 3 leaves 4 and 5 unset.
void STRING_ARRAY::SAT_ADD_STRING(ERROR_HANDLER& eh, std::string_view text, i8* counter, std::optional<i8> position) {
  MIV_ROUTINE(eh, "SAT_ADD_STRING");
  i8 target = SAT_SIZE() + 1;
  if (counter) {
    target = *counter + 1;
  } else if (position) {
    target = *position;
  }
  if (target < 1) {
    EHT_ADD_MESSAGE(eh, {.message = "the target position is below 1, the text was not stored",
                         .etype = ETYPE_INTERNAL});
    return;
  }
  // The text may lie in an element of this list, which a growth moves and a
  // replacement releases: it is copied before either.
  std::string copy(text);
  if (target > SAT_SIZE()) {
    SAT_RESIZE(eh, target);
    if (eh.terminate) return;
  }
  element(target).TEXT = std::move(copy);
  if (counter) ++*counter;
}

i8 STRING_ARRAY::SAT_FIND(std::string_view text, std::optional<i8> n, std::optional<bool> sorted) const noexcept {
  const i8 count = std::min(n.value_or(SAT_SIZE()), SAT_SIZE());
  if (!sorted.value_or(false)) {
    for (i8 i = 1; i <= count; ++i)
      if (is_set(i) && text_eq(this->text(i), text)) return i;
    return 0;
  }
  // Unset elements at the tail are passed over, so a list sized ahead of its use can be searched.
  i8 hi = count;
  while (hi >= 1 && !is_set(hi)) --hi;
  if (hi < 1) return 0;
  i8 lo = 1;
  // Needs ascending order by text_compare. Texts equal to the one sought move hi down, so the
  // lowest match is returned: "b" in "a", "b", "b", "c" narrows to lo = 1, hi = 2 and gives 2.
  while (hi - lo >= 2) {
    const i8 mid = (lo + hi) / 2;
    if (text_compare(this->text(mid), text) < 0) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  if (text_eq(this->text(lo), text)) return lo;
  if (text_eq(this->text(hi), text)) return hi;
  return 0;
}

void STRING_ARRAY::SAT_SORT(std::span<i8> companion, std::optional<i8> n) {
  i8 count = std::min(n.value_or(SAT_SIZE()), SAT_SIZE());
  const bool with_companion = !companion.empty();
  if (with_companion) count = std::min(count, static_cast<i8>(companion.size()));
  // The loop below ends when r drops to exactly 1, which a count of 1 would step past.
  if (count < 2) return;
  // The sort dereferences every text, so unset elements in the range become empty texts for good.
  for (i8 i = 1; i <= count; ++i)
    if (!is_set(i)) element(i).TEXT.emplace();

  auto A = [this](i8 i) -> std::string& { return *elements_[static_cast<std::size_t>(i - 1)].TEXT; };
  auto less = [](const std::string& x, const std::string& y) { return text_compare(x, y) < 0; };
  i8 dummy = 0;
  auto C = [&](i8 i) -> i8& { return with_companion ? companion[static_cast<std::size_t>(i - 1)] : dummy; };

  // Heapsort with strict comparisons, which fixes the order of equal texts.
  i8 l = count / 2 + 1;
  i8 r = count;
  std::string t;
  i8 tc = 0;
  for (;;) {
    // While l > 1 the heap is being built; afterwards the largest text goes to position r and the
    // heap shrinks. Texts "b", "c", "a" with companion 1, 2, 3 end as "a", "b", "c" with 3, 1, 2.
    if (l > 1) {
      --l;
      t = std::move(A(l));
      tc = C(l);
    } else {
      t = std::move(A(r));
      tc = C(r);
      A(r) = std::move(A(1));
      C(r) = C(1);
      if (--r == 1) {
        A(1) = std::move(t);
        C(1) = tc;
        return;
      }
    }
    i8 i = l;
    i8 j = 2 * l;
    while (j <= r) {
      if (j < r && less(A(j), A(j + 1))) ++j;
      if (!less(t, A(j))) break;
      A(i) = std::move(A(j));
      C(i) = C(j);
      i = j;
      j *= 2;
    }
    A(i) = std::move(t);
    C(i) = tc;
  }
}

std::optional<std::string> STRING_ARRAY::SAT_SQUASH(ERROR_HANDLER& eh, std::optional<i8> n,
                                                    std::optional<bool> trim,
                                                    std::optional<std::string_view> terminator) const {
  MIV_ROUTINE(eh, "SAT_SQUASH");
  const i8 count = std::clamp<i8>(n.value_or(SAT_SIZE()), 0, SAT_SIZE());
  // The explicit length 1 is needed: built from the literal alone, the view would stop at the null
  // character and be empty.
  const std::string_view term = terminator.value_or(std::string_view("\0", 1));
  const bool trimmed = trim.value_or(false);
  i8 total = 0;
  // The same trimmed lengths are used when copying, so the reserved size is exact: "ab" and "c"
  // with the default terminator take 5 bytes.
  for (i8 i = 1; i <= count; ++i) total += element(i).SAET_LENGTH(trimmed) + static_cast<i8>(term.size());
  std::string buffer;
  bool ok = allocation_permitted(static_cast<std::size_t>(total));
  if (ok) {
    try {
      buffer.reserve(static_cast<std::size_t>(total));
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  if (!ok) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = total});
    return std::nullopt;
  }
  for (i8 i = 1; i <= count; ++i) {
    buffer.append(text(i).substr(0, static_cast<std::size_t>(element(i).SAET_LENGTH(trimmed))));
    buffer.append(term);
  }
  return buffer;
}

void STRING_ARRAY::SAT_MOVE(STRING_ARRAY& destination) noexcept {
  // Without this test the reset at the end would empty a list moved onto itself.
  if (&destination == this) return;
  destination.elements_ = std::move(elements_);
  destination.allocated_ = allocated_;
  SAT_RESET();
}

std::vector<std::string> STRING_ARRAY::SAT_PRINT_LINES(const SAT_PRINT_ARGS& a) const {
  std::vector<std::string> lines;
  if (a.label) lines.push_back(" " + std::string(*a.label) + "...");
  if (SAT_IS_EMPTY()) {
    lines.emplace_back(" None");
  } else {
    const i8 count = std::min(a.n.value_or(SAT_SIZE()), SAT_SIZE());
    const i8 per_line = a.per_line.value_or(1);
    const std::string_view sep = a.separator.value_or(",");
    const bool numbered = a.numbered.value_or(false);
    const auto width = static_cast<i4>(INTEGER_I8B_TO_STRING(std::max<i8>(count, 0)).size());
    std::string line;
    i8 on_line = 0;
    for (i8 i = 1; i <= count; ++i) {
      if (numbered) line.append(INTEGER_I8B_TO_STRING(i, width));
      line.push_back(' ');
      line.append(is_set(i) ? trim_view(text(i)) : std::string_view("<not allocated>"));
      // A per_line of 0 or less puts everything on one line. Five elements at 2 per line give
      // lines of 2, 2 and 1, with separators only between elements of the same line.
      if (i == count || (per_line > 0 && ++on_line == per_line)) {
        lines.push_back(std::move(line));
        line.clear();
        on_line = 0;
      } else {
        line.append(sep);
      }
    }
  }
  if (a.label) lines.push_back(" ..." + std::string(*a.label));
  return lines;
}

void STRING_ARRAY::SAT_PRINT(const SAT_PRINT_ARGS& a) const {
  const i4 unit = a.unit.value_or(UNIT_STDOUT);
  for (const auto& line : SAT_PRINT_LINES(a)) UNIT_WRITE(unit, line);
}

}  // namespace miv
