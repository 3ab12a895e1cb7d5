// Holds APPEND_FACTOR_ENTRY, ADD_DERIVED_FACTOR, NEW_MI_NEXTFACT.

#include "job/vocabulary/factor_entries.hpp"

#include <algorithm>
#include <string>

#include "run/communication_type.hpp"
#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "job/vocabulary/term_uses_function.hpp"
#include "job/vocabulary/term_node_tests.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

namespace {

// The structure check of an identity-kind entry F (code -2).
void check_structure_order(ERROR_HANDLER& eh, const COMMUNICATION& ct, FACTOR_TABLES& f, i8 F, i8 B,
                           const AINV_MTXS& known) {
  // INTER(4, F) must already hold the number of the structure when this runs; 0 or less means
  // there is nothing to check.
  const i8 k = f.INTER(4, F);
  if (k <= 0) return;
  const i8 m = k + 1;
  // The stored number moves up by one here, so an entry must go through this check once only. With
  // k = 2, m = 3 is stored and entry 4 is read, which the test below allows only when MUSED is at
  // least 4.
  f.INTER(4, F) = m;
  if (m >= known.MUSED) {
    EHT_ADD_MESSAGE(eh, {.message = "unable to find any information on the structure, check that the associated "
                                    "matrices have been supplied",
                         .etype = ETYPE_ERROR,
                         .terminate = true});
    return;
  }
  const i8 r = known.entry(m + 1).nrow;
  const i8 levels = f.FLEVEL(F);
  const std::string order_text = INTEGER_I8B_TO_STRING(r);
  const std::string level_text = INTEGER_I8B_TO_STRING(levels);
  if (!ct.SA_LIKE) {
    if (levels != r) {
      EHT_ADD_MESSAGE(eh, {.message = "there is a discrepancy between the number of levels for " + trim(f.FACTOR(B)) +
                                      " and the structure order",
                           .etype = ETYPE_NOTICE});
      EHT_ADD_MESSAGE(eh, {.message = "number of levels = " + level_text + ", structure order = " + order_text,
                           .etype = ETYPE_CONTINUATION});
    }
  } else if (r == 0) {
    EHT_ADD_MESSAGE(eh, {.message = "structure not defined for model term", .etype = ETYPE_WARNING});
  } else if (levels > r) {
    EHT_ADD_MESSAGE(eh, {.message = "structure is smaller than model factor, structure order: " + order_text +
                                    ", factor levels: " + level_text,
                         .etype = ETYPE_WARNING});
  } else if (levels < r && levels > 2) {
    EHT_ADD_MESSAGE(eh, {.message = "structure seems larger than model factor, structure order: " + order_text +
                                    ", factor levels: " + level_text,
                         .etype = ETYPE_NOTICE});
  }
  // The structure order replaces the level count whichever message was given, so later readers of
  // F see the size of the matrix.
  f.FLEVEL(F) = r;
}

void warn_check_definition(ERROR_HANDLER& eh, const FACTOR_TABLES& f, i8 F, const std::string& tail = {}) {
  EHT_ADD_MESSAGE(eh, {.message = "check definition for model term " + trim(f.FACTOR(F)) + tail,
                       .etype = ETYPE_WARNING,
                       .ecode = ehc_invalid_syntax});
}

}  // namespace

// Without append the count is left alone and the caller goes on to fill the last entry in place.
void APPEND_FACTOR_ENTRY(ERROR_HANDLER& eh, FACTOR_TABLES& f, std::optional<bool> append) {
  MIV_ROUTINE(eh, "APPEND_FACTOR_ENTRY");
  if (!append.value_or(true)) return;
  // NFACT rises before the tables grow, so after a failure it counts an entry that may not exist;
  // callers must test terminate before indexing with it.
  f.NFACT += 1;
  REALLOCATE_FACTOR_INFORMTAION(eh, f.NFACT, f.FLEVEL, f.FACTOR, f.NLEV, f.INTER, &f.FACONST, &f.GMCSTR);
  if (eh.terminate) return;
  f.GMCSTR(f.NFACT) = 1;
}

void ADD_DERIVED_FACTOR(ERROR_HANDLER& eh, std::string_view name, FACTOR_TABLES& f, i8 source,
                        std::optional<bool> append, std::optional<i8> inter4) {
  MIV_ROUTINE(eh, "ADD_DERIVED_FACTOR");
  APPEND_FACTOR_ENTRY(eh, f, append);
  if (eh.terminate) return;
  const i8 F = f.NFACT;
  f.FACTOR(F) = fixed_length(name, static_cast<std::size_t>(f.FACTOR.length()));
  f.FLEVEL(F) = -3;
  f.NLEV(F) = f.NLEV(source);
  f.INTER(1, F) = -3;
  f.INTER(2, F) = 0;
  f.INTER(3, F) = f.INTER(3, source);
  if (inter4) f.INTER(4, F) = *inter4;
  f.FACONST(F) = 0.0;
}

// Completes one entry from the function code and the base factor B. Cases such as -2, -15 and -30
// read INTER(4, F) or FACONST(F) before writing them, so those values must already be in the
// entry.
void NEW_MI_NEXTFACT(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, const NEXTFACT_TERM& t,
                     FACTOR_TABLES& f, i8& NTRAIT, const AINV_MTXS& known, std::optional<bool> append) {
  MIV_ROUTINE(eh, "NEW_MI_NEXTFACT");
  const i8 c = t.code;
  const i8 B = t.base;
  // The derived kind returns here because its helper appends the entry itself; going on would
  // append a second.
  if (c == -3) {
    ADD_DERIVED_FACTOR(eh, t.term, f, B, append);
    return;
  }
  const i8 n = json.count(t.arguments);
  APPEND_FACTOR_ENTRY(eh, f, append);
  if (eh.terminate) return;
  const i8 F = f.NFACT;
  // These are defaults: a code without a case of its own keeps the code itself as its level count,
  // and the cases below overwrite what differs.
  f.FLEVEL(F) = c;
  f.NLEV(F) = f.NLEV(B);
  f.INTER(1, F) = c;

  const auto integer_argument = [&](i8 i, i8& value) {
    GET_FUNCTION_ARGUMENT_FROM_JPTR(eh, ct, json, t.arguments, i, {.function_name = t.term, .ivalue = &value});
    return !eh.terminate;
  };
  const auto real_argument = [&](i8 i, wp& value) {
    GET_FUNCTION_ARGUMENT_FROM_JPTR(eh, ct, json, t.arguments, i, {.function_name = t.term, .rvalue = &value});
    return !eh.terminate;
  };

  switch (c) {
    case 1:     // lin
    case -10:   // dev
      // A base without fields is pointed at by number, B = 5 giving 4, unless its own INTER(1) is
      // 0 or less: then its INTER(1) and INTER(3) are both copied.
      f.INTER(3, F) = f.NLEV(B) >= 1 ? f.INTER(3, B) : B - 1;
      if (f.INTER(1, B) <= 0) {
        f.INTER(1, F) = f.INTER(1, B);
        f.INTER(3, F) = f.INTER(3, B);
      }
      if (n >= 2 && !real_argument(2, f.FACONST(F))) return;
      f.FLEVEL(F) = 1;
      break;
    case -1:    // con, smz
    case -29:   // hel
      // A base of 4 levels gives 3 here, in FLEVEL and INTER(1) alike; the code that INTER(1) held
      // moves to INTER(4).
      f.FLEVEL(F) = f.FLEVEL(B) - 1;
      f.INTER(1, F) = f.FLEVEL(B) - 1;
      f.INTER(3, F) = f.INTER(3, B);
      f.INTER(4, F) = c;
      f.NLEV(F) = 1;
      break;
    case -2:    // ide and the giv kind
      f.FLEVEL(F) = f.FLEVEL(B);
      f.INTER(2, F) = f.INTER(2, B);
      f.INTER(3, F) = f.INTER(3, B);
      check_structure_order(eh, ct, f, F, B, known);
      break;
    case -5:    // fac
    case -7:    // pol
    case -13:   // leg
    case -24:   // mbf
    case -31: { // bis
      f.INTER(3, F) = f.INTER(3, B);
      if (n >= 3) {
        i8 v = 0;
        if (!integer_argument(3, v)) return;
        if (v > 0) f.INTER(2, F) = v;
      }
      // A base with no data fields is accepted only if it is the trait factor, and is then marked
      // by a negative number: B = 4 gives -5.
      if (f.NLEV(B) != 0) break;
      if (f.INTER(1, B) == KIND_TRAIT_FACTOR) {
        f.INTER(3, F) = -(B + 1);
      } else {
        EHT_ADD_MESSAGE(eh, {.message = "invalid function call in model", .ecode = ehc_invalid_syntax});
      }
      break;
    }
    case -9: {  // uni
      i8 v = 0;
      if (n >= 3 && !integer_argument(3, v)) return;
      f.FLEVEL(F) = v;
      f.INTER(3, F) = f.INTER(3, B);
      f.NLEV(F) = 1;
      break;
    }
    case -11: {  // xfa
      const i8 k = std::max<i8>(t.order, 1);
      // Order 2 over a base of 5 levels gives 7. A base whose level count is the code -7 supplies
      // the count from its INTER(4) instead.
      f.FLEVEL(F) = k + (f.FLEVEL(B) == -7 ? f.INTER(4, B) : f.FLEVEL(B));
      for (i8 r = 1; r <= 4; ++r) f.INTER(r, F) = f.INTER(r, B);
      f.FACONST(F) = static_cast<wp>(k);
      // The loop above replaced the function code by the INTER(1) of the base, so this tests the
      // base.
      if (f.INTER(1, F) > 0) {
        f.INTER(4, F) = k;
        if (f.NLEV(B) == 0) f.INTER(3, F) = 0;
      }
      f.NLEV(F) = f.NLEV(B);
      break;
    }
    case -12:   // and
      f.FLEVEL(F) = f.FLEVEL(B);
      f.INTER(2, F) = B;
      f.NLEV(F) = 0;
      break;
    case -15: {  // sat, at, satv
      f.FLEVEL(F) = 1;
      const i8 l = f.INTER(4, F);
      const i8 L = f.FLEVEL(B);
      // The upper bound is tested only from 3 levels on: with L = 5 level 6 draws the warning,
      // with L = 2 it passes without one. The term is built either way.
      if ((f.NLEV(B) == 1 || f.INTER(1, B) == KIND_TRAIT_FACTOR) && (l < 0 || (l > L && L >= 3)))
        warn_check_definition(eh, f, F, " " + INTEGER_I8B_TO_STRING(l) + " is outside [0, " + INTEGER_I8B_TO_STRING(L));
      f.INTER(2, F) = L;
      f.INTER(3, F) = f.INTER(3, B);
      f.NLEV(F) = f.NLEV(B);
      break;
    }
    case -16: case -17: case -18: case -19: case -20: case -21: case -22: case -23:
      f.INTER(3, F) = f.INTER(3, B);
      f.FLEVEL(F) = std::max<i8>(f.NLEV(B), 1);
      if (f.INTER(1, B) != KIND_TRAIT_FACTOR && f.NLEV(B) != 1) warn_check_definition(eh, f, F);
      f.INTER(4, F) = 0;
      // A level given by name keeps its missing constant: the data summary
      // reads the level and makes the same adjustment then.
      if (f.FACONST(F) != MISSING_VALUE) {
        // With 10 written after ge the constant becomes 10 - 2e-10, so that a strict comparison
        // with it admits 10 itself; le moves it up in the same way.
        if (c == -22 && t.written == "ge") f.FACONST(F) -= 2e-10;
        if (c == -23 && t.written == "le") f.FACONST(F) += 2e-10;
      }
      break;
    case -26:   // qtl
      if (n >= 3 && !real_argument(3, f.FACONST(F))) return;
      f.NLEV(F) = 1;
      f.INTER(2, F) = B;
      f.FLEVEL(F) = 1;
      f.INTER(3, F) = f.INTER(3, B);
      break;
    case -30: {  // pow
      f.NLEV(F) = f.NLEV(B);
      f.INTER(3, F) = f.INTER(3, B);
      f.FLEVEL(F) = f.NLEV(B);
      // FACONST(F) still holds the constant set before the call and must be used before the power
      // overwrites it. A constant of 0 changes INTER(1) to -21; 0.5 is kept as 500 in INTER(4),
      // with digits past the thousandths cut off.
      if (f.FACONST(F) == 0.0) {
        f.INTER(1, F) = -21;
        f.INTER(2, F) = f.FLEVEL(B);
      } else {
        f.INTER(4, F) = static_cast<i8>(1000.0 * f.FACONST(F));
      }
      wp power = 0.0;
      if (!real_argument(3, power)) return;
      f.FACONST(F) = power;
      break;
    }
    case -32: {  // vec, vect, vecp
      // The test for a positive NLEV runs first and so guards the remainder against division by
      // zero. Twelve levels over 3 fields pass and give 4; over 5 fields they are refused.
      if (f.NLEV(B) <= 0 || f.FLEVEL(B) % f.NLEV(B) != 0) {
        EHT_ADD_MESSAGE(eh, {.message = "invalid argument for " + trim(f.FACTOR(F)), .ecode = ehc_invalid_syntax});
        EHT_ADD_MESSAGE(eh, {.message = trim(f.FACTOR(B)) + " does not contain " + INTEGER_I8B_TO_STRING(NTRAIT) +
                                        " variables.",
                             .etype = ETYPE_CONTINUATION});
        return;
      }
      f.FLEVEL(F) = TERM_USES_FUNCTION(ct, t.term, std::nullopt, "p") ? NTRAIT : f.FLEVEL(B) / f.NLEV(B);
      f.INTER(2, F) = f.FLEVEL(B);
      f.INTER(3, F) = f.INTER(3, B);
      f.NLEV(F) = 0;
      break;
    }
    case -36:   // abs
      f.FLEVEL(F) = f.NLEV(B) == f.FLEVEL(B) ? f.NLEV(B) : 1;
      f.NLEV(F) = f.NLEV(B);
      f.INTER(3, F) = f.INTER(3, B);
      break;
    case -38:   // grr, snp
      f.FLEVEL(F) = 1;
      f.INTER(3, F) = f.INTER(3, B);
      break;
    default:
      // These codes need only the INTER(3) of the base on top of the defaults; other codes without
      // a case get the defaults alone.
      if (c == -6 || c == -14 || c == -25 || c == -34 || c == -35 || c < -39) f.INTER(3, F) = f.INTER(3, B);
      break;
  }
}

}  // namespace miv
