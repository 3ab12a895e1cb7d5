// Holds GETFAM (declared in job/definitions/family_files.hpp).

#include "job/definitions/family_files.hpp"

#include <cmath>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/fileio/unit_free_format.hpp"
#include "core/fileio/units.hpp"
#include "core/text/value_to_text.hpp"
#include "job/statements/qualifier_reader.hpp"
#include "job/statements/statement_files.hpp"

namespace miv {

namespace {

// Turns the file named in a statement into a list of integer codes with their count and maximum.
// The statement is first forced to a fixed width, so that option and name can be found by column.
// Records are then read until the file ends or one is unusable. When `failed` comes back as 1,
// `count` and `largest` have not been set.
constexpr std::size_t FIELD_LENGTH = 100;
constexpr i8 FIRST_ROOM = 100;

// A code read as a real is whole within the 8-byte range once truncated.
bool holds_code(wp value) { return std::isfinite(value) && std::fabs(value) < 9.2e18; }

}  // namespace

void GETFAM(ERROR_HANDLER& eh, fvector<i8>& codes, std::span<const i8> inter, std::string& text, i8& largest,
            i8& count, i8& failed) {
  MIV_ROUTINE(eh, "GETFAM");
  failed = 0;
  text.resize(FIELD_LENGTH, ' ');
  // Taken before the name, because the option is blanked here and so cannot become part of it.
  const i8 skip = MI_OPTION(eh, text, "!SKI!ski", 4, 0);
  if (eh.terminate) return;
  if (is_blank(std::string_view(text).substr(11))) {
    failed = 1;
    return;
  }
  const std::string name = NAME_BEFORE_THREE_BLANKS(text, 12);
  text.assign(FIELD_LENGTH, ' ');
  text.replace(0, name.size(), name);

  UNIT_CLOSER file;
  if (name.empty() || UNIT_OPEN_NEW(file.unit, {.file = name, .form = "formatted", .action = "read",
                                                .status = "old"}) != IOSTAT_OK) {
    failed = 1;
    return;
  }
  // Zeroed before the skip, so a file with too few lines returns no codes while `failed` stays 0.
  count = 0;
  largest = 0;
  for (i8 i = 1; i <= skip; ++i) {
    if (UNIT_SKIP_LINE(file.unit) != IOSTAT_OK) return;
  }
  REALLOCATE_INTEGER_I8B_1D(eh, codes, {.new_size = FIRST_ROOM, .fill = 0});
  if (eh.terminate) return;

  // The span counts from 0, so inter[3] is INTER(4).
  const i8 nper = inter.size() >= 4 && inter[3] >= 1 ? inter[3] : 1;
  wp value = 0.0;
  // nper reads into one value: each overwrites the one before, so the last stays.
  const std::vector<READ_TARGET> targets(static_cast<std::size_t>(nper), READ_TARGET(value));
  i8 running = 0;
  for (;;) {
    const i8 status = UNIT_READ_FREE(file.unit, targets);
    if (status == IOSTAT_END) break;
    // The range test guards the cast below, which is undefined for a real outside the 8-byte
    // range.
    if (status != IOSTAT_OK || !holds_code(value)) {
      EHT_ADD_MESSAGE(eh, {.message = "family code file " + name + ": record " + INTEGER_I8B_TO_STRING(count + 1) +
                                      " could not be read; the list ends after record " + INTEGER_I8B_TO_STRING(count),
                           .etype = ETYPE_WARNING});
      break;
    }
    count += 1;
    REALLOCATE_INTEGER_I8B_1D(eh, codes, {.new_size = count, .keep = true, .exact = false, .fill = 0});
    if (eh.terminate) return;
    // 3.9 becomes 3 and -2.7 becomes -2.
    const i8 code = static_cast<i8>(std::trunc(value));
    codes(count) = code;
    if (code > running) running = code;
  }
  largest = running;
}

}  // namespace miv
