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

thread_local int tl_depth = 0;
thread_local Chunk* tl_chunk = nullptr;
thread_local std::size_t tl_offset = 0;

Chunk* chunk_of(void* block) {
  return reinterpret_cast<Chunk*>(reinterpret_cast<std::uintptr_t>(block) & ~(kChunkBytes - 1));
}

void close_current() {
  if (tl_chunk == nullptr) return;
  tl_chunk->open = false;
  if (tl_chunk->live == 0) std::free(tl_chunk);
  tl_chunk = nullptr;
}

}  // namespace

ArenaScope::ArenaScope() { ++tl_depth; }

ArenaScope::~ArenaScope() {
  // Between bursts no chunk stays current, so memory goes back as soon as
  // the last node of a chunk does.
  if (--tl_depth == 0) close_current();
}

ArenaPause::ArenaPause() : saved_(tl_depth) { tl_depth = 0; }

ArenaPause::~ArenaPause() { tl_depth = saved_; }

void* arena_allocate(std::size_t size) {
  if (tl_depth == 0 || size > kMaxBlock) return nullptr;
  size = (size + kAlign - 1) & ~(kAlign - 1);
  if (tl_chunk == nullptr || tl_offset + size > kChunkBytes) {
    close_current();
    void* memory = std::aligned_alloc(kChunkBytes, kChunkBytes);
    if (memory == nullptr) return nullptr;
    tl_chunk = new (memory) Chunk;
    tl_offset = sizeof(Chunk);
  }
  void* block = reinterpret_cast<char*>(tl_chunk) + tl_offset;
  tl_offset += size;
  ++tl_chunk->live;
  return block;
}

void arena_free(void* block) noexcept {
  Chunk* chunk = chunk_of(block);
  if (--chunk->live == 0 && !chunk->open) std::free(chunk);
}

}  // namespace kolm::detail
