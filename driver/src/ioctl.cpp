// The seven device control codes and the three request helpers behind them.
#include "isousb.h"

ULONG VendorCommand(PDEVICE_OBJECT DeviceObject, UCHAR Request, USHORT Value, USHORT Index, PVOID Buffer) {
  PURB urb = (PURB)IsoUsb_Alloc(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
  if (urb == NULL) return 0;
  RtlZeroMemory(urb, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
  urb->UrbHeader.Length = sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
  urb->UrbHeader.Function = URB_FUNCTION_VENDOR_DEVICE;
  struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST *req = &urb->UrbControlVendorClassRequest;
  req->TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
  req->TransferBufferLength = ISOUSB_VENDOR_ANSWER_BYTES;
  req->TransferBuffer = Buffer;
  req->RequestTypeReservedBits = 0;
  req->Request = Request;
  req->Value = Value;
  req->Index = Index;
  // A device that does not answer, or a request that never reached it, delivers 0 bytes.
  ULONG got = NT_SUCCESS(IsoUsb_CallUSBD(DeviceObject, urb)) ? req->TransferBufferLength : 0;
  IsoUsb_Free(urb);
  return got > ISOUSB_VENDOR_ANSWER_BYTES ? ISOUSB_VENDOR_ANSWER_BYTES : got;
}

static ULONG IsoUsb_ReadDescriptor(PDEVICE_OBJECT DeviceObject, UCHAR Type, UCHAR Index, USHORT LanguageId,
                                   PVOID Buffer, ULONG Length) {
  PURB urb = (PURB)IsoUsb_Alloc(sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST));
  if (urb == NULL) return 0;
  IsoUsb_BuildDescriptorRequest(urb, Type, Index, LanguageId, Buffer, Length);
  ULONG got = NT_SUCCESS(IsoUsb_CallUSBD(DeviceObject, urb)) ? urb->UrbControlDescriptorRequest.TransferBufferLength : 0;
  IsoUsb_Free(urb);
  return got > Length ? Length : got;
}

// Reads one byte to learn the descriptor's length, then the whole descriptor. BufferLength
// is what the caller's buffer holds; a descriptor that would not fit is refused through
// *Status before anything beyond the first byte is read.
ULONG GetDescriptor(PDEVICE_OBJECT DeviceObject, UCHAR Type, UCHAR Index, USHORT LanguageId, PVOID Buffer,
                    ULONG BufferLength, NTSTATUS *Status) {
  *Status = STATUS_SUCCESS;
  ULONG need = Type == USB_CONFIGURATION_DESCRIPTOR_TYPE ? ISOUSB_CONFIG_DESCRIPTOR_READ : 1;
  if (BufferLength < need) {
    *Status = STATUS_BUFFER_TOO_SMALL;
    return 0;
  }
  if (IsoUsb_ReadDescriptor(DeviceObject, Type, Index, LanguageId, Buffer, 1) == 0) return 0;
  ULONG length = Type == USB_CONFIGURATION_DESCRIPTOR_TYPE ? ISOUSB_CONFIG_DESCRIPTOR_READ : ((PUCHAR)Buffer)[0];
  if (length > BufferLength) {
    *Status = STATUS_BUFFER_TOO_SMALL;
    return 0;
  }
  return IsoUsb_ReadDescriptor(DeviceObject, Type, Index, LanguageId, Buffer, length);
}

ULONG GetStatus(PDEVICE_OBJECT DeviceObject, USHORT Function, USHORT Index, PVOID Buffer) {
  PURB urb = (PURB)IsoUsb_Alloc(sizeof(struct _URB_CONTROL_GET_STATUS_REQUEST));
  if (urb == NULL) return 0;
  RtlZeroMemory(urb, sizeof(struct _URB_CONTROL_GET_STATUS_REQUEST));
  urb->UrbHeader.Length = sizeof(struct _URB_CONTROL_GET_STATUS_REQUEST);
  urb->UrbHeader.Function = Function;
  urb->UrbControlGetStatusRequest.TransferBufferLength = ISOUSB_STATUS_ANSWER_BYTES;
  urb->UrbControlGetStatusRequest.TransferBuffer = Buffer;
  urb->UrbControlGetStatusRequest.Index = Index;
  ULONG got = NT_SUCCESS(IsoUsb_CallUSBD(DeviceObject, urb)) ? urb->UrbControlGetStatusRequest.TransferBufferLength : 0;
  IsoUsb_Free(urb);
  return got > ISOUSB_STATUS_ANSWER_BYTES ? ISOUSB_STATUS_ANSWER_BYTES : got;
}

// The sub-commands of IOCTL_BOARD_COMMAND. Each vendor request answers into the buffer from
// byte 0; the parameters are read before the first one is sent. Returns the answer's length.
static ULONG IsoUsb_BoardCommand(PDEVICE_OBJECT DeviceObject, PUCHAR Buffer) {
  UCHAR sub = Buffer[0], p1 = Buffer[1], p2 = Buffer[2];
  UCHAR a, b;
  switch (sub) {
    case ISOUSB_BOARD_READ_INFO:
      VendorCommand(DeviceObject, ISOUSB_VENDOR_READ_REGISTER, ISOUSB_REG_INFO_0, 0, Buffer);
      a = Buffer[1];
      VendorCommand(DeviceObject, ISOUSB_VENDOR_READ_REGISTER, ISOUSB_REG_INFO_1, 0, Buffer);
      b = Buffer[1];
      VendorCommand(DeviceObject, ISOUSB_VENDOR_READ_REGISTER, ISOUSB_REG_INFO_2, 0, Buffer);
      Buffer[3] = Buffer[1];
      Buffer[2] = b;
      Buffer[1] = a;
      Buffer[0] = 0;
      return 4;
    case ISOUSB_BOARD_SELECT:
      VendorCommand(DeviceObject, ISOUSB_VENDOR_WRITE_REGISTER, ISOUSB_REG_SELECT, p1, Buffer);
      VendorCommand(DeviceObject, ISOUSB_VENDOR_WRITE_REGISTER, ISOUSB_REG_SELECT_LATCH, 1, Buffer);
      Buffer[0] = 0;
      Buffer[1] = p1;
      return 2;
    case ISOUSB_BOARD_READ_MEMORY:
      VendorCommand(DeviceObject, ISOUSB_VENDOR_READ_MEMORY, p1, 0, Buffer);
      Buffer[1] = Buffer[2];
      Buffer[0] = 0;
      return 2;
    case ISOUSB_BOARD_WRITE_MEMORY:
      VendorCommand(DeviceObject, ISOUSB_VENDOR_WRITE_MEMORY, p1, p2, Buffer);
      return 1;
    case ISOUSB_BOARD_READ_REGISTER:
      VendorCommand(DeviceObject, ISOUSB_VENDOR_READ_REGISTER, p1, 0, Buffer);
      Buffer[0] = 0;
      return 2;
    case ISOUSB_BOARD_WRITE_REGISTER:
      VendorCommand(DeviceObject, ISOUSB_VENDOR_WRITE_REGISTER, p1, p2, Buffer);
      return 1;
    case ISOUSB_BOARD_READ_PORT:
      VendorCommand(DeviceObject, ISOUSB_VENDOR_READ_PORT, p1, 0, Buffer);
      Buffer[0] = 0;
      return 2;
    default:
      return 0;  // not a sub-command: no request, no answer
  }
}

static BOOLEAN IsoUsb_IsBoardSubCommand(UCHAR Sub) {
  return Sub == ISOUSB_BOARD_READ_INFO || Sub == ISOUSB_BOARD_SELECT ||
         (Sub >= ISOUSB_BOARD_READ_MEMORY && Sub <= ISOUSB_BOARD_READ_PORT);
}

static BOOLEAN IsoUsb_IsGetStatusFunction(UCHAR Function) {
  return Function == URB_FUNCTION_GET_STATUS_FROM_DEVICE || Function == URB_FUNCTION_GET_STATUS_FROM_INTERFACE ||
         Function == URB_FUNCTION_GET_STATUS_FROM_ENDPOINT || Function == URB_FUNCTION_GET_STATUS_FROM_OTHER;
}

// What each code reads must be in the caller's buffer; METHOD_BUFFERED gives one system
// buffer that holds the larger of input and output.
static NTSTATUS IsoUsb_CheckInput(ULONG Code, ULONG InputLength, PUCHAR Buffer) {
  switch (Code) {
    case IOCTL_BOARD_COMMAND:
    case IOCTL_VENDOR_REQUEST:
    case IOCTL_GET_DESCRIPTOR:
      return InputLength < ISOUSB_CONTROL_INPUT_BYTES || Buffer == NULL ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS;
    case IOCTL_GET_STATUS:
      return InputLength < ISOUSB_STATUS_INPUT_BYTES || Buffer == NULL ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS;
    default:
      return STATUS_SUCCESS;
  }
}

// Sends one control code to the device, which is in D0 for it; *Information is the answer's
// length.
static NTSTATUS IsoUsb_Control(PDEVICE_OBJECT DeviceObject, ULONG Code, PUCHAR Buffer, ULONG OutLength,
                               ULONG_PTR *Information) {
  NTSTATUS status = STATUS_SUCCESS;
  switch (Code) {
    case IOCTL_BOARD_COMMAND:
      if (IsoUsb_IsBoardSubCommand(Buffer[0]) && OutLength < ISOUSB_VENDOR_ANSWER_BYTES) return STATUS_BUFFER_TOO_SMALL;
      *Information = IsoUsb_BoardCommand(DeviceObject, Buffer);
      return STATUS_SUCCESS;
    case IOCTL_VENDOR_REQUEST:
      if (OutLength < ISOUSB_VENDOR_ANSWER_BYTES) return STATUS_BUFFER_TOO_SMALL;
      *Information = VendorCommand(DeviceObject, Buffer[0], Buffer[1], Buffer[2], Buffer);
      return STATUS_SUCCESS;
    case IOCTL_GET_DESCRIPTOR:
      *Information = GetDescriptor(DeviceObject, Buffer[0], Buffer[1], Buffer[2], Buffer, OutLength, &status);
      return status;
    case IOCTL_GET_STATUS:
      if (!IsoUsb_IsGetStatusFunction(Buffer[0])) return STATUS_INVALID_PARAMETER;
      if (OutLength < ISOUSB_STATUS_ANSWER_BYTES) return STATUS_BUFFER_TOO_SMALL;
      *Information = GetStatus(DeviceObject, Buffer[0], Buffer[1], Buffer);
      return STATUS_SUCCESS;
    // These three change what the pipes are: nothing may be left in flight on them.
    case IOCTL_RESET_DEVICE:
      IsoUsb_AbortTransfers(DeviceObject);
      return IsoUsb_ResetDevice(DeviceObject);
    case IOCTL_CONFIGURE_DEVICE:
      IsoUsb_AbortTransfers(DeviceObject);
      IsoUsb_ConfigureDevice(DeviceObject);
      return STATUS_SUCCESS;
    case IOCTL_UNCONFIGURE_DEVICE:
      IsoUsb_AbortTransfers(DeviceObject);
      IsoUsb_StopDevice(DeviceObject);
      return STATUS_SUCCESS;
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

NTSTATUS IsoUsb_ProcessIOCTL(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
  ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
  PUCHAR buffer = (PUCHAR)Irp->AssociatedIrp.SystemBuffer;
  ULONG_PTR information = 0;
  NTSTATUS status = IsoUsb_BeginRequest(DeviceObject, Irp);
  if (NT_SUCCESS(status)) status = IsoUsb_CheckInput(code, in, buffer);
  if (!NT_SUCCESS(status)) goto complete;
  // Every code talks to the device, which must be in D0 for it.
  status = IsoUsb_BeginControl(DeviceObject);
  if (!NT_SUCCESS(status)) goto complete;
  status = IsoUsb_Control(DeviceObject, code, buffer, out, &information);
  IsoUsb_EndControl(DeviceObject);
  if (NT_SUCCESS(status)) Irp->IoStatus.Information = information;  // a failed request answers 0 bytes
complete:
  IsoUsb_CompleteRequest(Irp, status);
  IsoUsb_EndIo(DeviceObject);
  return status;
}
