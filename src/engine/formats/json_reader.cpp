/*
 * Parses one JSON document by recursive descent over a string_view, with pos_ as the single cursor
 * every method advances. document reads one value and then allows only whitespace; value
 * dispatches on the first character to object, array, string, one of the three words, or number.
 * Each container passes depth + 1 to enter, which stops nesting beyond kMaxJsonDepth or when the
 * stack is exhausted. Errors report the line and column of pos_ at the moment of failure, which is
 * why some paths step pos_ back before failing. Numbers are checked against the JSON grammar but
 * kept as their source text.
 */
#include "formats/json_reader.hpp"

#include <string>

#include "core/interrupt.hpp"
#include "core/stack_guard.hpp"
#include "syntax/text.hpp"
#include "value/limits.hpp"

namespace kolm {
namespace {

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  Result<Value> document() {
    skip_blank();
    Value v = KOLM_TRY(value(0));
    skip_blank();
    if (pos_ < text_.size()) return fail("trailing characters");
    return v;
  }

 private:
  DwError fail(std::string_view what) const {
    auto [line, column] = line_and_column(text_, pos_);
    return invalid_json(std::string(what) + " at line " + std::to_string(line) + " column " +
                        std::to_string(column));
  }

  // Only the four JSON whitespace characters are skipped; any other byte, including other Unicode
  // spaces, stops the scan.
  void skip_blank() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool eof() const { return pos_ >= text_.size(); }

  // depth is the nesting of the enclosing container. Anything that does not start with { [ " t f n
  // falls to number(), which reports "expected value" when no number starts there either.
  Result<Value> value(int depth) {
    if (eof()) return fail("EOF while parsing a value");
    switch (text_[pos_]) {
      case '{': return object(depth + 1);
      case '[': return array(depth + 1);
      case '"': {
        std::string s = KOLM_TRY(string());
        return Value::string(std::move(s));
      }
      case 't': return word("true", Value::boolean(true));
      case 'f': return word("false", Value::boolean(false));
      case 'n': return word("null", Value::null());
      default: return number();
    }
  }

  // Only the word's own characters are compared: "tru" at the end fails here, but "truex" is
  // accepted as true and the 'x' fails later as trailing characters or as a bad separator.
  Result<Value> word(std::string_view w, Value v) {
    if (text_.substr(pos_, w.size()) != w) return fail("expected value");
    pos_ += w.size();
    return v;
  }

  // Checked on entry to every array and object, before the opening bracket is consumed.
  Status enter(int depth) {
    if (depth > kMaxJsonDepth || stack_exhausted()) return fail("recursion limit exceeded");
    return {};
  }

  // "[]" is handled before the loop, so after any comma a value is required: in "[1,]" the ']'
  // reaches number() and fails with "expected value".
  Result<Value> array(int depth) {
    KOLM_CHECK(enter(depth));
    ++pos_;
    Array items;
    skip_blank();
    if (!eof() && text_[pos_] == ']') {
      ++pos_;
      return Value::array(std::move(items));
    }
    for (;;) {
      // Called once per element with the items gathered so far.
      KOLM_CHECK(poll_building(items));
      skip_blank();
      items.push_back(KOLM_TRY(value(depth)));
      skip_blank();
      if (eof()) return fail("EOF while parsing a list");
      char c = text_[pos_++];
      if (c == ']') break;
      // Stepping back makes the reported column point at the unexpected character rather than just
      // past it.
      if (c != ',') {
        --pos_;
        return fail("expected `,` or `]`");
      }
    }
    return Value::array(std::move(items));
  }

  // Keys must be strings. map.set stores each pair as it is read, so with a repeated key the later
  // value is the one kept.
  Result<Value> object(int depth) {
    KOLM_CHECK(enter(depth));
    ++pos_;
    ObjectMap map;
    skip_blank();
    if (!eof() && text_[pos_] == '}') {
      ++pos_;
      return Value::object(std::move(map));
    }
    for (;;) {
      KOLM_CHECK(poll_interrupt());
      skip_blank();
      if (eof()) return fail("EOF while parsing an object");
      if (text_[pos_] != '"') return fail("key must be a string");
      std::string key = KOLM_TRY(string());
      skip_blank();
      if (eof()) return fail("EOF while parsing an object");
      if (text_[pos_] != ':') return fail("expected `:`");
      ++pos_;
      skip_blank();
      Value v = KOLM_TRY(value(depth));
      map.set(std::move(key), std::move(v));
      skip_blank();
      if (eof()) return fail("EOF while parsing an object");
      char c = text_[pos_++];
      if (c == '}') break;
      if (c != ',') {
        --pos_;
        return fail("expected `,` or `}`");
      }
    }
    return Value::object(std::move(map));
  }

  // -1 marks a character that is not a hexadecimal digit.
  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four digits are read high first: "00e9" gives 0xE9, 233. pos_ moves only when all four are
  // valid.
  Result<unsigned> hex4() {
    if (pos_ + 4 > text_.size()) return fail("EOF while parsing a string");
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      int d = hex_digit(text_[pos_ + i]);
      if (d < 0) return fail("invalid escape");
      v = v * 16 + static_cast<unsigned>(d);
    }
    pos_ += 4;
    return v;
  }


  // run marks the start of the current stretch of plain characters, which is copied in one append
  // when an escape or the closing quote is reached. Bytes of 0x80 and above are copied as they
  // are, while raw control characters are rejected.
  Result<std::string> string() {
    ++pos_;
    std::string out;
    std::size_t run = pos_;
    for (;;) {
      if (eof()) return fail("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        out.append(text_.data() + run, pos_ - run);
        ++pos_;
        return out;
      }
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        ++pos_;
        continue;
      }
      out.append(text_.data() + run, pos_ - run);
      ++pos_;
      if (eof()) return fail("EOF while parsing a string");
      char e = text_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          unsigned cp = KOLM_TRY(hex4());
          // A low surrogate may not come first.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") return fail("unexpected end of hex escape");
            pos_ += 2;
            unsigned low = KOLM_TRY(hex4());
            if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        // Stepping back points the error at the letter after the backslash.
        default: --pos_; return fail("invalid escape");
      }
      run = pos_;
    }
  }

  // The grammar is an optional '-', then either a single 0 or a run of digits, then an optional
  // fraction and exponent; each of those needs at least one digit. "01" reads as 0 with the '1'
  // left over, and a leading '+' fails as "expected value". The text is stored unchanged, so
  // "1.50" stays "1.50".
  Result<Value> number() {
    std::size_t start = pos_;
    auto digit = [&] { return !eof() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
    if (!eof() && text_[pos_] == '-') ++pos_;
    if (!digit()) return fail("expected value");
    if (text_[pos_] == '0') {
      ++pos_;
    } else {
      while (digit()) ++pos_;
    }
    if (!eof() && text_[pos_] == '.') {
      ++pos_;
      if (!digit()) return fail("invalid number");
      while (digit()) ++pos_;
    }
    if (!eof() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (!eof() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!digit()) return fail("invalid number");
      while (digit()) ++pos_;
    }
    return Value::number(std::string(text_.substr(start, pos_ - start)));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

// A fresh reader per call, so no cursor state carries over between documents.
Result<Value> read_json(std::string_view text) { return JsonReader(text).document(); }

}  // namespace kolm
