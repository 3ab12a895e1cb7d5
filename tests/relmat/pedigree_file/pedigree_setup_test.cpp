// Pedigree files read through the whole set-up (records, the end of the
// file, the identifier order, the capacity of the identifier tables), and the
// structure report compared with counts and depths worked out here from the
// pedigree itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "data/identifiers/unpack_identifier.hpp"
#include "../handler_messages.hpp"
#include "relmat/pedigree_file/pedigree_setup.hpp"
#include "relmat/pedigree_file/pedigree_structure.hpp"

namespace miv {
namespace {

namespace fs = std::filesystem;

using handler_messages::MSG;
using handler_messages::messages_of;
using handler_messages::operator<<;

// A pedigree file set up in a folder of its own.
struct FileSetup {
  ERROR_HANDLER eh;
  PEDIGREE_WORK_DATA w;
  GTLINE_DATA gd;
  // The identifier count starts at -1 so that a test can tell a count of 0 set by the run from one
  // that was never set.
  i8 method = 3, identifiers = -1;
  fs::path dir;

  FileSetup() {
    static std::atomic<int> counter{0};
    // The process number keeps test programs running at the same time apart, and the counter does
    // the same for several fixtures within one program.
    dir = fs::temp_directory_path() / ("miv_pedsetup_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::create_directories(dir);
  }
  ~FileSetup() {
    // With an error code, a folder that cannot be removed is ignored instead of throwing out of
    // the destructor, which would end the test program.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Writes the text to a file, opens it on a unit and runs the whole set-up on it. The results
  // stay in w, method and identifiers for the test to read. A failed open ends only this function,
  // not the test that called it.
  void run(const std::string& text, PEDIGREE_SETUP_OPTIONS o = {}, i8 idwidth = 1, i8 groups = 0) {
    const std::string file = (dir / "ped.txt").string();
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the unit is opened. Binary mode keeps the line ends as written.
    std::ofstream(file, std::ios::binary) << text;
    i4 unit = -1;
    ASSERT_EQ(UNIT_OPEN_NEW(unit, {.file = file, .action = "read", .status = "old"}), 0);
    o.unit = unit;
    o.path = file;
    w.IDWIDTH = idwidth;
    w.NGROUPS = groups;
    L_AIPEDM_SETUP_PED(eh, o, w, gd, method, identifiers);
    UNIT_CLOSE(unit);
  }
  std::string name(i8 e) const {
    if (e == 0) return "0";
    i8 len = 0;
    // After a full run the names are unpacked with the width itself as the base, whereas the line
    // tests, which look in during the set-up, pass the capacity.
    return trim(UNPACK_IDENTIFIER(w.identifiers.span(), e, w.IDWIDTH, w.NAN_COUNT, len).text());
  }
  // One string per entry: the mark from row 1, then the names of the entry, its sire and its dam.
  // For example, "-1 Calf Big_Sire Old_Dam" is an entry marked !REMOVE.
  std::vector<std::string> ped_names() const {
    std::vector<std::string> out;
    for (i8 e = 1; e <= w.NAN_COUNT; ++e)
      out.push_back(std::to_string(w.ped(1, e)) + " " + name(e) + " " + name(w.ped(2, e)) + " " + name(w.ped(3, e)));
    return out;
  }
  // PEDIDX lists every entry once, in ascending order of the identifiers.
  void expect_sorted_order(const std::function<bool(i8, i8)>& less) const {
    ASSERT_GE(w.PEDIDX.size(), w.NAN_COUNT);
    // One place more than the number of entries, so that entry numbers can be used directly as the
    // index; place 0 stays unused.
    std::vector<i8> seen(static_cast<std::size_t>(w.NAN_COUNT) + 1, 0);
    for (i8 k = 1; k <= w.NAN_COUNT; ++k) {
      const i8 e = w.PEDIDX(k);
      ASSERT_TRUE(e >= 1 && e <= w.NAN_COUNT) << k;
      ++seen[static_cast<std::size_t>(e)];
      // The comparison is strict, so two equal identifiers next to each other fail as well as two
      // in the wrong order.
      if (k > 1) ASSERT_TRUE(less(w.PEDIDX(k - 1), e)) << k;
    }
    // With each number in range, as many counts of exactly 1 as there are entries means that none
    // is missing or listed twice.
    EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), 1), w.NAN_COUNT);
  }
};

TEST(PedigreeSetup, EmptyAndBlankFiles) {
  // The third text has numbers on two of its lines, but the skipped first column is all they hold,
  // so they count as blank too.
  for (const std::string text : {"", "\n\n   \n", "99\n\n  77  \n"}) {
    SCOPED_TRACE(text);
    FileSetup f;
    f.run(text, {.cskip = 1});
    EXPECT_FALSE(f.eh.terminate);
    EXPECT_EQ(f.w.NAN_COUNT, 0);
    EXPECT_EQ(f.w.LPED, 0);
    EXPECT_EQ(f.identifiers, 0);
    EXPECT_EQ(f.w.PEDSTAT, 0);
    EXPECT_EQ(f.eh.n_messages, 0);
  }
}

TEST(PedigreeSetup, ManyRoleConflictsGiveOneNote) {
  // Eleven pairs of animals, each animal both a sire and a dam.
  std::string text;
  // Each pass writes two progeny of the same pair with the roles swapped, such as "500 100 101"
  // and "501 101 100". That gives 22 animals in both roles, more than the ten that are named
  // singly.
  for (int i = 0; i < 11; ++i) {
    const std::string a = std::to_string(100 + 2 * i), b = std::to_string(101 + 2 * i);
    text += std::to_string(500 + 2 * i) + " " + a + " " + b + "\n" + std::to_string(501 + 2 * i) + " " + b + " " + a +
            "\n";
  }
  FileSetup f;
  // The run has to start from method 4, because the conflicts are expected to bring it down to 3.
  f.method = 4;
  f.run(text);
  EXPECT_EQ(f.w.PEDSTAT, 0);
  EXPECT_EQ(f.method, 3);
  const auto m = messages_of(f.eh);
  EXPECT_EQ(std::count_if(m.begin(), m.end(), [](const MSG& x) { return x.text.starts_with("pedigree check: "); }),
            10);  // the first ten conflicts are named
  EXPECT_NE(std::find(m.begin(), m.end(), MSG{1, "22 individuals appear as both male and female parent"}), m.end());
  EXPECT_EQ(m.back(),
            (MSG{2, "Sargolazaei method does not work for plant type pedigrees, changing to Meuwissen method"}));
  // Under mgs: nothing to say, and the method stays.
  FileSetup g;
  g.method = 4;
  g.run(text, {.mgs = true, .second_label = "MGS "});
  EXPECT_EQ(g.eh.n_messages, 0);
  EXPECT_EQ(g.method, 4);
}

TEST(PedigreeSetup, OutOfOrderLineIsReportedAfterTheWholeFile) {
  FileSetup f;
  // The first line enters 2, 1 and 3, so when line two gives 1 the parents 4 and 5, they can only
  // be added behind it. The two lines after the fault bring in 6 and 7, and the count of 7 shows
  // that they were still read.
  f.run("3 1 2\n1 4 5\n6 3 1\n7 6 0\n");
  EXPECT_EQ(f.w.PEDSTAT, PEDSTAT_CONFLICTED);
  EXPECT_FALSE(f.eh.terminate);
  EXPECT_EQ(f.w.NAN_COUNT, 7);  // every line was read
  EXPECT_EQ(f.identifiers, 7);
}

TEST(PedigreeSetup, IdentifierOrderIsSorted) {
  for (const int n : {17, 18}) {
    SCOPED_TRACE(n);
    std::string text;
    std::vector<int> ids(static_cast<std::size_t>(n));
    std::iota(ids.begin(), ids.end(), 1);
    // The fixed seed gives the same mixed order on every run with the same library, so a failure
    // can be repeated.
    std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
    // For numbers up to 18 the product is at most 666, below 1009, so the identifiers are distinct
    // multiples of 37 and a strict order exists.
    for (const int id : ids) text += std::to_string(id * 37 % 1009) + " 0 0\n";
    FileSetup f;
    f.run(text);
    ASSERT_EQ(f.w.NAN_COUNT, n);
    f.expect_sorted_order([&](i8 a, i8 b) { return f.w.identifiers(a) < f.w.identifiers(b); });
    EXPECT_EQ(f.eh.n_messages, 0);
  }
}

TEST(PedigreeSetup, CsvFileWithQuotesMarksAndSkippedColumn) {
  FileSetup f;
  // The first column is a line number that cskip drops. Quoted and plain names must meet as the
  // same entry, so the quoted "Big Sire" in line three is the sire entered by line one. In line
  // four the empty dam field becomes 0.
  f.run("1,\"Big Sire\",0,0\n"
        "2,'Old Dam',0,0 !RETAIN\n"
        "3,Calf,\"Big Sire\",'Old Dam' !REMOVE\n"
        "4,Calf 2,Calf,,\n",
        {.csv = true, .cskip = 1}, 5);
  EXPECT_FALSE(f.eh.terminate) << messages_of(f.eh).back();
  EXPECT_EQ(f.ped_names(), (std::vector<std::string>{"0 Big_Sire 0 0", "1 Old_Dam 0 0", "-1 Calf Big_Sire Old_Dam",
                                                     "0 Calf_2 Calf 0"}));
  EXPECT_EQ(f.w.PEDSTAT, 0);
}

TEST(PedigreeSetup, SexCodesUnderXlink) {
  FileSetup f;
  // Groups G1 and G2; S a male, D a female, X met in both parent roles.
  f.run("G1 0 0\nG2 0 0\nS G1 G2 M\nD G1 G2 F\nX G1 G2 M\nA S D M\nB X D F\nC S X F\n", {.xlink = true}, 5, 2);
  EXPECT_EQ(f.w.PEDSTAT, 0);
  EXPECT_EQ(f.w.SEXCODE, (std::vector<i4>{4, 4, 1, 2, 4, 1, 2, 2}));
  const auto m = messages_of(f.eh);
  EXPECT_NE(std::find(m.begin(), m.end(),
                      MSG{1, "the use of the xlink option implies a fourth pedigree field; coding the Sex with the "
                             "first individual a male"}),
            m.end());
}

TEST(PedigreeSetup, LongRecordGivesOneEntry) {
  // The record is made longer than three pieces of the reader. If a later piece were taken as a
  // line of its own, the tail words would show up as extra entries or as errors.
  std::string filler;
  while (filler.size() < 3 * GTLINE_PIECE_LENGTH) filler += " tail" + std::to_string(filler.size());
  FileSetup f;
  f.run("A 0 0" + filler + "\nB A 0\n", {}, 5);
  EXPECT_FALSE(f.eh.terminate);
  EXPECT_EQ(f.ped_names(), (std::vector<std::string>{"0 A 0 0", "0 B A 0"}));
}

TEST(PedigreeSetup, MillionIntegerIdentifiersPastTheFirstCapacity) {
  const int n = 1000000;
  // Guards the purpose of the test: if the first capacity were raised to a million or more, the
  // tables would not have to grow.
  ASSERT_GT(n, PEDIGREE_MAXIND(1));
  std::vector<i8> ids(static_cast<std::size_t>(n));
  std::iota(ids.begin(), ids.end(), i8{1});
  std::shuffle(ids.begin(), ids.end(), std::mt19937(11));
  // Line i's sire is the latest earlier line of odd index, its dam the latest
  // of even index, so that every animal keeps one parent role.
  const auto sire_of = [](std::size_t i) { return (i - 1) % 2 == 1 ? i - 1 : i - 2; };
  const auto dam_of = [](std::size_t i) { return (i - 1) % 2 == 0 ? i - 1 : i - 2; };
  const auto id = [&](std::size_t i) { return std::to_string(ids[i] * 7 + 3); };
  std::string text;
  // The largest identifier is 7000003, with seven digits, so three of them, two blanks and a line
  // end take at most 24 bytes.
  text.reserve(static_cast<std::size_t>(n) * 24);
  for (std::size_t i = 0; i < ids.size(); ++i)
    text += id(i) + (i >= 2 ? " " + id(sire_of(i)) + " " + id(dam_of(i)) + "\n" : " 0 0\n");
  FileSetup f;
  f.run(text);
  EXPECT_EQ(f.eh.n_messages, 0) << messages_of(f.eh).front();
  EXPECT_EQ(f.w.PEDSTAT, 0);
  ASSERT_EQ(f.w.NAN_COUNT, n);
  // Parents are always on earlier lines, so none is inserted and entry e is line e - 1 counted
  // from 0. The assertion stops at the first difference instead of reporting up to a million.
  for (i8 e = 1; e <= n; ++e) ASSERT_EQ(f.w.identifiers(e), ids[static_cast<std::size_t>(e - 1)] * 7 + 3) << e;
  // The parents are checked on a sample of lines. The step is odd, so the sample alternates
  // between even and odd lines and covers both branches of sire_of and dam_of.
  for (std::size_t i = 2; i < ids.size(); i += 99991) {
    EXPECT_EQ(f.w.ped(2, static_cast<i8>(i + 1)), static_cast<i8>(sire_of(i) + 1));
    EXPECT_EQ(f.w.ped(3, static_cast<i8>(i + 1)), static_cast<i8>(dam_of(i) + 1));
  }
  f.expect_sorted_order([&](i8 a, i8 b) { return f.w.identifiers(a) < f.w.identifiers(b); });
}

TEST(PedigreeSetup, NamesPastTheCapacityKeepTheirWords) {
  // A small first capacity, doubled four times while names are added.
  FileSetup f;
  std::string text;
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    // The run of x varies the length of the names, and the number counts down from 40, so the
    // names are distinct and the file is not in sorted order.
    names.push_back("animal_" + std::string(static_cast<std::size_t>(i % 7), 'x') + std::to_string(40 - i));
    text += names.back() + " 0 0\n";
  }
  const std::string file = (f.dir / "ped.txt").string();
  std::ofstream(file) << text;
  i4 unit = -1;
  ASSERT_EQ(UNIT_OPEN_NEW(unit, {.file = file, .action = "read", .status = "old"}), 0);
  PEDIGREE_SETUP_OPTIONS o{.unit = unit, .path = file};
  f.w.IDWIDTH = 5;
  PEDIGREE_SETUP s(f.eh, o, f.w, f.gd);
  // start() is called by hand so that the capacity can be lowered between it and run().
  ASSERT_TRUE(s.start(0));
  f.w.MAXIND = 3;
  s.run(f.method, f.identifiers);
  UNIT_CLOSE(unit);
  ASSERT_FALSE(f.eh.terminate);
  // 3 doubles to 6, 12, 24 and 48, the first of these that holds 40 names.
  EXPECT_EQ(f.w.MAXIND, 48);
  ASSERT_EQ(f.w.NAN_COUNT, 40);
  // Names stored under a smaller capacity must still read back whole after each growth.
  for (i8 e = 1; e <= 40; ++e) EXPECT_EQ(f.name(e), names[static_cast<std::size_t>(e - 1)]);
  // Keys compare as the names blank-padded to whole words.
  const auto padded = [&](i8 e) {
    i8 len = 0;
    return std::string(UNPACK_IDENTIFIER(f.w.identifiers.span(), e, f.w.IDWIDTH, f.w.NAN_COUNT, len).significant());
  };
  f.expect_sorted_order([&](i8 a, i8 b) { return padded(a) < padded(b); });
}

// ---------------------------------------------------------------------------
// The structure report

std::vector<MSG> structure(i8 nan, std::string_view a, std::string_view b, i8 groups, const std::vector<i8>& ped) {
  ERROR_HANDLER eh;
  // ped holds three values per entry, one entry after the other; the second and third are the
  // parents as entry numbers.
  L_PEDSTRUCT(eh, nan, a, b, groups, ped);
  return messages_of(eh);
}

TEST(PedigreeStructure, CountsAndDepthsOfAGeneratedPedigree) {
  // 40 entries: groups 1 and 2, then individuals whose parents are earlier
  // entries (0 now and then).
  const i8 n = 40, g = 2;
  std::vector<i8> ped(3 * n, 0);
  std::mt19937 rng(5);
  for (i8 i = g + 1; i <= n; ++i) {
    // Returns 0 about once in the given number of draws, otherwise an entry from 1 to i - 1.
    // Groups can be drawn as parents too, and a parent always has a lower number than its progeny.
    const auto pick = [&](int missing_one_in) -> i8 {
      return rng() % missing_one_in == 0 ? 0 : static_cast<i8>(1 + rng() % static_cast<unsigned>(i - 1));
    };
    // Entry 3 has its sire at index 7 and its dam at index 8.
    ped[static_cast<std::size_t>(3 * (i - 1) + 1)] = pick(6);
    ped[static_cast<std::size_t>(3 * (i - 1) + 2)] = pick(4);
  }
  const auto sire = [&](i8 e) { return ped[static_cast<std::size_t>(3 * (e - 1) + 1)]; };
  const auto dam = [&](i8 e) { return ped[static_cast<std::size_t>(3 * (e - 1) + 2)]; };
  // False for groups and also for 0, the unknown parent.
  const auto indiv = [&](i8 p) { return p > g; };
  // Roles from the definitions: who is whose parent.
  const auto is_sire = [&](i8 e) {
    for (i8 p = g + 1; p <= n; ++p)
      if (sire(p) == e) return true;
    return false;
  };
  const auto is_dam = [&](i8 e) {
    for (i8 p = g + 1; p <= n; ++p)
      if (dam(p) == e) return true;
    return false;
  };
  // Tells whether e is the sire or dam of an entry that itself has the role child_role. With
  // as_sire true and is_dam this is Sire_of_Dam.
  const auto parent_of = [&](i8 e, bool as_sire, const std::function<bool(i8)>& child_role) {
    for (i8 p = g + 1; p <= n; ++p)
      if ((as_sire ? sire(p) : dam(p)) == e && child_role(p)) return true;
    return false;
  };
  i8 c[6] = {};
  // The lows start at n and the highs at 0, so that the first depth replaces both.
  i8 s_lo = n, s_hi = 0, d_lo = n, d_hi = 0;
  // Counts the entry itself and then one for each individual up the line of sires or of dams,
  // stopping at a group or an unknown parent. It needs std::function to call itself, and it ends
  // because parents have lower numbers.
  std::function<i8(i8, bool)> depth = [&](i8 e, bool sire_line) -> i8 {
    const i8 p = sire_line ? sire(e) : dam(e);
    if (p == 0) return 1;
    if (!indiv(p)) return 1;
    return depth(p, sire_line) + 1;
  };
  for (i8 e = g + 1; e <= n; ++e) {
    // The order matches the report: sires, their sires and their dams, then the same for dams. One
    // entry can count under several roles.
    const bool r[6] = {is_sire(e), parent_of(e, true, is_sire), parent_of(e, false, is_sire),
                       is_dam(e),  parent_of(e, true, is_dam),  parent_of(e, false, is_dam)};
    for (int k = 0; k < 6; ++k) c[k] += r[k];
    // Only entries that are nobody's parent enter the ranges, so a range compares the ends of the
    // lines and not the ancestors within them.
    if (!r[0] && !r[3]) {
      s_lo = std::min(s_lo, depth(e, true));
      s_hi = std::max(s_hi, depth(e, true));
      d_lo = std::min(d_lo, depth(e, false));
      d_hi = std::max(d_hi, depth(e, false));
    }
  }
  const auto s = [](i8 v) { return std::to_string(v); };
  EXPECT_EQ(structure(n, "Sire", "Dam ", g, ped),
            (std::vector<MSG>{
                {1, "40 identities in the pedigree,"},
                {9999, "generations on Sire side range " + s(s_lo) + " to " + s(s_hi)},
                {9999, "generations on Dam side range " + s(d_lo) + " to " + s(d_hi)},
                {9999, "Sire: " + s(c[0]) + ", Sire_of_Sire: " + s(c[1]) + ", Dam_of_Sire: " + s(c[2])},
                {9999, "Dam: " + s(c[3]) + ", Sire_of_Dam: " + s(c[4]) + ", Dam_of_Dam: " + s(c[5])},
            }));
  EXPECT_GT(c[0] * c[1] * c[2] * c[3] * c[4] * c[5], 0);  // the fixture uses every role
  // Asks for at least two individuals above some entry in the line of sires, so that the depth is
  // more than one step.
  EXPECT_GT(s_hi, 2);
}

TEST(PedigreeStructure, GroupsOnlyAndOtherLabels) {
  // All three entries are groups, so no depth is ever taken and the range shows its starting
  // values: the number of entries and 0.
  EXPECT_EQ(structure(3, "Sire", "Dam ", 3, std::vector<i8>(9, 0)),
            (std::vector<MSG>{{1, "3 identities in the pedigree,"},
                              {9999, "generations on Sire side range 3 to 0"},
                              {9999, "generations on Dam side range 3 to 0"},
                              {9999, "Sire: 0, Sire_of_Sire: 0, Dam_of_Sire: 0"},
                              {9999, "Dam: 0, Sire_of_Dam: 0, Dam_of_Dam: 0"}}));
  // 3 = 1 x 2, 4 = 3 x 0, 5 = 4 x 3: under mgs the second parent is the MGS.
  const std::vector<i8> ped = {0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 3, 0, 0, 4, 3};
  // Only entry 5 has no progeny. Its first parents run 4, 3, 1, which gives a depth of 4, and its
  // second parents run 3, 2, which gives 3. Entries 1, 3 and 4 are sires; 2 and 3 are second
  // parents, so 3 counts on both sides.
  EXPECT_EQ(structure(5, "Sire", "MGS ", 0, ped),
            (std::vector<MSG>{{1, "5 identities in the pedigree,"},
                              {9999, "generations on Sire side range 4 to 4"},
                              {9999, "generations on MGS side range 3 to 3"},
                              {9999, "Sire: 3, Sire_of_Sire: 2, MGS_of_Sire: 1"},
                              {9999, "MGS: 2, Sire_of_MGS: 1, MGS_of_MGS: 1"}}));
}

}  // namespace
}  // namespace miv
