// Associated factors of predict statements: L_RECORD_ASSOCIATION_CODES, L_ASSOCIATION_WEIGHTS

#include "results/prediction/associated_factors.hpp"

#include <algorithm>
#include <string>

#include "core/text/value_to_text.hpp"

namespace miv {

namespace {

// Learns from the data records which levels of associated factors occur together, then turns the
// counts of an associate list into averaging weights. The levels that a record's equations give
// are gathered in w first, then packed into one code per equation; the weight step later reads the
// levels back out of those codes, so the codes have to be learned before it runs. A separate check
// compares the associated factors of a model term through the last member met, which w keeps
// between calls.
std::string i0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

// Equations first ... last of member k, bounded by the equations there are.
struct MemberRange {
  i8 first, last;
};
MemberRange equations_of(const PREDICTION_DESIGN_WORK& w, i8 k) {
  const ASSOCIATED_FACTORS& a = w.association;
  // Clipping to 1 ... NEQ lets callers index per-equation arrays untested; a member wholly outside
  // gives first > last, an empty loop.
  return {std::max<i8>(a.B(k) + 1, 1), std::min(a.B(k) + a.A(k), w.NEQ)};
}

}  // namespace

void L_RECORD_MEMBER_LEVELS(PREDICTION_DESIGN_WORK& w, i8 e) {
  const ASSOCIATED_FACTORS& a = w.association;
  for (i8 k = 1; k <= a.n; ++k) {
    // The nested member is matched by its own level alone; L_RECORD_ASSOCIATION_CODES later
    // combines it with the level of the member before it.
    const i8 below = k == a.nested ? a.saved_offset : a.B(k);
    const i8 levels = k == a.nested ? a.saved_levels : a.A(k);
    if (e > below && e <= below + levels) w.L(k) = e - below;
  }
}

void L_REPORT_NESTING(ERROR_HANDLER& eh, PREDICTION_DESIGN_WORK& w, i8 q, i8 k) {
  MIV_ROUTINE(eh, "L_REPORT_NESTING");
  PDW_ADD_ABORT_CODE(w, 1);
  if (q == 0) {
    EHT_ADD_MESSAGE(eh, {.message = "there is an incomplete set of factor levels in the nesting for predict ",
                         .etype = ETYPE_ERROR,
                         .ecode = ehc_invalid_syntax});
    std::string line;
    for (i8 i = 1; i <= std::min<i8>(w.association.n, 9); ++i) {
      if (i > 1) line += ' ';
      line += i0(w.L(i));
    }
    EHT_ADD_MESSAGE(eh, {.message = line, .etype = ETYPE_CONTINUATION});
  } else {
    EHT_ADD_MESSAGE(eh, {.message = "nesting error detected in predict with nested factor " + i0(k),
                         .etype = ETYPE_WARNING,
                         .ecode = ehc_invalid_syntax});
  }
  ++w.nesting_messages;
}

void L_RECORD_ASSOCIATION_CODES(ERROR_HANDLER& eh, PREDICTION_DESIGN_WORK& w) {
  const ASSOCIATED_FACTORS& a = w.association;
  if (a.n == 0) return;
  // With 4 saved levels, level 2 under level 3 of the preceding member becomes 2 + (3 - 1) * 4 =
  // 10.
  if (a.nested > 1) w.L(a.nested) += (w.L(a.nested - 1) - 1) * a.saved_levels;
  auto code_of = [&](i8 q) -> i8* { return q >= 1 && q <= w.NEQ ? &w.code(q) : nullptr; };

  // The second list first, then the first list.
  const i8 lists[2][2] = {{a.n_first + 1, a.n}, {1, a.n_first}};
  for (const auto& list : lists) {
    const i8 f = list[0], m = list[1];
    if (f > m) continue;
    i8 c = w.L(f);
    if (c == 0) {
      for (i8 k = f; k <= m; ++k)
        if (w.L(k) > 0) {
          L_REPORT_NESTING(eh, w, 0, k);
          break;
        }
      return;  // the record's other codes are skipped, its levels kept
    }
    // The first member has no predecessor, so its equation's code is simply its own level.
    if (i8* p = code_of(a.B(f) + c)) *p = c;
    for (i8 k = f + 1; k <= m; ++k) {
      if (w.L(k) == 0) {
        L_REPORT_NESTING(eh, w, 0, k);
      } else if (i8* p = code_of(a.B(k) + w.L(k))) {
        // Code 0 means not met yet: the first record fixes the combination and later ones must
        // agree with it.
        if (*p == 0)
          *p = c;
        else if (*p != c)
          L_REPORT_NESTING(eh, w, a.B(k) + w.L(k), k);
      }
      // Level k joins c only after its own equation was coded, so a code covers just the members
      // before it. With c = 2, A(k) = 4 and level 3, c becomes 11, from which (11 - 1) mod 4 + 1 =
      // 3 and (11 - 1) div 4 = 2 come back.
      if (k != m) c = c * a.A(k) + w.L(k);
    }
  }
  w.member_level.fill(0);
}

void L_CHECK_TWO_ASSOCIATED(ERROR_HANDLER& eh, PREDICTION_DESIGN_WORK& w, i8 s, i8 key, std::string_view name,
                            i8 value, i4& flag) {
  MIV_ROUTINE(eh, "L_CHECK_TWO_ASSOCIATED");
  flag = 0;
  const ASSOCIATED_FACTORS& a = w.association;
  if (a.n == 0) {
    w.remembered_member = 0;
    return;
  }
  i8 i = 0;
  for (i8 k = 1; k <= a.n && i == 0; ++k)
    if (w.member_slot[static_cast<std::size_t>(k - 1)] == key) i = k;
  if (i == 0) {
    // A factor outside the lists clears the memory, so only members met in successive calls are
    // compared.
    w.remembered_member = 0;
    return;
  }
  const i8 b = w.remembered_member;
  const bool i_first = i <= a.n_first;
  // The remembered member belongs to the other list; such a pair is accepted and the comparison
  // restarts from i.
  if ((b > a.n_first && i_first) || (b >= 1 && b <= a.n_first && !i_first)) {
    w.remembered_member = i;
    return;
  }
  const std::string term = "in predict statement " + i0(s) + ", model term " + std::string(name);
  if (b > i) {
    if (w.warned_value == 0 || w.warned_value == value) {
      w.warned_value = value;
      EHT_ADD_MESSAGE(eh, {.message = term + " involves two associated factors",
                           .etype = ETYPE_WARNING,
                           .ecode = ehc_invalid_syntax});
      EHT_ADD_MESSAGE(eh, {.message = "this is usually not necessary and should be avoided if possible",
                           .etype = ETYPE_CONTINUATION});
    }
    w.second_member = b;
    w.remembered_member = i;
    return;
  }
  if (b <= 0) {
    w.remembered_member = i;
    return;
  }
  // Reached when 1 <= b <= i within one list, for example member 2 followed by 3, or the same
  // member twice.
  EHT_ADD_MESSAGE(eh, {.message = "unable to properly weight predict statement " + i0(s) + ", model term " +
                                  std::string(name) + " as it involves two associated factors",
                       .etype = ETYPE_ERROR,
                       .ecode = ehc_invalid_syntax});
  EHT_ADD_MESSAGE(eh, {.message = "this is usually not necessary and should be avoided if possible",
                       .etype = ETYPE_CONTINUATION});
  EHT_ADD_MESSAGE(eh, {.message = "if it cant be avoided, try reversing the order of the two associated components",
                       .etype = ETYPE_CONTINUATION});
  flag = 1;
}

i8 member_level_in_code(const ASSOCIATED_FACTORS& a, i8 code, i8 k, i8 m) {
  if (code <= 0 || m < 1 || m >= k) return 0;
  // Levels 2, 3, 4 with A(2) = 4 and A(3) = 5 give code 59 for member 4; for m = 2, 58 div 5 = 11
  // and then 10 mod 4 + 1 = 3.
  for (i8 j = k - 1; j > m; --j) code = (code - 1) / a.A(j);
  if (code <= 0) return 0;
  return (code - 1) % a.A(m) + 1;
}

void L_ASSOCIATION_WEIGHTS(PREDICTION_DESIGN_WORK& w, i8 I, i8& g, i8 u, i8 e, const fmatrix<i8>& PRDFAC, i8 s,
                           i8 NPFAC, std::span<const wp> PVALS) {
  const ASSOCIATED_FACTORS& a = w.association;
  const i8 f = u + 1;
  auto entry = [&](i8 m, i8 level) -> wp& { return w.weight(a.B(m) + level); };
  auto scratch = [&](i8 q) -> i8& { return w.row_equation[static_cast<std::size_t>(q - 1)]; };
  auto role = [&](i8 k) { return PRDFAC(4, s * NPFAC + a.M(k)); };
  auto for_equations = [&](i8 k, auto&& fn) {
    const MemberRange r = equations_of(w, k);
    for (i8 q = r.first; q <= r.last; ++q) fn(q);
  };

  wp S = 0.0;
  // S has to be summed before the next loop sets counts to 1, because in a list of one member f
  // and e are the same.
  for_equations(f, [&](i8 q) { S += w.weight(q); });
  w.association_total = S;
  for_equations(e, [&](i8 q) {
    if (w.weight(q) > 0.0) w.weight(q) = 1.0;
  });
  g = 0;
  for (i8 k = std::max(I, u) + 1; k <= e && g == 0; ++k)
    if (role(k) > 0) g = k;

  if (I == 0 && g == 0) {
    // First-member counts 2, 3, 1 give S = 6 and weights 1/3, 1/2, 1/6; each equation of a longer
    // list's last member that has a count gets 1/6.
    for (i8 k = f; k <= e; ++k) for_equations(k, [&](i8 q) { w.weight(q) /= S; });
    return;
  }

  if (g > 0) {
    const i8 start = role(g);
    const i8 given = PRDFAC(5, s * NPFAC + a.M(g));
    i8 H = 0;
    for_equations(g, [&](i8 q) { H += w.code(q) != 0 ? 1 : 0; });
    w.association_total = static_cast<wp>(H);

    for (i8 k = I > 0 ? I : f; k <= g - 1; ++k) for_equations(k, [&](i8 q) { w.weight(q) = 0.0; });
    if (I > 0)
      for_equations(g, [&](i8 q) {
        const i8 level = member_level_in_code(a, w.code(q), g, I);
        if (level > 0) entry(I, level) += 1.0;
      });

    const i8 lowest = I > 0 ? I + 1 : f;
    for (i8 j = 1; j <= a.A(g); ++j) {
      const i8 q = a.B(g) + j;
      if (q < 1 || q > w.NEQ) continue;
      // The old count is kept because the members after g need it as a divisor once the weight has
      // replaced it.
      scratch(q) = static_cast<i8>(w.weight(q));
      if (w.weight(q) == 0.0) continue;
      const i8 code = w.code(q);
      if (given >= 1) {
        // Weights beyond those given count as zero.
        const i8 at = start + j - 1;
        // With start 5 and 3 weights given, level 2 takes the sixth value of PVALS and level 4
        // gets 0.
        w.weight(q) = j <= given && at >= 1 && at <= static_cast<i8>(PVALS.size()) ? PVALS[static_cast<std::size_t>(at - 1)] : 0.0;
      } else if (I > 0) {
        // An equation without a code is nested in no level of I: no weight.
        const i8 level = member_level_in_code(a, code, g, I);
        w.weight(q) = level > 0 ? 1.0 / entry(I, level) : 0.0;
      } else {
        w.weight(q) = 1.0 / static_cast<wp>(H);
      }
      if (code <= 0) continue;
      for (i8 m = g - 1; m >= lowest; --m) {
        const i8 level = member_level_in_code(a, code, g, m);
        if (level > 0) entry(m, level) += w.weight(q);
      }
    }

    // Ascending order matters: each member takes its share from the finished weights of the member
    // just before it.
    for (i8 k = g + 1; k <= e; ++k) {
      const i8 p = k - 1;
      auto level_of_p = [&](i8 q) { return member_level_in_code(a, w.code(q), k, p); };
      if (role(k) <= 0) {
        for_equations(k, [&](i8 q) {
          const i8 lp = level_of_p(q);
          if (lp == 0) return;
          scratch(q) = static_cast<i8>(w.weight(q));
          // Proportional share: a count of 2 under a level that had count 6 and now weighs 0.3
          // gets 2 * 0.3 / 6 = 0.1.
          w.weight(q) = w.weight(q) * entry(p, lp) / static_cast<wp>(scratch(a.B(p) + lp));
        });
      } else {
        // Here the scratch of p is recounted as the number of k's equations under each level, so
        // that they share its weight equally.
        for_equations(p, [&](i8 q) { scratch(q) = 0; });
        for_equations(k, [&](i8 q) {
          const i8 lp = level_of_p(q);
          if (lp > 0) ++scratch(a.B(p) + lp);
        });
        for_equations(k, [&](i8 q) {
          const i8 lp = level_of_p(q);
          if (lp == 0) return;
          scratch(q) = static_cast<i8>(w.weight(q));
          w.weight(q) = entry(p, lp) / static_cast<wp>(scratch(a.B(p) + lp));
        });
      }
    }
    return;
  }

  // g = 0, I > 0: the members after I are shared out over I's levels.
  for (i8 k = I + 1; k <= e; ++k)
    for_equations(k, [&](i8 q) {
      const i8 level = member_level_in_code(a, w.code(q), k, I);
      if (level > 0) w.weight(q) /= entry(I, level);
    });
}

}  // namespace miv
