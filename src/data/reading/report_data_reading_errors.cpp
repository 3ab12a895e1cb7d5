// Holds REPORT_DATA_READING_ERRORS_AND_WARNINGS (declared in data/reading/report_data_reading_errors.hpp).

#include "data/reading/report_data_reading_errors.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {
namespace {

constexpr i8 MAX_LINE = 4096;
// Compared with <= before the count is raised, so counts 0 to 8 pass: nine identifiers, not eight.
constexpr i8 FORGIVEN_IDENTIFIERS = 8;

std::string number(i8 v) { return INTEGER_I8B_TO_STRING(v); }

void continuation(ERROR_HANDLER& eh, const std::string& text) {
  EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_CONTINUATION});
}

// Part of the line from 1-based column `from` to `to`, within the line.
std::string columns(std::string_view line, i8 from, i8 to) {
  // Both ends are clamped before the casts to size_t, so a column before the line or past its end
  // only shortens the piece and cannot make substr throw.
  from = std::max<i8>(from, 1);
  to = std::min<i8>(to, static_cast<i8>(line.size()));
  if (to < from) return {};
  return std::string(line.substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(to - from + 1)));
}

}  // namespace

i8 REPORT_DATA_READING_ERRORS_AND_WARNINGS(ERROR_HANDLER& eh, READING_ERROR_ARGS& a) {
  MIV_ROUTINE(eh, "REPORT_DATA_READING_ERRORS_AND_WARNINGS");
  if (a.record_limit < 0) return READING_STOP;
  i8 result = READING_GO_ON;
  // The locator packs field and column: -1512 gives 1512 / 500 = field 3 and 1512 % 500 = column
  // 12.
  const i8 f = -a.error_locator / 500;
  const i8 c = -a.error_locator % 500;
  const std::size_t blank = c >= 1 ? a.line.find(' ', static_cast<std::size_t>(c - 1)) : std::string_view::npos;
  // find counts from 0, so the index of the blank is also the 1-based column of the field's last
  // character: a field in columns 12 to 15 has its blank at index 15. With no blank from column c
  // on, e becomes c - 2, which the test e <= c below catches.
  const i8 e = blank == std::string_view::npos ? c - 2 : static_cast<i8>(blank);
  auto name = [&](i8 k) {
    return k >= 1 && k <= static_cast<i8>(a.field_names.size()) ? trim(a.field_names[static_cast<std::size_t>(k - 1)])
                                                                  : std::string();
  };
  const bool pedigree_field =
      f >= 1 && f <= static_cast<i8>(a.field_kind.size()) && a.field_kind[static_cast<std::size_t>(f - 1)] == -1;

  const std::string first = "error at field " + number(f) + " [" + trim(columns(a.line, c, MAX_LINE)) +
                            "] of record " + number(a.records_read + 1) + " [line " +
                            number(a.lines_read_now - a.lines_read_at_start);
  if (pedigree_field && a.identifier_errors <= FORGIVEN_IDENTIFIERS) {
    EHT_ADD_MESSAGE(eh, {.message = first, .etype = ETYPE_ERROR, .ecode = ehc_io_error, .terminate = false});
  } else {
    EHT_ADD_MESSAGE(eh, {.message = first, .ecode = ehc_io_error});
  }

  if (e <= c) {
    continuation(eh, "maximum record length [" + number(MAX_LINE) + " exceeded when reading " + name(f));
  } else if (a.records_read == 0) {
    continuation(eh, "since this is the first data record you may need to skip some header lines");
  } else if (pedigree_field) {
    continuation(eh, "this identifier label for " + name(f) + " does not appear to be in the Pedigree file");
    a.not_found = 0;
    // The count is raised on the tenth unknown identifier too (count 9), but that one falls
    // through to the context lines below, its first message having been the terminating kind.
    if (a.identifier_errors++ <= FORGIVEN_IDENTIFIERS) return READING_DROP_RECORD;
  } else {
    continuation(eh, "increase the number of levels declared for factor " + name(f) + " and any other large factors");
    wp growth = 1.1;
    if (a.from_file && a.binary_kind == 0) {
      i8 remain = 0;
      std::string next;
      // This read uses up the next line, so remain starts at 1 before the others are skipped and
      // counted. The file is left at its end.
      if (UNIT_READ_LINE_HEAD(a.unit, 60, next) == IOSTAT_OK) {
        continuation(eh, "next data line beings: " + trim(next));
        remain = 1;
        while (UNIT_SKIP_LINE(a.unit) == IOSTAT_OK) ++remain;
      }
      continuation(eh, "data input was aborted after reading " + number(a.records_read) + " records, " +
                           number(remain) + " lines remain in the data file");
      // records_read is not 0 here, since 0 took an earlier branch. With 1000 records read and 499
      // lines left, growth is 1500 / 1000 = 1.5, one line being taken as one record.
      if (remain > 0) growth = static_cast<wp>(remain + a.records_read + 1) / static_cast<wp>(a.records_read);
    }
    const i8 last = a.FLLCODE.allocated() ? std::min<i8>(a.fields, a.FLLCODE.ubound()) : 0;
    for (i8 k = 1; k <= last; ++k) {
      const i8 t = a.FLLCODE(k);
      if (t <= 0) continue;
      const i8 count = a.FLLKEY(2, t);
      const i8 declared =
          k <= static_cast<i8>(a.declared_levels.size()) ? a.declared_levels[static_cast<std::size_t>(k - 1)] : 0;
      // Type 2 tables keep integer labels in level_values, the others text labels in FCTRLL from
      // offset + 1 on. The two labels shown are those of level 1 and of the newest level, not the
      // smallest and largest.
      if (a.FLLKEY(5, t) == 2) {
        const RAGGED_COLUMN& v = a.level_values[static_cast<std::size_t>(t - 1)];
        const i8 lo = count >= 1 ? v.values(1) : 0;
        const i8 hi = count >= 1 ? v.values(count) : 0;
        continuation(eh, RIGHT_JUSTIFY_TO_WIDTH(name(k), 32) + INTEGER_I8B_TO_STRING(count, 10) +
                             INTEGER_I8B_TO_STRING(declared, 10) + INTEGER_I8B_TO_STRING(lo, 10) +
                             INTEGER_I8B_TO_STRING(hi, 10));
      } else {
        const i8 offset = a.FLLKEY(1, t);
        const std::string lo = count >= 1 ? a.FCTRLL(offset + 1) : std::string();
        const std::string hi = count >= 1 ? a.FCTRLL(offset + count) : std::string();
        continuation(eh, RIGHT_JUSTIFY_TO_WIDTH(name(k), 20) + INTEGER_I8B_TO_STRING(count, 8) +
                             INTEGER_I8B_TO_STRING(declared, 8) + " " + RIGHT_JUSTIFY_TO_WIDTH(lo, 16) + " " +
                             RIGHT_JUSTIFY_TO_WIDTH(hi, 16));
      }
      // An excess of up to ten levels passes without advice: with 100 declared, 110 found is
      // silent, while 120 found with growth 1.5 suggests 180.
      if (declared + 10 < count) {
        continuation(eh, "the delared number of levels for " + name(k) + " should be increased from " +
                             number(declared) + " to about " +
                             number(static_cast<i8>(std::llround(static_cast<wp>(count) * growth))));
      }
    }
  }

  // f >= 11 keeps f - 10 at 1 or more, so ten earlier fields exist to be shown; any past the end
  // of values print as missing.
  if (a.stored_columns <= 499 && f >= 11) {
    std::string text = "values read before read error:" + number(f - 10) + " " + number(f - 1);
    for (i8 k = f - 10; k <= f - 1; ++k) {
      const wp v = k <= static_cast<i8>(a.values.size()) ? a.values[static_cast<std::size_t>(k - 1)] : MISSING_VALUE;
      text += " " + REAL_WP_TO_STRING(v, std::nullopt, true);
    }
    continuation(eh, text);
  }
  if (c >= 2) continuation(eh, "context of read error: " + columns(a.line, c - 40, c + 30));
  return result;
}

}  // namespace miv
