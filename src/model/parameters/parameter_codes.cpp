// Holds FORMAT_COMPONENT_CODE_AND_CHANGE, PRINT_XFA_VARIANCE_PARTITION.

#include "model/parameters/parameter_codes.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/fileio/unit_formatted.hpp"
#include "core/text/edit_format.hpp"
#include "job/vocabulary/constraint_codes.hpp"

namespace miv {

// Prepares the printed form of variance parameters: a code letter and change for a single one, and
// a display of how factors share each level's variance. The two functions are independent of each
// other; the first returns its results through references, with `changed` accumulating over the
// caller's calls, and the second writes straight to a unit. Codes such as 11 and 21 are caught as
// unknown before the cap at 7, which would otherwise give them the letter of code 7.
void FORMAT_COMPONENT_CODE_AND_CHANGE(i8& flag, std::string& code, wp& change, i8& percent, i8 b, wp w, wp x,
                                      wp x0, wp multiplier, std::optional<i8> kind, i8& changed) {
  const bool unknown = (b == 1 && w == 0.0) || (b >= 8 && b % 10 == 1);
  char letter = CONSTRAINT_CODE_TO_LETTER(unknown ? 2 : std::min<i8>(b, 7));
  if (letter == 'Z') letter = '?';
  code = std::string(1, letter) + "   ";
  if (unknown || b == 2 || b > 4) flag = -1;

  if (w > 0.0) {
    change = w * (x - x0);
    if (!kind || *kind == 2) change *= multiplier;
  } else {
    change = std::abs(x0) > 1e-10 ? (x - x0) / x0 : 0.0;
  }
  // The cutoff keeps large changes within three digits and drops the sign, so -12 also shows 999.
  // A change of 0.009 truncates to 0 and is not counted as changed.
  percent = std::abs(change) >= 10.0 ? 999 : static_cast<i8>(std::trunc(100.0 * change));
  if (percent != 0) ++changed;
}

namespace {

// The line formats end in eleven equal fields, for psi and ten loadings, so a higher limit needs
// longer formats too.
constexpr i8 XFA_MAX_SHOWN = 10;
constexpr std::size_t XFA_BAR_LENGTH = 51;

const EDIT_FORMAT& xfa_line_format(wp total) {
  static const EDIT_FORMAT wide("(I4,1X,A52,F10.1,F6.1,11F10.1)");
  static const EDIT_FORMAT narrow("(I4,1X,A52,F10.4,F6.1,11F10.4)");
  return total > 100.0 ? wide : narrow;
}

}  // namespace

void PRINT_XFA_VARIANCE_PARTITION(std::span<const wp> block, i8 d, i8 k, i4 unit, std::string_view name) {
  const i8 m = d - k;
  const i8 p = std::min(k, XFA_MAX_SHOWN);
  std::string name24(name.substr(0, std::min<std::size_t>(name.size(), 24)));
  name24.resize(24, ' ');
  UNIT_WRITE_FORMATTED(unit,
                       "(/,' DISPLAY of variance partitioning for XFA structure in ',A,/,' Lvl  |',9('----+'),"
                       "'----|  TotalVar %expl    PsiVar  Loadings')",
                       {std::string_view(name24)});

  // Column 0 of the block holds psi and column j the loadings of factor j; with m = 3, loading(1,
  // 2) reads element 7.
  auto loading = [&](i8 i, i8 j) { return block[static_cast<std::size_t>(j * m + i)]; };
  std::vector<wp> sums(static_cast<std::size_t>(p + 3), 0.0);  // T, share, psi, loadings
  std::vector<FORMAT_VALUE> values;
  for (i8 i = 0; i < m; ++i) {
    const wp psi = block[static_cast<std::size_t>(i)];
    wp total = psi;
    for (i8 j = 1; j <= p; ++j) total += loading(i, j) * loading(i, j);

    std::string bar = "|" + std::string(XFA_BAR_LENGTH - 2, ' ') + "|";
    wp share = 0.0;
    if (total > 0.0 && k > 0) {
      wp explained = 0.0;
      for (i8 j = 1; j <= p; ++j) {
        explained += loading(i, j) * loading(i, j);
        // A negative specific variance lets the factors explain more than
        // the total: the mark then stays on the bar's last position.
        const wp at = std::clamp(50.0 * explained / total + 1.5, 1.0, static_cast<wp>(XFA_BAR_LENGTH));
        // A cumulative share of one half gives 26.5 and so column 26, the middle of the bar; a
        // share of 0 falls on column 1.
        char& mark = bar[static_cast<std::size_t>(at) - 1];
        // When two factors fall on the same column, the earlier digit stays.
        if (mark == '|' || mark == ' ') mark = static_cast<char>('0' + j);
      }
      share = explained / total;
    }

    values.clear();
    values.emplace_back(i + 1);
    values.emplace_back(std::string_view(bar));
    values.emplace_back(total);
    values.emplace_back(100.0 * share);
    values.emplace_back(psi);
    for (i8 j = 1; j <= p; ++j) values.emplace_back(loading(i, j));
    UNIT_WRITE_FORMATTED(unit, xfa_line_format(total), values);

    sums[0] += total;
    // Shares are summed as fractions, so the last line shows the mean of the levels' shares, not
    // the share of the mean total. A level whose total is not positive adds 0 but still counts in
    // m.
    sums[1] += share;
    sums[2] += psi;
    for (i8 j = 1; j <= p; ++j) sums[static_cast<std::size_t>(j + 2)] += loading(i, j);
  }

  for (wp& s : sums) s /= static_cast<wp>(m);
  sums[1] *= 100.0;
  static constexpr std::string_view ruler = "|----+----+----+----+----+----+----+----+-- Average";
  values.clear();
  values.emplace_back(i8{0});
  values.emplace_back(ruler);
  for (wp s : sums) values.emplace_back(s);
  UNIT_WRITE_FORMATTED(unit, xfa_line_format(sums[0]), values);
}

}  // namespace miv
