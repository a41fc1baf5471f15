// Shared book-keeping of the host kernel layer's files.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "host.h"

#define STATUS_OBJECT_NAME_NOT_FOUND ((NTSTATUS)0xC0000034L)

enum class HostIrpKind { Allocated, Built, IoManager, Power };

struct HostIrpState {
  HostIrpKind Kind;
  std::atomic<bool> Completed{false};
  // I/O manager requests
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
  NTSTATUS FinalStatus = 0;
  ULONG_PTR FinalInformation = 0;
  bool FinalPending = false;
  // power manager requests
  PREQUEST_POWER_COMPLETE PowerCompletion = nullptr;
  PVOID PowerContext = nullptr;
  PDEVICE_OBJECT PowerTarget = nullptr;
  UCHAR PowerMinor = 0;
  POWER_STATE PowerState{};
  // set-power and query-power: the stack it runs in and its kind (0 system, 1 device)
  PDEVICE_OBJECT PowerStack = nullptr;
  int PowerKind = -1;
};

// One allow entry of a device's descriptor: the rights, already mapped, and to whom.
struct HostAce {
  ACCESS_MASK Rights;
  std::string Sid;  // SDDL's two-letter name: SY, BA, IU, WD, ...
};

struct HostFileState {
  ACCESS_MASK Desired = GENERIC_READ | GENERIC_WRITE;
  HostCaller Caller = HostCaller::InteractiveUser;
  ACCESS_MASK Granted = 0;
  bool Opened = false;  // a create succeeded and no close was sent since
};

struct HostDeviceState {
  std::u16string Name;
  bool Secured = false;  // created with a descriptor
  std::vector<HostAce> Descriptor;
  std::atomic<long> References{1};  // creation; file objects, work items and tests add theirs
  std::atomic<bool> Deleted{false};
  void *Owner = nullptr;  // the bus for its PDO
};

void HostViolation(const std::string &What);
bool HostShouldFailAllocation();  // counts one allocation made for the driver
PIRP HostAllocateIrp(CCHAR StackSize, HostIrpKind Kind);
void HostFreeIrpMemory(PIRP Irp);
std::string HostNarrow(const std::u16string &Text);
std::u16string HostWide(PCUNICODE_STRING Text);
PDEVICE_OBJECT HostCreateDeviceObject(PDRIVER_OBJECT Driver, ULONG ExtensionSize, const std::u16string &Name);
std::u16string HostNextPdoName();
long HostLiveIrps();
ACCESS_MASK HostMapGeneric(ACCESS_MASK Access);
// The rights Descriptor grants Caller; a device without one grants everything.
ACCESS_MASK HostRightsFor(PDEVICE_OBJECT Device, HostCaller Caller);
void HostResetPower();
void HostResetIo();
void HostPowerReportLeaks(std::string &Report);
// Runs Work on a new system worker thread at PASSIVE_LEVEL (work items, the power manager).
void HostRunOnWorker(std::function<void()> Work);
// Raises the calling thread to DISPATCH_LEVEL and back, around code that runs there.
KIRQL HostRaiseToDispatch();
void HostLowerFromDispatch(KIRQL Old, const char *What);
// The power manager's book of power requests in progress, one of each kind per device.
void HostPowerIrpStarted(PIRP Irp, PDEVICE_OBJECT Target);
void HostPowerIrpFinished(PIRP Irp);
