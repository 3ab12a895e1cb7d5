// Holds CALL_AINVERSE_WITH_JPTR, CALL_AINVERSE_WITH_JSON.

#include "relmat/pedigree/pedigree_inverse_json.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "json/json_list_getters.hpp"
#include "relmat/pedigree/identifier_list_inverse.hpp"

namespace miv {

namespace {

// Turns a pedigree JSON object into the arguments of CALC_AINVERSE. One walk over the members
// files each known key in a table indexed by KEY and reads the single-valued options on the spot.
// The list members are read only after the walk, once their presence and lengths have been checked
// against the number of individuals. Failures travel on two channels, eh.terminate and the pending
// state of the JSON core, so the helpers stop on either one and the node entry point reports what
// is still pending at the end. The text entry point parses and then delegates to the node one.
enum KEY : std::size_t { ID, MALE, FEMALE, SEX, FGEN, MV, FGEN2, GROUPS, GROUPOFFSET, SELFING, INBREED, MGS, PSORT, NKEYS };

// Must stay in the order of KEY, because the index of a name found here is cast to KEY: "fgen2" at
// index 6 becomes FGEN2. The order also divides the keys: those before FGEN2 are lists, those from
// FGEN2 on are options read during the walk.
constexpr std::array<std::string_view, NKEYS> KEY_NAMES = {"id",      "male",        "female",  "sex",     "fgen",
                                                            "mv",      "fgen2",       "groups",  "groupoffset",
                                                            "selfing", "inbreed",     "mgs",     "psort"};

// Control comes back to the caller, which must either return at once or, as read_option does, test
// eh.terminate afterwards.
void error(ERROR_HANDLER& eh, std::string text) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = ETYPE_ERROR, .terminate = true});
}

// The number of elements a member gives: the children of an array or object,
// 1 for a scalar.
i8 elements_of(const JSON_CORE& json, JPTR node) {
  // An empty array gives 0, not 1, so it fails the length checks for lists but passes the "more
  // than one" test of read_single.
  const JSON_KIND kind = json.kind(node);
  return kind == json_array || kind == json_object ? json.count(node) : 1;
}

// These overloads let read_single choose the conversion from the type of the option. The
// library_read set has no error handler, so its failures show only in json.failed().
void library_read(JSON_CORE& json, JPTR node, wp& v) { json.get_real(node, v); }
void library_read(JSON_CORE& json, JPTR node, i8& v) { json.get_integer(node, v); }
void library_read(JSON_CORE& json, JPTR node, bool& v) { json.get_logical(node, v); }
void typed_read(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, wp& v) { GET_VALUE_FROM_JPTR_REAL_WP(eh, json, node, v); }
void typed_read(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, i8& v) { GET_VALUE_FROM_JPTR_INTEGER(eh, json, node, v); }
void typed_read(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, bool& v) { GET_VALUE_FROM_JPTR_LOGICAL(eh, json, node, v); }

// A single-valued key: more than one element is an error; an array of one
// element is read by the typed getter, anything else by the library's own
// conversion (a failure of which stays pending in the core).  False when
// reading cannot go on.
template <class T>
bool read_single(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, T& value, const char* more_than_one) {
  const i8 count = elements_of(json, node);
  if (count > 1) {
    error(eh, more_than_one);
    return false;
  }
  // An empty array or an object with one member does not qualify here and goes to the library
  // conversion.
  if (json.kind(node) == json_array && count == 1)
    typed_read(eh, json, node, value);
  else
    library_read(json, node, value);
  // Both channels are tested because the two branches above report failure in different places.
  return !eh.terminate && !json.failed();
}

// Reads one single-valued key and applies its rule.
bool read_option(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, KEY key, AINVERSE_OPTIONS& o) {
  switch (key) {
    case FGEN2:
      if (!read_single(eh, json, node, o.fgen2, "There should be just one selfing value for parents.")) return false;
      if (o.fgen2 < 0.0) error(eh, "The selfing value for parents must not be negative.");
      break;
    case GROUPS:
      if (!read_single(eh, json, node, o.groups, "There should be just one number of groups.")) return false;
      if (o.groups < 0) error(eh, "The number of groups must not be negative.");
      break;
    case GROUPOFFSET:
      if (!read_single(eh, json, node, o.groupoffset, "There should be just one group offset value.")) return false;
      // Exactly -1 is let through as a special value: -1 and 0 pass, -0.5 is refused. The negated
      // comparison also refuses a NaN.
      if (o.groupoffset != -1.0 && !(o.groupoffset >= 0.0)) error(eh, "The groups offset must be -1 or >= 0.");
      break;
    case SELFING: return read_single(eh, json, node, o.selfing, "There should be just one selfing value.");
    case INBREED:
      return read_single(eh, json, node, o.inbreed, "There should be just one inbreeding value for parents.");
    case MGS: return read_single(eh, json, node, o.mgs, "There should be just one msg indicator.");
    case PSORT: return read_single(eh, json, node, o.psort, "There should be just one sort pedigree indicator.");
    default: break;
  }
  // The range errors above break out of the switch rather than return, so this test is what turns
  // them into false.
  return !eh.terminate;
}

// The texts of an identifier list.
bool read_identifiers(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, STRING_ARRAY& list) {
  std::vector<std::string> texts;
  GET_VALUE_FROM_JPTR_STRING_1D(eh, json, node, texts);
  if (eh.terminate) return false;
  list.SAT_RESIZE(eh, static_cast<i8>(texts.size()));
  if (eh.terminate) return false;
  // The list counts from 1 and the vector from 0: texts[0] goes to element 1.
  for (std::size_t i = 0; i < texts.size(); ++i) list.element(static_cast<i8>(i) + 1).TEXT = std::move(texts[i]);
  return true;
}

void range_error(ERROR_HANDLER& eh, std::string_view key, std::string_view range, const std::string& smallest,
                 const std::string& largest) {
  error(eh, "Was expecting the values supplied for " + std::string(key) + " to be in the range " +
                std::string(range) + ".");
  EHT_ADD_MESSAGE(eh, {.message = "Actual range was [" + smallest + "," + largest + "].", .etype = ETYPE_CONTINUATION});
}

// Steps 2 to 8 of the reader; the caller reports pending library errors.
void read_pedigree(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, TAINVERSE& record, bool convert) {
  // Value-initialised to null pointers; null means "key not seen" in the duplicate test and in the
  // presence checks.
  std::array<JPTR, NKEYS> member{};
  AINVERSE_OPTIONS options;
  i8 n = 0;

  bool any = false;
  for (JPTR m = json.child_at(node, 1, any); any && m != nullptr; m = json.next(m)) {
    const std::string name = json.name(m);
    const auto it = std::find(KEY_NAMES.begin(), KEY_NAMES.end(), name);
    if (it == KEY_NAMES.end()) continue;
    const auto key = static_cast<KEY>(it - KEY_NAMES.begin());
    // Tested before the slot is filled, so a repeated key stops the reading before its second
    // value is looked at.
    if (member[key] != nullptr) {
      REPORT_JSON_ERROR(eh, {.key = name, .kind = JSON_REPORT_MULTIPLE_VALUES});
      return;
    }
    member[key] = m;
    if (key == ID) {
      n = elements_of(json, m);
      // A scalar id counts as one element and is refused here too.
      if (n < 2) {
        error(eh, "Too few individuals in the pedigree.");
        return;
      }
    } else if (key >= FGEN2 && !read_option(eh, json, m, key, options)) {
      return;
    }
  }
  // Catches a failure left pending by the walk itself, before missing members are judged.
  if (json.failed()) return;

  // Presence and counts.
  auto count_error = [&](KEY key, const char* absent, const char* differs) {
    // True means stop. A null `absent` text marks an optional key: without "sex" the result is
    // false and the reading goes on. The calls are joined by ||, so only the first failing key is
    // reported.
    if (member[key] == nullptr) {
      if (absent) error(eh, absent);
      return absent != nullptr;
    }
    if (elements_of(json, member[key]) == n) return false;
    error(eh, differs);
    return true;
  };
  if (member[ID] == nullptr) return error(eh, "Individuals not found in JSON object.");
  if (count_error(MALE, "Male parents not found in JSON object.",
                  "Number of male parents does not match the number of individuals.") ||
      count_error(FEMALE, "Female parents not found in JSON object.",
                  "Number of female parents does not match the number of individuals.") ||
      count_error(FGEN, nullptr, "Number of selfing values does not match the number of individuals.") ||
      count_error(SEX, nullptr, "Number of sex values does not match the number of individuals."))
    return;

  // mv has no length check, since it does not run parallel to the individuals; it stays empty when
  // the key is absent.
  STRING_ARRAY id, male, female, mv;
  if (!read_identifiers(eh, json, member[ID], id) || !read_identifiers(eh, json, member[MALE], male) ||
      !read_identifiers(eh, json, member[FEMALE], female) ||
      (member[MV] != nullptr && !read_identifiers(eh, json, member[MV], mv)))
    return;

  fvector<i8> sex;
  if (member[SEX] != nullptr) {
    // Read as they are given: a fraction is no sex code, not the code it
    // would round to.
    std::vector<wp> given;
    GET_VALUE_FROM_JPTR_REAL_WP_1D(eh, json, member[SEX], given);
    if (eh.terminate || json.failed()) return;
    // On an empty vector minmax_element returns end iterators, which must not be dereferenced.
    if (!given.empty()) {
      const auto [lo, hi] = std::minmax_element(given.begin(), given.end());
      const auto text = [](wp v) { return REAL_WP_TO_STRING(v, std::nullopt, true); };
      if (!(*lo >= 0.0) || !(*hi <= 1.0)) return range_error(eh, "sex", "(0, 1)", text(*lo), text(*hi));
    }
    std::vector<i8> values(given.size());
    for (std::size_t i = 0; i < given.size(); ++i) {
      // The range test still lets 0.5 through; this refuses it and names the individual. Position
      // i + 1 exists in id because the lengths were matched earlier.
      if (given[i] != 0.0 && given[i] != 1.0)
        return error(eh, "Gender value " + REAL_WP_TO_STRING(given[i], std::nullopt, true) + " for " +
                             std::string(trim_view(id.text(static_cast<i8>(i) + 1))) + " must be 0 or 1.");
      values[i] = given[i] == 1.0 ? 1 : 0;
    }
    sex = fvector<i8>(std::move(values));
  }
  fvector<wp> fgen;
  if (member[FGEN] != nullptr) {
    std::vector<wp> values;
    GET_VALUE_FROM_JPTR_REAL_WP_1D(eh, json, member[FGEN], values);
    if (eh.terminate || json.failed()) return;
    if (!values.empty()) {
      const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
      // Both bounds are inclusive: 0 and 100 pass, 100.5 is refused.
      if (!(*lo >= 0.0) || !(*hi <= 100.0))
        return range_error(eh, "fgen", "(0, 100)", REAL_WP_TO_STRING(*lo, "F8.3"), REAL_WP_TO_STRING(*hi, "F8.3"));
    }
    fgen = fvector<wp>(std::move(values));
  }

  // A null pointer tells the computation that the optional column was not given.
  CALC_AINVERSE(eh, id, male, female, n, member[FGEN] != nullptr ? &fgen : nullptr,
                member[SEX] != nullptr ? &sex : nullptr, mv, options, record);
  // Converted only after a successful computation, with the order taken from the record, not from
  // n.
  if (convert && !eh.terminate) record.SMTX.SPMT_CONVERT_TO(eh, sm_sparse, record.n_individuals);
}

}  // namespace

void CALL_AINVERSE_WITH_JPTR(ERROR_HANDLER& eh, JSON_CORE& json, JPTR node, TAINVERSE& record,
                             std::optional<bool> convert_to_sparse) {
  MIV_ROUTINE(eh, "CALL_AINVERSE_WITH_JPTR");
  TAINV_INITIAL_VALUES(record);
  read_pedigree(eh, json, node, record, convert_to_sparse.value_or(false));
  // Runs whichever way read_pedigree returned, because several of its exits leave a JSON failure
  // unreported.
  PARSE_ANY_JSON_ERRORS(eh, json);
}

void CALL_AINVERSE_WITH_JSON(ERROR_HANDLER& eh, std::string_view text, TAINVERSE& record,
                             std::optional<bool> convert_to_sparse) {
  MIV_ROUTINE(eh, "CALL_AINVERSE_WITH_JSON");
  // Declared before root, so it is destroyed after it.
  JSON_CORE json;
  const JSON_OWNED root = json.parse(text);
  // Parse errors must be reported before the root is used as a node.
  PARSE_ANY_JSON_ERRORS(eh, json);
  if (eh.terminate) return;
  CALL_AINVERSE_WITH_JPTR(eh, json, root.get(), record, convert_to_sparse);
}

}  // namespace miv
