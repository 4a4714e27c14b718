/*
 * Checks, splits, encodes and decodes URI text. parse_uri cuts a reference in order: the fragment
 * after the first '#', then the query after the first '?', then a scheme before a colon that comes
 * before any '/', then an authority after "//" up to the next '/'. What remains is the path. Each
 * piece is checked against the character classes with all_of_grammar, and the authority is further
 * split into user, host and port. Any failed check gives the invalid form. encode_uri and
 * decode_uri work byte by byte, and decode_uri then checks the decoded bytes as UTF-8 and reports
 * where they break.
 */
#include "value/uri.hpp"

#include <arpa/inet.h>

#include <optional>
#include <string>

#include "syntax/text.hpp"

namespace kolm {
namespace {

bool is_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Only meaningful for a character that passed is_hex.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool is_unreserved(char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

bool is_sub_delim(char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

// Every character is unreserved, a sub-delimiter, one of `extra`, or a
// well-formed percent escape.
bool all_of_grammar(std::string_view text, std::string_view extra) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // A '%' needs two hex digits after it, so "%4" at the end fails; the loop then skips both
      // digits.
      if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) return false;
      i += 2;
    } else if (!is_unreserved(c) && !is_sub_delim(c) && extra.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool valid_scheme(std::string_view s) {
  // A letter followed by letters, digits, '+', '-' or '.'; the empty scheme fails.
  if (s.empty() || !is_ascii_alpha(s[0])) return false;
  for (char c : s)
    if (!is_ascii_alnum(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

bool valid_ipv4(std::string_view host) {
  int parts = 0;
  std::size_t i = 0;
  while (i <= host.size()) {
    std::size_t dot = host.find('.', i);
    std::string_view octet = host.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
    if (octet.empty() || octet.size() > 3 || (octet.size() > 1 && octet[0] == '0')) return false;
    int n = 0;
    for (char c : octet) {
      if (!is_ascii_digit(c)) return false;
      n = n * 10 + (c - '0');
    }
    if (n > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    i = dot + 1;
  }
  return parts == 4;
}

bool valid_host(std::string_view host) {
  // A bracketed host is an IP literal: either IPvFuture or IPv6 text; anything else is checked as
  // a reg-name.
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return false;
    std::string inside(host.substr(1, host.size() - 2));
    if (!inside.empty() && (inside[0] == 'v' || inside[0] == 'V')) {
      // IPvFuture: "v" HEXDIG+ "." ( unreserved / sub-delims / ":" )+
      std::size_t dot = inside.find('.');
      // dot < 2 demands at least one hex digit after the 'v', and the last test demands something
      // after the dot: "v1.x" passes, "v.x" fails.
      if (dot == std::string::npos || dot < 2 || dot + 1 >= inside.size()) return false;
      for (std::size_t i = 1; i < dot; ++i)
        if (!is_hex(inside[i])) return false;
      for (std::size_t i = dot + 1; i < inside.size(); ++i)
        if (!is_unreserved(inside[i]) && !is_sub_delim(inside[i]) && inside[i] != ':') return false;
      return true;
    }
    in6_addr address;
    // inet_pton returns 1 only for text it parses as an IPv6 address.
    return inet_pton(AF_INET6, inside.c_str(), &address) == 1;
  }
  // A reg-name; an IPv4 address is one too, so dotted digits need no check
  // of their own to be valid.
  return all_of_grammar(host, "");
}

void set_text(ObjectMap& out, const char* key, std::string_view text) {
  out.set(key, Value::string(std::string(text)));
}

Value invalid(std::string_view raw) {
  ObjectMap out;
  out.set("isValid", Value::boolean(false));
  set_text(out, "raw", raw);
  return Value::object(std::move(out));
}

}  // namespace

// Each byte is escaped on its own, so a multi-byte character gives one escape per byte: "é"
// becomes "%C3%A9".
std::string encode_uri(std::string_view text, bool component) {
  static constexpr std::string_view kMarks = "-_.!~*'()";
  static constexpr std::string_view kReserved = ";,/?:@&=+$#";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Unsigned, so that shifting a high byte yields an index from 0 to 15.
    auto c = static_cast<unsigned char>(ch);
    if (is_ascii_alnum(ch) || kMarks.find(ch) != std::string_view::npos ||
        (!component && kReserved.find(ch) != std::string_view::npos)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

Result<std::string> decode_uri(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' within the last two characters is copied as it is ("a%4" stays), while a full-length
    // escape with non-hex digits is an error.
    if (text[i] == '%' && i + 2 < text.size()) {
      if (!is_hex(text[i + 1]) || !is_hex(text[i + 2]))
        return parse_error("invalid percent escape %" + std::string(text.substr(i + 1, 2)));
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  // The decoded bytes must form UTF-8, because an escape can produce any byte.
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t width = valid_utf8_width(bytes, i);
    if (width > 0) {
      i += width;
      continue;
    }
    // How far a well-formed start gets before the bytes run out or break.
    auto lead = static_cast<unsigned char>(bytes[i]);
    // Sequence length from the lead byte; bytes that cannot lead a sequence count as a one-byte
    // fault.
    std::size_t expected = lead > 0xF4 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
    std::size_t good = 1;
    while (expected > 1 && good < expected && i + good < bytes.size() &&
           (static_cast<unsigned char>(bytes[i + good]) & 0xC0) == 0x80)
      ++good;
    // Continuation bytes running to the end mean the text was cut short (E2 82 at the end);
    // otherwise the fault covers the good prefix (E2 41 gives 1 byte).
    if (expected > 1 && i + good == bytes.size())
      return parse_error("incomplete utf-8 byte sequence from index " + std::to_string(i));
    return parse_error("invalid utf-8 sequence of " + std::to_string(expected > 1 ? good : 1) + " bytes from index " +
                       std::to_string(i));
  }
  return bytes;
}

Value parse_uri(std::string_view raw) {
  std::string_view rest = raw;
  std::optional<std::string_view> fragment, query, scheme, authority;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  // The colon counts as a scheme separator only when it comes before the first '/', or when there
  // is no '/' at all.
  if (auto colon = rest.find(':'); colon != std::string_view::npos && colon < rest.find('/')) {
    scheme = rest.substr(0, colon);
    rest = rest.substr(colon + 1);
    if (!valid_scheme(*scheme)) return invalid(raw);
  }
  if (rest.starts_with("//")) {
    std::size_t slash = rest.find('/', 2);
    authority = rest.substr(2, slash == std::string_view::npos ? std::string_view::npos : slash - 2);
    // The path keeps its leading '/', or is empty when the authority runs to the end.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  std::string_view path = rest;
  // Path segments may also hold ':' and '@'; the query and fragment may also hold '?'.
  if (!all_of_grammar(path, ":@/")) return invalid(raw);
  if (query && !all_of_grammar(*query, ":@/?")) return invalid(raw);
  if (fragment && !all_of_grammar(*fragment, ":@/?")) return invalid(raw);

  std::optional<std::string_view> user, host, port;
  if (authority) {
    std::string_view a = *authority;
    if (auto at = a.rfind('@'); at != std::string_view::npos) {
      user = a.substr(0, at);
      a = a.substr(at + 1);
      if (!all_of_grammar(*user, ":")) return invalid(raw);
    }
    // For a bracketed host the port colon is searched after ']', so "[::1]:80" gives host "[::1]"
    // and port "80".
    std::size_t port_colon = a.starts_with('[') ? a.find(':', a.find(']')) : a.rfind(':');
    host = a.substr(0, port_colon);
    if (port_colon != std::string_view::npos) {
      port = a.substr(port_colon + 1);
      for (char c : *port)
        if (!is_ascii_digit(c)) return invalid(raw);
      // An empty port is accepted and simply not reported; nine digits at most keeps std::stoul in
      // range.
      if (port->size() > 9) return invalid(raw);
    }
    if (!valid_host(*host)) return invalid(raw);
  } else if (!scheme && path.substr(0, path.find('/')).find(':') != std::string_view::npos) {
    return invalid(raw);  // a relative reference's first segment holds no colon
  }

  ObjectMap out;
  out.set("isValid", Value::boolean(true));
  set_text(out, "raw", raw);
  if (scheme) set_text(out, "scheme", *scheme);
  out.set("isAbsolute", Value::boolean(scheme.has_value()));
  out.set("isOpaque", Value::boolean(scheme.has_value() && !authority && !path.starts_with('/')));
  if (user) set_text(out, "user", *user);
  if (host) set_text(out, "host", *host);
  // Read back through a number, so "08" is reported as 8.
  if (port && !port->empty()) out.set("port", Value::number(std::to_string(std::stoul(std::string(*port)))));
  if (authority) set_text(out, "authority", *authority);
  set_text(out, "path", path);
  if (fragment) set_text(out, "fragment", *fragment);
  if (query) set_text(out, "query", *query);
  return Value::object(std::move(out));
}

}  // namespace kolm
