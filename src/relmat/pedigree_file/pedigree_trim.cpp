// Holds HANDLE_TRIM_INFO, TRIM_FILE_IDENTITY, TRIM_PEDIGREE.

#include "relmat/pedigree_file/pedigree_trim.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/file_names.hpp"
#include "core/fileio/units.hpp"
#include "core/text/string_utilities.hpp"
#include "json/json_errors.hpp"
#include "json/json_getters.hpp"
#include "relmat/pedigree_file/pedigree_line_syntax.hpp"

namespace miv {

using enum PEDIGREE_IDENTITY_COLUMN;

namespace {

// The text is taken by value and moved on, so callers can pass a concatenated temporary without
// another copy.
void note(ERROR_HANDLER& eh, std::string text, i8 etype = ETYPE_NOTE) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = etype});
}

// The message carries terminate, but control still returns here, so each caller has to return by
// itself. Passing std::nullopt keeps the i/o code off errors that lie in the content of a file.
void fail(ERROR_HANDLER& eh, std::string text, std::optional<i8> code = ehc_io) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = ETYPE_ERROR, .ecode = code, .terminate = true});
}

bool separator(char c) { return c == ',' || c == '\t'; }

// Marks the identities listed in the trim file; false when the run ends.
bool mark_listed(ERROR_HANDLER& eh, const PEDIGREE_TRIM_OPTIONS& trim, PEDIGREE_IDENTITY_TABLE& table) {
  // checked counts lines, found counts distinct identities and missing counts failed look-ups, so
  // an unknown identity on two lines counts twice in missing.
  i8 checked = 0, found = 0, missing = 0;
  std::string line, identity;
  for (;;) {
    const i8 status = UNIT_READ_LINE(trim.unit, line);
    if (status == IOSTAT_END) break;
    if (status != IOSTAT_OK) {
      fail(eh, "error reading from file " + trim.name);
      return false;
    }
    if (line.size() > static_cast<std::size_t>(PEDIGREE_LINE_LENGTH)) line.resize(PEDIGREE_LINE_LENGTH);
    // Only the first 60 columns decide whether a line is blank; a line with text further right
    // alone is passed over and not counted.
    if (trim_view(std::string_view(line).substr(0, 60)).empty()) continue;
    ++checked;
    if (!TRIM_FILE_IDENTITY(line, trim.field, trim.csv, identity)) {
      fail(eh, "no trim check field [ " + std::to_string(trim.field) + "] found on line:", std::nullopt);
      EHT_ADD_MESSAGE(eh, {.message = std::string(trim_view(line)), .etype = ETYPE_CONTINUATION});
      return false;
    }
    const PEDIGREE_NAME_SEARCH s = FIND_PEDIGREE_NAME(identity, table);
    if (s.result > 0) {
      // Mark 1 means the identity was listed itself; ancestors get 2 and up later. Testing for 0
      // first keeps an identity with several data lines from raising found more than once.
      if (table.cell(s.row, trim_mark) == 0) ++found;
      table.cell(s.row, trim_mark) = 1;
      continue;
    }
    note(eh, "failed to find identity " + identity + " in the pedigree file", ETYPE_WARNING);
    // Ten unknown identities are tolerated with a warning each; the eleventh ends the run.
    if (++missing > 10) {
      fail(eh, "failed to process the trim file " + trim.name);
      return false;
    }
  }
  note(eh, std::to_string(found) + " identities have data records; " + std::to_string(checked) + " records checked");
  return true;
}

}  // namespace

// On success the trim file is left open on trim.unit, placed after the skipped lines, which is
// where mark_listed starts to read. Without a "trim" node the unit stays -1 and the name empty.
void HANDLE_TRIM_INFO(ERROR_HANDLER& eh, JSON_CORE& json, JPTR pedigree, PEDIGREE_TRIM_OPTIONS& trim) {
  MIV_ROUTINE(eh, "HANDLE_TRIM_INFO");
  trim.name.clear();
  trim.unit = -1;
  trim.field = 0;
  // "trim" is optional: look it up without raising a JSON error when absent.
  bool present = false;
  const JPTR node = pedigree == nullptr ? nullptr : json.child_named(pedigree, "trim", present);
  if (node == nullptr) {
    trim.noprune = true;
    return;
  }
  GET_VALUE_FROM_JPTR_LOGICAL_BY_KEY(eh, json, node, "noprune", trim.noprune, {.if_missing = false});
  i8 skip = 0;
  GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, node, "skip", skip, {.default_value = 1, .if_missing = 0});
  GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, node, "keep", trim.keep, {.default_value = 5, .if_missing = -1});
  if (eh.terminate) return;
  // A negative keep stands for "all known ancestors", so a request for more than 30 generations
  // becomes the same as no limit.
  if (trim.keep > 30) trim.keep = -1;
  bool found = false;
  GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, node, "name", trim.name, {.found = &found});
  if (eh.terminate) return;
  if (!found) {
    REPORT_JSON_ERROR(eh, {.key = "name", .kind = JSON_REPORT_MISSING_KEY, .etype = ETYPE_ERROR,
                           .terminate = true, .json = &json, .jptr = node});
    return;
  }
  std::string extension, type;
  SPLIT_FILE_NAME(trim.name, nullptr, nullptr, &extension);
  TO_UPPER(extension);
  GET_VALUE_FROM_JPTR_STRING_BY_KEY(eh, json, node, "type", type, {.if_missing = "ft_text"});
  if (eh.terminate) return;
  if (type != "ft_csv" && type != "ft_text") {
    REPORT_JSON_ERROR(eh, {.msg = "expected either a text or csv file for the trim file", .key = "type",
                           .kind = JSON_REPORT_GENERAL, .etype = ETYPE_ERROR, .terminate = true, .json = &json,
                           .jptr = node});
    return;
  }
  // The extension alone decides; `type` only has to be valid.
  trim.csv = trim_view(extension) == "CSV";
  OPEN_AND_CHECK_FILE(eh, {.newunit = &trim.unit, .stem = trim.name, .form = "formatted", .status = "old",
                           .action = "read"});
  if (eh.terminate) return;
  // Reaching the end of the file while skipping is an error too, since any status but IOSTAT_OK
  // stops the run.
  for (i8 i = 1; i <= skip; ++i) {
    if (UNIT_SKIP_LINE(trim.unit) != IOSTAT_OK) {
      fail(eh, "error reading from file " + trim.name);
      return;
    }
  }
  GET_VALUE_FROM_JPTR_INTEGER_BY_KEY(eh, json, node, "field", trim.field, {.if_missing = 1});
  if (eh.terminate) return;
  trim.field = std::max<i8>(trim.field, 1);
}

// Fields count from 1. In text mode blanks or one separator end a field: in "12 45,7" field 3 is
// "7". In csv mode only separators do, so blanks inside a field belong to it. False means the
// field was not reached.
bool TRIM_FILE_IDENTITY(std::string_view text, i8 field, bool csv, std::string& identity) {
  std::string line(text);
  // A double-quoted field may hold blanks: they become "_", the quotes blanks.
  for (std::size_t open = line.find('"'); open != std::string::npos;) {
    // A quote without a partner ends the loop and stays in the line as it is. With the pair found,
    // "A B" in quotes becomes A_B with a blank on either side, so the length and all later
    // positions are unchanged.
    const std::size_t close = line.find('"', open + 1);
    if (close == std::string::npos) break;
    std::replace(line.begin() + static_cast<std::ptrdiff_t>(open) + 1,
                 line.begin() + static_cast<std::ptrdiff_t>(close), ' ', '_');
    line[open] = line[close] = ' ';
    open = line.find('"', close + 1);
  }
  const std::size_t n = line.size();
  // Beyond the line's end there are only blanks.
  auto at = [&](std::size_t i) { return i < n ? line[i] : ' '; };
  std::size_t i = 0;
  i8 blanks = 0;  // blanks in a row before the field is reached
  // Leading blanks of a field; false after 21 in a row.
  auto skip_blanks = [&]() {
    // Past the end of the line at() keeps giving blanks, so the limit of 21 is also what ends this
    // loop on a short line.
    while (at(i) == ' ') {
      if (++blanks >= 21) return false;
      ++i;
    }
    return true;
  };
  for (i8 f = 1;; ++f) {
    if (!skip_blanks()) return false;
    if (f == field) break;
    blanks = 0;
    if (csv) {
      while (i < n && !separator(line[i])) {
        blanks = line[i] == ' ' ? blanks + 1 : 0;
        if (blanks >= 21) return false;
        ++i;
      }
      if (i >= n) return false;
      ++i;
    } else {
      while (i < n && at(i) != ' ' && !separator(line[i])) ++i;
      if (separator(at(i))) ++i;
    }
  }
  std::size_t end = i;
  if (csv) {
    while (end < n && !separator(line[end])) ++end;
    // The size of the trimmed text can be added to i because skip_blanks has already left i on a
    // character that is not blank; only trailing blanks fall away.
    end = i + trim_view(std::string_view(line).substr(i, end - i)).size();
    std::replace(line.begin() + static_cast<std::ptrdiff_t>(i), line.begin() + static_cast<std::ptrdiff_t>(end), ' ',
                 '_');
  } else {
    while (end < n && line[end] != ' ' && !separator(line[end])) ++end;
  }
  identity = line.substr(i, std::min<std::size_t>(end - i, static_cast<std::size_t>(PEDIGREE_FIELD_LENGTH)));
  return true;
}

// Positions 2 to k of the pending list must hold the rows to be ordered. The table is changed in
// place: the list is reordered, parent links may be cut to row 1, which stands for no known
// parent, and rows left out end with mark 0 and dam -1.
void TRIM_PEDIGREE(ERROR_HANDLER& eh, const PEDIGREE_TRIM_OPTIONS& trim, PEDIGREE_IDENTITY_TABLE& table, i8 k,
                   const SORTED_ROW_FORMAT& format, std::string_view pedigree_file) {
  MIV_ROUTINE(eh, "TRIM_PEDIGREE");
  if (!mark_listed(eh, trim, table)) return;
  const i8 n = table.rows();
  std::vector<i8> work;
  if (!allocation_permitted(static_cast<std::size_t>(n + 1) * sizeof(i8))) {
    EHT_ADD_MESSAGE(eh, {.etype = ETYPE_ERROR, .ecode = ehc_alloc_fail, .terminate = true, .iv = n});
    return;
  }
  // Slot 0 is spare, so that rows index the array directly from 1. The array serves twice: first
  // as "already placed" flags, then as links to offspring.
  work.assign(static_cast<std::size_t>(n + 1), 0);
  auto w = [&work](i8 row) -> i8& { return work[static_cast<std::size_t>(row)]; };
  auto at = [&table](i8 p) -> i8& { return table.cell(p, pending_list); };
  auto sire = [&table](i8 row) -> i8& { return table.cell(row, sire_row); };
  auto dam = [&table](i8 row) -> i8& { return table.cell(row, dam_row); };
  auto mark = [&table](i8 row) -> i8& { return table.cell(row, trim_mark); };
  const i8 keep = trim.keep > 30 ? -1 : trim.keep;

  // Placing order: parents before progeny among the listed identities.
  for (i8 r = 1; r <= format.groups + 1 && r <= n; ++r) w(r) = 1;
  auto placeable = [&](i8 row) { return w(sire(row)) != 0 && w(dam(row)) != 0; };
  // Everything before position p is placed. If the row at p still waits for a parent, the first
  // later row that is ready is swapped in: a son at 2 and his sire at 3 change places. When no
  // remaining row is ready, as when an animal is its own ancestor, the rest is written out and the
  // run fails.
  for (i8 p = format.groups + 2; p <= k; ++p) {
    if (!placeable(at(p))) {
      i8 q = p + 1;
      while (q <= k && !placeable(at(q))) ++q;
      if (q > k) {
        note(eh, "pedigree inconsistency, the following pedigree rows could not be organised to form a valid "
                 "pedigree:");
        SORTED_ROW_FORMAT plain = format;
        plain.trim = false;
        for (i8 r = p; r <= k; ++r) WRITE_SORTED_PEDIGREE_ROW(at(r), table, plain, std::nullopt, &eh);
        fail(eh, "failed processing the pedigree file " + std::string(trim_view(pedigree_file)), std::nullopt);
        return;
      }
      std::swap(at(p), at(q));
    }
    w(at(p)) = 1;
  }
  i8 last = k;
  for (i8 r = 2; r <= n; ++r)
    if (table.cell(r, listed_flag) == 0) at(++last) = r;
  std::fill(work.begin(), work.end(), 0);

  // Generation marks, from the youngest: one more than the nearest marked
  // descendant; the link names the only marked offspring, or is -1.
  for (i8 p = last; p >= 2; --p) {
    // Going backwards, a row is reached after its listed progeny, so its mark is final before it
    // is passed to its parents. A listed animal has 1, its sire 2, its grandsire 3; if that
    // grandsire also sired a listed animal, his mark drops to min(3, 2) = 2 and his link becomes
    // -1.
    const i8 c = at(p);
    const i8 m = mark(c);
    if (m <= 0) continue;
    for (const i8 x : {sire(c), dam(c)}) {
      if (x <= 1) continue;
      if (mark(x) == 0) {
        mark(x) = m + 1;
        w(x) = c;
      } else {
        mark(x) = std::min(mark(x), m + 1);
        // The test against c keeps the link when the same row is both sire and dam of c, which is
        // still one offspring.
        if (w(x) != c) w(x) = -1;
      }
    }
  }

  // The keep limit and the pruning of base ancestors with one kept offspring.
  // An offspring comes later in the list than its parents and its mark is
  // below theirs, so the link still names the only kept offspring here.
  const i8 limit = keep >= 0 ? keep + 1 : 1000 * -keep;
  i8 pruned = 0;
  // Parents come first, so pruning runs down a line: once a base grandsire is removed, a sire with
  // no other known parent becomes a base ancestor himself and is judged in turn when reached.
  for (i8 p = 2; p <= k; ++p) {
    const i8 x = at(p);
    if (mark(x) > limit) {
      mark(x) = 0;
    } else if (mark(x) == limit) {
      // With keep 2 the limit is 3: grandparents stay, but as base animals, because their own
      // parents would have mark 4.
      sire(x) = 1;
      dam(x) = 1;
    }
    if (!trim.noprune && sire(x) == 1 && dam(x) == 1 && mark(x) >= 2 && w(x) > 0) {
      const i8 c = w(x);
      // A row that is both parents of its offspring is not pruned.
      if (!(sire(c) == x && dam(c) == x)) {
        if (sire(c) == x) sire(c) = 1;
        if (dam(c) == x) dam(c) = 1;
        mark(x) = 0;
        ++pruned;
      }
    }
    if (mark(x) == 0) dam(x) = -1;
  }

  if (keep < 0)
    note(eh, "the trimmed pedigree includes individuals with a data record, their parents and known ancestors");
  else
    note(eh, "the trimmed pedigree includes individuals with a data record, their parents and known ancestors back " +
                 std::to_string(keep) + " generations");
  if (pruned > 0)
    note(eh, "but not " + std::to_string(pruned) + " base ancestors with only one offspring", ETYPE_CONTINUATION);
  if (keep == 1)
    note(eh, "use  !KEEP g  to set the number (2+) of generations (inclusive), Set g>2 if fitting maternal effects, "
             "more if inbreeding is present");
}

}  // namespace miv
