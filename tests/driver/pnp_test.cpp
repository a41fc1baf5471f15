// Driver entry, AddDevice, names, the reference count and the Plug and Play state machine.
#include "rig.h"

using namespace rig;

namespace {

using PnpTest = DriverTest;

TEST_F(PnpTest, DispatchTableRoutesExactlyTheEightMajorFunctions) {
  const std::pair<int, PDRIVER_DISPATCH> routed[] = {
      {IRP_MJ_CREATE, IsoUsb_Create},         {IRP_MJ_CLOSE, IsoUsb_Close},
      {IRP_MJ_READ, IsoUsb_Read},             {IRP_MJ_WRITE, IsoUsb_Write},
      {IRP_MJ_DEVICE_CONTROL, IsoUsb_ProcessIOCTL}, {IRP_MJ_SYSTEM_CONTROL, IsoUsb_ProcessSysControlIrp},
      {IRP_MJ_PNP, IsoUsb_ProcessPnPIrp},     {IRP_MJ_POWER, IsoUsb_ProcessPowerIrp}};
  for (int major = 0; major <= IRP_MJ_MAXIMUM_FUNCTION; major++) {
    PDRIVER_DISPATCH want = HostDefaultDispatch();
    for (auto &[m, f] : routed)
      if (m == major) want = f;
    EXPECT_EQ(Driver->MajorFunction[major], want) << "major function " << major;
  }
  EXPECT_EQ(Driver->DriverUnload, IsoUsb_Unload);
  EXPECT_EQ(Driver->DriverExtension->AddDevice, IsoUsb_PnPAddDevice);

  // A major function of no concern to the driver gets the I/O manager's refusal.
  Board &b = StartedBoard();
  HostRequestParams cleanup;
  cleanup.Major = IRP_MJ_CLEANUP;
  EXPECT_EQ(HostCall(b.Fdo, cleanup).Status, STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(PnpTest, AddDeviceCreatesTheNamedDeviceAttachedAboveTheBus) {
  Board &b = NewBoard();
  ASSERT_EQ(b.Add(Driver), STATUS_SUCCESS);
  PIsoUsbExtension ext = b.Ext();
  EXPECT_EQ(HostFindDevice(kDeviceName), b.Fdo);
  EXPECT_EQ(HostSymbolicLinkTarget(kDosName), kDeviceName);
  EXPECT_EQ(b.Fdo->DeviceType, (DEVICE_TYPE)FILE_DEVICE_UNKNOWN);
  // Secure open: the descriptor also guards the pipe names below the device.
  EXPECT_EQ(b.Fdo->Characteristics, ULONG(FILE_DEVICE_SECURE_OPEN));
  EXPECT_EQ(b.Fdo->Flags & (DO_DIRECT_IO | DO_POWER_PAGABLE | DO_DEVICE_INITIALIZING), ULONG(DO_DIRECT_IO | DO_POWER_PAGABLE));
  EXPECT_EQ(ext->NextLower, b.Bus->Pdo());
  EXPECT_EQ(ext->BusPdo, b.Bus->Pdo());
  EXPECT_EQ(ext->RefCount, 1);  // the base reference
  EXPECT_EQ(ext->PipeTransferLimit, 256u);
  EXPECT_EQ(ext->PowerState, PowerDeviceUnspecified);
  EXPECT_FALSE(ext->Started);

  auto interfaces = HostInterfaces();
  ASSERT_EQ(interfaces.size(), 1u);
  EXPECT_TRUE(interfaces[0].Enabled);
  EXPECT_EQ(interfaces[0].Pdo, b.Bus->Pdo());
  EXPECT_EQ(std::memcmp(&interfaces[0].Class, &GUID_CLASS_I82930_ISO, sizeof(GUID)), 0);
  EXPECT_EQ(std::u16string(ext->InterfaceName), interfaces[0].Name);
  EXPECT_EQ(GUID_CLASS_I82930_ISO.Data1, 0xA1155B78u);
}

struct SuspendRow {
  const char *Name;
  DEVICE_POWER_STATE S1, S2, S3;
  bool CapsFail;
  DEVICE_POWER_STATE Expected;
};
std::ostream &operator<<(std::ostream &o, const SuspendRow &r) { return o << r.Name; }

class SuspendStateTest : public DriverTest, public ::testing::WithParamInterface<SuspendRow> {};

TEST_P(SuspendStateTest, AddDeviceTakesTheLastSleepStateShallowerThanD3) {
  const SuspendRow &row = GetParam();
  HostUsbDescription params = BoardDevice(HostCapabilities(row.S1, row.S2, row.S3));
  params.CapabilitiesFail = row.CapsFail;
  Board &b = NewBoard(params);
  ASSERT_EQ(b.Add(Driver), STATUS_SUCCESS);
  EXPECT_EQ(b.Ext()->SuspendState, row.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SuspendStateTest,
    ::testing::Values(SuspendRow{"all_D3", PowerDeviceD3, PowerDeviceD3, PowerDeviceD3, false, PowerDeviceUnspecified},
                      SuspendRow{"S1_D2", PowerDeviceD2, PowerDeviceD3, PowerDeviceD3, false, PowerDeviceD2},
                      SuspendRow{"S1_D1_S2_D2", PowerDeviceD1, PowerDeviceD2, PowerDeviceD3, false, PowerDeviceD2},
                      SuspendRow{"S3_wins", PowerDeviceD1, PowerDeviceD1, PowerDeviceD2, false, PowerDeviceD2},
                      SuspendRow{"S2_D1_after_S1_D2", PowerDeviceD2, PowerDeviceD1, PowerDeviceD3, false, PowerDeviceD1},
                      SuspendRow{"query_fails", PowerDeviceD2, PowerDeviceD2, PowerDeviceD2, true, PowerDeviceUnspecified}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST_F(PnpTest, SecondBoardFailsAndTakesItsInterfaceBackWhileTheFirstKeepsWorking) {
  Board &first = StartedBoard();
  Board &second = NewBoard();
  EXPECT_EQ(second.Add(Driver), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(second.Fdo, nullptr);
  for (auto &i : HostInterfaces()) EXPECT_EQ(i.Enabled, i.Pdo == first.Bus->Pdo()) << HostNarrow(i.Name);

  EXPECT_NE(first.Open(u"\\00"), nullptr);
  EXPECT_EQ(HostIoctl(first.Fdo, IOCTL_VENDOR_REQUEST, {1, 2, 3}, 8).Status, STATUS_SUCCESS);
}

TEST_F(PnpTest, SymbolicLinkFailureDeletesTheDeviceAndDisablesTheInterface) {
  ASSERT_EQ(HostCreateSymbolicLink(kDosName, u"\\Device\\Other"), STATUS_SUCCESS);
  Board &b = NewBoard();
  EXPECT_EQ(b.Add(Driver), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(b.Fdo, nullptr);
  EXPECT_EQ(HostFindDevice(kDeviceName), nullptr);
  for (auto &i : HostInterfaces()) EXPECT_FALSE(i.Enabled);
  EXPECT_EQ(HostSymbolicLinkTarget(kDosName), u"\\Device\\Other");
}

TEST_F(PnpTest, StartReadsTheDescriptorsAndSelectsEveryPipeWithTheTransferLimit) {
  Board &b = StartedBoard();
  PIsoUsbExtension ext = b.Ext();
  EXPECT_TRUE(ext->Started);
  // After the bus has started the device, its USBDI interface tells the device's speed.
  EXPECT_EQ(b.Bus->PnpLog(),
            std::vector<UCHAR>({IRP_MN_QUERY_CAPABILITIES, IRP_MN_START_DEVICE, IRP_MN_QUERY_INTERFACE}));
  EXPECT_EQ(Describe(b.Bus->Records()),
            std::vector<std::string>({"descriptor 1 0 lang 0 len 18", "descriptor 2 0 lang 0 len 521", "select"}));
  auto select = b.Bus->Records(URB_FUNCTION_SELECT_CONFIGURATION).at(0);
  const auto &info = select.As<struct _URB_SELECT_CONFIGURATION>().Interface;
  ASSERT_EQ(info.NumberOfPipes, 15u);
  for (ULONG i = 0; i < info.NumberOfPipes; i++) {
    EXPECT_EQ(info.Pipes[i].MaximumTransferSize, 256u);
    EXPECT_EQ(info.Pipes[i].PipeFlags, 0u);
  }
  ASSERT_NE(ext->InterfaceCopy, nullptr);
  ASSERT_EQ(ext->InterfaceCopy->NumberOfPipes, 15u);
  EXPECT_EQ(ext->InterfaceCopy->Pipes[2].MaximumPacketSize, 64);
  EXPECT_EQ(ext->InterfaceCopy->Pipes[3].PipeHandle, b.Bus->PipeHandle(3));
  EXPECT_EQ(ext->InterfaceCopy->Pipes[0].PipeType, UsbdPipeTypeIsochronous);
  EXPECT_NE(ext->ConfigHandle, nullptr);
  EXPECT_EQ(std::memcmp(ext->DeviceDesc, b.Bus->Device().DeviceDescriptor.data(), 18), 0);
  EXPECT_EQ(ext->ConfigDesc->wTotalLength, b.Bus->Device().ConfigDescriptor.size());
  EXPECT_EQ(ext->RefCount, 1);
  EXPECT_TRUE(KeReadStateEvent(&ext->OneRefEvent));
}

struct StartRow {
  const char *Name;
  std::function<void(HostUsbDescription &, HostUsbBus &)> Setup;
  NTSTATUS Expected;
  std::vector<std::string> Sent;
};
std::ostream &operator<<(std::ostream &o, const StartRow &r) { return o << r.Name; }

class StartTest : public DriverTest, public ::testing::WithParamInterface<StartRow> {};

TEST_P(StartTest, StartOutcomeAndWhatTheBusSaw) {
  const StartRow &row = GetParam();
  Board &b = NewBoard();
  row.Setup(b.Bus->Device(), *b.Bus);
  ASSERT_EQ(b.Add(Driver), STATUS_SUCCESS);
  EXPECT_EQ(b.Start(), row.Expected);
  EXPECT_EQ(Describe(b.Bus->Records()), row.Sent);
  EXPECT_EQ(bool(b.Ext()->Started), NT_SUCCESS(row.Expected));
  if (!NT_SUCCESS(row.Expected)) {
    NTSTATUS status;
    EXPECT_EQ(b.Open(u"\\00", &status), nullptr);
    EXPECT_EQ(status, STATUS_DELETE_PENDING);
    EXPECT_EQ(HostIoctl(b.Fdo, IOCTL_VENDOR_REQUEST, {1, 2, 3}, 8).Status, STATUS_DELETE_PENDING);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartTest,
    ::testing::Values(
        StartRow{"long_configuration_read_twice",
                 [](HostUsbDescription &s, HostUsbBus &) { s.ConfigDescriptor = HostConfigDescriptor(BoardEndpoints(), 600 - 123); },
                 STATUS_SUCCESS,
                 {"descriptor 1 0 lang 0 len 18", "descriptor 2 0 lang 0 len 521", "descriptor 2 0 lang 0 len 600", "select"}},
        StartRow{"device_descriptor_fails",
                 [](HostUsbDescription &, HostUsbBus &bus) {
                   bus.FailFunction(URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, STATUS_DEVICE_NOT_CONNECTED);
                 },
                 STATUS_DEVICE_NOT_CONNECTED,
                 {"descriptor 1 0 lang 0 len 18"}},
        StartRow{"no_interface", [](HostUsbDescription &s, HostUsbBus &) { s.ConfigDescriptor = {9, 2, 9, 0, 0, 1, 0, 0x80, 50}; },
                 STATUS_INSUFFICIENT_RESOURCES,
                 {"descriptor 1 0 lang 0 len 18", "descriptor 2 0 lang 0 len 521"}},
        StartRow{"configuration_read_empty", [](HostUsbDescription &s, HostUsbBus &) { s.ConfigDescriptor.clear(); },
                 STATUS_DEVICE_DATA_ERROR,
                 {"descriptor 1 0 lang 0 len 18", "descriptor 2 0 lang 0 len 521"}},
        StartRow{"configuration_shorter_than_announced",
                 [](HostUsbDescription &s, HostUsbBus &) { s.ConfigDescriptor.resize(20); },
                 STATUS_DEVICE_DATA_ERROR,
                 {"descriptor 1 0 lang 0 len 18", "descriptor 2 0 lang 0 len 521"}},
        StartRow{"select_fails",
                 [](HostUsbDescription &, HostUsbBus &bus) {
                   bus.FailFunction(URB_FUNCTION_SELECT_CONFIGURATION, STATUS_UNSUCCESSFUL);
                 },
                 STATUS_UNSUCCESSFUL,
                 {"descriptor 1 0 lang 0 len 18", "descriptor 2 0 lang 0 len 521", "select"}}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST_F(PnpTest, QueryStopOnAnIdleDeviceIsAgreedAndRefusesNewRequestsUntilCancelled) {
  Board &b = StartedBoard();
  b.Bus->ClearRecords();
  HostResult r = HostPnp(b.Fdo, IRP_MN_QUERY_STOP_DEVICE);
  EXPECT_EQ(r.Status, STATUS_SUCCESS);
  EXPECT_EQ(b.Bus->PnpLog(), std::vector<UCHAR>({IRP_MN_QUERY_STOP_DEVICE}));
  EXPECT_TRUE(b.Ext()->StopPending);
  NTSTATUS status;
  EXPECT_EQ(b.Open(u"\\00", &status), nullptr);
  EXPECT_EQ(status, STATUS_DELETE_PENDING);
  EXPECT_EQ(HostPnp(b.Fdo, IRP_MN_CANCEL_STOP_DEVICE).Status, STATUS_SUCCESS);
  EXPECT_FALSE(b.Ext()->StopPending);
  EXPECT_NE(b.Open(u"\\00"), nullptr);
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

TEST_F(PnpTest, QueryStopWithAPipeOpenOrATransferInFlightIsRefusedAndNotPassedDown) {
  Board &b = StartedBoard();
  PFILE_OBJECT f = b.Open(u"\\00");
  ASSERT_NE(f, nullptr);
  b.Bus->ClearRecords();
  HostResult r = HostPnp(b.Fdo, IRP_MN_QUERY_STOP_DEVICE);
  EXPECT_EQ(r.Status, STATUS_DEVICE_BUSY);
  EXPECT_EQ(r.Returned, STATUS_DEVICE_BUSY);
  EXPECT_TRUE(b.Bus->PnpLog().empty());
  EXPECT_FALSE(b.Ext()->StopPending);
  uint8_t buffer[16];
  EXPECT_EQ(HostRead(b.Fdo, f, buffer, sizeof buffer).Status, STATUS_SUCCESS);

  // A control request held at the bus is in flight too.
  ASSERT_EQ(b.Close(f), STATUS_SUCCESS);
  b.Bus->HoldUrbs([](USHORT function) { return function == URB_FUNCTION_VENDOR_DEVICE; });
  HostRequestParams vendor;
  vendor.Major = IRP_MJ_DEVICE_CONTROL;
  vendor.Code = IOCTL_VENDOR_REQUEST;
  vendor.In = {1, 2, 3};
  vendor.OutLength = 8;
  std::thread caller([&] { HostCall(b.Fdo, vendor); });
  ASSERT_TRUE(b.Bus->WaitHeld(1));
  EXPECT_EQ(HostPnp(b.Fdo, IRP_MN_QUERY_STOP_DEVICE).Status, STATUS_DEVICE_BUSY);
  b.Bus->HoldUrbs(nullptr);
  b.Bus->ReleaseHeld();
  caller.join();
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

TEST_F(PnpTest, QueriesOnADeviceNotStartedPassDownUntouched) {
  Board &b = NewBoard();
  ASSERT_EQ(b.Add(Driver), STATUS_SUCCESS);
  b.Bus->ClearRecords();
  for (UCHAR minor : {IRP_MN_QUERY_STOP_DEVICE, IRP_MN_CANCEL_STOP_DEVICE, IRP_MN_QUERY_REMOVE_DEVICE,
                      IRP_MN_CANCEL_REMOVE_DEVICE}) {
    EXPECT_EQ(HostPnp(b.Fdo, minor).Status, STATUS_SUCCESS) << int(minor);
  }
  EXPECT_EQ(b.Bus->PnpLog(), std::vector<UCHAR>({IRP_MN_QUERY_STOP_DEVICE, IRP_MN_CANCEL_STOP_DEVICE,
                                                 IRP_MN_QUERY_REMOVE_DEVICE, IRP_MN_CANCEL_REMOVE_DEVICE}));
  EXPECT_FALSE(b.Ext()->StopPending);
  EXPECT_FALSE(b.Ext()->RemovePending);
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

TEST_F(PnpTest, QueryRemoveIsRefusedWhileAHandleIsOpenAndHoldsOffCreatesOnceAgreed) {
  Board &b = StartedBoard();
  NTSTATUS status;
  PFILE_OBJECT bare = b.Open(u"");
  ASSERT_NE(bare, nullptr);
  b.Bus->ClearRecords();
  HostResult refused = HostPnp(b.Fdo, IRP_MN_QUERY_REMOVE_DEVICE);
  EXPECT_EQ(refused.Status, STATUS_DEVICE_BUSY);
  EXPECT_TRUE(b.Bus->PnpLog().empty());
  EXPECT_FALSE(b.Ext()->RemovePending);
  EXPECT_EQ(HostIoctl(b.Fdo, IOCTL_GET_STATUS, {0x13, 0}, 2, bare).Status, STATUS_SUCCESS);
  EXPECT_EQ(HostPnp(b.Fdo, IRP_MN_CANCEL_REMOVE_DEVICE).Status, STATUS_SUCCESS);

  ASSERT_EQ(b.Close(bare), STATUS_SUCCESS);
  EXPECT_EQ(HostPnp(b.Fdo, IRP_MN_QUERY_REMOVE_DEVICE).Status, STATUS_SUCCESS);
  EXPECT_TRUE(b.Ext()->RemovePending);
  EXPECT_EQ(b.Open(u"\\01", &status), nullptr);
  EXPECT_EQ(status, STATUS_DELETE_PENDING);
  EXPECT_EQ(HostIoctl(b.Fdo, IOCTL_GET_STATUS, {0x13, 0}, 2).Status, STATUS_DELETE_PENDING);

  EXPECT_EQ(HostPnp(b.Fdo, IRP_MN_CANCEL_REMOVE_DEVICE).Status, STATUS_SUCCESS);
  PFILE_OBJECT p1 = b.Open(u"\\01", &status);
  ASSERT_NE(p1, nullptr);
  uint8_t buffer[16];
  EXPECT_EQ(HostWrite(b.Fdo, p1, buffer, sizeof buffer).Status, STATUS_SUCCESS);
  EXPECT_EQ(b.Ext()->PipesOpen, 1);
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

// Only what a caller sees is judged: a handle is surely open from its create's successful
// return until its close is sent, and a removal surely stands agreed from the query's
// successful return until the cancel is sent. Both threads stamp those moments on one
// clock; no two such spans may overlap. (A create that is about to be refused counts itself
// for a moment, which may make a query refuse, but never makes a span.)
TEST_F(PnpTest, CreatesRacingAgainstQueryAndCancelRemoveEachGetAClearAnswer) {
  Board &b = StartedBoard();
  struct Span {
    long From, To;
  };
  std::atomic<long> clock{0};
  std::atomic<bool> stop{false};
  std::vector<Span> handles, agreements;
  long accepted = 0, refused = 0, other = 0;
  std::thread creator([&] {
    for (int i = 0; i < 300; i++) {
      PFILE_OBJECT f = HostOpenFile(b.Fdo, u"\\04");
      NTSTATUS s = HostCreate(b.Fdo, f).Status;
      if (s == STATUS_SUCCESS) {
        long from = ++clock;
        std::this_thread::yield();  // keeps the handle open a moment, as an application would
        handles.push_back({from, ++clock});
      }
      (s == STATUS_SUCCESS ? accepted : s == STATUS_DELETE_PENDING ? refused : other)++;
      HostClose(b.Fdo, f);
      HostFreeFile(f);
    }
    stop = true;
  });
  long queries = 0;
  while (!stop) {
    queries++;
    if (HostPnp(b.Fdo, IRP_MN_QUERY_REMOVE_DEVICE).Status == STATUS_SUCCESS) {
      long from = ++clock;
      std::this_thread::yield();
      agreements.push_back({from, ++clock});
    }
    HostPnp(b.Fdo, IRP_MN_CANCEL_REMOVE_DEVICE);
  }
  creator.join();
  long overlaps = 0;
  for (const Span &h : handles)
    for (const Span &a : agreements)
      if (h.From < a.To && a.From < h.To) overlaps++;
  EXPECT_EQ(overlaps, 0) << "a handle was open while a removal stood agreed (" << handles.size() << " handles, "
                         << agreements.size() << " agreed of " << queries << " queries)";
  EXPECT_EQ(other, 0);
  EXPECT_EQ(accepted + refused, 300);
  EXPECT_EQ(b.Ext()->PipesOpen, 0);
  EXPECT_EQ(b.Ext()->OpenHandles, 0);
  EXPECT_EQ(b.Ext()->InterfaceCopy->Pipes[4].PipeFlags, 0u);
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

TEST_F(PnpTest, StopUnconfiguresAndANewStartConfiguresAgain) {
  Board &b = StartedBoard();
  b.Bus->ClearRecords();
  EXPECT_EQ(HostPnp(b.Fdo, IRP_MN_STOP_DEVICE).Status, STATUS_SUCCESS);
  EXPECT_EQ(Describe(b.Bus->Records()), std::vector<std::string>({"unconfigure"}));
  EXPECT_EQ(b.Bus->PnpLog(), std::vector<UCHAR>({IRP_MN_STOP_DEVICE}));
  EXPECT_FALSE(b.Ext()->Started);
  NTSTATUS status;
  EXPECT_EQ(b.Open(u"\\00", &status), nullptr);
  EXPECT_EQ(status, STATUS_DELETE_PENDING);

  EXPECT_EQ(b.Start(), STATUS_SUCCESS);
  EXPECT_NE(b.Open(u"\\00"), nullptr);
  // The copies of the first start were replaced, not kept: one of each is alive.
  EXPECT_EQ(HostPoolLiveBlocks(ISOUSB_POOL_TAG), 3);
}

TEST_F(PnpTest, StopIsNeverRefusedEvenWhenTheUnconfigureFails) {
  Board &b = StartedBoard();
  b.Bus->ClearRecords();
  b.Bus->FailFunction(URB_FUNCTION_SELECT_CONFIGURATION, STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(HostPnp(b.Fdo, IRP_MN_STOP_DEVICE).Status, STATUS_SUCCESS);
  EXPECT_EQ(b.Bus->PnpLog(), std::vector<UCHAR>({IRP_MN_STOP_DEVICE}));
  EXPECT_FALSE(b.Ext()->Started);
  EXPECT_FALSE(b.Ext()->StopPending);
  NTSTATUS status;
  EXPECT_EQ(b.Open(u"\\00", &status), nullptr);
  EXPECT_EQ(status, STATUS_DELETE_PENDING);
}

TEST_F(PnpTest, StartFailsWhenTheDriversBelowFailIt) {
  Board &b = NewBoard();
  ASSERT_EQ(b.Add(Driver), STATUS_SUCCESS);
  b.Bus->FailPnp(IRP_MN_START_DEVICE, STATUS_DEVICE_NOT_CONNECTED);
  HostResult r = HostPnp(b.Fdo, IRP_MN_START_DEVICE);
  EXPECT_EQ(r.Status, STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(r.Returned, STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_TRUE(b.Bus->Records().empty()) << "nothing is asked of a device whose bus did not start it";
  EXPECT_FALSE(b.Ext()->Started);
}

// What the PnP manager or a driver above filled in stays as it came when we have nothing to
// add: an interface nobody answers must not look answered.
struct UnhandledRow {
  const char *Name;
  UCHAR Major;
  UCHAR Minor;
};
std::ostream &operator<<(std::ostream &o, const UnhandledRow &r) { return o << r.Name; }
class UnhandledRequestTest : public DriverTest, public ::testing::WithParamInterface<UnhandledRow> {};

TEST_P(UnhandledRequestTest, KeepsTheStatusAndInformationItCameWith) {
  const UnhandledRow &row = GetParam();
  Board &b = StartedBoard();
  HostRequestParams params;
  params.Major = row.Major;
  params.Minor = row.Minor;
  params.Information = 0x5A5A;
  HostResult r = HostCall(b.Fdo, params);
  EXPECT_EQ(r.Status, STATUS_NOT_SUPPORTED);
  EXPECT_EQ(r.Returned, STATUS_NOT_SUPPORTED);
  EXPECT_EQ(r.Information, 0x5A5Au);
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, UnhandledRequestTest,
                         ::testing::Values(UnhandledRow{"query_interface", IRP_MJ_PNP, IRP_MN_QUERY_INTERFACE},
                                           UnhandledRow{"query_device_relations", IRP_MJ_PNP, IRP_MN_QUERY_DEVICE_RELATIONS},
                                           UnhandledRow{"wmi", IRP_MJ_SYSTEM_CONTROL, 0}),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST_F(PnpTest, CapabilitiesPassingThroughSaySurpriseRemovalIsFine) {
  Board &b = StartedBoard();
  DEVICE_CAPABILITIES caps{};
  caps.Size = sizeof(caps);
  caps.Version = 1;
  HostRequestParams params;
  params.Major = IRP_MJ_PNP;
  params.Minor = IRP_MN_QUERY_CAPABILITIES;
  params.Capabilities = &caps;
  EXPECT_EQ(HostCall(b.Fdo, params).Status, STATUS_SUCCESS);
  EXPECT_TRUE(caps.SurpriseRemovalOK);
  EXPECT_EQ(caps.DeviceState[PowerSystemWorking], PowerDeviceD0);  // the bus's answer is kept
}

TEST_F(PnpTest, SurpriseRemovalDuringATransferAbortsItAndRefusesWhatFollows) {
  Board &b = StartedBoard();
  PFILE_OBJECT f = b.Open(u"\\00");
  ASSERT_NE(f, nullptr);
  b.Bus->HoldUrbs([](USHORT function) { return function == URB_FUNCTION_ISOCH_TRANSFER; });
  uint8_t buffer[64];
  HostRequestParams read;
  read.Major = IRP_MJ_READ;
  read.File = f;
  read.Buffer = buffer;
  read.Length = sizeof buffer;
  HostRequest *pending = HostStart(b.Fdo, read);
  ASSERT_EQ(b.Bus->HeldCount(), 1u);

  HostResult r = HostPnp(b.Fdo, IRP_MN_SURPRISE_REMOVAL);
  EXPECT_EQ(r.Status, STATUS_SUCCESS);
  EXPECT_EQ(b.Bus->PnpLog().back(), IRP_MN_SURPRISE_REMOVAL);
  EXPECT_EQ(b.Bus->Records(URB_FUNCTION_ABORT_PIPE).size(), 1u);
  HostResult cancelled = HostWait(pending);
  EXPECT_EQ(cancelled.Status, STATUS_CANCELLED);
  EXPECT_EQ(cancelled.Information, 0u);
  for (auto &i : HostInterfaces()) EXPECT_FALSE(i.Enabled) << HostNarrow(i.Name);

  NTSTATUS status;
  EXPECT_EQ(b.Open(u"\\01", &status), nullptr);
  EXPECT_EQ(status, STATUS_DELETE_PENDING);
  b.Bus->ClearRecords();
  EXPECT_EQ(HostRead(b.Fdo, f, buffer, sizeof buffer).Status, STATUS_DELETE_PENDING);
  EXPECT_EQ(HostIoctl(b.Fdo, IOCTL_GET_STATUS, {0x13, 0}, 2).Status, STATUS_DELETE_PENDING);
  EXPECT_TRUE(b.Bus->Records().empty());

  // Remove follows; the handle closes after it.
  EXPECT_EQ(b.Remove().Status, STATUS_SUCCESS);
  EXPECT_TRUE(HostDeviceDeleted(b.Fdo));
  EXPECT_EQ(b.Ext()->PipesOpen, 0);
}

TEST_F(PnpTest, ACreateRacingRemoveNeverTakesPipesOpenBelowZero) {
  for (int round = 0; round < 100; round++) {
    Board &b = StartedBoard();
    std::atomic<bool> done{false};
    std::atomic<long> lowest{0};
    std::thread watcher([&] {
      while (!done) lowest = std::min<long>(lowest, __atomic_load_n(&b.Ext()->PipesOpen, __ATOMIC_RELAXED));
    });
    PFILE_OBJECT f = b.File(u"\\03");
    std::thread creator([&] { HostCreate(b.Fdo, f); });
    b.Remove();
    creator.join();
    done = true;
    watcher.join();
    EXPECT_GE(lowest, 0) << "round " << round;
    EXPECT_EQ(b.Ext()->PipesOpen, 0) << "round " << round;
    HostClose(b.Fdo, f);  // when the create won, its handle closes after the remove
    b.Finish();
    if (lowest < 0) break;
  }
}

TEST_F(PnpTest, RemoveFreesEverythingAndLeavesTheCountAtZero) {
  Board &b = StartedBoard();
  PFILE_OBJECT bare = b.Open(u"");
  ASSERT_NE(bare, nullptr);
  ASSERT_EQ(b.Close(bare), STATUS_SUCCESS);
  EXPECT_GT(HostPoolLiveBlocks(ISOUSB_POOL_TAG), 0);
  HostResult r = b.Remove();
  EXPECT_EQ(r.Status, STATUS_SUCCESS);
  EXPECT_EQ(b.Ext()->RefCount, 0);
  EXPECT_EQ(HostPoolLiveBlocks(ISOUSB_POOL_TAG), 0);
  EXPECT_TRUE(HostDeviceDeleted(b.Fdo));
  EXPECT_EQ(HostFindDevice(kDeviceName), nullptr);
  EXPECT_EQ(HostSymbolicLinkTarget(kDosName), u"");
  EXPECT_EQ(b.Bus->Pdo()->AttachedDevice, nullptr);
  for (auto &i : HostInterfaces()) EXPECT_FALSE(i.Enabled);
  EXPECT_EQ(b.Bus->PnpLog().back(), IRP_MN_REMOVE_DEVICE);
}

TEST_F(PnpTest, RemoveOfADeviceThatNeverStarted) {
  Board &b = NewBoard();
  ASSERT_EQ(b.Add(Driver), STATUS_SUCCESS);
  EXPECT_EQ(b.Remove().Status, STATUS_SUCCESS);
  EXPECT_EQ(b.Ext()->RefCount, 0);
  EXPECT_TRUE(HostDeviceDeleted(b.Fdo));
}

TEST_F(PnpTest, RemoveWaitsForReadsPendingAtTheBusThenFrees) {
  Board &b = StartedBoard();
  PFILE_OBJECT p0 = b.Open(u"\\00");
  PFILE_OBJECT p2 = b.Open(u"\\02");
  ASSERT_TRUE(p0 && p2);
  b.Bus->HoldUrbs([](USHORT f) { return f == URB_FUNCTION_ISOCH_TRANSFER; });
  b.Bus->SetAbortCompletesLater(true);
  uint8_t buffers[3][64];
  std::vector<HostRequest *> reads;
  for (int i = 0; i < 3; i++) {
    HostRequestParams params;
    params.Major = IRP_MJ_READ;
    params.File = i == 2 ? p2 : p0;
    params.Buffer = buffers[i];
    params.Length = 64;
    reads.push_back(HostStart(b.Fdo, params));
    EXPECT_EQ(HostIsDone(reads.back()), false);
  }
  ASSERT_EQ(b.Bus->HeldCount(), 3u);
  EXPECT_EQ(b.Ext()->RefCount, 4);

  std::atomic<bool> removed{false};
  std::thread remover([&] {
    b.Remove();
    removed = true;
  });
  ASSERT_TRUE(Eventually([&] { return b.Bus->Records(URB_FUNCTION_ABORT_PIPE).size() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(removed);  // still waiting for the three reads
  auto seen = b.Bus->PnpLog();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), IRP_MN_REMOVE_DEVICE), 0) << "not passed down before they are back";
  EXPECT_FALSE(HostDeviceDeleted(b.Fdo));
  EXPECT_NE(b.Ext()->DeviceDesc, nullptr);

  b.Bus->ReleaseHeld();
  remover.join();
  for (HostRequest *r : reads) {
    HostResult result = HostWait(r);
    EXPECT_EQ(result.Status, STATUS_CANCELLED);
    EXPECT_EQ(result.Information, 0u);
  }
  EXPECT_TRUE(HostDeviceDeleted(b.Fdo));
  EXPECT_EQ(b.Ext()->RefCount, 0);
  EXPECT_EQ(b.Ext()->PipesOpen, 0);  // the abort gave both pipes back
  // Only the interface copy is left, for the two handles that still point into it.
  EXPECT_EQ(HostPoolLiveBlocks(ISOUSB_POOL_TAG), 1);
  EXPECT_EQ(b.Close(p0), STATUS_SUCCESS);
  EXPECT_EQ(b.Close(p2), STATUS_SUCCESS);
  EXPECT_EQ(HostPoolLiveBlocks(ISOUSB_POOL_TAG), 0);
  EXPECT_EQ(b.Ext()->RefCount, 0);
}

}  // namespace
