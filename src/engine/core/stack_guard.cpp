#include "core/stack_guard.hpp"

#include <memory>
#include <new>

#include <cxxabi.h>
#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <exception>

#include <cstdint>
#include <string>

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
// so one deep call does not pin memory for the thread's lifetime.
constexpr std::size_t kKeptStack = 1024 * 1024;

// EngineStack: one per thread that runs the engine, unmapped when the thread
// ends, so short-lived threads leave no mappings behind.
struct EngineStack {
  EngineStack() = default;
  EngineStack(const EngineStack&) = delete;
  EngineStack& operator=(const EngineStack&) = delete;
  ~EngineStack() {
    if (base != nullptr) munmap(base, kEngineStackSize);
  }
  char* base = nullptr;
  bool failed = false;
  bool active = false;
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

// On the heap, made on first use: its two contexts would crowd the
// thread-local block, which must stay small for accesses to be cheap.
thread_local std::unique_ptr<EngineStack> tl_engine;

void engine_trampoline() {
  EngineStack& s = *tl_engine;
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
  kolm_call_on_stack(nullptr, [](void*) { engine_trampoline(); }, s.base + kEngineStackSize);
}
#else
bool prepare_switch(EngineStack& s) {
  if (getcontext(&s.callee) != 0) return false;
  s.callee.uc_stack.ss_sp = s.base;
  s.callee.uc_stack.ss_size = kEngineStackSize;
  s.callee.uc_link = &s.caller;
  makecontext(&s.callee, engine_trampoline, 0);
  return true;
}
void switch_and_run(EngineStack& s) { swapcontext(&s.caller, &s.callee); }
#endif

bool reserve_engine_stack(EngineStack& s) {
  if (s.base != nullptr) return true;
  if (s.failed) return false;
  void* p = mmap(nullptr, kEngineStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                 -1, 0);
  if (p == MAP_FAILED) {
    s.failed = true;
    return false;
  }
  mprotect(p, kGuardPage, PROT_NONE);
  s.base = static_cast<char*>(p);
  return true;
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

void run_on_engine_stack(void (*fn)(void*), void* arg) {
  keep_thread_storage();
  if (!tl_engine) tl_engine.reset(new (std::nothrow) EngineStack());
  if (!tl_engine) {
    StackGuard guard;  // no memory for the record: stay on the caller's stack
    fn(arg);
    return;
  }
  EngineStack& s = *tl_engine;
  if (s.active || !reserve_engine_stack(s) || !prepare_switch(s)) {
    StackGuard guard;  // on the caller's stack: measure it
    fn(arg);
    return;
  }
  s.fn = fn;
  s.arg = arg;
  s.error = nullptr;
  std::uintptr_t saved_floor = tl_stack_floor;
  std::uintptr_t saved_low = tl_stack_low_water;
  tl_stack_floor = reinterpret_cast<std::uintptr_t>(s.base) + kGuardPage + kStackReserve;
  tl_stack_low_water = UINTPTR_MAX;
  s.active = true;
  switching_to(&s.fake_stack, s.base, kEngineStackSize);
  switch_and_run(s);
  switched(s.fake_stack, nullptr, nullptr);
  s.active = false;
  std::uintptr_t top = reinterpret_cast<std::uintptr_t>(s.base) + kEngineStackSize;
  if (tl_stack_low_water < top - kKeptStack) {
    // A deep run committed many pages: give them back.
    std::uintptr_t start = reinterpret_cast<std::uintptr_t>(s.base) + kGuardPage;
    madvise(reinterpret_cast<void*>(start), (top - kKeptStack) - start, MADV_DONTNEED);
  }
  tl_stack_floor = saved_floor;
  tl_stack_low_water = saved_low;
  if (s.error) std::rethrow_exception(std::exchange(s.error, nullptr));
}

Status detail::stack_overflow(const char* what) {
  return unsupported(std::string("stack overflow: ") + what + " nested too deeply");
}

}  // namespace kolm
