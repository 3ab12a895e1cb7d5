// VPREDICT CORUH and XFA conversions: VCFUNC_V_STATEMENT, VCFUNC_CORUH_STATEMENT, VCFUNC_XFA_STATEMENT

#include "results/vpredict/vpredict_conversions.hpp"

#include <string>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "results/vpredict/vpredict_state.hpp"

namespace miv {

namespace {

// The first n characters of the kind code of entry i equal the code padded
// to n.
bool has_code(const VPREDICT_CONTEXT& ctx, i8 i, std::string_view code, std::size_t n) {
  // Entries outside 1..ncomp match no code, so callers may ask about first + 1 without a bounds
  // check.
  if (i < 1 || i > ctx.ncomp) return false;
  // The padding takes part in the comparison: a six-character code with n = 7 needs a blank after
  // its 1, so a kind that starts "V    12" does not match.
  return ctx.kind(i).substr(0, n) == fixed_length(code, n);
}

bool variance_coded(const VPREDICT_CONTEXT& ctx, i8 i) { return has_code(ctx, i, "V    1", 7); }
bool variance_letter(const VPREDICT_CONTEXT& ctx, i8 i) { return has_code(ctx, i, "V ", 2); }

// The parse error is recorded here, so a caller only has to return on false.
bool range_valid(VPREDICT_CONTEXT& ctx) {
  if (1 <= ctx.first && ctx.first <= ctx.last && ctx.last <= ctx.ncomp) return true;
  VPREDICT_PARSE_ERROR(ctx);
  return false;
}

bool coruh_block(const VPREDICT_CONTEXT& ctx) {
  // A one-entry range fails, as the same entry cannot be coded both R and V.
  return VPREDICT_CORRELATION_CODED(ctx, ctx.first) && variance_coded(ctx, ctx.first + 1) &&
         variance_letter(ctx, ctx.last);
}

}  // namespace

bool VPREDICT_CORRELATION_CODED(const VPREDICT_CONTEXT& ctx, i8 i) { return has_code(ctx, i, "R    1", 7); }

void VCFUNC_V_STATEMENT(VPREDICT_CONTEXT& ctx, i8 pos) {
  if (!range_valid(ctx)) return;
  i8 status = 0;
  if (coruh_block(ctx)) {
    L_CORUH_COVARIANCE(ctx, status);
    return;
  }
  // XFA is tried only after the CORUH pattern has failed; when blank_from gives false, the
  // statement ends without recording an error here.
  if (!ctx.blank_from(pos + 1, 21)) return;
  L_XFA_COVARIANCE(ctx, status);
  if (status == 2) VPREDICT_PARSE_ERROR(ctx);
}

void VCFUNC_XFA_STATEMENT(VPREDICT_CONTEXT& ctx) {
  if (!range_valid(ctx)) return;
  i8 status = 0;
  // No kind code is tested before this call; status 2 from the conversion is what becomes a parse
  // error.
  L_XFA_COVARIANCE(ctx, status);
  if (status == 2) VPREDICT_PARSE_ERROR(ctx);
}

void VCFUNC_CORUH_STATEMENT(VPREDICT_CONTEXT& ctx) {
  if (!range_valid(ctx)) return;
  // The code of the first entry is not tested, and at least three entries are needed: with first =
  // 4, entry 5 must carry the V code and last must be 6 or more.
  if (variance_coded(ctx, ctx.first + 1) && variance_letter(ctx, ctx.last) && ctx.last >= ctx.first + 2) {
    i8 status = 0;
    L_CORUH_COVARIANCE(ctx, status);
    if (status == 2) VPREDICT_PARSE_ERROR(ctx);
    return;
  }
  EHT_ADD_MESSAGE(ctx.eh, {.message = "components " + INTEGER_I8B_TO_STRING(ctx.first) + " : " +
                                      INTEGER_I8B_TO_STRING(ctx.last) + " [" + trim(ctx.labels(ctx.first)) + " : " +
                                      trim(ctx.labels(ctx.last)) +
                                      "] are not recognised as a complete CORUH structure",
                           .etype = ETYPE_ERROR,
                           .terminate = false});
}

}  // namespace miv
