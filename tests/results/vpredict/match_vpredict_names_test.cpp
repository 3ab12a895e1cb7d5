/*
 * Checks how MATCH_VPREDICT_NAMES replaces component and vector names in an instruction line by
 * their entry numbers. The helper match builds the two label lists, pads the line and makes the
 * call, leaving the rewritten line, the raised copy, the skip flag and the messages in a Matched.
 * A table of lines covers ranges, subscripts and failures; a second test covers fields that must
 * widen and names with a semicolon.
 */
#include "results/vpredict/match_vpredict_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "results/vpredict/vpredict_state.hpp"

namespace miv {
namespace {

fixed_text_vector labels_of(const std::vector<std::string>& names) {
  ERROR_HANDLER eh;
  fixed_text_vector l(VPREDICT_LABEL_LENGTH);
  REALLOCATE_CHARACTER_FIXED_1D_OUT(eh, l, static_cast<i8>(names.size()));
  // The label vector counts from 1, so names[0] becomes entry 1, the number expected in the
  // rewritten lines.
  for (std::size_t i = 0; i < names.size(); ++i)
    l(static_cast<i8>(i) + 1) = fixed_length(names[i], VPREDICT_LABEL_LENGTH);
  return l;
}

struct Case {
  std::string line;
  std::string rewritten;  // without trailing blanks
  // When this is 1 the rewritten text is not compared, which is why those cases leave it empty.
  i8 skip;
  std::vector<std::string> messages;
};

struct Matched {
  std::string line, copy;
  // Starts at a value no case expects, so a call that fails to set it is noticed.
  i8 skip = -1;
  ERROR_HANDLER eh;
};

void match(Matched& m, const std::string& text, const std::vector<std::string>& components,
           const std::vector<std::string>& kvectors) {
  // The line is rewritten within its own length; the blanks give room for replacements longer than
  // the name, such as 2:4.
  m.line = text + std::string(75, ' ');
  const fixed_text_vector labels = labels_of(components), klabels = labels_of(kvectors);
  // The count of vectors comes before the count of components, although the component labels come
  // first. Both are i8, so swapping them would still compile.
  MATCH_VPREDICT_NAMES(m.eh, m.line, m.copy, labels, static_cast<i8>(kvectors.size()),
                       static_cast<i8>(components.size()), klabels, m.skip, static_cast<i8>(m.line.size()));
}

const std::string kFail = "failed to locate model term which matches: ";
const std::string kHint = "use the names as given here; some may be truncated";

TEST(MatchVpredictNames, NamesOfComponentsAndVectors) {
  const std::vector<std::string> components = {"Residual", "animal", "animal!trait", "animal!id", "site"};
  const std::vector<std::string> kvectors = {"kA", "kB", "kC"};
  // An exact name wins over longer ones: animal gives 2, while anim matches entries 2 to 4 and
  // gives 2:4, or just 2 on an X line. A subscript counts from the matched entry, so animal[2:3]
  // gives 2+2-1 = 3 to 2+3-1 = 4, and animal[9] would be entry 10 of 5 and fails. An M line looks
  // names up among the vectors, so kB is found there but not on an F line.
  const std::vector<Case> cases = {
      {"F lab animal + site", "F lab 2      + 5", 0, {}},
      {"F lab anim + site", "F lab 2:4        + 5", 0, {}},
      {"F lab animal:site", "F lab 2     :5", 0, {}},
      {"F lab animal!trait[2] + 1", "F lab 4  + 1", 0, {}},
      {"F lab animal[2:3] + 1", "F lab 3:4  + 1", 0, {}},
      {"F lab animal[ 2 ]", "F lab 3", 0, {}},
      {"F lab animal[3:2]", "F lab 4", 0, {}},
      {"F lab animal[9]", "", 1, {kFail + "animal", kHint}},
      {"F lab Residual[0]", "", 1, {kFail + "Residual", kHint}},
      {"F lab animal[]", "", 1, {kFail + "animal", kHint}},
      {"F lab animal[x]", "", 1, {kFail + "animal", kHint}},
      {"X lab anim*site", "X lab 2   *5", 0, {}},
      {"F lab anim*site", "F lab 2:4       *5", 0, {}},
      {"F lab 2/5", "H lab 2 5", 0, {}},
      {"F lab animal/site", "F lab 2      5", 0, {}},
      {"f lab animal", "F lab 2", 0, {}},
      {"F lab Animal", "", 1, {kFail + "Animal", kHint}},
      {"F lab @x", "", 1, {kFail + "@x", kHint}},
      {"F lab animal!trait + 1", "F lab 3  + 1", 0, {}},
      {"F lab animal!trait+1", "F lab 3 +1", 0, {}},
      {"F lab 1 + 2, 3", "F lab 1 + 2  3", 0, {}},
      {"M lab kB 1:3", "M lab 2  1:3", 0, {}},
      {"M lab k 1:3", "M lab 1:3       1:3", 0, {}},
      {"M lab kA : kC 1:3", "M lab 1:3        1:3", 0, {}},
      {"M lab kA : kZ 1:3", "M lab 1:3        1:3", 0, {"failed to locate Kvector term which matches kZ"}},
      {"M lab kA :", "M lab 1  :", 0, {}},
      {"M lab kQ 1:3", "", 1, {kFail + "kQ", kHint}},
      {"F lab kB", "", 1, {kFail + "kB", kHint}},
      // Copies and brace groups keep their syntax.
      {"C lab 5=animal", "C lab 5=2", 0, {}},
      {"F lab {animal site}*2", "F lab {2      5   }*2", 0, {}},
  };
  // A field of 11 or more columns is closed up to start two columns after
  // the written text (the blank before "+" then stays).
  for (const Case& c : cases) {
    Matched m;
    match(m, c.line, components, kvectors);
    EXPECT_EQ(m.skip, c.skip) << c.line;
    if (c.skip == 0) {
      EXPECT_EQ(trim(m.line), c.rewritten) << c.line;
    }
    EXPECT_EQ(m.line.size(), c.line.size() + 75) << c.line;
    // The count must hold before messages are read by number below. A message does not imply a
    // skipped line: the unknown kZ is reported as an error, yet skip stays 0.
    ASSERT_EQ(m.eh.n_messages, static_cast<i8>(c.messages.size())) << c.line;
    for (std::size_t k = 0; k < c.messages.size(); ++k) {
      EXPECT_EQ(m.eh.message(static_cast<i8>(k) + 1).message, c.messages[k]) << c.line;
      EXPECT_EQ(m.eh.message(static_cast<i8>(k) + 1).etype, k == 0 ? ETYPE_ERROR : ETYPE_CONTINUATION);
    }
    EXPECT_FALSE(m.eh.terminate) << c.line;
    // The copy is the line with its letter raised, nothing else changed.
    std::string raised = c.line;
    // Lower and upper case letters lie 32 apart in ASCII, so f becomes F.
    if (raised[0] >= 'a') raised[0] = static_cast<char>(raised[0] - 32);
    EXPECT_EQ(trim(m.copy), raised) << c.line;
  }
}

TEST(MatchVpredictNames, WideningAndSemicolons) {
  // A one-letter name selecting entry 12 gets a field of two.
  std::vector<std::string> twelve;
  for (int i = 1; i <= 11; ++i) twelve.push_back("v" + std::to_string(i));
  twelve.push_back("z");
  Matched m;
  match(m, "F lab z + 1", twelve, {});
  EXPECT_EQ(trim(m.line), "F lab 12 + 1");

  // P;S: a label holding P and, after its ";", S.
  Matched s;
  // Entry 1 holds ab but not cd after its semicolon, so entry 2 is selected; the text before ab
  // and the 1 after cd do not prevent the match.
  match(s, "F lab ab;cd + 1", {"ab;xx", "zz ab;cd1", "q"}, {});
  EXPECT_EQ(s.skip, 0);
  EXPECT_EQ(trim(s.line), "F lab 2     + 1");

  // A label of 48 characters without a blank is found by the substring rule.
  Matched l;
  match(l, "F lab yyy", {std::string(48, 'y'), "yyy"}, {});
  EXPECT_EQ(trim(l.line), "F lab 2");
}

}  // namespace
}  // namespace miv
