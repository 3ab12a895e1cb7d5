// Taking starting values back from an earlier run's restart file: a file
// written by the restart writer for the same model, and files typed from the
// format of each version, read into a model of one section (variance 2, a
// residual structure with parameter 3), a scale term Block (1), an
// unstructured term us(Site).Variety (4 ... 6) and a diagonal term
// diag(Site).Rep (7, 8).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../support/fvector_of.hpp"
#include "core/base/ftext.hpp"
#include "core/text/edit_format.hpp"
#include "../../support/unit_capture.hpp"
#include "model/parameter_files/restart_retrieval.hpp"
#include "model/parameter_files/restart_file.hpp"
#include "model/parameters/template_file.hpp"
#include "../term_fixture.hpp"

namespace miv {
namespace {

namespace fs = std::filesystem;
using testterm::Msg;

// Parameter numbers run from 1 to 8 and fix how the vectors below are read: 1 is the scale term
// Block, 2 the section variance, 3 the residual structure, 4 to 6 the unstructured term and 7 to 8
// the diagonal one. A vector index is the parameter number less one.
constexpr i8 N = 8;
// START and EARLIER differ at every position, so a comparison shows for each parameter whether the
// value of the file was taken or the current one kept.
const std::vector<wp> START = {0.1, 1.0, 0.5, 0.1, 0.05, 0.1, 0.1, 0.1};
const std::vector<wp> EARLIER = {0.7, 2.0, 0.3, 1.5, 0.2, 0.9, 0.4, 0.6};

// The model a restart file is read into. The state s stores addresses of sibling members such as
// GAMMAS, comm and a, so a Model has to stay where it was built; a copy's s would still point into
// the object it was copied from.
struct Model {
  fs::path dir;
  COMMUNICATION comm = testterm::settings();
  fmatrix<i8> STRUC, NRSECT;
  fvector<wp> GAMMAS = fvector_of<wp>(START);
  // Code 1 goes with the letter P in a file. The tests fix a parameter by setting its code to 4
  // before the read.
  fvector<i8> GCODE = fvector_of<i8>(std::vector<i8>(N, 1));
  fvector<i8> GSAME = fvector_of<i8>(std::vector<i8>(N, 0));
  fvector<wp> GVCM = fvector_of<wp>(std::vector<wp>(N, 0.0));
  fvector<i8> types = fvector_of<i8>(std::vector<i8>(N, 2));
  fvector<i8> FLEVEL = fvector_of<i8>({1, 4, 2, 3, 2});
  NUMBERED_WORDS<i8, 80> AIOPT;
  // An entry of tyfact is 0 for a term without variance parameters, the parameter number for a
  // scale term (Block is 1), or 10000 plus the column of STRUC for a structured term. The term
  // labels count from 1 into labels, where entry 1 is the response, so the terms start at 2.
  std::vector<i8> tyfact{0, 1, 10000 + 2, 10000 + 3}, term_labels{2, 3, 4, 5}, responses{1}, counts{1, 4, 6, 4};
  std::vector<std::string> labels{"yield", "mu", "Block", "us(Site).Variety", "diag(Site).Rep"};
  // The tests expect either this value unchanged or 0.5, its square root.
  wp step_size = 0.25;
  i8 aipenalty = 0;
  TSVIO_ARGS a;
  VARIANCE_PARAMETER_STATE s;
  fmatrix<i8> table;
  ERROR_HANDLER eh;

  Model() {
    // The process id keeps test programs that run at the same time apart. Models within one
    // process share the directory, and the destructor deletes it, so two of them must not be alive
    // together.
    dir = fs::temp_directory_path() / ("mivern_aidcon_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    comm.OUTPUT_TO_FILE = true;
    STRUC.adopt(std::vector<i8>(16 * 3, 0), 16, 3, 1, 1);
    // One row here is one column of STRUC. The second says order 2, 3 values, code 9, first
    // parameter 4, which gives parameters 4 to 6; the third starts at 7 and has 2 values, which
    // ends at N.
    const i8 cols[3][4] = {{3, 1, 3, 3}, {2, 3, 9, 4}, {2, 2, 8, 7}};  // order, count, code, first
    for (i8 k = 1; k <= 3; ++k)
      for (i8 r = 1; r <= 4; ++r) STRUC(r, k) = cols[k - 1][r - 1];
    NRSECT.adopt({0, 2, 1}, 3, 1, 1, 1);
    describe();
  }
  ~Model() {
    // The units are known by number and outlast the Model, so they are closed here before their
    // files go and before the next Model opens the same numbers. This also runs when a test opened
    // neither.
    UNIT_CLOSE(RSV_UNIT);
    UNIT_CLOSE(VEO_UNIT);
    fs::remove_all(dir);
  }
  // Fills a and s from the members as they are now. A test that changes tyfact or labels calls it
  // again before reading, so that the descriptions match the changed vectors.
  void describe() {
    a = TSVIO_ARGS{.NGAMMA = N,
                   .STRUC = &STRUC,
                   .NSTRUC = 3,
                   .type_codes = &types,
                   .C = 1,
                   .sections = &NRSECT,
                   .NFACT = static_cast<i8>(tyfact.size()),
                   .TERM_LABELS = term_labels,
                   .TYFACT = tyfact,
                   .labels = labels,
                   .responses = responses};
    // GSAME is passed as RP_GN and GVCM as RP_SCALE, so the links taken from a file are checked in
    // GSAME after the read.
    s = VARIANCE_PARAMETER_STATE{.comm = &comm,
                                 .NGAMMA = N,
                                 .STRUC = &STRUC,
                                 .NSTRUC = 3,
                                 .NSECT = 1,
                                 .NRSECT = &NRSECT,
                                 .NFACT = static_cast<i8>(tyfact.size()),
                                 .FLEVEL = &FLEVEL,
                                 .TYFACT = nullptr,
                                 .RP_GN = &GSAME,
                                 .RP_SCALE = &GVCM,
                                 .GAMMAS = &GAMMAS,
                                 .GCODE = &GCODE,
                                 .GKIND = &types,
                                 .AIOPT = &AIOPT,
                                 .FIRST_RANDOM_TERM = 2,
                                 .templates = &a,
                                 .NEQ = 12,
                                 .TERM_EQUATION_COUNTS = counts,
                                 .NSPAT = 1,
                                 .step_size = &step_size,
                                 .aipenalty = &aipenalty};
  }

  // The restart file the writer leaves for this model with the values.
  std::string written(const std::vector<wp>& values) {
    const std::string name = (dir / "written.rsv").string();
    EXPECT_EQ(UNIT_OPEN(RSV_UNIT, {.file = name, .status = "replace"}), IOSTAT_OK);
    std::vector<wp> g = values;
    // The file is written with code 1 for all parameters whatever GCODE holds, so fixing a
    // parameter in the model makes its letter differ from the one in the file.
    const std::vector<i8> codes(N, 1), links(N, 0);
    const std::vector<wp> scales(N, 0.0);
    const RSV_FILE_CONTENT c{.neq = 12,
                             .nfact = a.NFACT,
                             .tyfact = tyfact,
                             .nstruc = 3,
                             .struc = &STRUC,
                             .nsect = 1,
                             .nrsect = &NRSECT,
                             .nspat = 1,
                             .ngamma = N,
                             .gammas = g,
                             .type_codes = types.span(),
                             .constraint_codes = codes,
                             .rp_gn = links,
                             .rp_scale = scales,
                             .nfactors = FLEVEL.size(),
                             .flevel = FLEVEL.span(),
                             .term_labels = term_labels,
                             .labels = labels,
                             .label_length = 48,
                             .response = responses};
    ERROR_HANDLER w;
    i8 marker = 5;
    WRITE_RSV_FILE(w, true, c, marker);
    // The same unit number serves read(), and the text is fetched by name, so the unit is closed
    // first.
    UNIT_CLOSE(RSV_UNIT);
    return testunit::file_text(name);
  }

  // Reads `text` as the run's restart file.
  std::vector<Msg> read(const std::string& text, bool veo = false) {
    const std::string name = (dir / "run.rsv").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the unit opens it.
    std::ofstream(name) << text;
    UNIT_CLOSE(RSV_UNIT);
    EXPECT_EQ(UNIT_OPEN(RSV_UNIT, {.file = name}), IOSTAT_OK);
    if (veo) {
      // Append mode creates an empty file if there is none and leaves the content of an existing
      // one alone, so an equation order written by a test beforehand is still there to be read.
      std::ofstream((dir / "run.veo").string(), std::ios::app).flush();
      UNIT_OPEN(VEO_UNIT, {.file = (dir / "run.veo").string(), .form = "unformatted"});
    }
    // The name given here only shows up in the messages; the text comes from run.rsv, already open
    // on the unit.
    AIDCON_RETRIEVE(eh, "earlier.rsv", s, table);
    EXPECT_EQ(testunit::file_text(name), text) << "the restart file was changed";
    return testterm::messages(eh);
  }
};

std::string padded48(std::string s) {
  // Cuts as well as pads: a longer string would lose what follows its 48th character.
  s.resize(48, ' ');
  return s;
}

const Msg TAKEN{ETYPE_NOTICE, "restart values taken from earlier.rsv"};

// Lines of a version-3 file typed from the format.
std::string param(i8 g, wp value, char letter = 'P', i8 r = 0, wp scale = 0.0) {
  // The fields are number, G, constraint letter, value, linked parameter and scale. For example
  // param(5, 0.2, 'P', 1, 2.0) gives "   5, G, P, 0.2    1 2", and without the last two arguments
  // the line ends in zeros, meaning no link.
  char line[96];
  std::snprintf(line, sizeof line, "%4lld, G, %c, %.9g %4lld %g\n", static_cast<long long>(g), letter, value,
                static_cast<long long>(r), scale);
  return line;
}
std::string head(i8 nsect = 1, i8 nspat = 1, i8 version = 3) {
  char line[64];
  // The name fills columns 1 to 18, then come the sections up to column 26, the spatial count up
  // to 31 and the version up to 36. The tests below replace the last 18 characters as a block,
  // which works because 8 + 5 + 5 = 18.
  std::snprintf(line, sizeof line, "%-18s%8lld%5lld%5lld\n", "RSTRUCTURE", static_cast<long long>(nsect),
                static_cast<long long>(nspat), static_cast<long long>(version));
  return "Response yield\n 12 8 0\n# comment\n" + std::string(line);
}
std::string term(const std::string& label, i8 n, i8 s) {
  char line[64];
  // The last number tells the two kinds of term apart: with 1 a scale term follows as a single
  // parameter line, with 0 a STRUCTURE line follows.
  std::snprintf(line, sizeof line, "%-32s%7lld%5lld\n", label.c_str(), static_cast<long long>(n),
                static_cast<long long>(s));
  return line;
}
std::string structure(i8 o, i8 c, i8 k) {
  // The second number is the count of parameter lines that follow, so it has to agree with the
  // param() calls after it unless a test wants a damaged file.
  return " STRUCTURE " + std::to_string(o) + " " + std::to_string(c) + " " + std::to_string(k) + "\n";
}
// The residual part and the scale term Block of a version-3 file.
std::string residuals(wp section = 2.0, wp block = 0.7) {
  // The order in the file is not the order of the numbers: parameter 2 comes first, then 3, then
  // 1. A reading that stops after this part has therefore set just these three.
  return head() + " VARIANCE 1 1 0\n" + param(2, section) + structure(3, 1, 3) + param(3, 0.3) + term("Block", 1, 1) +
         param(1, block);
}
std::string us_term(const std::string& label = "us(Site).Variety") {
  // The label can be replaced while the structure and its values stay the same, which lets a test
  // vary the matching of terms alone.
  return term(label, 1, 0) + structure(2, 3, 9) + param(4, 1.5) + param(5, 0.2) + param(6, 0.9);
}
std::string diag_term() { return term("diag(Site).Rep", 1, 0) + structure(2, 2, 8) + param(7, 0.4) + param(8, 0.6); }

TEST(AidconRetrieve, FileOfTheSameModel) {
  Model m;
  // The file is written before the parameter is fixed, so it carries the letter P for parameter 5.
  const std::string text = m.written(EARLIER);
  m.GCODE(5) = 4;  // fixed: keeps its value
  const std::vector<Msg> msgs = m.read(text);
  // The letter of the fixed parameter differs from the file's, which the reader reports and leaves.
  EXPECT_EQ(msgs, (std::vector<Msg>{TAKEN,
                                    {ETYPE_NOTICE, "Parameter constraint difference in .rsv file: F ==> P"},
                                    {ETYPE_NOTICE, "Use .msv/.tsv to reset parameter constraints."},
                                    {ETYPE_WARNING, "Fixed variance parameters NOT updated from .rsv file"}}));
  EXPECT_EQ(m.GCODE(5), 4);
  std::vector<wp> want = EARLIER;
  // Index 4 is parameter 5, which keeps 0.05 where the file has 0.2.
  want[4] = START[4];
  EXPECT_EQ(m.GAMMAS.vec(), want);
  // The equation table has one column for each of the 12 equations; its two rows are checked in
  // the test of the equation order.
  EXPECT_EQ(m.table.rows(), 2);
  EXPECT_EQ(m.table.columns(), 12);
  EXPECT_EQ(m.step_size, 0.25);  // a scale term, and no .veo file
}

// Changes one item of the header at a time in an otherwise complete file. The values are then
// taken whole or not at all, and no variant ends the run.
TEST(AidconRetrieve, HeaderAndResidualPart) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<Msg> msgs;
    std::vector<wp> values;
  };
  std::vector<wp> all = EARLIER;
  const std::string whole = residuals() + us_term() + diag_term();
  // Only the first line is exchanged; the rest of the text is the complete file.
  const std::string other = "Response height\n" + whole.substr(whole.find('\n') + 1);
  const std::string no_response = whole.substr(whole.find('\n') + 1);
  std::string sections = whole;
  // The replaced piece holds section count, spatial count and version. The model has one section,
  // so a file that says 2 gives no values, and it does so without a message, not even the one that
  // values were taken.
  sections.replace(sections.find("       1    1    3"), 18, "       2    1    3");
  std::string older = whole;
  // The blanks have the same length as the digits they replace, so the line stays 36 characters
  // long while column 31, the last of the spatial count, becomes blank.
  older.replace(older.find("       1    1    3"), 18, "       1          ");
  const std::vector<Case> cases = {
      {"every value", whole, {TAKEN}, all},
      {"another response",
       other,
       {{ETYPE_NOTICE, "ignoring initial parameter values from .rsv file, it pertains to height rather than yield"}},
       START},
      {"no response line", no_response, {TAKEN}, all},
      {"another number of sections", sections, {}, START},
      {"a blank column 31",
       older,
       {{ETYPE_NOTICE,
         "The .rsv file is from an older version of Mivern and is not compatible with this version. It is ignored."}},
       START},
      {"an empty file", "", {{ETYPE_NOTICE, "failed to read .rsv file "}}, START},
  };
  // A new Model for each case, because a read changes the values and collects messages.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model m;
    EXPECT_EQ(m.read(c.text), c.msgs);
    EXPECT_FALSE(m.eh.terminate);
    EXPECT_EQ(m.GAMMAS.vec(), c.values);
  }
}

// A file cut after any of its lines: at most the notice, what was read kept.
TEST(AidconRetrieve, FilesCutShort) {
  const std::string whole = residuals() + us_term() + diag_term();
  std::size_t end = 0;
  // Each pass moves end just past the next newline, so the prefixes run from the first line alone
  // to the whole file, and no line is cut in the middle.
  while ((end = whole.find('\n', end)) != std::string::npos) {
    ++end;
    SCOPED_TRACE(whole.substr(0, end));
    Model m;
    const std::vector<Msg> msgs = m.read(whole.substr(0, end));
    EXPECT_FALSE(m.eh.terminate);
    for (const Msg& x : msgs)
      EXPECT_TRUE(x == TAKEN || (x.etype == ETYPE_NOTICE && x.text.starts_with("failed to read .rsv file "))) << x.text;
    // Whatever the cut, a parameter holds exactly its current or its earlier value. A zero or a
    // half-read number would match neither.
    for (i8 g = 1; g <= N; ++g)
      EXPECT_TRUE(m.GAMMAS(g) == START[static_cast<std::size_t>(g - 1)] || m.GAMMAS(g) == EARLIER[static_cast<std::size_t>(g - 1)]);
  }
}

TEST(AidconRetrieve, ScaleTermsAndParameterLines) {
  struct Case {
    std::string name;
    std::string text;
    // Changes the model before the read. It may be empty, which the loop tests before calling it.
    std::function<void(Model&)> before;
    std::vector<Msg> msgs;
    std::vector<wp> values;
    // The codes expected after the read: 7 for a scale term whose value in the file is 0, 4 for
    // one that was fixed beforehand. A differing letter in the file leaves the code at 1.
    std::vector<i8> codes;
    // Links are shifted with the structure. A file that numbers it 14 to 16 is read into
    // parameters 4 to 6, a shift of -10, so the link of 15 to 14 becomes one of 5 to 4. A link to
    // 1 with no shift lies outside the structure; it is kept with a warning. A link to 9 would lie
    // beyond the 8 parameters, so it is dropped with the same warning.
    std::vector<i8> links;
  };
  const std::vector<i8> free(N, 1), none(N, 0);
  std::vector<wp> zero_block = EARLIER;
  zero_block[0] = 0.0;
  // The expected values when reading stops at parameter 4. Parameters 2, 3 and 1 were read before
  // it and stay; 5 and 6 keep their current values although their lines are good, and so does the
  // diagonal term after them.
  std::vector<wp> up_to_block = START;
  up_to_block[1] = 2.0;
  up_to_block[2] = 0.3;
  up_to_block[0] = 0.7;
  // Fixing Block holds back that one value; the other seven are still taken.
  std::vector<wp> fixed_block = EARLIER;
  fixed_block[0] = START[0];
  const std::string implausible = " in .rsv file STRUCTURE";
  const std::vector<Case> cases = {
      {"a scale value 0 is held at the boundary", residuals(2.0, 0.0) + us_term() + diag_term(), nullptr, {TAKEN},
       zero_block, {7, 1, 1, 1, 1, 1, 1, 1}, none},
      {"an implausible value ends the reading",
       residuals() + term("us(Site).Variety", 1, 0) + structure(2, 3, 9) + param(4, 2e9) + param(5, 0.2) +
           param(6, 0.9) + diag_term(),
       nullptr,
       {TAKEN,
        {ETYPE_WARNING, "Implausible variance parameter value (  0.2000E+10" + implausible},
        {ETYPE_CONTINUATION, "input from .rsv is aborted. If the value is reasonable, given the scale of the data, "
                             "rescale the data values and restart"}},
       up_to_block, free, none},
      {"a value that is no number is implausible",
       residuals() + term("us(Site).Variety", 1, 0) + structure(2, 3, 9) + "   4, G, P, NaN 0 0\n" +
           param(5, 0.2) + param(6, 0.9) + diag_term(),
       nullptr,
       {TAKEN,
        {ETYPE_WARNING, "Implausible variance parameter value (         NaN" + implausible},
        {ETYPE_CONTINUATION, "input from .rsv is aborted. If the value is reasonable, given the scale of the data, "
                             "rescale the data values and restart"}},
       up_to_block, free, none},
      {"a fixed scale term keeps its value", residuals() + us_term() + diag_term(), [](Model& m) { m.GCODE(1) = 4; },
       {TAKEN, {ETYPE_WARNING, "Fixed variance parameters NOT updated from .rsv file"}}, fixed_block,
       {4, 1, 1, 1, 1, 1, 1, 1}, none},
      {"a fixed scale term of value 0 is not held at the boundary", residuals(2.0, 0.0) + us_term() + diag_term(),
       [](Model& m) { m.GCODE(1) = 4; },
       {TAKEN, {ETYPE_WARNING, "Fixed variance parameters NOT updated from .rsv file"}}, fixed_block,
       {4, 1, 1, 1, 1, 1, 1, 1}, none},
      {"a constraint letter that differs",
       residuals() + term("us(Site).Variety", 1, 0) + structure(2, 3, 9) + param(4, 1.5, 'U') + param(5, 0.2) +
           param(6, 0.9) + diag_term(),
       nullptr,
       {TAKEN,
        {ETYPE_NOTICE, "Parameter constraint difference in .rsv file: P ==> U"},
        {ETYPE_NOTICE, "Use .msv/.tsv to reset parameter constraints."}},
       EARLIER, free, none},
      {"a link moved with the numbering",
       residuals() + term("us(Site).Variety", 1, 0) + structure(2, 3, 9) + "  14, G, P, 1.5 0 0\n" +
           "  15, G, P, 0.2 14 0.5\n" + "  16, G, P, 0.9 0 0\n" + diag_term(),
       nullptr, {TAKEN}, EARLIER, free, {0, 0, 0, 0, 4, 0, 0, 0}},
      {"a link outside the structure",
       residuals() + term("us(Site).Variety", 1, 0) + structure(2, 3, 9) + param(4, 1.5) + param(5, 0.2, 'P', 1, 2.0) +
           param(6, 0.9) + diag_term(),
       nullptr,
       {TAKEN, {ETYPE_WARNING, " Possible VCC/VCM constraint problem parsing .rsv file: STRUCTURE"}}, EARLIER, free,
       {0, 0, 0, 0, 1, 0, 0, 0}},
      {"a link moved outside the vector is refused",
       residuals() + term("us(Site).Variety", 1, 0) + structure(2, 3, 9) + param(4, 1.5) + param(5, 0.2, 'P', 9, 2.0) +
           param(6, 0.9) + diag_term(),
       nullptr,
       {TAKEN, {ETYPE_WARNING, " Possible VCC/VCM constraint problem parsing .rsv file: STRUCTURE"}}, EARLIER, free,
       none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model m;
    if (c.before) c.before(m);
    EXPECT_EQ(m.read(c.text), c.msgs);
    EXPECT_FALSE(m.eh.terminate);
    EXPECT_EQ(m.GAMMAS.vec(), c.values);
    // Codes and links are compared in full, so a change to a parameter the case does not concern
    // fails as well.
    EXPECT_EQ(m.GCODE.vec(), c.codes);
    EXPECT_EQ(m.GSAME.vec(), c.links);
  }
}

// Terms of the file matched to the current ones, and the step size.
TEST(AidconRetrieve, TermsAndTheStepSize) {
  struct Case {
    std::string name;
    bool scale_term;  // the model's Block term
    std::string text;
    bool veo;
    // 0.5 is expected only where the model has no scale term, the .veo unit is open and the
    // structured terms match without a conversion. If one of these is missing the step stays 0.25.
    // The .veo file is empty in these cases, so it is its being open that counts.
    wp step;
    std::vector<wp> values;
  };
  // With the Block term taken out of the model and of the file, parameter 1 is touched by nothing.
  std::vector<wp> no_block = EARLIER;
  no_block[0] = START[0];
  // The label us(Town).Plot finds no term, so parameters 4 to 6 stay as they are, while the
  // diagonal term after it is still matched and read.
  std::vector<wp> unmatched = no_block;
  unmatched[3] = START[3];
  unmatched[4] = START[4];
  unmatched[5] = START[5];
  // The same as residuals() without the Block term.
  const std::string rest = head() + " VARIANCE 1 1 0\n" + param(2, 2.0) + structure(3, 1, 3) + param(3, 0.3);
  // The diagonal of us(Site).Variety in the earlier run: d (1.5, 0.9) into the unstructured form.
  std::vector<wp> converted = no_block;
  converted[3] = 1.5;
  // The covariance is the geometric mean of the two variances times (order - lag) / order, here (2
  // - 1) / 2, which gives about 0.58.
  converted[4] = std::sqrt(1.5 * 0.9) / 2.0;
  converted[5] = 0.9;
  const std::vector<Case> cases = {
      {"unchanged structured terms with the .veo file open", false, rest + us_term() + diag_term(), true, 0.5,
       no_block},
      {"the .veo file not open", false, rest + us_term() + diag_term(), false, 0.25, no_block},
      {"a scale term", true, residuals() + us_term() + diag_term(), true, 0.25, EARLIER},
      {"an unmatched term", false, rest + us_term("us(Town).Plot") + diag_term(), true, 0.25, unmatched},
      {"a diagonal form converted", false,
       rest + term("us(Site).Variety", 1, 0) + structure(2, 2, 8) + param(4, 1.5) + param(5, 0.9) + diag_term(), true,
       0.25, converted},
      {"a labelled term of another form of the label", false, rest + us_term("xfa2(Site).Variety") + diag_term(),
       true, 0.5, no_block},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model m;
    if (!c.scale_term) {
      // A tyfact entry of 0 makes Block a term without a variance parameter; describe() then has
      // to be run again.
      m.tyfact[1] = 0;
      m.describe();
    }
    m.read(c.text, c.veo);
    EXPECT_FALSE(m.eh.terminate);
    EXPECT_EQ(m.step_size, c.step);
    // Compared to within a few units in the last place, since the converted covariance comes from
    // a square root.
    for (std::size_t i = 0; i < c.values.size(); ++i) EXPECT_DOUBLE_EQ(m.GAMMAS.vec()[i], c.values[i]) << i + 1;
  }
}

TEST(AidconRetrieve, LabelsAndNameParts) {
  // The argument of the outermost function is kept up to a comma at its own level. The comma in
  // at(Site,1) is one level deeper and therefore stays.
  EXPECT_EQ(trim(STRIP_NAME_PART("xfa2(Site,2)")), "Site");
  EXPECT_EQ(trim(STRIP_NAME_PART("diag(at(Site,1))")), "at(Site,1)");
  const auto parts = SPLIT_STRUCTURE_NAME("xfa2(Site).Variety.Rep");
  EXPECT_EQ(trim(parts[0]), "Site");
  EXPECT_EQ(trim(parts[1]), "Variety");
  EXPECT_EQ(trim(parts[2]), "Rep");
  const std::vector<std::string> one{"mu", "xfa3(Site).Variety"};
  // The second argument counts from 1 into the labels, so 2 is the xfa3 term and 1 is mu. The
  // function names differ, but the parts inside, Site and Variety, agree.
  EXPECT_TRUE(RSV_LABEL_MATCHES("xfa2(Site).Variety", 2, one));
  EXPECT_FALSE(RSV_LABEL_MATCHES("xfa2(Site).Variety", 1, one));
  // Two labels reduce to the same parts as xfa2(Site).Variety. The earlier of them, at 2, is
  // refused and the last, at 3, is accepted.
  const std::vector<std::string> two{"mu", "xfa3(Site).Variety", "xfa4(Site).Variety"};
  EXPECT_FALSE(RSV_LABEL_MATCHES("xfa2(Site).Variety", 2, two));
  EXPECT_TRUE(RSV_LABEL_MATCHES("xfa2(Site).Variety", 3, two));
  EXPECT_FALSE(RSV_LABEL_MATCHES("Variety.xfa2(Site)", 2, one));  // the parts out of order
}

// A scale term does not match an earlier structured term of its label; the
// search goes on to a later structured term.
TEST(AidconRetrieve, AScaleTermIsNoStructuredTerm) {
  Model m;
  // The last term's label now reduces to Block as well, so the term Block of the file fits two
  // terms of the model by name: the scale term and this one.
  m.labels[4] = "diag(Block)";
  // The unstructured term loses its structure, which leaves the diagonal term as the only
  // structured one.
  m.tyfact[2] = 0;
  m.describe();
  const std::string text = head() + " VARIANCE 1 1 0\n" + param(2, 2.0) + structure(3, 1, 3) + param(3, 0.3) +
                           term("Block", 1, 0) + structure(2, 2, 8) + param(7, 0.4) + param(8, 0.6);
  EXPECT_EQ(m.read(text), (std::vector<Msg>{TAKEN}));
  // The scale term keeps 0.1 although it comes first and has the very label of the file's term.
  EXPECT_EQ(m.GAMMAS(1), START[0]);
  EXPECT_EQ(m.GAMMAS(7), 0.4);
  EXPECT_EQ(m.GAMMAS(8), 0.6);
}

// Older versions typed from their fixed formats, and a structure count no
// list could hold.
TEST(AidconRetrieve, OlderVersionsAndHugeCounts) {
  // Labels held in 48 characters, as the writers of the older versions had them.
  const std::string BLOCK = padded48("Block"), US = padded48("us(Site).Variety");
  // Under the Fortran rule for A editing, a value longer than its field gives its leftmost
  // characters and a shorter one is moved to the right end. With 48 characters the labels exceed
  // both A32 and A20, so they start in column 1.
  const auto fixed = [](const char* format, std::initializer_list<FORMAT_VALUE> v) {
    return EDIT_FORMAT(format).write_text(v) + "\n";
  };
  // The older texts end after the unstructured term, so parameters 7 and 8 keep their current
  // values.
  std::vector<wp> no_diag = EARLIER;
  no_diag[6] = START[6];
  no_diag[7] = START[7];
  struct Case {
    std::string name;
    std::string text;
    std::vector<wp> values;
  };
  const auto header = [](i8 version) {
    char line[64];
    // Unlike head() this writes no line starting with #.
    std::snprintf(line, sizeof line, "%-18s%8d%5d%5lld\n", "RSTRUCTURE", 1, 1, static_cast<long long>(version));
    return "Response yield\n 12 8 0\n" + std::string(line);
  };
  // Version 1 has no parameter lines: the values stand on the line of their section, structure or
  // term. They start in column 39 (18 + 8 + 10 + 2 before them) for sections and structures, and
  // in column 51 (32 + 7 + 10 + 1) for terms.
  const std::string v1 =
      header(1) + fixed("(A18,I8,2I5,2X,5G12.5)", {std::string_view(" VARIANCE"), i8{1}, i8{1}, i8{0}, 2.0}) +
      fixed("(A18,I8,2I5,2X,5G12.5)", {std::string_view(" STRUCTURE"), i8{3}, i8{1}, i8{3}, 0.3}) +
      fixed("(A32,I7,2I5,1X,4G12.5)", {std::string_view(BLOCK), i8{1}, i8{1}, i8{0}, 0.7}) +
      fixed("(A32,I7,2I5,1X,4G12.5)", {std::string_view(US), i8{1}, i8{0}, i8{0}, 0.0}) +
      fixed("(A18,I8,2I5,2X,5G12.5)", {std::string_view(" STRUCTURE"), i8{2}, i8{3}, i8{9}, 1.5, 0.2, 0.9});
  // In version 2 the section and structure lines are free-form, and the list of values may run on:
  // 1.5 is on the STRUCTURE line and the other two of the three are on the next. The term lines
  // keep fixed columns.
  const std::string v2 = header(2) + " VARIANCE 1 1 0 2.0\n STRUCTURE 3 1 3 0.3\n" +
                         fixed("(A32,I7,2I5,1X,4G14.6)", {std::string_view(BLOCK), i8{1}, i8{1}, i8{0}, 0.7}) +
                         fixed("(A32,I7,2I5,1X,4G14.6)", {std::string_view(US), i8{1}, i8{0}, i8{0}, 0.0}) +
                         " STRUCTURE 2 3 9 1.5\n 0.2, 0.9\n";
  // For this version the values start in column 37 on both kinds of line, since 18 + 8 + 10 and 20
  // + 6 + 10 both make 36. The term label has only 20 characters, enough for the 16 of
  // us(Site).Variety.
  const std::string v7 =
      header(7) + fixed("(A18,I8,2I5,4G13.6)", {std::string_view(" VARIANCE"), i8{1}, i8{1}, i8{0}, 2.0}) +
      fixed("(A18,I8,2I5,4G13.6)", {std::string_view(" STRUCTURE"), i8{3}, i8{1}, i8{3}, 0.3}) +
      fixed("(A20,I6,2I5,4G13.6)", {std::string_view(BLOCK), i8{1}, i8{1}, i8{0}, 0.7}) +
      fixed("(A20,I6,2I5,4G13.6)", {std::string_view(US), i8{1}, i8{0}, i8{0}, 0.0}) +
      fixed("(A18,I8,2I5,4G13.6)", {std::string_view(" STRUCTURE"), i8{2}, i8{3}, i8{9}, 1.5, 0.2, 0.9});
  // A count of 10^12 fits the integer type but no list, so the reading stops there. The three
  // values read before it stay, and the diagonal term after it is not reached.
  std::vector<wp> huge = START;
  huge[0] = 0.7;
  huge[1] = 2.0;
  huge[2] = 0.3;
  const std::vector<Case> cases = {
      {"version 1", v1, no_diag},
      {"version 2", v2, no_diag},
      {"another version", v7, no_diag},
      {"a count of 10^12", residuals() + term("us(Site).Variety", 1, 0) + " STRUCTURE 2 1000000000000 9\n" +
                               param(4, 1.5) + param(5, 0.2) + param(6, 0.9) + diag_term(),
       huge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model m;
    const std::vector<Msg> msgs = m.read(c.text);
    EXPECT_FALSE(m.eh.terminate);
    // An assertion, because front() must not be called on an empty list.
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs.front(), TAKEN);
    for (std::size_t i = 0; i < c.values.size(); ++i) EXPECT_DOUBLE_EQ(m.GAMMAS.vec()[i], c.values[i]) << i + 1;
  }
}

// An older version's section value leaves a fixed parameter alone.
TEST(AidconRetrieve, OlderSectionValueKeepsAFixedParameter) {
  Model m;
  m.GCODE(2) = 4;
  char line[64];
  std::snprintf(line, sizeof line, "%-18s%8d%5d%5d\n", "RSTRUCTURE", 1, 1, 2);
  // The file ends after the residual part, and the missing terms bring no notice. The value 2.0 on
  // the VARIANCE line is meant for the fixed parameter 2, while 0.3 for parameter 3 is taken.
  const std::string text = "Response yield\n 12 8 0\n" + std::string(line) + " VARIANCE 1 1 0 2.0\n STRUCTURE 3 1 3 0.3\n";
  // Here the warning comes before the message that values were taken; in the version-3 cases above
  // it comes after.
  EXPECT_EQ(m.read(text), (std::vector<Msg>{{ETYPE_WARNING, "Fixed variance parameters NOT updated from .rsv file"},
                                            TAKEN}));
  EXPECT_EQ(m.GAMMAS(2), START[1]);
  EXPECT_EQ(m.GAMMAS(3), 0.3);
}

// Residual counts that differ take no values, but an equation order that
// matches the model is restored all the same.
TEST(AidconRetrieve, EquationOrderRestoredWhateverTheValues) {
  Model m;
  const std::string veo = (m.dir / "run.veo").string();
  fmatrix<i8> order;
  order.adopt(std::vector<i8>(24, 0), 2, 12, 1, 1);
  // The reverse order, 12 for equation 1 down to 1 for equation 12, so a table left at zero or
  // filled in natural order would not pass.
  for (i8 e = 1; e <= 12; ++e) order(2, e) = 13 - e;
  const std::vector<i8> links(N, 0);
  const RSV_FILE_CONTENT c{.neq = 12,
                           .nfact = m.a.NFACT,
                           .nstruc = 3,
                           .struc = &m.STRUC,
                           .ngamma = N,
                           .rp_gn = links,
                           .nfactors = m.FLEVEL.size(),
                           .flevel = m.FLEVEL.span(),
                           .term_labels = m.term_labels,
                           .equation_order = &order};
  ASSERT_EQ(UNIT_OPEN(VEO_UNIT, {.file = veo, .form = "unformatted", .status = "replace"}), IOSTAT_OK);
  i8 marker = 0;
  ASSERT_EQ(WRITE_EQUATION_ORDER_FILE(c, marker), 0);
  std::string text = residuals() + us_term() + diag_term();
  // Two sections instead of one: the values are refused without a message, so the notice about the
  // equation order is the only one expected.
  text.replace(text.find("       1    1    3"), 18, "       2    1    3");
  // read() opens the existing .veo file without emptying it, so the order written above is what
  // gets retrieved.
  EXPECT_EQ(m.read(text, true), (std::vector<Msg>{{ETYPE_NOTICE, "Equation order retrieved from .veo file."}}));
  EXPECT_EQ(m.GAMMAS.vec(), START);
  EXPECT_EQ(m.AIOPT(27), 12);
  for (i8 e = 1; e <= 12; ++e) EXPECT_EQ(m.table(2, e), 13 - e);
  // Terms of 1, 4, 6 and 4 equations: the first equation belongs to none.
  EXPECT_EQ(m.table(1, 1), 0);
  // Numbering starts at 0 for the term of one equation. Equations 2 to 5 belong to term 1, 6 to 11
  // to term 2, and from 12 on to term 3, whose four equations would run to 15 but are cut off by
  // the table's 12 columns.
  EXPECT_EQ(m.table(1, 2), 1);
  EXPECT_EQ(m.table(1, 6), 2);
  EXPECT_EQ(m.table(1, 12), 3);
}

TEST(AidconRetrieve, WithoutFiles) {
  Model m;
  // The state holds the address of comm, so this change is seen without another describe().
  m.comm.OUTPUT_TO_FILE = false;
  AIDCON_RETRIEVE(m.eh, "earlier.rsv", m.s, m.table);
  EXPECT_EQ(testterm::messages(m.eh),
            (std::vector<Msg>{{ETYPE_INTERNAL, "attempting to read rsv and / or veo file, but we are not using files"}}));
  // Unlike a damaged or foreign file, which leaves the run going, this call sets terminate.
  EXPECT_TRUE(m.eh.terminate);
}

}  // namespace
}  // namespace miv
