/*
 * Brings the engine's central data object to its starting state and keeps the table that turns
 * structure codes into names. CDT_INITIALISE writes the lasting settings when asked for a full
 * set-up, then in either case resets the model state, fit options, record store and timers and
 * seeds the random streams from the clock. Known matrices get their names later, at negative codes
 * below the built-in ones.
 */
#include "run/core_data_type.hpp"

#include <algorithm>
#include <utility>

#include "core/base/ftext.hpp"
#include "core/text/numeric_helpers.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {

std::string_view INTERFACE_KIND_NAME(i8 code) noexcept {
  switch (code) {
    case INTERFACE_KIND_UNKNOWN: return "<UNKNOWN>";
    case INTERFACE_KIND_STAND_ALONE: return "stand alone";
    case INTERFACE_KIND_API: return "API";
    case INTERFACE_KIND_PYTHON: return "python";
    default: return "<INVALID>";
  }
}

// ---------------------------------------------------------------------------
// Structure names

std::string STRUCTURE_NAME_TABLE::name(i8 code) const {
  if (!has_code(code)) return {};
  const std::string_view e = entry(code);
  // Without a NUL, end is npos and the whole entry is taken; trim then removes the blanks that
  // set() pads with.
  const std::size_t end = e.find('\0');
  return trim(e.substr(0, end));
}

bool STRUCTURE_NAME_TABLE::set(i8 code, std::string_view name) noexcept {
  if (!has_code(code)) return false;
  auto& e = entries[static_cast<std::size_t>(code - STRUCTURE_CODE_FIRST)];
  // Blanks go in first so that a short name leaves nothing of a longer one before it; a name
  // longer than the entry is cut.
  e.fill(' ');
  std::copy_n(name.data(), std::min(name.size(), e.size()), e.data());
  return true;
}

// Writes codes -2 to 15 only; names at other codes stay as they are. Code 6 holds a blank, so
// name(6) comes back empty, just as for a code outside the table.
void CDT_SET_STRUCTURE_NAMES(STRUCTURE_NAME_TABLE& table) noexcept {
  static constexpr std::pair<i8, std::string_view> names[] = {
      {-2, "NRM"}, {-1, "Weights"}, {0, "ID"},  {1, "AR"},   {2, "MA"},    {3, "ARMA"},
      {4, "xxxx"}, {5, "COR"},      {6, " "},   {7, "OWN"},  {8, "DIAG"},  {9, "US"},
      {10, "FA"},  {11, "CHOL"},    {12, "ANTE"}, {13, "FACV"}, {14, "SAR"}, {15, "XFA"},
  };
  for (const auto& [code, name] : names) table.set(code, name);
}

void CDT_ADD_KNOWN_MATRIX_NAME(CORE_DATA& cd, ERROR_HANDLER& eh, std::string_view name, i8* code) {
  MIV_ROUTINE(eh, "CDT_ADD_KNOWN_MATRIX_NAME");
  const i8 next = cd.known_matrix_count() + 1;
  // Codes -1 and -2 belong to "Weights" and "NRM", so the first matrix that can be named is number
  // 3, at code -3. On refusal the count, the table and *code are unchanged.
  if (next < 3 || !STRUCTURE_NAME_TABLE::has_code(-next)) {
    EHT_ADD_MESSAGE(eh, {.message = "too many known matrices, at most " + INTEGER_I8B_TO_STRING(KNOWN_MATRIX_NAMES_MAX) +
                                    " can be named",
                         .ecode = ehc_invalid_input});
    return;
  }
  cd.known_matrix_count() = next;
  cd.structure_names.set(-next, name);
  if (code != nullptr) *code = -next;
}

// ---------------------------------------------------------------------------
// Set-up and reset

void CDT_RESET_MODEL_STATE(CORE_DATA& cd) {
  cd.model_work.release();
  cd.text(1).clear();

  cd.short_state(2) = -1;
  for (i8 n = 3; n <= 14; ++n) cd.short_state(n) = 0;
  cd.short_state(20) = 0;
  cd.short_state(21) = 0;
  cd.short_state(23) = 0;

  for (i8 n = 8; n <= 51; ++n) cd.long_state(n) = 0;
  cd.long_state(56) = 0;
  cd.long_state(144) = 0;
  cd.long_state(145) = 0;
  cd.MAXIT() = MAXIT_NOT_SET;
  // Has to follow the loop over 8 to 51, which would otherwise clear element 50 again.
  cd.long_state(50) = 10;
  cd.long_state(56) = 1;
  cd.long_state(142) = 99;

  cd.int_settings.fill(0);
  cd.real_settings.fill(0.0);
  // The non-zero defaults come after the fill, which would wipe them.
  cd.real_settings(1) = 100.0;
  for (const i8 n : {3, 5, 7, 10}) cd.real_settings(n) = 10000.0;

  cd.AIOPT.fill(0);
  cd.AIOPT(2) = 3;
  cd.NTHREADS() = 16;
  cd.AIOPT(64) = 3;
  cd.settings = JOB_SETTINGS{};
}

void CDT_INITIALISE(CORE_DATA& cd, ERROR_HANDLER& eh, std::optional<bool> full) {
  MIV_ROUTINE(eh, "CDT_INITIALISE");
  // An omitted argument means full. With false, the short_state and long_state elements set in
  // this block keep their values, as CDT_RESET_MODEL_STATE touches none of them.
  if (full.value_or(true)) {
    cd.interface_kind() = INTERFACE_KIND_UNKNOWN;
    for (const i8 n : {70, 99, 111, 131, 141, 152, 159}) cd.long_state(n) = 0;
    cd.long_state(115) = -1;
    cd.long_state(122) = 24;
    cd.short_state(17) = 0;
    cd.short_state(22) = 0;
    cd.preset_text() = "1.0";
    CDT_SET_STRUCTURE_NAMES(cd.structure_names);
  }
  CDT_RESET_MODEL_STATE(cd);
  FOT_INITIALISE(cd.fit_options);
  CDT_SEED_FROM_CLOCK(cd.random_streams);
  DST_INITIALISE(cd.record_store, eh);
  TST_INITIALISE(cd.timers, 30);
}

void CDT_RESET(CORE_DATA& cd) {
  // Runs while the object still holds its datasets; the assignment after it replaces every member.
  cd.user_datasets.UDST_RESET();
  cd = CORE_DATA{};
}

// ---------------------------------------------------------------------------
// Seeding from the clock

void CDT_SEED_FROM_TIME(RANDOM_NUMBER_STATE& rs, sp t) noexcept {
  // The elapsed part of the day in units of 1e-8 day; t is at most 86400.
  const wp day_part = static_cast<wp>(t) / 0.000864;
  // Half a day, t = 43200, gives 50000000. A negative, NaN or too large value becomes 0, since
  // converting it to i4 would be undefined.
  const i4 m = day_part >= 0.0 && day_part < 2147483647.0 ? static_cast<i4>(day_part) : 0;

  rs.word(0) = 0;
  rs.word(1) = 0;
  for (i4 n = 64; n <= 73; ++n) rs.word(n) = 2;
  for (i4 n = 44; n <= 63; ++n) rs.word(n) = 0;
  // The remainder keeps the product at 36999963 or less, well inside i4. For t = 12.5, m is 14467
  // and the seed 535279.
  rs.master_seed() = 37 * (m % 1000000);
  for (i4 k = 1; k <= RANDOM_STREAMS; ++k) rs.word(33 + k) = 0;

  for (i4 k = 1; k <= RANDOM_STREAMS; ++k) {
    if (rs.mark(k) == 0) {
      i4 used = 0;
      SET_RANDOM_SEEDS(rs.master_seed(), k, used, rs);
    }
    // The master seed moves on for every stream, including one whose mark is not 0 and which is
    // left alone. The i8 type matters because 17 * s can pass the i4 range.
    const i8 s = rs.master_seed();
    i8 d = 17 * s - s / 7;
    while (d > 2147483647) d /= 2;
    // The halving has brought d into the i4 range: s = 152106636 gives 2564083293, halved once to
    // 1282041646.
    rs.master_seed() = static_cast<i4>(d);
  }
}

// Only the time comes from the clock; CDT_SEED_FROM_TIME takes it as an argument and can be called
// with a fixed one.
void CDT_SEED_FROM_CLOCK(RANDOM_NUMBER_STATE& rs) {
  sp t = 0.0f;
  DATE_TIME_STRING(&t);
  CDT_SEED_FROM_TIME(rs, t);
}

}  // namespace miv
