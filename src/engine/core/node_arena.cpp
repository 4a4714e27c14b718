#include "core/node_arena.hpp"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace kolm::detail {
namespace {

constexpr std::size_t kChunkBytes = kArenaChunkBytes;
using Chunk = ArenaChunk;

// Emptied chunks a thread keeps for its next burst: memory handed back to
// the system and asked for again costs a page fault per page, every call.
// The list lives on the heap: the module's thread-local block must stay
// small to be reached with a plain load.
constexpr std::size_t kSpareChunks = 32;

struct SpareChunks {
  void* chunks[kSpareChunks];
  std::size_t count = 0;
};

struct SpareHolder {
  SpareChunks* spare = nullptr;
  bool closed = false;  // the thread is ending: chunks freed after this are not kept

  void give(void* chunk) {
    if (!closed) {
      if (spare == nullptr) spare = new (std::nothrow) SpareChunks;
      if (spare != nullptr && spare->count < kSpareChunks) {
        spare->chunks[spare->count++] = chunk;
        return;
      }
    }
    std::free(chunk);
  }
  void* take() {
    if (spare != nullptr && spare->count > 0) return spare->chunks[--spare->count];
    return std::aligned_alloc(kChunkBytes, kChunkBytes);
  }
  ~SpareHolder() {
    closed = true;
    if (spare == nullptr) return;
    while (spare->count > 0) std::free(spare->chunks[--spare->count]);
    delete spare;
    spare = nullptr;
  }
};
thread_local SpareHolder tl_spare;

// Chunks taken on this thread and not yet released on it.
thread_local std::ptrdiff_t tl_chunks_in_use = 0;

// Chunks closed with under a quarter of their room alive (at a typical 64
// bytes a block) and still held: past this many (4 MiB of them), a burst
// goes on from the heap.
thread_local std::ptrdiff_t tl_sparse_chunks = 0;
constexpr std::ptrdiff_t kSparseChunksMost = 64;

// A chunk may be emptied on another thread than the one that made it (a
// value handed over); it then joins that thread's spares, which is as good.
void release_chunk(Chunk* chunk) {
  --tl_chunks_in_use;
  if (chunk->sparse) --tl_sparse_chunks;
  chunk->~Chunk();
  tl_spare.give(chunk);
}

void close_current(ThreadArena& arena) {
  if (arena.chunk == nullptr) return;
  arena.chunk->open = false;
  if (arena.chunk->live == 0) {
    release_chunk(arena.chunk);
  } else if (arena.chunk->live * 64 * 4 < kChunkBytes) {
    arena.chunk->sparse = true;
    ++tl_sparse_chunks;
  }
  arena.chunk = nullptr;
}

}  // namespace

thread_local ThreadArena tl_arena;

ArenaScope::ArenaScope() { ++tl_arena.depth; }

ArenaScope::~ArenaScope() {
  // Between bursts no chunk stays current, so memory goes back as soon as
  // the last node of a chunk does.
  ThreadArena& arena = tl_arena;
  if (--arena.depth == 0) {
    close_current(arena);
    arena.heap_only = false;
  }
}

ArenaPause::ArenaPause() : saved_(tl_arena.depth) { tl_arena.depth = 0; }

ArenaPause::~ArenaPause() { tl_arena.depth = saved_; }

ArenaResume::ArenaResume() : saved_(tl_arena.depth) {
  if (tl_arena.depth == 0) tl_arena.depth = 1;
}

ArenaResume::~ArenaResume() { tl_arena.depth = saved_; }

// arena_allocate_slow(size): size rounded already; the current chunk is full
// or there is none.
void* arena_allocate_slow(std::size_t size) {
  ThreadArena& arena = tl_arena;
  close_current(arena);
  if (tl_sparse_chunks >= kSparseChunksMost) {
    arena.heap_only = true;
    return nullptr;
  }
  void* memory = tl_spare.take();
  if (memory == nullptr) return nullptr;
  arena.chunk = new (memory) Chunk;
  ++tl_chunks_in_use;
  arena.offset = sizeof(Chunk) + size;
  ++arena.chunk->live;
  return reinterpret_cast<char*>(arena.chunk) + sizeof(Chunk);
}

void arena_release_chunk(ArenaChunk* chunk) noexcept { release_chunk(chunk); }

std::ptrdiff_t arena_chunks_in_use() { return tl_chunks_in_use; }

}  // namespace kolm::detail
