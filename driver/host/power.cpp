// Host power manager: PoRequestPowerIrp sends a device set-power request to the top of the
// device's stack and calls the requester back when it has finished. As the real one, it has
// one power request of each kind (system, device) in a device stack at a time: a request
// asked for while another of its kind is in progress waits for it, and it sends requests to
// a stack with pageable power code at PASSIVE_LEVEL, from a worker thread when asked above.
#include <deque>

#include "host_internal.h"

namespace {
std::mutex g_powerLock;
std::vector<HostPowerRequest> g_requests;
std::atomic<long> g_startNext{0};

// Per device stack (its top) and kind: whether a request is in progress, and what waits.
struct PowerSlot {
  bool Busy = false;
  std::deque<std::function<void()>> Waiting;
};
std::map<std::pair<PDEVICE_OBJECT, int>, PowerSlot> g_slots;  // guarded by g_powerLock

int KindOf(PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(Irp);
  if (stack->MinorFunction != IRP_MN_SET_POWER && stack->MinorFunction != IRP_MN_QUERY_POWER) return -1;
  return stack->Parameters.Power.Type == SystemPowerState ? 0 : 1;
}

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
  PDEVICE_OBJECT stack = state->PowerStack;
  HostPowerIrpFinished(Irp);
  IoFreeIrp(Irp);
  if (completion) completion(target, minor, power, context, &status);
  HostDereferenceDevice(stack);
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
  HostReferenceDevice(top);  // until the requester has been called back
  auto send = [top, irp] { IofCallDriver(top, irp); };
  int kind = KindOf(irp);
  if (kind >= 0) {
    std::lock_guard<std::mutex> guard(g_powerLock);
    state->PowerStack = top;
    state->PowerKind = kind;
    PowerSlot &slot = g_slots[{top, kind}];
    if (slot.Busy) {
      slot.Waiting.push_back(send);  // sent when the one in progress has finished
      return STATUS_PENDING;
    }
    slot.Busy = true;
  }
  if (KeGetCurrentIrql() > PASSIVE_LEVEL && (top->Flags & DO_POWER_PAGABLE))
    HostRunOnWorker(send);
  else
    send();
  return STATUS_PENDING;
}

void HostPowerIrpStarted(PIRP Irp, PDEVICE_OBJECT Target) {
  int kind = KindOf(Irp);
  if (kind < 0) return;
  PDEVICE_OBJECT top = HostTopOfStack(Target);
  bool busy;
  {
    std::lock_guard<std::mutex> guard(g_powerLock);
    Irp->Host->PowerStack = top;
    Irp->Host->PowerKind = kind;
    PowerSlot &slot = g_slots[{top, kind}];
    busy = slot.Busy;
    slot.Busy = true;
  }
  if (busy)
    HostViolation(std::string("power manager: a second ") + (kind ? "device" : "system") +
                  " power request sent while one is in progress");
}

void HostPowerIrpFinished(PIRP Irp) {
  HostIrpState *state = Irp->Host;
  if (state->PowerKind < 0) return;
  std::function<void()> next;
  {
    std::lock_guard<std::mutex> guard(g_powerLock);
    PowerSlot &slot = g_slots[{state->PowerStack, state->PowerKind}];
    state->PowerKind = -1;
    if (slot.Waiting.empty()) {
      slot.Busy = false;
      return;
    }
    next = std::move(slot.Waiting.front());
    slot.Waiting.pop_front();
  }
  HostRunOnWorker(std::move(next));  // this may be a completion routine at DISPATCH_LEVEL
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
  {
    std::lock_guard<std::mutex> guard(g_powerLock);
    g_slots.clear();
  }
  g_startNext = 0;
}
