// Checks and coding of a pedigree given as lists of identifiers, and the
// pedigree record they fill.
#include "relmat/pedigree/identifier_list_checks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "../pedigree_lists.hpp"

namespace miv {
namespace {

using namespace testing_pedigree;

// A field left at its default means the caller gave nothing: fgen and sex are optionals, so a
// column that is absent differs from one that is present but empty. The cases below fill this
// struct with designated initialisers, which must follow the order of declaration, so reordering
// the fields breaks them.
struct Input {
  std::vector<std::string> id, male, female;
  std::optional<std::vector<wp>> fgen;
  std::optional<std::vector<i8>> sex;
  std::vector<std::string> mv;
  // Set apart from the values the rows carry, so that a coded value shows its source: in the case
  // with selfing levels 0 and 100, the unlisted parent P must come out with 0.25.
  wp fgen2 = 0.25;
  bool mgs = false;
  i8 groups = 0;
};

// The input as the checks take it.
struct Lists {
  // Converts the columns once, so a test can run the check many times on the same lists. Only a
  // reference to the Input is kept, so the Input must outlive this object.
  explicit Lists(const Input& in)
      : in(in),
        id(list_of(in.id)),
        male(list_of(in.male)),
        female(list_of(in.female)),
        mv(in.mv.empty() ? STRING_ARRAY{} : list_of(in.mv)),
        fgen(in.fgen ? fvector<wp>(*in.fgen) : fvector<wp>{}),
        sex(in.sex ? fvector<i8>(*in.sex) : fvector<i8>{}) {}
  // An absent optional is passed as a null pointer, not as the empty vector built for it. The row
  // count comes from the id column alone; a test that needs a count at odds with the columns calls
  // CHKPED itself.
  void check(ERROR_HANDLER& eh, TAINVERSE& record) const {
    CHKPED(eh, id, male, female, in.fgen ? &fgen : nullptr, in.sex ? &sex : nullptr, static_cast<i8>(in.id.size()), mv,
           in.fgen2, in.mgs, in.groups, record);
  }
  const Input& in;
  STRING_ARRAY id, male, female, mv;
  fvector<wp> fgen;
  fvector<i8> sex;
};

// The converted lists are gone when this returns, so what a test reads from the record afterwards
// cannot lean on them.
void run(ERROR_HANDLER& eh, const Input& in, TAINVERSE& record) { Lists(in).check(eh, record); }

// A record holding something in every field, so that a reset shows.
void fill(TAINVERSE& r) {
  // A handler of its own, so that building the matrix leaves no messages in the handler of the
  // calling test.
  ERROR_HANDLER eh;
  r.n_individuals = 3;
  r.has_sex = true;
  r.inverted = true;
  r.uid = list_of({"x", "y", "z"});
  r.pedigree = fmatrix<i8>(std::vector<i8>(9, 1), 3, 3);
  r.values = fvector<wp>(std::vector<wp>(3, 1.0));
  r.inbreeding = fvector<wp>(std::vector<wp>(4, 0.0), 0);
  r.SMTX.SPMT_ADD(eh, 1, 2.0, 0);
  r.SMTX.SPMT_ADD(eh, 2, 3.0, 0);
  // Gives the matrix a storage kind other than sm_unknown; without that, a reset that keeps the
  // kind could not be told from one that restores the initial value.
  r.SMTX.SPMT_CONVERT_TO(eh, sm_sparse, 2);
  r.logdet = 1.5;
}

// Stricter than the state after TAINV_RESET: the storage kind must be sm_unknown and logdet 0 as
// well. It also serves as the test that a failed CHKPED leaves nothing behind in a record that was
// full before.
void expect_initial(const TAINVERSE& r) {
  EXPECT_EQ(r.n_individuals, 0);
  EXPECT_FALSE(r.has_selfing_levels || r.has_sex || r.inverted);
  EXPECT_FALSE(r.uid.SAT_IS_ALLOCATED());
  EXPECT_FALSE(r.pedigree.allocated());
  EXPECT_FALSE(r.values.allocated());
  EXPECT_FALSE(r.inbreeding.allocated());
  EXPECT_EQ(r.SMTX.STORAGE_KIND, sm_unknown);
  EXPECT_EQ(r.SMTX.LX, 0);
  EXPECT_FALSE(r.SMTX.IX.allocated());
  EXPECT_EQ(r.logdet, 0.0);
}

TEST(PedigreeRecord, ResetKeepsLogdetAndStorageKind) {
  TAINVERSE r;
  expect_initial(r);
  fill(r);
  // Proves that fill took effect; on a matrix that was still empty, the checks after the reset
  // would pass without showing anything.
  ASSERT_EQ(r.SMTX.STORAGE_KIND, sm_sparse);
  ASSERT_EQ(r.SMTX.LX, 2);
  // The second round resets a record that is already empty, which must change nothing and still
  // keep logdet and the storage kind.
  for (int twice = 0; twice < 2; ++twice) {
    r.TAINV_RESET();
    EXPECT_EQ(r.n_individuals, 0);
    EXPECT_FALSE(r.has_selfing_levels || r.has_sex || r.inverted);
    EXPECT_FALSE(r.uid.SAT_IS_ALLOCATED());
    EXPECT_FALSE(r.pedigree.allocated() || r.values.allocated() || r.inbreeding.allocated());
    EXPECT_EQ(r.SMTX.STORAGE_KIND, sm_sparse);
    EXPECT_EQ(r.SMTX.LX, 0);
    EXPECT_EQ(r.SMTX.SIZE, 0);
    EXPECT_FALSE(r.SMTX.IX.allocated() || r.SMTX.X.allocated());
    EXPECT_EQ(r.logdet, 1.5);
  }
  // Unlike the reset, this also takes back the two survivors: logdet goes from 1.5 to 0 and the
  // storage kind from sm_sparse to sm_unknown.
  TAINV_INITIAL_VALUES(r);
  expect_initial(r);
}

TEST(IsMissingId, MissingFormsAndExtraCodes) {
  const STRING_ARRAY none;
  // The second code carries a trailing blank on purpose: it must still match "unknown" without
  // one.
  const STRING_ARRAY dash = list_of({"-", "unknown "});
  for (const char* m : {"", "   ", "0", "0  ", "nan", "NA"}) EXPECT_TRUE(IS_MISSING_ID(m, none)) << m;
  // Trailing blanks are ignored but leading ones count, so "0  " is missing and " 0" is an
  // identifier. Case counts too: "NA" and "nan" are missing, "na" and "NaN" are not. A dash is
  // missing only when listed as an extra code.
  for (const char* m : {" 0", "00", "NaN", "na", "N/A", "-"}) EXPECT_FALSE(IS_MISSING_ID(m, none)) << m;
  EXPECT_TRUE(IS_MISSING_ID("-", dash));
  EXPECT_TRUE(IS_MISSING_ID("- ", dash));
  EXPECT_TRUE(IS_MISSING_ID("unknown", dash));
  EXPECT_FALSE(IS_MISSING_ID("--", dash));
  EXPECT_FALSE(IS_MISSING_ID("Unknown", dash));
}

TEST(GetUniqueVals, DistinctNonMissingInTextOrder) {
  ERROR_HANDLER eh;
  const STRING_ARRAY mv = list_of({"x"});
  // Old content and a count of -1, so that the call has to replace both.
  STRING_ARRAY unique = list_of({"stale"});
  i8 count = -1;
  // Of the first seven, "0" and the empty text are missing and "x" is an extra code. "a " and "a"
  // are one identifier, kept in the spelling that came first, which leaves "a " and "b". The
  // eighth, "zz", lies past the count and must not show up.
  GET_UNIQUE_VALS(eh, 7, list_of({"b", "0", "a ", "b", "x", "", "a", "zz"}), count, unique, mv);
  EXPECT_EQ(count, 2);  // only the first 7 elements
  EXPECT_EQ(texts_of(unique), std::vector<std::string>({"a ", "b"}));
  // With every element missing the result is an empty list, not the two texts left from the call
  // before.
  GET_UNIQUE_VALS(eh, 3, list_of({"NA", "x", "nan"}), count, unique, mv);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(unique.SAT_SIZE(), 0);
  EXPECT_EQ(eh.n_messages, 0);
}

// One row of the coded pedigree: identifier, male-parent and female-parent
// identifiers ("" missing), value.
struct CodedRow {
  std::string id, male, female;
  // With selfing levels this is the level itself. With sex codes it is the code plus 1, so 0 gives
  // 1.0 and 1 gives 2.0; an unlisted parent gets 1.0 when used as male, 2.0 when used as female,
  // and 1.0 when used as both, as F2 shows.
  wp value = 0.0;
};

// An empty coded list doubles as the sign that the check must fail, so a case meant to pass has to
// list its rows.
struct CheckCase {
  const char* what;
  Input in;
  std::vector<Message> messages;
  std::vector<CodedRow> coded;  // empty when the check fails
};

const std::string kMoved = "Some parents had to be moved to come before their progeny:";

TEST(Chkped, MessagesCodesAndValues) {
  const auto W = ETYPE_WARNING;
  const auto E = ETYPE_ERROR;
  // Messages are compared whole and in order, down to the digits of a printed value. A case that
  // fails expects a single error even where a later row holds another fault, which fixes the order
  // of the checks. The mgs flag silences the warning about a parent used on both sides in
  // different rows, but not the one for a single row naming it twice.
  const std::vector<CheckCase> cases = {
      // Every message of the checks, on a minimal pedigree.
      {"both a male and a female parent",
       {.id = {"A", "B"}, .male = {"P", "0"}, .female = {"0", "P"}},
       {{W, "P is both a male and female parent."}},
       {{"P", "", ""}, {"A", "P", ""}, {"B", "", "P"}}},
      {"the same parent on both sides, written with blanks",
       {.id = {"A", "B"}, .male = {"P  ", "0"}, .female = {"P", "0"}},
       {{W, "P is both a male and female parent."}, {W, "A has P   as both male and female parent."}},
       {{"P  ", "", ""}, {"A", "P  ", "P  "}, {"B", "", ""}}},
      {"missing identifier",
       {.id = {"A", "nan"}, .male = {"0", "0"}, .female = {"0", "0"}},
       {{E, "One of the pedigree ids is missing at row 2."}}},
      {"own male parent",
       {.id = {"A", "B"}, .male = {"0", "B "}, .female = {"0", "0"}},
       {{E, "B cannot be its own male parent."}}},
      {"own female parent",
       {.id = {"A", "B"}, .male = {"0", "0"}, .female = {"A", "0"}},
       {{E, "A cannot be its own female parent."}}},
      {"duplicate",
       {.id = {"A", "B", "A "}, .male = {"0", "0", "0"}, .female = {"0", "0", "0"}},
       {{E, "A occurs more than once in the pedigree."}}},
      {"selfing level negative",
       {.id = {"A", "B"}, .male = {"0", "A"}, .female = {"0", "0"}, .fgen = std::vector<wp>{1.0, -0.001}},
       {{E, "Selfing value -0.100000000000000E-02 for B is negative."}}},
      {"selfing level too large",
       {.id = {"A", "B"}, .male = {"0", "A"}, .female = {"0", "0"}, .fgen = std::vector<wp>{100.5, 2.0}},
       {{E, "Selfing value 0.100500000000000E+03 for A is too large (> 100)."}}},
      {"selfing levels and sex codes",
       {.id = {"A", "B"},
        .male = {"0", "0"},
        .female = {"0", "0"},
        .fgen = std::vector<wp>{0, 0},
        .sex = std::vector<i8>{0, 1}},
       {{E, "Only one of selfing_levels and gender can be set."}}},
      {"male that is a female parent",
       {.id = {"A", "B"}, .male = {"0", "0"}, .female = {"0", "A"}, .sex = std::vector<i8>{0, 1}},
       {{E, "A has sex=male but is a female parent."}}},
      {"female that is a male parent",
       {.id = {"A", "B"}, .male = {"0", "A"}, .female = {"0", "0"}, .sex = std::vector<i8>{1, 0}},
       {{E, "A has sex=female but is a male parent."}}},
      {"sex code 2",
       {.id = {"A", "B"}, .male = {"0", "0"}, .female = {"0", "0"}, .sex = std::vector<i8>{0, 2}},
       {{E, "Gender value 2 for B must be 0 or 1."}}},
      // Missing parents, extra missing codes and the coding.
      {"a parent column all missing adds nobody",
       {.id = {"A", "B", "C", "D", "E"},
        .male = {"0", "0", "A", "A", "P"},
        .female = {"0", "NA", "nan", "", "x"},
        .mv = {"x"}},
       {},
       {{"P", "", ""}, {"A", "", ""}, {"B", "", ""}, {"C", "A", ""}, {"D", "A", ""}, {"E", "P", ""}}},
      {"an mv code matches whole identifiers only",
       {.id = {"A", "B"}, .male = {"-", "--"}, .female = {"0", "0"}, .mv = {"-"}},
       {},
       {{"--", "", ""}, {"A", "", ""}, {"B", "--", ""}}},
      {"every parent listed: codes in row order",
       {.id = {"Z", "Y", "X", "W"}, .male = {"0", "0", "Z", "X"}, .female = {"0", "0", "Y", "Y"}},
       {},
       {{"Z", "", ""}, {"Y", "", ""}, {"X", "Z", "Y"}, {"W", "X", "Y"}}},
      {"unlisted parents in text order",
       {.id = {"X", "Y"}, .male = {"Q", "0"}, .female = {"0", "P"}},
       {},
       {{"P", "", ""}, {"Q", "", ""}, {"X", "Q", ""}, {"Y", "", "P"}}},
      {"unlisted parent after its progeny's row is sorted in front",
       {.id = {"C", "B"}, .male = {"B", "A"}, .female = {"0", "0"}},
       {{W, kMoved}, {ETYPE_CONTINUATION, "A, B."}},  // A coded 1 sorts behind B, then moves again
       {{"A", "", ""}, {"B", "A", ""}, {"C", "B", ""}}},
      // Exemptions of the warnings.
      {"no both-sexes warning with mgs",
       {.id = {"A", "B", "C"}, .male = {"P", "0", "P"}, .female = {"0", "P", "P"}, .mgs = true},
       {{W, "C has P as both male and female parent."}},
       {{"P", "", ""}, {"A", "P", ""}, {"B", "", "P"}, {"C", "P", "P"}}},
      {"no warnings for a group",
       {.id = {"G", "A", "B"}, .male = {"0", "G", "G"}, .female = {"0", "0", "G"}, .groups = 1},
       {},
       {{"G", "", ""}, {"A", "G", ""}, {"B", "G", "G"}}},
      // Order of the checks.
      {"own parent stops before the duplicate test",
       {.id = {"A", "B", "A"}, .male = {"0", "B", "0"}, .female = {"0", "0", "0"}},
       {{E, "B cannot be its own male parent."}}},
      {"missing id in row 3 although row 5 repeats row 1",
       {.id = {"A", "B", "0", "C", "A"}, .male = {"0", "0", "0", "0", "0"}, .female = {"0", "0", "0", "0", "0"}},
       {{E, "One of the pedigree ids is missing at row 3."}}},
      // Values.
      {"selfing levels 0 and 100 pass; unlisted parents take fgen2",
       {.id = {"A", "B"}, .male = {"P", "0"}, .female = {"0", "0"}, .fgen = std::vector<wp>{0.0, 100.0}},
       {},
       {{"P", "", "", 0.25}, {"A", "P", "", 0.0}, {"B", "", "", 100.0}}},
      {"sex of unlisted parents and of rows",
       {.id = {"A", "B", "C"}, .male = {"M", "F2", "0"}, .female = {"F", "F2", "0"}, .sex = std::vector<i8>{1, 0, 1}},
       {{W, "F2 is both a male and female parent."}, {W, "B has F2 as both male and female parent."}},
       {{"F", "", "", 2.0},
        {"F2", "", "", 1.0},
        {"M", "", "", 1.0},
        {"A", "M", "F", 2.0},
        {"B", "F2", "F2", 1.0},
        {"C", "", "", 2.0}}},
  };
  for (const CheckCase& t : cases) {
    SCOPED_TRACE(t.what);
    ERROR_HANDLER eh;
    TAINVERSE r;
    // The record starts full, so a field the check forgets to clear shows up, in the passing cases
    // as well as the failing ones.
    fill(r);
    run(eh, t.in, r);
    EXPECT_EQ(messages_of(eh), t.messages);
    const bool failed = t.coded.empty();
    EXPECT_EQ(eh.terminate, failed);
    if (failed) {
      expect_initial(r);
      continue;
    }
    const i8 k = static_cast<i8>(t.coded.size());
    // These sizes are asserted, not just expected, because the loop below indexes uid and the
    // pedigree up to k.
    ASSERT_EQ(r.n_individuals, k);
    ASSERT_EQ(r.uid.SAT_SIZE(), k);
    ASSERT_EQ(r.pedigree.rows(), k);
    EXPECT_FALSE(r.inverted);
    EXPECT_EQ(r.has_selfing_levels, t.in.fgen.has_value());
    EXPECT_EQ(r.has_sex, t.in.sex.has_value());
    // Without levels or sex codes no values are stored, and the value column of the expected rows
    // is then not compared.
    EXPECT_EQ(r.values.allocated(), t.in.fgen || t.in.sex);
    std::map<std::string, i8> code_of;
    // The code of an identity is its position in the expected list. Parents are looked up by exact
    // text, so a case must spell them as in the id column, blanks included: "P  " there needs "P
    // " here, or at() throws.
    for (i8 c = 1; c <= k; ++c) code_of[std::string(t.coded[static_cast<std::size_t>(c - 1)].id)] = c;
    auto code = [&](const std::string& name) { return name.empty() ? i8{0} : code_of.at(name); };
    for (i8 c = 1; c <= k; ++c) {
      const CodedRow& row = t.coded[static_cast<std::size_t>(c - 1)];
      SCOPED_TRACE(row.id);
      EXPECT_EQ(r.uid.text(c), row.id);
      EXPECT_EQ(r.pedigree(c, 1), c);
      EXPECT_EQ(r.pedigree(c, 2), code(row.male));
      EXPECT_EQ(r.pedigree(c, 3), code(row.female));
      if (r.values.allocated()) {
        EXPECT_EQ(r.values(c), row.value);
      }
    }
  }
}

// A shuffled random pedigree of 2,000 identities over ten generations, with
// parents that have no row of their own: parents end before their progeny and
// the (identity, male, female) texts read back through uid are the input's.
TEST(Chkped, ShuffledPedigreeCodedInOrderWithItsTriples) {
  // The seed fixes the raw numbers, but the distributions and the shuffle may differ between
  // standard libraries, so the test checks properties of the result and no literal codes.
  std::mt19937 rng(2000);
  std::vector<std::string> names;
  // The index at the end keeps names distinct when the random part repeats, and the random part
  // keeps text order unrelated to birth order.
  for (int i = 0; i < 2000; ++i) names.push_back("ANIMAL" + std::to_string(rng() % 1000000) + "_" + std::to_string(i));
  std::vector<std::tuple<std::string, std::string, std::string>> rows;
  std::set<std::string> unlisted;
  const char* missing[] = {"0", "NA", "nan", ""};
  for (int i = 0; i < 2000; ++i) {
    std::string male = missing[i % 4], female = missing[(i + 1) % 4];
    if (i >= 200) {
      // Males from even, females from odd earlier identities; a tenth of the
      // parents come from the first 100, which get no row.
      std::uniform_int_distribution<int> earlier(0, i / 2 - 1);
      // A parent is always earlier than its progeny: at i = 200 the draw is 0 to 99, giving males
      // 0 to 198 and females 1 to 199. So there are no loops, and no identity serves on both
      // sides. About one in six keeps its missing form.
      if (rng() % 6 != 0) male = names[static_cast<std::size_t>(2 * earlier(rng))];
      if (rng() % 6 != 0) female = names[static_cast<std::size_t>(2 * earlier(rng) + 1)];
    }
    if (i < 100) {
      continue;
    }
    rows.emplace_back(names[static_cast<std::size_t>(i)], male, female);
  }
  for (const auto& [id, male, female] : rows) {
    for (const std::string& p : {male, female}) {
      const auto it = std::find(names.begin(), names.begin() + 100, p);
      // A set, since a parent without a row is added once however many progeny name it. Missing
      // forms cannot match, as every name begins with ANIMAL.
      if (it != names.begin() + 100) unlisted.insert(p);
    }
  }
  std::shuffle(rows.begin(), rows.end(), rng);
  Input in;
  for (const auto& [id, male, female] : rows) {
    in.id.push_back(id);
    in.male.push_back(male);
    in.female.push_back(female);
  }
  ERROR_HANDLER eh;
  TAINVERSE r;
  run(eh, in, r);
  ASSERT_FALSE(eh.terminate);
  ASSERT_GE(eh.n_messages, 1);
  // The notice of moved parents must come first: even males and odd females leave no cause for a
  // warning about both sexes before it.
  EXPECT_EQ(eh.message(1).message, kMoved);
  const i8 k = r.n_individuals;
  ASSERT_EQ(k, static_cast<i8>(rows.size() + unlisted.size()));
  ASSERT_GT(unlisted.size(), 20u);
  std::vector<std::tuple<std::string, std::string, std::string>> read_back;
  auto text = [&](i8 code) { return code == 0 ? std::string("-") : std::string(r.uid.text(code)); };
  for (i8 c = 1; c <= k; ++c) {
    ASSERT_EQ(r.pedigree(c, 1), c);
    // Code 0 for a missing parent passes as well; row 1 can therefore have no parents at all.
    ASSERT_LT(r.pedigree(c, 2), c);
    ASSERT_LT(r.pedigree(c, 3), c);
    // Parents added by the check have no input row to compare with, so they must be without
    // parents and stay out of read_back.
    if (unlisted.count(text(c))) {
      EXPECT_EQ(r.pedigree(c, 2) + r.pedigree(c, 3), 0);
      continue;
    }
    read_back.emplace_back(text(c), text(r.pedigree(c, 2)), text(r.pedigree(c, 3)));
  }
  std::vector<std::tuple<std::string, std::string, std::string>> expected;
  const STRING_ARRAY no_mv;
  for (const auto& [id, male, female] : rows)
    expected.emplace_back(id, IS_MISSING_ID(male, no_mv) ? "-" : male, IS_MISSING_ID(female, no_mv) ? "-" : female);
  // The record is ordered by descent and the input was shuffled, so both sides are sorted and
  // compared as collections.
  std::sort(read_back.begin(), read_back.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(read_back, expected);
}

// Columns shorter than the row count given are refused, not read past.
TEST(Chkped, ColumnsShorterThanTheRowCountAreAnInternalError) {
  // The female and fgen columns hold one element against two identifiers.
  const Input in{.id = {"A", "B"}, .male = {"0", "A"}, .female = {"0"}, .fgen = std::vector<wp>{0.0}};
  const Lists lists(in);
  // With 2 rows fgen is left out, so the female column alone is too short; with 3 rows every
  // column passed is.
  for (const i8 n : {2, 3}) {
    ERROR_HANDLER eh;
    TAINVERSE r;
    CHKPED(eh, lists.id, lists.male, lists.female, n == 2 ? nullptr : &lists.fgen, nullptr, n, lists.mv, 0.0, false, 0,
           r);
    ASSERT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
    expect_initial(r);
  }
}

// Every allocation that fails is recorded with its count and ends the check.
TEST(Chkped, AllocationFailuresAreRecorded) {
  // A valid pedigree chosen to do much work: A and F have no row, B follows its progeny C and must
  // be moved, and sex codes make values necessary. A failure can thus only come from an
  // allocation.
  const Input in{
      .id = {"C", "B", "Z"}, .male = {"B", "A", "0"}, .female = {"0", "F", "F"}, .sex = std::vector<i8>{0, 0, 0}};
  const Lists lists(in);
  const int failures = for_each_allocation_failure(
      [] { return TAINVERSE{}; }, [&](ERROR_HANDLER& eh, TAINVERSE& r) { lists.check(eh, r); },
      [](const ERROR_HANDLER& eh, const TAINVERSE&) {
        // The last message is read, since warnings may have been recorded before the allocation
        // failed.
        const ERROR_MESSAGE& m = eh.message(eh.n_messages);
        EXPECT_EQ(m.ecode, ehc_alloc_fail);
        EXPECT_GE(m.iv, 0);
        EXPECT_EQ(m.message.rfind("Memory allocation failure", 0), 0u) << m.message;
      });
  // A lower bound, so that the test cannot pass by meeting hardly any allocations, while leaving
  // room for their number to change.
  EXPECT_GE(failures, 10);
}

}  // namespace
}  // namespace miv
