#include "core/stack_guard.hpp"

#include <memory>
#include <new>

#include <cxxabi.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <ucontext.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

// Under AddressSanitizer a switch to another stack must be announced, or its
// reports about the engine stack are false.
#if defined(__SANITIZE_ADDRESS__)
#define KOLM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOLM_ASAN 1
#endif
#endif
#ifdef KOLM_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

// kolm_call_on_stack(arg, fn, top): fn(arg) with the stack pointer at top
// (16-byte aligned), back on the caller's stack afterwards. An ordinary
// call, so fn keeps every register the ABI asks it to; the frame pointer
// holds the caller's stack for the return and for unwinders.
#if defined(__x86_64__) && defined(__ELF__)
#define KOLM_DIRECT_SWITCH 1
extern "C" void kolm_call_on_stack(void* arg, void (*fn)(void*), void* top);
asm(R"(
  .text
  .p2align 4
  .globl kolm_call_on_stack
  .hidden kolm_call_on_stack
  .type kolm_call_on_stack, @function
kolm_call_on_stack:
  .cfi_startproc
  pushq %rbp
  .cfi_def_cfa_offset 16
  .cfi_offset %rbp, -16
  movq %rsp, %rbp
  .cfi_def_cfa_register %rbp
  movq %rdx, %rsp
  callq *%rsi
  movq %rbp, %rsp
  popq %rbp
  .cfi_def_cfa %rsp, 8
  ret
  .cfi_endproc
  .size kolm_call_on_stack, .-kolm_call_on_stack
)");
#endif

namespace kolm {
namespace {

// switching_to(...) before a switch of stacks and switched(...) after it:
// told to the sanitizer; nothing in a normal build.
#ifdef KOLM_ASAN
void switching_to(void** fake_stack, const void* bottom, std::size_t size) {
  __sanitizer_start_switch_fiber(fake_stack, bottom, size);
}
void switched(void* fake_stack, const void** old_bottom, std::size_t* old_size) {
  __sanitizer_finish_switch_fiber(fake_stack, old_bottom, old_size);
}
#else
void switching_to(void**, const void*, std::size_t) {}
void switched(void*, const void**, std::size_t*) {}
#endif

using detail::tl_stack_floor;
using detail::tl_stack_low_water;

std::uintptr_t current_address() {
  volatile char marker = 0;
  return reinterpret_cast<std::uintptr_t>(&marker);
}

// The lowest address of this thread's own stack, or 0 when unknown. A
// thread's stack does not move, so it is asked for once: for the main
// thread the question reads /proc/self/maps.
std::uintptr_t thread_stack_bottom() {
  thread_local std::uintptr_t bottom = 0;
  thread_local bool known = false;
  if (!known) {
    known = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* low = nullptr;
      std::size_t size = 0;
      if (pthread_attr_getstack(&attr, &low, &size) == 0 && size != 0)
        bottom = reinterpret_cast<std::uintptr_t>(low);
      pthread_attr_destroy(&attr);
    }
  }
  return bottom;
}

std::uintptr_t compute_floor() {
  std::uintptr_t here = current_address();
  std::uintptr_t bottom = thread_stack_bottom();
  if (bottom == 0) {
    // Unknown stack: allow a conservative 512 KiB below the entry frame.
    return here > 512 * 1024 ? here - 512 * 1024 : 0;
  }
  std::uintptr_t floor = bottom + kStackReserve;
  if (floor >= here) floor = here - (here - bottom) / 2;  // tiny stack: use half of what is left
  return floor;
}

}  // namespace

StackGuard::StackGuard() {
  if (tl_stack_floor == 0) {
    tl_stack_floor = compute_floor();
    owner_ = true;
  }
}

StackGuard::~StackGuard() {
  if (owner_) tl_stack_floor = 0;
}

namespace {

constexpr std::size_t kGuardPage = 64 * 1024;
// Pages below this depth stay mapped between runs; deeper ones are returned,
// so one deep call does not pin memory for good.
constexpr std::size_t kKeptStack = 1024 * 1024;
// Under an address-space limit an engine stack takes this share of it (a
// service's threads need several at once), within these bounds.
constexpr std::size_t kLimitShare = 32;
constexpr std::size_t kSmallestEngineStack = 16 * 1024 * 1024;

// EngineStack: one stack of the process's pool, with the state of the run
// on it. A run borrows a stack and gives it back, so threads that are not in
// a run hold none: a service's idle threads do not use up an address-space
// limit, and a stack outlives the threads that used it.
struct EngineStack {
  char* base = nullptr;  // nullptr: its memory was given back; reserved again when borrowed
  // Set by whoever borrows the stack, or gives its memory back.
  std::atomic<bool> busy{false};
#ifndef KOLM_DIRECT_SWITCH
  ucontext_t caller{};
  ucontext_t callee{};
#endif
  void (*fn)(void*) = nullptr;
  void* arg = nullptr;
  std::exception_ptr error;
  // The caller's stack, for the switch back, and the sanitizer's record.
  const void* caller_bottom = nullptr;
  std::size_t caller_size = 0;
  void* fake_stack = nullptr;
};

// The pool: every stack record made, never freed (a thread keeps a pointer to
// the one it used last), and the threads alive that have run the engine.
// Their memory is given back as threads end, down to one stack per such
// thread. Made on first use and kept past the process's static destructors.
struct Pool {
  std::mutex mutex;
  std::vector<EngineStack*> stacks;
  std::size_t threads = 0;
};
Pool& pool() {
  static Pool* p = new Pool();
  return *p;
}

// The stack this thread runs on now (nested runs stay on it), and the one it
// used last, tried first: most threads keep finding their own.
thread_local EngineStack* tl_running = nullptr;
thread_local EngineStack* tl_last = nullptr;
thread_local bool tl_counted = false;

void engine_trampoline() {
  EngineStack& s = *tl_running;
  switched(nullptr, &s.caller_bottom, &s.caller_size);
  try {
    s.fn(s.arg);
  } catch (...) {
    s.error = std::current_exception();
  }
  // Leaving for good: this stack's fake frames can go.
  switching_to(nullptr, s.caller_bottom, s.caller_size);
}

#ifdef KOLM_DIRECT_SWITCH
// A call is all the engine stack needs: no signal masks saved and restored,
// which with ucontext costs three system calls per run.
bool prepare_switch(EngineStack&) { return true; }
void switch_and_run(EngineStack& s) {
  kolm_call_on_stack(nullptr, [](void*) { engine_trampoline(); }, s.base + engine_stack_size());
}
#else
bool prepare_switch(EngineStack& s) {
  if (getcontext(&s.callee) != 0) return false;
  s.callee.uc_stack.ss_sp = s.base;
  s.callee.uc_stack.ss_size = engine_stack_size();
  s.callee.uc_link = &s.caller;
  makecontext(&s.callee, engine_trampoline, 0);
  return true;
}
void switch_and_run(EngineStack& s) { swapcontext(&s.caller, &s.callee); }
#endif

// reserve(s): s's memory, for a stack its borrower holds.
bool reserve(EngineStack& s) {
  if (s.base != nullptr) return true;
  const std::size_t size = engine_stack_size();
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  mprotect(p, kGuardPage, PROT_NONE);
  s.base = static_cast<char*>(p);
  return true;
}

// ThreadEnd: at the end of a thread that ran the engine, stacks standing idle
// beyond one per thread still alive give their memory back.
struct ThreadEnd {
  ~ThreadEnd() {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    --p.threads;
    std::size_t mapped = 0;
    for (EngineStack* s : p.stacks) mapped += s->base != nullptr;
    auto give_back = [&](EngineStack* s) {
      if (mapped <= p.threads || s->base == nullptr || s->busy.exchange(true, std::memory_order_acquire)) return;
      munmap(s->base, engine_stack_size());
      s->base = nullptr;
      --mapped;
      s->busy.store(false, std::memory_order_release);
    };
    // This thread's own stack first: the others may be about to be found again.
    if (tl_last != nullptr) give_back(tl_last);
    for (auto it = p.stacks.rbegin(); it != p.stacks.rend(); ++it) give_back(*it);
  }
};

// borrow_slow(): a stack from the pool, or a new one; nullptr when no memory
// can be reserved for one.
[[gnu::noinline]] EngineStack* borrow_slow() {
  Pool& p = pool();
  std::unique_lock<std::mutex> lock(p.mutex, std::defer_lock);
  try {
    lock.lock();
    if (!tl_counted) {
      // Constructed once per thread, here and not on the fast path: a
      // thread-local with a destructor is checked at every use.
      thread_local ThreadEnd end;
      (void)end;
      tl_counted = true;
      ++p.threads;
    }
    EngineStack* idle = nullptr;  // one without memory, if no stack with memory is free
    for (EngineStack* s : p.stacks) {
      if (s->busy.exchange(true, std::memory_order_acquire)) continue;
      if (s->base != nullptr) return tl_last = s;
      if (idle == nullptr) {
        idle = s;
      } else {
        s->busy.store(false, std::memory_order_release);
      }
    }
    if (idle != nullptr) {
      if (reserve(*idle)) return tl_last = idle;
      idle->busy.store(false, std::memory_order_release);
      return nullptr;
    }
    p.stacks.reserve(p.stacks.size() + 1);
    auto made = std::make_unique<EngineStack>();
    if (!reserve(*made)) return nullptr;
    made->busy.store(true, std::memory_order_relaxed);
    p.stacks.push_back(made.get());
    return tl_last = made.release();
  } catch (...) {
    return nullptr;  // out of memory for the records: no stack
  }
}

// borrow(): a stack for this thread's run, mostly the one it used last.
EngineStack* borrow() {
  EngineStack* s = tl_last;
  if (s != nullptr && !s->busy.exchange(true, std::memory_order_acquire)) {
    if (s->base != nullptr) return s;
    s->busy.store(false, std::memory_order_release);
  }
  return borrow_slow();
}

// keep_thread_storage(): the C++ runtime's thread-local block (exception
// globals, call_once state) made, and this thread's table of such blocks
// brought up to date with the libraries loaded since, now. The dynamic
// linker does either on first use, with an allocation that aborts the
// process when it fails: a throw of an allocation failure needs that block,
// and must not be its first use.
void keep_thread_storage() {
  abi::__cxa_eh_globals* globals = abi::__cxa_get_globals();
  asm volatile("" : : "r"(globals) : "memory");
}

}  // namespace

std::size_t engine_stack_size() {
  static const std::size_t size = [] {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kEngineStackSize;
    std::size_t share = static_cast<std::size_t>(limit.rlim_cur / kLimitShare) / kGuardPage * kGuardPage;
    return std::clamp(share, kSmallestEngineStack, kEngineStackSize);
  }();
  return size;
}

bool run_on_engine_stack(void (*fn)(void*), void* arg) {
  keep_thread_storage();
  if (tl_running != nullptr) {
    StackGuard guard;  // a nested run: already on the engine stack, with its floor
    fn(arg);
    return true;
  }
  EngineStack* borrowed = borrow();
  if (borrowed == nullptr) return false;
  EngineStack& s = *borrowed;
  if (!prepare_switch(s)) {
    s.busy.store(false, std::memory_order_release);
    return false;
  }
  const std::size_t size = engine_stack_size();
  s.fn = fn;
  s.arg = arg;
  s.error = nullptr;
  std::uintptr_t saved_floor = tl_stack_floor;
  std::uintptr_t saved_low = tl_stack_low_water;
  tl_stack_floor = reinterpret_cast<std::uintptr_t>(s.base) + kGuardPage + kStackReserve;
  tl_stack_low_water = UINTPTR_MAX;
  tl_running = &s;
  switching_to(&s.fake_stack, s.base, size);
  switch_and_run(s);
  switched(s.fake_stack, nullptr, nullptr);
  tl_running = nullptr;
  std::uintptr_t top = reinterpret_cast<std::uintptr_t>(s.base) + size;
  if (tl_stack_low_water < top - kKeptStack) {
    // A deep run committed many pages: give them back.
    std::uintptr_t start = reinterpret_cast<std::uintptr_t>(s.base) + kGuardPage;
    madvise(reinterpret_cast<void*>(start), (top - kKeptStack) - start, MADV_DONTNEED);
  }
  tl_stack_floor = saved_floor;
  tl_stack_low_water = saved_low;
  std::exception_ptr error = std::exchange(s.error, nullptr);
  s.busy.store(false, std::memory_order_release);
  if (error) std::rethrow_exception(error);
  return true;
}

Status detail::stack_overflow(const char* what) {
  return unsupported(std::string("stack overflow: ") + what + " nested too deeply");
}

}  // namespace kolm
