// Link, start and description of a GLM response: INIQL

#include "engine/glm/glm_response_setup.hpp"

#include <cmath>
#include <string>

#include "core/text/value_to_text.hpp"

namespace miv {

namespace {

// Thresholds and replacement values held at single precision.
constexpr wp SP_001 = 0.009999999776482582;  // 0.01
constexpr wp SP_01 = 0.10000000149011612;    // 0.1
constexpr wp SP_06 = 0.6000000238418579;     // 0.6
constexpr wp SP_02 = 0.20000000298023224;    // 0.2
constexpr wp SP_33 = 3.299999952316284;      // 3.3
constexpr wp SP_099 = 0.9900000095367432;    // 0.99 of the cumulative multinomial

void continuation(ERROR_HANDLER& eh, std::string text) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = ETYPE_CONTINUATION});
}

}  // namespace

// Works out a start value on the link scale from the mean of the response, then reports the model.
// The link is also an output: a value that no branch of the family names is replaced by the one in
// its last branch, such as log for the Poisson or inverse for the gamma.
void INIQL(ERROR_HANDLER& eh, i8 distribution, i8& link, i8 total_field, wp mean, wp total_mean, wp& eta0,
           i8 category, wp& overdispersion, wp& phi, i8 quadrature_points, bool& counts, HGLM_INFO* hglm) {
  MIV_ROUTINE(eh, "INIQL");
  wp m = mean;
  eta0 = m;
  const char* description = "Normal; Identity";
  const char* variance = nullptr;
  // A mean below 0.01, negative ones included, becomes 0.1 rather than 0.01, which keeps the
  // logarithms and reciprocals below finite. Both m and eta0 are set because the branches use one
  // or the other.
  const auto floor_mean = [&] {
    if (m < SP_001) {
      m = SP_01;
      eta0 = SP_01;
    }
  };
  const auto unit_phi = [&] {
    if (phi <= 0.0) phi = 1.0;
  };

  switch (distribution) {
    case FAMILY_GAUSSIAN:
      floor_mean();
      unit_phi();
      if (link == LINK_IDENTITY) {
        description = "Normal; Identity  Mu=XB, V=S2";
      } else if (link == LINK_CENSORED) {
        description = "Normal; Censored";
      } else if (link == LINK_INVERSE) {
        description = "Normal; Inverse   Mu=1/XB, V=S2";
        eta0 = 1.0 / m;
      } else {
        description = "Normal; Log   Mu=exp(XB), V=S2";
        link = LINK_LOG;
        eta0 = std::log(eta0);
      }
      break;
    case FAMILY_BINOMIAL: {
      // A mean above 0.99 is taken as a mean of counts and divided by the mean total. The flag is
      // only ever set here, so the caller has to clear it beforehand.
      if (m > 0.99) {
        m /= total_mean;
        counts = true;
      }
      // Proportions from 0 to 1 are drawn into 0.2 to 0.8, so the start stays finite even when all
      // responses are 0 or 1. A mean count of 6 with a mean total of 10 gives m = 0.6, p = 0.56
      // and a logit start of 0.241.
      const wp p = SP_06 * m + SP_02;
      eta0 = p;
      if (link == LINK_IDENTITY) {
        description = "Binomial; Identity Mu=P=XB";
      } else if (link == LINK_PROBIT) {
        description = "Binomial; Probit Mu=P=Normal Integral(XB)";
        // The logit divided by 3.3 serves as a rough start in place of the normal quantile; p =
        // 0.8 gives 0.42.
        eta0 = std::log(p / (1.0 - p)) / SP_33;
      } else if (link == LINK_CLOGLOG) {
        description = "Binomial; Compl Log Log  Mu=P = 1-exp(-exp(XB))";
        eta0 = std::log(-std::log(1.0 - p));
      } else {
        description = "Binomial; Logit  Mu=P=1/(1+exp(-XB))";
        link = LINK_LOGIT;
        eta0 = std::log(p / (1.0 - p));
      }
      variance = "V=Mu(1-Mu)/N";
      break;
    }
    case FAMILY_POISSON:
      floor_mean();
      if (link == LINK_IDENTITY) {
        description = "Poisson; Identity  Mu=XB  V=Mu";
      } else if (link == LINK_SQRT) {
        description = "Poisson; Square root   Mu=(XB)^2   V=Mu";
        eta0 = std::sqrt(m);
      } else {
        description = "Poisson; Log   Mu=exp(XB) V=Mu";
        // The comparison has to come before link is overwritten, so that an HLINK equal to the
        // incoming link changes along with it.
        if (hglm != nullptr && hglm->HLINK == link) hglm->HLINK = LINK_LOG;
        link = LINK_LOG;
        eta0 = std::log(eta0);
      }
      break;
    case FAMILY_GAMMA:
      unit_phi();
      // Flooring eta0 alone is enough, as no gamma branch reads m.
      if (eta0 < SP_001) eta0 = SP_01;
      if (link == LINK_IDENTITY) {
        description = "Gamma; Identity  Mu=XB=PHI/GAMMA";
      } else if (link == LINK_LOG) {
        description = "Gamma; Log  Mu=exp(XB)=PHI/GAMMA";
        eta0 = std::log(eta0);
      } else {
        description = "Gamma; Inverse   Mu=1/XB=PHI/GAMMA";
        link = LINK_INVERSE;
        eta0 = 1.0 / eta0;
      }
      variance = "V=Mu^2/PHI/N=PHI/N/Gamma^2";
      break;
    case FAMILY_NEGATIVE_BINOMIAL:
      floor_mean();
      unit_phi();
      if (link == LINK_IDENTITY) {
        description = "Negative Binomial; Identity  Mu=XB=PHI(1-P)/P";
      } else if (link == LINK_LOG) {
        description = "Negative Binomial; Log  Mu=exp(XB)=PHI(1-P)/P";
        eta0 = std::log(eta0);
      } else if (link == LINK_INVERSE) {
        description = "Negative Binomial; Inverse   Mu=1/XB=PHI(1-P)/P";
        eta0 = 1.0 / eta0;
      } else if (link == LINK_LNR) {
        description = "Negative Binomial; LNR Mu=-1/(1-EXP(-XB))=PHI(1-P)/P";
        // Solves mu = e / (1 - e) for eta = log(e). A mean of 1 gives -0.693, and a positive mean
        // always gives the negative eta this link needs.
        eta0 = -std::log((1.0 + m) / m);
      } else {
        description = "Negative Binomial; INR   Mu=1/XB-1=PHI(1-P)/P";
        link = LINK_INR;
        eta0 = 1.0 / (eta0 + 1.0);
      }
      variance = "V=Mu(1+Mu/PHI)=PHI(1-P)/P^2";
      break;
    case FAMILY_ORDINAL:
      // No floor at the low end: a first cumulative proportion may be small.
      if (m > SP_099) {
        m = 0.5;
        eta0 = 0.5;
      }
      if (link == LINK_IDENTITY) {
        description = "Cum. Multinomial; Identity P=XB";
      } else if (link == LINK_PROBIT) {
        description = "Cum. Multinomial; Probit P=Normal Integral(XB)";
        eta0 = std::log(eta0 / (1.0 - eta0)) / SP_33;
      } else if (link == LINK_CLOGLOG) {
        description = "Cum. Multinomial; Compl Log Log  P = 1-exp(-exp(XB))";
        eta0 = std::log(-std::log(1.0 - m));
      } else {
        description = "Cum. Multinomial; Logit  P=1/(1+exp(-XB))";
        link = LINK_LOGIT;
        eta0 = std::log(eta0 / (1.0 - eta0));
      }
      break;
    default:
      break;
  }

  // The later categories of a cumulative response are set up silently.
  if (distribution == FAMILY_ORDINAL && category > 1) return;
  // On this return link and eta0 are already set, but the overdispersion hasn't been raised to its
  // minimum.
  if (hglm != nullptr && hglm->NHSECT > 0) {
    EHT_ADD_MESSAGE(eh, {.message = "HGLM models not supported", .etype = ETYPE_INTERNAL});
    return;
  }
  // The note goes first because the continuation messages below extend it.
  EHT_ADD_MESSAGE(eh, {.message = std::string("distribution and link: ") + description, .etype = ETYPE_NOTE});
  if (variance != nullptr) continuation(eh, variance);
  if (total_field > 0) continuation(eh, "using weights from variable: " + INTEGER_I8B_TO_STRING(total_field));
  if (quadrature_points > 0)
    continuation(eh, "using " + INTEGER_I8B_TO_STRING(quadrature_points) + " point Quadrature");
  // Zero and negative factors also become 0.1, which matters because AIGLMS divides the weights by
  // this value.
  if (overdispersion < 0.1) overdispersion = SP_01;
  // A factor that rounds to 1.000 isn't reported: 1.0004 stays silent, while 1.0006 rounds to 1001
  // and is listed.
  if (std::llround(overdispersion * 1000.0) != 1000)
    continuation(eh, "using Overdispersion factor of " + REAL_WP_TO_STRING(overdispersion, "f8.4"));
}

}  // namespace miv
