// Power management: we own the device's power policy. A system change goes down the stack
// first; on its way back it asks for the one device change that follows from it, and it is
// completed once that has finished. With self-suspend the device also sleeps while no pipe
// is open. Requests reach the bus only while the device is in D0: the power gate below holds
// reads and writes that arrive in a lower state and lets the device leave D0 only after the
// requests at the bus have finished.
#include "isousb.h"

// The gate's two sides (a request entering, the device leaving D0) write one field each and
// read the other's, so these accesses are sequentially consistent.
template <typename T>
static inline T IsoUsb_GetSeq(const T &Field) {
  T value;
  __atomic_load(&Field, &value, __ATOMIC_SEQ_CST);
  return value;
}
template <typename T>
static inline void IsoUsb_SetSeq(T &Field, T Value) {
  __atomic_store(&Field, &Value, __ATOMIC_SEQ_CST);
}

static NTSTATUS IsoUsb_SelfPowerStep(PDEVICE_OBJECT DeviceObject);

static NTSTATUS IsoUsb_PowerPassDown(PIsoUsbExtension Ext, PIRP Irp) {
  IoCopyCurrentIrpStackLocationToNext(Irp);
  PoStartNextPowerIrp(Irp);
  return PoCallDriver(Ext->NextLower, Irp);
}

// The bus driver has finished a wait-wake. What follows may wait for a power-up, which a
// completion routine must not do, so it runs in a work item at passive level.
static VOID IsoUsb_WaitWake_Work(PDEVICE_OBJECT DeviceObject, PVOID Context) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  PIRP irp = (PIRP)Context;
  PIO_WORKITEM item = (PIO_WORKITEM)irp->Tail.Overlay.DriverContext[0];
  IsoUsb_SelfSuspendOrActivate(DeviceObject, FALSE);
  IsoUsb_Set(ext->WakeArmed, (BOOLEAN)FALSE);
  IsoUsb_CompleteRequest(irp, irp->IoStatus.Status);  // with the status the bus driver gave it
  IoFreeWorkItem(item);
  IsoUsb_DecrementIoCount(DeviceObject);
}

static NTSTATUS IsoUsb_WaitWake_Complete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
  UNREFERENCED_PARAMETER(DeviceObject);
  PIO_WORKITEM item = (PIO_WORKITEM)Context;
  Irp->Tail.Overlay.DriverContext[0] = item;  // the IRP is ours again
  IoQueueWorkItem(item, IsoUsb_WaitWake_Work, DelayedWorkQueue, Irp);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

static NTSTATUS IsoUsb_WaitWake(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  IsoUsb_Set(ext->SuspendState, ext->Caps.DeviceWake);
  DEVICE_POWER_STATE now = IsoUsb_Get(ext->PowerState);
  NTSTATUS status = STATUS_INVALID_DEVICE_STATE;
  PIO_WORKITEM item = NULL;
  if (now != PowerDeviceD0 && now >= ext->Caps.DeviceWake) {
    item = IoAllocateWorkItem(DeviceObject);
    if (item == NULL) status = STATUS_INSUFFICIENT_RESOURCES;
  }
  if (item == NULL) {
    PoStartNextPowerIrp(Irp);
    IsoUsb_CompleteRequest(Irp, status);
    IsoUsb_DecrementIoCount(DeviceObject);
    return status;
  }
  IsoUsb_Set(ext->WakeArmed, (BOOLEAN)TRUE);
  // Completed later by the work item, so it is pending whatever the bus driver returns.
  IoMarkIrpPending(Irp);
  IoCopyCurrentIrpStackLocationToNext(Irp);
  IoSetCompletionRoutine(Irp, IsoUsb_WaitWake_Complete, item, TRUE, TRUE, TRUE);
  PoStartNextPowerIrp(Irp);
  PoCallDriver(ext->NextLower, Irp);
  return STATUS_PENDING;
}

// ---------------------------------------------------------------- the power gate

VOID IsoUsb_InitializePower(PDEVICE_OBJECT DeviceObject) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  // A started device is in D0 until told otherwise.
  KeInitializeEvent(&ext->PowerUpEvent, NotificationEvent, TRUE);
  KeInitializeEvent(&ext->PowerIdleEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&ext->SelfPowerEvent, NotificationEvent, TRUE);
  KeInitializeSpinLock(&ext->PowerLock);
  InitializeListHead(&ext->HeldIo);
  ext->IoActive = 1;
  ext->DevicePowered = TRUE;
  ext->IoGateOpen = TRUE;
  ext->Restarting = FALSE;
}

// A request that goes to the bus enters the gate first and leaves it when it has finished
// there. FALSE: the device is not in D0 (or held requests go first); nothing is counted.
BOOLEAN IsoUsb_EnterPowered(PDEVICE_OBJECT DeviceObject) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  InterlockedIncrement(&ext->IoActive);
  if (IsoUsb_GetSeq(ext->IoGateOpen)) return TRUE;
  IsoUsb_LeavePowered(DeviceObject);
  return FALSE;
}

VOID IsoUsb_LeavePowered(PDEVICE_OBJECT DeviceObject) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  // Only once the device stopped being powered can this reach 0: a power-down waits for it.
  if (InterlockedDecrement(&ext->IoActive) == 0) KeSetEvent(&ext->PowerIdleEvent, EVENT_INCREMENT, FALSE);
}

// A held request can be cancelled while it waits. Whoever takes it off HeldIo first clears
// its cancel routine: when that finds the routine already gone, IoCancelIrp is on its way
// and the routine owns the request. The entry is left pointing at itself after removal, so
// the routine's unlinking is harmless then.
static VOID IsoUsb_CancelHeld(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  IoReleaseCancelSpinLock(Irp->CancelIrql);
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  KIRQL irql;
  KeAcquireSpinLock(&ext->PowerLock, &irql);
  RemoveEntryList(&Irp->Tail.Overlay.ListEntry);
  InitializeListHead(&Irp->Tail.Overlay.ListEntry);
  KeReleaseSpinLock(&ext->PowerLock, irql);
  IsoUsb_CompleteRequest(Irp, STATUS_CANCELLED);
  IsoUsb_EndIo(DeviceObject);
}

// The oldest held request that is still ours, taken off the list; NULL when none is. Called
// with PowerLock held.
static PIRP IsoUsb_PopHeld(PIsoUsbExtension Ext) {
  while (!IsListEmpty(&Ext->HeldIo)) {
    PLIST_ENTRY entry = RemoveHeadList(&Ext->HeldIo);
    InitializeListHead(entry);
    PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
    if (IoSetCancelRoutine(irp, NULL) != NULL) return irp;
  }
  return NULL;
}

// A checked read or write that found the gate closed waits here, pending, for D0; it keeps
// the reference its dispatch routine took. Whoever completes it without sending it answers
// no bytes, the Information its prologue set.
NTSTATUS IsoUsb_HoldTransfer(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  for (;;) {
    KIRQL irql;
    KeAcquireSpinLock(&ext->PowerLock, &irql);
    if (!IsoUsb_GetSeq(ext->IoGateOpen)) {
      IoMarkIrpPending(Irp);
      InsertTailList(&ext->HeldIo, &Irp->Tail.Overlay.ListEntry);
      (void)IoSetCancelRoutine(Irp, IsoUsb_CancelHeld);
      BOOLEAN cancelled = FALSE;
      // Cancelled before the routine was set: IoCancelIrp found none to call.
      if (IsoUsb_Get(Irp->Cancel) && IoSetCancelRoutine(Irp, NULL) != NULL) {
        RemoveEntryList(&Irp->Tail.Overlay.ListEntry);
        cancelled = TRUE;
      }
      KeReleaseSpinLock(&ext->PowerLock, irql);
      if (cancelled) {
        IsoUsb_CompleteRequest(Irp, STATUS_CANCELLED);
        IsoUsb_EndIo(DeviceObject);
      }
      return STATUS_PENDING;
    }
    KeReleaseSpinLock(&ext->PowerLock, irql);
    if (IsoUsb_EnterPowered(DeviceObject)) return IsoUsb_SendTransfer(DeviceObject, Irp);  // opened meanwhile
  }
}

static VOID IsoUsb_FailHeld(PDEVICE_OBJECT DeviceObject, PLIST_ENTRY List, NTSTATUS Status) {
  while (!IsListEmpty(List)) {
    PIRP irp = CONTAINING_RECORD(RemoveHeadList(List), IRP, Tail.Overlay.ListEntry);
    IsoUsb_CompleteRequest(irp, Status);
    IsoUsb_EndIo(DeviceObject);
  }
}

// Called with PowerLock held; what is being cancelled stays with its cancel routine.
static VOID IsoUsb_TakeHeld(PIsoUsbExtension Ext, PLIST_ENTRY List) {
  InitializeListHead(List);
  for (PIRP irp = IsoUsb_PopHeld(Ext); irp; irp = IsoUsb_PopHeld(Ext)) InsertTailList(List, &irp->Tail.Overlay.ListEntry);
}

VOID IsoUsb_FlushHeldTransfers(PDEVICE_OBJECT DeviceObject, NTSTATUS Status) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  LIST_ENTRY held;
  KIRQL irql;
  KeAcquireSpinLock(&ext->PowerLock, &irql);
  IsoUsb_TakeHeld(ext, &held);
  KeReleaseSpinLock(&ext->PowerLock, irql);
  IsoUsb_FailHeld(DeviceObject, &held, Status);
}

// Sends the held requests in the order they came, at PASSIVE_LEVEL (a transfer resets its
// pipe with a request it waits for). New ones queue up behind until the list is empty.
static VOID IsoUsb_RestartHeld_Work(PDEVICE_OBJECT DeviceObject, PVOID Context) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  for (;;) {
    KIRQL irql;
    KeAcquireSpinLock(&ext->PowerLock, &irql);
    PIRP irp = ext->DevicePowered ? IsoUsb_PopHeld(ext) : NULL;
    if (irp == NULL) {
      // Gone below D0 again: the next D0 restarts what is left.
      if (ext->DevicePowered) IsoUsb_SetSeq(ext->IoGateOpen, (BOOLEAN)TRUE);
      ext->Restarting = FALSE;
      KeReleaseSpinLock(&ext->PowerLock, irql);
      break;
    }
    InterlockedIncrement(&ext->IoActive);  // entered while powered, under the lock
    KeReleaseSpinLock(&ext->PowerLock, irql);
    if (!IsoUsb_CanAcceptIoRequests(DeviceObject)) {
      IsoUsb_LeavePowered(DeviceObject);
      IsoUsb_CompleteRequest(irp, STATUS_DELETE_PENDING);
      IsoUsb_EndIo(DeviceObject);
      continue;
    }
    IsoUsb_SendTransfer(DeviceObject, irp);
  }
  IoFreeWorkItem((PIO_WORKITEM)Context);
  IsoUsb_DecrementIoCount(DeviceObject);
}

// The device is in D0 again (a completion routine, possibly at DISPATCH_LEVEL).
static VOID IsoUsb_PowerOn(PDEVICE_OBJECT DeviceObject) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  PIO_WORKITEM item = NULL;
  LIST_ENTRY failed;
  InitializeListHead(&failed);
  KIRQL irql;
  KeAcquireSpinLock(&ext->PowerLock, &irql);
  if (!ext->DevicePowered) {
    ext->DevicePowered = TRUE;
    InterlockedIncrement(&ext->IoActive);
  }
  if (!ext->Restarting) {
    if (!IsListEmpty(&ext->HeldIo)) {
      item = IoAllocateWorkItem(DeviceObject);
      if (item)
        ext->Restarting = TRUE;
      else
        IsoUsb_TakeHeld(ext, &failed);  // nothing can send them: they fail, new ones go on
    }
    if (!ext->Restarting) IsoUsb_SetSeq(ext->IoGateOpen, (BOOLEAN)TRUE);
  }
  KeReleaseSpinLock(&ext->PowerLock, irql);
  KeSetEvent(&ext->PowerUpEvent, EVENT_INCREMENT, FALSE);
  if (item) {
    IsoUsb_IncrementIoCount(DeviceObject);  // dropped by the work item
    IoQueueWorkItem(item, IsoUsb_RestartHeld_Work, DelayedWorkQueue, item);
  }
  IsoUsb_FailHeld(DeviceObject, &failed, STATUS_INSUFFICIENT_RESOURCES);
}

// The device is about to leave D0 (a device set-power dispatch, at PASSIVE_LEVEL): new
// requests are held from now on, and those at the bus finish first.
static VOID IsoUsb_PowerOff(PDEVICE_OBJECT DeviceObject) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  KIRQL irql;
  KeAcquireSpinLock(&ext->PowerLock, &irql);
  BOOLEAN powered = ext->DevicePowered;
  IsoUsb_SetSeq(ext->IoGateOpen, (BOOLEAN)FALSE);
  ext->DevicePowered = FALSE;
  if (powered) KeClearEvent(&ext->PowerIdleEvent);
  KeReleaseSpinLock(&ext->PowerLock, irql);
  KeClearEvent(&ext->PowerUpEvent);
  if (powered && InterlockedDecrement(&ext->IoActive) != 0)
    KeWaitForSingleObject(&ext->PowerIdleEvent, Executive, KernelMode, FALSE, NULL);
}

// ---------------------------------------------------------------- device and system requests

BOOLEAN IsoUsb_SetDevicePowerState(PDEVICE_OBJECT DeviceObject, DEVICE_POWER_STATE DeviceState) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  switch (DeviceState) {
    case PowerDeviceD0:
      return TRUE;  // recorded when the request has finished
    case PowerDeviceD1:
    case PowerDeviceD2:
    case PowerDeviceD3:
      IsoUsb_Set(ext->PowerState, DeviceState);
      return FALSE;
    default:
      return FALSE;
  }
}

NTSTATUS IsoUsb_PowerIrp_Complete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
  UNREFERENCED_PARAMETER(DeviceObject);
  PDEVICE_OBJECT fdo = (PDEVICE_OBJECT)Context;
  if (Irp->PendingReturned) IoMarkIrpPending(Irp);
  IsoUsb_Set(IsoUsb_Ext(fdo)->PowerState, PowerDeviceD0);
  IsoUsb_PowerOn(fdo);
  Irp->IoStatus.Status = STATUS_SUCCESS;
  IsoUsb_DecrementIoCount(fdo);
  return STATUS_SUCCESS;
}

static DEVICE_POWER_STATE IsoUsb_SystemTarget(PIsoUsbExtension Ext, SYSTEM_POWER_STATE State) {
  if (State == PowerSystemWorking) return PowerDeviceD0;
  if (IsoUsb_Get(Ext->WakeArmed) && State >= PowerSystemUnspecified && State < PowerSystemMaximum)
    return Ext->Caps.DeviceState[State];
  return PowerDeviceD3;
}

// The device request that a system request asked for has finished: the system request,
// handed back to us by IsoUsb_SystemPowerComplete, is completed now.
VOID IsoUsb_PoRequestCompletion(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                                PVOID Context, PIO_STATUS_BLOCK IoStatus) {
  UNREFERENCED_PARAMETER(DeviceObject);
  UNREFERENCED_PARAMETER(MinorFunction);
  UNREFERENCED_PARAMETER(PowerState);
  UNREFERENCED_PARAMETER(IoStatus);
  PDEVICE_OBJECT fdo = (PDEVICE_OBJECT)Context;
  PIsoUsbExtension ext = IsoUsb_Ext(fdo);
  PIRP system = __atomic_exchange_n(&ext->HeldSystemIrp, (PIRP)NULL, __ATOMIC_SEQ_CST);
  BOOLEAN working = FALSE;
  if (system) {
    working = IoGetCurrentIrpStackLocation(system)->Parameters.Power.State.SystemState == PowerSystemWorking;
    // It completes with the lower drivers' status, whether or not the device request succeeded.
    PoStartNextPowerIrp(system);
    IsoUsb_CompleteRequest(system, system->IoStatus.Status);
  }
  if (working) IsoUsb_SelfPowerStep(fdo);  // back at work with no pipe open: sleep again
  IsoUsb_DecrementIoCount(fdo);
}

// The system request has been through the lower drivers (possibly at DISPATCH_LEVEL): ask for
// the device state that follows from it, and keep the request until that has finished.
static NTSTATUS IsoUsb_SystemPowerComplete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
  UNREFERENCED_PARAMETER(DeviceObject);
  PDEVICE_OBJECT fdo = (PDEVICE_OBJECT)Context;
  PIsoUsbExtension ext = IsoUsb_Ext(fdo);
  if (Irp->PendingReturned) IoMarkIrpPending(Irp);
  SYSTEM_POWER_STATE state = IoGetCurrentIrpStackLocation(Irp)->Parameters.Power.State.SystemState;
  DEVICE_POWER_STATE target = IsoUsb_SystemTarget(ext, state);
  if (NT_SUCCESS(Irp->IoStatus.Status) && target != IsoUsb_Get(ext->PowerState)) {
    POWER_STATE request;
    request.DeviceState = target;
    if (NT_SUCCESS(PoRequestPowerIrp(ext->BusPdo, IRP_MN_SET_POWER, request, IsoUsb_PoRequestCompletion, fdo, NULL)))
      return STATUS_MORE_PROCESSING_REQUIRED;
  }
  // No device change (none needed, the lower drivers failed, or it could not be asked for).
  IsoUsb_SetSeq(ext->HeldSystemIrp, (PIRP)NULL);
  PoStartNextPowerIrp(Irp);
  if (state == PowerSystemWorking) IsoUsb_SelfPowerStep(fdo);
  IsoUsb_DecrementIoCount(fdo);
  return STATUS_SUCCESS;
}

static NTSTATUS IsoUsb_SystemSetPower(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  // From here until its device change has finished no self request starts.
  IsoUsb_SetSeq(ext->HeldSystemIrp, Irp);
  IoMarkIrpPending(Irp);
  IoCopyCurrentIrpStackLocationToNext(Irp);
  IoSetCompletionRoutine(Irp, IsoUsb_SystemPowerComplete, DeviceObject, TRUE, TRUE, TRUE);
  PoCallDriver(ext->NextLower, Irp);
  return STATUS_PENDING;
}

static NTSTATUS IsoUsb_DeviceSetPower(PDEVICE_OBJECT DeviceObject, PIRP Irp, DEVICE_POWER_STATE State) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  BOOLEAN up = IsoUsb_SetDevicePowerState(DeviceObject, State);
  if (State >= PowerDeviceD1 && State <= PowerDeviceD3) IsoUsb_PowerOff(DeviceObject);
  IoCopyCurrentIrpStackLocationToNext(Irp);
  if (up) IoSetCompletionRoutine(Irp, IsoUsb_PowerIrp_Complete, DeviceObject, TRUE, TRUE, TRUE);
  PoStartNextPowerIrp(Irp);
  NTSTATUS status = PoCallDriver(ext->NextLower, Irp);
  if (!up) {
    IsoUsb_DecrementIoCount(DeviceObject);
    return status;
  }
  // The completion routine turns every D0 result into success.
  return status == STATUS_PENDING ? STATUS_PENDING : STATUS_SUCCESS;
}

NTSTATUS IsoUsb_ProcessPowerIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  IsoUsb_IncrementIoCount(DeviceObject);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  switch (stack->MinorFunction) {
    case IRP_MN_WAIT_WAKE:
      return IsoUsb_WaitWake(DeviceObject, Irp);
    case IRP_MN_SET_POWER:
      if (stack->Parameters.Power.Type == SystemPowerState) return IsoUsb_SystemSetPower(DeviceObject, Irp);
      return IsoUsb_DeviceSetPower(DeviceObject, Irp, stack->Parameters.Power.State.DeviceState);
    default: {
      // Query-power is never refused.
      NTSTATUS status = IsoUsb_PowerPassDown(ext, Irp);
      IsoUsb_DecrementIoCount(DeviceObject);
      return status;
    }
  }
}

// ---------------------------------------------------------------- self power

// Open pipes and control requests in progress keep the device in D0.
static LONG IsoUsb_PowerUsers(PIsoUsbExtension Ext) {
  return IsoUsb_GetSeq(Ext->PipesOpen) + IsoUsb_GetSeq(Ext->ControlsActive);
}

// Stopping: a stop is under way, which refuses new requests but still needs the device in
// D0 for its unconfigure; only a device that is gone is left alone then.
static BOOLEAN IsoUsb_SelfPowerAllowed(PDEVICE_OBJECT DeviceObject, BOOLEAN Stopping) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  if (!Stopping) return IsoUsb_CanAcceptIoRequests(DeviceObject);
  return !IsoUsb_Get(ext->Removed) && !IsoUsb_Get(ext->SurpriseRemoved);
}

// Issues one self request toward the state the users ask for, unless one is in flight.
// STATUS_PENDING: a self request is in flight; SelfPowerEvent is set when it has finished,
// and its completion takes the next step.
static NTSTATUS IsoUsb_SelfPowerStepFor(PDEVICE_OBJECT DeviceObject, BOOLEAN Stopping) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  if (!IsoUsb_SelfPowerAllowed(DeviceObject, Stopping)) return STATUS_DELETE_PENDING;
  DEVICE_POWER_STATE suspend = IsoUsb_Get(ext->SuspendState);
  if (suspend == PowerDeviceUnspecified || suspend == PowerDeviceD0 || suspend > PowerDeviceD3)
    return STATUS_SUCCESS;  // self power management needs D1, D2 or D3
  if (IsoUsb_GetSeq(ext->HeldSystemIrp) != NULL) return STATUS_SUCCESS;  // the system change decides
  if (__atomic_exchange_n(&ext->SelfPowerBusy, (BOOLEAN)TRUE, __ATOMIC_SEQ_CST)) return STATUS_PENDING;
  // Read after taking SelfPowerBusy: a user that came meanwhile is seen here or by the
  // completion of the request in flight.
  DEVICE_POWER_STATE target = IsoUsb_PowerUsers(ext) > 0 ? PowerDeviceD0 : suspend;
  NTSTATUS status = STATUS_SUCCESS;
  if (IsoUsb_GetSeq(ext->HeldSystemIrp) == NULL) status = IsoUsb_SelfRequestPowerIrp(DeviceObject, target);
  if (status != STATUS_PENDING) IsoUsb_SetSeq(ext->SelfPowerBusy, (BOOLEAN)FALSE);
  return status;
}

static NTSTATUS IsoUsb_SelfPowerStep(PDEVICE_OBJECT DeviceObject) { return IsoUsb_SelfPowerStepFor(DeviceObject, FALSE); }

static NTSTATUS IsoUsb_SelfPower(PDEVICE_OBJECT DeviceObject, BOOLEAN Suspend, BOOLEAN Stopping) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  if (!IsoUsb_SelfPowerAllowed(DeviceObject, Stopping)) return STATUS_DELETE_PENDING;
  LONG users = IsoUsb_PowerUsers(ext);
  if ((Suspend && users != 0) || (!Suspend && users == 0)) return STATUS_SUCCESS;
  for (;;) {
    NTSTATUS status = IsoUsb_SelfPowerStepFor(DeviceObject, Stopping);
    if (status != STATUS_PENDING) return status;
    if (Suspend) return STATUS_SUCCESS;  // a power-down is not waited for
    // A power-up is: until the device is in D0, whoever issued the request in flight.
    KeWaitForSingleObject(&ext->SelfPowerEvent, Executive, KernelMode, FALSE, NULL);
  }
}

NTSTATUS IsoUsb_SelfSuspendOrActivate(PDEVICE_OBJECT DeviceObject, BOOLEAN Suspend) {
  return IsoUsb_SelfPower(DeviceObject, Suspend, FALSE);
}

// STATUS_PENDING when the request was issued; SelfPowerBusy stays set until its completion.
NTSTATUS IsoUsb_SelfRequestPowerIrp(PDEVICE_OBJECT DeviceObject, DEVICE_POWER_STATE DeviceState) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  if (DeviceState == IsoUsb_Get(ext->PowerState)) return STATUS_SUCCESS;
  IsoUsb_IncrementIoCount(DeviceObject);
  KeClearEvent(&ext->SelfPowerEvent);
  POWER_STATE state;
  state.DeviceState = DeviceState;
  NTSTATUS status =
      PoRequestPowerIrp(ext->BusPdo, IRP_MN_SET_POWER, state, IsoUsb_PoSelfRequestCompletion, DeviceObject, NULL);
  if (status != STATUS_PENDING) {
    KeSetEvent(&ext->SelfPowerEvent, EVENT_INCREMENT, FALSE);
    IsoUsb_DecrementIoCount(DeviceObject);
    return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  }
  return STATUS_PENDING;
}

VOID IsoUsb_PoSelfRequestCompletion(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                                    PVOID Context, PIO_STATUS_BLOCK IoStatus) {
  UNREFERENCED_PARAMETER(DeviceObject);
  UNREFERENCED_PARAMETER(MinorFunction);
  UNREFERENCED_PARAMETER(PowerState);
  UNREFERENCED_PARAMETER(IoStatus);
  PDEVICE_OBJECT fdo = (PDEVICE_OBJECT)Context;
  PIsoUsbExtension ext = IsoUsb_Ext(fdo);
  IsoUsb_SetSeq(ext->SelfPowerBusy, (BOOLEAN)FALSE);
  KeSetEvent(&ext->SelfPowerEvent, EVENT_INCREMENT, FALSE);
  IsoUsb_SelfPowerStep(fdo);  // pipes opened or closed while it was on its way
  IsoUsb_DecrementIoCount(fdo);
}

// A control request brings the device to D0 as an open pipe does, and enters the gate.
// Refused with STATUS_DEVICE_NOT_READY while a system change keeps the device below D0.
NTSTATUS IsoUsb_BeginControl(PDEVICE_OBJECT DeviceObject) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  InterlockedIncrement(&ext->ControlsActive);
  NTSTATUS status = IsoUsb_SelfSuspendOrActivate(DeviceObject, FALSE);
  if (NT_SUCCESS(status) && !IsoUsb_EnterPowered(DeviceObject)) status = STATUS_DEVICE_NOT_READY;
  if (!NT_SUCCESS(status)) {
    InterlockedDecrement(&ext->ControlsActive);
    IsoUsb_SelfSuspendOrActivate(DeviceObject, TRUE);
  }
  return status;
}

VOID IsoUsb_EndControl(PDEVICE_OBJECT DeviceObject) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  IsoUsb_LeavePowered(DeviceObject);
  if (InterlockedDecrement(&ext->ControlsActive) == 0) IsoUsb_SelfSuspendOrActivate(DeviceObject, TRUE);
}

// Stop unconfigures the device after new requests are already refused: a self-suspended
// device is woken for it, as for a control request. FALSE when nothing can reach the device
// (the system keeps it below D0, or it is gone); the unconfigure is then not sent.
BOOLEAN IsoUsb_BeginStopRequest(PDEVICE_OBJECT DeviceObject) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  InterlockedIncrement(&ext->ControlsActive);
  if (NT_SUCCESS(IsoUsb_SelfPower(DeviceObject, FALSE, TRUE)) && IsoUsb_EnterPowered(DeviceObject)) return TRUE;
  InterlockedDecrement(&ext->ControlsActive);
  return FALSE;
}

// A stopped device stays in D0: it sleeps again once a later start has users come and go.
VOID IsoUsb_EndStopRequest(PDEVICE_OBJECT DeviceObject) {
  IsoUsb_LeavePowered(DeviceObject);
  InterlockedDecrement(&IsoUsb_Ext(DeviceObject)->ControlsActive);
}

NTSTATUS IsoUsb_QueryCapabilities(PDEVICE_OBJECT PhysicalDeviceObject, PDEVICE_CAPABILITIES Capabilities) {
  PIRP irp = IoAllocateIrp(PhysicalDeviceObject->StackSize, FALSE);
  if (irp == NULL) return STATUS_INSUFFICIENT_RESOURCES;
  // What every capability query carries; the state table itself stays zero until answered.
  Capabilities->Size = sizeof(DEVICE_CAPABILITIES);
  Capabilities->Version = 1;
  Capabilities->Address = (ULONG)-1;
  Capabilities->UINumber = (ULONG)-1;
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_PNP;
  next->MinorFunction = IRP_MN_QUERY_CAPABILITIES;
  next->Parameters.DeviceCapabilities.Capabilities = Capabilities;
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IoSetCompletionRoutine(irp, IsoUsb_IrpCompletionRoutine, &event, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(PhysicalDeviceObject, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
    status = irp->IoStatus.Status;
  }
  IoFreeIrp(irp);
  return status;
}
