// Holds SPLIT_TRANS_STRING, L_GET_TRANS_VALUE, L_GET_TRANS_ARRAY.

#include "data/transformations/transformation_arguments.hpp"

#include "core/base/ftext.hpp"
#include "core/text/text_to_number.hpp"
#include "core/text/value_to_text.hpp"
#include "job/vocabulary/name_lookup.hpp"

namespace miv {

namespace {

// Takes a transformation text apart by character class and turns the words after a keyword into
// numbers. SPLIT_TRANS_STRING works on the raw text and reports no errors. The two argument
// readers take words already split by the caller, word 1 being the keyword, and report a bad
// argument through the error handler before returning early. The blank counts as an operator
// character, so "M 9" splits into M, a blank operator and 9, and callers have to test for a blank
// operator as well as an empty one.
bool is_token(char ch) { return TRANSFORMATION_TOKEN_CHARACTERS.find(ch) != std::string_view::npos; }

void add_syntax_error(ERROR_HANDLER& eh, std::string text) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .ecode = ehc_invalid_syntax});
}

}  // namespace

void SPLIT_TRANS_STRING(std::string_view text, std::string& name, std::string& op, std::string& value,
                        std::optional<bool> sign_rule) {
  name.clear();
  op.clear();
  value.clear();
  const bool sign = sign_rule.value_or(true);
  const std::string_view t = trim_view(text);
  const std::size_t L = t.size();
  std::size_t k = 0;  // 1-based position of the first operator character
  for (std::size_t i = 0; i < L; ++i) {
    if (is_token(t[i])) {
      k = i + 1;
      break;
    }
  }

  if (k == 0) {
    name = std::string(t);
    if (sign && L >= 2) {
      // DV has to be tested before the one-character prefix: in "DV0" the text after the D is
      // "V0", which is no number, so the other branch would leave the whole text as the name.
      if (t.substr(0, 2) == "DV") {
        if (L > 2 && IS_REAL_STRING(t.substr(2))) {
          name = "DV";
          value = std::string(t.substr(2));
        }
      } else if (IS_REAL_STRING(t.substr(1))) {
        name = std::string(t.substr(0, 1));
        value = std::string(t.substr(1));
      }
    }
    return;
  }

  name = std::string(t.substr(0, k - 1));
  std::size_t m = 0;  // 1-based start of the value
  // A sign ends the operator although it is an operator character itself, so "D<-5" gives "<" and
  // "-5". In "V3<=5" k is 3 and m is 5: the operator is the two characters from position 3, the
  // value starts at position 5.
  for (std::size_t i = k + 1; i <= L; ++i) {
    const char ch = t[i - 1];
    if (ch == '+' || ch == '-' || !is_token(ch)) {
      m = i;
      break;
    }
  }
  if (m == 0) {
    op = std::string(t.substr(k - 1));
  } else {
    op = std::string(t.substr(k - 1, m - k));
    value = std::string(t.substr(m - 1));
  }

  if (sign && (len_trim(name) == 1 || text_eq(name, "DV"))) {
    if (!value.empty()) {
      // "M-9" arrives here as M, "-" and "9" and leaves as M, no operator and "-9". Without a
      // number after the sign the three parts stay as split.
      if ((text_eq(op, "+") || text_eq(op, "-")) && IS_REAL_STRING(value)) {
        value = trim(op) + value;
        op.clear();
      }
    } else if (op.find_first_not_of(' ') != std::string::npos && text_eq(op.substr(op.find_first_not_of(' ')), "*")) {
      // "D*" and "D *" alike (the notice of the drop forms advises the second).
      value = "*";
      op.clear();
    }
  }
}

void L_GET_TRANS_VALUE(ERROR_HANDLER& eh, std::string_view variable, wp& value, const STRING_ARRAY& words,
                       const L_GET_TRANS_VALUE_ARGS& a) {
  MIV_ROUTINE(eh, "L_GET_TRANS_VALUE");
  value = 0.0;
  if (a.used_default) *a.used_default = false;
  const i8 n = words.SAT_SIZE();
  const std::string keyword = n >= 1 ? std::string(words.text(1)) : std::string();
  const std::string tail = " for the transformation " + keyword + " for variable " + std::string(variable);

  if (n < 2) {
    if (a.default_value) {
      value = *a.default_value;
      if (a.used_default) *a.used_default = true;
    } else {
      add_syntax_error(eh, "no argument supplied" + tail);
    }
    return;
  }
  if (n > 2) {
    add_syntax_error(eh, std::string("was expecting") + (a.default_value ? " at most" : "") + " one argument" + tail);
    return;
  }

  const std::string_view arg = words.text(2);
  wp v = 0.0;
  i8 failed = 0;
  // The number is tried before the names, so a name that itself reads as a number can't be reached
  // through this argument.
  STRING_TO_REAL_WP(arg, v, &failed);
  if (failed == 0) {
    value = v;
    return;
  }
  if (a.names) {
    const i8 pos = FIND_NAME_IN_LIST(a.count.value_or(static_cast<i8>(a.names->size())), *a.names, arg);
    if (pos > 0) {
      value = static_cast<wp>(pos);
    } else {
      add_syntax_error(eh, "unknown string (" + std::string(arg) + ") supplied as an argument" + tail);
    }
    return;
  }
  add_syntax_error(eh, "invalid value (" + std::string(arg) + ") supplied as an argument" + tail +
                           ", was expecting a numeric value");
}

void L_GET_TRANS_ARRAY(ERROR_HANDLER& eh, std::string_view variable, i8& p, fvector<wp>& list,
                       const STRING_ARRAY& words, std::optional<i8> expected) {
  MIV_ROUTINE(eh, "L_GET_TRANS_ARRAY");
  const i8 n = words.SAT_SIZE();
  const std::string keyword = n >= 1 ? std::string(words.text(1)) : std::string();
  const std::string tail = " for the transformation " + keyword + " for variable " + std::string(variable);

  if (n < 2) {
    add_syntax_error(eh, "no arguments supplied" + tail);
    return;
  }
  if (expected && n - 1 != *expected) {
    add_syntax_error(eh, INTEGER_I8B_TO_STRING(n - 1) + " arguments supplied" + tail + ", was expecting " +
                             INTEGER_I8B_TO_STRING(*expected));
    return;
  }
  // n includes the keyword, whose place is taken by the count, so the group needs exactly n
  // elements. With p = 4, "SET 1 2 3" stores the count 3 in element 5 and the values in 6 to 8,
  // and p ends at 8.
  REALLOCATE_REAL_WP_1D(eh, list, {.new_size = p + n, .keep = true, .exact = false, .fill = 0.0});
  if (eh.terminate) return;
  list(p + 1) = static_cast<wp>(n - 1);
  ++p;
  for (i8 j = 1; j <= n - 1; ++j) {
    wp v = 0.0;
    i8 failed = 0;
    STRING_TO_REAL_WP(words.text(j + 1), v, &failed);
    if (failed != 0) {
      add_syntax_error(eh, "invalid value (" + std::string(words.text(j + 1)) + ") supplied as argument " +
                               INTEGER_I8B_TO_STRING(j) + tail + ", was expecting a numeric value");
      return;
    }
    list(p + 1) = v;
    // Advancing p value by value keeps it on the last element filled when a later word fails; the
    // count stored in front is still the full n - 1.
    ++p;
  }
}

}  // namespace miv
