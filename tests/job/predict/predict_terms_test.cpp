/*
 * Checks the two steps that turn a JSON term list into term numbers. FLATTEN_INTERACTION copies a
 * list and replaces each interaction by its members, and GET_TERM_IDS_FROM_FORMULA_JPTR looks each
 * remaining item up in a list of names. The first two tests use the lookup alone, for good lists
 * and for unknown names; the last one chains both steps and checks that the job itself is not
 * changed.
 */
#include "job/predict/predict_terms.hpp"

#include <gtest/gtest.h>

#include "../job_test_support.hpp"

namespace miv {
namespace {

using job_test::DOC;
using job_test::messages;
using job_test::model_settings;
using IDS = std::vector<i8>;

// Term numbers are positions in this list, counted from 1. An interaction is found under its
// members joined by a colon, so A with B is 4. The blanks after D do not count in the comparison:
// "D" gives 7.
const std::vector<std::string> NAMES{"A", "B", "C", "A:B", "A:B:C", "spl(x)", "D   "};

TEST(PredictTerms, TermNumbersOfTermLists) {
  const COMMUNICATION ct = model_settings();
  struct CASE {
    const char* node;
    IDS ids;
  } cases[] = {
      {R"(["B","A",{"interaction":["A","B"]},"D"])", {2, 1, 4, 7}},
      {R"({"terms":["B","A",{"interaction":["A","B"]},"D"]})", {2, 1, 4, 7}},
      {R"({"terms":["C","C"]})", {3, 3}},
      {R"([{"term_name":"C","values":[1,2]}])", {3}},
      {R"({"values":[1,2]})", {}},  // no terms: empty and silent
      {R"("A")", {}},
      {R"([])", {}},
  };
  for (const CASE& c : cases) {
    DOC d(c.node);
    ERROR_HANDLER eh;
    // The old entry shows that the reader empties the list even when the node names no terms.
    IDS ids{99};
    GET_TERM_IDS_FROM_FORMULA_JPTR(eh, ct, d.json, d.top(), ids, static_cast<i8>(NAMES.size()), NAMES,
                                   "in predict classify statement");
    EXPECT_EQ(ids, c.ids) << c.node;
    EXPECT_EQ(eh.n_messages, 0) << c.node;
  }
}

TEST(PredictTerms, FirstUnknownNameIsTheError) {
  const COMMUNICATION ct = model_settings();
  struct CASE {
    // A context of blanks gives the same text as none at all.
    std::optional<std::string_view> context;
    std::string text;
  } cases[] = {
      {"in predict average statement", "invalid term supplied in predict average statement, X is unknown"},
      {std::nullopt, "invalid term supplied, X is unknown"},
      {"   ", "invalid term supplied, X is unknown"},
  };
  for (const CASE& c : cases) {
    DOC d(R"(["A","X","Y","B"])");
    ERROR_HANDLER eh;
    IDS ids;
    GET_TERM_IDS_FROM_FORMULA_JPTR(eh, ct, d.json, d.top(), ids, static_cast<i8>(NAMES.size()), NAMES, c.context);
    EXPECT_TRUE(eh.terminate);
    EXPECT_EQ(messages(eh), std::vector<std::string>{c.text});
    EXPECT_EQ(eh.message(1).ecode, ehc_invalid_syntax);
    // The list has its full length of four before the lookup starts; A is stored, X stops the
    // search, and the rest stays 0. Y is therefore not reported.
    EXPECT_EQ(ids, (IDS{1, 0, 0, 0}));
  }
  // Only the first `count` names are searched.
  DOC d(R"(["C"])");
  ERROR_HANDLER eh;
  IDS ids;
  GET_TERM_IDS_FROM_FORMULA_JPTR(eh, ct, d.json, d.top(), ids, 2, NAMES);
  EXPECT_EQ(messages(eh), std::vector<std::string>{"invalid term supplied, C is unknown"});
}

TEST(PredictTerms, FlatteningOneLevelOfInteractions) {
  const COMMUNICATION ct = model_settings();
  DOC d(R"({"classify":["A",{"interaction":["A","B"]},"C",{"interaction":[{"interaction":["A","B"]},"C"]}]})");
  // Kept to compare with the job after one of the copies has been altered.
  const std::string before = d.text();
  ERROR_HANDLER eh;
  JSON_OWNED flat;
  FLATTEN_INTERACTION(eh, d.json, d.at("classify"), flat, "classify");
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(d.json.name(flat.get()), "classify");
  // Only the outer level is opened: A stays, {A, B} becomes A and B, C stays, and the last
  // interaction leaves its inner interaction and C, six items in all.
  EXPECT_EQ(d.text(flat.get()), R"(["A","A","B","C",{"interaction":["A","B"]},"C"])");
  IDS ids;
  GET_TERM_IDS_FROM_FORMULA_JPTR(eh, ct, d.json, flat.get(), ids, static_cast<i8>(NAMES.size()), NAMES);
  EXPECT_EQ(ids, (IDS{1, 1, 2, 3, 4, 3}));  // the inner interaction by its whole name
  // The copies are independent of the job.
  d.json.set_string(d.json.child_at(flat.get(), 1), "Z");
  EXPECT_EQ(d.text(), before);

  // An interaction that cannot be read keeps the copies made.
  DOC bad(R"(["A",{"interaction":"B"},"C"])");
  ERROR_HANDLER eh2;
  JSON_OWNED part;
  FLATTEN_INTERACTION(eh2, bad.json, bad.top(), part, "classify");
  EXPECT_TRUE(eh2.terminate);
  ASSERT_EQ(eh2.n_messages, 1);
  // Tests that the message starts with these words and leaves its remainder open.
  EXPECT_EQ(eh2.message(1).message.rfind("missing key ", 0), 0U) << eh2.message(1).message;
  // A was copied before the failure, and C after it was not reached.
  EXPECT_EQ(bad.text(part.get()), R"(["A"])");
}

}  // namespace
}  // namespace miv
