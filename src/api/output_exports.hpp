// The dispatchers behind the output calls: each answers for the object of the
// handle's kind, after checking that the object is there.  A kind a
// dispatcher does not serve records "Unknown handle" (internal).
// Holds XXX_OUTPUT_JSON, XXX_OUTPUT_TABLE_DATA, XXX_OUTPUT_SCALAR, XXX_CHECK_OUTPUT_TYPE.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/handle_record.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// An output item as JSON text; the text is unset when nothing is returned.
// VERSION_INFORMATION is answered for every kind; a model or pedigree-inverse
// object answers its output items (output_items.hpp); a
// general-information object (given as `info`) answers ERROR_INFORMATION from
// its own handler and refuses anything else.
void XXX_OUTPUT_JSON(i8 kind, MIV_OBJECT* miv, AINV_OBJECT* ainv, ERROR_HANDLER& eh, std::string_view id,
                     std::optional<std::string>& text, GENERAL_INFO_OBJECT* info = nullptr);

// The cells of a table, or of one of its columns ("TABLE:TAG"), into the
// caller's arrays and text, in row order unless row_order is false.  The
// capacities are in and out: unchanged on success, the needs after a
// too-small failure.  A null array holds nothing.
void XXX_OUTPUT_TABLE_DATA(i8 kind, MIV_OBJECT* miv, AINV_OBJECT* ainv, ERROR_HANDLER& eh, wp* reals,
                           i4& nreals, i4* integers, i4& nintegers, std::string& text, i4& ntext,
                           std::string_view id, std::optional<bool> row_order = std::nullopt);

// The value of a scalar: its integer when `ival` is given (the scalar must be
// an integer), else its real when `rval` is given (it must be a real).  On
// any failure the outputs are untouched.
void XXX_OUTPUT_SCALAR(i8 kind, MIV_OBJECT* miv, AINV_OBJECT* ainv, ERROR_HANDLER& eh, std::string_view id,
                       wp* rval = nullptr, i8* ival = nullptr);

// Refuses, before anything is sized or copied, a table or column that holds
// values of another type than `type` (ot_col_type_integer or _real): "the
// output information with ID <id> can not be output via this call due to
// its type" (ehc_invalid_input).  An ID that names nothing is left to the
// copying step, which reports it.
void XXX_CHECK_OUTPUT_TYPE(i8 kind, MIV_OBJECT* miv, AINV_OBJECT* ainv, ERROR_HANDLER& eh, std::string_view id,
                           i8 type);

}  // namespace miv
