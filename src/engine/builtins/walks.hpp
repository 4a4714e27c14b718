#pragma once
// each_item, each_unread_entry: a list's items or an object's entries handed
// out one at a time, walked where they lie when they are outside data not
// read yet (see Value::walk_unread_items and walk_unread_entries).
#include <cstddef>
#include <string_view>
#include <utility>

#include "value/value.hpp"

namespace kolm {

namespace detail {

template <class F, class R>
class ItemWalk final : public ItemVisitor {
 public:
  ItemWalk(F& f, R& reserve) : f_(f), reserve_(reserve) {}
  void expect(std::size_t n) override { reserve_(n); }
  bool item(const Value& value) override { return going_ = f_(value, index_++); }
  bool going() const { return going_; }

 private:
  F& f_;
  R& reserve_;
  std::size_t index_ = 0;
  bool going_ = true;
};

template <class F, class R>
class EntryWalk final : public EntryVisitor {
 public:
  EntryWalk(F& f, R& reserve) : f_(f), reserve_(reserve) {}
  void expect(std::size_t n) override { reserve_(n); }
  bool entry(std::string_view key, const Value& value) override { return f_(key, value, index_++); }

 private:
  F& f_;
  R& reserve_;
  std::size_t index_ = 0;
};

}  // namespace detail

// each_item(xs, reserve, f): f(item, index) for each item of the array xs
// while it returns true (it copies the items it keeps: a walked item may be
// made over for the next one); reserve(n) hears first how many are coming.
// False when f stopped the walk.
template <class R, class F>
bool each_item(const Value& xs, R&& reserve, F&& f) {
  detail::ItemWalk<F, R> walk(f, reserve);
  if (xs.walk_unread_items(walk)) return walk.going();
  const Array& items = xs.array_items();
  reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!f(items[i], i)) return false;
  return true;
}

// each_unread_entry(object, reserve, f): for an object of outside data not
// read yet, f(key, value, index) for each entry, where it lies, while it
// returns true (the key's text lasts for its call); reserve(n) hears first
// how many are coming. False, nothing handed to f, for any other object.
template <class R, class F>
bool each_unread_entry(const Value& object, R&& reserve, F&& f) {
  detail::EntryWalk<F, R> walk(f, reserve);
  return object.walk_unread_entries(walk);
}

}  // namespace kolm
