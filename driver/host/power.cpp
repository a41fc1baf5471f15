// Host power manager: PoRequestPowerIrp sends a device set-power request to the top of the
// device's stack and calls the requester back when it has finished.
#include "host_internal.h"

namespace {
std::mutex g_powerLock;
std::vector<HostPowerRequest> g_requests;
std::atomic<long> g_startNext{0};

NTSTATUS PowerRequestDone(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
  (void)DeviceObject;
  (void)Context;
  HostIrpState *state = Irp->Host;
  IO_STATUS_BLOCK status = Irp->IoStatus;
  PREQUEST_POWER_COMPLETE completion = state->PowerCompletion;
  PVOID context = state->PowerContext;
  PDEVICE_OBJECT target = state->PowerTarget;
  UCHAR minor = state->PowerMinor;
  POWER_STATE power = state->PowerState;
  IoFreeIrp(Irp);
  if (completion) completion(target, minor, power, context, &status);
  return STATUS_MORE_PROCESSING_REQUIRED;
}
}  // namespace

NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                           PREQUEST_POWER_COMPLETE CompletionFunction, PVOID Context, PIRP *Irp) {
  if (MinorFunction != IRP_MN_SET_POWER && MinorFunction != IRP_MN_WAIT_WAKE)
    return STATUS_INVALID_PARAMETER;
  if (HostShouldFailAllocation()) return STATUS_INSUFFICIENT_RESOURCES;
  {
    std::lock_guard<std::mutex> guard(g_powerLock);
    g_requests.push_back({DeviceObject, MinorFunction, PowerState.DeviceState});
  }
  PDEVICE_OBJECT top = HostTopOfStack(DeviceObject);
  // One stack location more than the stack needs: the power manager's own, whose completion
  // routine calls the requester back.
  PIRP irp = HostAllocateIrp(static_cast<CCHAR>(top->StackSize + 1), HostIrpKind::Power);
  HostIrpState *state = irp->Host;
  state->PowerCompletion = CompletionFunction;
  state->PowerContext = Context;
  state->PowerTarget = DeviceObject;
  state->PowerMinor = MinorFunction;
  state->PowerState = PowerState;
  irp->CurrentLocation--;
  irp->Tail.Overlay.CurrentStackLocation--;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_POWER;
  next->MinorFunction = MinorFunction;
  next->Parameters.Power.Type = DevicePowerState;
  next->Parameters.Power.State = PowerState;
  IoSetCompletionRoutine(irp, PowerRequestDone, nullptr, TRUE, TRUE, TRUE);
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  if (Irp) *Irp = irp;
  IofCallDriver(top, irp);
  return STATUS_PENDING;
}

VOID PoStartNextPowerIrp(PIRP Irp) {
  (void)Irp;
  g_startNext++;
}

std::vector<HostPowerRequest> HostPowerRequests() {
  std::lock_guard<std::mutex> guard(g_powerLock);
  return g_requests;
}

void HostClearPowerRequests() {
  std::lock_guard<std::mutex> guard(g_powerLock);
  g_requests.clear();
}

long HostStartNextPowerIrpCalls() { return g_startNext.load(); }

void HostResetPower() {
  HostClearPowerRequests();
  g_startNext = 0;
}
