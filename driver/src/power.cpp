// Power management: we own the device's power policy. Each system change becomes one device
// change that we ask the power manager for and wait out before the system request goes on;
// with self-suspend the device also sleeps while no pipe is open.
#include "isousb.h"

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
  IoCompleteRequest(irp, IO_NO_INCREMENT);  // with the status the bus driver gave it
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
    Irp->IoStatus.Status = status;
    PoStartNextPowerIrp(Irp);
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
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
  Irp->IoStatus.Status = STATUS_SUCCESS;
  IsoUsb_DecrementIoCount(fdo);
  return STATUS_SUCCESS;
}

VOID IsoUsb_PoRequestCompletion(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                                PVOID Context, PIO_STATUS_BLOCK IoStatus) {
  UNREFERENCED_PARAMETER(DeviceObject);
  UNREFERENCED_PARAMETER(MinorFunction);
  UNREFERENCED_PARAMETER(PowerState);
  UNREFERENCED_PARAMETER(IoStatus);
  PDEVICE_OBJECT fdo = (PDEVICE_OBJECT)Context;
  PIsoUsbExtension ext = IsoUsb_Ext(fdo);
  PIRP system = __atomic_exchange_n(&ext->HeldSystemIrp, (PIRP)NULL, __ATOMIC_ACQ_REL);
  // The system request goes on whether or not the device request succeeded.
  if (system) IsoUsb_PowerPassDown(ext, system);
  IsoUsb_DecrementIoCount(fdo);
}

static NTSTATUS IsoUsb_SystemSetPower(PDEVICE_OBJECT DeviceObject, PIRP Irp, SYSTEM_POWER_STATE State) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  DEVICE_POWER_STATE target;
  if (State == PowerSystemWorking)
    target = PowerDeviceD0;
  else if (IsoUsb_Get(ext->WakeArmed) && State >= PowerSystemUnspecified && State < PowerSystemMaximum)
    target = ext->Caps.DeviceState[State];
  else
    target = PowerDeviceD3;

  if (target == IsoUsb_Get(ext->PowerState)) {
    NTSTATUS status = IsoUsb_PowerPassDown(ext, Irp);
    IsoUsb_DecrementIoCount(DeviceObject);
    return status;
  }
  IsoUsb_Set(ext->HeldSystemIrp, Irp);
  // Marked before asking: the device request may finish, and send this one on, at once.
  IoMarkIrpPending(Irp);
  POWER_STATE state;
  state.DeviceState = target;
  NTSTATUS status =
      PoRequestPowerIrp(ext->BusPdo, IRP_MN_SET_POWER, state, IsoUsb_PoRequestCompletion, DeviceObject, NULL);
  if (!NT_SUCCESS(status)) {
    IsoUsb_Set(ext->HeldSystemIrp, (PIRP)NULL);
    IsoUsb_PowerPassDown(ext, Irp);
    IsoUsb_DecrementIoCount(DeviceObject);
  }
  return STATUS_PENDING;
}

static NTSTATUS IsoUsb_DeviceSetPower(PDEVICE_OBJECT DeviceObject, PIRP Irp, DEVICE_POWER_STATE State) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  BOOLEAN up = IsoUsb_SetDevicePowerState(DeviceObject, State);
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
      if (stack->Parameters.Power.Type == SystemPowerState)
        return IsoUsb_SystemSetPower(DeviceObject, Irp, stack->Parameters.Power.State.SystemState);
      return IsoUsb_DeviceSetPower(DeviceObject, Irp, stack->Parameters.Power.State.DeviceState);
    default: {
      // Query-power is never refused.
      NTSTATUS status = IsoUsb_PowerPassDown(ext, Irp);
      IsoUsb_DecrementIoCount(DeviceObject);
      return status;
    }
  }
}

NTSTATUS IsoUsb_SelfSuspendOrActivate(PDEVICE_OBJECT DeviceObject, BOOLEAN Suspend) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  if (!IsoUsb_CanAcceptIoRequests(DeviceObject)) return STATUS_DELETE_PENDING;
  LONG open = IsoUsb_Get(ext->PipesOpen);
  if (IsoUsb_Get(ext->HeldSystemIrp) != NULL || IsoUsb_Get(ext->SelfPowerBusy) || (Suspend && open != 0) ||
      (!Suspend && open == 0))
    return STATUS_SUCCESS;
  DEVICE_POWER_STATE suspend = IsoUsb_Get(ext->SuspendState);
  if (suspend == PowerDeviceUnspecified || suspend == PowerDeviceD0 || suspend > PowerDeviceD3)
    return STATUS_SUCCESS;  // self power management needs D1, D2 or D3
  return IsoUsb_SelfRequestPowerIrp(DeviceObject, Suspend ? suspend : PowerDeviceD0);
}

NTSTATUS IsoUsb_SelfRequestPowerIrp(PDEVICE_OBJECT DeviceObject, DEVICE_POWER_STATE DeviceState) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  if (DeviceState == IsoUsb_Get(ext->PowerState)) return STATUS_SUCCESS;
  IsoUsb_IncrementIoCount(DeviceObject);
  // One self request at a time: whoever finds it already being issued leaves it to that one.
  if (__atomic_exchange_n(&ext->SelfPowerBusy, (BOOLEAN)TRUE, __ATOMIC_ACQ_REL)) {
    IsoUsb_DecrementIoCount(DeviceObject);
    return STATUS_SUCCESS;
  }
  POWER_STATE state;
  state.DeviceState = DeviceState;
  NTSTATUS status =
      PoRequestPowerIrp(ext->BusPdo, IRP_MN_SET_POWER, state, IsoUsb_PoSelfRequestCompletion, DeviceObject, NULL);
  if (status != STATUS_PENDING) {
    IsoUsb_Set(ext->SelfPowerBusy, (BOOLEAN)FALSE);
    IsoUsb_DecrementIoCount(DeviceObject);
    return status;
  }
  if (DeviceState < IsoUsb_Get(ext->SuspendState))  // a power-up: wait until it is done
    KeWaitForSingleObject(&ext->PowerUpEvent, Executive, KernelMode, FALSE, NULL);
  IsoUsb_Set(ext->SelfPowerBusy, (BOOLEAN)FALSE);
  return STATUS_SUCCESS;
}

VOID IsoUsb_PoSelfRequestCompletion(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                                    PVOID Context, PIO_STATUS_BLOCK IoStatus) {
  UNREFERENCED_PARAMETER(DeviceObject);
  UNREFERENCED_PARAMETER(MinorFunction);
  UNREFERENCED_PARAMETER(IoStatus);
  PDEVICE_OBJECT fdo = (PDEVICE_OBJECT)Context;
  PIsoUsbExtension ext = IsoUsb_Ext(fdo);
  if (PowerState.DeviceState < IsoUsb_Get(ext->SuspendState)) KeSetEvent(&ext->PowerUpEvent, 1, FALSE);
  IsoUsb_DecrementIoCount(fdo);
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
