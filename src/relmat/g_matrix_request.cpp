/*
 * Matrix files are classified by comparing an upper-cased copy of their extension with short fixed
 * lists, while the reader entry point only records a terminating error.
 */
#include "relmat/g_matrix_request.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "core/base/ftext.hpp"
#include "core/text/string_utilities.hpp"
#include "job/job_part_checks.hpp"

namespace miv {
namespace {

// Only the extension is folded to upper case, so the accepted names must be given in upper case.
// The copy is needed because a string_view cannot be changed in place.
bool extension_is_one_of(std::string_view extension, std::initializer_list<std::string_view> accepted) {
  std::string upper(extension);
  TO_UPPER(upper);
  return std::any_of(accepted.begin(), accepted.end(), [&](std::string_view a) { return text_eq(upper, a); });
}

}  // namespace

bool IS_GIV_FILE(std::string_view extension) {
  return extension_is_one_of(extension, {"GIV", "BGIV", "SGIV", "DGIV"});
}

bool IS_GRM_FILE(std::string_view extension) {
  return extension_is_one_of(extension, {"GRM", "SGRM", "DGRM", "BGRM", "RGRM"});
}

bool IS_MARKER_FILE(std::string_view extension) { return extension_is_one_of(extension, {"MKR", "MAT"}); }

bool IS_GRR_FILE(std::string_view extension) { return extension_is_one_of(extension, {"GRR"}); }

// The unnamed arguments are left untouched, so number and count keep their values.
void GETGIV(ERROR_HANDLER& eh, JSON_CORE& /*json*/, JPTR /*entry*/, i8& /*number*/, AINV_MTX& /*matrix*/,
            i8& /*count*/, USER_DATASET_STORE& /*datasets*/) {
  MIV_ROUTINE(eh, "GETGIV");
  REPORT_NOT_AVAILABLE(eh, "GETGIV");
}

}  // namespace miv
