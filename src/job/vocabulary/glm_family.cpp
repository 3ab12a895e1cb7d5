// Holds LINK_NAME_TO_CODE, LINK_CODE_TO_NAME, QUADRATURE_TAKES, PARSE_FAMILY_FROM_JPTR,
//   IS_NORMAL_FAMILY, IS_IDENTITY_LINK, IS_NORMAL_IDENTITY (declared in job/vocabulary/glm_family.hpp).

#include "job/vocabulary/glm_family.hpp"

#include <array>
#include <string>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "job/vocabulary/name_lookup.hpp"

namespace miv {

namespace {

// One row of the family table: a name accepted in the job, its family code, and the defaults that
// PARSE_FAMILY_FROM_JPTR uses when the node leaves them out.
struct FAMILY_NAME {
  std::string_view name;
  i8 family;
  i8 link;  // the link when the node names none
  i8 k;     // the category count when "k" is not given (ordinal families)
};

// The first row is also the family of a node that gives no name, so gaussian must stay first.
// Three names share FAMILY_ORDINAL; the row still matters for them because the default k is 2 for
// multinomial and 1 for the other two.
constexpr std::array<FAMILY_NAME, 8> family_names{{
    {"gaussian", FAMILY_GAUSSIAN, LINK_IDENTITY, 1},
    {"binomial", FAMILY_BINOMIAL, LINK_LOGIT, 1},
    {"poisson", FAMILY_POISSON, LINK_LOG, 1},
    {"gamma", FAMILY_GAMMA, LINK_INVERSE, 1},
    {"negative_binomial", FAMILY_NEGATIVE_BINOMIAL, LINK_LOG, 1},
    {"multinomial", FAMILY_ORDINAL, LINK_LOGIT, 2},
    {"threshold", FAMILY_ORDINAL, LINK_LOGIT, 1},
    {"cumulative", FAMILY_ORDINAL, LINK_LOGIT, 1},
}};

// The position plus one is the link code, in both directions of the lookup, so the order has to
// agree with the LINK_ constants. New names belong at the end.
constexpr std::array<std::string_view, 7> link_names{"identity", "logit", "probit", "cloglog",
                                                     "log",      "sqrt",  "inverse"};

// The lowest phi that is accepted. Anything below it, zero and negative values included, is
// replaced by 1.0 with a warning; 1e-4 itself passes.
constexpr wp smallest_phi = 1e-4;

}  // namespace

i8 LINK_NAME_TO_CODE(std::string_view name) {
  for (std::size_t i = 0; i < link_names.size(); ++i) {
    if (text_eq(name, link_names[i])) return static_cast<i8>(i) + 1;
  }
  return LINK_UNKNOWN;
}

std::string_view LINK_CODE_TO_NAME(i8 link) {
  // Code 3 reads index 2, "probit". The range is tested first, so zero, negative and too large
  // codes give "unknown" and never reach the array.
  return link >= 1 && link <= static_cast<i8>(link_names.size()) ? link_names[static_cast<std::size_t>(link - 1)]
                                                                  : std::string_view("unknown");
}

// Tells which pairs of family and link quadrature accepts. Binomial with the log link or Poisson
// with the logit is refused, as is every family other than these two.
bool QUADRATURE_TAKES(i8 family, i8 link) {
  if (family == FAMILY_BINOMIAL)
    return link == LINK_IDENTITY || link == LINK_LOGIT || link == LINK_PROBIT || link == LINK_CLOGLOG;
  if (family == FAMILY_POISSON) return link == LINK_IDENTITY || link == LINK_LOG || link == LINK_SQRT;
  return false;
}

// Reads family, k, link, phi, total and dispersion in that order and writes each result as soon as
// it is known. After an error the outputs read earlier are set and the later ones keep their old
// values, so the caller has to look at eh before using them.
void PARSE_FAMILY_FROM_JPTR(ERROR_HANDLER& eh, i8 nfact, const fixed_text_vector& FACTOR, JSON_CORE& json,
                            JPTR node, const GLM_FAMILY_OUT& out) {
  MIV_ROUTINE(eh, "PARSE_FAMILY_FROM_JPTR");
  // The two dispersion outputs work as a pair: if only one pointer is given, neither is written.
  const bool with_dispersion = out.dispersion != nullptr && out.no_dispersion != nullptr;
  // Without a node the model is normal with the identity link, phi 1 and no total variable. out.k
  // isn't written here, nor below for a family that isn't ordinal.
  if (node == nullptr) {
    out.family = FAMILY_GAUSSIAN;
    out.link = LINK_IDENTITY;
    out.total = 0;
    out.phi = 1.0;
    if (with_dispersion) {
      *out.dispersion = -1.0;
      *out.no_dispersion = true;
    }
    PARSE_ANY_JSON_ERRORS(eh, json);
    return;
  }

  // Every way out of the reading below ends with the check of the JSON core.
  [&] {
    std::string text;
    bool found = false;
    GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, node, "name", text, {.found = &found});
    if (eh.terminate) return;
    const FAMILY_NAME* fam = &family_names[0];
    // A name that was given must match a row. Clearing fam first keeps an unknown name from
    // passing as the gaussian default.
    if (found) {
      fam = nullptr;
      for (const auto& f : family_names) {
        if (text_eq(text, f.name)) {
          fam = &f;
          break;
        }
      }
      if (fam == nullptr) {
        EHT_ADD_MESSAGE(eh, {.message = trim(text) + " is not a recogised family name", .ecode = ehc_invalid_syntax});
        EHT_ADD_MESSAGE(eh, {.message = "valid values are: gaussian, poisson, gamma, negative_binomial",
                             .etype = ETYPE_CONTINUATION});
        EHT_ADD_MESSAGE(eh, {.message = std::string(18, ' ') + "binomial, multinomial, threshold and cumulative",
                             .etype = ETYPE_CONTINUATION});
        return;
      }
    }
    out.family = fam->family;
    if (fam->family == FAMILY_ORDINAL) {
      GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, node, "k", out.k,
                                         {.default_value = fam->k, .if_missing = fam->k});
      if (eh.terminate) return;
    }

    GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, node, "link", text, {.found = &found});
    if (eh.terminate) return;
    if (found) {
      // Link and family are read independently; any known link is accepted with any family here.
      // An unknown one has already stored LINK_UNKNOWN in out.link when the error is reported.
      out.link = LINK_NAME_TO_CODE(text);
      if (out.link == LINK_UNKNOWN) {
        REPORT_JSON_ERROR(eh, {.value = text, .key = "link", .object_name = "family",
                               .kind = JSON_REPORT_INVALID_VALUE});
        return;
      }
    } else {
      out.link = fam->link;
    }

    GET_VALUE_FROM_JPTR_REAL_WP_BY_KEY(eh, json, node, "phi", out.phi, {.if_missing = 1.0});
    if (eh.terminate) return;
    if (out.phi < smallest_phi) {
      EHT_ADD_MESSAGE(eh, {.message = "the supplied value of phi (" + REAL_WP_TO_STRING(out.phi) +
                                      " is too small, the default value of " + REAL_WP_TO_STRING(1.0) +
                                      " will be used instead",
                           .etype = ETYPE_WARNING});
      out.phi = 1.0;
    }

    // Zero stands for no total variable. FIND_NAME_IN_LIST also gives 0 for a name it doesn't
    // find, so found is what separates an absent "total" from an unknown one.
    out.total = 0;
    GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, node, "total", text, {.found = &found});
    if (eh.terminate) return;
    if (found) {
      out.total = FIND_NAME_IN_LIST(nfact, FACTOR.vec(), text);
      if (out.total == 0) {
        EHT_ADD_MESSAGE(eh, {.message = "the total variable, " + trim(text) + ", is unknown",
                             .ecode = ehc_invalid_syntax});
        return;
      }
    }

    if (with_dispersion) {
      // Starts at 0 so that only the reading itself can produce the -1 tested below. An absent
      // dispersion gives -1.0 with no_dispersion true, the same pair as for a null node.
      i4 status = 0;
      GET_VALUE_FROM_JPTR_REAL_WP_BY_KEY(eh, json, node, "dispersion", *out.dispersion,
                                         {.default_value = 1.0, .if_missing = -1.0, .found = &found,
                                          .status = &status});
      *out.no_dispersion = !found || status == -1;
    }
  }();
  // The early returns above leave only the lambda, so this check is reached after a failed reading
  // as well.
  PARSE_ANY_JSON_ERRORS(eh, json);
}

// The second family is optional, for a model with one or two responses' worth of codes: left out
// it has no effect, given it must be gaussian too.
bool IS_NORMAL_FAMILY(i8 a, std::optional<i8> b) { return a == FAMILY_GAUSSIAN && (!b || *b == FAMILY_GAUSSIAN); }

bool IS_IDENTITY_LINK(i8 a, std::optional<i8> b) { return a == LINK_IDENTITY && (!b || *b == LINK_IDENTITY); }

// Each optional value is tested on its own, so family2 may be passed without link2. One value that
// is given and differs is enough for false.
bool IS_NORMAL_IDENTITY(i8 family, i8 link, std::optional<i8> family2, std::optional<i8> link2) {
  return IS_NORMAL_FAMILY(family, family2) && IS_IDENTITY_LINK(link, link2);
}

}  // namespace miv
