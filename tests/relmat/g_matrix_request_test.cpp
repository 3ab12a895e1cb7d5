/*
 * Checks the predicates that sort matrix and marker files by extension, and the routines that end
 * a job with a message in place of their work. The extension tests cross each predicate with each
 * list of extensions, so an overlap between two kinds shows as well as a refusal of its own. The
 * last test calls three routines through one common signature, on a new error handler per case,
 * and compares what they record.
 */
#include "relmat/g_matrix_request.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "relmat/gblupgiv.hpp"
#include "relmat/marker_files.hpp"

namespace miv {
namespace {

TEST(FileKinds, GrmTestOnTheCasesThatTellItsRules) {
  // Letter case and trailing blanks do not count.
  for (const char* e : {"grm", "GRM  ", "Bgrm", "rgrm", "sGrM", "DGRM"}) EXPECT_TRUE(IS_GRM_FILE(e)) << e;
  // A leading blank does count, and the whole word must match: "grmx" is too long, and the "a" of
  // "agrm" is no accepted prefix.
  for (const char* e : {" grm", "gr", "giv", "", "grmx", "agrm"}) EXPECT_FALSE(IS_GRM_FILE(e)) << e;
}

TEST(FileKinds, EachTestAcceptsItsOwnListOnly) {
  using KIND_TEST = bool (*)(std::string_view);
  struct KIND {
    const char* name;
    KIND_TEST test;
    std::vector<std::string> extensions;  // lower case
  };
  const std::vector<KIND> kinds = {
      {"IS_GIV_FILE", IS_GIV_FILE, {"giv", "bgiv", "sgiv", "dgiv"}},
      {"IS_GRM_FILE", IS_GRM_FILE, {"grm", "bgrm", "sgrm", "dgrm", "rgrm"}},
      {"IS_MARKER_FILE", IS_MARKER_FILE, {"mkr", "mat"}},
      {"IS_GRR_FILE", IS_GRR_FILE, {"grr"}},
  };
  const auto upper = [](std::string s) {
    // toupper is undefined for negative values, hence the cast to unsigned char first.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  const auto mixed = [](std::string s) {
    s.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(s.front())));
    return s;
  };
  for (const KIND& test : kinds) {
    for (const KIND& list : kinds) {
      // This compares pointers, not text. Both names come from the same vector, so they are equal
      // just when the two loops stand on the same entry.
      const bool own = test.name == list.name;
      for (const std::string& e : list.extensions) {
        SCOPED_TRACE(std::string(test.name) + " on " + e);
        EXPECT_EQ(test.test(e), own);
        EXPECT_EQ(test.test(upper(e)), own);
        EXPECT_EQ(test.test(mixed(e)), own);
        EXPECT_EQ(test.test(e + "   "), own);
        EXPECT_FALSE(test.test(" " + e));
      }
    }
  }
}

// The readers this build lacks stop the job with their own name and leave
// every count alone.
TEST(FileReaderStandIns, RecordTheirTerminatingMessageAndCountNothing) {
  struct CASE {
    const char* routine;
    const char* message;
    // Lambdas without captures convert to this pointer type; those that need no counts leave the
    // two references unnamed.
    void (*call)(ERROR_HANDLER&, i8&, i8&);
  };
  const std::vector<CASE> cases = {
      {"GETGIV", "GETGIV is not available in this build",
       [](ERROR_HANDLER& eh, i8& number, i8& count) {
         JSON_CORE json;
         AINV_MTX matrix;
         USER_DATASET_STORE datasets;
         GETGIV(eh, json, nullptr, number, matrix, count, datasets);
       }},
      {"GETMARKERS", "GETMARKERS is not available in this build",
       [](ERROR_HANDLER& eh, i8&, i8&) {
         MARKER_DATA markers;
         GETMARKERS(eh, {}, markers);
       }},
      {"GBLUPGIV", "the genomic relationship matrix of a pass (GBLUPGIV) is not available in this build",
       [](ERROR_HANDLER& eh, i8&, i8&) {
         AINV_MTX matrix;
         MARKER_DATA markers;
         GBLUPGIV(eh, matrix, markers, true);
       }},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.message);
    ERROR_HANDLER eh;
    // Two different nonzero values, so a count that was cleared or swapped would show below.
    i8 number = 1, count = 2;
    c.call(eh, number, count);
    EXPECT_TRUE(eh.terminate);
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).message, c.message);
    EXPECT_EQ(eh.message(1).ecode, ehc_not_implemented);
    EXPECT_EQ(eh.message(1).routine, c.routine);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(count, 2);
  }
}

}  // namespace
}  // namespace miv
