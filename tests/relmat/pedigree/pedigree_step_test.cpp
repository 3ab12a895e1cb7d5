// The pedigree step of a model job: its options and what it derives from
// them, the choice of file (sorted or not, CSV or not), the header lines,
// the wiring around the pedigree driver (through a test double that
// registers a prepared inverse) and the line-reader check on every way out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/fileio/units.hpp"
#include "relmat/pedigree/pedigree_step.hpp"
#include "../pedigree_sort_fixture.hpp"
#include "relmat/ainverse/ainverse_with_inbreeding.hpp"
#include "store/ainv_mtx_type.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {
namespace {

namespace fs = std::filesystem;

// What the driver was handed.
struct SEEN {
  // Stays false when the step ends before the driver; the other fields then hold their defaults
  // and mean nothing, so tests look at this one first.
  bool called = false;
  i8 mode = 0, method = 0, groups = 0, cskip = 0, dom = 0, file_mode = 0;
  wp fgen = 0.0, bee = 0.0, self = 0.0, goffset = 0.0;
  bool inbred = false, fgen_given = false, mgs = false, csv = false, xlink = false, uppercase = false;
  bool repeat = false, reduce = false;
  // next_line is the first line still unread on the pedigree unit when the driver starts, which
  // shows how many header lines were consumed.
  std::string first_label, second_label, file_name, next_line;
};

// A pedigree step run in a folder of its own, which is also the working
// directory (the step writes "ainverse.bin" there).
class StepRun {
 public:
  // The working directory belongs to the whole process, so it is remembered before the change and
  // put back by the destructor.
  StepRun() : home_(fs::current_path()) {
    // The counter gives each object its own folder, because many tests build several runs within
    // one process.
    static std::atomic<int> counter{0};
    dir_ = fs::temp_directory_path() / ("miv_aipeda_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::create_directories(dir_);
    fs::current_path(dir_);
    // Entries 1 and 2 are registered in advance, and the test double further down fills entry 2
    // through its identifier.
    AMTXS_REGISTER_TO_AINV(cd.known_matrices, eh, 1);
    AMTXS_REGISTER_TO_AINV(cd.known_matrices, eh, 2);
    cd.known_matrix_count() = 2;
  }
  ~StepRun() {
    // Leaving the folder before removing it keeps later tests from starting in a directory that no
    // longer exists.
    fs::current_path(home_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path(const std::string& f) const { return (dir_ / f).string(); }
  // The stream is a temporary, so the text is on disk when write returns. Being a std::string, the
  // text may contain zero bytes.
  void write(const std::string& f, const std::string& text) const { std::ofstream(path(f)) << text; }
  bool exists(const std::string& f) const { return fs::exists(dir_ / f); }
  std::vector<std::string> lines(const std::string& f) const {
    std::ifstream in(path(f));
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  // Runs the step on the job `job_json`; the driver is the test double
  // `driver` (by default one that records what it was handed and fails).
  void run(const std::string& job_json, std::function<void(ERROR_HANDLER&, AIPEDM_ARGS&)> driver = {}) {
    // The parsed tree is kept in a member because the step is handed a plain pointer into it.
    root_ = json_.parse(job_json);
    // A failed assertion here leaves run() but not the calling test, which carries on with
    // seen.called still false.
    ASSERT_NE(root_, nullptr) << job_json;
    root_text_ = root();
    // Recording comes first, before the test's driver can change the arguments. Without a driver
    // nothing follows the recording: no error is raised and no inverse is formed, and the step
    // continues.
    AIPEDA_ARGS a{.file_root = root_text_, .driver = [&, driver](ERROR_HANDLER& e, AIPEDM_ARGS& d) {
                    record(d);
                    if (driver) driver(e, d);
                  }};
    AIPEDA(eh, json_, root_.get(), cd, a);
  }
  std::string root() const { return path("job"); }

  std::vector<std::string> messages(std::initializer_list<i8> types) const {
    return pedigree_testing::message_texts(eh, types);
  }
  // Collects the message types listed here; has() searches this list.
  std::vector<std::string> all() const { return messages({1, 2, 3, 4, 5, 6, 999, 9999}); }
  bool has(const std::string& text) const {
    for (const auto& m : all())
      if (m == text) return true;
    return false;
  }

  ERROR_HANDLER eh;
  CORE_DATA cd;
  SEEN seen;

 private:
  void record(AIPEDM_ARGS& d) {
    // Assigning a new object also empties file_name and next_line, which are not named here, so
    // nothing stays from an earlier call.
    seen = {.called = true, .mode = d.identifier_mode, .method = d.method, .groups = d.groups, .cskip = d.cskip,
            .dom = d.dom, .file_mode = d.file_mode, .fgen = d.fgen, .bee = d.bee, .self = d.self,
            .goffset = d.goffset, .inbred = d.inbred, .fgen_given = d.fgen_given, .mgs = d.mgs, .csv = d.csv,
            .xlink = d.xlink, .uppercase = d.uppercase, .repeat = d.repeat, .reduce = d.reduce,
            .first_label = d.first_label, .second_label = d.second_label};
    auto name = UNIT_FILE_NAME(d.unit);
    // Just the last part of the name is kept, since the folder differs from run to run.
    if (name) seen.file_name = fs::path(*name).filename().string();
    std::string l;
    // This read moves the unit on by one line, so a test driver that wanted to read the pedigree
    // would start at the second. At the end of the file next_line stays empty.
    if (UNIT_READ_LINE(d.unit, l) == IOSTAT_OK) seen.next_line = l;
  }

  fs::path home_, dir_;
  std::string root_text_;
  JSON_CORE json_;
  JSON_OWNED root_;
};

// Four lines but six identities: 1 and 2 occur just as parents.
const char* const PED = "3 1 2\n4 1 3\n5 4 3\n6 0 2\n";

std::string job(const std::string& options, const std::string& name = "ped.txt") {
  // The options are pasted in as raw JSON members after the name, with a comma when there are any.
  // "alpha": 20 gives {"pedigree_file": {"name": "ped.txt", "alpha": 20}}.
  return R"({"pedigree_file": {"name": ")" + name + "\"" + (options.empty() ? "" : ", " + options) + "}}";
}

TEST(AipedaOptions, DerivedValuesAndNotes) {
  struct CASE {
    std::string options;
    std::function<void(const SEEN&, const StepRun&)> check;
  };
  // Without other options that decide it, the mode is a quarter of alpha rounded down: 27 gives 6
  // and 100 gives 25. A negative alpha or one without a value gives 5, as 20 does. The file mode
  // is giv plus 10 when aif is set, so giv 2 gives 12.
  const std::vector<CASE> cases = {
      {"", [](const SEEN& s, const StepRun&) {
         EXPECT_EQ(s.mode, 1);
         EXPECT_EQ(s.method, 3);  // 0 becomes 3
         EXPECT_FALSE(s.csv);
         EXPECT_EQ(s.first_label, "Sire");
         EXPECT_EQ(s.second_label, "Dam ");
       }},
      {R"("alpha": 20)", [](const SEEN& s, const StepRun&) { EXPECT_EQ(s.mode, 5); }},
      {R"("alpha": 24)", [](const SEEN& s, const StepRun&) { EXPECT_EQ(s.mode, 6); }},
      {R"("alpha": 27)", [](const SEEN& s, const StepRun&) { EXPECT_EQ(s.mode, 6); }},
      {R"("alpha": 100)", [](const SEEN& s, const StepRun&) { EXPECT_EQ(s.mode, 25); }},
      {R"("alpha": -30)", [](const SEEN& s, const StepRun&) { EXPECT_EQ(s.mode, 5); }},
      {R"("alpha": "NoValueSupplied")", [](const SEEN& s, const StepRun&) { EXPECT_EQ(s.mode, 5); }},
      {R"("alpha": 100, "uppercase": true)", [](const SEEN& s, const StepRun&) {
         // uppercase takes over the mode: the same alpha without it gives 25.
         EXPECT_EQ(s.mode, 4);
         EXPECT_TRUE(s.uppercase);
       }},
      {R"("long": true)", [](const SEEN& s, const StepRun&) { EXPECT_EQ(s.mode, 2); }},
      // long is not read once alpha decides: its faulty value goes unnoticed
      {R"("alpha": 40, "long": "maybe")", [](const SEEN& s, const StepRun&) { EXPECT_EQ(s.mode, 10); }},
      {R"("fgen": 1.5, "inbred": true)", [](const SEEN& s, const StepRun& r) {
         // 1.5 is cut to 0.9999 held in single precision, hence the odd digits in an exact
         // comparison. A given fgen also switches inbred off.
         EXPECT_EQ(s.fgen, 0.9998999834060669);
         EXPECT_TRUE(s.fgen_given);
         EXPECT_FALSE(s.inbred);
         EXPECT_TRUE(r.has("inbred base lines: Inbreeding coefficent 0.99989998"));
       }},
      {R"("inbred": true)", [](const SEEN& s, const StepRun& r) {
         // inbred alone sets the coefficient to 1, and fgen_given stays false to show that it did
         // not come from the job.
         EXPECT_EQ(s.fgen, 1.0);
         EXPECT_TRUE(s.inbred);
         EXPECT_FALSE(s.fgen_given);
         EXPECT_TRUE(r.messages({1}).size() == 2);  // the reading note and the header-less size note only
       }},
      {R"("bee": 0.6, "mgs": false)", [](const SEEN& s, const StepRun& r) {
         // Coefficients outside 0.25 to 0.5 are replaced by 0.367, while the two ends are kept, as
         // the cases below show. A bee pedigree also turns mgs on, against the false given here.
         EXPECT_EQ(s.bee, 0.367);
         EXPECT_TRUE(s.mgs);
         EXPECT_EQ(s.method, 3);
         EXPECT_EQ(s.second_label, "MGS ");
         EXPECT_TRUE(r.has("Bee breeding path coefficent 0.367, second parent is mother queen of drone"));
       }},
      {R"("bee": 0.2)", [](const SEEN& s, const StepRun&) { EXPECT_EQ(s.bee, 0.367); }},
      {R"("bee": 0.25)", [](const SEEN& s, const StepRun&) { EXPECT_EQ(s.bee, 0.25); }},
      {R"("bee": 0.5, "method": 1)", [](const SEEN& s, const StepRun&) {
         EXPECT_EQ(s.bee, 0.5);
         // The requested method 1 gives way to 3 when a bee coefficient is set.
         EXPECT_EQ(s.method, 3);
       }},
      {R"("self": 2, "method": 1)", [](const SEEN& s, const StepRun& r) {
         // A proportion above 1 is cut to 1, and a positive one moves method 1 to 3. The next case
         // shows that a negative one is passed on as it is and leaves the method alone.
         EXPECT_EQ(s.self, 1.0);
         EXPECT_EQ(s.method, 3);
         EXPECT_TRUE(r.has("Open pollinated selfing proportion 1"));
       }},
      {R"("self": -1, "method": 1)", [](const SEEN& s, const StepRun& r) {
         EXPECT_EQ(s.self, -1.0);
         EXPECT_EQ(s.method, 1);
         EXPECT_TRUE(r.has("Open pollinated selfing proportion -1"));
       }},
      {R"("method": 1, "group": 2)", [](const SEEN& s, const StepRun& r) {
         // Groups move method 1 to 3 as well, and bring a warning about the order of absorption.
         EXPECT_EQ(s.method, 3);
         EXPECT_EQ(s.groups, 2);
         EXPECT_TRUE(r.messages({2}) == std::vector<std::string>{"use !LAST qualifier to make sure GROUPS absorbed last"});
       }},
      {R"("method": 4, "mgs": true)", [](const SEEN& s, const StepRun&) {
         // mgs replaces method 4 by 3; the next case, without mgs, keeps 4.
         EXPECT_EQ(s.method, 3);
         EXPECT_EQ(s.second_label, "MGS ");
       }},
      {R"("method": 4, "cskip": "NoValueSupplied", "goffset": "NoValueSupplied", "repeat": true, "reduce": true)",
       [](const SEEN& s, const StepRun&) {
         EXPECT_EQ(s.method, 4);
         // A key present without a value counts as 1, for the integer and for the real option.
         EXPECT_EQ(s.cskip, 1);
         EXPECT_EQ(s.goffset, 1.0);
         EXPECT_TRUE(s.repeat);
         EXPECT_TRUE(s.reduce);
       }},
      {R"("aif": true, "giv": 2)", [](const SEEN& s, const StepRun&) { EXPECT_EQ(s.file_mode, 12); }},
      {R"("xlinkr": true)", [](const SEEN& s, const StepRun& r) {
         EXPECT_TRUE(s.xlink);
         EXPECT_TRUE(r.has("for creating the sex linked inverse relationship matrix,the first parent is assumed XY "
                           "and the second assumed XX"));
       }},
      {R"("type": "ft_csv")", [](const SEEN& s, const StepRun&) { EXPECT_TRUE(s.csv); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    // A new run for each case, so messages and files of one case cannot satisfy the checks of
    // another.
    StepRun r;
    r.write("ped.txt", PED);
    r.run(job(c.options));
    // The checks read what the driver saw, so they make sense only once it has been called.
    ASSERT_TRUE(r.seen.called);
    EXPECT_EQ(r.seen.next_line, "3 1 2");
    c.check(r.seen, r);
    // The default double forms nothing and the step goes on to the files.
    EXPECT_TRUE(r.has("reading pedigree file ped.txt: skipping 0 lines"));
  }
}

TEST(AipedaOptions, ErrorsEndTheStep) {
  struct CASE {
    std::string options;
    std::string error;
    // Tells errors found while reading the options from those found after the output file was
    // opened.
    bool with_info = false;  // "ainverse.bin" was opened before the error
  };
  // The first two faulty keys show the order of reading: giv is refused before the bad type is
  // looked at, and the bad type before fgen. The dom case fails later, when the method is chosen.
  const std::vector<CASE> cases = {
      {R"("giv": 3, "type": "ft_x")", "expected a value of 0, 1, or 2 for giv, supplied value = 3"},
      {R"("giv": -1)", "expected a value of 0, 1, or 2 for giv, supplied value = -1"},
      {R"("type": "ft_x", "fgen": 0.5)", "expected either a text or csv file for the pedigree"},
      {R"("dom": 1)", "method 5 is not available", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    StepRun r;
    r.write("ped.txt", PED);
    r.run(job(c.options));
    EXPECT_TRUE(r.eh.terminate);
    EXPECT_FALSE(r.seen.called);
    // Exactly one error is expected, so a second fault in the same job must not be reported as
    // well.
    const auto errors = r.messages({4});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
    // Nothing after the faulty key is read: no fgen note.
    EXPECT_TRUE(r.messages({1}).empty());
    EXPECT_EQ(r.exists("ainverse.bin"), c.with_info);
  }
  // Without a name the missing key is reported.
  StepRun r;
  r.run(R"({"pedigree_file": {"skip": 1}})");
  EXPECT_TRUE(r.eh.terminate);
  ASSERT_EQ(r.messages({4}).size(), 1u);
  EXPECT_NE(r.messages({4})[0].find("name"), std::string::npos);
}

TEST(AipedaOptions, TestmodeAllowsMethodFive) {
  StepRun r;
  // The flag has to be set before the run. The same dom option without it ends in the error of the
  // test above, and here mgs does not pull the method back to 3.
  r.cd.settings.testmode = true;
  r.write("ped.txt", PED);
  r.run(job(R"("dom": 1, "mgs": true)"));
  ASSERT_TRUE(r.seen.called);
  EXPECT_EQ(r.seen.method, 5);
  EXPECT_EQ(r.seen.dom, 1);
}

TEST(AipedaOptions, NoPedigreeFileLeavesEverything) {
  StepRun r;
  // Made-up leftovers: with no pedigree_file key the step has to return without clearing or
  // replacing them.
  r.cd.pedigree.identities = 17;
  r.cd.pedigree.identifier_store = fvector<i8>(std::vector<i8>{5, 6});
  r.run(R"({"model": {}})");
  EXPECT_FALSE(r.seen.called);
  EXPECT_EQ(r.eh.n_messages, 0);
  EXPECT_FALSE(r.exists("ainverse.bin"));
  EXPECT_EQ(r.cd.pedigree.identities, 17);
  EXPECT_EQ(r.cd.pedigree.identifier_store.size(), 2);
}

TEST(AipedaFiles, SortingAndTheFileChosen) {
  {
    // ped.srt absent: ped is read, and sorted when asked (a trim object asks too).
    StepRun r;
    r.write("ped", PED);
    r.write("trim.txt", "5\n6\n");
    // The job names "ped.srt", which does not exist, so the name without its ending is read
    // instead. The trim object leads to a ".TRM" file, and the fgen column brings the notice about
    // the 4th field.
    r.run(job(R"("trim": {"name": "trim.txt"}, "fgen": 0.1)", "ped.srt"));
    ASSERT_TRUE(r.seen.called) << r.all().back();
    EXPECT_EQ(r.seen.file_name, "ped.TRM");
    EXPECT_TRUE(r.has("check the 4th (FGEN) field of any parent records inserted in the sorted pedigree"));
  }
  {
    StepRun r;
    r.write("ped", PED);
    // The same fallback without sort or trim: the plain file is read as it stands and no sorted
    // copy is made.
    r.run(job("", "ped.srt"));
    EXPECT_EQ(r.seen.file_name, "ped");
    EXPECT_FALSE(r.exists("ped.SRT"));
  }
  {
    // ped.srt present with sort: not sorted again; the delete notice; not CSV
    // even when asked.
    StepRun r;
    r.write("ped.srt", PED);
    // A name ending in ".srt" whose file exists counts as already sorted, so neither the sort nor
    // the CSV request is acted on.
    r.run(job(R"("sort": true, "type": "ft_csv")", "ped.srt"));
    EXPECT_EQ(r.seen.file_name, "ped.srt");
    EXPECT_FALSE(r.seen.csv);
    EXPECT_FALSE(r.exists("ped.srt.SRT"));
    EXPECT_EQ(r.messages({2}),
              std::vector<std::string>{"delete ped.srt if you need the !TRIM/SORT action to be repeated"});
  }
  {
    // Sorting a CSV file: the sorted file is plain text.
    StepRun r;
    r.write("ped.csv", "3,1,2\n4,1,3\n5,4,3\n6,0,2\n");
    // The source is read as CSV because of its ending, while the driver gets the sorted copy, for
    // which the CSV flag must be off.
    r.run(job(R"("sort": true, "xlinkr": true)", "ped.csv"));
    EXPECT_EQ(r.seen.file_name, "ped.csv.SRT");
    EXPECT_FALSE(r.seen.csv);
    EXPECT_TRUE(r.has("check the 4th (XLINK) field of any parent records inserted in the sorted pedigree"));
  }
  {
    StepRun r;
    r.write("ped.CSV", "3,1,2\n");
    // The ending decides over the type given, in capitals too.
    r.run(job(R"("type": "ft_text")", "ped.CSV"));
    EXPECT_TRUE(r.seen.csv);
  }
  {
    StepRun r;
    r.write("ped.TRM", PED);
    // ".TRM" is treated like ".srt": taken as the result of an earlier run, with the notice on how
    // to repeat it.
    r.run(job("", "ped.TRM"));
    EXPECT_FALSE(r.seen.csv);
    EXPECT_TRUE(r.has("delete ped.TRM if you need the !TRIM/SORT action to be repeated"));
  }
}

TEST(AipedaFiles, RelationshipFilesAreRefused) {
  // One ending in small letters and one in capitals, both to be refused before the driver is
  // called.
  for (const std::string name : {"kin.giv", "kin.GRM"}) {
    StepRun r;
    r.write(name, "1 1 1.0\n");
    r.run(job("", name));
    EXPECT_FALSE(r.seen.called);
    EXPECT_TRUE(r.eh.terminate);
    EXPECT_EQ(r.messages({4}),
              std::vector<std::string>{"expecting " + name + " to be a pedigree file but found a GRM/GIV file instead"});
  }
}

TEST(AipedaFiles, HeaderLinesGiveTheLabels) {
  struct CASE {
    std::string header, first, second;
  };
  // Labels come from the second and third words, cut or padded to four characters: Father gives
  // "Fath", DAM gives "DAM ". Leading digits are dropped, so 1st gives "st  ". A header with one
  // word leaves the defaults Sire and Dam.
  const std::vector<CASE> cases = {
      {"ID SIRE DAM", "SIRE", "DAM "},
      {"Animal,Father,Mother", "Fath", "Moth"},
      {"id 1st 2nd", "st  ", "nd  "},
      {"animal", "Sire", "Dam "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    StepRun r;
    // Two header lines are skipped but the labels come from the first; the words of the second
    // must not replace them.
    r.write("ped.txt", c.header + "\nsecond header\n" + PED);
    r.run(job(R"("skip": 2)"));
    ASSERT_TRUE(r.seen.called);
    EXPECT_EQ(r.seen.first_label, c.first);
    EXPECT_EQ(r.seen.second_label, c.second);
    EXPECT_EQ(r.seen.next_line, "3 1 2");
    EXPECT_TRUE(r.has("pedigree header line: " + c.header));
    EXPECT_TRUE(r.has("reading pedigree file ped.txt: skipping 2 lines"));
  }
  // A header in a two-byte coding.
  StepRun r;
  // The explicit length keeps the zero bytes, where a plain literal would end at the first one.
  // Twelve bytes run up to the E, and the expected message repeats them unchanged.
  r.write("ped.txt", std::string("I\0D\0 S\0I\0R\0E\0", 12) + "\n" + PED);
  r.run(job(R"("skip": 1)"));
  EXPECT_TRUE(r.has("Pedigree file appeast to be in some two-byte coding that may not be handled correctly: " +
                    std::string("I\0D\0 S\0I\0R\0E\0", 12)));
}

TEST(AipedaFiles, FileShorterThanItsHeader) {
  StepRun r;
  // A count that the step must not report as its own when it fails before the driver.
  r.cd.pedigree.identities = 9;  // a stale count from an earlier job
  r.write("ped.txt", "ID SIRE DAM\n");
  // Two lines are to be skipped but the file has one, so reading the second hits the end of the
  // file.
  r.run(job(R"("skip": 2, "aif": true)"));
  EXPECT_FALSE(r.seen.called);
  EXPECT_TRUE(r.eh.terminate);
  EXPECT_EQ(r.messages({4}), std::vector<std::string>{"error reading from ped.txt"});
  EXPECT_EQ(r.eh.message(r.eh.n_messages).ecode, ehc_io);
  // The summary line starts with this text; if it appeared, it would show the old count of 9.
  for (const auto& m : r.all()) EXPECT_EQ(m.find("PEDIGREE ["), std::string::npos) << m;
  EXPECT_FALSE(r.exists("job.aif"));
  // The file was opened before the header was read, so it exists, but no record has been written.
  EXPECT_EQ(fs::file_size(r.path("ainverse.bin")), 0u);
}

// A test double of the driver: the six-identity pedigree 3 = 1x2, 4 = 1x3,
// 5 = 4x3, 6 = 0x2 formed by the inverse engine and registered as entry 2.
void six_identities(ERROR_HANDLER& eh, AIPEDM_ARGS& d) {
  d.ped = {1, 0, 0, 2, 0, 0, 3, 1, 2, 4, 1, 3, 5, 4, 3, 6, 0, 2};
  SPARSE_MTX_LLIST ll;
  std::vector<wp> F;
  i8 groups = 0, position = 0;
  wp logdet = 0.0;
  W7KAIG(eh, 6, ll, d.ped, logdet, {}, groups, F, position);
  // Seven rows so that r can count from 1; row 0 stays unused.
  std::vector<std::map<i8, wp>> rows(7);
  for (i8 r = 1; r <= 6; ++r)
    for (i8 k = r; k > 0; k = ll.IX(2, k)) rows[static_cast<std::size_t>(r)][ll.IX(1, k)] += ll.X(k);
  std::vector<i8> index;
  std::vector<wp> values;
  i8 q = 0;
  // The offsets of all six rows must stand in the index before the first column, hence two passes.
  // Rows of 1, 2, 3, 3, 3 and 2 values give offsets 0, 1, 3, 6, 9, 12 and q = 14.
  for (i8 r = 1; r <= 6; ++r) {
    index.push_back(q);
    q += static_cast<i8>(rows[static_cast<std::size_t>(r)].size());
  }
  for (i8 r = 1; r <= 6; ++r)
    for (const auto& [c, v] : rows[static_cast<std::size_t>(r)]) {
      index.push_back(c);
      values.push_back(v);
    }
  // The entry registered by StepRun is overwritten in place, so the registry keeps its identifiers
  // and the step finds the result under identifier 2.
  AINV_MTX& e = d.registry->entry(d.registry->ainv_id(2));
  e = AINV_MTX{};
  e.name = "NRM";
  e.storage = storage_sparse;
  e.nrow = 6;
  e.nnz = q;
  e.logdet = logdet;
  e.LAINV = fvector<i8>(index);
  e.AINV = fvector<wp>(values);
  // This is the "14 non zero elements" of the step's summary, and identities below is its 6.
  d.nnz = q;
  d.identities = 6;
  d.identifier_count = 6;
  // Drops the filler at F[0], so that the first value belongs to identity 1. Without this the
  // ".aif" lines would show the coefficient of the identity before.
  d.inbreeding = fvector<wp>(std::vector<wp>(F.begin() + 1, F.end()));
  d.identifier_order = fvector<i8>(std::vector<i8>{1, 2, 3, 4, 5, 6});
  d.identifier_store = fvector<i8>(std::vector<i8>{1, 2, 3, 4, 5, 6});
}

TEST(AipedaDriver, RegisteredInverseAndItsFiles) {
  StepRun r;
  r.write("ped.txt", PED);
  r.run(job(R"("aif": true, "giv": 1)"), six_identities);
  ASSERT_FALSE(r.eh.terminate) << r.all().back();
  EXPECT_TRUE(r.has("PEDIGREE [ped.txt] has 6 identities, 14 non zero elements"));
  EXPECT_EQ(r.cd.pedigree.identities, 6);
  EXPECT_EQ(r.cd.pedigree.identifier_store.size(), 6);
  EXPECT_GT(fs::file_size(r.path("ainverse.bin")), 0u);

  // Inbreeding by the tabular method: F4 = a(1,3)/2 = 1/4, F5 = a(4,3)/2 with
  // a(4,3) = (a(1,3) + a(3,3))/2 = 3/4.
  const auto aif = r.lines("job.aif");
  ASSERT_EQ(aif.size(), 7u);
  EXPECT_EQ(aif[0], "Identity          Inbreeding   Diag_of_Ainverse Parent/NonParent");
  // The line is cut after the inbreeding, leaving the diagonal to the tests of the file writer.
  EXPECT_EQ(aif[4].substr(0, 25), "           4  0.25000    ");
  EXPECT_EQ(aif[5].substr(0, 25), "           5  0.37500    ");
  EXPECT_NE(aif[6].find("NonParent"), std::string::npos);
  const auto giv = r.lines("job_A.giv");
  ASSERT_EQ(giv.size(), 15u);
  EXPECT_EQ(giv[0].substr(0, 8), "  !LDET ");
  // giv 1 asks for the whole inverse, so the file for non-parents has to be absent.
  EXPECT_FALSE(r.exists("job_Q.giv"));
}

TEST(AipedaDriver, FailingDriverKeepsEarlierSavedInformation) {
  StepRun r;
  r.write("ped.txt", PED);
  // Contents from an earlier job: opening the file must not empty it, because a driver that fails
  // leaves nothing to put in their place.
  r.write("ainverse.bin", "earlier contents");
  r.run(job(R"("aif": true)"), [](ERROR_HANDLER& eh, AIPEDM_ARGS&) {
    EHT_ADD_MESSAGE(eh, {.message = "pedigree is conflicted or out of order", .etype = ETYPE_ERROR, .terminate = true});
  });
  EXPECT_TRUE(r.eh.terminate);
  EXPECT_EQ(r.lines("ainverse.bin"), std::vector<std::string>{"earlier contents"});
  EXPECT_FALSE(r.exists("job.aif"));
}

TEST(AipedaDriver, ThePedigreeDriverFillsTheStepResults) {
  StepRun r;
  r.write("ped.txt", PED);
  JSON_CORE json;
  JSON_OWNED doc = json.parse(job(""));
  const std::string root = r.root();
  // No driver is given here, so the step uses its own, which reads ped.txt and forms the inverse
  // itself.
  AIPEDA(r.eh, json, doc.get(), r.cd, {.file_root = root});
  EXPECT_FALSE(r.eh.terminate);
  EXPECT_TRUE(r.has("PEDIGREE [ped.txt] has 6 identities, 14 non zero elements"));
  const PEDIGREE_STEP_RESULTS& p = r.cd.pedigree;
  EXPECT_EQ(p.identities, 6);
  EXPECT_EQ(p.identifier_count, 6);
  EXPECT_EQ(p.identifier_mode, 1);
  // The dam of the first line is coded before its sire: entries 1 ... 6
  // hold identifiers 2, 1, 3, 4, 5, 6.
  EXPECT_EQ(p.identifier_store.vec(), (std::vector<i8>{2, 1, 3, 4, 5, 6}));
  EXPECT_EQ(p.identifier_order.vec(), (std::vector<i8>{2, 1, 3, 4, 5, 6}));
  // The start value 0 stands for not found, and the assertion below stops the test before it can
  // be used as an index into the registry.
  i8 target = 0;
  AMTXS_RESOLVE_ID(r.cd.known_matrices, 2, target);
  ASSERT_GT(target, 0);
  EXPECT_EQ(r.cd.known_matrices.entry(target).name.value_or(""), "NRM");
  EXPECT_EQ(r.cd.known_matrices.entry(target).nrow, 6);
}

TEST(AipedaDriver, PendingReaderTextIsAnError) {
  const auto leave_text = [](bool fail) {
    // fail is captured by value, because the parameter is gone once leave_text has returned.
    return [fail](ERROR_HANDLER& eh, AIPEDM_ARGS& d) {
      d.reader->split_pending = true;
      // Overwrites the first eight characters in place, the length of "!SKIP 2 ". The expected
      // message shows the text without its trailing blank.
      d.reader->split_text.replace(0, 8, "!SKIP 2 ");
      if (fail) EHT_ADD_MESSAGE(eh, {.message = "earlier failure", .etype = ETYPE_ERROR, .terminate = true});
    };
  };
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail);
    StepRun r;
    r.write("ped.txt", PED);
    r.run(job(""), leave_text(fail));
    // The check for leftover text runs on success and after a failure alike; in the second case
    // both messages have to be present.
    EXPECT_TRUE(r.has("problem parsing \"//!SKIP 2\", move this text onto a seperate line")) << r.all().back();
    EXPECT_EQ(r.has("earlier failure"), fail);
  }
}

}  // namespace
}  // namespace miv
