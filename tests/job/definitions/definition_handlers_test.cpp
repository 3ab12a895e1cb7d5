// The definitions of a job's model inputs: spline knots, basis-function
// covariates, family codes, the selection index and covariate points.
#include "job/definitions/definition_handlers.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "../scratch_files_fixture.hpp"
#include "../statement_model_fixture.hpp"

namespace miv {
namespace {

using job_test::DOC;
using job_test::messages;
using job_test::STATEMENT_FIXTURE;
using job_test::VARIABLE;

// Data variables: Trt (3 levels), x (a variate spread over two fields), y.
const std::vector<VARIABLE> DATA = {{"Trt", 3}, {"x", 2, 2}, {"y"}};

// Reads elements 1 to n by their own index, so the comparison covers the leading values whatever
// the full length of AINV. The caller must pass an n the entry really holds.
std::vector<wp> values_of(const AINV_MTX& e, i8 n) {
  std::vector<wp> v;
  for (i8 i = 1; i <= n; ++i) v.push_back(e.AINV(i));
  return v;
}

// ---------------------------------------------------------------------------
// Splines

TEST(HandleSpline, KnotsMakeADerivedFactorAndAnEntry) {
  // Seven knots: this count has to come back in the factor's name, in INTER(4) and in the entry's
  // nrow.
  const std::vector<wp> knots = {0.5, 1, 2, 4, 8, 16, 32};
  // The knots may stand under "spline" or under "options". In the third job "spline" exists but
  // has no knot_points, so the handler has to go on to "options" instead of stopping at the first
  // object it finds.
  for (const char* where : {R"({"spline": {"knot_points": KNOTS}})", R"({"options": {"knot_points": KNOTS}})",
                            R"({"spline": {"other": 1}, "options": {"knot_points": KNOTS}})"}) {
    SCOPED_TRACE(where);
    std::string job = where;
    // The search is case sensitive, so it passes over the key knot_points and hits the upper-case
    // marker, whose five characters are swapped for the knot object.
    job.replace(job.find("KNOTS"), 5, R"({"name": "x", "values": [0.5, 1, 2, 4, 8, 16, 32]})");
    STATEMENT_FIXTURE s(DATA);
    DOC doc(job);
    HANDLE_SPLINE(s.eh, doc.json, doc.top(), s.m);
    // The streamed text is evaluated only when the assertion fails, so front() is not called on an
    // empty list of messages.
    ASSERT_EQ(s.eh.n_messages, 0) << messages(s.eh).front();
    ASSERT_EQ(s.fx.NFACT, 4);
    EXPECT_EQ(s.fx.name(4), "spl(x,7)");
    // For a spline, INTER(2) holds the number of the entry in the known matrices. It is looked up
    // here and checked to be at least 1 before entry(id) uses it.
    const i8 id = s.fx.t.INTER(2, 4);
    // The four elements are the spline code -3, the entry's number, the INTER(3) value of x
    // (factor 2) from which the spline is derived, and the knot count 7.
    EXPECT_EQ(s.fx.inter(4), (std::vector<i8>{-3, id, s.fx.t.INTER(3, 2), 7}));
    EXPECT_EQ(s.fx.t.FLEVEL(4), -3);
    EXPECT_EQ(s.fx.t.NLEV(4), 2);
    EXPECT_EQ(s.fx.t.FACONST(4), 0.0);
    EXPECT_EQ(s.fx.t.GMCSTR(4), 1);  // marked as a new factor
    ASSERT_GE(id, 1);
    const AINV_MTX& e = s.known.entry(id);
    EXPECT_EQ(e.storage, storage_spline);
    EXPECT_EQ(e.nrow, 7);
    EXPECT_EQ(values_of(e, 7), knots);
  }
}

TEST(HandleSpline, NameFromTheFormulaSymbolsAndAnExistingSplineFactor) {
  // The symbols of the settings build the name; a spline factor of that name
  // and knot count takes the new entry without a second factor.
  STATEMENT_FIXTURE s({{"Trt", 3}, {"x"}, {"spl[x;2]", -3}});
  // The existing factor is matched on more than its name: it also needs the spline code in
  // INTER(1) and the same knot count in INTER(4). Both are set here to fit the two knots of the
  // job.
  s.fx.t.INTER(1, 3) = -3;
  s.fx.t.INTER(4, 3) = 2;
  // With these symbols the handler builds "spl" + "[" + "x" + ";" + "2" + "]", which is the name
  // of factor 3. With other symbols the name would differ and a fourth factor would be added.
  s.ct.FUN_OPEN_BRACE = "[";
  s.ct.FUN_ARG_SEP = ";";
  s.ct.FUN_CLOSE_BRACE = "]";
  DOC doc(R"({"spline": {"knot_points": {"name": "x", "values": [3, 9]}}})");
  HANDLE_SPLINE(s.eh, doc.json, doc.top(), s.m);
  ASSERT_EQ(s.eh.n_messages, 0) << messages(s.eh).front();
  EXPECT_EQ(s.fx.NFACT, 3);
  const i8 id = s.fx.t.INTER(2, 3);
  ASSERT_GE(id, 1);
  EXPECT_EQ(values_of(s.known.entry(id), 2), (std::vector<wp>{3, 9}));
}

// A refused spline must leave the model as it was: processing stops, no factor is added and no
// entry is taken up. Two cases clash with a factor already there, one names an unknown variable
// and two lack a required key.
TEST(HandleSpline, Refusals) {
  struct CASE {
    std::vector<VARIABLE> data;
    std::string knots;
    std::string message;
  };
  const CASE cases[] = {
      // A data variable of the spline's name that is no spline.
      {{{"x"}, {"spl(x,2)"}}, R"({"name": "x", "values": [1, 2]})", "issue processing the spline information"},
      // A spline factor of that name with another knot count.
      {{{"x"}, {"spl(x,2)", -3}}, R"({"name": "x", "values": [1, 2]})", "issue processing the spline information"},
      {DATA, R"({"name": "z", "values": [1, 2]})", "variable supplied with knot points (z) does not appear in the model"},
      {DATA, R"({"name": "x"})", "missing key knot_points.values"},
      {DATA, R"({"values": [1, 2]})", "missing key knot_points.name"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.knots);
    STATEMENT_FIXTURE s(c.data);
    // Only the second case has -3 as the level code of factor 2; in DATA factor 2 is the variate
    // x. That case ends with one knot on record against the two supplied, so the name agrees but
    // the count does not.
    if (s.fx.t.FLEVEL(2) == -3) s.fx.t.INTER(1, 2) = -3;  // a spline of one knot
    if (s.fx.t.FLEVEL(2) == -3) s.fx.t.INTER(4, 2) = 1;
    const i8 before = s.fx.NFACT;
    DOC doc(R"({"spline": {"knot_points": )" + c.knots + "}}");
    HANDLE_SPLINE(s.eh, doc.json, doc.top(), s.m);
    EXPECT_TRUE(s.eh.terminate);
    ASSERT_GE(s.eh.n_messages, 1);
    // Only the first message is compared, so the handler may add further ones after it.
    EXPECT_EQ(s.eh.message(1).message, c.message);
    EXPECT_EQ(s.fx.NFACT, before);
    EXPECT_EQ(s.known.MUSED, 0);
  }
}

// ---------------------------------------------------------------------------
// The statement handlers with recording readers

// Statement readers whose qualifier and file readers the test scripts.
class SCRIPTED_READERS : public STATEMENT_READERS {
 public:
  std::vector<std::string> texts;  // the statements handed to the readers, trailing blanks removed
  // Stands for the lookup of the term after the qualifier: it may change the model and returns the
  // number of the factor the statement names. It must be set before option_full runs, as calling
  // an empty std::function throws.
  std::function<i8(STATEMENT_MODEL&)> qualifier;
  std::function<void(ERROR_HANDLER&, STATEMENT_MODEL&, AINV_MTX&, i8)> mbf;  // the entry its values go to
  // nval and nrec go back as the counts of covariates and records, failed as the reader's failure
  // flag. brief starts at -1 so that a reader that was not called can be told from one that was
  // given 0 or 7.
  i8 nval = 0, nrec = 0, failed = 0, brief = -1;
  i8 largest = 0, count = 0;
  std::vector<i8> codes;
  std::function<bool(ERROR_HANDLER&, const std::string&)> pval;  // returns the error flag

  // Records what the handler passed and leaves the answer to the scripted qualifier. The size
  // check pins down that the statement arrives with exactly 20 blanks after its text, which the
  // handler has to append.
  i8 option_full(ERROR_HANDLER&, STATEMENT_MODEL& m, std::string& line, std::string_view names, i8 n,
                 i8 default_value) override {
    texts.push_back(trim(line));
    EXPECT_EQ(line.size(), trim(line).size() + 20);
    last_names = std::string(names);
    last_n = n;
    last_default = default_value;
    return qualifier(m);
  }
  // The values are built in a local entry and then copied out, since the handler passes only the
  // value vector. Without an mbf callback the vector takes the state of a fresh entry, which is
  // enough for tests that expect a refusal.
  void read_mbf(ERROR_HANDLER& eh, STATEMENT_MODEL& m, fvector<wp>& values, fvector<i8>&, i8 factor,
                std::string&, i8& c, i8& r, i8 brief_option, i8& fail) override {
    brief = brief_option;
    read_factor = factor;
    AINV_MTX probe;
    if (mbf) mbf(eh, m, probe, factor);
    values = probe.AINV;
    c = nval;
    r = nrec;
    fail = failed;
  }
  // Returns the scripted codes and counts without looking at the statement text. l is the largest
  // code and k the number of codes; the two must be set to agree with codes, since nothing is
  // computed here.
  void read_fam(ERROR_HANDLER&, STATEMENT_MODEL&, fvector<i8>& out, i8 factor, std::string&, i8& l, i8& k,
                i8& fail) override {
    read_factor = factor;
    out = fvector<i8>(codes);
    l = largest;
    k = count;
    fail = failed;
  }
  // Keeps the text before running the script, so a statement that fails is still listed in texts.
  // The script can signal trouble in two ways: through the returned flag or by adding a message to
  // eh.
  void read_pval(ERROR_HANDLER& eh, STATEMENT_MODEL&, std::string& text, bool& error) override {
    texts.push_back(trim(text));
    error = pval(eh, text);
  }

  std::string last_names;
  i8 last_n = 0, last_default = 0, read_factor = 0;
};

// Appends an entry of the given kind as the qualifier reader does for the
// term after "!MBF" or "!FAM", and returns `result` (0: the new entry).
std::function<i8(STATEMENT_MODEL&)> appends(i8 kind, i8 result = 0) {
  // kind and result are captured by value because the returned function runs after this call has
  // ended.
  return [kind, result](STATEMENT_MODEL& m) {
    FACTOR_TABLES& f = m.factors;
    ERROR_HANDLER eh;
    // The tables have to grow before column NFACT + 1 is written. NFACT itself is raised only
    // afterwards, and the local error handler keeps messages of the reallocation out of the test's
    // list.
    REALLOCATE_FACTOR_INFORMTAION(eh, f.NFACT + 1, f.FLEVEL, f.FACTOR, f.NLEV, f.INTER, &f.FACONST, &f.GMCSTR);
    f.NFACT += 1;
    f.FACTOR(f.NFACT) = fixed_length("new term", 48);
    f.INTER(1, f.NFACT) = kind;
    f.FLEVEL(f.NFACT) = kind;
    // The term is appended in either case. A nonzero result only changes which factor is reported:
    // 4 names the existing E, 10 a place past the list.
    return result == 0 ? f.NFACT : result;
  };
}

// Data: Trt, x, y, then E (an mbf term over Trt) and a family term.
const std::vector<VARIABLE> DEFINED = {{"Trt", 3}, {"x"}, {"y"}, {"E", -24}, {"F", -33}};

// Follows one statement from its text to the stored table: the qualifier names the factor, the
// reader fills the values, and the handler stores an entry and adds a column to DEFTAB that points
// at it.
TEST(HandleMbf, CovariateTableBecomesADefinition) {
  struct CASE {
    i8 kind;           // the kind the reader leaves on the factor
    i8 levels;         // the factor's levels afterwards
    bool redefinition;
  };
  // The reader may change the factor's kind, and the level code follows it. Kinds -24 and -34 stay
  // as the level code, while -35 is replaced by the number of covariates, 4. The last case names a
  // factor that was there before.
  for (const CASE& c : {CASE{-24, -24, false}, CASE{-35, 4, false}, CASE{-34, -34, false}, CASE{-24, -24, true}}) {
    SCOPED_TRACE(c.kind);
    STATEMENT_FIXTURE s(DEFINED);
    SCRIPTED_READERS r;
    // The statement names the existing E (4) or the term it adds.
    r.qualifier = appends(-24, c.redefinition ? 4 : 0);
    r.nval = 4;
    r.nrec = 3;
    r.mbf = [&](ERROR_HANDLER&, STATEMENT_MODEL& m, AINV_MTX& e, i8 factor) {
      m.factors.INTER(1, factor) = c.kind;
      // Fifteen values are 3 records of one key and 4 covariates each: 3 * (1 + 4).
      e.AINV = fvector<wp>(std::vector<wp>(15, 0.25));
    };
    fmatrix<i8> DEFTAB;
    i8 NDEFTAB = 0;
    DOC doc(R"({"mbf": "!MBF mbf(Trt) 'cov.txt' !SKIP 1"})");
    HANDLE_MBF(s.eh, doc.json, doc.top(), s.m, r, 7, DEFTAB, NDEFTAB);
    ASSERT_FALSE(s.eh.terminate) << messages(s.eh).back();
    EXPECT_EQ(r.texts, std::vector<std::string>{"!MBF mbf(Trt) 'cov.txt' !SKIP 1"});
    EXPECT_EQ(r.last_names, "!MBF!mbf");
    EXPECT_EQ(r.last_n, 4);
    EXPECT_EQ(r.last_default, 10);
    EXPECT_EQ(r.brief, 7);
    // DEFINED has five factors, so an appended term is number 6. A redefinition reports E, number
    // 4, although the scripted reader appends a term there too.
    const i8 E = c.redefinition ? 4 : 6;
    EXPECT_EQ(r.read_factor, E);
    // Redefining a term gives a message but does not stop the job, and the new table is still
    // stored.
    EXPECT_EQ(messages(s.eh),
              c.redefinition ? std::vector<std::string>{"ignoring redefinition of E"} : std::vector<std::string>{});
    ASSERT_EQ(NDEFTAB, 1);
    // Each definition has one column in DEFTAB: row 1 is the number of its entry, and rows 2 and 3
    // both hold the record count here.
    const i8 id = DEFTAB(1, 1);
    EXPECT_EQ(DEFTAB(2, 1), 3);
    EXPECT_EQ(DEFTAB(3, 1), 3);
    // For an mbf term INTER(2) is the column in DEFTAB, not the entry's number as it is for a
    // spline. The entry is reached in two steps, through DEFTAB(1, column).
    EXPECT_EQ(s.fx.t.INTER(2, E), 1);
    EXPECT_EQ(s.fx.t.FLEVEL(E), c.levels);
    const AINV_MTX& e = s.known.entry(id);
    EXPECT_EQ(e.storage, storage_mbf);
    EXPECT_EQ(e.nrow, 3);
    EXPECT_EQ(e.nnz, 4);
    EXPECT_EQ(values_of(e, 15), std::vector<wp>(15, 0.25));
  }
}

// All three statements end in the same two messages and add no definition: the term is of another
// kind, the factor number is out of range, or the reader sets its failure flag.
TEST(HandleMbf, StatementsThatDefineNoBasis) {
  struct CASE {
    std::string name;
    std::function<i8(STATEMENT_MODEL&)> qualifier;
    i8 failed;
    std::vector<std::string> messages;
  };
  const std::vector<std::string> refused = {"issue processing the mbf information",
                                            "issue occurred trying to process path: mbf"};
  const std::vector<CASE> cases = {
      {"last entry no mbf term", appends(-33), 0, refused},
      // The qualifier's default (no factor named) lies past the list.
      {"result past the list", appends(-24, 10), 0, refused},
      {"reader failed", appends(-24), 1, refused},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    STATEMENT_FIXTURE s(DEFINED);
    SCRIPTED_READERS r;
    r.qualifier = c.qualifier;
    r.failed = c.failed;
    fmatrix<i8> DEFTAB;
    i8 NDEFTAB = 0;
    DOC doc(R"({"mbf": "!MBF mbf(Trt) cov.txt"})");
    HANDLE_MBF(s.eh, doc.json, doc.top(), s.m, r, 0, DEFTAB, NDEFTAB);
    EXPECT_TRUE(s.eh.terminate);
    EXPECT_EQ(messages(s.eh), c.messages);
    EXPECT_EQ(NDEFTAB, 0);
  }
}

TEST(HandleFam, FamilyCodesBecomeADefinition) {
  STATEMENT_FIXTURE s(DEFINED);
  SCRIPTED_READERS r;
  r.qualifier = appends(-33);
  // Seven codes with largest value 2. The two counts differ on purpose of the checks below: 7 must
  // reach nrow and DEFTAB, 2 must reach nnz, INTER(4) and FLEVEL.
  r.codes = {0, 1, 2, 2, 1, 0, 2};
  r.largest = 2;
  r.count = 7;
  fmatrix<i8> DEFTAB;
  i8 NDEFTAB = 1;  // an mbf definition before it
  // The existing column is filled with 5 so that the check after the call shows whether its
  // contents survive when DEFTAB grows to a second column.
  REALLOCATE_INTEGER_I8B_2D(s.eh, DEFTAB, {.new_rows = 3, .new_columns = 1, .fill = 5});
  DOC doc(R"({"fam": "!FAM fam(Trt) codes.txt !SKI 1"})");
  HANDLE_FAM(s.eh, doc.json, doc.top(), s.m, r, DEFTAB, NDEFTAB);
  ASSERT_EQ(s.eh.n_messages, 0) << messages(s.eh).front();
  EXPECT_EQ(r.texts, std::vector<std::string>{"!FAM fam(Trt) codes.txt !SKI 1"});
  EXPECT_EQ(r.last_names, "!FAM!fam");
  EXPECT_EQ(r.last_default, 10);
  const i8 E = 6;
  EXPECT_EQ(r.read_factor, E);
  ASSERT_EQ(NDEFTAB, 2);
  EXPECT_EQ(DEFTAB(1, 1), 5);  // the earlier definition kept
  const i8 id = DEFTAB(1, 2);
  EXPECT_EQ(DEFTAB(2, 2), 7);
  EXPECT_EQ(DEFTAB(3, 2), 7);
  // The kind -33, column 2 of DEFTAB, an unused 0 and the largest code 2.
  EXPECT_EQ(s.fx.inter(E), (std::vector<i8>{-33, 2, 0, 2}));
  EXPECT_EQ(s.fx.t.FLEVEL(E), 2);
  const AINV_MTX& e = s.known.entry(id);
  EXPECT_EQ(e.storage, storage_fam);
  EXPECT_EQ(e.nrow, 7);
  EXPECT_EQ(e.nnz, 2);
  // Family codes are integers and are kept in LAINV, whereas the mbf and spline values are in
  // AINV.
  EXPECT_EQ(e.LAINV.vec(), r.codes);
}

// Unlike an mbf statement, a fam statement may not name an earlier term: appends(-33, 5) reports
// F, which has the family code, while the last factor is 6, and this is refused.
TEST(HandleFam, StatementsThatDefineNoFamily) {
  const std::vector<std::string> refused = {"issue processing the fam information",
                                            "issue occurred trying to process path: fam"};
  struct CASE {
    std::string name;
    std::function<i8(STATEMENT_MODEL&)> qualifier;
    i8 failed;
    bool reader_stops;  // the reader records its own error
    std::vector<std::string> messages;
  };
  const std::vector<CASE> cases = {
      {"no family term", appends(-24), 0, false, refused},
      {"an earlier family term", appends(-33, 5), 0, false, refused},
      {"reader failed", appends(-33), 1, false, refused},
      {"reader stopped", appends(-33), 0, true, {"file trouble"}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    STATEMENT_FIXTURE s(DEFINED);
    // Adds to the scripted reader one that records an error itself while its failure flag stays 0.
    // The handler must then stop without putting its own two messages on top, so "file trouble" is
    // the only one expected.
    struct STOPPING : SCRIPTED_READERS {
      bool stop = false;
      void read_fam(ERROR_HANDLER& eh, STATEMENT_MODEL& m, fvector<i8>& out, i8 factor, std::string& text, i8& l,
                    i8& k, i8& fail) override {
        SCRIPTED_READERS::read_fam(eh, m, out, factor, text, l, k, fail);
        if (stop) EHT_ADD_MESSAGE(eh, {.message = "file trouble", .ecode = ehc_io_error});
      }
    } r;
    r.stop = c.reader_stops;
    r.qualifier = c.qualifier;
    r.failed = c.failed;
    fmatrix<i8> DEFTAB;
    i8 NDEFTAB = 0;
    DOC doc(R"({"fam": "!FAM fam(Trt) codes.txt"})");
    HANDLE_FAM(s.eh, doc.json, doc.top(), s.m, r, DEFTAB, NDEFTAB);
    EXPECT_TRUE(s.eh.terminate);
    EXPECT_EQ(messages(s.eh), c.messages);
    EXPECT_EQ(NDEFTAB, 0);
  }
}

TEST(HandlePval, EveryStatementInOrderUntilOneFails) {
  STATEMENT_FIXTURE s(DATA);
  SCRIPTED_READERS r;
  r.pval = [](ERROR_HANDLER&, const std::string& text) { return text.find("bad") != std::string::npos; };
  // The key pval may occur several times, and the statements are taken in job order with other
  // keys passed over. The third one raises the flag, so the fourth must not reach the reader.
  DOC doc(R"({"pval": "!PVAL y 1 2 3", "other": 1, "pval": "!PVAL x 10 : 20", "pval": "!PVAL bad",
              "pval": "!PVAL y 4"})");
  HANDLE_PVAL(s.eh, doc.json, doc.top(), s.m, r);
  EXPECT_EQ(r.texts, (std::vector<std::string>{"!PVAL y 1 2 3", "!PVAL x 10 : 20", "!PVAL bad"}));
  EXPECT_EQ(messages(s.eh), (std::vector<std::string>{"issue processing the pval information",
                                                      "issue occurred trying to process path: pval"}));
  EXPECT_TRUE(s.eh.terminate);

  // A reader that stops processing without its flag ends the walk silently.
  STATEMENT_FIXTURE quiet(DATA);
  SCRIPTED_READERS stopping;
  stopping.pval = [](ERROR_HANDLER& eh, const std::string&) {
    // The message stops processing although the reader returns false. The handler therefore has to
    // look at the error state after each statement as well as at the flag, or "!PVAL x 2" would be
    // read too.
    EHT_ADD_MESSAGE(eh, {.message = "cannot", .ecode = ehc_io_error});
    return false;
  };
  DOC two(R"({"pval": "!PVAL y 1", "pval": "!PVAL x 2"})");
  HANDLE_PVAL(quiet.eh, two.json, two.top(), quiet.m, stopping);
  EXPECT_EQ(stopping.texts.size(), 1u);
  EXPECT_EQ(messages(quiet.eh), std::vector<std::string>{"cannot"});
}

// ---------------------------------------------------------------------------
// The selection index, with the readers of this build

TEST(HandleGindex, CountFactorAndCoefficients) {
  // The index starts at element -1: the number of coefficients, then the factor's number, then the
  // coefficients. "!GIN Trt 1 -1 0.5" gives 3, 1, 1, -1, 0.5, as Trt is factor 1.
  struct CASE {
    std::string job;
    std::vector<wp> gindex;  // from element -1
  };
  std::string twenty;
  // Twenty coefficients on factor 1, the longest list that is accepted; the refusals below use 21.
  std::vector<wp> twenty_values = {20, 1};
  for (int i = 1; i <= 20; ++i) {
    twenty += " " + std::to_string(i);
    twenty_values.push_back(i);
  }
  const CASE cases[] = {
      {R"({"gindex": "!GIN Trt 1 -1 0.5"})", {3, 1, 1, -1, 0.5}},
      {R"({"gindex": "!GIN y 2,4"})", {2, 3, 2, 4}},
      {R"({"gindex": "!GIN Trt)" + twenty + "\"}", twenty_values},
      {R"({"gindex": "!GIN Trt"})", {0, 1}},
      {R"({"model": {}})", {}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.job);
    STATEMENT_FIXTURE s(DATA);
    STATEMENT_READERS readers;
    // Starts with old contents so that each case shows them replaced, also when the job has no
    // gindex key and the result is an allocated vector of size 0.
    fvector<wp> GINDEX(std::vector<wp>{9, 9});
    DOC doc(c.job);
    HANDLE_GINDEX(s.eh, doc.json, doc.top(), s.m, readers, GINDEX);
    ASSERT_EQ(s.eh.n_messages, 0) << messages(s.eh).front();
    ASSERT_TRUE(GINDEX.allocated());
    if (c.gindex.empty()) {
      EXPECT_EQ(GINDEX.size(), 0);
    } else {
      EXPECT_EQ(GINDEX.lbound(), -1);
      EXPECT_EQ(GINDEX.vec(), c.gindex);
    }
  }
}

TEST(HandleGindex, Refusals) {
  std::string many = "!GIN Trt";
  // One coefficient more than the limit of 20.
  for (int i = 1; i <= 21; ++i) many += " " + std::to_string(i);
  struct CASE {
    std::string job;
    std::vector<std::string> messages;
  };
  const CASE cases[] = {
      {R"({"gindex": ")" + many + "\"}",
       {"issue processing the gindex information", "issue occurred trying to process path: gindex"}},
      {R"({"gindex": "!GIN Trt 1", "gindex": "!GIN Trt 2"})",
       {"multiple values have been supplied for gindex when only one was expected"}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.job);
    STATEMENT_FIXTURE s(DATA);
    STATEMENT_READERS readers;
    fvector<wp> GINDEX;
    DOC doc(c.job);
    HANDLE_GINDEX(s.eh, doc.json, doc.top(), s.m, readers, GINDEX);
    EXPECT_TRUE(s.eh.terminate);
    EXPECT_EQ(messages(s.eh), c.messages);
  }
}

// A job without any of the keys: the five handlers change nothing but the
// selection index, which becomes allocated and empty.
TEST(DefinitionHandlers, NoKeysChangeNothingButTheSelectionIndex) {
  STATEMENT_FIXTURE s(DATA);
  STATEMENT_READERS readers;
  // A copy of each factor's INTER column, compared after the calls to show that no handler has
  // touched them.
  const std::vector<std::vector<i8>> inter_before = {s.fx.inter(1), s.fx.inter(2), s.fx.inter(3)};
  fmatrix<i8> DEFTAB;
  i8 NDEFTAB = 0;
  fvector<wp> GINDEX(std::vector<wp>{4, 1, 2});
  // "spline" and "options" are present but neither has knot_points, so their mere presence must
  // not start a spline.
  DOC doc(R"({"spline": {"degree": 3}, "options": {"maxit": 5}, "model": {"response": "y"}})");
  HANDLE_SPLINE(s.eh, doc.json, doc.top(), s.m);
  HANDLE_MBF(s.eh, doc.json, doc.top(), s.m, readers, 0, DEFTAB, NDEFTAB);
  HANDLE_FAM(s.eh, doc.json, doc.top(), s.m, readers, DEFTAB, NDEFTAB);
  HANDLE_GINDEX(s.eh, doc.json, doc.top(), s.m, readers, GINDEX);
  HANDLE_PVAL(s.eh, doc.json, doc.top(), s.m, readers);
  EXPECT_EQ(s.eh.n_messages, 0) << messages(s.eh).front();
  EXPECT_FALSE(s.eh.terminate);
  EXPECT_EQ(s.fx.NFACT, 3);
  EXPECT_EQ((std::vector<std::vector<i8>>{s.fx.inter(1), s.fx.inter(2), s.fx.inter(3)}), inter_before);
  EXPECT_EQ(s.known.MUSED, 0);
  EXPECT_EQ(NDEFTAB, 0);
  EXPECT_TRUE(GINDEX.allocated());
  EXPECT_EQ(GINDEX.size(), 0);
}

// The file readers of this build through the handlers: an mbf statement
// naming a text file leaves a covariate table whose place INTER(2) holds, a
// fam statement its family codes; files that do not open are refused; a
// pval statement gives its covariate points.
class DefinitionFiles : public job_test::SCRATCH_FILES {};

TEST_F(DefinitionFiles, FileReadersThroughTheHandlers) {
  const std::vector<std::string> refused_mbf = {"issue processing the mbf information",
                                                "issue occurred trying to process path: mbf"};
  for (const bool present : {true, false}) {
    SCOPED_TRACE(present);
    STATEMENT_FIXTURE s(DEFINED);
    STATEMENT_READERS readers;
    // The kind is set directly because these readers look the term up in the model and do not
    // append one as the scripted ones do.
    s.fx.t.INTER(1, 5) = -24;  // F becomes an mbf term, the last of the list
    // The records are written with key 2 before key 1, so that the stored order shows whether they
    // were sorted.
    const std::string path = present ? file("cov.txt", "2 0.5 1.5\n1 0.25 2.5\n") : (dir / "none.txt").string();
    fmatrix<i8> DEFTAB;
    i8 NDEFTAB = 0;
    DOC mbf(R"({"mbf": "!MBF F      )" + path + "\"}");
    HANDLE_MBF(s.eh, mbf.json, mbf.top(), s.m, readers, 1, DEFTAB, NDEFTAB);
    if (!present) {
      EXPECT_EQ(messages(s.eh), refused_mbf);
      EXPECT_EQ(NDEFTAB, 0);
      continue;
    }
    ASSERT_FALSE(s.eh.terminate) << messages(s.eh).front();
    ASSERT_EQ(NDEFTAB, 1);
    EXPECT_EQ(s.fx.t.INTER(2, 5), 1);
    EXPECT_EQ(s.fx.t.INTER(4, 5), 2);
    const AINV_MTX& e = s.known.entry(DEFTAB(1, 1));
    EXPECT_EQ(e.storage, storage_mbf);
    EXPECT_EQ(e.nrow, 2);
    EXPECT_EQ(e.nnz, 2);
    // The table is sorted by key and stored column by column: keys 1, 2, then the first covariate
    // 0.25, 0.5, then the second 2.5, 1.5.
    EXPECT_EQ(values_of(e, 6), (std::vector<wp>{1, 2, 0.25, 0.5, 2.5, 1.5}));
  }

  for (const bool present : {true, false}) {
    SCOPED_TRACE(present);
    STATEMENT_FIXTURE t(DEFINED);
    STATEMENT_READERS readers;
    t.fx.t.INTER(1, 5) = -33;
    const std::string path = present ? file("codes.txt", "1\n3\n2\n") : (dir / "none.txt").string();
    fmatrix<i8> DEFTAB;
    i8 NDEFTAB = 0;
    DOC fam(R"({"fam": "!FAM F      )" + path + "\"}");
    HANDLE_FAM(t.eh, fam.json, fam.top(), t.m, readers, DEFTAB, NDEFTAB);
    if (!present) {
      EXPECT_EQ(messages(t.eh), (std::vector<std::string>{"issue processing the fam information",
                                                          "issue occurred trying to process path: fam"}));
      continue;
    }
    ASSERT_FALSE(t.eh.terminate) << messages(t.eh).front();
    ASSERT_EQ(NDEFTAB, 1);
    EXPECT_EQ(t.fx.t.INTER(2, 5), 1);
    // The largest code in the file, 3, goes to INTER(4) and to the level code. The file also has
    // three records, which is what nrow counts.
    EXPECT_EQ(t.fx.t.INTER(4, 5), 3);
    EXPECT_EQ(t.fx.t.FLEVEL(5), 3);
    const AINV_MTX& e = t.known.entry(DEFTAB(1, 1));
    EXPECT_EQ(e.storage, storage_fam);
    EXPECT_EQ(e.nrow, 3);
  }
}

TEST(DefinitionHandlers, PvalStatementThroughTheReaders) {
  STATEMENT_READERS readers;
  STATEMENT_FIXTURE u(DATA);
  DOC pval(R"({"pval": "!PVAL y 1 2"})");
  HANDLE_PVAL(u.eh, pval.json, pval.top(), u.m, readers);
  EXPECT_EQ(messages(u.eh), std::vector<std::string>{});
  EXPECT_FALSE(u.eh.terminate);
  // The variate y is factor 3. INTER(4) is its number of covariate points and INTER(2) the number
  // of the entry holding them, so the count is asserted before the entry is read.
  ASSERT_EQ(u.fx.t.INTER(4, 3), 2);
  EXPECT_EQ(u.known.entry(u.fx.t.INTER(2, 3)).AINV(2), 2.0);
}

}  // namespace
}  // namespace miv
