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
  bool StartObject() {
    open_.push_back(place(A::make(json_object, {})));
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    open_.pop_back();
    return true;
  }
  bool StartArray() {
    open_.push_back(place(A::make(json_array, {})));
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    open_.pop_back();
    return true;
  }

 private:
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
};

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
    case json_string:
      w.String(A::sval(n).data(), static_cast<rapidjson::SizeType>(A::sval(n).size()));
      break;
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
      if (A::kind(*n) == json_object)
        w.Key(A::name(c).data(), static_cast<rapidjson::SizeType>(A::name(c).size()));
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
  if (!ok) {
    offset = ok.Offset();
    problem = rapidjson::GetParseError_En(ok.Code());
  } else if (ms.Tell() < body.size()) {
    // The reader stops at a NUL byte as if the text ended there.
    offset = ms.Tell();
    problem = "Unexpected NUL character.";
  }
  if (!problem.empty()) {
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
