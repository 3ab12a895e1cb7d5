/*
 * Summarises a pedigree in a printed note: how often individuals serve as parents or grandparents,
 * and how long the parent lines are. A descending pass hands role bits from progeny to parents and
 * counts them, then an ascending pass builds the depths from parents to progeny. Both depend on
 * parents being numbered before their progeny.
 */
#include "relmat/pedigree_structure.hpp"

#include <algorithm>
#include <array>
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

}  // namespace

void L_PEDSTRUCT(ERROR_HANDLER& eh, i8 nan, std::string_view first_label, std::string_view second_label, i8 ngroups,
                 std::span<const i8> ped) {
  MIV_ROUTINE(eh, "L_PEDSTRUCT");
  const i8 n = std::max<i8>(nan, 0);
  fvector<i8> sire_depth, dam_depth, role;
  for (fvector<i8>* v : {&sire_depth, &dam_depth, &role}) {
    REALLOCATE_INTEGER_I8B_1D(eh, *v, {.new_size = n, .fill = 0});
    if (eh.terminate) return;
  }
  // Three values per identity: parent(2, 4) reads ped[10]. A position past the end reads as 0, an
  // unknown parent.
  const auto parent = [&](i8 k, i8 e) -> i8 {
    const std::size_t p = static_cast<std::size_t>(3 * (e - 1) + k - 1);
    return p < ped.size() ? ped[p] : 0;
  };
  const auto individual = [&](i8 p) { return p > ngroups && p <= n; };

  std::array<i8, 6> count{};
  // Going down, role(j) is complete when it is read, because all progeny of j have higher numbers.
  // If j carries bits 1 and 8, its first parent gains 1, 2 and 16. Bits are set, not summed, so an
  // individual counts once per role however many progeny it has.
  for (i8 j = n; j > std::max<i8>(ngroups, 0); --j) {
    const i8 s = parent(2, j), d = parent(3, j), r = role(j);
    if (individual(s)) role(s) |= 1 | ((r & 1) ? 2 : 0) | ((r & 8) ? 16 : 0);
    if (individual(d)) role(d) |= 8 | ((r & 1) ? 4 : 0) | ((r & 8) ? 32 : 0);
    for (std::size_t b = 0; b < ROLE_BITS.size(); ++b)
      if (r & ROLE_BITS[b]) ++count[b];
  }

  i8 sire_low = n, sire_high = 0, dam_low = n, dam_high = 0;
  for (i8 i = std::max<i8>(ngroups, 0) + 1; i <= n; ++i) {
    const i8 s = parent(2, i), d = parent(3, i);
    // Depth counts the individual itself, so an unknown parent or a group, whose depth stays 0,
    // gives 1.
    sire_depth(i) = (s >= 1 && s < i ? sire_depth(s) : 0) + 1;
    dam_depth(i) = (d >= 1 && d < i ? dam_depth(d) : 0) + 1;
    // Only individuals without progeny enter the ranges.
    if (role(i) != 0) continue;
    sire_low = std::min(sire_low, sire_depth(i));
    sire_high = std::max(sire_high, sire_depth(i));
    dam_low = std::min(dam_low, dam_depth(i));
    dam_high = std::max(dam_high, dam_depth(i));
  }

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
