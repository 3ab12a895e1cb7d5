// The pedigree JSON of the pedigree-inverse object: every message of the
// reader, single-valued keys as scalars or one-element arrays, identifiers
// of any JSON kind, and the inverse it hands on.
#include "relmat/pedigree/pedigree_inverse_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../dense_relationship.hpp"
#include "../pedigree_lists.hpp"

namespace miv {
namespace {

using namespace testing_pedigree;
using namespace dense_relationship;

// The six-identity pedigree (parents a and b without rows) with extra members.
std::string six(const std::string& extra = "") {
  // The raw string stops before the closing brace, so the extra members can be joined on and the
  // brace added last. With extra "\"mgs\": 1" the text ends in , "mgs": 1}. Repeating a key that
  // is already there, as one case does with id, gives the reader a duplicate key.
  return R"({"id": ["e", "f", "c", "d"], "male": ["d", "0", "a", "a"], "female": ["c", "b", "b", "c"])" +
         (extra.empty() ? std::string() : ", " + extra) + "}";
}

// One run of the reader with its own handler and record, so no case sees messages or results from
// another. The read happens in the constructor; the tests then only inspect what it left behind.
struct Reading {
  ERROR_HANDLER eh;
  TAINVERSE record;
  // Without convert the matrix stays a linked list; with it the cells come back in coordinate
  // form.
  explicit Reading(const std::string& text, bool convert = false) { CALL_AINVERSE_WITH_JSON(eh, text, record, convert); }
  // Returns the text of the earliest message of type 4, or an empty string if there is none. Lines
  // of type 9999, which carry on the message before them, are skipped.
  std::string first_error() const {
    for (i8 m = 1; m <= eh.n_messages; ++m)
      if (eh.message(m).etype == 4) return eh.message(m).message;
    return "";
  }
};

TEST(AinverseJson, EveryMessageOfTheReader) {
  // An empty continuation means the second message is not checked, not that there must be none.
  struct Case {
    std::string json, message, continuation;
  };
  // The lists agree in length and every key is present, so the single individual is the only
  // fault.
  const std::string short_id = R"({"id": ["x"], "male": ["0"], "female": ["0"]})";
  // Apart from the last three, each text is meant to hold one fault, because only the first error
  // is compared. The range cases also fix the number format of the continuation: sex codes print
  // as whole numbers, [0,2], and selfing levels with three decimals, [0.000,100.500].
  const std::vector<Case> cases = {
      {six(R"("psort": [true, false])"), "There should be just one sort pedigree indicator."},
      {six(R"("fgen2": [0.1, 0.2])"), "There should be just one selfing value for parents."},
      {six(R"("fgen2": -0.1)"), "The selfing value for parents must not be negative."},
      {six(R"("groups": [2, 3])"), "There should be just one number of groups."},
      {six(R"("groups": -1)"), "The number of groups must not be negative."},
      {six(R"("groupoffset": [1, 2])"), "There should be just one group offset value."},
      {six(R"("groupoffset": -0.5)"), "The groups offset must be -1 or >= 0."},
      {six(R"("selfing": [0.1, 0.2])"), "There should be just one selfing value."},
      {six(R"("inbreed": [0.1, 0.2])"), "There should be just one inbreeding value for parents."},
      {six(R"("mgs": [1, 0])"), "There should be just one msg indicator."},
      {short_id, "Too few individuals in the pedigree."},
      {"{}", "Individuals not found in JSON object."},
      {R"({"id": ["x", "y"], "female": ["0", "0"]})", "Male parents not found in JSON object."},
      {R"({"id": ["x", "y"], "male": ["0"], "female": ["0", "0"]})",
       "Number of male parents does not match the number of individuals."},
      {R"({"id": ["x", "y"], "male": ["0", "0"]})", "Female parents not found in JSON object."},
      {R"({"id": ["x", "y"], "male": ["0", "0"], "female": ["0", "0", "0"]})",
       "Number of female parents does not match the number of individuals."},
      {six(R"("fgen": [1, 2])"), "Number of selfing values does not match the number of individuals."},
      {six(R"("sex": [0, 1, 0])"), "Number of sex values does not match the number of individuals."},
      {six(R"("sex": [0, 2, 1, 0])"), "Was expecting the values supplied for sex to be in the range (0, 1).",
       "Actual range was [0,2]."},
      // A fraction is no sex code (it once rounded to female unnoticed).
      {six(R"("sex": [0, 0.5, 1, 0])"), "Gender value 0.5 for f must be 0 or 1."},
      {six(R"("fgen": [0, 100.5, 3, 1])"), "Was expecting the values supplied for fgen to be in the range (0, 100).",
       "Actual range was [0.000,100.500]."},
      {six(R"("fgen": [-2.25, 1, 3, 1])"), "Was expecting the values supplied for fgen to be in the range (0, 100).",
       "Actual range was [-2.250,3.000]."},
      {six(R"("id": ["p", "q"])"), "multiple values have been supplied for id when only one was expected"},
      // Several faults: the first in document order; presence after the walk.
      {R"({"groupoffset": -3, "groups": -1})", "The groups offset must be -1 or >= 0."},
      {R"({"groups": -1, "groupoffset": -3})", "The number of groups must not be negative."},
      {R"({"male": ["0", "0"], "mgs": [1, 1]})", "There should be just one msg indicator."},
  };
  for (const Case& t : cases) {
    Reading r(t.json);
    EXPECT_TRUE(r.eh.terminate) << t.json;
    EXPECT_EQ(r.first_error(), t.message) << t.json;
    if (!t.continuation.empty()) {
      ASSERT_GE(r.eh.n_messages, 2) << t.json;
      EXPECT_EQ(r.eh.message(2).message, t.continuation) << t.json;
      EXPECT_EQ(r.eh.message(2).etype, 9999) << t.json;
    }
    // A failed read must leave the record looking unused: not inverted and with no individuals
    // counted.
    EXPECT_FALSE(r.record.inverted) << t.json;
    EXPECT_EQ(r.record.n_individuals, 0) << t.json;
  }
}

TEST(AinverseJson, AcceptedValues) {
  // Values at the edge of what is refused above: -1 is a valid groupoffset although -0.5 is not,
  // and fgen may be exactly 0 or 100. Unknown keys are passed over, and ID in capitals does not
  // count as a second id.
  for (const std::string extra : {R"("groupoffset": -1)", R"("groups": [0])", R"("mgs": [0])",
                                  R"("fgen": [0, 100, 3, 1])", R"("sex": [1, 0, 1, 0])", R"("unknown": [1, 2, 3])",
                                  R"("options": {"debug": 16})", R"("ID": 3)", R"("psort": [false])"}) {
    Reading r(six(extra));
    EXPECT_FALSE(r.eh.terminate) << extra << ": " << r.first_error();
    EXPECT_TRUE(r.record.inverted) << extra;
  }
}

// Single-valued keys given as one-element arrays reach the computation:
// groups [2] and mgs [1] change the pedigree's treatment as 2 and 1 do.
TEST(AinverseJson, OneElementArraysReadAsTheirValue) {
  // The text ends after a comma, so each use must add one more member and the closing brace.
  const std::string grouped =
      R"({"id": ["G1", "G2", "x", "y"], "male": ["0", "0", "G1", "x"], "female": ["0", "0", "G2", "G2"], )";
  // Each pair holds the same option first as an array and then as a scalar.
  for (const auto& [as_array, as_scalar] : std::vector<std::pair<std::string, std::string>>{
           {grouped + R"("groups": [2]})", grouped + R"("groups": 2})"},
           {six(R"("mgs": [1])"), six(R"("mgs": 1)")},
           {six(R"("selfing": [0.5])"), six(R"("selfing": 0.5)")},
           {six(R"("psort": [true])"), six(R"("psort": true)")}}) {
    Reading a(as_array), s(as_scalar), plain(six());
    ASSERT_FALSE(a.eh.terminate) << as_array << ": " << a.first_error();
    ASSERT_FALSE(s.eh.terminate) << as_scalar;
    // For psort both sides are expected to be not inverted, so this pair shows only that the two
    // forms agree; the checks after the loop show that the option has an effect.
    EXPECT_EQ(a.record.inverted, s.record.inverted) << as_array;
    // Exact equality is right here, since both forms should lead to the same arithmetic on the
    // same numbers.
    EXPECT_EQ(a.record.logdet, s.record.logdet) << as_array;
    EXPECT_EQ(elements(a.record.SMTX, a.record.n_individuals), elements(s.record.SMTX, s.record.n_individuals))
        << as_array;
  }
  // And the options do change the result.
  Reading groups(grouped + R"("groups": [2]})"), none(grouped + R"("groups": 0})");
  // With two groups, G1 and G2 count as groups and the first inbreeding value is -1; with none, G1
  // is an ordinary founder with 0.
  ASSERT_TRUE(groups.record.inverted && none.record.inverted);
  EXPECT_EQ(groups.record.inbreeding(1), -1.0);
  EXPECT_EQ(none.record.inbreeding(1), 0.0);
  Reading mgs(six(R"("mgs": [1])")), plain(six());
  ASSERT_TRUE(mgs.record.inverted && plain.record.inverted);
  EXPECT_NE(mgs.record.logdet, plain.record.logdet);
  // Sorting alone is a successful read that computes no inverse.
  Reading sorted(six(R"("psort": [true])"));
  EXPECT_FALSE(sorted.record.inverted);
}

TEST(AinverseJson, IdentifiersOfAnyKindAreTheirText) {
  // Numbers and strings are mixed on purpose: 7 and "7" must name the same individual, and a
  // numeric 0 must mean an unknown parent just as "0" does.
  Reading numbers(R"({"id": [7, "8", 9], "male": [0, 7, "7"], "female": ["0", "0", 8]})");
  ASSERT_FALSE(numbers.eh.terminate) << numbers.first_error();
  EXPECT_EQ(texts_of(numbers.record.uid), (std::vector<std::string>{"7", "8", "9"}));
  // Columns 2 and 3 hold the parents as row numbers. Individual 9 is row 3, with male "7" in row 1
  // and female 8 in row 2.
  EXPECT_EQ(numbers.record.pedigree(3, 2), 1);
  EXPECT_EQ(numbers.record.pedigree(3, 3), 2);
  EXPECT_EQ(numbers.record.pedigree(2, 2), 1);
}

TEST(AinverseJson, InverseInCoordinateFormWhenAsked) {
  Reading linked(six()), converted(six(), true);
  ASSERT_FALSE(converted.eh.terminate) << converted.first_error();
  EXPECT_EQ(linked.record.SMTX.STORAGE_KIND, sm_linked_list);
  ASSERT_EQ(converted.record.SMTX.STORAGE_KIND, sm_sparse);
  // One triangle is stored: 6 diagonal cells plus 8 pairs, a-b, a-c, b-c, a-d, c-d, c-e, d-e and
  // b-f. Each pair is a parent with its offspring or two parents of the same offspring.
  EXPECT_EQ(converted.record.SMTX.LX, 14);
  wp logdet = 0.0;
  std::vector<ID> ped;
  // The parents are taken from the record itself, so the dense inverse is built in the same sorted
  // numbering as the sparse one. The loop runs to 6 because a and b gain rows of their own.
  for (i8 c = 1; c <= 6; ++c) ped.push_back({converted.record.pedigree(c, 2), converted.record.pedigree(c, 3)});
  expect_same(sparse_elements(converted.record.SMTX), dense_inverse(tabular(ped), 6, logdet), 1e-12, "converted");
  // This is the log determinant of the relationship matrix, not of its inverse. Founders add 0, c
  // and d add ln 0.5 each, e adds ln 0.4375 because its parent d has inbreeding 0.25, and f, with
  // one known parent, adds ln 0.75: together -2.50066.
  EXPECT_NEAR(converted.record.logdet, -2.5006550068, 1e-10);
  // Sorting only: an empty matrix takes the new kind.
  Reading sorted(six(R"("psort": true)"), true);
  EXPECT_EQ(sorted.record.SMTX.STORAGE_KIND, sm_sparse);
  EXPECT_EQ(sorted.record.SMTX.LX, 0);
}

TEST(AinverseJson, LibraryErrorsAreReported) {
  // Three ways to fail inside the library: text that breaks off, a string where a number is
  // wanted, and an array with no first element.
  for (const std::string text : {std::string(R"({"id": [1, 2)"), six(R"("groups": "two")"), six(R"("groups": [])")}) {
    Reading r(text);
    ASSERT_TRUE(r.eh.terminate) << text;
    i8 m = 1;
    while (m <= r.eh.n_messages && r.eh.message(m).message != "the following error was thrown by the JSON library") ++m;
    // Strictly less, because the library's own text must follow the heading as message m + 1.
    ASSERT_LT(m, r.eh.n_messages) << text;
    EXPECT_EQ(r.eh.message(m + 1).etype, 9999) << text;
    EXPECT_FALSE(r.eh.message(m + 1).message.empty()) << text;
    EXPECT_FALSE(r.record.inverted) << text;
  }
  // The library's own line for a broken text.
  JSON_CORE json;
  // The same broken text is parsed directly, so the expected wording comes from the library and is
  // not fixed here.
  json.parse(R"({"id": [1, 2)");
  Reading broken(R"({"id": [1, 2)");
  ASSERT_EQ(broken.eh.n_messages, 2);
  EXPECT_EQ(broken.eh.message(2).message, json.error_message());
}

}  // namespace
}  // namespace miv
