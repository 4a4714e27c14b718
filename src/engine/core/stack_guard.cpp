#include "core/stack_guard.hpp"

#include <pthread.h>

#include <cstdint>
#include <string>

namespace kolm {
namespace {

thread_local std::uintptr_t tl_floor = 0;

std::uintptr_t current_address() {
  volatile char marker = 0;
  return reinterpret_cast<std::uintptr_t>(&marker);
}

std::uintptr_t compute_floor() {
  pthread_attr_t attr;
  void* low = nullptr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
  }
  std::uintptr_t here = current_address();
  if (low == nullptr || size == 0) {
    // Unknown stack: allow a conservative 512 KiB below the entry frame.
    return here > 512 * 1024 ? here - 512 * 1024 : 0;
  }
  std::uintptr_t bottom = reinterpret_cast<std::uintptr_t>(low);
  std::uintptr_t floor = bottom + kStackReserve;
  if (floor >= here) floor = here - (here - bottom) / 2;  // tiny stack: use half of what is left
  return floor;
}

}  // namespace

StackGuard::StackGuard() {
  if (tl_floor == 0) {
    tl_floor = compute_floor();
    owner_ = true;
  }
}

StackGuard::~StackGuard() {
  if (owner_) tl_floor = 0;
}

bool stack_exhausted() { return tl_floor != 0 && current_address() < tl_floor; }

Status check_stack(const char* what) {
  if (!stack_exhausted()) return {};
  return unsupported(std::string("stack overflow: ") + what + " nested too deeply");
}

}  // namespace kolm
