// Holds AIDSGN (declared in model/design/design_matrix.hpp).

#include "model/design/design_matrix.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "model/design/design_lookups.hpp"
#include "model/design/design_matrix_output.hpp"
#include "job/vocabulary/term_kinds.hpp"

namespace miv {

namespace {

// Missing values in fields beyond this number still mark the row as having missing design values,
// but they are left out of the per-field counts and so out of the total in the summary.
constexpr i8 COUNTED_FIELDS = 200;  // fields whose missing values are counted
// Sizes chain_ and span_. walk() tests it before each push, so a longer interaction ends in an
// error instead of writing past the arrays.
constexpr i8 MAX_CHAIN = 10;        // components of one interaction chain
// Also limits the depth of the switch-off recursion. Links that run in a circle through the INTER
// table therefore end instead of looping for ever.
constexpr i8 MAX_WALK = 64;         // steps of one term walk
constexpr wp TWO_PI = 6.283185308;

std::string i0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

// The whole part of a real, 0 for values no integer can hold.
i8 whole(wp x) { return std::fabs(x) < 9.0e18 ? static_cast<i8>(x) : 0; }

// How the walk of a term ended.
enum class WALK { chain, no_entries, no_columns, failed };

// Builds the design matrix row by row, one row per record and trait. run() reads a record and
// writes the response as the row's first entry; form_term() then resolves a term into a chain of
// component factors with walk(), and code_chain() turns that chain into entries. end_row() merges
// the row, annuls its response or takes it back. The row and term members are shared by these
// steps and must be reset before each new row or term.
class DESIGN_BUILDER {
 public:
  DESIGN_BUILDER(ERROR_HANDLER& eh, AIDSGN_ARGS& a)
      : eh_(eh), a_(a), dm_(*a.dm), NLEV_(*a.NLEV), INTER_(*a.INTER), FLEVEL_(*a.FLEVEL), FACONST_(*a.FACONST),
        FACTOR_(*a.FACTOR) {}

  void run(i8& nrows);

 private:
  // ---- factor list
  i8 kind(i8 k) const { return INTER_(1, k); }
  i8 in2(i8 k) const { return INTER_(2, k); }
  i8 in3(i8 k) const { return INTER_(3, k); }
  i8 in4(i8 k) const { return INTER_(4, k); }
  i8 fl(i8 k) const { return FLEVEL_(k); }
  i8 nl(i8 k) const { return NLEV_(k); }
  wp fc(i8 k) const { return FACONST_(k); }
  // Factor numbers come out of the tables themselves, so they are tested against the factor count
  // and the five tables indexed by factor before use.
  bool valid(i8 k) const {
    return k >= 1 && k <= a_.NFACT && k <= FLEVEL_.size() && k <= NLEV_.size() && k <= INTER_.columns() &&
           k <= FACONST_.size() && k <= FACTOR_.size();
  }
  // For an interaction node the first INTER row is not a kind code but the number of the first
  // component factor, and the second row is the factor where the rest of the chain goes on.
  bool is_node(i8 k) const { return kind(k) >= 1 && nl(k) == 0; }
  bool empty_link(i8 k) const { return kind(k) == TERM_KIND_STRUCTURE && in3(k) == 0 && nl(k) == 0; }

  // ---- record fields (0 ... nfields; others read as missing)
  wp field(i8 f) const {
    // Entry 0 holds the trait number, which run() stores before each row. A factor whose third
    // INTER row is -1 thus reads the trait as its first field.
    return f >= 0 && f <= a_.nfields ? buf_[static_cast<std::size_t>(f)] : MISSING_VALUE;
  }
  // Values of known matrix `id` from its entry 1, empty when there is none.
  std::span<const wp> km_values(i8 id) const {
    // The span starts at entry 1 even when the array's lower bound is smaller, so position i of
    // the known matrix is element i - 1 of the span.
    if (a_.amtxs == nullptr || id < 1 || id > a_.amtxs->size()) return {};
    const fvector<wp>& v = a_.amtxs->entry(id).AINV;
    if (!v.allocated() || v.lbound() > 1 || v.ubound() < 1) return {};
    return std::span<const wp>(&v(1), static_cast<std::size_t>(v.ubound()));
  }
  bool km_value(i8 id, i8 i, wp& out) const {
    const std::span<const wp> v = km_values(id);
    if (i < 1 || i > static_cast<i8>(v.size())) return false;
    out = v[static_cast<std::size_t>(i - 1)];
    return true;
  }
  bool km_index(i8 id, i8 i, i8& out) const {
    if (a_.amtxs == nullptr || id < 1 || id > a_.amtxs->size()) return false;
    const fvector<i8>& v = a_.amtxs->entry(id).LAINV;
    if (!v.allocated() || i < v.lbound() || i > v.ubound()) return false;
    out = v(i);
    return true;
  }

  // ---- messages
  void error(const std::string& text, bool terminate = true) {
    EHT_ADD_MESSAGE(eh_, {.message = text, .etype = ETYPE_ERROR, .ecode = ehc_invalid_input, .terminate = terminate});
  }
  void add(i8 etype, const std::string& text, bool terminate = false) {
    EHT_ADD_MESSAGE(eh_, {.message = text, .etype = etype, .terminate = terminate});
  }
  void misspecified(i8 k) {
    error("misspecification of model term " + FACTOR_(k) + ", actual number of levels exceeds the number declared [" +
              i0(fl(k)) + "]");
    add(ETYPE_CONTINUATION, "after processing " + i0(l_) + " of " + i0(a_.nrecords) + " records");
  }
  // Shared ending for term tables that do not fit together; the message gives the factor number
  // and the record being formed.
  void issue(i8 k) { error("issue forming the design matrix (" + i0(k) + ", " + i0(l_) + ")"); }

  // ---- steps of a row
  wp response(i8 n);
  void switch_off_terms();
  void visit_switch_off(i8 head, i8 k, i8 depth);
  void form_term(i8 t);
  WALK walk(i8 k);
  void code_chain(i8 start, wp scale);
  void combine(i8 base, i8 middle, i8 m);
  bool code_component(i8 k);
  void code_plain(i8 k);
  void note(i8 f);  // L_NOTE_MISSING_FIELD
  i8 level(i8 k);
  void end_row(i8 row_start, i8 response_pos);
  void merge_row(i8 row_start);
  bool ascending(i8 first, i8 last) const;
  void level_check();
  void summary();
  void hand_over(i8 nrows);

  ERROR_HANDLER& eh_;
  AIDSGN_ARGS& a_;
  DESIGN_MTX& dm_;
  fvector<i8>& NLEV_;
  fmatrix<i8>& INTER_;
  const fvector<i8>& FLEVEL_;
  const fvector<wp>& FACONST_;
  const fixed_text_vector& FACTOR_;

  // Work storage, made once per call.
  std::vector<wp> buf_;            // fields 0 ... nfields
  std::vector<i8> field_missing_;  // counts of fields 1 ... min(nfields, 200)
  std::vector<i8> field_row_;      // the row that last counted each field (each row counts a field once)
  i8 row_serial_ = 0;              // rows begun so far
  std::vector<i8> factor_mark_;    // per factor: the record that last advanced its level count
  std::vector<i8> switched_off_;   // heads marked off for the first row
  std::vector<std::pair<i8, wp>> kron_;  // entries of a Kronecker combination
  std::vector<std::pair<i8, wp>> sort_;  // entries of a row being merged
  BISQUARE_VALUES bis_;

  // The row in hand.
  i8 l_ = 0, n_ = 0;     // record, trait
  // Column 1 belongs to the response, so the position starts at 1 and column j of a term starting
  // there lands in column 1 + j.
  i8 pos_ = 1;           // column position reached
  i8 max_pos_ = 1;
  bool y_missing_ = false;
  // Level of the missing-value term for this row, 0 when there is none. Coding that term sets it
  // back to 0, so a second such component in the row finds no level.
  i8 mv_level_ = 0;
  // Remembers that the row used up a missing-value level, so that end_row() can give the level
  // back if the row is removed.
  bool took_mv_ = false;
  bool merge_ = false;        // the row needs merging
  bool merge_sort_ = false;   // ... by a sort (an and() term), not only its dense block
  bool row_missing_ = false;  // the row has missing design values

  // The term in hand.
  i8 term_ = 0;
  // Holds up to four distinct missing fields of the term. Further fields are not listed and so do
  // not reach the per-field counts.
  i8 miss_list_[4] = {0, 0, 0, 0};
  i8 nmiss_list_ = 0;
  i8 term_missing_ = 0;
  // Cleared when a condition inside the term does not hold for the row. The term then leaves no
  // entries, and missing values met afterwards are not noted.
  bool applies_ = true;
  i8 chain_[MAX_CHAIN] = {};  // 0 stands for the entry 1.0 at column 1
  // The columns each component spans: its own FLEVEL, or that of the
  // variance-structure function naming it (an XFA function spans the
  // factor's levels and then one per factor of the structure).
  i8 span_[MAX_CHAIN] = {};
  i8 nchain_ = 0;

  // Counters of the call.
  i8 nrows_ = 0;
  i8 mv_count_ = 0;
  i8 dropped_ = 0;
  i8 uneven_ = 0;
  i8 removed_ = 0;
  i8 annulled_ = 0;
  i8 removed_or_annulled_ = 0;
  i8 pow_out_ = 0;
  bool counted_ = false;          // some missing design value counted
  bool with_missing_y_ = false;   // ... occurred in a row whose response was missing
  bool covariate_missing_ = false;
  bool same_response_ = false;    // several traits share one response factor
  // Number of leading columns written out in full in each row whose first term is formed, zeros
  // included; 0 when no dense block is asked for.
  i8 dense_width_ = 0;
};

// ---------------------------------------------------------------------------
// The response of trait n, transformed by the kind of its factor.
wp DESIGN_BUILDER::response(i8 n) {
  const i8 f = a_.response_field[static_cast<std::size_t>(n - 1)];
  const wp x = f >= 1 && f <= a_.nfields ? field(f) : MISSING_VALUE;
  const i8 r = a_.response_factor[static_cast<std::size_t>(n - 1)];
  // Without a valid response factor there is no transformation to apply, so the field value is
  // used as it was read.
  if (!valid(r)) return x;
  const bool miss = x == MISSING_VALUE;
  const wp c = fc(r);
  switch (kind(r)) {
    case 1:
      // Traits that share one response factor are categories of a single field. With three traits,
      // a value of 2 gives responses 0, 1 and 0 for traits 1, 2 and 3.
      if (same_response_) return x == static_cast<wp>(n) ? 1.0 : 0.0;
      return x;
    case TERM_KIND_GROUP_OF_FIELDS:
      if (nl(r) > 1) {
        // The field is an offset from the third INTER row. If that row is 4 and the known matrix
        // holds 3 for this trait, the response is field 7; without a known matrix the fourth row
        // is the offset.
        wp p = static_cast<wp>(in4(r));
        if (in2(r) != 0 && !km_value(in2(r), n, p)) return MISSING_VALUE;
        return field(in3(r) + whole(p));
      }
      return x;
    case TERM_KIND_ABS:
      return miss ? x : std::fabs(x);
    case TERM_KIND_POW: {
      if (miss) return x;
      const wp v = x + c;
      // The power is held in thousandths, so 1500 means 1.5. Powers 1, 2 and 3 are handled apart
      // because they also accept negative bases. For the rest, a base within 1e-8 of zero gives 0,
      // and a lower one is counted and becomes missing.
      const i8 e = in4(r);
      if (e == 1000) return v;
      if (e == 2000) return v * v;
      if (e == 3000) return v * v * v;
      if (v > static_cast<wp>(1e-8F)) return std::pow(v, static_cast<wp>(static_cast<sp>(e) * 0.001F));
      if (v > -static_cast<wp>(1e-8F)) return 0.0;
      pow_out_ += 1;
      return MISSING_VALUE;
    }
    case TERM_KIND_SAT:
      return std::fabs(x - static_cast<wp>(in4(r))) < 1e-8 ? 1.0 : 0.0;
    case TERM_KIND_DEV: {
      if (miss) return x;
      // The mean stays 0 when the summaries have no column for this field, so the deviation is
      // then taken from zero.
      wp mean = 0.0;
      const fmatrix<wp>* s = a_.summaries;
      if (s != nullptr && s->allocated() && s->rows() >= 2 && f >= s->clbound() && f <= s->cubound())
        mean = (*s)(s->rlbound() + 1, f);
      return std::fabs(x - mean) / 3.0;
    }
    case TERM_KIND_ALT:
      return miss ? x : (x < c ? 1.0 : 0.0);
    case TERM_KIND_AGT:
      return miss ? x : (c < x ? 1.0 : 0.0);
    case TERM_KIND_LOG:
      // For this and the next kinds a value outside the function's domain becomes a missing
      // response, which run() then handles like one missing in the data. The limit of 35 keeps
      // exp() below about 1.6e15.
      return !miss && x + c > 0.0 ? std::log(x + c) : MISSING_VALUE;
    case TERM_KIND_INV:
      return !miss && x + c != 0.0 ? 1.0 / (x + c) : MISSING_VALUE;
    case TERM_KIND_EXP:
      return !miss && std::fabs(x + c) <= 35.0 ? std::exp(x + c) : MISSING_VALUE;
    case TERM_KIND_SQR:
      return !miss && x + c >= 0.0 ? std::sqrt(x + c) : MISSING_VALUE;
    case TERM_KIND_COS:
      return miss ? x : std::cos(TWO_PI * x / c);
    case TERM_KIND_SIN:
      return miss ? x : std::sin(TWO_PI * x / c);
    case TERM_KIND_LEVEL_TABLE:
      // With several traits the field is mapped to a level, and the row of the trait with that
      // number gets 1 while the other traits get 0.
      if (a_.ntraits > 1) return FIELD_LEVEL_NUMBER(x, km_values(in2(r)), in4(r)) == n ? 1.0 : 0.0;
      return x;
    default:
      return x;
  }
}

// ---------------------------------------------------------------------------
// Terms whose tree holds an empty link take no part in the first row.
void DESIGN_BUILDER::visit_switch_off(i8 head, i8 k, i8 depth) {
  if (!valid(k) || depth > MAX_WALK) return;
  // The tree is followed on both sides: the first INTER row leads to the first component, the
  // second to the rest.
  if (is_node(k) && in2(k) > 0) {
    visit_switch_off(head, kind(k), depth + 1);
    visit_switch_off(head, in2(k), depth + 1);
    return;
  }
  // The test for 0 marks a head once even if its tree holds several empty links, so it is stored
  // once for restoring. The value -1 makes form_term() pass over the term until end_row() puts 0
  // back.
  if (empty_link(k) && NLEV_(head) == 0) {
    NLEV_(head) = -1;
    switched_off_.push_back(head);
  }
}

void DESIGN_BUILDER::switch_off_terms() {
  for (const i8 h : a_.terms)
    if (valid(h) && nl(h) == 0) visit_switch_off(h, h, 0);
}

// ---------------------------------------------------------------------------
// L_NOTE_MISSING_FIELD: field f held a missing value in the current term.
void DESIGN_BUILDER::note(i8 f) {
  if (term_missing_ < 0) return;
  // A term flagged as tolerated does not report its missing values unless the switch turns the
  // tolerance off. The component still leaves no entry for them.
  if (!a_.tolerance_switch && term_ >= 1 && term_ <= static_cast<i8>(a_.tolerated.size()) &&
      a_.tolerated[static_cast<std::size_t>(term_ - 1)] == 1)
    return;
  if (!applies_) return;
  for (i8 i = 0; i < nmiss_list_; ++i)
    if (miss_list_[i] == f) return;
  // With the response missing as well, the row is not marked as having missing design values; a
  // flag is enough for the summary. When missing_design is negative this shortcut is not taken and
  // the field is noted.
  if (y_missing_ && a_.missing_design >= 0) {
    with_missing_y_ = true;
    return;
  }
  term_missing_ += 1;
  if (nmiss_list_ < 4) miss_list_[nmiss_list_++] = f;
}

// The level of component k: its field truncated (missing: 0, noted) or,
// without a field of its own, the trait number.
i8 DESIGN_BUILDER::level(i8 k) {
  // A factor that does not have exactly one field is coded by the trait number, so callers need no
  // test of their own for it.
  if (nl(k) != 1) return n_;
  const wp x = field(in3(k) + 1);
  if (x == MISSING_VALUE) {
    note(in3(k) + 1);
    return 0;
  }
  return whole(x);
}

// ---------------------------------------------------------------------------
// The walk of a term from factor k: the chain of its components.
WALK DESIGN_BUILDER::walk(i8 k) {
  nchain_ = 0;
  i8 links = 0;
  i8 named = 0;  // the structure function that named the next component
  const auto push = [&](i8 c) {
    // The column count comes from the structure function when one named the component, because it
    // may span more columns than the factor it wraps. The name is cleared after the push so that
    // it cannot reach the next component.
    span_[nchain_] = c == 0 ? 1 : fl(named != 0 ? named : c);
    chain_[nchain_++] = c;
    named = 0;
  };
  for (i8 step = 0; step < MAX_WALK; ++step) {
    if (!valid(k)) {
      issue(k);
      return WALK::failed;
    }
    // Up to two nested structure functions are unwrapped in a row. The outermost one stays in
    // `named`, since its column count is the one that applies.
    if (kind(k) == TERM_KIND_STRUCTURE && links < 2) {
      // A structure without a factor to wrap takes no columns at all, unlike a factor with zero
      // levels below, whose term keeps its columns.
      if (in3(k) == 0) return WALK::no_columns;
      if (named == 0) named = k;
      k = in3(k);
      links += 1;
      continue;
    }
    links = 0;
    if (kind(k) == TERM_KIND_IDE) {
      const i8 d = in3(k);
      // The factor one past the third INTER row takes over the coding if that row lies beyond the
      // data fields, or if this factor has no levels of its own and declares at least as many
      // columns as that factor.
      if (valid(d + 1) && ((d < a_.nfields && nl(k) == 0 && fl(k) >= fl(d + 1)) || d > a_.nfields)) k = d + 1;
    }
    if (fl(k) == 0) return WALK::no_entries;
    if (!is_node(k)) {
      if (nchain_ == MAX_CHAIN) {
        issue(k);
        return WALK::failed;
      }
      push(k);
      return WALK::chain;
    }
    // An interaction node: first component a, the rest b.
    named = 0;
    i8 c = kind(k);
    const i8 b = in2(k);
    if (!valid(c)) {
      issue(k);
      return WALK::failed;
    }
    // A negative third row makes the first component a condition: -2 keeps the term for rows where
    // the component's value is 2 and gives no entries elsewhere. The trait is compared by its
    // number, capped at the factor's levels.
    if (in3(k) < 0) {
      wp v = 0.0;
      if (kind(c) == TERM_KIND_TRAIT) {
        v = static_cast<wp>(std::min(n_, fl(c)));
      } else {
        v = field(in3(c) + 1);
        if (v == MISSING_VALUE) note(in3(c) + 1);
      }
      if (v == MISSING_VALUE || v + static_cast<wp>(in3(k)) != 0.0) return WALK::no_entries;
      if (b > 0) {
        k = b;
        continue;
      }
      if (nchain_ == MAX_CHAIN) {
        issue(k);
        return WALK::failed;
      }
      // With nothing after the condition, the term is a plain indicator: component 0 becomes the
      // entry 1.0 at column 1.
      push(0);
      return WALK::chain;
    }
    if (empty_link(c)) return WALK::no_columns;
    if (kind(c) == TERM_KIND_EMPTY_SLOT) return WALK::no_entries;
    // Steps down through first components until a factor that is not a node is reached, as that is
    // what can be coded.
    for (i8 down = 0; is_node(c) && down < MAX_WALK; ++down) {
      c = kind(c);
      if (!valid(c)) {
        issue(c);
        return WALK::failed;
      }
    }
    // A variance-structure function of a factor (diag(f), us(f), ...) is
    // coded by the factor it wraps, as a link at the head of a term is: its
    // own third INTER row names that factor, not a data field.
    for (i8 hop = 0; hop < 2 && kind(c) == TERM_KIND_STRUCTURE && in3(c) > 0; ++hop) {
      if (named == 0) named = c;
      c = in3(c);
      if (!valid(c)) {
        issue(c);
        return WALK::failed;
      }
    }
    if (nchain_ == MAX_CHAIN) {
      issue(k);
      return WALK::failed;
    }
    push(c);
    // Tested here and not left to the coding, because components are coded from last to first.
    // Otherwise a later component could note a missing field for a row the term does not apply to.
    if (kind(c) == TERM_KIND_SAT && nl(c) == 1 && field(in3(c) + 1) != static_cast<wp>(in4(c))) applies_ = false;
    k = b;
  }
  issue(k);
  return WALK::failed;
}

// ---------------------------------------------------------------------------
// One term of the row.
void DESIGN_BUILDER::form_term(i8 t) {
  term_ = t;
  nmiss_list_ = 0;
  term_missing_ = 0;
  applies_ = true;
  const i8 h = a_.terms[static_cast<std::size_t>(t - 1)];
  if (!valid(h)) {
    issue(h);
    return;
  }
  // Leaving before pos_ moves means that a switched-off term takes no columns in this row.
  if (nl(h) == -1) return;  // switched off for this row
  const i8 start_pos = pos_;
  i8 start = pos_, k = h;
  wp scale = 1.0;
  if (kind(h) == TERM_KIND_AND) {
    // The entries are laid over the columns just before pos_, and pos_ does not move. At position
    // 11 with 5 columns the start is 6, so they fall on columns 7 to 11, those of a preceding
    // five-column term.
    start = pos_ - fl(h);
    k = in2(h);
    const sp power = std::pow(10.0F, -static_cast<sp>(in4(h)));
    // The multiplier is stored as a whole number and a count of decimals: 25 and 1 give 2.5. It is
    // formed in single precision and then widened.
    scale = static_cast<wp>(static_cast<sp>(in3(h)) * power);
    // Overlaid entries come after entries with equal or higher columns, so the row is out of order
    // until it is sorted.
    merge_ = merge_sort_ = true;
  } else {
    // Moved before anything is coded, so a term without entries in this row still holds its
    // columns and later terms keep their places.
    pos_ += fl(h);
  }
  if (t == 1 && dense_width_ > 0) {
    // Explicit zeros make the leading columns present in the row whatever the terms add. The real
    // entries then repeat some of these columns, which merge_row() adds together.
    DMT_ADD_CONSTANT_RUN(dm_, eh_, 0.0, 1, dense_width_, start);
    if (eh_.terminate) return;
    merge_ = true;
  }
  switch (walk(k)) {
    case WALK::failed:
      return;
    case WALK::no_columns:
      // Gives back the columns claimed above; this must happen before max_pos_ is updated.
      pos_ = start_pos;
      return;
    case WALK::no_entries:
      break;
    case WALK::chain:
      code_chain(start, scale);
      if (eh_.terminate) return;
      break;
  }
  max_pos_ = std::max(max_pos_, pos_);
  // End of term.
  if (fl(h) + start < dm_.KEYD(dm_.entry_count)) {
    misspecified(h);
    return;
  }
  if (nmiss_list_ > 0) {
    for (i8 i = 0; i < nmiss_list_; ++i) {
      const i8 f = miss_list_[i];
      // Several terms of a row may read the same missing field (x and spl(x)).
      if (f < 1 || f > static_cast<i8>(field_missing_.size())) continue;
      const std::size_t k = static_cast<std::size_t>(f - 1);
      if (field_row_[k] == row_serial_) continue;
      field_row_[k] = row_serial_;
      field_missing_[k] += 1;
    }
    // Set for a field without a counter too, so the row is still treated as incomplete.
    counted_ = true;
    row_missing_ = true;
  }
}

// Codes the chain from its last component back to its first, combining the
// entries, then moves them to the term's columns and scales them.
void DESIGN_BUILDER::code_chain(i8 start, wp scale) {
  const i8 base = dm_.entry_count;
  i8 m = 1;
  // Going backwards makes the last component's columns vary fastest. For a.b with 2 and 3 levels,
  // b is coded first and m becomes 3; level 2 of a with level 3 of b then lands at 3 + (2 - 1) x 3
  // = 6.
  for (i8 c = nchain_ - 1; c >= 0; --c) {
    const i8 k = chain_[c];
    const i8 before = dm_.entry_count;
    if (k == 0) {
      DMT_ADD_VALUE(dm_, eh_, 1.0, 1, 0);
    } else if (!code_component(k)) {
      return;
    }
    if (eh_.terminate) return;
    // A product with an empty component is empty, so what the other components wrote is dropped by
    // moving the count back.
    if (dm_.entry_count == before || !applies_) {
      dm_.entry_count = base;  // a component without entries: none for the term
      return;
    }
    if (before > base) combine(base, before, m);
    if (eh_.terminate) return;
    m *= span_[c];
  }
  wp* v = dm_.LYXZ.data();
  i8* key = dm_.KEYD.data();
  for (i8 e = base; e < dm_.entry_count; ++e) {
    // The shift to the term's place comes last, because combine() counts columns from 1 when it
    // works out the product's columns.
    key[e] += start;
    if (scale != 1.0) v[e] *= scale;
  }
}

// Entries base ... middle - 1 (the earlier components, m columns) combined
// with entries middle ... end (the new component): value u v at column
// p + (j - 1) m, the new entry outer.
void DESIGN_BUILDER::combine(i8 base, i8 middle, i8 m) {
  const i8 end = dm_.entry_count;
  const i8 n_old = middle - base, n_new = end - middle;
  kron_.clear();
  // The factors are copied out first, since the products are written over the same entries.
  for (i8 e = base; e < end; ++e) kron_.emplace_back(dm_.KEYD.data()[e], dm_.LYXZ.data()[e]);
  dm_.entry_count = base;
  DMT_RESERVE(dm_, eh_, n_old * n_new);
  if (eh_.terminate) return;
  // The pointers are taken after the reserve, as growing the arrays may move them.
  wp* v = dm_.LYXZ.data() + base;
  i8* key = dm_.KEYD.data() + base;
  for (i8 j = 0; j < n_new; ++j) {
    const auto& nw = kron_[static_cast<std::size_t>(n_old + j)];
    for (i8 i = 0; i < n_old; ++i) {
      const auto& old = kron_[static_cast<std::size_t>(i)];
      *key++ = old.first + (nw.first - 1) * m;
      *v++ = old.second * nw.second;
    }
  }
  // Both lists had at least one entry here, because code_chain() drops the term before combining
  // if the new component is empty.
  dm_.entry_count = base + n_old * n_new;
}

// ---------------------------------------------------------------------------
// The entries of component k at its own columns 1 ... FLEVEL(k).  False when
// the handler is terminated.
bool DESIGN_BUILDER::code_component(i8 k) {
  const i8 f1 = in3(k) + 1;  // the component's first field
  const wp c = fc(k);
  const i8 L = fl(k);
  // An identifier above the highest pedigree number has no column, so the run stops. A missing one
  // passes here and is left to the rule of its kind.
  if (nl(k) == 1 && in2(k) == -1) {  // recoded pedigree identifiers
    const wp x = field(f1);
    if (x != MISSING_VALUE && whole(x) > a_.max_pedigree) {
      error("recoded pedigree identifier " + i0(whole(x)) + " in data record " + i0(l_) + " exceeds maximum (" +
            i0(a_.max_pedigree) + ")");
      return false;
    }
  }
  const auto one_at = [&](i8 j, wp v = 1.0) { DMT_ADD_VALUE(dm_, eh_, v, j, 0); };
  switch (kind(k)) {
    case TERM_KIND_HS: {
      const i8 lv = level(k);
      // The single column is 1 for the level in the fourth INTER row and for level 1; for other
      // levels the whole term is switched off in this row.
      if (in4(k) == lv || lv == 1)
        one_at(1);
      else
        applies_ = false;
      break;
    }
    case TERM_KIND_GRR: {
      // A missing genotype field gives level 0, which lies outside the marker store and so reads
      // as missing. note() may then be called twice for one field, but it lists the field once.
      const wp v = a_.markers != nullptr ? GET_MARKER_VALUE(level(k), in4(k), *a_.markers) : MISSING_VALUE;
      if (v == MISSING_VALUE)
        note(f1);
      else if (v != 0.0)
        one_at(1, v);
      break;
    }
    case TERM_KIND_LEVEL_TABLE: {
      const wp x = field(f1);
      if (x == MISSING_VALUE) {
        note(f1);
        break;
      }
      const i8 d = FIELD_LEVEL_NUMBER(x, km_values(in2(k)), in4(k));
      if (d >= 1) one_at(d);
      break;
    }
    case TERM_KIND_MDF:
    case TERM_KIND_FAM: {
      const i8 s = in2(k);
      if (a_.links == nullptr || s < 1 || s > static_cast<i8>(a_.links->size())) break;
      const BASIS_LINK& row = (*a_.links)[static_cast<std::size_t>(s - 1)];
      const i8 lv = level(k);
      if (lv < 1 || lv > row.end) break;
      if (kind(k) == TERM_KIND_MDF) {
        wp w = 0.0;
        // The column number lies `end` entries after the level: with end = 10, level 3 is read
        // from entry 13. The other kind takes its column from the integer array at the level
        // itself.
        if (!km_value(row.id, lv + row.end, w)) break;
        if (w == MISSING_VALUE)
          note(f1);
        else if (w >= 1.0)
          one_at(whole(w));
      } else {
        i8 d = 0;
        if (km_index(row.id, lv, d) && d > 0) one_at(d);
      }
      break;
    }
    case TERM_KIND_MDZ:
    case TERM_KIND_MBF:
    case TERM_KIND_LEG:
    case TERM_KIND_DEV:
    case TERM_KIND_POL:
    case TERM_KIND_SPL:
    case TERM_KIND_FAC: {
      bool present = true;
      // A number above the field count packs two fields: 7011 stands for fields 7 and 12. Both
      // must be present, and each missing one is noted.
      if (in3(k) > a_.nfields) {
        for (const i8 f : {in3(k) / 1000, in3(k) % 1000 + 1})
          if (field(f) == MISSING_VALUE) {
            note(f);
            present = false;
          }
      } else if (field(f1) == MISSING_VALUE) {
        note(f1);
        present = false;
      }
      if (!present) break;
      if (a_.links == nullptr || a_.amtxs == nullptr) break;
      i8 missing = 0;
      // The record number is the position of the design point, and the level from the field is the
      // fallback for points marked -1.
      AIXSPL(eh_, dm_, kind(k), L, in2(k), *a_.links, *a_.amtxs, l_, level(k), 0, missing);
      if (eh_.terminate) return false;
      if (missing > 0) note(f1);
      break;
    }
    case TERM_KIND_VEC: {
      // Each trait reads a field of its own, counted on from the third INTER row. With one column
      // the value is a covariate, otherwise its whole part is the level.
      const wp x = field(in3(k) + n_);
      if (L < 2) {
        if (x == MISSING_VALUE)
          note(in3(k) + n_);
        else
          one_at(1, x);
      } else {
        const i8 d = x == MISSING_VALUE ? 0 : whole(x);
        if (d >= 1) one_at(d);
      }
      break;
    }
    case TERM_KIND_BIS: {
      const wp x = field(f1), y = field(in4(k));
      // Both coordinates are needed. If both are missing, the first is the one noted.
      if (x == MISSING_VALUE || y == MISSING_VALUE) {
        note(x == MISSING_VALUE ? f1 : in4(k));
        break;
      }
      if (a_.bisquare == nullptr) break;
      BISQUBASISFUN(eh_, x, y, bis_, *a_.bisquare);
      if (eh_.terminate) return false;
      // The basis may return fewer or more values than the term has columns, so the smaller number
      // limits the loop.
      const i8 m = std::min(L, bis_.values.size());
      DMT_RESERVE(dm_, eh_, static_cast<i8>(bis_.written.size()));
      if (eh_.terminate) return false;
      for (i8 i = 1; i <= m; ++i)
        if (bis_.values(i) != 0.0) one_at(i, bis_.values(i));
      break;
    }
    case TERM_KIND_POW: {
      const i8 e = in4(k);
      for (i8 i = 1; i <= L; ++i) {
        const wp x = field(in3(k) + i);
        if (x == MISSING_VALUE) continue;
        const wp t = x + c;
        if (e == 1000) {
          one_at(i, t);
        } else if (e == 2000) {
          one_at(i, t * t);
        } else if (e == 3000) {
          // Codes 1000, 2000 and 3000 stand for powers 1, 2 and 3 and take any t. The rest, the
          // reciprocal at -1000 included, need t of at least 1e-9; smaller values are counted for
          // a warning and leave no entry.
          one_at(i, t * t * t);
        } else if (t < 1e-9) {
          pow_out_ += 1;
        } else if (e == -1000) {
          one_at(i, 1.0 / t);
        } else {
          one_at(i, std::pow(t, static_cast<wp>(static_cast<sp>(e) * 0.001F)));
        }
        if (eh_.terminate) return false;
      }
      break;
    }
    case TERM_KIND_OUT:
      // Marks a single row: record and trait must both match, and elsewhere the missing entry
      // empties the term.
      if (in4(k) == l_ && in2(k) == n_) one_at(1);
      break;
    case TERM_KIND_GROUP_OF_FIELDS: {
      if (nl(k) < 2) {
        const wp x = field(f1);
        if (x == MISSING_VALUE) {
          note(f1);
          break;
        }
        // A factor read from one field with real values: the level is the position of the value in
        // the known list, and a value not in the list gives no entry.
        const i8 d = FIND_REAL_IN_SORTED_LIST(x, km_values(in2(k)), in4(k));
        if (d > 0) one_at(d);
      } else if (in2(k) != 0) {
        const i8 g = in4(k);
        for (i8 i = 1; i <= g; ++i) {
          wp gi = 0.0;
          if (!km_value(in2(k), i, gi)) break;
          const wp x = field(in3(k) + whole(gi));
          if (x == MISSING_VALUE) {
            note(f1);
            covariate_missing_ = true;
            continue;
          }
          // As many fields as columns means one covariate per column; otherwise the values are
          // levels, limited to L / g.
          if (g == L) {
            if (x != 0.0) one_at(i, x);
          } else {
            const i8 d = whole(x);
            if (g > 0 && d >= 1 && d <= L / g) one_at(d);
          }
          if (eh_.terminate) return false;
        }
      } else {
        const wp x = field(in3(k) + in4(k));
        if (x == MISSING_VALUE) {
          note(in3(k) + in4(k));
        } else if (L == 1) {
          if (x != 0.0) one_at(1, x);
        } else {
          const i8 d = whole(x);
          if (d >= 1 && d <= L) one_at(d);
        }
      }
      break;
    }
    case TERM_KIND_QTL: {
      const wp x = field(f1);
      if (x == MISSING_VALUE) break;
      wp w2 = 0.0, w4 = 0.0;
      const fmatrix<wp>* q = a_.qtl_weights;
      if (q != nullptr && q->allocated() && q->rows() >= 4 && k >= q->clbound() && k <= q->cubound()) {
        w2 = (*q)(q->rlbound() + 1, k);
        w4 = (*q)(q->rlbound() + 3, k);
      }
      // The entry is a weighted sum of two neighbouring fields, and the weights stay 0 without a
      // column for the factor. A missing second field adds next to nothing, as its code is -1e-37.
      one_at(1, w2 * x + w4 * field(in3(k) + 2));
      break;
    }
    case TERM_KIND_ZZZ: {
      const wp x = field(f1);
      if (x == MISSING_VALUE) {
        note(f1);
        break;
      }
      const i8 d = whole(x);
      wp v = 0.0;
      // The field picks an entry of the known matrix, whose value becomes a covariate in column 1.
      // A level outside 1 to the fourth INTER row gives no entry.
      if (d >= 1 && d <= in4(k) && km_value(in2(k), d, v)) one_at(1, v);
      break;
    }
    case TERM_KIND_ABS:
    case TERM_KIND_ALT:
    case TERM_KIND_AGT:
    case TERM_KIND_LOG:
    case TERM_KIND_INV:
    case TERM_KIND_EXP:
    case TERM_KIND_SQR:
    case TERM_KIND_COS:
    case TERM_KIND_SIN: {
      for (i8 i = 1; i <= L; ++i) {
        const i8 f = in3(k) + i;
        const wp x = field(f);
        if (x == MISSING_VALUE) {
          note(f);
          continue;
        }
        const wp t = x + c;
        bool ok = true;
        wp v = 0.0;
        switch (kind(k)) {
          case TERM_KIND_ABS: v = std::fabs(x); break;
          case TERM_KIND_ALT: v = x < c ? 1.0 : 0.0; break;
          case TERM_KIND_AGT: v = x > c ? 1.0 : 0.0; break;
          case TERM_KIND_LOG: ok = t > 0.0; if (ok) v = std::log(t); break;
          case TERM_KIND_INV: ok = t != 0.0; if (ok) v = 1.0 / t; break;
          case TERM_KIND_EXP: ok = std::fabs(t) <= 35.0; if (ok) v = std::exp(t); break;
          case TERM_KIND_SQR: ok = t >= 0.0; if (ok) v = std::sqrt(t); break;
          case TERM_KIND_COS: v = std::cos(TWO_PI * x / c); break;
          default: v = std::sin(TWO_PI * x / c); break;
        }
        // A value outside the function's domain is noted against its field, just as if the field
        // itself had been missing.
        if (ok)
          one_at(i, v);
        else
          note(f);
        if (eh_.terminate) return false;
      }
      break;
    }
    case TERM_KIND_SAT:
      if (in4(k) == level(k))
        one_at(1);
      else
        applies_ = false;
      break;
    case TERM_KIND_MV:
      if (mv_level_ >= 1) {
        // Writes -1 at the column of this missing response, so each one has an effect of its own
        // to be estimated.
        ADD_LEVEL_CODED_VALUE(eh_, dm_, -1.0, mv_level_, L, 0);
        mv_level_ = 0;
      }
      break;
    default:
      code_plain(k);
      break;
  }
  return !eh_.terminate;
}

// The kinds without a rule of their own: covariates, factors over several
// fields, ma1, the intercept and trait, units and single-field factors.
void DESIGN_BUILDER::code_plain(i8 k) {
  const i8 L = fl(k), N = nl(k);
  const wp c = fc(k);
  if (N == L && in4(k) >= 0) {  // covariates
    for (i8 i = 1; i <= N; ++i) {
      const i8 f = in3(k) + i;
      const wp x = field(f);
      if (x == MISSING_VALUE) {
        note(f);
        // Kept for the wording of the summary, where treating covariates as zeros is tied to their
        // being centred.
        covariate_missing_ = true;
      } else if (x == 0.0) {
        if (c != 0.0) DMT_ADD_VALUE(dm_, eh_, -c, i, 0);
      } else {
        DMT_ADD_VALUE(dm_, eh_, x, i, 0);
      }
      if (eh_.terminate) return;
    }
    return;
  }
  if (N > 1 && in4(k) >= 0) {  // one factor spread over several fields
    for (i8 i = 1; i <= N; ++i) {
      const i8 f = in3(k) + i;
      const wp x = field(f);
      if (x == MISSING_VALUE) {
        note(f);
      } else if (x != 0.0) {
        // The columns are shared out evenly among the fields: with 12 columns and 3 fields, level
        // 3 in the second field goes to column 3 + 1 x 4 = 7.
        DMT_ADD_VALUE(dm_, eh_, 1.0, whole(x) + (i - 1) * (L / N), 0);
        if (eh_.terminate) return;
      }
    }
    return;
  }
  switch (kind(k)) {
    case TERM_KIND_MA1: {
      // Without a field the record number serves as the level. The row then loads on that level
      // and the next: level 2 of 5 gives 1 in columns 2 and 3.
      const i8 lv = in3(k) != 0 ? level(k) : l_;
      ADD_LEVEL_CODED_VALUE(eh_, dm_, 1.0, lv, L, 0);
      if (eh_.terminate) return;
      ADD_LEVEL_CODED_VALUE(eh_, dm_, 1.0, lv + 1, L, 0);
      return;
    }
    case TERM_KIND_TRAIT:
      if (L == 1) {
        // Two one-column terms share this kind: the one named as the mean is the constant 1, and
        // another takes the trait number as a covariate.
        const bool mu = a_.comm != nullptr && text_eq(FACTOR_(k), a_.comm->VARIABLE_NAME_MU);
        DMT_ADD_VALUE(dm_, eh_, mu ? 1.0 : static_cast<wp>(n_), 1, 0);
      } else {
        ADD_LEVEL_CODED_VALUE(eh_, dm_, 1.0, n_, a_.ntraits, 0);
      }
      return;
    case TERM_KIND_EMPTY_SLOT:
      return;  // reserves no entry
    case TERM_KIND_UNI: {
      if (L == 1) {
        DMT_ADD_VALUE(dm_, eh_, static_cast<wp>(l_), 1, 0);
        return;
      }
      if (in4(k) < 1 && N < 1) {
        ADD_LEVEL_CODED_VALUE(eh_, dm_, 1.0, l_, L, 0);
        return;
      }
      const i8 lv = level(k);
      // Without a chosen level, a record needs a level of 1 or more to count as a unit; with one,
      // the level must be equal to it.
      if (in4(k) < 1 ? lv < 1 : lv != in4(k)) return;
      i8& mark = factor_mark_[static_cast<std::size_t>(k - 1)];
      // The traits of a record meet this factor in turn, so the mark lets the count move once per
      // record and gives their rows the same unit.
      if (mark != l_) {
        mark = l_;
        // The running count lives in the caller's INTER table, where level_check() reads it. It is
        // not cleared in this class, so a count already there is carried on.
        INTER_(2, k) += 1;
        if (INTER_(2, k) > L) {
          misspecified(k);
          return;
        }
      }
      // With a chosen level and one column per record the record number itself is the column;
      // otherwise units are numbered in the order they are met.
      const i8 d = in4(k) >= 1 && L == a_.nrecords ? l_ : INTER_(2, k);
      ADD_LEVEL_CODED_VALUE(eh_, dm_, 1.0, d, L, 0);
      return;
    }
    default:
      break;
  }
  if (N == 1) {
    i8 lv = level(k);
    // A negative level is treated as missing: it is noted and becomes 0, which adds no entry.
    if (lv < 0) {
      note(in3(k) + 1);
      lv = 0;
    }
    if (kind(k) == TERM_KIND_REF) {
      // The reference level gets no entry, so the other levels are measured against it.
      if (lv != in4(k)) ADD_LEVEL_CODED_VALUE(eh_, dm_, 1.0, lv, L, 0);
    } else if (kind(k) == TERM_KIND_IDE) {
      // Levels outside the columns are skipped here; the level coding used below would write -1
      // across the row for a level above L.
      if (lv >= 1 && lv <= L) DMT_ADD_VALUE(dm_, eh_, 1.0, lv, 0);
    } else if (in4(k) == TERM_KIND_HEL) {
      AIHELM(eh_, dm_, lv, L, 1.0, 0);
    } else {
      ADD_LEVEL_CODED_VALUE(eh_, dm_, 1.0, lv, L, 0);
    }
    return;
  }
  // Reached when no rule fits the factor's field and level counts, which means that its tables are
  // inconsistent.
  issue(k);
}

// ---------------------------------------------------------------------------
bool DESIGN_BUILDER::ascending(i8 first, i8 last) const {
  const i8* key = dm_.KEYD.data();
  for (i8 e = first; e < last; ++e)
    if (key[e] >= key[e + 1]) return false;
  return true;
}

// Sorts the entries after the response by column and adds together those
// that share one.  A row marked by its dense block alone holds two ascending
// runs (the zeros, then the terms' entries), merged in one pass.
void DESIGN_BUILDER::merge_row(i8 row_start) {
  // row_start is the 0-based index of the response, which stays first and takes no part in the
  // merge.
  const i8 first = row_start + 1;  // 0-based index of the entry after the response
  const i8 end = dm_.entry_count;
  if (end - first < 2) return;
  sort_.clear();
  const wp* v = dm_.LYXZ.data();
  const i8* key = dm_.KEYD.data();
  const i8 split = first + dense_width_;
  // The quick merge is valid only if both runs are ascending, so that is tested first; otherwise
  // the general sort takes over.
  if (!merge_sort_ && split <= end && ascending(first, split - 1) && ascending(split, end - 1)) {
    i8 p = first, q = split;
    while (p < split || q < end) {
      if (q >= end || (p < split && key[p] <= key[q])) {
        sort_.emplace_back(key[p], v[p]);
        ++p;
      } else {
        sort_.emplace_back(key[q], v[q]);
        ++q;
      }
    }
  } else {
    for (i8 e = first; e < end; ++e) sort_.emplace_back(key[e], v[e]);
    // A stable sort keeps entries of one column in the order they were written, so their sum is
    // formed in the same order.
    std::stable_sort(sort_.begin(), sort_.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
  }
  i8 out = first;
  wp* wv = dm_.LYXZ.data();
  i8* wk = dm_.KEYD.data();
  for (std::size_t s = 0; s < sort_.size(); ++s) {
    // Entries are in column order by now, so comparing with the last one written finds repeats: a
    // block zero and a 1.0 in column 4 become one entry of 1.0.
    if (out > first && wk[out - 1] == sort_[s].first) {
      wv[out - 1] += sort_[s].second;
    } else {
      wk[out] = sort_[s].first;
      wv[out] = sort_[s].second;
      ++out;
    }
  }
  dm_.entry_count = out;
}

// Steps at the end of a row: the switch-off marks, removal or annulment for
// missing design values, the merge and the order check.
void DESIGN_BUILDER::end_row(i8 row_start, i8 response_pos) {
  // The heads are restored as soon as one row has been built, so that they take part from the next
  // row on.
  for (const i8 h : switched_off_) NLEV_(h) = 0;
  switched_off_.clear();
  if (row_missing_ && a_.missing_design < 1) {
    if (a_.ntraits > 1 && a_.missing_response == -1) {
      // A multivariate analysis keeping missing responses needs its row in place, so the row stays
      // and its response is made missing. The test counts just the responses that had a value.
      if (dm_.LYXZ(response_pos) != MISSING_VALUE) annulled_ += 1;
      dm_.LYXZ(response_pos) = MISSING_VALUE;
      if (merge_) merge_row(row_start);
    } else {
      // Moving both counts back removes the row: the next one reuses its entries and its row
      // start. The missing-value level it took is returned, so the levels stay without gaps.
      dm_.entry_count = row_start;
      nrows_ -= 1;
      if (took_mv_) mv_count_ -= 1;
      removed_ += 1;
      // If whole records go, the running count keeps step with the trait number. With two traits,
      // losing trait 2 alone first gives 1 against 0, and the row counts as uneven.
      if (a_.ntraits > 1 && removed_ % a_.ntraits != n_ % a_.ntraits) uneven_ += 1;
    }
    removed_or_annulled_ += 1;
    return;
  }
  if (merge_) merge_row(row_start);
  // Rows must reach hand_over() with strictly ascending columns, so a breach stops the run.
  if (!ascending(row_start + 1, dm_.entry_count - 1)) {
    EHT_ADD_MESSAGE(eh_, {.message = "design matrix Problem: send job to Orvik", .etype = ETYPE_INTERNAL,
                          .ecode = ehc_invalid_input, .terminate = true});
  }
}

// ---------------------------------------------------------------------------
void DESIGN_BUILDER::level_check() {
  for (const i8 h : a_.terms) {
    // For this kind the second INTER row is the number of units counted while the rows were
    // formed, so the check has to wait until they are done.
    if (!valid(h) || kind(h) != TERM_KIND_UNI || fl(h) >= in2(h)) continue;
    error("inconsistent number of levels declared for " + trim(FACTOR_(h)) + i0(fl(h)) + " levels declared but " +
          i0(in2(h)) + " are present");
    return;
  }
}

void DESIGN_BUILDER::summary() {
  const i8 cont = ETYPE_CONTINUATION;
  if (!counted_ && with_missing_y_) {
    add(ETYPE_WARNING, "missing values were detected in the design variables and were treated as zeros");
    add(cont, "they were all associated with missing values in the response variable");
  }
  if (counted_) {
    i8 total = 0;
    std::string names;
    const i8 counted = static_cast<i8>(field_missing_.size());
    // Each factor is named once, but its count covers the fields it spans.
    const i8 last = std::min(a_.NFACT, a_.nfields);
    std::vector<bool> summed(field_missing_.size(), false);  // a field read by two factors counts once
    for (i8 f = 1; f <= last; ++f) {
      if (!valid(f)) continue;
      const i8 first = in3(f) + 1;
      if (first < 1 || first > counted || field_missing_[static_cast<std::size_t>(first - 1)] <= 0) continue;
      for (i8 g = first; g < first + std::max<i8>(nl(f), 1) && g <= counted; ++g) {
        if (summed[static_cast<std::size_t>(g - 1)]) continue;
        summed[static_cast<std::size_t>(g - 1)] = true;
        total += field_missing_[static_cast<std::size_t>(g - 1)];
      }
      if (!names.empty()) names += ' ';
      names += trim(FACTOR_(f));
    }
    // A missing_design of 0 makes missing values an error, a positive one keeps them as zeros, and
    // a negative one annuls or removes the rows.
    const bool fail = a_.missing_design == 0 || (a_.strict && with_missing_y_);
    add(fail ? ETYPE_ERROR : ETYPE_NOTICE, i0(total) + " missing value(s) detected in the design variables: " + names);
    if (with_missing_y_) add(cont, "not counting instances where the response (Y) was also missing");
    if (a_.missing_design > 0) {
      add(cont, covariate_missing_ ? "they were treated as zeros, this may be reasonable if all covariates involved "
                                     "are centred"
                                   : "they were treated as zeros");
    } else if (a_.missing_design == 0) {
      // The error above does not terminate by itself; this last line does, so the advice is added
      // before the run stops.
      add(cont, "you should set the missing value options if you wish missing values handled differently", true);
      return;
    } else if (a_.ntraits > 1 && a_.missing_response == -1) {
      if (annulled_ > 0)
        add(cont, "the analysis records involved have been annulled by converting the response (Y) to a missing "
                  "value.");
    } else if (removed_ > 0) {
      add(cont, "the analysis records involved have been excluded from analysis");
      add(ETYPE_WARNING, i0(removed_) + " records were dropped because of missing values in design variables");
      if (a_.ntraits > 1) {
        add(ETYPE_WARNING, "it is not safe to remove missing values with a multivariate analysis because the "
                           "residual structure (units.Traits) may be destroyed");
        add(cont, "whole data records should be deleted instead");
      }
    }
  }
  if (dropped_ > 0)
    add(ETYPE_NOTICE, i0(dropped_) + " analysis records were dropped because the response variable was missing");
  if (uneven_ > 0) {
    add(ETYPE_WARNING, "dropped records were not evenly distributed across the traits");
    add(cont, "this will miss-align the residuals to any multivariate R structure that might be fitted [" +
                  i0(uneven_) + "]");
    if (dropped_ > 0)
      add(cont, "include the model term \"mv\" to restore the balance by estimating these missing values");
  }
  if (pow_out_ > 0)
    add(ETYPE_WARNING,
        "in " + i0(pow_out_) + " instances the pow() terms have generated missing values which are treated as zero");
}

void DESIGN_BUILDER::hand_over(i8 nrows) {
  if (dm_.NROW.size() != nrows) {
    // The row starts were set up for a row per record and trait, so the tail left by dropped rows
    // is cut off while the kept part stays.
    REALLOCATE_INTEGER_I8B_1D(eh_, dm_.NROW, {.new_size = nrows, .keep = true});
    if (eh_.terminate) return;
  }
  DMT_FINISH(dm_);
  if (a_.design_output) {
    const std::span<const wp> values(dm_.LYXZ.data(), static_cast<std::size_t>(dm_.entry_count));
    const std::span<const i8> columns(dm_.KEYD.data(), static_cast<std::size_t>(dm_.entry_count));
    const std::span<const i8> starts(dm_.NROW.data(), static_cast<std::size_t>(nrows));
    if (a_.comm != nullptr && a_.comm->SA_LIKE) {
      // The widest column reached over the rows is passed as the matrix width, as the last row
      // alone might not reach it.
      WRITEDESIGNMAT(eh_, nrows, max_pos_, dm_.entry_count, values, columns, starts, a_.des_root);
    } else if (a_.store != nullptr) {
      STORE_DESIGN_MTX_TABLE(eh_, *a_.store, nrows, dm_.entry_count, values, columns, starts);
    }
    if (eh_.terminate) return;
  }
  // These checks follow the output, so a matrix too small to analyse has already been written when
  // the error is raised.
  if (nrows == 0) {
    error("no records included in the design matrix");
  } else if (nrows == 1) {
    // Rows per record must stay whole for these models: 100 records with two traits and one row
    // removed leave 199, which 100 does not divide.
    error("only 1 record included in the design matrix");
  } else if (a_.missing_design < 0 && a_.glm && a_.nrecords > 0 && nrows % a_.nrecords != 0) {
    error("the option to remove missing values may not be used with GL(M)M models");
    add(ETYPE_CONTINUATION, "full records with missing values in the design variables should be dropped");
  }
}

// ---------------------------------------------------------------------------
void DESIGN_BUILDER::run(i8& nrows) {
  nrows = 0;
  const i8 nrec = std::max<i8>(a_.nrecords, 0), ntr = std::max<i8>(a_.ntraits, 1);
  const i8 counted = std::min<i8>(std::max<i8>(a_.nfields, 0), COUNTED_FIELDS);
  const i8 u = std::max<i8>(a_.weights_per_row, 1);
  if (!allocation_permitted(static_cast<std::size_t>(std::max<i8>(a_.nfields + 1, 0) + counted + a_.NFACT) *
                            sizeof(i8))) {
    EHT_ADD_MESSAGE(eh_, {.etype = ETYPE_ERROR, .ecode = ehc_alloc_fail, .terminate = true,
                          .iv = std::max(counted, a_.NFACT)});
    return;
  }
  buf_.assign(static_cast<std::size_t>(std::max<i8>(a_.nfields, 0) + 1), 0.0);
  field_missing_.assign(static_cast<std::size_t>(counted), 0);
  field_row_.assign(static_cast<std::size_t>(counted), 0);
  row_serial_ = 0;
  factor_mark_.assign(static_cast<std::size_t>(std::max<i8>(a_.NFACT, 0)), 0);
  // The block holds one triangle of a square, diagonal included: size 3 gives 3 x 4 / 2 = 6
  // columns.
  if (a_.dense_block[0] > 0) dense_width_ = a_.dense_block[1] * (a_.dense_block[1] + 1) / 2;
  if (a_.weights != nullptr) {
    REALLOCATE_REAL_WP_1D(eh_, *a_.weights, {.new_size = u * nrec * ntr, .fill = 0.0});
    if (eh_.terminate) return;
  }
  DMT_SETUP(dm_, eh_, nrec * ntr, std::nullopt, true);
  if (eh_.terminate) return;
  if (a_.row_records != nullptr) {
    REALLOCATE_INTEGER_I8B_1D(eh_, *a_.row_records, {.new_size = nrec * ntr, .fill = 0});
    if (eh_.terminate) return;
  }
  // Reading ntr elements is allowed because AIDSGN has checked the length of the list.
  same_response_ = ntr > 1 && std::all_of(a_.response_factor.begin(), a_.response_factor.begin() + ntr,
                                          [&](i8 r) { return r == a_.response_factor[0]; });
  switch_off_terms();

  // The record is read in behind entry 0, which stays free for the trait number.
  const std::span<wp> record(buf_.data() + 1, static_cast<std::size_t>(std::max<i8>(a_.nfields, 0)));
  const i8 nterms = static_cast<i8>(a_.terms.size());
  bool reserved = false;
  for (l_ = 1; l_ <= nrec; ++l_) {
    // One read serves the rows of the record's traits, so nothing in the trait loop may change
    // fields 1 onwards.
    DST_READ_ROW(*a_.data, eh_, a_.reading.level_table, record, l_, a_.reading.n_entries, a_.reading.factor_table,
                 a_.reading.translation_mode, a_.nfields);
    if (eh_.terminate) break;
    for (n_ = 1; n_ <= ntr; ++n_) {
      buf_[0] = static_cast<wp>(n_);
      const wp y = response(n_);
      y_missing_ = y == MISSING_VALUE;
      mv_level_ = 0;
      took_mv_ = false;
      if (y_missing_) {
        // A positive missing_response is the number of the missing-value factor, whose next level
        // this row takes; -1 keeps the row with its response missing; other values drop it.
        if (a_.missing_response > 0) {
          const i8 levels = valid(a_.missing_response) ? fl(a_.missing_response) : 0;
          // There must be a declared level for each missing response kept. The break leaves the
          // trait loop, and the test after it leaves the record loop.
          if (mv_count_ >= levels) {
            error("missing value miscount forming the design matrix (" + i0(nrows_) + ", " + i0(mv_count_) + ", " +
                  i0(a_.missing_response) + ", " + i0(levels) + ")");
            break;
          }
          mv_count_ += 1;
          mv_level_ = mv_count_;
          took_mv_ = true;
        } else if (a_.missing_response != -1) {
          dropped_ += 1;
          if (ntr > 1 && dropped_ % ntr != n_ % ntr) uneven_ += 1;
          continue;
        }
      }
      nrows_ += 1;
      const i8 row = nrows_;
      const i8 row_start = dm_.entry_count;
      // Stores the number of entries before this row, a 0-based start.
      dm_.NROW(nrows_) = row_start;
      if (a_.weights != nullptr) {
        wp w = 1.0;
        if (a_.weight_field > 0) {
          i8 f = a_.weight_field;
          if (n_ == 2 && (a_.missing_response > 0 || a_.missing_response == -2) && a_.weight_field2 > 0)
            f = a_.weight_field2;
          w = field(f);
          // A missing weight becomes 0, whereas a row without a weight field gets 1. The value
          // goes in the last of the row's u places: for u = 3, row 2 uses element 6.
          if (w == MISSING_VALUE) w = 0.0;
        }
        (*a_.weights)((nrows_ - 1) * u + u) = w;
      }
      DMT_ADD_VALUE(dm_, eh_, y, 1, 0);
      if (eh_.terminate) break;
      // Taken straight after the response is added, as end_row() may have to overwrite this very
      // entry.
      const i8 response_pos = dm_.entry_count;
      pos_ = 1;
      merge_ = merge_sort_ = row_missing_ = false;
      ++row_serial_;
      for (i8 t = 1; t <= nterms && !eh_.terminate; ++t) form_term(t);
      if (eh_.terminate) break;
      end_row(row_start, response_pos);
      if (eh_.terminate) break;
      // The comparison skips a row that end_row() took back. The number runs over records and
      // traits: record 3, trait 1 of 2 gives 5.
      if (a_.row_records != nullptr && nrows_ == row) (*a_.row_records)(row) = (l_ - 1) * ntr + n_;
      // nrows_ can return to 1 when the second row is removed, so the flag keeps the reservation
      // to one time.
      if (!reserved && nrows_ == 1) {
        // Room for every row at the first row's size; afterwards only doubling.
        reserved = true;
        const i8 per_row = dm_.entry_count - row_start;
        if (per_row > 0 && per_row * nrec * ntr > dm_.capacity()) {
          DMT_RESIZE_TO(dm_, eh_, per_row * nrec * ntr, false);
          if (eh_.terminate) break;
        }
      }
    }
    if (eh_.terminate) break;
  }
  // Needed again because the loops can end before a first row reaches end_row(), and the caller's
  // NLEV must not keep the -1 marks.
  for (const i8 h : switched_off_) NLEV_(h) = 0;
  switched_off_.clear();
  nrows = nrows_;
  if (eh_.terminate) return;
  if (a_.row_records != nullptr) {
    REALLOCATE_INTEGER_I8B_1D(eh_, *a_.row_records, {.new_size = nrows_, .keep = true});
    if (eh_.terminate) return;
  }
  level_check();
  if (eh_.terminate) return;
  summary();
  if (eh_.terminate) return;
  hand_over(nrows_);
}

}  // namespace

void AIDSGN(ERROR_HANDLER& eh, AIDSGN_ARGS& a, i8& nrows) {
  MIV_ROUTINE(eh, "AIDSGN");
  nrows = 0;
  // These tables are used without a null test further on, so they are required here. Markers,
  // links, known matrices and weights are tested where they are used and may be absent.
  if (a.dm == nullptr || a.data == nullptr || a.NLEV == nullptr || a.INTER == nullptr || a.FLEVEL == nullptr ||
      a.FACONST == nullptr || a.FACTOR == nullptr || a.response_factor.size() < static_cast<std::size_t>(a.ntraits) ||
      a.response_field.size() < static_cast<std::size_t>(a.ntraits)) {
    EHT_ADD_MESSAGE(eh, {.message = "design matrix called without its tables", .etype = ETYPE_INTERNAL,
                         .ecode = ehc_invalid_input, .terminate = true});
    return;
  }
  DESIGN_BUILDER b(eh, a);
  b.run(nrows);
}

}  // namespace miv
