// Holds HANDLE_CONTRAST_SUBGROUP_GROUP (declared in job/definitions/contrast_subgroup_group.hpp).

#include "job/definitions/contrast_subgroup_group.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "core/base/ftext.hpp"
#include "core/text/numeric_field.hpp"
#include "core/text/value_to_text.hpp"
#include "job/statements/numeric_field_scan.hpp"
#include "job/statements/qualifiers.hpp"
#include "job/statements/statement_term_parser.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "job/vocabulary/term_kinds.hpp"

namespace miv {

namespace {

// Least room for the values of one definition; a base with more levels than this gets one cell per
// level.
constexpr i8 LIST_ROOM = 1000;
constexpr i8 VALUES_PER_LINE = 10;

enum class DEFINITION { contrast, subset, group };

std::string kind_word(DEFINITION d) {
  switch (d) {
    case DEFINITION::contrast: return "contrast";
    case DEFINITION::subset: return "subset";
    case DEFINITION::group: return "group";
  }
  return {};
}

// The ranges follow ASCII order: @ to Z takes @ and the capitals, _ to z takes _, the backquote
// and the small letters.
bool allowed_in_name(char c) {
  return (c >= '0' && c <= '9') || (c >= '@' && c <= 'Z') || (c >= '_' && c <= 'z');
}

// One "contrast" statement of the job.
class DEFINITION_READER {
 public:
  // The tables and SUBSETNO are held by reference, so what one statement sets is there for the
  // reader of the next.
  DEFINITION_READER(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, STATEMENT_MODEL& m, STATEMENT_READERS& readers,
                    i8& SUBSETNO)
      : eh_(eh), json_(json), node_(node), m_(m), f_(m.factors), readers_(readers), SUBSETNO_(SUBSETNO) {}

  // false when the walk must stop.
  bool read();

 private:
  // Gives back false so that a caller can end with "return fail()". A continuation line has to be
  // added after this call, since it belongs to the error recorded here.
  bool fail();
  void read_subset_number(i8 position);
  void check_levels(i8 b, i8 k, const std::string& name, const wp* v, i8& n);

  ERROR_HANDLER& eh_;
  JSON_CORE& json_;
  JPTR node_;
  STATEMENT_MODEL& m_;
  FACTOR_TABLES& f_;
  STATEMENT_READERS& readers_;
  i8& SUBSETNO_;
  std::string text_;
  DEFINITION kind_ = DEFINITION::contrast;
};

// "issue processing <kind word>" about the statement's node.
bool DEFINITION_READER::fail() {
  REPORT_JSON_ERROR(eh_, {.msg = "issue processing " + kind_word(kind_), .etype = ETYPE_ERROR, .terminate = true,
                          .json = &json_, .jptr = node_, .jptr_is_value = true});
  return false;
}

void DEFINITION_READER::read_subset_number(i8 position) {
  i8 ival = 0;
  wp rval = 0.0;
  MI_ININTR(eh_, text_, position, ival, rval, static_cast<i8>(text_.size()));
  SUBSETNO_ = ival;
}

bool DEFINITION_READER::read() {
  GET_VALUE_FROM_JPTR_STRING(eh_, json_, node_, text_);
  if (eh_.terminate) return false;
  // The blanks end the scans below, which look for a blank after the qualifier and after the name,
  // also when the text stops right there.
  PAD_WITH_20_BLANKS(text_);
  const std::size_t con = text_.find("!CON"), sub = text_.find("!SUB"), gro = text_.find("!GRO");
  constexpr std::size_t none = std::string::npos;
  // A text with both words only sets the subset number and defines no factor. This test comes
  // before the refusal of !GRO, so it also takes a text that holds all three.
  if (con != none && sub != none) {
    SUBSETNO_ = readers_.option_full(eh_, m_, text_, "!SUB!sub", 4, 0);
    return !eh_.terminate;
  }
  if (con == none && sub == none && gro == none) return true;
  // Group comes first, so a !GRO beside another qualifier is refused as "issue processing group".
  kind_ = gro != none ? DEFINITION::group : sub != none ? DEFINITION::subset : DEFINITION::contrast;
  // What a grouping beside another qualifier should define is not settled.
  if (gro != none && (con != none || sub != none)) return fail();

  // The qualifier's word is blanked; the definition follows it.
  const i8 L = static_cast<i8>(text_.size());
  TEXT_COLUMNS t{text_, L};
  // find counts from 0 and TEXT_COLUMNS from 1, hence the + 1.
  i8 e = static_cast<i8>(gro != none ? gro : sub != none ? sub : con) + 1;
  for (; e <= L && t.at(e) != ' '; ++e) t.set(e, ' ');
  const i8 p = t.next_non_blank(e);
  const bool subset = kind_ == DEFINITION::subset;
  // Without a name only !SUB has a meaning: "!SUB 3" sets SUBSETNO to 3. An @ may stand inside a
  // name but cannot begin one, as it lies just below A.
  if (p == 0 || t.at(p) < 'A') {
    if (subset) read_subset_number(p == 0 ? e : p);
    return !eh_.terminate;
  }

  i8 q = p;
  while (t.at(q + 1) != ' ') ++q;
  // q is the last column of the name. For a name in columns 6 to 8 the piece starts at index 5
  // with length 3, and rest begins at the blank in column 9.
  const std::string name = text_.substr(static_cast<std::size_t>(p - 1), static_cast<std::size_t>(q - p + 1));
  const std::string_view rest = std::string_view(text_).substr(static_cast<std::size_t>(q));
  // This is no error: the walk goes on with the next statement.
  if (is_blank(rest) || rest.find('!') != std::string_view::npos) return true;

  // The base factor.  Its reading may append entries; a base that only
  // they hold (a model term such as diag(V):B) is no factor the definition
  // can be read from, and the entries go again: the model builds its own.
  std::string written = text_;
  // Both counts are taken before pick_term can append, so that FORGET_APPENDED_ENTRIES can go back
  // to them.
  const i8 entries = f_.NFACT, traits = m_.NTRAIT;
  i8 b = 0, position = q + 1, not_a_term = 0;
  readers_.pick_term(eh_, m_, text_, b, position, MI_PICKDS_QUALIFIER, not_a_term);
  if (eh_.terminate) return false;
  if (not_a_term != 0 || b < 1 || b > f_.NFACT) return fail();
  // The trait and units factors may serve as a base even when this reading has just appended them.
  if (b > entries && f_.INTER(1, b) != KIND_TRAIT_FACTOR && f_.INTER(1, b) != KIND_UNITS_FACTOR) {
    FORGET_APPENDED_ENTRIES(eh_, m_, entries, traits);
    if (eh_.terminate) return false;
    // The base is quoted from the copy made before the reading, from its first non-blank column up
    // to position.
    const i8 from = std::max<i8>(TEXT_COLUMNS{written, L}.next_non_blank(q + 1), 1);
    const std::string base = trim(written.substr(static_cast<std::size_t>(from - 1),
                                                 static_cast<std::size_t>(std::max<i8>(position - from + 1, 0))));
    fail();
    EHT_ADD_MESSAGE(eh_, {.message = kind_word(kind_) + " " + name + " is based on " + base +
                                     ", which is not a factor of the data",
                          .etype = ETYPE_CONTINUATION});
    return false;
  }

  // The new factor, counted only once its definition is complete.
  const i8 k = f_.NFACT + 1;
  REALLOCATE_FACTOR_INFORMTAION(eh_, k, f_.FLEVEL, f_.FACTOR, f_.NLEV, f_.INTER);
  if (eh_.terminate) return false;
  // These settings stay for a contrast; subset and group overwrite some of them below.
  f_.NLEV(k) = 1;
  f_.INTER(1, k) = TERM_KIND_ZZZ;
  f_.FLEVEL(k) = 1;
  f_.FACTOR(k) = fixed_length(name, static_cast<std::size_t>(f_.FACTOR.length()));
  // A refusal here leaves entry k filled in but not counted, since NFACT is raised only at the
  // end.
  for (const char c : name) {
    if (allowed_in_name(c)) continue;
    fail();
    EHT_ADD_MESSAGE(eh_, {.message = std::string("character ") + c + " is not permitted in this name: " + name,
                          .etype = ETYPE_CONTINUATION});
    return false;
  }

  // Its values.
  const i8 room = std::max(f_.FLEVEL(b), LIST_ROOM);
  const i8 id = AMTXS_NEW_ID(m_.known, eh_);
  if (eh_.terminate) return false;
  AINV_MTX& entry = m_.known.entry(id);
  // nrow is the full room while the list is read and becomes the number of values afterwards.
  entry.nrow = room;
  AMTX_DEFINE(entry, eh_, {.storage = storage_spline, .value_fill = 0.0});
  if (eh_.terminate) return false;
  f_.INTER(3, k) = f_.INTER(3, b);
  f_.INTER(2, k) = id;
  i8 n = 0;
  bool error = false;
  readers_.value_list(eh_, text_, position, std::span<wp>(&entry.AINV(1), static_cast<std::size_t>(room)), n, false,
                      error);
  if (eh_.terminate) return false;
  if (error) return fail();
  // A list that leaves no level (2 -1*5 drops the 2) would define an empty
  // factor that the fit drops without a word.
  if (n == 0 && kind_ != DEFINITION::contrast) {
    fail();
    EHT_ADD_MESSAGE(eh_, {.message = kind_word(kind_) + " " + name + " holds no levels", .etype = ETYPE_CONTINUATION});
    return false;
  }
  entry.nrow = n;
  // v counts from 0, so value i of the list is v[i - 1].
  const wp* v = &entry.AINV(1);

  // Has to run before INTER(4, k) is set, because a group over the trait factor can shorten n in
  // it.
  check_levels(b, k, name, v, n);
  f_.INTER(4, k) = n;
  if (subset) {
    // From three values on at least two stay: 1 3 0 0 ends as 1 3, and 0 0 0 as 0 0.
    const i8 keep = n >= 3 ? 2 : std::max<i8>(n - 1, 0);
    while (n > keep && v[n - 1] == 0.0) --n;
    f_.FLEVEL(k) = n;
    f_.INTER(1, k) = TERM_KIND_GROUP_OF_FIELDS;
    f_.INTER(4, k) = n;
    f_.NLEV(k) = f_.NLEV(b);
    // One descent is enough for the negative sign, and equal neighbours are none: 1 3 2 gives -3,
    // while 1 3 3 gives 3.
    for (i8 i = 1; i < n; ++i) {
      if (v[i - 1] > v[i]) {
        f_.INTER(4, k) = -n;
        break;
      }
    }
  } else if (kind_ == DEFINITION::group) {
    f_.INTER(1, k) = TERM_KIND_LEVEL_TABLE;
    // The values are the group numbers, so 1 1 2 2 gives a factor of two levels.
    const wp largest = n > 0 ? *std::max_element(v, v + n) : 0.0;
    f_.FLEVEL(k) = static_cast<i8>(std::trunc(largest));
  }
  // The new factor counts from here on, after the last step that can fail.
  f_.NFACT = k;
  return true;
}

// The list of the new factor k against the levels of its base b; over the
// trait factor the list sets them.  A group over the trait factor may drop
// trailing zeros from n.
void DEFINITION_READER::check_levels(i8 b, i8 k, const std::string& name, const wp* v, i8& n) {
  const i8 levels = f_.FLEVEL(b);
  const std::string base = trim(f_.FACTOR(b));
  // The list sets the trait levels only when the trait factor is the entry directly before the new
  // one.
  const bool trait = text_eq(f_.FACTOR(b), m_.ct.VARIABLE_NAME_TRAIT) && k == b + 1;
  if (kind_ != DEFINITION::contrast) {
    if (trait) {
      // The last value decides how the list is understood. For a group 1 1 2 0 it is 0, less than
      // the four values, so the trait gets 4 levels and n falls to 3. For a subset 1 3 it is 3, so
      // the trait gets 3 levels.
      const i8 last = n > 0 ? static_cast<i8>(std::trunc(v[n - 1])) : 0;
      if (last < n) {
        f_.FLEVEL(b) = n;
        if (kind_ == DEFINITION::group)
          while (n > 2 && v[n - 1] == 0.0) --n;
      } else {
        f_.FLEVEL(b) = last;
      }
    } else if (levels > 2 && levels < n) {
      // A base of one or two levels gives no notice, however long the list is.
      EHT_ADD_MESSAGE(eh_, {.message = "!SUBGROUP/!SUBSET list for " + name + " is longer than declared size of " + base,
                            .etype = ETYPE_NOTICE});
    }
    return;
  }
  if (trait) {
    f_.FLEVEL(b) = n;
  } else if (n < 2 || (levels > 2 && n != levels)) {
    // Fewer than two coefficients give the warning for a base of any size, a differing count only
    // for one with more than two levels. The contrast is still defined.
    EHT_ADD_MESSAGE(eh_, {.message = "expected " + INTEGER_I8B_TO_STRING(levels) + " coefficients in definition of " +
                                     kind_word(kind_) + " " + name + " based on factor " + base + ", found " +
                                     INTEGER_I8B_TO_STRING(n),
                          .etype = ETYPE_WARNING});
    // 23 coefficients give two lines of ten and one of three.
    for (i8 first = 0; first < n; first += VALUES_PER_LINE) {
      std::string line;
      for (i8 i = first; i < std::min(n, first + VALUES_PER_LINE); ++i) line += REAL_WP_TO_STRING(v[i], "F8.3") + " ";
      EHT_ADD_MESSAGE(eh_, {.message = line, .etype = ETYPE_CONTINUATION});
    }
  } else if (levels == 1) {
    EHT_ADD_MESSAGE(eh_, {.message = "contrast " + name + " is based on a covariate " + base, .etype = ETYPE_WARNING});
  } else if (levels == 2 && n > 2) {
    EHT_ADD_MESSAGE(eh_, {.message = "contrast " + name + ": " + base + " assigned " + INTEGER_I8B_TO_STRING(n) +
                                     " levels",
                          .etype = ETYPE_NOTICE});
    // This changes the base itself, so whatever reads its level count later sees the new one.
    f_.FLEVEL(b) = n;
  }
}

}  // namespace

void HANDLE_CONTRAST_SUBGROUP_GROUP(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job, STATEMENT_MODEL& m,
                                    STATEMENT_READERS& readers, i8& SUBSETNO) {
  MIV_ROUTINE(eh, "HANDLE_CONTRAST_SUBGROUP_GROUP");
  SUBSETNO = 0;
  const i8 count = json.count(job);
  JPTR node = count > 0 ? json.child_at(job, 1) : nullptr;
  for (i8 i = 1; i <= count && node != nullptr; ++i, node = json.next(node)) {
    if (json.name(node) != "contrast") continue;
    // SUBSETNO goes through by reference, so the last statement that sets it wins.
    DEFINITION_READER reader(eh, json, node, m, readers, SUBSETNO);
    if (!reader.read()) break;
  }
  // Reached after a stopped walk too, so errors held by the JSON store are looked at in both
  // cases.
  PARSE_ANY_JSON_ERRORS(eh, json);
}

}  // namespace miv
