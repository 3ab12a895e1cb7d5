/*
 * Checks how constraint statements are taken from a JSON job, and which earlier run's parameter
 * file a fit continues from. The routines that would parse or write files are replaced by lambdas
 * that record their calls, so the tests judge choices, order and messages rather than file
 * contents. The vcc helper runs one job text and returns what was recorded, while the restart
 * cases run from a table over a temporary folder with real files in it. Flags passed to the
 * restart handler are changed in place and compared afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "model/parameter_files/parameter_file_handling.hpp"
#include "model/parameters/vcm_vcc_constraints.hpp"
#include "../term_fixture.hpp"

namespace miv {
namespace {

using testterm::Msg;

struct Vcc {
  std::vector<std::string> statements;
  std::vector<Msg> msgs;
  // A start value other than 0 shows that the handler resets the offset even when the job has no
  // constraints.
  i8 offset = 7;
  bool terminated = false;
};

// Runs one job text through the handler. first_status is what the reader reports for the first
// statement; later statements report 0.
Vcc vcc(const std::string& job, i4 first_status = 0) {
  Vcc r;
  JSON_CORE json;
  auto root = json.parse(job);
  ERROR_HANDLER eh;
  VARIANCE_PARAMETER_STATE s;
  const VCC_STATEMENT_READER reader = [&](ERROR_HANDLER&, std::string& text, i8&, VARIANCE_PARAMETER_STATE&, i4& status) {
      // The status must be chosen before the text is stored, because an empty list is what marks
      // the first statement.
      status = r.statements.empty() ? first_status : 0;
      r.statements.push_back(text);
    };
  HANDLE_VCC_CONSTRAINTS(eh, testterm::settings(), json, root.get(), r.offset, s, reader);
  r.msgs = testterm::messages(eh);
  r.terminated = eh.terminate;
  return r;
}

const std::string NOTE = "for setting !VCC constraints, use the variance parameter numbers given in .tsv file";
// The reader receives each statement with 20 blanks appended, not padded to a fixed width: "12"
// arrives as 22 characters.
const std::string PAD(20, ' ');

TEST(HandleVccConstraints, Statements) {
  const Vcc none = vcc(R"({"vcm_values": [], "title": "x"})");
  EXPECT_TRUE(none.msgs.empty());
  EXPECT_TRUE(none.statements.empty());
  EXPECT_EQ(none.offset, 0);

  // A repeated key is handled once per occurrence, in job order, and a number arrives as its text.
  // The note is given once for both.
  const Vcc two = vcc(R"({"vcc_constraint": "3 2 4", "title": "x", "vcc_constraint": 12})");
  EXPECT_EQ(two.statements, (std::vector<std::string>{"3 2 4" + PAD, "12" + PAD}));
  EXPECT_EQ(two.msgs, (std::vector<Msg>{{ETYPE_NOTE, NOTE}}));
  EXPECT_FALSE(two.terminated);

  // A nonzero status stops the loop, so "5 6" is not passed to the reader. Errors are recorded,
  // yet the terminate flag stays off.
  const Vcc bad = vcc(R"({"vcc_constraint": "3 2 x", "vcc_constraint": "5 6"})", 1);
  EXPECT_EQ(bad.statements.size(), 1U);
  EXPECT_EQ(bad.msgs, (std::vector<Msg>{{ETYPE_NOTE, NOTE},
                                        {ETYPE_ERROR, "issue reading vcc constraints"},
                                        {ETYPE_CONTINUATION, "issue occurred trying to process path: vcc_constraint"}}));
  EXPECT_FALSE(bad.terminated);

}

// HANDLE_RSV_FILE over a folder of earlier runs' files, the readers and
// writers recorded.
struct Folder {
  // The process id in the name keeps test processes running at the same time out of each other's
  // folder.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("mivern_rsv_" + std::to_string(::getpid()));
  Folder() {
    std::filesystem::create_directories(dir / "sub");
    for (const char* f : {"run1.tsv", "run1.esv", "run1.RSV", "job.rsv", "sub/run3.tsv"}) std::ofstream(dir / f) << "x\n";
  }
  ~Folder() { std::filesystem::remove_all(dir); }
  std::string operator()(const std::string& name) const { return (dir / name).string(); }
};

TEST(HandleRsvFile, FilesOfEarlierRuns) {
  const Folder d;
  const std::string out = d("out");
  // tsv and msv are the flags going in, tsv_after and msv_after their values after the call. The
  // order within calls matters.
  struct Case {
    std::string name;
    bool files, continuation, tsv, msv;
    std::string given, tmp_root;
    std::vector<std::string> calls;
    std::vector<Msg> msgs;
    bool tsv_after, msv_after;
  };
  const std::string none =
      ": the parameter files of earlier runs are read only when the listing files are written (API option "
      "output_to_file); the fit starts from its initial values";
  // A name without extension takes it from the flag, so run1 with tsv set reads run1.tsv. A .tsv
  // or .esv file is read as kind 2 or 4 and sets the tsv or msv flag, and the .esv values are
  // written out before the open. Blank or missing names fall back to the output root's .rsv file,
  // and "*DEFAULT*" to that of the temporary root. When continuing, an .rsv file is opened and
  // retrieved before the write; otherwise the write comes first and nothing is retrieved.
  const std::vector<Case> cases = {
      {"tsv", true, true, true, false, d("run1"), "", {"read 2 " + d("run1.tsv"), "open " + d("run1.tsv")}, {},
       true, false},
      {"esv", true, true, false, false, d("run1.esv"), "",
       {"read 4 " + d("run1.esv"), "write", "open " + d("run1.esv")}, {}, false, true},
      {"RSV", true, true, false, false, d("run1.RSV"), "", {"open " + out + ".rsv", "retrieve " + out + ".rsv", "write"},
       {}, false, false},
      {"blank", true, true, false, false, "  ", "", {"open " + out + ".rsv", "retrieve " + out + ".rsv", "write"}, {},
       false, false},
      {"blank, not continuing", true, false, false, false, "", "", {"write", "open " + out + ".rsv"}, {}, false, false},
      {"default", true, true, false, false, "*DEFAULT*", d("job"),
       {"open " + d("job.rsv"), "retrieve " + d("job.rsv"), "write"}, {}, false, false},
      {"missing", true, true, true, true, d("run2.tsv"), "",
       {"open " + out + ".rsv", "retrieve " + out + ".rsv", "write"},
       {{ETYPE_WARNING, "failed to find " + d("run2.tsv")}}, false, false},
      {"missing, not continuing", true, false, true, false, d("run2"), "", {"write", "open " + out + ".rsv"}, {},
       false, false},
      {"in a folder", true, true, false, false, d("sub/run3.tsv"), "",
       {"read 2 " + d("sub/run3.tsv"), "open " + d("sub/run3.tsv")}, {}, true, false},
      // Continuing where no files are read starts the fit afresh, with a warning.
      {"no files", false, true, false, false, d("run1.tsv"), "", {},
       {{ETYPE_WARNING, "unable to continue from " + d("run1.tsv") + none}}, false, false},
      {"no files, a name without extension", false, true, false, true, d("run1"), "", {},
       {{ETYPE_WARNING, "unable to continue from " + d("run1.msv") + none}}, false, true},
      {"no files, no name", false, true, false, false, "", "", {},
       {{ETYPE_WARNING, "unable to continue from an earlier run" + none}}, false, false},
      {"no files, not continuing", false, false, false, false, d("run1.tsv"), "", {}, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> calls;
    // The lambdas hold a reference to this case's calls, so the list is declared first and starts
    // empty for each case. The open recorder leaves the name and rsv_in_use as they were.
    RSV_FILE_ROUTINES rec{
        .tsvio_read = [&](ERROR_HANDLER&, i8 kind, std::string_view name,
                          VARIANCE_PARAMETER_STATE&) { calls.push_back("read " + std::to_string(kind) + " " + std::string(name)); },
        .tsvio_write = [&](ERROR_HANDLER&, VARIANCE_PARAMETER_STATE&) { calls.push_back("write"); },
        .aiopenrsv = [&](ERROR_HANDLER&, std::string_view, std::optional<std::string>&,
                         std::string& name) { calls.push_back("open " + name); },
        .aidcon_retrieve = [&](ERROR_HANDLER&, std::string_view name, VARIANCE_PARAMETER_STATE&,
                               fmatrix<i8>&) { calls.push_back("retrieve " + std::string(name)); },
    };
    COMMUNICATION comm = testterm::settings();
    comm.OUTPUT_TO_FILE = c.files;
    // The handler changes these flags through the argument struct, so it gets copies and the table
    // keeps its inputs.
    bool tsv = c.tsv, msv = c.msv;
    std::optional<std::string> in_use;
    VARIANCE_PARAMETER_STATE s;
    fmatrix<i8> table;
    ERROR_HANDLER eh;
    HANDLE_RSV_FILE(eh, comm,
                    {.tsv = tsv, .msv = msv, .continuation = c.continuation, .continuation_name = c.given,
                     .tmp_file_root = c.tmp_root, .output_root = out, .rsv_in_use = in_use},
                    s, table, rec);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(testterm::messages(eh), c.msgs);
    EXPECT_FALSE(eh.terminate);
    EXPECT_EQ(tsv, c.tsv_after);
    EXPECT_EQ(msv, c.msv_after);
    // The table must be allocated even in the cases where no routine is called, so later code can
    // rely on it.
    EXPECT_TRUE(table.allocated());
  }
}

}  // namespace
}  // namespace miv
