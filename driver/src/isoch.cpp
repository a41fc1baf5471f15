// Per-pipe handles and the isochronous data path: create binds a handle to the pipe named
// by the number at the end of the file name, read and write become one isochronous URB each
// on the caller's MDL, and removal aborts the open pipes.
#include "isousb.h"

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

// Binds the handle to pipe Number of the current interface copy; the handle then holds a
// reference to that copy.
static NTSTATUS IsoUsb_OpenPipe(PDEVICE_OBJECT DeviceObject, PFILE_OBJECT File, ULONG Number) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  PUSBD_INTERFACE_INFORMATION info = IsoUsb_ReferenceInterface(DeviceObject);
  if (info == NULL) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
  PUSBD_PIPE_INFORMATION pipe = Number < info->NumberOfPipes ? &info->Pipes[Number] : NULL;
  if (pipe == NULL) goto release;
  // Counted before the mark is taken: an abort that gives the mark back at once then only
  // takes back this count and never drives PipesOpen below 0.
  InterlockedIncrement(&ext->PipesOpen);
  if (!IsoUsb_TakePipe(pipe)) {
    InterlockedDecrement(&ext->PipesOpen);
    goto release;
  }
  status = IsoUsb_SelfSuspendOrActivate(DeviceObject, FALSE);
  // A surprise removal or remove that came meanwhile has aborted the pipes, or is about to.
  if (NT_SUCCESS(status) && !IsoUsb_CanAcceptIoRequests(DeviceObject)) status = STATUS_DELETE_PENDING;
  if (!NT_SUCCESS(status)) {
    // Refused: the pipe goes back, unless an abort has already given it back.
    if (IsoUsb_GivePipeBack(pipe)) InterlockedDecrement(&ext->PipesOpen);
    goto release;
  }
  File->FsContext = pipe;
  File->FsContext2 = info;  // keeps the interface copy alive for this handle
  return STATUS_SUCCESS;
release:
  IsoUsb_ReleaseInterface(info);
  return status;
}

NTSTATUS IsoUsb_Create(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(Irp)->FileObject;
  ULONG number;
  file->FsContext = NULL;
  file->FsContext2 = NULL;
  // Counted before the state is looked at: a query-remove that finds no handle open has set
  // RemovePending first, so this create then sees it and is refused.
  InterlockedIncrement(&ext->OpenHandles);
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  NTSTATUS status = IsoUsb_BeginRequest(DeviceObject, Irp);
  if (!NT_SUCCESS(status)) goto complete;
  if (file->FileName.Length == 0) goto complete;  // open without a pipe: carries control codes only
  if (!IsoUsb_PipeNumber(&file->FileName, &number)) {
    status = STATUS_INVALID_PARAMETER;
    goto complete;
  }
  status = IsoUsb_OpenPipe(DeviceObject, file, number);
complete:
  if (!NT_SUCCESS(status)) InterlockedDecrement(&ext->OpenHandles);
  IsoUsb_CompleteRequest(Irp, status);
  IsoUsb_EndIo(DeviceObject);
  return status;
}

NTSTATUS IsoUsb_Close(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  IsoUsb_BeginIo(DeviceObject);  // a close is never refused
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(Irp)->FileObject;
  PUSBD_PIPE_INFORMATION pipe = (PUSBD_PIPE_INFORMATION)file->FsContext;
  PUSBD_INTERFACE_INFORMATION info = (PUSBD_INTERFACE_INFORMATION)file->FsContext2;
  // After an abort at removal the mark is already clear and nothing changes.
  if (pipe && IsoUsb_GivePipeBack(pipe)) InterlockedDecrement(&ext->PipesOpen);
  file->FsContext = NULL;
  file->FsContext2 = NULL;
  if (info) IsoUsb_ReleaseInterface(info);
  InterlockedDecrement(&ext->OpenHandles);
  // Power down when this was the last pipe, still under this request's reference.
  IsoUsb_SelfSuspendOrActivate(DeviceObject, TRUE);
  Irp->IoStatus.Information = 0;
  IsoUsb_CompleteRequest(Irp, STATUS_SUCCESS);
  IsoUsb_EndIo(DeviceObject);
  return STATUS_SUCCESS;
}

// In 64 bits: a length near 4 GB over a small packet size must not wrap before it is
// compared with what the bus allows.
ULONGLONG IsoUsb_PacketCount(ULONG Length, ULONG MaxPacketSize) {
  return ((ULONGLONG)Length + MaxPacketSize - 1) / MaxPacketSize;
}

BOOLEAN IsoUsb_PacketCountAllowed(ULONGLONG Packets, BOOLEAN HighSpeed) {
  if (Packets == 0) return FALSE;
  if (!HighSpeed) return Packets <= ISOUSB_FULL_SPEED_MAX_PACKETS;
  return Packets <= ISOUSB_HIGH_SPEED_MAX_PACKETS && Packets % ISOUSB_HIGH_SPEED_PACKET_MULTIPLE == 0;
}

// The structure already holds one packet descriptor, so this leaves room for one more than
// the packets need. Packets is at most 1024 here, so the size fits its 16-bit header field.
ULONG IsoUsb_IsoUrbSize(ULONG Packets) {
  return sizeof(struct _URB_ISOCH_TRANSFER) + Packets * sizeof(USBD_ISO_PACKET_DESCRIPTOR);
}

// The count of transfers in flight on the handle's pipe, kept beside the interface copy
// that the handle holds; NULL for a handle without a pipe.
static LONG volatile *IsoUsb_PipeBusy(PFILE_OBJECT File) {
  PUSBD_PIPE_INFORMATION pipe = File ? (PUSBD_PIPE_INFORMATION)File->FsContext : NULL;
  PUSBD_INTERFACE_INFORMATION info = File ? (PUSBD_INTERFACE_INFORMATION)File->FsContext2 : NULL;
  if (pipe == NULL || info == NULL) return NULL;
  LONG volatile *counts = (LONG volatile *)((PUCHAR)info + IsoUsb_BusyOffset(info->Length));
  return counts + (pipe - info->Pipes);
}

// The transfer's pipe, or NULL when there is nothing to move; a handle without a pipe, a
// pipe that cuts no packets, or more packets than the bus takes in one transfer are refused
// before anything is allocated.
static NTSTATUS IsoUsb_CheckTransfer(PDEVICE_OBJECT DeviceObject, PIRP Irp, PUSBD_PIPE_INFORMATION *Pipe) {
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(Irp)->FileObject;
  PUSBD_PIPE_INFORMATION pipe = file ? (PUSBD_PIPE_INFORMATION)file->FsContext : NULL;
  ULONG length = Irp->MdlAddress ? MmGetMdlByteCount(Irp->MdlAddress) : 0;
  *Pipe = NULL;
  if (pipe == NULL) return STATUS_INVALID_HANDLE;
  if (length == 0) return STATUS_SUCCESS;
  if (pipe->MaximumPacketSize == 0 ||
      !IsoUsb_PacketCountAllowed(IsoUsb_PacketCount(length, pipe->MaximumPacketSize),
                                 IsoUsb_Get(IsoUsb_Ext(DeviceObject)->HighSpeed)))
    return STATUS_INVALID_PARAMETER;
  *Pipe = pipe;
  return STATUS_SUCCESS;
}

static NTSTATUS IsoUsb_ReadWrite(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PUSBD_PIPE_INFORMATION pipe = NULL;
  NTSTATUS status = IsoUsb_BeginRequest(DeviceObject, Irp);
  if (NT_SUCCESS(status)) status = IsoUsb_CheckTransfer(DeviceObject, Irp, &pipe);
  if (!NT_SUCCESS(status) || pipe == NULL) goto complete;
  if (!IsoUsb_EnterPowered(DeviceObject))
    return IsoUsb_HoldTransfer(DeviceObject, Irp);  // below D0: sent when the device is back
  return IsoUsb_SendTransfer(DeviceObject, Irp);
complete:
  IsoUsb_CompleteRequest(Irp, status);
  IsoUsb_EndIo(DeviceObject);
  return status;
}

// Hands the URB to the bus driver on the IRP's next stack location; Routine gets the IRP back,
// with Context, on success, error and cancel alike.
NTSTATUS IsoUsb_SubmitUrb(PDEVICE_OBJECT DeviceObject, PIRP Irp, PURB Urb, PIO_COMPLETION_ROUTINE Routine,
                          PVOID Context) {
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
  RtlZeroMemory(next, sizeof(*next));
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  next->Parameters.Others.Argument1 = Urb;
  IoSetCompletionRoutine(Irp, Routine, Context, TRUE, TRUE, TRUE);
  return IoCallDriver(IsoUsb_Ext(DeviceObject)->NextLower, Irp);
}

// Sends a checked read or write that has entered the power gate. Whatever happens, the gate
// is left and the dispatch routine's counts dropped: here, or by the completion routine.
NTSTATUS IsoUsb_SendTransfer(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  BOOLEAN read = stack->MajorFunction == IRP_MJ_READ;
  PFILE_OBJECT file = stack->FileObject;
  PUSBD_PIPE_INFORMATION pipe = (PUSBD_PIPE_INFORMATION)file->FsContext;
  NTSTATUS status = STATUS_SUCCESS;
  PURB urb = NULL;
  // The bus refuses a pipe reset while transfers are queued on the pipe: only a transfer
  // that finds the pipe idle resets it first.
  LONG volatile *busy = IsoUsb_PipeBusy(file);
  if (InterlockedIncrement(busy) == 1) {
    // A failed reset does not stop the transfer, running out of pool does.
    status = IsoUsb_ResetPipe(DeviceObject, pipe, FALSE);
    if (status == STATUS_INSUFFICIENT_RESOURCES) goto complete;
  }
  urb = IsoUsb_BuildIsoRequest(DeviceObject, Irp, pipe, read, &status);
  if (urb == NULL) goto complete;
  // The completion routine frees the URB, leaves the gate and drops the counts taken above.
  return IsoUsb_SubmitUrb(DeviceObject, Irp, urb, IsoUsb_IsoReadWrite_Complete, urb);
complete:
  InterlockedDecrement(busy);
  IsoUsb_CompleteRequest(Irp, status);
  IsoUsb_LeavePowered(DeviceObject);
  IsoUsb_EndIo(DeviceObject);
  return status;
}

NTSTATUS IsoUsb_Read(PDEVICE_OBJECT DeviceObject, PIRP Irp) { return IsoUsb_ReadWrite(DeviceObject, Irp); }
NTSTATUS IsoUsb_Write(PDEVICE_OBJECT DeviceObject, PIRP Irp) { return IsoUsb_ReadWrite(DeviceObject, Irp); }

// The packet count was checked against the bus's limits before this is called.
PURB IsoUsb_BuildIsoRequest(PDEVICE_OBJECT DeviceObject, PIRP Irp, PUSBD_PIPE_INFORMATION Pipe, BOOLEAN Read,
                            NTSTATUS *Status) {
  ULONG length = MmGetMdlByteCount(Irp->MdlAddress);
  ULONG packetSize = Pipe->MaximumPacketSize;
  ULONG packets = (ULONG)IsoUsb_PacketCount(length, packetSize);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  LARGE_INTEGER offset = Read ? stack->Parameters.Read.ByteOffset : stack->Parameters.Write.ByteOffset;
  ULONG startFrame = 0;
  // Asked before the URB exists: a transfer whose frame cannot be learnt is not sent.
  if (offset.HighPart != 0) {
    startFrame = IsoUsb_GetCurrentFrame(DeviceObject, Irp, Status);
    if (!NT_SUCCESS(*Status)) return NULL;
    startFrame += offset.LowPart;
  }
  ULONG size = IsoUsb_IsoUrbSize(packets);
  PURB urb = (PURB)IsoUsb_Alloc(size);
  if (urb == NULL) {
    *Status = STATUS_INSUFFICIENT_RESOURCES;
    return NULL;
  }
  RtlZeroMemory(urb, size);
  struct _URB_ISOCH_TRANSFER *iso = &urb->UrbIsochronousTransfer;
  iso->Hdr.Length = (USHORT)size;
  iso->Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
  iso->PipeHandle = Pipe->PipeHandle;
  iso->TransferFlags = Read ? USBD_TRANSFER_DIRECTION_IN : 0;
  iso->TransferBufferMDL = Irp->MdlAddress;
  iso->TransferBufferLength = length;
  if (offset.HighPart != 0)
    iso->StartFrame = startFrame;
  else
    iso->TransferFlags |= USBD_START_ISO_TRANSFER_ASAP;
  iso->UrbLink = NULL;
  iso->NumberOfPackets = packets;
  for (ULONG i = 0; i < packets; i++) iso->IsoPacket[i].Offset = i * packetSize;
  *Status = STATUS_SUCCESS;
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
  LONG volatile *busy = IsoUsb_PipeBusy(IoGetCurrentIrpStackLocation(Irp)->FileObject);
  if (busy) InterlockedDecrement(busy);
  // Free first: once the count drops, removal may go on and check that nothing is left.
  IsoUsb_Free(urb);
  IsoUsb_LeavePowered(DeviceObject);
  IsoUsb_EndIo(DeviceObject);
  // Anything but STATUS_MORE_PROCESSING_REQUIRED lets the completion go on with the bus
  // driver's status.
  return result;
}

NTSTATUS IsoUsb_CompletionStop(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
  UNREFERENCED_PARAMETER(DeviceObject);
  UNREFERENCED_PARAMETER(Irp);
  if (Context) KeSetEvent((PKEVENT)Context, EVENT_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Borrows the caller's IRP for the frame query; it comes back to us unfinished. *Status is
// the query's: when it failed, the frame number means nothing.
ULONG IsoUsb_GetCurrentFrame(PDEVICE_OBJECT DeviceObject, PIRP Irp, NTSTATUS *Status) {
  struct _URB_GET_CURRENT_FRAME_NUMBER urb;
  RtlZeroMemory(&urb, sizeof(urb));
  urb.Hdr.Length = sizeof(urb);
  urb.Hdr.Function = URB_FUNCTION_GET_CURRENT_FRAME_NUMBER;
  urb.FrameNumber = (ULONG)-1;
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  NTSTATUS status = IsoUsb_SubmitUrb(DeviceObject, Irp, (PURB)&urb, IsoUsb_CompletionStop, &event);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
    status = Irp->IoStatus.Status;
  }
  *Status = status;
  return urb.FrameNumber;
}

// Aborts the transfers of every open pipe. GiveBack clears the open marks as well (the
// device is going away); without it the handles keep their pipes.
static NTSTATUS IsoUsb_AbortOpenPipes(PDEVICE_OBJECT DeviceObject, BOOLEAN GiveBack) {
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
    if (GiveBack && IsoUsb_GivePipeBack(pipe)) InterlockedDecrement(&ext->PipesOpen);
  }
  IsoUsb_ReleaseInterface(info);
  return status;
}

NTSTATUS IsoUsb_AbortPipes(PDEVICE_OBJECT DeviceObject) { return IsoUsb_AbortOpenPipes(DeviceObject, TRUE); }

// Before a reset or a change of configuration: nothing may be left in flight on the old
// pipes, but the handles stay bound to them.
NTSTATUS IsoUsb_AbortTransfers(PDEVICE_OBJECT DeviceObject) { return IsoUsb_AbortOpenPipes(DeviceObject, FALSE); }
