#include "job/aidata_body.hpp"

namespace miv {

void AIDATA_BODY(ERROR_HANDLER& eh, COMMUNICATION& /*ct*/, JSON_CORE& /*json*/, JPTR /*job*/, CORE_DATA& /*cd*/,
                 OUTPUT_TABLE_STORE& /*store*/, bool /*renew_known*/, std::string_view /*file_text*/,
                 std::string_view /*date_text*/, std::string& /*file_root*/, std::string_view /*source_root*/,
                 std::string& /*position*/, std::string_view /*part_text*/, i8 /*version_stamp*/,
                 i8 /*part_number*/, i8 /*append_part*/, std::string_view /*cycle_value*/) {
  MIV_ROUTINE(eh, "AIDATA_BODY");
  EHT_ADD_MESSAGE(eh, {.message = "preprocessing and fitting of a job is not available in this build",
                       .ecode = ehc_not_implemented});
}

}  // namespace miv
