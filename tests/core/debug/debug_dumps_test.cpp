/*
 * Checks the exact text that the pp_dump routines write to standard output for scalars, single
 * vectors, pairs of vectors and lists of texts. Each dump runs inside captured, which returns what
 * that one call printed, and the result is compared with text put together from label, ones and
 * literals. A label takes 15 characters plus " :", so 17 blanks recur as the indent that puts
 * continuation lines under the first value. Where data may be absent, the routines take pointers,
 * and a null pointer selects a status text instead of values.
 */
#include "core/debug/debug_dumps.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace miv {
namespace {

// GoogleTest allows one capture of standard output at a time, so a dump passed in here must not
// start another. The text is taken after the dump returns, which also ends the capture.
std::string captured(const std::function<void()>& dump) {
  testing::internal::CaptureStdout();
  dump();
  return testing::internal::GetCapturedStdout();
}

// The label of a short name: the name in 15 characters and " :".
std::string label(const std::string& name) { return name + std::string(15 - name.size(), ' ') + " :"; }

// n values of 1, each after a blank.
std::string ones(int n) {
  std::string s;
  for (int k = 0; k < n; ++k) s += " 1";
  return s;
}

TEST(DumpScalars, EachTypeWithAndWithoutSecondValue) {
  // After the name and the value come the indent level and an optional second value: level 1 puts
  // three blanks before the label, and the second value follows on the same line.
  struct Case {
    const char* what;
    std::function<void()> dump;
    std::string text;
  };
  // Declared outside the table because the case for unset texts captures them by reference and
  // passes the second one by address.
  const std::optional<std::string> unset;
  const std::optional<std::string> set = "on  ";
  // Reals follow the Fortran E11.4 form, with a mantissa below 1 and the letter E dropped when the
  // exponent needs three digits: -2.5e-120 is -0.25e-119 and prints as -0.2500-119. The
  // 22-character name is spelled out because label subtracts its length from 15 in unsigned
  // arithmetic, which would wrap. A blank name drops the indent along with the label.
  const Case cases[] = {
      {"8-byte integer", [] { pp_dump_integer_i8b_scalar("Count", -42); }, label("Count") + " -42\n"},
      {"8-byte pair", [] { pp_dump_integer_i8b_scalar("Count", 5, 1, 123456789012); },
       "   " + label("Count") + " 5 123456789012\n"},
      {"4-byte integer", [] { pp_dump_integer_scalar("N", 7, std::nullopt, -1); }, label("N") + " 7 -1\n"},
      {"real in E11.4", [] { pp_dump_real_wp_scalar("Value", 1.5); }, label("Value") + " 0.1500E+01\n"},
      {"zero", [] { pp_dump_real_wp_scalar("Value", 0.0); }, label("Value") + " 0.0000E+00\n"},
      {"real pair with a three-digit exponent", [] { pp_dump_real_wp_scalar("Value", -2.5e-120, 0, 1e100); },
       label("Value") + " -0.2500-119 0.1000+101\n"},
      {"logical pair", [] { pp_dump_logical_scalar("Flag", true, std::nullopt, false); }, label("Flag") + " T F\n"},
      {"text trimmed", [] { pp_dump_string_scalar("Name", "abc   ", std::nullopt, "  de "); },
       label("Name") + " abc   de\n"},
      {"blank name: no label", [] { pp_dump_string_scalar("  ", "x", 2); }, " x\n"},
      {"unset text", [&] { pp_dump_string_scalar_alloc("Root", unset, std::nullopt, &set); },
       label("Root") + " Not allocated on\n"},
      {"long name written whole", [] { pp_dump_integer_i8b_scalar("Running Total (AIDSGN)", 30); },
       "Running Total (AIDSGN) : 30\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(captured(c.dump), c.text) << c.what;
}

TEST(DumpVectors, TwentyPerLineWithContinuationUnderTheFirstValue) {
  std::vector<i8> v;
  // Twenty-five values overflow the default line of 20, so the last five show where a continuation
  // line starts.
  for (i8 i = 1; i <= 25; ++i) v.push_back(i);
  // Blank name and no width: continuation lines start with 10 blanks.
  EXPECT_EQ(captured([&] { pp_dump_integer_i8b_vector_noalloc("", v); }),
            " 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20\n"
            "           21 22 23 24 25\n");
  // With a label they start under the first value.
  EXPECT_EQ(captured([&] { pp_dump_integer_i8b_vector_noalloc("Keys", v, {.per_line = 12}); }),
            label("Keys") + " 1 2 3 4 5 6 7 8 9 10 11 12\n" + std::string(17, ' ') +
                " 13 14 15 16 17 18 19 20 21 22 23 24\n" + std::string(17, ' ') + " 25\n");
  // A given width replaces the default indent: 4 blanks, then the blank that precedes each value,
  // then 25.
  EXPECT_EQ(captured([&] { pp_dump_integer_i8b_vector_noalloc("", v, {.width = 4, .per_line = 24}); }),
            " 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24\n     25\n");
}

TEST(DumpVectors, LargestValueSwitchesTheLayoutAt10000) {
  // 9999 is the largest value that keeps 20 per line: three ones, 9999 and sixteen ones fill the
  // first line and the last value wraps.
  std::vector<i8> small(21, 1);
  small[3] = 9999;
  // With a 10000 anywhere in the vector the line holds 10 values, so the eleventh wraps although
  // 11 would fit the usual 20.
  std::vector<i8> large(11, 1);
  large[10] = 10000;
  // The test looks at the signed maximum, not at the number of characters. -50000 is below 10000,
  // so these stay 20 to a line.
  std::vector<i4> negative(21, -50000);
  const std::string pad(17, ' ');
  EXPECT_EQ(captured([&] { pp_dump_integer_i8b_vector_noalloc("V", small); }),
            label("V") + ones(3) + " 9999" + ones(16) + "\n" + pad + " 1\n");
  EXPECT_EQ(captured([&] { pp_dump_integer_i8b_vector_noalloc("V", large); }),
            label("V") + ones(10) + "\n" + pad + " 10000\n");
  std::string neg = label("V");
  for (int k = 0; k < 20; ++k) neg += " -50000";
  EXPECT_EQ(captured([&] { pp_dump_integer_vector_noalloc("V", negative); }), neg + "\n" + pad + " -50000\n");

  // In the two-vector lines the field widens from I5 to I16.
  const std::vector<i8> a{10000}, b{3};
  // The 10000 in the first vector widens both columns: after the three-character index, each value
  // takes a blank and 16 places, the 3 included.
  EXPECT_EQ(captured([&] { pp_dump_integer_i8b_vector_noalloc("", a, {.v2 = b}); }),
            " is of size 1 and 1\n  1            10000                3\n");
  // At 9999 each value takes a blank and 5 places, so the columns stay narrow.
  const std::vector<i8> c{9999}, d{-3};
  EXPECT_EQ(captured([&] { pp_dump_integer_i8b_vector_noalloc("", c, {.v2 = d}); }),
            " is of size 1 and 1\n  1  9999    -3\n");
}

TEST(DumpVectors, SecondVectorLinesAndShorterSecondVector) {
  const std::vector<i8> v{7, 8, 9}, w{-3, 4};
  // 8-byte: the size line first; the index beyond the second vector shows the first alone.
  EXPECT_EQ(captured([&] { pp_dump_integer_i8b_vector_noalloc("Pairs", v, {.v2 = w}); }),
            label("Pairs") + " is of size 3 and 2\n  1     7    -3\n  2     8     4\n  3     9\n");
  // 4-byte and logical: no size line, the first index line follows the label.
  const std::vector<i4> v4{7, 8}, w4{-3};
  EXPECT_EQ(captured([&] { pp_dump_integer_vector_noalloc("Pairs", v4, {.v2 = w4}); }),
            label("Pairs") + "  1     7    -3\n  2     8\n");
  const std::vector<bool> f{true, false}, g{false, true};
  EXPECT_EQ(captured([&] { pp_dump_logical_vector_noalloc("Flags", f, {.v2 = g}); }),
            label("Flags") + "  1 T F\n  2 F T\n");
  // A real takes 12 places here, a blank and an 11-character field, so a positive number shows two
  // blanks before it and a negative one would fill the second with its sign.
  const std::vector<wp> r{1.5}, s{0.0};
  EXPECT_EQ(captured([&] { pp_dump_real_wp_vector_noalloc("R", r, {.v2 = s}); }),
            label("R") + " is of size 1 and 1\n  1  0.1500E+01  0.0000E+00\n");
  // The width reported counts trailing blanks, so "alpha  " gives 7, but the values themselves are
  // printed trimmed.
  const std::vector<std::string> t{"alpha  ", "x"}, u{"be"};
  EXPECT_EQ(captured([&] { pp_dump_string_vector_noalloc("S", t, {.v2 = u}); }),
            label("S") + " is of size 2 with width 7 and size 1 with width 2\n  1 alpha be\n  2 x\n");
}

TEST(DumpVectors, EmptySizeOnlyAndEachType) {
  const std::vector<i8> empty;
  EXPECT_EQ(captured([&] { pp_dump_integer_i8b_vector_noalloc("E", empty); }), label("E") + " None\n");
  // Asking for the size alone takes precedence over the None text, so an empty vector reports size
  // 0.
  EXPECT_EQ(captured([&] { pp_dump_integer_i8b_vector_noalloc("E", empty, {.size_only = true}); }),
            label("E") + " is of size 0\n");
  const std::vector<bool> flags{true, false, true};
  EXPECT_EQ(captured([&] { pp_dump_logical_vector_noalloc("Flags", flags, {.size_only = true}); }),
            label("Flags") + " is of size 3\n");
  EXPECT_EQ(captured([&] { pp_dump_logical_vector_noalloc("Flags", flags); }), label("Flags") + " T F T\n");
  const std::vector<wp> r{1.5, -2.25e-3, 1e100};
  EXPECT_EQ(captured([&] { pp_dump_real_wp_vector_noalloc("Weights", r, {.per_line = 2}); }),
            label("Weights") + "  0.1500E+01 -0.2250E-02\n" + std::string(17, ' ') + "  0.1000+101\n");
  const std::vector<std::string> names{"ab  ", "c", ""};
  // An empty text still writes the blank that precedes each value, which leaves a trailing blank
  // on the line.
  EXPECT_EQ(captured([&] { pp_dump_string_vector_noalloc("Names", names); }), label("Names") + " ab c \n");
  EXPECT_EQ(captured([&] { pp_dump_string_vector_noalloc("Names", names, {.size_only = true}); }),
            label("Names") + " is of size 3 with width 4\n");
}

TEST(DumpVectors, UnallocatedAndUnsetStates) {
  // The vectors must outlive the table, because its lambdas capture them by reference and run in
  // the loop at the end.
  const std::vector<i8> v{1, 2};
  const std::vector<wp> r{1.5};
  struct Case {
    const char* what;
    std::function<void()> dump;
    std::string text;
  };
  // Passing v2 as nullptr differs from leaving it out: it announces a second vector that is
  // absent, so the status of both is printed. The first status is padded so that the second starts
  // in a fixed column. When just one vector is present its values follow on a new line without a
  // label, and when both are, the two-vector layout is used.
  const Case cases[] = {
      {"unallocated", [] { pp_dump_integer_i8b_vector_alloc("A", nullptr); }, label("A") + " Not allocated\n"},
      {"allocated", [&] { pp_dump_integer_i8b_vector_alloc("A", &v); }, label("A") + " 1 2\n"},
      {"neither of two", [] { pp_dump_integer_i8b_vector_alloc("A", nullptr, {.v2 = nullptr}); },
       label("A") + " Not allocated   Not allocated\n"},
      {"first of two", [&] { pp_dump_integer_i8b_vector_alloc("A", &v, {.v2 = nullptr}); },
       label("A") + " Allocated       Not allocated\n 1 2\n"},
      {"second of two", [&] { pp_dump_integer_i8b_vector_alloc("A", nullptr, {.v2 = &v}); },
       label("A") + " Not allocated   Allocated\n 1 2\n"},
      {"both", [&] { pp_dump_integer_i8b_vector_alloc("A", &v, {.v2 = &v}); },
       label("A") + " is of size 2 and 2\n  1     1     1\n  2     2     2\n"},
      {"real, both", [&] { pp_dump_real_wp_vector_alloc("R", &r, {.size_only = true, .v2 = &r}); },
       label("R") + " is of size 1 and 1\n"},
      {"unset", [] { pp_dump_real_wp_vector_ptr("P", nullptr); }, label("P") + " Not associated\n"},
      {"unset pair", [] { pp_dump_integer_vector_ptr("P", nullptr, {.v2 = nullptr}); },
       label("P") + " Not associated   Not associated\n"},
      {"set, unset", [&] { pp_dump_integer_i8b_vector_ptr("P", &v, {.v2 = nullptr}); },
       label("P") + " Associated       Not associated\n 1 2\n"},
      {"unset, set", [&] { pp_dump_real_wp_vector_ptr("P", nullptr, {.v2 = &r}); },
       label("P") + " Not associated   Associated\n  0.1500E+01\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(captured(c.dump), c.text) << c.what;
}

TEST(DumpVectors, ContinuationWidthOfTheMaybeForms) {
  // Both vectors are one longer than their default line, 20 integers or 10 reals, so that exactly
  // one value lands on a continuation line and shows its indent.
  std::vector<i8> v(21, 1);
  std::vector<wp> r(11, 1.0);
  // Alone after the label, the values continue under the first value.
  EXPECT_EQ(captured([&] { pp_dump_integer_i8b_vector_alloc("A", &v); }),
            label("A") + ones(20) + "\n" + std::string(17, ' ') + " 1\n");
  // A reference passes no width: continuation lines start with 10 blanks.
  EXPECT_EQ(captured([&] { pp_dump_integer_i8b_vector_ptr("A", &v); }),
            label("A") + ones(20) + "\n" + std::string(10, ' ') + " 1\n");
  // Only one of two printed: the real form keeps the label width, the others use 10.
  std::string ten_reals;
  // 1.0 prints as 0.1000E+01, which is 10 characters, so two blanks precede it in its 12 places.
  for (int k = 0; k < 10; ++k) ten_reals += "  0.1000E+01";
  EXPECT_EQ(captured([&] { pp_dump_real_wp_vector_alloc("R", &r, {.v2 = nullptr}); }),
            label("R") + " Allocated       Not allocated\n" + ten_reals + "\n" + std::string(17, ' ') +
                "  0.1000E+01\n");
  EXPECT_EQ(captured([&] { pp_dump_integer_i8b_vector_alloc("A", &v, {.v2 = nullptr}); }),
            label("A") + " Allocated       Not allocated\n" + ones(20) + "\n" + std::string(10, ' ') + " 1\n");
}

TEST(DumpStrings, VectorsThatMayBeUnallocatedAndElementArrays) {
  const std::vector<std::string> a{"one", "two"}, b{"x"};
  EXPECT_EQ(captured([&] { pp_dump_string_vector_alloc("S", &a); }), label("S") + " one two\n");
  EXPECT_EQ(captured([&] { pp_dump_string_vector_alloc("S", nullptr); }), label("S") + " Not allocated\n");
  // The routine has two places for a vector. nullopt in the first means not supplied, which is
  // different from nullptr, meaning supplied but unallocated, and p2 is the partner of the vector
  // in the second place.
  EXPECT_EQ(captured([&] { pp_dump_string_vector_alloc("S", std::nullopt, &a, {.p2 = &b}); }),
            label("S") + " is of size 2 with width 3 and size 1 with width 1\n  1 one x\n  2 two\n");
  EXPECT_EQ(captured([&] { pp_dump_string_vector_alloc("S", std::nullopt, nullptr); }),
            label("S") + " Not allocated\n");
  // With nothing supplied in either place there is no allocation state to report, so a text of its
  // own is printed.
  EXPECT_EQ(captured([&] { pp_dump_string_vector_alloc("S", std::nullopt); }),
            label("S") + " No arguments supplied to print\n");

  const PP_ELEMENTS none;
  // The middle element has no text, which must stay visible in the dump as <not allocated> and not
  // look like an empty one.
  const PP_ELEMENTS e{{"first  "}, {std::nullopt}, {"third"}};
  const PP_ELEMENTS e2{{"A"}};
  // An empty list and a null pointer print the same text, so this output does not tell them apart.
  EXPECT_EQ(captured([&] { pp_dump_string_elements("E", &none); }), label("E") + " No data to print\n");
  EXPECT_EQ(captured([&] { pp_dump_string_elements("E", nullptr); }), label("E") + " No data to print\n");
  // When sizes are asked for, a null list counts as 0 elements instead of giving the no-data text.
  EXPECT_EQ(captured([&] { pp_dump_string_elements("E", nullptr, {.size_only = true, .e2 = &e}); }),
            label("E") + " is of size 0 and 3\n");
  // Unlike string vectors, elements keep their trailing blanks: "first  " plus one separating
  // blank puts A after three blanks. Level 1 moves the element lines by three blanks as well as
  // the label. From element 2 on, the shorter second list adds nothing.
  EXPECT_EQ(captured([&] { pp_dump_string_elements("E", &e, {.indent = 1, .e2 = &e2}); }),
            "   " + label("E") + "\n      1 first   A\n      2 <not allocated>\n      3 third\n");

  // A string array hands its elements over; an unallocated one has none.
  STRING_ARRAY sa;
  // The null result for an unallocated array is what leads the dump to its no-data text.
  EXPECT_EQ(pp_elements_of(sa), nullptr);
  ERROR_HANDLER eh;
  sa.SAT_ADD_STRING(eh, "only");
  // A blank name writes no label, but the line end before the elements remains. The index takes
  // four places.
  EXPECT_EQ(captured([&] { pp_dump_string_elements("", pp_elements_of(sa)); }), "\n   1 only\n");
}

}  // namespace
}  // namespace miv
