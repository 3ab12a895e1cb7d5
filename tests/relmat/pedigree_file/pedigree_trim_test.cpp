// Trimming a pedigree to the identities with data records: the trim options,
// the fields of trim-file lines, golden trimmed files and the failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relmat/pedigree_file/pedigree_trim.hpp"
#include "../pedigree_sort_fixture.hpp"

namespace miv {
namespace {

using pedigree_testing::PedigreeSortRun;

// Grandparents S1, D1 of X, Y, Z through P1; S2, D2 of X, Y through P2; U a
// progeny of S2 without a record.  Records: X and Z.
constexpr const char* PEDIGREE = "S1 0 0\nD1 0 0\nS2 0 0\nD2 0 0\nP1 S1 D1\nP2 S2 D2\nX P1 P2\nY P1 P2\nZ P1 0\nU S2 0\n";

constexpr const char* ALL = "the trimmed pedigree includes individuals with a data record, their parents and known ancestors";
constexpr const char* KEEP_NOTE =
    "use  !KEEP g  to set the number (2+) of generations (inclusive), Set g>2 if fitting maternal effects, more if "
    "inbreeding is present";

// Text and csv lines are split by different rules. In text, blanks, tabs and commas all separate,
// and a run of blanks counts as one separator; in csv only commas do. Blanks inside a quoted or
// csv field become underscores, so the identity stays one word: "a b , X y" has the csv fields a_b
// and X_y.
TEST(PedigreeTrim, IdentityFieldOfATrimLine) {
  struct CASE {
    std::string line;
    i8 field;
    bool csv;
    bool found;
    std::string identity;
  };
  // The last rows bracket how far a field is looked for across blanks: X is found after 20 of them
  // but not after 25. An empty field between two commas counts as found with an empty identity,
  // which differs from a line that ends before the field.
  const std::vector<CASE> cases = {
      {"X", 1, false, true, "X"},
      {"   X  rest", 1, false, true, "X"},
      {"a   X  rest", 2, false, true, "X"},
      {"a,X", 2, false, true, "X"},
      {"a\tX", 2, false, true, "X"},
      {"a ,X", 2, false, true, ""},  // a comma after blanks is a separator of its own
      {"a ,X", 3, false, true, "X"},
      {"a,,X", 3, false, true, "X"},
      {"a b,X", 2, false, true, "b"},
      {"a b,X", 2, true, true, "X"},
      {"a b , X y", 1, true, true, "a_b"},
      {"a b , X y", 2, true, true, "X_y"},
      {"1,,X", 2, true, true, ""},
      {"\"Big Red\" 3", 1, false, true, "Big_Red"},
      {"7,\"Big Red\"", 2, true, true, "Big_Red"},
      {"X", 2, false, false, ""},
      {"a,X", 3, true, false, ""},
      {"a" + std::string(25, ' ') + "X", 2, false, false, ""},
      {"a" + std::string(20, ' ') + "X", 2, false, true, "X"},
  };
  for (const CASE& c : cases) {
    // The start value makes a call that returns true without setting the identity fail the
    // comparison below, also where the expected identity is empty.
    std::string identity = "unchanged";
    EXPECT_EQ(TRIM_FILE_IDENTITY(c.line, c.field, c.csv, identity), c.found) << c.line << " field " << c.field;
    if (c.found) EXPECT_EQ(identity, c.identity) << c.line << " field " << c.field;
  }
}

// Rows of identities with a record end in !RETAIN, rows kept just as ancestors in !REMOVE. Y and U
// have no record and no recorded progeny, so they drop out of each trimmed file.
TEST(PedigreeTrim, GoldenTrimmedFiles) {
  struct CASE {
    const char* what;
    std::string trim_json;  // the pedigree node
    std::string trim_file;  // trim.txt
    std::string sorted_file;
    std::vector<std::string> sorted;
    std::vector<std::string> notes;  // notes, continuations and notices in order
  };
  const std::string found = "2 identities have data records; 2 records checked";
  // With records for X and Z, pruning first drops S1, D1, S2 and D2, each with a single kept
  // offspring; U does not count for S2. P2 is then a base animal with X alone and goes as well,
  // which makes 5. P1 stays because it has both X and Z, now as "P1 0 0". With keep 1 the
  // grandparents are never taken in, so P2 is the one ancestor pruned. A record for S1 protects it
  // and lowers the 5 to 4.
  const std::vector<CASE> cases = {
      {"no trim object", "{}", "", "ped.txt.SRT",
       {"D1 0 0", "S1 0 0", "D2 0 0", "S2 0 0", "P2 S2 D2", "P1 S1 D1", "X P1 P2", "Y P1 P2", "Z P1 0", "U S2 0"},
       {}},
      {"keep absent", R"({"trim": {"name": "@trim.txt"}})", "X\nZ\n", "ped.txt.TRM",
       {"P1 0 0  !REMOVE", "X P1 0  !RETAIN", "Z P1 0  !RETAIN"},
       {found, ALL,
        "but not 5 base ancestors with only one offspring"}},
      {"noprune", R"({"trim": {"name": "@trim.txt", "noprune": true}})", "X\nZ\n", "ped.txt.TRM",
       {"D1 0 0  !REMOVE", "S1 0 0  !REMOVE", "D2 0 0  !REMOVE", "S2 0 0  !REMOVE", "P2 S2 D2  !REMOVE",
        "P1 S1 D1  !REMOVE", "X P1 P2  !RETAIN", "Z P1 0  !RETAIN"},
       {found, ALL}},
      {"keep 0", R"({"trim": {"name": "@trim.txt", "keep": 0}})", "X\nZ\n", "ped.txt.TRM",
       {"X 0 0  !RETAIN", "Z 0 0  !RETAIN"},
       {found, std::string(ALL) + " back 0 generations"}},
      {"keep 1", R"({"trim": {"name": "@trim.txt", "keep": 1}})", "X\nZ\n", "ped.txt.TRM",
       {"P1 0 0  !REMOVE", "X P1 0  !RETAIN", "Z P1 0  !RETAIN"},
       {found, std::string(ALL) + " back 1 generations",
        "but not 1 base ancestors with only one offspring", KEEP_NOTE}},
      {"keep above 30 keeps all", R"({"trim": {"name": "@trim.txt", "keep": 31, "noprune": true}})", "X\nZ\n",
       "ped.txt.TRM",
       {"D1 0 0  !REMOVE", "S1 0 0  !REMOVE", "D2 0 0  !REMOVE", "S2 0 0  !REMOVE", "P2 S2 D2  !REMOVE",
        "P1 S1 D1  !REMOVE", "X P1 P2  !RETAIN", "Z P1 0  !RETAIN"},
       {found, ALL}},
      {"a blank line, an identity twice, header lines", R"({"trim": {"name": "@trim.txt", "skip": 2}})",
       "head one\nhead two\nX\n" + std::string(60, ' ') + "Y\nX\nZ\n", "ped.txt.TRM",
       {"P1 0 0  !REMOVE", "X P1 0  !RETAIN", "Z P1 0  !RETAIN"},
       {"2 identities have data records; 3 records checked", ALL,
        "but not 5 base ancestors with only one offspring"}},
      {"a grandparent kept for its record", R"({"trim": {"name": "@trim.txt", "field": 0}})", "X\nZ\nS1\n",
       "ped.txt.TRM",
       {"S1 0 0  !RETAIN", "P1 S1 0  !REMOVE", "X P1 0  !RETAIN", "Z P1 0  !RETAIN"},
       {"3 identities have data records; 3 records checked", ALL,
        "but not 4 base ancestors with only one offspring"}},
  };
  for (const CASE& c : cases) {
    PedigreeSortRun run("ped.txt", PEDIGREE);
    run.write("trim.txt", c.trim_file);
    // The "@" in the JSON becomes this run's folder, so the trim file written just above is the
    // one opened.
    run.sort({}, c.trim_json);
    ASSERT_FALSE(run.eh.terminate) << c.what << ": " << EHT_LAST_MESSAGE_TEXT(run.eh);
    EXPECT_EQ(run.sorted_name, run.path(c.sorted_file)) << c.what;
    EXPECT_EQ(run.sorted_lines(), c.sorted) << c.what;
    // The notice with the file name is left out here; NoticeCountsTheKeptParents checks it.
    // PEDIGREE lists parents before their progeny, so the sort adds no note about respecified
    // animals.
    std::vector<std::string> messages = run.messages({ETYPE_NOTE, ETYPE_CONTINUATION});
    EXPECT_EQ(messages, c.notes) << c.what;
    EXPECT_TRUE(run.files_closed()) << c.what;
  }
}

TEST(PedigreeTrim, NoticeCountsTheKeptParents) {
  PedigreeSortRun run("ped.txt", PEDIGREE);
  run.write("trim.txt", "X\nZ\n");
  run.sort({}, R"({"trim": {"name": "@trim.txt", "noprune": true}})");
  ASSERT_FALSE(run.eh.terminate);
  // Eight rows are kept, in the order D1, S1, D2, S2, P2, P1, X, Z. P1 is the last parent, at row
  // 6.
  EXPECT_EQ(run.messages({ETYPE_NOTICE}),
            std::vector<std::string>{"sorted pedigree written to: " + run.path("ped.txt.TRM") +
                                     ", first 6 rows include all parents and base individuals"});
}

TEST(PedigreeTrim, CsvByExtensionAlone) {
  // The result must be the same for both types, since the extension decides, in upper case too.
  // Read as text, field 2 of "rec one,X" would be "one" and not X, so a wrong choice cannot pass
  // unnoticed.
  for (const char* type : {"ft_text", "ft_csv"}) {
    PedigreeSortRun run("ped.txt", PEDIGREE);
    run.write("trim.CSV", "rec one,X\nrec two,Z\n");
    run.sort({}, std::string(R"({"trim": {"name": "@trim.CSV", "field": 2, "keep": 0, "type": ")") + type + "\"}}");
    ASSERT_FALSE(run.eh.terminate) << type << ": " << EHT_LAST_MESSAGE_TEXT(run.eh);
    EXPECT_EQ(run.sorted_lines(), (std::vector<std::string>{"X 0 0  !RETAIN", "Z 0 0  !RETAIN"})) << type;
  }
  // Another extension with type "ft_csv" is read as text: field 2 is "one".
  PedigreeSortRun run("ped.txt", PEDIGREE);
  run.write("trim.dat", "rec one,X\n");
  run.sort({}, R"({"trim": {"name": "@trim.dat", "field": 2, "type": "ft_csv"}})");
  // The warning quotes the identity that was looked up, and so shows how the line was split.
  EXPECT_EQ(run.messages({ETYPE_WARNING}),
            std::vector<std::string>{"failed to find identity one in the pedigree file"});
}

TEST(PedigreeTrim, FailuresTerminateWithEveryFileClosed) {
  std::string absent;
  // Twelve unknown identities are listed but eleven warnings are expected: the eleventh ends the
  // run, and the twelfth is not looked up.
  for (int i = 1; i <= 12; ++i) absent += "none" + std::to_string(i) + "\n";
  struct CASE {
    const char* what;
    std::string trim_json;
    std::string trim_file;
    std::string error;  // the last message; "@" is the run's folder
    i8 warnings;
    std::string continuation;
  };
  // In the second case "X X" has a second field and passes, while "Z" does not and is quoted in a
  // continuation message. In the last case the trim file itself is fine: X is listed and its
  // ancestors A and B form the cycle, so the error names the pedigree file.
  const std::vector<CASE> cases = {
      {"eleven absent identities", R"({"trim": {"name": "@trim.txt"}})", absent,
       "failed to process the trim file @trim.txt", 11, ""},
      {"a line without the field", R"({"trim": {"name": "@trim.txt", "field": 2}})", "X X\nZ\n",
       "no trim check field [ 2] found on line:", 0, "Z"},
      {"shorter than skip", R"({"trim": {"name": "@trim.txt", "skip": 3}})", "head\nX\n",
       "error reading from file @trim.txt", 0, ""},
      {"a cycle among the listed rows", R"({"trim": {"name": "@trim.txt"}})", "X\n",
       "failed processing the pedigree file @ped.txt", 0, ""},
  };
  for (const CASE& c : cases) {
    // The word "cycle" in the case's description selects the other pedigree, so rewording that
    // text changes what is tested.
    const bool cycle = std::string(c.what).find("cycle") != std::string::npos;
    PedigreeSortRun run("ped.txt", cycle ? "X A 0\nA B 0\nB A 0\n" : PEDIGREE);
    run.write("trim.txt", c.trim_file);
    run.sort({}, c.trim_json);
    ASSERT_TRUE(run.eh.terminate) << c.what;
    std::string error = c.error;
    // path("") ends in a separator, so "@trim.txt" turns into the full path of the file in the
    // run's folder.
    for (std::size_t at = error.find('@'); at != std::string::npos; at = error.find('@'))
      error.replace(at, 1, run.path(""));
    const std::vector<std::string> errors = run.messages({ETYPE_ERROR});
    ASSERT_EQ(errors.size(), 1u) << c.what;
    EXPECT_EQ(errors[0], error) << c.what;
    EXPECT_EQ(static_cast<i8>(run.messages({ETYPE_WARNING}).size()), c.warnings) << c.what;
    if (!c.continuation.empty())
      EXPECT_EQ(run.messages({ETYPE_CONTINUATION}), std::vector<std::string>{c.continuation}) << c.what;
    // This holds both when no sorted file exists and when an empty one is left behind, since
    // either reads back as no lines.
    EXPECT_EQ(run.sorted_lines(), std::vector<std::string>{}) << c.what;
    EXPECT_TRUE(run.files_closed()) << c.what;
  }
}

TEST(PedigreeTrim, OptionErrors) {
  {
    PedigreeSortRun run("ped.txt", PEDIGREE);
    // trim.txt is not written in this block, so the type has to be refused with its own message
    // and not with one about a file that cannot be opened.
    run.sort({}, R"({"trim": {"name": "@trim.txt", "type": "ft_xls"}})");
    ASSERT_TRUE(run.eh.terminate);
    EXPECT_NE(EHT_LAST_MESSAGE_TEXT(run.eh).find("expected either a text or csv file for the trim file"),
              std::string::npos)
        << EHT_LAST_MESSAGE_TEXT(run.eh);
    EXPECT_TRUE(run.files_closed());
  }
  {
    PedigreeSortRun run("ped.txt", PEDIGREE);
    run.sort({}, R"({"trim": {"keep": 2}})");
    ASSERT_TRUE(run.eh.terminate);
    EXPECT_NE(EHT_LAST_MESSAGE_TEXT(run.eh).find("name"), std::string::npos) << EHT_LAST_MESSAGE_TEXT(run.eh);
    // The name of the output is still empty, which shows that the options are checked before a
    // sorted file is chosen.
    EXPECT_EQ(run.sorted_name, "");
  }
  {
    // "NoValueSupplied" selects the second defaults: skip 1, keep 5.
    ERROR_HANDLER eh;
    JSON_CORE json;
    // This object just provides the folder and the trim file. The sort is not run;
    // HANDLE_TRIM_INFO is called directly with a handler and a parser of its own.
    PedigreeSortRun files("ped.txt", PEDIGREE);
    files.write("trim.txt", "header\nX\n");
    const JSON_OWNED root = json.parse(R"({"trim": {"name": ")" + files.path("trim.txt") +
                                       R"(", "skip": "NoValueSupplied", "keep": "NoValueSupplied", "field": -3}})");
    PEDIGREE_TRIM_OPTIONS trim;
    HANDLE_TRIM_INFO(eh, json, root.get(), trim);
    ASSERT_FALSE(eh.terminate) << EHT_LAST_MESSAGE_TEXT(eh);
    EXPECT_EQ(trim.keep, 5);
    // A field below 1 is raised to 1, here from -3; the golden case with field 0 relies on the
    // same rule.
    EXPECT_EQ(trim.field, 1);
    EXPECT_FALSE(trim.noprune);
    EXPECT_FALSE(trim.csv);
    // The unit is used for reading next, so a failed open has to stop the block here.
    ASSERT_GE(trim.unit, 0);
    std::string line;
    EXPECT_EQ(UNIT_READ_LINE(trim.unit, line), IOSTAT_OK);
    // The skip count is checked through its effect: HANDLE_TRIM_INFO has already read past
    // "header", so the next line is the first identity.
    EXPECT_EQ(line, "X");
    // HANDLE_TRIM_INFO hands the trim file over open, and its caller has to close the unit.
    UNIT_CLOSE(trim.unit);
  }
  {
    // Without "trim" nothing is pruned and no JSON error is left pending for
    // a later step to report.
    ERROR_HANDLER eh;
    JSON_CORE json;
    const JSON_OWNED root = json.parse(R"({"name": "ped.txt", "sort": true})");
    PEDIGREE_TRIM_OPTIONS trim;
    HANDLE_TRIM_INFO(eh, json, root.get(), trim);
    EXPECT_FALSE(eh.terminate) << EHT_LAST_MESSAGE_TEXT(eh);
    EXPECT_TRUE(trim.noprune);
    EXPECT_FALSE(json.failed());
  }
}

}  // namespace
}  // namespace miv
