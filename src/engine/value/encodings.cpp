#include "value/encodings.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>
#include <vector>

#include "core/interrupt.hpp"
#include "syntax/text.hpp"
#include "value/limits.hpp"

namespace kolm {
namespace {

struct Known {
  std::string_view name;  // as normalized
  const char* decoder;    // ICU's converter for reading bytes
  const char* encoder;    // and for writing them
};

// The encodings data files meet in practice; the aliases map onto these.
// Plain UTF-16 and UTF-32 read a byte-order mark when there is one (else
// big-endian, as the standard says) and are written big-endian without one.
constexpr Known kKnown[] = {
    {"UTF-8", "UTF-8", "UTF-8"},
    {"UTF-16", "UTF-16", "UTF-16BE"},
    {"UTF-16BE", "UTF-16BE", "UTF-16BE"},
    {"UTF-16LE", "UTF-16LE", "UTF-16LE"},
    {"UTF-32", "UTF-32", "UTF-32BE"},
    {"UTF-32BE", "UTF-32BE", "UTF-32BE"},
    {"UTF-32LE", "UTF-32LE", "UTF-32LE"},
    {"ISO-8859-1", "ISO-8859-1", "ISO-8859-1"},
    {"US-ASCII", "US-ASCII", "US-ASCII"},
    {"WINDOWS-1252", "windows-1252", "windows-1252"},
};

constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"UTF8", "UTF-8"},           {"UTF16", "UTF-16"},         {"UTF32", "UTF-32"},     {"UTF-16-BE", "UTF-16BE"},
    {"UTF-16-LE", "UTF-16LE"},   {"LATIN1", "ISO-8859-1"},    {"ISO8859-1", "ISO-8859-1"},
    {"ISO_8859_1", "ISO-8859-1"}, {"ASCII", "US-ASCII"},      {"CP1252", "WINDOWS-1252"},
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

Result<Converter> open(const char* icu_name) {
  UErrorCode status = U_ZERO_ERROR;
  Converter c(ucnv_open(icu_name, &status));
  if (U_FAILURE(status)) return unsupported("binary encoding " + std::string(icu_name));
  return c;
}

// convert(from, to, input, what, failure): the input run through both
// converters in fixed-size pieces, so no size is limited by ICU's 32-bit
// lengths and the output is checked against the value budget as it grows.
Result<std::string> convert(UConverter* from, UConverter* to, std::string_view input, std::string_view what,
                            std::string failure) {
  constexpr std::size_t kPiece = 1 << 16;
  std::string out;
  out.reserve(input.size());
  std::vector<char> piece(kPiece);
  std::vector<UChar> pivot(1 << 12);
  UChar* pivot_source = pivot.data();
  UChar* pivot_target = pivot.data();
  const char* source = input.data();
  const char* source_end = source + input.size();
  bool reset = true;
  for (;;) {
    KOLM_CHECK(poll_interrupt());
    char* target = piece.data();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_convertEx(to, from, &target, piece.data() + piece.size(), &source, source_end, pivot.data(), &pivot_source,
                   &pivot_target, pivot.data() + pivot.size(), reset, true, &status);
    reset = false;
    out.append(piece.data(), static_cast<std::size_t>(target - piece.data()));
    KOLM_CHECK(check_text_size(what, out.size()));
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(status)) return runtime_error(std::move(failure));
    return out;
  }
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
  Converter from = KOLM_TRY(open(find_known(name)->decoder));
  Converter to = KOLM_TRY(open("UTF-8"));
  return convert(from.get(), to.get(), bytes, "decoded text", "cannot decode the bytes as " + name);
}

Result<std::string> encode_text(std::string_view text, std::string_view encoding) {
  std::string name = KOLM_TRY(normalize_encoding(encoding));
  if (name == "UTF-8") return std::string(text);
  Converter from = KOLM_TRY(open("UTF-8"));
  Converter to = KOLM_TRY(open(find_known(name)->encoder));
  // A character the target lacks stops the conversion rather than turning
  // into a substitute byte.
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(to.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  return convert(from.get(), to.get(), text, "encoded text", "the text has characters that " + name + " cannot hold");
}

}  // namespace kolm
