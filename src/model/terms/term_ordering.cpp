// Holds CHECK_AND_CONFORMITY, REORDER_MODEL_TERMS (declared in model/terms/term_ordering.hpp).

#include "model/terms/term_ordering.hpp"

#include <algorithm>
#include <type_traits>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "job/options/format_option_name.hpp"
#include "job/vocabulary/term_kinds.hpp"

namespace miv {

namespace {

std::string i0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

void note(ERROR_HANDLER& eh, i8 etype, const std::string& text) {
  EHT_ADD_MESSAGE(eh, {.message = text, .etype = etype});
}

}  // namespace

void CHECK_AND_CONFORMITY(ERROR_HANDLER& eh, i8 NFACT, i8 NFACTP, const fvector<i8>& NEWORD, const fvector<i8>& NLEV,
                          fmatrix<i8>& INTER, fvector<i8>& FLEVEL, const fixed_text_vector& FACTOR) {
  MIV_ROUTINE(eh, "CHECK_AND_CONFORMITY");
  const i8 np = std::min(NFACTP, NEWORD.size());
  // Factor numbers are tested against FLEVEL and INTER as well as NFACT, because either list may
  // be the shorter.
  const auto known = [&](i8 f) { return f >= 1 && f <= NFACT && f <= FLEVEL.size() && f <= INTER.columns(); };
  const auto levels = [&](i8 p) { return known(NEWORD(p)) ? FLEVEL(NEWORD(p)) : 0; };
  const auto name = [&](i8 f) { return f >= 1 && f <= FACTOR.size() ? trim(FACTOR(f)) : std::string(); };
  // d is the position of the current partner. Leading negative entries are skipped so that a
  // passed-over position is not the first candidate; when nothing is left, the loop below does not
  // run.
  i8 d = 1;
  while (d <= np && NEWORD(d) < 0) ++d;
  bool changed = false;
  for (i8 i = d + 1; i <= np; ++i) {
    const i8 f = NEWORD(i);
    if (f <= 0) continue;
    // A term of another kind becomes the new partner. An and() term leaves d alone, so in the run
    // A, and(B), and(C) both and() terms are compared with A.
    if (!known(f) || INTER(1, f) != TERM_KIND_AND) {
      d = i;
      continue;
    }
    // The replacement stays in d for later and() terms until a term of another kind arrives. Its
    // level count is nonzero, so its factor number is a valid index below.
    if (levels(d) == 0) {
      i8 j = d - 1;
      while (j >= 1 && !(NEWORD(j) > 0 && levels(j) != 0)) --j;
      if (j < 1) continue;  // no partner to compare with
      d = j;
    }
    const i8 partner = NEWORD(d);
    const i8 a = FLEVEL(partner), b = FLEVEL(f);
    if (a == b) {
      note(eh, ETYPE_NOTICE,
           "it is assumed that " + name(partner) + " and " + name(f) + " have the same levels in the same order");
    } else {
      // With 12 and 15 levels both become 15, and a further and() term of 15 levels then matches
      // this partner.
      const i8 m = std::max(a, b);
      note(eh, ETYPE_WARNING,
           name(partner) + " and " + name(f) + " have different sizes [" + i0(a) + " and " + i0(b) + "]");
      FLEVEL(partner) = m;
      FLEVEL(f) = m;
      note(eh, ETYPE_CONTINUATION,
           "they should be the same size with levels in the same order, both have been reset to " + i0(m));
      changed = true;
    }
  }
  if (!changed) return;
  // Factor order lets an interaction pick up the new count of a lower-numbered component that is
  // itself an interaction. A component going from 12 to 15 levels beside one of 4 takes the
  // product from 48 to 60.
  for (i8 k = 1; k <= NFACT && k <= NLEV.size() && k <= INTER.columns(); ++k) {
    const i8 a = INTER(1, k), b = INTER(2, k);
    if (NLEV(k) != 0 || a <= 0 || b <= 0 || !known(a) || !known(b)) continue;
    if (INTER(3, k) != FLEVEL(a) || INTER(4, k) != FLEVEL(b)) {
      INTER(3, k) = FLEVEL(a);
      INTER(4, k) = FLEVEL(b);
      FLEVEL(k) = FLEVEL(a) * FLEVEL(b);
    }
  }
}

void REORDER_MODEL_TERMS(ERROR_HANDLER& eh, const COMMUNICATION& comm, i8 NFACT, i8 NFACTP, const fvector<i8>& FLEVEL,
                         const fixed_text_vector& FACTOR, const fmatrix<i8>& INTER, bool REORDER_TERMS, i8& dense,
                         i8& gdense, fvector<i8>& NEWORD, fvector<i8>& links, i8 SUBMODEL_CODES_PRESENT,
                         fvector<i8>& SUBMDS, fvector<wp>& GAMMAS) {
  MIV_ROUTINE(eh, "REORDER_MODEL_TERMS");
  // 1. The dense limit.
  i8 n = dense;
  if (n <= 0) n = 800;
  if (n >= 8001) {
    n = 8000;
    dense = 8000;
  }
  // Early returns leave this value, 801 by default. MORE_AIDATA_SETUP compares against it with a
  // counter that starts at 1, so both apply the same limit.
  dense = n + 1;
  // 2. Positions after the model terms are empty.
  const i8 npos = std::min({NFACT, NEWORD.size(), links.size(), SUBMDS.size(), GAMMAS.size()});
  // A zero entry stops the dense pass and the sparse scans, so no old factor number may remain
  // past NFACTP.
  for (i8 p = std::max<i8>(NFACTP + 1, 1); p <= std::min(NFACT, NEWORD.size()); ++p) NEWORD(p) = 0;
  // 3.
  if (!REORDER_TERMS && gdense <= 0) return;
  if (npos < 1) return;
  if (!allocation_permitted(static_cast<std::size_t>(NFACT) * sizeof(i8))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = NFACT});
    return;
  }
  std::vector<i8> accepted;
  accepted.reserve(static_cast<std::size_t>(npos));

  const auto known = [&](i8 f) { return f >= 1 && f <= NFACT && f <= FLEVEL.size() && f <= INTER.columns(); };
  const auto kind = [&](i8 f) { return known(f) ? INTER(1, f) : 0; };
  const auto levels = [&](i8 p) { return NEWORD(p) > 0 && known(NEWORD(p)) ? FLEVEL(NEWORD(p)) : 0; };
  const auto name = [&](i8 p) {
    const i8 f = NEWORD(p);
    return f >= 1 && f <= FACTOR.size() ? trim(FACTOR(f)) : std::string();
  };
  // An empty position is not eligible, which ends the dense pass there. A negative entry has no
  // levels and adds nothing to the equation count.
  const auto eligible = [&](i8 p) {
    return NEWORD(p) != 0 && GAMMAS(p) == 0.0 && links(p) <= 0 && SUBMDS(p) <= 0 &&
           kind(std::max<i8>(1, NEWORD(p))) != TERM_KIND_MV;
  };
  // Holds for an and() term and also for the term just before one, since moving either alone would
  // separate the pair.
  const auto and_related = [&](i8 p) {
    if (NEWORD(p) > 0 && kind(NEWORD(p)) == TERM_KIND_AND) return true;
    return p != NFACT && p + 1 <= npos && NEWORD(p + 1) > 0 && kind(NEWORD(p + 1)) == TERM_KIND_AND;
  };

  // 4. The dense pass.
  i8 c = 0;  // equations of the accepted terms
  i8 e = npos;
  for (i8 i = 1; i <= npos;) {
    const i8 ci = c + levels(i);
    if (eligible(i) && (i == NFACT || ci <= n)) {
      accepted.push_back(NEWORD(i));
      c = ci;
      // When the pass accepts position NFACT there is no sparse term: the routine ends without the
      // reversal and dense stays the limit plus one.
      if (i == NFACT) return;
      ++i;
      continue;
    }
    // Only at a limit of 800 is a term that is too large exchanged with a later one. The scan
    // finds the last of the following terms that would each fit on its own. With 500 equations
    // taken, a term of 400 followed by terms of 100, 50 and 350 changes places with the 50,
    // because 500 + 350 exceeds 800 and ends the scan.
    if (n == 800 && eligible(i) && NEWORD(i) > 0 && ci > n) {
      i8 h = 0;
      const i8 k0 = kind(NEWORD(i));
      if (k0 != TERM_KIND_AND && k0 != TERM_KIND_MV) {
        for (i8 k = i + 1; k < NFACT && k <= npos; ++k) {
          if (NEWORD(k) <= 0 || levels(k) + ci - levels(i) >= 801 || GAMMAS(k) != 0.0 || links(k) != 0 ||
              SUBMDS(k) != 0 || kind(NEWORD(k)) == TERM_KIND_MV)
            break;
          h = k;
        }
      }
      if (h > 0) {
        note(eh, ETYPE_NOTICE, "Dense equations reordered.");
        note(eh, ETYPE_CONTINUATION, name(i) + " moved below " + name(h) + " because larger.");
        // Both positions have a zero initial value, so GAMMAS need not be exchanged. The term now
        // at i fits and is accepted next, so the retry cannot loop forever.
        std::swap(NEWORD(i), NEWORD(h));
        continue;  // position i again
      }
      note(eh, ETYPE_NOTICE, "Too many fixed effects for the dense block.");
      note(eh, ETYPE_CONTINUATION, name(i) + " is moved to the sparse block");
      if (ci <= 6999)
        note(eh, ETYPE_CONTINUATION,
             "use " + FORMAT_OPTION_NAME(comm, "dense") + " " + i0(ci + 2) + " to force " + name(i) +
                 " into Wald F table");
    }
    // e is the first position not accepted, so accepted holds e - 1 factor numbers.
    e = i;
    break;
  }

  // 5. The dense terms in reverse order, and() terms after their partners.
  if (REORDER_TERMS && e >= 2) {
    for (i8 p = 1; p <= e - 1; ++p) NEWORD(p) = accepted[static_cast<std::size_t>(e - 1 - p)];
    // Reversal puts and() terms before their partner. Walking down from the end carries the
    // partner forward past a whole run: and(C), and(B), A becomes and(C), A, and(B) and then A,
    // and(C), and(B).
    for (i8 k = e - 1; k >= 2; --k)
      if (NEWORD(k - 1) > 0 && kind(NEWORD(k - 1)) == TERM_KIND_AND) std::swap(NEWORD(k - 1), NEWORD(k));
  }

  // 6. The dense count and the GRM term.
  const i8 at_e = NEWORD(e);
  // The term at e is counted provisionally and taken off again below unless it joins as the GRM
  // term. With 120 accepted equations and 300 levels at e, dense is 421 if it joins and 121 if
  // not.
  dense = c + levels(e) + 1;
  i8 s = e;  // first sparse position
  if (gdense > 0 && at_e > 0) {
    if (kind(at_e) == TERM_KIND_IDE && known(at_e) && INTER(4, at_e) > 0) {
      note(eh, ETYPE_NOTICE, "random model term " + name(e) + " is included in the dense equations");
      note(eh, ETYPE_CONTINUATION, comm.SA_LIKE
                                       ? std::string("use !GDENSE -1  before model line to cancel this action")
                                       : "set " + FORMAT_OPTION_NAME(comm, "gdense") + " to -1 to cancel this action");
      // gdense changes meaning here, from an option that is merely above 0 to the level count of
      // the term. The sparse sort then starts after e, so this term stays next to the dense block.
      gdense = FLEVEL(at_e);
      s = e + 1;
    } else {
      note(eh, ETYPE_NOTICE, FORMAT_OPTION_NAME(comm, "gdense") + " is ignored because first random model term ");
      note(eh, ETYPE_CONTINUATION, name(e) + " is not recognised as a simple GRM term");
      gdense = 0;
      dense -= levels(e);
    }
  } else {
    gdense = 0;
    if (at_e == 0) return;
    dense -= levels(e);
  }

  // 7. The sparse terms by increasing level count.
  if (!REORDER_TERMS) return;
  // L is the last position that may be sorted; trailing terms with sub-model code 1 lie beyond it.
  i8 L = std::min(NFACTP, npos);
  while (L >= 1 && SUBMDS(L) == 1) --L;
  if (L < s) return;
  const bool move_submds = SUBMODEL_CODES_PRESENT > 0;
  // Where every sparse term may move, the selection below (the earliest
  // least term brought forward, the others shifted on) is a stable sort by
  // level count: done as one, so that the many terms of a large interaction
  // are ordered in n log n rather than n^2 steps.
  bool all_move = L <= npos;
  for (i8 p = s; all_move && p <= L; ++p) all_move = NEWORD(p) > 0 && links(p) == 0 && !and_related(p);
  if (all_move) {
    std::vector<i8> order(static_cast<std::size_t>(L - s + 1));
    // Positions are sorted rather than terms, so one order serves all the lists. Levels of 40, 10,
    // 40 and 5 from s on give s+3, s+1, s, s+2, the two 40s keeping their order.
    for (i8 p = s; p <= L; ++p) order[static_cast<std::size_t>(p - s)] = p;
    std::stable_sort(order.begin(), order.end(), [&](i8 a, i8 b) { return levels(a) < levels(b); });
    const auto permute = [&](auto& v) {
      // The values are copied out first because writing back in place would overwrite entries
      // still to be read. The comparison reads NEWORD, so sorting must finish before the first
      // permute.
      std::vector<std::decay_t<decltype(v(s))>> moved;
      moved.reserve(order.size());
      for (const i8 p : order) moved.push_back(v(p));
      for (i8 p = s; p <= L; ++p) v(p) = moved[static_cast<std::size_t>(p - s)];
    };
    permute(NEWORD);
    permute(GAMMAS);
    permute(links);
    if (move_submds) permute(SUBMDS);
    return;
  }
  for (i8 p = s; p <= npos && NEWORD(p) != 0 && p != L; ++p) {
    if (links(p) != 0 || and_related(p) || NEWORD(p) < 0) continue;
    i8 best = 0, least = levels(p);
    for (i8 q = p + 1; q <= L && NEWORD(q) != 0; ++q) {
      if (links(q) != 0 || and_related(q) || NEWORD(q) < 0) continue;
      // The strict comparison picks the earliest of equal counts and leaves p alone when nothing
      // later is smaller.
      if (levels(q) < least) {
        least = levels(q);
        best = q;
      }
    }
    if (best == 0) continue;
    const auto rotate = [&](auto& v) {
      // With p = 3 and best = 6, the entry at 6 goes to 3 and those at 3, 4 and 5 move up one.
      // Each list turns the same way, so a term keeps its initial value and link.
      const auto moved = v(best);
      for (i8 r = best; r > p; --r) v(r) = v(r - 1);
      v(p) = moved;
    };
    rotate(NEWORD);
    rotate(GAMMAS);
    rotate(links);
    if (move_submds) rotate(SUBMDS);
  }
}

}  // namespace miv
