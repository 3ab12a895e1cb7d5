/*
 * Writes small marker files, reads them with GETMARKERS and compares the stored codes, the counts
 * and the messages. The fixture's read() writes the text and passes on to read_named(), which
 * clears the error handler and the marker store, so one test can read many files in a row. Tables
 * from two_factors() go in where genotype identifiers may become class names. The example test
 * goes through HANDLE_GIV_GRM_MARKER_FILES instead, with a callback that just notes that the
 * matrix formation was reached.
 */
#include "relmat/genomic/marker_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "../../core/fileio/test_files.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "data/identifiers/factor_labels.hpp"
#include "relmat/genomic/relationship_file_entries.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {
namespace {

// Records "<id> <values>" of `ids` genotypes and `m` markers, the code of
// genotype i and marker j being (i + j) mod 3.
std::string records(i8 ids, i8 m, const std::function<std::string(i8)>& id = nullptr) {
  // records(2, 3) gives "1 2 0 1" and "2 0 1 2". Without an id function the genotype's number
  // stands first.
  std::string text;
  for (i8 i = 1; i <= ids; ++i) {
    text += id ? id(i) : std::to_string(i);
    for (i8 j = 1; j <= m; ++j) text += " " + std::to_string((i + j) % 3);
    text += "\n";
  }
  return text;
}

// One header line, "ID snp1 snp2" for m = 2. Tests put it before records() with the same number of
// markers.
std::string labels(i8 m) {
  std::string text = "ID";
  for (i8 j = 1; j <= m; ++j) text += " snp" + std::to_string(j);
  return text + "\n";
}

// A job's data tables with two factors: "genotype", an alphanumeric factor
// of 4 declared levels whose label table starts empty, and "plot", an
// integer factor without one.
DATA_VARIABLE_TABLE two_factors() {
  // A new table on each call, since a read may write class names into it. The label slots are
  // padded to the width of 16 that is given to adopt, and NFCTRLL equals the number of slots.
  DATA_VARIABLE_TABLE t;
  t.FACTOR.adopt({fixed_length("genotype", FACTOR_NAME_LENGTH), fixed_length("plot", FACTOR_NAME_LENGTH)},
                 FACTOR_NAME_LENGTH);
  t.NLEV = fvector<i8>(std::vector<i8>{1, 1});
  t.FLEVEL = fvector<i8>(std::vector<i8>{4, 6});
  t.FLLCODE = fvector<i2>(std::vector<i2>{1, 0});
  t.FLLKEY = fmatrix<i8>(std::vector<i8>{0, 0, -1, 1, 1, 6, 0, 0, 0, 0}, FLLKEY_ROWS, 2);
  std::vector<std::string> slots{"NA1NA1XX", "NA", "NA", "NA", "NA", "NA"};
  for (auto& s : slots) s = fixed_length(s, 16);
  t.FCTRLL.adopt(std::move(slots), 16);
  t.NFCTRLL = 6;
  t.NLABTAB = 1;
  return t;
}

class MarkerFiles : public ::testing::Test {
 protected:
  testing_files::TempDir dir;
  ERROR_HANDLER eh;
  MARKER_DATA md;
  std::string path;

  // Writes the file and reads it with the entry's options (a JSON object
  // body without the name).
  void read(const std::string& text, const std::string& options = "", DATA_VARIABLE_TABLE* tables = nullptr,
            i8 pedigree = 0) {
    // The path is kept in the fixture because several expected messages quote it.
    path = dir.file("m.grr");
    testing_files::write_file(path, text);
    read_named(path, options, tables, pedigree);
  }
  void read_named(const std::string& name, const std::string& options, DATA_VARIABLE_TABLE* tables = nullptr,
                  i8 pedigree = 0) {
    // Messages and markers of an earlier read must not reach the checks of the next case.
    eh = ERROR_HANDLER();
    MDT_RESET(md);
    JSON_CORE json;
    // The options are spliced in behind the name, with a comma only when there are some, as JSON
    // allows no trailing comma. The name goes in unescaped, so it must hold no quote or backslash.
    const std::string body = "{\"name\": \"" + name + "\"" + (options.empty() ? "" : ", " + options) + "}";
    JSON_OWNED root = json.parse(body);
    // A malformed body ends this function only: the calling test goes on with an empty handler and
    // a cleared store.
    ASSERT_FALSE(json.failed()) << body;
    // Without tables the number of variables is 0. The entry points into root, which therefore has
    // to live until the call returns.
    GETMARKERS(eh, {.json = &json, .entry = root.get(), .tables = tables, .NVAR = tables ? tables->FACTOR.size() : 0,
                    .file_root = dir.file("job"), .pedigree_ids = pedigree},
               md);
  }
  // Texts are trimmed before they are compared, so blank padding makes no difference.
  std::vector<std::string> texts(i8 etype) const {
    std::vector<std::string> out;
    for (i8 k = 1; k <= eh.n_messages; ++k)
      if (eh.message(k).etype == etype) out.push_back(trim(eh.message(k).message));
    return out;
  }
  // The whole text must be equal; a message that merely contains it does not count.
  bool has(i8 etype, const std::string& text) const {
    for (const auto& t : texts(etype))
      if (t == text) return true;
    return false;
  }
  // The codes of one genotype over all its markers. MDT_GET_CODE takes the marker first and the
  // genotype second.
  std::vector<i8> codes_of(i8 i) const {
    std::vector<i8> out;
    for (i8 j = 1; j <= md.markers; ++j) out.push_back(MDT_GET_CODE(md, j, i));
    return out;
  }
};

// The table runs one reading per case. The counts, the notices and all stored codes are checked
// alike for each, and the case's own function looks at the fields its options touch.
TEST_F(MarkerFiles, OptionsLabelLinesAndStorage) {
  struct CASE {
    std::string what, text, options;
    i8 markers, ids;
    std::vector<std::string> notices;
    std::function<void(const MARKER_DATA&)> check;
  };
  const auto none = [](const MARKER_DATA&) {};
  const std::vector<CASE> cases = {
      {"500 labels, no markers", labels(500) + records(3, 500), "", 500, 3,
       {"the header line indicates there are 500 regressors in the file"}, none},
      {"500 labels, markers 300", labels(500) + records(3, 500), "\"markers\": 300", 300, 3,
       {"the header line indicates there are 500 regressors in the file",
        "using the first 300 of the regressors that appear to be in the file", "3 records had extra fields"},
       none},
      {"500 labels, markers 600", labels(500) + records(3, 500), "\"markers\": 600", 500, 3,
       {"the header line indicates there are 500 regressors in the file",
        "using the 500 regressors that appear to be in the file"},
       none},
      {"no label line, no markers", records(4, 7), "\"header\": 0", 7, 4,
       {"please indicate the expected number of regressors (markers)"}, none},
      {"smode 12", labels(5) + records(2, 5), "\"smode\": 12", 5, 2, {},
       [](const MARKER_DATA& m) {
         // A size of 12 bits is raised to 16, with two codes to the word; the next case packs
         // sixteen codes of 2 bits. Both make words of 32 bits.
         EXPECT_EQ(m.smode, 16);
         EXPECT_EQ(m.per_word, 2);
       }},
      {"smode 2", labels(5) + records(2, 5), "\"smode\": 2", 5, 2, {},
       [](const MARKER_DATA& m) { EXPECT_EQ(m.per_word, 16); }},
      {"method 2, fbb 0", labels(5) + records(2, 5), "\"method\": 2, \"fbb\": 0", 5, 2, {},
       [](const MARKER_DATA& m) { EXPECT_EQ(m.method, 3); }},
      {"fbb 100, method 0", labels(5) + records(2, 5), "\"fbb\": 100, \"method\": 0", 5, 2, {},
       [](const MARKER_DATA& m) {
         // An fbb of 100 comes out as 50, and method 0 as 4; with no options at all method stays
         // 0, as the case "defaults" shows.
         EXPECT_EQ(m.method, 4);
         EXPECT_EQ(m.fbb, 50);
       }},
      {"mdfoffset 5, method 4", labels(5) + records(2, 5), "\"mdfoffset\": 5, \"method\": 4", 5, 2, {},
       [](const MARKER_DATA& m) { EXPECT_EQ(m.mdfoffset, 3); }},
      {"mdfoffset absent, method 3", labels(5) + records(2, 5), "\"method\": 3", 5, 2, {},
       [](const MARKER_DATA& m) { EXPECT_EQ(m.mdfoffset, 2); }},
      {"NoValueSupplied", labels(5) + records(2, 5),
       "\"method\": \"NoValueSupplied\", \"save\": \"NoValueSupplied\", \"cskip\": 0", 5, 2, {},
       [](const MARKER_DATA& m) {
         // The text "NoValueSupplied" stands for an option named without a value. It gives method
         // 4 and save 1, not the 0 that method has when it is absent.
         EXPECT_EQ(m.method, 4);
         EXPECT_EQ(m.save, 1);
       }},
      {"centre -999", labels(5) + records(2, 5), "\"centre\": -999", 5, 2, {},
       [](const MARKER_DATA& m) { EXPECT_EQ(m.semidefinite, 1); }},
      {"defaults", labels(5) + records(2, 5), "", 5, 2, {},
       [](const MARKER_DATA& m) {
         EXPECT_EQ(m.method, 0);
         EXPECT_EQ(m.smode, 8);
         EXPECT_EQ(m.semidefinite, 0);
         EXPECT_EQ(m.gidname, "GIDname");
         EXPECT_EQ(m.snpname, "Marker_name");
         EXPECT_EQ(m.mdfoffset, 2);
         EXPECT_EQ(m.dom, 0);
         EXPECT_EQ(m.epi, 0);
       }},
      {"skip 2", "first line\nsecond line\n" + labels(5) + records(2, 5), "\"skip\": 2", 5, 2, {}, none},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    read(c.text, c.options);
    ASSERT_FALSE(eh.terminate) << eh.message(eh.n_messages).message;
    EXPECT_EQ(md.markers, c.markers);
    EXPECT_EQ(md.ids, c.ids);
    EXPECT_EQ(md.codes.columns(), c.ids);
    const std::vector<std::string> notices = texts(ETYPE_NOTICE);
    for (const auto& n : c.notices) EXPECT_TRUE(has(ETYPE_NOTICE, n)) << n;
    // Tied to the text of the case name, so renaming that case changes what is expected here. Its
    // three records hold 500 values each, of which 300 are used.
    EXPECT_EQ(has(ETYPE_NOTICE, "3 records had extra fields"), c.what == "500 labels, markers 300");
    // Genotype i, marker j holds (i + j) mod 3: 100 times that in 8 bits.
    const i8 scale = md.smode == 2 ? 1 : md.smode == 8 ? 100 : 32500;
    for (i8 i = 1; i <= md.ids; ++i)
      for (i8 j = 1; j <= md.markers; ++j) ASSERT_EQ(MDT_GET_CODE(md, j, i), scale * ((i + j) % 3)) << i << " " << j;
    EXPECT_TRUE(has(ETYPE_NOTE, "marker data [0/1/2] for " + std::to_string(c.ids) + " genotypes and " +
                                    std::to_string(c.markers) + " markers read from " + path));
    c.check(md);
  }
}

// Nineteen characters of the first label end just after "marker_". The note about the header line
// still shows the label in full.
TEST_F(MarkerFiles, AlphanumericLabelsAreKeptCutTo19Characters) {
  read("ID a_very_long_marker_label_indeed b c\n1 0 1 2\n2 2 1 0\n");
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(md.label_kind, 4);
  ASSERT_EQ(md.marker_labels.size(), 3);
  EXPECT_EQ(trim(md.marker_labels(1)), "a_very_long_marker_");
  EXPECT_TRUE(has(ETYPE_NOTE, "GRR Header line begins: ID a_very_long_marker_label_indeed b c"));
}

TEST_F(MarkerFiles, RegressorsAndMissingValues) {
  // 32-bit regressors: the note names regressors; one missing of 6 values.
  read("ID 1 2 3\n1 0.5 NA 1.5\n2 0.25 1.0 -0.5\n", "\"smode\": 32");
  ASSERT_FALSE(eh.terminate) << eh.message(eh.n_messages).message;
  EXPECT_TRUE(has(ETYPE_NOTE, "data for 2 genotypes and 3 regressors read from " + path));
  EXPECT_TRUE(has(ETYPE_NOTE, "1 missing Regressor values ( 16.7%) replaced by column average"));
  EXPECT_DOUBLE_EQ(MDT_GET_VALUE(md, 1, 1), 0.5);
  EXPECT_DOUBLE_EQ(MDT_GET_VALUE(md, 2, 1), 1.0);  // the column's mean
  EXPECT_DOUBLE_EQ(MDT_GET_VALUE(md, 3, 2), -0.5);
}

TEST_F(MarkerFiles, RecordLimits) {
  struct CASE {
    std::string what;
    i8 records;
    std::string options;
    i8 pedigree;
    // The number of records kept: the smaller of what the file holds and the limit in force.
    i8 kept;
    // A warning needs a record beyond the limit, so a file that ends exactly at the limit gives
    // none.
    bool warned;
  };
  // The limit is 1000 when ids is not given. With ids 0 it is the size of the pedigree, or 10000
  // when there is no pedigree. The cases lie on both sides of these limits.
  const std::vector<CASE> cases = {
      {"1001 records, default ids", 1001, "", 0, 1000, true},
      {"exactly 1000 records", 1000, "", 0, 1000, false},
      {"fewer than ids", 12, "\"ids\": 20", 0, 12, false},
      {"ids 0 with a pedigree of 25000", 25001, "\"ids\": 0", 25000, 25000, true},
      {"ids 0 with a pedigree of 25000, all read", 25000, "\"ids\": 0", 25000, 25000, false},
      {"ids 0 without a pedigree", 10001, "\"ids\": 0", 0, 10000, true},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    read(labels(3) + records(c.records, 3), c.options, nullptr, c.pedigree);
    ASSERT_FALSE(eh.terminate);
    EXPECT_EQ(md.ids, c.kept);
    EXPECT_EQ(md.codes.columns(), c.kept);
    const std::string warning = path + " holds more than " + std::to_string(c.kept) +
                                " genotype records: only the first " + std::to_string(c.kept) +
                                " were read; a larger \"ids\" reads them all";
    EXPECT_EQ(has(ETYPE_WARNING, warning), c.warned);
    // No other warning may appear either, whether or not the limit was reached.
    EXPECT_EQ(texts(ETYPE_WARNING).size(), c.warned ? 1U : 0U);
  }
}

TEST_F(MarkerFiles, IdentifiersAsClassNames) {
  // A declared alphanumeric factor takes the identifiers in record order;
  // ids is raised to its 4 levels.
  DATA_VARIABLE_TABLE t = two_factors();
  // The identifiers run G9, G8, G7, G6, G5. Four are kept, so class k must be named "G" followed
  // by 10 - k, and G5 is left out.
  read(labels(2) + records(5, 2, [](i8 i) { return "G" + std::to_string(10 - i); }),
       "\"gidname\": \"genotype\", \"ids\": 2", &t);
  ASSERT_FALSE(eh.terminate) << eh.message(eh.n_messages).message;
  EXPECT_TRUE(has(ETYPE_NOTE, "class names for factor \"genotype\" are initialized from the .grr file"));
  EXPECT_EQ(md.ids, 4);
  // Must hold before the loop reads four names at the table's offset.
  ASSERT_EQ(t.FLLKEY(FLLKEY_LEVELS, 1), 4);
  for (i8 k = 1; k <= 4; ++k) EXPECT_EQ(trim(t.FCTRLL(t.FLLKEY(FLLKEY_OFFSET, 1) + k)), "G" + std::to_string(10 - k));

  // A factor without a text label table: the note, and no class names.
  t = two_factors();
  // A new table is in use here, as the first read filled the old one. The records carry plain
  // numbers, and the level count checked below must remain 0.
  read(labels(2) + records(3, 2), "\"gidname\": \"plot\"", &t);
  ASSERT_FALSE(eh.terminate);
  EXPECT_TRUE(has(ETYPE_NOTE,
                  "declare factor \"plot\" !A with an appropriate size and Mivern will impute class names from the "
                  ".grr file"));
  EXPECT_EQ(md.ids, 3);
  EXPECT_EQ(t.FLLKEY(FLLKEY_LEVELS, 1), 0);

  // nokey, but a declared label of 30 characters: the first field is an
  // identifier, not a value.
  t = two_factors();
  t.MAXLABLEN = 30;
  read(labels(3) + records(2, 3, [](i8 i) { return "ID_" + std::to_string(i); }), "\"nokey\": true", &t);
  ASSERT_FALSE(eh.terminate) << eh.message(eh.n_messages).message;
  EXPECT_EQ(md.markers, 3);
  // Genotype 2 has (2 + j) mod 3 = 0, 1, 2 for its three markers, times 100 in the default 8 bits.
  // A first field taken for a value would shift these codes.
  EXPECT_EQ(codes_of(2), (std::vector<i8>{0, 100, 200}));
}

TEST_F(MarkerFiles, FilesThatCannotBeRead) {
  // Calls read_named directly, because read() would create the file.
  read_named(dir.file("absent.grr"), "");
  ASSERT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(eh.n_messages).message, "failed to open GRR file " + dir.file("absent.grr"));
  EXPECT_EQ(eh.message(eh.n_messages).ecode, ehc_io);

  // More lines to skip than the file has: the file is closed again.
  read("ID 1 2\n", "\"skip\": 3");
  ASSERT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(eh.n_messages).message, "unable read from the GRR file " + path);
  EXPECT_EQ(eh.message(eh.n_messages).ecode, ehc_io);
  UNIT_INQUIRY q;
  // Asks by file name: the file exists, and unit -1 says that no unit is connected to it after the
  // failure.
  UNIT_INQUIRE_FILE(path, q);
  EXPECT_TRUE(q.exists);
  EXPECT_EQ(q.unit, -1);
}

// The marker file of examples/markers through the job's file handler (the
// matrix formation replaced by a double): the store against the file's own
// values, their means and the weights 1 / sum 2p(1-p) of the default method.
TEST(MarkerFileExample, TheHandlerFillsTheStore) {
  std::ifstream in(std::string(MIVERN_SOURCE_DIR) + "/examples/markers/genotypes.grr");
  ASSERT_TRUE(in.good());
  std::string line;
  // Takes the header line off, so the loop below sees genotype records only.
  std::getline(in, line);
  std::vector<std::string> ids;
  std::vector<std::vector<int>> x;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id;
    fields >> id;
    ids.push_back(id);
    x.emplace_back();
    // Extraction stops at the end of the line or at the first field that is not an integer; a
    // short record would then differ from the 300 markers asserted for the first one.
    for (int v = 0; fields >> v;) x.back().push_back(v);
  }
  const i8 n = static_cast<i8>(ids.size()), m = static_cast<i8>(x[0].size());
  ASSERT_EQ(n, 50);
  ASSERT_EQ(m, 300);

  ERROR_HANDLER eh;
  COMMUNICATION ct;
  CT_INITIALISE(ct, false);
  CORE_DATA cd;
  CDT_INITIALISE(cd, eh);
  // As the driver leaves them before the files: components 1 and 2 taken.
  AMTXS_REGISTER_TO_AINV(cd.known_matrices, eh, 1);
  AMTXS_REGISTER_TO_AINV(cd.known_matrices, eh, 2);
  cd.known_matrix_count() = 2;
  cd.data_variables = two_factors();
  // One level for each of the 50 genotypes, in place of the 4 that two_factors() declares.
  cd.data_variables.FLEVEL(1) = 50;
  cd.NFACT() = 2;
  GIV_GRM_READERS readers;
  bool formed = false;
  // The callback sets a local flag and leaves the matrix alone. cd keeps the address of readers,
  // so both locals have to outlive the handler call.
  readers.gblupgiv = [&](ERROR_HANDLER&, AINV_MTX&, MARKER_DATA&, bool) { formed = true; };
  cd.file_readers = &readers;
  const std::string folder = std::string(MIVERN_SOURCE_DIR) + "/examples/markers/";
  JSON_CORE json;
  // The pieces join to one object whose "marker_file" entry has a name and a gidname. The folder
  // goes in unescaped.
  const std::string job = R"({"marker_file": {"name": ")" + folder + R"(genotypes.grr", "gidname": "genotype"}})";
  JSON_OWNED root = json.parse(job);
  HANDLE_GIV_GRM_MARKER_FILES(eh, ct, json, root.get(), cd);
  ASSERT_FALSE(eh.terminate) << eh.message(eh.n_messages).message;
  // Shows that the handler went on to the formation; the store is checked as it stood after that.
  ASSERT_TRUE(formed);

  const MARKER_DATA& md = cd.marker_data;
  ASSERT_EQ(md.ids, n);
  ASSERT_EQ(md.markers, m);
  EXPECT_EQ(md.label_kind, 4);
  EXPECT_EQ(trim(md.marker_labels(300)), "m300");
  const DATA_VARIABLE_TABLE& t = cd.data_variables;
  ASSERT_EQ(t.FLLKEY(FLLKEY_LEVELS, 1), n);
  wp sum_het = 0.0;
  for (i8 j = 1; j <= m; ++j) {
    wp sum = 0.0;
    for (i8 i = 1; i <= n; ++i) {
      const int v = x[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)];
      ASSERT_EQ(MDT_GET_CODE(md, j, i), 100 * v) << i << " " << j;
      sum += v;
    }
    const wp mean = sum / static_cast<wp>(n);
    // With p = mean / 2, 2p(1 - p) equals (2 - mean) * mean / 2. A mean of 0.5 gives p = 0.25 and
    // 0.375 either way.
    EXPECT_NEAR(md.het(j), (2.0 - mean) * mean / 2.0, 1e-6) << j;
    EXPECT_EQ(md.centres(j), 1.0);
    sum_het += (2.0 - mean) * mean / 2.0;
  }
  // The mean code is scaled by the single-precision step 0.01.
  EXPECT_NEAR(md.sum_het, sum_het, 1e-7 * sum_het);
  // All markers share one weight, the reciprocal of the summed heterozygosity, and the tolerance
  // is relative to it.
  for (i8 j = 1; j <= m; ++j) EXPECT_NEAR(md.weights(j), 1.0 / sum_het, 1e-6 / sum_het);
  // The identifiers must have become the factor's class names in the order of the records,
  // starting just after the table's offset.
  for (i8 i = 1; i <= n; ++i)
    EXPECT_EQ(trim(t.FCTRLL(t.FLLKEY(FLLKEY_OFFSET, 1) + i)), ids[static_cast<std::size_t>(i - 1)]);
}

}  // namespace
}  // namespace miv
