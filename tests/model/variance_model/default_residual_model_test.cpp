/*
 * Checks the residual structures, start values and constraint codes that NOT_AUTOAR derives from
 * data cells, sections and traits. A test edits a set of default conditions, runs it through one
 * helper and compares structure columns, parameters, messages and printed lines. A structure
 * column refers to its parameters by their count and first number, counted from 1. nstruc comes
 * back as the next free column, so one structure gives 2 and none gives 1.
 */
#include "model/variance_model/default_residual_model.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "model/parameters/variance_structures.hpp"
#include "../term_fixture.hpp"

namespace miv {
namespace {

using testterm::Msg;

// Stands for a variance that was not given; a section without data also ends up with it.
constexpr wp U = GAMMA_UNSET;

// The defaults describe one section, one trait and four cells. The first six start values are a
// packed lower triangle for three traits, with variances 4, 6 and 5.
struct Conditions {
  i8 nsect = 1, ntrt = 1, weights = 0, family = 1, trait_count = 0, scale_state = 0, nspat = 1;
  i8 label_key = 1, label_set = 0, ntext = 0;
  bool residual_scale = false;
  wp varscale = U;
  std::vector<wp> cells = {1, 2, 3, 4};
  std::vector<wp> start = {4.0, 2.0, 6.0, 1.0, 3.0, 5.0, -0.000919191};
};

struct Outcome {
  fmatrix<i8> struc, nrsect;
  i8 nstruc = -1, ngamma = 0;
  fvector<wp> gammas;
  fvector<i8> codes;
  std::vector<Msg> msgs;
  std::vector<std::string> listing;
  std::vector<wp> start;
  bool terminated = false;
};

// The routine works on a copy of start, so a test can compare it with the conditions afterwards.
Outcome not_autoar(const Conditions& c) {
  Outcome r;
  r.start = c.start;
  // Cells stored in reverse so that the index table is followed.
  std::vector<wp> values(c.cells.rbegin(), c.cells.rend());
  std::vector<i8> index(c.cells.size());
  // values[index[k]] is cell k, counted from 0: for cells 1, 2, 3, 4 the values are 4, 3, 2, 1 and
  // the index is 3, 2, 1, 0. A routine that read the values directly would see the cells
  // backwards.
  for (std::size_t k = 0; k < index.size(); ++k) index[k] = static_cast<i8>(index.size() - 1 - k);
  const RESPONSE_TABLE response{values, index};
  std::vector<RAGGED_COLUMN> numeric(2);
  // Label set 2 reads this second entry; the first stays empty.
  numeric[1].values = fvector<i8>(std::vector<i8>{11, 13, 17});
  variable_text_vector text;
  ERROR_HANDLER eh;
  REALLOCATE_CHARACTER_VARIABLE_1D_OUT(eh, text, 4, 40);
  text(1) = fixed_length("West", 40);  // slots hold the full length
  text(2) = "North field, the long one by the river";
  text(3) = "South";
  i4 flag = 1;
  wp work = 0.0;
  r.listing = testterm::capture(UNIT_LISTING, [&] {
    NOT_AUTOAR(eh, {.ncells = static_cast<i8>(c.cells.size()), .nsect = c.nsect, .nrsect = r.nrsect,
                    .ngamma = r.ngamma, .columns = 1, .struc = r.struc, .numeric_labels = numeric,
                    .text_labels = text, .start = r.start, .nstruc = r.nstruc, .label_key = c.label_key,
                    .label_set = c.label_set, .residual_scale = c.residual_scale, .flag = flag,
                    .response = response, .gammas = r.gammas, .codes = r.codes, .varscale = c.varscale,
                    .offset = 0.0, .work = work, .scale_state = c.scale_state, .nspat = c.nspat,
                    .distribution = 0, .trait_count = c.trait_count, .weights = c.weights, .family = c.family,
                    .ntrt = c.ntrt, .ntext = c.ntext, .text_length = 30});
  });
  // The flag goes in as 1 and must come back as 0 on every run, the failing ones included.
  EXPECT_EQ(flag, 0);
  r.msgs = testterm::messages(eh);
  r.terminated = eh.terminate;
  return r;
}

std::vector<i8> column(const Outcome& r, i8 c) { return {r.struc.column(c), r.struc.column(c) + 16}; }
// Builds the full 16-entry column to compare with. A structure without parameters has both np and
// first at 0.
std::vector<i8> col(i8 dim, i8 np, i8 kind, i8 first) { return {dim, np, kind, first, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}; }

TEST(NotAutoar, OneSection) {
  struct Case {
    const char* what;
    Conditions c;
    wp value;
    i8 code, kind;
  };
  auto with = [](auto edit) {
    Conditions c;
    edit(c);
    return c;
  };
  // A given varscale of 2.5 gives way to a free 1.0 unless weights are set, in which case 2.5 is
  // kept and fixed. Weights and family 2 each lead to the weights kind.
  const std::vector<Case> cases = {
      {"no varscale", {}, 1.0, CONSTRAINT_P, KIND_ID},
      {"varscale replaced", with([](Conditions& c) { c.varscale = 2.5; }), 1.0, CONSTRAINT_P, KIND_ID},
      {"fixed with weights", with([](Conditions& c) { c.varscale = 2.5; c.weights = 3; }), 2.5, CONSTRAINT_F,
       KIND_WEIGHTS},
      {"binomial", with([](Conditions& c) { c.family = 2; }), 1.0, CONSTRAINT_P, KIND_WEIGHTS},
  };
  for (const Case& k : cases) {
    Outcome r = not_autoar(k.c);
    SCOPED_TRACE(k.what);
    EXPECT_EQ(r.nstruc, 2);
    EXPECT_EQ(r.ngamma, 1);
    EXPECT_EQ(column(r, 1), col(4, 0, k.kind, 0));
    EXPECT_EQ(r.gammas(1), k.value);
    EXPECT_EQ(r.codes(1), k.code);
    EXPECT_EQ(r.nrsect.vec(), (std::vector<i8>{4, 1, 1}));
    EXPECT_TRUE(r.msgs.empty());
    EXPECT_TRUE(r.listing.empty());
  }
}

TEST(NotAutoar, Traits) {
  Conditions c;
  c.ntrt = 3;
  // Twelve cells for 3 traits leave 4 units, the dimension of the first structure.
  c.cells.assign(12, 1.0);
  Outcome r = not_autoar(c);
  const wp k = static_cast<wp>(0.33f);
  // A fixed scale of 1.0 and the 3 * 4 / 2 = 6 values of the trait matrix make 7 parameters, so
  // the trait structure starts at number 2. Its values are the start values times a
  // single-precision 0.33: 4.0 becomes about 1.32.
  EXPECT_EQ(r.ngamma, 7);
  EXPECT_EQ(r.nstruc, 3);
  EXPECT_EQ(column(r, 1), col(4, 0, KIND_ID, 0));
  EXPECT_EQ(column(r, 2), col(3, 6, KIND_US, 2));
  EXPECT_EQ(r.gammas(1), 1.0);
  EXPECT_EQ(r.codes(1), CONSTRAINT_F);
  EXPECT_EQ(std::vector<wp>(r.gammas.begin() + 1, r.gammas.begin() + 7),
            (std::vector<wp>{k * 4.0, k * 2.0, k * 6.0, k * 1.0, k * 3.0, k * 5.0}));
  EXPECT_EQ(std::vector<i8>(r.codes.begin() + 1, r.codes.begin() + 7), std::vector<i8>(6, CONSTRAINT_P));
  EXPECT_EQ(r.msgs, (std::vector<Msg>{{1, "assuming I x US variable structure for Residual"}}));

  // With trait_count at 3 the start values are not used. The trait matrix is the identity, packed
  // as 1, 0, 1, 0, 0, 1, with its codes fixed and no message.
  c.trait_count = 3;
  r = not_autoar(c);
  EXPECT_EQ(std::vector<wp>(r.gammas.begin() + 1, r.gammas.begin() + 7), (std::vector<wp>{1, 0, 1, 0, 0, 1}));
  EXPECT_EQ(std::vector<i8>(r.codes.begin() + 1, r.codes.begin() + 7), std::vector<i8>(6, CONSTRAINT_F));
  EXPECT_TRUE(r.msgs.empty());
}

TEST(NotAutoar, SeveralSectionsAndTheSizeCheck) {
  Conditions c;
  c.nsect = 2;
  c.cells = {2, 0, 4, MISSING_VALUE, 6};
  Outcome r = not_autoar(c);
  // Zero and missing cells are left out, so 2, 4 and 6 remain: mean 4, squares 4 + 0 + 4 = 8,
  // divided by the 3 values and not by 2. Times 0.4 this is the 1.0667 in the listing.
  EXPECT_EQ(r.gammas(1), static_cast<wp>(0.4f) * (8.0 / 3.0));
  EXPECT_EQ(r.gammas(2), U);  // the second section lies past the data
  EXPECT_EQ(r.start, c.start);
  // Both sections claim 5 units, which makes the 10 cells in the message. For the second section
  // the unset marker itself is printed as the variance.
  EXPECT_EQ(r.listing, (std::vector<std::string>{"       5 units in section   1; initial variance  1.0667    ",
                                                 "       5 units in section   2; initial variance-0.10000E-36"}));
  EXPECT_EQ(r.msgs, (std::vector<Msg>{
                        {4, "Error structures are the wrong size, they imply 10 data cells, but the data has 5"}}));
  EXPECT_TRUE(r.terminated);

  // A section without two data values other than zero.
  c.cells = {0, 0, MISSING_VALUE, 5};
  r = not_autoar(c);
  EXPECT_EQ(r.msgs, (std::vector<Msg>{{4, "issue when running model checks on R structures"}}));
  EXPECT_TRUE(r.terminated);

  // No sections and no data: nothing.
  c.nsect = 0;
  c.cells.clear();
  r = not_autoar(c);
  EXPECT_EQ(r.nstruc, 1);
  EXPECT_EQ(r.ngamma, 0);
  EXPECT_TRUE(r.msgs.empty());

  // No traits.
  c.nsect = 1;
  c.ntrt = 0;
  r = not_autoar(c);
  EXPECT_EQ(r.msgs, (std::vector<Msg>{{4, "Error structures need at least 1 trait, the model has 0"}}));
  EXPECT_TRUE(r.terminated);
}

TEST(NotAutoar, VarianceScaleForm) {
  Conditions c;
  c.varscale = 2.0;
  c.residual_scale = true;
  c.scale_state = 1;
  Outcome r = not_autoar(c);
  // The scale 2.0 stays fixed as parameter 1, and the structure has a free variance of its own as
  // parameter 2. Its column therefore shows a count of 1 and a first number of 2.
  EXPECT_EQ(r.ngamma, 2);
  EXPECT_EQ(r.gammas(1), 2.0);
  EXPECT_EQ(r.codes(1), CONSTRAINT_F);
  EXPECT_EQ(r.gammas(2), static_cast<wp>(0.35f) * 4.0);
  EXPECT_EQ(r.codes(2), CONSTRAINT_P);
  EXPECT_EQ(column(r, 1), col(4, 1, KIND_ID, 2));
}

TEST(NotAutoar, SectionLabelsInTheListing) {
  Conditions c;
  c.varscale = 1.5;
  c.label_key = 2;
  c.ntext = 4;
  Outcome r = not_autoar(c);
  // Key 2 picks text(2), and 20 characters of it are printed, which cuts the name after "lon". A
  // shorter name is padded to the same width, as West is below.
  EXPECT_EQ(r.listing, (std::vector<std::string>{"       4 units in section   1; initial variance  1.0000      North field, the lon"}));
  c.label_key = 9;
  // The first label of set 2, 11, is printed where the section number stood, and no text follows.
  c.label_set = 2;
  r = not_autoar(c);
  EXPECT_EQ(r.listing, (std::vector<std::string>{"       4 units in section  11; initial variance  1.0000    "}));
  // A label table whose labels start at slot 1 (key 1) still names its
  // sections, section i by label i; without a table key 1 lists none.
  c.nsect = 2;
  c.label_key = 1;
  c.label_set = 1;
  r = not_autoar(c);
  EXPECT_EQ(r.listing, (std::vector<std::string>{"       4 units in section   1; initial variance  1.5000      West" +
                                                     std::string(16, ' '),
                                                 "       4 units in section   2; initial variance  1.5000      North field, the lon"}));
}

}  // namespace
}  // namespace miv
