// The core state of one model object: the interface kind it runs under, the
// host's datasets, the names of the variance-structure codes, the state words
// and settings of the preprocessing and the fit, the fit options, the
// random-number streams, the known-matrix registry, the design-matrix store,
// the record store and the timers.
//
// Life:
//   CORE_DATA cd;                     // every word 0, every store empty
//   CDT_INITIALISE(cd, eh);           // when the object is made (full set-up)
//   cd.interface_kind() = INTERFACE_KIND_API;
//   CDT_INITIALISE(cd, eh, false);    // at the start of every processing
//   CDT_RESET(cd);                    // back to the state of a new CORE_DATA
//
// The state blocks are numbered from 1 as the code that fills them numbers
// them: short_state(2), long_state(LW_MAXIT), AIOPT(57), real_settings(1).
// Only the words named below have a fixed meaning here; the others belong to
// the preprocessing and fitting code that reads and writes them.
//
// CORE_DATA owns everything in it; it can be moved but not copied.
#pragma once

#include <array>
#include <cassert>
#include <optional>
#include <string>
#include <string_view>

#include "run/cycle_peak_state.hpp"
#include "run/fit_options_type.hpp"
#include "run/job_settings.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "core/timing/time_utilities.hpp"
#include "numeric/special_functions/random_numbers.hpp"
#include "run/data_variable_table.hpp"
#include "run/initial_values_type.hpp"
#include "run/prediction_tables_type.hpp"
#include "store/ainv_mtxs_type.hpp"
#include "store/data_store_type.hpp"
#include "store/design_mtx_type.hpp"
#include "store/marker_data_type.hpp"
#include "store/user_dataset_store_type.hpp"

namespace miv {

struct AIWORK_SEAM;
struct GIV_GRM_READERS;

// ---------------------------------------------------------------------------
// Interface kinds

inline constexpr i8 INTERFACE_KIND_UNKNOWN = 0;
inline constexpr i8 INTERFACE_KIND_STAND_ALONE = 1;
inline constexpr i8 INTERFACE_KIND_API = 2;
inline constexpr i8 INTERFACE_KIND_PYTHON = 3;

// "<UNKNOWN>", "stand alone", "API", "python"; "<INVALID>" for any other code.
std::string_view INTERFACE_KIND_NAME(i8 code) noexcept;

// ---------------------------------------------------------------------------
// A block of N words numbered 1 ... N.
template <class T, std::size_t N>
struct NUMBERED_WORDS {
  std::array<T, N> w{};

  static constexpr i8 size() noexcept { return static_cast<i8>(N); }
  T& operator()(i8 n) {
    assert(n >= 1 && n <= size());
    return w[static_cast<std::size_t>(n - 1)];
  }
  const T& operator()(i8 n) const {
    assert(n >= 1 && n <= size());
    return w[static_cast<std::size_t>(n - 1)];
  }
  void fill(const T& v) noexcept { w.fill(v); }
};

// Positions of the named words of long_state.
inline constexpr i8 LW_LBIN = 6;                 // values in one data record
inline constexpr i8 LW_MAXIT = 32;               // maximum iterations; -999 not set
inline constexpr i8 LW_NECODE = 59;
inline constexpr i8 LW_NFACT = 60;               // number of factors
inline constexpr i8 LW_NGAMMA = 61;              // number of variance parameters
inline constexpr i8 LW_NSTRUC = 62;              // number of variance structures
inline constexpr i8 LW_NSECT = 65;               // number of residual sections
inline constexpr i8 LW_NEQR = 66;
inline constexpr i8 LW_NEQD = 67;
inline constexpr i8 LW_NSPAT = 87;
inline constexpr i8 LW_NTRT = 108;               // number of traits
inline constexpr i8 LW_NYCOL = 120;
inline constexpr i8 LW_KNOWN_MATRIX_COUNT = 123; // negative structure codes in use
inline constexpr i8 LW_INTERFACE_KIND = 139;

// Word of AIOPT that holds the number of threads.
inline constexpr i8 AIOPT_NTHREADS = 57;
inline constexpr i8 AIOPT_EM_UPDATES = 33;  // EM updates allowed (emflag, pxem); 0 none

// The value of MAXIT that means "not set".
inline constexpr i8 MAXIT_NOT_SET = -999;

// ---------------------------------------------------------------------------
// Names of the variance-structure codes, -112 ... 15.  Each entry holds 12
// characters: a name left-justified and padded with blanks, or 12 NULs when
// the code has no name.  Codes -3 down to -112 name the known matrices of a
// job.

inline constexpr i8 STRUCTURE_CODE_FIRST = -112;
inline constexpr i8 STRUCTURE_CODE_LAST = 15;
inline constexpr std::size_t STRUCTURE_NAME_LENGTH = 12;
// Room for names of known matrices: codes -3 ... -112.
inline constexpr i8 KNOWN_MATRIX_NAMES_MAX = 110;

struct STRUCTURE_NAME_TABLE {
  std::array<std::array<char, STRUCTURE_NAME_LENGTH>, STRUCTURE_CODE_LAST - STRUCTURE_CODE_FIRST + 1> entries{};

  static constexpr bool has_code(i8 code) noexcept {
    return code >= STRUCTURE_CODE_FIRST && code <= STRUCTURE_CODE_LAST;
  }
  // The 12 characters of a code inside the table.
  std::string_view entry(i8 code) const {
    assert(has_code(code));
    const auto& e = entries[static_cast<std::size_t>(code - STRUCTURE_CODE_FIRST)];
    return {e.data(), e.size()};
  }
  // The name of a code without padding; "" for a code without a name or
  // outside the table.
  std::string name(i8 code) const;
  // Stores the name (cut to 12 characters, padded with blanks) under the
  // code; false, with nothing written, for a code outside the table.
  bool set(i8 code, std::string_view name) noexcept;
};

// Writes the names of the codes -2 ... 15 ("NRM", "Weights", "ID", "AR",
// "MA", "ARMA", "xxxx", "COR", " ", "OWN", "DIAG", "US", "FA", "CHOL",
// "ANTE", "FACV", "SAR", "XFA"); no other entry changes.
void CDT_SET_STRUCTURE_NAMES(STRUCTURE_NAME_TABLE& table) noexcept;

// ---------------------------------------------------------------------------
// What the pedigree step of a job leaves for the later stages.

struct PEDIGREE_STEP_RESULTS {
  i8 identities = 0;        // pedigree entries, genetic groups included
  i8 groups = 0;            // genetic groups
  i8 identifier_mode = 1;   // 1 integers, 2 long integers, above 2 packed names
  i8 identifier_count = 0;  // identifiers in the store
  bool uppercase = false;   // names were upper-cased
  fvector<i8> identifier_order;  // entries in ascending identifier order
  fvector<i8> identifier_store;  // the identifiers of the entries
};

// ---------------------------------------------------------------------------

struct CORE_DATA {
  NUMBERED_WORDS<i4, 24> short_state;   // counters and flags of the preprocessing and the fit
  NUMBERED_WORDS<i8, 185> long_state;   // counters, sizes and flags; LW_* name some
  std::array<std::string, 7> texts;     // numbered 1 ... 7 through text(n)
  USER_DATASET_STORE user_datasets;     // the host's matrices with their descriptions
  FIT_OPTIONS fit_options;
  RANDOM_NUMBER_STATE random_streams;   // the ten uniform random-number streams
  DATA_VARIABLE_TABLE data_variables;   // variables of the job's data, factor tables, label keys
  AINV_MTXS known_matrices;             // emptied and refilled for every job
  MARKER_DATA marker_data;              // the markers of the job's marker file
  PEDIGREE_STEP_RESULTS pedigree;       // the job's pedigree, refilled by its pedigree step
  // The relationship matrices the job's files supply: NGIV their running
  // number (1 before the first), LASTGIV the number of the last one formed
  // from markers (0 when none was).
  i8 NGIV = 0;
  i8 LASTGIV = 0;
  NUMBERED_WORDS<i8, 20> int_settings;  // settings handed to the fitting driver
  NUMBERED_WORDS<wp, 10> real_settings;
  NUMBERED_WORDS<i8, 80> AIOPT;         // options of the average-information iteration
  NUMBERED_WORDS<i8, 20> data_words;    // state of the description of the job's data
  STRUCTURE_NAME_TABLE structure_names;
  fvector<i8> model_work;               // work vector released by every model-state reset
  DESIGN_MTX design_matrix;
  DATA_STORE record_store;
  TIMING_STORE timers;
  CYCLE_PEAK_STATE cycle_peak;          // the log-likelihood peak over the cycles of a job
  bool pvs_opened = false;              // a fit of the object has opened the prediction listing
  JOB_SETTINGS settings;                // the plain settings of the job options
  INITIAL_VALUES initial_values;        // the initial values the job supplies
  i8 SUBSETNO = 0;                      // the subset number that the job's "!SUB" statements give
  PREDICTION_TABLES prediction;  // the predict statements; rebuilt by every processing call
  // k-fold cross-validation, kept over the cycles of a job: the fold of each
  // level of the k-fold factor (KCVMAP) and, by level, its cross-validated
  // (row 1) and standard (row 2) effect (KCVR, -1e-37 when not recorded).
  fvector<i8> KCVMAP;
  fmatrix<wp> KCVR;
  // The folds of the cross-validation that the mapping cycle found: the
  // levels of the filter field when the job excludes a fold per cycle, 0
  // when there are no cycles of folds to run after it.
  i8 kcv_folds = 0;
  // Tests only: replacements of steps of the fit, handed to the fitting
  // driver; the library's callers leave it null.
  const AIWORK_SEAM* fit_seam = nullptr;
  // Tests only: replacements of the readers of the job's relationship-matrix
  // and marker files; the library's callers leave it null.
  const GIV_GRM_READERS* file_readers = nullptr;

  std::string& text(i8 n) {
    assert(n >= 1 && n <= 7);
    return texts[static_cast<std::size_t>(n - 1)];
  }
  const std::string& text(i8 n) const {
    assert(n >= 1 && n <= 7);
    return texts[static_cast<std::size_t>(n - 1)];
  }
  std::string& preset_text() { return text(3); }
  i8& MAXIT() { return long_state(LW_MAXIT); }
  i8& interface_kind() { return long_state(LW_INTERFACE_KIND); }
  i8& known_matrix_count() { return long_state(LW_KNOWN_MATRIX_COUNT); }
  i8& NFACT() { return long_state(LW_NFACT); }
  i8& NTHREADS() { return AIOPT(AIOPT_NTHREADS); }
};

// Sets the core data up: with full (default true) first the interface kind,
// text 3 ("1.0") and the structure names, then always the model state
// (CDT_RESET_MODEL_STATE), the fit options, the random-number streams from
// the clock, the record store (in memory, empty) and the timers (room for
// 30).  The datasets, the known matrices, the design matrix and the other
// texts and words are left as they are.  Records no message of its own.
void CDT_INITIALISE(CORE_DATA& cd, ERROR_HANDLER& eh, std::optional<bool> full = std::nullopt);

// Back to the state of a new CORE_DATA, releasing everything it holds (the
// host's matrices are detached, not touched).
void CDT_RESET(CORE_DATA& cd);

// The state of the model that every processing starts from: the work vector
// released, text 1 empty, the short and long words of a new job, MAXIT not
// set, the settings of the fitting driver and the AI options at their
// defaults (AIOPT(2) 3, 16 threads, AIOPT(64) 3) and the job settings at
// theirs (JOB_SETTINGS).
void CDT_RESET_MODEL_STATE(CORE_DATA& cd);

// Stores the name of a known matrix under the next free negative structure
// code (the count of negative codes in use goes up by one, the code is minus
// that count) and returns the code through `code`.  When the table is full
// (110 known matrices) the terminating error "too many known matrices, at
// most 110 can be named" is recorded and nothing changes.
void CDT_ADD_KNOWN_MATRIX_NAME(CORE_DATA& cd, ERROR_HANDLER& eh, std::string_view name, i8* code = nullptr);

// ---------------------------------------------------------------------------
// Seeding the random-number streams from the time of day

// Seeds the streams from the time of day t in seconds since midnight (a
// 4-byte real): master seed 37 * (m mod 1000000) with m the elapsed part of
// the day in units of 1e-8 day, then stream k = 1 ... 10 from successive
// master seeds s -> 17 s - s / 7 (halved while above 2147483647).  Words 0, 1
// and 44 ... 63 become 0, words 64 ... 73 become 2.
void CDT_SEED_FROM_TIME(RANDOM_NUMBER_STATE& rs, sp t) noexcept;

// CDT_SEED_FROM_TIME with the seconds since local midnight that
// DATE_TIME_STRING gives (its source can be pinned by tests).
void CDT_SEED_FROM_CLOCK(RANDOM_NUMBER_STATE& rs);

}  // namespace miv
