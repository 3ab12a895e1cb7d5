// The distribution (GLM family) and link function of a response, read from a
// "family" node of the model, and the tests of an ordinary normal response.
// Holds LINK_NAME_TO_CODE, LINK_CODE_TO_NAME, QUADRATURE_TAKES, PARSE_FAMILY_FROM_JPTR,
//   IS_NORMAL_FAMILY, IS_IDENTITY_LINK, IS_NORMAL_IDENTITY.
#pragma once

#include <optional>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

// Family codes.
inline constexpr i8 FAMILY_GAUSSIAN = 1;
inline constexpr i8 FAMILY_BINOMIAL = 2;
inline constexpr i8 FAMILY_POISSON = 3;
inline constexpr i8 FAMILY_GAMMA = 4;
inline constexpr i8 FAMILY_NEGATIVE_BINOMIAL = 5;
inline constexpr i8 FAMILY_ORDINAL = 9;  // multinomial, threshold, cumulative

// Link codes.
inline constexpr i8 LINK_IDENTITY = 1;
inline constexpr i8 LINK_LOGIT = 2;
inline constexpr i8 LINK_PROBIT = 3;
inline constexpr i8 LINK_CLOGLOG = 4;
inline constexpr i8 LINK_LOG = 5;
inline constexpr i8 LINK_SQRT = 6;
inline constexpr i8 LINK_INVERSE = 7;
inline constexpr i8 LINK_UNKNOWN = -999;

// "identity" 1, "logit" 2, "probit" 3, "cloglog" 4, "log" 5, "sqrt" 6,
// "inverse" 7 (exact, trailing blanks ignored); anything else -999.
i8 LINK_NAME_TO_CODE(std::string_view name);

// What a family node gives.  The dispersion and its flag are written only
// when both are asked for; k only for the ordinal families.
struct GLM_FAMILY_OUT {
  i8& family;
  i8& link;
  wp& phi;
  i8& total;        // factor number of the binomial total, 0 none
  i8& k;            // category count of the ordinal families
  wp* dispersion = nullptr;
  bool* no_dispersion = nullptr;  // true when no dispersion was supplied
};

// The name of a link code ("identity" ... "inverse"); "unknown" for any
// other code.
std::string_view LINK_CODE_TO_NAME(i8 link);

// Whether a random effect can be integrated out by quadrature for the
// family and link: binomial with the identity, logit, probit or cloglog
// link, or poisson with the identity, log or sqrt link.
bool QUADRATURE_TAKES(i8 family, i8 link);

// Reads a family node (null: gaussian, identity, phi 1.0, no total, and
// dispersion -1.0 with the flag true).  Keys: "name" (gaussian when absent;
// gaussian, binomial, poisson, gamma, negative_binomial, or multinomial,
// threshold, cumulative with "k" [2, 1, 1]), "link" (the family's default:
// identity, logit, log, inverse, log, logit), "phi" [1.0; below 1e-4 a
// Warning and 1.0], "total" (a factor of the first nfact names), "dispersion"
// [-1.0; "NoValueSupplied" 1.0].  An unknown family name, link or total is a
// terminating Error, after which nothing further is read.
void PARSE_FAMILY_FROM_JPTR(ERROR_HANDLER& eh, i8 nfact, const fixed_text_vector& FACTOR, JSON_CORE& json,
                            JPTR node, const GLM_FAMILY_OUT& out);

// Family code a is 1 (and b too, when given).
bool IS_NORMAL_FAMILY(i8 a, std::optional<i8> b = std::nullopt);
// Link code a is 1 (and b too, when given).
bool IS_IDENTITY_LINK(i8 a, std::optional<i8> b = std::nullopt);
bool IS_NORMAL_IDENTITY(i8 family, i8 link, std::optional<i8> family2 = std::nullopt,
                        std::optional<i8> link2 = std::nullopt);

}  // namespace miv
