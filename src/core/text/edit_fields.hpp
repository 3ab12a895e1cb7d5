// Single fields of formatted text: writing one integer, real, logical or text
// under one edit descriptor, and reading one integer, real or logical field.
// The edit-descriptor formatter, the free format and the value-to-text and
// text-to-number conversions are built on these.
//
// The texts follow Fortran formatted editing as gfortran writes it: a field
// that does not fit its width is written as that many asterisks; a negative
// value that rounds to zero keeps its minus sign ("-0.00"); ties of the
// decimal rounding go to the even digit on the exact binary value.
#pragma once

#include <string>
#include <string_view>

#include "core/base/kinds.hpp"

namespace miv {

// ---------------------------------------------------------------------------
// Writing

// Iw (w > 0), I0 (w = 0) and Iw.m (m >= 0: at least m digits; Iw.0 writes an
// all-blank field for 0).  `plus` writes "+" before positive values.
void append_integer_field(std::string& out, i8 value, i4 w, i4 m = -1, bool plus = false);

// One real edit descriptor.
struct REAL_EDIT {
  char kind = 'E';     // 'F', 'E', 'D', 'S' (ES) or 'G'
  i4 w = 0;            // field width; 0 means minimal width (F0.d, G0 and G0.d only)
  i4 d = 0;            // decimals (F), significant digits (E, D, G) or decimals after the first digit (ES);
                       // -1 with G0: the default digits of the value's kind
  i4 e = -1;           // exponent digits (Ee); -1 when absent, 0 for the fewest digits
  bool plus = false;   // "+" before positive values (SP)
  bool single = false; // the value is a 32-bit real (G0 then defaults to 9 digits, else 17)
};

// Fw.d, Ew.d[Ee], Dw.d[Ee], ESw.d[Ee] and Gw.d[Ee] (G0 and G0.d included).
// Ew.d without Ee writes "E" and a signed two-digit exponent, and a signed
// three-digit exponent without "E" beyond +-99.  NaN and the infinities are
// written as "NaN", "Inf" or "Infinity" right-aligned (asterisks below 3
// characters).
void append_real_field(std::string& out, wp value, const REAL_EDIT& edit);

// Lw: w - 1 blanks and T or F.
void append_logical_field(std::string& out, bool value, i4 w);

// A (w < 0): the text unchanged.  Aw: the first w characters of a longer text,
// else the text right-aligned in w characters.
void append_text_field(std::string& out, std::string_view text, i4 w = -1);

// The free-format forms of a number, each with its separating blank in front:
// a 4-byte integer in 12 characters, an 8-byte integer in 21; a 64-bit real
// with 17 significant digits in 26 characters, a 32-bit real with 9 in 17,
// both in fixed point from 0.1 up to 10 to the power of the digits (followed
// by blanks) and otherwise as d.ddd...E+xxx.
void append_free_integer(std::string& out, i8 value, bool eight_byte);
void append_free_real(std::string& out, wp value, bool single);

// ---------------------------------------------------------------------------
// Reading.  Each returns IO_OK, IO_BAD_VALUE or IO_OVERFLOW (format_io.hpp);
// the value is set only on success.

// An Iw field: blanks are ignored (treated as zeros with `blank_zero`, except
// leading ones), one leading sign; an all-blank field is zero.
i4 read_integer_field(std::string_view field, i8& value, bool blank_zero = false);

// An Fw.d, Ew.d, Dw.d or Gw.d field: blanks as above; a mantissa written
// without a point takes its last d digits as decimals; the exponent is
// introduced by E, D or Q (either case) or is a bare signed integer; "NaN",
// "Inf" and "Infinity" are read too.  An all-blank field is zero.  A mantissa
// without any digit is not a number, and a value beyond the range of the
// type is an overflow.
i4 read_real_field(std::string_view field, i4 d, wp& value, bool blank_zero = false);
i4 read_real_field(std::string_view field, i4 d, sp& value, bool blank_zero = false);

// An Lw field: optional blanks and a point, then T or F in either case; the
// rest of the field is ignored.
i4 read_logical_field(std::string_view field, bool& value);

}  // namespace miv
