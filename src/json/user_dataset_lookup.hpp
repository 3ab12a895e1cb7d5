// What the JSON getters need of the user-dataset store: looking a variable
// up by name among the datasets that the host passed in.  A text value in
// the job may name such a variable; the getters then take its values.
//
// The store implements this interface; the getters only hand it through.
// Every look-up searches the variables of all stored datasets.  When no
// dataset holds the name, found is false and, unless report_unknown is
// false (absent means true), the store records the terminating Error
// "the variable " name " is unknown".
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

class USER_DATASET_LOOKUP {
 public:
  virtual ~USER_DATASET_LOOKUP() = default;

  // The variable's first observation.
  virtual void UDST_GET_VALUE_REAL(ERROR_HANDLER& eh, std::string_view name, wp& value,
                                   bool* found, std::optional<bool> report_unknown) const = 0;
  // The first observation rounded to the nearest integer, halves away from zero.
  virtual void UDST_GET_VALUE_INTEGER(ERROR_HANDLER& eh, std::string_view name, i8& value,
                                      bool* found, std::optional<bool> report_unknown) const = 0;
  // Logical variables are not available: for a known name the value is
  // false and an Error with code ehc_not_implemented terminates.
  virtual void UDST_GET_VALUE_LOGICAL(ERROR_HANDLER& eh, std::string_view name, bool& value,
                                      bool* found, std::optional<bool> report_unknown) const = 0;
  // All observations in order (values replaced).
  virtual void UDST_GET_VALUE_REAL_1D(ERROR_HANDLER& eh, std::string_view name,
                                      std::vector<wp>& values, bool* found,
                                      std::optional<bool> report_unknown) const = 0;
  // All observations rounded as by UDST_GET_VALUE_INTEGER.
  virtual void UDST_GET_VALUE_INTEGER_1D(ERROR_HANDLER& eh, std::string_view name,
                                         std::vector<i8>& values, bool* found,
                                         std::optional<bool> report_unknown) const = 0;
  // The block of observations (rows) by the variables of the name's dataset
  // from the named one to the last (columns), in dataset order (values
  // released first).
  virtual void UDST_GET_VALUE_REAL_2D(ERROR_HANDLER& eh, std::string_view name,
                                      fmatrix<wp>& values, bool* found,
                                      std::optional<bool> report_unknown) const = 0;

 protected:
  USER_DATASET_LOOKUP() = default;
  USER_DATASET_LOOKUP(const USER_DATASET_LOOKUP&) = default;
  USER_DATASET_LOOKUP& operator=(const USER_DATASET_LOOKUP&) = default;
};

}  // namespace miv
