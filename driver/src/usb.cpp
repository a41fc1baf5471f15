// Everything we say to the USB bus driver apart from the isochronous data: synchronous URB
// submission, descriptors and configuration at start, unconfigure at stop, pipe and port reset.
#include "isousb.h"

// Sends one internal control request to the driver below and waits for it.
static NTSTATUS IsoUsb_CallInternal(PDEVICE_OBJECT DeviceObject, ULONG IoControlCode, PVOID Argument1) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  KEVENT event;
  IO_STATUS_BLOCK ioStatus;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  PIRP irp = IoBuildDeviceIoControlRequest(IoControlCode, ext->NextLower, NULL, 0, NULL, 0, TRUE, &event, &ioStatus);
  if (irp == NULL) return STATUS_INSUFFICIENT_RESOURCES;
  IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = Argument1;
  NTSTATUS status = IoCallDriver(ext->NextLower, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
    status = ioStatus.Status;
  }
  return status;
}

NTSTATUS IsoUsb_CallUSBD(PDEVICE_OBJECT DeviceObject, PURB Urb) {
  return IsoUsb_CallInternal(DeviceObject, IOCTL_INTERNAL_USB_SUBMIT_URB, Urb);
}

// A get-descriptor URB from the device; used at start and by IOCTL_GET_DESCRIPTOR.
VOID IsoUsb_BuildDescriptorRequest(PURB Urb, UCHAR Type, UCHAR Index, USHORT LanguageId, PVOID Buffer,
                                   ULONG Length) {
  RtlZeroMemory(Urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST));
  Urb->UrbHeader.Length = sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST);
  Urb->UrbHeader.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
  Urb->UrbControlDescriptorRequest.DescriptorType = Type;
  Urb->UrbControlDescriptorRequest.Index = Index;
  Urb->UrbControlDescriptorRequest.LanguageId = LanguageId;
  Urb->UrbControlDescriptorRequest.TransferBuffer = Buffer;
  Urb->UrbControlDescriptorRequest.TransferBufferLength = Length;
}

// How many packets a transfer may carry depends on the speed the device runs at, which the
// bus driver's USBDI interface tells. A bus that does not offer version 1 of it is taken to
// run the device at full speed.
static NTSTATUS IsoUsb_QueryBusSpeed(PDEVICE_OBJECT DeviceObject) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  PIRP irp = IoAllocateIrp(ext->NextLower->StackSize, FALSE);
  if (irp == NULL) return STATUS_INSUFFICIENT_RESOURCES;
  USB_BUS_INTERFACE_USBDI_V1 usbdi;
  RtlZeroMemory(&usbdi, sizeof(usbdi));
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;  // as every PnP request starts
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_PNP;
  next->MinorFunction = IRP_MN_QUERY_INTERFACE;
  next->Parameters.QueryInterface.InterfaceType = &USB_BUS_INTERFACE_USBDI_GUID;
  next->Parameters.QueryInterface.Size = sizeof(usbdi);
  next->Parameters.QueryInterface.Version = USB_BUSIF_USBDI_VERSION_1;
  next->Parameters.QueryInterface.Interface = (PINTERFACE)&usbdi;
  next->Parameters.QueryInterface.InterfaceSpecificData = NULL;
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IoSetCompletionRoutine(irp, IsoUsb_IrpCompletionRoutine, &event, TRUE, TRUE, TRUE);
  if (IoCallDriver(ext->NextLower, irp) == STATUS_PENDING)
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
  NTSTATUS status = irp->IoStatus.Status;
  IoFreeIrp(irp);
  BOOLEAN high = FALSE;
  if (NT_SUCCESS(status)) {
    if (usbdi.IsDeviceHighSpeed) high = usbdi.IsDeviceHighSpeed(usbdi.BusContext) ? TRUE : FALSE;
    if (usbdi.InterfaceDereference) usbdi.InterfaceDereference(usbdi.BusContext);
  }
  IsoUsb_Set(ext->HighSpeed, high);
  return STATUS_SUCCESS;
}

NTSTATUS IsoUsb_StartDevice(PDEVICE_OBJECT DeviceObject) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  NTSTATUS speed = IsoUsb_QueryBusSpeed(DeviceObject);
  if (!NT_SUCCESS(speed)) return speed;
  PURB urb = (PURB)IsoUsb_Alloc(sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST));
  if (urb == NULL) return STATUS_INSUFFICIENT_RESOURCES;
  PUSB_DEVICE_DESCRIPTOR desc = (PUSB_DEVICE_DESCRIPTOR)IsoUsb_Alloc(sizeof(USB_DEVICE_DESCRIPTOR));
  if (desc == NULL) {
    IsoUsb_Free(urb);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  IsoUsb_BuildDescriptorRequest(urb, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, desc, sizeof(USB_DEVICE_DESCRIPTOR));
  NTSTATUS status = IsoUsb_CallUSBD(DeviceObject, urb);
  if (NT_SUCCESS(status)) {
    // A restart replaces the copy of the previous start.
    PUSB_DEVICE_DESCRIPTOR old = __atomic_exchange_n(&ext->DeviceDesc, desc, __ATOMIC_ACQ_REL);
    if (old) IsoUsb_Free(old);
  } else {
    IsoUsb_Free(desc);
  }
  IsoUsb_Free(urb);
  if (NT_SUCCESS(status)) {
    status = IsoUsb_ConfigureDevice(DeviceObject);
    if (NT_SUCCESS(status)) IsoUsb_Set(ext->Started, (BOOLEAN)TRUE);
  }
  return status;
}

NTSTATUS IsoUsb_ConfigureDevice(PDEVICE_OBJECT DeviceObject) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  PURB urb = (PURB)IsoUsb_Alloc(sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST));
  if (urb == NULL) return STATUS_INSUFFICIENT_RESOURCES;
  ULONG size = sizeof(USB_CONFIGURATION_DESCRIPTOR) + ISOUSB_CONFIG_SET_FIRST_EXTRA;
  PUSB_CONFIGURATION_DESCRIPTOR desc;
  ULONG got;
  for (;;) {
    desc = (PUSB_CONFIGURATION_DESCRIPTOR)IsoUsb_Alloc(size);
    if (desc == NULL) {
      IsoUsb_Free(urb);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    IsoUsb_BuildDescriptorRequest(urb, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, desc, size);
    NTSTATUS status = IsoUsb_CallUSBD(DeviceObject, urb);
    // A request that failed, or never reached the bus, delivered nothing.
    got = NT_SUCCESS(status) ? urb->UrbControlDescriptorRequest.TransferBufferLength : 0;
    if (got > size) got = size;
    // No usable descriptor came back: selecting from this buffer would read what the
    // device never wrote.
    if (got < sizeof(USB_CONFIGURATION_DESCRIPTOR) || desc->wTotalLength < sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
      IsoUsb_Free(desc);
      IsoUsb_Free(urb);
      return NT_SUCCESS(status) ? STATUS_DEVICE_DATA_ERROR : status;
    }
    if (desc->wTotalLength <= size) break;
    size = desc->wTotalLength;
    IsoUsb_Free(desc);
  }
  IsoUsb_Free(urb);
  if (got < desc->wTotalLength) {  // the device sent less than the set it announced
    IsoUsb_Free(desc);
    return STATUS_DEVICE_DATA_ERROR;
  }
  NTSTATUS status = IsoUsb_SelectInterface(DeviceObject, desc);
  if (NT_SUCCESS(status)) {
    // Control requests are not serialised: two reconfigures may end at once, and each must
    // free only the copy it replaced.
    PUSB_CONFIGURATION_DESCRIPTOR old = __atomic_exchange_n(&ext->ConfigDesc, desc, __ATOMIC_ACQ_REL);
    if (old) IsoUsb_Free(old);
  } else {
    IsoUsb_Free(desc);  // the previous configuration, if any, stays as it was
  }
  return status;
}

NTSTATUS IsoUsb_SelectInterface(PDEVICE_OBJECT DeviceObject, PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  USHORT urbSize = 0;
  PURB urb = USBD_CreateConfigurationRequest(ConfigurationDescriptor, &urbSize);
  if (urb == NULL) return STATUS_INSUFFICIENT_RESOURCES;
  PUSB_INTERFACE_DESCRIPTOR id =
      USBD_ParseConfigurationDescriptorEx(ConfigurationDescriptor, ConfigurationDescriptor, -1, -1, -1, -1, -1);
  if (id == NULL) {
    ExFreePool(urb);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  PUSBD_INTERFACE_INFORMATION info = &urb->UrbSelectConfiguration.Interface;
  for (ULONG i = 0; i < info->NumberOfPipes; i++) {
    info->Pipes[i].MaximumTransferSize = ext->PipeTransferLimit;
    info->Pipes[i].PipeFlags = 0;
  }
  urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
  urb->UrbHeader.Length = urbSize;
  urb->UrbSelectConfiguration.ConfigurationDescriptor = ConfigurationDescriptor;
  NTSTATUS status = IsoUsb_CallUSBD(DeviceObject, urb);
  IsoUsb_Set(ext->ConfigHandle, urb->UrbSelectConfiguration.ConfigurationHandle);
  if (NT_SUCCESS(status)) {
    // The copy, then a count of transfers in flight for each of its pipes.
    ULONG busyAt = IsoUsb_BusyOffset(info->Length);
    ULONG busyBytes = info->NumberOfPipes * sizeof(LONG);
    IsoUsbInterfaceBlock *block =
        (IsoUsbInterfaceBlock *)IsoUsb_Alloc(__builtin_offsetof(IsoUsbInterfaceBlock, Info) + busyAt + busyBytes);
    if (block == NULL) {
      status = STATUS_INSUFFICIENT_RESOURCES;  // configured at the bus, but not usable here
    } else {
      block->References = 1;  // the extension's
      block->Reserved = 0;
      RtlCopyMemory(&block->Info, info, info->Length);
      RtlZeroMemory((PUCHAR)&block->Info + busyAt, busyBytes);
      IsoUsb_ReplaceInterface(DeviceObject, &block->Info);
    }
  }
  ExFreePool(urb);
  return status;
}

NTSTATUS IsoUsb_StopDevice(PDEVICE_OBJECT DeviceObject) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  NTSTATUS status;
  PURB urb = (PURB)IsoUsb_Alloc(sizeof(struct _URB_SELECT_CONFIGURATION));
  if (urb == NULL) {
    status = STATUS_INSUFFICIENT_RESOURCES;
  } else {
    RtlZeroMemory(urb, sizeof(struct _URB_SELECT_CONFIGURATION));
    urb->UrbHeader.Length = sizeof(struct _URB_SELECT_CONFIGURATION);
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbSelectConfiguration.ConfigurationDescriptor = NULL;  // to the unconfigured state
    status = IsoUsb_CallUSBD(DeviceObject, urb);
    IsoUsb_Free(urb);
    if (NT_SUCCESS(status)) IsoUsb_Set(ext->Started, (BOOLEAN)FALSE);
  }
  IsoUsb_Set(ext->StopPending, (BOOLEAN)FALSE);
  return status;
}

// Runs before every transfer, so its URBs live on the stack: the data path then allocates
// exactly one URB per transfer.
NTSTATUS IsoUsb_ResetPipe(PDEVICE_OBJECT DeviceObject, PUSBD_PIPE_INFORMATION Pipe, BOOLEAN ClearStall) {
  struct _URB_PIPE_REQUEST reset;
  RtlZeroMemory(&reset, sizeof(reset));
  reset.Hdr.Length = sizeof(reset);
  reset.Hdr.Function = URB_FUNCTION_RESET_PIPE;
  reset.PipeHandle = Pipe->PipeHandle;
  NTSTATUS status = IsoUsb_CallUSBD(DeviceObject, (PURB)&reset);
  if (NT_SUCCESS(status) && ClearStall && Pipe->PipeType == UsbdPipeTypeIsochronous) {
    struct _URB_CONTROL_FEATURE_REQUEST feature;
    RtlZeroMemory(&feature, sizeof(feature));
    feature.Hdr.Length = sizeof(feature);
    feature.Hdr.Function = URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT;
    feature.FeatureSelector = USB_FEATURE_ENDPOINT_STALL;
    feature.Index = Pipe->EndpointAddress;
    status = IsoUsb_CallUSBD(DeviceObject, (PURB)&feature);
  }
  return status;
}

NTSTATUS IsoUsb_GetPortStatus(PDEVICE_OBJECT DeviceObject, PULONG PortStatus) {
  *PortStatus = 0;
  return IsoUsb_CallInternal(DeviceObject, IOCTL_INTERNAL_USB_GET_PORT_STATUS, PortStatus);
}

NTSTATUS IsoUsb_ResetParentPort(PDEVICE_OBJECT DeviceObject) {
  return IsoUsb_CallInternal(DeviceObject, IOCTL_INTERNAL_USB_RESET_PORT, NULL);
}

NTSTATUS IsoUsb_ResetDevice(PDEVICE_OBJECT DeviceObject) {
  ULONG portStatus = 0;
  NTSTATUS status = IsoUsb_GetPortStatus(DeviceObject, &portStatus);
  if (!NT_SUCCESS(status)) return status;
  if (!(portStatus & USBD_PORT_ENABLED) && (portStatus & USBD_PORT_CONNECTED))
    return IsoUsb_ResetParentPort(DeviceObject);
  return status;
}
