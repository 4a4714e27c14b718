/*
 * Decides before a run whether the engine can serve a request. The payload format must be in a
 * fixed list, and reader options are limited by format family. The script's output directive must
 * name a known MIME word, with option words its writer accepts. JSON options are parsed as key and
 * value pairs in three spellings, while other writers' options are checked by prefix only.
 * output_directive_supported keeps the last answer per thread, so a script run again is not parsed
 * again.
 */
#include "screening.hpp"

#include <charconv>
#include <string>
#include <vector>

#include "engine.hpp"
#include "syntax/text.hpp"
#include "value/text.hpp"

namespace kolm::py {
namespace {

constexpr std::string_view kPayloadFormats[] = {
    "md",       "csv",          "xml",           "yml",           "json",           "yaml",
    "text/csv", "text/xml",     "markdown",      "text/yaml",     "text/x-yaml",    "text/markdown",
    "application/csv", "application/xml", "text/x-markdown", "application/json", "application/yaml",
    "application/x-yaml"};
constexpr std::string_view kMarkdownNames[] = {"md", "markdown", "text/markdown", "text/x-markdown"};
constexpr std::string_view kCsvNames[] = {"csv", "text/csv", "application/csv"};
constexpr std::string_view kYamlNames[] = {"yaml", "yml", "text/yaml", "text/x-yaml", "application/yaml",
                                           "application/x-yaml"};


bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Word 0 is the MIME word, so checking starts at 1; only the prefix is tested, so any value after
// the '=' passes, e.g. "header=anything".
bool all_words_start_with(const std::vector<std::string_view>& words, std::initializer_list<std::string_view> prefixes) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    bool ok = false;
    for (auto p : prefixes) ok = ok || starts_with(words[i], p);
    if (!ok) return false;
  }
  return true;
}

bool is_bool_word(std::string_view v) { return v == "true" || v == "True" || v == "false" || v == "False"; }

// Every surrounding double quote is stripped first, so indent="4" reads as 4.
bool is_supported_json_output_option(std::string_view key, std::string_view value) {
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  // indent takes false or a whole non-negative decimal with an optional '+': "+2" passes, while
  // "-2" and "2.5" fail, and digits past unsigned long long fail through from_chars' range error.
  if (key == "indent") {
    if (value == "false") return true;
    std::string_view digits = value;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    unsigned long long n = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    return !digits.empty() && digits.front() != '-' && ec == std::errc() && ptr == digits.data() + digits.size();
  }
  // These keys take only the four spellings of is_bool_word; any other key refuses the directive.
  if (key == "sort_keys" || key == "ensure_ascii" || key == "duplicateKeyAsArray") return is_bool_word(value);
  return false;
}

bool json_options_supported(const std::vector<std::string_view>& all) {
  // The MIME word is dropped, so the options start at index 0.
  std::vector<std::string_view> words(all.begin() + 1, all.end());
  std::size_t i = 0;
  // A leading "with binary" or "with json" pair is skipped.
  if (words.size() >= 2 && words[0] == "with" && (words[1] == "binary" || words[1] == "json")) i = 2;
  while (i < words.size()) {
    std::string_view word = words[i];
    auto eq = word.find('=');
    std::string_view key, value;
    if (eq != std::string_view::npos) {
      key = word.substr(0, eq);
      // In "indent= 2" the value is the next word; a trailing "indent=" with nothing after refuses
      // the directive.
      if (eq + 1 == word.size()) {
        if (i + 1 >= words.size()) return false;
        value = words[i + 1];
        i += 2;
      } else {
        value = word.substr(eq + 1);
        i += 1;
      }
    } else if (i + 2 < words.size() && words[i + 1] == "=") {
      key = word;
      value = words[i + 2];
      i += 3;
    } else {
      return false;
    }
    if (!is_supported_json_output_option(key, value)) return false;
  }
  return true;
}

}  // namespace

bool is_supported_payload_format(std::string_view format) { return one_of(format, kPayloadFormats); }

bool payload_options_supported(const Value& options, std::optional<std::string_view> format) {
  if (!options.is_object()) return false;
  const ObjectMap& map = options.object_map();
  // With no format, only an empty options object passes.
  if (!format) return map.empty();
  for (const auto& [key, value] : map) {
    if (one_of(*format, kMarkdownNames)) {
      if (key != "header") return false;
    } else if (one_of(*format, kCsvNames)) {
      if (key != "quote" && key != "header" && key != "separator") return false;
    } else {
      return false;
    }
  }
  return true;
}

namespace {

bool directive_supported(std::string_view script) {
  // The directive as the engine will read it: comments removed first, so a
  // directive inside a block comment is no directive.
  std::optional<std::string> directive = script_output_directive(script);
  // No output directive, or an empty one, leaves the default output, which is accepted.
  if (!directive) return true;
  auto words = white_space_words(*directive);
  if (words.empty()) return true;
  std::string_view mime = words[0];
  // The +json suffix admits types such as application/vnd.api+json.
  if (mime == "json" || mime == "application/json" || (mime.size() >= 5 && mime.substr(mime.size() - 5) == "+json"))
    return json_options_supported(words);
  if (one_of(mime, kYamlNames)) return all_words_start_with(words, {"skipNullOn=", "writeDeclaration="});
  if (one_of(mime, kMarkdownNames)) return all_words_start_with(words, {"header=", "columns="});
  // Only the full names application/csv and application/xml are matched here; a bare csv reaches
  // the final test and is refused.
  if (mime == "application/csv") return all_words_start_with(words, {"separator=", "quote=", "header=", "columns="});
  if (mime == "application/xml") return all_words_start_with(words, {"root=", "inlineCloseOn="});
  return mime == "plain" || mime == "text/plain" || mime == "application/python";
}

}  // namespace

bool output_directive_supported(std::string_view script) {
  // A script is usually run again and again: its answer is kept.
  thread_local std::string last_script;
  thread_local bool last_answer = false;
  // An empty script is never answered from the cache, since an empty last_script also means
  // nothing is stored.
  if (!last_script.empty() && script == last_script) return last_answer;
  bool answer = directive_supported(script);
  // Scripts over 4096 bytes are answered but not stored, and the previous entry stays, which
  // bounds the kept copy.
  if (script.size() <= 4096) {
    last_script.assign(script);
    last_answer = answer;
  }
  return answer;
}

}  // namespace kolm::py
