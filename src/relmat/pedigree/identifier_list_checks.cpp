// Holds IS_MISSING_ID, GET_UNIQUE_VALS, CHKPED (declared in relmat/pedigree/identifier_list_checks.hpp).

#include "relmat/pedigree/identifier_list_checks.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "relmat/pedigree/parents_first_sort.hpp"

namespace miv {
namespace {

void error(ERROR_HANDLER& eh, std::string text) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = ETYPE_ERROR, .terminate = true});
}

void warning(ERROR_HANDLER& eh, std::string text) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = ETYPE_WARNING});
}

std::string I0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

}  // namespace

bool IS_MISSING_ID(std::string_view id, const STRING_ARRAY& mv) noexcept {
  const std::string_view t = trim_view(id);
  if (t.empty() || t == "0" || t == "nan" || t == "NA") return true;
  return mv.SAT_SIZE() > 0 && mv.SAT_FIND(t) > 0;
}

void GET_UNIQUE_VALS(ERROR_HANDLER& eh, i8 n, const STRING_ARRAY& column, i8& count, STRING_ARRAY& unique,
                     const STRING_ARRAY& mv) {
  MIV_ROUTINE(eh, "GET_UNIQUE_VALS");
  unique.SAT_RESET();
  count = 0;
  const i8 rows = std::min(n, column.SAT_SIZE());
  i8 m = 0;
  for (i8 i = 1; i <= rows; ++i)
    if (!IS_MISSING_ID(column.text(i), mv)) ++m;
  if (m == 0) return;

  STRING_ARRAY work;
  work.SAT_RESIZE(eh, m);
  if (eh.terminate) return;
  i8 w = 0;
  for (i8 i = 1; i <= rows; ++i)
    if (!IS_MISSING_ID(column.text(i), mv)) work.element(++w).TEXT = std::string(column.text(i));
  work.SAT_SORT();

  i8 distinct = 1;
  for (i8 j = 2; j <= m; ++j)
    if (!text_eq(work.text(j), work.text(j - 1))) ++distinct;
  unique.SAT_RESIZE(eh, distinct);
  if (eh.terminate) return;
  i8 u = 1;
  unique.element(1).TEXT = std::move(work.element(1).TEXT);
  for (i8 j = 2; j <= m; ++j) {
    if (text_eq(work.text(j), unique.text(u))) continue;
    unique.element(++u).TEXT = std::move(work.element(j).TEXT);
  }
  count = distinct;
}

void CHKPED(ERROR_HANDLER& eh, const STRING_ARRAY& id, const STRING_ARRAY& male, const STRING_ARRAY& female,
            const fvector<wp>* fgen, const fvector<i8>* sex, i8 n, const STRING_ARRAY& mv, wp fgen2, bool mgs,
            i8 groups, TAINVERSE& record) {
  MIV_ROUTINE(eh, "CHKPED");
  TAINV_INITIAL_VALUES(record);
  if (fgen && !fgen->allocated()) fgen = nullptr;
  if (sex && !sex->allocated()) sex = nullptr;
  n = std::max<i8>(n, 0);
  if (id.SAT_SIZE() < n || male.SAT_SIZE() < n || female.SAT_SIZE() < n || (fgen && fgen->size() < n) ||
      (sex && sex->size() < n)) {
    EHT_ADD_MESSAGE(
        eh, {.message = "pedigree columns shorter than the number of rows (" + I0(n) + ")", .etype = ETYPE_INTERNAL});
    return;
  }

  // 1. The group names are the first `groups` identifiers; they are searched
  // only where a warning would be given.
  const i8 n_groups = std::clamp<i8>(groups, 0, n);
  auto is_group = [&](std::string_view name) { return n_groups > 0 && id.SAT_FIND(name, n_groups) > 0; };

  // 2. The distinct parents of each sex.
  STRING_ARRAY male_parents, female_parents;
  i8 nm = 0, nf = 0;
  GET_UNIQUE_VALS(eh, n, male, nm, male_parents, mv);
  if (eh.terminate) return;
  GET_UNIQUE_VALS(eh, n, female, nf, female_parents, mv);
  if (eh.terminate) return;

  // 3. Names used as parents of both sexes, in one merge pass.
  for (i8 a = 1, b = 1; a <= nm && b <= nf;) {
    const int c = text_compare(male_parents.text(a), female_parents.text(b));
    if (c < 0) {
      ++a;
    } else if (c > 0) {
      ++b;
    } else {
      if (!mgs && !is_group(male_parents.text(a)))
        warning(eh, trim(male_parents.text(a)) + " is both a male and female parent.");
      ++a;
      ++b;
    }
  }

  // 4. Row by row; the list of all names gets every identifier with its row
  // as origin, and later the parents with origins above n.
  const i8 n_names = n + nm + nf;
  STRING_ARRAY names;
  names.SAT_RESIZE(eh, n_names);
  if (eh.terminate) return;
  std::vector<i8> origin;
  if (!allocate_work_elements(eh, origin, n_names)) return;
  for (i8 i = 1; i <= n; ++i) {
    const std::string_view name = id.text(i);
    if (IS_MISSING_ID(name, mv)) return error(eh, "One of the pedigree ids is missing at row " + I0(i) + ".");
    if (text_eq(name, male.text(i))) return error(eh, trim(name) + " cannot be its own male parent.");
    if (text_eq(name, female.text(i))) return error(eh, trim(name) + " cannot be its own female parent.");
    if (!IS_MISSING_ID(male.text(i), mv) && text_eq(male.text(i), female.text(i)) && !is_group(male.text(i)))
      warning(eh, trim(name) + " has " + std::string(male.text(i)) + " as both male and female parent.");
    names.element(i).TEXT = std::string(name);
    origin[static_cast<std::size_t>(i - 1)] = i;
  }

  // 5. Each identifier once.
  names.SAT_SORT(std::span<i8>(origin).first(static_cast<std::size_t>(n)), n);
  for (i8 j = 2; j <= n; ++j)
    if (text_eq(names.text(j), names.text(j - 1)))
      return error(eh, trim(names.text(j)) + " occurs more than once in the pedigree.");

  // 6. Selfing levels within 0 ... 100.
  for (i8 i = 1; fgen && i <= n; ++i) {
    const wp level = (*fgen)(i);
    if (level < 0.0)
      return error(eh, "Selfing value " + REAL_WP_TO_STRING(level) + " for " + trim(id.text(i)) + " is negative.");
    if (level > 100.0)
      return error(eh,
                   "Selfing value " + REAL_WP_TO_STRING(level) + " for " + trim(id.text(i)) + " is too large (> 100).");
  }

  // 7. Sex codes agree with the parent roles.
  if (sex) {
    if (fgen) return error(eh, "Only one of selfing_levels and gender can be set.");
    for (i8 i = 1; i <= n; ++i) {
      const i8 code = (*sex)(i);
      const std::string_view name = id.text(i);
      if (code == 0) {
        if (female_parents.SAT_FIND(name, nf, true) > 0)
          return error(eh, trim(name) + " has sex=male but is a female parent.");
      } else if (code == 1) {
        if (male_parents.SAT_FIND(name, nm, true) > 0)
          return error(eh, trim(name) + " has sex=female but is a male parent.");
      } else {
        return error(eh, "Gender value " + I0(code) + " for " + trim(name) + " must be 0 or 1.");
      }
    }
  }

  // 8. The parents join the names: male ones with origins n + 1 ... n + nm,
  // female ones after them.
  for (i8 a = 1; a <= nm; ++a) {
    names.element(n + a).TEXT = std::move(male_parents.element(a).TEXT);
    origin[static_cast<std::size_t>(n + a - 1)] = n + a;
  }
  for (i8 b = 1; b <= nf; ++b) {
    names.element(n + nm + b).TEXT = std::move(female_parents.element(b).TEXT);
    origin[static_cast<std::size_t>(n + nm + b - 1)] = n + nm + b;
  }
  male_parents.SAT_RESET();
  female_parents.SAT_RESET();
  names.SAT_SORT(origin, n_names);

  // 9. The distinct names, each with the smallest origin among its copies
  // (the copy kept is the one of that origin).
  i8 k = 0;
  for (i8 j = 1; j <= n_names; ++j)
    if (j == 1 || !text_eq(names.text(j), names.text(j - 1))) ++k;
  std::vector<i8> first_origin, kept;  // by rank in text order
  if (!allocate_work_elements(eh, first_origin, k) || !allocate_work_elements(eh, kept, k)) return;
  for (i8 j = 1, q = -1; j <= n_names; ++j) {
    const i8 o = origin[static_cast<std::size_t>(j - 1)];
    if (j == 1 || !text_eq(names.text(j), names.text(j - 1))) {
      ++q;
      first_origin[static_cast<std::size_t>(q)] = o;
      kept[static_cast<std::size_t>(q)] = j;
    } else if (o < first_origin[static_cast<std::size_t>(q)]) {
      first_origin[static_cast<std::size_t>(q)] = o;
      kept[static_cast<std::size_t>(q)] = j;
    }
  }

  // 10. Codes: parents without a row 1 ... k - n in text order, row i k - n +
  // i.
  const i8 n_base = k - n;
  record.uid.SAT_RESIZE(eh, k);
  if (eh.terminate) return;
  std::vector<i8> code_of_rank;   // reused below as the code of each rank
  std::vector<char> base_female;  // by code of a parent without a row
  if (!allocate_work_elements(eh, code_of_rank, k) || !allocate_work_elements(eh, base_female, n_base)) return;
  for (i8 q = 0, c = 0; q < k; ++q) {
    const i8 o = first_origin[static_cast<std::size_t>(q)];
    i8 code = 0;
    if (o <= n) {
      code = n_base + o;
    } else {
      code = ++c;
      base_female[static_cast<std::size_t>(c - 1)] = o > n + nm ? 1 : 0;
    }
    code_of_rank[static_cast<std::size_t>(q)] = code;
    record.uid.element(code).TEXT = std::move(names.element(kept[static_cast<std::size_t>(q)]).TEXT);
  }
  names.SAT_RESET();

  // 11. The coded pedigree and the values.
  const bool selfing = fgen != nullptr;
  const bool sexed = sex != nullptr;
  std::vector<i8> cells;
  if (!allocate_work_elements(eh, cells, 3 * k)) return;
  record.pedigree = fmatrix<i8>(std::move(cells), k, 3);
  if (selfing || sexed) {
    std::vector<wp> v;
    if (!allocate_work_elements(eh, v, k)) return;
    record.values = fvector<wp>(std::move(v));
  }

  // 12. The parents without a row.
  for (i8 c = 1; c <= n_base; ++c) {
    record.pedigree(c, 1) = c;
    if (selfing)
      record.values(c) = fgen2;
    else if (sexed)
      record.values(c) = base_female[static_cast<std::size_t>(c - 1)] ? 2.0 : 1.0;
  }

  // 13. The rows, their parents found by bisection among the distinct names.
  auto code_of = [&](std::string_view parent) -> i8 {
    if (IS_MISSING_ID(parent, mv)) return 0;
    const auto it =
        std::lower_bound(code_of_rank.begin(), code_of_rank.end(), parent,
                         [&](i8 code, std::string_view t) { return text_compare(record.uid.text(code), t) < 0; });
    return (it != code_of_rank.end() && text_eq(record.uid.text(*it), parent)) ? *it : -1;
  };
  for (i8 i = 1; i <= n; ++i) {
    const i8 code = n_base + i;
    const i8 s = code_of(male.text(i));
    const i8 d = code_of(female.text(i));
    if (s < 0 || d < 0) {
      EHT_ADD_MESSAGE(
          eh, {.message = "parent of row " + I0(i) + " not found among the coded names", .etype = ETYPE_INTERNAL});
      return;
    }
    record.pedigree(code, 1) = code;
    record.pedigree(code, 2) = s;
    record.pedigree(code, 3) = d;
    if (selfing)
      record.values(code) = (*fgen)(i);
    else if (sexed)
      record.values(code) = static_cast<wp>((*sex)(i) + 1);
  }

  // 14. Parents before progeny.  15. The counts and flags, whatever the sort
  // reported.
  SORTPED(eh, record.uid, record.pedigree, record.values);
  record.n_individuals = k;
  record.has_selfing_levels = selfing;
  record.has_sex = sexed;
  record.inverted = false;
}

}  // namespace miv
