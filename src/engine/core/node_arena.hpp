#pragma once
// NodeArena: bump allocation for the nodes of a value built in one burst,
// such as a payload converted from Python.
//
// Such a value has hundreds of thousands of small nodes that live and die
// together. Taking them from 64 KiB chunks makes each allocation a pointer
// bump, and freeing them never reaches the general allocator, whose mass
// frees are followed by costly consolidation. A chunk counts its live nodes
// and is released when the last one goes; a node freed at any later time
// (a result that kept part of the payload) keeps only its chunk alive.
//
// Chunks belong to the thread that made them and their counts are not
// atomic, like the values' own reference counts. A thread keeps a few
// emptied chunks (2 MiB at most) for its next burst.
//
// A freed block is not reused: a burst that keeps a few nodes among much it
// drops (a long loop keeping one value in a thousand) would hold all of it.
// A burst whose chunks are mostly holes goes on from the heap instead.
#include <cstddef>
#include <cstdint>

namespace kolm::detail {

// ArenaScope: while one lives on this thread, node allocations come from
// chunks. Nested scopes share the current chunk.
class ArenaScope {
 public:
  ArenaScope();
  ~ArenaScope();
  ArenaScope(const ArenaScope&) = delete;
  ArenaScope& operator=(const ArenaScope&) = delete;
};

// ArenaPause: no arena allocation for a stretch of code inside a scope (a
// script run from a conversion hook must not leave long-lived values there).
class ArenaPause {
 public:
  ArenaPause();
  ~ArenaPause();
  ArenaPause(const ArenaPause&) = delete;
  ArenaPause& operator=(const ArenaPause&) = delete;

 private:
  int saved_;
};

// ArenaResume: arena allocation again inside a pause, for nodes of a burst
// that a scope further out still holds open (outside data read lazily,
// level by level, while a script runs).
class ArenaResume {
 public:
  ArenaResume();
  ~ArenaResume();
  ArenaResume(const ArenaResume&) = delete;
  ArenaResume& operator=(const ArenaResume&) = delete;

 private:
  int saved_;
};

constexpr std::size_t kArenaChunkBytes = std::size_t{64} << 10;
constexpr std::size_t kArenaAlign = 16;
constexpr std::size_t kArenaMaxBlock = 256;

// ArenaChunk: the head of a chunk; its blocks follow.
struct alignas(kArenaAlign) ArenaChunk {
  std::uint32_t live = 0;
  bool open = true;  // still the current chunk: an empty count does not free it
  bool sparse = false;  // closed with few of its blocks alive
};

// One thread-local object, so an allocation looks the thread's state up
// once. A trivial type, zero at the start of each thread: reached from other
// files without an initialisation check.
struct ThreadArena {
  int depth;
  bool heap_only;  // this burst's chunks were found mostly holes
  ArenaChunk* chunk;
  std::size_t offset;
};
extern thread_local ThreadArena tl_arena;

void* arena_allocate_slow(std::size_t size);
void arena_release_chunk(ArenaChunk* chunk) noexcept;

// arena_allocate(size): a block from the current chunk, or nullptr when no
// scope is active (or size is too large), meaning: use operator new. Inline:
// nodes are made by the million.
inline void* arena_allocate(std::size_t size) {
  ThreadArena& arena = tl_arena;
  if (arena.depth == 0 || arena.heap_only || size > kArenaMaxBlock) return nullptr;
  size = (size + kArenaAlign - 1) & ~(kArenaAlign - 1);
  if (arena.chunk == nullptr || arena.offset + size > kArenaChunkBytes) return arena_allocate_slow(size);
  void* block = reinterpret_cast<char*>(arena.chunk) + arena.offset;
  arena.offset += size;
  ++arena.chunk->live;
  return block;
}

// arena_free(block): give back a block arena_allocate returned.
inline void arena_free(void* block) noexcept {
  auto* chunk = reinterpret_cast<ArenaChunk*>(reinterpret_cast<std::uintptr_t>(block) & ~(kArenaChunkBytes - 1));
  if (--chunk->live == 0 && !chunk->open) arena_release_chunk(chunk);
}

// arena_chunks_in_use(): chunks taken on this thread and not released on it
// since; no values left alive from a burst means none.
std::ptrdiff_t arena_chunks_in_use();

}  // namespace kolm::detail
