// Host kernel layer: the part of the Windows kernel and USB driver interface that the driver
// uses, written from the documented interface so the same driver sources build and run on
// Linux. Names, fields and values are the documented ones; layouts follow the 64-bit ABI.
// Only what the driver touches is here. The test-side controls live in host.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------- basic types
typedef void VOID, *PVOID;
// BOOLEAN is one byte wide, so a flag above bit 7 is lost when stored in it: 0x100 becomes 0.
// Compare a masked value with zero first.
typedef uint8_t UCHAR, *PUCHAR, BOOLEAN, *PBOOLEAN, KIRQL, *PKIRQL;
typedef int8_t CHAR, CCHAR;
typedef uint16_t USHORT, *PUSHORT;
typedef int16_t CSHORT;
// Fixed-width types keep these at 32 bits; long is 64 bits wide on 64-bit Linux.
typedef uint32_t ULONG, *PULONG;
typedef int32_t LONG, *PLONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uintptr_t ULONG_PTR, *PULONG_PTR, KSPIN_LOCK, *PKSPIN_LOCK;
typedef size_t SIZE_T;
// wchar_t is four bytes on Linux, so the 16-bit type is char16_t and literals need the u"" prefix.
typedef char16_t WCHAR, *PWCHAR, *PWSTR;
typedef const char16_t *PCWSTR;
typedef void *HANDLE;
// Signed on purpose: the top bit marks a failure, and NT_SUCCESS tests just the sign.
typedef LONG NTSTATUS;
typedef CCHAR KPROCESSOR_MODE;
typedef ULONG DEVICE_TYPE;

#define TRUE 1
#define FALSE 0
#ifndef NULL
#define NULL nullptr
#endif
#define IN
#define OUT
#define OPTIONAL
#define NTAPI

// The halves overlay QuadPart in little-endian order: 0x100000002 reads as HighPart 1 and LowPart
// 2.
typedef union _LARGE_INTEGER {
  struct {
    ULONG LowPart;
    LONG HighPart;
  };
  struct {
    ULONG LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef struct _GUID {
  ULONG Data1;
  USHORT Data2;
  USHORT Data3;
  UCHAR Data4[8];
} GUID;
typedef const GUID *LPCGUID;

// A counted string: u"abc" with its terminator has Length 6 and MaximumLength 8. Code that reads
// Buffer must stop at Length, because a terminator is not promised.
typedef struct _UNICODE_STRING {
  USHORT Length;         // bytes, without a terminator
  USHORT MaximumLength;  // bytes
  PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING *PCUNICODE_STRING;

// ---------------------------------------------------------------- status codes
#define NT_SUCCESS(s) (((NTSTATUS)(s)) >= 0)
#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
// This code and STATUS_PENDING are not negative, so NT_SUCCESS accepts both. A caller that must
// know whether a wait ended or a request finished has to compare the exact value.
#define STATUS_TIMEOUT ((NTSTATUS)0x00000102L)
#define STATUS_PENDING ((NTSTATUS)0x00000103L)
#define STATUS_UNSUCCESSFUL ((NTSTATUS)0xC0000001L)
#define STATUS_INVALID_HANDLE ((NTSTATUS)0xC0000008L)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)
#define STATUS_NO_SUCH_DEVICE ((NTSTATUS)0xC000000EL)
#define STATUS_INVALID_DEVICE_REQUEST ((NTSTATUS)0xC0000010L)
// Returned from a completion routine, this stops further completion of the IRP and leaves it with
// the driver, which must later complete or free it.
#define STATUS_MORE_PROCESSING_REQUIRED ((NTSTATUS)0xC0000016L)
#define STATUS_BUFFER_TOO_SMALL ((NTSTATUS)0xC0000023L)
#define STATUS_OBJECT_NAME_COLLISION ((NTSTATUS)0xC0000035L)
#define STATUS_DELETE_PENDING ((NTSTATUS)0xC0000056L)
#define STATUS_INSUFFICIENT_RESOURCES ((NTSTATUS)0xC000009AL)
#define STATUS_DEVICE_DATA_ERROR ((NTSTATUS)0xC000009CL)
#define STATUS_DEVICE_NOT_CONNECTED ((NTSTATUS)0xC000009DL)
#define STATUS_NOT_SUPPORTED ((NTSTATUS)0xC00000BBL)
#define STATUS_CANCELLED ((NTSTATUS)0xC0000120L)
#define STATUS_INVALID_DEVICE_STATE ((NTSTATUS)0xC0000184L)
#define STATUS_ACCESS_DENIED ((NTSTATUS)0xC0000022L)
// A warning code rather than an error, yet its top bit is set too, so NT_SUCCESS rejects it.
#define STATUS_DEVICE_BUSY ((NTSTATUS)0x80000011L)
#define STATUS_DEVICE_NOT_READY ((NTSTATUS)0xC00000A3L)

// ---------------------------------------------------------------- pool, memory
typedef enum _POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 } POOL_TYPE;
// The memory is not cleared, so zero a structure before filling in part of it. Failure is reported
// as a null pointer.
PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
VOID ExFreePoolWithTag(PVOID P, ULONG Tag);
VOID ExFreePool(PVOID P);
#define RtlZeroMemory(d, n) memset((d), 0, (n))
// This is memcpy, so source and destination must not overlap.
#define RtlCopyMemory(d, s, n) memcpy((d), (s), (n))

// ---------------------------------------------------------------- IRQL
// Tracked per thread: spin locks raise to DISPATCH_LEVEL, completion routines run there.
#define PASSIVE_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2
KIRQL KeGetCurrentIrql();
// OldIrql receives the level to hand back to KeLowerIrql; nested raises are undone in reverse
// order.
VOID KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);
VOID KeLowerIrql(KIRQL NewIrql);

// ---------------------------------------------------------------- lists
typedef struct _LIST_ENTRY {
  // Lists are circular, with the links inside the queued records. The head is a bare LIST_ENTRY
  // whose Flink is the first entry and whose Blink is the last.
  struct _LIST_ENTRY *Flink;
  struct _LIST_ENTRY *Blink;
} LIST_ENTRY, *PLIST_ENTRY;
// Steps back from a member to its enclosing record: a field at offset 0x10 found at 0x1010 gives a
// record at 0x1000. The address must really be that field, so a list head must not be passed here
// as if it were an entry.
#define CONTAINING_RECORD(address, type, field) ((type *)((char *)(address) - offsetof(type, field)))
// Must run before any other list function. A merely zeroed head does not count as empty, because
// IsListEmpty compares Flink with the head's own address.
inline VOID InitializeListHead(PLIST_ENTRY Head) { Head->Flink = Head->Blink = Head; }
inline BOOLEAN IsListEmpty(const LIST_ENTRY *Head) { return Head->Flink == Head; }
inline VOID InsertTailList(PLIST_ENTRY Head, PLIST_ENTRY Entry) {
  Entry->Flink = Head;
  Entry->Blink = Head->Blink;
  // The old tail is reached through Head->Blink, so this must come before the next line overwrites
  // it. On an empty list Head->Blink is the head itself, and this sets Head->Flink to the entry.
  Head->Blink->Flink = Entry;
  Head->Blink = Entry;
}
// Needs no head, just the two neighbours. The entry keeps its old links, so removing it a second
// time would write through stale pointers.
inline BOOLEAN RemoveEntryList(PLIST_ENTRY Entry) {
  PLIST_ENTRY next = Entry->Flink, prev = Entry->Blink;
  prev->Flink = next;
  next->Blink = prev;
  // Both neighbours are the same node when the head alone remains, so TRUE means the list is now
  // empty.
  return next == prev;
}
// On an empty list this returns the head itself, not null. Test IsListEmpty first, under the same
// lock that guards the removal.
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY Head) {
  PLIST_ENTRY entry = Head->Flink;
  RemoveEntryList(entry);
  return entry;
}

// ---------------------------------------------------------------- interlocked, locks
LONG InterlockedIncrement(LONG volatile *Addend);
// Returns the new value, so of several threads dropping a count, just the one that gets 0 may do
// the final release.
LONG InterlockedDecrement(LONG volatile *Addend);
// Returns the value found, whether or not it was replaced. The exchange took place exactly when
// the result equals Comparand: with 0 stored, (1, 0) stores 1 and returns 0.
LONG InterlockedCompareExchange(LONG volatile *Destination, LONG Exchange, LONG Comparand);
LONG InterlockedExchange(LONG volatile *Target, LONG Value);
VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
// OldIrql receives the level to restore and goes back through KeReleaseSpinLock. The lock is not
// recursive: taking it again on the same thread deadlocks.
VOID KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql);
VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);

// ---------------------------------------------------------------- events
typedef enum _EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 } EVENT_TYPE;
typedef enum _KWAIT_REASON { Executive = 0 } KWAIT_REASON;
typedef enum _MODE { KernelMode = 0, UserMode = 1 } MODE;
typedef struct _KEVENT {
  LONG Signalled;  // touched only through the host's event functions
  LONG Type;
} KEVENT, *PKEVENT, *PRKEVENT;
#define IO_NO_INCREMENT 0
#define EVENT_INCREMENT 1
// A NotificationEvent stays signalled until it is cleared and releases all its waiters; a
// SynchronizationEvent releases one waiter and resets itself.
VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
// Returns the previous state, nonzero when the event was already signalled.
LONG KeSetEvent(PRKEVENT Event, LONG Increment, BOOLEAN Wait);
VOID KeClearEvent(PRKEVENT Event);
LONG KeReadStateEvent(PRKEVENT Event);
// A null Timeout waits without limit, and a pointer to zero just polls. Negative values are
// relative, in units of 100 ns: -10000000 is one second. Waiting for a nonzero time is not allowed
// at DISPATCH_LEVEL.
NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                               BOOLEAN Alertable, PLARGE_INTEGER Timeout);

// ---------------------------------------------------------------- objects
struct _IRP;
struct _DEVICE_OBJECT;
struct _DRIVER_OBJECT;
struct _IO_STACK_LOCATION;
typedef struct _IRP IRP, *PIRP;
typedef struct _DEVICE_OBJECT DEVICE_OBJECT, *PDEVICE_OBJECT;
typedef struct _DRIVER_OBJECT DRIVER_OBJECT, *PDRIVER_OBJECT;
typedef struct _IO_STACK_LOCATION IO_STACK_LOCATION, *PIO_STACK_LOCATION;

// This and its siblings are function types, so a driver can declare a routine as "DRIVER_DISPATCH
// Name;" and have the compiler check its signature.
typedef NTSTATUS DRIVER_DISPATCH(PDEVICE_OBJECT DeviceObject, PIRP Irp);
typedef DRIVER_DISPATCH *PDRIVER_DISPATCH;
typedef NTSTATUS DRIVER_ADD_DEVICE(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject);
typedef DRIVER_ADD_DEVICE *PDRIVER_ADD_DEVICE;
typedef VOID DRIVER_UNLOAD(PDRIVER_OBJECT DriverObject);
typedef DRIVER_UNLOAD *PDRIVER_UNLOAD;
typedef NTSTATUS IO_COMPLETION_ROUTINE(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
typedef IO_COMPLETION_ROUTINE *PIO_COMPLETION_ROUTINE;
typedef VOID DRIVER_CANCEL(PDEVICE_OBJECT DeviceObject, PIRP Irp);
typedef DRIVER_CANCEL *PDRIVER_CANCEL;

// What IRP_MN_QUERY_INTERFACE fills in: every interface starts with this header, and the
// caller drops the reference it got through InterfaceDereference when done.
typedef VOID (*PINTERFACE_REFERENCE)(PVOID Context);
typedef VOID (*PINTERFACE_DEREFERENCE)(PVOID Context);
typedef struct _INTERFACE {
  // Counts the bytes of the whole interface, including the members that follow this common header.
  USHORT Size;
  USHORT Version;
  PVOID Context;
  PINTERFACE_REFERENCE InterfaceReference;
  PINTERFACE_DEREFERENCE InterfaceDereference;
} INTERFACE, *PINTERFACE;

#define IRP_MJ_CREATE 0x00
#define IRP_MJ_CLOSE 0x02
#define IRP_MJ_READ 0x03
#define IRP_MJ_WRITE 0x04
#define IRP_MJ_DEVICE_CONTROL 0x0e
#define IRP_MJ_INTERNAL_DEVICE_CONTROL 0x0f
#define IRP_MJ_CLEANUP 0x12
#define IRP_MJ_POWER 0x16
#define IRP_MJ_SYSTEM_CONTROL 0x17
#define IRP_MJ_PNP 0x1b
// The highest valid index, not a count: 0x1b is 27, so the dispatch table has 28 slots.
#define IRP_MJ_MAXIMUM_FUNCTION 0x1b

#define IRP_MN_START_DEVICE 0x00
#define IRP_MN_QUERY_REMOVE_DEVICE 0x01
#define IRP_MN_REMOVE_DEVICE 0x02
#define IRP_MN_CANCEL_REMOVE_DEVICE 0x03
#define IRP_MN_STOP_DEVICE 0x04
#define IRP_MN_QUERY_STOP_DEVICE 0x05
#define IRP_MN_CANCEL_STOP_DEVICE 0x06
#define IRP_MN_QUERY_DEVICE_RELATIONS 0x07
#define IRP_MN_QUERY_INTERFACE 0x08
#define IRP_MN_QUERY_CAPABILITIES 0x09
#define IRP_MN_SURPRISE_REMOVAL 0x17

// Minor codes are numbered separately for each major function: 0x02 sets power under IRP_MJ_POWER
// but removes the device under IRP_MJ_PNP. Check the major code first.
#define IRP_MN_WAIT_WAKE 0x00
#define IRP_MN_POWER_SEQUENCE 0x01
#define IRP_MN_SET_POWER 0x02
#define IRP_MN_QUERY_POWER 0x03

#define SL_PENDING_RETURNED 0x01
// The three invoke bits share the Control byte with SL_PENDING_RETURNED, so set bits there with OR
// rather than by assignment.
#define SL_INVOKE_ON_CANCEL 0x20
#define SL_INVOKE_ON_SUCCESS 0x40
#define SL_INVOKE_ON_ERROR 0x80

// This and DO_DIRECT_IO choose how read and write buffers arrive; a device control takes its
// method from the code itself.
#define DO_BUFFERED_IO 0x00000004
#define DO_DIRECT_IO 0x00000010
#define DO_DEVICE_INITIALIZING 0x00000080
#define DO_POWER_PAGABLE 0x00002000

#define FILE_DEVICE_UNKNOWN 0x00000022
#define METHOD_BUFFERED 0
#define METHOD_NEITHER 3
#define FILE_ANY_ACCESS 0
#define FILE_READ_ACCESS 0x0001
#define FILE_WRITE_ACCESS 0x0002
#define FILE_DEVICE_SECURE_OPEN 0x00000100

// Access rights of a handle: what a create asks for and is granted.
typedef ULONG ACCESS_MASK;
#define FILE_READ_DATA 0x0001
#define FILE_WRITE_DATA 0x0002
#define FILE_APPEND_DATA 0x0004
#define FILE_READ_EA 0x0008
#define FILE_WRITE_EA 0x0010
#define FILE_READ_ATTRIBUTES 0x0080
#define FILE_WRITE_ATTRIBUTES 0x0100
#define DELETE 0x00010000
#define READ_CONTROL 0x00020000
#define WRITE_DAC 0x00040000
#define WRITE_OWNER 0x00080000
#define SYNCHRONIZE 0x00100000
#define GENERIC_ALL 0x10000000
#define GENERIC_WRITE 0x40000000
#define GENERIC_READ 0x80000000
// Packs four fields into one code: device type 0x22, function 0x800, METHOD_BUFFERED and
// FILE_ANY_ACCESS give 0x220000 + 0x2000 = 0x222000. Asking for read and write access adds 3 <<
// 14, giving 0x22E000.
#define CTL_CODE(DeviceType, Function, Method, Access) \
  (((DeviceType) << 16) | ((Access) << 14) | ((Function) << 2) | (Method))

typedef struct _IO_STATUS_BLOCK {
  // Status covers just the low four bytes of this union; the pointer widens it to eight, which
  // puts Information at offset 8.
  union {
    NTSTATUS Status;
    PVOID Pointer;
  };
  ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

typedef struct _MDL {
  struct _MDL *Next;
  CSHORT Size;
  CSHORT MdlFlags;
  PVOID MappedSystemVa;
  PVOID StartVa;
  ULONG ByteCount;
  ULONG ByteOffset;
} MDL, *PMDL;
#define MmGetMdlByteCount(Mdl) ((Mdl)->ByteCount)
// StartVa is the page-aligned base and ByteOffset the distance into that page: 0x5000 and 0x123
// give 0x5123.
#define MmGetMdlVirtualAddress(Mdl) ((PVOID)((PUCHAR)(Mdl)->StartVa + (Mdl)->ByteOffset))

struct HostFileState;  // the host I/O manager's book-keeping for a handle
typedef struct _FILE_OBJECT {
  CSHORT Type;
  CSHORT Size;
  PDEVICE_OBJECT DeviceObject;
  PVOID FsContext;
  PVOID FsContext2;
  UNICODE_STRING FileName;
  HostFileState *Host;
} FILE_OBJECT, *PFILE_OBJECT;

typedef struct _DRIVER_EXTENSION {
  PDRIVER_OBJECT DriverObject;
  PDRIVER_ADD_DEVICE AddDevice;
} DRIVER_EXTENSION, *PDRIVER_EXTENSION;

struct _DRIVER_OBJECT {
  CSHORT Type;
  CSHORT Size;
  PDEVICE_OBJECT DeviceObject;
  PDRIVER_EXTENSION DriverExtension;
  PDRIVER_UNLOAD DriverUnload;
  PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
  // Lives inside the driver object, so a byte copy of the object would leave DriverExtension
  // pointing into the original.
  DRIVER_EXTENSION HostExtension;  // what DriverExtension points to
};

struct HostDeviceState;  // the host's own book-keeping for a device object
struct _DEVICE_OBJECT {
  CSHORT Type;
  USHORT Size;
  LONG ReferenceCount;
  PDRIVER_OBJECT DriverObject;
  PDEVICE_OBJECT NextDevice;
  // Points to the device attached above this one, not below. A driver must therefore keep the
  // lower device that IoAttachDeviceToDeviceStack returns.
  PDEVICE_OBJECT AttachedDevice;
  PIRP CurrentIrp;
  ULONG Flags;
  ULONG Characteristics;
  PVOID DeviceExtension;
  DEVICE_TYPE DeviceType;
  CCHAR StackSize;
  HostDeviceState *Host;
};

// ---------------------------------------------------------------- power types
typedef enum _SYSTEM_POWER_STATE {
  // Values run one ahead of the usual S numbers: S0 is 1 and S3 is 4. From Working to Shutdown, a
  // larger value means a deeper state.
  PowerSystemUnspecified = 0,
  PowerSystemWorking = 1,
  PowerSystemSleeping1 = 2,
  PowerSystemSleeping2 = 3,
  PowerSystemSleeping3 = 4,
  PowerSystemHibernate = 5,
  PowerSystemShutdown = 6,
  PowerSystemMaximum = 7
} SYSTEM_POWER_STATE, *PSYSTEM_POWER_STATE;
#define POWER_SYSTEM_MAXIMUM 7

typedef enum _DEVICE_POWER_STATE {
  PowerDeviceUnspecified = 0,
  PowerDeviceD0 = 1,
  PowerDeviceD1 = 2,
  PowerDeviceD2 = 3,
  PowerDeviceD3 = 4,
  PowerDeviceMaximum = 5
} DEVICE_POWER_STATE, *PDEVICE_POWER_STATE;

typedef enum _POWER_STATE_TYPE { SystemPowerState = 0, DevicePowerState = 1 } POWER_STATE_TYPE;
// The union does not record which member is valid; POWER_STATE_TYPE beside it does. The value 4 is
// PowerSystemSleeping3 in one reading and PowerDeviceD3 in the other.
typedef union _POWER_STATE {
  SYSTEM_POWER_STATE SystemState;
  DEVICE_POWER_STATE DeviceState;
} POWER_STATE, *PPOWER_STATE;
typedef enum _POWER_ACTION { PowerActionNone = 0 } POWER_ACTION;

typedef struct _DEVICE_CAPABILITIES {
  USHORT Size;
  USHORT Version;
  ULONG DeviceD1 : 1;
  ULONG DeviceD2 : 1;
  ULONG LockSupported : 1;
  ULONG EjectSupported : 1;
  ULONG Removable : 1;
  ULONG DockDevice : 1;
  ULONG UniqueID : 1;
  ULONG SilentInstall : 1;
  ULONG RawDeviceOK : 1;
  ULONG SurpriseRemovalOK : 1;
  ULONG WakeFromD0 : 1;
  ULONG WakeFromD1 : 1;
  ULONG WakeFromD2 : 1;
  ULONG WakeFromD3 : 1;
  ULONG HardwareDisabled : 1;
  ULONG NonDynamic : 1;
  ULONG WarmEjectSupported : 1;
  ULONG NoDisplayInUI : 1;
  // Pads the 18 single-bit flags to a full 32-bit word, so a new flag must take its bit from here.
  ULONG Reserved : 14;
  ULONG Address;
  ULONG UINumber;
  // Indexed by SYSTEM_POWER_STATE, 0 to 6. PowerSystemMaximum is 7 and lies past the end.
  DEVICE_POWER_STATE DeviceState[POWER_SYSTEM_MAXIMUM];
  SYSTEM_POWER_STATE SystemWake;
  DEVICE_POWER_STATE DeviceWake;
  ULONG D1Latency;
  ULONG D2Latency;
  ULONG D3Latency;
} DEVICE_CAPABILITIES, *PDEVICE_CAPABILITIES;

// ---------------------------------------------------------------- IRP and stack location
struct _IO_STACK_LOCATION {
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  UCHAR Flags;
  UCHAR Control;
  // The arms share storage, so MajorFunction, and for PnP and power also MinorFunction, must be
  // checked before one is read.
  union {
    struct {
      PVOID SecurityContext;
      ULONG Options;
      USHORT FileAttributes;
      USHORT ShareAccess;
      ULONG EaLength;
    } Create;
    struct {
      ULONG Length;
      ULONG Key;
      LARGE_INTEGER ByteOffset;
    } Read;
    struct {
      ULONG Length;
      ULONG Key;
      LARGE_INTEGER ByteOffset;
    } Write;
    struct {
      ULONG OutputBufferLength;
      ULONG InputBufferLength;
      ULONG IoControlCode;
      PVOID Type3InputBuffer;
    } DeviceIoControl;
    struct {
      PDEVICE_CAPABILITIES Capabilities;
    } DeviceCapabilities;
    struct {
      const GUID *InterfaceType;
      USHORT Size;
      USHORT Version;
      PINTERFACE Interface;
      PVOID InterfaceSpecificData;
    } QueryInterface;
    struct {
      SYSTEM_POWER_STATE PowerState;
    } WaitWake;
    struct {
      ULONG SystemContext;
      POWER_STATE_TYPE Type;
      POWER_STATE State;
      POWER_ACTION ShutdownType;
    } Power;
    struct {
      PVOID Argument1;
      PVOID Argument2;
      PVOID Argument3;
      PVOID Argument4;
    } Others;
  } Parameters;
  PDEVICE_OBJECT DeviceObject;
  PFILE_OBJECT FileObject;
  // Set by the driver above in the location of the driver below, so a driver does not find its own
  // routine in its current location.
  PIO_COMPLETION_ROUTINE CompletionRoutine;
  PVOID Context;
};

struct HostIrpState;  // the host I/O manager's book-keeping for one IRP
struct _IRP {
  CSHORT Type;
  USHORT Size;
  PMDL MdlAddress;
  ULONG Flags;
  union {
    struct _IRP *MasterIrp;
    LONG IrpCount;
    // For METHOD_BUFFERED this one buffer carries input and output. Read the needed input before
    // writing any answer over it.
    PVOID SystemBuffer;
  } AssociatedIrp;
  IO_STATUS_BLOCK IoStatus;
  KPROCESSOR_MODE RequestorMode;
  BOOLEAN PendingReturned;
  CCHAR StackCount;
  // Moves in step with Tail.Overlay.CurrentStackLocation; changing one without the other breaks
  // the walk through the stack.
  CCHAR CurrentLocation;
  BOOLEAN Cancel;
  KIRQL CancelIrql;
  PIO_STATUS_BLOCK UserIosb;
  PKEVENT UserEvent;
  PVOID UserBuffer;
  struct {
    struct {
      PVOID DriverContext[4];
      LIST_ENTRY ListEntry;  // for the driver that holds the IRP in a queue of its own
      PIO_STACK_LOCATION CurrentStackLocation;
      PFILE_OBJECT OriginalFileObject;
    } Overlay;
  } Tail;
  // The exchange returns the old routine. A driver taking an IRP off its queue passes null; if
  // null comes back for an IRP that had a routine, cancellation has already claimed it and the
  // driver must not complete it.
  PDRIVER_CANCEL CancelRoutine;  // through IoSetCancelRoutine only
  HostIrpState *Host;
  // sizeof(IRP) already counts one location, so a StackCount of 3 needs room for two more.
  IO_STACK_LOCATION Stack[1];  // StackCount locations follow the IRP
};

#define IoGetCurrentIrpStackLocation(Irp) ((Irp)->Tail.Overlay.CurrentStackLocation)
// Locations are used from high addresses to low, so the next driver's is one element before the
// current one. The lowest driver has none and must not use this.
#define IoGetNextIrpStackLocation(Irp) ((Irp)->Tail.Overlay.CurrentStackLocation - 1)
// Cancels out the step down that IoCallDriver makes, so the lower driver sees this same location.
// Do not set a completion routine after it: the "next" location is then the driver's own, and the
// routine of the driver above would be overwritten.
#define IoSkipCurrentIrpStackLocation(Irp) \
  do {                                     \
    (Irp)->CurrentLocation++;              \
    (Irp)->Tail.Overlay.CurrentStackLocation++; \
  } while (0)
// The completion routine is not carried over, so call IoSetCompletionRoutine after this, not
// before.
VOID IoCopyCurrentIrpStackLocationToNext(PIRP Irp);
VOID IoSetCompletionRoutine(PIRP Irp, PIO_COMPLETION_ROUTINE CompletionRoutine, PVOID Context,
                            BOOLEAN InvokeOnSuccess, BOOLEAN InvokeOnError, BOOLEAN InvokeOnCancel);
// Mark the IRP before queueing it or handing it to anything that may complete it, then return
// STATUS_PENDING from the dispatch routine.
#define IoMarkIrpPending(Irp) (IoGetCurrentIrpStackLocation(Irp)->Control |= SL_PENDING_RETURNED)

// Gives the IRP away: it may be completed and freed before this returns, so use the returned
// status rather than reading the IRP.
NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
// The IRP must not be touched afterwards. Set IoStatus first and keep the status in a local for
// the return value.
VOID IofCompleteRequest(PIRP Irp, CCHAR PriorityBoost);
#define IoCallDriver IofCallDriver
#define IoCompleteRequest IofCompleteRequest
PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota);
// Cancellation: the routine set on an IRP is called, with the cancel spin lock held, when
// the IRP is cancelled; it releases the lock with IoReleaseCancelSpinLock(Irp->CancelIrql).
PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine);
BOOLEAN IoCancelIrp(PIRP Irp);
VOID IoAcquireCancelSpinLock(PKIRQL Irql);
VOID IoReleaseCancelSpinLock(KIRQL Irql);
VOID IoFreeIrp(PIRP Irp);
// The I/O manager frees this IRP on completion, so the caller does not call IoFreeIrp. Event and
// IoStatusBlock must stay valid until then, which for stack variables means waiting on the event.
PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                   ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                   BOOLEAN InternalDeviceIoControl, PKEVENT Event,
                                   PIO_STATUS_BLOCK IoStatusBlock);

// ---------------------------------------------------------------- device objects and names
NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING DeviceName,
                        DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                        PDEVICE_OBJECT *DeviceObject);
// As IoCreateDevice, with the security descriptor an SDDL string gives; every create is
// checked against it (on a name below the device only with FILE_DEVICE_SECURE_OPEN).
NTSTATUS IoCreateDeviceSecure(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING DeviceName,
                              DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                              PCUNICODE_STRING DefaultSDDLString, LPCGUID DeviceClassGuid,
                              PDEVICE_OBJECT *DeviceObject);
VOID IoDeleteDevice(PDEVICE_OBJECT DeviceObject);
// Returns the device that was on top of the stack, which need not be TargetDevice, or null on
// failure. Requests are passed down to the returned one.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice);
// Takes the lower device that the attach returned, not the driver's own device object.
VOID IoDetachDevice(PDEVICE_OBJECT TargetDevice);
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING SymbolicLinkName, PUNICODE_STRING DeviceName);
NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING SymbolicLinkName);
// On success SymbolicLinkName owns an allocated buffer, to be released with RtlFreeUnicodeString.
NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject, const GUID *InterfaceClassGuid,
                                   PUNICODE_STRING ReferenceString, PUNICODE_STRING SymbolicLinkName);
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable);
// Copies no characters: Buffer points at SourceString, which must outlive the string and must not
// go to RtlFreeUnicodeString.
VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString);
VOID RtlFreeUnicodeString(PUNICODE_STRING UnicodeString);

// ---------------------------------------------------------------- work items
typedef struct _IO_WORKITEM IO_WORKITEM, *PIO_WORKITEM;
typedef VOID IO_WORKITEM_ROUTINE(PDEVICE_OBJECT DeviceObject, PVOID Context);
typedef IO_WORKITEM_ROUTINE *PIO_WORKITEM_ROUTINE;
typedef enum _WORK_QUEUE_TYPE { CriticalWorkQueue = 0, DelayedWorkQueue = 1 } WORK_QUEUE_TYPE;
PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT DeviceObject);
// The routine runs later on a system thread at PASSIVE_LEVEL, which lets code at DISPATCH_LEVEL
// hand off work that has to wait. Do not queue the item again or free it while it is still queued.
VOID IoQueueWorkItem(PIO_WORKITEM IoWorkItem, PIO_WORKITEM_ROUTINE WorkerRoutine, WORK_QUEUE_TYPE QueueType,
                     PVOID Context);
VOID IoFreeWorkItem(PIO_WORKITEM IoWorkItem);

// ---------------------------------------------------------------- power manager
typedef VOID REQUEST_POWER_COMPLETE(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                                    PVOID Context, PIO_STATUS_BLOCK IoStatus);
typedef REQUEST_POWER_COMPLETE *PREQUEST_POWER_COMPLETE;
// Success is STATUS_PENDING, not STATUS_SUCCESS; the outcome arrives through CompletionFunction.
NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                           PREQUEST_POWER_COMPLETE CompletionFunction, PVOID Context, PIRP *Irp);
// Call this while the IRP's current stack location is still the driver's own, so before skipping
// it or completing the IRP.
VOID PoStartNextPowerIrp(PIRP Irp);
NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);

#include "usb_host.h"
