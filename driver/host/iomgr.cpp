// Host I/O manager: IRPs with stack locations, calling a driver, completion with completion
// routines (STATUS_MORE_PROCESSING_REQUIRED hands the IRP back), built internal requests,
// and the requests that tests send into a device stack, checked against the I/O rules.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "host_internal.h"

namespace {
// Raised in HostAllocateIrp and lowered in HostFreeIrpMemory, so it covers IRPs of every kind;
// HostLeakReport reads it through HostLiveIrps.
std::atomic<long> g_liveIrps{0};
}

long HostLiveIrps() { return g_liveIrps.load(); }
// Resets the count alone: IRPs still allocated keep their memory, and freeing one later takes the
// count below zero.
void HostResetIo() { g_liveIrps = 0; }

// Makes the IRP without asking HostShouldFailAllocation, so requests made by the host itself do
// not use up the driver's failure countdown.
PIRP HostAllocateIrp(CCHAR StackSize, HostIrpKind Kind) {
  if (StackSize < 1) StackSize = 1;
  // IRP already contains one stack location, so only StackSize - 1 more are added: a stack of 3
  // adds 2.
  size_t size = sizeof(IRP) + (StackSize - 1) * sizeof(IO_STACK_LOCATION);
  // Zeroed memory is relied on: a stack location nobody filled has no completion routine and no
  // control bits, and no cancel routine is set.
  auto *irp = static_cast<PIRP>(std::calloc(1, size));
  irp->Type = 6;
  irp->Size = static_cast<USHORT>(size);
  irp->StackCount = StackSize;
  // Starts one above the top location. With StackSize 3 this is 4 and the pointer is &Stack[3];
  // the first IofCallDriver moves them to 3 and &Stack[2].
  irp->CurrentLocation = static_cast<CCHAR>(StackSize + 1);
  irp->Tail.Overlay.CurrentStackLocation = &irp->Stack[StackSize];  // one past the last
  irp->Host = new HostIrpState;
  irp->Host->Kind = Kind;
  g_liveIrps++;
  return irp;
}

void HostFreeIrpMemory(PIRP Irp) {
  // The state holds the mutex and condition variable that HostWait uses, so nobody may still be
  // waiting on or locking it.
  delete Irp->Host;
  std::free(Irp);
  g_liveIrps--;
}

PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota) {
  (void)ChargeQuota;
  // This is the driver's way in, so it counts towards the injected failure, and callers must
  // handle nullptr.
  if (HostShouldFailAllocation()) return nullptr;
  return HostAllocateIrp(StackSize, HostIrpKind::Allocated);
}

VOID IoFreeIrp(PIRP Irp) {
  // Built IRPs are freed by FinishIrp and I/O manager ones by HostWait. Freeing one of those here
  // is reported, and the memory is still released.
  if (Irp->Host->Kind != HostIrpKind::Allocated && Irp->Host->Kind != HostIrpKind::Power)
    HostViolation("IoFreeIrp on an IRP that IoAllocateIrp did not make");
  HostFreeIrpMemory(Irp);
}

PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                   ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                   BOOLEAN InternalDeviceIoControl, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock) {
  if (KeGetCurrentIrql() > PASSIVE_LEVEL) HostViolation("IoBuildDeviceIoControlRequest above PASSIVE_LEVEL");
  if (HostShouldFailAllocation()) return nullptr;
  // The stack is sized for the target device alone, so the builder gets no location of its own.
  // The next location is therefore the top one, the one the target will see.
  PIRP irp = HostAllocateIrp(DeviceObject->StackSize, HostIrpKind::Built);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IoControlCode;
  next->Parameters.DeviceIoControl.InputBufferLength = InputBufferLength;
  next->Parameters.DeviceIoControl.OutputBufferLength = OutputBufferLength;
  // Both buffers are passed as plain pointers, without a system buffer or a copy, so the caller
  // must keep them alive until the IRP completes.
  next->Parameters.DeviceIoControl.Type3InputBuffer = InputBuffer;
  irp->UserBuffer = OutputBuffer;
  irp->UserEvent = Event;
  irp->UserIosb = IoStatusBlock;
  irp->IoStatus.Status = STATUS_SUCCESS;
  return irp;
}

VOID IoCopyCurrentIrpStackLocationToNext(PIRP Irp) {
  PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(Irp);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
  // Copies only the fields that lie before CompletionRoutine. Taking the routine and its context
  // along would make this driver's own caller's routine run a second time, one level too low.
  std::memcpy(next, current, offsetof(IO_STACK_LOCATION, CompletionRoutine));
  // Control lies inside the copied range, so it is cleared afterwards; otherwise the pending mark
  // and invoke bits would travel down to the next driver.
  next->Control = 0;
  next->CompletionRoutine = nullptr;
  next->Context = nullptr;
}

VOID IoSetCompletionRoutine(PIRP Irp, PIO_COMPLETION_ROUTINE CompletionRoutine, PVOID Context,
                            BOOLEAN InvokeOnSuccess, BOOLEAN InvokeOnError, BOOLEAN InvokeOnCancel) {
  // The routine is stored in the lower driver's location, where IofCompleteRequest finds it while
  // unwinding. Call this after IoCopyCurrentIrpStackLocationToNext, which clears these fields, and
  // before IofCallDriver.
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
  next->CompletionRoutine = CompletionRoutine;
  next->Context = Context;
  next->Control = 0;
  if (InvokeOnSuccess) next->Control |= SL_INVOKE_ON_SUCCESS;
  if (InvokeOnError) next->Control |= SL_INVOKE_ON_ERROR;
  if (InvokeOnCancel) next->Control |= SL_INVOKE_ON_CANCEL;
}

NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  // Completed goes back to false while a completion routine runs, so a driver may resend the IRP
  // from there without tripping this check.
  if (Irp->Host->Completed) HostViolation("IoCallDriver with an IRP that was already completed");
  // Locations are used from the top down. With StackCount 2 the count starts at 3, the first
  // driver runs at 2 and the second at 1; a third call reaches 0 and stops the run.
  Irp->CurrentLocation--;
  if (Irp->CurrentLocation <= 0) {
    std::fprintf(stderr, "host kernel: IRP ran out of stack locations\n");
    std::abort();
  }
  Irp->Tail.Overlay.CurrentStackLocation--;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  // Recorded for the way back: completion reads it to pass the right device to a routine, and
  // IoCancelIrp hands it to the cancel routine.
  stack->DeviceObject = DeviceObject;
  if (stack->MajorFunction > IRP_MJ_MAXIMUM_FUNCTION) {
    std::fprintf(stderr, "host kernel: bad major function\n");
    std::abort();
  }
  // Kept in a local because the IRP, and even the device, may be gone once the dispatch routine
  // returns; nothing below the call touches either.
  KIRQL irql = KeGetCurrentIrql();
  // Power code of a device with DO_POWER_PAGABLE may be paged out: it runs at PASSIVE_LEVEL only.
  if (stack->MajorFunction == IRP_MJ_POWER && irql > PASSIVE_LEVEL && (DeviceObject->Flags & DO_POWER_PAGABLE))
    HostViolation("power request sent above PASSIVE_LEVEL to a device with pageable power code");
  NTSTATUS status = DeviceObject->DriverObject->MajorFunction[stack->MajorFunction](DeviceObject, Irp);
  if (KeGetCurrentIrql() != irql) HostViolation("dispatch routine returned at another IRQL than it was called at");
  return status;
}

NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) { return IofCallDriver(DeviceObject, Irp); }

// ---------------------------------------------------------------- cancellation

namespace {
// A real, non-recursive mutex. A cancel routine is entered with it held and has to call
// IoReleaseCancelSpinLock itself, or the next cancel blocks.
std::mutex g_cancelLock;  // the cancel spin lock
}

// The thread's IRQL is not changed, so the old level handed back is a plain 0 and the release
// ignores it.
VOID IoAcquireCancelSpinLock(PKIRQL Irql) {
  g_cancelLock.lock();
  *Irql = 0;
}

VOID IoReleaseCancelSpinLock(KIRQL Irql) {
  (void)Irql;
  g_cancelLock.unlock();
}

PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine) {
  // The atomic exchange decides who owns cancellation: whoever gets the non-null routine back has
  // it. A driver that clears its routine and gets null knows IoCancelIrp already took it.
  return __atomic_exchange_n(&Irp->CancelRoutine, CancelRoutine, __ATOMIC_ACQ_REL);
}

// Returns TRUE only when a cancel routine was found and called. On FALSE the Cancel flag stays
// set, and the driver must notice it by itself.
BOOLEAN IoCancelIrp(PIRP Irp) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  // The flag is set before the routine is taken. A driver that installs its routine and then reads
  // Cancel is thus caught either way: its routine is taken here, or it sees the flag.
  __atomic_store_n(&Irp->Cancel, (BOOLEAN)TRUE, __ATOMIC_RELEASE);
  PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, nullptr);
  if (!routine) {
    IoReleaseCancelSpinLock(irql);
    return FALSE;
  }
  // The routine reads this value from the IRP to pass it to IoReleaseCancelSpinLock.
  Irp->CancelIrql = irql;
  // The routine releases the lock; it owns the IRP from here.
  routine(IoGetCurrentIrpStackLocation(Irp)->DeviceObject, Irp);
  return TRUE;
}

// Last step of completion, reached once every stack location has been unwound; what happens next
// depends on who made the IRP.
static void FinishIrp(PIRP Irp) {
  HostIrpState *state = Irp->Host;
  switch (state->Kind) {
    case HostIrpKind::Built: {
      // Saved first because the IRP is freed before the event is set. The event comes last: once
      // it is signalled, the waiter may let go of the status block and the event.
      PKEVENT event = Irp->UserEvent;
      if (Irp->UserIosb) *Irp->UserIosb = Irp->IoStatus;
      HostFreeIrpMemory(Irp);
      if (event) KeSetEvent(event, 0, FALSE);
      return;
    }
    case HostIrpKind::IoManager: {
      // Removed from the power book before Finished is announced, since the waiter frees the IRP.
      // It is called for every I/O manager IRP, including those never entered there.
      HostPowerIrpFinished(Irp);
      // HostWait cannot see Finished until this lock is released, and after that it may delete the
      // state, so the results are stored and announced while it is held.
      std::lock_guard<std::mutex> guard(state->Lock);
      state->FinalStatus = Irp->IoStatus.Status;
      state->FinalInformation = Irp->IoStatus.Information;
      state->FinalPending = Irp->PendingReturned;
      state->Finished = true;
      state->Done.notify_all();
      return;
    }
    case HostIrpKind::Allocated:
    case HostIrpKind::Power:
      // The owner's completion routine has to return STATUS_MORE_PROCESSING_REQUIRED and free the
      // IRP itself. Here it is left allocated, so it also shows up in the leak report.
      HostViolation("an IRP made by IoAllocateIrp was completed to the top instead of being taken back");
      return;
  }
}

VOID IofCompleteRequest(PIRP Irp, CCHAR PriorityBoost) {
  (void)PriorityBoost;
  // Marking and testing in one atomic step means that of two threads completing the same IRP only
  // one goes on to unwind it.
  if (Irp->Host->Completed.exchange(true)) {
    HostViolation("IRP completed twice");
    return;
  }
  if (Irp->IoStatus.Status == STATUS_PENDING || Irp->IoStatus.Status == STATUS_MORE_PROCESSING_REQUIRED)
    HostViolation("IRP completed with STATUS_PENDING or STATUS_MORE_PROCESSING_REQUIRED");
  if (__atomic_load_n(&Irp->CancelRoutine, __ATOMIC_ACQUIRE))
    HostViolation("IRP completed with its cancel routine still set");
  // Walks back up from the completing driver's location. With StackCount 3 and completion at
  // location 1, the body runs for 1, 2 and 3 and ends at 4.
  while (Irp->CurrentLocation <= Irp->StackCount) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    // Tells the routine above whether the driver below marked the IRP pending. The value left by
    // the topmost location is what FinishIrp stores as FinalPending.
    Irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
    PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
    PVOID context = stack->Context;
    UCHAR control = stack->Control;
    // The location is wiped once its fields are in locals, so a routine that sends the IRP down
    // again does not meet the old routine or control bits.
    std::memset(stack, 0, sizeof(*stack));
    Irp->CurrentLocation++;
    Irp->Tail.Overlay.CurrentStackLocation++;
    bool top = Irp->CurrentLocation > Irp->StackCount;
    // The routine was set by the driver one level up, so its device comes from the location just
    // moved to. Above the top there is none, and the originator's routine gets a null device.
    PDEVICE_OBJECT owner = top ? nullptr : IoGetCurrentIrpStackLocation(Irp)->DeviceObject;
    // Read again on each pass, because a completion routine further down may have changed the
    // status.
    NTSTATUS status = Irp->IoStatus.Status;
    // The cancel bit counts independently of the status: a cancelled IRP that still succeeded runs
    // a routine registered only for cancel.
    bool invoke = routine && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                              (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                              (__atomic_load_n(&Irp->Cancel, __ATOMIC_ACQUIRE) && (control & SL_INVOKE_ON_CANCEL)));
    if (invoke) {
      // While its routine runs the IRP belongs to that driver again: it may send it on,
      // complete it or free it, so nothing here touches it after a hand-back.
      Irp->Host->Completed = false;
      // Completion routines may run at DISPATCH_LEVEL; here they always do.
      KIRQL irql = HostRaiseToDispatch();
      NTSTATUS result = routine(owner, Irp, context);
      HostLowerFromDispatch(irql, "completion routine");
      // The driver has taken the IRP back and may already have freed it. If it completes it again
      // later, unwinding resumes from the current location.
      if (result == STATUS_MORE_PROCESSING_REQUIRED) return;
      // The flag was cleared for the routine's benefit. Finding it set again means the routine
      // completed the IRP and yet let this loop carry on, so unwinding stops here.
      if (Irp->Host->Completed.exchange(true)) {
        HostViolation("IRP completed inside its own completion routine");
        return;
      }
    } else if (Irp->PendingReturned && !top) {
      // No routine ran at this level, so the pending mark is carried up on its behalf; without
      // this the levels above would see PendingReturned as false. A routine that does run must do
      // this itself.
      IoMarkIrpPending(Irp);
    }
  }
  FinishIrp(Irp);
}

// ---------------------------------------------------------------- requests that tests send

struct HostRequest {
  // Owned by the request from HostStart until HostWait frees it, even after the driver has
  // completed it.
  PIRP Irp = nullptr;
  UCHAR Major = 0;
  PFILE_OBJECT File = nullptr;
  // What the dispatch routine returned, or the access error when the driver was not called.
  // HostWait compares it with the completion status.
  NTSTATUS Returned = 0;
  // Embedded here so that it lives as long as the IRP that points to it.
  MDL Mdl{};
  void *SystemBuffer = nullptr;
  ULONG OutLength = 0;
};

// What the I/O manager checks before a request reaches the driver: a create against the
// device's descriptor, other requests on a handle against the access the create granted.
static NTSTATUS CheckAccess(PDEVICE_OBJECT Device, const HostRequestParams &Params) {
  PFILE_OBJECT file = Params.File;
  // Without a file object there is no caller whose access could be judged.
  if (!file || !file->Host) return STATUS_SUCCESS;
  HostFileState &state = *file->Host;
  ACCESS_MASK needed = 0;
  switch (Params.Major) {
    case IRP_MJ_CREATE: {
      // Without FILE_DEVICE_SECURE_OPEN a name below the device is left to the driver.
      if (file->FileName.Length && !(Device->Characteristics & FILE_DEVICE_SECURE_OPEN)) return STATUS_SUCCESS;
      // Generic bits are mapped to file rights first, since the rights from the descriptor are
      // compared bit by bit. One missing right refuses the whole create.
      ACCESS_MASK desired = HostMapGeneric(state.Desired);
      return (desired & ~HostRightsFor(Device, state.Caller)) ? STATUS_ACCESS_DENIED : STATUS_SUCCESS;
    }
    case IRP_MJ_READ:
      needed = FILE_READ_DATA;
      break;
    case IRP_MJ_WRITE:
      needed = FILE_WRITE_DATA;
      break;
    case IRP_MJ_DEVICE_CONTROL: {
      // Bits 14 and 15 of a control code state the access it needs. 0x0022C004 gives 3, so both
      // read and write data are required; 0 requires nothing.
      ULONG bits = (Params.Code >> 14) & 3;
      if (bits & FILE_READ_ACCESS) needed |= FILE_READ_DATA;
      if (bits & FILE_WRITE_ACCESS) needed |= FILE_WRITE_DATA;
      break;
    }
    default:
      return STATUS_SUCCESS;
  }
  if (!state.Opened) return STATUS_SUCCESS;  // a request built in the kernel, not on a handle
  return (needed & ~state.Granted) ? STATUS_ACCESS_DENIED : STATUS_SUCCESS;
}

// Sends a request and returns without waiting. The result must be given to HostWait exactly once,
// which frees the request, its IRP and its buffer.
HostRequest *HostStart(PDEVICE_OBJECT Device, const HostRequestParams &Params) {
  auto *request = new HostRequest;
  request->Major = Params.Major;
  request->File = Params.File;
  PIRP irp = HostAllocateIrp(Device->StackSize, HostIrpKind::IoManager);
  request->Irp = irp;
  NTSTATUS access = CheckAccess(Device, Params);
  if (!NT_SUCCESS(access)) {
    // Refused by the I/O manager: the driver never sees it.
    HostIrpState *state = irp->Host;
    // The state is filled in as if the IRP had completed, so HostWait returns at once; Returned
    // and FinalStatus agree, so its checks stay quiet.
    state->Completed = true;
    state->Finished = true;
    state->FinalStatus = access;
    request->Returned = access;
    return request;
  }
  irp->Tail.Overlay.OriginalFileObject = Params.File;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = Params.Major;
  next->MinorFunction = Params.Minor;
  next->FileObject = Params.File;
  irp->IoStatus.Status = STATUS_SUCCESS;
  switch (Params.Major) {
    case IRP_MJ_READ:
    case IRP_MJ_WRITE:
      // Direct I/O: the buffer is described by an MDL; a zero-length request has none.
      if (Params.Length) {
        request->Mdl.StartVa = Params.Buffer;
        request->Mdl.ByteCount = Params.Length;
        request->Mdl.Size = sizeof(MDL);
        irp->MdlAddress = &request->Mdl;
      }
      // Writes are filled in through Parameters.Read as well, so length and offset must sit at the
      // same place for both.
      next->Parameters.Read.Length = Params.Length;
      next->Parameters.Read.ByteOffset = Params.Offset;
      break;
    case IRP_MJ_DEVICE_CONTROL: {
      // METHOD_BUFFERED: one system buffer as large as the larger of the two, exactly.
      size_t size = std::max<size_t>(Params.In.size(), Params.OutLength);
      if (size) {
        request->SystemBuffer = std::malloc(size);
        // Bytes beyond the input are filled with a pattern, not zeros, so a driver that reports
        // more than it wrote returns visible rubbish.
        std::memset(request->SystemBuffer, 0xEE, size);
        if (!Params.In.empty()) std::memcpy(request->SystemBuffer, Params.In.data(), Params.In.size());
      }
      irp->AssociatedIrp.SystemBuffer = request->SystemBuffer;
      request->OutLength = Params.OutLength;
      next->Parameters.DeviceIoControl.IoControlCode = Params.Code;
      next->Parameters.DeviceIoControl.InputBufferLength = static_cast<ULONG>(Params.In.size());
      next->Parameters.DeviceIoControl.OutputBufferLength = Params.OutLength;
      break;
    }
    case IRP_MJ_PNP:
      irp->IoStatus.Status = STATUS_NOT_SUPPORTED;  // what the PnP manager starts every request with
      irp->IoStatus.Information = Params.Information;
      if (Params.Minor == IRP_MN_QUERY_CAPABILITIES) next->Parameters.DeviceCapabilities.Capabilities = Params.Capabilities;
      break;
    case IRP_MJ_POWER:
      // Wait-wake requests are not entered in the power book; the other power requests are.
      if (Params.Minor == IRP_MN_WAIT_WAKE) {
        next->Parameters.WaitWake.PowerState = Params.PowerState.SystemState;
      } else {
        next->Parameters.Power.Type = Params.PowerType;
        next->Parameters.Power.State = Params.PowerState;
        // Entered before the call, because the driver may complete the IRP inside IofCallDriver
        // and FinishIrp then takes it out again.
        HostPowerIrpStarted(irp, Device);
      }
      irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
      break;
    case IRP_MJ_SYSTEM_CONTROL:
      irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
      irp->IoStatus.Information = Params.Information;
      break;
    default:
      break;
  }
  // The IRP may already be complete when this returns, but its memory stays valid, as only
  // HostWait frees an I/O manager IRP.
  request->Returned = IofCallDriver(Device, irp);
  return request;
}

// Valid only until HostWait has been called. False means that no cancel routine was set, for
// instance because the request had already completed.
bool HostCancel(HostRequest *Request) { return IoCancelIrp(Request->Irp) != FALSE; }

// Only looks: the request still has to go through HostWait to be freed.
bool HostIsDone(HostRequest *Request) {
  std::lock_guard<std::mutex> guard(Request->Irp->Host->Lock);
  return Request->Irp->Host->Finished;
}

// Blocks until the IRP is complete, checks the driver's answers against each other, then frees
// everything HostStart made. Request is invalid afterwards.
HostResult HostWait(HostRequest *Request) {
  HostIrpState *state = Request->Irp->Host;
  HostResult result;
  result.Returned = Request->Returned;
  {
    std::unique_lock<std::mutex> guard(state->Lock);
    // Any return value but STATUS_PENDING promises that the IRP is already complete, so this is
    // tested before waiting.
    if (!state->Finished && Request->Returned != STATUS_PENDING)
      HostViolation("dispatch returned " + std::to_string(Request->Returned) + " without completing the IRP");
    // The condition is tested before sleeping, so a completion that came earlier is not missed. A
    // request that stays open for 30 seconds ends the run.
    if (!state->Done.wait_for(guard, std::chrono::seconds(30), [&] { return state->Finished; })) {
      std::fprintf(stderr, "host kernel: a request was never completed (major %u)\n", Request->Major);
      std::abort();
    }
    result.Status = state->FinalStatus;
    result.Information = state->FinalInformation;
    // A driver that answers at once must return the very status it completed with; one that
    // returns STATUS_PENDING must have marked the IRP pending.
    if (Request->Returned != STATUS_PENDING && Request->Returned != state->FinalStatus)
      HostViolation("dispatch returned a status other than the one the IRP was completed with");
    if (Request->Returned == STATUS_PENDING && !state->FinalPending)
      HostViolation("dispatch returned STATUS_PENDING but the IRP was not marked pending");
  }
  if (Request->Major == IRP_MJ_DEVICE_CONTROL && Request->SystemBuffer) {
    if (result.Information > Request->OutLength)
      HostViolation("device control answered more bytes than the output buffer holds");
    // Limited to the requested length so the copy stays inside the buffer: 100 bytes reported for
    // a 64-byte output is a violation, and 64 are copied.
    size_t n = std::min<size_t>(result.Information, Request->OutLength);
    auto *bytes = static_cast<uint8_t *>(Request->SystemBuffer);
    result.Out.assign(bytes, bytes + n);
  }
  if (Request->Major == IRP_MJ_CREATE && Request->File && Request->File->Host && NT_SUCCESS(result.Status)) {
    // From here on CheckAccess judges requests on this file against Granted, and HostClose really
    // sends its requests.
    Request->File->Host->Opened = true;
    Request->File->Host->Granted = HostMapGeneric(Request->File->Host->Desired);
  }
  std::free(Request->SystemBuffer);
  // The lock lives in the IRP's state, which is why its scope ended above: it has to be released
  // before the state is deleted.
  HostFreeIrpMemory(Request->Irp);
  delete Request;
  return result;
}

// Waits for completion, so a request that another thread's action must finish needs HostStart and
// HostWait separately.
HostResult HostCall(PDEVICE_OBJECT Device, const HostRequestParams &Params) { return HostWait(HostStart(Device, Params)); }

HostResult HostCreate(PDEVICE_OBJECT Device, PFILE_OBJECT File) {
  HostRequestParams params;
  params.Major = IRP_MJ_CREATE;
  params.File = File;
  return HostCall(Device, params);
}

HostResult HostClose(PDEVICE_OBJECT Device, PFILE_OBJECT File) {
  // If no create succeeded, the driver knows of no open handle, so success is returned without
  // sending anything.
  if (File->Host && !File->Host->Opened) {
    HostResult none;
    none.Returned = none.Status = STATUS_SUCCESS;
    return none;
  }
  HostRequestParams params;
  params.File = File;
  // Cleanup when the last handle goes; a driver without a cleanup routine refuses it, and
  // the handle is closed all the same.
  params.Major = IRP_MJ_CLEANUP;
  HostCall(Device, params);
  params.Major = IRP_MJ_CLOSE;
  HostResult result = HostCall(Device, params);
  if (File->Host) {
    // Cleared whatever the driver answered, so a second HostClose sends nothing and a later create
    // starts afresh.
    File->Host->Opened = false;
    File->Host->Granted = 0;
  }
  return result;
}

static HostResult Transfer(UCHAR Major, PDEVICE_OBJECT Device, PFILE_OBJECT File, void *Buffer, ULONG Length,
                           LONGLONG Offset) {
  HostRequestParams params;
  params.Major = Major;
  params.File = File;
  params.Buffer = Buffer;
  params.Length = Length;
  params.Offset.QuadPart = Offset;
  return HostCall(Device, params);
}

HostResult HostRead(PDEVICE_OBJECT Device, PFILE_OBJECT File, void *Buffer, ULONG Length, LONGLONG Offset) {
  return Transfer(IRP_MJ_READ, Device, File, Buffer, Length, Offset);
}

HostResult HostWrite(PDEVICE_OBJECT Device, PFILE_OBJECT File, void *Buffer, ULONG Length, LONGLONG Offset) {
  return Transfer(IRP_MJ_WRITE, Device, File, Buffer, Length, Offset);
}

// The output comes back in the result's Out, cut to the number of bytes the driver reported.
HostResult HostIoctl(PDEVICE_OBJECT Device, ULONG Code, std::vector<uint8_t> In, ULONG OutLength, PFILE_OBJECT File) {
  HostRequestParams params;
  params.Major = IRP_MJ_DEVICE_CONTROL;
  params.Code = Code;
  params.In = std::move(In);
  params.OutLength = OutLength;
  params.File = File;
  return HostCall(Device, params);
}

HostResult HostPnp(PDEVICE_OBJECT Device, UCHAR Minor) {
  HostRequestParams params;
  params.Major = IRP_MJ_PNP;
  params.Minor = Minor;
  return HostCall(Device, params);
}

HostResult HostSystemControl(PDEVICE_OBJECT Device) {
  HostRequestParams params;
  params.Major = IRP_MJ_SYSTEM_CONTROL;
  return HostCall(Device, params);
}

// State is a system or a device power state depending on Type, and only the matching member of
// PowerState is written.
HostResult HostSetPower(PDEVICE_OBJECT Device, POWER_STATE_TYPE Type, ULONG State) {
  HostRequestParams params;
  params.Major = IRP_MJ_POWER;
  params.Minor = IRP_MN_SET_POWER;
  params.PowerType = Type;
  if (Type == SystemPowerState)
    params.PowerState.SystemState = static_cast<SYSTEM_POWER_STATE>(State);
  else
    params.PowerState.DeviceState = static_cast<DEVICE_POWER_STATE>(State);
  return HostCall(Device, params);
}

// Only builds the parameters, since a wait-wake request normally stays pending: HostCall would
// block on it, whereas HostStart lets the test wake or cancel it.
HostRequestParams HostWaitWakeParams(SYSTEM_POWER_STATE State) {
  HostRequestParams params;
  params.Major = IRP_MJ_POWER;
  params.Minor = IRP_MN_WAIT_WAKE;
  params.PowerState.SystemState = State;
  return params;
}
