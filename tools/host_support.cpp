/*
 * Stands between a job's JSON texts and data files and the library that runs it, turning each into
 * the form the other side expects. On the way in, CSV text becomes a column-major block of doubles
 * with a JSON description, and the host's own member is cut out of the job before the library
 * reads it. On the way out, table layouts and flat value arrays become CSV or aligned text, and
 * JSON messages, progress records and footnotes become plain lines. The last functions reduce a
 * status and a fit's end to an exit code. No state is kept between calls: results go back through
 * return values and reference arguments, and the readers that can refuse input return false.
 */
#include "host_support.hpp"

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>

namespace mivern_host {
namespace {

// Splits one CSV line into fields; false on an unterminated quote.
bool split_line(const std::string& line, std::vector<std::string>& fields) {
  // The caller reuses one vector for all lines, so the fields of the line before must go first.
  fields.clear();
  std::string field;
  bool quoted = false;
  bool was_quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // A doubled quote inside quotes stands for one quote: "a""b" in the file gives a"b. This
      // test must come before the closing-quote test, which would otherwise end the field at the
      // first of the pair.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"' && field.find_first_not_of(" \t") == std::string::npos) {
      // A quote opens a quoted field only while nothing but blanks has been read, and those blanks
      // are dropped. In 5"x the quote comes after text and stays an ordinary character.
      field.clear();
      quoted = true;
      was_quoted = true;
    } else if (c == ',') {
      fields.push_back(std::move(field));
      // A string that was moved from holds an unspecified value, so it is cleared before the next
      // field is gathered.
      field.clear();
      was_quoted = false;
    } else if (!(was_quoted && (c == ' ' || c == '\t'))) {
      // Blanks after a closing quote are dropped, while other text there is still appended: "a" b
      // yields ab.
      field += c;
    }
  }
  // The caller has already cut the text at newlines, so a quoted field cannot run over a line end;
  // one that tries to is refused here.
  if (quoted) return false;
  // The last field has no comma after it. A line ending in a comma therefore gives a final empty
  // field: "1," has two fields.
  fields.push_back(field);
  return true;
}

// Strips blanks, tabs and carriage returns at both ends. A text of nothing else returns empty
// early, because substr with npos as its start would throw.
std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Expects trimmed text and matches case exactly, so "na" is not missing. Quotes are gone by the
// time a field gets here, so a quoted "NA" counts as missing too.
bool is_missing(const std::string& s) { return s.empty() || s == "NA" || s == "*" || s == "."; }

std::string serialise(const rapidjson::Value& v, bool pretty) {
  rapidjson::StringBuffer buffer;
  if (pretty) {
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 2);
    v.Accept(writer);
  } else {
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    v.Accept(writer);
  }
  return buffer.GetString();
}

// The texts this host rewrites keep their numbers exactly: the default
// parsing may round the last binary digit of a double.
constexpr unsigned kParseFlags = rapidjson::kParseFullPrecisionFlag;

// The inverse of what split_line reads: a field with a comma, quote or newline is wrapped in
// quotes and its inner quotes are doubled, so a"b becomes "a""b". Anything else passes unchanged.
std::string csv_field(const std::string& s) {
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// Without a precision argument to_chars writes the shortest text that reads back to the same
// double, so 0.1 stays 0.1, whatever the locale. It adds no terminating NUL, which is why the
// string ends at r.ptr.
std::string number_text(double value) {
  std::array<char, 64> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  return std::string(buf.data(), r.ptr);
}

// The first line that is not blank names the columns, and each later one must have as many fields.
// On failure the error names the problem, with its line where there is one, and out may be partly
// filled, so its content counts only after a true return.
bool read_csv(const std::string& text, CsvData& out, std::string& error) {
  out = CsvData{};
  std::vector<std::string> fields;
  std::size_t start = 0;
  std::int64_t line_no = 0;
  bool header = true;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The last line may lack a newline. Its end is then the text size, and start moves one past
    // it, which ends the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // Blank lines are counted before they are skipped, so the numbers in the error texts match
    // those an editor shows.
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (trimmed(line).empty()) continue;
    // A NUL would cut a number or a name short where it is read as a C text.
    if (line.find('\0') != std::string::npos) {
      error = "line " + std::to_string(line_no) + ": a field holds a NUL character";
      return false;
    }
    if (!split_line(line, fields)) {
      error = "line " + std::to_string(line_no) + ": a quoted field is not closed";
      return false;
    }
    if (header) {
      for (const std::string& f : fields) {
        const std::string name = trimmed(f);
        if (name.empty()) {
          error = "line " + std::to_string(line_no) + ": column " + std::to_string(out.names.size() + 1) +
                  " has no name";
          return false;
        }
        out.names.push_back(name);
      }
      header = false;
      continue;
    }
    // This check keeps values at exactly observations times names elements, which the reordering
    // at the end relies on for its indexes.
    if (fields.size() != out.names.size()) {
      error = "line " + std::to_string(line_no) + ": " + std::to_string(fields.size()) + " fields, expected " +
              std::to_string(out.names.size());
      return false;
    }
    for (std::size_t v = 0; v < fields.size(); ++v) {
      const std::string f = trimmed(fields[v]);
      double value = MISSING_VALUE;
      if (!is_missing(f)) {
        // strtod sets errno on a range error but does not reset it on success, so an old ERANGE
        // would make a good number fail.
        errno = 0;
        char* stop = nullptr;
        value = std::strtod(f.c_str(), &stop);
        // The whole field must be one finite number. "12kg" stops before its end, 1e999 overflows
        // with ERANGE, and "inf" or "nan", which strtod accepts, fail the finite test. Missing
        // marks were taken out before.
        if (stop == f.c_str() || *stop != '\0' || errno == ERANGE || !std::isfinite(value)) {
          error = "line " + std::to_string(line_no) + ", column " + out.names[v] + ": \"" + f +
                  "\" is not a number";
          return false;
        }
      }
      out.values.push_back(value);
    }
    ++out.observations;
  }
  if (out.names.empty()) {
    error = "the file has no header line";
    return false;
  }
  if (out.observations == 0) {
    error = "the file has no data lines";
    return false;
  }
  // Read row by row; the library takes observations down the columns.
  const auto n = static_cast<std::size_t>(out.observations);
  const std::size_t m = out.names.size();
  // Element (o, v) moves from o * m + v to o + v * n. With 2 observations of 3 variables, the
  // second observation of the first variable goes from index 3 to index 1, next to the first
  // observation.
  std::vector<double> by_column(n * m);
  for (std::size_t o = 0; o < n; ++o)
    for (std::size_t v = 0; v < m; ++v) by_column[o + v * n] = out.values[o * m + v];
  out.values = std::move(by_column);
  return true;
}

// Writes the JSON that goes with the values read_csv produced. The optional variables text is an
// object keyed by column name, whose members are merged into the entry of that column; a key that
// is no column is an error, so a misspelt name is not silently dropped.
bool dataset_description(const std::string& name, const CsvData& data, const std::string& variables,
                         std::string& description, std::string& error) {
  // Stays a JSON null when no variables are given, and the IsObject test in the loop below then
  // skips the merge.
  rapidjson::Document extra;
  if (!variables.empty()) {
    extra.Parse<kParseFlags>(variables.c_str(), variables.size());
    if (extra.HasParseError() || !extra.IsObject()) {
      error = "the variables of " + name + " must be given as an object";
      return false;
    }
    for (const auto& m : extra.GetObject()) {
      const std::string v = m.name.GetString();
      if (std::find(data.names.begin(), data.names.end(), v) == data.names.end()) {
        error = v + " is not a variable of the data " + name;
        return false;
      }
      // Checked for every member before anything is built, because the merge calls GetObject on
      // these values without testing them again.
      if (!m.value.IsObject()) {
        error = "the members of the variable " + v + " must be given as an object";
        return false;
      }
    }
  }
  rapidjson::Document d(rapidjson::kObjectType);
  auto& a = d.GetAllocator();
  d.AddMember("name", rapidjson::Value(name.c_str(), a), a);
  d.AddMember("number_of_observations", rapidjson::Value(static_cast<int64_t>(data.observations)), a);
  // Must agree with the order in which read_csv leaves the values. A string literal can be held by
  // reference, whereas the names around it are copied into the document's allocator.
  d.AddMember("storage_order", "so_column_major", a);
  rapidjson::Value vars(rapidjson::kArrayType);
  for (const std::string& n : data.names) {
    rapidjson::Value v(rapidjson::kObjectType);
    v.AddMember("name", rapidjson::Value(n.c_str(), a), a);
    if (extra.IsObject()) {
      if (auto it = extra.FindMember(n.c_str()); it != extra.MemberEnd()) {
        for (const auto& m : it->value.GetObject()) {
          // The column's own name was added already; taking this one as well would put two "name"
          // members in the object.
          if (std::string_view(m.name.GetString()) == "name") continue;
          // Both parts are copied with the allocator of d, since a value tied to the storage of
          // extra should not be moved into another document.
          v.AddMember(rapidjson::Value(m.name, a), rapidjson::Value(m.value, a), a);
        }
      }
    }
    vars.PushBack(v, a);
  }
  d.AddMember("variables", vars, a);
  description = serialise(d, false);
  return true;
}

namespace {

// The deepest nesting of arrays and objects in a JSON text (brackets inside
// strings do not count), read without recursion.
std::size_t nesting_depth(const std::string& text) {
  // A running count of open brackets and its highest value: {"a":[1]} gives 2. The text need not
  // be valid JSON, since this runs before any parsing.
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and brackets after it stay uncounted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The test for a positive depth keeps a surplus closing bracket from wrapping the unsigned
      // count to a huge value.
      --depth;
    }
  }
  return deepest;
}

// Nesting the library refuses: such a text is handed on untouched (reading
// and rewriting it here would recurse as deep as it nests).
constexpr std::size_t kMaxNesting = 1000;

}  // namespace

// True with the job untouched means there was nothing for the host to take; true after a found
// member means the request was filled and the job rewritten without it. False comes only from a
// malformed host member; entries read before the bad one then remain in the request.
bool take_host_request(std::string& job, HostRequest& request, std::string& error) {
  // Has to come before Parse, whose default form recurses once per nesting level and could exhaust
  // the stack.
  if (nesting_depth(job) > kMaxNesting) return true;  // the library reports what it cannot read
  rapidjson::Document d;
  d.Parse<kParseFlags>(job.c_str(), job.size());
  if (d.HasParseError() || !d.IsObject()) return true;  // the library reports what it cannot read
  auto member = d.FindMember("mivern_host");
  if (member == d.MemberEnd()) return true;
  const rapidjson::Value& host = member->value;
  if (!host.IsObject()) {
    error = "\"mivern_host\" must be an object";
    return false;
  }
  if (auto it = host.FindMember("data"); it != host.MemberEnd()) {
    if (!it->value.IsArray()) {
      error = "\"mivern_host.data\" must be an array";
      return false;
    }
    for (const auto& e : it->value.GetArray()) {
      if (!e.IsObject() || !e.HasMember("name") || !e["name"].IsString() || !e.HasMember("file") ||
          !e["file"].IsString()) {
        error = "every entry of \"mivern_host.data\" needs a \"name\" and a \"file\"";
        return false;
      }
      std::string variables;
      // Kept as JSON text whatever its type; dataset_description is where a value that is not an
      // object is refused. An absent member leaves the text empty, which there means no extra
      // members.
      if (auto v = e.FindMember("variables"); v != e.MemberEnd()) variables = serialise(v->value, false);
      request.data.push_back({e["name"].GetString(), e["file"].GetString(), variables});
    }
  }
  if (auto it = host.FindMember("outputs"); it != host.MemberEnd()) {
    if (!it->value.IsArray()) {
      error = "\"mivern_host.outputs\" must be an array";
      return false;
    }
    for (const auto& e : it->value.GetArray()) {
      if (!e.IsString()) {
        error = "every entry of \"mivern_host.outputs\" must be a text";
        return false;
      }
      request.outputs.emplace_back(e.GetString());
    }
  }
  // Done last, since host refers into the member being removed. RemoveMember may change the order
  // of the remaining members, and the rewritten job has its own layout of blanks; full-precision
  // parsing keeps the numbers.
  d.RemoveMember("mivern_host");
  job = serialise(d, true);
  return true;
}

// The file name without its directory and last extension: dir/a.b.as gives a.b. A dot in first
// place is no extension, so .hidden stays whole, and a path ending in a slash falls back to "job".
std::string job_root(const std::string& path) {
  const auto slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name.empty() ? std::string("job") : name;
}

// Builds {"api_options":{"tmp_file_root":root}} through the JSON library rather than by joining
// strings, so quotes or backslashes in the root are escaped.
std::string root_option(const std::string& root) {
  rapidjson::Document d(rapidjson::kObjectType);
  auto& a = d.GetAllocator();
  rapidjson::Value options(rapidjson::kObjectType);
  options.AddMember("tmp_file_root", rapidjson::Value(root.c_str(), a), a);
  d.AddMember("api_options", options, a);
  return serialise(d, false);
}

bool parse_table_layout(const std::string& json, TableLayout& layout) {
  layout = TableLayout{};
  rapidjson::Document d;
  d.Parse(json.c_str(), json.size());
  if (d.HasParseError() || !d.IsObject() || d.MemberCount() < 1) return false;
  // The description comes bare ({"nrows": ...}) when an item of
  // AVAILABLE_OUTPUT is asked for by name, or under the table's name.
  const bool bare = d.HasMember("nrows");
  // Under a table name there must be exactly one member, otherwise it would be unclear which one
  // is the table.
  if (!bare && d.MemberCount() != 1) return false;
  // The cast gives both branches the same type, so the result is a reference into d and not a
  // copy; t is valid as long as d lives.
  const rapidjson::Value& t = bare ? static_cast<const rapidjson::Value&>(d) : d.MemberBegin()->value;
  auto integer = [&](const char* key, std::int64_t& v) {
    if (!t.HasMember(key) || !t[key].IsInt64()) return false;
    v = t[key].GetInt64();
    return true;
  };
  // IsObject must be tested first: the lambda calls HasMember, which requires an object. The four
  // sizes are required, while the columns are optional.
  if (!t.IsObject() || !integer("nrows", layout.nrows) || !integer("lrv", layout.lrv) ||
      !integer("liv", layout.liv) || !integer("lcv", layout.lcv))
    return false;
  if (!bare) layout.name = d.MemberBegin()->name.GetString();
  if (t.HasMember("columns") && t["columns"].IsArray()) {
    for (const auto& c : t["columns"].GetArray()) {
      if (!c.IsObject()) continue;
      TableColumn col;
      if (c.HasMember("tag") && c["tag"].IsString()) col.tag = c["tag"].GetString();
      if (c.HasMember("pos") && c["pos"].IsInt64()) col.pos = c["pos"].GetInt64();
      // An absent or unknown type leaves the kind that TableColumn starts with. The column is
      // still added, so the cells of a row stay in step with the headings.
      const std::string type = c.HasMember("type") && c["type"].IsString() ? c["type"].GetString() : "";
      if (type == "ot_col_type_real") col.kind = 'r';
      if (type == "ot_col_type_integer") col.kind = 'i';
      if (type == "ot_col_type_string") col.kind = 's';
      layout.columns.push_back(col);
    }
  }
  return true;
}

namespace {

// csv writes reals in full and keeps the blanks of text cells; plain does the same but trims the
// text; text rounds reals to a few digits, trims, and leaves out CSV quoting.
enum class CellStyle { csv, plain, text };

// F and z statistics to 4 significant digits, every other real to 6.
int digits_of(const std::string& tag) {
  // The test is on the first letter alone, so every tag beginning with F gets 4 digits. ZRATIO may
  // stand anywhere in the tag, but Z must be the whole of it.
  if (!tag.empty() && tag[0] == 'F') return 4;
  if (tag.find("ZRATIO") != std::string::npos || tag == "Z") return 4;
  return 6;
}

// The cells of a table, row by row.  The arrays are laid out row by row: the
// reals of a row in the order of their positions, likewise the integers,
// and every text cell followed by one NUL.
std::vector<std::vector<std::string>> table_cells(const TableLayout& layout, const std::vector<double>& reals,
                                                  const std::vector<std::int32_t>& integers,
                                                  const std::vector<char>& texts, CellStyle style) {
  // Positions count from 1 within their kind, so the highest one is the number of values each row
  // takes in its array. These strides are found from the columns, not from the sizes in the
  // layout.
  std::int64_t nr = 0, ni = 0;
  std::vector<const TableColumn*> text_columns;
  for (const TableColumn& c : layout.columns) {
    if (c.kind == 'r') nr = std::max(nr, c.pos);
    if (c.kind == 'i') ni = std::max(ni, c.pos);
    if (c.kind == 's') text_columns.push_back(&c);
  }
  // Text cells have varying lengths and can only be read in sequence, so the columns are put in
  // storage order first. The map below then lets them be written in the layout's order.
  std::stable_sort(text_columns.begin(), text_columns.end(),
                   [](const TableColumn* a, const TableColumn* b) { return a->pos < b->pos; });
  std::vector<std::vector<std::string>> rows;
  std::size_t at = 0;  // next text cell
  for (std::int64_t r = 0; r < layout.nrows; ++r) {
    // The text cells of this row, in the order of their positions.
    std::map<const TableColumn*, std::string> cells;
    for (const TableColumn* c : text_columns) {
      std::string cell;
      while (at < texts.size() && texts[at] != '\0') cell += texts[at++];
      // Steps over the NUL. Once the array is used up, the remaining text cells come out empty.
      ++at;
      cells[c] = std::move(cell);
    }
    std::vector<std::string> row;
    for (const TableColumn& c : layout.columns) {
      std::string v;
      // With two reals per row, position 2 of the second row is 1 * 2 + 2 - 1 = 3. Position 0 in
      // that row would give 1, a value of the row before, hence the test for a position of at
      // least 1. An index beyond the array leaves the cell empty.
      const auto ri = static_cast<std::size_t>(r * nr + c.pos - 1);
      const auto ii = static_cast<std::size_t>(r * ni + c.pos - 1);
      if (c.kind == 'r' && c.pos >= 1 && ri < reals.size())
        v = style == CellStyle::text ? significant(reals[ri], digits_of(c.tag)) : number_text(reals[ri]);
      if (c.kind == 'i' && c.pos >= 1 && ii < integers.size()) v = std::to_string(integers[ii]);
      if (c.kind == 's') {
        v = style == CellStyle::csv ? cells[&c] : trimmed(cells[&c]);
        if (style != CellStyle::text) v = csv_field(v);
      }
      row.push_back(std::move(v));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string joined_csv(const TableLayout& layout, const std::vector<std::vector<std::string>>& rows) {
  std::string out;
  // Tags are quoted here, but the cells below are joined as they are: table_cells already quoted
  // them, and a second pass would double their quotes.
  for (std::size_t j = 0; j < layout.columns.size(); ++j) out += (j ? "," : "") + csv_field(layout.columns[j].tag);
  out += '\n';
  for (const auto& row : rows) {
    for (std::size_t j = 0; j < row.size(); ++j) out += (j ? "," : "") + row[j];
    out += '\n';
  }
  return out;
}

}  // namespace

std::string format_table(const TableLayout& layout, const std::vector<double>& reals,
                         const std::vector<std::int32_t>& integers, const std::vector<char>& texts) {
  // Text cells keep the blanks they were stored with; plain_csv is the variant that trims them.
  return joined_csv(layout, table_cells(layout, reals, integers, texts, CellStyle::csv));
}

std::string plain_csv(const TableLayout& layout, const std::vector<double>& reals,
                      const std::vector<std::int32_t>& integers, const std::vector<char>& texts) {
  return joined_csv(layout, table_cells(layout, reals, integers, texts, CellStyle::plain));
}

std::string significant(double value, int digits) {
  std::array<char, 64> buf{};
  // The %g form drops trailing zeros and turns to an exponent for large or small values: with 6
  // digits, 0.5 stays 0.5 and 1234567 becomes 1.23457e+06.
  std::snprintf(buf.data(), buf.size(), "%.*g", digits, value);
  return buf.data();
}

std::string text_table(const TableLayout& layout, const std::vector<double>& reals,
                       const std::vector<std::int32_t>& integers, const std::vector<char>& texts,
                       std::int64_t max_rows) {
  auto rows = table_cells(layout, reals, integers, texts, CellStyle::text);
  // A negative limit counts as 0, since the cast to an unsigned size would otherwise make it huge.
  // With 0 the result is the heading and, if there are rows, the closing note.
  const std::size_t shown = std::min<std::size_t>(rows.size(), static_cast<std::size_t>(std::max<std::int64_t>(max_rows, 0)));
  std::vector<std::size_t> width(layout.columns.size());
  for (std::size_t j = 0; j < width.size(); ++j) {
    width[j] = layout.columns[j].tag.size();
    // Widths come from the heading and the rows shown, so a long cell in a row left out does not
    // widen the table.
    for (std::size_t r = 0; r < shown; ++r) width[j] = std::max(width[j], rows[r][j].size());
  }
  auto line = [&](const std::vector<std::string>& cells) {
    std::string out;
    for (std::size_t j = 0; j < cells.size(); ++j) {
      const std::string pad(width[j] - std::min(width[j], cells[j].size()), ' ');
      out += j ? "  " : "";
      // Text is padded on the right and numbers on the left, so numbers line up at their ends.
      // Blanks left at the end of a line are removed afterwards.
      out += layout.columns[j].kind == 's' ? cells[j] + pad : pad + cells[j];
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out + '\n';
  };
  std::vector<std::string> header;
  for (const TableColumn& c : layout.columns) header.push_back(c.tag);
  std::string out = line(header);
  for (std::size_t r = 0; r < shown; ++r) out += line(rows[r]);
  // Showing 20 of 50 rows adds "... 30 more rows (50 in all)" and the options that give the whole
  // table.
  if (shown < rows.size())
    out += "... " + std::to_string(rows.size() - shown) + " more rows (" + std::to_string(rows.size()) +
           " in all): --csv DIR writes them to DIR/" + layout.name + ".csv, --json -o " + layout.name +
           " prints them\n";
  return out;
}

namespace {

// "Note", "Notice", "Warning" or "Error" of a message type; empty for a
// continuation.
std::string severity_word(const std::string& etype) {
  if (etype == "note" || etype == "tft_note") return "Note";
  if (etype == "notice" || etype == "tft_notice") return "Notice";
  if (etype == "warning" || etype == "tft_warning") return "Warning";
  if (etype == "continuation") return "";
  // An unknown or absent type counts as an error, so an unfamiliar message is never played down.
  return "Error";
}

std::string message_lines(const rapidjson::Value& messages, bool verbose) {
  std::string out;
  if (!messages.IsArray()) return out;
  for (const auto& m : messages.GetArray()) {
    if (!m.IsObject()) continue;
    const std::string etype = m.HasMember("etype") && m["etype"].IsString() ? m["etype"].GetString() : "";
    const std::string text = m.HasMember("message") && m["message"].IsString() ? m["message"].GetString() : "";
    const std::string word = severity_word(etype);
    // A continuation has no word of its own and is indented under the message before it.
    out += word.empty() ? "    " + text : word + ": " + text;
    out += '\n';
    if (verbose && m.HasMember("stack") && m["stack"].IsArray()) {
      std::string stack;
      for (const auto& r : m["stack"].GetArray())
        if (r.IsString()) stack += (stack.empty() ? "" : " > ") + std::string(r.GetString());
      // The names are joined in array order, as in [a > b], on a line of their own below the
      // message.
      if (!stack.empty()) out += "    [" + stack + "]\n";
    }
  }
  return out;
}

}  // namespace

std::string plain_messages(const std::string& json, bool verbose) {
  rapidjson::Document d;
  d.Parse(json.c_str(), json.size());
  if (d.HasParseError() || !d.IsObject()) return {};
  // The messages may sit at the top level or under error_information; the pointer selects which,
  // without copying. Text that cannot be parsed or holds no messages gives an empty string.
  const rapidjson::Value* info = &d;
  if (auto it = d.FindMember("error_information"); it != d.MemberEnd()) info = &it->value;
  if (!info->IsObject() || !info->HasMember("messages")) return {};
  return message_lines((*info)["messages"], verbose);
}

std::string plain_progress(const std::string& record) {
  rapidjson::Document d;
  d.Parse(record.c_str(), record.size());
  // The fallback for a record that is not understood: its own text with line breaks turned into
  // blanks, so it still takes one line.
  std::string flat = record;
  for (char& c : flat)
    if (c == '\n' || c == '\r') c = ' ';
  if (d.HasParseError() || !d.IsObject() || !d.HasMember("moninfo_type") || !d["moninfo_type"].IsString())
    return flat;
  const std::string type = d["moninfo_type"].GetString();
  if (type == "einfo") {
    // Without messages a null value is passed, which message_lines turns into an empty text. The
    // temporary lives until the end of this statement, long enough for the call.
    std::string lines = message_lines(d.HasMember("messages") ? d["messages"] : rapidjson::Value().Move(), false);
    while (!lines.empty() && lines.back() == '\n') lines.pop_back();
    return lines;
  }
  // A trace lacking a numeric iteration or logl falls through to the flattened record. sigma2 and
  // time are optional and are appended when present, as in "iteration 3  LogL -210.456  sigma2
  // 1.25".
  if (type == "trace" && d.HasMember("iteration") && d["iteration"].IsNumber() && d.HasMember("logl") &&
      d["logl"].IsNumber()) {
    std::array<char, 160> buf{};
    std::snprintf(buf.data(), buf.size(), "iteration %d  LogL %.3f", d["iteration"].GetInt(), d["logl"].GetDouble());
    std::string line = buf.data();
    if (d.HasMember("sigma2") && d["sigma2"].IsNumber()) line += "  sigma2 " + significant(d["sigma2"].GetDouble(), 5);
    if (d.HasMember("time") && d["time"].IsNumber()) {
      std::snprintf(buf.data(), buf.size(), "  %.2f s", d["time"].GetDouble());
      line += buf.data();
    }
    return line;
  }
  return flat;
}

std::string plain_footnotes(const std::string& json) {
  rapidjson::Document d;
  d.Parse(json.c_str(), json.size());
  std::string out;
  if (d.HasParseError() || !d.IsObject() || !d.HasMember("footnotes") || !d["footnotes"].IsArray()) return out;
  for (const auto& f : d["footnotes"].GetArray()) {
    if (!f.IsObject() || !f.HasMember("text") || !f["text"].IsString()) continue;
    const std::string type = f.HasMember("type") && f["type"].IsString() ? f["type"].GetString() : "tft_note";
    // A footnote states a figure of its table (its SED, say) or adds a note,
    // a notice or a warning to it; a continuation goes on under the last.
    std::string word = "Note";
    // Other types keep "Note" instead of going through severity_word, which would answer "Error"
    // for a type it does not know.
    if (type == "tft_notice" || type == "tft_warning") word = severity_word(type);
    out += (type == "tft_continuation" ? std::string("    ") : word + ": ") + f["text"].GetString() + "\n";
  }
  return out;
}

std::vector<std::string> available_items(const std::string& json) {
  rapidjson::Document d;
  d.Parse(json.c_str(), json.size());
  std::vector<std::string> out;
  if (d.HasParseError() || !d.IsObject()) return out;
  const rapidjson::Value* items = &d;
  // Accepts the items bare or under AVAILABLE_OUTPUT, and returns their names in the order of the
  // text.
  if (auto it = d.FindMember("AVAILABLE_OUTPUT"); it != d.MemberEnd() && it->value.IsObject()) items = &it->value;
  for (const auto& m : items->GetObject()) out.emplace_back(m.name.GetString());
  return out;
}

std::string scalar_text(const std::string& json) {
  rapidjson::Document d;
  d.Parse<kParseFlags>(json.c_str(), json.size());
  if (d.HasParseError() || !d.IsObject() || d.MemberCount() != 1) return {};
  const rapidjson::Value& v = d.MemberBegin()->value;
  // Integers are tested first because IsNumber holds for them too, and 10 significant digits would
  // round a long one. Null, arrays and objects give an empty text.
  if (v.IsInt64()) return std::to_string(v.GetInt64());
  if (v.IsNumber()) return significant(v.GetDouble(), 10);
  if (v.IsString()) return trimmed(v.GetString());
  if (v.IsBool()) return v.GetBool() ? "true" : "false";
  return {};
}

std::string version_number(const std::string& json) {
  rapidjson::Document d;
  d.Parse(json.c_str(), json.size());
  if (d.HasParseError() || !d.IsObject() || !d.HasMember("version_information")) return {};
  const rapidjson::Value& v = d["version_information"];
  return v.IsObject() && v.HasMember("number") && v["number"].IsString() ? v["number"].GetString() : std::string();
}

int exit_status(std::int32_t status) {
  // A negative status is the highest message type of a call that went on;
  // a positive one, that of a call that stopped.
  if (status == 0 || status == -1 || status == -2) return EXIT_PROCESSED;
  if (status == -3) return EXIT_WARNING;
  // Reached by every positive status and by those below -3.
  return EXIT_FAILED;
}

// Without a readable integer flag the default outcome is returned and the message is not looked
// at. A missing or unreadable message still leaves the fit reported, with the final message
// FitOutcome starts with.
FitOutcome fit_outcome(const std::string& flag_json, const std::string& message_json) {
  FitOutcome fit;
  rapidjson::Document flag, message;
  flag.Parse(flag_json.c_str(), flag_json.size());
  if (flag.HasParseError() || !flag.IsObject()) return fit;
  const auto f = flag.FindMember("SCALAR_CONVERGENCE_FLG");
  if (f == flag.MemberEnd() || !f->value.IsInt()) return fit;
  fit.reported = true;
  fit.flag = f->value.GetInt();
  message.Parse(message_json.c_str(), message_json.size());
  if (!message.HasParseError() && message.IsObject()) {
    const auto m = message.FindMember("SCALAR_FINAL_MESSAGE");
    if (m != message.MemberEnd() && m->value.IsString()) fit.final_message = m->value.GetString();
  }
  return fit;
}

int exit_status(std::int32_t status, const FitOutcome& fit) {
  const int base = exit_status(status);
  // The fit can only turn a processed run into a warning; a status that already warns or fails is
  // kept, as is one with no reported fit.
  if (base != EXIT_PROCESSED || !fit.reported) return base;
  const std::string message = trimmed(fit.final_message);
  // An imputation run goes through its rounds to the end, not to a
  // convergence: its end is sound though its flag is 0.
  if (message == "RBG run finished") return EXIT_PROCESSED;
  // The final messages of an end that is not a failed fit: a converged one
  // (perhaps with a note after it) and those of a job that forms its design
  // or reads its data and stops there.
  static constexpr std::string_view kSoundEnds[] = {"LogL Converged", "Forming Design Matrices",
                                                    "Finished Preprocessing"};
  // rfind from position 0 matches at the start alone, so "LogL Converged" followed by a note
  // passes while the same words later in a message do not.
  const bool sound_end = std::any_of(std::begin(kSoundEnds), std::end(kSoundEnds),
                                     [&](std::string_view end) { return message.rfind(end, 0) == 0; });
  // Both conditions must hold: flag 1 with "LogL Converged" is processed, flag 0 with the same
  // message is a warning, and so is flag 1 with a message not in the list.
  return fit.flag == 0 || !sound_end ? EXIT_WARNING : EXIT_PROCESSED;
}

}  // namespace mivern_host
