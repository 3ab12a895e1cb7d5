// Holds CALC_AINVERSE (declared in relmat/pedigree/identifier_list_inverse.hpp).

#include "relmat/pedigree/identifier_list_inverse.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "relmat/pedigree/identifier_list_checks.hpp"
#include "relmat/ainverse/ainverse_with_inbreeding.hpp"

namespace miv {

namespace {

void error(ERROR_HANDLER& eh, std::string text) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = ETYPE_ERROR, .terminate = true});
}

// The inverse takes codes 1 ... groups as the genetic groups, but the coding
// gives the first codes to parents without a row and the sort may move
// parents ahead of the groups.  Ordinary individuals would then silently be
// treated as groups, so the groups must hold exactly those codes.
bool groups_hold_the_first_codes(ERROR_HANDLER& eh, const STRING_ARRAY& id, i8 n, i8 groups,
                                 const TAINVERSE& record) {
  if (groups > n) {
    error(eh, "The number of groups (" + INTEGER_I8B_TO_STRING(groups) +
                  ") is larger than the number of individuals in the pedigree (" + INTEGER_I8B_TO_STRING(n) + ").");
    return false;
  }
  std::vector<std::string_view> first;
  if (!allocate_work_elements(eh, first, groups)) return false;
  for (i8 c = 1; c <= groups; ++c) first[static_cast<std::size_t>(c - 1)] = trim_view(record.uid.text(c));
  std::sort(first.begin(), first.end());
  for (i8 g = 1; g <= groups; ++g) {
    const std::string_view name = trim_view(id.text(g));
    if (std::binary_search(first.begin(), first.end(), name)) continue;
    error(eh, "Genetic group " + std::string(name) + " is not among the first " + INTEGER_I8B_TO_STRING(groups) +
                  " codes of the sorted pedigree; list the groups first in id and give every parent a row.");
    return false;
  }
  return true;
}

// The sort moves parents that stand after their progeny to the front, so a
// parent may land ahead of the groups.  The groups (the first `groups`
// identifiers of id) go back to codes 1 ... groups, in the order of id, and
// everybody else follows in the sorted order: a group has no parents, so
// parents still come before their progeny.  Nothing moves when a parent has
// no row of its own (it takes a code ahead of the groups and has no group
// parents), a group is not found or a group has a parent; the check that
// follows reports those pedigrees.
void groups_to_front(ERROR_HANDLER& eh, const STRING_ARRAY& id, i8 n, i8 groups, TAINVERSE& record) {
  const i8 k = record.n_individuals;
  if (groups <= 0 || groups > k || k != n || groups > id.SAT_SIZE() || !record.pedigree.allocated()) return;
  // Each code's identifier in text order, to find the groups' codes.
  std::vector<std::pair<std::string_view, i8>> by_name;
  std::vector<i8> position;  // new code of each old code (index 0: no parent)
  std::vector<i8> pedigree;
  if (!allocate_work_elements(eh, by_name, k) || !allocate_work_elements(eh, position, k + 1) ||
      !allocate_work_elements(eh, pedigree, 3 * k))
    return;
  for (i8 c = 1; c <= k; ++c) by_name[static_cast<std::size_t>(c - 1)] = {trim_view(record.uid.text(c)), c};
  std::sort(by_name.begin(), by_name.end());
  bool in_place = true;
  for (i8 g = 1; g <= groups; ++g) {
    const std::string_view name = trim_view(id.text(g));
    const auto it = std::lower_bound(by_name.begin(), by_name.end(), std::pair<std::string_view, i8>{name, 0});
    if (it == by_name.end() || it->first != name) return;
    const i8 c = it->second;
    if (record.pedigree(c, 2) != 0 || record.pedigree(c, 3) != 0 || position[static_cast<std::size_t>(c)] != 0)
      return;
    position[static_cast<std::size_t>(c)] = g;
    in_place = in_place && c == g;
  }
  if (in_place) return;
  i8 next = groups;
  for (i8 c = 1; c <= k; ++c)
    if (position[static_cast<std::size_t>(c)] == 0) position[static_cast<std::size_t>(c)] = ++next;

  std::vector<std::optional<std::string>> texts;
  std::vector<wp> values;
  const bool with_values = record.values.allocated();
  if (!allocate_work_elements(eh, texts, k) || (with_values && !allocate_work_elements(eh, values, k))) return;
  for (i8 c = 1; c <= k; ++c) {
    const auto t = static_cast<std::size_t>(position[static_cast<std::size_t>(c)] - 1);
    texts[t] = std::move(record.uid.element(c).TEXT);
    if (with_values) values[t] = record.values(c);
    pedigree[t] = static_cast<i8>(t + 1);
    for (const i8 j : {2, 3})
      pedigree[t + static_cast<std::size_t>((j - 1) * k)] = position[static_cast<std::size_t>(record.pedigree(c, j))];
  }
  std::copy(pedigree.begin(), pedigree.end(), record.pedigree.data());
  for (i8 c = 1; c <= k; ++c) {
    record.uid.element(c).TEXT = std::move(texts[static_cast<std::size_t>(c - 1)]);
    if (with_values) record.values(c) = values[static_cast<std::size_t>(c - 1)];
  }
}

}  // namespace

void CALC_AINVERSE(ERROR_HANDLER& eh, const STRING_ARRAY& id, const STRING_ARRAY& male, const STRING_ARRAY& female,
                   i8 n, const fvector<wp>* fgen, const fvector<i8>* sex, const STRING_ARRAY& mv,
                   const AINVERSE_OPTIONS& options, TAINVERSE& record) {
  MIV_ROUTINE(eh, "CALC_AINVERSE");
  TAINV_INITIAL_VALUES(record);
  wp logdet = -1.0;
  i8 groups = options.groups;
  W7KAIG_OPTIONS engine{.selfing = std::max(options.selfing, 0.0), .mgs = options.mgs != 0, .bee = 0.0,
                        .gamma = options.groupoffset};
  if (options.inbreed > 0.0) {
    if (engine.selfing > 0.0) {
      error(eh, "Only one of selfing and inbreeding can be set.");
      return;
    }
    engine.inbred_lines = true;
    engine.base_inbreeding = options.inbreed;
  }

  CHKPED(eh, id, male, female, fgen, sex, n, mv, options.fgen2, engine.mgs, options.groups, record);
  if (eh.terminate) return;
  groups_to_front(eh, id, n, groups, record);
  if (eh.terminate || options.psort) return;
  if (groups > 0 && !groups_hold_the_first_codes(eh, id, n, groups, record)) return;

  const i8 k = record.n_individuals;
  engine.sex_linked = record.has_sex;
  engine.generations = record.has_selfing_levels;
  std::vector<wp> F;
  std::vector<i4> sex_codes;
  std::vector<i8> ped;
  if (!allocate_work_elements(eh, F, k + 1) || !allocate_work_elements(eh, sex_codes, record.has_sex ? k : 1) ||
      !allocate_work_elements(eh, ped, 3 * k))
    return;
  for (i8 c = 1; c <= k; ++c) {
    const auto u = static_cast<std::size_t>(c - 1);
    if (record.has_selfing_levels) F[u + 1] = record.values(c);
    if (record.has_sex) sex_codes[u] = static_cast<i4>(record.values(c));  // truncated toward zero
    for (i8 j = 1; j <= 3; ++j) ped[3 * u + static_cast<std::size_t>(j - 1)] = record.pedigree(c, j);
  }

  i8 fault = 0;
  W7KAIG(eh, k, record.SMTX, ped, logdet, engine, groups, F, fault, sex_codes);
  if (eh.terminate || fault > 0) {
    error(eh, "Fault for individual " + INTEGER_I8B_TO_STRING(fault) + " when calculating the inverse pedigree.");
    return;
  }
  record.inverted = true;
  record.inbreeding.adopt(std::move(F), 0);
  record.logdet = logdet;
}

}  // namespace miv
