#pragma once
// One budget for what a script can make. Every string, array, object and
// binary that the engine builds from a script's operations is checked
// against kMaxValueBytes before it is built, so runaway growth (a string
// doubled in a loop, an enormous range) fails early with an error naming the
// limit instead of exhausting the machine's memory.
#include <cstddef>
#include <string_view>

#include "core/result.hpp"
#include "value/value.hpp"

namespace kolm {

// kMaxValueBytes: the most content one value may hold: a string's bytes, or
// an array's or object's entries at what each entry costs in memory.
inline constexpr std::size_t kMaxValueBytes = std::size_t{1} << 30;

// What one element costs: a number built into an array also has its node.
inline constexpr std::size_t kArrayElementBytes = sizeof(Value);
inline constexpr std::size_t kNumberElementBytes = sizeof(Value) + 56;
inline constexpr std::size_t kObjectEntryBytes = sizeof(ObjectMap::Entry);

// check_value_bytes("repeat result", n): an error naming the limit when n
// bytes are more than one value may hold.
Status check_value_bytes(std::string_view what, unsigned __int128 bytes);

// check_text_size / check_array_size / check_object_size: the same for a
// string of `bytes` bytes, an array of `count` elements (each costing
// `unit` bytes) and an object of `count` entries.
inline Status check_text_size(std::string_view what, unsigned __int128 bytes) {
  if (bytes <= kMaxValueBytes) return {};
  return check_value_bytes(what, bytes);
}
inline Status check_array_size(std::string_view what, unsigned __int128 count,
                               std::size_t unit = kArrayElementBytes) {
  if (count <= kMaxValueBytes / unit) return {};
  return check_value_bytes(what, count * unit);
}
inline Status check_object_size(std::string_view what, unsigned __int128 count) {
  if (count <= kMaxValueBytes / kObjectEntryBytes) return {};
  return check_value_bytes(what, count * kObjectEntryBytes);
}

// check_concat_size(left, right): the budget for `left ++ right` of two
// strings, two arrays or two objects; anything else passes.
Status check_concat_size(const Value& left, const Value& right);

// poll_building(items, steps): poll_interrupt_work(steps) for a loop that
// builds a long list; when it fails, the partial list goes to be freed
// with the rest of the stopped run, later, so the stop does not wait for
// the frees of a list the loop may have grown for seconds.
Status poll_building(Array& items, std::size_t steps = 1);

}  // namespace kolm
