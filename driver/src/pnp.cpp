// The device object, its names, the reference count that keeps it alive while requests run,
// and the Plug and Play state machine.
#include "isousb.h"

NTSTATUS IsoUsb_SymbolicLink(PDEVICE_OBJECT PhysicalDeviceObject, PUNICODE_STRING LinkName) {
  NTSTATUS status = IoRegisterDeviceInterface(PhysicalDeviceObject, &GUID_CLASS_I82930_ISO, NULL, LinkName);
  if (NT_SUCCESS(status)) status = IoSetDeviceInterfaceState(LinkName, TRUE);
  return status;
}

// The device object admits only whom its descriptor names, also for names below it
// (FILE_DEVICE_SECURE_OPEN: the pipe names). IoCreateDeviceSecure comes from a static
// library that the cross toolchain does not ship; the .sys gets the same descriptor from
// the Security entry of its INF, which the PnP manager applies before the first create.
static NTSTATUS IsoUsb_CreateSecureDevice(PDRIVER_OBJECT DriverObject, PUNICODE_STRING Name, PDEVICE_OBJECT *Fdo) {
#if defined(ISOUSB_HOST)
  UNICODE_STRING sddl;
  RtlInitUnicodeString(&sddl, ISOUSB_DEVICE_SDDL);
  return IoCreateDeviceSecure(DriverObject, sizeof(IsoUsbExtension), Name, FILE_DEVICE_UNKNOWN,
                              FILE_DEVICE_SECURE_OPEN, FALSE, &sddl, &GUID_DEVCLASS_VEXTORIXUSB, Fdo);
#else
  return IoCreateDevice(DriverObject, sizeof(IsoUsbExtension), Name, FILE_DEVICE_UNKNOWN, FILE_DEVICE_SECURE_OPEN,
                        FALSE, Fdo);
#endif
}

NTSTATUS IsoUsb_CreateDeviceObject(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject,
                                   PDEVICE_OBJECT *DeviceObject) {
  UNICODE_STRING linkName;
  RtlZeroMemory(&linkName, sizeof(linkName));
  *DeviceObject = NULL;

  // The interface comes first, before the device object exists; a device without it still
  // works through the DOS name, so a failure here is not fatal.
  NTSTATUS linkStatus = IsoUsb_SymbolicLink(PhysicalDeviceObject, &linkName);
  BOOLEAN registered = linkName.Buffer != NULL;

  UNICODE_STRING deviceName, dosName;
  RtlInitUnicodeString(&deviceName, ISOUSB_DEVICE_NAME);
  RtlInitUnicodeString(&dosName, ISOUSB_DOS_NAME);
  PDEVICE_OBJECT fdo = NULL;
  NTSTATUS status = IsoUsb_CreateSecureDevice(DriverObject, &deviceName, &fdo);
  if (!NT_SUCCESS(status)) {
    // A second board lands here (the name is taken): take its interface back out.
    if (registered) {
      if (NT_SUCCESS(linkStatus)) IoSetDeviceInterfaceState(&linkName, FALSE);
      RtlFreeUnicodeString(&linkName);
    }
    return status;
  }

  status = IoCreateSymbolicLink(&dosName, &deviceName);
  if (!NT_SUCCESS(status)) {
    if (registered) {
      if (NT_SUCCESS(linkStatus)) IoSetDeviceInterfaceState(&linkName, FALSE);
      RtlFreeUnicodeString(&linkName);
    }
    IoDeleteDevice(fdo);
    return status;
  }

  PIsoUsbExtension ext = IsoUsb_Ext(fdo);
  ext->PipeTransferLimit = ISOUSB_PIPE_TRANSFER_LIMIT;
  if (registered) {
    ULONG bytes = linkName.Length;
    const ULONG room = (ISOUSB_INTERFACE_NAME_CHARS - 1) * sizeof(WCHAR);  // keep the terminator
    if (bytes > room) bytes = room;
    RtlCopyMemory(ext->InterfaceName, linkName.Buffer, bytes);
  }
  KeInitializeEvent(&ext->ZeroRefEvent, NotificationEvent, FALSE);
  IsoUsb_InitializePower(fdo);
  KeInitializeEvent(&ext->OneRefEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&ext->IoIdleEvent, NotificationEvent, FALSE);
  KeInitializeSpinLock(&ext->InterfaceLock);
  if (registered) RtlFreeUnicodeString(&linkName);
  *DeviceObject = fdo;
  return status;
}

NTSTATUS IsoUsb_PnPAddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject) {
  PDEVICE_OBJECT fdo = NULL;
  NTSTATUS status = IsoUsb_CreateDeviceObject(DriverObject, PhysicalDeviceObject, &fdo);
  if (NT_SUCCESS(status)) {
    PIsoUsbExtension ext = IsoUsb_Ext(fdo);
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    fdo->Flags |= DO_DIRECT_IO | DO_POWER_PAGABLE;
    ext->BusPdo = PhysicalDeviceObject;
    ext->NextLower = IoAttachDeviceToDeviceStack(fdo, PhysicalDeviceObject);
    if (ext->NextLower == NULL) {
      // Nothing to attach to: undo what CreateDeviceObject made.
      UNICODE_STRING dosName, name;
      RtlInitUnicodeString(&dosName, ISOUSB_DOS_NAME);
      RtlInitUnicodeString(&name, ext->InterfaceName);
      if (name.Length) IoSetDeviceInterfaceState(&name, FALSE);
      IoDeleteSymbolicLink(&dosName);
      IoDeleteDevice(fdo);
      return STATUS_NO_SUCH_DEVICE;
    }
    IsoUsb_QueryCapabilities(PhysicalDeviceObject, &ext->Caps);
    ext->SuspendState = PowerDeviceUnspecified;
    const SYSTEM_POWER_STATE sleeps[] = {PowerSystemSleeping1, PowerSystemSleeping2, PowerSystemSleeping3};
    for (SYSTEM_POWER_STATE s : sleeps)
      if (ext->Caps.DeviceState[s] < PowerDeviceD3) ext->SuspendState = ext->Caps.DeviceState[s];
    IsoUsb_IncrementIoCount(fdo);  // the base reference, dropped at remove
    USBD_VERSION_INFORMATION version;
    USBD_GetUSBDIVersion(&version);
  }
  if (NT_SUCCESS(status)) IsoUsb_SelfSuspendOrActivate(fdo, TRUE);
  return status;
}

LONG IsoUsb_IncrementIoCount(PDEVICE_OBJECT DeviceObject) {
  return InterlockedIncrement(&IsoUsb_Ext(DeviceObject)->RefCount);
}

LONG IsoUsb_DecrementIoCount(PDEVICE_OBJECT DeviceObject) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  LONG count = InterlockedDecrement(&ext->RefCount);
  if (count == 1) KeSetEvent(&ext->OneRefEvent, EVENT_INCREMENT, FALSE);
  if (count == 0) KeSetEvent(&ext->ZeroRefEvent, EVENT_INCREMENT, FALSE);
  return count;
}

// Requests that reach the bus (creates, closes, transfers, control codes) count here as
// well as in RefCount, so that remove can wait for them alone before it passes itself down;
// a wait-wake at the bus holds a reference, but remove going down is what ends it.
VOID IsoUsb_BeginIo(PDEVICE_OBJECT DeviceObject) {
  IsoUsb_IncrementIoCount(DeviceObject);
  InterlockedIncrement(&IsoUsb_Ext(DeviceObject)->IoInFlight);
}

VOID IsoUsb_EndIo(PDEVICE_OBJECT DeviceObject) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  if (InterlockedDecrement(&ext->IoInFlight) == 0) KeSetEvent(&ext->IoIdleEvent, EVENT_INCREMENT, FALSE);
  IsoUsb_DecrementIoCount(DeviceObject);
}

BOOLEAN IsoUsb_CanAcceptIoRequests(PDEVICE_OBJECT DeviceObject) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  return !IsoUsb_Get(ext->Removed) && !IsoUsb_Get(ext->SurpriseRemoved) && IsoUsb_Get(ext->Started) &&
         !IsoUsb_Get(ext->RemovePending) && !IsoUsb_Get(ext->StopPending);
}

// The prologue of every create, transfer and control code: the request counts as under way
// (remove waits for it), answers no bytes unless it says otherwise, and is refused with
// STATUS_DELETE_PENDING while the device is going away or a stop is pending.
NTSTATUS IsoUsb_BeginRequest(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  IsoUsb_BeginIo(DeviceObject);
  Irp->IoStatus.Information = 0;
  return IsoUsb_CanAcceptIoRequests(DeviceObject) ? STATUS_SUCCESS : STATUS_DELETE_PENDING;
}

// Every request the driver finishes itself ends here, with the Information already set.
NTSTATUS IsoUsb_CompleteRequest(PIRP Irp, NTSTATUS Status) {
  Irp->IoStatus.Status = Status;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return Status;
}

NTSTATUS IsoUsb_IrpCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
  UNREFERENCED_PARAMETER(DeviceObject);
  UNREFERENCED_PARAMETER(Irp);
  KeSetEvent((PKEVENT)Context, EVENT_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// ---------------------------------------------------------------- the shared interface copy

static IsoUsbInterfaceBlock *IsoUsb_BlockOf(PUSBD_INTERFACE_INFORMATION Interface) {
  return (IsoUsbInterfaceBlock *)((PUCHAR)Interface - __builtin_offsetof(IsoUsbInterfaceBlock, Info));
}

// Returns the current interface copy with a reference that the caller releases, or NULL.
PUSBD_INTERFACE_INFORMATION IsoUsb_ReferenceInterface(PDEVICE_OBJECT DeviceObject) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  KIRQL irql;
  KeAcquireSpinLock(&ext->InterfaceLock, &irql);
  PUSBD_INTERFACE_INFORMATION info = ext->InterfaceCopy;
  if (info) InterlockedIncrement(&IsoUsb_BlockOf(info)->References);
  KeReleaseSpinLock(&ext->InterfaceLock, irql);
  return info;
}

VOID IsoUsb_ReleaseInterface(PUSBD_INTERFACE_INFORMATION Interface) {
  IsoUsbInterfaceBlock *block = IsoUsb_BlockOf(Interface);
  if (InterlockedDecrement(&block->References) == 0) IsoUsb_Free(block);
}

// Installs a new copy (or none) and drops the extension's reference on the old one; handles
// that still hold pipe records of the old copy keep it until they close.
VOID IsoUsb_ReplaceInterface(PDEVICE_OBJECT DeviceObject, PUSBD_INTERFACE_INFORMATION Interface) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  KIRQL irql;
  KeAcquireSpinLock(&ext->InterfaceLock, &irql);
  PUSBD_INTERFACE_INFORMATION old = ext->InterfaceCopy;
  ext->InterfaceCopy = Interface;
  KeReleaseSpinLock(&ext->InterfaceLock, irql);
  if (old) IsoUsb_ReleaseInterface(old);
}

// ---------------------------------------------------------------- Plug and Play

static NTSTATUS IsoUsb_PassDown(PIsoUsbExtension Ext, PIRP Irp) {
  IoCopyCurrentIrpStackLocationToNext(Irp);
  return IoCallDriver(Ext->NextLower, Irp);
}

static NTSTATUS IsoUsb_SkipDown(PIsoUsbExtension Ext, PIRP Irp) {
  IoSkipCurrentIrpStackLocation(Irp);
  return IoCallDriver(Ext->NextLower, Irp);
}

// A request we handle and agree to goes down with success; the drivers below may still
// refuse it.
static NTSTATUS IsoUsb_AgreeDown(PIsoUsbExtension Ext, PIRP Irp) {
  Irp->IoStatus.Status = STATUS_SUCCESS;
  return IsoUsb_SkipDown(Ext, Irp);
}

// Sends the request down and waits until the drivers below have finished it; it is ours
// again then, to complete.
static NTSTATUS IsoUsb_ForwardAndWait(PIsoUsbExtension Ext, PIRP Irp) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(Irp);
  IoSetCompletionRoutine(Irp, IsoUsb_IrpCompletionRoutine, &event, TRUE, TRUE, TRUE);
  if (IoCallDriver(Ext->NextLower, Irp) == STATUS_PENDING)
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
  return Irp->IoStatus.Status;
}

// Waits until no create, close, transfer or control code is under way; new ones are
// already refused.
static VOID IsoUsb_WaitForIdle(PIsoUsbExtension Ext) {
  KeClearEvent(&Ext->IoIdleEvent);
  if (InterlockedCompareExchange(&Ext->IoInFlight, 0, 0) != 0)
    KeWaitForSingleObject(&Ext->IoIdleEvent, Executive, KernelMode, FALSE, NULL);
}

static VOID IsoUsb_DisableInterface(PIsoUsbExtension Ext) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, Ext->InterfaceName);
  if (name.Length) IoSetDeviceInterfaceState(&name, FALSE);
}

NTSTATUS IsoUsb_RemoveDevice(PDEVICE_OBJECT DeviceObject) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, ext->InterfaceName);
  NTSTATUS status = STATUS_SUCCESS;
  if (name.Length) status = IoSetDeviceInterfaceState(&name, FALSE);
  if (ext->DeviceDesc) {
    IsoUsb_Free(ext->DeviceDesc);
    ext->DeviceDesc = NULL;
  }
  IsoUsb_ReplaceInterface(DeviceObject, NULL);
  if (ext->ConfigDesc) {
    IsoUsb_Free(ext->ConfigDesc);
    ext->ConfigDesc = NULL;
  }
  return status;
}

// Only the minor functions handled here set the request's status; every other one goes
// down with the status and information it came with.
NTSTATUS IsoUsb_ProcessPnPIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  NTSTATUS status;
  IsoUsb_IncrementIoCount(DeviceObject);
  BOOLEAN started = IsoUsb_Get(ext->Started);

  switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
      // The drivers below start first; when they cannot, neither can we.
      status = IsoUsb_ForwardAndWait(ext, Irp);
      if (NT_SUCCESS(status)) status = IsoUsb_StartDevice(DeviceObject);
      status = IsoUsb_CompleteRequest(Irp, status);
      break;

    case IRP_MN_QUERY_CAPABILITIES:
      // The bus fills the capabilities in; the board may be unplugged at any time.
      status = IsoUsb_ForwardAndWait(ext, Irp);
      if (NT_SUCCESS(status)) stack->Parameters.DeviceCapabilities.Capabilities->SurpriseRemovalOK = TRUE;
      status = IsoUsb_CompleteRequest(Irp, status);
      break;

    case IRP_MN_QUERY_REMOVE_DEVICE:
      if (!started) {
        status = IsoUsb_AgreeDown(ext, Irp);
        break;
      }
      // Set before the handles are counted, as a create counts itself before it looks.
      __atomic_store_n(&ext->RemovePending, (BOOLEAN)TRUE, __ATOMIC_SEQ_CST);
      __atomic_thread_fence(__ATOMIC_SEQ_CST);
      if (InterlockedCompareExchange(&ext->OpenHandles, 0, 0) != 0) {
        // An application still holds the device: the removal is refused, not left to
        // pull the board from under it.
        IsoUsb_Set(ext->RemovePending, (BOOLEAN)FALSE);
        status = IsoUsb_CompleteRequest(Irp, STATUS_DEVICE_BUSY);
        break;
      }
      KeWaitForSingleObject(&ext->OneRefEvent, Executive, KernelMode, FALSE, NULL);
      status = IsoUsb_AgreeDown(ext, Irp);
      break;

    case IRP_MN_SURPRISE_REMOVAL:
      // The board is gone: nothing new is accepted, what is in flight is aborted, and
      // applications learn that the interface went away. Remove follows.
      IsoUsb_Set(ext->SurpriseRemoved, (BOOLEAN)TRUE);
      IsoUsb_AbortPipes(DeviceObject);
      IsoUsb_DisableInterface(ext);
      status = IsoUsb_AgreeDown(ext, Irp);
      break;

    case IRP_MN_REMOVE_DEVICE: {
      IsoUsb_DecrementIoCount(DeviceObject);  // this request's own reference
      IsoUsb_Set(ext->Removed, (BOOLEAN)TRUE);
      // Nothing of ours may still be at the bus when the request goes down.
      IsoUsb_AbortPipes(DeviceObject);
      IsoUsb_FlushHeldTransfers(DeviceObject, STATUS_DELETE_PENDING);  // waiting for a D0 that will not come
      IsoUsb_WaitForIdle(ext);
      PDEVICE_OBJECT lower = ext->NextLower;
      Irp->IoStatus.Status = STATUS_SUCCESS;
      status = IsoUsb_PassDown(ext, Irp);
      // What the bus ended on its way out (a wait-wake) has finished once the count is 0.
      IsoUsb_DecrementIoCount(DeviceObject);  // the base reference
      KeWaitForSingleObject(&ext->ZeroRefEvent, Executive, KernelMode, FALSE, NULL);
      IsoUsb_RemoveDevice(DeviceObject);
      IoDetachDevice(lower);
      UNICODE_STRING dosName;
      RtlInitUnicodeString(&dosName, ISOUSB_DOS_NAME);
      IoDeleteSymbolicLink(&dosName);
      IoDeleteDevice(DeviceObject);
      return status;  // the device object is gone: its own exit, with no reference left to drop
    }
    case IRP_MN_CANCEL_REMOVE_DEVICE:
      if (started) IsoUsb_Set(ext->RemovePending, (BOOLEAN)FALSE);
      status = IsoUsb_AgreeDown(ext, Irp);
      break;

    case IRP_MN_STOP_DEVICE:
      // Stop is never refused: the PnP manager has already taken the resources back. A
      // failed or unsendable unconfigure leaves the device not started all the same.
      IsoUsb_AbortTransfers(DeviceObject);
      IsoUsb_Set(ext->Started, (BOOLEAN)FALSE);
      // The unconfigure must find the device in D0, also when it sleeps for want of users.
      if (IsoUsb_BeginStopRequest(DeviceObject)) {
        IsoUsb_StopDevice(DeviceObject);
        IsoUsb_EndStopRequest(DeviceObject);
      }
      IsoUsb_Set(ext->StopPending, (BOOLEAN)FALSE);
      status = IsoUsb_AgreeDown(ext, Irp);
      break;

    case IRP_MN_QUERY_STOP_DEVICE:
      if (!started) {
        status = IsoUsb_AgreeDown(ext, Irp);
        break;
      }
      // New requests are refused from here on; the stop is agreed to only when no pipe is
      // open and nothing is in flight, so that no handle loses its pipe to a restart.
      __atomic_store_n(&ext->StopPending, (BOOLEAN)TRUE, __ATOMIC_SEQ_CST);
      __atomic_thread_fence(__ATOMIC_SEQ_CST);
      if (InterlockedCompareExchange(&ext->PipesOpen, 0, 0) != 0 ||
          InterlockedCompareExchange(&ext->IoInFlight, 0, 0) != 0) {
        IsoUsb_Set(ext->StopPending, (BOOLEAN)FALSE);
        status = IsoUsb_CompleteRequest(Irp, STATUS_DEVICE_BUSY);
        break;
      }
      status = IsoUsb_AgreeDown(ext, Irp);
      break;

    case IRP_MN_CANCEL_STOP_DEVICE:
      if (started) IsoUsb_Set(ext->StopPending, (BOOLEAN)FALSE);
      status = IsoUsb_AgreeDown(ext, Irp);
      break;

    default:
      status = IsoUsb_SkipDown(ext, Irp);
      break;
  }
  IsoUsb_DecrementIoCount(DeviceObject);
  return status;
}
