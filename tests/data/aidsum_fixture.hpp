// The tables around the data summary, for tests: factor entries, data
// columns with their statistics, labels, column roles and the listing.
#pragma once

#include <string>
#include <vector>

#include "../model/term_fixture.hpp"
#include "data/summary/data_summary.hpp"
#include "store/ainv_mtxs_type.hpp"
#include "store/data_store_type.hpp"

namespace miv::testsum {

using testterm::Msg;

// A text padded with blanks (or cut) to n characters: a field of An.
inline std::string pad(const std::string& s, std::size_t n) {
  // Cutting first means the resize only has blanks to add, so the result is n characters either
  // way: with n = 4, "abcdef" gives "abcd" and "ab" gains two blanks.
  std::string r = s.substr(0, std::min(n, s.size()));
  r.resize(n, ' ');
  return r;
}
// An integer right-aligned in w columns: a field of Iw.
inline std::string iw(long long v, std::size_t w) {
  const std::string s = std::to_string(v);
  // A number that needs w characters or more is returned whole, so iw(12345, 3) is five characters
  // wide; the test also keeps the unsigned w - s.size() from wrapping round.
  return s.size() >= w ? s : std::string(w - s.size(), ' ') + s;
}

// Holds the inputs of one AIDSUM call as plain fields with defaults, so a test sets only those it
// needs. Call column() first, then label_factor() for a column that exists, add() for the model
// factors, and run() last; messages() and lines() then give the results.
struct Summary {
  testterm::Factors f;
  fmatrix<wp> statistics;
  fvector<i8> zero_counts, missing_counts;
  i8 nvar = 0, records_read = 10, records = 10;
  // Per data column, the number of the label factor that owns it, or 0 for none.
  fvector<i2> FLLCODE;
  fmatrix<i8> FLLKEY;
  variable_text_vector FCTRLL;
  i8 NFCTRLL = 0;
  std::vector<RAGGED_COLUMN> level_values;
  i8 NTRAIT = 1;
  std::vector<i8> responses, model_terms;
  i8 mv_entry = 0, weight_column = 0, second_weight_column = 0, offset_column = 0, censor_column = 0,
     excluded_column = 0, weight_entry = 0, pedigree_size = 0;
  fmatrix<i8> special_terms;
  i8 special_count = 0;
  AINV_MTXS known;
  DATA_STORE store;
  i8 missing_option = 0, design_mode = 0;
  // run() allocates this with a 0 per factor when the test has not. It is then kept as it is, so
  // add all factors before the first run().
  fvector<i8> message_bound;
  bool marker_data = false;
  i8 markers = 0;
  TRANSFORMATION_LIST transformations;
  fmatrix<wp> qtl_weights;
  i8 gating_count = 0;
  wp variate_mean = -1.0;
  std::vector<i8> declared_labels;  // per label factor: labels listed as its levels
  const AIDSUM_SET_UP_ROUTINES* routines = nullptr;  // null: the real set-up routines
  COMMUNICATION ct = testterm::settings();
  ERROR_HANDLER eh;
  std::vector<std::string> listing;

  Summary() {
    // The tables get their full number of rows but no columns, so columns() starts at 0 and the
    // first column() and the first label_factor() return 1.
    REALLOCATE_REAL_WP_2D(eh, statistics, {.new_rows = 6, .new_columns = 0});
    FLLKEY.adopt({}, 5, 0, 1, 1);
  }

  // Appends a data column: smallest and largest non-zero value, mean,
  // standard deviation, missing and zero counts; returns its number.
  i8 column(wp min, wp mean, wp max, wp sd = 0.0, i8 missing = 0, i8 zeros = 0) {
    const i8 c = statistics.columns() + 1;
    // keep carries the statistics of the earlier columns over the resize.
    REALLOCATE_REAL_WP_2D(eh, statistics, {.new_rows = 6, .new_columns = c, .keep = true, .fill = 0.0});
    statistics(1, c) = min;
    statistics(2, c) = mean;
    statistics(3, c) = max;
    statistics(4, c) = sd;
    // Row 5 is the minimum once zero counts as a value: min = 2 gives 0, min = -3 stays -3.
    statistics(5, c) = std::min(min, 0.0);
    statistics(6, c) = max;
    REALLOCATE_INTEGER_I8B_1D(eh, missing_counts, {.new_size = c, .keep = true});
    REALLOCATE_INTEGER_I8B_1D(eh, zero_counts, {.new_size = c, .keep = true});
    REALLOCATE_INTEGER_I2B_1D(eh, FLLCODE, {.new_size = c, .keep = true, .fill = 0});
    missing_counts(c) = missing;
    zero_counts(c) = zeros;
    FLLCODE(c) = 0;
    nvar = c;
    return c;
  }

  // Appends a label factor (5 rows of the label-factor table) owning column c.
  i8 label_factor(i8 c, i8 offset, i8 count, i8 sort, i8 kind) {
    const i8 k = FLLKEY.columns() + 1;
    // The table is rebuilt from a copy: five values go on the end and the whole is adopted as 5 by
    // k, which makes them column k. They stand in row order, so c, the first argument, lands in
    // row 4.
    std::vector<i8> v = FLLKEY.vec();
    v.insert(v.end(), {offset, count, sort, c, kind});
    FLLKEY.adopt(std::move(v), 5, k, 1, 1);
    // Links the data column back to its label factor, so column c must have been appended before;
    // a second factor on the same column replaces the link.
    FLLCODE(c) = static_cast<i2>(k);
    level_values.resize(static_cast<std::size_t>(k));
    return k;
  }

  i8 add(const std::string& name, i8 levels, i8 i1 = 0, i8 i2 = 0, i8 i3 = 0, i8 i4 = 0, i8 nlev = 1,
         wp faconst = 0.0) {
    return f.add(name, levels, i1, i2, i3, i4, nlev, faconst);
  }

  // Runs the summary; with `to_file` the listing goes to unit 7 and is kept.
  void run(bool to_file = true) {
    const i8 n = f.FLEVEL.allocated() ? f.FLEVEL.size() : 0;
    if (!message_bound.allocated()) REALLOCATE_INTEGER_I8B_1D(eh, message_bound, {.new_size = n, .fill = 0});
    ct.OUTPUT_TO_FILE = to_file;
    const AIDSUM_ARGS a{.NFACT = n,
                        .FACTOR = f.FACTOR,
                        .FLEVEL = f.FLEVEL,
                        .NLEV = f.NLEV,
                        .INTER = f.INTER,
                        .FACONST = f.FACONST,
                        .statistics = statistics,
                        .zero_counts = zero_counts,
                        .missing_counts = missing_counts,
                        .record_length = statistics.columns(),
                        .nvar = nvar,
                        .records_read = records_read,
                        .records = records,
                        .FLLCODE = FLLCODE,
                        .FLLKEY = FLLKEY,
                        .FCTRLL = FCTRLL,
                        .NFCTRLL = NFCTRLL,
                        .level_values = level_values,
                        .NTRAIT = NTRAIT,
                        .response_columns = responses,
                        .mv_entry = mv_entry,
                        .weight_column = weight_column,
                        .second_weight_column = second_weight_column,
                        .offset_column = offset_column,
                        .censor_column = censor_column,
                        .excluded_column = excluded_column,
                        .weight_entry = weight_entry,
                        .model_terms = model_terms,
                        .pedigree_size = pedigree_size,
                        .special_terms = special_terms,
                        .special_count = special_count,
                        .known = known,
                        .store = store,
                        .missing_option = missing_option,
                        .design_mode = design_mode,
                        .message_bound = message_bound,
                        .marker_data = marker_data,
                        .markers = markers,
                        .transformations = transformations,
                        .qtl_weights = qtl_weights,
                        .gating_count = gating_count,
                        .variate_mean = variate_mean,
                        .declared_labels = declared_labels,
                        .set_up_routines = routines};
    // The call runs inside the capture of the listing unit, and the text replaces that of an
    // earlier run.
    listing = testterm::capture(UNIT_LISTING, [&] { AIDSUM(eh, ct, a); });
  }

  std::vector<Msg> messages() const { return testterm::messages(eh); }
  // The listing without its blank line and header.
  std::vector<std::string> lines() const {
    // With two lines or fewer nothing follows the header, and begin() + 2 could pass the end.
    return listing.size() > 2 ? std::vector<std::string>(listing.begin() + 2, listing.end())
                              : std::vector<std::string>{};
  }
};

}  // namespace miv::testsum
