// Test-side controls of the host kernel layer: the I/O manager that sends requests into a
// device stack, the PnP and power manager's book, pool accounting with failure injection,
// and the simulated USB bus driver below the device.
//
// Host code is ordinary C++ (containers, threads); only the driver keeps to kernel rules.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "wdm_host.h"

// ---------------------------------------------------------------- the whole host kernel

// Forgets every registry and counter; call between tests, after everything was released.
void HostReset();
// Waits for work items still running.
void HostDrainWorkItems();
// What is still alive: pool blocks by tag, IRPs, device and file objects. Empty when clean.
std::string HostLeakReport();
// Breaches of the I/O rules seen so far (completed twice, a status returned that differs
// from the one completed with, a pending return without the pending mark, ...).
std::vector<std::string> HostViolations();

// ---------------------------------------------------------------- pool
long HostPoolLiveBlocks(ULONG Tag);
long HostPoolAllocations(ULONG Tag);  // successful allocations with this tag so far
// Every allocation a kernel service makes for the driver (pool, IRPs, work items, power
// requests) is counted; the n-th one from now fails (n >= 1), 0 switches it off.
void HostFailNthAllocation(long N);
long HostCountedAllocations();
bool HostInjectedFailureFired();

// ---------------------------------------------------------------- objects and names
PDRIVER_OBJECT HostLoadDriver(NTSTATUS (*Entry)(PDRIVER_OBJECT, PUNICODE_STRING), NTSTATUS *Status);
void HostFreeDriver(PDRIVER_OBJECT Driver);
PDRIVER_DISPATCH HostDefaultDispatch();
PDEVICE_OBJECT HostFindDevice(const std::u16string &Name);
PDEVICE_OBJECT HostTopOfStack(PDEVICE_OBJECT Device);
void HostReferenceDevice(PDEVICE_OBJECT Device);  // keeps its memory past IoDeleteDevice
void HostDereferenceDevice(PDEVICE_OBJECT Device);
bool HostDeviceDeleted(PDEVICE_OBJECT Device);
std::u16string HostSymbolicLinkTarget(const std::u16string &Link);  // empty when none
NTSTATUS HostCreateSymbolicLink(const std::u16string &Link, const std::u16string &Target);
struct HostInterfaceInfo {
  std::u16string Name;
  PDEVICE_OBJECT Pdo;
  GUID Class;
  bool Enabled;
};
std::vector<HostInterfaceInfo> HostInterfaces();
std::string HostNarrow(const std::u16string &Text);  // for messages

// ---------------------------------------------------------------- the I/O manager
PFILE_OBJECT HostOpenFile(PDEVICE_OBJECT Device, const std::u16string &FileName);
void HostFreeFile(PFILE_OBJECT File);

// Who opens a file and what it asks for; a create is checked against the device's security
// descriptor (for a name below the device only when it has FILE_DEVICE_SECURE_OPEN), and
// reads, writes and the access bits of control codes against what the create granted.
enum class HostCaller { System, Administrator, InteractiveUser, NetworkUser };
void HostSetFileAccess(PFILE_OBJECT File, ACCESS_MASK Desired, HostCaller Caller = HostCaller::InteractiveUser);
ACCESS_MASK HostGrantedAccess(PFILE_OBJECT File);  // 0 until a create succeeded

struct HostRequestParams {
  UCHAR Major = 0;
  UCHAR Minor = 0;
  PFILE_OBJECT File = nullptr;
  // read, write: the caller's buffer (described by an MDL when Length > 0)
  void *Buffer = nullptr;
  ULONG Length = 0;
  LARGE_INTEGER Offset{};
  // device control (METHOD_BUFFERED): In is copied into the system buffer, the answer out
  ULONG Code = 0;
  std::vector<uint8_t> In;
  ULONG OutLength = 0;
  // PnP and system control: the information the request arrives with
  ULONG_PTR Information = 0;
  PDEVICE_CAPABILITIES Capabilities = nullptr;  // IRP_MN_QUERY_CAPABILITIES
  // power
  POWER_STATE_TYPE PowerType = DevicePowerState;
  POWER_STATE PowerState{};
};

struct HostResult {
  NTSTATUS Returned = 0;     // what the dispatch routine returned
  NTSTATUS Status = 0;       // what the request was completed with
  ULONG_PTR Information = 0;
  std::vector<uint8_t> Out;  // device control: the first Information bytes of the answer
};

struct HostRequest;
// Builds the request and calls the driver in this thread; returns once the dispatch routine
// has returned (the request may still be pending).
HostRequest *HostStart(PDEVICE_OBJECT Device, const HostRequestParams &Params);
bool HostIsDone(HostRequest *Request);
bool HostCancel(HostRequest *Request);  // IoCancelIrp on it; false when no cancel routine ran
HostResult HostWait(HostRequest *Request);  // waits for completion and frees the request
HostResult HostCall(PDEVICE_OBJECT Device, const HostRequestParams &Params);

// Conveniences on top of HostCall.
HostResult HostCreate(PDEVICE_OBJECT Device, PFILE_OBJECT File);
// Closing a handle: IRP_MJ_CLEANUP, then IRP_MJ_CLOSE. A file whose create failed has no
// handle, and nothing is sent for it.
HostResult HostClose(PDEVICE_OBJECT Device, PFILE_OBJECT File);
HostResult HostRead(PDEVICE_OBJECT Device, PFILE_OBJECT File, void *Buffer, ULONG Length, LONGLONG Offset = 0);
HostResult HostWrite(PDEVICE_OBJECT Device, PFILE_OBJECT File, void *Buffer, ULONG Length, LONGLONG Offset = 0);
HostResult HostIoctl(PDEVICE_OBJECT Device, ULONG Code, std::vector<uint8_t> In, ULONG OutLength,
                     PFILE_OBJECT File = nullptr);
HostResult HostPnp(PDEVICE_OBJECT Device, UCHAR Minor);
HostResult HostSystemControl(PDEVICE_OBJECT Device);
HostResult HostSetPower(PDEVICE_OBJECT Device, POWER_STATE_TYPE Type, ULONG State);
HostRequestParams HostWaitWakeParams(SYSTEM_POWER_STATE State);

// ---------------------------------------------------------------- the power manager
struct HostPowerRequest {
  PDEVICE_OBJECT Target;
  UCHAR Minor;
  DEVICE_POWER_STATE State;
};
std::vector<HostPowerRequest> HostPowerRequests();
void HostClearPowerRequests();
long HostStartNextPowerIrpCalls();

// ---------------------------------------------------------------- the simulated USB bus

// One USB device as the bus driver sees it.
struct HostUsbDescription {
  std::vector<uint8_t> DeviceDescriptor;  // 18 bytes
  std::vector<uint8_t> ConfigDescriptor;  // the whole set, any length
  std::map<std::pair<uint8_t, uint8_t>, std::vector<uint8_t>> OtherDescriptors;  // (type, index)
  std::function<std::vector<uint8_t>(uint8_t Request, uint16_t Value, uint16_t Index)> Vendor;
  std::map<uint16_t, std::vector<uint8_t>> StatusBytes;  // by get-status URB function
  ULONG PortStatus = USBD_PORT_ENABLED | USBD_PORT_CONNECTED;
  // Packets per isochronous transfer: at full speed 1 to 255, at high speed a multiple of
  // 8 up to 1024.
  bool HighSpeed = false;
  DEVICE_CAPABILITIES Caps{};
  bool CapabilitiesFail = false;
};

struct HostEndpoint {
  uint8_t Address;        // bit 7 set: IN
  uint8_t Attributes;     // 1 = isochronous
  uint16_t MaxPacketSize;
  uint8_t Interval = 1;
};
std::vector<uint8_t> HostDeviceDescriptor(uint16_t Vendor = 0x1234, uint16_t Product = 0x5678);
// A configuration with one interface holding Endpoints; Padding extra bytes of a vendor
// descriptor make the set longer.
std::vector<uint8_t> HostConfigDescriptor(const std::vector<HostEndpoint> &Endpoints, size_t Padding = 0);
// Capabilities whose sleep states S1..S3 map to the given device states.
DEVICE_CAPABILITIES HostCapabilities(DEVICE_POWER_STATE S1, DEVICE_POWER_STATE S2, DEVICE_POWER_STATE S3,
                                     DEVICE_POWER_STATE Wake = PowerDeviceD2);

// What the bus was sent: a copy of each URB as it arrived (Bytes holds Hdr.Length bytes) or
// another internal control request (Code set, Bytes empty).
struct HostBusRecord {
  ULONG Code;
  std::vector<uint8_t> Bytes;
  USHORT Function() const;
  template <typename T>
  const T &As() const {
    return *reinterpret_cast<const T *>(Bytes.data());
  }
};

class HostUsbBus {
 public:
  explicit HostUsbBus(HostUsbDescription Params);
  ~HostUsbBus();
  HostUsbBus(const HostUsbBus &) = delete;
  HostUsbBus &operator=(const HostUsbBus &) = delete;

  PDEVICE_OBJECT Pdo() const { return Pdo_; }
  HostUsbDescription &Device() { return Device_; }

  // Requests held back instead of completed at once: URBs whose function the predicate
  // accepts, and set-power requests when HoldPower is on. Held URBs can be cancelled
  // (IoCancelIrp); surprise removal and remove cancel them, and once the device is gone
  // every URB fails with STATUS_NO_SUCH_DEVICE. A pipe reset is refused while transfers
  // are outstanding on the pipe.
  void HoldUrbs(std::function<bool(USHORT Function)> Predicate);
  void HoldPower(bool On);
  size_t HeldCount();
  bool WaitHeld(size_t Count, int Milliseconds = 5000);
  void ReleaseHeld(size_t Count = SIZE_MAX);  // completes them in this thread
  // An abort cancels held transfers of the pipe; with this on they stay held (cancelled)
  // until released, as a host controller that takes a while to give them back.
  void SetAbortCompletesLater(bool On);
  // Every URB completed from a worker thread instead of the sending one.
  void SetCompleteOnWorker(bool On);

  // Failures: every URB with this function ends with Status (and UsbdStatus in its header).
  void FailFunction(USHORT Function, NTSTATUS Status, USBD_STATUS UsbdStatus = USBD_STATUS_STALL_PID);
  void ClearFailures();
  // Isochronous packets with these indexes fail (status USBD_STATUS_ISO_NOT_ACCESSED_BY_HW).
  void SetPacketErrors(std::vector<ULONG> Indexes);
  void FailSetPower(NTSTATUS Status);  // set-power requests end with this (success: normal)
  void FailPnp(UCHAR Minor, NTSTATUS Status);  // PnP requests of this minor function end with Status
  void SetCurrentFrame(ULONG Frame);
  void SetRecording(bool On);  // off for benchmarks

  // Ends a held wait-wake with Status (the device signalled wake-up, or it was cancelled).
  bool CompleteWaitWake(NTSTATUS Status);

  std::vector<HostBusRecord> Records();
  std::vector<HostBusRecord> Records(USHORT Function);
  void ClearRecords();
  std::vector<std::pair<POWER_STATE_TYPE, ULONG>> PowerLog();  // set-power requests it saw
  std::vector<UCHAR> PnpLog();                                  // minor functions it saw
  std::vector<uint8_t> LastWritten();  // data of the last isochronous OUT transfer
  long Transfers() const;
  DEVICE_POWER_STATE DevicePower();  // the state the device is in (D0 until told otherwise)
  bool Configured();
  USBD_PIPE_HANDLE PipeHandle(ULONG Index);  // of the current configuration

  struct Impl;

 private:
  HostUsbDescription Device_;
  PDEVICE_OBJECT Pdo_ = nullptr;
  std::unique_ptr<Impl> Impl_;
};
