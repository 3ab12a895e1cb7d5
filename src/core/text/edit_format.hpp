// Formats of edit descriptors: a text such as "(I4,1X,A15,3G12.4,:,/,(10(1X,I5)))"
// parsed once into an EDIT_FORMAT and then used for any number of writes and
// reads.
//
// Descriptors: Iw, Iw.m, I0; Fw.d, F0.d; Ew.d, Ew.dEe, Dw.d, ESw.d; Gw.d,
// Gw.dEe, G0, G0.d (G also edits integers as I, logicals as L and texts as A);
// Lw (L alone is L1); A, Aw; nX (X alone is 1X), Tn, TLn, TRn; quoted texts
// with either quote (a doubled quote stands for one); "/" ends a line (r/ ends
// r lines); ":" stops the write when no value is left; S, SP, SS for the sign
// of positive numbers; BN, BZ for blanks in input fields; r(...) repeats a
// group.  Blanks between the characters of a format are ignored, and commas
// may be left out between items.
//
// A write goes through the format item by item, taking one value for each
// data descriptor.  It stops at the first data descriptor (or ":") for which no
// value is left, and at the end of the format when none is left.  When values
// remain at the end of the format, the line ends and the format continues
// from the last group at the outermost level (with its repeat count), or from
// its start when it has no group.  Positioning past the end of a line writes
// nothing by itself: trailing nX leaves the line as it was.
//
// An invalid format is never used: parse() returns false and error() says why,
// and every write or read with it returns IO_BAD_FORMAT.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/kinds.hpp"
#include "core/text/format_io.hpp"

namespace miv {

class EDIT_FORMAT {
 public:
  // One parsed item of a format.
  enum class OP : unsigned char {
    group_begin,  // repeat; link: index of the matching group_end
    group_end,    // link: index of the matching group_begin
    data,         // letter, repeat, w, d, e, m
    literal,      // text
    skip,         // nX and TRn: move right by w
    tab,          // Tn: go to column w (1-based)
    tab_left,     // TLn: move left by w
    slash,        // repeat: number of line ends
    colon,
    sign_plus,    // SP
    sign_none,    // S, SS
    blank_null,   // BN
    blank_zero,   // BZ
  };
  struct ITEM {
    OP op = OP::data;
    char letter = 0;  // data: 'I', 'F', 'E', 'D', 'S' (ES), 'G', 'L' or 'A'
    i4 repeat = 1;
    i4 w = -1;        // -1 when absent (A, L)
    i4 d = -1;
    i4 e = -1;
    i4 m = -1;
    i4 link = -1;
    std::string text;
  };

  EDIT_FORMAT() = default;
  explicit EDIT_FORMAT(std::string_view format_text) { parse(format_text); }

  // Parses a format text (brackets included).  Returns false and sets error()
  // when the text is not a valid format.
  bool parse(std::string_view format_text);

  bool ok() const noexcept { return ok_; }
  // Why the format is invalid (with the 1-based character position); empty when valid.
  const std::string& error() const noexcept { return error_; }
  const std::string& text() const noexcept { return text_; }
  const std::vector<ITEM>& items() const noexcept { return items_; }

  // Writes the values.  `record` is the line under construction: it may hold
  // the open line of an earlier write and receives what this write leaves
  // open.  Every line the write completes is passed to `sink`; with `advance`
  // (the usual case) the last line is completed too, otherwise it stays open
  // in `record`.  Returns IO_OK, IO_BAD_FORMAT or IO_WRONG_TYPE; lines
  // completed before an error have been passed on.
  i4 write(std::span<const FORMAT_VALUE> values, OUTPUT_RECORD& record, const LINE_SINK& sink,
           bool advance = true) const;

  // The lines of one write.
  std::vector<std::string> write_lines(std::span<const FORMAT_VALUE> values, i4* status = nullptr) const;
  std::vector<std::string> write_lines(std::initializer_list<FORMAT_VALUE> values, i4* status = nullptr) const {
    return write_lines(std::span<const FORMAT_VALUE>(values.begin(), values.size()), status);
  }
  // The text of one write; the lines of a write of several lines are joined by "\n".
  std::string write_text(std::span<const FORMAT_VALUE> values, i4* status = nullptr) const;
  std::string write_text(std::initializer_list<FORMAT_VALUE> values, i4* status = nullptr) const {
    return write_text(std::span<const FORMAT_VALUE>(values.begin(), values.size()), status);
  }

  // Reads the targets from lines of `source`: the read starts on a new line
  // (or on `current`, the unread rest of a line, when given), takes one line
  // for each "/" and each return to a group, reads fields past the end of a
  // line as blanks, and leaves the rest of its last line unread.  Iw, Fw.d,
  // Ew.d, Dw.d, Gw.d, ESw.d, Lw, A and Aw read fields (A alone reads the
  // declared length of its text, or the rest of the line); quoted texts are
  // not allowed in a read format.  Returns IO_OK, IO_END, IO_BAD_VALUE,
  // IO_OVERFLOW, IO_BAD_FORMAT or IO_WRONG_TYPE; `failed_item` (1-based)
  // names the item that failed.
  i4 read(const LINE_SOURCE& source, std::span<const READ_TARGET> targets,
          std::optional<std::string_view> current = std::nullopt, i8* failed_item = nullptr) const;
  i4 read(const LINE_SOURCE& source, std::initializer_list<READ_TARGET> targets) const {
    return read(source, std::span<const READ_TARGET>(targets.begin(), targets.size()));
  }
  // Reads from one line; a format that asks for a further line gives IO_END.
  i4 read_text(std::string_view line, std::span<const READ_TARGET> targets, i8* failed_item = nullptr) const;
  i4 read_text(std::string_view line, std::initializer_list<READ_TARGET> targets) const {
    return read_text(line, std::span<const READ_TARGET>(targets.begin(), targets.size()));
  }

 private:
  std::string text_;
  std::string error_ = "no format";
  std::vector<ITEM> items_;
  std::size_t reversion_ = 0;  // where the format continues after its end
  bool ok_ = false;
};

// One-off forms that parse the format each time (prefer a kept EDIT_FORMAT in
// loops).  An invalid format gives IO_BAD_FORMAT and no lines.
std::vector<std::string> format_lines(std::string_view format_text, std::span<const FORMAT_VALUE> values,
                                      i4* status = nullptr);
std::string format_text(std::string_view format_text, std::initializer_list<FORMAT_VALUE> values,
                        i4* status = nullptr);

}  // namespace miv
