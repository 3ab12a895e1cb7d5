// Holds MI_NEXTFACT, NEXT_NONBLANK_POSITION (declared in job/statements/next_factor_name.hpp).

#include "job/statements/next_factor_name.hpp"

#include <algorithm>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "job/vocabulary/term_uses_function.hpp"
#include "job/vocabulary/factor_information.hpp"
#include "job/vocabulary/term_kinds.hpp"

namespace miv {

// Builds the factor-table entry for one model term from an earlier factor, and scans text for the
// next word. MI_NEXTFACT takes the slot after NFACT, fills defaults from the base factor L, then
// lets the term kind K override them across the parallel arrays FLEVEL, NLEV, INTER, FACONST and
// FACTOR. For basis-like kinds it calls rename_basis_term, which uses NEXT_NONBLANK_POSITION to
// find the new name on the line. Positions and factor numbers are 1-based throughout.
i8 NEXT_NONBLANK_POSITION(std::string_view text, std::optional<i8> start, std::optional<i8> end, bool* past_end) {
  const i8 s = start.value_or(1);
  const i8 e = std::clamp<i8>(end.value_or(static_cast<i8>(text.size())), 0, static_cast<i8>(text.size()));
  const i8 last = static_cast<i8>(len_trim(text.substr(0, static_cast<std::size_t>(e))));
  // Trailing blanks within the range do not count. In "ab  cd" with start 3 and end 4, last is 2,
  // so the result is 0, or 3 with past_end set to true when the caller passes that pointer.
  if (s > last) {
    if (past_end != nullptr) {
      *past_end = true;
      return s;
    }
    return 0;
  }
  if (past_end != nullptr) *past_end = false;
  for (i8 p = std::max<i8>(s, 1); p <= last; ++p)
    if (text[static_cast<std::size_t>(p - 1)] != ' ') return p;
  return 0;
}

namespace {

// Renames an mbf term after "!REN word" on the line; both words are blanked
// out of the line.  The slot after n receives "mbf(" and the new name.
void rename_basis_term(ERROR_HANDLER& eh, const COMMUNICATION& comm, std::string& line, i8 n, fvector<i8>& NLEV,
                       fmatrix<i8>& INTER, fvector<i8>& FLEVEL, fvector<wp>& FACONST, fixed_text_vector& FACTOR) {
  const std::size_t at = line.find("!REN");
  // Without "!REN", or for a term that is not mbf, the line is left untouched.
  if (at == std::string::npos || !TERM_USES_FUNCTION(comm, FACTOR(n), "mbf")) return;
  std::size_t blank = line.find(' ', at);
  if (blank == std::string::npos) blank = line.size();
  for (std::size_t k = at; k < blank; ++k) line[k] = ' ';
  // For "!REN abc" at the start of the line, blank is index 4 and from is 6, the 1-based position
  // of "a". The new name must begin within the ten characters from there, though it may run beyond
  // them.
  const i8 from = static_cast<i8>(blank) + 2;  // 1-based position after the blank
  const i8 p = NEXT_NONBLANK_POSITION(line, from, from + 9);
  // With no name found, "!REN" has already been blanked but the factor keeps its name.
  if (p < 1) return;
  std::size_t word_end = line.find(' ', static_cast<std::size_t>(p - 1));
  if (word_end == std::string::npos) word_end = line.size();
  const std::string word = line.substr(static_cast<std::size_t>(p - 1), word_end - static_cast<std::size_t>(p - 1));
  for (std::size_t k = static_cast<std::size_t>(p - 1); k < word_end; ++k) line[k] = ' ';
  // Room for the slot after n, without counting it as a factor.
  REALLOCATE_FACTOR_INFORMTAION(eh, n + 1, FLEVEL, FACTOR, NLEV, INTER, &FACONST);
  if (eh.terminate) return;
  FACTOR(n) = fixed_length(word, static_cast<std::size_t>(FACTOR.length()));
  FACTOR(n + 1) = fixed_length("mbf(" + word, static_cast<std::size_t>(FACTOR.length()));
}

}  // namespace

// FACTOR(NFACT + 1) must hold the term's name before the call, and for several kinds INTER(4) or
// FACONST of that slot is read before it is replaced. An unusable base sets failed to 1 and other
// problems go through eh; in both cases NFACT stays raised once the arrays have grown.
void MI_NEXTFACT(ERROR_HANDLER& eh, const COMMUNICATION& comm, std::string& line, const MI_NEXTFACT_TERM& t,
                 i8& NFACT, fvector<i8>& NLEV, fmatrix<i8>& INTER, fvector<i8>& FLEVEL, fvector<wp>& FACONST,
                 fixed_text_vector& FACTOR, const AINV_MTXS& known, i8& failed) {
  MIV_ROUTINE(eh, "MI_NEXTFACT");
  failed = 0;
  const i8 n = NFACT + 1;
  REALLOCATE_FACTOR_INFORMTAION(eh, n, FLEVEL, FACTOR, NLEV, INTER, &FACONST);
  if (eh.terminate) return;
  NFACT = n;
  const i8 K = t.K, L = t.L, S = t.S;
  const bool base = L >= 1 && L < n;
  // These readers give 0 for a factor number outside 1..NFACT, so a term without a valid base
  // never indexes outside the arrays.
  const auto fl = [&](i8 f) { return f >= 1 && f <= NFACT ? FLEVEL(f) : 0; };
  const auto nl = [&](i8 f) { return f >= 1 && f <= NFACT ? NLEV(f) : 0; };
  const auto in = [&](i8 r, i8 f) { return f >= 1 && f <= NFACT ? INTER(r, f) : 0; };
  const std::string name = trim(FACTOR(n));
  const auto warn = [&](i8 etype, const std::string& text) {
    EHT_ADD_MESSAGE(eh, {.message = text, .etype = etype, .ecode = ehc_invalid_input, .terminate = false});
  };
  const bool reserved = base && in(1, L) == TERM_KIND_TRAIT;
  // The field offset of lin and dev: the base's own for a base read from the data.
  const auto covariate_offset = [&] {
    if (in(1, L) < 1) {
      INTER(1, n) = in(1, L);
      INTER(3, n) = in(3, L);
    } else {
      INTER(3, n) = nl(L) >= 1 ? in(3, L) : L - 1;
    }
  };

  // Defaults come first: a case that leaves FLEVEL or INTER(1) alone keeps the kind code K there.
  FLEVEL(n) = K;
  NLEV(n) = nl(L);
  INTER(1, n) = K;
  switch (K) {
    case 0:
      // An interaction records both parents and their level counts. Parents with 3 and 4 levels
      // give 12; an invalid parent makes the product 0.
      INTER(1, n) = L;
      INTER(2, n) = S;
      INTER(3, n) = fl(L);
      INTER(4, n) = fl(S);
      FLEVEL(n) = fl(L) * fl(S);
      NLEV(n) = 0;
      break;
    case TERM_KIND_LIN:
      covariate_offset();
      FACONST(n) = t.R;
      break;
    case TERM_KIND_CON:
    case TERM_KIND_HEL:
      // One level fewer than the base, so 4 levels give 3. INTER(1) holds that count here, and the
      // kind code moves to INTER(4).
      FLEVEL(n) = fl(L) - 1;
      INTER(1, n) = fl(L) - 1;
      INTER(3, n) = in(3, L);
      INTER(4, n) = K;
      NLEV(n) = 1;
      break;
    case TERM_KIND_IDE: {
      FLEVEL(n) = fl(L);
      INTER(1, n) = TERM_KIND_IDE;
      INTER(2, n) = in(2, L);
      INTER(3, n) = in(3, L);
      // A value below 1 means no known matrix is attached. Otherwise an incoming 2 is stored as 3
      // and selects entry 4 of known.
      if (INTER(4, n) < 1) break;
      INTER(4, n) += 1;
      const i8 id = INTER(4, n) + 1;
      if (id < 1 || id > known.size()) {
        EHT_ADD_MESSAGE(eh, {.message = "unexpected array sizes for GRM structure for model term " + name,
                             .etype = ETYPE_INTERNAL});
        return;
      }
      const i8 order = known.entry(id).nrow;
      if (order == 0) {
        warn(ETYPE_WARNING, "GRM structure not defined for model term " + name);
      } else if (order < FLEVEL(n)) {
        warn(ETYPE_WARNING, "GRM structure is smaller than model factor for term " + name);
      } else if (order > FLEVEL(n)) {
        if (FLEVEL(n) > 2) warn(ETYPE_NOTICE, "GRM structure seems larger than model factor for term " + name);
        // A larger matrix widens the factor to its order; a smaller one only draws a warning.
        FLEVEL(n) = order;
      }
      break;
    }
    case TERM_KIND_SPL:
    case TERM_KIND_FAC:
    case TERM_KIND_POL:
    case TERM_KIND_LEG:
    case TERM_KIND_MBF:
    case TERM_KIND_BIS:
    case TERM_KIND_FAM:
      INTER(3, n) = in(3, L);
      if (t.C > 0) INTER(2, n) = t.C;
      if (nl(L) == 0) {
        if (!reserved) {
          failed = 1;
          return;
        }
        // A trait base without fields is marked by a negative offset: L = 1 gives -2.
        INTER(3, n) = -(L + 1);
      }
      rename_basis_term(eh, comm, line, n, NLEV, INTER, FLEVEL, FACONST, FACTOR);
      if (eh.terminate) return;
      if (K == TERM_KIND_SPL)
        EHT_ADD_MESSAGE(eh, {.message = "NOT EXPECTING TO HANDLE SPLINES HERE ANYMORE", .etype = ETYPE_INTERNAL});
      break;
    case TERM_KIND_UNI:
      FLEVEL(n) = t.C;
      INTER(3, n) = in(3, L);
      NLEV(n) = 1;
      break;
    case TERM_KIND_DEV:
      covariate_offset();
      FACONST(n) = t.R;
      FLEVEL(n) = 1;
      break;
    case TERM_KIND_XFA: {
      const i8 B = std::max<i8>(S, 1);
      // With S = 2 and a base of 5 levels the result is 7. A base level code of -7 means the count
      // is taken from the base's INTER(4).
      FLEVEL(n) = B + (fl(L) == -7 ? in(4, L) : fl(L));
      for (i8 r = 1; r <= 4; ++r) INTER(r, n) = in(r, L);
      FACONST(n) = static_cast<wp>(B);
      if (INTER(1, n) >= 1) {
        INTER(4, n) = B;
        if (nl(L) == 0) INTER(3, n) = 0;
      }
      NLEV(n) = nl(L);
      break;
    }
    case TERM_KIND_AND:
      FLEVEL(n) = fl(L);
      INTER(2, n) = L;
      NLEV(n) = 0;
      break;
    case TERM_KIND_SAT:
      FLEVEL(n) = 1;
      if ((nl(L) == 1 || reserved) && (INTER(4, n) < 0 || (fl(L) > 2 && INTER(4, n) > fl(L))))
        warn(ETYPE_WARNING, "check definition for model term " + name + " " + INTEGER_I8B_TO_STRING(INTER(4, n)) +
                                " is outside [0, " + INTEGER_I8B_TO_STRING(fl(L)));
      INTER(2, n) = fl(L);
      INTER(3, n) = in(3, L);
      break;
    case TERM_KIND_SIN:
    case TERM_KIND_COS:
    case TERM_KIND_SQR:
    case TERM_KIND_EXP:
    case TERM_KIND_INV:
    case TERM_KIND_LOG:
    case TERM_KIND_AGT:
    case TERM_KIND_ALT: {
      INTER(3, n) = in(3, L);
      FLEVEL(n) = std::max<i8>(nl(L), 1);
      if (!reserved && NLEV(n) != 1) warn(ETYPE_WARNING, "check definition for model term " + name);
      if ((K == TERM_KIND_SIN || K == TERM_KIND_COS) && FACONST(n) == 0.0) FACONST(n) = 1.0;
      INTER(4, n) = 0;
      // The position of "e(" in the name shifts the constant slightly, up for alt and down for
      // agt: position 3 shifts it by 3e-10.
      const wp p = static_cast<wp>(findex(name, "e("));
      if (K == TERM_KIND_ALT) FACONST(n) += p * 1e-10;
      if (K == TERM_KIND_AGT) FACONST(n) -= p * 1e-10;
      break;
    }
    case TERM_KIND_QTL:
      FACONST(n) = t.R;
      NLEV(n) = 1;
      INTER(2, n) = L;
      FLEVEL(n) = 1;
      INTER(3, n) = in(3, L);
      break;
    case TERM_KIND_GROUP_OF_FIELDS:
      // S picks one member of the group. This test also guarantees a non-zero NLEV for the
      // division below, where 12 levels over 3 members give 4.
      if (S < 1 || S > NLEV(n)) {
        failed = 1;
        return;
      }
      INTER(4, n) = S;
      INTER(2, n) = 0;
      FLEVEL(n) = nl(L) != 0 ? fl(L) / nl(L) : 0;
      INTER(3, n) = in(3, L);
      break;
    case TERM_KIND_POW: {
      INTER(3, n) = in(3, L);
      FLEVEL(n) = nl(L);
      const wp R = t.F == 0 ? 0.0 : t.R;
      // FACONST(n) is read here before R replaces it. An exponent of 0.5 is stored as 500, while 0
      // turns the term into a log.
      if (FACONST(n) != 0.0) {
        INTER(4, n) = static_cast<i8>(FACONST(n) * 1000.0);
      } else {
        INTER(1, n) = TERM_KIND_LOG;
        INTER(2, n) = fl(L);
      }
      FACONST(n) = R;
      break;
    }
    case TERM_KIND_VEC:
      // The zero test must come first, as it protects the remainder and the later division.
      if (nl(L) == 0 || fl(L) % nl(L) != 0) {
        EHT_ADD_MESSAGE(eh, {.message = "invalid argument for " + name + ", " + (base ? trim(FACTOR(L)) : std::string()) +
                                        " does not contain " + INTEGER_I8B_TO_STRING(t.V) + " variables",
                             .etype = ETYPE_ERROR, .ecode = ehc_invalid_input, .terminate = true});
        return;
      }
      FLEVEL(n) = TERM_USES_FUNCTION(comm, name, "vec", "p") ? t.V : fl(L) / nl(L);
      INTER(2, n) = fl(L);
      INTER(3, n) = in(3, L);
      NLEV(n) = 0;
      break;
    case TERM_KIND_ABS:
      FLEVEL(n) = nl(L) == fl(L) ? nl(L) : 1;
      INTER(3, n) = in(3, L);
      break;
    case TERM_KIND_GRR:
      FLEVEL(n) = 1;
      INTER(3, n) = in(3, L);
      break;
    default:
      // Remaining kinds keep the defaults, and codes below -5 also take over the base's field
      // offset.
      if (K < -5) INTER(3, n) = in(3, L);
      break;
  }
}

}  // namespace miv
