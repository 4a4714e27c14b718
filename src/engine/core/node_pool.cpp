#include "core/node_pool.hpp"

#include <new>

namespace kolm::detail {
namespace {

constexpr std::size_t kGranule = 16;
constexpr std::size_t kClasses = 8;  // blocks of 16 .. 128 bytes
// Bytes a thread keeps on its lists; past it freed blocks go back to the
// general allocator, so a huge request does not pin its peak forever.
constexpr std::size_t kMaxKeptBytes = std::size_t{32} << 20;

struct FreeBlock {
  FreeBlock* next;
};

struct Pool {
  FreeBlock* heads[kClasses] = {};
  std::size_t kept_bytes = 0;
  ~Pool();
};

// Trivially destructible, so it can still be read while other thread-local
// objects (which may hold values) are destroyed after the pool.
thread_local bool tl_pool_gone = false;

Pool& pool() {
  thread_local Pool p;
  return p;
}

Pool::~Pool() {
  for (FreeBlock*& head : heads) {
    while (head != nullptr) {
      FreeBlock* next = head->next;
      ::operator delete(head);
      head = next;
    }
  }
  tl_pool_gone = true;
}

std::size_t size_class(std::size_t size) { return (size + kGranule - 1) / kGranule - 1; }

}  // namespace

void* pool_allocate(std::size_t size) {
  const std::size_t c = size_class(size);
  if (c >= kClasses || tl_pool_gone) return ::operator new(size);
  Pool& p = pool();
  if (FreeBlock* block = p.heads[c]) {
    p.heads[c] = block->next;
    p.kept_bytes -= (c + 1) * kGranule;
    return block;
  }
  return ::operator new((c + 1) * kGranule);
}

void pool_free(void* block, std::size_t size) noexcept {
  const std::size_t c = size_class(size);
  if (c >= kClasses || tl_pool_gone) {
    ::operator delete(block);
    return;
  }
  Pool& p = pool();
  if (p.kept_bytes >= kMaxKeptBytes) {
    ::operator delete(block);
    return;
  }
  auto* free_block = static_cast<FreeBlock*>(block);
  free_block->next = p.heads[c];
  p.heads[c] = free_block;
  p.kept_bytes += (c + 1) * kGranule;
}

}  // namespace kolm::detail
