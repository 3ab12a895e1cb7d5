/*
 * Writes integers, reals, logicals and texts as Fortran-style fields, and reads such fields back.
 * Writers append to the caller's string, and a number too wide for its field becomes asterisks
 * instead of an error. Real output first sets NaN and infinities apart, then branches on the edit
 * kind; the E, ES, G and free forms take their digits from significant_digits, while place fits
 * the F, E, ES and G forms into the width. Readers return a status and assign the value only when
 * it is IO_OK.
 */
#include "core/text/edit_fields.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "core/text/format_io.hpp"

namespace miv {
namespace {

// A character buffer on the stack for the usual sizes, on the heap beyond.
class SCRATCH {
 public:
  // For n up to 160 p_ points into the object itself, so a SCRATCH has to stay where it was built.
  // The stack buffer starts uninitialised, and the capacity can be larger than n.
  explicit SCRATCH(std::size_t n) {
    if (n > sizeof(small_)) {
      big_ = std::make_unique<char[]>(n);
      p_ = big_.get();
    } else {
      p_ = small_;
    }
    cap_ = n > sizeof(small_) ? n : sizeof(small_);
  }
  char* data() noexcept { return p_; }
  std::size_t capacity() const noexcept { return cap_; }

 private:
  char small_[160];
  std::unique_ptr<char[]> big_;
  char* p_;
  std::size_t cap_;
};

// A width of zero or less adds nothing; without the test a negative one would become a huge count.
void append_stars(std::string& out, i4 w) { out.append(static_cast<std::size_t>(w > 0 ? w : 0), '*'); }

// nd significant digits of ax (finite, >= 0) into digits[0..nd); returns the
// exponent k with ax ~ 0.d1d2... x 10^k.  Zero gives nd zeros and k = 0.
int significant_digits(double ax, int nd, char* digits) {
  if (ax == 0.0) {
    std::memset(digits, '0', static_cast<std::size_t>(nd));
    return 0;
  }
  // The 32 spare bytes take the point and the exponent. Rounding happens in to_chars, so a carry
  // is already in the exponent: 9.996 to three digits is 1.00e+01, which gives digits 100 and k =
  // 2. Likewise 0.05 to two digits gives 50 and k = -1.
  SCRATCH buf(static_cast<std::size_t>(nd) + 32);
  char* b = buf.data();
  const auto r = std::to_chars(b, b + buf.capacity(), ax, std::chars_format::scientific, nd - 1);
  // b holds D[.DDD]e+XX
  digits[0] = b[0];
  const char* p = b + 1;
  if (*p == '.') {
    std::memcpy(digits + 1, p + 1, static_cast<std::size_t>(nd - 1));
    // From the point, nd steps pass it and the nd - 1 decimals. With nd = 1 no point is written
    // and p is at the 'e' already.
    p += nd;
  }
  // p at 'e'
  int x = 0;
  // from_chars accepts a minus but not a plus, so only the plus is stepped over.
  std::from_chars(p[1] == '+' ? p + 2 : p + 1, r.ptr, x);
  return x + 1;
}

// Writes NaN or an infinity in w characters (w = 0: minimal).
void append_nonfinite(std::string& out, double x, i4 w, bool plus) {
  std::string_view t;
  if (std::isnan(x)) {
    t = "NaN";
    if (w > 0 && w < 3) return append_stars(out, w);
  } else if (std::signbit(x)) {
    if (w > 0 && w < 4) return append_stars(out, w);
    t = (w >= 9) ? "-Infinity" : "-Inf";
  } else if (plus) {
    if (w > 0 && w < 3) return append_stars(out, w);
    // In width 3 the optional plus is given up to let "Inf" fit. A minus is never given up, so
    // negative infinity in width 3 becomes asterisks.
    t = (w >= 9) ? "+Infinity" : (w == 0 || w >= 4) ? "+Inf" : "Inf";
  } else {
    if (w > 0 && w < 3) return append_stars(out, w);
    t = (w >= 8) ? "Infinity" : "Inf";
  }
  if (w > static_cast<i4>(t.size())) out.append(static_cast<std::size_t>(w) - t.size(), ' ');
  out.append(t);
}

// The exponent part of an E, D or ES field for exponent x, or false when it
// does not fit the exponent width.
bool exponent_text(int x, i4 e, char letter, char* buf, std::size_t& len) {
  const int ax = x < 0 ? -x : x;
  char digits[16];
  const auto r = std::to_chars(digits, digits + sizeof(digits), ax);
  const std::size_t nd = static_cast<std::size_t>(r.ptr - digits);
  std::size_t k = 0;
  std::size_t width;
  // A negative e means no exponent width was given. The part is then four characters in both
  // cases: 5 gives "E+05", while -119 gives "-119", where the letter makes room for the third
  // digit.
  if (e < 0) {
    if (ax <= 99) {
      buf[k++] = letter;
      width = 2;
    } else if (ax <= 999) {
      width = 3;
    } else {
      return false;
    }
  } else {
    buf[k++] = letter;
    // With e = 0 the exponent takes just the digits it needs, so 5 gives "E+5"; with e = 3 it is
    // filled up to "E+005".
    width = e == 0 ? nd : static_cast<std::size_t>(e);
    if (nd > width) return false;
  }
  buf[k++] = x < 0 ? '-' : '+';
  for (std::size_t i = nd; i < width; ++i) buf[k++] = '0';
  std::memcpy(buf + k, digits, nd);
  len = k + nd;
  return true;
}

// Places sign and body right-aligned in w characters (w = 0: as they are).
// A body starting "0." (with a digit after the point) may lose its zero when
// that makes it fit; otherwise a field that does not fit is all asterisks.
void place(std::string& out, std::string_view sign, std::string_view body, i4 w, bool zero_droppable) {
  std::size_t len = sign.size() + body.size();
  if (w == 0) {
    if (zero_droppable) body.remove_prefix(1);  // the minimal width leaves out the zero
    out.append(sign);
    out.append(body);
    return;
  }
  const auto uw = static_cast<std::size_t>(w);
  if (len > uw) {
    // Sign "-" and body "0.50" need five columns; in four they are written as "-.50".
    if (zero_droppable && len - 1 <= uw) {
      body.remove_prefix(1);
      --len;
    } else {
      return append_stars(out, w);
    }
  }
  out.append(uw - len, ' ');
  out.append(sign);
  out.append(body);
}

// The size test keeps the zero of "0.", which would otherwise shrink to a bare point.
bool leading_zero(std::string_view body) { return body.size() > 2 && body[0] == '0' && body[1] == '.'; }

void append_f(std::string& out, double x, i4 w, i4 d, bool plus) {
  // The sign bit is used rather than a comparison with zero, so -0.0 keeps its minus, and so does
  // a value that rounds to zero: -0.001 with d = 2 gives "-0.00".
  const bool neg = std::signbit(x);
  const double ax = std::fabs(x);
  // The largest double has 309 digits before the point, which the 320 extra bytes cover. The next
  // call holds one byte back for the point added when d is 0.
  SCRATCH buf(static_cast<std::size_t>(d) + 320);
  char* b = buf.data();
  auto r = std::to_chars(b, b + buf.capacity() - 1, ax, std::chars_format::fixed, d);
  if (d == 0) *r.ptr++ = '.';
  const std::string_view body(b, static_cast<std::size_t>(r.ptr - b));
  place(out, neg ? "-" : plus ? "+" : "", body, w, d > 0 && leading_zero(body));
}

void append_e(std::string& out, double x, i4 w, i4 d, i4 e, char letter, bool plus) {
  const bool neg = std::signbit(x);
  const double ax = std::fabs(x);
  SCRATCH buf(static_cast<std::size_t>(d) + 32);
  char* b = buf.data();
  b[0] = '0';
  b[1] = '.';
  // The digits land right behind "0.", so k serves as the exponent unchanged: 1234.5 with d = 3
  // gives "0.123E+04". In width 8 place drops the zero to make it fit; for w = 0 the zero is kept.
  const int k = significant_digits(ax, d, b + 2);
  std::size_t elen = 0;
  if (!exponent_text(ax == 0.0 ? 0 : k, e, letter, b + 2 + d, elen)) return append_stars(out, w);
  const std::string_view body(b, 2 + static_cast<std::size_t>(d) + elen);
  place(out, neg ? "-" : plus ? "+" : "", body, w, w > 0);
}

void append_es(std::string& out, double x, i4 w, i4 d, i4 e, bool plus) {
  const bool neg = std::signbit(x);
  const double ax = std::fabs(x);
  SCRATCH buf(static_cast<std::size_t>(d) + 32);
  char* b = buf.data();
  const int k = significant_digits(ax, d + 1, b + 1);
  // The d + 1 digits were written from b[1] on, so moving the first one forward frees its place
  // for the point. For 1234.5 with d = 2, "123" becomes "1.23", and the exponent is k - 1 because
  // one digit now stands before the point.
  b[0] = b[1];
  b[1] = '.';
  std::size_t elen = 0;
  if (!exponent_text(ax == 0.0 ? 0 : k - 1, e, 'E', b + 2 + d, elen)) return append_stars(out, w);
  const std::string_view body(b, 2 + static_cast<std::size_t>(d) + elen);
  place(out, neg ? "-" : plus ? "+" : "", body, w, false);
}

void append_g(std::string& out, double x, i4 w, i4 d, i4 e, bool plus, bool single) {
  // Nine significant digits identify a single-precision value and 17 a double, so the default
  // width of G loses nothing.
  if (d <= 0) d = single ? 9 : 17;
  const bool neg = std::signbit(x);
  const double ax = std::fabs(x);
  SCRATCH buf(static_cast<std::size_t>(d) + 32);
  char* b = buf.data();
  int k;
  std::size_t blen;
  if (ax == 0.0) {
    // Zero is written in fixed point with d - 1 decimals.
    b[0] = '0';
    b[1] = '.';
    std::memset(b + 2, '0', static_cast<std::size_t>(d - 1));
    blen = static_cast<std::size_t>(d) + 1;
  } else {
    // The choice of form uses k after rounding. With d = 3, 999.6 rounds to digits 100 and k = 4,
    // which is above d, so it is written in E form.
    k = significant_digits(ax, d, b + 2);
    // Outside the fixed-point range: E editing; G0 writes the fewest exponent digits.
    if (k < 0 || k > d) return append_e(out, x, w, d, w == 0 ? 0 : e, 'E', plus);
    if (k == 0) {
      b[0] = '0';
      b[1] = '.';
      blen = static_cast<std::size_t>(d) + 2;
    } else {
      // digits d1..dk, point, d(k+1)..dd
      std::memmove(b, b + 2, static_cast<std::size_t>(k));
      // The order of the moves matters: the leading digits go down first, then the point, then the
      // rest. For 12.34 with d = 4 the buffer holds "1234" from b[2], and the steps leave "12",
      // "." and "34".
      b[k] = '.';
      blen = static_cast<std::size_t>(d) + 1;
      std::memmove(b + k + 1, b + 2 + k, static_cast<std::size_t>(d - k));
      // The move above overlaps only forwards-safe regions: b+k+1 <= b+2+k.
    }
  }
  const std::string_view body(b, blen);
  const std::string_view sign = neg ? "-" : plus ? "+" : "";
  if (w == 0) {
    out.append(sign);
    out.append(body);
    return;
  }
  // The fixed form leaves blank the columns an exponent would fill, so both forms line up. In
  // G12.5, 1.5 becomes "1.5000" right-aligned in eight columns, followed by four blanks.
  const i4 n = e > 0 ? e + 2 : 4;
  if (w - n <= 0) return append_stars(out, w);
  const std::size_t before = out.size();
  place(out, sign, body, w - n, leading_zero(body));
  // place knows only the narrower width, so its asterisks are taken back and written over all w
  // columns. A field that fits never starts with one.
  if (out.size() > before && out[before] == '*') {
    out.resize(before);
    return append_stars(out, w);
  }
  out.append(static_cast<std::size_t>(n), ' ');
}

// Real parsing --------------------------------------------------------------

bool ieq(std::string_view a, std::string_view lower) {
  // The second argument must already be in lower case; only the first is folded, for ASCII letters
  // and without regard to the locale.
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Reduces the field to an integer digit string and a power of ten, then lets from_chars convert
// it, so rounding happens once. "12345" with d = 2 becomes "12345e-2", that is 123.45. A blank
// field reads as zero.
template <class T>
i4 read_real_impl(std::string_view field, i4 d, T& value, bool blank_zero) {
  std::size_t i = 0;
  const std::size_t n = field.size();
  while (i < n && field[i] == ' ') ++i;
  if (i == n) {
    value = T(0);
    return IO_OK;
  }
  // The field after its leading blanks, blanks dropped or turned into zeros.
  SCRATCH buf(n - i + 1);
  char* c = buf.data();
  std::size_t m = 0;
  for (std::size_t j = i; j < n; ++j) {
    if (field[j] == ' ') {
      // Blanks inside or after the number count here: "1 2" reads as 102 with blank_zero and as 12
      // without.
      if (blank_zero) c[m++] = '0';
    } else {
      c[m++] = field[j];
    }
  }
  // Trailing blanks never change an infinity or NaN, even with blank_zero.
  std::size_t t = n;
  while (t > i && field[t - 1] == ' ') --t;
  {
    std::string_view word = field.substr(i, t - i);
    bool neg = false;
    if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
      neg = word[0] == '-';
      word.remove_prefix(1);
    }
    if (ieq(word, "inf") || ieq(word, "infinity")) {
      value = neg ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
      return IO_OK;
    }
    if (ieq(word.substr(0, 3), "nan") &&
        (word.size() == 3 || (word.size() > 4 && word[3] == '(' && word.back() == ')'))) {
      value = std::numeric_limits<T>::quiet_NaN();
      return IO_OK;
    }
  }
  std::size_t p = 0;
  bool neg = false;
  if (p < m && (c[p] == '+' || c[p] == '-')) {
    neg = c[p] == '-';
    ++p;
  }
  // Mantissa digits without leading zeros, and the count of digits after the point.
  std::size_t first_nonzero = std::string_view::npos;
  bool point = false;
  std::size_t n_digits = 0;
  long long frac = 0;
  for (; p < m; ++p) {
    const char ch = c[p];
    if (ch >= '0' && ch <= '9') {
      // Leading zeros are left out of the digits to convert but still counted, so "000" is a valid
      // zero and not a field without digits.
      if (first_nonzero == std::string_view::npos && ch != '0') first_nonzero = p;
      ++n_digits;
      if (point) ++frac;
    } else if (ch == '.') {
      if (point) return IO_BAD_VALUE;
      point = true;
    } else {
      break;
    }
  }
  if (n_digits == 0) return IO_BAD_VALUE;
  const std::size_t mantissa_end = p;
  long long exponent = 0;
  if (p < m) {
    char ch = c[p];
    // The letter is optional when the exponent has a sign, so "1.5+3" means 1500. Any other
    // character falls through to the digit loop, which rejects it.
    if (ch == 'e' || ch == 'E' || ch == 'd' || ch == 'D' || ch == 'q' || ch == 'Q') {
      ++p;
      if (p == m) return IO_BAD_VALUE;
      ch = c[p];
    }
    bool eneg = false;
    if (ch == '+' || ch == '-') {
      eneg = ch == '-';
      ++p;
    }
    if (p == m) return IO_BAD_VALUE;
    for (; p < m; ++p) {
      if (c[p] < '0' || c[p] > '9') return IO_BAD_VALUE;
      // The exponent stops growing once it reaches 100000000, which avoids overflow, while the
      // remaining characters are still checked.
      if (exponent < 100000000) exponent = exponent * 10 + (c[p] - '0');
    }
    if (eneg) exponent = -exponent;
  }
  // d applies only to a field without a point; "12.5" stays 12.5 whatever d is.
  if (!point) frac = d > 0 ? d : 0;
  // Zero is settled here because the code below needs a nonzero digit to start from. It keeps its
  // sign, and a huge exponent on a zero is no overflow.
  if (first_nonzero == std::string_view::npos) {
    value = neg ? -T(0) : T(0);
    return IO_OK;
  }
  // Significant digits (point removed) and the decimal exponent of the last one.
  SCRATCH tb(mantissa_end - first_nonzero + 32);
  char* text = tb.data();
  std::size_t len = 0;
  for (std::size_t j = first_nonzero; j < mantissa_end; ++j)
    if (c[j] != '.') text[len++] = c[j];
  const auto n_significant = static_cast<long long>(len);
  // For "0.00120E2" the digits are 120, frac is 5 and the exponent 2, so the scale is -3 and the
  // text "120e-3".
  const long long scale = exponent - frac;
  text[len++] = 'e';
  len = static_cast<std::size_t>(std::to_chars(text + len, text + tb.capacity(), scale).ptr - text);
  T v{};
  const auto res = std::from_chars(text, text + len, v, std::chars_format::scientific);
  // This error does not tell which end of the range was passed. For "1E400" the sum is 401 and
  // overflow is reported; for "1E-400" it is -399 and the result is a zero with IO_OK.
  if (res.ec == std::errc::result_out_of_range) {
    // The value is 0.d1d2... x 10^(n_significant + scale): too large or too small.
    if (n_significant + scale > 0) return IO_OVERFLOW;
    v = T(0);
  } else if (res.ec != std::errc()) {
    return IO_BAD_VALUE;
  }
  if (std::isinf(v)) return IO_OVERFLOW;
  value = neg ? -v : v;
  return IO_OK;
}

}  // namespace

// ---------------------------------------------------------------------------

void append_integer_field(std::string& out, i8 value, i4 w, i4 m, bool plus) {
  char digits[24];
  // The magnitude is formed in unsigned arithmetic because the lowest i8 has no positive
  // counterpart.
  const std::uint64_t mag = value < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(value)
                                      : static_cast<std::uint64_t>(value);
  const auto r = std::to_chars(digits, digits + sizeof(digits), mag);
  std::size_t nd = static_cast<std::size_t>(r.ptr - digits);
  std::size_t zeros = 0;
  if (m >= 0) {
    if (m == 0 && value == 0) nd = 0;  // Iw.0 writes no digit for zero
    // m is a least number of digits, so 7 with w = 5 and m = 3 gives "  007". With a negative m no
    // zeros are added.
    if (static_cast<std::size_t>(m) > nd) zeros = static_cast<std::size_t>(m) - nd;
  }
  const bool sign = value < 0 || plus;
  const std::size_t len = (sign && (nd > 0 || zeros > 0) ? 1 : 0) + zeros + nd;
  if (w > 0) {
    if (len > static_cast<std::size_t>(w)) return append_stars(out, w);
    out.append(static_cast<std::size_t>(w) - len, ' ');
  }
  if (sign && (nd > 0 || zeros > 0)) out.push_back(value < 0 ? '-' : '+');
  out.append(zeros, '0');
  out.append(digits, nd);
}

void append_real_field(std::string& out, wp value, const REAL_EDIT& edit) {
  // These values have no digits to edit, so they must leave before the switch, whose writers
  // expect finite input.
  if (!std::isfinite(value)) return append_nonfinite(out, value, edit.w, edit.plus);
  switch (edit.kind) {
    case 'F':
      return append_f(out, value, edit.w, edit.d, edit.plus);
    case 'E':
    case 'D':
      return append_e(out, value, edit.w, edit.d, edit.e, edit.kind, edit.plus);
    case 'S':
      return append_es(out, value, edit.w, edit.d, edit.e, edit.plus);
    case 'G':
      return append_g(out, value, edit.w, edit.d, edit.e, edit.plus, edit.single);
    default:
      return append_stars(out, edit.w);
  }
}

// One letter is written even when w is zero or negative.
void append_logical_field(std::string& out, bool value, i4 w) {
  if (w > 1) out.append(static_cast<std::size_t>(w - 1), ' ');
  out.push_back(value ? 'T' : 'F');
}

// A text too long keeps its first w characters, a shorter one is right-aligned: "AB" in four
// columns is "  AB". A negative w writes the text as it is, and w = 0 writes nothing.
void append_text_field(std::string& out, std::string_view text, i4 w) {
  if (w < 0) {
    out.append(text);
    return;
  }
  const auto uw = static_cast<std::size_t>(w);
  if (text.size() >= uw) {
    out.append(text.substr(0, uw));
  } else {
    out.append(uw - text.size(), ' ');
    out.append(text);
  }
}

void append_free_integer(std::string& out, i8 value, bool eight_byte) {
  out.push_back(' ');
  // The widths hold the longest values with their sign: 20 characters for the lowest eight-byte
  // integer, 11 for the lowest four-byte one.
  append_integer_field(out, value, eight_byte ? 20 : 11);
}

void append_free_real(std::string& out, wp value, bool single) {
  // Both forms fill the same width after the leading blank. A double 1.5 takes 18 characters,
  // right-aligned in 20 columns and followed by 5 blanks.
  const i4 width = single ? 16 : 25;
  const i4 nd = single ? 9 : 17;
  const i4 n = single ? 4 : 5;  // blanks after the fixed-point form
  out.push_back(' ');
  if (!std::isfinite(value)) return append_nonfinite(out, value, width, false);
  const bool neg = std::signbit(value);
  const double ax = std::fabs(value);
  char b[48];
  std::size_t blen;
  bool fixed = true;
  if (ax == 0.0) {
    b[0] = '0';
    b[1] = '.';
    std::memset(b + 2, '0', static_cast<std::size_t>(nd - 1));
    blen = static_cast<std::size_t>(nd) + 1;
  } else {
    const int k = significant_digits(ax, nd, b + 2);
    if (k >= 0 && k <= nd) {
      if (k == 0) {
        b[0] = '0';
        b[1] = '.';
        blen = static_cast<std::size_t>(nd) + 2;
      } else {
        std::memmove(b, b + 2, static_cast<std::size_t>(k));
        b[k] = '.';
        std::memmove(b + k + 1, b + 2 + k, static_cast<std::size_t>(nd - k));
        blen = static_cast<std::size_t>(nd) + 1;
      }
    } else {
      fixed = false;
      // The digits start at b[2], so the first is copied to the front and the others close up
      // behind the point. The exponent then begins at b + 1 + nd.
      b[0] = b[2];
      b[1] = '.';
      std::memmove(b + 2, b + 3, static_cast<std::size_t>(nd - 1));
      std::size_t elen = 0;
      exponent_text(k - 1, single ? 2 : 3, 'E', b + 1 + nd, elen);
      blen = static_cast<std::size_t>(nd) + 1 + elen;
    }
  }
  const std::size_t len = blen + (neg ? 1 : 0);
  const std::size_t fw = static_cast<std::size_t>(fixed ? width - n : width);
  if (len < fw) out.append(fw - len, ' ');
  if (neg) out.push_back('-');
  out.append(b, blen);
  if (fixed) out.append(static_cast<std::size_t>(n), ' ');
}

i4 read_integer_field(std::string_view field, i8& value, bool blank_zero) {
  std::size_t i = 0;
  const std::size_t n = field.size();
  while (i < n && field[i] == ' ') ++i;
  if (i == n) {
    value = 0;
    return IO_OK;
  }
  bool neg = false;
  if (field[i] == '+' || field[i] == '-') {
    neg = field[i] == '-';
    ++i;
  }
  // A negative number may have the magnitude 2^63, a positive one at most 2^63 - 1.
  const std::uint64_t limit = neg ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
  std::uint64_t acc = 0;
  bool any = false;
  bool over = false;
  for (; i < n; ++i) {
    char ch = field[i];
    if (ch == ' ') {
      if (!blank_zero) continue;
      ch = '0';
    }
    if (ch < '0' || ch > '9') return IO_BAD_VALUE;
    any = true;
    const auto dgt = static_cast<std::uint64_t>(ch - '0');
    // Tests whether acc * 10 + dgt would pass the limit without computing it. The scan goes on
    // after an overflow, so a bad character further along is still reported as IO_BAD_VALUE.
    if (acc > (limit - dgt) / 10) over = true;
    if (!over) acc = acc * 10 + dgt;
  }
  if (!any) return IO_BAD_VALUE;
  if (over) return IO_OVERFLOW;
  value = neg ? static_cast<i8>(std::uint64_t(0) - acc) : static_cast<i8>(acc);
  return IO_OK;
}

i4 read_real_field(std::string_view field, i4 d, wp& value, bool blank_zero) {
  return read_real_impl(field, d, value, blank_zero);
}

// Converting straight to sp avoids a second rounding and applies its own range: "1E39" overflows
// here but is valid for the wp overload.
i4 read_real_field(std::string_view field, i4 d, sp& value, bool blank_zero) {
  return read_real_impl(field, d, value, blank_zero);
}

// After blanks and one optional point the first letter decides and the rest is ignored, so
// ".TRUE." and "T" read alike. Unlike the numeric readers, a blank field is an error.
i4 read_logical_field(std::string_view field, bool& value) {
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  if (i < field.size() && field[i] == '.') ++i;
  if (i == field.size()) return IO_BAD_VALUE;
  const char ch = field[i];
  if (ch == 't' || ch == 'T') {
    value = true;
  } else if (ch == 'f' || ch == 'F') {
    value = false;
  } else {
    return IO_BAD_VALUE;
  }
  return IO_OK;
}

}  // namespace miv
