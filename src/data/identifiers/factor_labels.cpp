// Holds FACTOR_LABEL_TABLE_INDEX, FACTOR_LABEL_TEXT, NEWALPHA, SAVEVLL.

#include "data/identifiers/factor_labels.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/fileio/unit_formatted.hpp"
#include "core/fileio/units.hpp"
#include "core/text/edit_format.hpp"
#include "data/identifiers/unpack_identifier.hpp"

namespace miv {

namespace {

bool slot_is(const variable_text_vector& FCTRLL, i8 l, std::string_view text) { return text_eq(FCTRLL(l), text); }

// Grows FCTRLL to at least n slots, contents kept, new slots free.
bool reserve_slots(ERROR_HANDLER& eh, variable_text_vector& FCTRLL, i8 n) {
  if (FCTRLL.allocated() && FCTRLL.size() >= n) return true;
  const i8 length = FCTRLL.length() > 0 ? FCTRLL.length() : FCTRLL_LABEL_LENGTH;
  REALLOCATE_CHARACTER_1D(eh, FCTRLL,
                          {.new_size = n, .keep = true, .exact = false, .fill = FCTRLL_FREE_SLOT, .element_length = length});
  // Tests the array itself rather than the error flag, so a caller goes on only when the slots are
  // really there.
  return FCTRLL.allocated() && FCTRLL.size() >= n;
}

// Shared by writer and reader. The name and five numbers fill 48 + 28 + 30 = 106 columns; the last
// two number fields stay unused.
constexpr std::string_view HEADER_FORMAT = "(a48,2i14,5i10)";
constexpr std::string_view LEVELS_FORMAT = "(8i10)";
// Must equal the repeat count in LEVELS_FORMAT, since both directions split the values into
// records by it.
constexpr i8 LEVELS_PER_RECORD = 8;

}  // namespace

i2 FACTOR_LABEL_TABLE_INDEX(const fvector<i2>& FLLCODE, i8 i) noexcept {
  if (!FLLCODE.allocated() || i < FLLCODE.lbound() || i > FLLCODE.ubound()) return 0;
  // Widened before the absolute value, so that -32768 has one. Codes 3 and -1003 both give table
  // 3.
  return static_cast<i2>(std::abs(static_cast<i4>(FLLCODE(i))) % 1000);
}

void NEWALPHA(ERROR_HANDLER& eh, std::string_view label, fmatrix<i8>& FLLKEY, i8 field, variable_text_vector& FCTRLL,
              i8& NFCTRLL, const fvector<i2>& FLLCODE) {
  MIV_ROUTINE(eh, "NEWALPHA");
  const i8 t = FACTOR_LABEL_TABLE_INDEX(FLLCODE, field);
  // Table 0, a field without a table, is turned away here before any column of FLLKEY is read.
  if (t < 1 || t > FLLKEY.columns()) {
    EHT_ADD_MESSAGE(eh, {.message = "field " + std::to_string(field) + " has no label table",
                         .etype = ETYPE_INTERNAL});
    return;
  }
  const i8 f = FLLKEY(FLLKEY_OFFSET, t);
  const i8 n = FLLKEY(FLLKEY_LEVELS, t) + 1;
  const i8 l = f + n;
  // An integer factor's offset of -9999 gives l = -9998 for a first label, which is no slot.
  if (l < 1) {
    EHT_ADD_MESSAGE(eh, {.message = "label table " + std::to_string(t) + " holds no text labels",
                         .etype = ETYPE_INTERNAL});
    return;
  }

  if (l > NFCTRLL || l > FCTRLL.size()) {
    // The last table grows in place.
    if (!reserve_slots(eh, FCTRLL, std::max(l, NFCTRLL))) return;
    NFCTRLL = std::max(l, NFCTRLL);
  } else if (!(slot_is(FCTRLL, l, FCTRLL_FREE_SLOT) || (slot_is(FCTRLL, l, FCTRLL_END_MARK) && n == 1))) {
    // The slot belongs to an end mark or the next table: move the rest up.
    const i8 g = n / 2 + 10;
    // With n = 5 and l = 8, g is 12: old slot 8 goes to 20, slots 9 to 19 become free and slot 8
    // takes the label, so the next 11 appends to this table need no move.
    if (!reserve_slots(eh, FCTRLL, NFCTRLL + g)) return;
    // From the top down, since the two ranges overlap and an upward copy would destroy labels
    // still to be moved.
    for (i8 s = NFCTRLL; s >= l; --s) FCTRLL(s + g) = FCTRLL(s);
    for (i8 s = l + 1; s <= l + g - 1; ++s) FCTRLL(s) = fixed_length(FCTRLL_FREE_SLOT, static_cast<std::size_t>(FCTRLL.length()));
    NFCTRLL += g;
    // Integer tables have no slots here and keep their offset; the loop ends at the closing column
    // of kind 0.
    for (i8 k = t + 1; k <= FLLKEY.columns() && FLLKEY(FLLKEY_KIND, k) != 0; ++k)
      if (FLLKEY(FLLKEY_KIND, k) == 1 && FLLKEY(FLLKEY_OFFSET, k) > f) FLLKEY(FLLKEY_OFFSET, k) += g;
  }
  // Stored only once the slot is secured, so a failed growth leaves the level count as it was.
  FLLKEY(FLLKEY_LEVELS, t) = n;

  FCTRLL(l) = fixed_length(FACTOR_LABEL_TEXT(label), static_cast<std::size_t>(FCTRLL.length()));
}

std::string_view FACTOR_LABEL_TEXT(std::string_view label) noexcept {
  std::string_view text = trim_view(label);
  const std::size_t m = text.size();
  // Just one pair of quotes is removed, and a label of two quotes alone stays as it is. The result
  // is a view into the caller's text and lives no longer than that.
  if (m >= 3 && text.front() == text.back() && (text.front() == '"' || text.front() == '\'')) text = text.substr(1, m - 2);
  return text;
}

void SAVEVLL(ERROR_HANDLER& eh, i8 mode, const SAVEVLL_IDENTIFIERS& identifiers, std::span<RAGGED_COLUMN> level_values,
             variable_text_vector& FCTRLL, fmatrix<i8>& FLLKEY, i8 nfields, std::span<const std::string> names,
             std::string_view file_name, const fvector<i2>& FLLCODE) {
  MIV_ROUTINE(eh, "SAVEVLL");
  const EDIT_FORMAT header(HEADER_FORMAT);
  const EDIT_FORMAT levels_format(LEVELS_FORMAT);

  // The file: the given name less a trailing ".mi", plus ".vll".
  std::string root(trim_view(file_name));
  // The match is exact in case: "run.mi" gives "run.vll", but "run.MI" gives "run.MI.vll".
  if (root.size() >= 3 && root.compare(root.size() - 3, 3, ".mi") == 0) root.resize(root.size() - 3);
  const std::string path = root + ".vll";

  const bool writing = mode == 0;
  i4 unit = 0;
  if (UNIT_OPEN_NEW(unit, {.file = path,
                           .action = writing ? "write" : "read",
                           .status = writing ? "replace" : "old"}) != 0) {
    EHT_ADD_MESSAGE(eh, {.message = "unable to open file " + path, .etype = ETYPE_ERROR, .terminate = true});
    return;
  }

  // The smallest of the three limits, so that the codes and names can be indexed up to nf without
  // further upper checks.
  const i8 nf = std::min<i8>({nfields, FLLCODE.allocated() ? FLLCODE.ubound() : 0, static_cast<i8>(names.size())});
  // The raw code, unlike FACTOR_LABEL_TABLE_INDEX: a code of -1003 stays negative and its field is
  // skipped when writing and when reading.
  const auto table_of = [&](i8 i) -> i8 { return FLLCODE(i); };
  const auto name_of = [&](i8 i) { return std::string_view(names[static_cast<std::size_t>(i - 1)]); };
  const auto levels_of = [&](i8 t) -> RAGGED_COLUMN* {
    return t >= 1 && t <= static_cast<i8>(level_values.size()) ? &level_values[static_cast<std::size_t>(t - 1)] : nullptr;
  };

  if (writing) {
    for (i8 i = 1; i <= nf; ++i) {
      const i8 t = table_of(i);
      // The reading loop makes the same test; if the two differed, headers would be matched with
      // the wrong fields.
      if (t <= 0 || t > FLLKEY.columns()) continue;
      UNIT_WRITE_FORMATTED(unit, header, {name_of(i), FLLKEY(1, t), FLLKEY(2, t), FLLKEY(3, t), FLLKEY(4, t), FLLKEY(5, t)});
      const i8 o = FLLKEY(1, t), c = FLLKEY(2, t), kind = FLLKEY(5, t);
      if (kind == 1) {
        // A slot outside FCTRLL still gives a record, an empty one, because the reader counts on
        // exactly c of them.
        for (i8 j = 1; j <= c; ++j) UNIT_WRITE(unit, o + j >= 1 && o + j <= FCTRLL.size() ? FCTRLL(o + j) : std::string());
      } else if (kind == 2) {
        const RAGGED_COLUMN* col = levels_of(t);
        std::vector<FORMAT_VALUE> row;
        for (i8 j = 1; j <= c; ++j) {
          // A level without a stored value is written as 0, which keeps the later values in their
          // positions.
          const bool held = col && j >= col->values.lbound() && j <= col->values.ubound();
          row.emplace_back(held ? col->values(j) : i8{0});
          // Flushes a full record or the last short one: c = 10 gives records of 8 and 2 values, c
          // = 0 none.
          if (static_cast<i8>(row.size()) == LEVELS_PER_RECORD || j == c) {
            UNIT_WRITE_FORMATTED(unit, levels_format, row);
            row.clear();
          }
        }
      } else {
        for (i8 j = 1; j <= c; ++j) {
          i8 length = 0;
          const auto id = UNPACK_IDENTIFIER(identifiers.store, j, identifiers.mode, identifiers.count, length);
          UNIT_WRITE(unit, id.significant());
        }
      }
    }
    UNIT_CLOSE(unit);
    return;
  }

  // Reading back: stop silently at the end, a bad record or another name.
  std::string line;
  const auto next = [&]() { return UNIT_READ_LINE(unit, line) == 0; };
  for (i8 i = 1; i <= nf; ++i) {
    const i8 t = table_of(i);
    if (t <= 0 || t > FLLKEY.columns()) continue;
    // Every early stop leaves the loop by break, so the unit is still closed at the end.
    if (!next()) break;
    std::string name;
    i8 o = 0, c = 0, sort = 0, owner = 0, kind = 0;
    if (header.read_text(line, {READ_TARGET(name, 48), o, c, sort, owner, kind}) != IO_OK) break;
    // The header holds 48 characters of the name, so a longer field name is cut to that length
    // before comparing.
    if (!text_eq(name, name_of(i).substr(0, std::min<std::size_t>(name_of(i).size(), 48)))) break;
    FLLKEY(2, t) = c;
    FLLKEY(3, t) = sort;
    FLLKEY(4, t) = owner;
    FLLKEY(5, t) = kind;
    bool complete = true;
    if (kind == 1) {
      // The labels go to the offset stored in the file, so the array must reach o + c, whatever
      // its present size.
      if (o + c > FCTRLL.size() && !reserve_slots(eh, FCTRLL, o + c)) break;
      for (i8 j = 1; j <= c && complete; ++j) {
        complete = next();
        // A record whose slot would lie below 1 is read but dropped, to keep the place in the
        // file.
        if (complete && o + j >= 1) FCTRLL(o + j) = fixed_length(line, static_cast<std::size_t>(FCTRLL.length()));
      }
    } else if (kind == 2) {
      RAGGED_COLUMN* col = levels_of(t);
      if (col && RCT_CAPACITY(*col) < c) {
        RCT_RESERVE(*col, eh, c, false);
        if (eh.terminate) break;
      }
      for (i8 j = 1; j <= c && complete; j += LEVELS_PER_RECORD) {
        complete = next();
        if (!complete) break;
        // Sized to what the record holds: with c = 10 the second pass has j = 9 and expects 2
        // values.
        std::vector<i8> values(static_cast<std::size_t>(std::min(LEVELS_PER_RECORD, c - j + 1)), 0);
        const std::vector<READ_TARGET> targets(values.begin(), values.end());
        complete = levels_format.read_text(line, targets) == IO_OK;
        // Without a column for the table the values are dropped, but their records have been read,
        // so the next header is still found.
        for (std::size_t q = 0; complete && col && q < values.size(); ++q) {
          const i8 pos = j + static_cast<i8>(q);
          if (pos >= col->values.lbound() && pos <= col->values.ubound()) col->values(pos) = values[q];
        }
      }
    } else {
      // Identifier records are only read past; nothing is stored from them.
      for (i8 j = 1; j <= c && complete; ++j) complete = next();
    }
    if (!complete) break;
    // Reached only when all records of the table were read; the offset is the last row of FLLKEY
    // to be set.
    FLLKEY(1, t) = o;
  }
  UNIT_CLOSE(unit);
}

}  // namespace miv
