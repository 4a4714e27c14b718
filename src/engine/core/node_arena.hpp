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
#include <cstddef>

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

// arena_allocate(size): a block from the current chunk, or nullptr when no
// scope is active (or size is too large), meaning: use operator new.
void* arena_allocate(std::size_t size);

// arena_free(block): give back a block arena_allocate returned.
void arena_free(void* block) noexcept;

// arena_chunks_in_use(): chunks taken on this thread and not released on it
// since; no values left alive from a burst means none.
std::ptrdiff_t arena_chunks_in_use();

}  // namespace kolm::detail
