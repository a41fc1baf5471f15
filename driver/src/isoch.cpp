// Per-pipe handles and the isochronous data path: create binds a handle to the pipe named
// by the number at the end of the file name, read and write become one isochronous URB each
// on the caller's MDL, and removal aborts the open pipes.
#include "isousb.h"

static NTSTATUS IsoUsb_CompleteWith(PIRP Irp, NTSTATUS Status, ULONG_PTR Information) {
  Irp->IoStatus.Status = Status;
  Irp->IoStatus.Information = Information;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return Status;
}

static BOOLEAN IsoUsb_IsDigit(WCHAR c) { return c >= '0' && c <= '9'; }

// The open mark is the pipe record's flags word; taking and giving it back are each one
// interlocked step, so two creates cannot both take a pipe.
static BOOLEAN IsoUsb_TakePipe(PUSBD_PIPE_INFORMATION Pipe) {
  return InterlockedCompareExchange((LONG volatile *)&Pipe->PipeFlags, ISOUSB_PIPE_OPEN, 0) == 0;
}
static BOOLEAN IsoUsb_GivePipeBack(PUSBD_PIPE_INFORMATION Pipe) {
  return InterlockedCompareExchange((LONG volatile *)&Pipe->PipeFlags, 0, ISOUSB_PIPE_OPEN) == ISOUSB_PIPE_OPEN;
}

// The pipe number at the end of a file name; FALSE when the name has none (no digit, or only
// one in the first position). A number too large for any pipe comes back as ~0.
static BOOLEAN IsoUsb_PipeNumber(PCUNICODE_STRING Name, ULONG *Number) {
  ULONG n = Name->Length / sizeof(WCHAR);
  const WCHAR *s = Name->Buffer;
  if (n == 0) return FALSE;  // a length of one byte holds no character
  ULONG i = n - 1;
  while (i > 0 && !IsoUsb_IsDigit(s[i])) i--;
  if (i == 0) return FALSE;
  ULONGLONG number = 0, scale = 1;
  BOOLEAN tooLarge = FALSE;
  for (; i > 0 && IsoUsb_IsDigit(s[i]); i--) {
    ULONG digit = s[i] - '0';
    if (scale > 0xFFFFFFFFull) {
      if (digit) tooLarge = TRUE;
      continue;
    }
    number += digit * scale;
    scale *= 10;
  }
  *Number = (tooLarge || number > 0xFFFFFFFFull) ? ~0u : (ULONG)number;
  return TRUE;
}

NTSTATUS IsoUsb_Create(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  IsoUsb_IncrementIoCount(DeviceObject);
  if (!IsoUsb_CanAcceptIoRequests(DeviceObject)) {
    IsoUsb_CompleteWith(Irp, STATUS_DELETE_PENDING, 0);
    IsoUsb_DecrementIoCount(DeviceObject);
    return STATUS_DELETE_PENDING;
  }
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(Irp)->FileObject;
  file->FsContext = NULL;
  file->FsContext2 = NULL;
  NTSTATUS status = STATUS_SUCCESS;
  ULONG number;
  if (file->FileName.Length == 0) {
    // open without a pipe: carries control codes only
  } else if (!IsoUsb_PipeNumber(&file->FileName, &number)) {
    status = STATUS_INVALID_PARAMETER;
  } else {
    status = STATUS_INSUFFICIENT_RESOURCES;
    PUSBD_INTERFACE_INFORMATION info = IsoUsb_ReferenceInterface(DeviceObject);
    if (info && number < info->NumberOfPipes && IsoUsb_TakePipe(&info->Pipes[number])) {
      PUSBD_PIPE_INFORMATION pipe = &info->Pipes[number];
      InterlockedIncrement(&ext->PipesOpen);
      status = IsoUsb_SelfSuspendOrActivate(DeviceObject, FALSE);
      if (NT_SUCCESS(status)) {
        file->FsContext = pipe;
        file->FsContext2 = info;  // keeps the interface copy alive for this handle
        info = NULL;
      } else {
        // The device could not be powered up for the pipe: the handle is refused.
        InterlockedDecrement(&ext->PipesOpen);
        IsoUsb_GivePipeBack(pipe);
      }
    }
    if (info) IsoUsb_ReleaseInterface(info);
  }
  IsoUsb_CompleteWith(Irp, status, 0);
  IsoUsb_DecrementIoCount(DeviceObject);
  return status;
}

NTSTATUS IsoUsb_Close(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  IsoUsb_IncrementIoCount(DeviceObject);
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(Irp)->FileObject;
  PUSBD_PIPE_INFORMATION pipe = (PUSBD_PIPE_INFORMATION)file->FsContext;
  PUSBD_INTERFACE_INFORMATION info = (PUSBD_INTERFACE_INFORMATION)file->FsContext2;
  // After an abort at removal the mark is already clear and nothing changes.
  if (pipe && IsoUsb_GivePipeBack(pipe)) InterlockedDecrement(&ext->PipesOpen);
  file->FsContext = NULL;
  file->FsContext2 = NULL;
  if (info) IsoUsb_ReleaseInterface(info);
  // Power down when this was the last pipe, still under this request's reference.
  IsoUsb_SelfSuspendOrActivate(DeviceObject, TRUE);
  IsoUsb_CompleteWith(Irp, STATUS_SUCCESS, 0);
  IsoUsb_DecrementIoCount(DeviceObject);
  return STATUS_SUCCESS;
}

ULONG IsoUsb_PacketCount(ULONG Length, ULONG MaxPacketSize) {
  ULONG packets = Length / MaxPacketSize;
  if (MaxPacketSize * packets < Length) packets++;
  return packets;
}

// The structure already holds one packet descriptor, so this leaves room for one more than
// the packets need.
ULONG IsoUsb_IsoUrbSize(ULONG Packets) {
  return sizeof(struct _URB_ISOCH_TRANSFER) + Packets * sizeof(USBD_ISO_PACKET_DESCRIPTOR);
}

static NTSTATUS IsoUsb_ReadWrite(PDEVICE_OBJECT DeviceObject, PIRP Irp, BOOLEAN Read) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  IsoUsb_IncrementIoCount(DeviceObject);
  if (!IsoUsb_CanAcceptIoRequests(DeviceObject)) {
    Irp->IoStatus.Status = STATUS_DELETE_PENDING;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    IsoUsb_DecrementIoCount(DeviceObject);
    return STATUS_DELETE_PENDING;
  }
  NTSTATUS status;
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(Irp)->FileObject;
  PUSBD_PIPE_INFORMATION pipe = file ? (PUSBD_PIPE_INFORMATION)file->FsContext : NULL;
  if (pipe == NULL) {
    status = IsoUsb_CompleteWith(Irp, STATUS_INVALID_HANDLE, 0);
  } else if (Irp->MdlAddress == NULL || MmGetMdlByteCount(Irp->MdlAddress) == 0) {
    status = IsoUsb_CompleteWith(Irp, STATUS_SUCCESS, 0);  // nothing to move
  } else if (pipe->MaximumPacketSize == 0 ||
             IsoUsb_IsoUrbSize(IsoUsb_PacketCount(MmGetMdlByteCount(Irp->MdlAddress), pipe->MaximumPacketSize)) >
                 0xFFFF) {
    // No packets can be cut, or the URB's 16-bit length could not describe them.
    status = IsoUsb_CompleteWith(Irp, STATUS_INVALID_PARAMETER, 0);
  } else {
    status = IsoUsb_ResetPipe(DeviceObject, pipe, FALSE);
    // A failed reset does not stop the transfer, running out of pool does.
    PURB urb = status == STATUS_INSUFFICIENT_RESOURCES ? NULL : IsoUsb_BuildIsoRequest(DeviceObject, Irp, pipe, Read);
    if (urb == NULL) {
      status = IsoUsb_CompleteWith(Irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    } else {
      PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
      RtlZeroMemory(next, sizeof(*next));
      next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
      next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
      next->Parameters.Others.Argument1 = urb;
      IoSetCompletionRoutine(Irp, IsoUsb_IsoReadWrite_Complete, urb, TRUE, TRUE, TRUE);
      // The completion routine drops the reference taken above.
      return IoCallDriver(ext->NextLower, Irp);
    }
  }
  IsoUsb_DecrementIoCount(DeviceObject);
  return status;
}

NTSTATUS IsoUsb_Read(PDEVICE_OBJECT DeviceObject, PIRP Irp) { return IsoUsb_ReadWrite(DeviceObject, Irp, TRUE); }
NTSTATUS IsoUsb_Write(PDEVICE_OBJECT DeviceObject, PIRP Irp) { return IsoUsb_ReadWrite(DeviceObject, Irp, FALSE); }

PURB IsoUsb_BuildIsoRequest(PDEVICE_OBJECT DeviceObject, PIRP Irp, PUSBD_PIPE_INFORMATION Pipe, BOOLEAN Read) {
  ULONG length = MmGetMdlByteCount(Irp->MdlAddress);
  ULONG packetSize = Pipe->MaximumPacketSize;
  ULONG packets = IsoUsb_PacketCount(length, packetSize);
  ULONG size = IsoUsb_IsoUrbSize(packets);
  PURB urb = (PURB)IsoUsb_Alloc(size);
  if (urb == NULL) return NULL;
  RtlZeroMemory(urb, size);
  struct _URB_ISOCH_TRANSFER *iso = &urb->UrbIsochronousTransfer;
  iso->Hdr.Length = (USHORT)size;
  iso->Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
  iso->PipeHandle = Pipe->PipeHandle;
  iso->TransferFlags = Read ? USBD_TRANSFER_DIRECTION_IN : 0;
  iso->TransferBufferMDL = Irp->MdlAddress;
  iso->TransferBufferLength = length;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  LARGE_INTEGER offset = Read ? stack->Parameters.Read.ByteOffset : stack->Parameters.Write.ByteOffset;
  if (offset.HighPart != 0)
    iso->StartFrame = IsoUsb_GetCurrentFrame(DeviceObject, Irp) + offset.LowPart;
  else
    iso->TransferFlags |= USBD_START_ISO_TRANSFER_ASAP;
  iso->UrbLink = NULL;
  iso->NumberOfPackets = packets;
  for (ULONG i = 0; i < packets; i++) iso->IsoPacket[i].Offset = i * packetSize;
  return urb;
}

NTSTATUS IsoUsb_IsoReadWrite_Complete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
  PURB urb = (PURB)Context;
  if (Irp->PendingReturned) IoMarkIrpPending(Irp);
  NTSTATUS result = STATUS_SUCCESS;
  struct _URB_ISOCH_TRANSFER *iso = &urb->UrbIsochronousTransfer;
  for (ULONG i = 0; i < iso->NumberOfPackets; i++)
    if (USBD_ERROR(iso->IsoPacket[i].Status)) result = STATUS_UNSUCCESSFUL;
  Irp->IoStatus.Information = iso->TransferBufferLength;
  // Free first: once the count drops, removal may go on and check that nothing is left.
  IsoUsb_Free(urb);
  IsoUsb_DecrementIoCount(DeviceObject);
  // Anything but STATUS_MORE_PROCESSING_REQUIRED lets the completion go on with the bus
  // driver's status.
  return result;
}

NTSTATUS IsoUsb_CompletionStop(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
  UNREFERENCED_PARAMETER(DeviceObject);
  UNREFERENCED_PARAMETER(Irp);
  if (Context) KeSetEvent((PKEVENT)Context, 1, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Borrows the caller's IRP for the frame query; it comes back to us unfinished.
ULONG IsoUsb_GetCurrentFrame(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  struct _URB_GET_CURRENT_FRAME_NUMBER urb;
  RtlZeroMemory(&urb, sizeof(urb));
  urb.Hdr.Length = sizeof(urb);
  urb.Hdr.Function = URB_FUNCTION_GET_CURRENT_FRAME_NUMBER;
  urb.FrameNumber = (ULONG)-1;
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
  RtlZeroMemory(next, sizeof(*next));
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  next->Parameters.Others.Argument1 = &urb;
  IoSetCompletionRoutine(Irp, IsoUsb_CompletionStop, &event, TRUE, TRUE, TRUE);
  if (IoCallDriver(ext->NextLower, Irp) == STATUS_PENDING)
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
  return urb.FrameNumber;
}

NTSTATUS IsoUsb_AbortPipes(PDEVICE_OBJECT DeviceObject) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  PUSBD_INTERFACE_INFORMATION info = IsoUsb_ReferenceInterface(DeviceObject);
  if (info == NULL) return STATUS_SUCCESS;  // never configured
  NTSTATUS status = STATUS_SUCCESS;
  for (ULONG i = 0; i < info->NumberOfPipes; i++) {
    PUSBD_PIPE_INFORMATION pipe = &info->Pipes[i];
    if (IsoUsb_Get(pipe->PipeFlags) != ISOUSB_PIPE_OPEN) continue;
    PURB urb = (PURB)IsoUsb_Alloc(sizeof(struct _URB_PIPE_REQUEST));
    if (urb == NULL) {
      status = STATUS_INSUFFICIENT_RESOURCES;
      break;
    }
    RtlZeroMemory(urb, sizeof(struct _URB_PIPE_REQUEST));
    urb->UrbHeader.Length = sizeof(struct _URB_PIPE_REQUEST);
    urb->UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
    urb->UrbPipeRequest.PipeHandle = pipe->PipeHandle;
    status = IsoUsb_CallUSBD(DeviceObject, urb);
    IsoUsb_Free(urb);
    if (!NT_SUCCESS(status)) break;
    if (IsoUsb_GivePipeBack(pipe)) InterlockedDecrement(&ext->PipesOpen);
  }
  IsoUsb_ReleaseInterface(info);
  return status;
}
