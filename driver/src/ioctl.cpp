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
  RtlZeroMemory(urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST));
  urb->UrbHeader.Length = sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST);
  urb->UrbHeader.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
  urb->UrbControlDescriptorRequest.DescriptorType = Type;
  urb->UrbControlDescriptorRequest.Index = Index;
  urb->UrbControlDescriptorRequest.LanguageId = LanguageId;
  urb->UrbControlDescriptorRequest.TransferBuffer = Buffer;
  urb->UrbControlDescriptorRequest.TransferBufferLength = Length;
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
  urb->UrbControlGetStatusRequest.TransferBufferLength = 2;
  urb->UrbControlGetStatusRequest.TransferBuffer = Buffer;
  urb->UrbControlGetStatusRequest.Index = Index;
  ULONG got = NT_SUCCESS(IsoUsb_CallUSBD(DeviceObject, urb)) ? urb->UrbControlGetStatusRequest.TransferBufferLength : 0;
  IsoUsb_Free(urb);
  return got > 2 ? 2 : got;
}

// The sub-commands of IOCTL_BOARD_COMMAND. Each vendor request answers into the buffer from
// byte 0; the parameters are read before the first one is sent.
static ULONG IsoUsb_BoardCommand(PDEVICE_OBJECT DeviceObject, PUCHAR Buffer) {
  UCHAR sub = Buffer[0], p1 = Buffer[1], p2 = Buffer[2];
  UCHAR a, b;
  switch (sub) {
    case 11:
      VendorCommand(DeviceObject, 2, 0x33, 0, Buffer);
      a = Buffer[1];
      VendorCommand(DeviceObject, 2, 0x34, 0, Buffer);
      b = Buffer[1];
      VendorCommand(DeviceObject, 2, 0x7A, 0, Buffer);
      Buffer[3] = Buffer[1];
      Buffer[2] = b;
      Buffer[1] = a;
      Buffer[0] = 0;
      return 4;
    case 14:
      VendorCommand(DeviceObject, 3, 0x2C, p1, Buffer);
      VendorCommand(DeviceObject, 3, 0x2B, 1, Buffer);
      Buffer[0] = 0;
      Buffer[1] = p1;
      return 2;
    case 20:
      VendorCommand(DeviceObject, 4, p1, 0, Buffer);
      Buffer[1] = Buffer[2];
      Buffer[0] = 0;
      return 2;
    case 21:
      VendorCommand(DeviceObject, 5, p1, p2, Buffer);
      return 1;
    case 22:
      VendorCommand(DeviceObject, 2, p1, 0, Buffer);
      Buffer[0] = 0;
      return 2;
    case 23:
      VendorCommand(DeviceObject, 3, p1, p2, Buffer);
      return 1;
    case 24:
      VendorCommand(DeviceObject, 1, p1, 0, Buffer);
      Buffer[0] = 0;
      return 2;
    default:
      return 0;
  }
}

static BOOLEAN IsoUsb_IsBoardSubCommand(UCHAR Sub) {
  return Sub == 11 || Sub == 14 || (Sub >= 20 && Sub <= 24);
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
      return InputLength < 3 || Buffer == NULL ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS;
    case IOCTL_GET_STATUS:
      return InputLength < 2 || Buffer == NULL ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS;
    default:
      return STATUS_SUCCESS;
  }
}

NTSTATUS IsoUsb_ProcessIOCTL(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  IsoUsb_BeginIo(DeviceObject);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
  ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
  PUCHAR buffer = (PUCHAR)Irp->AssociatedIrp.SystemBuffer;
  NTSTATUS status = STATUS_SUCCESS;
  ULONG_PTR information = 0;

  if (!IsoUsb_CanAcceptIoRequests(DeviceObject))
    status = STATUS_DELETE_PENDING;
  else
    status = IsoUsb_CheckInput(code, in, buffer);

  // Every code below talks to the device, which must be in D0 for it.
  if (NT_SUCCESS(status)) status = IsoUsb_BeginControl(DeviceObject);
  if (NT_SUCCESS(status)) {
    switch (code) {
      case IOCTL_BOARD_COMMAND:
        if (IsoUsb_IsBoardSubCommand(buffer[0]) && out < ISOUSB_VENDOR_ANSWER_BYTES)
          status = STATUS_BUFFER_TOO_SMALL;
        else
          information = IsoUsb_BoardCommand(DeviceObject, buffer);
        break;
      case IOCTL_VENDOR_REQUEST:
        if (out < ISOUSB_VENDOR_ANSWER_BYTES)
          status = STATUS_BUFFER_TOO_SMALL;
        else
          information = VendorCommand(DeviceObject, buffer[0], buffer[1], buffer[2], buffer);
        break;
      case IOCTL_GET_DESCRIPTOR:
        information = GetDescriptor(DeviceObject, buffer[0], buffer[1], buffer[2], buffer, out, &status);
        break;
      case IOCTL_GET_STATUS:
        if (!IsoUsb_IsGetStatusFunction(buffer[0]))
          status = STATUS_INVALID_PARAMETER;
        else if (out < 2)
          status = STATUS_BUFFER_TOO_SMALL;
        else
          information = GetStatus(DeviceObject, buffer[0], buffer[1], buffer);
        break;
      // These three change what the pipes are: nothing may be left in flight on them.
      case IOCTL_RESET_DEVICE:
        IsoUsb_AbortTransfers(DeviceObject);
        status = IsoUsb_ResetDevice(DeviceObject);
        break;
      case IOCTL_CONFIGURE_DEVICE:
        IsoUsb_AbortTransfers(DeviceObject);
        IsoUsb_ConfigureDevice(DeviceObject);
        break;
      case IOCTL_UNCONFIGURE_DEVICE:
        IsoUsb_AbortTransfers(DeviceObject);
        IsoUsb_StopDevice(DeviceObject);
        break;
      default:
        status = STATUS_INVALID_PARAMETER;
        break;
    }
    IsoUsb_EndControl(DeviceObject);
  }
  Irp->IoStatus.Status = status;
  Irp->IoStatus.Information = NT_SUCCESS(status) ? information : 0;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  IsoUsb_EndIo(DeviceObject);
  return status;
}
