/*
 * Writes the scores of the variance parameters to a .sco file and the matching part of the packed
 * matrix ai to an .aim file. The first pass picks the parameters and notes their score positions,
 * and the second uses those positions to pick rows and columns. The overload taking the fit state
 * writes nothing and records a terminating error.
 */
#include "results/prscore.hpp"

#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/fileio/unit_formatted.hpp"
#include "core/fileio/units.hpp"

namespace miv {

namespace {

// Opens a listing file on a new unit; false (with the error recorded) when
// it cannot be opened.
bool open_listing(ERROR_HANDLER& eh, const std::string& file, std::string_view position, i4& unit) {
  if (UNIT_OPEN_NEW(unit, {.file = file, .action = "write", .status = "unknown", .position = position}) == 0) return true;
  EHT_ADD_MESSAGE(eh, {.message = "unable to open file " + file, .etype = ETYPE_ERROR, .terminate = true});
  return false;
}

}  // namespace

void PRSCORE(ERROR_HANDLER& eh, const PRSCORE_ARGS& a) {
  MIV_ROUTINE(eh, "PRSCORE");
  const auto at = [](i8 i) { return static_cast<std::size_t>(i - 1); };
  fvector<i8> listed;  // score position of each listed parameter
  REALLOCATE_INTEGER_I8B_1D(eh, listed, {.new_size = std::max<i8>(a.m, 1), .fill = 0});
  if (eh.terminate) return;

  const std::string root(trim_view(a.file_root));
  i4 unit = 0;
  if (!open_listing(eh, root + ".sco", a.position, unit)) return;
  UNIT_WRITE(unit, "       Gamma    TypeC   ConC    Score    VCcode");
  const EDIT_FORMAT line("(I4,G14.6,I4,I4,G16.8,I6)");
  i8 s = 0, count = 0, negatives = 0;
  for (i8 i = 1; i <= a.m; ++i) {
    if (a.type_codes[at(i)] == 0 || a.present[at(i)] == MISSING_VALUE) continue;
    // The counter steps over the skipped position: with skipped 3 the scores used are 1, 2, 4.
    s += s + 1 == a.skipped ? 2 : 1;
    const i8 vc = a.vc_codes[at(i)];
    const wp score = a.scores[at(s)];
    // A parameter tied to another one is not listed, nor is a negative code with a zero score. The
    // position s has already moved on, so later scores stay aligned.
    if (!(vc <= 0 || vc == i) || (vc < 0 && score == 0.0)) continue;
    listed(++count) = s;
    // Negative codes are replaced by a running number 1, 2, 3 in the order listed.
    const i8 last = vc < 0 ? ++negatives : vc;
    UNIT_WRITE_FORMATTED(unit, line, {i, a.gammas[at(i)], a.type_codes[at(i)], a.constraint_codes[at(i)], score, last});
  }
  UNIT_CLOSE(unit);

  if (!open_listing(eh, root + ".aim", a.position, unit)) return;
  const EDIT_FORMAT row("(5G16.8)");
  std::vector<FORMAT_VALUE> values;
  values.reserve(static_cast<std::size_t>(count));
  for (i8 j = 1; j <= count; ++j) {
    const i8 aj = listed(j);
    values.clear();
    // Element (4, 2) of the packed lower triangle is 4 * 3 / 2 + 2 = 8. Listed positions rise, so
    // the column never exceeds the row.
    for (i8 k = 1; k <= j; ++k) values.emplace_back(a.ai[at(aj * (aj - 1) / 2 + listed(k))]);
    UNIT_WRITE_FORMATTED(unit, row, values);
  }
  UNIT_CLOSE(unit);
}

void PRSCORE(ERROR_HANDLER& eh, AIWORK_STATE& /*st*/) {
  MIV_ROUTINE(eh, "PRSCORE");
  EHT_ADD_MESSAGE(eh, {.message = "the score listing (PRSCORE) is not connected to the fit in this build: the fit keeps "
                                  "no score vector or average-information matrix after the iteration",
                       .ecode = ehc_not_implemented,
                       .terminate = true});
}

}  // namespace miv
