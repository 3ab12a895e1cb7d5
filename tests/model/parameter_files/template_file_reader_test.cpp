// Reading an earlier run's parameter template back: files written by the
// template writer for the same model, edited line by line, and ".esv" files
// typed from the format.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/fvector_of.hpp"
#include "../../support/unit_capture.hpp"
#include "model/parameter_files/parameter_file_handling.hpp"
#include "model/parameters/template_file.hpp"
#include "model/parameters/variance_parameter_state.hpp"
#include "../term_fixture.hpp"

namespace miv {
namespace {

namespace fs = std::filesystem;
using testterm::Msg;

// Eight parameters: the term Variety's own (1), the section variance (2), an
// unlabelled diagonal structure (3, 4), a labelled unstructured one (5 ... 7)
// and a labelled factor-analytic one (8).
struct Model {
  // The directory name holds the process id and the tag, so test processes running at the same
  // time, and models with different tags, do not meet in each other's files. The root below is the
  // path without an extension, and the writer and put() each add theirs to it.
  fs::path dir;
  std::string root;
  fmatrix<i8> STRUC, sections;
  fvector<i8> types = fvector_of<i8>({1, 1, 2, 2, 2, 2, 2, 2});
  // The first and last values have more digits than a template keeps. With 8 significant digits
  // 0.123456789 moves by about 1e-9 and 12345.678912 by about 9e-5, so the two lie on either side
  // of the 1e-6 limit that decides whether a value read back replaces the one held.
  fvector<wp> GAMMAS = fvector_of<wp>({0.123456789, 1.0, 2.5, 0.2, 0.05, 0.3, 1.5, 12345.678912});
  // The cases below tie the letter P to code 1, U to 3 and F to 4. The codes are mixed on purpose
  // of comparison: a code taken from a neighbouring line would show as a difference.
  fvector<i8> GCODE = fvector_of<i8>({1, 4, 3, 1, 2, 5, 6, 1});
  fvector<i8> GSAME = fvector_of<i8>(std::vector<i8>(8, 0));
  fvector<wp> GVCM = fvector_of<wp>(std::vector<wp>(8, 0.0));
  std::vector<i8> terms{2}, tyfact{1}, responses{1};
  std::vector<std::string> labels{"yield", "Variety", "Site"};
  // Both argument blocks refer to the members above through pointers and spans, and s reaches a
  // through its templates pointer. A label or value changed after construction is therefore seen
  // by the next reading, but a copy of a Model would still point at the tables of the original.
  TSVIO_ARGS a;
  VARIANCE_PARAMETER_STATE s;

  explicit Model(const std::string& tag) {
    dir = fs::temp_directory_path() / ("mivern_tsvio_read_" + std::to_string(::getpid()) + "_" + tag);
    // Several tests build a Model with the same tag once per case, so the directory is emptied
    // first and no file of an earlier case or run can be picked up.
    fs::remove_all(dir);
    fs::create_directories(dir);
    root = (dir / "run").string();
    STRUC.adopt(std::vector<i8>(16 * 3, 0), 16, 3, 1, 1);
    // Each triple of count and first parameter gives a run without gaps: first 3 and count 2 cover
    // 3 and 4, first 5 and count 3 cover 5 to 7, and first 8 and count 1 covers 8. A changed count
    // moves the parameters that the edits below address by number.
    const i8 cols[3][4] = {{2, 2, 8, 3}, {2, 3, 9, 5}, {2, 1, 15, 8}};  // order, count, code, first
    for (i8 k = 1; k <= 3; ++k)
      for (i8 r = 1; r <= 4; ++r) STRUC(r, k) = cols[k - 1][r - 1];
    // Only structures 2 and 3 get label numbers. Label 3 is "Site" and label 2 is "Variety", which
    // gives names such as "Site;Variety_1"; structure 1 keeps zeros here and its parameters are
    // named STRUCTURE_1_1 and STRUCTURE_1_2.
    for (i8 k = 2; k <= 3; ++k) {
      STRUC(14, k) = 3;
      STRUC(16, k) = 2;
    }
    // The 2 in the second row is the number of the parameter that holds the section variance, the
    // one written as "Variance 1".
    sections.adopt({0, 2, 0}, 3, 1, 1, 1);
    a = TSVIO_ARGS{.files = true,
                   .iop = TSVIO_TSV,
                   .NGAMMA = 8,
                   .STRUC = &STRUC,
                   .NSTRUC = 3,
                   .type_codes = &types,
                   .C = 1,
                   .sections = &sections,
                   .NFACT = 1,
                   .TERM_LABELS = terms,
                   .TYFACT = tyfact,
                   .RP_GN = GSAME.span(),
                   .RP_SCALE = GVCM.span(),
                   .RP_BASE = 8,
                   .RP_MODE = 1,
                   .GAMMAS = GAMMAS.span(),
                   .labels = labels,
                   .constraint_codes = GCODE.span(),
                   .root = root,
                   .responses = responses};
    s = VARIANCE_PARAMETER_STATE{.NGAMMA = 8,
                                 .STRUC = &STRUC,
                                 .NSTRUC = 3,
                                 .RP_GN = &GSAME,
                                 .RP_SCALE = &GVCM,
                                 .GAMMAS = &GAMMAS,
                                 .GCODE = &GCODE,
                                 .templates = &a};
  }
  ~Model() { fs::remove_all(dir); }

  // The lines of this model's template file of the extension.
  std::vector<std::string> written(const std::string& ext) {
    // The lines come from the real writer, so the tests edit exactly the layout it produces. The
    // writer is only asked for a .tsv here; the lines for another extension differ from it in the
    // first line alone.
    ERROR_HANDLER eh;
    TSVIO_WRITE(eh, a);
    EXPECT_FALSE(eh.terminate);
    std::vector<std::string> lines;
    std::ifstream in(root + ".tsv");
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // The writer's own file is removed once its lines are held, so the only input left for a
    // reading is the one that put() writes.
    fs::remove(root + ".tsv");
    // The first line names the file, so its ".tsv" must follow the extension asked for. The
    // replacement relies on that text being there: without it find() gives npos and replace()
    // throws.
    if (ext != "tsv") lines[0].replace(lines[0].find(".tsv"), 4, "." + ext);
    return lines;
  }
  // The stream is closed when the function ends, so the file is complete on disk before the caller
  // passes the returned name to a reading.
  std::string put(const std::vector<std::string>& lines, const std::string& ext) {
    const std::string name = root + "." + ext;
    std::ofstream out(name);
    for (const std::string& l : lines) out << l << "\n";
    return name;
  }
};

// The index of the line of parameter gn.
std::size_t line_of(const std::vector<std::string>& lines, i8 gn) {
  // Lines are recognised by the parameter number right-aligned in four columns and a comma, for
  // example "   3,". The buffer has room for that form up to six digits, and a longer number would
  // be cut.
  char head[8];
  std::snprintf(head, sizeof head, "%4lld,", static_cast<long long>(gn));
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].starts_with(head)) return i;
  ADD_FAILURE() << "no line for parameter " << gn;
  return 0;
}

// Field f (0 GN ... 6 RP_scale) of parameter gn's line replaced.
void edit(std::vector<std::string>& lines, i8 gn, std::size_t f, const std::string& value) {
  // The line is split at each comma followed by a blank and joined again with the same separator,
  // so untouched fields keep their padding. Field 3 is the PSpace letter, 4 the value, 5 RP_GN and
  // 6 RP_scale. The field index must exist in the line, since it is not checked.
  std::string& l = lines[line_of(lines, gn)];
  std::vector<std::string> parts;
  for (std::size_t p = 0;;) {
    const std::size_t q = l.find(", ", p);
    parts.push_back(l.substr(p, q == std::string::npos ? std::string::npos : q - p));
    if (q == std::string::npos) break;
    p = q + 2;
  }
  parts[f] = value;
  l.clear();
  for (std::size_t i = 0; i < parts.size(); ++i) l += (i ? ", " : "") + parts[i];
}

struct Read {
  std::vector<Msg> msgs;
  bool terminated;
};

Read read(Model& m, i8 kind, const std::string& name) {
  ERROR_HANDLER eh;
  // The text is taken before and after the reading, so every test that goes through this helper
  // also proves that the input file is left as it was.
  const std::string before = testunit::file_text(name);
  TSVIO_READ(eh, kind, name, m.s);
  EXPECT_EQ(testunit::file_text(name), before) << "the file read was changed";
  return {testterm::messages(eh), eh.terminate};
}

TEST(TsvioRead, UneditedFileOfTheSameModel) {
  for (const std::string ext : {"tsv", "msv"}) {
    SCOPED_TRACE(ext);
    Model m("same_" + ext);
    const std::string name = m.put(m.written(ext), ext);
    // The codes are copied before the reading because the reading works on m.GCODE itself;
    // comparing it with itself afterwards would prove nothing.
    const std::vector<i8> codes = m.GCODE.vec();
    const Read r = read(m, ext == "tsv" ? 2 : 4, name);
    EXPECT_EQ(r.msgs, (std::vector<Msg>{{ETYPE_NOTICE, "restart values taken from " + name}}));
    EXPECT_FALSE(r.terminated);
    EXPECT_EQ(m.GCODE.vec(), codes);
    // Written with 8 significant digits: taken only where that moved the value by more than 1e-6.
    EXPECT_EQ(m.GAMMAS(1), 0.123456789);
    // The file holds 12345.679, which differs from 12345.678912 by 0.000088 and so is taken,
    // whereas parameter 1 keeps all its digits.
    EXPECT_EQ(m.GAMMAS(8), 12345.679);
    // Every line in plain form: a head alone, no set.
    EXPECT_EQ(m.GSAME.vec(), std::vector<i8>(8, 0));
    EXPECT_EQ(m.GVCM.vec(), std::vector<wp>(8, 0.0));
    EXPECT_EQ(m.s.RP_MODE, 1);
    // The same model gives a different mark for the two kinds: only a reading of kind 4 sets row
    // 8, and only for the factor-analytic structure, as the zero for structure 2 shows.
    EXPECT_EQ(m.STRUC(8, 3), ext == "msv" ? 1 : 0);  // factor-analytic structure, kind 4
    EXPECT_EQ(m.STRUC(8, 2), 0);
  }
}

// Each case edits a freshly written template and then checks messages, codes, links and scales
// together. A bad link is reported but not undone, so the expected tables of the error cases hold
// the links as read.
TEST(TsvioRead, EditedFiles) {
  struct Edit {
    i8 gn;
    std::size_t field;
    std::string value;
  };
  struct Case {
    std::string name;
    std::string ext;
    std::vector<Edit> edits;
    i8 mode;  // RP_MODE before the reading
    std::vector<Msg> extra;  // errors after the notice
    std::vector<i8> codes;
    std::vector<i8> links;
    std::vector<wp> scales;
  };
  const std::vector<i8> codes{1, 4, 3, 1, 2, 5, 6, 1};
  const std::vector<i8> none(8, 0);
  const std::vector<wp> unscaled(8, 0.0);
  const auto notice = [](const std::string& name, const std::string& tail = "") {
    return Msg{ETYPE_NOTICE, "restart values taken from " + name + tail};
  };
  // In the set of two, parameter 3 names itself and becomes the head: its scale is stored as 1.0
  // although the file says 3.0, while parameter 7 keeps its 0.5. A link from 3 to 7 also marks 7
  // as linked to itself, yet is an error because a set must be headed by an earlier parameter.
  // When 3 is given link 0, a link from 6 to 3 fails because 3 heads nothing.
  const std::vector<Case> cases = {
      {"P to F in a .tsv", "tsv", {{4, 3, "F"}}, 1, {}, {1, 4, 3, 4, 2, 5, 6, 1}, none, unscaled},
      {"P to F in a .msv", "msv", {{4, 3, "F"}}, 1, {}, {1, 4, 3, 4, 2, 5, 6, 1}, none, unscaled},
      // A blank PSpace after an "F" line keeps its own code (and counts as a change).
      {"a blank PSpace after F", "tsv", {{3, 3, " "}}, 1, {}, codes, none, unscaled},
      {"a letter outside PZUFCB", "tsv", {{5, 3, "S"}}, 1, {}, codes, none, unscaled},
      {"plain lines into a table without links", "tsv", {}, 0, {}, codes, none, unscaled},
      {"a set of two",
       "tsv",
       {{3, 5, "   3"}, {3, 6, "  3.0000"}, {7, 5, "   3"}, {7, 6, "  0.5000"}},
       1,
       {},
       codes,
       {0, 0, 3, 0, 0, 0, 3, 0},
       {0, 0, 1.0, 0, 0, 0, 0.5, 0}},
      {"a link to a later parameter",
       "tsv",
       {{3, 5, "   7"}},
       1,
       {{ETYPE_ERROR, "fault in Gamma constraints for parameter 3, relationships must be defined relative to parameter 7"}},
       codes,
       {0, 0, 7, 0, 0, 0, 7, 0},
       {0, 0, 1.0, 0, 0, 0, 1.0, 0}},
      {"two faults",
       "tsv",
       {{3, 5, "   7"}, {6, 5, "   8"}},
       1,
       {{ETYPE_ERROR, "fault in Gamma constraints for parameter 3, relationships must be defined relative to parameter 7"},
        {ETYPE_ERROR, "fault in Gamma constraints for parameter 6, relationships must be defined relative to parameter 8"}},
       codes,
       {0, 0, 7, 0, 0, 8, 7, 8},
       {0, 0, 1.0, 0, 0, 1.0, 1.0, 1.0}},
      {"a link to a parameter that heads no set",
       "tsv",
       {{3, 5, "   0"}, {6, 5, "   3"}},
       1,
       {{ETYPE_ERROR, "fault in Gamma constraints for parameter 6, relationships must be defined relative to parameter 3"}},
       codes,
       {0, 0, 0, 0, 0, 3, 0, 0},
       {0, 0, 0, 0, 0, 1.0, 0, 0}},
      {"positive then negative RP_GN",
       "tsv",
       {{3, 5, "  -3"}},
       0,
       {{ETYPE_ERROR, "Illegal modifed .tsv/.rsv file; VCM constraints present."}},
       codes,
       none,
       unscaled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model m("edit");
    // The mode is set on the state after construction, since it is the starting point of the
    // reading. Mode 0 cases end in mode 1 as well, which the last check of the loop confirms.
    m.s.RP_MODE = c.mode;
    std::vector<std::string> lines = m.written(c.ext);
    for (const Edit& e : c.edits) edit(lines, e.gn, e.field, e.value);
    const std::string name = m.put(lines, c.ext);
    const Read r = read(m, c.ext == "tsv" ? 2 : 4, name);
    // Edits of the PSpace field are counted, not codes that differ in the end: a blank after an
    // "F" and the letter S leave the code alone but still add one to the number in the notice.
    const i8 changed = [&] {
      i8 n = 0;
      for (const Edit& e : c.edits) n += e.field == 3 ? 1 : 0;
      return n;
    }();
    // The count is reported for a .tsv only. The same P to F edit in a .msv changes the code just
    // as well, but its notice ends after the file name.
    std::vector<Msg> expected{notice(name, c.ext == "tsv" && changed > 0
                                               ? " and " + std::to_string(changed) + " parameter constraint codes were changed"
                                               : "")};
    for (const Msg& x : c.extra) expected.push_back(x);
    EXPECT_EQ(r.msgs, expected);
    // Any error after the notice must also set terminate, while the notice by itself must not.
    EXPECT_EQ(r.terminated, !c.extra.empty());
    EXPECT_EQ(m.GCODE.vec(), c.codes);
    EXPECT_EQ(m.GSAME.vec(), c.links);
    EXPECT_EQ(m.GVCM.vec(), c.scales);
    EXPECT_EQ(m.s.RP_MODE, 1);
  }
}

// These readings end before the last parameter. The value of parameter 1 tells how far each got,
// because a stop does not take back what was already stored.
TEST(TsvioRead, ReadingStops) {
  // The message quotes the name in a field 96 characters wide: "Variance 1" has 10 characters and
  // 86 blanks fill the rest. It is parameter 2's name because the clash appears there, when a
  // positive RP_GN follows the -1 of parameter 1.
  const std::string pad96 = "Variance 1" + std::string(86, ' ');
  struct Case {
    std::string name;
    std::function<void(std::vector<std::string>&)> change;
    i8 mode;
    std::function<std::vector<Msg>(const std::string&)> msgs;
    wp first_value;  // parameter 1 after the reading
  };
  // The 7.5 put on parameter 1 acts as a marker. It is ignored when the response differs, as that
  // is noticed before any value is used, and it is kept when a line is missing or the file ends
  // early. With the line of parameter 3 erased, the reader expects STRUCTURE_1_1 and meets
  // STRUCTURE_1_2; cut after parameter 4, the message pairs the last name read with the next one
  // expected.
  const std::vector<Case> cases = {
      {"another response",
       [](auto& l) {
         l[5] = "Response height";
         edit(l, 1, 4, "   7.5000000    ");
       },
       1,
       [](const std::string&) {
         return std::vector<Msg>{{ETYPE_NOTICE,
                                  "ignoring initial parameter values from ESV/MSV/TSV file, it pertains to height rather "
                                  "than yield"}};
       },
       0.123456789},
      {"a missing line",
       [](auto& l) {
         edit(l, 1, 4, "   7.5000000    ");
         l.erase(l.begin() + static_cast<std::ptrdiff_t>(line_of(l, 3)));
       },
       1,
       [](const std::string&) {
         return std::vector<Msg>{
             {ETYPE_ERROR, "invalid .tsv/.msv file line: expecting parameter 3 labelled STRUCTURE_1_1, found STRUCTURE_1_2"}};
       },
       7.5},
      {"a file cut short",
       [](auto& l) {
         edit(l, 1, 4, "   7.5000000    ");
         l.resize(line_of(l, 4) + 1);
       },
       1,
       [](const std::string& name) {
         return std::vector<Msg>{{ETYPE_ERROR, "failed to parse .tsv/.msv file " + name},
                                 {ETYPE_CONTINUATION, "STRUCTURE_1_2 cf Site;Variety_1"}};
       },
       7.5},
      {"a line that cannot be read",
       [](auto& l) { edit(l, 3, 4, "********"); },
       1,
       [](const std::string& name) { return std::vector<Msg>{{ETYPE_ERROR, "failed to parse .tsv/.msv file " + name}}; },
       0.123456789},
      {"negative then positive RP_GN",
       [&](auto& l) { edit(l, 1, 5, "  -1"); },
       0,
       [&](const std::string&) { return std::vector<Msg>{{ETYPE_ERROR, "Failed parsing .tsv " + pad96}}; },
       0.123456789},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model m("stops");
    m.s.RP_MODE = c.mode;
    std::vector<std::string> lines = m.written("tsv");
    c.change(lines);
    const std::string name = m.put(lines, "tsv");
    const Read r = read(m, 2, name);
    EXPECT_EQ(r.msgs, c.msgs(name));
    EXPECT_EQ(m.GAMMAS(1), c.first_value);
    // Reading the line of parameter 8 would have changed this to 12345.679, so the full digits
    // prove that no case got that far.
    EXPECT_EQ(m.GAMMAS(8), 12345.678912);
  }
}

TEST(TsvioRead, KindsAndFiles) {
  Model m("kinds");
  ERROR_HANDLER eh;
  // The file does not exist at this point, yet the only message concerns the kind, so the kind is
  // checked before the file is opened. The rejected value travels with the message as its integer.
  TSVIO_READ(eh, 3, m.root + ".tsv", m.s);
  EXPECT_EQ(testterm::messages(eh), (std::vector<Msg>{{ETYPE_INTERNAL, "unexpected value for IOP"}}));
  EXPECT_EQ(eh.message(1).iv, 3);
  ERROR_HANDLER missing;
  TSVIO_READ(missing, 2, m.root + ".tsv", m.s);
  EXPECT_EQ(testterm::messages(missing), (std::vector<Msg>{{ETYPE_ERROR, "unable to open file " + m.root + ".tsv"}}));
  // A failed opening must not leave an empty file behind.
  EXPECT_FALSE(fs::exists(m.root + ".tsv"));
}

// A file cut short, met through the handling of the parameter files: the
// run's own template and restart files are neither written nor opened.
TEST(TsvioRead, FailedReadingWritesNothing) {
  Model m("handler");
  std::vector<std::string> lines = m.written("msv");
  lines.resize(line_of(lines, 4) + 1);
  const std::string name = m.put(lines, "msv");
  const std::string out = (m.dir / "out").string();
  // The template root is moved away from the input only after the lines were written, so anything
  // the handler wrote would appear under "out" and could not be confused with the file being read.
  m.a.root = out;
  COMMUNICATION comm = testterm::settings();
  // Output to files is switched on so that the missing files below are due to the failed reading
  // and not to a run that writes none.
  comm.OUTPUT_TO_FILE = true;
  bool tsv = false, msv = false;
  std::optional<std::string> in_use;
  fmatrix<i8> table;
  ERROR_HANDLER eh;
  HANDLE_RSV_FILE(eh, comm,
                  {.tsv = tsv, .msv = msv, .continuation = true, .continuation_name = name, .tmp_file_root = "",
                   .output_root = out, .rsv_in_use = in_use},
                  m.s, table);
  EXPECT_TRUE(eh.terminate);
  EXPECT_FALSE(fs::exists(out + ".tsv"));
  EXPECT_FALSE(fs::exists(out + ".rsv"));
}

// ".esv" files: lines found by name, with "|" for "," in names, "units.us("
// lines for the unstructured parameters and a rewind for a search that
// meets a line it cannot read.
TEST(TsvioRead, EsvFiles) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::vector<wp> values;
    std::vector<i8> codes;
    std::vector<Msg> extra;
    std::string term_label = "Variety";
  };
  // The response must match the model's label "yield", otherwise the values would be ignored as in
  // the test of another response.
  const std::vector<std::string> head = {"# an esv file", "Response yield"};
  const auto with = [&](std::vector<std::string> body) {
    std::vector<std::string> l = head;
    l.insert(l.end(), body.begin(), body.end());
    return l;
  };
  // The lines units.us(1) to units.us(4) supply parameters 5 to 8 in that order. Their letter P
  // turns the model's codes 2, 5 and 6 into 1, and the F on STRUCTURE_1_2 turns its 1 into 4.
  const std::vector<std::string> usual = {
      R"x("Variety", 1, G, P, 0.5)x",        R"x("Variance 1", 2, V, F, 1.5)x", R"x("STRUCTURE_1_1", 3, G, U, 2.0)x",
      R"x("STRUCTURE_1_2", 4, G, F, 0.25)x", R"x("units.us(1)", 5, G, P, 0.1)x", R"x("units.us(2)", 6, G, P, 0.2)x",
      R"x("units.us(3)", 7, G, P, 0.3)x",    R"x("units.us(4)", 8, G, P, 9.0)x"};
  std::vector<std::string> skipping = usual;
  // The extra line stands just before STRUCTURE_1_1, so the search for that name has to pass it;
  // its 77.0 must not turn up in any parameter.
  skipping.insert(skipping.begin() + 2, R"x("Other", 9, G, P, 77.0)x");
  std::vector<std::string> blank = usual;
  blank[2] = R"x("STRUCTURE_1_1", 3, G,  , 2.0)x";  // after the "F" of "Variance 1"
  // Every line but the first two stands behind the unstructured ones, and a
  // line that cannot be read ends the file: each search that passes the end
  // starts again from the first line.
  std::vector<std::string> rewinding = {usual[4], usual[5], usual[6], usual[7], usual[2], usual[3],
                                        usual[0], usual[1], "a title line"};
  // "|" stands for "," in names, and a level written without its leading 0.
  std::vector<std::string> bars = usual;
  bars[0] = R"x("at(Site|1)", 1, G, P, 0.5)x";
  // This line has the same form and level but another factor, so a match on part of the name would
  // show as 66.0 in parameter 1.
  bars.insert(bars.begin(), R"x("at(Town|1)", 1, G, P, 66.0)x");
  // In the rewinding case "Variety" and "Variance 1" are found near the end. The search for
  // STRUCTURE_1_1 then meets the title line and restarts from the top, and the search for
  // units.us(1) does so once more. All cases expect the same values, so the order of lines must
  // not matter.
  const std::vector<Case> cases = {
      {"bars in names", with(bars), {0.5, 1.5, 2.0, 0.25, 0.1, 0.2, 0.3, 9.0}, {1, 4, 3, 4, 1, 1, 1, 1}, {},
       "at(Site,01)"},
      {"in order", with(usual), {0.5, 1.5, 2.0, 0.25, 0.1, 0.2, 0.3, 9.0}, {1, 4, 3, 4, 1, 1, 1, 1}, {}},
      {"a line passed over", with(skipping), {0.5, 1.5, 2.0, 0.25, 0.1, 0.2, 0.3, 9.0}, {1, 4, 3, 4, 1, 1, 1, 1}, {}},
      {"a blank PSpace keeps its own code", with(blank), {0.5, 1.5, 2.0, 0.25, 0.1, 0.2, 0.3, 9.0},
       {1, 4, 3, 4, 1, 1, 1, 1}, {}},
      {"a rewind finds the earlier lines", with(rewinding), {0.5, 1.5, 2.0, 0.25, 0.1, 0.2, 0.3, 9.0},
       {1, 4, 3, 4, 1, 1, 1, 1}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model m("esv");
    // The reading sees the new label because the argument block refers to this vector.
    // "at(Site,01)" has to match "at(Site|1)" in the file.
    m.labels[1] = c.term_label;
    const std::string name = m.put(c.lines, "esv");
    const Read r = read(m, 4, name);
    std::vector<Msg> expected{{ETYPE_NOTICE, "restart values taken from " + name}};
    EXPECT_EQ(r.msgs, expected);
    EXPECT_EQ(m.GAMMAS.vec(), c.values);
    EXPECT_EQ(m.GCODE.vec(), c.codes);
  }
}

}  // namespace
}  // namespace miv
