// The VPREDICT statement evaluator: NEW_VCFUNC (the only form; caller: vpredict_run)

#include "results/vpredict/vpredict_evaluator.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "job/statements/line_numeric_field.hpp"
#include "output/tables/output_table_fill.hpp"
#include "output/tables/titles_footnotes.hpp"
#include "results/vpredict/vpredict_conversions.hpp"
#include "results/vpredict/vpredict_kernels.hpp"
#include "results/vpredict/vpredict_state.hpp"
#include "results/vpredict/vpredict_w_statement.hpp"

namespace miv {

namespace {

// Items of an F statement and their limit.
constexpr std::size_t MAX_FUNCTION_ITEMS = 200;

std::string i0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

void error(VPREDICT_CONTEXT& ctx, const std::string& text, i8 etype = ETYPE_ERROR) {
  EHT_ADD_MESSAGE(ctx.eh, {.message = text, .etype = etype, .terminate = false});
}

// The variance of entry i stands at the last position of packed row i, such as 6 for entry 3.
wp packed(const VPREDICT_CONTEXT& ctx, i8 i) { return ctx.varmat(i * (i + 1) / 2); }

// A reported quantity: a row with an empty ID.
void reported_row(VPREDICT_CONTEXT& ctx, const std::string& label, wp value, wp se) {
  // The result is only printed: values, varmat and ncomp stay as they are, so a later statement
  // cannot refer to it by number.
  OTT_NEXT_ROW(ctx.pvc, ctx.eh);
  if (ctx.eh.terminate) return;
  // VCCALC_RATIO and VCCALC_CORRELATION return 0 for input they refuse and the variance itself
  // when it is not positive, so this one test catches both cases.
  OTT_SET_STRING_VALUES(ctx.pvc, ctx.eh, "", label, se > 0.0 ? "" : "not estimable");
  OTT_SET_REAL_VALUES(ctx.pvc, ctx.eh, value, se);
}

std::string lab(const VPREDICT_CONTEXT& ctx, i8 i) { return trim(ctx.labels(i)); }

// The last non-blank column of the statement, 0 for a blank one.
i8 line_end(const VPREDICT_CONTEXT& ctx) {
  for (i8 k = std::min<i8>(ctx.length, static_cast<i8>(ctx.line.size())); k >= 1; --k)
    if (ctx.at(k) != ' ') return k;
  return 0;
}
bool blank_to_end(const VPREDICT_CONTEXT& ctx, i8 from) { return line_end(ctx) < from; }

// I[:II] from `pos`: a colon right after the first number (or after the blank
// that ended it) introduces the second.
void read_range(VPREDICT_CONTEXT& ctx, i8& pos, i8& first, i8& last) {
  first = VPREDICT_READ_INTEGER(ctx, pos);
  if (ctx.eh.terminate) return;
  last = first;
  if (ctx.at(pos + 1) == ':') {
    pos += 2;
    last = VPREDICT_READ_INTEGER(ctx, pos);
  }
}

// `count` integers, separated by blanks, from column `pos` on; false when
// fewer stand there or one of them is not an integer.
bool read_integers(const VPREDICT_CONTEXT& ctx, i8 pos, std::size_t count, std::vector<i8>& out) {
  out.clear();
  i8 k = std::max<i8>(pos, 1);
  const i8 end = line_end(ctx);
  while (out.size() < count) {
    while (k <= end && ctx.at(k) == ' ') ++k;
    if (k > end) return false;
    std::string token;
    while (k <= end && ctx.at(k) != ' ') token += ctx.at(k++);
    std::size_t d = (token[0] == '+' || token[0] == '-') ? 1 : 0;
    // A lone sign fails because d then equals the token size; a character other than a digit after
    // the sign fails too.
    if (d == token.size() || token.find_first_not_of("0123456789", d) != std::string::npos) return false;
    // Eighteen digits always fit a 64-bit integer, so std::stoll below cannot throw for a value
    // out of range.
    if (token.size() - d > 18) return false;
    out.push_back(std::stoll(token));
  }
  // Text after the last wanted integer is not looked at.
  return true;
}

// ---------------------------------------------------------------------------
// F and P

struct ITEM {
  // First entry of the item, negative while a subtraction is still pending; it moves up through
  // the range when functions are evaluated one by one.
  i8 a = 0;
  // Last entry of the item, the same as the first for a single number.
  i8 b = 0;
  // Coefficient given to each entry the item covers.
  wp w = 1.0;
};

// Reads the whole statement into items before it evaluates anything. Without a brace, a pass takes
// one entry from each item and appends one function: 1:3 4:5 uses 1 and 4, then 2 and 5, then 3
// and 5, because an item at its end stays there. A brace sets summed, and whole ranges then enter
// a single function.
void linear_functions(VPREDICT_CONTEXT& ctx, i8 pos) {
  ERROR_HANDLER& eh = ctx.eh;
  std::vector<ITEM> items;
  items.reserve(100);
  i8 s = 0, e = 0;
  bool summed = false;
  bool reading = true;
  while (reading) {
    if (items.size() == MAX_FUNCTION_ITEMS) {
      VPREDICT_PARSE_ERROR(ctx);
      EHT_ADD_MESSAGE(eh, {.message = "a VPREDICT statement may hold at most 200 items",
                           .etype = ETYPE_CONTINUATION,
                           .terminate = false});
      return;
    }
    ITEM item;
    item.a = VPREDICT_READ_INTEGER(ctx, pos);
    if (eh.terminate) return;
    // An index past the last entry is folded onto slot ncomp + 1, whose coefficient VCCALC1 takes
    // as a constant. With 8 entries, 1 + 12*2.5 gives v(1) + 2.5.
    if (item.a > ctx.ncomp) item.a = ctx.ncomp + 1;
    item.b = std::abs(item.a);
    items.push_back(item);
    // One-based position of the item just read; s and e count the same way.
    const i8 k = static_cast<i8>(items.size());
    // What follows the number.
    for (;;) {
      ++pos;
      const char c = ctx.at(pos);
      if (c == ' ') {
        if (blank_to_end(ctx, pos)) {
          reading = false;
          break;
        }
      } else if (c == '{') {
        // The group begins with the item still to be read. In 1 {2 3}*0.5, s becomes 2, the
        // closing brace sets e to 3, and the coefficient reaches items 3 and 2.
        s = e = k + 1;
        summed = true;
      } else if (c == '}') {
        e = k;
      } else if (c == ':') {
        ++pos;
        items.back().b = VPREDICT_READ_INTEGER(ctx, pos);
        if (eh.terminate) return;
      } else if (c == '*') {
        ++pos;
        i8 whole = 0;
        wp w = 0.0;
        ININTR(eh, false, pos, whole, w, {.line = &ctx.line});
        if (eh.terminate) return;
        items.back().w = w;
        // A coefficient after a closing brace applies to the whole group.
        if (e == k && e > s)
          for (i8 g = s; g <= e - 1; ++g) items[static_cast<std::size_t>(g - 1)].w = w;
      } else if (c == '+') {
        ++pos;
        // A trailing sign with nothing behind it ends the statement without an error.
        if (blank_to_end(ctx, pos)) reading = false;
        break;
      } else if (c == '-') {
        if (pos + 1 <= ctx.length && ctx.at(pos + 1) == ' ') {
          // Moves the minus next to its number, so that "- 9" becomes " -9" and the next integer
          // is read as negative. Column pos + 1 is index pos, since the string counts from 0.
          ctx.line[static_cast<std::size_t>(pos)] = '-';
          ctx.line[static_cast<std::size_t>(pos - 1)] = ' ';
        }
        if (blank_to_end(ctx, pos)) reading = false;
        break;
      } else if (c >= '0' && c <= '9') {
        // A digit opens the next item, so a blank between numbers acts like a plus sign; pos stays
        // on the digit for the next read.
        break;
      } else {
        std::string upto;
        for (i8 q = 1; q <= pos; ++q) upto += ctx.at(q);
        error(ctx, "issue at line: " + trim(upto));
        return;
      }
    }
  }
  i8 cmax = 0;
  for (ITEM& it : items) {
    cmax = std::max(cmax, it.b);
    // The sign moves from the index to the coefficient, so -3*2 becomes entry 3 with coefficient
    // -2.
    if (it.a < 0) {
      it.a = -it.a;
      it.w = -it.w;
    }
  }

  fvector<wp> coef;
  bool advance = true;
  while (advance) {
    advance = false;
    const i8 n = ctx.ncomp;
    REALLOCATE_REAL_WP_1D(eh, coef, {.new_size = std::max({n + 1, static_cast<i8>(items.size()), cmax}),
                                     .keep = true, .exact = false, .fill = 0.0});
    if (eh.terminate) return;
    VPREDICT_GROW_LABELS(ctx, n + 1);
    if (eh.terminate) return;
    // Each pass has to start from zeros, or the entries of the previous pass would stay in the
    // function.
    std::fill(coef.begin(), coef.begin() + (n + 1), 0.0);
    // This slot does not count as an entry until VCCALC1 raises ncomp, so a parse error below
    // appends nothing.
    ctx.labels(n + 1) = fixed_length(ctx.label, VPREDICT_LABEL_LENGTH);
    if (ctx.label.find('.') != std::string::npos) {
      error(ctx, "the use of a dot (.) in this name (" + trim(ctx.label) + ") may cause problems", ETYPE_WARNING);
    }
    for (ITEM& it : items) {
      const i8 from = it.a;
      const i8 to = summed ? it.b : it.a;
      for (i8 j = from; j <= to; ++j) {
        // Index 0 adds nothing to the function.
        if (j == 0) continue;
        // The end of a range is not folded as its start is, so a range can run past the slot of
        // the constant and is refused here.
        if (j > n + 1) {
          VPREDICT_PARSE_ERROR(ctx);
          return;
        }
        coef(j) = it.w;
      }
      if (!summed && it.a < it.b) {
        ++it.a;
        advance = true;
      }
    }
    i8 offset = 0;
    VCCALC1(eh, ctx.values, ctx.varmat, coef.span(), ctx.ncomp, offset);
    if (eh.terminate) return;
    const i8 id = ctx.ncomp;
    // ncomp already counts the new entry here. A function made of a constant alone has variance 0
    // and is therefore marked as not estimable.
    VPREDICT_ENTRY_ROW(ctx, id, ctx.labels(id), packed(ctx, id) > 0.0 ? "" : "not estimable");
    if (eh.terminate) return;
    if (summed) return;
  }
}

// ---------------------------------------------------------------------------
// C, X, S

void copies(VPREDICT_CONTEXT& ctx, i8 pos) {
  // The target range alone sets the number of copies: 5:7=2 copies entries 2, 3 and 4 to slots 5,
  // 6 and 7. A target may overwrite an entry or append one, but VCCALC5 refuses a slot that would
  // leave a gap.
  ERROR_HANDLER& eh = ctx.eh;
  i8 I = 0, II = 0, J = 0, JJ = 0;
  read_range(ctx, pos, I, II);
  if (eh.terminate) return;
  const std::size_t eq = ctx.line.find('=');
  if (eq == std::string::npos || static_cast<i8>(eq) >= ctx.length) {
    error(ctx, "expected \"C label I[:II]=J[:JJ]\" but found: " + trim(ctx.line.substr(0, 10)), ETYPE_WARNING);
    return;
  }
  // The string counts from 0 and columns from 1: a sign at index 8 is column 9, so reading starts
  // at column 10.
  pos = static_cast<i8>(eq) + 2;
  read_range(ctx, pos, J, JJ);
  if (eh.terminate) return;
  if (I < 1 || J < 1) {
    VPREDICT_PARSE_ERROR(ctx);
    return;
  }
  for (i8 i = I, j = J;; ++i, ++j) {
    VCCALC5(eh, ctx.values, ctx.varmat, ctx.ncomp, i, j);
    if (eh.terminate) return;
    VPREDICT_GROW_LABELS(ctx, i);
    if (eh.terminate) return;
    // The copy takes the label of its source, not the label of the statement.
    ctx.labels(i) = ctx.labels(j);
    VPREDICT_ENTRY_ROW(ctx, i, ctx.labels(i));
    if (eh.terminate) return;
    if (i >= II) return;
  }
}

// Both ranges advance together, and a shorter second one stays at its end: 1:3*4:5 appends 1 x 4,
// 2 x 5 and 3 x 5. With nothing after the first range, the block goes to the XFA conversion
// through first and last.
void products(VPREDICT_CONTEXT& ctx, i8 pos) {
  ERROR_HANDLER& eh = ctx.eh;
  i8 I = 0, II = 0;
  read_range(ctx, pos, I, II);
  if (eh.terminate) return;
  if (ctx.blank_from(pos + 1, 21)) {
    ctx.first = I;
    ctx.last = II;
    VCFUNC_XFA_STATEMENT(ctx);
    return;
  }
  i8 J = 0, JJ = 0;
  const std::size_t star = ctx.line.find('*');
  if (star == std::string::npos || static_cast<i8>(star) >= ctx.length) {
    error(ctx, "expected \"X label I[:II]*J[:JJ]\" but found: " + ctx.line.substr(0, 10), ETYPE_WARNING);
  } else {
    pos = static_cast<i8>(star) + 2;
    J = VPREDICT_READ_INTEGER(ctx, pos);
    if (eh.terminate) return;
    JJ = J;
    // The second number follows a colon right behind J or after a blank;
    // it is read from the column after the colon.
    i8 colon = 0;
    if (ctx.at(pos + 1) == ':') {
      colon = pos + 1;
    } else if (ctx.at(pos + 2) == ':') {
      colon = pos + 2;
    }
    if (colon > 0) {
      pos = colon + 1;
      JJ = VPREDICT_READ_INTEGER(ctx, pos);
      if (eh.terminate) return;
    }
  }
  // Both ranges are tested before returning, so each one that runs too far gets its own message,
  // and nothing has been appended yet.
  bool beyond = false;
  for (const auto& [from, to] : {std::pair{I, II}, std::pair{J, JJ}}) {
    if (to > ctx.ncomp) {
      error(ctx, "invalid range " + i0(from) + " : " + i0(to) + " extends beyond " + i0(ctx.ncomp));
      beyond = true;
    }
  }
  if (beyond) return;
  // J is still 0 when no star was found, so that case also stops here, after its warning.
  if (std::min(I, J) < 1 || std::max(I, J) > ctx.ncomp) {
    VPREDICT_PARSE_ERROR(ctx);
    return;
  }
  const std::string label = trim(ctx.label);
  for (;;) {
    wp se = 0.0;
    VCCALC4(eh, se, ctx.values, ctx.varmat, ctx.ncomp, I, J);
    if (eh.terminate) return;
    // VCCALC4 has already raised ncomp, so the new slot is ncomp itself; square_roots grows the
    // labels before its call and so needs ncomp + 1.
    VPREDICT_GROW_LABELS(ctx, ctx.ncomp);
    if (eh.terminate) return;
    ctx.labels(ctx.ncomp) = fixed_length(ctx.label, VPREDICT_LABEL_LENGTH);
    OTT_NEXT_ROW(ctx.pvc, eh);
    if (eh.terminate) return;
    OTT_SET_STRING_VALUES(ctx.pvc, eh, i0(ctx.ncomp),
                          label + " = " + lab(ctx, I) + " " + i0(I) + " x " + lab(ctx, J) + " " + i0(J) + "= ", "");
    OTT_SET_REAL_VALUES(ctx.pvc, eh, ctx.values(ctx.ncomp), se);
    if (I >= II) return;
    ++I;
    if (J < JJ) ++J;
  }
}

void square_roots(VPREDICT_CONTEXT& ctx, i8 pos) {
  ERROR_HANDLER& eh = ctx.eh;
  i8 I = 0, II = 0;
  read_range(ctx, pos, I, II);
  if (eh.terminate) return;
  if (I < 1 || I > ctx.ncomp) {
    VPREDICT_PARSE_ERROR(ctx);
    return;
  }
  if (VPREDICT_CORRELATION_CODED(ctx, I)) {
    ctx.first = I;
    ctx.last = II;
    VCFUNC_CORUH_STATEMENT(ctx);
    return;
  }
  const std::string label = trim(ctx.label);
  for (;; ++I) {
    VPREDICT_GROW_LABELS(ctx, ctx.ncomp + 1);
    if (eh.terminate) return;
    L_SQRT_COMPONENT(ctx, ctx.ncomp + 1, I);
    if (eh.terminate) return;
    ctx.labels(ctx.ncomp) = fixed_length(ctx.label, VPREDICT_LABEL_LENGTH);
    VPREDICT_ENTRY_ROW(ctx, ctx.ncomp, label + " = SQRT(" + lab(ctx, I) + " " + i0(I) + ") =");
    if (eh.terminate) return;
    if (I >= II) return;
  }
}

// ---------------------------------------------------------------------------
// H and R

void ratio(VPREDICT_CONTEXT& ctx, i8 pos) {
  std::vector<i8> v;
  // read_integers has to come first, because the other tests index v, which is sure to hold two
  // numbers only when it succeeds.
  if (!read_integers(ctx, pos, 2, v) || std::min(v[0], v[1]) < 1 || std::max(v[0], v[1]) > ctx.ncomp ||
      v[0] == v[1]) {
    VPREDICT_PARSE_ERROR(ctx);
    return;
  }
  const i8 I = v[0], J = v[1];
  wp r = 0.0, se = 0.0;
  VCCALC_RATIO(r, se, ctx.values, ctx.varmat, ctx.ncomp, I, J);
  reported_row(ctx, trim(ctx.label) + " = " + lab(ctx, I) + " " + i0(I) + "/" + lab(ctx, J) + " " + i0(J) + "= ", r,
               se);
}

// Without a colon, three distinct entries are read in the order variance, covariance, variance.
// With one, K:L is a lower triangle stored by rows, and each entry off its diagonal gives a
// correlation. Neither form appends an entry.
void correlations(VPREDICT_CONTEXT& ctx, i8 pos) {
  if (ctx.blank_from(pos, 21)) {
    VPREDICT_PARSE_ERROR(ctx);
    return;
  }
  const std::string label = trim(ctx.label);
  std::vector<i8> v;
  i8 colon = 0;
  for (i8 k = pos; k <= ctx.length && colon == 0; ++k)
    if (ctx.at(k) == ':') colon = k;
  if (colon == 0) {
    if (!read_integers(ctx, pos, 3, v) || *std::min_element(v.begin(), v.end()) < 1 ||
        *std::max_element(v.begin(), v.end()) > ctx.ncomp || v[0] == v[1] || v[0] == v[2] || v[1] == v[2]) {
      VPREDICT_PARSE_ERROR(ctx);
      return;
    }
    const i8 A = v[0], B = v[1], C = v[2];
    wp r = 0.0, se = 0.0;
    VCCALC_CORRELATION(r, se, ctx.values, ctx.varmat, ctx.ncomp, A, B, C);
    reported_row(ctx, label + " = " + lab(ctx, B) + "SQR[" + lab(ctx, A) + "*" + lab(ctx, C) + "]=", r, se);
    return;
  }
  // With the colon blanked, read_integers sees two plain integers. K must lie below L, so a block
  // of one entry is refused.
  ctx.line[static_cast<std::size_t>(colon - 1)] = ' ';
  if (!read_integers(ctx, pos, 2, v) || !(1 <= v[0] && v[0] < v[1] && v[1] <= ctx.ncomp)) {
    VPREDICT_PARSE_ERROR(ctx);
    return;
  }
  const i8 K = v[0], L = v[1];
  // A block whose size is not triangular would correlate entries beyond L.
  const i8 size = L - K + 1;
  // Finds the smallest order whose triangle can hold the block: 6 entries give order 3, while 5
  // also stop at 3 and then fail the equality test.
  i8 order = 0;
  while (order * (order + 1) / 2 < size) ++order;
  if (order * (order + 1) / 2 != size) {
    VPREDICT_PARSE_ERROR(ctx);
    return;
  }
  // Row and column of entry b within the triangle, advanced in step with b.
  i8 r = 1, c = 1;
  for (i8 b = K; b <= L; ++b) {
    if (c != r) {
      // Entry number of the variance of c; d is that of r. In block 5:10, entry 9 is row 3, column
      // 2, so a = 5 + 3 - 1 = 7 and d = 5 + 6 - 1 = 10.
      const i8 a = K + c * (c + 1) / 2 - 1;
      const i8 d = K + r * (r + 1) / 2 - 1;
      wp corr = 0.0, se = 0.0;
      VCCALC_CORRELATION(corr, se, ctx.values, ctx.varmat, ctx.ncomp, a, b, d);
      reported_row(ctx,
                   label + " " + i0(r) + " " + i0(c) + " = " + lab(ctx, b) + " " + i0(b) + "/SQR[" + lab(ctx, a) +
                       " " + i0(a) + "*" + lab(ctx, d) + " " + i0(d) + "]=",
                   corr, se);
      if (ctx.eh.terminate) return;
    }
    // Once the column passes the diagonal, the walk goes on at the start of the next row.
    if (++c > r) {
      ++r;
      c = 1;
    }
  }
}

// ---------------------------------------------------------------------------
// D

void discard(VPREDICT_CONTEXT& ctx, i8 pos) {
  const i8 I = VPREDICT_READ_INTEGER(ctx, pos);
  if (ctx.eh.terminate) return;
  // Below 1 the count of entries would become negative.
  if (I < 1) {
    VPREDICT_PARSE_ERROR(ctx);
    return;
  }
  if (I > ctx.ncomp) return;
  // Has to come before ncomp drops, since the text names the old last entry.
  OTT_ADD_FOOTNOTE(ctx.pvc, ctx.eh, "discarded components " + i0(I) + " to " + i0(ctx.ncomp));
  if (ctx.eh.terminate) return;
  // Only the count falls: the arrays keep their size, and later appends overwrite the freed slots.
  // Discarding from 4 with 6 entries leaves 3.
  ctx.ncomp = I - 1;
}

}  // namespace

// Commas are blanked before the label is cut, so a comma ends the label just as a blank does. The
// column where the label ended is then the starting point for the statements that read their
// numbers from pos.
void NEW_VCFUNC(ERROR_HANDLER& eh, const COMMUNICATION& comm, OUTPUT_TABLE& pvc, fixed_text_vector& labels,
                KVECTOR_SET& kset, fvector<wp>& values, fvector<wp>& varmat, i8& ncomp, std::string& line, i8 di,
                i8 length, const std::vector<std::string>* kinds) {
  MIV_ROUTINE(eh, "NEW_VCFUNC");
  // The replacement of commas runs over length characters without a further check, so the line
  // must be at least that long.
  if (static_cast<i8>(line.size()) < length) line.resize(static_cast<std::size_t>(length), ' ');
  VPREDICT_CONTEXT ctx{.eh = eh, .comm = comm, .line = line, .length = length, .label = {}, .first = 0, .last = 0,
                       .ncomp = ncomp, .labels = labels, .values = values, .varmat = varmat, .pvc = pvc,
                       .kinds = kinds};
  const auto len = static_cast<std::size_t>(std::max<i8>(length, 0));
  std::replace(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(len), ',', ' ');

  // The label runs from its first non-blank column (from 3 on) to the blank
  // that ends it.
  i8 pos = 3;
  // Column 4 is the first that can end the label; if no blank follows, pos stays at 3.
  for (i8 k = 4; k <= length; ++k) {
    if (ctx.at(k) == ' ') {
      pos = k;
      break;
    }
  }
  i8 from = 3;
  while (from < pos && ctx.at(from) == ' ') ++from;
  std::string label;
  for (i8 k = from; k <= pos; ++k) label += ctx.at(k);
  ctx.label = fixed_length(label, VPREDICT_STATEMENT_LABEL_LENGTH);

  if (const std::size_t q = line.find('?'); q != std::string::npos && q < len) {
    line[q] = ' ';
    if (q > 0) line[q - 1] = ' ';
  }

  // std::toupper is undefined for negative char values, hence the cast. Lower-case letters are
  // accepted as well.
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(ctx.at(1))));
  // W may stand with nothing after its label; the other statements need arguments.
  if (letter != 'W' && ctx.blank_from(pos, 21)) {
    VPREDICT_PARSE_ERROR(ctx);
    return;
  }
  switch (letter) {
    case 'F':
    case 'P':
      linear_functions(ctx, pos);
      return;
    case 'C':
      copies(ctx, pos);
      return;
    case 'X':
      products(ctx, pos);
      return;
    case 'S':
      square_roots(ctx, pos);
      return;
    case 'H':
      ratio(ctx, pos);
      return;
    case 'R':
      correlations(ctx, pos);
      return;
    case 'K':
      VCFUNC_K_STATEMENT(ctx, kset);
      return;
    case 'M': {
      fvector<wp> work;
      VCFUNC_M_STATEMENT(ctx, kset, di, pos, work);
      return;
    }
    case 'V':
      // The range is read here so that pos stands at its end, from where VCFUNC_V_STATEMENT checks
      // whether something follows.
      read_range(ctx, pos, ctx.first, ctx.last);
      if (eh.terminate) return;
      VCFUNC_V_STATEMENT(ctx, pos);
      return;
    case 'D':
      discard(ctx, pos);
      return;
    case 'W':
      // Without output to file the statement does nothing and records no error.
      if (comm.OUTPUT_TO_FILE) WRITE_VVP_FILE(ctx, pos);
      return;
    default:
      VPREDICT_PARSE_ERROR(ctx);
      return;
  }
}

}  // namespace miv
