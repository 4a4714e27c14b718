#include "lazy_payload.hpp"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/node_arena.hpp"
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

Value item_value(PyObject* o);
bool stream_plain(PyObject* o, PlainSink& sink);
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
  explicit LazyDict(PyObject* o) : ObjectNode({}), Held(o) {
    lazy = true;
    origin = o;
  }
  void materialize() override {
    detail::ArenaResume arena;  // the payload's nodes live and die together
    ObjectMap read;
    read.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(source)));
    Py_ssize_t pos = 0;
    PyObject* key;
    PyObject* item;
    while (PyDict_Next(source, &pos, &key, &item)) {
      if (!PyUnicode_CheckExact(key)) continue;
      std::string text;
      if (str_utf8(key, text) < 0) fail_reading();
      const Value* seen = peeked_value(text);
      // The payload check let only exact str keys without surrogates
      // through: distinct keys, distinct texts.
      read.append_unique(std::move(text), seen ? *seen : item_value(item));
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
    if (PyDict_GET_SIZE(source) > kPeekedMost) {
      materialize();
      return map.find(key);
    }
    PyObject* item = entry_named(source, key);
    if (item == nullptr) return nullptr;
    detail::ArenaResume arena;
    Value value = item_value(item);
    auto [peek, in_arena] = arena_new<Peek>(peeked_, key, std::move(value));
    peek->in_arena = in_arena;
    peeked_ = peek;
    return &peek->value;
  }

  // A path of fields through small dicts is followed in the Python objects
  // and only its end is read; a large dict on the way is left to
  // find_unread, which indexes it once instead of scanning it per call.
  bool read_fields(FieldNames names, Value& out) override {
    if (peeked_ != nullptr && peeked_value(names[0]) != nullptr) return false;
    PyObject* at = source;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (Py_TYPE(at) != &PyDict_Type || PyDict_GET_SIZE(at) > kPeekedMost) return false;
      at = entry_named(at, names[i]);
      if (at == nullptr) return false;
    }
    detail::ArenaResume arena;
    out = item_value(at);
    return true;
  }

  Streamed stream(PlainSink& sink) override { return stream_plain(source, sink) ? Streamed::Done : Streamed::Stopped; }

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
  explicit LazyList(PyObject* o) : ArrayNode({}), Held(o) {
    lazy = true;
    origin = o;
  }
  void materialize() override {
    detail::ArenaResume arena;
    Array read;
    const Py_ssize_t n = PyList_GET_SIZE(source);
    read.reserve(static_cast<std::size_t>(n));
    // The size is read again each time: the list may have been changed.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(source); ++i) read.push_back(item_value(PyList_GET_ITEM(source, i)));
    items = std::move(read);
    lazy = false;
    ++tl_levels_read;
  }
  Streamed stream(PlainSink& sink) override { return stream_plain(source, sink) ? Streamed::Done : Streamed::Stopped; }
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

// make_lazy<T>(o): from the arena like the payload's other nodes.
template <class T>
T* make_lazy(PyObject* o) {
  auto [node, in_arena] = arena_new<T>(o);
  node->in_arena = in_arena;
  return node;
}

// held(v, o): v, a string or number made from o, holding a reference to o
// so that an unchanged v goes back as o (see release_outside).
Value held(Value v, PyObject* o) {
  Py_INCREF(o);
  return v;
}

Value item_value(PyObject* o) {
  PyTypeObject* type = Py_TYPE(o);
  if (type == &PyUnicode_Type) {
    if (ascii_str(o))
      return held(Value::outside_string(std::string_view(static_cast<const char*>(PyUnicode_DATA(o)),
                                                         static_cast<std::size_t>(PyUnicode_GET_LENGTH(o))),
                                        o),
                  o);
    std::string text;
    if (str_utf8(o, text) < 0) fail_reading();
    return held(Value::outside_string(std::move(text), o), o);
  }
  if (type == &PyLong_Type) {
    double x;
    const int exact = exact_int(o, x);
    if (exact > 0) return held(Value::outside_number(x, NumberSpelling::Arithmetic, o), o);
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
  if (type == &PyDict_Type) return Value::from_object_node(make_lazy<LazyDict>(o));
  if (type == &PyList_Type) return Value::from_array_node(make_lazy<LazyList>(o));
  return Value();
}

// stream_plain(o, sink): o's data handed to sink as the values made from it
// would give it, without making them.
bool stream_text(PyObject* s, PlainSink& sink) {
  if (PyUnicode_IS_ASCII(s))
    return sink.string(std::string_view(static_cast<const char*>(PyUnicode_DATA(s)),
                                        static_cast<std::size_t>(PyUnicode_GET_LENGTH(s))));
  std::string text;
  if (str_utf8(s, text) < 0) fail_reading();
  return sink.string(text);
}

bool stream_plain(PyObject* o, PlainSink& sink) {
  PyTypeObject* type = Py_TYPE(o);
  if (type == &PyUnicode_Type) return stream_text(o, sink);
  if (type == &PyLong_Type || type == &PyFloat_Type) {
    std::string text;
    if (type == &PyFloat_Type && !std::isfinite(PyFloat_AS_DOUBLE(o))) return sink.null();
    if (!(type == &PyLong_Type ? int_text(o, text) : float_text(PyFloat_AS_DOUBLE(o), text))) fail_reading();
    return sink.number(text);
  }
  if (o == Py_True || o == Py_False) return sink.boolean(o == Py_True);
  if (type == &PyDict_Type) {
    if (!sink.begin_object()) return false;
    Py_ssize_t pos = 0;
    PyObject* key;
    PyObject* item;
    while (PyDict_Next(o, &pos, &key, &item)) {
      if (!PyUnicode_CheckExact(key)) continue;
      std::string text;
      if (PyUnicode_IS_ASCII(key)) {
        if (!sink.key(std::string_view(static_cast<const char*>(PyUnicode_DATA(key)),
                                       static_cast<std::size_t>(PyUnicode_GET_LENGTH(key)))))
          return false;
      } else {
        if (str_utf8(key, text) < 0) fail_reading();
        if (!sink.key(text)) return false;
      }
      if (!stream_plain(item, sink)) return false;
    }
    return sink.end_object();
  }
  if (type == &PyList_Type) {
    if (!sink.begin_list()) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(o); ++i)
      if (!stream_plain(PyList_GET_ITEM(o, i), sink)) return false;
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

// entry_is(name, key): name is an exact ASCII str spelling key.
inline bool entry_is(PyObject* name, std::string_view key) {
  return Py_TYPE(name) == &PyUnicode_Type && ascii_str(name) &&
         static_cast<std::size_t>(PyUnicode_GET_LENGTH(name)) == key.size() &&
         std::memcmp(PyUnicode_DATA(name), key.data(), key.size()) == 0;
}

// non_ascii_entry_named(dict, key): entry_named among the keys that are not
// ASCII, compared by their UTF-8.
PyObject* non_ascii_entry_named(PyObject* dict, std::string_view key) {
  Py_ssize_t pos = 0;
  PyObject* name;
  PyObject* item;
  std::string text;
  while (PyDict_Next(dict, &pos, &name, &item)) {
    if (!PyUnicode_CheckExact(name) || ascii_str(name)) continue;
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
  if (EntryTable table; entries_in_place && tl_reading != nullptr && entry_table(dict, table)) {
    LazyReading::NameHint& hint = tl_reading->hint_for(key.data());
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

// plain(o, depth, left): o converts in full exactly as it stands, with no
// hook called and no error: the same type tests as the full conversion, the
// same recursion-limit units taken (`left`: recursion_left() at depth 0),
// and the cases it treats specially (big ints, surrogates, subclasses, NaN)
// left to it. Leaves are settled in their container's loop, without a call
// each: the check visits every value of the payload.
bool plain_container(PyObject* o, bool dict, int depth, int left);

inline bool plain(PyObject* o, int depth, int left) {
  PyTypeObject* type = Py_TYPE(o);
  if (type == &PyUnicode_Type) return ascii_str(o) || !has_surrogates(o);
  if (type == &PyLong_Type) {
#if PY_VERSION_HEX < 0x030C0000
    // At most two 30-bit digits: within 64 bits, as the conversion takes it.
    const Py_ssize_t digits = Py_SIZE(o);
    if (digits >= -2 && digits <= 2) return true;
#endif
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(o, &overflow);
    (void)n;
    return overflow == 0;
  }
  if (type == &PyFloat_Type) return std::isfinite(PyFloat_AS_DOUBLE(o));
  if (type == &PyDict_Type) return plain_container(o, true, depth, left);
  if (type == &PyList_Type) return plain_container(o, false, depth, left);
  return o == Py_None || o == Py_True || o == Py_False;
}

bool plain_container(PyObject* o, bool dict, int depth, int left) {
  if (depth + 1 > kMaxJsonDepth) return false;
  // Entering this level takes one unit: with the count known, a level it
  // would refuse fails the check (the full conversion then raises).
  if (left >= 0) {
    if (depth >= left) return false;
  } else if (Py_EnterRecursiveCall(kEncodeWhere)) {
    PyErr_Clear();
    return false;
  }
  bool ok = true;
  if (dict) {
    for_each_item(o, [&](PyObject* key, PyObject* item) {
      ok = Py_TYPE(key) == &PyUnicode_Type && (ascii_str(key) || !has_surrogates(key)) && plain(item, depth + 1, left);
      return ok;
    });
  } else {
    for (Py_ssize_t i = 0; ok && i < PyList_GET_SIZE(o); ++i) ok = plain(PyList_GET_ITEM(o, i), depth + 1, left);
  }
  if (left < 0) Py_LeaveRecursiveCall();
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

bool LazyReading::note_lock(bool held) {
  return std::exchange(tl_lock_held, held);
}

LazyReading::LazyReading() : previous_(tl_reading), previous_lock_(note_lock(true)) {
  static const bool release_set = (Value::set_outside_release(&release_outside), true);
  (void)release_set;
  tl_reading = this;
}

LazyReading::~LazyReading() {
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

bool read_lazily(PyObject* o, Value& out) {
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
    if (!plain(o, 0, recursion_left())) return false;
  }
  out = item_value(o);
  return true;
}

std::size_t lazy_levels_read() { return tl_levels_read; }

}  // namespace kolm::py
