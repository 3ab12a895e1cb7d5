// Support routines of the VPREDICT evaluator: L_READ_INDEX_RANGE, READ_KCOEFF_VALUES, L_XFA_COVARIANCE

#include "results/vpredict/vpredict_support.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "job/statements/line_numeric_field.hpp"
#include "output/tables/output_table_fill.hpp"
#include "results/vpredict/vpredict_kernels.hpp"
#include "results/vpredict/vpredict_state.hpp"

namespace miv {

namespace {

// Reads numbers and ranges out of statement lines, and appends entries derived from existing ones
// together with their covariances. The routines share a context holding the line, the entry count,
// labels, estimates and the packed variance matrix. The matrix work is first-order propagation: a
// new entry's covariances are combinations of rows already present, so rows must be filled in
// order and storage grown beforehand. L_XFA_COVARIANCE and L_CORUH_COVARIANCE build whole
// covariance matrices from the smaller steps and then report each element as a table row. Errors
// go to the context's handler, and callers test terminate after each step that can fail.
constexpr i8 ppos(i8 i, i8 j) noexcept { return VPREDICT_PACKED_POSITION(i, j); }

// Grows values to nval and varmat to nvar elements, contents kept, new ones 0.
void grow(VPREDICT_CONTEXT& ctx, i8 nval, i8 nvar) {
  REALLOCATE_REAL_WP_1D(ctx.eh, ctx.varmat, {.new_size = nvar, .keep = true, .exact = false, .fill = 0.0});
  if (ctx.eh.terminate) return;
  REALLOCATE_REAL_WP_1D(ctx.eh, ctx.values, {.new_size = nval, .keep = true, .exact = false, .fill = 0.0});
}

// Whether columns from..from+count-1 of a text are all blank.
bool blank_run(const std::string& line, i8 length, i8 from, i8 count) {
  // Columns count from 1, and those outside the line pass as blank, so a run reaching past the end
  // needs no special case.
  for (i8 k = from; k < from + count; ++k) {
    if (k >= 1 && k <= length && k <= static_cast<i8>(line.size()) && line[static_cast<std::size_t>(k - 1)] != ' ')
      return false;
  }
  return true;
}

// Gives a blank outside the line, which lets the scanning loops look ahead without bounds checks
// of their own.
char column(const std::string& line, i8 length, i8 k) {
  return k >= 1 && k <= length && k <= static_cast<i8>(line.size()) ? line[static_cast<std::size_t>(k - 1)] : ' ';
}

// The two integers k and p of columns 42-48 of an XFA loading label.
bool read_two_integers(std::string_view text, i8& k, i8& p) {
  std::vector<i8> numbers;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    std::size_t end = at;
    if (text[end] == '+' || text[end] == '-') ++end;
    const std::size_t digits_from = end;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    // A lone sign, or digits running into another character as in "3x", rejects the whole text. "
    // 2 4" gives k = 2 and p = 4.
    if (end == digits_from || (end < text.size() && text[end] != ' ')) return false;
    numbers.push_back(std::stoll(std::string(text.substr(at, end - at))));
    at = end;
  }
  if (numbers.size() != 2) return false;
  k = numbers[0];
  p = numbers[1];
  return true;
}

}  // namespace

// Prefers the code taken from the fitted table. A blank code, or an entry beyond the list such as
// one appended by a statement, falls back on columns 41-48 of its label.
std::string VPREDICT_CONTEXT::kind(i8 i) const {
  if (kinds != nullptr && i >= 1 && i <= static_cast<i8>(kinds->size())) {
    const std::string& k = (*kinds)[static_cast<std::size_t>(i - 1)];
    if (k.find_first_not_of(' ') != std::string::npos) return fixed_length(k, 8);
  }
  return fixed_length(labels(i), VPREDICT_LABEL_LENGTH).substr(40, 8);
}

bool VPREDICT_CONTEXT::blank_from(i8 k, i8 count) const { return blank_run(line, length, k, count); }

// Keeps the sign of a negative variance visible: -9 gives -3 where a plain root would give NaN.
wp VPREDICT_SIGNED_SQRT(wp x) noexcept { return x < 0.0 ? -std::sqrt(-x) : std::sqrt(x); }

void VPREDICT_PARSE_ERROR(VPREDICT_CONTEXT& ctx) {
  // The length is held between 0 and the text's size, so the message can be built from any value
  // of it.
  const std::string_view shown = std::string_view(ctx.line).substr(
      0, static_cast<std::size_t>(std::clamp<i8>(ctx.length, 0, static_cast<i8>(ctx.line.size()))));
  EHT_ADD_MESSAGE(ctx.eh, {.message = "failed to parse VPREDICT statement: " + trim(shown),
                           .etype = ETYPE_ERROR,
                           .terminate = false});
}

// Keeps existing labels and does nothing when there is room. An allocation failure shows only in
// eh.terminate, which callers test before writing.
void VPREDICT_GROW_LABELS(VPREDICT_CONTEXT& ctx, i8 n) {
  if (ctx.labels.allocated() && ctx.labels.size() >= n) return;
  REALLOCATE_CHARACTER_1D(ctx.eh, ctx.labels, {.new_size = n, .keep = true, .exact = false});
}

// The estimate and matrix row of id must be complete beforehand, as both are printed at once.
void VPREDICT_ENTRY_ROW(VPREDICT_CONTEXT& ctx, i8 id, std::string_view label, std::string_view flag) {
  OTT_NEXT_ROW(ctx.pvc, ctx.eh);
  if (ctx.eh.terminate) return;
  OTT_SET_STRING_VALUES(ctx.pvc, ctx.eh, INTEGER_I8B_TO_STRING(id), trim_view(label), flag);
  OTT_SET_REAL_VALUES(ctx.pvc, ctx.eh, ctx.values(id), VPREDICT_SIGNED_SQRT(ctx.varmat(ppos(id, id))));
}

// Moves pos along the line through the reader and returns only the whole part; the real value is
// dropped.
i8 VPREDICT_READ_INTEGER(VPREDICT_CONTEXT& ctx, i8& pos) {
  i8 whole = 0;
  wp value = 0.0;
  ININTR(ctx.eh, false, pos, whole, value, {.line = &ctx.line});
  return whole;
}

// Reads "5:8" as 5 and 8, and a lone "5" as the range 5 to 5.
void L_READ_INDEX_RANGE(VPREDICT_CONTEXT& ctx, i8& pos, i8& first, i8& last) {
  first = VPREDICT_READ_INTEGER(ctx, pos);
  if (ctx.eh.terminate) return;
  last = first;
  // Over the blanks before a colon, while something stands ahead.
  while (ctx.at(pos + 1) == ' ' && !ctx.blank_from(pos + 1, 12)) ++pos;
  // The colon may be at pos itself or just after it, depending on whether blanks were passed, so
  // both places are tried.
  i8 colon = 0;
  if (ctx.at(pos) == ':') {
    colon = pos;
  } else if (ctx.at(pos + 1) == ':') {
    colon = pos + 1;
  }
  if (colon == 0) return;
  pos = colon + 1;
  last = VPREDICT_READ_INTEGER(ctx, pos);
}

// Reads a coefficient list into values and closes it with a 0. After the name, "1 3:5" is stored
// as 1, 3, -5, 0 with count 3: a negative number after a colon marks the end of a range. The
// closing 0 is not counted. The line is changed too, as name and colons are blanked.
void READ_KCOEFF_VALUES(ERROR_HANDLER& eh, const COMMUNICATION& /*comm*/, std::string& line, i8& pos,
                        std::span<wp> values, i8& count, i8 length) {
  count = 0;
  const auto m = static_cast<i8>(values.size());
  if (m < 1) return;
  auto set_blank = [&](i8 k) {
    if (k >= 1 && k <= length && k <= static_cast<i8>(line.size())) line[static_cast<std::size_t>(k - 1)] = ' ';
  };
  // The name of the vector, if one follows the label.
  set_blank(pos);
  ++pos;
  // Blanks everything that sorts above "9", which takes in letters and a colon but stops at
  // digits, signs and blanks. Comparing as unsigned puts bytes from 128 up among the name
  // characters.
  while (static_cast<unsigned char>(column(line, length, pos)) > static_cast<unsigned char>('9')) {
    set_blank(pos);
    ++pos;
  }
  bool range_end = false;
  // One place stays free for the closing 0, so at most m - 1 numbers are taken.
  while (count < m - 1) {
    const char c = column(line, length, pos);
    if (!(c == ' ' || c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'))) break;
    i8 whole = 0;
    wp x = 0.0;
    const i8 start = pos;
    ININTR(eh, false, pos, whole, x, {.line = &line});
    if (eh.terminate) return;
    if (pos < start) break;  // no number at the start column
    ++count;
    // The absolute value makes a range end negative whichever sign was typed; other numbers keep
    // their own.
    values[static_cast<std::size_t>(count - 1)] = range_end ? -std::abs(x) : x;
    range_end = false;
    // The separator: a colon marks the next number as a range end; blanks
    // are passed while something stands ahead; "!" ends the list.
    i8 k = column(line, length, pos) == ' ' ? pos : pos + 1;
    bool more = false;
    for (;;) {
      const char s = column(line, length, k);
      if (s == ':') {
        set_blank(k);
        range_end = true;
        ++k;
      } else if (s == ' ') {
        // Eleven blanks in a row end the list. As columns past the end read as blank, this also
        // stops the scan there.
        if (blank_run(line, length, k, 11)) break;
        ++k;
      } else if (s == '!') {
        break;
      } else {
        more = true;
        break;
      }
    }
    if (!more) break;
    pos = k;
  }
  values[static_cast<std::size_t>(count)] = 0.0;
}

// Puts the root of entry s into slot t, which may lie several places past the last entry. The
// slots between are zeroed as placeholders, and ncomp becomes t, so they count as entries from
// then on.
void L_SQRT_COMPONENT(VPREDICT_CONTEXT& ctx, i8 t, i8 s) {
  const i8 n = ctx.ncomp;
  const i8 kept = n * (n + 1) / 2;
  grow(ctx, t, t * (t + 1) / 2);
  if (ctx.eh.terminate) return;
  // Growing zeroes only new storage. Spare room from earlier work can hold old numbers, so the
  // rows past the last entry are cleared explicitly.
  for (i8 k = kept + 1; k <= t * (t + 1) / 2; ++k) ctx.varmat(k) = 0.0;
  for (i8 k = n + 1; k <= t - 1; ++k) ctx.values(k) = 0.0;

  const wp vs = ctx.values(s);
  const wp h = std::sqrt(std::abs(vs));
  ctx.values(t) = h;
  if (vs <= 0.0) {
    EHT_ADD_MESSAGE(ctx.eh, {.message = "SQRT(" + REAL_WP_TO_STRING(vs, "f13.4") + ") is invalid,  sign is ignored",
                             .etype = ETYPE_ERROR,
                             .terminate = false});
  }
  // d sqrt(x) = 1 / (2 sqrt(x)); at 0 the derivative does not exist and the
  // new entry gets a zero row rather than infinities that would spoil every
  // later function.
  const wp g = h > 0.0 ? 0.5 / h : 0.0;
  const i8 row = (t - 1) * t / 2;
  // Each covariance is scaled by the derivative and the variance by its square. An estimate of 16
  // with variance 64 gives root 4, g = 0.125 and variance 1.
  for (i8 l = 1; l <= t - 1; ++l) ctx.varmat(row + l) = g * ctx.varmat(ppos(s, l));
  ctx.varmat(row + t) = g * g * ctx.varmat(ppos(s, s));
  ctx.ncomp = t;
}

// Makes entry a a full copy of b, including its covariances with all slots before a. The
// covariance between the two thus equals the variance of b. b must come before a, and the slots
// before a must be filled.
void L_COPY_COMPONENT(VPREDICT_CONTEXT& ctx, i8 a, i8 b) {
  ctx.values(a) = ctx.values(b);
  const i8 row = (a - 1) * a / 2;
  for (i8 l = 1; l <= a - 1; ++l) ctx.varmat(row + l) = ctx.varmat(ppos(b, l));
  ctx.varmat(row + a) = ctx.varmat(ppos(b, b));
}

// Adds the product of entries j and k to entry i, using row a as scratch. All three must come
// before a, and every row before a must hold valid numbers. With j = k the terms add up as for a
// square: estimate 3 and variance 0.5 give variance 4*9*0.5 = 18.
void L_ADD_PRODUCT(VPREDICT_CONTEXT& ctx, i8 i, i8 j, i8 k, i8 a) {
  fvector<wp>& S = ctx.varmat;
  const wp vj = ctx.values(j);
  const wp vk = ctx.values(k);
  ctx.values(i) += vj * vk;
  // The product's covariances with every slot before a, and its variance.
  const i8 arow = (a - 1) * a / 2;
  // The scratch row is finished before row i changes, so it holds the product's covariance with
  // the old entry i.
  for (i8 l = 1; l <= a - 1; ++l) S(arow + l) = vk * S(ppos(j, l)) + vj * S(ppos(k, l));
  S(arow + a) = vk * vk * S(ppos(j, j)) + vj * vj * S(ppos(k, k)) + 2.0 * vj * vk * S(ppos(j, k));
  // Entry i gains the product.
  const i8 irow = (i - 1) * i / 2;
  for (i8 l = 1; l < i; ++l) S(irow + l) += S(arow + l);
  // The variance of a sum: both variances plus twice the covariance, here taken from column i of
  // the scratch row.
  S(irow + i) += S(arow + a) + 2.0 * S(arow + i);
  // Rows below i hold their covariance with i in column i, and need the same gain for later
  // products to be right.
  for (i8 l = i + 1; l <= a - 1; ++l) S(ppos(l, i)) += S(arow + l);
}

// Turns a factor structure into the lower triangle of its covariance matrix, appended by rows. The
// range must hold p specific variances followed by k groups of p loadings. Entries 1 to 6 with p =
// 3 and k = 1 give 6 new ones. status is 2 when the range is not recognised, and nothing is then
// appended.
void L_XFA_COVARIANCE(VPREDICT_CONTEXT& ctx, i8& status) {
  status = 0;
  const i8 I = ctx.first;
  const i8 II = ctx.last;
  i8 k = 0;
  i8 p = 0;
  const std::string first_code = ctx.kind(I);
  const std::string last_code = ctx.kind(II);
  // The last entry's code gives the number of factors and variables, and the range must have
  // exactly (k + 1) * p entries: for k = 1 and p = 3, six.
  const bool recognised = first_code == "V  0  1 " && last_code[0] == 'L' &&
                          read_two_integers(std::string_view(last_code).substr(1), k, p) && k >= 0 && p >= 1 &&
                          (k + 1) * p == II - I + 1;
  if (!recognised) {
    EHT_ADD_MESSAGE(ctx.eh, {.message = "components" + INTEGER_I8B_TO_STRING(I) + ":" + INTEGER_I8B_TO_STRING(II) +
                                        " [" + trim(ctx.labels(I)) + ":" + trim(ctx.labels(II)) +
                                        "] are not recognised as a complete XFA structure!",
                             .etype = ETYPE_ERROR,
                             .terminate = false});
    status = 2;
    return;
  }
  const i8 N = ctx.ncomp;
  const i8 nnew = p * (p + 1) / 2;
  // One slot past the new entries serves as scratch for the products. ncomp does not reach it, so
  // it is not an entry.
  const i8 M = N + nnew + 1;
  VPREDICT_GROW_LABELS(ctx, M);
  if (ctx.eh.terminate) return;
  grow(ctx, M, M * (M + 1) / 2);
  if (ctx.eh.terminate) return;

  const std::string label = fixed_length(ctx.label, VPREDICT_LABEL_LENGTH);
  auto slot = [&](i8 r, i8 c) { return N + r * (r - 1) / 2 + c; };
  // Psi on the diagonal, zeros off it.
  for (i8 r = 1; r <= p; ++r) {
    for (i8 c = 1; c < r; ++c) {
      const i8 e = slot(r, c);
      ctx.labels(e) = label;
      ctx.values(e) = 0.0;
      for (i8 l = 1; l <= e; ++l) ctx.varmat(ppos(e, l)) = 0.0;
    }
    ctx.labels(slot(r, r)) = label;
    // Slots are filled in ascending order, so the copy picks up covariances with the new slots
    // before it as well.
    L_COPY_COMPONENT(ctx, slot(r, r), I + r - 1);
  }
  // Plus lambda_r lambda_c for every factor.
  const i8 scratch = M;
  for (i8 f = 1; f <= k; ++f) {
    for (i8 r = 1; r <= p; ++r) {
      // The loadings of factor f start at I + f*p: with I = 1 and p = 3, variable 2 of factor 1 is
      // entry 5. Every slot already has its starting value, which L_ADD_PRODUCT needs in order to
      // update the rows below the one it changes.
      for (i8 c = 1; c <= r; ++c) L_ADD_PRODUCT(ctx, slot(r, c), I + f * p + r - 1, I + f * p + c - 1, scratch);
    }
  }
  for (i8 e = N + 1; e <= N + nnew; ++e) {
    // The count rises only after all sums are complete, one entry per row written.
    ctx.ncomp = e;
    VPREDICT_ENTRY_ROW(ctx, e, ctx.labels(e));
    if (ctx.eh.terminate) return;
  }
}

// Converts one correlation followed by p variances into a covariance matrix with p(p+1)/2
// elements. Diagonal slots first hold standard deviations, from which the off-diagonal products
// are formed, and are squared at the end. Entries 1 to 4 give p = 3 and six new entries.
void L_CORUH_COVARIANCE(VPREDICT_CONTEXT& ctx, i8& status) {
  status = 0;
  const i8 I = ctx.first;
  const i8 p = ctx.last - ctx.first;
  const i8 N = ctx.ncomp;
  VPREDICT_GROW_LABELS(ctx, N + p * (p + 1) / 2);
  if (ctx.eh.terminate) return;
  // Last slot of row j: with N = 4 the diagonals are 5, 7 and 10. For j = 0 it gives N, so the
  // first row needs no special case.
  auto diag = [&](i8 j) { return N + j * (j + 1) / 2; };
  wp se = 0.0;
  for (i8 j = 1; j <= p; ++j) {
    // sigma_j in its diagonal slot, then rho sigma_j just beyond it.
    L_SQRT_COMPONENT(ctx, diag(j), I + j);
    if (ctx.eh.terminate) return;
    // A local count lets the temporary go in past the diagonal while ctx.ncomp stays at diag(j).
    i8 count = diag(j);
    VCCALC4(ctx.eh, se, ctx.values, ctx.varmat, count, I, diag(j));
    if (ctx.eh.terminate) return;
    // rho sigma_j' sigma_j for j' < j, in the slots before the diagonal.
    i8 m = diag(j - 1);
    const i8 sj = diag(j);
    // This is also the first slot of the next row. L_SQRT_COMPONENT clears it there before it is
    // filled for good, so the temporary lasts for one row only.
    const i8 temp = sj + 1;
    for (i8 jp = 1; jp < j; ++jp) {
      VCCALC4(ctx.eh, se, ctx.values, ctx.varmat, m, diag(jp), temp);
      if (ctx.eh.terminate) return;
      // The new entry's covariances with sigma_j and the temporary, which lie
      // beyond it: the next products of this row and of later rows use them.
      const i8 d = diag(jp);
      fvector<wp>& S = ctx.varmat;
      for (const i8 X : {sj, temp})
        S(ppos(m, X)) = ctx.values(temp) * S(ppos(d, X)) + ctx.values(d) * S(ppos(temp, X));
    }
  }
  const std::string label = fixed_length(ctx.label, VPREDICT_LABEL_LENGTH);
  // Squaring waits for a second pass because every later row still multiplies by the standard
  // deviations of the earlier ones.
  for (i8 j = 1; j <= p; ++j) {
    // sigma_j becomes sigma_j^2, the variance entry itself.
    VCCALC5(ctx.eh, ctx.values, ctx.varmat, ctx.ncomp, diag(j), I + j);
    if (ctx.eh.terminate) return;
    // Row j fills the j slots ending at its diagonal: for j = 3 and N = 4, slots 8 to 10. They are
    // printed once that diagonal is a variance again, so the table follows entry order.
    for (i8 e = diag(j) - j + 1; e <= diag(j); ++e) {
      ctx.labels(e) = label;
      VPREDICT_ENTRY_ROW(ctx, e, label);
      if (ctx.eh.terminate) return;
    }
  }
}

}  // namespace miv
