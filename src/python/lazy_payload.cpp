#include "lazy_payload.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include "core/interrupt.hpp"
#include "core/node_arena.hpp"
#include "core/stack_guard.hpp"
#include "formats/json_reader.hpp"
#include "plain_data.hpp"
#include "pyref.hpp"

namespace kolm::py {
namespace {

thread_local LazyReading* tl_reading = nullptr;
thread_local std::size_t tl_levels_read = 0;

// A Python call failed while reading data the check found plain: only
// memory can run out here, and the engine turns this into its error.
[[noreturn]] void fail_reading() {
  PyErr_Clear();
  throw std::bad_alloc();
}

// The payload's check let no list or dict deeper than json goes through, at
// depth 0 for the payload itself. One found deeper while reading (a cycle, a
// part nested further) is a payload changed since, by a signal handler or by
// another thread while the call gave it its turn: the call starts over,
// converting the payload as it now is, rather than go round a cycle.
bool deeper_than_checked(std::uint32_t depth) {
  if (depth < static_cast<std::uint32_t>(kMaxJsonDepth)) return false;
  LazyReading::found_changed();
  return true;
}

Value item_value(PyObject* o, std::uint32_t depth);
bool same_as_read(const Value& v, PyObject* o);
bool stream_plain(PyObject* o, PlainSink& sink, std::uint32_t depth);
template <class F>
void for_each_item(PyObject* o, F&& f);

// stream_checked(o, depth, sink): o, at that depth, streamed once the
// payload is known plain (a walk of unchecked objects could run round a
// cycle); Unable, and read as values, otherwise.
Streamed stream_checked(PyObject* o, std::uint32_t depth, PlainSink& sink) {
  if (tl_reading != nullptr && !tl_reading->settle(true)) return Streamed::Unable;
  return stream_plain(o, sink, depth) ? Streamed::Done : Streamed::Stopped;
}
PyObject* entry_named(PyObject* dict, std::string_view key);

// ascii_str(o): a str known to hold ASCII only, without a call (the usual
// key and the usual text).
inline bool ascii_str(PyObject* o) {
#if PY_VERSION_HEX < 0x030C0000
  return PyUnicode_IS_READY(o) && PyUnicode_IS_ASCII(o);
#else
  return PyUnicode_IS_ASCII(o);
#endif
}

// int_fits_64(o, helper): an exact int within 64 bits, read from its digits
// (off the interpreter's thread, only so).
inline bool int_fits_64(PyObject* o, bool helper) {
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
  (void)helper;
  static_assert(PyLong_SHIFT == 30, "three 30-bit digits reach past 64 bits");
  const Py_ssize_t size = Py_SIZE(o);
  if (size >= -2 && size <= 2) return true;
  if (size != 3 && size != -3) return false;
  const digit* d = reinterpret_cast<PyLongObject*>(o)->ob_digit;
  // Below 2**63, or -2**63 itself.
  return d[2] < 8 || (size < 0 && d[2] == 8 && d[1] == 0 && d[0] == 0);
#else
  if (helper) return false;
  int overflow = 0;
  long long n = PyLong_AsLongLongAndOverflow(o, &overflow);
  (void)n;
  return overflow == 0;
#endif
}

// arena_new<T>(args...): a T from the payload's arena while one is open,
// else from the heap; the flag says which, for the one who frees it.
template <class T, class... Args>
std::pair<T*, bool> arena_new(Args&&... args) {
  if (void* block = detail::arena_allocate(sizeof(T))) return {new (block) T(std::forward<Args>(args)...), true};
  return {new T(std::forward<Args>(args)...), false};
}

}  // namespace

LazyReading::Held::Held(PyObject* o) : source(o), prev(&tl_reading->ring_), next(tl_reading->ring_.next) {
  Py_INCREF(o);
  prev->next = this;
  next->prev = this;
}

void LazyReading::Held::let_go() {
  if (source == nullptr) return;
  prev->next = next;
  next->prev = prev;
  prev = next = this;
  Py_DECREF(source);
  source = nullptr;
}

namespace {

// The Python objects cannot change while the engine runs, except by a
// signal handler the interrupt check runs: what is no longer plain data
// then reads as null (or, for a key, is left out) rather than anything
// unsafe.
struct LazyDict final : detail::ObjectNode, LazyReading::Held {
  LazyDict(PyObject* o, std::uint32_t d) : ObjectNode({}), Held(o), depth(d) {
    lazy = true;
    origin = o;
  }
  void materialize() override {
    detail::ArenaResume arena;  // the payload's nodes live and die together
    ObjectMap read;
    if (!LazyReading::abandoned()) {
      read.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(source)));
      // Nothing here makes a Python object: the entries are read in place.
      for_each_item(source, [&](PyObject* key, PyObject* item) {
        if (!PyUnicode_CheckExact(key) || !PyUnicode_IS_READY(key)) return true;
        std::string text;
        if (ascii_str(key))
          text.assign(static_cast<const char*>(PyUnicode_DATA(key)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(key)));
        else if (str_utf8(key, text) < 0)
          fail_reading();
        const Value* seen = peeked_value(text);
        // The payload check let only exact str keys without surrogates
        // through: distinct keys, distinct texts.
        read.append_unique(std::move(text), seen ? *seen : item_value(item, depth + 1));
        return true;
      });
    }
    map = std::move(read);
    lazy = false;
    ++tl_levels_read;
  }

  // One key of a small dict is read alone (a record's field), and kept, so
  // the answer stays put and a later full read shares it. A large dict is
  // read in full, where its map's index makes lookups cheap.
  const Value* find_unread(std::string_view key) override {
    if (const Value* seen = peeked_value(key)) return seen;
    if (PyDict_GET_SIZE(source) > kPeekedMost || LazyReading::abandoned()) {
      materialize();
      return map.find(key);
    }
    PyObject* item = entry_named(source, key);
    if (item == nullptr) return nullptr;
    detail::ArenaResume arena;
    Value value = item_value(item, depth + 1);
    auto [peek, in_arena] = arena_new<Peek>(peeked_, key, std::move(value));
    peek->in_arena = in_arena;
    peeked_ = peek;
    return &peek->value;
  }

  // A path of fields through small dicts is followed in the Python objects
  // and only its end is read; a large dict on the way is left to
  // find_unread, which indexes it once instead of scanning it per call.
  bool read_fields(FieldNames names, Value& out) override {
    PyObject* at = field_object(names);
    if (at == nullptr) return false;
    detail::ArenaResume arena;
    out = item_value(at, depth + static_cast<std::uint32_t>(names.size()));
    return true;
  }

  // An ASCII str at the end of the path is compared where it lies; other
  // scalars are never equal to a string; anything else is made and compared.
  std::optional<bool> fields_equal_text(FieldNames names, std::string_view text) override {
    PyObject* at = field_object(names);
    if (at == nullptr) return std::nullopt;
    PyTypeObject* type = Py_TYPE(at);
    if (type == &PyUnicode_Type) {
      if (!ascii_str(at)) return std::nullopt;
      return static_cast<std::size_t>(PyUnicode_GET_LENGTH(at)) == text.size() &&
             std::memcmp(PyUnicode_DATA(at), text.data(), text.size()) == 0;
    }
    if (type == &PyLong_Type || type == &PyFloat_Type || at == Py_None || at == Py_True || at == Py_False) return false;
    return std::nullopt;
  }

  // An ASCII str, the text item_value would give it.
  std::optional<std::string_view> fields_text(FieldNames names) override {
    PyObject* at = field_object(names);
    if (at == nullptr || Py_TYPE(at) != &PyUnicode_Type || !ascii_str(at)) return std::nullopt;
    return std::string_view(static_cast<const char*>(PyUnicode_DATA(at)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(at)));
  }

  // An int within 2**53 or a finite float, as item_value would read it.
  std::optional<double> fields_number(FieldNames names) override {
    PyObject* at = field_object(names);
    if (at == nullptr) return std::nullopt;
    if (Py_TYPE(at) == &PyFloat_Type) {
      const double x = PyFloat_AS_DOUBLE(at);
      if (std::isfinite(x)) return x;
    } else if (double x; Py_TYPE(at) == &PyLong_Type && exact_int(at, x) > 0) {
      return x;
    }
    return std::nullopt;
  }

  // field_object(names): the object at the end of the path, followed
  // through small dicts; nullptr where the steps must be taken one by one.
  PyObject* field_object(FieldNames names) {
    if ((peeked_ != nullptr && peeked_value(names[0]) != nullptr) || LazyReading::abandoned()) return nullptr;
    PyObject* at = source;
    for (std::size_t i = 0; i < names.size() && at != nullptr; ++i) {
      if (Py_TYPE(at) != &PyDict_Type || PyDict_GET_SIZE(at) > kPeekedMost) return nullptr;
      at = entry_named(at, names[i]);
    }
    return at;
  }

  // A dict mapped entry by entry (mapObject) is walked in the Python
  // objects, with no map built for it. The script runs between entries and
  // may run a signal handler there: each entry is held for its visit, and
  // the dict is stepped through with PyDict_Next, which copes with a
  // changed dict. Keys read alone before take the map's way, which shares
  // their values.
  bool walk_entries(EntryVisitor& visit) override {
    if (peeked_ != nullptr || LazyReading::abandoned()) return false;
    detail::ArenaResume arena;
    Py_ssize_t pos = 0;
    PyObject* key;
    PyObject* item;
    std::string utf8;
    visit.expect(static_cast<std::size_t>(PyDict_GET_SIZE(source)));
    while (!LazyReading::abandoned() && PyDict_Next(source, &pos, &key, &item)) {
      if (!PyUnicode_CheckExact(key) || !PyUnicode_IS_READY(key)) continue;
      const PyRef held_key = PyRef::borrow(key);
      std::string_view text;
      if (ascii_str(key)) {
        text = std::string_view(static_cast<const char*>(PyUnicode_DATA(key)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(key)));
      } else {
        utf8.clear();
        if (str_utf8(key, utf8) < 0) fail_reading();
        text = utf8;
      }
      if (!visit.entry(text, item_value(item, depth + 1))) break;
    }
    return true;
  }

  // Keys read alone that no longer hold what was read (a signal handler or
  // another thread changed the dict since) are kept, as a full read keeps
  // them: such a dict is written from the map, not from where it lies.
  Streamed stream(PlainSink& sink) override {
    if (peeked_ != nullptr && !peeks_unchanged()) return Streamed::Unable;
    return stream_checked(source, depth, sink);
  }

  // peeks_unchanged(): every key read alone still holds what was read.
  bool peeks_unchanged() {
    for (const Peek* p = peeked_; p != nullptr; p = p->next) {
      PyObject* item = entry_named(source, p->key);
      if (item == nullptr || !same_as_read(p->value, item)) return false;
    }
    return true;
  }

  // stand_for(o): this node, which nothing has read and only one value
  // holds, made over to stand for the dict o instead (see LazyList's walk).
  bool stand_for(PyObject* o) {
    if (refs != 1 || !lazy || peeked_ != nullptr || source == nullptr || Py_TYPE(o) != &PyDict_Type) return false;
    Py_INCREF(o);
    Py_DECREF(source);
    source = o;
    origin = o;
    return true;
  }

  const Value* peeked_value(std::string_view key) const {
    for (const Peek* p = peeked_; p != nullptr; p = p->next)
      if (p->key == key) return &p->value;
    return nullptr;
  }

  ~LazyDict() override {
    while (Peek* p = peeked_) {
      peeked_ = p->next;
      const bool in_arena = p->in_arena;
      p->~Peek();
      if (in_arena) detail::arena_free(p);
      else ::operator delete(p);
    }
  }

  static constexpr Py_ssize_t kPeekedMost = 16;
  const std::uint32_t depth;  // of the dict in the payload
  // Keys read alone, newest first; each stays where it is for the node's
  // life, so the addresses handed out stay valid.
  struct Peek {
    Peek(Peek* n, std::string_view k, Value&& v) : next(n), key(k), value(std::move(v)) {}
    Peek* next;
    std::string key;
    Value value;
    bool in_arena = false;
  };
  Peek* peeked_ = nullptr;
};

struct LazyList final : detail::ArrayNode, LazyReading::Held {
  LazyList(PyObject* o, std::uint32_t d) : ArrayNode({}), Held(o), depth(d) {
    lazy = true;
    origin = o;
  }
  void materialize() override {
    detail::ArenaResume arena;
    Array read;
    const Py_ssize_t n = PyList_GET_SIZE(source);
    read.reserve(static_cast<std::size_t>(n));
    // The size is read again each time: the list may have been changed.
    // Reading an item takes a reference to it, a miss each in a long list
    // of records: the items ahead are asked for first.
    for (Py_ssize_t i = 0; !LazyReading::abandoned() && i < PyList_GET_SIZE(source); ++i) {
      // A long list stays interruptible; the check's handlers may change
      // the list, read afresh after it. A stop ends the list short: the
      // run it is part of is void.
      if ((i & 1023) == 1023 && !poll_interrupt_work(256).ok()) break;
      if (i + kAhead < PyList_GET_SIZE(source)) __builtin_prefetch(PyList_GET_ITEM(source, i + kAhead), 1);
      read.push_back(item_value(PyList_GET_ITEM(source, i), depth + 1));
    }
    items = std::move(read);
    lazy = false;
    ++tl_levels_read;
  }
  Streamed stream(PlainSink& sink) override { return stream_checked(source, depth, sink); }

  // A list of records mapped or filtered is walked in the Python objects:
  // no value is kept for it, and a record's node the script did not keep
  // stands for the next record, so that most records cost no node. Each
  // item holds its object for its visit, as a read item does; the size is
  // read again each time, as in materialize.
  bool walk_items(ItemVisitor& visit) override {
    if (LazyReading::abandoned()) return false;
    detail::ArenaResume arena;
    ++tl_levels_read;
    visit.expect(static_cast<std::size_t>(PyList_GET_SIZE(source)));
    Value spare;  // the last record's node, when it was a dict's
    for (Py_ssize_t i = 0; !LazyReading::abandoned() && i < PyList_GET_SIZE(source); ++i) {
      if (i + kAhead < PyList_GET_SIZE(source)) __builtin_prefetch(PyList_GET_ITEM(source, i + kAhead));
      PyObject* o = PyList_GET_ITEM(source, i);
      auto* node = spare.is_object() ? static_cast<LazyDict*>(const_cast<detail::Node*>(spare.node())) : nullptr;
      Value item = node != nullptr && node->stand_for(o) ? std::move(spare) : item_value(o, depth + 1);
      if (!visit.item(item)) break;
      // Only a dict's value is an object; o itself may be gone by now, if
      // the visit let a signal handler or another thread change the list.
      spare = item.is_object() ? std::move(item) : Value();
    }
    return true;
  }

  // The items let go of their objects in turn, as they took them.
  ~LazyList() override {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i + kAhead < items.size()) __builtin_prefetch(items[i + kAhead].origin(), 1);
      items[i] = Value();
    }
  }

  static constexpr Py_ssize_t kAhead = 8;
  const std::uint32_t depth;  // of the list in the payload
};

template <class Lazy>
void finish_node(Lazy& node) {
  try {
    if (node.lazy) node.materialize();
  } catch (...) {
    node.lazy = false;  // out of memory with the call over: nothing is left to read it with
  }
  node.origin = nullptr;
  node.let_go();
}

// make_lazy<T>(o, depth): from the arena like the payload's other nodes.
template <class T>
T* make_lazy(PyObject* o, std::uint32_t depth) {
  auto [node, in_arena] = arena_new<T>(o, depth);
  node->in_arena = in_arena;
  return node;
}

// held(v, o): v, a string or number made from o, holding a reference to o
// so that an unchanged v goes back as o (see release_outside).
Value held(Value v, PyObject* o) {
  Py_INCREF(o);
  return v;
}

Value item_value(PyObject* o, std::uint32_t depth) {
  PyTypeObject* type = Py_TYPE(o);
  if (type == &PyUnicode_Type) {
    if (ascii_str(o))
      return held(Value::outside_string(std::string_view(static_cast<const char*>(PyUnicode_DATA(o)),
                                                         static_cast<std::size_t>(PyUnicode_GET_LENGTH(o))),
                                        o),
                  o);
    // Not checked yet (see read_lazily), an old-style str may not be ready,
    // and an int may be too large for 64 bits: neither passes the check, and
    // each reads as null rather than through a call that could fail.
    if (!PyUnicode_IS_READY(o)) return Value();
    std::string text;
    if (str_utf8(o, text) < 0) fail_reading();
    return held(Value::outside_string(std::move(text), o), o);
  }
  if (type == &PyLong_Type) {
    double x;
    const int exact = exact_int(o, x);
    if (exact > 0) return held(Value::outside_number(x, NumberSpelling::Arithmetic, o), o);
    if (exact == 0 && !int_fits_64(o, false)) return Value();
    Value number;
    if (exact < 0 || !int_number(o, number)) fail_reading();
    return number;
  }
  if (type == &PyFloat_Type) {
    double x = PyFloat_AS_DOUBLE(o);
    if (!std::isfinite(x)) return Value();
    return held(Value::outside_number(x, NumberSpelling::FloatRepr, o), o);
  }
  if (o == Py_True || o == Py_False) return Value::boolean(o == Py_True);
  if (type == &PyDict_Type || type == &PyList_Type) {
    if (deeper_than_checked(depth)) return Value();
    if (type == &PyDict_Type) return Value::from_object_node(make_lazy<LazyDict>(o, depth));
    return Value::from_array_node(make_lazy<LazyList>(o, depth));
  }
  return Value();
}

// stream_plain(o, sink, depth): o's data, o at that depth of the payload,
// handed to sink as the values made from it would give it, without making
// them. Each key and item is held while the sink has it: should the sink
// give a signal handler or another thread its turn, they may change the
// objects, and the walk goes on safely through what is there (and stops at
// a cycle, see deeper_than_checked).
bool stream_text(PyObject* s, PlainSink& sink) {
  if (PyUnicode_IS_ASCII(s))
    return sink.string(std::string_view(static_cast<const char*>(PyUnicode_DATA(s)),
                                        static_cast<std::size_t>(PyUnicode_GET_LENGTH(s))));
  std::string text;
  if (str_utf8(s, text) < 0) fail_reading();
  return sink.string(text);
}

bool stream_plain(PyObject* o, PlainSink& sink, std::uint32_t depth) {
  PyTypeObject* type = Py_TYPE(o);
  if (type == &PyUnicode_Type) return stream_text(o, sink);
  if (type == &PyLong_Type || type == &PyFloat_Type) {
    std::string text;
    if (type == &PyFloat_Type && !std::isfinite(PyFloat_AS_DOUBLE(o))) return sink.null();
    if (!(type == &PyLong_Type ? int_text(o, text) : float_text(PyFloat_AS_DOUBLE(o), text))) fail_reading();
    return sink.number(text);
  }
  if (o == Py_True || o == Py_False) return sink.boolean(o == Py_True);
  if ((type == &PyDict_Type || type == &PyList_Type) && deeper_than_checked(depth)) return false;
  if (type == &PyDict_Type) {
    if (!sink.begin_object()) return false;
    Py_ssize_t pos = 0;
    PyObject* key;
    PyObject* item;
    while (PyDict_Next(o, &pos, &key, &item)) {
      if (!PyUnicode_CheckExact(key)) continue;
      const PyRef held_key = PyRef::borrow(key);
      const PyRef held_item = PyRef::borrow(item);
      std::string text;
      if (PyUnicode_IS_ASCII(key)) {
        if (!sink.key(std::string_view(static_cast<const char*>(PyUnicode_DATA(key)),
                                       static_cast<std::size_t>(PyUnicode_GET_LENGTH(key)))))
          return false;
      } else {
        if (str_utf8(key, text) < 0) fail_reading();
        if (!sink.key(text)) return false;
      }
      if (!stream_plain(item, sink, depth + 1)) return false;
    }
    return sink.end_object();
  }
  if (type == &PyList_Type) {
    if (!sink.begin_list()) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(o); ++i) {
      const PyRef held_item = PyRef::borrow(PyList_GET_ITEM(o, i));
      if (!stream_plain(held_item.get(), sink, depth + 1)) return false;
    }
    return sink.end_list();
  }
  return sink.null();
}

// recursion_left(): how many more levels Py_EnterRecursiveCall would grant
// now, read once for a whole check; -1 where the count cannot be read, and
// each level then asks the interpreter itself.
int recursion_left() {
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
  return PyThreadState_Get()->recursion_remaining;
#else
  return -1;
#endif
}

// for_each_item(dict, f): f(key, value) for each entry while it returns
// true. The check below visits every entry of every dict of the payload, and
// most of its time went to PyDict_Next's call per entry: on 3.11 the
// entries of a combined table are read in place. The layout is the one of
// 3.11's dict keys, confirmed at first use against PyDict_Next on dicts of
// both kinds; any other table (a split one, a kind not known) and any other
// version go through PyDict_Next.
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
struct Keys311 {
  Py_ssize_t dk_refcnt;
  std::uint8_t dk_log2_size;
  std::uint8_t dk_log2_index_bytes;
  std::uint8_t dk_kind;  // 0 general, 1 str keys only, 2 split
  std::uint32_t dk_version;
  Py_ssize_t dk_usable;
  Py_ssize_t dk_nentries;
  char dk_indices[1];
};
struct GeneralEntry311 {
  Py_hash_t hash;
  PyObject* key;
  PyObject* value;
};
struct StrEntry311 {
  PyObject* key;
  PyObject* value;
};

// EntryTable: a combined table's entries, read in place. first points at
// entry 0's key; each entry's value follows its key.
struct EntryTable {
  const char* first = nullptr;
  std::size_t stride = 0;
  Py_ssize_t size = 0;
  PyObject* key(Py_ssize_t i) const { return *reinterpret_cast<PyObject* const*>(first + i * stride); }
  PyObject* value(Py_ssize_t i) const {
    return *reinterpret_cast<PyObject* const*>(first + i * stride + sizeof(PyObject*));
  }
};

bool entry_table(PyObject* o, EntryTable& table) {
  auto* dict = reinterpret_cast<PyDictObject*>(o);
  if (dict->ma_values != nullptr) return false;
  const auto* keys = reinterpret_cast<const Keys311*>(dict->ma_keys);
  if (keys->dk_kind > 1 || keys->dk_log2_index_bytes > 40) return false;
  const char* entries = keys->dk_indices + (std::size_t{1} << keys->dk_log2_index_bytes);
  const bool by_str = keys->dk_kind == 1;
  table.first = entries + (by_str ? offsetof(StrEntry311, key) : offsetof(GeneralEntry311, key));
  table.stride = by_str ? sizeof(StrEntry311) : sizeof(GeneralEntry311);
  table.size = keys->dk_nentries;
  return true;
}

template <class F>
bool read_entries_in_place(PyObject* o, F&& f, bool& done) {
  EntryTable table;
  if (!entry_table(o, table)) return false;
  done = true;
  for (Py_ssize_t i = 0; i < table.size; ++i)
    if (PyObject* value = table.value(i); value != nullptr && !f(table.key(i), value)) return true;
  return true;
}

// The layout is trusted only once it has read two dicts, one of each kind,
// exactly as PyDict_Next does.
bool settle_entries_in_place() {
  static const bool agree = [] {
    PyRef by_str = PyRef::steal(PyDict_New());
    PyRef general = PyRef::steal(PyDict_New());
    if (!by_str || !general) {
      PyErr_Clear();
      return false;
    }
    for (long i = 0; i < 40; ++i) {
      PyRef key = PyRef::steal(PyUnicode_FromFormat("k%ld", i));
      PyRef number = PyRef::steal(PyLong_FromLong(i));
      if (!key || !number || PyDict_SetItem(by_str.get(), key.get(), number.get()) < 0 ||
          PyDict_SetItem(general.get(), (i % 2 ? key : number).get(), key.get()) < 0) {
        PyErr_Clear();
        return false;
      }
    }
    // A deleted entry leaves a hole the reading must skip.
    if (PyDict_DelItemString(by_str.get(), "k3") < 0) {
      PyErr_Clear();
      return false;
    }
    for (PyObject* d : {by_str.get(), general.get()}) {
      std::vector<std::pair<PyObject*, PyObject*>> expected, read;
      Py_ssize_t pos = 0;
      PyObject* key;
      PyObject* value;
      while (PyDict_Next(d, &pos, &key, &value)) expected.emplace_back(key, value);
      bool done = false;
      read_entries_in_place(d, [&](PyObject* k, PyObject* v) { read.emplace_back(k, v); return true; }, done);
      if (!done || read != expected) return false;
    }
    return true;
  }();
  return agree;
}

// Read at every dict: settled once, before any entry is read in place.
bool entries_in_place = false;
bool entries_in_place_agree() {
  static const bool settled = (entries_in_place = settle_entries_in_place(), true);
  (void)settled;
  return entries_in_place;
}
#endif

template <class F>
void for_each_item(PyObject* o, F&& f) {
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
  bool done = false;
  if (entries_in_place && read_entries_in_place(o, f, done) && done) return;
#endif
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* item;
  while (PyDict_Next(o, &pos, &key, &item))
    if (!f(key, item)) return;
}

#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
// NameHint: where a name (by the address of its text: a step of a script)
// was last found in a dict's entries. Records of one payload mostly hold
// their keys in one order, so that entry is tried first; a hint is only
// ever tried, never trusted, so one left from another call does no harm.
struct NameHint {
  const char* name = nullptr;
  Py_ssize_t index = 0;
};
using NameHints = std::array<NameHint, 64>;
// A plain pointer is read without the check a thread-local with a
// destructor takes at every use; the owner frees the table with the thread.
thread_local NameHints* tl_name_hints = nullptr;
thread_local std::unique_ptr<NameHints> tl_name_hints_owner;

NameHint& hint_for(const char* name) {
  if (tl_name_hints == nullptr) {
    tl_name_hints_owner = std::make_unique<NameHints>();
    tl_name_hints = tl_name_hints_owner.get();
  }
  return (*tl_name_hints)[(reinterpret_cast<std::uintptr_t>(name) >> 3) % tl_name_hints->size()];
}
#endif

// entry_is(name, key): name is an exact ASCII str spelling key.
inline bool entry_is(PyObject* name, std::string_view key) {
  if (Py_TYPE(name) != &PyUnicode_Type || !ascii_str(name) ||
      static_cast<std::size_t>(PyUnicode_GET_LENGTH(name)) != key.size())
    return false;
  // Keys are short: compared here, without a call.
  const char* text = static_cast<const char*>(PyUnicode_DATA(name));
  for (std::size_t i = 0; i < key.size(); ++i)
    if (text[i] != key[i]) return false;
  return true;
}

// non_ascii_entry_named(dict, key): entry_named among the keys that are not
// ASCII, compared by their UTF-8.
PyObject* non_ascii_entry_named(PyObject* dict, std::string_view key) {
  Py_ssize_t pos = 0;
  PyObject* name;
  PyObject* item;
  std::string text;
  while (PyDict_Next(dict, &pos, &name, &item)) {
    if (!PyUnicode_CheckExact(name) || ascii_str(name) || !PyUnicode_IS_READY(name)) continue;
    text.clear();
    if (str_utf8(name, text) < 0) fail_reading();
    if (text == key) return item;
  }
  return nullptr;
}

// entry_named(dict, key): the value of the str key whose UTF-8 is key, or
// nullptr. Found first and read after: the entries are read in place, where
// nothing that makes Python objects may run.
PyObject* entry_named(PyObject* dict, std::string_view key) {
  bool unusual = false;  // a key that is not ASCII: compared by its UTF-8 after
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
  if (EntryTable table; entries_in_place && entry_table(dict, table)) {
    NameHint& hint = hint_for(key.data());
    if (hint.name == key.data() && hint.index < table.size) {
      PyObject* item = table.value(hint.index);
      if (item != nullptr && entry_is(table.key(hint.index), key)) return item;
    }
    for (Py_ssize_t i = 0; i < table.size; ++i) {
      PyObject* item = table.value(i);
      if (item == nullptr) continue;
      PyObject* name = table.key(i);
      if (Py_TYPE(name) == &PyUnicode_Type && !ascii_str(name)) unusual = true;
      if (!entry_is(name, key)) continue;
      hint = {key.data(), i};
      return item;
    }
    return unusual ? non_ascii_entry_named(dict, key) : nullptr;
  }
#endif
  PyObject* found = nullptr;
  for_each_item(dict, [&](PyObject* name, PyObject* item) {
    if (Py_TYPE(name) == &PyUnicode_Type && !ascii_str(name)) unusual = true;
    if (!entry_is(name, key)) return true;
    found = item;
    return false;
  });
  if (found != nullptr || !unusual) return found;
  return non_ascii_entry_named(dict, key);
}

// Walk: what one check of a payload carries down. `left`: recursion_left()
// at depth 0. `budget`: containers it may still enter (a check that may be
// handed to the helper stops early for a large payload).
struct Walk {
  int left;
  long budget;
  // On the helper: leaves found plain, by address. The call's thread writes
  // the reference counts of the leaves it reads, and many records share a
  // leaf (a status text, a small int): reading such a leaf again would pull
  // its line back and forth between the two threads' caches, for nothing.
  std::array<PyObject*, 512>* plain_leaves = nullptr;
};
constexpr long kWholeWalk = std::numeric_limits<long>::max();

// plain<helper>(o, depth, w): o converts in full exactly as it stands, with
// no hook called and no error: the same type tests as the full conversion,
// the same recursion-limit units taken, and the cases it treats specially
// (big ints, surrogates, subclasses, NaN) left to it. Leaves are settled in
// their container's loop, without a call each: the check visits every value
// of the payload. On the helper (off the interpreter's thread) nothing may
// change an object or call into the interpreter: what would need that fails
// the check instead, and the call starts over converting the payload in full.
template <bool helper>
bool plain_container(PyObject* o, bool dict, int depth, Walk& w);

// plain_str<helper>(s): a str without surrogates; an old-style str not yet
// made ready is readied here, never on the helper.
template <bool helper>
inline bool plain_str(PyObject* s) {
  if (ascii_str(s)) return true;
  if (helper && !PyUnicode_IS_READY(s)) return false;
  return !has_surrogates(s);
}

template <bool helper>
[[gnu::always_inline]] inline bool plain(PyObject* o, int depth, Walk& w) {
  PyObject** known = nullptr;
  if constexpr (helper) {
    known = &(*w.plain_leaves)[(reinterpret_cast<std::uintptr_t>(o) >> 4) % w.plain_leaves->size()];
    if (*known == o) return true;
  }
  PyTypeObject* type = Py_TYPE(o);
  bool leaf = true;
  if (type == &PyUnicode_Type) leaf = plain_str<helper>(o);
  else if (type == &PyLong_Type) leaf = int_fits_64(o, helper);
  else if (type == &PyFloat_Type) leaf = std::isfinite(PyFloat_AS_DOUBLE(o));
  else if (type == &PyDict_Type) return plain_container<helper>(o, true, depth, w);
  else if (type == &PyList_Type) return plain_container<helper>(o, false, depth, w);
  else return o == Py_None || o == Py_True || o == Py_False;
  // The first leaf to reach a slot keeps it: leaves many records share
  // turn up early, and the many read only once would push them out.
  if constexpr (helper)
    if (leaf && *known == nullptr) *known = o;
  return leaf;
}

#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
// plain_entries<helper, by_str>(table, depth, w): a dict's entries read in
// place, with the table's kind known in the loop. A table of str keys holds
// exact strs only (the interpreter turns it general for any other key).
template <bool helper, bool by_str>
bool plain_entries(const EntryTable& table, int depth, Walk& w) {
  constexpr std::size_t stride = by_str ? sizeof(StrEntry311) : sizeof(GeneralEntry311);
  const char* at = table.first;
  for (Py_ssize_t i = 0; i < table.size; ++i, at += stride) {
    PyObject* item = *reinterpret_cast<PyObject* const*>(at + sizeof(PyObject*));
    if (item == nullptr) continue;
    PyObject* key = *reinterpret_cast<PyObject* const*>(at);
    if ((!by_str && Py_TYPE(key) != &PyUnicode_Type) || !plain_str<helper>(key) || !plain<helper>(item, depth + 1, w))
      return false;
  }
  return true;
}
#endif

template <bool helper>
[[gnu::noinline]] bool plain_container(PyObject* o, bool dict, int depth, Walk& w) {
  if (depth + 1 > kMaxJsonDepth || --w.budget < 0) return false;
  // Entering this level takes one unit: with the count known, a level it
  // would refuse fails the check (the full conversion then raises).
  if (w.left >= 0) {
    if (depth >= w.left) return false;
  } else if (helper) {
    return false;
  } else if (Py_EnterRecursiveCall(kEncodeWhere)) {
    PyErr_Clear();
    return false;
  }
  bool ok = true;
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
  EntryTable table;
  if (dict && entries_in_place && entry_table(o, table)) {
    ok = table.stride == sizeof(StrEntry311) ? plain_entries<helper, true>(table, depth, w)
                                             : plain_entries<helper, false>(table, depth, w);
  } else
#endif
  if (dict) {
    for_each_item(o, [&](PyObject* key, PyObject* item) {
      ok = Py_TYPE(key) == &PyUnicode_Type && plain_str<helper>(key) && plain<helper>(item, depth + 1, w);
      return ok;
    });
  } else {
    for (Py_ssize_t i = 0; ok && i < PyList_GET_SIZE(o); ++i) ok = plain<helper>(PyList_GET_ITEM(o, i), depth + 1, w);
  }
  if (!helper && w.left < 0) Py_LeaveRecursiveCall();
  return ok;
}

}  // namespace

// A dict stays a dict, so the object tells which node this link is.
void LazyReading::Held::finish() {
  if (PyDict_CheckExact(source)) finish_node(static_cast<LazyDict&>(*this));
  else finish_node(static_cast<LazyList&>(*this));
}

namespace {

// References that strings and numbers freed without the interpreter lock
// (values that outlived their call and went on another thread, say) still
// hold: let go of at the end of this thread's next call.
thread_local std::vector<PyObject*>* tl_unreleased = nullptr;

// Whether this thread holds the interpreter lock in a call: most strings
// and numbers are freed there, and asking the interpreter costs more than
// the rest of freeing one.
thread_local bool tl_lock_held = false;

// release_outside(o): a string or number read from o is freed.
void release_outside(const void* origin) {
  auto* o = static_cast<PyObject*>(const_cast<void*>(origin));
  if (tl_lock_held) {
    Py_DECREF(o);
    return;
  }
  // A value freed as the process ends, after the interpreter: nothing to give back to.
  if (!Py_IsInitialized()) return;
  if (PyGILState_Check()) {
    Py_DECREF(o);
    return;
  }
  try {
    if (tl_unreleased == nullptr) tl_unreleased = new std::vector<PyObject*>();
    tl_unreleased->push_back(o);
  } catch (...) {
    // No memory to remember it: the object is kept for good, never freed early.
  }
}

}  // namespace

// CheckHelper: the thread that checks large payloads while their calls go
// on. One for the process (calls that read Python objects hold the lock, so
// one runs at a time), started on first use, kept for good (never joined:
// it may wait on its condition as the process ends).
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

class CheckHelper {
 public:
  // instance(): the helper, nullptr where no thread can be started. A
  // forked child starts its own (its parent's thread is not there).
  static CheckHelper* instance() {
    static CheckHelper* helper = nullptr;
    static pid_t owner = 0;
    static bool unavailable = false;
    const pid_t pid = getpid();
    if (helper != nullptr && owner == pid) return helper;
    if (unavailable && owner == pid) return nullptr;
    owner = pid;
    helper = nullptr;
    try {
      helper = new CheckHelper();
    } catch (...) {
      unavailable = true;
    }
    return helper;
  }

  // start(o, left, first, item_depth): o checked from now on, as plain()
  // with that many recursion units left would check it; for a list, from
  // item first on (those before passed already), its items taken at
  // item_depth (2 for a list in a dict whose other entries passed).
  void start(PyObject* o, int left, Py_ssize_t first, int item_depth = 1) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = o;
      job_now_ = o;
      posted_.store(true, std::memory_order_release);
      left_ = left;
      item_depth_ = item_depth;
      // A list is shared out a run of items at a time, so that the call's
      // thread can take a part once its script is done.
      items_ = PyList_CheckExact(o) && left > 0 ? PyList_GET_SIZE(o) : 0;
      next_.store(items_ > 0 ? first : 0, std::memory_order_relaxed);
      failed_.store(false, std::memory_order_relaxed);
      pause_.store(false, std::memory_order_relaxed);
      state_.store(LazyReading::Deferred::Running, std::memory_order_relaxed);
    }
    work_.notify_one();
  }

  // state(): Running until the helper is done with its part; then Plain or
  // NotPlain as far as its part goes.
  LazyReading::Deferred state() const { return state_.load(std::memory_order_acquire); }

  // pause(): the helper stopped between two runs of the list's items (or
  // done); false where it cannot stop midway.
  bool pause() {
    if (items_ == 0 || state() != LazyReading::Deferred::Running) return false;
    pause_.store(true, std::memory_order_release);
    for (unsigned spins = 0; !paused_.load(std::memory_order_acquire) && state() == LazyReading::Deferred::Running;
         ++spins) {
      if (spins < 4096) cpu_relax();
      else std::this_thread::yield();
    }
    return true;
  }

  // resume(): on from the list as it stands now (Python code may have
  // changed it while the helper waited).
  void resume() {
    items_ = PyList_GET_SIZE(job_now_);
    pause_.store(false, std::memory_order_release);
  }

  // abandon(): the helper stops at its next run; waits until it has.
  void abandon() {
    failed_.store(true, std::memory_order_release);
    finish();
  }

  // finish(interruptible): the call's thread takes what is left of the
  // work, then waits for the helper; whether the payload was plain. An
  // interruptible finish polls the interrupt check between its runs (the
  // helper held meanwhile): a stop cuts the check short, as not plain.
  bool finish(bool interruptible = false) {
    if (state() == LazyReading::Deferred::Running) {
      std::array<PyObject*, kLeaves> leaves{};
      Walk w{left_, kWholeWalk, &leaves};
      if (items_ > 0) take_runs(w, interruptible);
      std::unique_lock<std::mutex> lock(mutex_);
      if (job_ != nullptr) {
        // The helper has not woken yet: the work is taken back, and done here
        // if there is any left.
        job_ = nullptr;
        posted_.store(false, std::memory_order_relaxed);
        lock.unlock();
        const bool ok = items_ > 0 ? !failed_.load(std::memory_order_relaxed) : plain<true>(job_now_, 0, w);
        lock.lock();
        state_.store(ok ? LazyReading::Deferred::Plain : LazyReading::Deferred::NotPlain, std::memory_order_release);
      }
      lock.unlock();
      // What the helper still has is a run of items at most: waited for
      // awake first, since being woken takes longer than that.
      for (int spins = 0; spins < 20000 && state() == LazyReading::Deferred::Running; ++spins) cpu_relax();
      lock.lock();
      done_.wait(lock, [&] { return state_.load(std::memory_order_relaxed) != LazyReading::Deferred::Running; });
    }
    return state() == LazyReading::Deferred::Plain && !failed_.load(std::memory_order_acquire);
  }

 private:
  static constexpr std::size_t kLeaves = 512;
  static constexpr Py_ssize_t kRun = 64;
  static constexpr int kIdleSpins = 2000;

  CheckHelper() {
    // Signals go to the interpreter's threads, never to this one.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    try {
      std::thread([this] { run(); }).detach();
    } catch (...) {
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      throw;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  // take_runs(w): runs of the list's items, as plain() checks the items of
  // a list at depth 0, until none is left or one fails; false on a failure.
  bool take_runs(Walk& w, bool interruptible = false) {
    for (;;) {
      if (interruptible && !poll_interrupt().ok()) {
        failed_.store(true, std::memory_order_release);
        return false;
      }
      if (pause_.load(std::memory_order_acquire) && std::this_thread::get_id() == helper_id_) {
        paused_.store(true, std::memory_order_release);
        while (pause_.load(std::memory_order_acquire)) cpu_relax();
        paused_.store(false, std::memory_order_release);
      }
      if (failed_.load(std::memory_order_relaxed)) return false;
      const Py_ssize_t first = next_.fetch_add(kRun, std::memory_order_relaxed);
      if (first >= items_) return true;
      const Py_ssize_t last = std::min(first + kRun, items_);
      for (Py_ssize_t i = first; i < last; ++i) {
        if (i + 4 < items_) __builtin_prefetch(PyList_GET_ITEM(job_now_, i + 4));
        if (i + 2 < items_) {
          PyObject* ahead = PyList_GET_ITEM(job_now_, i + 2);
          if (Py_TYPE(ahead) == &PyDict_Type) __builtin_prefetch(reinterpret_cast<PyDictObject*>(ahead)->ma_keys);
        }
        if (!plain<true>(PyList_GET_ITEM(job_now_, i), item_depth_, w)) {
          failed_.store(true, std::memory_order_release);
          return false;
        }
      }
    }
  }

  void run() {
    helper_id_ = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (job_ == nullptr) {
        // A call that comes soon after the last (a loop of calls) finds the
        // helper awake: waking a sleeping thread takes longer than checking
        // hundreds of records. About a tenth of a millisecond, then sleep.
        lock.unlock();
        for (int spins = 0; spins < kIdleSpins && !posted_.load(std::memory_order_acquire); ++spins) cpu_relax();
        lock.lock();
      }
      work_.wait(lock, [&] { return job_ != nullptr; });
      job_ = nullptr;
      posted_.store(false, std::memory_order_relaxed);
      plain_leaves_.fill(nullptr);
      Walk w{left_, kWholeWalk, &plain_leaves_};
      lock.unlock();
      const bool ok = items_ > 0 ? take_runs(w) : plain<true>(job_now_, 0, w);
      lock.lock();
      state_.store(ok ? LazyReading::Deferred::Plain : LazyReading::Deferred::NotPlain, std::memory_order_release);
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  PyObject* job_ = nullptr;      // set by start() until the helper takes the work up
  std::atomic<bool> posted_{false};  // job_ is set: read without the lock by the idle helper
  PyObject* job_now_ = nullptr;  // the payload being checked
  int left_ = 0;
  int item_depth_ = 1;  // the depth plain() takes the list's items at
  Py_ssize_t items_ = 0;  // the list's items, when it is shared out; else 0
  std::atomic<Py_ssize_t> next_{0};
  std::atomic<bool> failed_{false};
  std::atomic<bool> pause_{false};   // asked by the call's thread
  std::atomic<bool> paused_{false};  // the helper waits between two runs
  std::thread::id helper_id_;
  std::array<PyObject*, kLeaves> plain_leaves_{};
  std::atomic<LazyReading::Deferred> state_{LazyReading::Deferred::None};
};

LazyReading::Deferred LazyReading::deferred() {
  if (tl_reading == nullptr) return Deferred::None;
  const Deferred check = tl_reading->check_;
  return check == Deferred::Running ? tl_reading->helper_->state() : check;
}

void LazyReading::found_changed() {
  if (tl_reading == nullptr) return;
  tl_reading->settle();  // the helper is done with the payload first
  tl_reading->check_ = Deferred::NotPlain;
}

bool LazyReading::ready_for_python() {
  if (tl_reading == nullptr) return true;
  if (deferred() == Deferred::Running) return false;
  tl_reading->settle();
  return true;
}

bool LazyReading::settle(bool interruptible) {
  if (check_ == Deferred::Running) check_ = helper_->finish(interruptible) ? Deferred::Plain : Deferred::NotPlain;
  if (checked_ != nullptr && check_ != Deferred::Running) Py_CLEAR(checked_);
  return check_ != Deferred::NotPlain;
}

bool LazyReading::pause_check() {
  if (tl_reading == nullptr || tl_reading->check_ != Deferred::Running) return false;
  // Holding the helper costs its share of the check: it is held for the
  // signal handlers once every few milliseconds, not at every look (most
  // checks are over by then).
  constexpr auto kEvery = std::chrono::milliseconds(4);
  const auto now = std::chrono::steady_clock::now();
  if (tl_reading->check_started_ == std::chrono::steady_clock::time_point{}) tl_reading->check_started_ = now;
  if (now - tl_reading->check_started_ < kEvery) return false;
  if (!tl_reading->helper_->pause()) return false;
  tl_reading->check_started_ = now;
  return true;
}

void LazyReading::resume_check() {
  if (tl_reading != nullptr && tl_reading->check_ == Deferred::Running) tl_reading->helper_->resume();
}

void LazyReading::abandon_check() {
  if (tl_reading == nullptr) return;
  if (tl_reading->check_ == Deferred::Running) tl_reading->helper_->abandon();
  tl_reading->check_ = Deferred::NotPlain;
  Py_CLEAR(tl_reading->checked_);
}

bool LazyReading::note_lock(bool held) {
  return std::exchange(tl_lock_held, held);
}

LazyReading::LazyReading() : previous_(tl_reading), previous_lock_(note_lock(true)) {
  static const bool release_set = (Value::set_outside_release(&release_outside), true);
  (void)release_set;
  tl_reading = this;
}

LazyReading::~LazyReading() {
  // The helper is done with the payload before the call is.
  settle();
  // Finishing a node can make lazy children, which join the ring.
  while (ring_.next != &ring_) ring_.next->finish();
  tl_reading = previous_;
  note_lock(previous_lock_);
  if (tl_unreleased != nullptr && !tl_unreleased->empty()) {
    std::vector<PyObject*> unreleased;
    unreleased.swap(*tl_unreleased);
    for (PyObject* o : unreleased) Py_DECREF(o);
  }
}

namespace {

// largest_list(dict): the longest list among the dict's values, if any is
// long enough to be worth sharing out.
PyObject* largest_list(PyObject* dict) {
  constexpr Py_ssize_t kWorthSharing = 256;
  PyObject* best = nullptr;
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* item;
  while (PyDict_Next(dict, &pos, &key, &item))
    if (Py_TYPE(item) == &PyList_Type && PyList_GET_SIZE(item) >= kWorthSharing &&
        (best == nullptr || PyList_GET_SIZE(item) > PyList_GET_SIZE(best)))
      best = item;
  return best;
}

// around_list_plain(dict, list, w): plain(dict, 0, w) but for the items of
// list, one of the dict's values: the dict's level, its keys, its other
// values and the list's own level, as plain_container takes them (with
// the recursion units known, as they are wherever the helper is used).
bool around_list_plain(PyObject* dict, PyObject* list, Walk& w) {
  auto enter = [&](int depth) { return depth + 1 <= kMaxJsonDepth && --w.budget >= 0 && depth < w.left; };
  if (!enter(0)) return false;
  bool ok = true;
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* item;
  while (ok && PyDict_Next(dict, &pos, &key, &item))
    ok = Py_TYPE(key) == &PyUnicode_Type && plain_str<false>(key) && (item == list ? enter(1) : plain<false>(item, 1, w));
  return ok;
}

}  // namespace

bool read_lazily(PyObject* o, Value& out, bool may_defer) {
  if (tl_reading == nullptr) return false;
  PyTypeObject* type = Py_TYPE(o);
  if (type != &PyDict_Type && type != &PyList_Type) return false;
  {
    RecursionUnits units;
    if (!units.take(kJsonCallUnits, kEncodeWhere)) {
      PyErr_Clear();
      return false;
    }
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
    // Settled before the walk starts: it makes Python objects, which may
    // run a collection, and none may run while entries are read in place.
    entries_in_place_agree();
#endif
    // Past this many lists and dicts checked here, the rest of a payload
    // goes to the helper: of a list, the items not checked yet; else all.
    constexpr long kCheckedHere = 2048;
#if PY_VERSION_HEX < 0x030B0000 || PY_VERSION_HEX >= 0x030C0000
    may_defer = false;  // the helper reads dicts in place, as 3.11 lays them out
#endif
    const int left = recursion_left();
    Walk w{left, may_defer && left > 0 ? kCheckedHere : kWholeWalk};
    // A list is checked by its items (its own level as plain() takes it),
    // so that the helper can go on from the first one not checked here; so
    // is the largest list in a dict (`{"records": [...]}`), once the rest
    // of the dict has passed.
    PyObject* shared = nullptr;
    int item_depth = 1;
    Py_ssize_t first = 0;
    if (w.budget != kWholeWalk) {
      if (type == &PyList_Type) {
        shared = o;
      } else if (PyObject* list = largest_list(o)) {
        if (!around_list_plain(o, list, w)) {
          if (w.budget >= 0) return false;  // not plain, found here
          w.budget = kCheckedHere;          // the dict is too large around it: checked whole
        } else {
          shared = list;
          item_depth = 2;
        }
      }
    }
    auto check_here = [&] {
      if (shared == nullptr) return plain<false>(o, 0, w);
      const Py_ssize_t n = PyList_GET_SIZE(shared);
      while (first < n && plain<false>(PyList_GET_ITEM(shared, first), item_depth, w)) ++first;
      return first == n;
    };
    if (!check_here()) {
      if (w.budget >= 0) return false;  // not plain, found here
      CheckHelper* helper = CheckHelper::instance();
      if (helper != nullptr && helper->state() != LazyReading::Deferred::Running) {
        PyObject* checked = shared != nullptr ? shared : o;
        Py_INCREF(checked);  // a signal handler may drop the caller's last hold on it mid-check
        tl_reading->checked_ = checked;
        helper->start(checked, left, first, item_depth);
        tl_reading->check_ = LazyReading::Deferred::Running;
        tl_reading->helper_ = helper;
      } else {
        // No helper: the rest is checked here after all.
        w.budget = kWholeWalk;
        if (!check_here()) return false;
      }
    }
  }
  out = item_value(o, 0);
  return true;
}

namespace {

// same_text(text, s): s is an exact str whose UTF-8 is text.
bool same_text(std::string_view text, PyObject* s) {
  if (Py_TYPE(s) != &PyUnicode_Type || !PyUnicode_IS_READY(s)) return false;
  if (ascii_str(s))
    return static_cast<std::size_t>(PyUnicode_GET_LENGTH(s)) == text.size() &&
           std::memcmp(PyUnicode_DATA(s), text.data(), text.size()) == 0;
  std::string utf8;
  if (str_utf8(s, utf8) < 0) {
    PyErr_Clear();
    return false;
  }
  return utf8 == text;
}

// same_number(v, o): o is the exact int or float the number v was read from.
bool same_number(const Value& v, PyObject* o) {
  const NumberSpelling spelling = v.number_spelling();
  if (Py_TYPE(o) == &PyFloat_Type) {
    const std::optional<double> x = v.number_double();
    const double y = PyFloat_AS_DOUBLE(o);
    return spelling == NumberSpelling::FloatRepr && x && std::memcmp(&*x, &y, sizeof y) == 0;
  }
  if (Py_TYPE(o) != &PyLong_Type) return false;
  double y;
  const int exact = exact_int(o, y);
  if (exact > 0) return spelling == NumberSpelling::Arithmetic && v.number_double() == y;
  std::string text;
  if (exact < 0 || !int_text(o, text)) {
    PyErr_Clear();
    return false;
  }
  return spelling == NumberSpelling::Text && v.number_text() == text;
}

// same_as_read(v, o): o is what v was read from, unchanged since. A value
// with an origin was read from that very object (a string or number, which
// never changes, or a list or dict, compared in turn); any other, from an
// object it equals.
bool same_as_read(const Value& v, PyObject* o) {
  if (const void* origin = v.origin()) {
    if (origin != o) return false;
    return v.is_string() || v.is_number() || unchanged_since_read(v, o);
  }
  switch (v.kind()) {
    case Kind::Null: return o == Py_None;
    case Kind::Bool: return o == (v.as_bool() ? Py_True : Py_False);
    case Kind::String: return same_text(v.str(), o);
    case Kind::Number: return same_number(v, o);
    default: return false;  // a list or dict not read from o, or a value no plain object gives
  }
}

}  // namespace

bool unchanged_since_read(const Value& v, PyObject* o) {
  if (stack_exhausted()) return false;  // not known: not certain
  if (v.unread()) {
    // Only a dict's keys read alone were read of it. An unread object with
    // an origin is a LazyDict: the full conversion reads its objects whole.
    if (!v.is_object()) return true;
    auto& node = static_cast<LazyDict&>(*static_cast<detail::ObjectNode*>(const_cast<detail::Node*>(v.node())));
    return node.peeked_ == nullptr || node.peeks_unchanged();
  }
  if (v.is_array()) {
    const Array& items = v.array_items();
    if (Py_TYPE(o) != &PyList_Type || PyList_GET_SIZE(o) != static_cast<Py_ssize_t>(items.size())) return false;
    for (std::size_t i = 0; i < items.size(); ++i)
      if (!same_as_read(items[i], PyList_GET_ITEM(o, static_cast<Py_ssize_t>(i)))) return false;
    return true;
  }
  if (!v.is_object() || Py_TYPE(o) != &PyDict_Type) return false;
  const ObjectMap& map = v.object_map();
  if (PyDict_GET_SIZE(o) != static_cast<Py_ssize_t>(map.size())) return false;
  // Read in the dict's order: the same keys in the same order, each with
  // what was read from it.
  std::size_t i = 0;
  bool same = true;
  for_each_item(o, [&](PyObject* key, PyObject* item) {
    same = i < map.size() && same_text(map[i].first, key) && same_as_read(map[i].second, item);
    ++i;
    return same;
  });
  return same && i == map.size();
}

std::size_t lazy_levels_read() { return tl_levels_read; }

}  // namespace kolm::py
