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

// We register no WMI data: the request goes down with the status and information it came
// with, for the drivers below to answer.
NTSTATUS IsoUsb_ProcessSysControlIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PIsoUsbExtension ext = IsoUsb_Ext(DeviceObject);
  IsoUsb_IncrementIoCount(DeviceObject);
  IoSkipCurrentIrpStackLocation(Irp);
  NTSTATUS status = IoCallDriver(ext->NextLower, Irp);
  IsoUsb_DecrementIoCount(DeviceObject);
  return status;
}
