// Parsing JSON text into the tree and writing the tree as text, through
// RapidJSON's SAX reader and its writers.
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "json/json_core.hpp"
#include "json/json_node_access.hpp"

namespace miv {

using A = JSON_NODE_ACCESS;

namespace {

// Builds our tree from the reader's events.  Every member event arrives on
// its own, so repeated names stay separate members in their order.
class TREE_BUILDER : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TREE_BUILDER> {
 public:
  JSON_OWNED root;

  bool Null() { return place(A::make(json_null, {})) != nullptr; }
  bool Bool(bool b) {
    JSON_VALUE* n = place(A::make(json_logical, {}));
    A::set_logical(*n, b);
    return true;
  }
  bool Int(int i) { return Int64(i); }
  bool Uint(unsigned u) { return Int64(u); }
  bool Int64(std::int64_t i) {
    JSON_VALUE* n = place(A::make(json_integer, {}));
    A::set_integer(*n, i);
    return true;
  }
  bool Uint64(std::uint64_t u) {
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<i8>::max()))
      return Int64(static_cast<i8>(u));
    return Double(static_cast<double>(u));  // beyond the 8-byte range
  }
  bool Double(double d) {
    JSON_VALUE* n = place(A::make(json_real, {}));
    A::set_real(*n, d);
    return true;
  }
  bool String(const char* s, rapidjson::SizeType len, bool) {
    JSON_VALUE* n = place(A::make(json_string, {}));
    A::set_string(*n, std::string_view(s, len));
    return true;
  }
  bool Key(const char* s, rapidjson::SizeType len, bool) {
    key_.assign(s, len);
    return true;
  }
  bool StartObject() { return open(json_object); }
  bool EndObject(rapidjson::SizeType) {
    open_.pop_back();
    return true;
  }
  bool StartArray() { return open(json_array); }
  bool EndArray(rapidjson::SizeType) {
    open_.pop_back();
    return true;
  }

  // The text nests deeper than JSON_MAX_DEPTH: the reader was stopped there.
  bool too_deep() const noexcept { return too_deep_; }

 private:
  bool open(JSON_KIND kind) {
    if (static_cast<i8>(open_.size()) >= JSON_MAX_DEPTH) {
      too_deep_ = true;
      return false;
    }
    open_.push_back(place(A::make(kind, {})));
    return true;
  }

  JSON_VALUE* place(JSON_OWNED n) {
    if (open_.empty()) {
      root = std::move(n);
      return root.get();
    }
    JSON_VALUE& parent = *open_.back();
    if (A::kind(parent) == json_object) A::set_name(*n, key_);
    return A::attach(parent, A::children(parent).size(), std::move(n));
  }

  std::vector<JSON_VALUE*> open_;
  std::string key_;
  bool too_deep_ = false;
};

// The UTF-8 sequence that starts at text[i]: its length when it is well
// formed, else 0 with `bad` the length of its maximal ill-formed part (at
// least 1), which is what one U+FFFD stands for.  Overlong forms,
// surrogates, code points above U+10FFFF, stray continuation bytes and cut
// sequences are all ill formed.
std::size_t utf8_sequence(std::string_view text, std::size_t i, std::size_t* bad = nullptr) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  }
  std::size_t k = 1;  // bytes that fit so far
  if (n > 0 && i + 1 < text.size() && byte(i + 1) >= lo && byte(i + 1) <= hi) {
    k = 2;
    while (k < n && i + k < text.size() && byte(i + k) >= 0x80 && byte(i + k) <= 0xBF) ++k;
  }
  if (n > 0 && k == n) return n;
  if (bad) *bad = k;
  return 0;
}

// Offset of the first byte that does not start a well-formed UTF-8 sequence;
// npos when the whole text is UTF-8.
std::size_t first_invalid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_sequence(text, i);
    if (n == 0) return i;
    i += n;
  }
  return std::string_view::npos;
}

// The text with each ill-formed part of its UTF-8 replaced by U+FFFD, so
// that what the library writes always reads as UTF-8.
std::string valid_utf8(std::string_view text) {
  std::size_t bad = first_invalid_utf8(text);
  if (bad == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, bad));
  for (std::size_t i = bad; i < text.size();) {
    std::size_t skip = 1;
    const std::size_t n = utf8_sequence(text, i, &skip);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += skip;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

template <class WRITER>
void write_string(WRITER& w, std::string_view text, bool key) {
  const auto put = [&](std::string_view t) {
    const auto size = static_cast<rapidjson::SizeType>(t.size());
    if (key)
      w.Key(t.data(), size);
    else
      w.String(t.data(), size);
  };
  if (first_invalid_utf8(text) == std::string_view::npos)
    put(text);
  else
    put(valid_utf8(text));
}

// Line and column (both from 1) of a byte offset.
void line_and_column(std::string_view text, std::size_t offset, std::size_t& line, std::size_t& col) {
  line = 1;
  col = 1;
  const std::size_t end = offset < text.size() ? offset : text.size();
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
}

template <class WRITER>
void write_value(WRITER& w, const JSON_VALUE& n) {
  switch (A::kind(n)) {
    case json_logical: w.Bool(A::lval(n)); break;
    case json_integer: w.Int64(A::ival(n)); break;
    case json_real:
      // JSON has no NaN or infinity.
      if (std::isfinite(A::rval(n)))
        w.Double(A::rval(n));
      else
        w.Null();
      break;
    case json_string: write_string(w, A::sval(n), false); break;
    case json_object: w.StartObject(); break;
    case json_array: w.StartArray(); break;
    default: w.Null(); break;
  }
}

// Writes the subtree without recursion.
template <class WRITER>
void write_tree(WRITER& w, const JSON_VALUE& top) {
  struct FRAME {
    const JSON_VALUE* node;
    std::size_t next;
  };
  std::vector<FRAME> open;
  write_value(w, top);
  if (A::kind(top) == json_object || A::kind(top) == json_array) open.push_back({&top, 0});
  while (!open.empty()) {
    const JSON_VALUE* n = open.back().node;
    const auto& ch = A::children(*n);
    if (open.back().next < ch.size()) {
      const JSON_VALUE& c = *ch[open.back().next++];
      if (A::kind(*n) == json_object) write_string(w, A::name(c), true);
      write_value(w, c);
      if (A::kind(c) == json_object || A::kind(c) == json_array) open.push_back({&c, 0});
    } else {
      if (A::kind(*n) == json_object)
        w.EndObject(static_cast<rapidjson::SizeType>(ch.size()));
      else
        w.EndArray(static_cast<rapidjson::SizeType>(ch.size()));
      open.pop_back();
    }
  }
}

}  // namespace

JSON_OWNED JSON_CORE::parse(std::string_view text) {
  if (failed_) return nullptr;
  std::string_view body = text;
  std::size_t skipped = 0;
  if (body.substr(0, 3) == "\xEF\xBB\xBF") {  // a UTF-8 byte-order mark
    body.remove_prefix(3);
    skipped = 3;
  }
  rapidjson::MemoryStream ms(body.data(), body.size());
  rapidjson::Reader reader;
  TREE_BUILDER builder;
  constexpr unsigned flags = rapidjson::kParseFullPrecisionFlag | rapidjson::kParseIterativeFlag;
  const rapidjson::ParseResult ok = reader.Parse<flags>(ms, builder);
  std::size_t offset = 0;
  std::string problem;
  const std::size_t bad_byte = first_invalid_utf8(body);
  if (bad_byte != std::string_view::npos && (ok || bad_byte <= ok.Offset())) {
    // Checked whatever the reader made of the text: the system keeps and
    // returns its texts as UTF-8.
    offset = bad_byte;
    problem = "The text is not valid UTF-8.";
  } else if (builder.too_deep()) {
    offset = ok.Offset();
    problem = "The text nests arrays and objects deeper than " + std::to_string(JSON_MAX_DEPTH) +
              " levels, the most that is accepted.";
  } else if (!ok) {
    offset = ok.Offset();
    problem = rapidjson::GetParseError_En(ok.Code());
  } else if (ms.Tell() < body.size()) {
    // The reader stops at a NUL byte as if the text ended there.
    offset = ms.Tell();
    problem = "Unexpected NUL character.";
  }
  if (!problem.empty()) {
    text_refused_ = !failed_ && (bad_byte == offset || builder.too_deep());
    std::size_t line = 0;
    std::size_t col = 0;
    line_and_column(text, offset + skipped, line, col);
    raise_error(problem + " (offset " + std::to_string(offset + skipped) + ", line " +
                std::to_string(line) + ", column " + std::to_string(col) + ")");
    return nullptr;
  }
  return std::move(builder.root);
}

JSON_OWNED JSON_CORE::load_file(const std::string& path) {
  if (failed_) return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    raise_error("Unable to open file: " + path);
    return nullptr;
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) {
    raise_error("Unable to read file: " + path);
    return nullptr;
  }
  return parse(buf.str());
}

std::string JSON_CORE::print_to_string(JPTR node) {
  if (failed_) return {};
  if (node == nullptr) {
    raise_error("cannot write a null node");
    return {};
  }
  rapidjson::StringBuffer sb;
  if (settings_.compact) {
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    write_tree(w, *node);
  } else {
    rapidjson::PrettyWriter<rapidjson::StringBuffer> w(sb);
    w.SetIndent(' ', 2);
    write_tree(w, *node);
  }
  return std::string(sb.GetString(), sb.GetSize());
}

void JSON_CORE::print_to_file(JPTR node, const std::string& path) {
  if (failed_) return;
  const std::string text = print_to_string(node);
  if (failed_) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    raise_error("Unable to open file for writing: " + path);
    return;
  }
  out << text << '\n';
  if (!out) raise_error("Unable to write file: " + path);
}

std::string JSON_CORE::real_to_text(wp value) {
  if (!std::isfinite(value)) return "null";
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  w.Double(value);
  return std::string(sb.GetString(), sb.GetSize());
}

}  // namespace miv
