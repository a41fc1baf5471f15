// The device object, its names, the reference count that keeps it alive while requests run,
// and the Plug and Play state machine.
#include "isousb.h"

NTSTATUS IsoUsb_SymbolicLink(PDEVICE_OBJECT PhysicalDeviceObject, PUNICODE_STRING LinkName) {
  NTSTATUS status = IoRegisterDeviceInterface(PhysicalDeviceObject, &GUID_CLASS_I82930_ISO, NULL, LinkName);
  if (NT_SUCCESS(status)) status = IoSetDeviceInterfaceState(LinkName, TRUE);
  return status;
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
  NTSTATUS status = IoCreateDevice(DriverObject, sizeof(IsoUsbExtension), &deviceName, FILE_DEVICE_UNKNOWN, 0,
                                   FALSE, &fdo);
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
  ext->PipeTransferLimit = 256;
  if (registered) {
    ULONG bytes = linkName.Length;
    const ULONG room = (ISOUSB_INTERFACE_NAME_CHARS - 1) * sizeof(WCHAR);  // keep the terminator
    if (bytes > room) bytes = room;
    RtlCopyMemory(ext->InterfaceName, linkName.Buffer, bytes);
  }
  KeInitializeEvent(&ext->ZeroRefEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&ext->PowerUpEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&ext->OneRefEvent, NotificationEvent, FALSE);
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
  if (count == 1) KeSetEvent(&ext->OneRefEvent, 1, FALSE);
  if (count == 0) KeSetEvent(&ext->ZeroRefEvent, 1, FALSE);
  return count;
}

BOOLEAN IsoUsb_CanAcceptIoRequests(PDEVICE_OBJECT DeviceObject) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  return !IsoUsb_Get(ext->Removed) && IsoUsb_Get(ext->Started) && !IsoUsb_Get(ext->RemovePending) &&
         !IsoUsb_Get(ext->StopPending);
}

NTSTATUS IsoUsb_IrpCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
  UNREFERENCED_PARAMETER(DeviceObject);
  UNREFERENCED_PARAMETER(Irp);
  KeSetEvent((PKEVENT)Context, 1, FALSE);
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

static NTSTATUS IsoUsb_Finish(PIRP Irp, NTSTATUS Status) {
  Irp->IoStatus.Status = Status;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return Status;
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

NTSTATUS IsoUsb_ProcessPnPIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  NTSTATUS status;
  Irp->IoStatus.Status = STATUS_SUCCESS;
  Irp->IoStatus.Information = 0;
  IsoUsb_IncrementIoCount(DeviceObject);
  BOOLEAN started = IsoUsb_Get(ext->Started);

  switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE: {
      KEVENT event;
      KeInitializeEvent(&event, NotificationEvent, FALSE);
      IoCopyCurrentIrpStackLocationToNext(Irp);
      IoSetCompletionRoutine(Irp, IsoUsb_IrpCompletionRoutine, &event, TRUE, TRUE, TRUE);
      status = IoCallDriver(ext->NextLower, Irp);
      if (status == STATUS_PENDING) KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
      status = IsoUsb_Finish(Irp, IsoUsb_StartDevice(DeviceObject));
      break;
    }
    case IRP_MN_QUERY_REMOVE_DEVICE:
      if (!started) {
        status = IsoUsb_SkipDown(ext, Irp);
        break;
      }
      IsoUsb_Set(ext->RemovePending, (BOOLEAN)TRUE);
      KeWaitForSingleObject(&ext->OneRefEvent, Executive, KernelMode, FALSE, NULL);
      status = IsoUsb_PassDown(ext, Irp);
      break;

    case IRP_MN_REMOVE_DEVICE: {
      IsoUsb_DecrementIoCount(DeviceObject);  // this request's own reference
      IsoUsb_Set(ext->Removed, (BOOLEAN)TRUE);
      IsoUsb_AbortPipes(DeviceObject);
      PDEVICE_OBJECT lower = ext->NextLower;
      status = IsoUsb_PassDown(ext, Irp);
      IsoUsb_DecrementIoCount(DeviceObject);  // the base reference
      KeWaitForSingleObject(&ext->ZeroRefEvent, Executive, KernelMode, FALSE, NULL);
      IsoUsb_RemoveDevice(DeviceObject);
      IoDetachDevice(lower);
      UNICODE_STRING dosName;
      RtlInitUnicodeString(&dosName, ISOUSB_DOS_NAME);
      IoDeleteSymbolicLink(&dosName);
      IoDeleteDevice(DeviceObject);
      return status;
    }
    case IRP_MN_CANCEL_REMOVE_DEVICE:
      if (!started) {
        status = IsoUsb_SkipDown(ext, Irp);
        break;
      }
      IsoUsb_Set(ext->RemovePending, (BOOLEAN)FALSE);
      status = IsoUsb_PassDown(ext, Irp);
      break;

    case IRP_MN_STOP_DEVICE:
      status = IsoUsb_StopDevice(DeviceObject);
      if (!NT_SUCCESS(status))
        IsoUsb_Finish(Irp, status);
      else
        status = IsoUsb_PassDown(ext, Irp);
      break;

    case IRP_MN_QUERY_STOP_DEVICE:
      if (!started) {
        status = IsoUsb_SkipDown(ext, Irp);
        break;
      }
      // This request's reference and the base one are both counted, so a started device
      // always lands in the refusal.
      if (IsoUsb_Get(ext->RefCount) > 1) {
        status = IsoUsb_Finish(Irp, STATUS_UNSUCCESSFUL);
        break;
      }
      IsoUsb_Set(ext->StopPending, (BOOLEAN)TRUE);
      status = IsoUsb_PassDown(ext, Irp);
      break;

    case IRP_MN_CANCEL_STOP_DEVICE:
      if (!started) {
        status = IsoUsb_SkipDown(ext, Irp);
        break;
      }
      IsoUsb_Set(ext->StopPending, (BOOLEAN)FALSE);
      status = IsoUsb_PassDown(ext, Irp);
      break;

    default:
      status = IsoUsb_PassDown(ext, Irp);
      break;
  }
  IsoUsb_DecrementIoCount(DeviceObject);
  return status;
}
