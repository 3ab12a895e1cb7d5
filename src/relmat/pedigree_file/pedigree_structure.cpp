// Holds L_PEDSTRUCT (declared in relmat/pedigree_file/pedigree_structure.hpp).

#include "relmat/pedigree_file/pedigree_structure.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "core/alloc/reallocate.hpp"
#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {

namespace {

// Role bits: first parent; first parent of a first parent; second parent of a
// first parent; second parent; first parent of a second parent; second
// parent of a second parent.
constexpr std::array<i8, 6> ROLE_BITS = {1, 2, 4, 8, 16, 32};

struct RANGES {
  i8 sire_low, sire_high, dam_low, dam_high;
};

// The depth ranges over the entries that are nobody's parent.  The two
// depths of an entry sit side by side (one fetch for a parent read at
// random), in 4-byte words when every depth fits.
template <class DEPTH, class PARENT>
RANGES depth_ranges(i8 n, i8 ngroups, const PARENT& parent, const fvector<i2>& role, fvector<DEPTH>& depth) {
  RANGES r{n, 0, n, 0};
  const auto at = [](i8 e, int side) { return 2 * (e - 1) + side; };
  for (i8 i = std::max<i8>(ngroups, 0) + 1; i <= n; ++i) {
    const i8 s = parent(2, i), d = parent(3, i);
    const i8 sd = (s >= 1 && s < i ? static_cast<i8>(depth(at(s, 1))) : 0) + 1;
    const i8 dd = (d >= 1 && d < i ? static_cast<i8>(depth(at(d, 2))) : 0) + 1;
    depth(at(i, 1)) = static_cast<DEPTH>(sd);
    depth(at(i, 2)) = static_cast<DEPTH>(dd);
    if (role(i) != 0) continue;
    r.sire_low = std::min(r.sire_low, sd);
    r.sire_high = std::max(r.sire_high, sd);
    r.dam_low = std::min(r.dam_low, dd);
    r.dam_high = std::max(r.dam_high, dd);
  }
  return r;
}

}  // namespace

void L_PEDSTRUCT(ERROR_HANDLER& eh, i8 nan, std::string_view first_label, std::string_view second_label, i8 ngroups,
                 std::span<const i8> ped) {
  MIV_ROUTINE(eh, "L_PEDSTRUCT");
  const i8 n = std::max<i8>(nan, 0);
  // Six role bits in two bytes, read at random.
  fvector<i2> role;
  REALLOCATE_INTEGER_I2B_1D(eh, role, {.new_size = n, .fill = 0});
  if (eh.terminate) return;
  const auto parent = [&](i8 k, i8 e) -> i8 {
    const std::size_t p = static_cast<std::size_t>(3 * (e - 1) + k - 1);
    return p < ped.size() ? ped[p] : 0;
  };
  const auto individual = [&](i8 p) { return p > ngroups && p <= n; };

  std::array<i8, 6> count{};
  for (i8 j = n; j > std::max<i8>(ngroups, 0); --j) {
    const i8 s = parent(2, j), d = parent(3, j), r = role(j);
    if (individual(s)) role(s) = static_cast<i2>(role(s) | 1 | ((r & 1) ? 2 : 0) | ((r & 8) ? 16 : 0));
    if (individual(d)) role(d) = static_cast<i2>(role(d) | 8 | ((r & 1) ? 4 : 0) | ((r & 8) ? 32 : 0));
    for (std::size_t b = 0; b < ROLE_BITS.size(); ++b)
      if (r & ROLE_BITS[b]) ++count[b];
  }

  // A depth is at most the number of entries.
  RANGES ranges{};
  if (n <= std::numeric_limits<i4>::max()) {
    fvector<i4> depth;
    REALLOCATE_INTEGER_I4B_1D(eh, depth, {.new_size = 2 * n, .fill = 0});
    if (eh.terminate) return;
    ranges = depth_ranges(n, ngroups, parent, role, depth);
  } else {
    fvector<i8> depth;
    REALLOCATE_INTEGER_I8B_1D(eh, depth, {.new_size = 2 * n, .fill = 0});
    if (eh.terminate) return;
    ranges = depth_ranges(n, ngroups, parent, role, depth);
  }
  const auto [sire_low, sire_high, dam_low, dam_high] = ranges;

  const std::string a = trim(first_label), b = trim(second_label);
  const auto i0 = [](i8 v) { return INTEGER_I8B_TO_STRING(v); };
  const auto more = [&](std::string text) {
    EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = ETYPE_CONTINUATION});
  };
  EHT_ADD_MESSAGE(eh, {.message = i0(n) + " identities in the pedigree,", .etype = ETYPE_NOTE});
  more("generations on " + a + " side range " + i0(sire_low) + " to " + i0(sire_high));
  more("generations on " + b + " side range " + i0(dam_low) + " to " + i0(dam_high));
  more(a + ": " + i0(count[0]) + ", " + a + "_of_" + a + ": " + i0(count[1]) + ", " + b + "_of_" + a + ": " +
       i0(count[2]));
  more(b + ": " + i0(count[3]) + ", " + a + "_of_" + b + ": " + i0(count[4]) + ", " + b + "_of_" + b + ": " +
       i0(count[5]));
}

}  // namespace miv
