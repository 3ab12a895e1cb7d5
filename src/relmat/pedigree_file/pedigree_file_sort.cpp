// Holds WRITE_SORTED_PEDIGREE_ROW, AIPSRT (declared in relmat/pedigree_file/pedigree_file_sort.hpp).

#include "relmat/pedigree_file/pedigree_file_sort.hpp"

#include <cstdlib>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/fileio/file_names.hpp"
#include "core/fileio/units.hpp"
#include "relmat/pedigree_file/pedigree_line_syntax.hpp"
#include "relmat/pedigree_file/pedigree_trim.hpp"

namespace miv {

using enum PEDIGREE_IDENTITY_COLUMN;

namespace {

std::string_view first_word(std::string_view s) {
  const auto start = s.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  s.remove_prefix(start);
  return s.substr(0, s.find(' '));
}

void note(ERROR_HANDLER& eh, std::string text, i8 etype = ETYPE_NOTE) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = etype});
}

void fail(ERROR_HANDLER& eh, std::string text, std::optional<i8> code = ehc_io) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = ETYPE_ERROR, .ecode = code, .terminate = true});
}

// Closes the units a run opened, on every way out.
struct OPEN_UNITS {
  std::vector<i4*> units;
  ~OPEN_UNITS() {
    for (i4* u : units)
      if (*u >= 0) UNIT_CLOSE(*u);
  }
};

// A row counts as written once its dam_row is negative.
bool written(const PEDIGREE_IDENTITY_TABLE& t, i8 row) { return t.cell(row, dam_row) < 0; }

bool parents_written(const PEDIGREE_IDENTITY_TABLE& t, i8 row) {
  return written(t, t.cell(row, sire_row)) && written(t, t.cell(row, dam_row));
}

// The sort and write: passes over the pending list, then the identities that
// were never parents.
class SORTED_WRITER {
 public:
  SORTED_WRITER(ERROR_HANDLER& eh, PEDIGREE_IDENTITY_TABLE& t, const SORTED_ROW_FORMAT& f, i4 unit,
                std::string_view sorted_name)
      : eh_(eh), t_(t), f_(f), unit_(unit), sorted_name_(sorted_name) {}

  // Writes a row and marks it written; false when the run must end.  Rows
  // with a data-record mark written by the passes (the listed parents) are
  // counted.
  bool write(i8 row, bool in_pass = true) {
    const i8 sire = t_.cell(row, sire_row);
    const i8 dam = t_.cell(row, dam_row);
    if (f_.trim && t_.cell(row, trim_mark) == 0) {
      // Not kept by the trim: counts as written, but is left out.
      t_.cell(row, dam_row) = -dam;
      return true;
    }
    if (f_.groups > 0 && written_ >= f_.groups && (sire == 1 || dam == 1))
      EHT_ADD_MESSAGE(eh_, {.message = std::string(t_.name(row)) + " should be assigned to a genetic group: " +
                                       std::string(t_.name(sire)) + " " + std::string(t_.name(dam)),
                            .etype = ETYPE_WARNING});
    if (!WRITE_SORTED_PEDIGREE_ROW(row, t_, f_, unit_)) {
      fail(eh_, "error writing to file " + std::string(trim_view(sorted_name_)));
      return false;
    }
    t_.cell(row, dam_row) = -dam;
    ++written_;
    if (in_pass && f_.trim && t_.cell(row, trim_mark) > 0) ++with_data_;
    return true;
  }

  i8 with_data() const { return with_data_; }

 private:
  ERROR_HANDLER& eh_;
  PEDIGREE_IDENTITY_TABLE& t_;
  const SORTED_ROW_FORMAT& f_;
  i4 unit_;
  std::string_view sorted_name_;
  i8 written_ = 0;
  i8 with_data_ = 0;
};

// The passes over the pending list (positions 2..k).  Entries that stay
// pending move to the front of the list; after each write the entries
// deferred in the same pass are retried, the most recent first (never the
// pass's first).  A pass that writes nothing shows a chain of the cycle and
// takes its rows off the list.  `cycle` is set when a chain was shown.
void sort_passes(ERROR_HANDLER& eh, PEDIGREE_IDENTITY_TABLE& t, SORTED_WRITER& w, i8 k,
                 const SORTED_ROW_FORMAT& format, std::string_view file_name, bool& cycle) {
  auto at = [&t](i8 p) -> i8& { return t.cell(p, pending_list); };
  while (k >= 2) {
    i8 front = 1;
    bool wrote = false;
    for (i8 p = 2; p <= k; ++p) {
      const i8 row = at(p);
      if (written(t, row)) continue;
      if (!parents_written(t, row)) {
        at(++front) = row;
        continue;
      }
      if (!w.write(row)) return;
      wrote = true;
      while (front >= 3 && parents_written(t, at(front))) {
        if (!w.write(at(front))) return;
        --front;
      }
    }
    k = front;
    if (wrote || k < 2) continue;

    // No entry could be written: an identity is its own ancestor.
    cycle = true;
    note(eh, "apparent error in pedigree relationships demonstrated in the following pedigree chain (youngest to "
             "oldest):");
    i8 first = 2;  // no pending entry lies before this position
    i8 row = at(2);
    for (i8 shown = 1; shown <= 21; ++shown) {
      WRITE_SORTED_PEDIGREE_ROW(row, t, format, std::nullopt, &eh);
      t.cell(row, dam_row) = -t.cell(row, dam_row);
      if (shown == 21) break;
      const i8 dam = -t.cell(row, dam_row);
      const i8 sire = t.cell(row, sire_row);
      if (!written(t, dam)) {
        row = dam;
      } else if (!written(t, sire)) {
        row = sire;
      } else {
        while (first <= k && written(t, at(first))) ++first;
        if (first > k) {
          fail(eh, "failed processing the pedigree file " + std::string(trim_view(file_name)), std::nullopt);
          return;
        }
        row = at(first);
      }
    }
    // The rows shown are off the list.
    i8 kept = 1;
    for (i8 p = 2; p <= k; ++p)
      if (!written(t, at(p))) at(++kept) = at(p);
    k = kept;
  }
}

// After the first lines of a large file, the table is given room for the
// rows the whole file will bring at the rate seen so far, so that it is not
// regrown (and its index rebuilt) step by step.
constexpr i8 RESERVE_AFTER = 10000;

void reserve_for_file(ERROR_HANDLER& eh, i4 unit, PEDIGREE_IDENTITY_TABLE& table, i8 lines, i8 bytes) {
  i8 size = 0;
  if (UNIT_FILE_SIZE(unit, size) != IOSTAT_OK || size <= bytes + bytes / 10) return;
  const double scale = static_cast<double>(size) / static_cast<double>(bytes);
  const auto rows = static_cast<i8>(1.05 * scale * static_cast<double>(table.rows())) + 16;
  const i8 name_bytes = bytes / (3 * lines) + 2;
  table.reserve(eh, rows, rows * name_bytes);
}

}  // namespace

bool WRITE_SORTED_PEDIGREE_ROW(i8 row, const PEDIGREE_IDENTITY_TABLE& table, const SORTED_ROW_FORMAT& format,
                               std::optional<i4> unit, ERROR_HANDLER* eh) {
  const i8 mark = table.cell(row, trim_mark);
  std::string_view tag;
  if (row <= format.groups + 1 || mark == 1)
    tag = " !RETAIN";
  else if (mark >= 2)
    tag = " !REMOVE";
  auto parent = [&](i8 r) -> std::string_view {
    if (format.trim && table.cell(r, trim_mark) == 0) return "0";
    return table.name(r);
  };
  std::string line;
  line.reserve(64);
  line.append(table.name(row)).append(" ");
  line.append(parent(table.cell(row, sire_row))).append(" ");
  line.append(parent(std::abs(table.cell(row, dam_row)))).append(" ");
  if (format.first_fourth.empty()) {
    line.append(tag);
  } else {
    const i8 code = table.cell(row, extra_code);
    if (code > 0) {
      line.append(first_word(table.slot_text(code))).append(tag);
    } else {
      line.append(first_word(code < 0 ? format.first_fourth : format.second_fourth));
      line.append(tag).append(" #Check 4th field");
    }
  }
  line.resize(trim_view(line).size());
  if (eh != nullptr) EHT_ADD_MESSAGE(*eh, {.message = line, .etype = ETYPE_CONTINUATION});
  if (!unit || (format.trim && mark == 0)) return true;
  return UNIT_WRITE(*unit, line) == IOSTAT_OK;
}

void AIPSRT(ERROR_HANDLER& eh, JSON_CORE& json, JPTR pedigree, std::string_view file_name,
            std::string& sorted_name, const PEDIGREE_SORT_OPTIONS& options) {
  MIV_ROUTINE(eh, "AIPSRT");
  PEDIGREE_TRIM_OPTIONS trim;
  i4 in = -1, out = -1;
  OPEN_UNITS open{{&trim.unit, &in, &out}};
  const std::string name(trim_view(file_name));

  HANDLE_TRIM_INFO(eh, json, pedigree, trim);
  if (eh.terminate) return;
  const bool trimming = trim.field > 0;

  OPEN_AND_CHECK_FILE(eh, {.newunit = &in, .stem = name, .form = "formatted", .status = "old", .action = "read"});
  if (eh.terminate) return;
  sorted_name = JOIN_FILE_NAME(std::nullopt, name, trimming ? "TRM" : "SRT");
  // "replace": a failed run must not leave an older sorted file looking current.
  OPEN_AND_CHECK_FILE(eh, {.newunit = &out, .stem = sorted_name, .form = "formatted", .status = "replace",
                           .action = "write"});
  if (eh.terminate) return;

  std::string line;
  for (i8 i = 1; i <= options.skip; ++i) {
    if (UNIT_READ_LINE(in, line) != IOSTAT_OK) {
      fail(eh, "error reading from file " + name);
      return;
    }
    if (UNIT_WRITE(out, trim_view(line)) != IOSTAT_OK) {
      fail(eh, "error writing to file " + sorted_name);
      return;
    }
  }

  PEDIGREE_IDENTITY_TABLE table;
  table.cell(1, listed_flag) = 1;  // "0" is never pending
  i8 k = 1;  // the pending list holds positions 2..k
  auto append_pending = [&table, &k](i8 row) {
    if (table.cell(row, listed_flag) != 0) return;
    table.cell(row, listed_flag) = 1;
    table.cell(++k, pending_list) = row;
  };
  SORTED_ROW_FORMAT format{.groups = options.groups, .trim = trimming};
  i8 bytes = 0;  // read so far, line ends included
  i8 lines = 0, duplicates = 0, respecified = 0, errors = 0;
  PEDIGREE_LINE p{.csv = options.csv, .cskip = options.cskip, .uppercase = options.uppercase};
  const PEDIGREE_IDENTITY base{.sire = 1, .dam = 1, .code = 0, .uppercase = options.uppercase};

  for (;;) {
    const i8 status = UNIT_READ_LINE(in, line);
    if (status == IOSTAT_END) break;
    if (status != IOSTAT_OK) {
      fail(eh, "error reading from file " + name);
      return;
    }
    ++lines;
    bytes += static_cast<i8>(line.size()) + 1;
    if (lines == RESERVE_AFTER) reserve_for_file(eh, in, table, lines, bytes);
    if (eh.terminate) return;
    if (line.size() > static_cast<std::size_t>(PEDIGREE_LINE_LENGTH)) line.resize(PEDIGREE_LINE_LENGTH);
    if (lines % PEDIGREE_PROGRESS_LINES == 0) {
      const std::string note = " Sort Pedigree " + std::to_string(table.rows()) + " " + std::string(trim_view(line));
      if (options.progress) {
        options.progress(eh, note);
        if (eh.terminate) return;
      } else {
        UNIT_WRITE(UNIT_STDOUT, note);
      }
    }
    if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    if (trim_view(line).empty()) continue;
    p.line = line;
    if (L_READLINE(eh, p) != 0) continue;
    if (eh.terminate) return;

    if (table.rows() <= options.groups) {
      // A genetic group.
      if (p.sire != p.dam && p.dam != "0")
        EHT_ADD_MESSAGE(eh, {.message = "Invalid 'parent' for genetic group " + p.line.substr(0, 20),
                             .etype = ETYPE_WARNING});
      if (FIND_PEDIGREE_NAME(p.individual, table).result > 0) continue;
      const i8 row = ADD_PEDIGREE_IDENTITY(eh, p.individual, base, table);
      if (eh.terminate) return;
      append_pending(row);
      continue;
    }

    if (!trim_view(p.rest).empty()) {
      if (format.first_fourth.empty()) {
        format.first_fourth = trim_view(p.rest);
        if (options.first_fourth_word != nullptr) *options.first_fourth_word = first_word(format.first_fourth);
      } else if (format.second_fourth.empty() && trim_view(p.rest) != format.first_fourth)
        format.second_fourth = trim_view(p.rest);
    }
    PEDIGREE_NAME_SEARCH s = FIND_PEDIGREE_NAME(p.dam, table);
    const i8 dam = s.result > 0 ? s.row : ADD_PEDIGREE_IDENTITY(eh, p.dam, base, table);
    if (eh.terminate) return;
    append_pending(dam);
    s = FIND_PEDIGREE_NAME(p.sire, table);
    const i8 sire =
        s.result > 0 ? s.row
                     : ADD_PEDIGREE_IDENTITY(eh, p.sire, {.sire = 1, .dam = 1, .code = -dam, .uppercase = options.uppercase},
                                             table);
    if (eh.terminate) return;
    append_pending(sire);
    s = FIND_PEDIGREE_NAME(p.individual, table);
    if (s.result < 0) {
      ADD_PEDIGREE_IDENTITY(eh, p.individual,
                            {.sire = sire, .dam = dam, .code = 1, .uppercase = options.uppercase, .fourth = p.rest},
                            table);
      if (eh.terminate) return;
      continue;
    }
    const i8 r = s.row;
    const i8 old_sire = table.cell(r, sire_row), old_dam = table.cell(r, dam_row);
    if (sire == r || dam == r) {
      note(eh, "an individual cannot be its own parent, faulty pedigree line " + std::to_string(lines) + ": " +
                   std::string(trim_view(p.line)));
      if (errors++ >= 30) {
        fail(eh, "failed to process the pedigree file " + name);
        return;
      }
    } else if (sire == old_sire && dam == old_dam && sire * dam > 1) {
      if (!options.repeat) ++duplicates;
    } else if (old_sire == 1 && old_dam == 1) {
      table.cell(r, sire_row) = sire;
      table.cell(r, dam_row) = dam;
      ++respecified;
      if (!trim_view(p.rest).empty()) {
        const i8 slot = table.add_text_slot(eh, p.rest);
        if (eh.terminate) return;
        table.cell(r, extra_code) = slot;
      }
    } else if (sire == 1 && dam == 1) {
      note(eh, "respecification of " + std::string(trim_view(p.individual)) + " as a base animal at line " +
                   std::to_string(lines) + " is ignored");
    } else {
      const std::string ind(trim_view(p.individual));
      note(eh, "contradictory pedigree line " + std::to_string(lines) + " " + ind + " " +
                   std::string(trim_view(p.sire)) + " " + std::string(trim_view(p.dam)) + " was given as " + ind + " " +
                   std::string(table.name(old_sire)) + " " + std::string(table.name(old_dam)));
      if (errors <= 49 && errors < lines / 10 + 4) {
        ++errors;
      } else {
        fail(eh, "failed to process the pedigree file,  having identified " + std::to_string(table.rows()) +
                     " individuals from " + std::to_string(lines) + " lines of pedigree file " + name);
        return;
      }
    }
  }

  if (duplicates > 0) note(eh, "there were " + std::to_string(duplicates) + " duplicate lines in pedigree");
  if (respecified > 0) note(eh, std::to_string(respecified) + " base animals were respecified with parentage");
  if (errors > 0) {
    fail(eh, "failed to process the pedigree file " + name);
    return;
  }
  if (trimming) {
    TRIM_PEDIGREE(eh, trim, table, k, format, name);
    if (eh.terminate) return;
  }

  table.cell(1, dam_row) = -1;
  SORTED_WRITER writer(eh, table, format, out, sorted_name);
  bool cycle = false;
  sort_passes(eh, table, writer, k, format, name, cycle);
  if (eh.terminate) return;
  // A cycle's rows are not in the file, so their progeny name parents
  // without a line of their own: the file is no valid pedigree.
  if (cycle) {
    fail(eh, "failed processing the pedigree file " + name, std::nullopt);
    return;
  }
  for (i8 row = 2; row <= table.rows(); ++row)
    if (!written(table, row) && !writer.write(row, false)) return;
  const i8 first = writer.with_data() > 0 ? writer.with_data() : k - 1;
  note(eh,
       "sorted pedigree written to: " + std::string(trim_view(sorted_name)) + ", first " + std::to_string(first) +
           " rows include all parents and base individuals",
       ETYPE_NOTICE);
}

}  // namespace miv
