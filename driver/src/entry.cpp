// Driver entry: the dispatch table, unload, and system control (WMI), which we only pass on.
#include "isousb.h"

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
  UNREFERENCED_PARAMETER(RegistryPath);
  DriverObject->MajorFunction[IRP_MJ_CREATE] = IsoUsb_Create;
  DriverObject->MajorFunction[IRP_MJ_CLOSE] = IsoUsb_Close;
  DriverObject->MajorFunction[IRP_MJ_READ] = IsoUsb_Read;
  DriverObject->MajorFunction[IRP_MJ_WRITE] = IsoUsb_Write;
  DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = IsoUsb_ProcessIOCTL;
  DriverObject->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = IsoUsb_ProcessSysControlIrp;
  DriverObject->MajorFunction[IRP_MJ_PNP] = IsoUsb_ProcessPnPIrp;
  DriverObject->MajorFunction[IRP_MJ_POWER] = IsoUsb_ProcessPowerIrp;
  DriverObject->DriverUnload = IsoUsb_Unload;
  DriverObject->DriverExtension->AddDevice = IsoUsb_PnPAddDevice;
  return STATUS_SUCCESS;
}

// Everything per device is released at remove; nothing is left for unload.
VOID IsoUsb_Unload(PDRIVER_OBJECT DriverObject) { UNREFERENCED_PARAMETER(DriverObject); }

NTSTATUS IsoUsb_ProcessSysControlIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  Irp->IoStatus.Status = STATUS_SUCCESS;
  Irp->IoStatus.Information = 0;
  IsoUsb_IncrementIoCount(DeviceObject);
  IoCopyCurrentIrpStackLocationToNext(Irp);
  NTSTATUS status = IoCallDriver(ext->NextLower, Irp);
  IsoUsb_DecrementIoCount(DeviceObject);
  return status;
}
