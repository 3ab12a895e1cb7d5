/*
 * Keeps the host's matrices, by address only, together with their descriptions, and answers
 * look-ups by name with scalars, vectors or blocks copied out of them. UDST_ADD reads the
 * description, checks the matrix against it, attaches it and only then enters the names in index_.
 * The getters go through find_for_reading and UDST_FIND_VAR, which consult index_ alone, so a
 * dataset without data cannot be reached by name. That link between index_ and attached data is
 * what lets the getters read without further checks, and a change to either side must keep it.
 */
#include "store/user_dataset_store_type.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "core/base/alloc_point.hpp"
#include "core/base/ftext.hpp"
#include "core/debug/debug_utilities.hpp"
#include "core/debug/pp_format.hpp"
#include "core/text/edit_format.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {

namespace {

std::string i0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

// Rounds half away from zero into the 4-byte range; false for NaN and for
// results outside it.
bool round_to_i4(wp x, i8& out) {
  if (std::isnan(x)) return false;
  const wp r = std::round(x);
  // The range is tested after rounding and before the cast, because converting a floating-point
  // value that does not fit an integer type is undefined. Infinities fail this test as well. 2.5
  // gives 3 and -2.5 gives -3; on failure out is left untouched.
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return false;
  out = static_cast<i8>(static_cast<i4>(r));
  return true;
}

void report_not_integer(ERROR_HANDLER& eh, std::string_view name, i8 observation) {
  EHT_ADD_MESSAGE(eh, {.message = "the value of observation " + i0(observation) + " of the variable " +
                                  std::string(name) + " is not an integer in the range -2147483648 to 2147483647",
                       .ecode = ehc_invalid_input});
}

}  // namespace

// ---------------------------------------------------------------------------
// One dataset

void UDT_RESET(USER_DATASET& d) noexcept {
  UDIT_RESET(d.info);
  d.data = nullptr;
  d.rows = 0;
  d.cols = 0;
}

void UDT_DUMP(const USER_DATASET& d, std::string_view title, const UDST_DUMP_ARGS& args) {
  const i4 unit = args.unit.value_or(PP_DEFAULT_UNIT);
  pp_write(unit, pp_section_marker_text(title, {.dots = true}));
  UDIT_DUMP(d.info, unit);
  if (!d.has_data()) {
    pp_write(unit, pp_label_text("DAT") + " <not associated>\n");
  } else {
    const i8 nobs = d.info.number_of_observations;
    // col_limit can only lower the number of columns; a limit above the described count is cut
    // back, so value is not called for a variable that does not exist.
    const i8 nvar = std::min(d.info.number_of_variables, args.col_limit.value_or(d.info.number_of_variables));
    const i8 limit = args.row_limit.value_or(10);
    // The observation's number, then its values ten to a line.
    std::string fmt;
    INTEGER_FORMAT(fmt, 10, "E11.4", "I8");
    const EDIT_FORMAT format(fmt);
    std::vector<FORMAT_VALUE> values;
    std::string text;
    const auto observation = [&](i8 o) {
      values.clear();
      values.emplace_back(o);
      for (i8 w = 1; w <= nvar; ++w) values.emplace_back(d.value(o, w));
      text += pp_format_lines(format, values);
    };
    if (limit >= 1) {
      if (nobs <= limit) {
        for (i8 o = 1; o <= nobs; ++o) observation(o);
      } else {
        // With limit 5 and 20 observations half is 2, so 1, 2, 19 and 20 are shown. With limit 1
        // half is 0 and only the truncation line appears.
        const i8 half = limit / 2;
        for (i8 o = 1; o <= half; ++o) observation(o);
        text += " ... <truncated> ...\n";
        for (i8 o = nobs - half + 1; o <= nobs; ++o) observation(o);
      }
    }
    pp_write(unit, text);
  }
  pp_write(unit, pp_section_marker_text(title, {.dots = true, .closing = true}));
}

// ---------------------------------------------------------------------------
// The store

void USER_DATASET_STORE::UDST_RESET() noexcept {
  for (auto& d : datasets_) {
    if (d) UDT_RESET(*d);
  }
  // Swapping with an empty temporary gives back the list's memory too, which clear would keep as
  // capacity.
  std::vector<std::unique_ptr<USER_DATASET>>().swap(datasets_);
  index_.clear();
}

// Expects dataset i to be attached already and to be the newest one: entries are filled in the
// order of the calls, so rising positions are what make dataset1 the earliest match.
void USER_DATASET_STORE::index_dataset(i8 i) {
  const USER_DATASET& d = dataset(i);
  const auto add = [&](std::string_view name, i8 v) {
    const std::string_view key = trim_view(name);
    if (key.empty()) return;
    // The look-up works on the view itself through the transparent hash; a std::string is built
    // only for a name not yet in the map.
    auto it = index_.find(key);
    if (it == index_.end()) it = index_.emplace(std::string(key), NAME_MATCHES{}).first;
    NAME_MATCHES& m = it->second;
    if (m.dataset1 == 0) {
      m.dataset1 = i;
      // A second match counts only when it comes from another dataset. If dataset 1 has a variable
      // "yield" at 2 and is itself named "yield", the entry stays (1, 2). If dataset 2 is then
      // named "yield", it is recorded as (2, 1), and matches in later datasets are dropped.
      m.variable1 = v;
    } else if (m.dataset1 != i && m.dataset2 == 0) {
      m.dataset2 = i;
      m.variable2 = v;
    }
  };
  const i8 n = std::min(d.info.variables.SAT_SIZE(), d.info.number_of_variables);
  for (i8 k = 1; k <= n; ++k) add(d.info.variables.text(k), k);
  add(d.info.name, 1);  // only when no variable bears the dataset's name
}

void USER_DATASET_STORE::UDST_ADD(ERROR_HANDLER& eh, std::string_view description, const wp* data, i8 rows,
                                  i8 cols, i8* index) {
  MIV_ROUTINE(eh, "UDST_ADD");
  // Taken before anything is appended, so n + 1 is the position of the new dataset throughout, in
  // the index, in the clean-up and in *index.
  const i8 n = UDST_NUMBER_OF_DATASETS();
  // The lambda lets each refusal return early while the assignment to *index at the end still
  // takes place.
  [&] {
    // Room for one more dataset; the list grows geometrically.
    if (datasets_.size() == datasets_.capacity()) {
      // Starts at 4 places and doubles from there: 4, 8, 16. Reserving here means that the
      // push_back below needs no memory and cannot fail.
      const std::size_t want = std::max<std::size_t>(4, 2 * datasets_.size());
      bool ok = allocation_permitted(want * sizeof(std::unique_ptr<USER_DATASET>));
      if (ok) {
        try {
          datasets_.reserve(want);
        } catch (const std::bad_alloc&) {
          ok = false;
        }
      }
      if (!ok) {
        EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n + 1});
        return;
      }
    }
    std::unique_ptr<USER_DATASET> rec;
    if (allocation_permitted(sizeof(USER_DATASET))) {
      try {
        rec = std::make_unique<USER_DATASET>();
      } catch (const std::bad_alloc&) {
      }
    }
    // Covers both a refused permission and a caught bad_alloc. Nothing has been appended yet, so
    // the store still holds the same datasets.
    if (!rec) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail});
      return;
    }
    datasets_.push_back(std::move(rec));
    USER_DATASET& d = *datasets_.back();

    // The description is read straight into the stored record, so whatever was read before an
    // error stays visible in UDST_DUMP.
    UDIT_FROM_JSTR(d.info, eh, description);
    if (eh.terminate || !d.info.is_defined) return;

    // What the host handed over, before anything reads it.
    if (data == nullptr) {
      EHT_ADD_MESSAGE(eh, {.message = "no data supplied, the address of the matrix is null",
                           .ecode = ehc_invalid_input});
      return;
    }
    if (rows < 1 || cols < 1) {
      EHT_ADD_MESSAGE(eh, {.message = "invalid size of the supplied data (" + i0(rows) + " x " + i0(cols) +
                                      "), the numbers of rows and columns must be >= 1",
                           .ecode = ehc_invalid_input});
      return;
    }
    // Dividing avoids the overflow that rows * cols could cause in the test itself; cols is at
    // least 1 by now. For cols = 2 the largest accepted rows is 4611686018427387903. The 2D getter
    // relies on this bound for its own product.
    if (rows > std::numeric_limits<i8>::max() / cols) {
      EHT_ADD_MESSAGE(eh, {.message = "invalid size of the supplied data (" + i0(rows) + " x " + i0(cols) +
                                      "), it holds more elements than can be counted",
                           .ecode = ehc_invalid_input});
      return;
    }
    // For 120 observations of 2 variables a column-major matrix must be at least 120 x 2, a
    // row-major one at least 2 x 120. A larger matrix is accepted and its surplus rows and columns
    // are never read.
    const bool by_column = d.info.storage_order == so_column_major;
    const i8 need_rows = by_column ? d.info.number_of_observations : d.info.number_of_variables;
    const i8 need_cols = by_column ? d.info.number_of_variables : d.info.number_of_observations;
    if (rows < need_rows || cols < need_cols) {
      EHT_ADD_MESSAGE(eh, {.message = "supplied data is too small, it is (" + i0(rows) + " x " + i0(cols) +
                                      "), was expecting at least (" + i0(need_rows) + " x " + i0(need_cols) + ")",
                           .ecode = ehc_too_small});
      return;
    }
    // rows is kept as the host declared it, not as needed, because it is the distance between two
    // columns in the buffer.
    d.data = data;
    d.rows = rows;
    d.cols = cols;
    try {
      index_dataset(n + 1);
    } catch (const std::bad_alloc&) {
      // Take the dataset's names out again: a name either points at it or not at all.
      for (auto it = index_.begin(); it != index_.end();) {
        NAME_MATCHES& m = it->second;
        if (m.dataset2 == n + 1) m.dataset2 = m.variable2 = 0;
        if (m.dataset1 == n + 1) {
          it = index_.erase(it);
        } else {
          ++it;
        }
      }
      // Detached again, so has_data is false for a dataset that no name leads to.
      d.data = nullptr;
      d.rows = d.cols = 0;
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail});
    }
  }();
  if (index != nullptr) *index = n + 1;
}

void USER_DATASET_STORE::UDST_FIND_VAR(ERROR_HANDLER& eh, std::string_view name, i8& dataset, i8& variable,
                                       std::optional<bool> must_exist, bool* found,
                                       std::optional<bool> check_unique) const {
  MIV_ROUTINE(eh, "UDST_FIND_VAR");
  dataset = 0;
  variable = 0;
  const std::string_view key = trim_view(name);
  // A blank name skips the map and is treated like an unknown one.
  const auto it = key.empty() ? index_.end() : index_.find(key);
  const bool matched = it != index_.end();
  if (matched) {
    const NAME_MATCHES& m = it->second;
    dataset = m.dataset1;
    variable = m.variable1;
    // The second match may be a variable or a dataset's own name. This is a warning only: the
    // outputs already hold the first match and stay valid.
    if (check_unique.value_or(true) && m.dataset2 != 0) {
      const std::string first = trim(this->dataset(m.dataset1).info.name);
      const std::string second = trim(this->dataset(m.dataset2).info.name);
      EHT_ADD_MESSAGE(eh, {.message = "the variable " + std::string(name) + " is not unique", .etype = ETYPE_WARNING});
      EHT_ADD_MESSAGE(eh, {.message = "it appears in datasets " + first + " and " + second,
                           .etype = ETYPE_CONTINUATION});
      EHT_ADD_MESSAGE(eh, {.message = "the variable from " + first + " will be used", .etype = ETYPE_CONTINUATION});
    }
  } else if (must_exist.value_or(true)) {
    EHT_ADD_MESSAGE(eh, {.message = "the variable " + std::string(name) + " is unknown",
                         .etype = ETYPE_ERROR,
                         .terminate = true});
  }
  // Set on every path, also after the error for an unknown name, so a caller can rely on it
  // without presetting it.
  if (found != nullptr) *found = matched;
}

// check_unique is not passed on, so each read of an ambiguous name repeats the warning. The
// pointer refers to a record held by unique_ptr: it survives growth of the list but not
// UDST_RESET.
const USER_DATASET* USER_DATASET_STORE::find_for_reading(ERROR_HANDLER& eh, std::string_view name, i8& variable,
                                                         bool* found, std::optional<bool> must_exist) const {
  i8 d = 0;
  UDST_FIND_VAR(eh, name, d, variable, must_exist, found);
  // The handler may have been terminated before this call, so found can be true while nullptr is
  // returned.
  if (d == 0 || eh.terminate) return nullptr;
  return &dataset(d);
}

void USER_DATASET_STORE::UDST_GET_VALUE_REAL(ERROR_HANDLER& eh, std::string_view name, wp& value, bool* found,
                                             std::optional<bool> must_exist) const {
  MIV_ROUTINE(eh, "UDST_GET_VALUE_REAL");
  i8 v = 0;
  // Observation 1 exists in every dataset found here, since a description with fewer than one
  // observation is refused.
  if (const USER_DATASET* d = find_for_reading(eh, name, v, found, must_exist)) value = d->value(1, v);
}

void USER_DATASET_STORE::UDST_GET_VALUE_INTEGER(ERROR_HANDLER& eh, std::string_view name, i8& value, bool* found,
                                                std::optional<bool> must_exist) const {
  MIV_ROUTINE(eh, "UDST_GET_VALUE_INTEGER");
  i8 v = 0;
  const USER_DATASET* d = find_for_reading(eh, name, v, found, must_exist);
  if (d == nullptr) return;
  // The result goes through a local variable so that the caller's value is untouched when the
  // number does not convert.
  i8 r = 0;
  if (!round_to_i4(d->value(1, v), r)) {
    report_not_integer(eh, name, 1);
    return;
  }
  value = r;
}

void USER_DATASET_STORE::UDST_GET_VALUE_REAL_1D(ERROR_HANDLER& eh, std::string_view name, std::vector<wp>& values,
                                                bool* found, std::optional<bool> must_exist) const {
  MIV_ROUTINE(eh, "UDST_GET_VALUE_REAL_1D");
  // The old contents are freed before the look-up and the new allocation, so old and new arrays do
  // not take up memory together and every early return leaves the vector empty.
  std::vector<wp>().swap(values);
  i8 v = 0;
  const USER_DATASET* d = find_for_reading(eh, name, v, found, must_exist);
  if (d == nullptr) return;
  const i8 nobs = d->info.number_of_observations;
  if (!try_allocate_elements(values, nobs)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = nobs});
    return;
  }
  if (d->info.storage_order == so_column_major) {
    // In column-major order a variable is one contiguous run. With rows = 100, 80 observations and
    // v = 3 it starts at offset 200 and 80 values are copied, the 20 surplus rows being skipped.
    std::copy_n(d->data + (v - 1) * d->rows, nobs, values.data());
  } else {
    // In row-major order neighbouring observations lie rows elements apart, so they are fetched
    // one at a time.
    for (i8 o = 1; o <= nobs; ++o) values[static_cast<std::size_t>(o - 1)] = d->value(o, v);
  }
}

void USER_DATASET_STORE::UDST_GET_VALUE_INTEGER_1D(ERROR_HANDLER& eh, std::string_view name,
                                                   std::vector<i8>& values, bool* found,
                                                   std::optional<bool> must_exist) const {
  MIV_ROUTINE(eh, "UDST_GET_VALUE_INTEGER_1D");
  std::vector<i8>().swap(values);
  i8 v = 0;
  const USER_DATASET* d = find_for_reading(eh, name, v, found, must_exist);
  if (d == nullptr) return;
  const i8 nobs = d->info.number_of_observations;
  if (!try_allocate_elements(values, nobs)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = nobs});
    return;
  }
  for (i8 o = 1; o <= nobs; ++o) {
    if (!round_to_i4(d->value(o, v), values[static_cast<std::size_t>(o - 1)])) {
      // The values converted so far are discarded, so a caller never sees a partly filled array.
      std::vector<i8>().swap(values);
      report_not_integer(eh, name, o);
      return;
    }
  }
}

void USER_DATASET_STORE::UDST_GET_VALUE_REAL_2D(ERROR_HANDLER& eh, std::string_view name, fmatrix<wp>& values,
                                                bool* found, std::optional<bool> must_exist) const {
  MIV_ROUTINE(eh, "UDST_GET_VALUE_REAL_2D");
  values.release();
  i8 v = 0;
  const USER_DATASET* d = find_for_reading(eh, name, v, found, must_exist);
  if (d == nullptr) return;
  const i8 nobs = d->info.number_of_observations;
  // From the named variable to the last, both included: v = 3 of 5 variables gives 3 columns, and
  // v = 1 gives them all.
  const i8 ncol = d->info.number_of_variables - v + 1;
  std::vector<wp> block;
  // nobs * ncol cannot overflow: it is at most the described size, which fits inside the host's
  // matrix, and UDST_ADD has bounded the element count of that.
  if (!try_allocate_elements(block, nobs * ncol)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = nobs * ncol});
    return;
  }
  wp* out = block.data();
  for (i8 k = 1; k <= ncol; ++k) {
    const i8 w = v + k - 1;
    if (d->info.storage_order == so_column_major) {
      // copy_n returns the position after the last value written, so out moves on to the next
      // column just as *out++ does in the other branch. Either way the block is packed column by
      // column, without the host's surplus rows.
      out = std::copy_n(d->data + (w - 1) * d->rows, nobs, out);
    } else {
      for (i8 o = 1; o <= nobs; ++o) *out++ = d->value(o, w);
    }
  }
  values.adopt(std::move(block), nobs, ncol, 1, 1);
}

void USER_DATASET_STORE::UDST_GET_VALUE_LOGICAL(ERROR_HANDLER& eh, std::string_view name, bool& value,
                                                bool* found, std::optional<bool> must_exist) const {
  MIV_ROUTINE(eh, "UDST_GET_VALUE_LOGICAL");
  i8 v = 0;
  // The look-up comes first, so an unknown name is reported as unknown, or passed over silently
  // when must_exist is false, and not as a missing feature.
  if (find_for_reading(eh, name, v, found, must_exist) == nullptr) return;
  value = false;
  EHT_ADD_MESSAGE(eh, {.message = "", .ecode = ehc_not_implemented});
}

void USER_DATASET_STORE::UDST_DUMP(std::string_view title, const UDST_DUMP_ARGS& args) const {
  const i4 unit = args.unit.value_or(PP_DEFAULT_UNIT);
  pp_write(unit, pp_section_marker_text(title, {.dots = true}));
  pp_write(unit, pp_label_text("Number of dataset") + " " + i0(UDST_NUMBER_OF_DATASETS()) + "\n");
  // Walks the list and not the index, so refused datasets appear too, with their matrix shown as
  // not associated. args is handed on whole, so the unit and both limits apply to each dataset.
  for (i8 i = 1; i <= UDST_NUMBER_OF_DATASETS(); ++i) UDT_DUMP(dataset(i), "Dataset " + i0(i), args);
  pp_write(unit, pp_section_marker_text(title, {.dots = true, .closing = true}));
  pp_flush_unit(unit);
}

}  // namespace miv
