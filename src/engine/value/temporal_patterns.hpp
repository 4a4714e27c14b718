#pragma once
// Date and time patterns in the letters of java.time's DateTimeFormatter:
// every letter (G u y D M L d g Q q Y w W E e c F a B h K k H m s S A n N V v
// z O X x Z), 'quoted' text, [optional] sections and p padding. Names (months,
// days, eras, quarters, AM/PM, day periods, zone names) and week rules come
// from ICU's data for the locale ("en" when none is given).
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "value/temporal_parts.hpp"

namespace kolm {

// format_with_pattern(parts of |2020-10-13|, "dd/MM/uuuu", nothing) -> "13/10/2020".
// A pattern that is not valid, or a letter that needs a part the value does
// not have ("HH" of a date), is an error.
Result<std::string> format_with_pattern(const calendar::Parts& parts, std::string_view pattern,
                                        const std::optional<std::string>& locale);

// parse_with_pattern("13/10/2020", "dd/MM/uuuu", nothing): the date, time or
// date-time that the whole text gives; a coercion error for text the pattern
// does not read or that names no real day, time or zone.
Result<calendar::Parts> parse_with_pattern(std::string_view text, std::string_view pattern,
                                           const std::optional<std::string>& locale);

}  // namespace kolm
