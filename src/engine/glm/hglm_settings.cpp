// The HGLM settings of one fit: HIT_RESET, HIT_DUMP

#include "engine/glm/hglm_settings.hpp"

#include <optional>

#include "core/debug/debug_dumps.hpp"

namespace miv {

// Puts the HGLM settings of a fit back to their starting state and prints them, alone or beside a
// second record, so that two states can be compared field by field.
void HIT_RESET(HGLM_INFO& hi, ERROR_HANDLER& eh) {
  MIV_ROUTINE(eh, "HIT_RESET");
  hi.HLINK = 0;
  hi.HDIST = 0;
  hi.NHSECT = 0;
  REALLOCATE_INTEGER_I8B_1D(eh, hi.HG, {.new_size = HGLM_SETTINGS, .keep = true, .exact = true, .fill = 0});
}

void HIT_DUMP(const HGLM_INFO& hi, const HGLM_INFO* other) {
  // The member pointer lets one lambda serve the three scalars; without a second record it yields
  // an empty optional.
  const auto beside = [&](i8 HGLM_INFO::*field) {
    return other ? std::optional<i8>(other->*field) : std::nullopt;
  };
  pp_dump_integer_i8b_scalar("HLINK", hi.HLINK, std::nullopt, beside(&HGLM_INFO::HLINK));
  pp_dump_integer_i8b_scalar("HDIST", hi.HDIST, std::nullopt, beside(&HGLM_INFO::HDIST));
  pp_dump_integer_i8b_scalar("NHSECT", hi.NHSECT, std::nullopt, beside(&HGLM_INFO::NHSECT));
  // A null pointer stands for an HG not yet allocated, so vec() is taken only after the check.
  const std::vector<i8>* hg = hi.HG.allocated() ? &hi.HG.vec() : nullptr;
  if (other) {
    const std::vector<i8>* hg2 = other->HG.allocated() ? &other->HG.vec() : nullptr;
    pp_dump_integer_i8b_vector_alloc("HG", hg, {.v2 = hg2});
  } else {
    pp_dump_integer_i8b_vector_alloc("HG", hg);
  }
}

}  // namespace miv
