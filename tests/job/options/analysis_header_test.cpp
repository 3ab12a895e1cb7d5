/*
 * Captures what the header writers put on the main listing and compares it line by line, then
 * checks two small rules, one for the iteration limit and one for stepping over empty parameters.
 * listing() opens the listing unit on a temporary file, runs the writes, closes the unit and reads
 * the file back. The writers leave nothing there unless OUTPUT_TO_FILE is set.
 */
#include "job/options/analysis_header.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run/communication_type.hpp"
#include "run/core_data_type.hpp"
#include "core/fileio/file_names.hpp"
#include "core/fileio/units.hpp"
#include "core/text/string_utilities.hpp"
#include "../job_test_support.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {
namespace {

using job_test::vec;

// The lines that a block of writes puts on the main listing.
template <class F>
std::vector<std::string> listing(F write) {
  // The process id keeps test programs that run at the same time from sharing a file.
  const std::string name = (std::filesystem::temp_directory_path() /
                            ("miv_header_" + std::to_string(::getpid()) + ".miv"))
                               .string();
  ERROR_HANDLER eh;
  OPEN_AND_CHECK_FILE(eh, {.unitno = UNIT_LISTING, .stem = name, .position = "ASIS"});
  EXPECT_FALSE(eh.terminate);
  write();
  // Closing comes before reading so that buffered lines have reached the file. Removing the file
  // afterwards gives the next call an empty start.
  UNIT_CLOSE(UNIT_LISTING);
  std::ifstream in(name);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::filesystem::remove(name);
  return lines;
}

TEST(AnalysisHeader, OneTwoAndMoreResponses) {
  COMMUNICATION ct;
  CT_INITIALISE(ct, false);
  ct.OUTPUT_TO_FILE = true;
  ERROR_HANDLER eh;
  fixed_text_vector names(48);
  REALLOCATE_CHARACTER_FIXED_1D_OUT(eh, names, 3);
  names(1) = JUSTIFY_STRING("yield", 48);
  names(2) = JUSTIFY_STRING("height", 48);
  names(3) = JUSTIFY_STRING("dry", 48);
  // The single name keeps its padding, 5 letters plus 43 blanks, while the longer forms trim
  // theirs. The sign of an index is ignored, so -2 gives height, and a 0 ends the list: 1, 2, 3,
  // 0, 1 prints three names.
  const auto lines = listing([&] {
    WRITE_ANALYSIS_HEADER(ct, 1, 1, names, vec<i8>({1}));
    WRITE_ANALYSIS_HEADER(ct, 2, 1, names, vec<i8>({1, -2}));
    WRITE_ANALYSIS_HEADER(ct, 3, 1, names, vec<i8>({1, 2, 3, 0, 1}));
    WRITE_ANALYSIS_HEADER(ct, 3, 1, names, fvector<i8>());
  });
  EXPECT_EQ(lines, (std::vector<std::string>{" Univariate analysis of yield" + std::string(43, ' '),
                                             " Bivariate analysis of yield and height",
                                             " Multivariate analysis of yield height dry",
                                             " Multivariate analysis of"}));
  ct.OUTPUT_TO_FILE = false;
  EXPECT_TRUE(listing([&] { WRITE_ANALYSIS_HEADER(ct, 1, 1, names, vec<i8>({1})); }).empty());
}

TEST(AnalysisHeader, RelationshipMatrixList) {
  COMMUNICATION ct;
  CT_INITIALISE(ct, false);
  ct.OUTPUT_TO_FILE = true;
  AINV_MTXS store;
  store.allocated = true;
  store.M.resize(4);
  // The ids are one-based places in M, so 3 leads to M[2], printed as GIV0, and 2 leads to M[1],
  // printed as GIV1. M[3] is given no rows and gets no line. ped shows its logdet, but Dominance,
  // with storage 2, shows its first AINV value, 0.125, and not its logdet of 9.0.
  store.AINV_IDS = {1, 3, 2, 4};
  store.M[2].name = "ped";
  store.M[2].nrow = 10;
  store.M[2].storage = 1;
  store.M[2].logdet = 2.5;
  store.M[1].name = "Dominance";
  store.M[1].nrow = 5;
  store.M[1].storage = 2;
  store.M[1].logdet = 9.0;
  store.M[1].AINV = vec<wp>({0.125, 7.0});
  store.M[3].name = "empty";
  const std::string ped = " GIV0  ped               10       1  2.5000    ";
  const std::string dom = " GIV1  Dominance          5       2 0.12500    ";
  EXPECT_EQ(listing([&] { WRITE_RELATIONSHIP_MATRIX_LIST(store, ct, 4); }), (std::vector<std::string>{ped, dom}));
  EXPECT_EQ(listing([&] { WRITE_RELATIONSHIP_MATRIX_LIST(store, ct, 2); }), (std::vector<std::string>{ped}));
  store.M[2].nrow = 0;
  EXPECT_TRUE(listing([&] { WRITE_RELATIONSHIP_MATRIX_LIST(store, ct, 2); }).empty());
  // The rows are put back so that the flag alone explains the empty listing that follows.
  store.M[2].nrow = 10;
  ct.OUTPUT_TO_FILE = false;
  EXPECT_TRUE(listing([&] { WRITE_RELATIONSHIP_MATRIX_LIST(store, ct, 4); }).empty());
}

TEST(IterationDefault, FirstRuleThatApplies) {
  struct CASE {
    i8 maxit, impute, link1, link2, nsect, n, b, expected;
  };
  const CASE cases[] = {
      {-999, 0, 1, 1, 1, 10, 1, 100}, {-999, 3, 1, 1, 1, 10, 1, 33}, {-999, 0, 0, 0, 1, 10, 1, 10},
      {-999, 0, 0, 0, 3, 45, 3, 24},  {-999, 0, 0, 2, 3, 45, 3, 100}, {0, 3, 1, 1, 1, 10, 1, 0},
      {30, 0, 0, 0, 3, 45, 3, 30},
  };
  for (const CASE& c : cases) {
    // The limit is changed in place, so it works on a copy. -999 stands for a limit not yet
    // chosen; 0 and 30 are kept, the 0 even with impute 3. With three sections a nonzero second
    // link gives 100 where two zeros give 24.
    i8 m = c.maxit;
    DEFAULT_MAXIMUM_ITERATIONS(m, c.impute, c.link1, c.link2, c.nsect, c.n, c.b);
    EXPECT_EQ(m, c.expected) << c.maxit << " " << c.impute << " " << c.nsect;
  }
}

TEST(IterationDefault, SkipEmptyParameters) {
  struct CASE {
    std::vector<wp> g;
    i8 b, expected;
  };
  const CASE cases[] = {
      {{-1e-37, 0.0, 0.5, 1.0}, 1, 3}, {{0.0, 0.0, 0.0, 0.0}, 1, 4}, {{0.0, 0.0, 0.0, 0.0}, 4, 4},
      {{0.3, 0.0, 0.5}, 1, 1},         {{0.3, 0.0, 0.0, -1e-37}, 2, 4},
  };
  for (const CASE& c : cases) {
    // b counts from 1 and moves forward past empty entries, but stops at the last one even if that
    // is empty too, so four zeros from 1 end at 4. A tiny negative such as -1e-37 counts as empty,
    // which takes the first case from 1 to 3.
    i8 b = c.b;
    SKIP_EMPTY_PARAMETERS(b, static_cast<i8>(c.g.size()), vec(c.g));
    EXPECT_EQ(b, c.expected) << ::testing::PrintToString(c.g) << " from " << c.b;
  }
}

}  // namespace
}  // namespace miv
