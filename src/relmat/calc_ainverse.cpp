/*
 * Turns a pedigree given as identifier columns into an inverse relationship matrix in the caller's
 * record. CHKPED first codes the rows into the record; the coded pedigree and per-individual
 * values are then copied into flat arrays for W7KAIG, which is handed record.SMTX. The order
 * matters, since the group check and the array sizes use what CHKPED left.
 */
#include "relmat/calc_ainverse.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "relmat/chkped.hpp"
#include "relmat/w7kaig.hpp"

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
  // Tested first, because the loop below reads id.text(g) for g up to groups, and id has n rows.
  if (groups > n) {
    error(eh, "The number of groups (" + INTEGER_I8B_TO_STRING(groups) +
                  ") is larger than the number of individuals in the pedigree (" + INTEGER_I8B_TO_STRING(n) + ").");
    return false;
  }
  std::vector<std::string_view> first;
  if (!allocate_work_elements(eh, first, groups)) return false;
  for (i8 c = 1; c <= groups; ++c) first[static_cast<std::size_t>(c - 1)] = trim_view(record.uid.text(c));
  std::sort(first.begin(), first.end());
  // Only membership counts, not order: with groups = 2 and id starting G1, G2, codes 1 and 2 held
  // by G2, G1 pass, while S7, G1 fail at G2.
  for (i8 g = 1; g <= groups; ++g) {
    const std::string_view name = trim_view(id.text(g));
    if (std::binary_search(first.begin(), first.end(), name)) continue;
    error(eh, "Genetic group " + std::string(name) + " is not among the first " + INTEGER_I8B_TO_STRING(groups) +
                  " codes of the sorted pedigree; list the groups first in id and give every parent a row.");
    return false;
  }
  return true;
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
  // The clamp above makes a negative selfing count as unset, so selfing -1 with inbreed 0.5 passes
  // and only two positive values conflict.
  if (options.inbreed > 0.0) {
    if (engine.selfing > 0.0) {
      error(eh, "Only one of selfing and inbreeding can be set.");
      return;
    }
    engine.inbred_lines = true;
    engine.base_inbreeding = options.inbreed;
  }

  CHKPED(eh, id, male, female, fgen, sex, n, mv, options.fgen2, engine.mgs, options.groups, record);
  // A psort request ends here with the coded pedigree alone, before the group check and the
  // inverse.
  if (eh.terminate || options.psort) return;
  if (groups > 0 && !groups_hold_the_first_codes(eh, id, n, groups, record)) return;

  const i8 k = record.n_individuals;
  engine.sex_linked = record.has_sex;
  engine.generations = record.has_selfing_levels;
  std::vector<wp> F;
  std::vector<i4> sex_codes;
  std::vector<i8> ped;
  // F has k + 1 elements so that code c sits at F[c], which is why it is adopted below with lower
  // bound 0.
  if (!allocate_work_elements(eh, F, k + 1) || !allocate_work_elements(eh, sex_codes, record.has_sex ? k : 1) ||
      !allocate_work_elements(eh, ped, 3 * k))
    return;
  for (i8 c = 1; c <= k; ++c) {
    const auto u = static_cast<std::size_t>(c - 1);
    if (record.has_selfing_levels) F[u + 1] = record.values(c);
    if (record.has_sex) sex_codes[u] = static_cast<i4>(record.values(c));  // truncated toward zero
    // Three values per code: code 2 has u = 1 and fills ped[3] to ped[5].
    for (i8 j = 1; j <= 3; ++j) ped[3 * u + static_cast<std::size_t>(j - 1)] = record.pedigree(c, j);
  }

  i8 fault = 0;
  W7KAIG(eh, k, record.SMTX, ped, logdet, engine, groups, F, fault, sex_codes);
  if (eh.terminate || fault > 0) {
    error(eh, "Fault for individual " + INTEGER_I8B_TO_STRING(fault) + " when calculating the inverse pedigree.");
    return;
  }
  // Reached only when W7KAIG neither terminated nor named a faulty individual.
  record.inverted = true;
  record.inbreeding.adopt(std::move(F), 0);
  record.logdet = logdet;
}

}  // namespace miv
