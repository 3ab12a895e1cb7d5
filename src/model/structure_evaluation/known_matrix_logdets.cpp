// Holds AMTX_ALLOWED_SINGULAR_PIVOTS, KNOWN_MATRIX_OF_COMPONENT.

#include "model/structure_evaluation/known_matrix_logdets.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "job/options/format_option_name.hpp"
#include "model/structure_evaluation/g_inverse_logdet.hpp"
#include "model/parameters/variance_structures.hpp"
#include "relmat/dense/sparse_logdet.hpp"

namespace miv {

namespace {

constexpr const char* kSingular = "GIV matrix not positive definite: Singular pivots ";
constexpr const char* kNegative = "GIV matrix not positive definite: Negative pivots ";

void notice(ERROR_HANDLER& eh, const char* text) { EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_NOTICE}); }

// Value j (from 1) of an entry, whatever the lower bound of its array.
wp& value(AINV_MTX& e, i8 j) { return e.AINV(e.AINV.lbound() + j - 1); }
i8 index(const AINV_MTX& e, i8 j) { return e.LAINV(e.LAINV.lbound() + j - 1); }

// ln|G| of a sparse entry from its stored inverse.  False when terminated.
bool sparse_logdet(STRUCTURE_CONTEXT& ctx, AINV_MTX& e, i8 r, i8 c, wp& l) {
  ERROR_HANDLER& eh = ctx.eh;
  // f is 1 when one extra element precedes the row starts. For r = 3 and LAINV = x, 0, 1, 3, 0,
  // ... element 2 is 0 and element 5 drops below element 4, so the starts are elements 2 to 4.
  const i8 f = (index(e, 2) == 0 && index(e, r + 2) < index(e, r + 1)) ? 1 : 0;
  const i8 nvalues = e.AINV.size() - c;
  // Row starts of rows 1 ... r (offsets from 0, or positions from 1), then
  // the column numbers.
  const i8 base = index(e, 1 + f) == 1 ? 1 : 0;
  std::vector<i8> ia(static_cast<std::size_t>(r + 1));
  for (i8 k = 1; k <= r; ++k) ia[static_cast<std::size_t>(k - 1)] = index(e, f + k) - base;
  // Only r starts are stored, so the end of the last row comes from the number of matrix values.
  ia[static_cast<std::size_t>(r)] = nvalues;
  const i8 nja = e.LAINV.size() - (r + f);
  const std::span<const i8> ja(e.LAINV.data() + (r + f), static_cast<std::size_t>(std::max<i8>(nja, 0)));
  const std::span<const wp> vals(e.AINV.data() + c, static_cast<std::size_t>(nvalues));
  i8 singular = 0, negative = 0;
  W7KLD7(eh, r, vals, ia, ja, l, singular, negative);
  if (eh.terminate) return false;
  if (singular > AMTX_ALLOWED_SINGULAR_PIVOTS(e)) notice(eh, kSingular);
  if (negative > 0) notice(eh, kNegative);
  // The factorised matrix is the inverse, and ln|G| = -ln|inverse|.
  l = -l;
  return true;
}

}  // namespace

// Gives nullptr when m is outside 1 ... NAINV or its id does not resolve; otherwise the pointer
// refers to the registry's own entry, so writes through it change the store.
AINV_MTX* KNOWN_MATRIX_OF_COMPONENT(AINV_MTXS& reg, i8 m) {
  if (m < 1 || m > reg.NAINV) return nullptr;
  i8 target = 0;
  if (AMTXS_RESOLVE_ID(reg, reg.ainv_id(m), target) == 0) return nullptr;
  return &reg.entry(target);
}

// Fills a.known_logdets, one slot per component, with ln|G| taken from the entry or computed from
// its stored values. Some kinds write the result back into the entry, where a later call finds it.
void KNOWN_MATRIX_LOGDETS(STRUCTURE_CONTEXT& ctx) {
  W7KVSF_ARGS& a = ctx.a;
  ERROR_HANDLER& eh = ctx.eh;
  const i8 nainv = a.known.NAINV;
  if (nainv <= 0) return;
  if (!a.known_logdets.allocated() || a.known_logdets.size() < nainv) {
    // Existing slots are kept because the loop compares them with the stored values; new slots
    // start at 0.
    REALLOCATE_REAL_WP_1D(eh, a.known_logdets, {.new_size = nainv, .keep = true, .fill = 0.0});
    if (eh.terminate) return;
  }
  for (i8 m = 1; m <= nainv; ++m) {
    AINV_MTX* ep = KNOWN_MATRIX_OF_COMPONENT(a.known, m);
    if (ep == nullptr) continue;
    AINV_MTX& e = *ep;
    wp& l = a.known_logdets(a.known_logdets.lbound() + m - 1);
    const i8 r = e.nrow;
    // These entries are passed over and their slots keep the value they had.
    if (r == 0 || e.storage == 10 || e.storage == 20) continue;
    const bool leading_block = e.storage >= 11 && e.storage <= 19;
    // Storage 11 to 19 puts r values ahead of the matrix values, and the last of them is used as
    // the log-determinant. For storage 17 and r = 4, k is 7, value 4 is the log-determinant and
    // the matrix starts at value 5.
    const i8 c = leading_block ? r : 0;
    const i8 k = e.storage >= 11 ? e.storage - 10 : e.storage;
    // A reference, so assigning to stored below updates the entry itself, while v keeps the value
    // from before.
    wp& stored = leading_block ? value(e, r) : e.logdet;
    const wp v = stored;
    // The slot already agrees with a nonzero stored value, so nothing is recomputed.
    if (v != 0.0 && l == v) continue;
    l = 0.0;
    switch (k) {
      case 3:
        for (i8 j = 0; j <= r - 1; ++j) {
          // Takes every second value (c + 1, c + 3, ...) less v squared: 5 with v = 1 contributes
          // -ln 4. Differences up to 1e-12 are skipped, which keeps the logarithm finite.
          const wp x = std::abs(value(e, c + 1 + 2 * j) - v * v);
          if (x > 1e-12) l -= std::log(x);
        }
        break;
      case 6:
        EHT_ADD_MESSAGE(eh, {.message = "unhandled type with value 6", .etype = ETYPE_INTERNAL});
        return;
      case 7:
        // A stored value of magnitude 5r or more is not accepted as a log-determinant: with r =
        // 10, -62 is recomputed and -12 is used.
        if (std::abs(v) >= 5.0 * static_cast<wp>(r) || v == MISSING_VALUE) {
          if (!sparse_logdet(ctx, e, r, c, l)) return;
          stored = l;
        } else {
          l = v;
        }
        break;
      case 8:
        // The values act as the diagonal of the inverse, hence the minus sign: 2 and 4 give -ln 8.
        // Zeros are left out of the sum.
        for (i8 j = 1; j <= r; ++j)
          if (value(e, c + j) != 0.0) l -= std::log(std::abs(value(e, c + j)));
        if (m != 1 && a.nsect == 1) stored = l;
        break;
      case 9:
        // The dense factorisation is tried only in the first iteration; later ones read the value
        // stored then.
        if (a.iteration == 1 && (v == MISSING_VALUE || v == 0.0)) {
          if (r > 1000) {
            EHT_ADD_MESSAGE(eh, {.message = "Log|G| of GRM is unknown and omitted from the LogL, use " +
                                            FORMAT_OPTION_NAME(a.comm, "LDET") +
                                            " to specify its value of force its calculation",
                                 .etype = ETYPE_WARNING});
          } else {
            i8 singular = 0, order = r;  // the check lowers its order to the rank
            // The packed triangle starts after the c leading values and holds r(r + 1)/2 values,
            // at most 500500 under the limit of 1000.
            W7KVSD9(eh, order, std::span<const wp>(e.AINV.data() + c, static_cast<std::size_t>(r * (r + 1) / 2)), l,
                    singular);
            if (eh.terminate) return;
            if (singular > AMTX_ALLOWED_SINGULAR_PIVOTS(e)) notice(eh, kSingular);
            l = -l;
            stored = l;
          }
        } else {
          l = v;
        }
        break;
      default: break;
    }
  }
}

}  // namespace miv
