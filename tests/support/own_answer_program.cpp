// The program of a user-defined structure as the tests run it: called with
// one argument, the root of its exchange files, it records its arguments in
// <root>.argv, reads n, m, c and the parameters from <root>.own and writes
// <root>.gdg.  When <root>.reply exists its text is the answer; otherwise
// the answer keeps n, m and c (c becomes OWN_NEXT_C when that is set),
// returns the parameters unchanged, and gives G = theta(1) I (all 0 without a
// parameter), in lower-triangle form, with dG/dtheta(1) = I and further
// derivatives 0.  With OWN_ANSWER=ar1 the answer is instead
// G = theta(1) AR1(theta(2)), (i, j) = theta(1) theta(2)^|i-j|, with its two
// derivatives.  OWN_EXIT_STATUS, when set, is the exit status; the answer
// is then not written.  Values are written with 8 significant digits.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) return 3;
  const std::string root = argv[1];
  {
    std::ofstream a(root + ".argv");
    for (int i = 0; i < argc; ++i) a << argv[i] << '\n';
  }
  if (const char* s = std::getenv("OWN_EXIT_STATUS")) return std::atoi(s);
  std::ifstream own(root + ".own");
  std::string line;
  if (!std::getline(own, line) || line.size() < 15) return 4;
  const int n = std::stoi(line.substr(0, 5)), m = std::stoi(line.substr(5, 5));
  int c = std::stoi(line.substr(10, 5));
  std::vector<double> theta;
  while (static_cast<int>(theta.size()) < m && std::getline(own, line)) {
    for (std::size_t p = 0; p + 14 <= line.size() && static_cast<int>(theta.size()) < m; p += 14) {
      std::string f = line.substr(p, 14);
      for (char& ch : f)
        if (ch == 'D') ch = 'E';
      theta.push_back(std::stod(f));
    }
  }
  std::ofstream gdg(root + ".gdg");
  std::ifstream reply(root + ".reply");
  if (reply) {
    gdg << reply.rdbuf();
    return 0;
  }
  if (const char* s = std::getenv("OWN_NEXT_C")) c = std::atoi(s);
  auto values = [&](const std::vector<double>& v) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%14.7E", v[i]);
      gdg << buf << ((i % 6 == 5 || i + 1 == v.size()) ? "\n" : "");
    }
    if (v.empty()) gdg << "\n";
  };
  char head[32];
  std::snprintf(head, sizeof head, "%5d%5d%5d%5d\n", n, m, c, 0);
  gdg << head;
  values(theta);
  const char* answer = std::getenv("OWN_ANSWER");
  const bool ar1 = answer != nullptr && std::string(answer) == "ar1" && m == 2;
  for (int w = 0; w <= m; ++w) {
    std::vector<double> t;
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= i; ++j) {
        if (ar1) {
          const int d = i - j;
          const double r = std::pow(theta[1], d);
          t.push_back(w == 0 ? theta[0] * r : w == 1 ? r : d == 0 ? 0.0 : theta[0] * d * std::pow(theta[1], d - 1));
          continue;
        }
        const double diag = i == j ? 1.0 : 0.0;
        t.push_back(w == 0 ? (m >= 1 ? theta[0] : 0.0) * diag : w == 1 ? diag : 0.0);
      }
    values(t);
  }
  return 0;
}
