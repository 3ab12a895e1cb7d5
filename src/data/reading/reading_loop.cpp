// Holds L_140_160_170_180_LP (declared in data/reading/reading_loop.hpp).

#include "data/reading/reading_loop.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/base/alloc_point.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "core/text/value_to_text.hpp"
#include "data/transformations/record_transformation.hpp"
#include "data/reading/data_reading_summary.hpp"
#include "data/identifiers/pedigree_row_codes.hpp"
#include "data/reading/record_reader.hpp"
#include "data/reading/report_data_reading_errors.hpp"
#include "data/identifiers/supplied_numeric_levels.hpp"
#include "data/reading/write_long_label_record.hpp"

namespace miv {
namespace {

// Runs a state loop that brings records from a text file, a binary file or an in-memory matrix
// into one shared buffer and sends those that pass the selection to the record store. On the way,
// numeric factor values of binary and matrix input can be turned into levels, and records are
// counted, transformed, tested and added to the field statistics. When the input ends, filler
// records can complete a grid; they enter at the counting step, just as records from the input do.
// Counts, levels and statistics go back through the argument record, and failures through the
// error handler.
constexpr i8 DO_CODE = 63;
// The cap holds for two separate warnings, records spread over several lines and records with
// surplus fields. From the tenth case on, they are only counted.
constexpr i8 MAX_WARNED_MULTI_LINE = 9;

// The states of the loop in run(): read fetches a record, after_read handles the one in buffer_,
// data_ended tries grid fillers and then closes, and stop leaves the loop. Failing steps return
// stop, which bypasses the closing summary.
enum class NEXT { read, after_read, data_ended, stop };

// One object serves one pass. run() resets the counts kept in a_, but the private counters and
// level maps start only from their initialisers, so a second run() on the same object would carry
// them over.
class READING_LOOP {
 public:
  READING_LOOP(ERROR_HANDLER& eh, READING_LOOP_ARGS& a) : eh_(eh), a_(a) {}
  void run();

 private:
  ERROR_HANDLER& eh_;
  READING_LOOP_ARGS& a_;
  std::vector<wp> buffer_;  // elements 0 ... NMAX; field k at element k
  std::vector<RAGGED_COLUMN> level_index_;
  std::vector<float> single_;
  // Value to level of the integer tables, for binary and matrix records.
  std::vector<std::unordered_map<i8, i8>> level_of_;
  // For each table, how many leading positions have been entered in level_of_. integer_level
  // compares it with the table's current count to see what must be added.
  std::vector<i8> level_of_count_;
  // Outcome of the latest read, tested by after_read: negative ends the job with an error, 0
  // passes over the record, and other values let it go on. AIDTRN is handed it as well.
  i8 status_ = 0;
  i8 multi_line_ = 0, short_records_ = 0, missing_responses_ = 0, power_missing_ = 0;
  i8 extra_field_records_ = 0;  // free-format records whose line held further fields
  i8 identifier_errors_ = 0, not_found_ = 0, date_errors_ = 0, lines_at_entry_ = 0;
  i8 group_code_ = -99;
  // Rows of the matrix already used up; the next record comes from row matrix_rows_ + 1.
  i8 matrix_rows_ = 0;
  bool dsv_ = false;

  // A view of buffer_ elements 1 ... n, so index 0 of the span is field 1. n must not exceed NMAX.
  // The views stay valid through the loop because buffer_ gets its size before the first record
  // and is not resized afterwards.
  std::span<wp> fields(i8 n) { return std::span<wp>(buffer_).subspan(1, static_cast<std::size_t>(n)); }
  // Only asks whether the memory may be taken; the caller does the resize. A negative count is
  // treated as zero bytes. On refusal the message is already recorded, so the caller just has to
  // stop.
  bool allocation(i8 count, std::size_t bytes) {
    if (allocation_permitted(static_cast<std::size_t>(std::max<i8>(count, 0)) * bytes)) return true;
    EHT_ADD_MESSAGE(eh_, {.ecode = ehc_alloc_fail, .iv = count});
    return false;
  }
  i8 report(i8 code);
  bool next_filler();
  NEXT next_record();
  NEXT text_record();
  NEXT binary_record();
  NEXT matrix_record();
  NEXT code_numeric_factors();
  NEXT after_read();
  bool keep_record();
  bool accumulate_statistics();
  NEXT store_record();
  NEXT data_ended();
  void copy(i8 n, bool single);
  i8 integer_level(i8 t, i8 v);
};

// Hands the reading state to the common error report and returns its verdict. Callers must look at
// eh_.terminate first, and then at the verdict, to choose between dropping the record, ending the
// data and carrying on.
i8 READING_LOOP::report(i8 code) {
  READING_ERROR_ARGS r{.unit = a_.unit, .error_locator = code, .line = a_.gd.current_line,
                       .records_read = a_.records_read, .lines_read_now = a_.gd.lines_read,
                       .lines_read_at_start = lines_at_entry_, .fields = a_.fields, .field_names = a_.field_names,
                       .field_kind = a_.field_kind, .identifier_errors = identifier_errors_, .not_found = not_found_,
                       .stored_columns = a_.NFLD, .values = fields(a_.NFLD), .level_values = a_.level_values,
                       .FLLKEY = a_.FLLKEY, .FCTRLL = a_.FCTRLL, .declared_levels = a_.declared_levels.span(),
                       .binary_kind = a_.binary_kind, .FLLCODE = a_.FLLCODE, .record_limit = a_.record_limit,
                       .from_file = a_.from_file};
  return REPORT_DATA_READING_ERRORS_AND_WARNINGS(eh_, r);
}

// Writes fields 1 ... n as one binary record, leaving out element 0. Single precision needs a
// converted vector, while double precision goes straight from the buffer.
void READING_LOOP::copy(i8 n, bool single) {
  if (single) {
    std::vector<float> v(static_cast<std::size_t>(n));
    for (i8 k = 1; k <= n; ++k) v[static_cast<std::size_t>(k - 1)] = static_cast<float>(buffer_[static_cast<std::size_t>(k)]);
    UNIT_WRITE_RECORD(a_.copy_unit, v.data(), v.size() * sizeof(float));
  } else {
    UNIT_WRITE_RECORD(a_.copy_unit, buffer_.data() + 1, static_cast<std::size_t>(n) * sizeof(wp));
  }
}

// The next filler record of the grid into the buffer; false when there is none.
bool READING_LOOP::next_filler() {
  i8 supplied = 0;
  FILLGRID(eh_, a_.grid_keys, a_.records_read, FILLGRID_NEXT_FILLER, a_.NFLD, fields(a_.NFLD), a_.declared_levels,
           a_.grid_records, a_.grid_fields, supplied);
  if (supplied == 0) return false;
  // The end of a text file leaves status_ at 0, and after_read would pass over the filler if it
  // were not set again here.
  status_ = 1;
  return true;
}

NEXT READING_LOOP::next_record() {
  if (a_.record_limit > 0 && a_.records_read == a_.record_limit) return NEXT::data_ended;
  // grid_records steers the filler phase. At 0 the grid is still open and input is being read,
  // below 0 the grid is out of use, and above 0 it is the record number up to which fillers are
  // supplied. This branch is reached in the filler phase when the previous filler was not kept,
  // since store_record fetches the next one itself.
  if (a_.grid_records > a_.records_read) {
    if (next_filler()) return NEXT::after_read;
  } else if (a_.grid_records > 0) {
    return NEXT::data_ended;
  }
  // The supplied levels are loaded once, before the first record from the input, because both the
  // text reader and integer_level work on these tables. Later records find the vector filled and
  // skip this.
  if (a_.level_values.empty()) {
    if (!allocation(a_.LREAD, sizeof(RAGGED_COLUMN))) return NEXT::stop;
    a_.level_values.resize(static_cast<std::size_t>(std::max<i8>(a_.LREAD, 0)));
    L_GET_SUPPLIED_NUMERIC_LEVELS(eh_, a_.json, a_.description, a_.NFLD, a_.FLLCODE, a_.FLLKEY, a_.level_values);
  }
  if (a_.from_file && a_.binary_kind == 0) return text_record();
  if (a_.from_file) return binary_record();
  return matrix_record();
}

NEXT READING_LOOP::text_record() {
  GTLINE_DATA& gd = a_.gd;
  // The previous record left part of its line unread. The rest of that line and the carried text
  // must go, or this record would start in the middle of the old line.
  if (gd.more_pending) {
    UNIT_SKIP_LINE(a_.unit);
    gd.more_pending = false;
    gd.carry.clear();
  }
  if (level_index_.empty()) {
    if (!allocation(a_.LREAD, sizeof(RAGGED_COLUMN))) return NEXT::stop;
    level_index_.resize(static_cast<std::size_t>(std::max<i8>(a_.LREAD, std::max<i8>(a_.FLLKEY.columns(), 1))));
  }
  // The level tables can outnumber the first sizing, so the index is widened to have an entry for
  // each of them.
  if (level_index_.size() < a_.level_values.size()) level_index_.resize(a_.level_values.size());
  i8 counter = 0, further = 0, locator = 0, filter_result = a_.select_value;
  bool extra = false;
  RDDATA_ARGS r{.gd = gd, .unit = a_.unit, .values = fields(a_.LREAD), .n = a_.LREAD, .field_counter = counter,
                .csv = a_.csv, .dsv = dsv_, .hash_is_ordinary = a_.hash_is_ordinary,
                .pedigree_count = a_.pedigree_count, .pedigree_mode = a_.pedigree_mode,
                .upper_case = a_.upper_case, .pedigree_codes = a_.pedigree_codes,
                .pedigree_lookup = a_.pedigree_lookup, .not_found = not_found_, .date_errors = date_errors_,
                .continuation_lines = further, .columns = a_.columns, .filter_field = a_.filter_column,
                .filter_result = filter_result, .filter_mode = a_.exclude_value,
                .filter_length = a_.filter_text_length, .filter_text = a_.filter_text,
                .level_index = level_index_, .record_number = a_.records_read + 1,
                .level_values = a_.level_values, .NFCTRLL = a_.NFCTRLL, .FCTRLL = a_.FCTRLL, .FLLKEY = a_.FLLKEY,
                .stored_columns = a_.NFLD, .skip_counts = a_.skip_counts, .short_records = short_records_,
                .FLLCODE = a_.FLLCODE, .label_length = a_.label_length, .file_name = a_.file_name,
                .error_locator = locator, .extra_fields = &extra};
  RDDATA(eh_, r);
  // With a text filter the reader has already judged the record. Its result replaces select_value,
  // and keep_record then drops the record unless that value is RDDATA_FILTER_HOLDS.
  if (a_.filter_text_length > 0) a_.select_value = filter_result;
  if (eh_.terminate) return NEXT::stop;
  if (further > 0) {
    ++multi_line_;
    // The current record is not yet in records_read, so the second test silences files in which
    // every record spans several lines: at record 5 the count would be 5 against 4 records read.
    // If record 5 is the first such record, 1 < 4 holds and the warning is given.
    if (multi_line_ <= MAX_WARNED_MULTI_LINE && multi_line_ < a_.records_read) {
      EHT_ADD_MESSAGE(eh_, {.message = "record " + INTEGER_I8B_TO_STRING(a_.records_read + 1) + " was read from " +
                                       INTEGER_I8B_TO_STRING(further + 1) + " data lines",
                            .etype = ETYPE_WARNING});
    }
  }
  if (extra) {
    ++extra_field_records_;
    if (extra_field_records_ <= MAX_WARNED_MULTI_LINE) {
      EHT_ADD_MESSAGE(eh_, {.message = "record " + INTEGER_I8B_TO_STRING(a_.records_read + 1) + " holds more than the " +
                                       INTEGER_I8B_TO_STRING(a_.LREAD) +
                                       " fields read from its line: the fields after them are ignored",
                            .etype = ETYPE_WARNING});
    }
  }
  // The reader's field count serves as status: 0 means that nothing was read and the data have
  // ended. It is set to 1 below once the record has been accepted.
  status_ = counter;
  if (status_ == 0) return NEXT::data_ended;
  // A record cut short by the end of the input: the fields not read are missing.
  if (locator == 0 && counter < a_.LREAD) {
    for (i8 k = counter + 1; k <= a_.LREAD; ++k) buffer_[static_cast<std::size_t>(k)] = MISSING_VALUE;
  }
  if (locator != 0) {
    const i8 verdict = report(locator);
    if (eh_.terminate) return NEXT::stop;
    if (verdict == READING_DROP_RECORD) return NEXT::read;
    if (verdict == READING_STOP) return NEXT::data_ended;
  }
  L_APPLY_SUPPLIED_NUMERIC_LEVELS(eh_, fields(a_.LREAD), a_.LREAD, a_.adjustments);
  if (eh_.terminate) return NEXT::stop;
  // These copies hold the LREAD fields as read, after the supplied levels are applied but before
  // transformation and selection. Records that keep_record drops later are therefore in the copy
  // too.
  if (a_.copy_mode == COPY_TEXT_RECORDS_SP || a_.copy_mode == COPY_TEXT_RECORDS_DP) {
    copy(a_.LREAD, a_.copy_mode == COPY_TEXT_RECORDS_SP);
  }
  status_ = 1;
  return NEXT::after_read;
}

NEXT READING_LOOP::binary_record() {
  i8 s = 0;
  // A positive kind means single precision values, which go through single_ and are widened into
  // the buffer. Otherwise the record is read directly into buffer_ from element 1.
  if (a_.binary_kind > 0) {
    if (single_.empty()) {
      if (!allocation(a_.LREAD, sizeof(float))) return NEXT::stop;
      single_.resize(static_cast<std::size_t>(a_.LREAD));
    }
    s = UNIT_READ_RECORD(a_.unit, single_.data(), single_.size() * sizeof(float));
    if (s == IOSTAT_OK) {
      for (i8 k = 1; k <= a_.LREAD; ++k) buffer_[static_cast<std::size_t>(k)] = single_[static_cast<std::size_t>(k - 1)];
    }
  } else {
    s = UNIT_READ_RECORD(a_.unit, buffer_.data() + 1, static_cast<std::size_t>(a_.LREAD) * sizeof(wp));
  }
  if (s == IOSTAT_END) return NEXT::data_ended;
  if (s != IOSTAT_OK) {
    EHT_ADD_MESSAGE(eh_, {.message = "error reading from " + fixed_length(UNIT_FILE_NAME(a_.unit).value_or(""), 100),
                          .etype = ETYPE_ERROR,
                          .terminate = true});
    return NEXT::stop;
  }
  // A value that is not a finite number (NaN or an infinity) is missing.
  for (i8 k = 1; k <= a_.LREAD; ++k) {
    wp& x = buffer_[static_cast<std::size_t>(k)];
    if (!std::isfinite(x)) x = MISSING_VALUE;
  }
  return code_numeric_factors();
}

NEXT READING_LOOP::matrix_record() {
  if (a_.datasets == nullptr || a_.datasets->UDST_NUMBER_OF_DATASETS() < 1) return NEXT::data_ended;
  const USER_DATASET& d = a_.datasets->dataset(1);
  const i8 order = d.info.storage_order;
  if (order != so_column_major && order != so_row_major) {
    EHT_ADD_MESSAGE(eh_, {.message = "unknown storage order for pdata: order = " + INTEGER_I8B_TO_STRING(order),
                          .etype = ETYPE_INTERNAL});
    return NEXT::stop;
  }
  const i8 r = matrix_rows_ + 1;
  if (matrix_rows_ >= d.info.number_of_observations || !d.has_data()) {
    matrix_rows_ = r;
    return NEXT::data_ended;
  }
  // With adjustments set, field k comes from the column named by entry k rather than from column
  // k. If entry 2 names variable 5, field 2 is read from column 5. A column number outside the
  // matrix gives a missing value.
  const bool mapped = a_.adjustments.is_set && a_.adjustments.entries.allocated();
  for (i8 k = 1; k <= a_.LREAD; ++k) {
    i8 c = k;
    if (mapped && k <= a_.adjustments.entries.ubound()) c = a_.adjustments.entries(k).variable_number;
    buffer_[static_cast<std::size_t>(k)] = c >= 1 && c <= d.info.number_of_variables ? d.value(r, c) : MISSING_VALUE;
  }
  L_APPLY_SUPPLIED_NUMERIC_LEVELS(eh_, fields(a_.LREAD), a_.LREAD, a_.adjustments);
  if (eh_.terminate) return NEXT::stop;
  const NEXT next = code_numeric_factors();
  if (next == NEXT::after_read) matrix_rows_ = r;
  return next;
}

// The level of value v in integer table t, appended when new; the newest
// level holding v when it is listed twice.
i8 READING_LOOP::integer_level(i8 t, i8 v) {
  const auto ti = static_cast<std::size_t>(t - 1);
  if (level_of_.size() < a_.level_values.size()) {
    level_of_.resize(a_.level_values.size());
    level_of_count_.resize(a_.level_values.size(), 0);
  }
  // Suppose the table lists 4, 7, 4. The map then holds 4 at level 3 and 7 at level 2, since later
  // positions overwrite earlier ones. Asking for 7 returns 2, and asking for 9 appends it as level
  // 4 and raises FLLKEY(2, t) from 3 to 4.
  RAGGED_COLUMN& column = a_.level_values[ti];
  auto& map = level_of_[ti];
  const i8 n = a_.FLLKEY(2, t);
  // The map covers positions 1 ... n; levels added by others are taken in.
  if (level_of_count_[ti] > n) {
    map.clear();
    level_of_count_[ti] = 0;
  }
  for (i8 p = level_of_count_[ti] + 1; p <= n; ++p) map[column.values(p)] = p;
  level_of_count_[ti] = n;
  const auto found = map.find(v);
  if (found != map.end()) return found->second;
  i8 position = n;
  RCT_SET_VALUE(column, eh_, v, position, true);
  // The 0 is no level; the caller tests eh_.terminate before using the result. The count and the
  // map are raised only after this test, so they do not run ahead of the table.
  if (eh_.terminate) return 0;
  a_.FLLKEY(2, t) = n + 1;
  map[v] = n + 1;
  level_of_count_[ti] = n + 1;
  return n + 1;
}

// Replaces factor values in the buffer by level numbers, field by field. FLLCODE(k) decides: 0 or
// below -1 leaves the value alone, -1 looks up a pedigree row, and a positive number names the
// level table. Fields beyond the end of FLLCODE count as 0.
NEXT READING_LOOP::code_numeric_factors() {
  if (!a_.code_numeric_factors) {
    status_ = 1;
    return NEXT::after_read;
  }
  for (i8 k = 1; k <= a_.NFLD; ++k) {
    const i8 c = a_.FLLCODE.allocated() && k <= a_.FLLCODE.ubound() ? a_.FLLCODE(k) : 0;
    wp& x = buffer_[static_cast<std::size_t>(k)];
    if (c == 0 || c < -1) continue;
    if (c == -1) {
      if (x == MISSING_VALUE) continue;
      const i8 row = PDCODE(eh_, x, a_.pedigree_lookup, a_.pedigree_mode, a_.pedigree_count, a_.pedigree_codes,
                            a_.pedigree_not_found, not_found_);
      if (a_.pedigree_not_found || not_found_ > 0) {
        EHT_ADD_MESSAGE(eh_, {.message = "invalid pedigree identifier " + REAL_WP_TO_STRING(x, std::nullopt, true) +
                                         " in data field " + INTEGER_I8B_TO_STRING(k) + ", data record " +
                                         INTEGER_I8B_TO_STRING(a_.records_read + 1),
                              .etype = ETYPE_ERROR,
                              .terminate = true});
        return NEXT::stop;
      }
      x = static_cast<wp>(row);
      continue;
    }
    if (a_.FLLKEY(5, c) == 2) {
      // This must come before the range test, so that a missing value is neither rejected as an
      // invalid level nor added to the table.
      if (x == MISSING_VALUE) continue;  // a missing value stays missing
      // The level values of an integer factor are 32-bit integers.
      if (!(x > -2147483649.0 && x < 2147483648.0)) {
        const std::string name = k <= static_cast<i8>(a_.field_names.size())
                                     ? trim(a_.field_names[static_cast<std::size_t>(k - 1)])
                                     : INTEGER_I8B_TO_STRING(k);
        EHT_ADD_MESSAGE(eh_, {.message = "invalid level " + REAL_WP_TO_STRING(x, std::nullopt, true) + " of factor " +
                                         name + " in data field " + INTEGER_I8B_TO_STRING(k) + ", data record " +
                                         INTEGER_I8B_TO_STRING(a_.records_read + 1) +
                                         ": the levels of an integer factor are whole numbers of at most 10 digits",
                              .etype = ETYPE_ERROR,
                              .terminate = true});
        return NEXT::stop;
      }
      const i8 level = integer_level(c, static_cast<i8>(static_cast<i4>(x)));
      if (eh_.terminate) return NEXT::stop;
      x = static_cast<wp>(level);
      continue;
    }
    // The field number is packed into a negative code: field 3 gives -(500 * 3 + 1) = -1501. If
    // the verdict is neither stop nor drop, the loop goes on to the next field.
    const i8 verdict = report(-(500 * k + 1));
    if (eh_.terminate) return NEXT::stop;
    if (verdict == READING_STOP) return NEXT::data_ended;
    if (verdict == READING_DROP_RECORD) return NEXT::read;
  }
  status_ = 1;
  return NEXT::after_read;
}

NEXT READING_LOOP::after_read() {
  // Fillers are counted here too, and this is what brings the filler phase to its end. The record
  // numbers in earlier messages use records_read + 1 because they are written before this step.
  ++a_.records_read;
  // Fillers are not transformed, as grid_records is above 0 for them. The whole buffer is passed,
  // not just NFLD fields, because a transformation may have its target beyond the stored columns.
  if (a_.grid_records <= 0 && a_.transformations.NTRAN > 0) {
    AIDTRN(eh_, fields(static_cast<i8>(buffer_.size()) - 1), a_.records_read, status_, power_missing_,
           a_.transformations, a_.declared_levels, a_.random);
    if (eh_.terminate) return NEXT::stop;
  }
  if (a_.grid_records == 0) {
    i8 supplied = 0;
    FILLGRID(eh_, a_.grid_keys, a_.records_read, FILLGRID_RECORD_READ, a_.NFLD, fields(a_.NFLD), a_.declared_levels,
             a_.grid_records, a_.grid_fields, supplied);
    // A nonzero answer for a record that was read takes the grid out of use: with -1, neither this
    // call nor the one in data_ended is made again.
    if (supplied != 0) a_.grid_records = -1;
  }
  // This copy is taken after the transformations but before keep_record, so it also holds records
  // that the selection leaves out.
  if (a_.copy_mode == COPY_TRANSFORMED || a_.copy_mode == COPY_TRANSFORMED_DP) copy(a_.NFLD, false);
  if (status_ < 0) {
    EHT_ADD_MESSAGE(eh_, {.message = "issue reading the data file", .etype = ETYPE_ERROR, .terminate = true, .id = 1});
    return NEXT::stop;
  }
  if (status_ == 0 || !keep_record()) return NEXT::read;
  if (eh_.terminate) return NEXT::stop;
  return store_record();
}

bool READING_LOOP::keep_record() {
  // A column number of 0 or beyond the buffer reads as missing, so the tests below need no bounds
  // checks of their own.
  auto value = [&](i8 k) { return k >= 1 && k < static_cast<i8>(buffer_.size()) ? buffer_[static_cast<std::size_t>(k)] : MISSING_VALUE; };
  if (a_.filter_column > 0 && a_.select_value != RDDATA_FILTER_HOLDS) {
    if (a_.filter_text_length > 0) return false;
    const wp x = value(a_.filter_column);
    // (A value beyond the 32-bit range keeps its own whole part, so that it
    // matches no level rather than a wrapped one.)
    if (x != MISSING_VALUE) {
      // The code is the whole part, so 2.9 counts as 2. Values beyond the 32-bit range all get
      // 9.0e18 with their own sign, which fits an i8 and cannot equal a 32-bit level.
      group_code_ = x > -2147483649.0 && x < 2147483648.0 ? static_cast<i8>(static_cast<i4>(x))
                                                           : static_cast<i8>(std::copysign(9.0e18, x));
    }
    // exclude_value takes precedence over select_value. An exclude value of 3 drops codes 0 and 3;
    // without one, a select value of 0 drops missing values and code 0, and a select value of 3
    // keeps only code 3. Other negative select values drop nothing.
    if (a_.exclude_value != 0) {
      if (group_code_ == 0 || group_code_ == a_.exclude_value) return false;
    } else if (a_.select_value == 0) {
      if (x == MISSING_VALUE || group_code_ == 0) return false;
    } else if (a_.select_value > 0 && group_code_ != a_.select_value) {
      return false;
    }
  }
  // The missing response is counted whether or not the record is kept. Action 0 drops the record,
  // -1 keeps it if one of traits 2 ... traits has a value, and other actions keep it.
  if (value(a_.response_column) == MISSING_VALUE) {
    ++missing_responses_;
    if (a_.missing_action == 0) return false;
    if (a_.missing_action == -1) {
      bool present = false;
      for (i8 j = 2; j <= a_.traits && j <= static_cast<i8>(a_.trait_columns.size()); ++j) {
        present = present || value(a_.trait_columns[static_cast<std::size_t>(j - 1)]) != MISSING_VALUE;
      }
      if (!(a_.traits >= 2 && present)) {
        ++a_.all_traits_missing;
        return false;
      }
    }
  }
  if (!accumulate_statistics()) return false;
  if (a_.checked_column > 0) {
    a_.checked_value = value(a_.checked_column);
    // This test follows the statistics, so a record dropped here has already been counted in them.
    if (a_.missing_action == 0 && a_.checked_value == 0.0) return false;
  }
  return true;
}

// Per field, rows 1 to 4 hold the minimum, sum, maximum and sum of squares of the nonzero values,
// and rows 5 and 6 the minimum and maximum with zeros included. The values 0, 2, 5 and missing
// give 2, 7, 5, 29, 0 and 5, with one zero and one missing counted.
bool READING_LOOP::accumulate_statistics() {
  const i8 n = a_.NFLD;
  if (!a_.statistics.allocated()) {
    REALLOCATE_INTEGER_I8B_1D(eh_, a_.zero_counts, {.new_size = n, .fill = 0});
    if (eh_.terminate) return false;
    REALLOCATE_INTEGER_I8B_1D(eh_, a_.missing_counts, {.new_size = n, .fill = 0});
    if (eh_.terminate) return false;
    REALLOCATE_REAL_WP_2D(eh_, a_.statistics, {.new_rows = 6, .new_columns = n, .fill = 0.0});
    if (eh_.terminate) return false;
    for (i8 k = 1; k <= n; ++k) {
      const wp x = buffer_[static_cast<std::size_t>(k)];
      // The starting extremes lie at or beyond the first value, so the first comparison replaces
      // them. A field that is zero in every record counted here keeps rows 1 and 3 at 1e24 and
      // -1e24.
      a_.statistics(1, k) = a_.statistics(5, k) = std::max(1e24, x);
      a_.statistics(3, k) = a_.statistics(6, k) = std::min(-1e24, x);
    }
  }
  for (i8 k = 1; k <= n; ++k) {
    const wp x = buffer_[static_cast<std::size_t>(k)];
    if (x == MISSING_VALUE) {
      ++a_.missing_counts(k);
      continue;
    }
    a_.statistics(5, k) = std::min(a_.statistics(5, k), x);
    a_.statistics(6, k) = std::max(a_.statistics(6, k), x);
    if (x == 0.0) {
      ++a_.zero_counts(k);
      continue;
    }
    a_.statistics(1, k) = std::min(a_.statistics(1, k), x);
    a_.statistics(2, k) += x;
    a_.statistics(3, k) = std::max(a_.statistics(3, k), x);
    a_.statistics(4, k) += x * x;
  }
  return true;
}

NEXT READING_LOOP::store_record() {
  ++a_.records_stored;
  DST_WRITE_ROW(a_.store, eh_, fields(a_.NFLD), a_.records_stored, a_.NFLD);
  if (eh_.terminate) return NEXT::stop;
  ++a_.records_retained;
  if (a_.listing_unit != 0) {
    WRITE_LONG_LABEL_RECORD(eh_, {.unit = a_.listing_unit, .first = a_.listing_first, .last = a_.listing_last,
                                  .record = fields(a_.NFLD), .identifier_kind = a_.pedigree_mode,
                                  .identifier_count = a_.pedigree_count, .identifier_table = a_.pedigree_codes.span(),
                                  .level_values = a_.level_values, .FCTRLL = a_.FCTRLL, .FLLKEY = a_.FLLKEY,
                                  .FLLCODE = a_.FLLCODE});
    if (eh_.terminate) return NEXT::stop;
  }
  if (a_.grid_records <= 0) return NEXT::read;
  // With grid_records at 12 and 9 records read, data_ended brings in filler 10 and this line
  // fillers 11 and 12. After that 12 > 12 fails and control returns to data_ended to close.
  if (a_.grid_records > a_.records_read && next_filler()) return NEXT::after_read;
  return NEXT::data_ended;
}

NEXT READING_LOOP::data_ended() {
  // Reached at the end of the input while the grid is still open. The buffer is cleared to missing
  // so that nothing of the last record shows in the first filler. If one is supplied, the loop
  // goes on, and the summary waits for the next visit.
  if (a_.grid_records == 0) {
    status_ = 1;
    for (i8 k = 1; k <= a_.NFLD; ++k) buffer_[static_cast<std::size_t>(k)] = MISSING_VALUE;
    i8 supplied = 0;
    FILLGRID(eh_, a_.grid_keys, a_.records_read, FILLGRID_DATA_ENDED, a_.NFLD, fields(a_.NFLD), a_.declared_levels,
             a_.grid_records, a_.grid_fields, supplied);
    if (supplied != 0 && !eh_.terminate) return NEXT::after_read;
  }
  if (identifier_errors_ > 0) {
    EHT_ADD_MESSAGE(eh_, {.message = "issue reading the data file", .etype = ETYPE_ERROR, .terminate = true, .id = 2});
    return NEXT::stop;
  }
  // Only the first nine cases were warned about singly, so the total is given when there were
  // more.
  if (extra_field_records_ > MAX_WARNED_MULTI_LINE) {
    EHT_ADD_MESSAGE(eh_, {.message = INTEGER_I8B_TO_STRING(extra_field_records_) +
                                     " records in all held fields beyond those read",
                          .etype = ETYPE_WARNING});
  }
  L_DATA_READING_SUMMARY(eh_, {.records_stored = a_.records_stored, .records_read = a_.records_read,
                               .lines_read_now = a_.gd.lines_read, .lines_read_at_start = lines_at_entry_,
                               .multi_line_records = multi_line_, .max_line_length = 4096,
                               .short_records = short_records_, .binary_kind = a_.binary_kind,
                               .transformations = a_.transformations.NTRAN,
                               .alphanumeric_fields = a_.alphanumeric_fields, .missing_responses = missing_responses_,
                               .all_traits_missing = a_.all_traits_missing,
                               .filter_text_length = a_.filter_text_length, .missing_action = a_.missing_action,
                               .field_names = a_.field_names, .FLLKEY = a_.FLLKEY, .FLLCODE = a_.FLLCODE,
                               .filter_text = a_.filter_text, .power_missing = power_missing_, .csv = a_.csv,
                               .filter_column = a_.filter_column, .exclude_value = a_.exclude_value,
                               .stop_on_missing = a_.stop_on_missing, .records_retained = a_.records_retained,
                               .select_value = a_.select_value});
  return NEXT::stop;
}

void READING_LOOP::run() {
  a_.records_read = a_.records_stored = a_.records_retained = 0;
  a_.checked_value = 1.0;
  lines_at_entry_ = a_.gd.lines_read;
  // accumulate_statistics sets up its arrays when it finds them unallocated, so releasing them
  // makes this pass start from fresh values.
  a_.statistics.release();
  a_.zero_counts.release();
  a_.missing_counts.release();
  i8 nmax = std::max(a_.LREAD, a_.NFLD);
  const TRANSFORMATION_LIST& tl = a_.transformations;
  for (i8 d = 1; d <= tl.NTRAN; ++d) {
    const i8 t = tl.target(d);
    // The buffer must reach the highest field that a transformation writes. Target 25 needs 26
    // elements under DO_CODE, from 25 + 25 / 10 - 1 with integer division, and 25 under another
    // code.
    nmax = std::max(nmax, tl.code(d) == DO_CODE ? t + t / 10 - 1 : t);
  }
  if (allocation(nmax + 1, sizeof(wp))) {
    buffer_.assign(static_cast<std::size_t>(nmax + 1), MISSING_VALUE);
    buffer_[0] = 1.0;
    NEXT next = NEXT::read;
    while (next != NEXT::stop) {
      switch (next) {
        case NEXT::read:
          next = next_record();
          break;
        case NEXT::after_read:
          next = after_read();
          break;
        case NEXT::data_ended:
          next = data_ended();
          break;
        case NEXT::stop:
          break;
      }
    }
  }
  // Tested after the loop, so text still pending is reported however the loop ended, even if the
  // buffer was refused.
  if (a_.gd.split_pending) {
    EHT_ADD_MESSAGE(eh_, {.message = "problem parsing \"//" + trim(a_.gd.split_text) +
                                     "\", move this text onto a seperate line",
                          .etype = ETYPE_ERROR,
                          .terminate = true});
  }
  DST_SHRINK(a_.store, eh_);
}

}  // namespace

void L_140_160_170_180_LP(ERROR_HANDLER& eh, READING_LOOP_ARGS& a) {
  MIV_ROUTINE(eh, "L_140_160_170_180_LP");
  READING_LOOP(eh, a).run();
}

}  // namespace miv
