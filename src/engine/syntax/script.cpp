#include "syntax/script.hpp"

#include "syntax/text.hpp"

namespace kolm {

std::optional<std::pair<std::size_t, std::size_t>> parse_script_boundary_span(std::string_view text) {
  long depth = 0;
  char quote = 0;
  bool escaped = false;
  int comment_depth = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto is_blank_at = [&](std::size_t pos) { return white_space_width(text, pos) > 0; };
  while (i < n) {
    char c = text[i];
    if (comment_depth > 0) {
      if (c == '*' && i + 1 < n && text[i + 1] == '/') {
        --comment_depth;
        i += 2;
      } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
        ++comment_depth;
        i += 2;
      } else {
        ++i;
      }
      continue;
    }
    if (quote != 0) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == quote) {
        quote = 0;
      }
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      if (i + 2 >= n) return std::nullopt;
      comment_depth = 1;
      i += 2;
      continue;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      auto nl = text.find('\n', i + 2);
      if (nl == std::string_view::npos) return std::nullopt;
      i = nl + 1;
      continue;
    }
    if (c == '-' && depth == 0 && text.substr(i, 3) == "---") {
      bool before = i == 0 || white_space_before(text, i);
      bool after = i + 3 >= n || is_blank_at(i + 3);
      if (before && after) return std::make_pair(i, i + 3);
    }
    switch (c) {
      case '"': case '\'': case '`': quote = c; break;
      case '(': case '[': case '{': ++depth; break;
      case ')': case ']': case '}': --depth; break;
      default: break;
    }
    ++i;
  }
  return std::nullopt;
}

std::string strip_dataweave_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char quote = 0;  // '"', '\'', '`', or '/' for a regular expression
  bool escaped = false;
  int comment_depth = 0;
  char last = 0;  // last significant ASCII character outside comments; 0 for none
  bool have_last = false;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    char c = text[i];
    std::size_t width = 1;
    decode_utf8(text, i, width);
    if (comment_depth > 0) {
      if (c == '/' && i + 1 < n && text[i + 1] == '*') {
        ++comment_depth;
        out += "  ";
        i += 2;
      } else if (c == '*' && i + 1 < n && text[i + 1] == '/') {
        --comment_depth;
        out += "  ";
        i += 2;
      } else {
        out.push_back(c == '\n' ? '\n' : ' ');
        i += width;
      }
      continue;
    }
    if (quote != 0) {
      out.append(text.substr(i, width));
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == quote) {
        quote = 0;
        last = c;
        have_last = true;
      }
      i += width;
      continue;
    }
    if (c == '"' || c == '\'' || c == '`') {
      out.push_back(c);
      quote = c;
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      out += "  ";
      comment_depth = 1;
      i += 2;
      continue;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '/' && !(have_last && last == ':')) {
      auto nl = text.find('\n', i);
      std::size_t end = nl == std::string_view::npos ? n : nl;
      for (std::size_t j = i; j < end;) {
        std::size_t w = 1;
        decode_utf8(text, j, w);
        out.push_back(' ');
        j += w;
      }
      i = end;
      continue;
    }
    if (c == '/' && i + 1 < n) {
      bool opens_regex = !have_last || last == '(' || last == ',' || last == ':' || last == '=' ||
                         last == '[' || last == '{';
      out.push_back(c);
      if (opens_regex) {
        quote = '/';
      } else {
        last = c;
        have_last = true;
      }
      ++i;
      continue;
    }
    out.append(text.substr(i, width));
    if (white_space_width(text, i) == 0) {
      last = width == 1 ? c : '\x01';  // non-ASCII: significant but never a trigger
      have_last = true;
    }
    i += width;
  }
  return out;
}

std::optional<std::string> output_directive_from_header(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.size() >= 7 && line.substr(0, 7) == "output ") return std::string(trim(line.substr(7)));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return std::nullopt;
}

std::size_t max_nesting_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  char quote = 0;
  bool escaped = false;
  for (char c : text) {
    if (quote != 0) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == quote) quote = 0;
      continue;
    }
    switch (c) {
      case '"': case '\'': case '`': quote = c; break;
      case '(': case '[': case '{':
        if (++depth > deepest) deepest = depth;
        break;
      case ')': case ']': case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return deepest;
}

ParsedScript split_script(std::string_view text) {
  ParsedScript script;
  if (auto span = parse_script_boundary_span(text)) {
    std::string header = strip_dataweave_comments(text.substr(0, span->first));
    std::string body = strip_dataweave_comments(text.substr(span->second));
    script.output = output_directive_from_header(header);
    script.header = std::string(trim(header));
    script.body = std::string(trim(body));
  } else {
    std::string body = strip_dataweave_comments(text);
    script.output = output_directive_from_header(body);
    script.body = std::string(trim(body));
  }
  return script;
}

}  // namespace kolm
