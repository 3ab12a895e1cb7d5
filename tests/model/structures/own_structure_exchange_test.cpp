/*
 * Checks AIDOWN from end to end: it writes the order, parameters and control value to an .own
 * file, runs a helper program, and reads the matrices back from the .gdg file. Folder supplies a
 * scratch directory whose path goes into the job name, and Exchange holds the arguments, makes the
 * call and keeps the results and messages for comparison. The helper is steered from outside the
 * call, by environment variables and by a .reply file placed beside the job, so both must be in
 * place before run(). The tests go from the normal exchange through answer layouts and faulty
 * answers to programs and file names that must be refused.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "model/structures/own_structure_exchange.hpp"
#include "../term_fixture.hpp"

namespace miv {
namespace {

using testterm::Msg;
namespace fs = std::filesystem;

const std::string kProgram = OWN_ANSWER_PROGRAM;

// Binary mode keeps the bytes as written, so comparisons are exact. A file that cannot be opened
// gives an empty string, so a missing file shows up as a mismatch with the expected text.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
// The temporary stream closes at the end of the statement, so the text is on file before the next
// call starts a program that reads it. Existing content is replaced.
void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// A fresh folder for the exchange files of one test.
struct Folder {
  fs::path dir;
  Folder() {
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal. Keep the path short: it is part of the job name, and a job name of 60 characters is
    // refused.
    char t[] = "/tmp/mivown.XXXXXX";
    dir = mkdtemp(t);
  }
  ~Folder() {
    // The error_code overload does not throw; an exception leaving a destructor would end the
    // whole test run.
    std::error_code ec;
    fs::remove_all(dir, ec);
    // Cleared here as well as in the tests, because a failed ASSERT returns early and would
    // otherwise leave the setting to the tests that follow.
    unsetenv("OWN_EXIT_STATUS");
    unsetenv("OWN_NEXT_C");
  }
  // Returns a string, not a path, so that d / "trialA" + "\n" appends text: / binds tighter than
  // +.
  std::string operator/(const std::string& f) const { return (dir / f).string(); }
};

// An aggregate, so tests name just the fields they change; designated initialisers must follow the
// order of declaration.
struct Exchange {
  // c goes in and comes out: it selects the letter in the file names (0 gives A, 1 gives B) and is
  // replaced by the control value answered.
  i8 n = 3, m = 1, c = 0;
  std::vector<wp> theta{0.5};
  // The word after the path is quoted in failure messages, but is expected neither in the
  // arguments the helper records nor in the text of the .own file.
  std::string job, program = kProgram + " arg";
  fvector<wp> values;
  i8 kind = 0, form = 0;
  std::vector<Msg> msgs;
  bool terminate = false;

  Exchange& run() {
    // A new handler for each call, so msgs holds the messages of the latest run alone. The other
    // fields carry over when run() is called again.
    ERROR_HANDLER eh;
    // Keeps theta in step with m: with m = 0 the default {0.5} becomes empty.
    theta.resize(static_cast<std::size_t>(m));
    AIDOWN(eh, AIDOWN_ARGS{.theta = theta, .m = m, .control = &c, .n = n, .values = &values, .kind = &kind,
                           .form = &form, .job_name = job, .program = program});
    msgs = testterm::messages(eh);
    terminate = eh.terminate;
    return *this;
  }
};

std::string unable(const std::string& file, const std::string& program = kProgram + " arg") {
  return "unable to read / write data file " + file + " need to run " + program;
}

TEST(OwnExchange, NamesArgumentsAndTheExchangeFile) {
  // Both names must lead to trialA: the extension is dropped, and so are the blanks appended to
  // the job name below.
  for (const std::string name : {"trial.dat", "trial"}) {
    SCOPED_TRACE(name);
    Folder d;
    Exchange x{.n = 3, .m = 2, .c = 0, .theta = {0.5, -1.25}, .job = d / name + "   "};
    x.run();
    ASSERT_FALSE(x.terminate) << (x.msgs.empty() ? "" : x.msgs[0].text);
    EXPECT_EQ(slurp(d / "trialA.argv"), kProgram + "\n" + d / "trialA" + "\n");
    const std::string P = kProgram + " ";
    // Integers are 5 wide and reals 14 wide, so -1.25 appears as -0.1250000D+01 directly after the
    // first number. For n = 3 and m = 2 the text asks for m + 1 = 3 matrices of n(n + 1)/2 = 6
    // elements.
    const std::string want =
        "    3    2    0\n"
        " 0.5000000D+00-0.1250000D+01\n"
        "\n"
        " This file was written by Mivern for reading by your program " + P + "\n"
        " Mivern writes this file, runs " + P + "and then reads " + d / "trialA.gdg" + "\n"
        " which it presumes you have written in the following format:\n"
        " The first lines should agree with the top of this file\n"
        " specifying the order of the matrices         (    3)\n"
        "            the number of variance parameters (    2)\n"
        "      and a control parameter you can specify (    0).\n"
        " These are written in (3I5 ) format. They are followed by\n"
        " the list of variance parameters written in (6D14.7) format.\n"
        " Follow this with     3 matrices written in (6D14.7) format.\n"
        " These are to be each of 6 elements being lower triangle\n"
        " row-wise of the G matrix and its derivatives with respect to\n"
        " the parameters in turn.\n";
    EXPECT_EQ(slurp(d / "trialA.own"), want);
    // The program's answer: G = 0.5 I, dG/dtheta1 = I, dG/dtheta2 = 0.
    EXPECT_EQ(x.kind, 9);
    EXPECT_EQ(x.form, 0);
    // Three triangles of six values one after another, G first. Stored row-wise, the diagonal of
    // order 3 sits at places 1, 3 and 6 of each.
    EXPECT_EQ(x.values.vec(), (std::vector<wp>{0.5, 0, 0.5, 0, 0, 0.5, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(x.theta, (std::vector<wp>{0.5, -1.25}));
    EXPECT_TRUE(fs::exists(d / "trialA.gdg"));  // the exchange files stay
  }
}

TEST(OwnExchange, ControlValueNamesTheNextExchange) {
  Folder d;
  // Makes the helper answer with control value 1, which run() leaves in x.c.
  setenv("OWN_NEXT_C", "1", 1);
  Exchange x{.job = d / "trial.dat"};
  x.run();
  ASSERT_FALSE(x.terminate);
  EXPECT_EQ(x.c, 1);
  unsetenv("OWN_NEXT_C");
  // The same object runs again with c = 1 from the first answer, hence the letter B in the names
  // below.
  x.run();
  ASSERT_FALSE(x.terminate);
  EXPECT_TRUE(fs::exists(d / "trialB.own"));
  EXPECT_EQ(slurp(d / "trialB.argv"), kProgram + "\n" + d / "trialB" + "\n");

  // A control value that would give no letter is refused, and no file named from it is made.
  setenv("OWN_NEXT_C", "-19", 1);
  // A new object starts at c = 0 and so uses the A files again. Counting from A = 0, the answer
  // -19 falls before the letters.
  Exchange y{.job = d / "trial.dat"};
  y.run();
  EXPECT_TRUE(y.terminate);
  // The refused value is not stored; c keeps what was sent.
  EXPECT_EQ(y.c, 0);
  EXPECT_EQ(y.msgs, (std::vector<Msg>{{ETYPE_ERROR, "failed reading the first line of " + d / "trialA.gdg" +
                                                        " which should look like [3 1 0]"}}));
}

TEST(OwnExchange, AnswerLayouts) {
  struct Case {
    std::string name;
    i8 n, m;
    // Text the helper gives as its answer. The fourth number of its first line selects the layout
    // of the matrices.
    std::string reply;
    // 8 when the answer holds diagonals, 9 for the other layouts here.
    i8 kind;
    // Compared with the start of the result, which may be longer.
    std::vector<wp> values;
    wp theta = 0.5;  // the parameter answered
  };
  // In a field without a decimal point the last 7 digits are decimals: "2 5000000" reads as
  // 25000000 and gives 2.5. In the cell layout, cell (n, n) closes a matrix, so "3 3 4" ends G and
  // "1 1 1" opens the derivative, stored as -1. Cell (3, 2) is the fifth element of the triangle
  // and takes the later 0.25 over 9. The Toeplitz row 4 2 1 gives the values at distance 0, 1 and
  // 2 from the diagonal, so the triangle is 4, 2 4, 1 2 4.
  const std::vector<Case> cases{
      {"lower triangles without points: 7 implied decimals, blanks ignored, empty fields 0", 2, 1,
       "    2    1    0    0\n   2 5000000\n      10000000" + std::string(14, ' ') + "      0.25D+01\n    1.5E0\n", 9,
       {1.0, 0.0, 2.5, 1.5, 0.0, 0.0}, 2.5},
      {"diagonals", 3, 1, "    3    1    0    2\n  0.5000000D+00\n"
       "           1.0           2.0           3.0\n           4.0           5.0           6.0\n", 8,
       {1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0}},
      {"cells, negative: derivatives negated, G kept, cells not listed 0, repeats replace", 3, 1,
       "    3    1    0   -1\n  0.5000000D+00\n1 1 2.0\n2,1,0.5\n3 2 9\n3 2 0.25\n3 3 4\n1 1 1\n3,3,2\n", 9,
       {2, 0.5, 0, 0, 0.25, 4, -1, 0, 0, 0, 0, -2}},
      {"Toeplitz of order 3", 3, 1, "    3    1    0    3\n  0.5000000D+00\n"
       "           4.0           2.0           1.0\n           1.0           0.0           0.0\n", 9,
       {4, 2, 4, 1, 2, 4, 1, 0, 1, 0, 0, 1}},
      {"no parameters", 2, 0, "    2    0    0    0\n\n           1.0           0.5           2.0\n", 9,
       {1.0, 0.5, 2.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder d;
    put(d / "jobA.reply", c.reply);
    Exchange x{.n = c.n, .m = c.m, .theta = {0.5}, .job = d / "job.dat"};
    x.run();
    ASSERT_FALSE(x.terminate) << (x.msgs.empty() ? "" : x.msgs[0].text);
    EXPECT_EQ(x.kind, c.kind);
    // With m = 0 theta is empty and has no first element to look at.
    if (c.m == 1) EXPECT_EQ(x.theta[0], c.theta);
    const std::vector<wp> got = x.values.vec();
    // Must stop the test on failure, since the next line steps that many elements into got.
    ASSERT_GE(got.size(), c.values.size());
    EXPECT_EQ(std::vector<wp>(got.begin(), got.begin() + static_cast<long>(c.values.size())), c.values);
  }
}

TEST(OwnExchange, FaultyAnswers) {
  const std::string file_mark = "@";  // stands for the answer file's name
  // The messages expected when G cannot be read; K is the size of the triangle, n(n + 1)/2, so 10
  // for order 4.
  auto g0 = [](i8 K) {
    return std::vector<Msg>{
        {ETYPE_ERROR, "failed to read the first matrix from your GDG file, Check FORMAT is 6D14.7"},
        {ETYPE_CONTINUATION, "check the format of your GDG file"},
        {ETYPE_ERROR, "failed reading the third section of @ which should contain the G matrix, " +
                          std::to_string(K) + " values in (6D14.7) format"}};
  };
  // The same for derivative matrix w, counted from 1; G itself was read.
  auto gw = [](i8 w, i8 K) {
    return std::vector<Msg>{
        {ETYPE_ERROR, "failed to read the derivative matrix " + std::to_string(w) + "from your GDG file"},
        {ETYPE_CONTINUATION, "check the format of your GDG file"},
        {ETYPE_ERROR, "failed reading derivative matrix from @ which should contain " + std::to_string(K) +
                          " values in (6D14.7) format"}};
  };
  auto join = [](std::vector<Msg> a, const std::vector<Msg>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    std::string name;
    i8 n;
    std::string reply;
    std::vector<Msg> msgs;
  };
  // Each reply breaks at a later or different point, and the messages show how far reading came.
  // The Toeplitz layout number equals the order, so 3 is refused for n = 4. Without a last cell
  // (n, n), "3 3 1" still completes G, and the derivative then runs out after "2 2 1.0", giving
  // gw(1, 6). With n = 2, "1 0 1" fills the three values of G and leaves none for the derivative.
  const std::vector<Case> cases{
      {"order 3 for order 4", 4, "    3    1    0    0\n",
       {{ETYPE_ERROR, "failed reading the first line of @ which should look like [4 1 0]"}}},
      {"form 4 with n = 4 accepted, 3 is not", 4, "    4    1    0    3\n  0.5000000D+00\n",
       join({{ETYPE_ERROR, "invalid 4th field retrieving OWN matrices 3"},
             {ETYPE_CONTINUATION, "permitted values: 0 1 -1 4 -4"}},
            g0(10))},
      {"parameters missing", 3, "    3    1    0    0\n",
       {{ETYPE_ERROR, "failed reading the second section of @ which should look like 0.5000000D+00"}}},
      {"cell above the diagonal", 3, "    3    1    0    1\n  0.5000000D+00\n1 1 1.0\n2 3 1.5\n",
       join({{ETYPE_ERROR, "invalid matrix cell numbers 2 3 1.5000 reading OWN matrix in SPARSE form 0"}}, g0(6))},
      {"no cell (n, n)", 3, "    3    1    0    1\n  0.5000000D+00\n1 1 1.0\n3 3 1\n2 2 1.0\n",
       gw(1, 6)},
      {"a short derivative", 2, "    2    1    0    0\n  0.5000000D+00\n1 0 1\n", gw(1, 3)},
      {"a value that is no number", 2, "    2    1    0    0\n  0.5000000D+00\n1 x 1\n1 0 1\n", g0(3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder d;
    put(d / "jobA.reply", c.reply);
    Exchange x{.n = c.n, .m = 1, .theta = {0.5}, .job = d / "job"};
    x.run();
    EXPECT_TRUE(x.terminate);
    // A copy, because the file name is known just now: every case has its own folder.
    std::vector<Msg> want = c.msgs;
    for (Msg& w : want)
      if (auto at = w.text.find(file_mark); at != std::string::npos) w.text.replace(at, 1, d / "jobA.gdg");
    // Compares the whole list, so an extra, missing or reordered message fails too.
    EXPECT_EQ(x.msgs, want);
  }
}

TEST(OwnExchange, ProgramsThatGiveNoAnswer) {
  struct Case {
    std::string name, program, exit_status;
  };
  // The program runs but reports failure, cannot be started, or is blank. All three must end in
  // the same message about the .gdg file.
  const std::vector<Case> cases{{"exits 1", kProgram + " arg", "1"},
                                {"absent", "/nonexistent/own-program arg", ""},
                                {"no program", "   ", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder d;
    // An answer of an earlier pass is there: it must not be taken for this one.
    put(d / "trialA.gdg", "    3    1    0    0\n  0.5000000D+00\n1 0 1 0 0 1\n1 0 1 0 0 1\n");
    // An empty status leaves the variable unset.
    if (!c.exit_status.empty()) setenv("OWN_EXIT_STATUS", c.exit_status.c_str(), 1);
    Exchange x{.job = d / "trial.dat", .program = c.program};
    x.run();
    unsetenv("OWN_EXIT_STATUS");
    EXPECT_TRUE(x.terminate);
    // The message quotes the program without trailing blanks, so the all-blank name ends up as
    // nothing after "need to run".
    std::string shown = c.program;
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    EXPECT_EQ(x.msgs, (std::vector<Msg>{{ETYPE_ERROR, unable(d / "trialA.gdg", shown)}}));
  }
  {  // A link planted under the name of the exchange file is not written through.
    Folder d;
    put(d / "victim.txt", "keep me\n");
    fs::create_symlink(d / "victim.txt", d / "trialA.own");
    Exchange x{.job = d / "trial.dat"};
    x.run();
    EXPECT_TRUE(x.terminate);
    // The message names the .own file, not the .gdg file: the exchange stops at writing.
    EXPECT_EQ(x.msgs, (std::vector<Msg>{{ETYPE_ERROR, unable(d / "trialA.own")}}));
    EXPECT_EQ(slurp(d / "victim.txt"), "keep me\n");
    // The link itself must also stay, not be replaced by a plain file.
    EXPECT_TRUE(fs::is_symlink(d / "trialA.own"));
  }
  {  // Nor through a second name of another file; a plain file of ours left
     // under the name by an earlier exchange is replaced.
    Folder d;
    put(d / "victim.txt", "keep me\n");
    // Both names now share one file, which a test for symbolic links would not notice; writing to
    // either would change the victim.
    fs::create_hard_link(d / "victim.txt", d / "trialA.own");
    Exchange x{.job = d / "trial.dat"};
    x.run();
    EXPECT_TRUE(x.terminate);
    EXPECT_EQ(x.msgs, (std::vector<Msg>{{ETYPE_ERROR, unable(d / "trialA.own")}}));
    EXPECT_EQ(slurp(d / "victim.txt"), "keep me\n");
    // Removes just the second name. Without this, put would write through it into victim.txt, and
    // the file would still have two names.
    fs::remove(d / "trialA.own");
    put(d / "trialA.own", "an earlier exchange\n");
    Exchange y{.job = d / "trial.dat"};
    y.run();
    EXPECT_FALSE(y.terminate) << (y.msgs.empty() ? "" : y.msgs[0].text);
    // rfind with position 0 looks at the start only, so this asks whether the file begins with the
    // new header.
    EXPECT_EQ(slurp(d / "trialA.own").rfind("    3    1    0\n", 0), 0u) << slurp(d / "trialA.own");
  }
  {  // Written afresh, the exchange file is the user's own to read.
    Folder d;
    Exchange x{.job = d / "trial.dat"};
    x.run();
    EXPECT_FALSE(x.terminate);
    // Exactly read and write for the owner, with nothing for group or others.
    EXPECT_EQ(fs::status(d / "trialA.own").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  {  // An empty job name and a name beyond 60 characters.
    // Leading blanks make the job name count as empty, and the message shows <blank> in its place.
    // This case and the next use no Folder, so nothing would tidy up files they made.
    Exchange x{.job = "  trial"};
    x.run();
    EXPECT_EQ(x.msgs, (std::vector<Msg>{{ETYPE_ERROR, unable("<blank>")}}));
    const std::string longname(60, 'j');
    Exchange y{.job = longname};
    y.run();
    EXPECT_EQ(y.msgs, (std::vector<Msg>{{ETYPE_ERROR, unable(longname + "A.own")}}));
  }
}

// A shell would end the command at the semicolon and take >yA as a redirection, creating that
// file.
TEST(OwnExchange, JobNameCharactersRunNothing) {
  Folder d;
  const fs::path cwd = fs::current_path();
  Exchange x{.job = d / "x;>y"};
  x.run();
  EXPECT_FALSE(x.terminate);
  // The whole name reached the program as one argument; nothing named "yA" was made.
  EXPECT_EQ(slurp(d / "x;>yA.argv"), kProgram + "\n" + d / "x;>yA" + "\n");
  EXPECT_FALSE(fs::exists(d / "yA"));
  // A redirection to a bare name would land in the working directory, so that is checked besides
  // the folder.
  EXPECT_FALSE(fs::exists(cwd / "yA"));
  // A name cut at the semicolon would have left this one.
  EXPECT_FALSE(fs::exists(d / "x"));
}

}  // namespace
}  // namespace miv
