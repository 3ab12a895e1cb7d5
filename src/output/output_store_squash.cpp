// A table's cells for the host, found by output ID in the store.
#include "core/base/ftext.hpp"
#include "output/output_table_flatten.hpp"
#include "output/output_table_store_type.hpp"

namespace miv {

// Finds a table by output ID in the store and passes it, with the column the lookup gave, to
// OTT_SQUASH_TABLE_DATA_I4B, together with the caller's buffers and capacities.
void OTST_SQUASH_TABLE_DATA_I4B(const OUTPUT_TABLE_STORE& store, ERROR_HANDLER& eh, wp* reals, i4& nreal_capacity,
                                i4* integers, i4& ninteger_capacity, std::string& text, i4& ntext_capacity,
                                std::string_view id, std::optional<bool> row_order) {
  MIV_ROUTINE(eh, "OTST_SQUASH_TABLE_DATA_I4B");
  // Cleared before the lookup, so an ID that is not found leaves an empty text and not an old one;
  // the number buffers and capacities stay untouched then.
  text.clear();
  const OTST_TABLE_COLUMN found = OTST_FIND_TABLE_COLUMN(store, id);
  const OUTPUT_TABLE* table = store.table(found.table);
  if (table == nullptr) {
    EHT_ADD_MESSAGE(eh, {.message = "the output information with ID " + trim(id) + " does not exist",
                         .ecode = ehc_invalid_input});
    return;
  }
  OTT_SQUASH_TABLE_DATA_I4B(*table, eh, reals, nreal_capacity, integers, ninteger_capacity, text, ntext_capacity,
                            {.row_order = row_order, .id = id, .column = found.column});
}

}  // namespace miv
