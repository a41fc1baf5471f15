// Vextorixusb: the device extension that every part of the driver shares, the control codes
// and the routines of each file.
#pragma once

#include "kernel.h"

// "Vxus" in memory (the bytes 0x56, 0x78, 0x75, 0x73): our own tag, so that a pool dump
// or a leak report names this driver.
#define ISOUSB_POOL_TAG ((ULONG)0x73757856)

#define ISOUSB_DEVICE_NAME ISOUSB_TEXT("\\Device\\Vextorixusb_0")
#define ISOUSB_DOS_NAME ISOUSB_TEXT("\\DosDevices\\Vextorixusb_0")

// {A1155B78-A32C-11D1-9AED-00A0C98BA608}
static const GUID GUID_CLASS_I82930_ISO = {
    0xA1155B78, 0xA32C, 0x11D1, {0x9A, 0xED, 0x00, 0xA0, 0xC9, 0x8B, 0xA6, 0x08}};

// Device type 0, METHOD_BUFFERED. The codes that only read (descriptors, status) take any
// handle; those that change the board or its configuration need a handle opened for
// writing, which the I/O manager checks before the request reaches us.
#define ISOUSB_IOCTL(f) CTL_CODE(0, (f), METHOD_BUFFERED, FILE_ANY_ACCESS)
#define ISOUSB_IOCTL_WRITE(f) CTL_CODE(0, (f), METHOD_BUFFERED, FILE_WRITE_ACCESS)
#define IOCTL_BOARD_COMMAND ISOUSB_IOCTL_WRITE(1)
#define IOCTL_VENDOR_REQUEST ISOUSB_IOCTL_WRITE(2)
#define IOCTL_GET_DESCRIPTOR ISOUSB_IOCTL(3)
#define IOCTL_GET_STATUS ISOUSB_IOCTL(4)
#define IOCTL_RESET_DEVICE ISOUSB_IOCTL_WRITE(5)
#define IOCTL_CONFIGURE_DEVICE ISOUSB_IOCTL_WRITE(6)
#define IOCTL_UNCONFIGURE_DEVICE ISOUSB_IOCTL_WRITE(7)

// Who may open the device: SYSTEM and Administrators everything, interactive users read
// and write. The INF gives the same string to the PnP manager.
#define ISOUSB_DEVICE_SDDL ISOUSB_TEXT("D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;IU)")
// The class under which an administrator may override that descriptor in the registry.
// {2BCE96EF-FB76-4F49-8795-0E1D4D63E0BB}
static const GUID GUID_DEVCLASS_VEXTORIXUSB = {
    0x2BCE96EF, 0xFB76, 0x4F49, {0x87, 0x95, 0x0E, 0x1D, 0x4D, 0x63, 0xE0, 0xBB}};

// Packets one isochronous URB may carry, as the bus allows them: at full speed one per
// frame, at most 255; at high speed whole frames of 8 microframes, at most 1024.
#define ISOUSB_FULL_SPEED_MAX_PACKETS 255
#define ISOUSB_HIGH_SPEED_MAX_PACKETS 1024
#define ISOUSB_HIGH_SPEED_PACKET_MULTIPLE 8

#define ISOUSB_INTERFACE_NAME_CHARS 256
#define ISOUSB_PIPE_OPEN 1              // a pipe record's flags word while a handle holds the pipe
#define ISOUSB_PIPE_TRANSFER_LIMIT 256  // the maximum transfer size every pipe is selected with
// The first read of the configuration descriptor set: the descriptor and this much behind it;
// a set that announces more is read again at its full length.
#define ISOUSB_CONFIG_SET_FIRST_EXTRA 512

// What the control codes read and answer, in bytes of the system buffer.
#define ISOUSB_CONTROL_INPUT_BYTES 3        // board command, vendor request, descriptor: three parameters
#define ISOUSB_STATUS_INPUT_BYTES 2         // get-status: URB function and index
#define ISOUSB_VENDOR_ANSWER_BYTES 8        // every vendor request asks for 8 bytes
#define ISOUSB_STATUS_ANSWER_BYTES 2        // a USB status word
#define ISOUSB_CONFIG_DESCRIPTOR_READ 1024  // a configuration descriptor is read at this length

// The board's vendor requests (bRequest). Value and index carry a register or address and a
// byte to write; a read answers from byte 1 of the buffer (2 for memory).
#define ISOUSB_VENDOR_READ_PORT 1
#define ISOUSB_VENDOR_READ_REGISTER 2
#define ISOUSB_VENDOR_WRITE_REGISTER 3
#define ISOUSB_VENDOR_READ_MEMORY 4
#define ISOUSB_VENDOR_WRITE_MEMORY 5

// The sub-commands of IOCTL_BOARD_COMMAND (byte 0 of its input).
#define ISOUSB_BOARD_READ_INFO 11      // the three information registers
#define ISOUSB_BOARD_SELECT 14         // selects p1, then latches the selection
#define ISOUSB_BOARD_READ_MEMORY 20    // memory byte p1
#define ISOUSB_BOARD_WRITE_MEMORY 21   // memory byte p1 := p2
#define ISOUSB_BOARD_READ_REGISTER 22  // register p1
#define ISOUSB_BOARD_WRITE_REGISTER 23 // register p1 := p2
#define ISOUSB_BOARD_READ_PORT 24      // port p1

// The board's registers that the sub-commands name themselves.
#define ISOUSB_REG_INFO_0 0x33
#define ISOUSB_REG_INFO_1 0x34
#define ISOUSB_REG_INFO_2 0x7A
#define ISOUSB_REG_SELECT 0x2C
#define ISOUSB_REG_SELECT_LATCH 0x2B

typedef struct _IsoUsbExtension {
  PDEVICE_OBJECT NextLower;          // below us; every request we pass on or build goes there
  PDEVICE_OBJECT BusPdo;             // the PDO from AddDevice; power requests are addressed to it
  DEVICE_POWER_STATE PowerState;     // what we believe the device is in (0 until the first set-power)
  USBD_CONFIGURATION_HANDLE ConfigHandle;
  PUSB_CONFIGURATION_DESCRIPTOR ConfigDesc;  // owned; the configuration descriptor set
  PUSB_DEVICE_DESCRIPTOR DeviceDesc;         // owned; 18 bytes
  // Owned, shared with open handles: lives in a counted block (see IsoUsb_ReferenceInterface),
  // so a handle that points at one of its pipe records keeps it alive after a reconfigure.
  PUSBD_INTERFACE_INFORMATION InterfaceCopy;
  DEVICE_CAPABILITIES Caps;
  PIRP HeldSystemIrp;                // system set-power waiting for our device request
  KEVENT ZeroRefEvent;               // RefCount reached 0
  KEVENT OneRefEvent;                // RefCount fell to 1; never reset
  KEVENT PowerUpEvent;               // set while the device is in D0; reset when it leaves D0
  LONG RefCount;                     // base reference from AddDevice to remove + one per request
  LONG PipesOpen;                    // pipes bound to open handles
  WCHAR InterfaceName[ISOUSB_INTERFACE_NAME_CHARS];
  BOOLEAN Removed;
  BOOLEAN RemovePending;
  BOOLEAN StopPending;
  BOOLEAN Started;
  BOOLEAN WakeArmed;
  BOOLEAN SelfPowerBusy;
  DEVICE_POWER_STATE SuspendState;   // state for self-suspend; 0 = never
  ULONG PipeTransferLimit;           // maximum transfer size given to every pipe
  KSPIN_LOCK InterfaceLock;          // guards swapping InterfaceCopy against taking a reference
  BOOLEAN SurpriseRemoved;           // the device is gone; only remove is left to come
  BOOLEAN HighSpeed;                 // the bus runs the device at high speed (packet rules)
  LONG OpenHandles;                  // handles between a successful create and their close
  LONG IoInFlight;                   // creates, closes, transfers and control codes under way
  KEVENT IoIdleEvent;                // IoInFlight fell to 0; remove clears it before it waits
  // The power gate (power.cpp): requests reach the bus only while the device is in D0.
  KSPIN_LOCK PowerLock;              // guards HeldIo, IoGateOpen, DevicePowered, Restarting
  LIST_ENTRY HeldIo;                 // reads and writes that arrived below D0, oldest first
  LONG IoActive;                     // requests at the bus, plus 1 while the device is powered
  KEVENT PowerIdleEvent;             // IoActive reached 0 after the device stopped being powered
  KEVENT SelfPowerEvent;             // set while no self power request is in flight
  LONG ControlsActive;               // control requests that keep the device in D0 like a pipe
  BOOLEAN IoGateOpen;                // new requests may go to the bus at once
  BOOLEAN DevicePowered;             // in D0 (or not yet told otherwise since start)
  BOOLEAN Restarting;                // a work item is sending the held requests
} IsoUsbExtension, *PIsoUsbExtension;

// The counted block behind InterfaceCopy: one reference for the extension, one for each
// handle that holds a pipe record of it.
// After Info come one LONG per pipe: the transfers in flight on that pipe.
typedef struct _IsoUsbInterfaceBlock {
  LONG References;
  LONG Reserved;
  USBD_INTERFACE_INFORMATION Info;  // variable length: Info.Length bytes
} IsoUsbInterfaceBlock;

// Where the in-flight counts start: after Info, rounded up to 8 bytes.
inline ULONG IsoUsb_BusyOffset(USHORT InfoLength) { return (InfoLength + 7u) & ~7u; }

inline PIsoUsbExtension IsoUsb_Ext(PDEVICE_OBJECT DeviceObject) {
  return (PIsoUsbExtension)DeviceObject->DeviceExtension;
}

// State that several threads read and write goes through these, so that each access is one
// indivisible load or store with ordering.
template <typename T>
inline T IsoUsb_Get(const T &Field) {
  T value;
  __atomic_load(&Field, &value, __ATOMIC_ACQUIRE);
  return value;
}
template <typename T>
inline void IsoUsb_Set(T &Field, T Value) {
  __atomic_store(&Field, &Value, __ATOMIC_RELEASE);
}

// Pool: non-paged and not executable, always with our tag.
inline PVOID IsoUsb_Alloc(SIZE_T Bytes) { return ExAllocatePoolWithTag(NonPagedPoolNx, Bytes, ISOUSB_POOL_TAG); }
inline VOID IsoUsb_Free(PVOID Block) { ExFreePoolWithTag(Block, ISOUSB_POOL_TAG); }

// entry.cpp
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
VOID IsoUsb_Unload(PDRIVER_OBJECT DriverObject);
NTSTATUS IsoUsb_ProcessSysControlIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp);

// pnp.cpp
NTSTATUS IsoUsb_PnPAddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject);
NTSTATUS IsoUsb_CreateDeviceObject(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject,
                                   PDEVICE_OBJECT *DeviceObject);
NTSTATUS IsoUsb_SymbolicLink(PDEVICE_OBJECT PhysicalDeviceObject, PUNICODE_STRING LinkName);
LONG IsoUsb_IncrementIoCount(PDEVICE_OBJECT DeviceObject);
LONG IsoUsb_DecrementIoCount(PDEVICE_OBJECT DeviceObject);
VOID IsoUsb_BeginIo(PDEVICE_OBJECT DeviceObject);
VOID IsoUsb_EndIo(PDEVICE_OBJECT DeviceObject);
BOOLEAN IsoUsb_CanAcceptIoRequests(PDEVICE_OBJECT DeviceObject);
NTSTATUS IsoUsb_BeginRequest(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS IsoUsb_CompleteRequest(PIRP Irp, NTSTATUS Status);
NTSTATUS IsoUsb_ProcessPnPIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS IsoUsb_RemoveDevice(PDEVICE_OBJECT DeviceObject);
NTSTATUS IsoUsb_IrpCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
PUSBD_INTERFACE_INFORMATION IsoUsb_ReferenceInterface(PDEVICE_OBJECT DeviceObject);
VOID IsoUsb_ReleaseInterface(PUSBD_INTERFACE_INFORMATION Interface);
VOID IsoUsb_ReplaceInterface(PDEVICE_OBJECT DeviceObject, PUSBD_INTERFACE_INFORMATION Interface);

// usb.cpp
NTSTATUS IsoUsb_CallUSBD(PDEVICE_OBJECT DeviceObject, PURB Urb);
VOID IsoUsb_BuildDescriptorRequest(PURB Urb, UCHAR Type, UCHAR Index, USHORT LanguageId, PVOID Buffer, ULONG Length);
NTSTATUS IsoUsb_StartDevice(PDEVICE_OBJECT DeviceObject);
NTSTATUS IsoUsb_ConfigureDevice(PDEVICE_OBJECT DeviceObject);
NTSTATUS IsoUsb_SelectInterface(PDEVICE_OBJECT DeviceObject, PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor);
NTSTATUS IsoUsb_StopDevice(PDEVICE_OBJECT DeviceObject);
NTSTATUS IsoUsb_ResetPipe(PDEVICE_OBJECT DeviceObject, PUSBD_PIPE_INFORMATION Pipe, BOOLEAN ClearStall);
NTSTATUS IsoUsb_ResetDevice(PDEVICE_OBJECT DeviceObject);
NTSTATUS IsoUsb_GetPortStatus(PDEVICE_OBJECT DeviceObject, PULONG PortStatus);
NTSTATUS IsoUsb_ResetParentPort(PDEVICE_OBJECT DeviceObject);

// ioctl.cpp
NTSTATUS IsoUsb_ProcessIOCTL(PDEVICE_OBJECT DeviceObject, PIRP Irp);
ULONG VendorCommand(PDEVICE_OBJECT DeviceObject, UCHAR Request, USHORT Value, USHORT Index, PVOID Buffer);
ULONG GetDescriptor(PDEVICE_OBJECT DeviceObject, UCHAR Type, UCHAR Index, USHORT LanguageId, PVOID Buffer,
                    ULONG BufferLength, NTSTATUS *Status);
ULONG GetStatus(PDEVICE_OBJECT DeviceObject, USHORT Function, USHORT Index, PVOID Buffer);

// isoch.cpp
NTSTATUS IsoUsb_Create(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS IsoUsb_Close(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS IsoUsb_Read(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS IsoUsb_Write(PDEVICE_OBJECT DeviceObject, PIRP Irp);
PURB IsoUsb_BuildIsoRequest(PDEVICE_OBJECT DeviceObject, PIRP Irp, PUSBD_PIPE_INFORMATION Pipe, BOOLEAN Read,
                            NTSTATUS *Status);
NTSTATUS IsoUsb_IsoReadWrite_Complete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
ULONG IsoUsb_GetCurrentFrame(PDEVICE_OBJECT DeviceObject, PIRP Irp, NTSTATUS *Status);
NTSTATUS IsoUsb_CompletionStop(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
NTSTATUS IsoUsb_AbortPipes(PDEVICE_OBJECT DeviceObject);
NTSTATUS IsoUsb_AbortTransfers(PDEVICE_OBJECT DeviceObject);
ULONGLONG IsoUsb_PacketCount(ULONG Length, ULONG MaxPacketSize);
BOOLEAN IsoUsb_PacketCountAllowed(ULONGLONG Packets, BOOLEAN HighSpeed);
ULONG IsoUsb_IsoUrbSize(ULONG Packets);
NTSTATUS IsoUsb_SendTransfer(PDEVICE_OBJECT DeviceObject, PIRP Irp);
NTSTATUS IsoUsb_SubmitUrb(PDEVICE_OBJECT DeviceObject, PIRP Irp, PURB Urb, PIO_COMPLETION_ROUTINE Routine,
                          PVOID Context);

// power.cpp
NTSTATUS IsoUsb_ProcessPowerIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp);
VOID IsoUsb_PoRequestCompletion(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                                PVOID Context, PIO_STATUS_BLOCK IoStatus);
NTSTATUS IsoUsb_PowerIrp_Complete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
BOOLEAN IsoUsb_SetDevicePowerState(PDEVICE_OBJECT DeviceObject, DEVICE_POWER_STATE DeviceState);
NTSTATUS IsoUsb_SelfSuspendOrActivate(PDEVICE_OBJECT DeviceObject, BOOLEAN Suspend);
NTSTATUS IsoUsb_SelfRequestPowerIrp(PDEVICE_OBJECT DeviceObject, DEVICE_POWER_STATE DeviceState);
VOID IsoUsb_PoSelfRequestCompletion(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                                    PVOID Context, PIO_STATUS_BLOCK IoStatus);
NTSTATUS IsoUsb_QueryCapabilities(PDEVICE_OBJECT PhysicalDeviceObject, PDEVICE_CAPABILITIES Capabilities);
VOID IsoUsb_InitializePower(PDEVICE_OBJECT DeviceObject);
BOOLEAN IsoUsb_EnterPowered(PDEVICE_OBJECT DeviceObject);
VOID IsoUsb_LeavePowered(PDEVICE_OBJECT DeviceObject);
NTSTATUS IsoUsb_HoldTransfer(PDEVICE_OBJECT DeviceObject, PIRP Irp);
VOID IsoUsb_FlushHeldTransfers(PDEVICE_OBJECT DeviceObject, NTSTATUS Status);
NTSTATUS IsoUsb_BeginControl(PDEVICE_OBJECT DeviceObject);
VOID IsoUsb_EndControl(PDEVICE_OBJECT DeviceObject);
BOOLEAN IsoUsb_BeginStopRequest(PDEVICE_OBJECT DeviceObject);
VOID IsoUsb_EndStopRequest(PDEVICE_OBJECT DeviceObject);
