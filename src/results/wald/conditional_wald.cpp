// Conditional Wald F statistics of the fixed terms, with !FOWN tests: W7KFCON

#include "results/wald/conditional_wald.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "results/wald/kenward_roger.hpp"

namespace miv {

namespace {

using Set = std::vector<i8>;  // sorted component numbers

// Both sets must be sorted, as std::includes requires. Equal sets contain each other, and an empty
// set lies within every set.
bool contains(const Set& big, const Set& small) { return std::includes(big.begin(), big.end(), small.begin(), small.end()); }

// The codes are the absolute values that step 6 leaves in N, so a term without df, held as -2
// while testing, arrives as 2 and prints as '-'.
char pattern_char(i8 code) {
  switch (code) {
    case 3: return '*';
    case 1: return 'I';
    case 4: return 'C';
    case 5: return 'c';
    case 0: return '.';
    default: return '-';
  }
}

// The entries follow their count, at count_at + 1 ... count_at + count. The count kept here is the
// one first read; a list disabled in step 2 shows 0 only in a.lists, so step 4 reads it there
// again.
struct ListRef {
  i8 count_at;  // index of the count in the list vector
  i8 count;
};

}  // namespace

void W7KFCON(ERROR_HANDLER& eh, const W7KFCON_ARGS& a) {
  MIV_ROUTINE(eh, "W7KFCON");
  const i8 nt = a.nterms;
  auto df = [&a](i8 p) { return a.df[p - 1]; };
  auto size = [&a](i8 p) { return a.size[p - 1]; };
  auto id = [&a](i8 p) { return a.term_id[p - 1]; };
  auto name = [&a](i8 ident) { return trim(a.names[ident - 1]); };
  auto rec = [&a](i8 ident) -> const TERM_STRUCTURE_RECORD& { return a.structure[ident - 1]; };

  a.model_code.release();
  REALLOCATE_INTEGER_I8B_1D(eh, a.model_code, {.new_size = std::max<i8>(nt, 0), .fill = 0});
  if (eh.terminate) return;

  // 1. Handled terms, their first rows and component sets.
  std::vector<char> handled(static_cast<std::size_t>(nt + 1), 0);
  // Term p occupies rows g[p] + 1 ... g[p] + size(p) of the augmented matrix, row 1 lying before
  // the first term. Sizes 1 and 3 give g[1] = 1, g[2] = 2 and g[3] = 5, so term 2 holds rows 3 to
  // 5.
  std::vector<i8> g(static_cast<std::size_t>(nt + 2), 1);
  i8 U = 0, rows = 1;
  for (i8 p = 1; p <= nt; ++p) {
    g[static_cast<std::size_t>(p + 1)] = g[static_cast<std::size_t>(p)] + size(p);
    // A term with no df and code -12 is left out of the count held against rowlimit, though g
    // still moves on by its size.
    if (!(df(p) == 0 && rec(id(p)).code == -12)) rows += size(p);
    if (df(p) > 0 && rows <= a.rowlimit) {
      handled[static_cast<std::size_t>(p)] = 1;
      U = p;
    }
  }
  std::vector<Set> set(static_cast<std::size_t>(nt + 1));
  {
    // The map lasts over all terms, so a factor has the same component number wherever it occurs
    // and the sets of different terms can be compared.
    std::map<i8, i8> factor_bit;
    std::vector<i8> special_bits;  // components of the -8 kind, in order of creation
    i8 next_bit = 0;
    std::vector<i8> stack;
    stack.reserve(static_cast<std::size_t>(std::max<i8>(a.work_count, 8)));
    for (i8 p = 1; p <= U; ++p) {
      if (!handled[static_cast<std::size_t>(p)]) continue;
      Set& s = set[static_cast<std::size_t>(p)];
      stack.assign(1, id(p));
      // An interaction is taken apart through the stack until only elementary components remain,
      // however deeply it is nested.
      while (!stack.empty()) {
        const i8 t = stack.back();
        stack.pop_back();
        const i8 cc = a.component_code[t - 1];
        if (cc > 0) {
          auto [it, fresh] = factor_bit.try_emplace(rec(t).factor, next_bit);
          if (fresh) ++next_bit;
          s.push_back(it->second);
        } else if (cc == 0) {
          const auto& r = rec(t);
          if (r.code > 0 && r.second > 0) {
            stack.push_back(r.second);
            stack.push_back(r.code);
          } else if (r.code == -8) {
            // Within one term each -8 component needs a number of its own, while different terms
            // share the numbers. With no factors met before, a first term with two of them gets 0
            // and 1; a later term with one gets 0 again and so counts as contained in the first.
            i8 bit = -1;
            for (i8 b : special_bits)
              if (std::find(s.begin(), s.end(), b) == s.end()) {
                bit = b;
                break;
              }
            if (bit < 0) {
              bit = next_bit++;
              special_bits.push_back(bit);
            }
            s.push_back(bit);
          } else {
            s.clear();
          }
        }
      }
      // Set equality and contains both compare element by element in order, so the numbers must be
      // sorted; a component met twice counts once.
      std::sort(s.begin(), s.end());
      s.erase(std::unique(s.begin(), s.end()), s.end());
    }
  }
  for (i8 p = 1; p <= U; ++p) a.Fcon[p - 1] = MISSING_VALUE;
  // Without a handled term the model codes stay 0 and N keeps the NUMdf table.
  if (U == 0) return;

  // Returns 0 for an identifier that is not among the handled terms, which covers terms of the
  // model without df as well as unknown ones.
  auto position_of = [&](i8 ident) -> i8 {
    for (i8 p = 1; p <= U; ++p)
      if (handled[static_cast<std::size_t>(p)] && id(p) == ident) return p;
    return 0;
  };
  auto N = [&a](i8 p, i8 q) { return a.N(p, q); };

  // 2. The !FOWN lists and their checks.
  std::vector<ListRef> lists;
  const bool have_lists = a.fown_present && a.lists.allocated() && a.lists.size() >= 1 && a.lists(1) > 2;
  if (have_lists) {
    // lists(1) is the first index past the lists, and the first count is at index 2. A count of 2
    // there puts the next count at index 5; a count of 0 or less moves on by one.
    for (i8 k = 2; k < a.lists(1) && k <= a.lists.size(); k += 1 + std::max<i8>(a.lists(k), 0))
      lists.push_back({k, a.lists(k)});
  }
  auto notice_block = [&eh]() {
    EHT_ADD_MESSAGE(eh, {.message = "An FOWN test is not calculated if any term in the test model,",
                         .etype = ETYPE_NOTICE, .unique = true});
    EHT_ADD_MESSAGE(eh, {.message = "tested or background, would have changed NUMdf.",
                         .etype = ETYPE_CONTINUATION, .unique = true});
    EHT_ADD_MESSAGE(eh, {.message = "The usual conditional tests are performed instead.",
                         .etype = ETYPE_CONTINUATION, .unique = true});
  };
  // The notice block (once) and the warning pair of one offending pair.
  auto report = [&](i8 pa, const std::string& move, const char* where) {
    notice_block();
    EHT_ADD_MESSAGE(eh, {.message = "The FOWN test of " + name(id(pa)) + " is not calculated" + move,
                         .etype = ETYPE_WARNING});
    EHT_ADD_MESSAGE(eh, {.message = where + name(id(pa)) + " in the fitted model to obtain it.",
                         .etype = ETYPE_CONTINUATION});
  };
  for (const auto& l : lists) {
    if (l.count <= 0) continue;
    const i8 first = l.count_at + 1, last = l.count_at + l.count;
    std::vector<i8> pos;
    for (i8 e = first; e <= last; ++e) {
      const i8 ident = std::abs(a.lists(e));
      const i8 p = position_of(ident);
      if (p == 0)
        EHT_ADD_MESSAGE(eh, {.message = name(ident) + " is in an !FOWN list but does not appear in the FIXED model.",
                             .etype = ETYPE_NOTICE});
      // An absent term is kept as 0 so that pos[e - first] goes on matching list entry e.
      pos.push_back(p);
    }
    bool disable = false;
    // Only the positive entries at the head of the list are checked as tested terms, and the first
    // entry of 0 or below ends the scan. pos still holds the background entries, against which
    // they are checked.
    for (i8 e = first; e <= last && a.lists(e) > 0; ++e) {
      const i8 pa = pos[static_cast<std::size_t>(e - first)];
      if (pa == 0) continue;
      for (i8 pb : pos) {
        // A change in row pb of the NUMdf table between columns pa - 1 and pa shows that the order
        // of the two terms matters. Since pb is at least 1 and below pa, column pa - 1 exists.
        if (pb == 0 || pb >= pa || N(pb, pa) == N(pb, pa - 1)) continue;
        disable = true;
        report(pa, ".  Move " + name(id(pb)), "to before ");
      }
      for (i8 k = pa + 1; k <= U; ++k) {
        // Terms outside the list are swept in step 4, so a later one may not alter the NUMdf that
        // pa has in its own column.
        if (!handled[static_cast<std::size_t>(k)] || std::find(pos.begin(), pos.end(), k) != pos.end()) continue;
        if (N(pa, k) == N(pa, pa)) continue;
        disable = true;
        report(pa, ". Move " + name(id(k)), "to follow ");
      }
    }
    // The 0 goes into the caller's list and switches the list off for step 4. Its terms keep their
    // usual codes and are tested in step 5, unless another list claims them.
    if (disable) a.lists(l.count_at) = 0;
  }

  // 3. Model codes over the positions 1 ... U.
  auto& code = a.model_code;
  // Codes start at 0, equal sets share a code, and a set strictly inside an earlier one gets a
  // lower code. Positions 1 to 3 with sets {0,1}, {1} and {0} get 0, -1 and -1.
  for (i8 p = 2; p <= U; ++p)
    for (i8 j = 1; j < p; ++j) {
      const Set& sp = set[static_cast<std::size_t>(p)];
      const Set& sj = set[static_cast<std::size_t>(j)];
      if (sj == sp) {
        code(p) = code(j);
      } else if (contains(sj, sp)) {
        code(p) = std::min(code(p), code(j) - 1);
      }
    }
  i8 lowest = code(1);
  for (i8 p = 1; p <= U; ++p) lowest = std::min(lowest, code(p));
  i8 K = 0;
  for (i8 p = 1; p <= U; ++p) {
    // The shift makes the lowest code 1: 0, -1 and -1 become 2, 1 and 1, and K is 2.
    code(p) += 1 - lowest;
    K = std::max(K, code(p));
  }

  std::vector<wp> work;
  std::vector<i8> status, pattern;  // pattern: column t, row r at (t-1)*U + r-1
  if (!try_allocate_elements(work, a.L) || !try_allocate_elements(status, U + 1) ||
      !try_allocate_elements(pattern, U * U)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = std::max(a.L, U * U)});
    return;
  }
  std::vector<char> tested(static_cast<std::size_t>(U + 1), 0);
  // The pattern is built apart from a.N because step 5 still reads the NUMdf table there; step 6
  // then overwrites that table.
  auto pat = [&pattern, U](i8 r, i8 t) -> i8& { return pattern[static_cast<std::size_t>((t - 1) * U + r - 1)]; };
  auto restore = [&]() { std::memcpy(work.data(), a.A, static_cast<std::size_t>(a.L) * sizeof(wp)); };
  auto sweep = [&](i8 p) { W7KKDR(eh, work.data(), a.n, g[static_cast<std::size_t>(p)] + 1, g[static_cast<std::size_t>(p)] + size(p)); };
  auto test = [&](i8 t) {
    // The current status goes into column t as the record of the model behind this F, so status
    // must agree with what has been swept from work at this moment.
    a.Fcon[t - 1] = AOTSS(eh, work.data(), g[static_cast<std::size_t>(t)] + 1, size(t), df(t));
    for (i8 r = 1; r <= U; ++r) pat(r, t) = status[static_cast<std::size_t>(r)];
    pat(t, t) = 3;
    tested[static_cast<std::size_t>(t)] = 1;
  };

  // 4. The !FOWN tests.
  i8 counter = 14;
  for (const auto& l : lists) {
    const i8 count = a.lists(l.count_at);
    if (count <= 0) continue;
    // Only lists still enabled advance the counter. The first gets 15, which the listing prints as
    // character 64 + 15, the letter O.
    ++counter;
    restore();
    std::fill(status.begin(), status.end(), 0);
    for (i8 e = l.count_at + 1; e <= l.count_at + count; ++e) {
      const i8 p = position_of(std::abs(a.lists(e)));
      if (p == 0) continue;
      // A term claimed by an earlier list joins this one as background only. The comparison relies
      // on list codes lying above the usual codes 1 ... K.
      if (a.lists(e) > 0 && code(p) <= K) {
        status[static_cast<std::size_t>(p)] = -1;
        code(p) = counter;
      } else if (status[static_cast<std::size_t>(p)] == 0) {
        status[static_cast<std::size_t>(p)] = 1;
      }
    }
    for (i8 p = 1; p <= U; ++p)
      if (df(p) == 0) status[static_cast<std::size_t>(p)] = -2;
    for (i8 p = 1; p <= U; ++p) {
      // Status 0 now marks the terms that the list does not name. Those without df were set to -2
      // just before, which keeps them out of the sweep.
      if (status[static_cast<std::size_t>(p)] != 0) continue;
      sweep(p);
      if (eh.terminate) return;
    }
    for (i8 p = 1; p <= U; ++p) {
      if (status[static_cast<std::size_t>(p)] != -1 || code(p) != counter) continue;
      // No sweep or restore comes between these tests, so each tested term is judged with the
      // other tested terms of its list still in the model.
      test(p);
      if (eh.terminate) return;
    }
  }

  // 5. The usual conditional tests, from the highest model code down.
  for (i8 c = K; c >= 1; --c) {
    restore();
    // The fresh copy holds all terms again, so a 0 left over from the previous code would no
    // longer be true.
    for (i8 p = 1; p <= U; ++p)
      if (status[static_cast<std::size_t>(p)] == 0) status[static_cast<std::size_t>(p)] = 1;
    for (i8 t = 1; t <= U; ++t) {
      if (df(t) == 0) {
        status[static_cast<std::size_t>(t)] = -2;
        // The whole row is marked, so a term without df shows '-' under every test.
        for (i8 col = 1; col <= U; ++col) pat(t, col) = -2;
        continue;
      }
      if (code(t) != c) continue;
      const Set& st = set[static_cast<std::size_t>(t)];
      bool reload = false;
      // A term swept for an earlier test of this same code must come back if its set does not
      // contain the set of t, and copying A again is how it is brought back.
      for (i8 p = 1; p <= U; ++p)
        if (status[static_cast<std::size_t>(p)] == 0 && !contains(set[static_cast<std::size_t>(p)], st)) reload = true;
      if (reload) {
        restore();
        // Sweeps in this step only touch positions below the term being tested, so stopping before
        // t reaches every 0.
        for (i8 p = 1; p < t; ++p)
          if (status[static_cast<std::size_t>(p)] == 0) status[static_cast<std::size_t>(p)] = -1;
      }
      for (i8 l = 1; l < t; ++l) {
        const i8 sl = status[static_cast<std::size_t>(l)];
        const Set& setl = set[static_cast<std::size_t>(l)];
        // The absolute value is needed because the code of l may have been made negative when l
        // itself was tested.
        const bool marginal = sl != 0 && std::abs(code(l)) > c && setl != st && contains(setl, st);
        const bool numdf = sl != 0 && sl != -2 && N(l, t) != N(l, t - 1);
        if (!marginal && !numdf) continue;
        // A negative code records that a term was swept for its effect on NUMdf and not for
        // marginality. Code 2 becomes -2 here and 34 in step 6, so the listing shows 'b' where it
        // would have shown 'B'.
        if (numdf && !marginal) code(t) = -std::abs(code(t));
        sweep(l);
        if (eh.terminate) return;
        status[static_cast<std::size_t>(l)] = 0;
      }
      test(t);
      if (eh.terminate) return;
      // Any nonzero status counts as present in the model for later tests; the sign disappears in
      // step 6, where -1 becomes an 'I'.
      status[static_cast<std::size_t>(t)] = -1;
    }
  }

  // 6. Finishing: the pattern into N, final codes.
  for (i8 t = 1; t <= U; ++t)
    for (i8 r = 1; r <= U; ++r) a.N(r, t) = std::abs(pat(r, t));
  for (i8 p = 1; p <= U; ++p)
    if (code(p) <= 0) code(p) = 32 - code(p);
  for (i8 t = 1; t <= U; ++t) {
    if (!tested[static_cast<std::size_t>(t)]) continue;
    bool after_zero = false;
    // The walk goes from t towards position 1 and remembers whether a swept term has been passed.
    // With kenwrd 1, the values 1, 0, 1 at r = 3, 2, 1 of column 4 become 4, 0, 5; otherwise both
    // ones become 4. Rows after t keep their 1.
    for (i8 r = t - 1; r >= 1; --r) {
      i8& v = a.N(r, t);
      if (v == 0) after_zero = true;
      if (v == 1) v = (a.kenwrd == 1 && after_zero) ? 5 : 4;
    }
  }

  // 7. The listing.
  if (!a.detail) return;
  std::vector<i8> cols;  // tested columns, in the order of fitting
  for (i8 t = U; t >= 1; --t)
    if (tested[static_cast<std::size_t>(t)]) cols.push_back(t);
  auto put = [&a](const std::string& line) { UNIT_WRITE(a.unit, line); };
  constexpr std::size_t block = 25;
  // The lower limit of 1 prints the headings and term rows once even when no term was tested.
  // Thirty tested terms give two blocks, of 25 and 5 columns.
  for (std::size_t b0 = 0; b0 < std::max<std::size_t>(cols.size(), 1); b0 += block) {
    const std::size_t b1 = std::min(cols.size(), b0 + block);
    put("");
    put("       Marginality pattern for F-con calculation ");
    put(fixed_length(" Source", 35) + "  DF  -- Sources --");
    i8 rows_written = 0;
    for (i8 r = U; r >= 1; --r) {
      if (!handled[static_cast<std::size_t>(r)]) continue;
      if (rows_written % 5 == 0) put("");
      char dfield[16];
      std::snprintf(dfield, sizeof dfield, "%4lld", static_cast<long long>(df(r)));
      std::string line = " " + fixed_length(name(id(r)), 34) + dfield + "  ";
      for (std::size_t k = b0; k < b1; ++k) {
        line += ' ';
        line += pattern_char(a.N(r, cols[k]));
      }
      put(trim(line));
      ++rows_written;
    }
    std::string codes = " Model codes:  ";
    // One blank, 34 characters of name, 4 of df and 2 blanks make 41, which sets each code letter
    // under its pattern column.
    codes.resize(41, ' ');
    for (std::size_t k = b0; k < b1; ++k) {
      codes += ' ';
      codes += static_cast<char>(64 + code(cols[k]));
    }
    put("");
    put(trim(codes));
  }
  put("");
  if (have_lists) {
    put(" High Model codes (OP...) indicate F-con tests that were explicitly");
    put("       defined with !FOWN statements.");
  }
  put(" F-inc tests the additional variation explained when the term (*)");
  put("       is added to a model consisting of the I terms.");
  put(" F-con tests the additional variation explained when the term (*)");
  put("       is added to a model consisting of the I and C/c terms.");
  put("       The . terms are ignored for both F-inc and F-con tests.");
  if (a.kenwrd == 1) {
    put("       Any c terms are ignored in calculating DenDF for F-con using");
    put("             numerical derivatives for computational reasons.");
  }
}

}  // namespace miv
