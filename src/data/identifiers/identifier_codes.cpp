// Holds AIPACK, AIPACK_READ_AHEAD, TO_UPPER_CASE (declared in data/identifiers/identifier_codes.hpp).

#include "data/identifiers/identifier_codes.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/alloc/huge_pages.hpp"
#include "core/base/ftext.hpp"

namespace miv {
namespace {

constexpr i8 MERGE_STEP = 17;
constexpr std::size_t MAX_PACKED_CHARACTERS = 255;
constexpr std::size_t MAX_WORDS = 64;
// Digits held by the second word of a two-word key.
constexpr std::size_t LOW_DIGITS = 18;

// A key being looked up: one or two values, or up to 64 packed words.
using KEY = AIPACK_KEY;
static_assert(std::tuple_size_v<decltype(KEY::w)> == MAX_WORDS);

// Where text words start: the first word is at base + 1.
i8 word_base(i8 capacity) { return std::max<i8>(capacity, 3); }

// Three-way comparison of the looked-up key with the key of entry e.
int compare_with_entry(const KEY& k, i8 e, const fvector<i8>& keys, i8 key_mode, i8 base) {
  auto cmp = [](i8 a, i8 b) { return a < b ? -1 : (a > b ? 1 : 0); };
  if (key_mode == 1) return cmp(k.w[0], keys(e));
  if (key_mode == 2) {
    const int c = cmp(k.w[0], keys(2 * e - 1));
    return c != 0 ? c : cmp(k.w[1], keys(2 * e));
  }
  const i8 d = keys(e);
  const i8 offset = d / 128;
  const i8 nw = d % 128;
  const i8 n = std::min(k.n, nw);
  for (i8 i = 0; i < n; ++i) {
    const int c = cmp(k.w[static_cast<std::size_t>(i)], keys(base + offset + i + 1));
    if (c != 0) return c;
  }
  return cmp(k.n, nw);  // a prefix sorts first
}

// The key of entry e.
KEY entry_key(i8 e, const fvector<i8>& keys, i8 key_mode, i8 base) {
  KEY k;
  if (key_mode == 1) {
    k.w[0] = keys(e);
    k.n = 1;
  } else if (key_mode == 2) {
    k.w[0] = keys(2 * e - 1);
    k.w[1] = keys(2 * e);
    k.n = 2;
  } else {
    const i8 d = keys(e);
    k.n = d % 128;
    for (i8 i = 0; i < k.n; ++i) k.w[static_cast<std::size_t>(i)] = keys(base + d / 128 + i + 1);
  }
  return k;
}

// Three-way comparison of the keys of entries a and b.
int compare_entries(i8 a, i8 b, const fvector<i8>& keys, i8 key_mode, i8 base) {
  return compare_with_entry(entry_key(a, keys, key_mode, base), b, keys, key_mode, base);
}

std::uint64_t key_hash(const KEY& k) {
  // One splitmix step per word: for a key of one word the hash is a
  // one-to-one function of the word, so equal hashes mean equal keys.
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(k.n);
  for (i8 i = 0; i < k.n; ++i) {
    std::uint64_t x = h + static_cast<std::uint64_t>(k.w[static_cast<std::size_t>(i)]) + 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    h = x ^ (x >> 31);
  }
  return h;
}

// The entry with key k (hash h) through the index, or 0.
i8 index_find(const AIPACK_INDEX& index, const KEY& k, std::uint64_t h, const fvector<i8>& keys, i8 key_mode,
              i8 base) {
  const std::size_t mask = index.slots.size() - 1;
  for (std::size_t s = static_cast<std::size_t>(h) & mask;; s = (s + 1) & mask) {
    const AIPACK_INDEX::SLOT& slot = index.slots[s];
    if (slot.entry == 0) return 0;
    if (slot.hash == h && (key_mode == 1 || compare_with_entry(k, slot.entry, keys, key_mode, base) == 0))
      return slot.entry;
  }
}

void index_put(AIPACK_INDEX& index, std::uint64_t h, i8 e) {
  const std::size_t mask = index.slots.size() - 1;
  std::size_t s = static_cast<std::size_t>(h) & mask;
  while (index.slots[s].entry != 0) s = (s + 1) & mask;
  index.slots[s] = {h, e};
}

// Sizes the index for `count` entries (at most half full).
void index_reserve(AIPACK_INDEX& index, i8 count) {
  std::size_t need = 1024;
  while (need < 2 * static_cast<std::size_t>(count)) need *= 2;
  if (index.slots.size() >= need) return;
  // Huge pages, advised before the slots are first written: the look-ups
  // fall at random over the whole table, which at a million entries is far
  // beyond what the address-translation caches cover in small pages.
  std::vector<AIPACK_INDEX::SLOT> old;
  old.reserve(need);
  advise_huge_pages(old.data(), need * sizeof(AIPACK_INDEX::SLOT));
  old.resize(need);
  old.swap(index.slots);
  for (const AIPACK_INDEX::SLOT& slot : old)
    if (slot.entry != 0) index_put(index, slot.hash, slot.entry);
}

// Binary search of order(1 .. s); the entry number or 0.
i8 binary_search(const KEY& k, i8 s, const fvector<i8>& order, const fvector<i8>& keys, i8 key_mode, i8 base) {
  i8 lo = 1;
  i8 hi = s;
  while (lo <= hi) {
    const i8 mid = lo + (hi - lo) / 2;
    const int c = compare_with_entry(k, order(mid), keys, key_mode, base);
    if (c == 0) return order(mid);
    if (c < 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return 0;
}

// Merges the sorted tail order(s+1 .. s+t) into the sorted order(1 .. s).
void merge_tail(i8 s, i8 t, fvector<i8>& order, const fvector<i8>& keys, i8 key_mode, i8 base) {
  if (s <= 0 || t <= 0) return;
  std::array<i8, MERGE_STEP> tail{};
  for (i8 j = 0; j < t; ++j) tail[static_cast<std::size_t>(j)] = order(s + j + 1);
  i8 i = s;
  i8 j = t - 1;
  i8 k = s + t;
  while (j >= 0) {
    const i8 tj = tail[static_cast<std::size_t>(j)];
    if (i >= 1 && compare_entries(order(i), tj, keys, key_mode, base) > 0) {
      order(k--) = order(i--);
    } else {
      order(k--) = tj;
      --j;
    }
  }
}

// One stable pass of a least-significant-digit sort: in[0 .. n) into out by
// digit(element), below start.size(); `start` is work of that size.
template <class T, class DIGIT>
void counting_pass(const T* in, T* out, std::size_t n, std::vector<std::size_t>& start, DIGIT digit) {
  std::fill(start.begin(), start.end(), std::size_t{0});
  for (std::size_t i = 0; i < n; ++i) ++start[digit(in[i])];
  std::size_t at = 0;
  for (std::size_t& s : start) at += std::exchange(s, at);
  for (std::size_t i = 0; i < n; ++i) out[start[digit(in[i])]++] = in[i];
}

// Sorts the heads by their first two words, least significant digit first
// (12 bits a pass, only as many passes as the largest words need), each pass
// stable.  For keys of whole numbers (never negative, every key different)
// this is the one order the comparison sort gives, in time linear in the
// count.
template <class HEAD>
void radix_sort_heads(std::vector<HEAD>& heads) {
  constexpr int BITS = 12;
  constexpr std::size_t BUCKETS = std::size_t{1} << BITS;
  std::uint64_t top0 = 0, top1 = 0;
  for (const HEAD& h : heads) {
    top0 |= static_cast<std::uint64_t>(h.w0);
    top1 |= static_cast<std::uint64_t>(h.w1);
  }
  std::vector<HEAD> other;
  fresh_elements_advised(other, heads.size());
  std::vector<std::size_t> start(BUCKETS);
  auto pass = [&](auto word, int shift) {
    counting_pass(heads.data(), other.data(), heads.size(), start,
                  [&](const HEAD& h) { return static_cast<std::size_t>((word(h) >> shift) & (BUCKETS - 1)); });
    heads.swap(other);
  };
  const auto w0 = [](const HEAD& h) { return static_cast<std::uint64_t>(h.w0); };
  const auto w1 = [](const HEAD& h) { return static_cast<std::uint64_t>(h.w1); };
  for (int shift = 0; shift < static_cast<int>(std::bit_width(top1)); shift += BITS) pass(w1, shift);
  for (int shift = 0; shift < static_cast<int>(std::bit_width(top0)); shift += BITS) pass(w0, shift);
}

// Sorts order(1 .. count) by keys of one word, for whole numbers (never
// negative, every key different) whose largest value and the count fit
// together in 64 bits: each key goes with its entry number below it in one
// word, and these are sorted least significant digit first over the key's
// bits alone, each pass stable, in as few passes of at most 11 bits as the
// largest key needs (few enough buckets that the writes of a pass stay in
// the nearest caches).  The order is the one the comparison sort gives, read
// and written in a third of the memory of the two-word heads.  False, with
// nothing done, when the keys do not fit or the two work arrays cannot be
// had.
bool sort_packed(i8 count, fvector<i8>& order, const fvector<i8>& keys) {
  const auto n = static_cast<std::size_t>(count);
  std::uint64_t top = 0;
  for (i8 e = 1; e <= count; ++e) top |= static_cast<std::uint64_t>(keys(e));
  const int entry_bits = std::bit_width(static_cast<std::uint64_t>(count));
  const int key_bits = std::bit_width(top);
  if (key_bits + entry_bits > 64) return false;
  constexpr int MOST_BITS = 11;
  const int passes = std::max(1, (key_bits + MOST_BITS - 1) / MOST_BITS);
  const int bits = (key_bits + passes - 1) / passes;
  // Every word is written before it is read: no fill of zeros first.
  HUGE_PAGE_ARRAY<std::uint64_t> words, other;
  if (!try_gated_growth(2 * n * sizeof(std::uint64_t), [&] {
        words.allocate(n);
        other.allocate(n);
      }))
    return false;
  for (i8 e = 1; e <= count; ++e) {
    const auto key = static_cast<std::uint64_t>(keys(e));
    words.data()[e - 1] = key << entry_bits | static_cast<std::uint64_t>(e);
  }
  std::vector<std::size_t> start(std::size_t{1} << bits);
  const std::uint64_t digit_mask = (std::uint64_t{1} << bits) - 1;
  for (int p = 0; p < passes; ++p) {
    const int shift = entry_bits + p * bits;
    counting_pass(words.data(), other.data(), n, start,
                  [&](std::uint64_t w) { return static_cast<std::size_t>((w >> shift) & digit_mask); });
    std::swap(words, other);
  }
  const std::uint64_t entry_mask = (std::uint64_t{1} << entry_bits) - 1;
  for (std::size_t k = 0; k < n; ++k) order(static_cast<i8>(k) + 1) = static_cast<i8>(words.data()[k] & entry_mask);
  return true;
}

// Sorts order(1 .. count) by key.  The first two words of each key are
// gathered beside the entry numbers, so that most comparisons touch no other
// memory; a second word absent counts as -1 (a prefix sorts first), and keys
// equal in both words are compared whole.
void sort_all(i8 count, fvector<i8>& order, const fvector<i8>& keys, i8 key_mode, i8 base) {
  if (key_mode == 1 && sort_packed(count, order, keys)) return;
  struct HEAD {
    i8 w0, w1, e;
  };
  std::vector<HEAD> heads;
  fresh_elements_advised(heads, static_cast<std::size_t>(count));
  bool negative = false;
  for (i8 e = 1; e <= count; ++e) {
    HEAD& h = heads[static_cast<std::size_t>(e - 1)];
    h.e = e;
    if (key_mode == 1) {
      h.w0 = keys(e);
      h.w1 = 0;
    } else if (key_mode == 2) {
      h.w0 = keys(2 * e - 1);
      h.w1 = keys(2 * e);
    } else {
      const i8 d = keys(e), at = base + d / 128;
      h.w0 = d % 128 >= 1 ? keys(at + 1) : -1;
      h.w1 = d % 128 >= 2 ? keys(at + 2) : -1;
    }
    negative = negative || h.w0 < 0 || h.w1 < 0;
  }
  const bool whole = key_mode != 1 && key_mode != 2;
  if (!whole && !negative) {
    radix_sort_heads(heads);
  } else {
    std::sort(heads.begin(), heads.end(), [&](const HEAD& a, const HEAD& b) {
      if (a.w0 != b.w0) return a.w0 < b.w0;
      if (a.w1 != b.w1) return a.w1 < b.w1;
      return whole && compare_entries(a.e, b.e, keys, key_mode, base) < 0;
    });
  }
  for (i8 k = 1; k <= count; ++k) order(k) = heads[static_cast<std::size_t>(k - 1)].e;
}

// The value of a run of digits, false when it does not fit.
bool digits_value(std::string_view digits, i8& value) {
  value = 0;
  for (const char c : digits) {
    const i8 d = c - '0';
    if (value > (INT64_MAX - d) / 10) return false;
    value = value * 10 + d;
  }
  return true;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Grows v, keeping its contents, so that it reaches index `size`.
bool make_room(ERROR_HANDLER& eh, fvector<i8>& v, i8 size) {
  if (!v.allocated() || v.ubound() < size) {
    REALLOCATE_INTEGER_I8B_1D(eh, v, {.new_size = size, .keep = true, .exact = false, .fill = 0});
    if (eh.terminate) return false;
  }
  return true;
}

enum class KEY_READ { missing, invalid, key };

// The key of the identifier at the start of `identifier` (blanking its quotes
// and an ending comma, as AIPACK describes); `id` is the identifier's text.
KEY_READ read_key(std::string& identifier, i8 key_mode, KEY& k, std::string_view& id) {
  const bool text_mode = key_mode != 1 && key_mode != 2;
  // Leading blanks; a quote there opens a quoted identifier.
  const std::size_t size = identifier.size();
  std::size_t first = 0;
  while (first < size && identifier[first] == ' ') ++first;
  if (first == size) return KEY_READ::missing;
  if (identifier[first] == '"' || identifier[first] == '\'') {
    const std::size_t close = identifier.find(identifier[first], first + 1);
    if (close != std::string::npos) {
      for (std::size_t i = first + 1; i < close; ++i) {
        if (identifier[i] == ' ') identifier[i] = '_';
      }
      identifier[first] = ' ';
      identifier[close] = ' ';
      ++first;
      if (first == close) return KEY_READ::missing;  // an empty quoted identifier
    }
  }
  std::size_t end = identifier.find(' ', first);
  if (end == std::string::npos) end = size;
  const std::size_t comma = identifier.find(',', first);
  if (comma != std::string::npos && comma < end) {
    identifier[comma] = ' ';
    end = comma;
  }
  id = std::string_view(identifier).substr(first, end - first);
  if (id.empty() || id == "0" || id == "*" || id == "." || id == "NA") return KEY_READ::missing;

  if (!text_mode) {
    bool ok = all_digits(id);
    if (ok) {
      const std::size_t nz = std::min(id.find_first_not_of('0'), id.size());
      const std::string_view significant = id.substr(nz);
      if (key_mode == 1) {
        ok = digits_value(significant, k.w[0]);
        k.n = 1;
      } else {
        const std::size_t split = significant.size() > LOW_DIGITS ? significant.size() - LOW_DIGITS : 0;
        ok = significant.size() <= 2 * LOW_DIGITS && digits_value(significant.substr(0, split), k.w[0]) &&
             digits_value(significant.substr(split), k.w[1]);
        k.n = 2;
      }
    }
    if (!ok) return KEY_READ::invalid;
  } else {
    const std::string_view packed = id.substr(0, std::min(id.size(), MAX_PACKED_CHARACTERS));
    k.n = static_cast<i8>((packed.size() + 3) / 4);
    std::fill_n(k.w.begin(), k.n, i8{0});
    for (std::size_t i = 0; i < static_cast<std::size_t>(k.n) * 4; ++i) {
      i8 c = 32;
      if (i < packed.size()) {
        c = static_cast<unsigned char>(packed[i]);
        if (c < 34) c = 33;
      }
      // One byte a character: bytes from 128 on (UTF-8 labels, say) keep
      // their own places instead of carrying into the character before.
      k.w[i / 4] = k.w[i / 4] * 256 + c;
    }
  }
  return KEY_READ::key;
}

}  // namespace

void AIPACK(ERROR_HANDLER& eh, std::string& identifier, fvector<i8>& keys, i8& words_used, i8& key_mode, i8& code,
            i8 capacity, fvector<i8>& order, i8& count, bool& is_new, i8& failures, AIPACK_INDEX* index,
            const AIPACK_KEY* read) {
  MIV_ROUTINE(eh, "AIPACK");
  code = 0;
  is_new = false;
  const bool text_mode = key_mode != 1 && key_mode != 2;
  const i8 base = word_base(capacity);

  if (failures == -1) {
    // The closing call: all of order sorted, text words moved behind the entries.
    if (index != nullptr && !index->slots.empty()) {
      if (count > 1) sort_all(count, order, keys, key_mode, base);
      *index = AIPACK_INDEX{};
    } else {
      const i8 t = count % MERGE_STEP;
      if (order.allocated() && order.size() >= count) merge_tail(count - t, t, order, keys, key_mode, base);
    }
    if (text_mode) {
      const i8 new_base = word_base(count);
      if (new_base != base) {
        for (i8 i = 1; i <= words_used; ++i) keys(new_base + i) = keys(base + i);
      }
      key_mode = new_base;
    }
    return;
  }

  KEY own;
  const bool ready = read != nullptr && read->key_mode == key_mode && key_mode != 0;
  if (!ready) {
    std::string_view id;
    const KEY_READ r = read_key(identifier, key_mode, own, id);
    if (r == KEY_READ::missing) return;
    if (r == KEY_READ::invalid) {
      if (key_mode == 1 && count <= 3) {
        key_mode = -5;
        return;
      }
      EHT_ADD_MESSAGE(eh, {.message = "invalid INTEGER Identifier: " + std::string(id), .etype = ETYPE_INFO});
      ++failures;
      return;
    }
  }
  const KEY& k = ready ? *read : own;

  const bool closed = count >= capacity;
  // An index, once started, serves the look-ups of a closed table too.
  const bool indexed = index != nullptr && (!closed || !index->slots.empty());
  std::uint64_t hash = 0;
  if (indexed) {
    if (!closed) index_reserve(*index, count + 1);
    hash = ready ? k.hash : key_hash(k);
    code = index_find(*index, k, hash, keys, key_mode, base);
    if (code != 0) return;
  }

  // Search: the unsorted newest entries one by one, then the sorted part.
  const i8 tail = closed ? 0 : count % MERGE_STEP;
  const i8 sorted = count - tail;
  for (i8 e = sorted + 1; e <= count && !indexed; ++e) {
    if (compare_with_entry(k, e, keys, key_mode, base) == 0) {
      code = e;
      return;
    }
  }
  if (sorted > 0 && !indexed) {
    code = binary_search(k, sorted, order, keys, key_mode, base);
    if (code != 0) return;
  }
  if (closed) {
    ++failures;
    return;
  }

  // A new entry.
  const i8 e = count + 1;
  const i8 key_size = key_mode == 1 ? e : (key_mode == 2 ? 2 * e : std::max(e, base + words_used + k.n));
  if (!make_room(eh, keys, key_size) || !make_room(eh, order, e)) return;
  if (key_mode == 1) {
    keys(e) = k.w[0];
  } else if (key_mode == 2) {
    keys(2 * e - 1) = k.w[0];
    keys(2 * e) = k.w[1];
  } else {
    keys(e) = words_used * 128 + k.n;
    for (i8 i = 0; i < k.n; ++i) keys(base + words_used + i + 1) = k.w[static_cast<std::size_t>(i)];
    words_used += k.n;
  }
  count = e;
  code = e;
  is_new = true;
  if (indexed) {
    // Sorted by the closing call.
    index_put(*index, hash, e);
    order(e) = e;
    return;
  }

  // Into its place in the sorted tail; every 17 entries the tail joins the sorted part.
  order(e) = e;
  i8 p = e;
  while (p > sorted + 1 && compare_entries(order(p - 1), e, keys, key_mode, base) > 0) {
    order(p) = order(p - 1);
    --p;
  }
  order(p) = e;
  if (e - sorted == MERGE_STEP) merge_tail(sorted, MERGE_STEP, order, keys, key_mode, base);
}

void AIPACK_READ_AHEAD(std::string_view field, i8 key_mode, const AIPACK_INDEX& index, std::string& scratch,
                       AIPACK_KEY& key) {
  key.key_mode = 0;
  if (key_mode < 1 || field.empty() || field.front() == '"' || field.front() == '\'') return;
  scratch.assign(field);
  std::string_view id;
  if (read_key(scratch, key_mode, key, id) != KEY_READ::key) return;
  // A comma blanked ends the identifier early: AIPACK reads such a text itself.
  if (scratch != field) return;
  key.hash = key_hash(key);
  key.key_mode = key_mode;
  if (!index.slots.empty()) __builtin_prefetch(&index.slots[static_cast<std::size_t>(key.hash) & (index.slots.size() - 1)]);
}

void TO_UPPER_CASE(std::string& text, std::optional<bool> first_word) {
  const bool first = first_word.value_or(true);
  const std::size_t n = len_trim(text);
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (first && c == ' ') break;
    if (c >= 'a') text[i] = static_cast<char>(c - 32);
  }
}

}  // namespace miv
