/*
 * Runs READ_DATA_FILE on small text files, unformatted files and user datasets, and checks the
 * rows stored, the messages and the settings left behind. A JOB moves into its own temporary
 * folder, so bare names such as data.txt and mivdata.bin stay inside it. A test writes its input
 * after making the JOB, then calls run(), which builds the JSON description, reads, and copies the
 * stored records into rows. What the reading decided is afterwards found in the settings s, in the
 * message handler eh and in the files present in the folder.
 */
#include "data/reading/read_data_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../../core/fileio/test_files.hpp"
#include "run/communication_type.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "../reading_loop_fixture.hpp"

namespace miv {
namespace {

using testing_files::TempDir;
using testing_files::write_file;

using ROWS = std::vector<std::vector<wp>>;

// One job reading two data fields a and b, with every other state of the
// reading loop at a plain default.  Runs in its own temporary folder, the
// current folder of the test (the binary copy is made there).
struct JOB : testing_loop::LOOP_STATE {
  TempDir dir;
  // Taken by the member initialiser, hence before the constructor body changes the working folder;
  // the destructor needs the old value.
  std::filesystem::path previous = std::filesystem::current_path();
  COMMUNICATION ct;
  fixed_text_vector FACTOR{48};
  // The eight values fill the matrix column by column: factor b has the column 1, 0, 1, 0, so
  // INTER(3, 2) is 1. The filter check in SelectionCopyAndListing depends on that cell.
  fmatrix<i8> INTER = fmatrix<i8>(std::vector<i8>{1, 0, 0, 0, 1, 0, 1, 0}, 4, 2);
  DATA_FILE_SETTINGS s;
  std::function<void(ERROR_HANDLER&, i8)> level_file;
  // The base class is constructed before this initialiser runs, so args() works on a ready
  // LOOP_STATE.
  READING_LOOP_ARGS a = args(2, "", 0, true);

  explicit JOB(bool output_to_file = false) : LOOP_STATE(2) {
    CT_INITIALISE(ct, false);
    ct.OUTPUT_TO_FILE = output_to_file;
    FACTOR.adopt({fixed_length("a", 48), fixed_length("b", 48)}, 48);
    std::filesystem::current_path(dir.path());
  }
  // The body of a destructor runs before the members are destroyed, so the process has left the
  // temporary folder by the time dir goes.
  ~JOB() { std::filesystem::current_path(previous); }
  JOB(const JOB&) = delete;
  JOB& operator=(const JOB&) = delete;

  // Runs the reading with the given data_file part (JSON text, or "" for
  // none) and variables of the data description.
  ROWS run(const std::string& data_file,
           const std::string& variables = R"([{"name":"a"},{"name":"b"}])",
           std::optional<std::string> scratch = std::nullopt) {
    // An empty data_file leaves the key out altogether, which is a different case from an object
    // without a name: run("") parses {"dataset":{"variables":[...]}}.
    doc = json.parse("{" + (data_file.empty() ? std::string() : "\"data_file\":" + data_file + ",") +
                     "\"dataset\":{\"variables\":" + variables + "}}");
    // Each run replaces doc, so the description has to be taken again from the new tree; a pointer
    // into the former one must not be kept.
    a.description = json.get(doc.get(), "dataset");
    READ_DATA_FILE(eh, ct, json,
                   {.job = doc.get(), .dataset = json.get(doc.get(), "dataset"), .nvar = 2, .record_length = 2,
                    .NFACT = 2, .FACTOR = &FACTOR, .INTER = &INTER, .file_root = "run", .scratch_folder = scratch,
                    .level_file = level_file},
                   a, s);
    ROWS rows;
    // Columns and records count from 1, and store.data takes the column first. With stored at 0
    // the loop does not run, so a refused reading gives an empty result.
    for (i8 r = 1; r <= stored; ++r) {
      rows.push_back({store.data(1, r), store.data(2, r)});
    }
    return rows;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> t;
    for (i8 k = 1; k <= eh.n_messages; ++k) t.push_back(eh.message(k).message);
    return t;
  }
};

// Small whole numbers are exact in single precision too, so the same rows can be compared with ==
// whichever kind of file they were read from.
const ROWS two_rows = {{1, 2}, {3, 4}};

// Writes each row of two_rows as one unformatted record. A failing ASSERT_EQ leaves only this
// helper, and the calling test goes on without the file.
void write_binary(const std::string& path, bool single) {
  i4 u = -1;
  ASSERT_EQ(UNIT_OPEN_NEW(u, {.file = path, .form = "unformatted", .status = "replace"}), IOSTAT_OK);
  for (const auto& r : two_rows) {
    // The values are narrowed into a float vector first, because the record takes raw bytes: a row
    // has 2 * sizeof(float) bytes here against 2 * sizeof(wp) in the other branch.
    if (single) {
      const std::vector<float> v(r.begin(), r.end());
      UNIT_WRITE_RECORD(u, v.data(), v.size() * sizeof(float));
    } else {
      UNIT_WRITE_RECORD(u, r.data(), r.size() * sizeof(wp));
    }
  }
  UNIT_CLOSE(u);
}

TEST(ReadDataFile, FileKinds) {
  struct CASE {
    std::string file, contents;  // contents "" : binary, single for .bin/.SRS/.srs
    std::string keys;
    std::vector<std::string> messages;
    i8 binary_kind;
    bool csv;
  };
  // The file name settles the kind: .csv sets csv, while "type":"ft_csv" on data.txt leaves it
  // false. In the last case the slash in the format moves to the next line, so four lines make two
  // records. The raw strings with a format need the delimiter j, since the format itself ends in a
  // parenthesis followed by a quote.
  const std::vector<CASE> cases = {
      {"data.txt", "a b\n1 2\n3 4\n", R"("skip":1)", {"reading data.txt as FREE FORMAT skipping 1 lines"}, 0, false},
      {"data.txt", "1 2\n3 4\n", R"("type":"ft_csv")", {"reading data.txt as FREE FORMAT skipping 0 lines"}, 0, false},
      {"data.csv", "1,2\n3,4\n", "", {"reading data.csv as FREE FORMAT skipping 0 lines"}, 0, true},
      {"x.bin", "", "", {"reading x.bin as BINARY SINGLE PRECISION"}, 1, false},
      {"x.SRS", "", "", {"reading x.SRS as BINARY SINGLE PRECISION"}, 1, false},
      {"x.srs", "", "", {"reading x.srs as BINARY SINGLE PRECISION"}, 1, false},
      {"x.dbl", "", "", {}, -1, false},
      {"noext", "1 2\n3 4\n", "", {"reading noext as FREE FORMAT skipping 0 lines"}, 0, false},
      // A formatted read says so, with its format; one of two lines a record.
      {"data.txt", "  1  2\n  3  4\n", R"j("format":"(F3.0,F3.0)")j",
       {"reading data.txt with format (F3.0,F3.0) skipping 0 lines"}, 0, false},
      {"data.txt", "  1\n  2\n  3\n  4\n", R"j("format":"(F3.0/F3.0)")j",
       {"reading data.txt with format (F3.0/F3.0) skipping 0 lines"}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    JOB j;
    if (c.contents.empty()) {
      write_binary(c.file, c.binary_kind == 1);
    } else {
      write_file(c.file, c.contents);
    }
    const ROWS rows = j.run(R"({"name":")" + c.file + "\"" + (c.keys.empty() ? "" : "," + c.keys) + "}");
    std::vector<std::string> t = j.texts();
    // Only the leading messages are compared, as others may follow them. The minimum keeps a list
    // that is too short from being padded with empty strings, so a missing message still fails.
    // For x.dbl the expected list is empty and no text is compared.
    t.resize(std::min(t.size(), c.messages.size()));
    EXPECT_EQ(t, c.messages);
    EXPECT_FALSE(j.eh.terminate);
    EXPECT_EQ(rows, two_rows);
    EXPECT_EQ(j.s.binary_kind, c.binary_kind);
    EXPECT_EQ(j.s.csv, c.csv);
    EXPECT_FALSE(UNIT_IS_OPEN(j.s.data_unit));
  }
}

TEST(ReadDataFile, SourcesAndOpeningFaults) {
  {
    JOB j;
    j.run(R"({"name":"nofile.txt"})");
    EXPECT_EQ(j.texts(), (std::vector<std::string>{"reading nofile.txt as FREE FORMAT skipping 0 lines",
                                                   "unable to open file nofile.txt for reading"}));
    EXPECT_TRUE(j.eh.terminate);
    EXPECT_EQ(j.stored, 0);
  }
  {
    JOB j;
    write_file("data.txt", "h\n1 2\n");
    // The file has two lines, so skipping three runs into its end; that stops the job instead of
    // giving an empty reading.
    j.run(R"({"name":"data.txt","skip":3})");
    EXPECT_EQ(j.texts().back(), "unable to skip 3 lines in data.txt");
    EXPECT_TRUE(j.eh.terminate);
    EXPECT_EQ(j.stored, 0);
  }
  {
    // The first user dataset is the source when no file is named.
    JOB j;
    // Observations are laid out column by column: a is 1, 3 and b is 2, 4, which gives the rows
    // {1, 2} and {3, 4}.
    const std::vector<wp> obs = {1, 3, 2, 4};
    j.datasets.UDST_ADD(j.eh, R"({"name":"d","number_of_observations":2,"variables":[{"name":"a"},{"name":"b"}]})",
                        obs.data(), 2, 2);
    // Both an absent data_file and one without a name fall back on the dataset, and neither may
    // leave a message about the missing key.
    EXPECT_EQ(j.run(""), two_rows);
    EXPECT_EQ(j.run(R"({"skip":0})"), two_rows);
    EXPECT_FALSE(j.eh.terminate);
    for (const std::string& t : j.texts()) EXPECT_EQ(t.find("data_file"), std::string::npos) << t;
  }
  // The same two descriptions with no dataset added: now they are errors, and the message tells
  // whether the whole key or just its name is missing.
  for (const std::string part : {"", R"({"skip":1})"}) {
    JOB j;
    j.run(part);
    EXPECT_EQ(j.texts(), std::vector<std::string>{part.empty() ? "missing key data_file" : "missing key data_file.name"});
    EXPECT_TRUE(j.eh.terminate);
  }
  {
    // A scratch file that cannot be made: no reading.
    JOB j;
    write_file("data.txt", "1 2\n3 4\n");
    j.run(R"({"name":"data.txt","noscratch":false})", R"([{"name":"a"},{"name":"b"}])", "/nonexistent/folder");
    EXPECT_EQ(j.texts(), std::vector<std::string>{"error opening the scratch data file"});
    EXPECT_TRUE(j.eh.terminate);
    EXPECT_EQ(j.stored, 0);
  }
  {
    // A filter naming no factor is refused before anything is read.
    JOB j;
    write_file("data.txt", "1 2\n3 4\n");
    // The terms are a and b, so 99 matches neither; the read count of 0 shows that the refusal
    // comes before the first record.
    j.run(R"({"name":"data.txt","filter":99})");
    EXPECT_EQ(j.texts().front(), "unable to find a factor called 99");
    EXPECT_EQ(j.read, 0);
  }
}

TEST(ReadDataFile, ColumnSkips) {
  struct CASE {
    std::string variables;
    std::vector<i8> skips;
    std::vector<std::string> notes;
  };
  // A skip is the number of data fields passed over just before a variable. With a in columns 1 to
  // 3 (group 3) and b in column 6, fields 4 and 5 are skipped, giving {0, 2}. A variable lying
  // further back gets a negative skip: after a in column 2 the next field is 3, and going to
  // column 1 is 1 - 3 = -2, noted as 3:0.
  const std::vector<CASE> cases = {
      {R"([{"name":"a"},{"name":"b"}])", {}, {}},
      {R"([{"name":"a","column_number":3},{"name":"b"}])", {2, 0}, {"data fields 1:2 skipped"}},
      {R"([{"name":"a","column_number":4,"group":3},{"name":"b","column_number":7}])", {3, 0},
       {"data fields 1:3 skipped"}},
      {R"([{"name":"a","group":3},{"name":"b","column_number":6}])", {0, 2}, {"data fields 4:5 skipped"}},
      {R"([{"name":"a","column_number":2},{"name":"b","column_number":1}])", {1, -2}, {"data fields 1:1 skipped",
                                                                                       "data fields 3:0 skipped"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variables);
    ERROR_HANDLER eh;
    JSON_CORE json;
    JSON_OWNED doc = json.parse(R"({"variables":)" + c.variables + "}");
    // Starts with a stale entry, so the first case shows that the list is emptied when no field is
    // skipped.
    std::vector<i8> skips = {9};
    L_EXTRACT_COLUMN_SKIP_INFORMATION(eh, json, doc.get(), 2, skips);
    EXPECT_EQ(skips, c.skips);
    std::vector<std::string> t;
    for (i8 k = 1; k <= eh.n_messages; ++k) t.push_back(eh.message(k).message);
    EXPECT_EQ(t, c.notes);
  }
}

TEST(ReadDataFile, SelectionCopyAndListing) {
  struct SELECT {
    std::string keys;
    i8 exclude, select;
    std::string label;
    std::string error;
  };
  // Text is kept as a label and numbers as values. The same text may stand under both keys, two
  // different texts are an error, and the quoted "3" counts as the number 3.
  for (const SELECT& c : {SELECT{R"("exclude":"A","select":"A")", 0, 0, "A", ""},
                          SELECT{R"("exclude":"'A'","select":"B")", 0, 0, "",
                                 "both exclude and select have been supplied as strings, only one can be a string"},
                          SELECT{R"("exclude":2,"select":"B")", 2, 0, "B", ""},
                          SELECT{R"("exclude":"3","select":4,"filter":"b")", 3, 4, "", ""}}) {
    SCOPED_TRACE(c.keys);
    JOB j;
    write_file("data.txt", "1 2\n3 4\n");
    j.run(R"({"name":"data.txt",)" + c.keys + "}");
    EXPECT_EQ(j.s.exclude_value, c.exclude);
    EXPECT_EQ(j.s.select_value, c.select);
    if (c.error.empty()) {
      // The label is padded with blanks to 24 characters, so its used length is held apart; with
      // numbers only it is all blanks and the length is 0.
      EXPECT_EQ(j.s.selection_label, fixed_length(c.label, 24));
      EXPECT_EQ(j.s.label_length, static_cast<i8>(c.label.size()));
    } else {
      EXPECT_EQ(j.texts(), std::vector<std::string>{c.error});
      EXPECT_TRUE(j.eh.terminate);
    }
  }
  {
    JOB j;
    write_file("data.txt", "1 2\n3 4\n");
    j.run(R"({"name":"data.txt","filter":"b","select":1})");
    EXPECT_EQ(j.s.filter_field, 2);  // INTER(3, b) + 1
    EXPECT_EQ(j.s.filter_factor, 2);  // b
  }
  struct COPY {
    std::string file;
    i8 save;
    std::string copy;
  };
  // The sign of save picks the precision of the copy: positive gives mivdata.bin, negative
  // mivdata.dbl. A value that makes no copy, such as 1 for x.bin or 5 for data.txt, is set back to
  // 0; the same 1 does make a copy of a text file.
  for (const COPY& c : {COPY{"x.bin", 1, ""}, COPY{"x.bin", 3, "mivdata.bin"}, COPY{"x.bin", -2, "mivdata.dbl"},
                        COPY{"data.txt", -1, "mivdata.dbl"}, COPY{"data.txt", 1, "mivdata.bin"},
                        COPY{"data.txt", 5, ""}}) {
    SCOPED_TRACE(c.file + " " + std::to_string(c.save));
    JOB j(true);
    if (c.file == "x.bin") {
      write_binary(c.file, true);
    } else {
      write_file(c.file, "1 2\n3 4\n");
    }
    EXPECT_EQ(j.run(R"({"name":")" + c.file + R"(","save":)" + std::to_string(c.save) + "}"), two_rows);
    EXPECT_EQ(j.s.copy_name, c.copy);
    EXPECT_EQ(j.s.save, c.copy.empty() ? 0 : c.save);
    EXPECT_EQ(std::filesystem::exists("mivdata.bin"), c.copy == "mivdata.bin");
    EXPECT_EQ(std::filesystem::exists("mivdata.dbl"), c.copy == "mivdata.dbl");
  }
  {
    // save is read only when results go to files.
    JOB j(false);
    write_file("data.txt", "1 2\n3 4\n");
    j.run(R"({"name":"data.txt","save":3})");
    EXPECT_EQ(j.s.save, 0);
    EXPECT_FALSE(std::filesystem::exists("mivdata.bin"));
  }
  {
    // A copy that cannot be made: a warning, and the data are still read.
    JOB j(true);
    write_file("data.txt", "1 2\n3 4\n");
    // A folder that already has the name of the copy makes opening the file fail.
    std::filesystem::create_directory("mivdata.bin");
    EXPECT_EQ(j.run(R"({"name":"data.txt","save":3})"), two_rows);
    EXPECT_EQ(j.texts().front(), "unable to create the binary copy of the data mivdata.bin, the data are read without it");
    EXPECT_EQ(j.eh.message(1).etype, ETYPE_WARNING);
    EXPECT_FALSE(j.eh.terminate);
    EXPECT_EQ(j.s.save, 0);
  }
  struct LISTING {
    i8 print, first, last;
  };
  // The file holds two records. A print of -3 lists 1 to 3 whatever that number is, and 5 gives a
  // first record beyond the last.
  for (const LISTING& c : {LISTING{1, 1, 2}, LISTING{-3, 1, 3}, LISTING{5, 5, 2}, LISTING{2, 1, 2}}) {
    JOB j;
    write_file("data.txt", "1 2\n3 4\n");
    j.run(R"({"name":"data.txt","print":)" + std::to_string(c.print) + "}");
    const auto t = j.texts();
    EXPECT_NE(std::find(t.begin(), t.end(), "transformed data will be written to run.mip"), t.end()) << c.print;
    EXPECT_EQ(j.s.listing_first, c.first) << c.print;
    EXPECT_EQ(j.s.listing_last, c.last) << c.print;
    EXPECT_TRUE(std::filesystem::exists("run.mip"));
  }
}

TEST(ReadDataFile, HeaderBlocksAndTheCopyReadBack) {
  {
    // rskip: every line is a header block (no header text is given); skip is not applied.
    JOB j;
    write_file("data.txt", "h\n1 2\n3 4\n");
    // The file has three lines, so applying skip 4 as well would fail; getting both rows shows
    // that rskip took its place and passed over just the line h.
    EXPECT_EQ(j.run(R"({"name":"data.txt","rskip":1,"skip":4})"), two_rows);
    EXPECT_EQ(j.s.rrec, -1);
    EXPECT_EQ(j.texts()[1], "and all lines up to and including 1 instance of \"\"");
  }
  {
    JOB j;
    write_file("data.txt", "h\n");
    j.run(R"({"name":"data.txt","rskip":3})");
    EXPECT_EQ(j.texts()[2], "failed to find 3 header blocks in to skip in data.txt");
    // Message 3 is the text at index 2 above: the handler counts from 1, the vector from 0. Too
    // few header blocks give a warning, not an error.
    EXPECT_EQ(j.eh.message(3).etype, ETYPE_WARNING);
  }
  // A copy in double precision, read back as the data file of a second job.
  const std::filesystem::path kept =
      std::filesystem::temp_directory_path() / ("mivern_copy_" + std::to_string(::getpid()) + ".dbl");
  ROWS first;
  {
    JOB j(true);
    write_file("data.txt", "1.25 -2\n3 4.5\n7 8\n");
    first = j.run(R"({"name":"data.txt","save":-2})");
    ASSERT_EQ(first.size(), 3u);
    ASSERT_FALSE(j.eh.terminate);
    // The copy is moved out of the job's folder before j ends, since the second job works in
    // another one. The process id in the name keeps test runs in progress at the same time apart.
    std::filesystem::copy_file("mivdata.dbl", kept, std::filesystem::copy_options::overwrite_existing);
  }
  {
    JOB k;
    std::filesystem::copy_file(kept, "again.dbl");
    std::filesystem::remove(kept);
    // The rows must come back exactly: the .dbl name selects double precision, and the copy was
    // made with a negative save.
    EXPECT_EQ(k.run(R"({"name":"again.dbl"})"), first);
    EXPECT_EQ(k.s.binary_kind, -1);
  }
}

TEST(ReadDataFile, LevelFileRule) {
  struct CASE {
    bool output_to_file;
    std::string file, keys;
    std::vector<i8> calls;  // binary kinds handed to the level file
  };
  // The level file is called for only when output goes to files and there is binary data to go
  // with it: a binary source hands over its kind, 1 here, and a text source with a saved copy
  // hands over 0. Text without a copy, or a job without output files, makes no call.
  for (const CASE& c : {CASE{true, "x.bin", "", {1}}, CASE{true, "data.txt", "", {}},
                        CASE{true, "data.txt", R"(,"save":3)", {0}}, CASE{false, "x.bin", "", {}}}) {
    SCOPED_TRACE(c.file + c.keys);
    JOB j(c.output_to_file);
    std::vector<i8> calls;
    // Has to be set before run(), which passes on the function held at that moment.
    j.level_file = [&](ERROR_HANDLER&, i8 kind) { calls.push_back(kind); };
    if (c.file == "x.bin") {
      write_binary(c.file, true);
    } else {
      write_file(c.file, "1 2\n3 4\n");
    }
    j.run(R"({"name":")" + c.file + "\"" + c.keys + "}");
    EXPECT_EQ(calls, c.calls);
  }
}

}  // namespace
}  // namespace miv
