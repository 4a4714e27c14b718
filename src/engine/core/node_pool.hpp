#pragma once
// Small-block pool for value, array, object and scope nodes.
//
// A request allocates and frees hundreds of thousands of nodes of a few
// sizes; keeping freed blocks on per-thread lists makes both a pointer move
// instead of a trip through the general allocator, which spends most of that
// time consolidating mass frees.
#include <cstddef>

namespace kolm::detail {

void* pool_allocate(std::size_t size);
void pool_free(void* block, std::size_t size) noexcept;

// PoolAllocated: gives a node type (and its subclasses) the pool.
struct PoolAllocated {
  static void* operator new(std::size_t size) { return pool_allocate(size); }
  static void operator delete(void* block, std::size_t size) noexcept { pool_free(block, size); }
};

}  // namespace kolm::detail
