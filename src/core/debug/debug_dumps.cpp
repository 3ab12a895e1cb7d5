/*
 * Formats named scalars, vectors and string elements as text lines and writes them to the default
 * print unit. Scalars go straight to one shared line builder. A plain vector is first converted to
 * formatter values and paired with a small record of layout choices, then one common routine
 * builds the size line, the value run or the two-column lines. The forms that accept null pointers
 * write the label themselves, report a null state in words, and call the plain dump with a blank
 * name, handing over a continuation indent where the layout needs one.
 */
#include "core/debug/debug_dumps.hpp"

#include <algorithm>
#include <string>

#include "core/base/ftext.hpp"
#include "core/debug/debug_utilities.hpp"
#include "core/debug/optional_defaults.hpp"
#include "core/debug/pp_format.hpp"
#include "core/text/edit_fields.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {

namespace {

// Decimal text of an integer; the 4-byte callers rely on implicit widening to i8, so one helper
// serves both kinds.
std::string i0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

// Label (when the name is not blank), then each value text after one blank,
// then the line end: the shape every scalar dump shares.
void scalar_line(std::string_view name, std::optional<i8> indent, std::string_view value,
                 const std::optional<std::string>& second) {
  std::string line = pp_label_text(name, {.indent = indent});
  // The blank is added even when the label is empty, so a nameless dump of 5 with second value 7
  // gives " 5 7".
  line += ' ';
  line += value;
  if (second) {
    line += ' ';
    line += *second;
  }
  line += '\n';
  pp_write(PP_DEFAULT_UNIT, line);
}

const char* logical_text(bool v) { return v ? "T" : "F"; }

}  // namespace

// ---------------------------------------------------------------------------
// Scalars

std::string pp_real_wp_text(wp value) { return REAL_WP_TO_STRING(value, "E11.4"); }

void pp_dump_string_scalar(std::string_view name, std::string_view value, std::optional<i8> indent,
                           std::optional<std::string_view> second) {
  // The first value stays a view into the caller's text, which is enough because the line is built
  // before this call returns; the second is copied to fit the owning optional.
  scalar_line(name, indent, trim_view(value), second ? std::optional<std::string>(trim(*second)) : std::nullopt);
}

// The second argument has three states: a null pointer adds nothing to the line, a pointer to an
// unset optional adds "Not allocated", and a pointer to a set one adds its trimmed text.
void pp_dump_string_scalar_alloc(std::string_view name, const std::optional<std::string>& value,
                                 std::optional<i8> indent, const std::optional<std::string>* second) {
  // Returns an owning string in both cases. The temporary made for the first value lives until
  // scalar_line returns, so passing it on as a view is valid.
  const auto text = [](const std::optional<std::string>& s) { return s ? trim(*s) : std::string("Not allocated"); };
  scalar_line(name, indent, text(value), second ? std::optional<std::string>(text(*second)) : std::nullopt);
}

void pp_dump_integer_scalar(std::string_view name, i4 value, std::optional<i8> indent, std::optional<i4> second) {
  scalar_line(name, indent, i0(value), second ? std::optional<std::string>(i0(*second)) : std::nullopt);
}

void pp_dump_integer_i8b_scalar(std::string_view name, i8 value, std::optional<i8> indent,
                                std::optional<i8> second) {
  scalar_line(name, indent, i0(value), second ? std::optional<std::string>(i0(*second)) : std::nullopt);
}

void pp_dump_real_wp_scalar(std::string_view name, wp value, std::optional<i8> indent, std::optional<wp> second) {
  scalar_line(name, indent, pp_real_wp_text(value),
              second ? std::optional<std::string>(pp_real_wp_text(*second)) : std::nullopt);
}

void pp_dump_logical_scalar(std::string_view name, bool value, std::optional<i8> indent,
                            std::optional<bool> second) {
  scalar_line(name, indent, logical_text(value),
              second ? std::optional<std::string>(logical_text(*second)) : std::nullopt);
}

// ---------------------------------------------------------------------------
// Plain vectors

namespace {

// How one member of the vector family differs from the others.
struct VectorKind {
  bool size_line_with_v2;  // a second vector causes the size line
  bool string_sizes;       // the size line also gives the element lengths
  const char* item;        // descriptor of one value in the run of values
  const char* field;       // descriptor of the values in the two-vector lines
  i8 per_line;            // default values per line
};

// A vector turned into formatter values, with what the dump needs to know of it.
struct Values {
  // Because of these views, a Values built from strings must not outlive the strings it was built
  // from.
  std::vector<FORMAT_VALUE> items;  // string elements are views into the caller's vector
  i8 element_length = 0;            // strings: the longest element
};

Values to_values(std::span<const i4> v) {
  Values r;
  r.items.assign(v.begin(), v.end());
  return r;
}
Values to_values(std::span<const i8> v) {
  Values r;
  r.items.assign(v.begin(), v.end());
  return r;
}
Values to_values(std::span<const wp> v) {
  Values r;
  r.items.assign(v.begin(), v.end());
  return r;
}
Values to_values(const std::vector<bool>& v) {
  Values r;
  r.items.reserve(v.size());
  // Iterating a std::vector<bool> yields proxy objects; naming the loop variable bool turns each
  // into a real bool before a FORMAT_VALUE is built from it.
  for (const bool b : v) r.items.emplace_back(b);
  return r;
}
Values to_values(std::span<const std::string> v) {
  Values r;
  r.items.reserve(v.size());
  for (const std::string& s : v) {
    r.items.emplace_back(trim_view(s));
    // The length is measured before trimming while the stored item is trimmed: "ab" followed by
    // two blanks prints as "ab" but counts as width 4 in the size line.
    r.element_length = std::max(r.element_length, static_cast<i8>(s.size()));
  }
  return r;
}

template <class T>
i8 largest(std::span<const T> v) {
  // An empty vector gives 0. The flag makes the first element count whatever its sign, so {-5, -3}
  // gives -3 and not the initial 0.
  i8 m = 0;
  bool any = false;
  for (const T x : v) {
    if (!any || static_cast<i8>(x) > m) m = static_cast<i8>(x);
    any = true;
  }
  return m;
}

// The dump of one vector, with the optional second one, after the label.
void dump_vector(std::string_view name, const Values& v, const Values* v2, std::optional<i8> indent, bool size_only,
                 std::optional<i8> width, std::optional<i8> per_line, VectorKind kind) {
  // w is the number of blanks that start each continuation line. pp_label_text supplies it when
  // there is a label; with an empty label the caller's width is used instead, or 10, which is how
  // a caller that has already printed the label keeps the values aligned.
  i8 w = 0;
  std::string out = pp_label_text(name, {.indent = indent}, &w);
  if (out.empty()) w = OPTIONAL_OR_DEFAULT_I8B(10, width);
  const i8 n = static_cast<i8>(v.items.size());

  // For strings, 3 elements of at most 8 characters beside 2 of at most 5 give " is of size 3 with
  // width 8 and size 2 with width 5"; other kinds give " is of size 3 and 2". Without size_only
  // the values follow on the next line.
  if (size_only || (v2 && kind.size_line_with_v2)) {
    out += " is of size " + i0(n);
    if (kind.string_sizes) out += " with width " + i0(v.element_length);
    if (v2) {
      out += kind.string_sizes ? " and size " : " and ";
      out += i0(static_cast<i8>(v2->items.size()));
      if (kind.string_sizes) out += " with width " + i0(v2->element_length);
    }
    out += '\n';
    if (size_only) {
      pp_write(PP_DEFAULT_UNIT, out);
      return;
    }
  }

  // Only the first vector decides this: when it is empty the values of a second one are not
  // listed, though its size may already stand in the size line above.
  if (n == 0) {
    out += " None\n";
    pp_write(PP_DEFAULT_UNIT, out);
    return;
  }

  // The count becomes a repeat factor in the format text, so a requested 0 or negative number is
  // raised to 1.
  const std::string count = i0(std::max<i8>(1, OPTIONAL_OR_DEFAULT_I8B(kind.per_line, per_line)));
  if (v2) {
    // One line per index; where the second vector is shorter its column stays empty.
    const EDIT_FORMAT fmt(std::string("(I3,2(1X,") + kind.field + "))");
    const i8 n2 = static_cast<i8>(v2->items.size());
    // The first vector sets the number of lines, so elements of a longer second vector beyond that
    // are not shown.
    for (i8 i = 0; i < n; ++i) {
      std::vector<FORMAT_VALUE> line{FORMAT_VALUE(i + 1), v.items[static_cast<std::size_t>(i)]};
      if (i < n2) line.push_back(v2->items[static_cast<std::size_t>(i)]);
      out += pp_format_lines(fmt, line);
    }
  } else {
    const std::string item = std::string("(1X,") + kind.item + ")";
    const std::string indent_text = w > 0 ? i0(w) + "X," : std::string();
    // With 20 integers per line and w = 10 this is "(20(1X,I0),:,/,(:,10X,20(1X,I0)))". By the
    // Fortran format rules the colon stops output once the values run out, so exactly 20 values
    // cause no extra line; for more, the last group is reused for each further line, which repeats
    // the indent.
    const std::string fmt = "(" + count + item + ",:,/,(:," + indent_text + count + item + "))";
    out += pp_format_lines(fmt, v.items);
  }
  pp_write(PP_DEFAULT_UNIT, out);
}

VectorKind integer_kind(i8 largest_value, bool size_line_with_v2) {
  // A largest value of 9999 keeps 20 values per line and I5 columns; 10000 switches to 10 per line
  // and I16 columns. The run of values uses I0 either way.
  const bool wide = largest_value >= 10000;
  return {size_line_with_v2, false, "I0", wide ? "I16" : "I5", wide ? 10 : 20};
}

const VectorKind LOGICAL_KIND{false, false, "L1", "L1", 20};
const VectorKind REAL_KIND{true, false, "E11.4", "E11.4", 10};
const VectorKind STRING_KIND{true, true, "A", "A", 10};

template <class View>
std::optional<Values> second_values(const std::optional<View>& v2) {
  // An absent vector stays distinct from an empty one: the first yields no Values at all, the
  // second a Values with no items, which still counts as a second vector in the layout.
  return v2 ? std::optional<Values>(to_values(*v2)) : std::nullopt;
}

}  // namespace

void pp_dump_logical_vector_noalloc(std::string_view name, const std::vector<bool>& v,
                                    const PP_LOGICAL_VECTOR_ARGS& a) {
  // Held in a named local because dump_vector receives a pointer to its content, which has to stay
  // alive during that call. The other plain dumps do the same.
  const std::optional<Values> v2 = second_values(a.v2);
  dump_vector(name, to_values(v), v2 ? &*v2 : nullptr, a.indent, OPTIONAL_OR_DEFAULT_LOGICAL(false, a.size_only),
              a.width, a.per_line, LOGICAL_KIND);
}

void pp_dump_integer_vector_noalloc(std::string_view name, std::span<const i4> v, const PP_INTEGER_VECTOR_ARGS& a) {
  const std::optional<Values> v2 = second_values(a.v2);
  dump_vector(name, to_values(v), v2 ? &*v2 : nullptr, a.indent, OPTIONAL_OR_DEFAULT_LOGICAL(false, a.size_only),
              a.width, a.per_line, integer_kind(largest(v), false));
}

void pp_dump_integer_i8b_vector_noalloc(std::string_view name, std::span<const i8> v, const PP_I8B_VECTOR_ARGS& a) {
  const std::optional<Values> v2 = second_values(a.v2);
  // The true asks for a size line when a second vector is given; apart from the element type, this
  // is what sets the 8-byte dump apart from the 4-byte one.
  dump_vector(name, to_values(v), v2 ? &*v2 : nullptr, a.indent, OPTIONAL_OR_DEFAULT_LOGICAL(false, a.size_only),
              a.width, a.per_line, integer_kind(largest(v), true));
}

void pp_dump_real_wp_vector_noalloc(std::string_view name, std::span<const wp> v, const PP_REAL_WP_VECTOR_ARGS& a) {
  const std::optional<Values> v2 = second_values(a.v2);
  dump_vector(name, to_values(v), v2 ? &*v2 : nullptr, a.indent, OPTIONAL_OR_DEFAULT_LOGICAL(false, a.size_only),
              a.width, a.per_line, REAL_KIND);
}

void pp_dump_string_vector_noalloc(std::string_view name, std::span<const std::string> v,
                                   const PP_STRING_VECTOR_ARGS& a) {
  const std::optional<Values> v2 = second_values(a.v2);
  dump_vector(name, to_values(v), v2 ? &*v2 : nullptr, a.indent, OPTIONAL_OR_DEFAULT_LOGICAL(false, a.size_only),
              a.width, a.per_line, STRING_KIND);
}

// ---------------------------------------------------------------------------
// Vectors that may be unallocated or unset

namespace {

struct StateWords {
  const char* none;  // "Not allocated"
  const char* some;  // "Allocated"
};
// The pair is chosen by the calling family: the _alloc dumps that go through dump_maybe use the
// first, the _ptr dumps the second.
const StateWords ALLOCATED{"Not allocated", "Allocated"};
const StateWords ASSOCIATED{"Not associated", "Associated"};

// A state line: the first word padded to three blanks beyond the longer
// word ("Not allocated   Allocated"), then the second.
std::string state_line(StateWords words, bool first_set, bool second_set) {
  // The first column is 13 + 3 = 16 characters for the allocation words, so a set first and a null
  // second give " Allocated", seven blanks, then "Not allocated".
  const std::string_view none = words.none;
  return " " + fixed_length(first_set ? words.some : words.none, none.size() + 3) +
         (second_set ? words.some : words.none) + "\n";
}

// plain(v, v2, width) prints with a blank name; single_width is the width
// passed when only one of two vectors is printed, label_width the one passed
// otherwise.
template <class Vec, class Plain>
void dump_maybe(std::string_view name, const Vec* v, const std::optional<const Vec*>& v2, std::optional<i8> indent,
                StateWords words, bool pass_label_width, bool pass_single_width, Plain plain) {
  // The label is written here, before anything is known about the vectors, so the state words or
  // the values continue the same line. The plain dump is later called with a blank name, or the
  // label would appear twice.
  i8 w = 10;
  const std::string label = pp_label_text(name, {.indent = indent}, &w);
  pp_write(PP_DEFAULT_UNIT, label);
  const std::optional<i8> label_width = pass_label_width ? std::optional<i8>(w) : std::nullopt;
  // An unset width makes dump_vector fall back to an indent of 10. The single width can only be
  // set when the label width is, so pass_single_width has no effect alone.
  const std::optional<i8> single_width = pass_single_width ? label_width : std::nullopt;

  // The outer optional says whether a second vector was supplied, the inner pointer whether it
  // exists. If either is null, a state line comes first and the surviving vector, if there is one,
  // is printed below it in the one-vector layout; if both are null the state line is all.
  if (v2) {
    const Vec* b = *v2;
    if (!v || !b) pp_write(PP_DEFAULT_UNIT, state_line(words, v != nullptr, b != nullptr));
    if (v && !b) {
      plain(*v, nullptr, single_width);
    } else if (!v && b) {
      plain(*b, nullptr, single_width);
    } else if (v && b) {
      plain(*v, b, label_width);
    }
    return;
  }
  // Reached only when no second vector was supplied, so a single state word is enough.
  if (!v) {
    pp_write(PP_DEFAULT_UNIT, std::string(" ") + words.none + "\n");
    return;
  }
  plain(*v, nullptr, label_width);
}

template <class T>
auto plain_span(std::optional<i8> indent, std::optional<bool> size_only,
                void (*dump)(std::string_view, std::span<const T>, const PP_VECTOR_ARGS<std::span<const T>>&)) {
  // Captures by value because the closure is returned and outlives this function's parameters.
  // Values per line are not set, so the default of the element type applies.
  return [=](const std::vector<T>& a, const std::vector<T>* b, std::optional<i8> width) {
    PP_VECTOR_ARGS<std::span<const T>> args{.indent = indent, .size_only = size_only, .width = width};
    if (b) args.v2 = std::span<const T>(*b);
    dump("", a, args);
  };
}

}  // namespace

void pp_dump_logical_vector_alloc(std::string_view name, const std::vector<bool>* v, const PP_LOGICAL_ALLOC_ARGS& a) {
  // A std::vector<bool> has no contiguous bools to span, so this dump needs its own closure in
  // place of plain_span. Capturing by reference is fine here because dump_maybe calls it before
  // returning.
  dump_maybe(name, v, a.v2, a.indent, ALLOCATED, true, false,
             [&](const std::vector<bool>& x, const std::vector<bool>* y, std::optional<i8> width) {
               PP_LOGICAL_VECTOR_ARGS args{.indent = a.indent, .size_only = a.size_only, .width = width};
               if (y) args.v2 = *y;
               pp_dump_logical_vector_noalloc("", x, args);
             });
}

void pp_dump_integer_vector_alloc(std::string_view name, const std::vector<i4>* v, const PP_INTEGER_ALLOC_ARGS& a) {
  dump_maybe(name, v, a.v2, a.indent, ALLOCATED, true, false,
             plain_span<i4>(a.indent, a.size_only, &pp_dump_integer_vector_noalloc));
}

void pp_dump_integer_i8b_vector_alloc(std::string_view name, const std::vector<i8>* v, const PP_I8B_ALLOC_ARGS& a) {
  dump_maybe(name, v, a.v2, a.indent, ALLOCATED, true, false,
             plain_span<i8>(a.indent, a.size_only, &pp_dump_integer_i8b_vector_noalloc));
}

void pp_dump_real_wp_vector_alloc(std::string_view name, const std::vector<wp>* v, const PP_REAL_WP_ALLOC_ARGS& a) {
  // The second true keeps the label's indent even when only one of two vectors exists; the logical
  // and integer _alloc dumps use the default indent in that case.
  dump_maybe(name, v, a.v2, a.indent, ALLOCATED, true, true,
             plain_span<wp>(a.indent, a.size_only, &pp_dump_real_wp_vector_noalloc));
}

void pp_dump_integer_vector_ptr(std::string_view name, const std::vector<i4>* v, const PP_INTEGER_ALLOC_ARGS& a) {
  // With both flags false no width is passed on, so continuation lines are indented by 10 however
  // long the label is.
  dump_maybe(name, v, a.v2, a.indent, ASSOCIATED, false, false,
             plain_span<i4>(a.indent, a.size_only, &pp_dump_integer_vector_noalloc));
}

void pp_dump_integer_i8b_vector_ptr(std::string_view name, const std::vector<i8>* v, const PP_I8B_ALLOC_ARGS& a) {
  dump_maybe(name, v, a.v2, a.indent, ASSOCIATED, false, false,
             plain_span<i8>(a.indent, a.size_only, &pp_dump_integer_i8b_vector_noalloc));
}

void pp_dump_real_wp_vector_ptr(std::string_view name, const std::vector<wp>* v, const PP_REAL_WP_ALLOC_ARGS& a) {
  dump_maybe(name, v, a.v2, a.indent, ASSOCIATED, false, false,
             plain_span<wp>(a.indent, a.size_only, &pp_dump_real_wp_vector_noalloc));
}

void pp_dump_string_vector_alloc(std::string_view name, std::optional<const std::vector<std::string>*> a,
                                 std::optional<const std::vector<std::string>*> p, const PP_STRING_ALLOC_ARGS& args) {
  i8 w = 10;
  pp_write(PP_DEFAULT_UNIT, pp_label_text(name, {.indent = args.indent}, &w));

  const auto print = [&](const std::vector<std::string>& v, const std::optional<const std::vector<std::string>*>& v2) {
    PP_STRING_VECTOR_ARGS va{.indent = args.indent, .size_only = args.size_only, .width = w};
    // A second vector that is supplied but null is dropped without a state line, and the first is
    // printed alone; dump_maybe reports that case in words.
    if (v2 && *v2) va.v2 = std::span<const std::string>(**v2);
    pp_dump_string_vector_noalloc("", v, va);
  };
  // The first source supplied wins, even when its pointer is null: p is looked at only if a is
  // absent. Each source is paired with its own second vector, a with a2 and p with p2.
  if (a) {
    if (*a)
      print(**a, args.a2);
    else
      pp_write(PP_DEFAULT_UNIT, " Not allocated\n");
  } else if (p) {
    if (*p)
      print(**p, args.p2);
    else
      pp_write(PP_DEFAULT_UNIT, " Not allocated\n");
  } else {
    pp_write(PP_DEFAULT_UNIT, " No arguments supplied to print\n");
  }
}

void pp_dump_string_elements(std::string_view name, const PP_ELEMENTS* e, const PP_ELEMENTS_ARGS& args) {
  std::string out = pp_label_text(name, {.indent = args.indent});
  // A null array is treated as one of size 0, so both lead to the same output below.
  const i8 n = e ? static_cast<i8>(e->size()) : 0;
  const PP_ELEMENTS* e2 = args.e2 ? *args.e2 : nullptr;

  if (OPTIONAL_OR_DEFAULT_LOGICAL(false, args.size_only)) {
    out += " is of size " + i0(n);
    // Tests the outer optional, so a second array that is supplied but null still shows up, as "
    // and 0"; one not supplied adds nothing.
    if (args.e2) out += " and " + i0(e2 ? static_cast<i8>(e2->size()) : 0);
    out += '\n';
    pp_write(PP_DEFAULT_UNIT, out);
    return;
  }
  if (n == 0) {
    out += " No data to print\n";
    pp_write(PP_DEFAULT_UNIT, out);
    return;
  }
  out += '\n';
  const std::string indent = pp_indent_string(args.indent);
  // Returning a view is valid because the literal lives for the whole program and the other texts
  // belong to the arrays being printed. A set but empty text prints as nothing, which keeps it
  // distinct from an unset one; trailing blanks are kept.
  const auto element = [](const STRING_ARRAY_ELEMENT& s) -> std::string_view {
    return s.is_set() ? s.view() : std::string_view("<not allocated>");
  };
  for (i8 i = 0; i < n; ++i) {
    out += indent;
    out += ' ';
    append_integer_field(out, i + 1, 3);
    out += ' ';
    out += element((*e)[static_cast<std::size_t>(i)]);
    // A second array shorter than the first leaves its column empty.
    if (args.e2 && e2 && i < static_cast<i8>(e2->size())) {
      out += ' ';
      out += element((*e2)[static_cast<std::size_t>(i)]);
    }
    out += '\n';
  }
  pp_write(PP_DEFAULT_UNIT, out);
}

}  // namespace miv
