// The exported output calls, through which every result leaves the library,
// and the dispatchers behind them.
// Holds XXX_OUTPUT_JSON, XXX_OUTPUT_TABLE_DATA, XXX_OUTPUT_SCALAR, XXX_CHECK_OUTPUT_TYPE.
#include "api/output_exports.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include "api/call_frame.hpp"
#include "api/handle_record.hpp"
#include "api/object_type.hpp"
#include "api/output_items.hpp"
#include "api/version_information.hpp"
#include "core/base/ftext.hpp"
#include "json/error_information.hpp"
#include "core/text/c_strings.hpp"
#include "core/text/string_utilities.hpp"
#include "core/text/value_to_text.hpp"
#include "mivern_api.h"
#include "output/registry/output_table_store_type.hpp"
#include "relmat/pedigree/pedigree_inverse_object.hpp"

namespace miv {
namespace {

// Both names serve the comparison and the refusal text of XXX_OUTPUT_JSON, so the message lists
// exactly the identifiers that are tested.
constexpr std::string_view kVersionInformation = "VERSION_INFORMATION";
constexpr std::string_view kErrorInformation = "ERROR_INFORMATION";

// The output store of the handle's object; null (with the message recorded)
// when the object is missing or of a kind without one.
const OUTPUT_TABLE_STORE* store_of(i8 kind, MIV_OBJECT* miv, AINV_OBJECT* ainv, ERROR_HANDLER& eh) {
  // Stays null unless the dispatch reaches one of the two lambdas; the callers take null as
  // already reported and return without a message of their own. The pointer refers into the
  // object, so it is good only while the object lives.
  const OUTPUT_TABLE_STORE* store = nullptr;
  DISPATCH_BY_KIND(
      kind, miv, ainv, eh, [&](MIV_OBJECT& o) { store = &o.output_store; },
      [&](AINV_OBJECT& o) { store = &o.output_store; });
  return store;
}

}  // namespace

void XXX_OUTPUT_JSON(i8 kind, MIV_OBJECT* miv, AINV_OBJECT* ainv, ERROR_HANDLER& eh, std::string_view id,
                     std::optional<std::string>& text, GENERAL_INFO_OBJECT* info) {
  MIV_ROUTINE(eh, "XXX_OUTPUT_JSON");
  text.reset();
  CHECK_OBJECT_POINTER(kind, miv, ainv, std::optional<const GENERAL_INFO_OBJECT*>(info), nullptr, &eh);
  if (eh.terminate) return;
  // The identifier is compared whole here and split only inside MOT_OUTPUT_JSON, so
  // OPTIONAL:VERSION_INFORMATION does not match and goes on to the items of the object.
  if (text_eq(id, kVersionInformation)) {
    text = VERSION_INFORMATION_TO_JSTR();
    return;
  }
  switch (kind) {
    case handle_for_miv_object: {
      // Filled only when the identifier asks for INPUT_JSON, so a size above 0 is the signal for
      // the second step. INPUT_JSON:DATA leaves two parts and an unset text, and
      // MOT_GET_INFO_FROM_JSON then builds the job and sets the text.
      STRING_ARRAY parts;
      MOT_OUTPUT_JSON(eh, id, text, miv->output_store, miv->error_handler, miv, &parts);
      if (!eh.terminate && parts.SAT_SIZE() > 0) MOT_GET_INFO_FROM_JSON(*miv, eh, parts, text);
      break;
    }
    case handle_for_ainv_object:
      // No object and no parts are passed, so INPUT_JSON is left unanswered and CURRENT_OPTIONS is
      // looked up in the store like the name of a table or scalar.
      MOT_OUTPUT_JSON(eh, id, text, ainv->output_store, ainv->error_handler);
      break;
    case handle_for_general_info_object:
      // There is no store and no splitting for this kind: the whole identifier must match, so
      // OPTIONAL:ERROR_INFORMATION is refused as well.
      if (text_eq(id, kErrorInformation))
        text = EHT_TO_JSTR(info->error_handler);
      else
        EHT_ADD_MESSAGE(eh, {.message = "the output information with ID " + trim(id) +
                                        " does not exist for a general information object, which answers only " +
                                        std::string(kVersionInformation) + " and " + std::string(kErrorInformation),
                             .ecode = ehc_invalid_input});
      break;
    default:
      EHT_ADD_MESSAGE(eh, {.message = "Unknown handle", .etype = ETYPE_INTERNAL});
  }
}

void XXX_OUTPUT_TABLE_DATA(i8 kind, MIV_OBJECT* miv, AINV_OBJECT* ainv, ERROR_HANDLER& eh, wp* reals,
                           i4& nreals, i4* integers, i4& nintegers, std::string& text, i4& ntext,
                           std::string_view id, std::optional<bool> row_order) {
  MIV_ROUTINE(eh, "XXX_OUTPUT_TABLE_DATA");
  text.clear();
  const OUTPUT_TABLE_STORE* store = store_of(kind, miv, ainv, eh);
  if (store == nullptr) return;
  OTST_SQUASH_TABLE_DATA_I4B(*store, eh, reals, nreals, integers, nintegers, text, ntext, id, row_order);
}

void XXX_OUTPUT_SCALAR(i8 kind, MIV_OBJECT* miv, AINV_OBJECT* ainv, ERROR_HANDLER& eh, std::string_view id,
                       wp* rval, i8* ival) {
  MIV_ROUTINE(eh, "XXX_OUTPUT_SCALAR");
  const OUTPUT_TABLE_STORE* store = store_of(kind, miv, ainv, eh);
  if (store == nullptr) return;
  OTST_OUTPUT_SCALAR(*store, eh, id, rval, ival);
}

void XXX_CHECK_OUTPUT_TYPE(i8 kind, MIV_OBJECT* miv, AINV_OBJECT* ainv, ERROR_HANDLER& eh, std::string_view id,
                           i8 type) {
  MIV_ROUTINE(eh, "XXX_CHECK_OUTPUT_TYPE");
  const OUTPUT_TABLE_STORE* store = store_of(kind, miv, ainv, eh);
  if (store == nullptr) return;
  const OTST_TABLE_COLUMN found = OTST_FIND_TABLE_COLUMN(*store, id);
  const OUTPUT_TABLE* table = store->table(found.table);
  if (table == nullptr) return;
  const COLUMN_INFO& c = table->cinfo;
  bool other = false;
  // A column above 0 means the ID named one column, and its type alone decides, whether or not the
  // table has rows. Otherwise the whole table is judged, and one without rows passes because it
  // has no cell of a wrong type.
  if (found.column > 0) {
    other = c.column(found.column).type != type;
  } else if (table->nrows > 0) {
    // Each count is held against the other type: with type integer, a table of 3 integer columns
    // and 1 real column is refused because nc_real is 1. String columns are refused for both
    // types, as neither typed call has a text array.
    other = (type != ot_col_type_real && c.nc_real > 0) || (type != ot_col_type_integer && c.nc_integer > 0) ||
            c.nc_string > 0;
  }
  if (other)
    EHT_ADD_MESSAGE(eh, {.message = "the output information with ID " + trim(id) +
                                    " can not be output via this call due to its type",
                         .ecode = ehc_invalid_input});
}

namespace {

// The identifier of an output call: the text up to its first NUL, letters in
// upper case.
std::string read_identifier(ERROR_HANDLER& eh, const char* identifier, std::int32_t length) {
  std::string id = STRING_FROM_C_CHARS(eh, identifier, length);
  TO_UPPER(id);
  return id;
}

// The objects a call's handle led to.
struct RESOLVED {
  // Filled by resolve inside the work of a call and read later by its status step. A call that
  // fails before resolve reaches that step with kind 0 and null pointers.
  i8 kind = 0;
  MIV_OBJECT* miv = nullptr;
  AINV_OBJECT* ainv = nullptr;
  GENERAL_INFO_OBJECT* info = nullptr;
};

void resolve(ERROR_HANDLER& eh, void** handle, RESOLVED& r, bool serve_info) {
  RESOLVE_EXPORT_HANDLE(eh, handle, r.kind, r.miv, r.ainv, serve_info ? &r.info : nullptr);
}

// The frame of an output call.  The work returns true when the call must
// end without its status step (a JSON buffer that is too small).
template <class Work>
void run_call(ERROR_HANDLER& eh, const char* routine, std::int32_t* status, const RESOLVED& r, bool serve_info,
              Work&& work) {
  // Carries the answer of the work to the status step; it starts false, so the step is skipped
  // only when the work ran to its end and asked for it. That step also reads r only then, through
  // the reference, since r is still empty when run_call is entered.
  bool skip_status = false;
  RUN_FRAMED_CALL(
      eh, routine, status, [&] { skip_status = work(); },
      [&] {
        if (skip_status) return;
        if (serve_info)
          SET_CALL_STATUS(r.kind, r.miv, r.ainv, status, eh, r.info);
        else
          SET_CALL_STATUS(r.kind, r.miv, r.ainv, status, eh);
      });
}

// A capacity the host gave: 0 without a place to hold it or without an
// array behind it.
i4 capacity(const std::int32_t* size, const void* array) { return size && array ? *size : std::min<i4>(size ? *size : 0, 0); }

// Writes a capacity back when the call changed it.
void write_back(std::int32_t* size, i4 given, i4 now) {
  // The comparison is with the capacity that was used, not with the host's own number: a size of
  // 50 without an array counts as 0, so a need of 12 is written back as 12, while an unchanged 0
  // leaves the 50 in place.
  if (size && now != given) *size = now;
}

// The table-data calls: one array of each kind (null for a kind the call does
// not take), in row order.  `only` restricts the call to tables and columns
// of one type (0: any).
void table_data_call(ERROR_HANDLER& eh, const char* routine, std::int32_t* status, void** handle,
                     const char* identifier, std::int32_t identifier_length, double* reals, std::int32_t* reals_size,
                     std::int32_t* integers, std::int32_t* integers_size, char* texts, std::int32_t* texts_size,
                     i8 only) {
  RESOLVED r;
  run_call(eh, routine, status, r, false, [&] {
    const std::string id = read_identifier(eh, identifier, identifier_length);
    if (!eh.terminate) resolve(eh, handle, r, false);
    if (!eh.terminate && only != 0) XXX_CHECK_OUTPUT_TYPE(r.kind, r.miv, r.ainv, eh, id, only);
    if (eh.terminate) return false;
    const i4 real_given = capacity(reals_size, reals);
    const i4 integer_given = capacity(integers_size, integers);
    const i4 text_given = capacity(texts_size, texts);
    i4 nreal = real_given, ninteger = integer_given, ntext = text_given;
    std::string text;
    XXX_OUTPUT_TABLE_DATA(r.kind, r.miv, r.ainv, eh, reals, nreal, integers, ninteger, text, ntext, id);
    // On success ntext is still the given capacity, and after a too-small failure it is the need,
    // so the text is copied only where it fits. A null texts gives a capacity of 0 or less and
    // never reaches the copy.
    if (!eh.terminate && text_given > 0 && ntext >= 1 && ntext <= text_given)
      COPY_STRING_TO_C_BUFFER(text, texts, text_given);
    // Done without a test of eh.terminate, because a too-small failure must still tell the host
    // the sizes it needs: with room for 10 reals and 25 in the table, reals_size becomes 25.
    // Unlike a short JSON buffer, this failure goes on to the status step.
    write_back(reals_size, real_given, nreal);
    write_back(integers_size, integer_given, ninteger);
    write_back(texts_size, text_given, ntext);
    return false;
  });
}

// A scalar call without a variable to receive the value is refused, the same
// way for integers and reals, before anything is looked up.
void refuse_missing_value(ERROR_HANDLER& eh, const std::string& id, bool given) {
  if (given) return;
  EHT_ADD_MESSAGE(eh, {.message = "no variable was supplied to receive the output information with ID " + trim(id),
                       .ecode = ehc_invalid_input});
}

}  // namespace
}  // namespace miv

using namespace miv;

extern "C" {

MIVERN_API void cmiv_output_json(int32_t* status, void** handle, const char* identifier, int32_t identifier_length,
                                 char* buffer, int32_t* buffer_length) {
  // Taken before the handler and the frame exist and held until the function returns, so it covers
  // the whole call. A refused call reports through status alone; neither the handle nor the buffer
  // is touched.
  EXPORT_LOCK lock;
  if (lock.refused()) return REPORT_NESTED_CALL(status, "cmiv_output_json");
  ERROR_HANDLER eh;
  RESOLVED r;
  run_call(eh, "CMIV_OUTPUT_JSON", status, r, true, [&] {
    const std::string id = read_identifier(eh, identifier, identifier_length);
    if (!eh.terminate) resolve(eh, handle, r, true);
    std::optional<std::string> text;
    if (!eh.terminate) XXX_OUTPUT_JSON(r.kind, r.miv, r.ainv, eh, id, text, r.info);
    if (eh.terminate) return false;
    // Nothing to return is no failure: a blank identifier leaves the text unset, the host gets
    // length 0, and the status step still runs.
    if (!text) {
      if (buffer_length) *buffer_length = 0;
      return false;
    }
    const std::string c_text = STRING_TO_C_CHARS(eh, *text);
    if (eh.terminate) return false;
    // Tested while the size is still wide: 2147483648 bytes is one more than the length can hold,
    // and the cast below would turn it into a different number.
    if (c_text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
      EHT_ADD_MESSAGE(eh, {.message = "the output information with ID " + trim(id) + " is too long (" +
                                      INTEGER_I8B_TO_STRING(static_cast<i8>(c_text.size())) +
                                      " bytes) to be returned through a 4-byte length",
                           .ecode = ehc_invalid_input});
      return false;
    }
    const auto needed = static_cast<int32_t>(c_text.size());
    // A null buffer counts as room for 0 bytes, so a host can ask for the length first: 120 bytes
    // needed and no buffer give length 120 and status 4. A second call with that much room gets
    // the text, which is built anew.
    if (capacity(buffer_length, buffer) < needed) {
      // The host learns the length it needs and calls again; this is no
      // failure of the call, so no message and no status step.
      if (buffer_length) *buffer_length = needed;
      if (status) *status = 4;
      return true;
    }
    c_text.copy(buffer, c_text.size());
    *buffer_length = needed;
    return false;
  });
}

MIVERN_API void cmiv_output_table_data(int32_t* status, void** handle, const char* identifier,
                                       int32_t identifier_length, double* reals, int32_t* reals_size,
                                       int32_t* integers, int32_t* integers_size, char* texts, int32_t* texts_size) {
  EXPORT_LOCK lock;
  if (lock.refused()) return REPORT_NESTED_CALL(status, "cmiv_output_table_data");
  ERROR_HANDLER eh;
  table_data_call(eh, "CMIV_OUTPUT_TABLE_DATA", status, handle, identifier, identifier_length, reals, reals_size,
                  integers, integers_size, texts, texts_size, 0);
}

MIVERN_API void cmiv_output_integer(int32_t* status, void** handle, const char* identifier,
                                    int32_t identifier_length, int32_t* values, int32_t* values_size) {
  EXPORT_LOCK lock;
  if (lock.refused()) return REPORT_NESTED_CALL(status, "cmiv_output_integer");
  ERROR_HANDLER eh;
  // The null arrays stand for capacities of 0. That is enough here, because the type check has
  // already refused a table with real or text cells.
  table_data_call(eh, "CMIV_OUTPUT_INTEGER", status, handle, identifier, identifier_length, nullptr, nullptr,
                  values, values_size, nullptr, nullptr, ot_col_type_integer);
}

MIVERN_API void cmiv_output_real(int32_t* status, void** handle, const char* identifier, int32_t identifier_length,
                                 double* values, int32_t* values_size) {
  EXPORT_LOCK lock;
  if (lock.refused()) return REPORT_NESTED_CALL(status, "cmiv_output_real");
  ERROR_HANDLER eh;
  table_data_call(eh, "CMIV_OUTPUT_REAL", status, handle, identifier, identifier_length, values, values_size,
                  nullptr, nullptr, nullptr, nullptr, ot_col_type_real);
}

MIVERN_API void cmiv_output_integer_scalar(int32_t* status, void** handle, const char* identifier,
                                           int32_t identifier_length, int32_t* value) {
  EXPORT_LOCK lock;
  if (lock.refused()) return REPORT_NESTED_CALL(status, "cmiv_output_integer_scalar");
  ERROR_HANDLER eh;
  RESOLVED r;
  run_call(eh, "CMIV_OUTPUT_INTEGER_SCALAR", status, r, false, [&] {
    const std::string id = read_identifier(eh, identifier, identifier_length);
    if (!eh.terminate) resolve(eh, handle, r, false);
    if (!eh.terminate) refuse_missing_value(eh, id, value != nullptr);
    // Received in the wide type so that the full stored value can be tested: 3000000000 is above
    // 2147483647 and is refused with the host's variable untouched.
    i8 v = 0;
    if (!eh.terminate) XXX_OUTPUT_SCALAR(r.kind, r.miv, r.ainv, eh, id, nullptr, &v);
    if (eh.terminate) return false;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
      // Never hand back a different number: the host must read it otherwise.
      EHT_ADD_MESSAGE(eh, {.message = "the integer " + INTEGER_I8B_TO_STRING(v) + " in the output information with ID " +
                                      trim(id) + " does not fit in a 4-byte integer",
                           .ecode = ehc_invalid_input});
      return false;
    }
    if (value) *value = static_cast<int32_t>(v);
    return false;
  });
}

MIVERN_API void cmiv_output_real_scalar(int32_t* status, void** handle, const char* identifier,
                                        int32_t identifier_length, double* value) {
  EXPORT_LOCK lock;
  if (lock.refused()) return REPORT_NESTED_CALL(status, "cmiv_output_real_scalar");
  ERROR_HANDLER eh;
  RESOLVED r;
  run_call(eh, "CMIV_OUTPUT_REAL_SCALAR", status, r, false, [&] {
    resolve(eh, handle, r, false);
    std::string id;
    if (!eh.terminate) id = read_identifier(eh, identifier, identifier_length);
    if (!eh.terminate) refuse_missing_value(eh, id, value != nullptr);
    wp v = 0.0;
    // The integer pointer keeps its default null, which asks for a real; an integer scalar is
    // refused, not converted. The value lands in v first, so a failure leaves the host's variable
    // alone.
    if (!eh.terminate) XXX_OUTPUT_SCALAR(r.kind, r.miv, r.ainv, eh, id, &v);
    if (!eh.terminate && value) *value = v;
    return false;
  });
}

}  // extern "C"
