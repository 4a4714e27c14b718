#include "core/node_arena.hpp"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace kolm::detail {
namespace {

constexpr std::size_t kChunkBytes = std::size_t{64} << 10;
constexpr std::size_t kAlign = 16;
constexpr std::size_t kMaxBlock = 256;

struct alignas(kAlign) Chunk {
  std::uint32_t live = 0;
  bool open = true;  // still the current chunk: an empty count does not free it
};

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

// One thread-local object, so an allocation looks the thread's state up once.
struct ThreadArena {
  int depth = 0;
  Chunk* chunk = nullptr;
  std::size_t offset = 0;
};
thread_local ThreadArena tl_arena;

Chunk* chunk_of(void* block) {
  return reinterpret_cast<Chunk*>(reinterpret_cast<std::uintptr_t>(block) & ~(kChunkBytes - 1));
}

// A chunk may be emptied on another thread than the one that made it (a
// value handed over); it then joins that thread's spares, which is as good.
void release_chunk(Chunk* chunk) {
  --tl_chunks_in_use;
  chunk->~Chunk();
  tl_spare.give(chunk);
}

void close_current(ThreadArena& arena) {
  if (arena.chunk == nullptr) return;
  arena.chunk->open = false;
  if (arena.chunk->live == 0) release_chunk(arena.chunk);
  arena.chunk = nullptr;
}

}  // namespace

ArenaScope::ArenaScope() { ++tl_arena.depth; }

ArenaScope::~ArenaScope() {
  // Between bursts no chunk stays current, so memory goes back as soon as
  // the last node of a chunk does.
  ThreadArena& arena = tl_arena;
  if (--arena.depth == 0) close_current(arena);
}

ArenaPause::ArenaPause() : saved_(tl_arena.depth) { tl_arena.depth = 0; }

ArenaPause::~ArenaPause() { tl_arena.depth = saved_; }

ArenaResume::ArenaResume() : saved_(tl_arena.depth) {
  if (tl_arena.depth == 0) tl_arena.depth = 1;
}

ArenaResume::~ArenaResume() { tl_arena.depth = saved_; }

void* arena_allocate(std::size_t size) {
  ThreadArena& arena = tl_arena;
  if (arena.depth == 0 || size > kMaxBlock) return nullptr;
  size = (size + kAlign - 1) & ~(kAlign - 1);
  if (arena.chunk == nullptr || arena.offset + size > kChunkBytes) {
    close_current(arena);
    void* memory = tl_spare.take();
    if (memory == nullptr) return nullptr;
    arena.chunk = new (memory) Chunk;
    ++tl_chunks_in_use;
    arena.offset = sizeof(Chunk);
  }
  void* block = reinterpret_cast<char*>(arena.chunk) + arena.offset;
  arena.offset += size;
  ++arena.chunk->live;
  return block;
}

std::ptrdiff_t arena_chunks_in_use() { return tl_chunks_in_use; }

void arena_free(void* block) noexcept {
  Chunk* chunk = chunk_of(block);
  if (--chunk->live == 0 && !chunk->open) release_chunk(chunk);
}

}  // namespace kolm::detail
