#include "value/encodings.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>

#include "syntax/text.hpp"

namespace kolm {
namespace {

struct Known {
  std::string_view name;     // as normalized
  const char* icu;           // ICU's converter name
};

// The encodings data files meet in practice; the aliases map onto these.
constexpr Known kKnown[] = {
    {"UTF-8", "UTF-8"},           {"UTF-16", "UTF-16BE"},   {"UTF-16BE", "UTF-16BE"},
    {"UTF-16LE", "UTF-16LE"},     {"UTF-32", "UTF-32BE"},   {"UTF-32BE", "UTF-32BE"},
    {"UTF-32LE", "UTF-32LE"},     {"ISO-8859-1", "ISO-8859-1"}, {"US-ASCII", "US-ASCII"},
    {"WINDOWS-1252", "windows-1252"},
};

constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"UTF8", "UTF-8"},     {"UTF16", "UTF-16"},       {"UTF32", "UTF-32"},       {"LATIN1", "ISO-8859-1"},
    {"ISO8859-1", "ISO-8859-1"}, {"ISO_8859_1", "ISO-8859-1"}, {"ASCII", "US-ASCII"}, {"CP1252", "WINDOWS-1252"},
};

const Known* find_known(std::string_view normalized) {
  for (const Known& k : kKnown)
    if (k.name == normalized) return &k;
  return nullptr;
}

struct CloseConverter {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, CloseConverter>;

Result<Converter> open(std::string_view encoding) {
  std::string name = KOLM_TRY(normalize_encoding(encoding));
  UErrorCode status = U_ZERO_ERROR;
  Converter c(ucnv_open(find_known(name)->icu, &status));
  if (U_FAILURE(status)) return unsupported("binary encoding " + std::string(encoding));
  return c;
}

}  // namespace

Result<std::string> normalize_encoding(std::string_view name) {
  std::string upper;
  for (char c : trim(name)) upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  for (auto [alias, target] : kAliases)
    if (upper == alias) upper = target;
  if (find_known(upper) == nullptr) return unsupported("binary encoding " + std::string(name));
  return upper;
}

Result<std::string> decode_text(std::string_view bytes, std::string_view encoding) {
  std::string name = KOLM_TRY(normalize_encoding(encoding));
  if (name == "UTF-8") return decode_utf8_lossy(bytes);
  UErrorCode status = U_ZERO_ERROR;
  std::string out(bytes.size() * 4 + 4, '\0');
  for (;;) {
    status = U_ZERO_ERROR;
    int32_t n = ucnv_convert("UTF-8", find_known(name)->icu, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                             static_cast<int32_t>(bytes.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(n) + 1);
      continue;
    }
    if (U_FAILURE(status)) return runtime_error("cannot decode the bytes as " + name);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
}

Result<std::vector<std::uint8_t>> encode_text(std::string_view text, std::string_view encoding) {
  std::string name = KOLM_TRY(normalize_encoding(encoding));
  if (name == "UTF-8") return std::vector<std::uint8_t>(text.begin(), text.end());
  Converter to = KOLM_TRY(open(name));
  UErrorCode status = U_ZERO_ERROR;
  // A character the target lacks stops the conversion rather than turning
  // into a substitute byte.
  ucnv_setFromUCallBack(to.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  std::vector<std::uint8_t> out(text.size() * 4 + 8);
  for (;;) {
    status = U_ZERO_ERROR;
    int32_t n = ucnv_fromAlgorithmic(to.get(), UCNV_UTF8, reinterpret_cast<char*>(out.data()),
                                     static_cast<int32_t>(out.size()), text.data(), static_cast<int32_t>(text.size()),
                                     &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(n) + 1);
      continue;
    }
    if (U_FAILURE(status)) return runtime_error("the text has characters that " + name + " cannot hold");
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
}

}  // namespace kolm
