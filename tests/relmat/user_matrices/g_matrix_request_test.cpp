/*
 * Checks how one G matrix entry of a job, given as JSON, is turned into options and then into a
 * registered matrix. The first tests run the file extension predicates against one another's
 * lists. OPTIONS_RUN parses an entry and passes it to GETGIV_OPTIONS, so option rules are tested
 * without reading a matrix. The Getgiv fixture goes on to GETGIV itself: run() clears the handler
 * and the matrix, works in the test's folder and leaves the counters, the matrix and the messages
 * for the assertions. The last test enters through HANDLE_GIV_GRM_MARKER_FILES, which needs its
 * communication and core data initialised first.
 */
#include "relmat/user_matrices/g_matrix_request.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "json/json_core.hpp"
#include "../matrix_file_fixture.hpp"
#include "relmat/user_matrices/g_matrix_options.hpp"
#include "relmat/genomic/relationship_file_entries.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {
namespace {

TEST(FileKinds, GrmTestOnTheCasesThatTellItsRules) {
  // Case and trailing blanks do not matter, and one leading b, r, s or d is allowed.
  for (const char* e : {"grm", "GRM  ", "Bgrm", "rgrm", "sGrM", "DGRM"}) EXPECT_TRUE(IS_GRM_FILE(e)) << e;
  // A leading blank counts as a character, so " grm" fails, as do a shortened or lengthened
  // extension and the unlisted prefix in "agrm".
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
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  // Raises only the first letter, so "dgrm" becomes "Dgrm". front() needs a non-empty string,
  // which holds for the lists above.
  const auto mixed = [](std::string s) {
    s.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(s.front())));
    return s;
  };
  for (const KIND& test : kinds) {
    for (const KIND& list : kinds) {
      // This compares pointers, not text. It works because both loops walk the same vector and the
      // names are distinct literals, so the pointers are equal just when both refer to the same
      // kind. Building the two sides from separate lists would need a string comparison.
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

// ---------------------------------------------------------------------------
// The options of one entry.

// A user dataset "Gd" of triplets (its variables r, c, v) and a second one
// "H" of one packed column.
struct DATASETS {
  USER_DATASET_STORE store;
  // Stored variable by variable: rows 1, 2, 2, then columns 1, 1, 2, then values 1.0, 0.5, 1.0.
  // The triplets are therefore (1,1) = 1, (2,1) = 0.5 and (2,2) = 1.
  std::vector<wp> triplets = {1, 2, 2, 1, 1, 2, 1.0, 0.5, 1.0};
  // The same 2 x 2 matrix as a packed lower triangle: (1,1), (2,1), (2,2).
  std::vector<wp> packed = {1.0, 0.5, 1.0};
  DATASETS() {
    ERROR_HANDLER eh;
    store.UDST_ADD(eh, R"({"name": "Gd", "number_of_observations": 3,
                          "variables": [{"name": "r"}, {"name": "c"}, {"name": "v"}]})",
                   triplets.data(), 3, 3);
    store.UDST_ADD(eh, R"({"name": "H", "number_of_observations": 3, "variables": [{"name": "h"}]})",
                   packed.data(), 3, 1);
    EXPECT_FALSE(eh.terminate);
  }
};

struct OPTIONS_RUN {
  ERROR_HANDLER eh;
  G_MATRIX_OPTIONS o;
  explicit OPTIONS_RUN(const std::string& entry, i8 number = 3) {
    // Built on the first run and shared by the later ones; being const, it cannot carry changes
    // from one case to another.
    static const DATASETS datasets;
    JSON_CORE json;
    JSON_OWNED root = json.parse(entry);
    // A constructor cannot use the ASSERT macros, which return from the function, so a parse
    // failure is recorded here and the run goes on.
    EXPECT_FALSE(json.failed()) << entry;
    o.nonull = 99;  // every field is reset first
    GETGIV_OPTIONS(eh, json, root.get(), number, datasets.store, o);
  }
};

TEST(GetgivOptions, KindOfEntryAndWhetherToInvert) {
  struct CASE {
    std::string entry;
    bool from_file, invert;
    i8 dataset, variable;
  };
  // The extension sets the default: a G file is inverted and a G inverse is not, until an invert
  // key says otherwise. The dot in "dir.x" must not be taken for the start of the extension. Only
  // lower-case ft_data, with or without trailing blanks, selects a dataset; "FT_DATA" leaves the
  // entry a file. "v" is the third variable of the first dataset, hence 1 and 3.
  const std::vector<CASE> cases = {
      {R"({"name": "g.grm"})", true, true, 0, 0},
      {R"({"name": "dir.x/g.RGRM"})", true, true, 0, 0},
      {R"({"name": "g.dgrm"})", true, true, 0, 0},
      {R"({"name": "g.grm", "invert": false})", true, false, 0, 0},
      {R"({"name": "g.giv"})", true, false, 0, 0},
      {R"({"name": "g.bgiv", "invert": true})", true, true, 0, 0},
      {R"({"name": "g.giv", "type": "FT_DATA"})", true, false, 0, 0},
      {R"({"name": "g.grm", "type": "ft_ascii"})", true, true, 0, 0},
      {R"({"name": "v", "type": "ft_data  "})", false, false, 1, 3},
      {R"({"name": "H", "type": "ft_data", "invert": true})", false, true, 2, 1},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.entry);
    OPTIONS_RUN r(c.entry);
    EXPECT_FALSE(r.eh.terminate);
    EXPECT_EQ(r.o.from_file, c.from_file);
    EXPECT_EQ(r.o.invert, c.invert);
    EXPECT_EQ(r.o.dataset, c.dataset);
    EXPECT_EQ(r.o.variable, c.variable);
    EXPECT_EQ(r.o.number, 3);
    if (c.from_file) {
      // The block opens with the entry's note; the rest continues it.
      ASSERT_EQ(r.eh.n_messages, 1);
      EXPECT_EQ(r.eh.message(1).message, "GRM 3: " + r.o.name);
      EXPECT_EQ(r.eh.message(1).etype, ETYPE_NOTE);
      EXPECT_EQ(r.o.message_type, ETYPE_CONTINUATION);
    } else {
      // A dataset entry has written nothing yet, so its next message must still open the block as
      // a note instead of continuing one.
      EXPECT_EQ(r.eh.n_messages, 0);
      EXPECT_EQ(r.o.message_type, ETYPE_NOTE);
    }
  }
  OPTIONS_RUN unknown(R"({"name": "nothing", "type": "ft_data"})");
  EXPECT_TRUE(unknown.eh.terminate);
  EXPECT_EQ(unknown.eh.message(1).message, "the variable nothing is unknown");
}

TEST(GetgivOptions, KeysWithTheirAbsentAndNoValueSuppliedValues) {
  struct CASE {
    std::string keys;
    i8 skip, dense, mode, group, savegiv, nullsing, add;
    wp add_amount, ldet, criterion;
  };
  // Criteria are compared exactly, so this constant is distinct from the double 1e-4. Precision 2
  // and 3 give the double, 4 gives the single-precision value, and below 2 the default 1e-10
  // remains.
  constexpr wp single_1e4 = 9.99999974737875164e-05;  // 1e-4 in single precision
  // A key that is absent and a key present without a value are different cases: dense gives 0 or
  // -1, nullsing 0 or 1, add 0 or 1, and ldet 0.0 or -1e-37. For skip, group and savegiv both give
  // 0. A precision without a value acts like precision 7.
  const std::vector<CASE> cases = {
      {"", 0, 0, G_SINGULARITY_NONE, 0, 0, 0, 0, 0.0, 0.0, 1e-10},
      {R"(, "skip": 3, "dense": -1, "group": 2, "savegiv": 4, "ldet": 12.5)", 3, -1, 0, 2, 4, 0, 0, 0.0, 12.5, 1e-10},
      {R"(, "skip": "NoValueSupplied", "dense": "NoValueSupplied", "group": "NoValueSupplied",)"
       R"( "savegiv": "NoValueSupplied", "nullsing": "NoValueSupplied", "ldet": "NoValueSupplied")",
       0, -1, 0, 0, 0, 1, 0, 0.0, -1e-37, 1e-10},
      // The present psd key alone decides, then nsd, then nd.
      {R"(, "psd": false, "nsd": true, "nd": true)", 0, 0, G_SINGULARITY_NONE, 0, 0, 0, 0, 0.0, 0.0, 1e-10},
      {R"(, "psd": true)", 0, 0, G_SINGULARITY_PSD, 0, 0, 0, 0, 0.0, 0.0, 1e-10},
      {R"(, "nsd": true, "nd": true)", 0, 0, G_SINGULARITY_NSD, 0, 0, 0, 0, 0.0, 0.0, 1e-10},
      {R"(, "nsd": false, "nd": true)", 0, 0, G_SINGULARITY_NONE, 0, 0, 0, 0, 0.0, 0.0, 1e-10},
      {R"(, "nd": true)", 0, 0, G_SINGULARITY_ND, 0, 0, 0, 0, 0.0, 0.0, 1e-10},
      // The add amount as a single-precision product; nullsing from nonull.
      {R"(, "add": "NoValueSupplied")", 0, 0, 0, 0, 0, 0, 1, 9.9999999747524271e-07, 0.0, 1e-10},
      {R"(, "add": 5, "nonull": 1, "nullsing": 3)", 0, 0, 0, 0, 0, -1, 5, static_cast<wp>(5.0F * 0.000001F), 0.0,
       1e-10},
      {R"(, "add": 5, "nonull": "NoValueSupplied")", 0, 0, 0, 0, 0, -1, 5, static_cast<wp>(5.0F * 0.000001F), 0.0,
       1e-10},
      {R"(, "nonull": 1, "nullsing": 2)", 0, 0, 0, 0, 0, 2, 0, 0.0, 0.0, 1e-10},
      // The singularity criterion from the precision.
      {R"(, "precision": 1)", 0, 0, 0, 0, 0, 0, 0, 0.0, 0.0, 1e-10},
      {R"(, "precision": -4)", 0, 0, 0, 0, 0, 0, 0, 0.0, 0.0, 1e-10},
      {R"(, "precision": 2)", 0, 0, 0, 0, 0, 0, 0, 0.0, 0.0, 1e-4},
      {R"(, "precision": 3)", 0, 0, 0, 0, 0, 0, 0, 0.0, 0.0, 1e-4},
      {R"(, "precision": 4)", 0, 0, 0, 0, 0, 0, 0, 0.0, 0.0, single_1e4},
      {R"(, "precision": 7)", 0, 0, 0, 0, 0, 0, 0, 0.0, 0.0, 1.0000000116860974e-07},
      {R"(, "precision": "NoValueSupplied")", 0, 0, 0, 0, 0, 0, 0, 0.0, 0.0, 1.0000000116860974e-07},
      {R"(, "precision": 10)", 0, 0, 0, 0, 0, 0, 0, 0.0, 0.0, 1.0000000133514320e-10},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.keys);
    // Each set of keys starts with a comma because it is spliced in between the name and the
    // closing brace.
    OPTIONS_RUN r(R"({"name": "g.giv")" + c.keys + "}");
    EXPECT_FALSE(r.eh.terminate);
    EXPECT_EQ(r.o.skip, c.skip);
    EXPECT_EQ(r.o.dense, c.dense);
    EXPECT_EQ(r.o.singularity_mode, c.mode);
    EXPECT_EQ(r.o.group, c.group);
    EXPECT_EQ(r.o.savegiv, c.savegiv);
    EXPECT_EQ(r.o.nullsing, c.nullsing);
    // nonull reads 0 even where the key is given, as its effect moves to nullsing. Together with
    // add it gives -1, even over an explicit nullsing of 3; without add, an explicit nullsing of 2
    // stands.
    EXPECT_EQ(r.o.nonull, 0);
    EXPECT_EQ(r.o.add, c.add);
    EXPECT_EQ(r.o.add_amount, c.add_amount);
    EXPECT_EQ(r.o.ldet, c.ldet);
    EXPECT_EQ(r.o.criterion, c.criterion);
  }
}

// ---------------------------------------------------------------------------
// Whole entries: the matrix obtained and registered, the counters, the name.

class Getgiv : public relmat_test::MATRIX_FILES {
 protected:
  AINV_MTX m;
  // The counters start at different values so that a mix-up shows. A registered entry moves them
  // to 2 and 5, and a failed one leaves them at 1 and 4.
  i8 number = 1, count = 4;
  DATASETS datasets;

  // Resets the messages and the matrix but not number and count, so a test that loops over
  // successful entries must reset those itself. A failed parse returns from here only, not from
  // the calling test.
  void run(const std::string& entry) {
    eh = ERROR_HANDLER{};
    m = AINV_MTX{};
    m.nrow = 77;  // cleared first
    m.LC4 = 1;
    JSON_CORE json;
    JSON_OWNED root = json.parse(entry);
    ASSERT_FALSE(json.failed()) << entry;
    // File names in the entries are relative. The object needs a name so that it lives until
    // GETGIV has returned; an unnamed temporary would be destroyed before the call.
    relmat_test::IN_FOLDER here(dir);
    GETGIV(eh, json, root.get(), number, m, count, datasets.store);
  }
  // Hides the inherited has and wants the whole message text to be equal together with its type,
  // so part of a message does not match.
  bool has(const std::string& text, i8 etype) const {
    for (i8 k = 1; k <= eh.n_messages; ++k)
      if (eh.message(k).message == text && eh.message(k).etype == etype) return true;
    return false;
  }
  // Gives the highest message type, which relies on the codes rising with severity. Continuations
  // are left out because they extend the message before them and have no severity of their own.
  // Without messages the result is 0.
  i8 worst() const {
    i8 w = 0;
    for (i8 k = 1; k <= eh.n_messages; ++k)
      if (eh.message(k).etype != ETYPE_CONTINUATION) w = std::max(w, eh.message(k).etype);
    return w;
  }
};

// G = [[2, 1], [1, 2]]: |G| = 3, G^-1 = [[2, -1], [-1, 2]] / 3.
constexpr const char* G2_SPARSE = "1 1 2\n2 1 1\n2 2 2\n";

TEST_F(Getgiv, EntriesOfEachKindAreRegisteredNamedAndCounted) {
  text("g.grm", "1 1 2\n2 1 1\n2 2 2\n");
  text("h.giv", " !LDET 1.5\n1 1 4\n2 2 3\n3 2 -1\n3 3 5\n");
  struct CASE {
    std::string entry;
    i8 storage, order;
    wp logdet;
    std::vector<wp> values;
  };
  // Expected values are packed or in file order. The first G has determinant 4 - 1 = 3. The sparse
  // inverse keeps its four triplet values and takes 1.5 from its !LDET line. The packed column has
  // determinant 1 - 0.25 = 0.75, so its inverse is 1 / 0.75 = 4/3 on the diagonal and -0.5 / 0.75
  // = -2/3 off it.
  const std::vector<CASE> cases = {
      {R"({"name": "g.grm"})", storage_dense, 2, std::log(3.0), {2.0 / 3, -1.0 / 3, 2.0 / 3}},
      {R"({"name": "h.giv"})", storage_sparse, 3, 1.5, {4, 3, -1, 5}},
      // The dataset's triplets, a G inverse unless told otherwise.
      {R"({"name": "Gd", "type": "ft_data", "ldet": 0.25})", storage_dense, 2, 0.25, {1.0, 0.5, 1.0}},
      {R"({"name": "h", "type": "ft_data", "invert": true, "dense": 1})", storage_dense, 2, std::log(0.75),
       {4.0 / 3, -2.0 / 3, 4.0 / 3}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.entry);
    // GETGIV advances both counters, so each case has to start again from the same values.
    number = 1;
    count = 4;
    run(c.entry);
    ASSERT_FALSE(eh.terminate) << eh.message(eh.n_messages).message;
    EXPECT_EQ(number, 2);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(m.storage, c.storage);
    EXPECT_EQ(m.nrow, c.order);
    EXPECT_EQ(m.LC4, 0);
    EXPECT_NEAR(m.logdet, c.logdet, 1e-12);
    ASSERT_GE(m.AINV.size(), static_cast<i8>(c.values.size()));
    for (std::size_t k = 0; k < c.values.size(); ++k)
      EXPECT_NEAR(m.AINV(m.AINV.lbound() + static_cast<i8>(k)), c.values[k], 1e-12) << k;
    ASSERT_TRUE(m.name.has_value());
    const bool file = c.entry.find("ft_data") == std::string::npos;
    // The name begins at character 10, just after the opening {"name": and its quote. File names
    // here are five characters long; a dataset name runs to the next quote.
    EXPECT_EQ(*m.name, file ? c.entry.substr(10, 5) : c.entry.substr(10, c.entry.find('"', 10) - 10));
    // A dataset entry writes no "GRM " note of its own.
    EXPECT_EQ(has("GRM 1: " + *m.name, ETYPE_NOTE), file);
    EXPECT_LT(worst(), ETYPE_WARNING);
  }
}

TEST_F(Getgiv, MissingGInverseIsReplacedByItsGFileInvertedAndWritten) {
  text("g.grm", G2_SPARSE);
  run(R"({"name": "g.giv"})");
  EXPECT_FALSE(eh.terminate);
  EXPECT_LT(worst(), ETYPE_ERROR);  // the job goes on to its fit
  EXPECT_EQ(number, 2);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(m.storage, storage_dense);
  EXPECT_EQ(m.nrow, 2);
  EXPECT_NEAR(m.logdet, std::log(3.0), 1e-12);
  // The entry keeps the name that was asked for, not that of the G file it was computed from.
  EXPECT_EQ(m.name, "g.giv");
  EXPECT_TRUE(std::filesystem::exists(path("g.giv")));
}

TEST_F(Getgiv, GroupsAreAnnouncedInTheBlock) {
  text("g.giv", "1 1 4\n2 1 1\n2 2 3\n");
  run(R"({"name": "g.giv", "group": 1})");
  ASSERT_FALSE(eh.terminate);
  // The group count from the entry is stored in aux_int of the matrix.
  EXPECT_EQ(m.aux_int, 1);
  EXPECT_EQ(eh.message(eh.n_messages).message, "genetic fixed groups declared in GIV matrix");
  EXPECT_EQ(eh.message(eh.n_messages).etype, ETYPE_CONTINUATION);
}

TEST_F(Getgiv, FailureLeavesTheCountersAndNamesTheEntry) {
  // The three entries fail at different points: no file to read, a variable that no dataset has,
  // and a bad option value for a file that does exist. The counters are not reset between them, so
  // a change made by one would also show in the next.
  for (const std::string entry : {R"({"name": "none.giv  "})", R"({"name": "none", "type": "ft_data"})",
                                   R"({"name": "g.grm", "skip": "x"})"}) {
    SCOPED_TRACE(entry);
    text("g.grm", G2_SPARSE);
    run(entry);
    EXPECT_TRUE(eh.terminate);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(m.storage, storage_unknown);
    EXPECT_EQ(m.nrow, 0);
    // The name is set even on failure, and the first entry expects its two trailing blanks to be
    // kept.
    EXPECT_EQ(m.name, entry.substr(10, entry.find('"', 10) - 10));
    EXPECT_FALSE(has("genetic fixed groups declared in GIV matrix", ETYPE_CONTINUATION));
  }
}

// The handler's road for one G-inverse file: one sparse entry, named and
// counted once.
TEST_F(Getgiv, HandlerRegistersASparseInverseFileOnce) {
  text("g.giv", " !LDET 2.25\n1 1 4\n2 2 3\n3 2 -1\n3 3 5\n");
  ERROR_HANDLER e;
  COMMUNICATION ct;
  CT_INITIALISE(ct, false);
  CORE_DATA cd;
  CDT_INITIALISE(cd, e);
  // Ids 1 and 2 are registered and the count is set to match, so the matrix from the file has to
  // become the third entry. This shows that the handler appends to what is already there.
  AMTXS_REGISTER_TO_AINV(cd.known_matrices, e, 1);
  AMTXS_REGISTER_TO_AINV(cd.known_matrices, e, 2);
  cd.known_matrix_count() = 2;
  JSON_CORE json;
  JSON_OWNED root = json.parse(R"({"grm_file": {"name": "g.giv"}, "model": {"response": "y"}})");
  relmat_test::IN_FOLDER here(dir);
  HANDLE_GIV_GRM_MARKER_FILES(e, ct, json, root.get(), cd);
  ASSERT_FALSE(e.terminate) << e.message(e.n_messages).message;
  // One more than the two set up above; a second registration of the same file would give 4.
  EXPECT_EQ(cd.known_matrix_count(), 3);
  EXPECT_EQ(cd.NGIV, 2);
  ASSERT_EQ(cd.known_matrices.NAINV, 3);
  const AINV_MTX& g = cd.known_matrices.entry(cd.known_matrices.ainv_id(3));
  EXPECT_EQ(g.storage, storage_sparse);
  EXPECT_EQ(g.nrow, 3);
  // The four triplets are counted; the !LDET line is not an element.
  EXPECT_EQ(g.nnz, 4);
  EXPECT_EQ(g.name, "g.giv");
}

}  // namespace
}  // namespace miv
