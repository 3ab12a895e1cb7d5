// Holds PAD_WITH_20_BLANKS, MI_OPTION_FULL (declared in job/statements/qualifiers.hpp).

#include "job/statements/qualifiers.hpp"

#include "core/base/ftext.hpp"
#include "core/text/numeric_field.hpp"
#include "job/statements/qualifier_reader.hpp"
#include "job/statements/statement_term_parser.hpp"

namespace miv {

namespace {

constexpr i8 MAX_SEPARATORS = 13;

void blank(TEXT_COLUMNS& t, i8 from, i8 to) {
  for (i8 k = from; k <= to; ++k) t.set(k, ' ');
}

// The columns from ... to of the line, trailing blanks removed.
std::string columns(const TEXT_COLUMNS& t, i8 from, i8 to) {
  std::string s;
  for (i8 k = from; k <= to; ++k) s += t.at(k);
  return trim(s);
}

}  // namespace

void PAD_WITH_20_BLANKS(std::string& text) { text.append(20, ' '); }

i8 MI_OPTION_FULL(ERROR_HANDLER& eh, STATEMENT_MODEL& m, std::string& line, std::string_view names, i8 n,
                  i8 default_value, const MI_OPTION_FULL_ARGS& a) {
  MIV_ROUTINE(eh, "MI_OPTION_FULL");
  if (a.factor_found) *a.factor_found = 0;
  if (a.text_length) *a.text_length = 0;
  FACTOR_TABLES& f = m.factors;
  const i8 entries_before = f.NFACT;
  // The factor list grown by the parser is brought to one size on every way out.
  const auto settle = [&](i8 value) {
    if (f.NFACT != entries_before && !eh.terminate)
      REALLOCATE_FACTOR_INFORMTAION(eh, f.NFACT, f.FLEVEL, f.FACTOR, f.NLEV, f.INTER, &f.FACONST, &f.GMCSTR);
    return value;
  };

  const auto width = static_cast<std::size_t>(n);
  if (n < 1 || names.size() < 2 * width) return 0;
  const std::string_view upper = names.substr(0, width), lower = names.substr(width, width);
  std::string_view form = upper;  // the form met on the line
  std::size_t at = line.find(upper);
  if (at == std::string::npos) {
    form = lower;
    at = line.find(lower);
  }
  if (at == std::string::npos) return 0;

  const i8 L = static_cast<i8>(line.size());
  TEXT_COLUMNS t{line, L};
  const i8 S = static_cast<i8>(at) + 1;
  blank(t, S, S + n - 1);
  i8 result = default_value;
  i8 sign = 1;
  i8 separators = upper.back() == ' ' ? 1 : 0;
  i8 k = S + n;  // the scan position
  for (; k <= L; ++k) {
    const char c = t.at(k);
    if (c == '!' || c == '~') break;
    if (c == '-') {
      sign = -1;
      continue;
    }
    if (c == '"' || c == '\'') {
      if (a.text_length) {
        // A quoted text: up to the first blank, the closing quote dropped.
        i8 end = k;
        while (end < L && t.at(end + 1) != ' ') ++end;
        const i8 last = t.at(end) == c && end > k ? end - 1 : end;
        if (a.text) *a.text = last > k ? line.substr(static_cast<std::size_t>(k), static_cast<std::size_t>(last - k)) : "";
        *a.text_length = last - k;
        blank(t, S, t.at(end) == c && end > k ? end : end + 1);
        return settle(0);
      }
      if (a.level_factor && a.levels) {
        i8 at = k;
        result = MI_LEVNUM(eh, line, at, *a.level_factor, *a.levels, L);
        if (eh.terminate) return settle(result);
        k = at + 1;
        break;
      }
      EHT_ADD_MESSAGE(eh, {.message = "unexpected quote in: " + columns(t, S, k + 10), .etype = ETYPE_ERROR,
                           .terminate = true});
      break;
    }
    if (static_cast<unsigned char>(c) > '@') {
      if (separators == 0) continue;
      // A named value.  L_READ_TEXT_VALUE: the word at `from` is the text
      // value when a text output is given; otherwise it stays on the line.
      const auto read_text_value = [&](i8 from) {
        if (!a.text_length) return settle(default_value);
        i8 end = from;
        while (end < L && t.at(end + 1) != ' ') ++end;
        if (a.text) *a.text = line.substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(end - from + 1));
        *a.text_length = end - from + 1;
        blank(t, S, end + 1);
        return settle(default_value * sign);
      };
      const std::string_view word = n >= 4 ? upper.substr(1, 3) : std::string_view();
      const bool text_valued = ((word == "NAM" || word == "USE") && a.text_length) || word == "CON" ||
                               (n >= 4 && upper.substr(2, 2) == "SV");
      if (text_valued) return read_text_value(k);
      i8 factor = 0, last = k, not_a_term = 0;
      MI_PICKDS(eh, m, line, factor, last, MI_PICKDS_QUALIFIER, false, not_a_term);
      if (eh.terminate) return settle(result);
      if (not_a_term != 0) return read_text_value(last);
      if (a.factor_found) *a.factor_found = -1;
      if (factor == 0 && default_value == 0)
        EHT_ADD_MESSAGE(eh, {.message = "failed to recognise factor " + columns(t, k, last), .etype = ETYPE_WARNING});
      result = factor;
      // a.b.c: the interaction a.b, then the interaction of a.b and c.
      while (t.at(last + 1) == '.') {
        i8 b = 0, next = last + 2;
        not_a_term = 0;
        MI_PICKDS(eh, m, line, b, next, MI_PICKDS_QUALIFIER, false, not_a_term);
        // Only two factors of the list form an interaction: a part read as no
        // factor (0 or below) or beyond the list ends the reading there.
        if (eh.terminate || not_a_term != 0 || result < 1 || b < 1 || b > f.NFACT) return settle(result);
        const i8 F = f.NFACT + 1;
        REALLOCATE_FACTOR_INFORMTAION(eh, F, f.FLEVEL, f.FACTOR, f.NLEV, f.INTER, &f.FACONST, &f.GMCSTR);
        if (eh.terminate) return settle(result);
        f.NFACT = F;
        f.NLEV(F) = 0;
        f.INTER(1, F) = result;
        f.INTER(2, F) = b;
        f.INTER(3, F) = f.FLEVEL(result);
        f.INTER(4, F) = f.FLEVEL(b);
        f.FLEVEL(F) = f.FLEVEL(result) * f.FLEVEL(b);
        f.FACTOR(F) = fixed_length(line.substr(static_cast<std::size_t>(k - 1), static_cast<std::size_t>(next - k + 1)),
                                   static_cast<std::size_t>(f.FACTOR.length()));
        result = F;
        last = next;
      }
      k = last + 1;
      break;
    }
    if (c >= '0' && c <= '9') {
      std::size_t next = static_cast<std::size_t>(k - 1);
      result = READ_QUALIFIER_DIGITS(eh, line, next, form);
      k = static_cast<i8>(next) + 1;
      break;
    }
    if (c >= ':' && c <= '@') {
      ++separators;
      continue;
    }
    if (separators >= MAX_SEPARATORS) break;
    ++separators;
  }
  blank(t, S, k - 1);
  return settle(result * sign);
}

}  // namespace miv
