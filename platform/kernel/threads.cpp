// System threads run on pthreads. The thread object is counted: one
// reference for the running thread, one per open handle and one per
// ObReferenceObjectByHandle. The last release joins the pthread, or detaches
// it when the ending thread itself lets go last.
#include "platform/kernel/threads.h"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "platform/kernel/dispatcher_internal.h"
#include "platform/kernel/verifier_internal.h"

namespace kd5510::kernel::detail {

struct SystemThread {
  DISPATCHER_HEADER Header;  // first, so that waits take the object itself
  std::atomic<int> References{0};
  pthread_t Thread{};
  PKSTART_ROUTINE Routine = nullptr;
  PVOID Context = nullptr;
};

}  // namespace kd5510::kernel::detail

namespace detail = kd5510::kernel::detail;
using detail::Failf;
using detail::SystemThread;

namespace {

// Only its address matters: it names the thread object type.
OBJECT_TYPE* g_threadTypeTag = nullptr;
POBJECT_TYPE ThreadType() { return reinterpret_cast<POBJECT_TYPE>(&g_threadTypeTag); }

std::mutex& HandleLock() {
  static std::mutex m;
  return m;
}
std::unordered_map<HANDLE, SystemThread*>& Handles() {
  static std::unordered_map<HANDLE, SystemThread*> handles;
  return handles;
}
ULONG_PTR g_lastHandle = 0;

// Drops one reference. `self` is true when the ending thread drops its own.
void Release(SystemThread* thread, bool self) {
  if (thread->References.fetch_sub(1) != 1) return;
  if (self) {
    pthread_detach(pthread_self());
  } else {
    pthread_join(thread->Thread, nullptr);
  }
  delete thread;
}

// The end of every system thread: checks what it still holds, signals the
// thread object and drops the thread's own reference.
void FinishThread() {
  detail::ThreadState& self = detail::Self();
  SystemThread* thread = self.System;
  if (self.Irql != PASSIVE_LEVEL) {
    Failf("a system thread ended at %s", detail::IrqlName(self.Irql));
  }
  if (self.SpinLocksHeld != 0) Failf("a system thread ended holding a spin lock");
  if (self.MutexesHeld != 0) Failf("a system thread ended holding a kernel mutex");
  self.System = nullptr;
  // Off the ledger before anyone waiting for the thread can see it ended.
  detail::CountThreads(-1);
  {
    detail::DispatcherStripe& stripe = detail::StripeOf(&thread->Header);
    std::lock_guard<std::mutex> lock(stripe.Lock);
    thread->Header.SignalState = 1;
    detail::WakeWaiters(stripe, &thread->Header);
  }
  Release(thread, true);
}

void* ThreadMain(void* argument) {
  auto* thread = static_cast<SystemThread*>(argument);
  detail::Self().System = thread;
  thread->Routine(thread->Context);
  FinishThread();
  return nullptr;
}

}  // namespace

static POBJECT_TYPE g_psThreadType = ThreadType();
POBJECT_TYPE* PsThreadType = &g_psThreadType;

NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ACCESS_MASK /*DesiredAccess*/,
                              POBJECT_ATTRIBUTES ObjectAttributes, HANDLE ProcessHandle,
                              PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                              PVOID StartContext) {
  detail::RequireIrqlAtMost(PASSIVE_LEVEL, "PsCreateSystemThread");
  *ThreadHandle = nullptr;
  if (ObjectAttributes != nullptr || ProcessHandle != nullptr || ClientId != nullptr ||
      StartRoutine == nullptr) {
    Failf("PsCreateSystemThread: only system threads without attributes are supported");
    return STATUS_INVALID_PARAMETER;
  }
  if (detail::ShouldFailThreadCreation()) return STATUS_INSUFFICIENT_RESOURCES;

  auto* thread = new SystemThread;
  thread->Header.Type = KdObjectThread;
  thread->Header.SignalState = 0;
  thread->Routine = StartRoutine;
  thread->Context = StartContext;
  thread->References.store(2);  // the running thread and the handle

  detail::CountThreads(+1);
  if (pthread_create(&thread->Thread, nullptr, ThreadMain, thread) != 0) {
    detail::CountThreads(-1);
    delete thread;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  HANDLE handle = nullptr;
  {
    std::lock_guard<std::mutex> guard(HandleLock());
    g_lastHandle += 4;
    handle = reinterpret_cast<HANDLE>(g_lastHandle);
    Handles()[handle] = thread;
  }
  detail::CountHandles(+1);
  *ThreadHandle = handle;
  return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS /*ExitStatus*/) {
  if (detail::Self().System == nullptr) {
    Failf("PsTerminateSystemThread called on a thread that is not a system thread");
    // Nothing sound to return to; end this thread as asked.
    pthread_exit(nullptr);
  }
  FinishThread();
  // Unwinds the thread's routine and ends the pthread.
  pthread_exit(nullptr);
}

NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK /*DesiredAccess*/,
                                   POBJECT_TYPE ObjectType, KPROCESSOR_MODE /*AccessMode*/,
                                   PVOID* Object, PVOID /*HandleInformation*/) {
  *Object = nullptr;
  if (ObjectType != nullptr && ObjectType != ThreadType()) {
    Failf("ObReferenceObjectByHandle: only thread objects exist");
    return STATUS_INVALID_PARAMETER;
  }
  SystemThread* thread = nullptr;
  {
    std::lock_guard<std::mutex> guard(HandleLock());
    auto it = Handles().find(Handle);
    if (it != Handles().end()) {
      thread = it->second;
      thread->References.fetch_add(1);
    }
  }
  if (thread == nullptr) {
    Failf("ObReferenceObjectByHandle of handle %p, which is not open", Handle);
    return STATUS_INVALID_PARAMETER;
  }
  *Object = thread;
  return STATUS_SUCCESS;
}

VOID ObDereferenceObject(PVOID Object) {
  auto* thread = static_cast<SystemThread*>(Object);
  if (thread == nullptr || thread->Header.Type != KdObjectThread) {
    Failf("ObDereferenceObject of %p, which is not a referenced object", Object);
    return;
  }
  Release(thread, false);
}

NTSTATUS ZwClose(HANDLE Handle) {
  detail::RequireIrqlAtMost(PASSIVE_LEVEL, "ZwClose");
  SystemThread* thread = nullptr;
  {
    std::lock_guard<std::mutex> guard(HandleLock());
    auto it = Handles().find(Handle);
    if (it != Handles().end()) {
      thread = it->second;
      Handles().erase(it);
    }
  }
  if (thread == nullptr) {
    Failf("ZwClose of handle %p, which is not open", Handle);
    return STATUS_INVALID_PARAMETER;
  }
  detail::CountHandles(-1);
  Release(thread, false);
  return STATUS_SUCCESS;
}
