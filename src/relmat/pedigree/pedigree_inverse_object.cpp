// Holds ALLOCATE_AINV_OBJECT, AINVT_RESET, AINV_CHECK, AINVT_DUMP, AINVT_DUMP_REQUESTED,
//   AINV_PROCESS, AINVT_POPULATE_TABLE_STORE (declared in relmat/pedigree/pedigree_inverse_object.hpp).

#include "relmat/pedigree/pedigree_inverse_object.hpp"

#include <new>

#include "core/base/ftext.hpp"
#include "core/debug/debug_utilities.hpp"
#include "json/json_core.hpp"
#include "json/json_dumps.hpp"
#include "json/json_errors.hpp"
#include "json/json_nul_check.hpp"
#include "json/json_getters.hpp"
#include "output/registry/output_table_dump.hpp"
#include "output/tables/output_table_fill.hpp"
#include "relmat/pedigree/pedigree_inverse_json.hpp"
#include "run/debug_switches.hpp"

namespace miv {

// Runs one pedigree object from its stored JSON text to output tables. A run parses the text, has
// the pedigree read and inverted into the object's record, then moves the record's arrays one
// after another into the output store, which stays filled so that results can be read afterwards.
// The error handler passed along is the shared control: once its terminate flag is set, the later
// stages are skipped. An object can serve several runs, so a run empties the store first, while
// the stored JSON stays in place until a reset.
std::unique_ptr<AINV_OBJECT> ALLOCATE_AINV_OBJECT(ERROR_HANDLER& eh) {
  MIV_ROUTINE(eh, "ALLOCATE_AINV_OBJECT");
  std::unique_ptr<AINV_OBJECT> obj;
  // A failed allocation becomes a recorded message carrying the object's size in bytes and a null
  // return, so callers must test the pointer.
  try {
    obj = std::make_unique<AINV_OBJECT>();
  } catch (const std::bad_alloc&) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = static_cast<i8>(sizeof(AINV_OBJECT))});
    return nullptr;
  }
  AINVT_RESET(*obj);
  return obj;
}

void AINVT_RESET(AINV_OBJECT& obj) {
  EHT_CLEAR_MESSAGES(obj.error_handler);
  obj.pedigree_record.TAINV_RESET();
  OTST_RESET(obj.output_store);
  obj.debug_flags = 0;
  obj.pedigree_jstr.reset();
}

void AINVT_DUMP(const AINV_OBJECT& obj, std::optional<std::string_view> label) {
  const std::string_view title = label.value_or("MIV object");
  pp_section_marker(title, {.dots = true});
  // A run leaves the JSON in the object, so a dump made afterwards still shows that text; the
  // store is reached when the text is absent or blank.
  if (obj.pedigree_jstr && !is_blank(*obj.pedigree_jstr))
    pp_dump_jstr(*obj.pedigree_jstr, "JSON file");
  else if (OTST_HAS_CONTENT(obj.output_store))
    OTST_DUMP(obj.output_store, {.title = "ALL OUTPUT", .full = true});
  else
    pp_write(PP_DEFAULT_UNIT, " no information available\n");
  pp_section_marker(title, {.dots = true, .closing = true});
}

bool AINVT_DUMP_REQUESTED(const AINV_OBJECT& obj, std::string_view name) noexcept {
  return TEST_DEBUG_FLAG(obj.debug_flags, name);
}

void AINV_CHECK(ERROR_HANDLER& eh, AINV_OBJECT& obj) {
  MIV_ROUTINE(eh, "AINV_CHECK");
  // The optional is tested before it is dereferenced, and a text of blanks counts as not supplied.
  if (!obj.pedigree_jstr || is_blank(*obj.pedigree_jstr))
    EHT_ADD_MESSAGE(eh, {.message = "no information on the pedigree has been supplied", .etype = ETYPE_ERROR});
}

void AINV_PROCESS(ERROR_HANDLER& eh, AINV_OBJECT& obj) {
  MIV_ROUTINE(eh, "AINV_PROCESS");
  AINV_CHECK(eh, obj);
  if (eh.terminate) return;
  // Every run starts from an empty store, so that no table of an earlier
  // pedigree can be read back as this run's result, also after bad JSON.
  OTST_RESET(obj.output_store);
  // Declared before root, so it is destroyed after root and still exists when the parsed tree is
  // released.
  JSON_CORE json;
  // The check's own error does not end the run, so the optional can still be empty here and
  // value_or is needed.
  const JSON_OWNED root = json.parse(obj.pedigree_jstr.value_or(std::string()));
  // A label with a NUL would shift the identifiers of the output tables.
  if (root) REPORT_ANY_NUL_IN_JSON_TEXTS(eh, json, root.get());
  if (eh.terminate) return;
  // Reports a parse error left by the parse (terminating).
  GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, root.get(), "options.debug", obj.debug_flags, {.if_missing = 0});
  if (!eh.terminate) {
    // Printed before the computation, so the input is on record even when the inversion then
    // fails.
    if (AINVT_DUMP_REQUESTED(obj, "INPUT_JSON")) pp_dump_jstr(obj.pedigree_jstr.value_or(std::string()), "INPUT JSON");
    CALL_AINVERSE_WITH_JPTR(eh, json, root.get(), obj.pedigree_record, true);
    if (!eh.terminate) AINVT_POPULATE_TABLE_STORE(obj, eh);
    if (!eh.terminate) {
      // Full output wins when both switches are set: flags of 96 (32 + 64) give one full dump, not
      // two dumps.
      if (AINVT_DUMP_REQUESTED(obj, "ALL_OUTPUT_FULL"))
        OTST_DUMP(obj.output_store, {.title = "ALL OUTPUT", .full = true});
      else if (AINVT_DUMP_REQUESTED(obj, "ALL_OUTPUT_INFO"))
        OTST_DUMP(obj.output_store, {.title = "ALL OUTPUT", .full = false});
    }
  }
  PARSE_ANY_JSON_ERRORS(eh, json);
}

namespace {

// A new table in the store set up with its name, rows and kind; null when
// the store could not take it.
OUTPUT_TABLE* new_table(OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, std::string_view name, i8 nrows,
                        std::optional<i8> kind = std::nullopt) {
  // The position is used only after the terminate test, because a failed registration gives no
  // table to look up.
  const i8 pos = OTST_REGISTER_TABLE(store, eh);
  if (eh.terminate) return nullptr;
  OUTPUT_TABLE* t = store.table(pos);
  OTT_INITIALISE(*t, eh, name, {.nrows = nrows, .type = kind});
  return eh.terminate ? nullptr : t;
}

}  // namespace

// Each block follows one pattern: make the table, fill it, test for failure, and only then release
// the source. A failure therefore returns with the unmoved sources still in the record and the
// tables already filled still in the store.
void AINVT_POPULATE_TABLE_STORE(AINV_OBJECT& obj, ERROR_HANDLER& eh) {
  MIV_ROUTINE(eh, "AINVT_POPULATE_TABLE_STORE");
  OUTPUT_TABLE_STORE& store = obj.output_store;
  TAINVERSE& r = obj.pedigree_record;
  const i8 k = r.n_individuals;

  if (r.inbreeding.allocated()) {
    // One row more than the other tables because of code 0: with 3 individuals this table has 4
    // rows, for codes 0 to 3, and the gender table has 3.
    OUTPUT_TABLE* t = new_table(store, eh, "TABLE_AINV_INBREEDING", k + 1, 1);
    if (t == nullptr) return;
    OTT_ADD_COLUMN(*t, eh, ot_col_type_real, "VALUES", {.name = "INBREEDING"});
    OTT_SET_COLUMN_REAL_WP(*t, eh, 1, r.inbreeding.span());
    if (eh.terminate) return;
    r.inbreeding.release();
  }
  if (r.values.allocated()) {
    OUTPUT_TABLE* t = new_table(store, eh, "TABLE_AINV_GENDER", k, 1);
    if (t == nullptr) return;
    OTT_ADD_COLUMN(*t, eh, ot_col_type_real, "VALUES", {.name = "GENDER"});
    OTT_SET_COLUMN_REAL_WP(*t, eh, 1, r.values.span());
    if (eh.terminate) return;
    r.values.release();
  }
  if (r.pedigree.allocated()) {
    OUTPUT_TABLE* t = new_table(store, eh, "TABLE_AINV_PEDIGREE", k, 1);
    if (t == nullptr) return;
    // The names must stay in the order of the record's columns, since the loop below fills table
    // columns 1 to 3 by position.
    for (const char* column : {"OFFSPRING", "MALE", "FEMALE"})
      OTT_ADD_COLUMN(*t, eh, ot_col_type_integer, column, {.name = column});
    for (i8 j = 1; j <= 3; ++j)
      OTT_SET_COLUMN_INTEGER(*t, eh, j, {r.pedigree.column(j), static_cast<std::size_t>(r.pedigree.rows())});
    if (eh.terminate) return;
    r.pedigree.release();
  }
  if (r.SMTX.X.allocated()) {
    const i8 kind = r.SMTX.STORAGE_KIND;
    // Tested before a table is registered, so a refused matrix leaves no unfilled table behind;
    // tables moved earlier stay in the store.
    if (kind != sm_linked_list && kind != sm_sparse) {
      EHT_ADD_MESSAGE(eh, {.message = "was expecting SMTX to have a type of sm_linked_list or sm_sparse in the "
                                      "ainverse type, type = " +
                                      SPMT_STORAGE_KIND_NAME(kind, std::nullopt, true),
                           .etype = ETYPE_INTERNAL});
      return;
    }
    // A sparse matrix for its readers (the storage code of SMTX is no table kind).
    OUTPUT_TABLE* t = new_table(store, eh, "TABLE_AINV_A", r.SMTX.LX, ott_type_sparse_mtx);
    if (t == nullptr) return;
    OTT_ADD_COLUMN(*t, eh, ot_col_type_real, "VALUES", {.name = "VALUES"});
    OTT_ADD_COLUMN(*t, eh, ot_col_type_integer, "ROWID", {.name = "ROWID"});
    // The second index of an element is its column in coordinate form but the position of the next
    // element in linked rows, so the column name tells a reader which of the two it holds.
    if (kind == sm_sparse)
      OTT_ADD_COLUMN(*t, eh, ot_col_type_integer, "COLID", {.name = "COLID"});
    else
      OTT_ADD_COLUMN(*t, eh, ot_col_type_integer, "POS_NEXT", {.name = "NXT_LOC"});
    // A row is opened before its values are set; X(e) goes to the real column, and the two IX
    // entries go to the integer columns in the order these were added.
    for (i8 e = 1; e <= r.SMTX.LX; ++e) {
      OTT_NEXT_ROW(*t, eh);
      if (eh.terminate) return;
      OTT_SET_REAL_VALUES(*t, eh, r.SMTX.X(e));
      OTT_SET_INTEGER_VALUES(*t, eh, r.SMTX.IX(1, e), r.SMTX.IX(2, e));
    }
    if (eh.terminate) return;
    r.SMTX.SPMT_RESET(true);
  }
  if (r.uid.SAT_SIZE() > 0) {
    OUTPUT_TABLE* t = new_table(store, eh, "TABLE_AINV_UID", k);
    if (t == nullptr) return;
    OTT_ADD_COLUMN(*t, eh, ot_col_type_string, "VALUES", {.name = "UID"});
    for (i8 c = 1; c <= r.uid.SAT_SIZE(); ++c) {
      OTT_NEXT_ROW(*t, eh);
      if (eh.terminate) return;
      OTT_SET_STRING_VALUES(*t, eh, r.uid.text(c));
    }
    if (eh.terminate) return;
    r.uid.SAT_RESET();
  }
  // Both scalars are saved before the reset below, which sets inverted back to false.
  OTST_SAVE_SCALAR_REAL_WP(store, eh, "SCALAR_LOGDET", r.logdet);
  OTST_SAVE_SCALAR_LOGICAL(store, eh, "SCALAR_INVERTED", r.inverted);
  if (eh.terminate) return;
  r.TAINV_RESET();
}

}  // namespace miv
