// Simulated USB bus driver: the PDO below the device. It answers URBs from a described
// device (descriptors, one interface with isochronous pipes, vendor and status requests),
// completes at once, later or from a worker thread, fails what it is told to fail, reports
// per-packet errors, and records what it was sent.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>

#include "host_internal.h"

// Goes into the URB when a request contradicts its descriptor, its pipe or its buffer; the IRP
// carries STATUS_INVALID_PARAMETER beside it.
#define USBD_STATUS_INVALID_PARAMETER_HOST ((USBD_STATUS)0x80000300L)
#define USBD_STATUS_INVALID_URB_FUNCTION_HOST ((USBD_STATUS)0x80000200L)
// Goes into the URB when a request arrives while the device is outside D0; the IRP carries
// STATUS_DEVICE_NOT_READY.
#define USBD_STATUS_DEVICE_NOT_POWERED_HOST ((USBD_STATUS)0xC0007000L)

// A device set-power that the bus has finished with Status: D0 counts once it succeeded.
static void PowerDone(HostUsbBus::Impl &bus, PIRP Irp, NTSTATUS Status);

// State shared by the dispatch routines, the worker and the test's calls. Lock guards the fields
// that change, apart from the atomics. It is not recursive, and completing an IRP can run driver
// code that calls straight back into the bus, so requests are gathered under Lock and completed
// after it is released. A pending URB sits in HeldList or WorkQueue, or is named by Processing
// while the worker answers it; whoever takes it out has to complete it.
struct HostUsbBus::Impl {
  HostUsbBus *Owner = nullptr;
  PDRIVER_OBJECT Driver = nullptr;
  std::mutex Lock;
  std::condition_variable Changed;
  // Called with Lock held for each URB that gets past the power check, so the predicate must not
  // call the bus's locking methods: that would deadlock.
  std::function<bool(USHORT)> Hold;
  bool HoldPower = false;
  // Result given to each set-power request. STATUS_SUCCESS means no failure is injected.
  NTSTATUS PowerFailure = STATUS_SUCCESS;
  // When set, an abort only marks held transfers as cancelled, and they end when ReleaseHeld
  // reaches them.
  bool AbortLater = false;
  bool Recording = true;
  std::map<USHORT, std::pair<NTSTATUS, USBD_STATUS>> Failures;
  // Zero-based packet numbers that fail in every isochronous transfer. A number beyond a
  // transfer's last packet has no effect.
  std::vector<ULONG> PacketErrors;
  // Does not advance by itself; it changes only through SetCurrentFrame.
  ULONG Frame = 1000;
  std::vector<HostBusRecord> Records;
  std::vector<std::pair<POWER_STATE_TYPE, ULONG>> PowerLog;
  std::vector<UCHAR> PnpLog;
  std::vector<uint8_t> LastWritten;
  std::atomic<long> Transfers{0};
  // The device's power state: it leaves D0 when a D1-D3 request arrives and is back when a
  // D0 request has succeeded.
  DEVICE_POWER_STATE Power = PowerDeviceD0;
  // References to the USBDI interface handed out by IRP_MN_QUERY_INTERFACE and not yet
  // dropped.
  std::atomic<long> InterfaceReferences{0};

  // What a selected endpoint allows. IsochTransfer checks direction and total length against it
  // and cuts packets to MaxPacket.
  struct Pipe {
    USBD_PIPE_HANDLE Handle;
    ULONG MaxTransfer;
    USHORT MaxPacket;
    bool In;
  };
  bool Configured = false;
  bool Gone = false;  // surprise-removed or removed: URBs fail from now on
  std::map<UCHAR, NTSTATUS> PnpFailures;
  // Raised by each accepted configuration and built into the handles, so that a handle from an
  // earlier configuration no longer matches a pipe.
  unsigned Generation = 0;
  std::vector<Pipe> Pipes;

  // A request kept back until ReleaseHeld, an abort, a cancel or removal ends it. Power marks a
  // set-power IRP, which has no URB, so UrbOf must not be used on it.
  struct Held {
    PIRP Irp;
    bool Cancelled;
    bool Power;
    bool Cancellable = false;  // has our cancel routine: IoCancelIrp may take it away
  };
  std::deque<Held> HeldList;
  // The pending wait-wake IRP, at most one. It is kept apart from HeldList, so HeldCount and
  // ReleaseHeld do not see it.
  PIRP WaitWake = nullptr;

  bool OnWorker = false;
  bool StopWorker = false;
  // URBs waiting for the worker, answered strictly in the order they came.
  std::deque<PIRP> WorkQueue;
  PIRP Processing = nullptr;  // the one the worker is answering
  std::condition_variable WorkReady;
  std::thread Worker;
};

namespace {

// Relies on the constructor having stored the Impl pointer in the PDO's Host->Owner before the
// first request arrives.
HostUsbBus::Impl &ImplOf(PDEVICE_OBJECT Pdo) {
  return *static_cast<HostUsbBus::Impl *>(Pdo->Host->Owner);
}

// Returns the Status argument instead of reading it back from the IRP, which may already be freed
// once IoCompleteRequest returns.
NTSTATUS CompleteWith(PIRP Irp, NTSTATUS Status) {
  Irp->IoStatus.Status = Status;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return Status;
}

// ---------------------------------------------------------------- the USBDI interface
void BusInterfaceReference(PVOID Context) { static_cast<HostUsbBus::Impl *>(Context)->InterfaceReferences++; }
void BusInterfaceDereference(PVOID Context) {
  if (--static_cast<HostUsbBus::Impl *>(Context)->InterfaceReferences < 0)
    HostViolation("bus: USBDI interface dereferenced more often than referenced");
}
BOOLEAN BusIsDeviceHighSpeed(PVOID Context) {
  return static_cast<HostUsbBus::Impl *>(Context)->Owner->Device().HighSpeed ? TRUE : FALSE;
}
VOID BusGetUsbdiVersion(PVOID, PUSBD_VERSION_INFORMATION Version, PULONG Caps) {
  if (Version) USBD_GetUSBDIVersion(Version);
  if (Caps) *Caps = 0;
}
NTSTATUS BusQueryBusTime(PVOID Context, PULONG CurrentFrame) {
  auto *bus = static_cast<HostUsbBus::Impl *>(Context);
  std::lock_guard<std::mutex> guard(bus->Lock);
  if (CurrentFrame) *CurrentFrame = bus->Frame;
  return STATUS_SUCCESS;
}
NTSTATUS BusSubmitIsoOutUrb(PVOID, PURB) { return STATUS_NOT_SUPPORTED; }
NTSTATUS BusQueryBusInformation(PVOID, ULONG, PVOID, PULONG, PULONG) { return STATUS_NOT_SUPPORTED; }

// Answers a query for the USBDI interface, version 1 or later (the version-1 part is
// filled in); any other interface is not ours to answer and keeps the status it came with.
NTSTATUS BusQueryInterface(HostUsbBus::Impl &Bus, PIRP Irp) {
  auto &q = IoGetCurrentIrpStackLocation(Irp)->Parameters.QueryInterface;
  if (q.InterfaceType == nullptr || std::memcmp(q.InterfaceType, &USB_BUS_INTERFACE_USBDI_GUID, sizeof(GUID)) != 0)
    return CompleteWith(Irp, Irp->IoStatus.Status);
  // A later version is accepted as long as the buffer holds at least the version-1 structure,
  // since that is all that gets written.
  if (q.Interface == nullptr || q.Version < USB_BUSIF_USBDI_VERSION_1 || q.Size < sizeof(USB_BUS_INTERFACE_USBDI_V1))
    return CompleteWith(Irp, STATUS_NOT_SUPPORTED);
  auto *usbdi = reinterpret_cast<PUSB_BUS_INTERFACE_USBDI_V1>(q.Interface);
  // Size and Version report what was really filled in, so a caller that asked for a later version
  // can tell that it got version 1.
  usbdi->Size = sizeof(USB_BUS_INTERFACE_USBDI_V1);
  usbdi->Version = USB_BUSIF_USBDI_VERSION_1;
  // Comes back as Context in each callback, which casts it to Impl; the two must stay the same
  // type.
  usbdi->BusContext = &Bus;
  usbdi->InterfaceReference = BusInterfaceReference;
  usbdi->InterfaceDereference = BusInterfaceDereference;
  usbdi->GetUSBDIVersion = BusGetUsbdiVersion;
  usbdi->QueryBusTime = BusQueryBusTime;
  usbdi->SubmitIsoOutUrb = BusSubmitIsoOutUrb;
  usbdi->QueryBusInformation = BusQueryBusInformation;
  usbdi->IsDeviceHighSpeed = BusIsDeviceHighSpeed;
  BusInterfaceReference(&Bus);  // the caller's, dropped through InterfaceDereference
  return CompleteWith(Irp, STATUS_SUCCESS);
}

// Valid only for IOCTL_INTERNAL_USB_SUBMIT_URB requests; other requests keep something else in
// Argument1.
PURB UrbOf(PIRP Irp) { return static_cast<PURB>(IoGetCurrentIrpStackLocation(Irp)->Parameters.Others.Argument1); }

void CancelTransfer(PIRP Irp);

// A held request with a cancel routine is ours to complete only if we take the routine back
// first; otherwise IoCancelIrp is already on its way to it. The bus lock is held.
bool Claim(const HostUsbBus::Impl::Held &Entry) {
  return !Entry.Cancellable || IoSetCancelRoutine(Entry.Irp, nullptr) != nullptr;
}

// IoCancelIrp on a request held here: a transfer ends cancelled, a wait-wake too.
void BusCancel(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  // A cancel routine is entered with the cancel spin lock held and has to release it. That is done
  // first, before waiting for the bus lock.
  IoReleaseCancelSpinLock(Irp->CancelIrql);
  HostUsbBus::Impl &bus = ImplOf(DeviceObject);
  // A power IRP here can only be a wait-wake, because held set-power requests are given no cancel
  // routine. It has no URB, so it must not go through CancelTransfer.
  bool wake = IoGetCurrentIrpStackLocation(Irp)->MajorFunction == IRP_MJ_POWER;
  {
    std::lock_guard<std::mutex> guard(bus.Lock);
    if (bus.WaitWake == Irp) bus.WaitWake = nullptr;
    for (auto it = bus.HeldList.begin(); it != bus.HeldList.end(); ++it)
      if (it->Irp == Irp) {
        bus.HeldList.erase(it);
        break;
      }
    // Wakes WaitHeld, whose condition depends on the length of the list that may just have shrunk.
    bus.Changed.notify_all();
  }
  if (wake)
    Irp->IoStatus.Status = STATUS_CANCELLED;
  else
    CancelTransfer(Irp);
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
}

// The function code is tested first because PipeHandle has meaning only in an isochronous URB. It
// also keeps a reset-pipe request that the worker is answering from counting itself as
// outstanding.
bool IsTransferOn(PIRP Irp, USBD_PIPE_HANDLE Handle) {
  PURB urb = UrbOf(Irp);
  return urb->UrbHeader.Function == URB_FUNCTION_ISOCH_TRANSFER && urb->UrbIsochronousTransfer.PipeHandle == Handle;
}

// Transfers the bus has accepted and not yet finished on a pipe; the lock is held.
bool TransfersOutstanding(HostUsbBus::Impl &bus, USBD_PIPE_HANDLE Handle) {
  for (auto &held : bus.HeldList)
    if (!held.Power && IsTransferOn(held.Irp, Handle)) return true;
  for (PIRP irp : bus.WorkQueue)
    if (IsTransferOn(irp, Handle)) return true;
  return bus.Processing && IsTransferOn(bus.Processing, Handle);
}

// Finds a pipe of the current configuration; the lock is held.
const HostUsbBus::Impl::Pipe *FindPipe(HostUsbBus::Impl &bus, USBD_PIPE_HANDLE Handle) {
  // The pointer returned goes into bus.Pipes and dies with the next select-configuration, so
  // callers copy what they need before they release the lock.
  for (auto &p : bus.Pipes)
    if (p.Handle == Handle) return &p;
  return nullptr;
}

// Fills both status fields, the URB's for the USB result and the IRP's for the I/O result.
// Completing the IRP is left to the caller.
void SetResult(PIRP Irp, PURB Urb, NTSTATUS Status, USBD_STATUS UsbdStatus) {
  Urb->UrbHeader.Status = UsbdStatus;
  Irp->IoStatus.Status = Status;
}

// Copies as much as fits and sets Length to what was copied. With an 18-byte descriptor, a Length
// of 9 gives the first 9 bytes and stays 9, while a Length of 64 comes back as 18. When nothing is
// to be copied, Buffer is not touched and may be null.
void CopyAnswer(const std::vector<uint8_t> &Answer, PVOID Buffer, ULONG *Length) {
  ULONG n = std::min<ULONG>(*Length, static_cast<ULONG>(Answer.size()));
  if (n) std::memcpy(Buffer, Answer.data(), n);
  *Length = n;
}

// Checks the URB against the descriptor it carries, then rebuilds the pipe table and writes the
// handles into the caller's URB. A mismatch leaves the previous configuration in place.
void SelectConfiguration(HostUsbBus::Impl &bus, HostUsbDescription &params, PIRP Irp, PURB Urb) {
  auto &sel = Urb->UrbSelectConfiguration;
  std::lock_guard<std::mutex> guard(bus.Lock);
  // A null descriptor is the request to unconfigure. The pipes go, so every old handle is refused
  // from here on.
  if (!sel.ConfigurationDescriptor) {
    bus.Configured = false;
    bus.Pipes.clear();
    return SetResult(Irp, Urb, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
  }
  PUSB_CONFIGURATION_DESCRIPTOR cd = sel.ConfigurationDescriptor;
  // The -1 arguments match anything, so this finds the first interface in the descriptor; only
  // that one is configured.
  PUSB_INTERFACE_DESCRIPTOR id = USBD_ParseConfigurationDescriptorEx(cd, cd, -1, -1, -1, -1, -1);
  PUSBD_INTERFACE_INFORMATION info = &sel.Interface;
  // Smallest URB that can hold the pipes it claims. offsetof stops in front of the Pipes array, so
  // exactly NumberOfPipes entries are counted, also when that is zero.
  size_t need = offsetof(struct _URB_SELECT_CONFIGURATION, Interface) + offsetof(USBD_INTERFACE_INFORMATION, Pipes) +
                info->NumberOfPipes * sizeof(USBD_PIPE_INFORMATION);
  // The test for a missing interface has to come first, since the next one reads through id.
  if (!id || info->NumberOfPipes != id->bNumEndpoints || Urb->UrbHeader.Length < need) {
    HostViolation("select-configuration URB does not match its descriptor");
    return SetResult(Irp, Urb, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER_HOST);
  }
  bus.Generation++;
  bus.Pipes.clear();
  auto *p = reinterpret_cast<PUCHAR>(id) + id->bLength;
  PUCHAR end = reinterpret_cast<PUCHAR>(cd) + cd->wTotalLength;
  ULONG index = 0;
  // Walks the descriptors after the interface. Two bytes must remain so that length and type can
  // be read, and a length below 2 ends the walk; a length of 0 would otherwise never move p
  // forward.
  for (; p + 2 <= end && p[0] >= 2 && index < info->NumberOfPipes; p += p[0]) {
    // Endpoints after the next interface descriptor belong to that interface or alternate setting.
    if (p[1] == USB_INTERFACE_DESCRIPTOR_TYPE) break;
    if (p[1] != USB_ENDPOINT_DESCRIPTOR_TYPE) continue;
    auto *ep = reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(p);
    USBD_PIPE_INFORMATION &pipe = info->Pipes[index];
    pipe.MaximumPacketSize = ep->wMaxPacketSize;
    pipe.EndpointAddress = ep->bEndpointAddress;
    pipe.Interval = ep->bInterval;
    // The low two bits of bmAttributes are the transfer type.
    pipe.PipeType = static_cast<USBD_PIPE_TYPE>(ep->bmAttributes & 3);
    // The generation fills the upper part and the pipe number, counted from 1, the lower. The
    // first pipe of the first configuration gets 0x10001, the third pipe of the second gets
    // 0x20003. No handle is null.
    pipe.PipeHandle = reinterpret_cast<USBD_PIPE_HANDLE>(static_cast<uintptr_t>(0x10000u * bus.Generation + index + 1));
    // MaximumTransferSize is the caller's own figure from the URB and becomes the limit for later
    // transfers. Bit 0x80 of the endpoint address means IN.
    bus.Pipes.push_back({pipe.PipeHandle, pipe.MaximumTransferSize, ep->wMaxPacketSize, (ep->bEndpointAddress & 0x80) != 0});
    index++;
  }
  info->Class = id->bInterfaceClass;
  info->SubClass = id->bInterfaceSubClass;
  info->Protocol = id->bInterfaceProtocol;
  info->InterfaceHandle = reinterpret_cast<USBD_INTERFACE_HANDLE>(static_cast<uintptr_t>(0x1F000000u + bus.Generation));
  sel.ConfigurationHandle = reinterpret_cast<USBD_CONFIGURATION_HANDLE>(static_cast<uintptr_t>(0xC0000000u + bus.Generation));
  bus.Configured = true;
  (void)params;
  SetResult(Irp, Urb, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
}

// Refuses a transfer that does not fit its pipe, then plays the hardware packet by packet: IN
// packets are filled with a pattern, OUT data is kept for LastWritten. Pipe data and packet errors
// are copied under the lock, so the packet loop runs without it.
void IsochTransfer(HostUsbBus::Impl &bus, PIRP Irp, PURB Urb) {
  auto &iso = Urb->UrbIsochronousTransfer;
  std::vector<ULONG> errors;
  USHORT maxPacket;
  {
    std::lock_guard<std::mutex> guard(bus.Lock);
    const HostUsbBus::Impl::Pipe *pipe = FindPipe(bus, iso.PipeHandle);
    bool in = (iso.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
    // The order matters: pipe is read only once it is known to exist, and the status below depends
    // on whether it was missing or merely misused.
    if (!pipe || in != pipe->In || iso.TransferBufferLength > pipe->MaxTransfer) {
      iso.TransferBufferLength = 0;  // nothing moved
      return SetResult(Irp, Urb, STATUS_INVALID_PARAMETER,
                       pipe ? USBD_STATUS_INVALID_PARAMETER_HOST : USBD_STATUS_INVALID_PIPE_HANDLE);
    }
    maxPacket = pipe->MaxPacket;
    errors = bus.PacketErrors;
  }
  ULONG packets = iso.NumberOfPackets;
  // High speed takes 8 to 1024 packets in multiples of 8, otherwise 1 to 255 are allowed. So 12
  // packets pass on a full-speed device and are refused at high speed.
  bool allowed = bus.Owner->Device().HighSpeed ? packets && packets <= 1024 && packets % 8 == 0
                                               : packets && packets <= 255;
  if (!allowed) {
    iso.TransferBufferLength = 0;
    return SetResult(Irp, Urb, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
  }
  size_t need = offsetof(struct _URB_ISOCH_TRANSFER, IsoPacket) + iso.NumberOfPackets * sizeof(USBD_ISO_PACKET_DESCRIPTOR);
  if (Urb->UrbHeader.Length < need || !iso.TransferBufferMDL ||
      MmGetMdlByteCount(iso.TransferBufferMDL) != iso.TransferBufferLength) {
    HostViolation("isochronous URB too short for its packets, or its MDL does not match its length");
    return SetResult(Irp, Urb, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER_HOST);
  }
  auto *data = static_cast<PUCHAR>(MmGetMdlVirtualAddress(iso.TransferBufferMDL));
  bool in = (iso.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
  // total keeps the length that came in, because TransferBufferLength is later overwritten with
  // the number of bytes moved.
  ULONG total = iso.TransferBufferLength, moved = 0, failed = 0;
  for (ULONG i = 0; i < iso.NumberOfPackets; i++) {
    USBD_ISO_PACKET_DESCRIPTOR &packet = iso.IsoPacket[i];
    // A packet runs to the pipe's packet size or the end of the buffer, whichever comes first.
    // With 192-byte packets and 500 bytes in all, the packet at offset 384 gets 116 bytes, and one
    // at offset 500 gets none.
    ULONG length = packet.Offset < total ? std::min<ULONG>(maxPacket, total - packet.Offset) : 0;
    // A failed packet leaves its part of the buffer as it was and adds nothing to moved.
    if (std::find(errors.begin(), errors.end(), i) != errors.end()) {
      packet.Length = 0;
      packet.Status = USBD_STATUS_ISO_NOT_ACCESSED_BY_HW;
      failed++;
      continue;
    }
    // Each byte is the low eight bits of its offset in the whole buffer, so offset 300 holds 44. A
    // reader can tell from the data where a byte belongs.
    if (in)
      for (ULONG k = 0; k < length; k++) data[packet.Offset + k] = static_cast<uint8_t>(packet.Offset + k);
    // Length is reported for IN packets only; OUT packets show 0 although their bytes count in
    // moved.
    packet.Length = in ? length : 0;
    packet.Status = USBD_STATUS_SUCCESS;
    moved += length;
  }
  iso.ErrorCount = failed;
  // Three 192-byte packets with packet 1 failing give 384 bytes and an ErrorCount of 1.
  iso.TransferBufferLength = moved;
  // The whole buffer is kept as it was handed in, the parts of failed packets included.
  if (!in && bus.Recording) {
    std::lock_guard<std::mutex> guard(bus.Lock);
    bus.LastWritten.assign(data, data + total);
  }
  // Counts transfers that reached the packet loop, even if every packet failed; refused ones are
  // not counted.
  bus.Transfers++;
  // The request as a whole fails only if every packet did. With some packets good it succeeds, and
  // the caller has to look at ErrorCount and the packet statuses.
  if (iso.NumberOfPackets && failed == iso.NumberOfPackets)
    return SetResult(Irp, Urb, STATUS_UNSUCCESSFUL, USBD_STATUS_ISOCH_REQUEST_FAILED);
  SetResult(Irp, Urb, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
}

// Writes the cancelled result into the URB, for isochronous transfers into each packet too, and
// reports nothing moved. The caller must already own the IRP and completes it afterwards.
void CancelTransfer(PIRP Irp) {
  PURB urb = UrbOf(Irp);
  if (urb->UrbHeader.Function == URB_FUNCTION_ISOCH_TRANSFER) {
    auto &iso = urb->UrbIsochronousTransfer;
    iso.TransferBufferLength = 0;
    for (ULONG i = 0; i < iso.NumberOfPackets; i++) iso.IsoPacket[i].Status = USBD_STATUS_CANCELED;
  }
  SetResult(Irp, urb, STATUS_CANCELLED, USBD_STATUS_CANCELED);
}

// Takes the pipe's held transfers off the list and returns them for the caller to complete outside
// the lock. WorkQueue needs no search for an abort that the worker runs: the queue is in order, so
// transfers queued ahead of it have been answered.
std::vector<PIRP> AbortPipe(HostUsbBus::Impl &bus, USBD_PIPE_HANDLE Handle) {
  std::vector<PIRP> now;
  std::lock_guard<std::mutex> guard(bus.Lock);
  for (auto it = bus.HeldList.begin(); it != bus.HeldList.end();) {
    PURB urb = it->Power ? nullptr : UrbOf(it->Irp);
    if (urb && urb->UrbHeader.Function == URB_FUNCTION_ISOCH_TRANSFER && urb->UrbIsochronousTransfer.PipeHandle == Handle) {
      if (bus.AbortLater) {
        // The entry stays in the list and still counts as outstanding, so a reset of the pipe is
        // refused as busy until it is released.
        it->Cancelled = true;
        ++it;
      } else if (Claim(*it)) {
        now.push_back(it->Irp);
        it = bus.HeldList.erase(it);
      } else {
        ++it;  // its cancel routine is about to end it
      }
    } else {
      ++it;
    }
  }
  return now;
}

// Answers one URB; the IRP's status and the URB are filled in, nothing is completed.
void ProcessUrb(HostUsbBus::Impl &bus, HostUsbDescription &params, PIRP Irp) {
  PURB urb = UrbOf(Irp);
  USHORT function = urb->UrbHeader.Function;
  {
    std::unique_lock<std::mutex> guard(bus.Lock);
    auto f = bus.Failures.find(function);
    // Removal outranks an injected failure. Both are looked up when the URB is answered, not when
    // it was sent, so a held request meets the failures in force at its release.
    if (bus.Gone || f != bus.Failures.end()) {
      auto [status, usbd] = bus.Gone ? std::pair<NTSTATUS, USBD_STATUS>(STATUS_NO_SUCH_DEVICE, USBD_STATUS_DEVICE_GONE)
                                     : f->second;
      guard.unlock();
      // The transfer length lies in a different URB structure for each function, and is set to 0
      // so that the driver does not take the buffer for filled.
      switch (function) {
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
          urb->UrbControlDescriptorRequest.TransferBufferLength = 0;
          break;
        case URB_FUNCTION_VENDOR_DEVICE:
          urb->UrbControlVendorClassRequest.TransferBufferLength = 0;
          break;
        case URB_FUNCTION_GET_STATUS_FROM_DEVICE:
        case URB_FUNCTION_GET_STATUS_FROM_INTERFACE:
        case URB_FUNCTION_GET_STATUS_FROM_ENDPOINT:
        case URB_FUNCTION_GET_STATUS_FROM_OTHER:
          urb->UrbControlGetStatusRequest.TransferBufferLength = 0;
          break;
        case URB_FUNCTION_ISOCH_TRANSFER:
          urb->UrbIsochronousTransfer.TransferBufferLength = 0;
          break;
      }
      return SetResult(Irp, urb, status, usbd);
    }
  }
  switch (function) {
    case URB_FUNCTION_SELECT_CONFIGURATION:
      return SelectConfiguration(bus, params, Irp, urb);
    case URB_FUNCTION_ABORT_PIPE: {
      std::vector<PIRP> cancelled = AbortPipe(bus, urb->UrbPipeRequest.PipeHandle);
      // The transfers complete before the abort does, so a driver that waits for the abort finds
      // them finished, unless they were set to end later or are being cancelled.
      for (PIRP held : cancelled) {
        CancelTransfer(held);
        IoCompleteRequest(held, IO_NO_INCREMENT);
      }
      return SetResult(Irp, urb, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
    }
    case URB_FUNCTION_RESET_PIPE: {
      std::lock_guard<std::mutex> guard(bus.Lock);
      if (!FindPipe(bus, urb->UrbPipeRequest.PipeHandle))
        return SetResult(Irp, urb, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PIPE_HANDLE);
      // A pipe with transfers queued cannot be reset under them.
      if (TransfersOutstanding(bus, urb->UrbPipeRequest.PipeHandle))
        return SetResult(Irp, urb, STATUS_DEVICE_BUSY, USBD_STATUS_ERROR_BUSY);
      return SetResult(Irp, urb, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
    }
    case URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT:
      return SetResult(Irp, urb, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
    case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER: {
      std::lock_guard<std::mutex> guard(bus.Lock);
      urb->UrbGetCurrentFrameNumber.FrameNumber = bus.Frame;
      return SetResult(Irp, urb, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
    }
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
      auto &req = urb->UrbControlDescriptorRequest;
      const std::vector<uint8_t> *answer = nullptr;
      // Device and configuration descriptors are returned whatever Index says; the others are
      // looked up by type and index, and an unknown one stalls.
      if (req.DescriptorType == USB_DEVICE_DESCRIPTOR_TYPE)
        answer = &params.DeviceDescriptor;
      else if (req.DescriptorType == USB_CONFIGURATION_DESCRIPTOR_TYPE)
        answer = &params.ConfigDescriptor;
      else {
        auto it = params.OtherDescriptors.find({req.DescriptorType, req.Index});
        if (it != params.OtherDescriptors.end()) answer = &it->second;
      }
      if (!answer) {
        req.TransferBufferLength = 0;
        return SetResult(Irp, urb, STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID);
      }
      CopyAnswer(*answer, req.TransferBuffer, &req.TransferBufferLength);
      return SetResult(Irp, urb, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
    }
    case URB_FUNCTION_GET_STATUS_FROM_DEVICE:
    case URB_FUNCTION_GET_STATUS_FROM_INTERFACE:
    case URB_FUNCTION_GET_STATUS_FROM_ENDPOINT:
    case URB_FUNCTION_GET_STATUS_FROM_OTHER: {
      auto &req = urb->UrbControlGetStatusRequest;
      auto it = params.StatusBytes.find(function);
      // Without a prepared answer the status is two zero bytes.
      std::vector<uint8_t> answer = it != params.StatusBytes.end() ? it->second : std::vector<uint8_t>{0, 0};
      CopyAnswer(answer, req.TransferBuffer, &req.TransferBufferLength);
      return SetResult(Irp, urb, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
    }
    case URB_FUNCTION_VENDOR_DEVICE: {
      auto &req = urb->UrbControlVendorClassRequest;
      if (!params.Vendor) {
        req.TransferBufferLength = 0;
        return SetResult(Irp, urb, STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID);
      }
      // The vendor handler runs without the bus lock, so it may call the bus's methods.
      CopyAnswer(params.Vendor(req.Request, req.Value, req.Index), req.TransferBuffer, &req.TransferBufferLength);
      return SetResult(Irp, urb, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
    }
    case URB_FUNCTION_ISOCH_TRANSFER:
      return IsochTransfer(bus, Irp, urb);
    default:
      return SetResult(Irp, urb, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_URB_FUNCTION_HOST);
  }
}

// Entry point for URBs and port requests. A URB is recorded, checked against the power state, and
// then held, queued for the worker or answered at once; a hold goes before the worker.
NTSTATUS BusInternalControl(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  HostUsbBus::Impl &bus = ImplOf(DeviceObject);
  HostUsbDescription &params = bus.Owner->Device();
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  HostBusRecord record{code, {}};
  if (code == IOCTL_INTERNAL_USB_SUBMIT_URB) {
    PURB urb = UrbOf(Irp);
    auto *bytes = reinterpret_cast<const uint8_t *>(urb);
    // The URB is copied before it is answered, because the answer overwrites lengths and statuses
    // in it. Records therefore show what the driver asked, including requests that are then
    // refused.
    record.Bytes.assign(bytes, bytes + urb->UrbHeader.Length);
  }
  std::unique_lock<std::mutex> guard(bus.Lock);
  if (bus.Recording) bus.Records.push_back(std::move(record));
  switch (code) {
    case IOCTL_INTERNAL_USB_SUBMIT_URB: {
      USHORT function = UrbOf(Irp)->UrbHeader.Function;
      // A suspended device answers nothing; only the host controller's own requests work.
      if (bus.Power != PowerDeviceD0 && function != URB_FUNCTION_ABORT_PIPE &&
          function != URB_FUNCTION_GET_CURRENT_FRAME_NUMBER) {
        // Copied while the lock is held, for the message below. PowerDeviceD0 has the value 1, so
        // subtracting 1 gives the digit: PowerDeviceD2 is 3 and prints as D2.
        DEVICE_POWER_STATE power = bus.Power;
        guard.unlock();
        HostViolation("bus: URB function " + std::to_string(function) + " sent while the device is in D" +
                      std::to_string(power - 1));
        SetResult(Irp, UrbOf(Irp), STATUS_DEVICE_NOT_READY, USBD_STATUS_DEVICE_NOT_POWERED_HOST);
        IoCompleteRequest(Irp, IO_NO_INCREMENT);
        return STATUS_DEVICE_NOT_READY;
      }
      bool hold = bus.Hold && bus.Hold(function);
      if (hold || bus.OnWorker) {
        // Marked pending before the request goes where another thread could complete it.
        IoMarkIrpPending(Irp);
        bool cancelNow = false;
        if (hold) {
          // Listed before the cancel routine is set, both under the lock. BusCancel waits for that
          // lock, so it finds the entry in place.
          bus.HeldList.push_back({Irp, false, false, true});
          IoSetCancelRoutine(Irp, BusCancel);
          // Cancelled before the routine was set: nobody else will end it.
          if (__atomic_load_n(&Irp->Cancel, __ATOMIC_ACQUIRE) && IoSetCancelRoutine(Irp, nullptr)) {
            // The last entry is still this request, since the lock has been held since it was
            // added. Had taking the routine back failed, BusCancel would be on its way and would
            // end the request itself.
            bus.HeldList.pop_back();
            cancelNow = true;
          }
        } else {
          bus.WorkQueue.push_back(Irp);
        }
        // Changed serves WaitHeld and WorkReady the worker. Each waiter checks its own condition
        // again, so waking both does no harm.
        bus.Changed.notify_all();
        bus.WorkReady.notify_all();
        guard.unlock();
        if (cancelNow) {
          CancelTransfer(Irp);
          IoCompleteRequest(Irp, IO_NO_INCREMENT);
        }
        return STATUS_PENDING;
      }
      // ProcessUrb takes the lock itself, and the completion may re-enter the bus.
      guard.unlock();
      ProcessUrb(bus, params, Irp);
      // Read before completion, after which the IRP may no longer exist.
      NTSTATUS status = Irp->IoStatus.Status;
      IoCompleteRequest(Irp, IO_NO_INCREMENT);
      return status;
    }
    case IOCTL_INTERNAL_USB_GET_PORT_STATUS:
      *static_cast<PULONG>(stack->Parameters.Others.Argument1) = params.PortStatus;
      guard.unlock();
      return CompleteWith(Irp, STATUS_SUCCESS);
    case IOCTL_INTERNAL_USB_RESET_PORT:
      guard.unlock();
      return CompleteWith(Irp, STATUS_SUCCESS);
    default:
      guard.unlock();
      return CompleteWith(Irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

NTSTATUS BusPnp(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  HostUsbBus::Impl &bus = ImplOf(DeviceObject);
  HostUsbDescription &params = bus.Owner->Device();
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  NTSTATUS failure = STATUS_SUCCESS;
  {
    std::lock_guard<std::mutex> guard(bus.Lock);
    // Logged ahead of the injected failure, so the log also shows requests that were made to fail.
    bus.PnpLog.push_back(stack->MinorFunction);
    auto f = bus.PnpFailures.find(stack->MinorFunction);
    if (f != bus.PnpFailures.end()) failure = f->second;
  }
  // A failed request has no further effect: a remove-device that is made to fail does not mark the
  // device as gone.
  if (!NT_SUCCESS(failure)) return CompleteWith(Irp, failure);
  switch (stack->MinorFunction) {
    case IRP_MN_QUERY_CAPABILITIES: {
      if (params.CapabilitiesFail) return CompleteWith(Irp, STATUS_UNSUCCESSFUL);
      PDEVICE_CAPABILITIES caps = stack->Parameters.DeviceCapabilities.Capabilities;
      if (caps->Size != sizeof(DEVICE_CAPABILITIES) || caps->Version != 1)
        HostViolation("capability query without Size and Version set");
      // The caller's Size and Version are saved across the copy, which would replace them with
      // those of the description.
      USHORT size = caps->Size, version = caps->Version;
      *caps = params.Caps;
      caps->Size = size;
      caps->Version = version;
      return CompleteWith(Irp, STATUS_SUCCESS);
    }
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_REMOVE_DEVICE: {
      // The device is gone: what it still had is cancelled, and it can wake nothing more.
      PIRP wake = nullptr;
      std::vector<PIRP> cancelled;
      size_t outstanding = 0;
      {
        std::lock_guard<std::mutex> guard(bus.Lock);
        bus.Gone = true;
        // Getting the cancel routine back decides who completes the wait-wake. If it is already
        // gone, BusCancel has it and clears the field.
        if (bus.WaitWake && IoSetCancelRoutine(bus.WaitWake, nullptr)) {
          wake = bus.WaitWake;
          bus.WaitWake = nullptr;
        }
        for (auto it = bus.HeldList.begin(); it != bus.HeldList.end();) {
          // Held power requests are no transfers; they stay for ReleaseHeld.
          if (it->Power) {
            ++it;
            continue;
          }
          // Counted before the claim, so a request that is just being cancelled counts as
          // outstanding too.
          outstanding++;
          if (Claim(*it)) {
            cancelled.push_back(it->Irp);
            it = bus.HeldList.erase(it);
          } else {
            ++it;
          }
        }
        // The request the worker is answering is counted but not cancelled; the worker completes
        // it.
        outstanding += bus.WorkQueue.size() + (bus.Processing ? 1 : 0);
        for (PIRP irp : bus.WorkQueue) cancelled.push_back(irp);
        bus.WorkQueue.clear();
        bus.Changed.notify_all();
      }
      // Only the final remove demands that everything has been returned. A surprise removal may
      // still find references and requests in use.
      if (stack->MinorFunction == IRP_MN_REMOVE_DEVICE && bus.InterfaceReferences != 0)
        HostViolation("remove-device reached the bus with its USBDI interface still referenced");
      if (stack->MinorFunction == IRP_MN_REMOVE_DEVICE && outstanding)
        HostViolation("remove-device reached the bus with " + std::to_string(outstanding) +
                      " request(s) of the driver above still outstanding");
      // Done after the lock is released and before the remove request itself completes, so the
      // driver has its transfers back by then.
      for (PIRP irp : cancelled) {
        CancelTransfer(irp);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
      }
      if (wake) CompleteWith(wake, STATUS_NO_SUCH_DEVICE);
      return CompleteWith(Irp, STATUS_SUCCESS);
    }
    case IRP_MN_QUERY_INTERFACE:
      return BusQueryInterface(bus, Irp);
    case IRP_MN_START_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
      return CompleteWith(Irp, STATUS_SUCCESS);
    default:
      // A minor function the bus does not handle keeps the status it arrived with.
      return CompleteWith(Irp, Irp->IoStatus.Status);
  }
}

NTSTATUS BusPower(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  HostUsbBus::Impl &bus = ImplOf(DeviceObject);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  switch (stack->MinorFunction) {
    case IRP_MN_SET_POWER: {
      std::unique_lock<std::mutex> guard(bus.Lock);
      // Logs system and device requests alike. State is a union, so for a system request the
      // number is the system state.
      bus.PowerLog.push_back({stack->Parameters.Power.Type, static_cast<ULONG>(stack->Parameters.Power.State.DeviceState)});
      if (stack->Parameters.Power.Type == DevicePowerState && stack->Parameters.Power.State.DeviceState > PowerDeviceD0)
        bus.Power = stack->Parameters.Power.State.DeviceState;
      PoStartNextPowerIrp(Irp);
      if (bus.HoldPower) {
        IoMarkIrpPending(Irp);
        // No cancel routine is set, so Claim always succeeds on this entry. Whether the request
        // fails is decided at release.
        bus.HeldList.push_back({Irp, false, true});
        bus.Changed.notify_all();
        return STATUS_PENDING;
      }
      NTSTATUS result = bus.PowerFailure;
      // PowerDone takes the lock itself. It runs before completion because it reads the IRP, and
      // so that the driver already finds the device in D0 when it is told.
      guard.unlock();
      PowerDone(bus, Irp, result);
      return CompleteWith(Irp, result);
    }
    case IRP_MN_QUERY_POWER:
      PoStartNextPowerIrp(Irp);
      return CompleteWith(Irp, STATUS_SUCCESS);
    case IRP_MN_WAIT_WAKE: {
      std::unique_lock<std::mutex> guard(bus.Lock);
      // One wait-wake at a time: a second is turned away as busy and the first stays pending.
      if (bus.WaitWake) {
        guard.unlock();
        return CompleteWith(Irp, STATUS_DEVICE_BUSY);
      }
      IoMarkIrpPending(Irp);
      bus.WaitWake = Irp;
      IoSetCancelRoutine(Irp, BusCancel);
      bus.Changed.notify_all();
      return STATUS_PENDING;
    }
    default:
      PoStartNextPowerIrp(Irp);
      return CompleteWith(Irp, Irp->IoStatus.Status);
  }
}

NTSTATUS BusSystemControl(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  (void)DeviceObject;
  return CompleteWith(Irp, Irp->IoStatus.Status);
}

// Ends a request that is already off its list, for both ReleaseHeld and the worker. The lock must
// be free, as the steps below take it.
void CompleteHeld(HostUsbBus::Impl &bus, HostUsbDescription &params, const HostUsbBus::Impl::Held &held) {
  if (held.Power) {
    NTSTATUS result;
    {
      std::lock_guard<std::mutex> guard(bus.Lock);
      // Read now and not when the request was held, so a FailSetPower in between still counts.
      result = bus.PowerFailure;
    }
    PowerDone(bus, held.Irp, result);
    CompleteWith(held.Irp, result);
    return;
  }
  if (held.Cancelled)
    CancelTransfer(held.Irp);
  else
    ProcessUrb(bus, params, held.Irp);
  IoCompleteRequest(held.Irp, IO_NO_INCREMENT);
}

}  // namespace

static void PowerDone(HostUsbBus::Impl &bus, PIRP Irp, NTSTATUS Status) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  if (NT_SUCCESS(Status) && stack->Parameters.Power.Type == DevicePowerState &&
      stack->Parameters.Power.State.DeviceState == PowerDeviceD0) {
    std::lock_guard<std::mutex> guard(bus.Lock);
    bus.Power = PowerDeviceD0;
  }
}

// ---------------------------------------------------------------- the bus object

HostUsbBus::HostUsbBus(HostUsbDescription Params) : Device_(std::move(Params)), Impl_(std::make_unique<Impl>()) {
  // The Impl keeps this address and reads the description through it, so the object must stay
  // where it was built.
  Impl_->Owner = this;
  Impl_->Driver = HostLoadDriver(nullptr, nullptr);
  Impl_->Driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = BusInternalControl;
  Impl_->Driver->MajorFunction[IRP_MJ_PNP] = BusPnp;
  Impl_->Driver->MajorFunction[IRP_MJ_POWER] = BusPower;
  Impl_->Driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = BusSystemControl;
  Pdo_ = HostCreateDeviceObject(Impl_->Driver, 0, HostNextPdoName());
  Pdo_->Host->Owner = Impl_.get();
  Pdo_->Flags = DO_POWER_PAGABLE;
}

HostUsbBus::~HostUsbBus() {
  // The worker is joined first, because it uses the Impl and may still be completing requests.
  SetCompleteOnWorker(false);
  Pdo_->AttachedDevice = nullptr;  // whatever was left attached goes with the bus
  IoDeleteDevice(Pdo_);
  HostFreeDriver(Impl_->Driver);
}

void HostUsbBus::HoldUrbs(std::function<bool(USHORT Function)> Predicate) {
  std::lock_guard<std::mutex> guard(Impl_->Lock);
  Impl_->Hold = std::move(Predicate);
}

void HostUsbBus::HoldPower(bool On) {
  std::lock_guard<std::mutex> guard(Impl_->Lock);
  Impl_->HoldPower = On;
}

// Counts held transfers and held power requests together.
size_t HostUsbBus::HeldCount() {
  std::lock_guard<std::mutex> guard(Impl_->Lock);
  return Impl_->HeldList.size();
}

// Waits for at least Count held requests and returns false if the time runs out first.
bool HostUsbBus::WaitHeld(size_t Count, int Milliseconds) {
  std::unique_lock<std::mutex> guard(Impl_->Lock);
  return Impl_->Changed.wait_for(guard, std::chrono::milliseconds(Milliseconds),
                                 [&] { return Impl_->HeldList.size() >= Count; });
}

// Releases up to Count requests, oldest first. Entries being cancelled are skipped and not
// counted: of three entries with the first in cancellation, a Count of 2 releases the second and
// third.
void HostUsbBus::ReleaseHeld(size_t Count) {
  std::vector<Impl::Held> batch;
  {
    std::lock_guard<std::mutex> guard(Impl_->Lock);
    for (auto it = Impl_->HeldList.begin(); Count && it != Impl_->HeldList.end();) {
      if (!Claim(*it)) {
        ++it;  // being cancelled
        continue;
      }
      batch.push_back(*it);
      it = Impl_->HeldList.erase(it);
      Count--;
    }
  }
  // Completed from a separate batch, so a driver that sends its next transfer from the completion
  // does not have it released by the same call.
  for (auto &held : batch) CompleteHeld(*Impl_, Device_, held);
}

void HostUsbBus::FailSetPower(NTSTATUS Status) {
  std::lock_guard<std::mutex> guard(Impl_->Lock);
  Impl_->PowerFailure = Status;
}

// Stays in force for this minor function until replaced. A success status switches it off, since
// BusPnp acts on failures only.
void HostUsbBus::FailPnp(UCHAR Minor, NTSTATUS Status) {
  std::lock_guard<std::mutex> guard(Impl_->Lock);
  Impl_->PnpFailures[Minor] = Status;
}

void HostUsbBus::SetAbortCompletesLater(bool On) {
  std::lock_guard<std::mutex> guard(Impl_->Lock);
  Impl_->AbortLater = On;
}

// Starts or stops the worker; asking for the state it is already in does nothing. Stopping must
// not be done from a completion that the worker runs, as a thread cannot join itself.
void HostUsbBus::SetCompleteOnWorker(bool On) {
  Impl &bus = *Impl_;
  if (On) {
    std::lock_guard<std::mutex> guard(bus.Lock);
    if (bus.OnWorker) return;
    bus.OnWorker = true;
    bus.StopWorker = false;
    bus.Worker = std::thread([this, &bus] {
      std::unique_lock<std::mutex> guard(bus.Lock);
      for (;;) {
        bus.WorkReady.wait(guard, [&] { return bus.StopWorker || !bus.WorkQueue.empty(); });
        // Leaves only when the queue is empty, so a stop with three requests queued still answers
        // all three.
        if (bus.WorkQueue.empty()) return;
        PIRP irp = bus.WorkQueue.front();
        bus.WorkQueue.pop_front();
        // While it is answered the request is in neither list; this keeps it visible to the
        // reset-pipe check and to removal.
        bus.Processing = irp;
        guard.unlock();
        CompleteHeld(bus, Device_, {irp, false, false});
        guard.lock();
        bus.Processing = nullptr;
      }
    });
    return;
  }
  {
    std::lock_guard<std::mutex> guard(bus.Lock);
    if (!bus.OnWorker) return;
    // From here new URBs are answered at once in the caller's thread.
    bus.OnWorker = false;
    bus.StopWorker = true;
    bus.WorkReady.notify_all();
  }
  // Joined after the lock is released, since the worker needs it to finish.
  bus.Worker.join();
}

void HostUsbBus::FailFunction(USHORT Function, NTSTATUS Status, USBD_STATUS UsbdStatus) {
  std::lock_guard<std::mutex> guard(Impl_->Lock);
  Impl_->Failures[Function] = {Status, UsbdStatus};
}

// Clears the URB failures only; those set for PnP, power and packets remain.
void HostUsbBus::ClearFailures() {
  std::lock_guard<std::mutex> guard(Impl_->Lock);
  Impl_->Failures.clear();
}

void HostUsbBus::SetPacketErrors(std::vector<ULONG> Indexes) {
  std::lock_guard<std::mutex> guard(Impl_->Lock);
  Impl_->PacketErrors = std::move(Indexes);
}

void HostUsbBus::SetCurrentFrame(ULONG Frame) {
  std::lock_guard<std::mutex> guard(Impl_->Lock);
  Impl_->Frame = Frame;
}

// Switches Records and LastWritten. The power and PnP logs and the transfer count go on
// regardless.
void HostUsbBus::SetRecording(bool On) {
  std::lock_guard<std::mutex> guard(Impl_->Lock);
  Impl_->Recording = On;
}

// Ends the pending wait-wake with Status, as a wake-up or a failure. Returns false if none is
// pending or its cancel is already under way.
bool HostUsbBus::CompleteWaitWake(NTSTATUS Status) {
  PIRP wake = nullptr;
  {
    std::lock_guard<std::mutex> guard(Impl_->Lock);
    if (Impl_->WaitWake && IoSetCancelRoutine(Impl_->WaitWake, nullptr)) {
      wake = Impl_->WaitWake;
      Impl_->WaitWake = nullptr;
    }
  }
  if (!wake) return false;
  CompleteWith(wake, Status);
  return true;
}

std::vector<HostBusRecord> HostUsbBus::Records() {
  std::lock_guard<std::mutex> guard(Impl_->Lock);
  return Impl_->Records;
}

// Takes no lock itself: Records() locks and returns a copy, and locking here as well would
// deadlock.
std::vector<HostBusRecord> HostUsbBus::Records(USHORT Function) {
  std::vector<HostBusRecord> out;
  for (auto &r : Records())
    if (r.Code == IOCTL_INTERNAL_USB_SUBMIT_URB && r.Function() == Function) out.push_back(r);
  return out;
}

// LastWritten and the transfer count are kept.
void HostUsbBus::ClearRecords() {
  std::lock_guard<std::mutex> guard(Impl_->Lock);
  Impl_->Records.clear();
  Impl_->PowerLog.clear();
  Impl_->PnpLog.clear();
}

std::vector<std::pair<POWER_STATE_TYPE, ULONG>> HostUsbBus::PowerLog() {
  std::lock_guard<std::mutex> guard(Impl_->Lock);
  return Impl_->PowerLog;
}

std::vector<UCHAR> HostUsbBus::PnpLog() {
  std::lock_guard<std::mutex> guard(Impl_->Lock);
  return Impl_->PnpLog;
}

std::vector<uint8_t> HostUsbBus::LastWritten() {
  std::lock_guard<std::mutex> guard(Impl_->Lock);
  return Impl_->LastWritten;
}

long HostUsbBus::Transfers() const { return Impl_->Transfers.load(); }

DEVICE_POWER_STATE HostUsbBus::DevicePower() {
  std::lock_guard<std::mutex> guard(Impl_->Lock);
  return Impl_->Power;
}

bool HostUsbBus::Configured() {
  std::lock_guard<std::mutex> guard(Impl_->Lock);
  return Impl_->Configured;
}

// Index follows the order of the endpoints in the descriptor. Null means there is no such pipe, as
// before any configuration is selected.
USBD_PIPE_HANDLE HostUsbBus::PipeHandle(ULONG Index) {
  std::lock_guard<std::mutex> guard(Impl_->Lock);
  return Index < Impl_->Pipes.size() ? Impl_->Pipes[Index].Handle : nullptr;
}

// 0xFFFF stands for a record without a URB, such as a port request, whose Bytes are empty.
USHORT HostBusRecord::Function() const {
  if (Bytes.size() < sizeof(struct _URB_HEADER)) return 0xFFFF;
  return As<struct _URB_HEADER>().Function;
}

// ---------------------------------------------------------------- descriptors

std::vector<uint8_t> HostDeviceDescriptor(uint16_t Vendor, uint16_t Product) {
  // Sixteen-bit fields go low byte first, so a Vendor of 0x1234 is stored as 0x34, 0x12.
  return {18, USB_DEVICE_DESCRIPTOR_TYPE, 0x10, 0x01, 0xFF, 0, 0, 8, uint8_t(Vendor), uint8_t(Vendor >> 8),
          uint8_t(Product), uint8_t(Product >> 8), 0x00, 0x01, 1, 2, 0, 1};
}

// Builds configuration, interface, endpoints and filler in that order, which is the order
// SelectConfiguration walks. The total length is known only at the end and is written in last.
std::vector<uint8_t> HostConfigDescriptor(const std::vector<HostEndpoint> &Endpoints, size_t Padding) {
  std::vector<uint8_t> d = {9, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, 1, 1, 0, 0x80, 50};
  std::vector<uint8_t> iface = {9, USB_INTERFACE_DESCRIPTOR_TYPE, 0, 0, uint8_t(Endpoints.size()), 0xFF, 0, 0, 0};
  d.insert(d.end(), iface.begin(), iface.end());
  for (auto &e : Endpoints) {
    std::vector<uint8_t> ep = {7, USB_ENDPOINT_DESCRIPTOR_TYPE, e.Address, e.Attributes, uint8_t(e.MaxPacketSize),
                               uint8_t(e.MaxPacketSize >> 8), e.Interval};
    d.insert(d.end(), ep.begin(), ep.end());
  }
  while (Padding >= 2) {  // vendor-specific descriptors of at most 255 bytes each
    size_t n = std::min<size_t>(Padding, 255);
    // A remainder of 1 could not hold a descriptor's two-byte header. A Padding of 256 is
    // therefore split into 254 and 2 instead of 255 and 1.
    if (Padding - n == 1) n--;
    d.push_back(uint8_t(n));
    d.push_back(0x41);
    d.insert(d.end(), n - 2, 0);
    Padding -= n;
  }
  // Two endpoints without padding give 9 + 9 + 14 = 32 bytes. With a Padding of 300 it is 332, or
  // 0x14C, stored as 0x4C, 0x01.
  d[2] = uint8_t(d.size());
  d[3] = uint8_t(d.size() >> 8);
  return d;
}

// Maps system sleep states to device states for the capability query. Working is fixed at D0,
// hibernate and shutdown at D3; the caller chooses the three sleep states and the deepest state
// the device can wake from.
DEVICE_CAPABILITIES HostCapabilities(DEVICE_POWER_STATE S1, DEVICE_POWER_STATE S2, DEVICE_POWER_STATE S3,
                                     DEVICE_POWER_STATE Wake) {
  DEVICE_CAPABILITIES caps{};
  caps.Size = sizeof(caps);
  caps.Version = 1;
  caps.DeviceD1 = 1;
  caps.DeviceD2 = 1;
  caps.DeviceState[PowerSystemWorking] = PowerDeviceD0;
  caps.DeviceState[PowerSystemSleeping1] = S1;
  caps.DeviceState[PowerSystemSleeping2] = S2;
  caps.DeviceState[PowerSystemSleeping3] = S3;
  caps.DeviceState[PowerSystemHibernate] = PowerDeviceD3;
  caps.DeviceState[PowerSystemShutdown] = PowerDeviceD3;
  caps.SystemWake = PowerSystemSleeping3;
  caps.DeviceWake = Wake;
  return caps;
}
