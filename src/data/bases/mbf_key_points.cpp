// Holds MBF_SBF_ZED (declared in data/bases/mbf_key_points.hpp).

#include "data/bases/mbf_key_points.hpp"

#include <vector>

#include "core/fileio/unit_formatted.hpp"
#include "core/fileio/units.hpp"

namespace miv {

namespace {

// An absolute margin, which does not grow with the size of the keys.
constexpr wp KEY_TOLERANCE = 1e-7;
// Compared with the count of all unmatched values, so those that were not listed use it up too.
constexpr i8 LISTED_UNMATCHED = 49;

std::size_t zu(i8 i) { return static_cast<std::size_t>(i); }

// Where the search for a value ended.
enum class FOUND { match, below_first, above_last, below_point, above_point };

}  // namespace

// point_index needs room for n entries. A failed read leaves the entries from that visit on
// untouched and the counts partial.
void MBF_SBF_ZED(ERROR_HANDLER& eh, const MBF_SBF_ZED_ARGS& a, std::span<i8> point_index, i8& unmatched,
                 i8& missing) {
  MIV_ROUTINE(eh, "MBF_SBF_ZED");
  unmatched = 0;
  missing = 0;
  const i8 n = a.n, e = static_cast<i8>(a.keys.size());
  const auto p = [&](i8 v) { return a.keys[zu(v - 1)]; };
  std::vector<wp> record(zu(std::max<i8>(a.record_length, 1)));
  for (i8 i = 1; i <= n; ++i) {
    DST_READ_ROW(*a.store, eh, DST_TABLE{}, record, n + 1 - i, 0, DST_TABLE{}, 0, a.record_length);
    if (eh.terminate) return;
    // A key column outside the record makes the value missing instead of reading past the buffer.
    const wp g = a.c >= 1 && a.c <= a.record_length ? record[zu(a.c - 1)] : MISSING_VALUE;
    i8& index = point_index[zu(i - 1)];
    index = 0;
    if (g == MISSING_VALUE) {
      missing += 1;
      continue;
    }
    // Without keys there is nothing to probe: the value counts as unmatched, keeps index 0 and is
    // not listed.
    if (e < 1) {
      unmatched += 1;
      continue;
    }
    // The halving search.
    i8 l = e / 2, v = l + 1;
    // v is the key probed and l the remaining reach, halved at each move. Five keys start at v =
    // 3, l = 2; a value equal to the first key is found by probing 3, 2, 1.
    FOUND found = FOUND::match;
    for (;;) {
      if (p(v) > g + KEY_TOLERANCE) {
        // Testing the ends before l ensures that the between-keys outcomes have the neighbour read
        // further down.
        if (v == 1) {
          found = FOUND::below_first;
          break;
        }
        if (l == 0) {
          found = FOUND::below_point;
          break;
        }
        v -= (l + 1) / 2;
        l /= 2;
      } else if (p(v) < g - KEY_TOLERANCE) {
        if (v == e) {
          found = FOUND::above_last;
          break;
        }
        if (l == 0) {
          found = FOUND::above_point;
          break;
        }
        v += (l + 1) / 2;
        l /= 2;
      } else {
        break;
      }
    }
    if (found == FOUND::match) {
      index = v;
      continue;
    }
    // Counted even when nearest then supplies a key, so this is not the number of zero indices.
    unmatched += 1;
    i8 key = v;
    wp other = 0.0;
    switch (found) {
      case FOUND::below_first:
        key = 1;
        break;
      case FOUND::above_last:
        key = e;
        break;
      case FOUND::below_point:
        other = p(v - 1);
        // A value exactly half way takes the lower key here but the upper one in the next case, so
        // a tie depends on the side from which the search ended.
        if (a.nearest) index = g - KEY_TOLERANCE < (p(v - 1) + p(v)) / 2.0 ? v - 1 : v;
        break;
      case FOUND::above_point:
        other = p(v + 1);
        if (a.nearest) index = g + KEY_TOLERANCE > (p(v) + p(v + 1)) / 2.0 ? v + 1 : v;
        break;
      case FOUND::match:
        break;
    }
    if (a.nearest && (found == FOUND::below_first || found == FOUND::above_last)) index = key;
    // The first unmatched values are listed; one below the first key always.
    if (unmatched <= LISTED_UNMATCHED && (a.print || found == FOUND::below_first)) {
      UNIT_WRITE_FORMATTED(UNIT_LISTING, "(' Unmatched MBF data value',F12.5,' in data record',I7)", {g, i});
      if (found == FOUND::below_first || found == FOUND::above_last)
        UNIT_WRITE_FORMATTED(UNIT_LISTING, "(10X,I4,F12.5)", {key, p(key)});
      else
        UNIT_WRITE_FORMATTED(UNIT_LISTING, "(10X,I4,2F12.5)", {v, p(v), other});
    }
  }
}

}  // namespace miv
