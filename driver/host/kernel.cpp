// Host kernel: pool with tags and failure injection, interlocked operations, spin locks,
// events that real threads wait on, device objects, symbolic links, device interfaces and
// work items.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <thread>
#include <unordered_map>

#include "host_internal.h"

namespace {

std::mutex g_lock;  // guards the registries below
std::vector<std::string> g_violations;

// ---- pool
struct PoolHeader {
  uint64_t Magic;
  ULONG Tag;
  ULONG Reserved;
  size_t Size;
  // Brings the header to 32 bytes (8 + 4 + 4 + 8 + 8). The 24 bytes without it would put the
  // driver's data off the 16-byte boundary.
  uint64_t Pad;
};
static_assert(sizeof(PoolHeader) % 16 == 0, "pool blocks stay 16-byte aligned");
// Sits directly in front of the driver's data, so a pointer that did not come from
// ExAllocatePoolWithTag is recognised when it is freed.
constexpr uint64_t kPoolMagic = 0x4C4F4F5048535448ull;  // live block
constexpr uint64_t kFreedMagic = 0x4445455246545348ull;
std::unordered_map<ULONG, long> g_liveByTag;
std::unordered_map<ULONG, long> g_allocsByTag;
// Allocations left until one fails; 0 means that no failure is planned.
std::atomic<long> g_failCountdown{0};
std::atomic<long> g_counted{0};
std::atomic<bool> g_failureFired{false};

// ---- objects
std::map<std::u16string, PDEVICE_OBJECT> g_named;
std::list<PDEVICE_OBJECT> g_devices;  // every device object still in memory
std::map<std::u16string, std::u16string> g_links;
// Keyed in g_interfaces by the symbolic link name that registration returns.
struct InterfaceEntry {
  PDEVICE_OBJECT Pdo;
  GUID Class;
  bool Enabled;
};
std::map<std::u16string, InterfaceEntry> g_interfaces;
std::atomic<long> g_liveFiles{0};
// HostReset leaves this alone, so names from HostNextPdoName do not repeat from one test to the
// next.
long g_pdoNumber = 0;

// ---- events: a few mutex/condition pairs shared by address
struct EventBucket {
  std::mutex Lock;
  std::condition_variable Changed;
};
EventBucket g_eventBuckets[64];
// Drops the low 4 address bits and takes the rest modulo 64: 0x1000 gives bucket 0 and 0x1010
// bucket 1. Unrelated events can share a bucket, so waiters must recheck their own event after
// waking.
EventBucket &BucketOf(const void *p) { return g_eventBuckets[(reinterpret_cast<uintptr_t>(p) >> 4) % 64]; }

// ---- work items
std::mutex g_workLock;
// Threads are kept joinable here until HostDrainWorkItems collects them.
std::vector<std::thread> g_workers;

// ---- IRQL of each thread; every thread starts at PASSIVE_LEVEL
thread_local KIRQL t_irql = PASSIVE_LEVEL;

}  // namespace

struct _IO_WORKITEM {
  PDEVICE_OBJECT Device;
};

void HostViolation(const std::string &What) {
  // g_lock is not recursive, so this must not be called with it held; IoDetachDevice, which holds
  // it, appends to g_violations directly.
  std::lock_guard<std::mutex> guard(g_lock);
  std::fprintf(stderr, "host kernel: %s\n", What.c_str());
  g_violations.push_back(What);
}

std::vector<std::string> HostViolations() {
  std::lock_guard<std::mutex> guard(g_lock);
  // Returns a copy, so the caller can go through it while other threads add more.
  return g_violations;
}

std::string HostNarrow(const std::u16string &Text) {
  std::string out;
  // Characters outside ASCII become '?', one for each UTF-16 unit.
  for (char16_t c : Text) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

std::u16string HostWide(PCUNICODE_STRING Text) {
  if (!Text || !Text->Buffer) return {};
  // Length counts bytes, not characters, and the text needs no terminator. A null string or buffer
  // gives an empty result.
  return std::u16string(Text->Buffer, Text->Length / sizeof(WCHAR));
}

// ---------------------------------------------------------------- pool

bool HostShouldFailAllocation() {
  // Counts even when no failure is planned, so a test can first learn how many allocations a
  // scenario makes and then fail each in turn.
  g_counted.fetch_add(1);
  long left = g_failCountdown.load();
  while (left > 0) {
    // A failed exchange reloads left, so concurrent allocations each take their own step. Starting
    // from 3, the first two calls succeed, the third takes 1 to 0 and fails, and later ones
    // succeed again.
    if (g_failCountdown.compare_exchange_weak(left, left - 1)) {
      if (left == 1) {
        g_failureFired = true;
        return true;
      }
      return false;
    }
  }
  return false;
}

// N counts from the next allocation: 1 fails that one, and 0 cancels a planned failure.
void HostFailNthAllocation(long N) {
  g_failureFired = false;
  g_failCountdown = N;
}
long HostCountedAllocations() { return g_counted.load(); }
bool HostInjectedFailureFired() { return g_failureFired.load(); }

// Breaches of the pool rules are only reported; the allocation itself goes on, so the test
// continues as the driver expects.
PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
  if (PoolType == NonPagedPool) HostViolation("pool: executable non-paged pool (NonPagedPoolNx is the one for data)");
  else if (PoolType != NonPagedPoolNx) HostViolation("pool: only non-paged pool is used");
  // The low bit marks the paged types: PagedPool is 1, while NonPagedPoolNx is 512.
  if ((PoolType & 1) && t_irql > PASSIVE_LEVEL) HostViolation("pool: paged pool allocated above PASSIVE_LEVEL");
  // Generic tags say nothing about who leaked a block.
  if (Tag == 0 || Tag == 0x206D6457 /* "Wdm " */ || Tag == 0x656E6F4E /* "None" */)
    HostViolation("pool: a generic tag instead of the driver's own");
  // Comes after the rule checks, so a request chosen to fail has still been checked.
  if (HostShouldFailAllocation()) return nullptr;
  auto *header = static_cast<PoolHeader *>(std::malloc(sizeof(PoolHeader) + NumberOfBytes));
  if (!header) return nullptr;
  header->Magic = kPoolMagic;
  header->Tag = Tag;
  header->Size = NumberOfBytes;
  // Fresh pool is not zeroed: make reliance on that visible.
  std::memset(header + 1, 0xA5, NumberOfBytes);
  std::lock_guard<std::mutex> guard(g_lock);
  g_liveByTag[Tag]++;
  g_allocsByTag[Tag]++;
  // The driver gets the address just behind the header; FreePool steps back by one header to find
  // it again.
  return header + 1;
}

// Shared by both free calls. ExFreePool knows no tag, so it passes CheckTag as false.
static void FreePool(PVOID P, ULONG Tag, bool CheckTag) {
  if (!P) {
    HostViolation("pool: freeing NULL");
    return;
  }
  auto *header = static_cast<PoolHeader *>(P) - 1;
  // Without the live mark the header cannot be relied on, so the block is reported and not handed
  // to free, which could damage the host's own heap.
  if (header->Magic != kPoolMagic) {
    HostViolation(header->Magic == kFreedMagic ? "pool: block freed twice" : "pool: not a pool block");
    return;
  }
  // A wrong tag is reported, but the block is still freed and does not count as a leak too.
  if (CheckTag && header->Tag != Tag) HostViolation("pool: freed with another tag");
  header->Magic = kFreedMagic;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // Uses the tag stored at allocation, not the one passed in, so the counts stay right after a
    // mismatch.
    g_liveByTag[header->Tag]--;
  }
  std::free(header);
}

VOID ExFreePoolWithTag(PVOID P, ULONG Tag) { FreePool(P, Tag, true); }
VOID ExFreePool(PVOID P) { FreePool(P, 0, false); }

long HostPoolLiveBlocks(ULONG Tag) {
  std::lock_guard<std::mutex> guard(g_lock);
  // Looked up with find because operator[] would add an entry for every tag asked about.
  auto it = g_liveByTag.find(Tag);
  return it == g_liveByTag.end() ? 0 : it->second;
}

// Unlike the live count this never goes down on a free; only HostReset clears it.
long HostPoolAllocations(ULONG Tag) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_allocsByTag.find(Tag);
  return it == g_allocsByTag.end() ? 0 : it->second;
}

// ---------------------------------------------------------------- interlocked, spin locks

LONG InterlockedIncrement(LONG volatile *Addend) { return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST); }
// Returns the new value, so with a reference count 0 tells the caller that it dropped the last
// one.
LONG InterlockedDecrement(LONG volatile *Addend) { return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedCompareExchange(LONG volatile *Destination, LONG Exchange, LONG Comparand) {
  // On a mismatch the builtin writes the current value into Comparand, so the return value is the
  // old content either way. With 5 stored, comparing with 5 stores Exchange, comparing with 4
  // changes nothing, and both return 5.
  __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return Comparand;
}
LONG InterlockedExchange(LONG volatile *Target, LONG Value) {
  return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}

// ---------------------------------------------------------------- IRQL

KIRQL KeGetCurrentIrql() { return t_irql; }

VOID KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql) {
  // Reported only; the level changes all the same, and KeLowerIrql does likewise.
  if (NewIrql < t_irql) HostViolation("KeRaiseIrql to a lower IRQL");
  *OldIrql = t_irql;
  t_irql = NewIrql;
}

VOID KeLowerIrql(KIRQL NewIrql) {
  if (NewIrql > t_irql) HostViolation("KeLowerIrql to a higher IRQL");
  t_irql = NewIrql;
}

// Unlike KeRaiseIrql this makes no check. The returned level must go back through
// HostLowerFromDispatch on the same thread, as the IRQL belongs to the thread.
KIRQL HostRaiseToDispatch() {
  KIRQL old = t_irql;
  t_irql = DISPATCH_LEVEL;
  return old;
}

void HostLowerFromDispatch(KIRQL Old, const char *What) {
  if (t_irql != DISPATCH_LEVEL) HostViolation(std::string(What) + " returned at another IRQL than it ran at");
  // Restored even after a violation, so one misbehaving routine does not cause false reports in
  // the code that follows.
  t_irql = Old;
}

// The lock word is 0 when free and 1 when held.
VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock) { __atomic_store_n(SpinLock, 0, __ATOMIC_RELEASE); }
// Raises the IRQL before spinning. The lock is not recursive: a thread that already holds it spins
// here forever.
VOID KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql) {
  if (t_irql > DISPATCH_LEVEL) HostViolation("spin lock acquired above DISPATCH_LEVEL");
  *OldIrql = t_irql;
  t_irql = DISPATCH_LEVEL;
  while (__atomic_exchange_n(SpinLock, 1, __ATOMIC_ACQUIRE) != 0) std::this_thread::yield();
}
VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
  // The exchange returns the previous value, so releasing a free lock is noticed. The lock is
  // given up before the IRQL drops.
  if (__atomic_exchange_n(SpinLock, 0, __ATOMIC_RELEASE) == 0) HostViolation("spin lock released that was not held");
  if (t_irql != DISPATCH_LEVEL || NewIrql > DISPATCH_LEVEL) HostViolation("spin lock released at the wrong IRQL");
  t_irql = NewIrql;
}

// ---------------------------------------------------------------- events

VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
  // The type takes effect in KeWaitForSingleObject: a synchronization event is reset by the wait
  // it satisfies, other events stay signalled.
  Event->Type = Type;
  __atomic_store_n(&Event->Signalled, State ? 1 : 0, __ATOMIC_RELEASE);
}

LONG KeSetEvent(PRKEVENT Event, LONG Increment, BOOLEAN Wait) {
  (void)Increment;
  (void)Wait;
  EventBucket &bucket = BucketOf(Event);
  // Holding the bucket lock closes the gap in which a waiter has found the event unset but is not
  // yet asleep; the wake-up would be lost there.
  std::lock_guard<std::mutex> guard(bucket.Lock);
  LONG old = __atomic_exchange_n(&Event->Signalled, 1, __ATOMIC_ACQ_REL);
  // All waiters are woken because the bucket may serve several events, and waking just one might
  // pick a waiter of another.
  bucket.Changed.notify_all();  // under the lock: the waiter may free the event once it sees it
  return old;
}

// Needs no bucket lock, since clearing an event never has to wake anybody.
VOID KeClearEvent(PRKEVENT Event) { __atomic_store_n(&Event->Signalled, 0, __ATOMIC_RELEASE); }
LONG KeReadStateEvent(PRKEVENT Event) { return __atomic_load_n(&Event->Signalled, __ATOMIC_ACQUIRE); }

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                               PLARGE_INTEGER Timeout) {
  (void)WaitReason;
  (void)WaitMode;
  (void)Alertable;
  // A zero timeout only tests the event, which is allowed at raised IRQL. A null Timeout means
  // wait without limit and so may block.
  bool poll = Timeout && Timeout->QuadPart == 0;
  if (!poll && t_irql > PASSIVE_LEVEL) HostViolation("wait: KeWaitForSingleObject above PASSIVE_LEVEL that may block");
  auto *event = static_cast<PRKEVENT>(Object);
  EventBucket &bucket = BucketOf(event);
  std::unique_lock<std::mutex> guard(bucket.Lock);
  // A wait that never ends is a driver fault; report it rather than hang the test run.
  auto now = std::chrono::steady_clock::now();
  // Applies only when no timeout was given; a given one replaces it below.
  auto deadline = now + std::chrono::seconds(30);
  bool bounded = Timeout != nullptr;
  if (bounded) {
    // In 100 ns units: negative is relative, positive absolute (taken as from now here).
    LONGLONG units = Timeout->QuadPart < 0 ? -Timeout->QuadPart : Timeout->QuadPart;
    // Ten units make one microsecond: a timeout of -10,000,000 becomes 1,000,000 microseconds, or
    // one second. Zero leaves the deadline at now, so an unset event times out on the first pass.
    deadline = now + std::chrono::microseconds(units / 10);
  }
  // Tested again after each wake-up, because another event in the bucket may have caused it.
  while (!__atomic_load_n(&event->Signalled, __ATOMIC_ACQUIRE)) {
    // The event is looked at once more after a timeout, so one set just at the deadline still
    // counts as signalled.
    if (bucket.Changed.wait_until(guard, deadline) == std::cv_status::timeout &&
        !__atomic_load_n(&event->Signalled, __ATOMIC_ACQUIRE)) {
      if (bounded) return STATUS_TIMEOUT;
      std::fprintf(stderr, "host kernel: a wait on an event did not end in 30 s\n");
      std::abort();
    }
  }
  // Reset while the bucket lock is still held, so one KeSetEvent lets a single waiter through.
  if (event->Type == SynchronizationEvent) __atomic_store_n(&event->Signalled, 0, __ATOMIC_RELEASE);
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- strings

VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString) {
  size_t n = 0;
  if (SourceString)
    while (SourceString[n]) n++;
  // Points at the caller's text without copying it, so that text must outlive the string.
  DestinationString->Buffer = const_cast<PWSTR>(SourceString);
  DestinationString->Length = static_cast<USHORT>(n * sizeof(WCHAR));
  // Includes the terminator, which Length does not: u"abc" gives Length 6 and MaximumLength 8. A
  // null source gives 0 for both.
  DestinationString->MaximumLength = static_cast<USHORT>(SourceString ? (n + 1) * sizeof(WCHAR) : 0);
}

// Only for buffers that came from pool, like the name IoRegisterDeviceInterface returns; a string
// set by RtlInitUnicodeString points at other memory. Calling it twice is harmless, as the buffer
// is nulled.
VOID RtlFreeUnicodeString(PUNICODE_STRING UnicodeString) {
  if (UnicodeString->Buffer) ExFreePool(UnicodeString->Buffer);
  UnicodeString->Buffer = nullptr;
  UnicodeString->Length = UnicodeString->MaximumLength = 0;
}

// ---------------------------------------------------------------- device objects

static NTSTATUS DefaultDispatch(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  (void)DeviceObject;
  Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  Irp->IoStatus.Information = 0;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  // The status is returned as a constant because the IRP may no longer exist after completion.
  return STATUS_INVALID_DEVICE_REQUEST;
}

PDRIVER_DISPATCH HostDefaultDispatch() { return DefaultDispatch; }

PDRIVER_OBJECT HostLoadDriver(NTSTATUS (*Entry)(PDRIVER_OBJECT, PUNICODE_STRING), NTSTATUS *Status) {
  auto *driver = static_cast<PDRIVER_OBJECT>(std::calloc(1, sizeof(DRIVER_OBJECT)));
  // The extension is a member of the driver object, so freeing the object releases both.
  driver->DriverExtension = &driver->HostExtension;
  driver->HostExtension.DriverObject = driver;
  // Filled before Entry runs, so request types the driver does not set are refused and do not call
  // through a null pointer.
  for (auto &f : driver->MajorFunction) f = DefaultDispatch;
  NTSTATUS status = STATUS_SUCCESS;
  if (Entry) {
    // The path lives only while Entry runs; a driver that needs it later must copy the text.
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Vextorixusb");
    status = Entry(driver, &path);
  }
  if (Status) *Status = status;
  // The object is returned even when Entry failed, so the caller must look at Status and still
  // free it with HostFreeDriver.
  return driver;
}

void HostFreeDriver(PDRIVER_OBJECT Driver) {
  // Unload runs while the driver object is still valid. The driver's devices are its own to delete
  // there; this function does not remove them.
  if (Driver && Driver->DriverUnload) Driver->DriverUnload(Driver);
  std::free(Driver);
}

PDEVICE_OBJECT HostCreateDeviceObject(PDRIVER_OBJECT Driver, ULONG ExtensionSize, const std::u16string &Name) {
  // The extension is rounded up to a multiple of 16, so 20 bytes take 32. Device and extension
  // share one block and are freed together.
  size_t size = sizeof(DEVICE_OBJECT) + ((ExtensionSize + 15) & ~15u);
  auto *device = static_cast<PDEVICE_OBJECT>(std::calloc(1, size));
  device->Type = 3;
  device->Size = static_cast<USHORT>(sizeof(DEVICE_OBJECT));
  device->DriverObject = Driver;
  device->DeviceExtension = ExtensionSize ? reinterpret_cast<PUCHAR>(device) + sizeof(DEVICE_OBJECT) : nullptr;
  device->StackSize = 1;
  // Set on every new device, as the I/O manager does; nothing here clears it again.
  device->Flags = DO_DEVICE_INITIALIZING;
  // Starts with one reference, which IoDeleteDevice gives up.
  device->Host = new HostDeviceState;
  device->Host->Name = Name;
  std::lock_guard<std::mutex> guard(g_lock);
  g_devices.push_back(device);
  // Unnamed devices stay out of the map, so they cannot clash with each other or be found by name.
  if (!Name.empty()) g_named[Name] = device;
  return device;
}

static void ReleaseDeviceMemory(PDEVICE_OBJECT Device) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // Taken off the list first, so HostLeakReport counts only devices whose memory still exists.
    g_devices.remove(Device);
  }
  delete Device->Host;
  std::free(Device);
}

void HostReferenceDevice(PDEVICE_OBJECT Device) { Device->Host->References++; }
void HostDereferenceDevice(PDEVICE_OBJECT Device) {
  // Dropping the last reference frees the device, so the caller must not touch it afterwards
  // unless it holds another one.
  if (--Device->Host->References == 0) ReleaseDeviceMemory(Device);
}
// Reads the device's memory, so the caller needs a reference of its own for the answer to outlive
// IoDeleteDevice.
bool HostDeviceDeleted(PDEVICE_OBJECT Device) { return Device->Host->Deleted.load(); }

NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING DeviceName,
                        DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                        PDEVICE_OBJECT *DeviceObject) {
  (void)Exclusive;
  std::u16string name = HostWide(DeviceName);
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!name.empty() && g_named.count(name)) return STATUS_OBJECT_NAME_COLLISION;
  }
  PDEVICE_OBJECT device = HostCreateDeviceObject(DriverObject, DeviceExtensionSize, name);
  device->DeviceType = DeviceType;
  device->Characteristics = DeviceCharacteristics;
  *DeviceObject = device;
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- security descriptors

namespace {
constexpr ACCESS_MASK kFileAllAccess = 0x001F01FF;
// The file object meaning of generic read. It shares READ_CONTROL and SYNCHRONIZE with generic
// write, so holding one gives part of the other, but never its data right.
constexpr ACCESS_MASK kFileGenericRead = READ_CONTROL | FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA | SYNCHRONIZE;
constexpr ACCESS_MASK kFileGenericWrite =
    READ_CONTROL | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA | FILE_APPEND_DATA | SYNCHRONIZE;

// The groups a caller's token holds, by their SDDL names.
bool CallerIs(HostCaller Caller, const std::string &Sid) {
  if (Sid == "WD" || Sid == "AU") return true;  // everyone, authenticated users
  switch (Caller) {
    case HostCaller::System:
      return Sid == "SY" || Sid == "BA";
    // An administrator also counts as an interactive user, but not the other way round. A network
    // user holds neither, so an entry for IU alone keeps it out.
    case HostCaller::Administrator:
      return Sid == "BA" || Sid == "IU";
    case HostCaller::InteractiveUser:
      return Sid == "IU";
    case HostCaller::NetworkUser:
      return Sid == "NU";
  }
  return false;
}

// The rights of one ACE: generic letters (GA, GR, GW) or a hexadecimal mask.
bool ParseRights(const std::string &Text, ACCESS_MASK *Rights) {
  *Rights = 0;
  // A hexadecimal mask is used as it stands, without generic mapping.
  if (Text.rfind("0x", 0) == 0) {
    *Rights = static_cast<ACCESS_MASK>(std::strtoul(Text.c_str() + 2, nullptr, 16));
    return true;
  }
  // Letters come in pairs: "GRGW" is read in two rounds and their rights are added together. An
  // empty text or an odd length is refused.
  if (Text.empty() || Text.size() % 2) return false;
  for (size_t i = 0; i < Text.size(); i += 2) {
    std::string r = Text.substr(i, 2);
    if (r == "GA") *Rights |= GENERIC_ALL;
    else if (r == "GR") *Rights |= GENERIC_READ;
    else if (r == "GW") *Rights |= GENERIC_WRITE;
    else return false;
  }
  *Rights = HostMapGeneric(*Rights);
  return true;
}

// A discretionary ACL of allow entries: "D:P(A;;rights;;;sid)...". Anything else is refused,
// as the driver's descriptor needs nothing more.
bool ParseSddl(const std::string &Sddl, std::vector<HostAce> *Aces) {
  // The protected DACL prefix is required, and entries are read from the character after it.
  if (Sddl.rfind("D:P", 0) != 0) return false;
  size_t at = 3;
  while (at < Sddl.size()) {
    if (Sddl[at] != '(') return false;
    size_t end = Sddl.find(')', at);
    if (end == std::string::npos) return false;
    std::vector<std::string> fields;
    std::string body = Sddl.substr(at + 1, end - at - 1);
    size_t from = 0;
    for (;;) {
      size_t semi = body.find(';', from);
      // Empty fields are kept, because their position matters: "A;;GA;;;SY" splits into "A", "",
      // "GA", "", "" and "SY".
      fields.push_back(body.substr(from, semi == std::string::npos ? std::string::npos : semi - from));
      if (semi == std::string::npos) break;
      from = semi + 1;
    }
    ACCESS_MASK rights;
    // Rights are field 2 and the SID is field 5. The flags and the two GUID fields between them
    // must be present but are not looked at.
    if (fields.size() != 6 || fields[0] != "A" || !ParseRights(fields[2], &rights) || fields[5].size() != 2)
      return false;
    Aces->push_back({rights, fields[5]});
    at = end + 1;
  }
  // A list without entries is refused too. After a failure Aces may hold the entries read so far,
  // so the caller must throw it away.
  return !Aces->empty();
}
}  // namespace

ACCESS_MASK HostMapGeneric(ACCESS_MASK Access) {
  // Specific bits pass through unchanged; only the generic ones are replaced, so mapping a mask
  // twice gives the same result.
  ACCESS_MASK out = Access & ~(GENERIC_ALL | GENERIC_READ | GENERIC_WRITE);
  if (Access & GENERIC_ALL) out |= kFileAllAccess;
  if (Access & GENERIC_READ) out |= kFileGenericRead;
  if (Access & GENERIC_WRITE) out |= kFileGenericWrite;
  return out;
}

ACCESS_MASK HostRightsFor(PDEVICE_OBJECT Device, HostCaller Caller) {
  if (!Device->Host->Secured) return ~0u;
  // With allow entries only, the rights of all matching ones add up and their order does not
  // matter. A caller that matches none gets 0, so a create that asks for any right is refused.
  ACCESS_MASK rights = 0;
  for (auto &ace : Device->Host->Descriptor)
    if (CallerIs(Caller, ace.Sid)) rights |= ace.Rights;
  return rights;
}

NTSTATUS IoCreateDeviceSecure(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING DeviceName,
                              DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                              PCUNICODE_STRING DefaultSDDLString, LPCGUID DeviceClassGuid,
                              PDEVICE_OBJECT *DeviceObject) {
  std::vector<HostAce> aces;
  // Checked before anything is created, so a bad descriptor leaves no device behind. The class
  // GUID only has to be present; its value is not used.
  if (!DeviceClassGuid || !ParseSddl(HostNarrow(HostWide(DefaultSDDLString)), &aces)) return STATUS_INVALID_PARAMETER;
  NTSTATUS status = IoCreateDevice(DriverObject, DeviceExtensionSize, DeviceName, DeviceType, DeviceCharacteristics,
                                   Exclusive, DeviceObject);
  if (NT_SUCCESS(status)) {
    (*DeviceObject)->Host->Secured = true;
    (*DeviceObject)->Host->Descriptor = std::move(aces);
  }
  return status;
}

VOID IoDeleteDevice(PDEVICE_OBJECT DeviceObject) {
  // Only the first call goes on, so a repeated delete does not drop a reference that someone else
  // holds.
  if (DeviceObject->Host->Deleted.exchange(true)) {
    HostViolation("IoDeleteDevice called twice");
    return;
  }
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_named.find(DeviceObject->Host->Name);
    // The entry is removed only if it still points at this device, so another device under the
    // same name stays reachable.
    if (it != g_named.end() && it->second == DeviceObject) g_named.erase(it);
  }
  if (DeviceObject->AttachedDevice) HostViolation("IoDeleteDevice on a device that others are attached to");
  // Comes last because it may free the device. Open files or queued work keep the memory alive,
  // though the name is already gone.
  HostDereferenceDevice(DeviceObject);
}

PDEVICE_OBJECT HostFindDevice(const std::u16string &Name) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_named.find(Name);
  return it == g_named.end() ? nullptr : it->second;
}

// Takes g_lock itself, so it must be called without it. A device with nothing attached is its own
// top.
PDEVICE_OBJECT HostTopOfStack(PDEVICE_OBJECT Device) {
  std::lock_guard<std::mutex> guard(g_lock);
  while (Device->AttachedDevice) Device = Device->AttachedDevice;
  return Device;
}

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice) {
  // Null tells the driver that the device below is going away, and its add-device code must then
  // fail.
  if (TargetDevice->Host->Deleted) return nullptr;
  PDEVICE_OBJECT top = HostTopOfStack(TargetDevice);
  std::lock_guard<std::mutex> guard(g_lock);
  top->AttachedDevice = SourceDevice;
  // One location more than the device below needs: on a bus device of 1, a function driver gets 2
  // and a filter above it 3. IRPs sized from the top device thus have one for each driver.
  SourceDevice->StackSize = static_cast<CCHAR>(top->StackSize + 1);
  // The previous top is returned, which need not be TargetDevice. The caller sends requests down
  // to it and later passes it to IoDetachDevice.
  return top;
}

VOID IoDetachDevice(PDEVICE_OBJECT TargetDevice) {
  std::lock_guard<std::mutex> guard(g_lock);
  // Appended directly because g_lock is held here and HostViolation would lock it again.
  if (!TargetDevice->AttachedDevice) g_violations.push_back("IoDetachDevice: nothing attached");
  TargetDevice->AttachedDevice = nullptr;
}

// ---------------------------------------------------------------- names and interfaces

NTSTATUS HostCreateSymbolicLink(const std::u16string &Link, const std::u16string &Target) {
  std::lock_guard<std::mutex> guard(g_lock);
  // An existing link is kept unchanged. The target is stored as text and need not exist yet.
  if (g_links.count(Link)) return STATUS_OBJECT_NAME_COLLISION;
  g_links[Link] = Target;
  return STATUS_SUCCESS;
}

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING SymbolicLinkName, PUNICODE_STRING DeviceName) {
  return HostCreateSymbolicLink(HostWide(SymbolicLinkName), HostWide(DeviceName));
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING SymbolicLinkName) {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_links.erase(HostWide(SymbolicLinkName)) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

std::u16string HostSymbolicLinkTarget(const std::u16string &Link) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_links.find(Link);
  // An empty string means that there is no such link.
  return it == g_links.end() ? std::u16string() : it->second;
}

static std::u16string GuidText(const GUID &g) {
  char text[64];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  // The text is pure ASCII, so each char can be widened on its own.
  return std::u16string(text, text + std::strlen(text));
}

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject, const GUID *InterfaceClassGuid,
                                   PUNICODE_STRING ReferenceString, PUNICODE_STRING SymbolicLinkName) {
  if (ReferenceString) HostViolation("device interface: no reference string is used");
  std::u16string pdoName = PhysicalDeviceObject->Host->Name;
  // Built only from the device's name and the class, so registering the same pair again produces
  // the same link.
  std::u16string name = u"\\??\\USB#" + pdoName + u"#" + GuidText(*InterfaceClassGuid);
  size_t bytes = (name.size() + 1) * sizeof(WCHAR);
  // Taken through the pool so that RtlFreeUnicodeString can free it, a planned failure can strike
  // here, and a forgotten name shows up as a leak under this tag.
  auto *buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(NonPagedPoolNx, bytes, 0x6E707249 /* "Irpn" */));
  // Nothing has been registered and SymbolicLinkName is still untouched at this point.
  if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
  std::memcpy(buffer, name.c_str(), bytes);
  SymbolicLinkName->Buffer = buffer;
  // Length leaves out the terminator that bytes includes.
  SymbolicLinkName->Length = static_cast<USHORT>(name.size() * sizeof(WCHAR));
  SymbolicLinkName->MaximumLength = static_cast<USHORT>(bytes);
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_interfaces.find(name);
  // New interfaces start disabled. An existing entry is left alone, so registering again does not
  // switch off an enabled interface.
  if (it == g_interfaces.end()) g_interfaces[name] = {PhysicalDeviceObject, *InterfaceClassGuid, false};
  return STATUS_SUCCESS;
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_interfaces.find(HostWide(SymbolicLinkName));
  if (it == g_interfaces.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
  // Setting the state it already has succeeds and changes nothing.
  it->second.Enabled = Enable != 0;
  return STATUS_SUCCESS;
}

std::vector<HostInterfaceInfo> HostInterfaces() {
  std::lock_guard<std::mutex> guard(g_lock);
  std::vector<HostInterfaceInfo> out;
  for (auto &[name, e] : g_interfaces) out.push_back({name, e.Pdo, e.Class, e.Enabled});
  return out;
}

std::u16string HostNextPdoName() {
  std::lock_guard<std::mutex> guard(g_lock);
  // The number goes up under g_lock, so two buses on different threads never get the same name.
  std::string n = "\\Device\\USBPDO-" + std::to_string(g_pdoNumber++);
  return std::u16string(n.begin(), n.end());
}

// ---------------------------------------------------------------- files

PFILE_OBJECT HostOpenFile(PDEVICE_OBJECT Device, const std::u16string &FileName) {
  // Only makes the object. The driver hears nothing until HostCreate sends a create for it.
  auto *file = static_cast<PFILE_OBJECT>(std::calloc(1, sizeof(FILE_OBJECT)));
  file->Type = 5;
  file->Size = sizeof(FILE_OBJECT);
  file->DeviceObject = Device;
  if (!FileName.empty()) {
    // Exactly as long as the name: a driver that reads past it trips the address sanitizer.
    auto *buffer = static_cast<PWSTR>(std::malloc(FileName.size() * sizeof(WCHAR)));
    std::memcpy(buffer, FileName.data(), FileName.size() * sizeof(WCHAR));
    file->FileName.Buffer = buffer;
    file->FileName.Length = file->FileName.MaximumLength = static_cast<USHORT>(FileName.size() * sizeof(WCHAR));
  }
  file->Host = new HostFileState;
  // Keeps the device's memory valid while the file exists, even after IoDeleteDevice; HostFreeFile
  // gives the reference back.
  HostReferenceDevice(Device);
  g_liveFiles++;
  return file;
}

// Has to come before HostCreate, which checks these values; changing them later does not alter
// Granted.
void HostSetFileAccess(PFILE_OBJECT File, ACCESS_MASK Desired, HostCaller Caller) {
  File->Host->Desired = Desired;
  File->Host->Caller = Caller;
}

ACCESS_MASK HostGrantedAccess(PFILE_OBJECT File) { return File->Host->Granted; }

void HostFreeFile(PFILE_OBJECT File) {
  // Read before the file is freed. The reference is dropped last, since that may free the device.
  PDEVICE_OBJECT device = File->DeviceObject;
  delete File->Host;
  std::free(File->FileName.Buffer);
  std::free(File);
  g_liveFiles--;
  // No close is sent here: a test that wants the driver to see one calls HostClose first.
  HostDereferenceDevice(device);
}

// ---------------------------------------------------------------- work items

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT DeviceObject) {
  // Made from pool, so it can be chosen to fail and is counted as a leak if IoFreeWorkItem is
  // never called.
  auto *item = static_cast<PIO_WORKITEM>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(IO_WORKITEM), 0x6B726F57));
  if (!item) return nullptr;
  item->Device = DeviceObject;
  return item;
}

VOID IoFreeWorkItem(PIO_WORKITEM IoWorkItem) { ExFreePoolWithTag(IoWorkItem, 0x6B726F57); }

VOID IoQueueWorkItem(PIO_WORKITEM IoWorkItem, PIO_WORKITEM_ROUTINE WorkerRoutine, WORK_QUEUE_TYPE QueueType,
                     PVOID Context) {
  (void)QueueType;
  // Copied out of the item because the routine may free it, while the device is still needed after
  // the routine returns.
  PDEVICE_OBJECT device = IoWorkItem->Device;
  HostReferenceDevice(device);  // alive until the routine has returned
  HostRunOnWorker([device, WorkerRoutine, Context] {
    WorkerRoutine(device, Context);  // it may free the work item itself
    if (t_irql != PASSIVE_LEVEL) HostViolation("work item returned above PASSIVE_LEVEL");
    HostDereferenceDevice(device);
  });
}

// A system worker thread: starts at PASSIVE_LEVEL; HostDrainWorkItems waits for it.
void HostRunOnWorker(std::function<void()> Work) {
  std::lock_guard<std::mutex> guard(g_workLock);
  // Each piece of work gets its own thread, so queued items may run at the same time and in any
  // order. Holding the lock ensures that a drain sees the thread.
  g_workers.emplace_back(std::move(Work));
}

void HostDrainWorkItems() {
  // Repeats until no thread is left, because the work just joined may have queued more.
  for (;;) {
    std::vector<std::thread> batch;
    {
      std::lock_guard<std::mutex> guard(g_workLock);
      // The threads are moved out and joined without the lock, so a running worker can still call
      // HostRunOnWorker. Never call this from a worker, which would then wait for itself.
      batch.swap(g_workers);
    }
    if (batch.empty()) return;
    for (auto &t : batch) t.join();
  }
}

// ---------------------------------------------------------------- the whole

void HostReset() {
  // Workers are finished first, so none of them touches the registries while they are being
  // emptied.
  HostDrainWorkItems();
  HostResetIo();
  HostResetPower();
  // Taken only after the drain, as workers may need this lock to finish.
  std::lock_guard<std::mutex> guard(g_lock);
  g_violations.clear();
  g_liveByTag.clear();
  g_allocsByTag.clear();
  g_failCountdown = 0;
  g_counted = 0;
  g_failureFired = false;
  g_named.clear();
  g_links.clear();
  g_interfaces.clear();
  // What a failed test left behind stays leaked; the next one starts counting afresh.
  g_devices.clear();
  g_liveFiles = 0;
}



std::string HostLeakReport() {
  // Work still running holds device references and pool blocks; waiting for it keeps them from
  // being reported as leaks.
  HostDrainWorkItems();
  std::string report;
  std::lock_guard<std::mutex> guard(g_lock);
  for (auto &[tag, live] : g_liveByTag)
    if (live) {
      // The tag's low byte comes first: 0x6E707249 prints as "Irpn".
      char name[5] = {char(tag), char(tag >> 8), char(tag >> 16), char(tag >> 24), 0};
      report += std::to_string(live) + " pool block(s) tagged '" + name + "'; ";
    }
  if (long irps = HostLiveIrps()) report += std::to_string(irps) + " IRP(s); ";
  if (!g_devices.empty()) report += std::to_string(g_devices.size()) + " device object(s); ";
  if (g_liveFiles) report += std::to_string(g_liveFiles.load()) + " file object(s); ";
  // An empty text means that nothing was left behind.
  return report;
}
