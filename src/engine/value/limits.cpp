/*
 * Turns size checks into Unsupported errors that give the would-be size and the limit. It applies
 * them to concatenations of two strings, two arrays or two objects, and polls for a stop while a
 * list is built. Sizes arrive as 128-bit counts, so a count times an element cost is compared
 * without wrapping.
 */
#include "value/limits.hpp"

#include "core/interrupt.hpp"

#include <string>

namespace kolm {

namespace {
// Digits are prepended one per division by ten. The do-while gives "0" for zero, and
// std::to_string has no 128-bit overload.
std::string decimal(unsigned __int128 n) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
    n /= 10;
  } while (n > 0);
  return digits;
}
}  // namespace

Status check_value_bytes(std::string_view what, unsigned __int128 bytes) {
  if (bytes <= kMaxValueBytes) return {};
  return unsupported(std::string(what) + " would hold " + decimal(bytes) +
                     " bytes, more than the value size limit of 1 GiB (" + std::to_string(kMaxValueBytes) +
                     " bytes)");
}

Status check_concat_size(const Value& left, const Value& right) {
  if (left.is_string() && right.is_string())
    return check_text_size("concatenated string", left.str().size() + right.str().size());
  if (left.is_array() && right.is_array())
    return check_array_size("concatenated array", left.array_items().size() + right.array_items().size());
  if (left.is_object() && right.is_object())
    return check_object_size("concatenated object", left.object_map().size() + right.object_map().size());
  return {};
}

Status poll_building(Array& items, std::size_t steps) {
  Status status = poll_interrupt_work(steps);
  if (!status.ok()) Value::array(std::move(items));  // let go of at once: buried whole
  return status;
}

}  // namespace kolm
