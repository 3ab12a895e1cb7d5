// Holds RDPVAL (declared in job/definitions/prediction_points.hpp).

#include "job/definitions/prediction_points.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "job/statements/next_factor_name.hpp"
#include "job/statements/qualifiers.hpp"
#include "job/statements/statement_term_parser.hpp"
#include "job/statements/value_lists.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {

namespace {

constexpr i8 PVAL_ROOM = 1001;  // points of the list form
constexpr i8 MAX_COLUMNS = 50;  // columns of the file form
constexpr i8 HEAD_COLUMNS = 80;

// The column before the first blank at or after `from` (the text's length when none).
i8 word_end(std::string_view text, i8 from) {
  const std::size_t b = text.find(' ', static_cast<std::size_t>(std::max<i8>(from - 1, 0)));
  return b == std::string_view::npos ? static_cast<i8>(text.size()) : static_cast<i8>(b);
}

// Columns from ... to of the text (clipped to it), trailing blanks removed.
std::string columns(std::string_view text, i8 from, i8 to) {
  from = std::max<i8>(from, 1);
  to = std::min<i8>(to, static_cast<i8>(text.size()));
  if (to < from) return {};
  return trim(std::string(text.substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(to - from + 1))));
}

// The first `count` numbers of a line written in free format (separated by
// blanks or commas); false when the line holds fewer.
bool read_numbers(std::string_view line, i8 count, std::vector<wp>& out) {
  out.clear();
  std::size_t k = 0;
  while (static_cast<i8>(out.size()) < count) {
    k = line.find_first_not_of(" ,\t\r", k);
    if (k == std::string_view::npos) return false;
    std::size_t end = line.find_first_of(" ,\t\r", k);
    if (end == std::string_view::npos) end = line.size();
    std::string word(line.substr(k, end - k));
    std::replace(word.begin(), word.end(), 'd', 'e');
    std::replace(word.begin(), word.end(), 'D', 'e');
    const char* first = word.data() + (word.front() == '+' ? 1 : 0);
    double v = 0.0;
    const auto [ptr, ec] = std::from_chars(first, word.data() + word.size(), v);
    if (ec != std::errc() || ptr != word.data() + word.size()) return false;
    out.push_back(v);
    k = end;
  }
  return true;
}

void blank_head(std::string& text) {
  std::fill_n(text.begin(), std::min<std::size_t>(text.size(), HEAD_COLUMNS), ' ');
}

// A new known-matrix entry of kind storage_pval with room for `size` points; its id.
i8 new_points(ERROR_HANDLER& eh, AINV_MTXS& known, i8 size) {
  const i8 id = AMTXS_NEW_ID(known, eh);
  if (eh.terminate) return 0;
  AINV_MTX& entry = known.entry(id);
  entry.nrow = size;
  AMTX_DEFINE(entry, eh, {.storage = storage_pval, .value_fill = 0.0});
  return eh.terminate ? 0 : id;
}

void list_form(ERROR_HANDLER& eh, STATEMENT_MODEL& m, std::string& text, i8 e, bool& error) {
  FACTOR_TABLES& f = m.factors;
  i4 found = 0;
  const i8 j = MI_OPTION_FULL(eh, m, text, "!PVA!pva", 4, 1, {.factor_found = &found});
  if (eh.terminate) return;
  // A name that is no factor leaves the default as the result; it names no covariate.
  const bool plain = found == -1 && j >= 1 && j <= f.NFACT && f.NLEV(j) == 1 && f.FLEVEL(j) == 1 &&
                     f.INTER(2, j) == 0 && f.INTER(4, j) == 0;
  const auto refuse = [&] {
    EHT_ADD_MESSAGE(eh, {.message = "\"!PVAL X k-points\" is intended to specify k (max 1000) valuesat which the "
                                    "covariate X is to be predicted",
                         .etype = ETYPE_WARNING});
    error = true;
  };
  if (!plain) return refuse();
  const i8 id = new_points(eh, m.known, PVAL_ROOM);
  if (eh.terminate) return;
  AINV_MTX& entry = m.known.entry(id);
  i8 position = e, n = 0;
  bool list_error = false;
  W7KPVCLIT(eh, text, position, std::span<wp>(entry.AINV.data(), static_cast<std::size_t>(PVAL_ROOM)), n, true,
            list_error);
  if (eh.terminate) return;
  entry.nrow = n;
  if (list_error) return refuse();
  f.INTER(2, j) = id;
  f.INTER(4, j) = n;
  blank_head(text);
}

void file_form(ERROR_HANDLER& eh, STATEMENT_MODEL& m, std::string& text, const std::string& name, i8 p, i8 e,
               bool& error) {
  FACTOR_TABLES& f = m.factors;
  const std::string head = text;  // the statement as written, for the messages
  const auto failed_at = [&](i8 at) {
    EHT_ADD_MESSAGE(eh, {.message = "FAILED to parse/process: \"" + columns(head, 1, p + 20) + "\" at character " +
                                    INTEGER_I8B_TO_STRING(at),
                         .etype = ETYPE_ERROR,
                         .terminate = true});
  };
  std::ifstream in(name);
  if (!in) return failed_at(p);

  // The factor entry of each column of the file, 0 for "skip".
  std::vector<i8> entries;
  for (i8 from = e + 1;;) {
    const i8 q = NEXT_NONBLANK_POSITION(text, from);
    if (q == 0) {
      if (!entries.empty()) break;
      error = true;  // no column named
      return;
    }
    if (text[static_cast<std::size_t>(q - 1)] == '!') break;
    i8 end = word_end(text, q);
    if (text[static_cast<std::size_t>(end - 1)] == ',') --end;
    if (static_cast<i8>(entries.size()) == MAX_COLUMNS) return failed_at(q);
    if (std::string_view(text).substr(static_cast<std::size_t>(q - 1), static_cast<std::size_t>(end - q + 1)) ==
        "skip") {
      entries.push_back(0);
    } else {
      i8 t = 0, at = q, not_a_term = 0;
      MI_PICKDS(eh, m, text, t, at, MI_PICKDS_KNOWN_FACTOR, false, not_a_term);
      if (eh.terminate || t < 1 || t > f.NFACT) return failed_at(at);
      if (f.NLEV(t) <= 0) {
        EHT_ADD_MESSAGE(eh, {.message = trim(f.FACTOR(t)) + " is not a variable in the data", .etype = ETYPE_ERROR,
                             .terminate = true});
        return failed_at(q);
      }
      entries.push_back(t);
    }
    from = word_end(text, q) + 1;
    if (NEXT_NONBLANK_POSITION(text, from) == 0) break;
  }

  // The lines of the file, each giving one number per column; heading
  // lines before the first line of numbers are passed over.
  const i8 width = static_cast<i8>(entries.size());
  const std::size_t L = text.size();
  std::vector<wp> points, row;
  i8 lines = 0;
  for (std::string line; std::getline(in, line);) {
    text.assign(line, 0, std::min(L, line.size()));
    text.resize(L, ' ');
    if (trim_view(line).empty()) continue;
    if (!read_numbers(line, width, row)) {
      if (lines == 0) continue;
      EHT_ADD_MESSAGE(eh, {.message = "!PVAL Couldn't parse line \"" + columns(line, 1, 60) + "\" of " + trim(name),
                           .etype = ETYPE_ERROR,
                           .terminate = true});
      return;
    }
    points.insert(points.end(), row.begin(), row.end());
    ++lines;
  }
  if (lines == 0) {
    error = true;
    return;
  }
  for (i8 k = 1; k <= width; ++k) {
    const i8 t = entries[static_cast<std::size_t>(k - 1)];
    if (t == 0) continue;
    const i8 id = new_points(eh, m.known, lines);
    if (eh.terminate) return;
    AINV_MTX& entry = m.known.entry(id);
    for (i8 r = 1; r <= lines; ++r) entry.AINV(r) = points[static_cast<std::size_t>((r - 1) * width + k - 1)];
    f.INTER(2, t) = id;
    f.INTER(4, t) = lines;
  }
  blank_head(text);
}

}  // namespace

void RDPVAL(ERROR_HANDLER& eh, STATEMENT_MODEL& m, std::string& text, bool& error) {
  MIV_ROUTINE(eh, "RDPVAL");
  error = false;
  std::size_t at = text.find("!PVA");
  if (at == std::string::npos) at = text.find("!pva");
  if (at == std::string::npos) {
    error = true;
    return;
  }
  bool past_end = false;
  const i8 p = NEXT_NONBLANK_POSITION(text, word_end(text, static_cast<i8>(at) + 1) + 1, HEAD_COLUMNS, &past_end);
  if (past_end || p == 0) {
    error = true;
    return;
  }
  const i8 e = word_end(text, p);
  // The file name is used whole, however long, so that the test and the open see the same file.
  const std::string w = text.substr(static_cast<std::size_t>(p - 1), static_cast<std::size_t>(e - p + 1));
  std::error_code ec;
  if (std::filesystem::exists(w, ec)) return file_form(eh, m, text, w, p, e, error);
  list_form(eh, m, text, e, error);
}

}  // namespace miv
