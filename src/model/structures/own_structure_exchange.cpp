// Holds AIDOWN (declared in model/structures/own_structure_exchange.hpp).

#include "model/structures/own_structure_exchange.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/fileio/run_program.hpp"
#include "core/text/edit_fields.hpp"
#include "core/text/edit_format.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {

namespace {

// Highest control value: its letter is 'Z'.
constexpr i8 CONTROL_LAST = 25;

void error(ERROR_HANDLER& eh, const std::string& text) {
  EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_ERROR, .terminate = true});
}
void continuation(ERROR_HANDLER& eh, const std::string& text) {
  EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_CONTINUATION});
}

std::string rtrim(std::string_view s) {
  std::size_t e = s.size();
  while (e > 0 && s[e - 1] == ' ') --e;
  return std::string(s.substr(0, e));
}

std::string i5(i8 v) {
  std::string s;
  append_integer_field(s, v, 5);
  return s;
}

// Values six to a line in D14.7 fields; no value gives one empty line.
void write_reals(std::ostream& out, std::span<const wp> v) {
  std::string line;
  for (std::size_t i = 0; i < v.size(); ++i) {
    append_real_field(line, v[i], REAL_EDIT{.kind = 'D', .w = 14, .d = 7});
    if (i % 6 == 5 || i + 1 == v.size()) {
      out << line << '\n';
      line.clear();
    }
  }
  if (v.empty()) out << '\n';
}

// The answer file line by line (a carriage return before the line end dropped).
struct ANSWER {
  std::ifstream in;
  bool next(std::string& line) {
    if (!std::getline(in, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }
  LINE_SOURCE source() {
    return [this](std::string& line) { return next(line); };
  }
};

// One line "i j value", separated by blanks or commas.
bool read_cell(const std::string& line, i8& i, i8& j, wp& v) {
  std::vector<std::string> t;
  std::string cur;
  for (char ch : line) {
    if (ch == ' ' || ch == ',' || ch == '\t') {
      if (!cur.empty()) t.push_back(cur), cur.clear();
    } else {
      cur.push_back(ch);
    }
  }
  if (!cur.empty()) t.push_back(cur);
  if (t.size() < 3) return false;
  return read_integer_field(t[0], i) == IO_OK && read_integer_field(t[1], j) == IO_OK &&
         read_real_field(t[2], 0, v) == IO_OK;
}

// Creates the exchange file afresh for writing (mode 0600), so that what is
// written lands in a file of this process's own making: an earlier exchange
// file of ours (a plain file, ours, with no other name) is removed first;
// anything else under the name (a symbolic link, a hard link to another
// file, someone else's file) is left alone and refused.  -1 when refused.
int create_exclusively(const std::string& name) {
  constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(name.c_str(), flags, 0600);
  if (fd >= 0 || errno != EEXIST) return fd;
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid())
    return -1;
  if (::unlink(name.c_str()) != 0) return -1;
  // Made again by someone else in between: refused too.
  return ::open(name.c_str(), flags, 0600);
}

}  // namespace

void AIDOWN(ERROR_HANDLER& eh, const AIDOWN_ARGS& a) {
  MIV_ROUTINE(eh, "AIDOWN");
  const i8 n = a.n, m = a.m;
  i8& c = *a.control;
  const std::string program = rtrim(a.program.substr(0, a.program.find(' ')));
  // The program text up to and including its first blank, as the exchange file shows it.
  const std::string shown = a.program.find(' ') == std::string_view::npos
                                ? std::string(a.program)
                                : std::string(a.program.substr(0, a.program.find(' ') + 1));
  auto unable = [&](const std::string& file) {
    error(eh, "unable to read / write data file " + file + " need to run " + rtrim(a.program));
  };

  // 1. The names.
  const std::string_view job = a.job_name.substr(0, a.job_name.find(' '));
  if (job.empty()) {
    unable("<blank>");
    return;
  }
  std::string root(job);
  if (root.size() >= 5 && root[root.size() - 4] == '.') root.resize(root.size() - 4);
  if (c < 0 || c > CONTROL_LAST) {
    unable(root);
    return;
  }
  const std::string stem = root + static_cast<char>('A' + c);
  const std::string own = stem + ".own", gdg = stem + ".gdg";
  if (gdg.size() > AIDOWN_NAME_LENGTH) {
    unable(own);
    return;
  }
  const i8 triangle = n * (n + 1) / 2;

  // 2. The exchange file.
  {
    // Written whole into a file made afresh (mode 0600), never through a
    // link planted under the name, which would have another file
    // overwritten.
    std::ostringstream out;
    out << i5(n) << i5(m) << i5(c) << '\n';
    write_reals(out, a.theta.first(static_cast<std::size_t>(m)));
    out << '\n'
        << " This file was written by Mivern for reading by your program " << shown << '\n'
        << " Mivern writes this file, runs " << shown << "and then reads " << gdg << '\n'
        << " which it presumes you have written in the following format:\n"
        << " The first lines should agree with the top of this file\n"
        << " specifying the order of the matrices         (" << i5(n) << ")\n"
        << std::string(11, ' ') << " the number of variance parameters (" << i5(m) << ")\n"
        << std::string(5, ' ') << " and a control parameter you can specify (" << i5(c) << ").\n"
        << " These are written in (3I5 ) format. They are followed by\n"
        << " the list of variance parameters written in (6D14.7) format.\n"
        << " Follow this with " << i5(m + 1) << " matrices written in (6D14.7) format.\n"
        << " These are to be each of " << triangle << " elements being lower triangle\n"
        << " row-wise of the G matrix and its derivatives with respect to\n"
        << " the parameters in turn.\n";
    const std::string text = out.str();
    const int fd = create_exclusively(own);
    bool whole = fd >= 0;
    for (std::size_t done = 0; whole && done < text.size();) {
      const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
      whole = w > 0;
      if (whole) done += static_cast<std::size_t>(w);
    }
    if (fd >= 0 && ::close(fd) != 0) whole = false;
    if (!whole) {
      if (fd >= 0) std::remove(own.c_str());
      unable(own);
      return;
    }
  }

  // 3. The program, started directly; an answer left by an earlier pass is
  // removed first so that it is never taken for this one.
  std::remove(gdg.c_str());
  if (RUN_PROGRAM({program, stem}) != 0) {
    unable(gdg);
    return;
  }

  // 4. The answer.
  ANSWER in;
  in.in.open(gdg);
  if (!in.in) {
    unable(gdg);
    return;
  }
  // 5. The first line.
  i8 rn = 0, rm = 0, rc = 0, f = 0;
  if (EDIT_FORMAT("(4I5)").read(in.source(), {rn, rm, rc, f}) != IO_OK || rn != n || rm != m || rc < 0 ||
      rc > CONTROL_LAST) {
    error(eh, "failed reading the first line of " + gdg + " which should look like [" + std::to_string(n) + " " +
                  std::to_string(m) + " " + std::to_string(c) + "]");
    return;
  }
  c = rc;
  // 6. The parameters.
  const EDIT_FORMAT reals("(6D14.7)");
  {
    std::vector<READ_TARGET> t;
    for (i8 k = 0; k < m; ++k) t.emplace_back(a.theta[static_cast<std::size_t>(k)]);
    std::string empty;
    const bool ok = m == 0 ? in.next(empty) : reals.read(in.source(), t) == IO_OK;
    if (!ok) {
      error(eh, "failed reading the second section of " + gdg + " which should look like " +
                    REAL_WP_1D_TO_STRING(a.theta.first(static_cast<std::size_t>(m)), "d14.7"));
      return;
    }
  }
  // 7. The layout.
  const bool diagonal = f == 2 || f == -2;
  const i8 K = diagonal ? n : triangle;
  *a.kind = diagonal ? 8 : 9;
  *a.form = f;
  fvector<wp>& values = *a.values;
  values = fvector<wp>(std::vector<wp>(static_cast<std::size_t>((m + 1) * triangle), 0.0));
  auto matrix_failed = [&](i8 w) {
    if (w == 0) {
      error(eh, "failed to read the first matrix from your GDG file, Check FORMAT is 6D14.7");
      continuation(eh, "check the format of your GDG file");
      error(eh, "failed reading the third section of " + gdg + " which should contain the G matrix, " +
                    std::to_string(K) + " values in (6D14.7) format");
    } else {
      error(eh, "failed to read the derivative matrix " + std::to_string(w) + "from your GDG file");
      continuation(eh, "check the format of your GDG file");
      error(eh, "failed reading derivative matrix from " + gdg + " which should contain " + std::to_string(K) +
                    " values in (6D14.7) format");
    }
  };
  const bool cells = f == 1 || f == -1;
  const bool toeplitz = !diagonal && !cells && f != 0 && (f == n || f == -n);
  if (f != 0 && !diagonal && !cells && !toeplitz) {
    error(eh, "invalid 4th field retrieving OWN matrices " + std::to_string(f));
    continuation(eh, "permitted values: 0 1 -1 " + std::to_string(n) + " " + std::to_string(-n));
    matrix_failed(0);
    return;
  }
  // 8. The matrices.
  std::vector<wp> v(static_cast<std::size_t>(std::max(K, n)));
  for (i8 w = 0; w <= m; ++w) {
    wp* out = values.data() + w * K;
    if (cells) {
      std::string line;
      for (;;) {
        i8 i = 0, j = 0;
        wp x = 0.0;
        if (!in.next(line)) {
          matrix_failed(w);
          return;
        }
        if (line.find_first_not_of(" \t,") == std::string::npos) continue;
        if (!read_cell(line, i, j, x)) {
          matrix_failed(w);
          return;
        }
        if (i < 1 || i > n || j < 1 || j > i) {
          error(eh, "invalid matrix cell numbers " + std::to_string(i) + " " + std::to_string(j) + " " +
                        REAL_WP_TO_STRING(x, "f10.4") + " reading OWN matrix in SPARSE form " + std::to_string(w));
          matrix_failed(w);
          return;
        }
        out[i * (i - 1) / 2 + j - 1] = x;
        if (i == n && j == n) break;
      }
    } else {
      const i8 count = toeplitz ? n : K;
      std::vector<READ_TARGET> t;
      for (i8 k = 0; k < count; ++k) t.emplace_back(v[static_cast<std::size_t>(k)]);
      if (reals.read(in.source(), t) != IO_OK) {
        matrix_failed(w);
        return;
      }
      if (toeplitz) {
        for (i8 i = 1; i <= n; ++i)
          for (i8 j = 1; j <= i; ++j) out[i * (i - 1) / 2 + j - 1] = v[static_cast<std::size_t>(i - j)];
      } else {
        std::copy_n(v.begin(), count, out);
      }
    }
    // A negative form gives the derivatives with their signs reversed.
    if (f < 0 && w >= 1)
      for (i8 k = 0; k < K; ++k) out[k] = -out[k];
  }
}

}  // namespace miv
