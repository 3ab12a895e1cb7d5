// The user-dataset store: the named real matrices that the host hands to a
// model object, each with its description (user_dataset_info_type.hpp).
//
// The host's matrix is held by reference, never copied: the host keeps its
// buffer valid and unchanged until the store is reset or the object
// released.  A matrix is read only inside the rows and columns that the
// description asks for, which UDST_ADD checks against the size the host
// declared.
//
// Layout: element (i, j) of a dataset, both from 1, is value
// (i - 1) + (j - 1) * rows of the host's buffer.  Column-major datasets hold
// observation o of variable v at (o, v), row-major ones at (v, o).
//
// Variables are looked up by name (trailing blanks ignored, letter case
// significant) among the datasets in the order they were added: the first
// variable of that name in a dataset, else variable 1 of a dataset of that
// name.  A name found in two datasets gives the first one's variable and a
// warning.  Datasets whose description or matrix was refused stay in the
// store (they count) but hold no data, and a look-up never lands on them.
//
// Typical use:
//   i8 idx = 0;
//   store.UDST_ADD(eh, description_text, host_matrix, rows, cols, &idx);
//   if (eh.terminate) return;
//   std::vector<wp> y;
//   store.UDST_GET_VALUE_REAL_1D(eh, "yield", y, nullptr, std::nullopt);
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/user_dataset_lookup.hpp"
#include "store/user_dataset_info_type.hpp"

namespace miv {

struct USER_DATASET {
  USER_DATASET_INFO info;
  // The host's matrix, rows by cols, first index fastest; null while the
  // dataset holds no data.
  const wp* data = nullptr;
  i8 rows = 0;
  i8 cols = 0;

  bool has_data() const noexcept { return data != nullptr; }
  // Value of observation o of variable w (both from 1, within the described
  // counts), whatever the storage order.  Only for a dataset with data.
  wp value(i8 o, i8 w) const noexcept {
    return info.storage_order == so_row_major ? data[(w - 1) + (o - 1) * rows] : data[(o - 1) + (w - 1) * rows];
  }
};

// Empties one dataset: description reset, matrix detached (the host's buffer
// is not touched).
void UDT_RESET(USER_DATASET& d) noexcept;

// Options of the dumps.
struct UDST_DUMP_ARGS {
  std::optional<i4> unit;       // [6] standard output
  std::optional<i8> row_limit;  // [10] observations shown; below 1 none
  std::optional<i8> col_limit;  // [all] variables shown
};

// Diagnostic print of one dataset: its description, then one line per shown
// observation (its number and the values of the shown variables, E11.4, ten
// to a line).  With more observations than the limit, the first and the last
// limit / 2 are shown around a " ... <truncated> ..." line.
void UDT_DUMP(const USER_DATASET& d, std::string_view title, const UDST_DUMP_ARGS& args = {});

class USER_DATASET_STORE final : public USER_DATASET_LOOKUP {
 public:
  USER_DATASET_STORE() = default;
  USER_DATASET_STORE(USER_DATASET_STORE&&) noexcept = default;
  USER_DATASET_STORE& operator=(USER_DATASET_STORE&&) noexcept = default;
  USER_DATASET_STORE(const USER_DATASET_STORE&) = delete;
  USER_DATASET_STORE& operator=(const USER_DATASET_STORE&) = delete;
  ~USER_DATASET_STORE() override = default;

  // Number of datasets added (refused ones included).
  i8 UDST_NUMBER_OF_DATASETS() const noexcept { return static_cast<i8>(datasets_.size()); }

  // Dataset i, 1 ... UDST_NUMBER_OF_DATASETS().
  const USER_DATASET& dataset(i8 i) const { return *datasets_[static_cast<std::size_t>(i - 1)]; }

  // Appends a dataset: reads the description, then checks the host's matrix
  // (a null pointer, rows or cols below 1, or more elements than a 64-bit
  // count holds are refused; a matrix smaller than the description asks for
  // is "supplied data is too small, it is (r x c), was expecting at least
  // (R x C)", code ehc_too_small) and attaches it.  A refused dataset stays in
  // the store without data.  index (when given) receives the position the new
  // dataset takes, whatever the outcome.  When the new dataset cannot be
  // allocated the store is left as it was.
  void UDST_ADD(ERROR_HANDLER& eh, std::string_view description, const wp* data, i8 rows, i8 cols,
                i8* index = nullptr);

  // The dataset and the variable a name denotes (both 0 when none).
  // must_exist [true]: an unknown name is the terminating error "the variable
  // NAME is unknown".  check_unique [true]: a name found in a second dataset
  // gives the warning "the variable NAME is not unique" with two continuation
  // lines; the first dataset's variable is kept.
  void UDST_FIND_VAR(ERROR_HANDLER& eh, std::string_view name, i8& dataset, i8& variable,
                     std::optional<bool> must_exist = std::nullopt, bool* found = nullptr,
                     std::optional<bool> check_unique = std::nullopt) const;

  // The getters look the name up (must_exist as above) and read only when it
  // was found and the handler is not terminated.  When nothing is read, a
  // scalar keeps its value and an array is left empty.  Integers are the
  // values rounded to the nearest integer, halves away from zero, which must
  // lie in the 4-byte range: any other value (NaN included) is a terminating
  // error and nothing is returned.

  // Observation 1 of the variable.
  void UDST_GET_VALUE_REAL(ERROR_HANDLER& eh, std::string_view name, wp& value, bool* found,
                           std::optional<bool> must_exist) const override;
  void UDST_GET_VALUE_INTEGER(ERROR_HANDLER& eh, std::string_view name, i8& value, bool* found,
                              std::optional<bool> must_exist) const override;
  // Every observation of the variable.
  void UDST_GET_VALUE_REAL_1D(ERROR_HANDLER& eh, std::string_view name, std::vector<wp>& values, bool* found,
                              std::optional<bool> must_exist) const override;
  void UDST_GET_VALUE_INTEGER_1D(ERROR_HANDLER& eh, std::string_view name, std::vector<i8>& values,
                                 bool* found, std::optional<bool> must_exist) const override;
  // The block of observations (rows) by variables from the named one to the
  // last of its dataset (columns), whatever the storage order; a dataset's own
  // name gives the whole described matrix.  values is released on entry.
  void UDST_GET_VALUE_REAL_2D(ERROR_HANDLER& eh, std::string_view name, fmatrix<wp>& values,
                              bool* found = nullptr, std::optional<bool> must_exist = std::nullopt) const override;
  // Logical values never come from datasets: for a known name, false and a
  // terminating error with code ehc_not_implemented.
  void UDST_GET_VALUE_LOGICAL(ERROR_HANDLER& eh, std::string_view name, bool& value, bool* found,
                              std::optional<bool> must_exist) const override;

  // Empties the store (the host's buffers are not touched).
  void UDST_RESET() noexcept;

  // Diagnostic print: the title, the count, each dataset as "Dataset i".
  void UDST_DUMP(std::string_view title, const UDST_DUMP_ARGS& args = {}) const;

 private:
  struct NAME_HASH {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  // The first two datasets (with their variable) that a name denotes, in
  // dataset order: all a look-up needs to answer as a scan would.
  struct NAME_MATCHES {
    i8 dataset1 = 0, variable1 = 0;
    i8 dataset2 = 0, variable2 = 0;
  };

  // Finds the variable and, when the handler is not terminated, the dataset
  // with data that holds it; nullptr when nothing is to be read.
  const USER_DATASET* find_for_reading(ERROR_HANDLER& eh, std::string_view name, i8& variable, bool* found,
                                       std::optional<bool> must_exist) const;
  void index_dataset(i8 i);

  std::vector<std::unique_ptr<USER_DATASET>> datasets_;
  std::unordered_map<std::string, NAME_MATCHES, NAME_HASH, std::equal_to<>> index_;
};

}  // namespace miv
