// Holds COMPARE_PEDIGREE_NAMES, FIND_PEDIGREE_NAME, ADD_PEDIGREE_IDENTITY.

#include "relmat/pedigree_file/pedigree_identity_table.hpp"

#include <algorithm>
#include <cstdint>

#include "core/base/alloc_point.hpp"
#include "core/text/string_utilities.hpp"

namespace miv {

using enum PEDIGREE_IDENTITY_COLUMN;

namespace {

// Drops trailing blanks only: leading blanks stay part of a name, and an all-blank string becomes
// empty.
std::string_view trimmed(std::string_view s) {
  const auto end = s.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view{} : s.substr(0, end + 1);
}

// FNV-1a over the characters of the trimmed name.
std::uint64_t name_hash(std::string_view name) {
  std::uint64_t h = 14695981039346656037ULL;
  for (const char c : name) {
    // Without the cast a byte above 127 would be sign-extended where char is signed, and would
    // change the upper bits of the hash.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

// Grows a vector to hold `size` elements (doubling its room), first asking
// the allocation hook; false when the memory is refused.
template <class V>
bool grow_to(V& v, std::size_t size) {
  if (size <= v.capacity()) return true;
  // With room for 100, a request for 101 gives 200 and a request for 500 gives 500. Only the
  // capacity changes, never the size.
  const std::size_t room = std::max(size, 2 * v.capacity());
  if (!allocation_permitted(room * sizeof(typename V::value_type))) return false;
  try {
    v.reserve(room);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void growth_failed(ERROR_HANDLER& eh, i8 size) {
  EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .terminate = true, .iv = size});
}

}  // namespace

PEDIGREE_IDENTITY_TABLE::PEDIGREE_IDENTITY_TABLE() {
  cells_.reserve(static_cast<std::size_t>(PEDIGREE_IDENTITY_START * PEDIGREE_IDENTITY_COLUMNS));
  slot_start_.reserve(static_cast<std::size_t>(PEDIGREE_IDENTITY_START + 1));
  // Slot k covers text_ from slot_start_[k-1] up to slot_start_[k], hence the leading 0. After "0"
  // and "A12" the starts are 0, 1, 4.
  slot_start_.push_back(0);
  text_.reserve(static_cast<std::size_t>(PEDIGREE_IDENTITY_START * 16));
  // The bucket count must stay a power of two, because size - 1 serves as the probe mask; later
  // growth only doubles it.
  buckets_.assign(1024, BUCKET{});
  // Row 1: the unknown parent "0", its own parents unknown.
  ERROR_HANDLER quiet;
  std::string zero = "0";
  ADD_PEDIGREE_IDENTITY(quiet, zero, {.sire = 1, .dam = 1}, *this);
}

std::string_view PEDIGREE_IDENTITY_TABLE::slot_text(i8 k) const {
  if (k < 1 || k >= next_free_slot()) return {};
  const auto a = static_cast<std::size_t>(slot_start_[static_cast<std::size_t>(k - 1)]);
  const auto b = static_cast<std::size_t>(slot_start_[static_cast<std::size_t>(k)]);
  return std::string_view(text_).substr(a, b - a);
}

// Linear probing: returns the bucket that holds the name, or the empty one (row 0) where it
// belongs. The loop ends only because grow_index keeps empty buckets available. The name must
// already be trimmed, as the comparison is exact; the upper hash half and the length are checked
// first to spare most text comparisons.
std::size_t PEDIGREE_IDENTITY_TABLE::bucket_of(std::string_view name, std::uint64_t hash) const {
  const std::size_t mask = buckets_.size() - 1;
  const auto h32 = static_cast<std::uint32_t>(hash >> 32);
  std::size_t b = static_cast<std::size_t>(hash) & mask;
  for (;; b = (b + 1) & mask) {
    const BUCKET& k = buckets_[b];
    if (k.row == 0) return b;
    if (k.hash == h32 && k.length == name.size() &&
        std::string_view(text_).substr(static_cast<std::size_t>(k.start), k.length) == name)
      return b;
  }
}

bool PEDIGREE_IDENTITY_TABLE::grow_index(ERROR_HANDLER& eh) {
  // Keeps the index at most half full: with 1024 buckets, adding row 513 gives 1026 and doubles
  // the index first.
  if (2 * (n_ + 1) <= static_cast<i8>(buckets_.size())) return true;
  return rehash(eh, 2 * buckets_.size());
}

// Both sizes are totals for the whole table, not additions to what it holds.
bool PEDIGREE_IDENTITY_TABLE::reserve(ERROR_HANDLER& eh, i8 rows, i8 text_bytes) {
  if (!grow_to(cells_, static_cast<std::size_t>(rows * PEDIGREE_IDENTITY_COLUMNS)) ||
      !grow_to(slot_start_, static_cast<std::size_t>(rows + 1)) ||
      !grow_to(text_, static_cast<std::size_t>(text_bytes))) {
    growth_failed(eh, rows);
    return false;
  }
  // For 3000 rows, 1024 buckets double up to 8192, the first size not below 6000.
  std::size_t size = buckets_.size();
  while (static_cast<i8>(size) < 2 * rows) size *= 2;
  return size == buckets_.size() || rehash(eh, size);
}

bool PEDIGREE_IDENTITY_TABLE::rehash(ERROR_HANDLER& eh, std::size_t size) {
  if (!allocation_permitted(size * sizeof(BUCKET))) {
    growth_failed(eh, static_cast<i8>(size));
    return false;
  }
  std::vector<BUCKET> old(size);
  // After the swap buckets_ is the new empty index and old holds the entries to move.
  old.swap(buckets_);
  const std::size_t mask = size - 1;
  for (const BUCKET& k : old) {
    if (k.row == 0) continue;
    // The bucket keeps only the upper 32 bits of the hash, but its position comes from the low
    // bits, so the hash is formed again from the stored name.
    const std::uint64_t h = name_hash(std::string_view(text_).substr(static_cast<std::size_t>(k.start), k.length));
    std::size_t b = static_cast<std::size_t>(h) & mask;
    while (buckets_[b].row != 0) b = (b + 1) & mask;
    buckets_[b] = k;
  }
  return true;
}

// Room for both vectors is obtained before either is changed, so a refusal leaves the slots as
// they were. The text must not point into text_, which may move when it grows.
bool PEDIGREE_IDENTITY_TABLE::add_slot(ERROR_HANDLER& eh, std::string_view text) {
  const i8 slot = next_free_slot();
  if (!grow_to(slot_start_, static_cast<std::size_t>(slot + 1)) || !grow_to(text_, text_.size() + text.size())) {
    growth_failed(eh, slot);
    return false;
  }
  text_.append(text);
  slot_start_.push_back(static_cast<i8>(text_.size()));
  return true;
}

// Returns 0 on failure, which is no valid slot since slots count from 1. Blank text still takes a
// slot, of zero length.
i8 PEDIGREE_IDENTITY_TABLE::add_text_slot(ERROR_HANDLER& eh, std::string_view text) {
  const i8 slot = next_free_slot();
  return add_slot(eh, trimmed(text)) ? slot : 0;
}

// The given lengths decide first, so "B" comes before "AA"; only equal lengths are compared by
// character, with the shorter view padded with blanks.
i8 COMPARE_PEDIGREE_NAMES(std::string_view a, i8 length_a, std::string_view b, i8 length_b) {
  if (length_a != length_b) return length_a - length_b;
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(i < a.size() ? a[i] : ' ');
    const auto cb = static_cast<unsigned char>(i < b.size() ? b[i] : ' ');
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}

// An unknown name gives the row it would take, negated in result: with 5 rows held, result is -6
// and row is 6.
PEDIGREE_NAME_SEARCH FIND_PEDIGREE_NAME(std::string_view name, const PEDIGREE_IDENTITY_TABLE& table) {
  const std::string_view key = trimmed(name);
  const i8 row = table.buckets_[table.bucket_of(key, name_hash(key))].row;
  if (row != 0) return {.result = row, .row = row};
  return {.result = -(table.n_ + 1), .row = table.n_ + 1};
}

// Returns the row, or 0 when memory is refused. Without uppercase no search is made here, so the
// caller must have looked the name up first: a repeated name would get a second row and take over
// the bucket of the first.
i8 ADD_PEDIGREE_IDENTITY(ERROR_HANDLER& eh, std::string& name, const PEDIGREE_IDENTITY& identity,
                         PEDIGREE_IDENTITY_TABLE& table) {
  if (identity.uppercase) {
    TO_UPPER(name);
    // The upper-cased name may be one the table holds already.
    const PEDIGREE_NAME_SEARCH found = FIND_PEDIGREE_NAME(name, table);
    if (found.result > 0) return found.row;
  }
  // Taken after the upper-casing, since the key is a view into name.
  const std::string_view key = trimmed(name);
  const std::string_view fourth = trimmed(identity.fourth);
  const bool own_slot = identity.code > 0 && !fourth.empty();
  const i8 n = table.n_ + 1;
  // Everything that can be refused comes before n_ changes, so a failed call adds no row.
  if (!table.grow_index(eh)) return 0;
  if (!grow_to(table.cells_, static_cast<std::size_t>(n * PEDIGREE_IDENTITY_COLUMNS))) {
    growth_failed(eh, n);
    return 0;
  }
  const i8 slot = table.next_free_slot();
  if (!table.add_slot(eh, key)) return 0;
  if (own_slot && !table.add_slot(eh, fourth)) return 0;
  table.cells_.resize(static_cast<std::size_t>(n * PEDIGREE_IDENTITY_COLUMNS), 0);
  table.n_ = n;
  table.cell(n, listed_flag) = 0;
  table.cell(n, sire_row) = identity.sire;
  table.cell(n, dam_row) = identity.dam;
  table.cell(n, name_slot) = slot;
  table.cell(n, name_length) = static_cast<i8>(key.size());
  // The fourth field is stored right after the name, so a name in slot 7 has it in slot 8.
  // Otherwise a zero or negative code is kept as given, and a positive one without text becomes 0.
  table.cell(n, extra_code) = own_slot ? slot + 1 : (identity.code < 1 ? identity.code : 0);
  table.cell(n, pending_list) = 0;
  table.cell(n, trim_mark) = 0;
  const std::uint64_t h = name_hash(key);
  table.buckets_[table.bucket_of(key, h)] = {.row = n,
                                             .start = table.slot_start_[static_cast<std::size_t>(slot - 1)],
                                             .length = static_cast<std::uint32_t>(key.size()),
                                             .hash = static_cast<std::uint32_t>(h >> 32)};
  return n;
}

}  // namespace miv
