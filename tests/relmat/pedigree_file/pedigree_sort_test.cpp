// Sorting and checking pedigree files: golden sorted files from small
// fixtures, the relation checks and their failures, and a shuffled random
// pedigree read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/fileio/units.hpp"
#include "relmat/pedigree_file/pedigree_file_sort.hpp"
#include "../pedigree_sort_fixture.hpp"

namespace miv {
namespace {

using pedigree_testing::PedigreeSortRun;

// Each case runs in a PedigreeSortRun of its own, so messages, units and files cannot carry over
// from one case to the next. In the expected notes '@' stands for the full path of ped.txt, which
// is known only once the run has made its folder.
TEST(PedigreeSort, GoldenSortedFiles) {
  struct CASE {
    const char* what;
    std::string pedigree;
    PEDIGREE_SORT_OPTIONS options;
    std::vector<std::string> sorted;
    std::vector<std::string> notes;  // notes and notices, in order
  };
  // The respecified count rises for a line whose identity is already on file as a base animal,
  // even if that line is again a base line: "C A B" enters A and B, so "A 0 0" and "B 0 0" give 2.
  // The row count in the notice runs to the last row that is a parent and leaves out a copied
  // header. The first case writes B, A, C, D, E, where C is the last parent, which gives 3.
  const std::vector<CASE> cases = {
      {"progeny first, header copied, parents inserted",
       "ID   SIRE DAM   \nC A B\nD C B\nA 0 0\nB 0 0 # a base animal\n\n# comment line\nE 0 0\n",
       {.skip = 1},
       {"ID   SIRE DAM", "B 0 0", "A 0 0", "C A B", "D C B", "E 0 0"},
       {"2 base animals were respecified with parentage",
        "sorted pedigree written to: @.SRT, first 3 rows include all parents and base individuals"}},
      {"two genetic groups first",
       "G1 0 0\nG2 0 0\nX G1 G2\nY X G2\nQ W Y\n",
       {.groups = 2},
       {"G1 0 0  !RETAIN", "G2 0 0  !RETAIN", "X G1 G2", "Y X G2", "W 0 0", "Q W Y"},
       {"sorted pedigree written to: @.SRT, first 5 rows include all parents and base individuals"}},
      {"two distinct fourth fields",
       "X S D M\nY X D F\nZ X Y\nQ W Y M\n",
       {},
       {"D 0 0 F #Check 4th field", "S 0 0 M #Check 4th field", "X S D M", "Y X D F", "W 0 0 M #Check 4th field",
        "Z X Y F #Check 4th field", "Q W Y M"},
       {"sorted pedigree written to: @.SRT, first 5 rows include all parents and base individuals"}},
      {"a duplicate and a base line twice",
       "A S D\nA S D\nB 0 0\nB 0 0\n",
       {},
       {"D 0 0", "S 0 0", "A S D", "B 0 0"},
       {"there were 1 duplicate lines in pedigree", "1 base animals were respecified with parentage",
        "sorted pedigree written to: @.SRT, first 2 rows include all parents and base individuals"}},
      {"a duplicate under repeat",
       "A S D\nA S D\n",
       {.repeat = true},
       {"D 0 0", "S 0 0", "A S D"},
       {"sorted pedigree written to: @.SRT, first 2 rows include all parents and base individuals"}},
      {"parents given after a base line",
       "A 0 0\nA S D\n",
       {},
       {"D 0 0", "S 0 0", "A S D"},
       {"1 base animals were respecified with parentage",
        "sorted pedigree written to: @.SRT, first 2 rows include all parents and base individuals"}},
      {"a base line after the parents",
       "A S D\nA 0 0\n",
       {},
       {"D 0 0", "S 0 0", "A S D"},
       {"respecification of A as a base animal at line 2 is ignored",
        "sorted pedigree written to: @.SRT, first 2 rows include all parents and base individuals"}},
      {"a parent first named as a parent, then given parents",
       "C A B\nA P Q\n",
       {},
       {"B 0 0", "Q 0 0", "P 0 0", "A P Q", "C A B"},
       {"1 base animals were respecified with parentage",
        "sorted pedigree written to: @.SRT, first 4 rows include all parents and base individuals"}},
      {"csv with a dropped field and upper case",
       "1,c,a,b\n2,a,,\n",
       {.cskip = 1, .csv = true, .uppercase = true},
       {"B 0 0", "A 0 0", "C A B"},
       {"1 base animals were respecified with parentage",
        "sorted pedigree written to: @.SRT, first 2 rows include all parents and base individuals"}},
  };
  for (const CASE& c : cases) {
    PedigreeSortRun run("ped.txt", c.pedigree);
    run.sort(c.options);
    // An ASSERT leaves the whole test body, so a failing case also keeps the later cases from
    // running; c.what in the message tells which case it was.
    ASSERT_FALSE(run.eh.terminate) << c.what << ": " << EHT_LAST_MESSAGE_TEXT(run.eh);
    EXPECT_EQ(run.sorted_name, run.path("ped.txt.SRT")) << c.what;
    EXPECT_EQ(run.sorted_lines(), c.sorted) << c.what;
    std::vector<std::string> expected;
    for (std::string n : c.notes) {
      // Just the first '@' is replaced, so a note may hold one at most. Notes without it, such as
      // the duplicate counts, are compared as written.
      if (const auto at = n.find('@'); at != std::string::npos) n.replace(at, 1, run.path("ped.txt"));
      expected.push_back(n);
    }
    // Both types are asked for in one call because the texts come back in the order they were
    // raised. That also checks that the closing notice follows the notes.
    EXPECT_EQ(run.messages({ETYPE_NOTE, ETYPE_NOTICE}), expected) << c.what;
    EXPECT_TRUE(run.files_closed()) << c.what;
  }
}

// Neither finding stops the sort. With two groups the first two lines are the groups, so the
// parents given for G2 are reported and G2 is written as "G2 0 0". B has an unknown dam where a
// group is wanted; it is reported too, but its row is written as given.
TEST(PedigreeSort, GroupWarnings) {
  PedigreeSortRun run("ped.txt", "G1 0 0\nG2 G1 G2\nA G1 G2\nB A 0\n");
  run.sort({.groups = 2});
  ASSERT_FALSE(run.eh.terminate) << EHT_LAST_MESSAGE_TEXT(run.eh);
  EXPECT_EQ(run.sorted_lines(), (std::vector<std::string>{"G1 0 0  !RETAIN", "G2 0 0  !RETAIN", "A G1 G2", "B A 0"}));
  EXPECT_EQ(run.messages({ETYPE_WARNING}),
            (std::vector<std::string>{"Invalid 'parent' for genetic group G2 G1 G2",
                                      "B should be assigned to a genetic group: A 0"}));
}

TEST(PedigreeSort, RelationFailuresTerminateWithEveryFileClosed) {
  std::string own30, own31;
  // own30 gets 30 lines and own31 gets 32. The one line beyond the 31st is what shows that reading
  // stops there: a sort that read on to the end would leave 32 notes, not 31.
  for (int i = 1; i <= 32; ++i) {
    const std::string line = "A" + std::to_string(i) + " A" + std::to_string(i) + " 0\n";
    if (i <= 30) own30 += line;
    own31 += line;
  }
  struct CASE {
    const char* what;
    std::string pedigree;
    PEDIGREE_SORT_OPTIONS options;
    std::vector<std::string> notes;  // notes, then the terminating error
    std::string error;
    i8 code;
    std::size_t header_lines;  // lines of the sorted file
  };
  const std::vector<CASE> cases = {
      {"own sire", "ID S D\nA A D\nB 0 0\n", {.skip = 1},
       {"an individual cannot be its own parent, faulty pedigree line 1: A A D"},
       "failed to process the pedigree file @", ehc_io, 1},
      {"two dams", "A S D1\nA S D2\n", {},
       {"contradictory pedigree line 2 A S D2 was given as A S D1"},
       "failed to process the pedigree file @", ehc_io, 0},
      {"contradictions past the limit", "A S D\nA S X1\nA S X2\nA S X3\nA S X4\nA S X5\nA S X6\n", {},
       {"contradictory pedigree line 2 A S X1 was given as A S D", "contradictory pedigree line 3 A S X2 was given as A S D",
        "contradictory pedigree line 4 A S X3 was given as A S D", "contradictory pedigree line 5 A S X4 was given as A S D",
        "contradictory pedigree line 6 A S X5 was given as A S D"},
       "failed to process the pedigree file,  having identified 9 individuals from 6 lines of pedigree file @", ehc_io, 0},
      {"a file shorter than skip", "ID S D\n", {.skip = 2}, {}, "error reading from file @", ehc_io, 1},
  };
  for (const CASE& c : cases) {
    PedigreeSortRun run("ped.txt", c.pedigree);
    // A sorted file from an earlier run must not survive a failed one.
    run.write("ped.txt.SRT", "stale 0 0\nstale2 0 0\nstale3 0 0\n");
    // The leftover sorted file has three lines, more than header_lines asks for in any case, so
    // the line count below is enough to notice old content.
    run.sort(c.options);
    ASSERT_TRUE(run.eh.terminate) << c.what;
    EXPECT_EQ(run.messages({ETYPE_NOTE}), c.notes) << c.what;
    // Messages are numbered from 1, so index n_messages is the last one raised, which has to be
    // the error that ended the run.
    const ERROR_MESSAGE& last = run.eh.message(run.eh.n_messages);
    EXPECT_EQ(last.etype, ETYPE_ERROR) << c.what;
    EXPECT_EQ(last.ecode, c.code) << c.what;
    EXPECT_TRUE(last.terminate) << c.what;
    std::string error = c.error;
    // The result of find is used directly, so the error text of a new case must contain '@';
    // without it replace would throw std::out_of_range.
    error.replace(error.find('@'), 1, run.path("ped.txt"));
    EXPECT_EQ(last.message, error) << c.what;
    EXPECT_EQ(run.sorted_name, run.path("ped.txt.SRT")) << c.what;
    // Nothing past the header reaches the sorted file.
    EXPECT_EQ(run.sorted_lines().size(), c.header_lines) << c.what;
    EXPECT_TRUE(run.files_closed()) << c.what;
  }

  // Thirty own-parent lines fail at the end of the file; the 31st at once.
  PedigreeSortRun thirty("ped.txt", own30);
  thirty.sort({});
  ASSERT_TRUE(thirty.eh.terminate);
  // All 30 lines are noted although the first one already dooms the run, so a user sees the faults
  // together.
  EXPECT_EQ(thirty.messages({ETYPE_NOTE}).size(), 30u);
  PedigreeSortRun more("ped.txt", own31);
  more.sort({});
  ASSERT_TRUE(more.eh.terminate);
  const std::vector<std::string> notes = more.messages({ETYPE_NOTE});
  // This has to be an ASSERT, since back() on an empty vector is undefined.
  ASSERT_EQ(notes.size(), 31u);
  EXPECT_EQ(notes.back(), "an individual cannot be its own parent, faulty pedigree line 31: A31 A31 0");
  EXPECT_EQ(more.eh.message(more.eh.n_messages).message, "failed to process the pedigree file " + more.path("ped.txt"));
  EXPECT_TRUE(more.files_closed());
}

TEST(PedigreeSort, CyclesAreShownAndFail) {
  // Two identities each the other's sire, nothing else pending: the chain
  // uses up the pending list.
  {
    PedigreeSortRun run("ped.txt", "A B 0\nB A 0\n");
    run.sort({});
    ASSERT_TRUE(run.eh.terminate);
    // B is entered as a base animal by "A B 0" and respecified by "B A 0", hence the first note.
    // The chain then climbs from B to its sire A and stops, because A's sire B is already in it.
    EXPECT_EQ(run.messages({ETYPE_NOTE, ETYPE_CONTINUATION, ETYPE_ERROR}),
              (std::vector<std::string>{
                  "1 base animals were respecified with parentage",
                  "apparent error in pedigree relationships demonstrated in the following pedigree chain (youngest "
                  "to oldest):",
                  "B A 0", "A B 0", "failed processing the pedigree file " + run.path("ped.txt")}));
    EXPECT_TRUE(run.eh.message(run.eh.n_messages).terminate);
    EXPECT_TRUE(run.files_closed());
  }
  // A cycle with more pending entries than a chain shows: 21 rows, the
  // passes go on, and the run still fails because the chain's rows are
  // missing from the file.
  {
    std::string pedigree = "A B 0\nB A 0\nC1 A 0\n";
    // Each Ci has C(i-1) as sire and C1 descends from A, so none of the 25 lines can ever be
    // placed: a row is written after its parents, and A and B wait for each other.
    for (int i = 2; i <= 23; ++i) pedigree += "C" + std::to_string(i) + " C" + std::to_string(i - 1) + " 0\n";
    PedigreeSortRun run("ped.txt", pedigree);
    run.sort({});
    ASSERT_TRUE(run.eh.terminate);
    std::vector<std::string> chain = {"B A 0", "A B 0", "C1 A 0"};
    // Three rows plus C2 to C19 make the 21 rows of a full chain; C20 to C23 stay unreported.
    for (int i = 2; i <= 19; ++i) chain.push_back("C" + std::to_string(i) + " C" + std::to_string(i - 1) + " 0");
    EXPECT_EQ(run.messages({ETYPE_CONTINUATION}), chain);
    // The notice that names the written file belongs to a successful sort, so a failed one must
    // not raise it.
    EXPECT_EQ(run.messages({ETYPE_NOTICE}), std::vector<std::string>{});
    const ERROR_MESSAGE& last = run.eh.message(run.eh.n_messages);
    EXPECT_EQ(last.etype, ETYPE_ERROR);
    EXPECT_EQ(last.message, "failed processing the pedigree file " + run.path("ped.txt"));
    EXPECT_TRUE(run.files_closed());
  }
}

// A shuffled random pedigree (12,000 lines: past the point where the table
// is given room for the whole file): parents first, the same triples.
TEST(PedigreeSort, ShuffledRandomPedigreeReadsBackInOrder) {
  for (const int n : {500, 12000}) {
    // The seed is fixed, but std::shuffle may give another order with another standard library.
    // The checks below therefore test properties of the result instead of a golden row order.
    std::mt19937_64 rng(182);
    std::vector<std::string> name(static_cast<std::size_t>(n) + 1);
    // The random prefix may repeat; the "_i" suffix is what keeps the names distinct, as the map
    // of parents needs.
    for (int i = 1; i <= n; ++i) name[i] = "an" + std::to_string(rng() % 100000) + "_" + std::to_string(i);
    std::map<std::string, std::pair<std::string, std::string>> parents;
    std::vector<std::string> lines;
    for (int i = 1; i <= n; ++i) {
      // A parent is drawn from the entries before i, so the pedigree cannot hold a cycle. Entries
      // 1 to 9 are founders, and later ones get an unknown parent in about one draw of five. Sire
      // and dam may turn out to be the same animal.
      auto pick = [&]() -> std::string {
        if (i < 10 || rng() % 5 == 0) return "0";
        return name[1 + rng() % static_cast<unsigned>(i - 1)];
      };
      const std::string s = pick(), d = pick();
      parents[name[i]] = {s, d};
      lines.push_back(name[i] + " " + s + " " + d);
    }
    std::shuffle(lines.begin(), lines.end(), rng);
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    PedigreeSortRun run("random.ped", text);
    run.sort({});
    ASSERT_FALSE(run.eh.terminate) << EHT_LAST_MESSAGE_TEXT(run.eh);
    // Starting with "0" lets unknown parents pass the order check without a special case.
    std::set<std::string> seen = {"0"};
    std::map<std::string, std::pair<std::string, std::string>> read;
    int out_of_order = 0, twice = 0;
    for (const std::string& l : run.sorted_lines()) {
      std::istringstream in(l);
      std::string a, s, d, extra;
      in >> a >> s >> d;
      EXPECT_FALSE(in >> extra) << l;
      // The parents are looked up before the row's own identity is inserted, so a row naming
      // itself as parent would count as out of order too.
      if (seen.count(s) == 0 || seen.count(d) == 0) ++out_of_order;
      if (!seen.insert(a).second) ++twice;
      read[a] = {s, d};
    }
    EXPECT_EQ(out_of_order, 0) << n;
    EXPECT_EQ(twice, 0) << n;
    // Every identity has a line of its own, so no parent rows are inserted and the maps must be
    // equal. This also catches lost rows, which the two counters would miss.
    EXPECT_EQ(read, parents) << n;
  }
}

}  // namespace
}  // namespace miv

namespace miv {
namespace {

// A pedigree of 250,000 lines: the progress hook has a line every 100,000
// lines read; a hook that stops the run ends the sort at once.
TEST(PedigreeSort, LargePedigreeReportsItsProgressThroughTheHook) {
  std::string text;
  text.reserve(250000 * 20);
  // Lines past 100 take a sire from 1 to 50 and a dam from 51 to 100, all given earlier. For k =
  // 100000 the remainder k % 50 is 0, which gives sire 1 and dam 51, as in the expected progress
  // lines.
  for (int k = 1; k <= 250000; ++k)
    text += std::to_string(k) + (k <= 100 ? " 0 0\n" : " " + std::to_string(k % 50 + 1) + " " +
                                                          std::to_string(k % 50 + 51) + "\n");
  std::vector<std::string> lines;
  PedigreeSortRun run("big.txt", text);
  PEDIGREE_SORT_OPTIONS options;
  options.progress = [&](ERROR_HANDLER&, std::string_view line) { lines.emplace_back(line); };
  run.sort(options);
  ASSERT_FALSE(run.eh.terminate);
  // 250000 is not a multiple of 100000, so the end of the file adds no third report.
  EXPECT_EQ(lines, (std::vector<std::string>{" Sort Pedigree 100000 100000 1 51", " Sort Pedigree 200000 200000 1 51"}));

  lines.clear();
  PedigreeSortRun stopped("big.txt", text);
  options.progress = [&](ERROR_HANDLER& eh, std::string_view line) {
    lines.emplace_back(line);
    EHT_ADD_MESSAGE(eh, {.message = "User sent an abort code, code = 1", .ecode = ehc_user_abort});
  };
  stopped.sort(options);
  EXPECT_TRUE(stopped.eh.terminate);
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_TRUE(stopped.files_closed());
}

}  // namespace
}  // namespace miv
