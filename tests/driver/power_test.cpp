// Power: system requests mapped to device requests, device set-power, wait-wake, and the
// self-suspend that follows the number of open pipes.
#include <functional>

#include "rig.h"

using namespace rig;

namespace {

DEVICE_CAPABILITIES SelfSuspendCaps() { return HostCapabilities(PowerDeviceD2, PowerDeviceD2, PowerDeviceD2); }

std::vector<DEVICE_POWER_STATE> RequestedStates() {
  std::vector<DEVICE_POWER_STATE> out;
  for (auto &r : HostPowerRequests()) {
    EXPECT_EQ(r.Minor, IRP_MN_SET_POWER);
    out.push_back(r.State);
  }
  return out;
}

using PowerTest = DriverTest;

TEST_F(PowerTest, LastCloseSuspendsWithoutWaitingAndFirstOpenWaitsForPowerUp) {
  Board &b = StartedBoard(BoardDevice(SelfSuspendCaps()));
  ASSERT_EQ(b.Ext()->SuspendState, PowerDeviceD2);
  HostClearPowerRequests();
  b.Bus->HoldPower(true);

  std::atomic<bool> opened{false};
  PFILE_OBJECT f = b.File(u"\\00");
  std::thread opener([&] {
    EXPECT_EQ(HostCreate(b.Fdo, f).Status, STATUS_SUCCESS);
    opened = true;
  });
  ASSERT_TRUE(b.Bus->WaitHeld(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(opened);  // waiting for D0
  EXPECT_EQ(RequestedStates(), std::vector<DEVICE_POWER_STATE>({PowerDeviceD0}));
  EXPECT_EQ(HostPowerRequests().at(0).Target, b.Bus->Pdo());
  b.Bus->ReleaseHeld();
  opener.join();
  EXPECT_EQ(b.Ext()->PowerState, PowerDeviceD0);

  // The last close asks for D2 and returns while that request is still at the bus.
  EXPECT_EQ(HostClose(b.Fdo, f).Status, STATUS_SUCCESS);
  EXPECT_EQ(b.Bus->HeldCount(), 1u);
  EXPECT_EQ(RequestedStates(), std::vector<DEVICE_POWER_STATE>({PowerDeviceD0, PowerDeviceD2}));
  EXPECT_EQ(b.Ext()->PowerState, PowerDeviceD2);  // recorded before the request went down
  b.Bus->ReleaseHeld();

  // Opening again asks for D0 and waits for it again.
  opened = false;
  std::thread reopener([&] {
    EXPECT_EQ(HostCreate(b.Fdo, f).Status, STATUS_SUCCESS);
    opened = true;
  });
  ASSERT_TRUE(b.Bus->WaitHeld(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(opened);
  EXPECT_EQ(RequestedStates(), std::vector<DEVICE_POWER_STATE>({PowerDeviceD0, PowerDeviceD2, PowerDeviceD0}));
  b.Bus->ReleaseHeld();
  reopener.join();
  EXPECT_EQ(b.Ext()->PowerState, PowerDeviceD0);
  EXPECT_EQ(HostClose(b.Fdo, f).Status, STATUS_SUCCESS);
  b.Bus->ReleaseHeld();
  HostDrainWorkItems();
  EXPECT_EQ(b.Ext()->RefCount, 1);
  EXPECT_EQ(b.Bus->PowerLog().size(), 4u);
}

TEST_F(PowerTest, SecondPipeAndNonLastCloseAskForNothing) {
  Board &b = StartedBoard(BoardDevice(SelfSuspendCaps()));
  PFILE_OBJECT a = b.Open(u"\\00");
  HostClearPowerRequests();
  PFILE_OBJECT c = b.Open(u"\\01");
  EXPECT_EQ(b.Close(a), STATUS_SUCCESS);
  EXPECT_TRUE(HostPowerRequests().empty());
  EXPECT_EQ(b.Close(c), STATUS_SUCCESS);
  EXPECT_EQ(RequestedStates(), std::vector<DEVICE_POWER_STATE>({PowerDeviceD2}));
}

TEST_F(PowerTest, WithoutASuspendStateOpeningAndClosingAskForNoPowerChange) {
  Board &b = StartedBoard(BoardDevice(HostCapabilities(PowerDeviceD3, PowerDeviceD3, PowerDeviceD3)));
  ASSERT_EQ(b.Ext()->SuspendState, PowerDeviceUnspecified);
  HostClearPowerRequests();
  for (int i = 0; i < 3; i++) {
    PFILE_OBJECT f = b.Open(u"\\00");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(b.Close(f), STATUS_SUCCESS);
  }
  EXPECT_TRUE(HostPowerRequests().empty());
}

struct SystemRow {
  const char *Name;
  DEVICE_CAPABILITIES Caps;
  DEVICE_POWER_STATE Before;  // device state set first; 0 leaves it unspecified
  bool ArmWake;
  SYSTEM_POWER_STATE System;
  std::vector<DEVICE_POWER_STATE> Requested;
};
std::ostream &operator<<(std::ostream &o, const SystemRow &r) { return o << r.Name; }

class SystemPowerTest : public DriverTest, public ::testing::WithParamInterface<SystemRow> {};

TEST_P(SystemPowerTest, SystemRequestBecomesTheDeviceRequest) {
  const SystemRow &row = GetParam();
  Board &b = StartedBoard(BoardDevice(row.Caps));
  if (row.Before) {
    ASSERT_EQ(HostSetPower(b.Fdo, DevicePowerState, row.Before).Status, STATUS_SUCCESS);
  }
  HostRequest *wake = nullptr;
  if (row.ArmWake) {
    wake = HostStart(b.Fdo, HostWaitWakeParams(PowerSystemSleeping3));
    ASSERT_FALSE(HostIsDone(wake));
    ASSERT_TRUE(b.Ext()->WakeArmed);
  }
  HostClearPowerRequests();
  b.Bus->ClearRecords();

  HostResult r = HostSetPower(b.Fdo, SystemPowerState, row.System);
  EXPECT_EQ(r.Status, STATUS_SUCCESS);
  EXPECT_EQ(RequestedStates(), row.Requested);
  // The system request went down first, then the device request it asked for (if any).
  auto log = b.Bus->PowerLog();
  ASSERT_EQ(log.size(), row.Requested.size() + 1);
  EXPECT_EQ(log[0], std::make_pair(SystemPowerState, ULONG(row.System)));
  if (!row.Requested.empty()) {
    EXPECT_EQ(log.back(), std::make_pair(DevicePowerState, ULONG(row.Requested[0])));
  }
  if (!row.Requested.empty()) {
    EXPECT_EQ(b.Ext()->PowerState, row.Requested[0]);
  }
  EXPECT_EQ(b.Ext()->HeldSystemIrp, nullptr);

  if (wake) {
    b.Bus->CompleteWaitWake(STATUS_CANCELLED);
    EXPECT_EQ(HostWait(wake).Status, STATUS_CANCELLED);
    HostDrainWorkItems();
    EXPECT_FALSE(b.Ext()->WakeArmed);
  }
  HostDrainWorkItems();  // the device request's callback ends on the power manager's thread
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

const DEVICE_CAPABILITIES kPlain = HostCapabilities(PowerDeviceD3, PowerDeviceD3, PowerDeviceD3);
const DEVICE_CAPABILITIES kWakeFromD2 = HostCapabilities(PowerDeviceD1, PowerDeviceD1, PowerDeviceD1, PowerDeviceD2);

INSTANTIATE_TEST_SUITE_P(
    Table, SystemPowerTest,
    ::testing::Values(
        SystemRow{"S3_not_armed_asks_D3", kPlain, PowerDeviceD0, false, PowerSystemSleeping3, {PowerDeviceD3}},
        SystemRow{"S3_armed_asks_the_mapping", kWakeFromD2, PowerDeviceD3, true, PowerSystemSleeping3, {PowerDeviceD1}},
        SystemRow{"S1_not_armed_asks_D3", kWakeFromD2, PowerDeviceD0, false, PowerSystemSleeping1, {PowerDeviceD3}},
        SystemRow{"S5_asks_D3", kPlain, PowerDeviceD0, false, PowerSystemShutdown, {PowerDeviceD3}},
        SystemRow{"S0_in_D0_goes_down_at_once", kPlain, PowerDeviceD0, false, PowerSystemWorking, {}},
        SystemRow{"S0_in_D3_asks_D0", kPlain, PowerDeviceD3, false, PowerSystemWorking, {PowerDeviceD0}},
        SystemRow{"S0_unspecified_asks_D0", kPlain, PowerDeviceUnspecified, false, PowerSystemWorking, {PowerDeviceD0}},
        SystemRow{"S3_in_D3_goes_down_at_once", kPlain, PowerDeviceD3, false, PowerSystemSleeping3, {}}),
    [](const auto &info) { return std::string(info.param.Name); });

HostRequestParams SystemSetPower(SYSTEM_POWER_STATE State) {
  HostRequestParams params;
  params.Major = IRP_MJ_POWER;
  params.Minor = IRP_MN_SET_POWER;
  params.PowerType = SystemPowerState;
  params.PowerState.SystemState = State;
  return params;
}

HostRequestParams DeviceSetPower(DEVICE_POWER_STATE State) {
  HostRequestParams params;
  params.Major = IRP_MJ_POWER;
  params.Minor = IRP_MN_SET_POWER;
  params.PowerType = DevicePowerState;
  params.PowerState.DeviceState = State;
  return params;
}

TEST_F(PowerTest, SystemRequestGoesDownFirstAndCompletesWhenItsDeviceRequestHasFinished) {
  Board &b = StartedBoard();
  ASSERT_EQ(HostSetPower(b.Fdo, DevicePowerState, PowerDeviceD0).Status, STATUS_SUCCESS);
  b.Bus->HoldPower(true);
  b.Bus->ClearRecords();
  HostClearPowerRequests();
  HostRequest *system = HostStart(b.Fdo, SystemSetPower(PowerSystemSleeping3));
  ASSERT_EQ(b.Bus->HeldCount(), 1u);  // the system request itself
  EXPECT_TRUE(HostPowerRequests().empty());
  EXPECT_NE(b.Ext()->HeldSystemIrp, nullptr);
  // No self request starts while a system change is in progress.
  EXPECT_EQ(IsoUsb_SelfSuspendOrActivate(b.Fdo, TRUE), STATUS_SUCCESS);
  // Back from the bus (its completion runs at DISPATCH_LEVEL), it asks for D3; the power
  // manager sends that from a worker thread, since the stack's power code is pageable.
  b.Bus->ReleaseHeld();
  ASSERT_TRUE(b.Bus->WaitHeld(1));
  EXPECT_EQ(RequestedStates(), std::vector<DEVICE_POWER_STATE>({PowerDeviceD3}));
  EXPECT_FALSE(HostIsDone(system));
  b.Bus->ReleaseHeld();
  HostResult r = HostWait(system);
  EXPECT_EQ(r.Returned, STATUS_PENDING);
  EXPECT_EQ(r.Status, STATUS_SUCCESS);
  EXPECT_EQ(b.Bus->PowerLog(), (std::vector<std::pair<POWER_STATE_TYPE, ULONG>>{
                                   {SystemPowerState, PowerSystemSleeping3}, {DevicePowerState, PowerDeviceD3}}));
  EXPECT_EQ(b.Ext()->HeldSystemIrp, nullptr);
  HostDrainWorkItems();  // the device request's callback ends on the power manager's thread
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

TEST_F(PowerTest, FailedSystemRequestAsksForNoDeviceState) {
  Board &b = StartedBoard();
  ASSERT_EQ(HostSetPower(b.Fdo, DevicePowerState, PowerDeviceD0).Status, STATUS_SUCCESS);
  HostClearPowerRequests();
  b.Bus->FailSetPower(STATUS_UNSUCCESSFUL);
  HostResult r = HostSetPower(b.Fdo, SystemPowerState, PowerSystemSleeping3);
  EXPECT_EQ(r.Status, STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(HostPowerRequests().empty());
  EXPECT_EQ(b.Ext()->PowerState, PowerDeviceD0);
  EXPECT_EQ(b.Ext()->HeldSystemIrp, nullptr);
  HostDrainWorkItems();  // the device request's callback ends on the power manager's thread
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

TEST_F(PowerTest, SystemRequestGoesDownEvenWhenTheDeviceRequestCannotBeMade) {
  Board &b = StartedBoard();
  ASSERT_EQ(HostSetPower(b.Fdo, DevicePowerState, PowerDeviceD0).Status, STATUS_SUCCESS);
  b.Bus->ClearRecords();
  HostFailNthAllocation(1);  // the power manager cannot make the device request
  HostResult r = HostSetPower(b.Fdo, SystemPowerState, PowerSystemSleeping3);
  EXPECT_TRUE(HostInjectedFailureFired());
  EXPECT_EQ(r.Status, STATUS_SUCCESS);
  EXPECT_EQ(b.Ext()->PowerState, PowerDeviceD0);
  EXPECT_EQ(b.Bus->PowerLog(), (std::vector<std::pair<POWER_STATE_TYPE, ULONG>>{{SystemPowerState, PowerSystemSleeping3}}));
  EXPECT_EQ(b.Ext()->HeldSystemIrp, nullptr);
  HostDrainWorkItems();  // the device request's callback ends on the power manager's thread
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

TEST_F(PowerTest, DeviceSetPowerRecordsSleepStatesAtOnceAndD0OnCompletion) {
  Board &b = StartedBoard();
  b.Bus->HoldPower(true);
  HostRequestParams params;
  params.Major = IRP_MJ_POWER;
  params.Minor = IRP_MN_SET_POWER;
  params.PowerType = DevicePowerState;
  params.PowerState.DeviceState = PowerDeviceD2;
  HostRequest *down = HostStart(b.Fdo, params);
  EXPECT_EQ(b.Ext()->PowerState, PowerDeviceD2);  // while the request is still at the bus
  b.Bus->ReleaseHeld();
  EXPECT_EQ(HostWait(down).Status, STATUS_SUCCESS);

  params.PowerState.DeviceState = PowerDeviceD0;
  HostRequest *up = HostStart(b.Fdo, params);
  EXPECT_EQ(b.Ext()->PowerState, PowerDeviceD2);  // not yet
  b.Bus->FailSetPower(STATUS_UNSUCCESSFUL);
  b.Bus->ReleaseHeld();
  HostResult r = HostWait(up);
  EXPECT_EQ(r.Status, STATUS_SUCCESS);  // a failed D0 still counts as D0
  EXPECT_EQ(b.Ext()->PowerState, PowerDeviceD0);
  HostDrainWorkItems();
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

TEST_F(PowerTest, FailedD0CompletingAtOnceStillReportsSuccess) {
  Board &b = StartedBoard();
  b.Bus->FailSetPower(STATUS_UNSUCCESSFUL);
  HostResult r = HostSetPower(b.Fdo, DevicePowerState, PowerDeviceD0);
  EXPECT_EQ(r.Status, STATUS_SUCCESS);
  EXPECT_EQ(r.Returned, STATUS_SUCCESS);
  EXPECT_EQ(b.Ext()->PowerState, PowerDeviceD0);
}

TEST_F(PowerTest, QueryPowerAndPowerSequencePassDown) {
  Board &b = StartedBoard();
  HostRequestParams params;
  params.Major = IRP_MJ_POWER;
  params.Minor = IRP_MN_QUERY_POWER;
  params.PowerType = SystemPowerState;
  params.PowerState.SystemState = PowerSystemSleeping3;
  EXPECT_EQ(HostCall(b.Fdo, params).Status, STATUS_SUCCESS);
  params.Minor = IRP_MN_POWER_SEQUENCE;
  EXPECT_EQ(HostCall(b.Fdo, params).Status, STATUS_NOT_SUPPORTED);  // the bus leaves it as it was
  HostDrainWorkItems();
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

struct WakeRefusalRow {
  const char *Name;
  DEVICE_POWER_STATE Before;
};
std::ostream &operator<<(std::ostream &o, const WakeRefusalRow &r) { return o << r.Name; }
class WaitWakeRefusalTest : public DriverTest, public ::testing::WithParamInterface<WakeRefusalRow> {};

TEST_P(WaitWakeRefusalTest, WaitWakeRefusedAndSuspendStateAlreadyReplaced) {
  Board &b = StartedBoard(BoardDevice(HostCapabilities(PowerDeviceD1, PowerDeviceD1, PowerDeviceD1, PowerDeviceD2)));
  ASSERT_EQ(b.Ext()->SuspendState, PowerDeviceD1);
  if (GetParam().Before) {
    ASSERT_EQ(HostSetPower(b.Fdo, DevicePowerState, GetParam().Before).Status, STATUS_SUCCESS);
  }
  HostResult r = HostCall(b.Fdo, HostWaitWakeParams(PowerSystemSleeping3));
  EXPECT_EQ(r.Status, STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(b.Ext()->SuspendState, PowerDeviceD2);
  EXPECT_FALSE(b.Ext()->WakeArmed);
  HostDrainWorkItems();
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, WaitWakeRefusalTest,
                         ::testing::Values(WakeRefusalRow{"in_D0", PowerDeviceD0},
                                           WakeRefusalRow{"above_device_wake", PowerDeviceD1},
                                           WakeRefusalRow{"unspecified", PowerDeviceUnspecified}),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST_F(PowerTest, WakeSignalledPowersUpAnOpenPipeAndCompletesTheWaitWake) {
  Board &b = StartedBoard(BoardDevice(SelfSuspendCaps()));
  PFILE_OBJECT f = b.Open(u"\\00");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(HostSetPower(b.Fdo, DevicePowerState, PowerDeviceD3).Status, STATUS_SUCCESS);
  HostRequest *wake = HostStart(b.Fdo, HostWaitWakeParams(PowerSystemSleeping3));
  EXPECT_FALSE(HostIsDone(wake));
  EXPECT_TRUE(b.Ext()->WakeArmed);
  EXPECT_EQ(b.Ext()->RefCount, 2);  // the wait-wake holds one
  HostClearPowerRequests();

  ASSERT_TRUE(b.Bus->CompleteWaitWake(STATUS_SUCCESS));
  HostResult r = HostWait(wake);
  EXPECT_EQ(r.Returned, STATUS_PENDING);
  EXPECT_EQ(r.Status, STATUS_SUCCESS);
  HostDrainWorkItems();
  EXPECT_FALSE(b.Ext()->WakeArmed);
  EXPECT_EQ(RequestedStates(), std::vector<DEVICE_POWER_STATE>({PowerDeviceD0}));
  EXPECT_EQ(b.Ext()->PowerState, PowerDeviceD0);
  HostDrainWorkItems();
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

TEST_F(PowerTest, RemoveWithAWaitWakeAtTheBusWaitsForItsPostProcessing) {
  Board &b = StartedBoard(BoardDevice(SelfSuspendCaps()));
  ASSERT_EQ(HostSetPower(b.Fdo, DevicePowerState, PowerDeviceD3).Status, STATUS_SUCCESS);
  HostRequest *wake = HostStart(b.Fdo, HostWaitWakeParams(PowerSystemSleeping3));
  ASSERT_FALSE(HostIsDone(wake));
  EXPECT_EQ(b.Remove().Status, STATUS_SUCCESS);
  EXPECT_EQ(HostWait(wake).Status, STATUS_NO_SUCH_DEVICE);
  EXPECT_TRUE(HostDeviceDeleted(b.Fdo));
  EXPECT_EQ(b.Ext()->RefCount, 0);
  EXPECT_EQ(HostPoolLiveBlocks(ISOUSB_POOL_TAG), 0);
}

TEST_F(PowerTest, SelfPowerRequestsAreRefusedOnADeviceThatDoesNotAcceptWork) {
  Board &b = NewBoard(BoardDevice(SelfSuspendCaps()));
  ASSERT_EQ(b.Add(Driver), STATUS_SUCCESS);
  HostClearPowerRequests();
  EXPECT_EQ(IsoUsb_SelfSuspendOrActivate(b.Fdo, FALSE), STATUS_DELETE_PENDING);
  EXPECT_TRUE(HostPowerRequests().empty());
}

// ---------------------------------------------------------------- requests and D0

TEST_F(PowerTest, ReadRightAfterReopeningASelfSuspendedDeviceFindsItInD0) {
  Board &b = StartedBoard(BoardDevice(SelfSuspendCaps()));
  PFILE_OBJECT f = b.Open(u"\\00");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(b.Close(f), STATUS_SUCCESS);
  ASSERT_EQ(b.Bus->DevicePower(), PowerDeviceD2);  // self-suspended
  b.Bus->HoldPower(true);  // the power-up takes a while
  std::atomic<bool> opened{false};
  PFILE_OBJECT g = nullptr;
  std::thread opener([&] {
    g = b.Open(u"\\00");
    opened = true;
  });
  ASSERT_TRUE(b.Bus->WaitHeld(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(opened);  // the create waits for its own D0
  b.Bus->ReleaseHeld();
  opener.join();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(b.Bus->DevicePower(), PowerDeviceD0);
  uint8_t data[32];
  HostResult r = HostRead(b.Fdo, g, data, sizeof data);
  EXPECT_EQ(r.Status, STATUS_SUCCESS);
  EXPECT_EQ(r.Information, sizeof data);
  b.Bus->HoldPower(false);
  EXPECT_EQ(b.Close(g), STATUS_SUCCESS);
  EXPECT_EQ(b.Bus->DevicePower(), PowerDeviceD2);
  HostDrainWorkItems();
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

TEST_F(PowerTest, CreateRacingTheLastCloseNeverLeavesAnOpenPipeSuspended) {
  Board &b = StartedBoard(BoardDevice(SelfSuspendCaps()));
  // The rig's handle book is for one thread; these handles are kept here.
  for (int i = 0; i < 200; i++) {
    PFILE_OBJECT first = HostOpenFile(b.Fdo, u"\\00");
    PFILE_OBJECT second = HostOpenFile(b.Fdo, u"\\02");
    ASSERT_EQ(HostCreate(b.Fdo, first).Status, STATUS_SUCCESS);
    NTSTATUS opened = STATUS_UNSUCCESSFUL;
    std::thread closer([&] { EXPECT_EQ(HostClose(b.Fdo, first).Status, STATUS_SUCCESS); });
    std::thread opener([&] { opened = HostCreate(b.Fdo, second).Status; });
    closer.join();
    opener.join();
    HostFreeFile(first);
    EXPECT_EQ(opened, STATUS_SUCCESS) << "round " << i;
    EXPECT_EQ(b.Bus->DevicePower(), PowerDeviceD0) << "round " << i;
    uint8_t data[16];
    EXPECT_EQ(HostRead(b.Fdo, second, data, sizeof data).Status, STATUS_SUCCESS) << "round " << i;
    EXPECT_EQ(HostClose(b.Fdo, second).Status, STATUS_SUCCESS);
    HostFreeFile(second);
    ASSERT_TRUE(Eventually([&] { return IsoUsb_Get(b.Ext()->RefCount) == 1; }));
    if (HasFailure()) break;
  }
  EXPECT_EQ(b.Bus->DevicePower(), PowerDeviceD2);
}

TEST_F(PowerTest, PowerDownWaitsForTheTransferInFlightAndHoldsNewOnesUntilD0) {
  Board &b = StartedBoard();
  PFILE_OBJECT f = b.Open(u"\\00");
  ASSERT_NE(f, nullptr);
  b.Bus->HoldUrbs([](USHORT function) { return function == URB_FUNCTION_ISOCH_TRANSFER; });
  uint8_t first[32], second[32];
  HostRequestParams read;
  read.Major = IRP_MJ_READ;
  read.File = f;
  read.Buffer = first;
  read.Length = sizeof first;
  HostRequest *inFlight = HostStart(b.Fdo, read);
  ASSERT_EQ(b.Bus->HeldCount(), 1u);
  b.Bus->ClearRecords();

  std::atomic<bool> down{false};
  std::thread power([&] {
    EXPECT_EQ(HostCall(b.Fdo, DeviceSetPower(PowerDeviceD3)).Status, STATUS_SUCCESS);
    down = true;
  });
  ASSERT_TRUE(Eventually([&] { return IsoUsb_Get(b.Ext()->PowerState) == PowerDeviceD3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(down);
  EXPECT_TRUE(b.Bus->PowerLog().empty());  // not while the transfer is at the bus
  // A read that comes meanwhile is held, not sent.
  read.Buffer = second;
  HostRequest *held = HostStart(b.Fdo, read);
  EXPECT_FALSE(HostIsDone(held));
  EXPECT_EQ(b.Bus->HeldCount(), 1u);

  b.Bus->ReleaseHeld();
  HostResult r = HostWait(inFlight);
  EXPECT_EQ(r.Status, STATUS_SUCCESS);
  EXPECT_EQ(r.Information, sizeof first);
  power.join();
  EXPECT_EQ(b.Bus->PowerLog(), (std::vector<std::pair<POWER_STATE_TYPE, ULONG>>{{DevicePowerState, PowerDeviceD3}}));
  EXPECT_EQ(b.Bus->DevicePower(), PowerDeviceD3);
  EXPECT_FALSE(HostIsDone(held));
  EXPECT_TRUE(b.Bus->Records(URB_FUNCTION_ISOCH_TRANSFER).empty());

  // Back in D0, the held read goes to the bus.
  b.Bus->HoldUrbs(nullptr);
  ASSERT_EQ(HostSetPower(b.Fdo, DevicePowerState, PowerDeviceD0).Status, STATUS_SUCCESS);
  r = HostWait(held);
  EXPECT_EQ(r.Returned, STATUS_PENDING);
  EXPECT_EQ(r.Status, STATUS_SUCCESS);
  EXPECT_EQ(r.Information, sizeof second);
  EXPECT_EQ(b.Bus->Records(URB_FUNCTION_ISOCH_TRANSFER).size(), 1u);
  HostDrainWorkItems();
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

TEST_F(PowerTest, WritesHeldBelowD0KeepTheirOrderAndRemoveFailsThoseStillHeld) {
  Board &b = StartedBoard();
  PFILE_OBJECT f = b.Open(u"\\01");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(HostSetPower(b.Fdo, DevicePowerState, PowerDeviceD2).Status, STATUS_SUCCESS);
  b.Bus->ClearRecords();
  std::vector<std::vector<uint8_t>> buffers(3, std::vector<uint8_t>(16));
  std::vector<HostRequest *> held;
  for (int i = 0; i < 3; i++) {
    HostRequestParams write;
    write.Major = IRP_MJ_WRITE;
    write.File = f;
    buffers[i][0] = uint8_t(i + 1);
    write.Buffer = buffers[i].data();
    write.Length = 16;
    held.push_back(HostStart(b.Fdo, write));
    EXPECT_FALSE(HostIsDone(held.back()));
  }
  EXPECT_TRUE(b.Bus->Records().empty());
  ASSERT_EQ(HostSetPower(b.Fdo, DevicePowerState, PowerDeviceD0).Status, STATUS_SUCCESS);
  for (auto *h : held) EXPECT_EQ(HostWait(h).Status, STATUS_SUCCESS);
  EXPECT_EQ(b.Bus->LastWritten().at(0), 3);  // the last one written last
  EXPECT_EQ(b.Bus->Records(URB_FUNCTION_ISOCH_TRANSFER).size(), 3u);

  // Held again, then the device goes away: the request fails instead of waiting for ever.
  ASSERT_EQ(HostSetPower(b.Fdo, DevicePowerState, PowerDeviceD3).Status, STATUS_SUCCESS);
  HostRequestParams write;
  write.Major = IRP_MJ_WRITE;
  write.File = f;
  write.Buffer = buffers[0].data();
  write.Length = 16;
  HostRequest *stranded = HostStart(b.Fdo, write);
  EXPECT_FALSE(HostIsDone(stranded));
  EXPECT_EQ(b.Remove().Status, STATUS_SUCCESS);
  EXPECT_EQ(HostWait(stranded).Status, STATUS_DELETE_PENDING);
  EXPECT_EQ(b.Ext()->RefCount, 0);
}

TEST_F(PowerTest, ControlRequestOnASelfSuspendedDevicePowersItUpForTheRequest) {
  Board &b = StartedBoard(BoardDevice(SelfSuspendCaps()));
  PFILE_OBJECT f = b.Open(u"\\00");
  ASSERT_EQ(b.Close(f), STATUS_SUCCESS);
  ASSERT_EQ(b.Bus->DevicePower(), PowerDeviceD2);
  PFILE_OBJECT control = b.Open(u"");  // the bare name: control codes only, no pipe
  ASSERT_NE(control, nullptr);
  HostClearPowerRequests();
  HostResult r = HostIoctl(b.Fdo, IOCTL_VENDOR_REQUEST, {0x42, 0x10, 0x03}, 8, control);
  EXPECT_EQ(r.Status, STATUS_SUCCESS);
  EXPECT_EQ(r.Out, VendorAnswer(0x42, 0x10, 0x03));
  EXPECT_EQ(RequestedStates(), std::vector<DEVICE_POWER_STATE>({PowerDeviceD0, PowerDeviceD2}));
  EXPECT_EQ(b.Bus->DevicePower(), PowerDeviceD2);
  HostDrainWorkItems();
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

TEST_F(PowerTest, ControlRequestWhileTheSystemKeepsTheDeviceBelowD0IsRefused) {
  Board &b = StartedBoard();
  ASSERT_EQ(HostSetPower(b.Fdo, SystemPowerState, PowerSystemSleeping3).Status, STATUS_SUCCESS);
  ASSERT_EQ(b.Bus->DevicePower(), PowerDeviceD3);
  b.Bus->ClearRecords();
  HostResult r = HostIoctl(b.Fdo, IOCTL_VENDOR_REQUEST, {0x42, 0x10, 0x03}, 8);
  EXPECT_EQ(r.Status, STATUS_DEVICE_NOT_READY);
  EXPECT_TRUE(b.Bus->Records().empty());
  ASSERT_EQ(HostSetPower(b.Fdo, SystemPowerState, PowerSystemWorking).Status, STATUS_SUCCESS);
  EXPECT_EQ(b.Bus->DevicePower(), PowerDeviceD0);
  EXPECT_EQ(HostIoctl(b.Fdo, IOCTL_VENDOR_REQUEST, {0x42, 0x10, 0x03}, 8).Status, STATUS_SUCCESS);
}

// A write held below D0 as the power gate holds it; the buffer outlives the request.
struct HeldWrites {
  std::vector<std::vector<uint8_t>> Buffers;
  std::vector<HostRequest *> Requests;
  HeldWrites(PDEVICE_OBJECT Fdo, PFILE_OBJECT File, int Count) : Buffers(Count, std::vector<uint8_t>(16)) {
    for (int i = 0; i < Count; i++) {
      HostRequestParams write;
      write.Major = IRP_MJ_WRITE;
      write.File = File;
      Buffers[i][0] = uint8_t(i + 1);
      write.Buffer = Buffers[i].data();
      write.Length = 16;
      Requests.push_back(HostStart(Fdo, write));
    }
  }
};

TEST_F(PowerTest, HeldWriteCancelledEndsCancelledOnceAndTheOthersGoOutAtD0) {
  Board &b = StartedBoard();
  PFILE_OBJECT f = b.Open(u"\\01");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(HostSetPower(b.Fdo, DevicePowerState, PowerDeviceD2).Status, STATUS_SUCCESS);
  b.Bus->ClearRecords();
  HeldWrites held(b.Fdo, f, 3);
  for (auto *h : held.Requests) ASSERT_FALSE(HostIsDone(h));
  EXPECT_TRUE(HostCancel(held.Requests[1]));
  ASSERT_TRUE(HostIsDone(held.Requests[1]));
  HostResult cancelled = HostWait(held.Requests[1]);
  EXPECT_EQ(cancelled.Status, STATUS_CANCELLED);
  EXPECT_EQ(cancelled.Returned, STATUS_PENDING);
  EXPECT_EQ(cancelled.Information, 0u);
  EXPECT_FALSE(HostIsDone(held.Requests[0]));  // the others still wait for D0
  EXPECT_FALSE(HostIsDone(held.Requests[2]));
  EXPECT_TRUE(b.Bus->Records().empty());

  ASSERT_EQ(HostSetPower(b.Fdo, DevicePowerState, PowerDeviceD0).Status, STATUS_SUCCESS);
  EXPECT_EQ(HostWait(held.Requests[0]).Status, STATUS_SUCCESS);
  EXPECT_EQ(HostWait(held.Requests[2]).Status, STATUS_SUCCESS);
  EXPECT_EQ(b.Bus->Records(URB_FUNCTION_ISOCH_TRANSFER).size(), 2u);
  EXPECT_EQ(b.Bus->LastWritten().at(0), 3);
  HostDrainWorkItems();
  EXPECT_EQ(b.Ext()->RefCount, 1);
  EXPECT_EQ(b.Ext()->IoInFlight, 0);
}

// Cancels race the power-up that sends the held writes: each write ends once, either sent
// or cancelled, and the bus sees exactly those that were sent.
TEST_F(PowerTest, CancelsRacingThePowerUpEndEachHeldWriteOnce) {
  Board &b = StartedBoard();
  PFILE_OBJECT f = b.Open(u"\\01");
  ASSERT_NE(f, nullptr);
  for (int round = 0; round < 20; round++) {
    ASSERT_EQ(HostSetPower(b.Fdo, DevicePowerState, PowerDeviceD2).Status, STATUS_SUCCESS);
    b.Bus->ClearRecords();
    HeldWrites held(b.Fdo, f, 8);
    std::thread canceller([&] {
      for (auto *h : held.Requests) HostCancel(h);
    });
    ASSERT_EQ(HostSetPower(b.Fdo, DevicePowerState, PowerDeviceD0).Status, STATUS_SUCCESS);
    canceller.join();
    size_t sent = 0;
    for (auto *h : held.Requests) {
      HostResult r = HostWait(h);
      EXPECT_TRUE(r.Status == STATUS_SUCCESS || r.Status == STATUS_CANCELLED) << std::hex << r.Status;
      if (r.Status == STATUS_SUCCESS) sent++;
    }
    EXPECT_EQ(b.Bus->Records(URB_FUNCTION_ISOCH_TRANSFER).size(), sent);
    HostDrainWorkItems();
    EXPECT_EQ(b.Ext()->RefCount, 1);
  }
}

// Remove fails what is still held; one cancelled first is not completed a second time.
TEST_F(PowerTest, HeldWriteCancelledBeforeRemoveIsNotCompletedAgain) {
  Board &b = StartedBoard();
  PFILE_OBJECT f = b.Open(u"\\01");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(HostSetPower(b.Fdo, DevicePowerState, PowerDeviceD3).Status, STATUS_SUCCESS);
  HeldWrites held(b.Fdo, f, 2);
  EXPECT_TRUE(HostCancel(held.Requests[0]));
  EXPECT_EQ(b.Remove().Status, STATUS_SUCCESS);
  EXPECT_EQ(HostWait(held.Requests[0]).Status, STATUS_CANCELLED);
  EXPECT_EQ(HostWait(held.Requests[1]).Status, STATUS_DELETE_PENDING);
  EXPECT_EQ(b.Ext()->RefCount, 0);
}

// Stop unconfigures the board; a board asleep for want of users is woken for that first (the
// bus refuses URBs below D0).
struct StopRow {
  const char *Name;
  bool QueryFirst;  // the PnP manager's usual order: query-stop, then stop
};
std::ostream &operator<<(std::ostream &o, const StopRow &r) { return o << r.Name; }
class StopWhileSuspendedTest : public DriverTest, public ::testing::WithParamInterface<StopRow> {};

TEST_P(StopWhileSuspendedTest, UnconfiguresOnlyADeviceInD0) {
  const StopRow &row = GetParam();
  Board &b = StartedBoard(BoardDevice(SelfSuspendCaps()));
  ASSERT_EQ(b.Close(b.Open(u"\\00")), STATUS_SUCCESS);
  HostDrainWorkItems();
  ASSERT_EQ(b.Bus->DevicePower(), PowerDeviceD2);
  if (row.QueryFirst) {
    ASSERT_EQ(HostPnp(b.Fdo, IRP_MN_QUERY_STOP_DEVICE).Status, STATUS_SUCCESS);
  }
  HostClearPowerRequests();
  b.Bus->ClearRecords();
  EXPECT_EQ(HostPnp(b.Fdo, IRP_MN_STOP_DEVICE).Status, STATUS_SUCCESS);
  HostDrainWorkItems();
  EXPECT_EQ(RequestedStates(), std::vector<DEVICE_POWER_STATE>({PowerDeviceD0}));
  EXPECT_EQ(Describe(b.Bus->Records()), std::vector<std::string>({"unconfigure"}));
  EXPECT_FALSE(b.Bus->Configured());
  EXPECT_EQ(b.Bus->DevicePower(), PowerDeviceD0);
  EXPECT_FALSE(b.Ext()->Started);
  EXPECT_FALSE(b.Ext()->StopPending);
  EXPECT_EQ(b.Ext()->ControlsActive, 0);
  EXPECT_EQ(b.Ext()->RefCount, 1);
  NTSTATUS status;
  EXPECT_EQ(b.Open(u"\\00", &status), nullptr);
  EXPECT_EQ(status, STATUS_DELETE_PENDING);
  // A new start configures again and the device sleeps again once its users have gone.
  ASSERT_EQ(b.Start(), STATUS_SUCCESS);
  ASSERT_EQ(b.Close(b.Open(u"\\00")), STATUS_SUCCESS);
  HostDrainWorkItems();
  EXPECT_EQ(b.Bus->DevicePower(), PowerDeviceD2);
}

INSTANTIATE_TEST_SUITE_P(Table, StopWhileSuspendedTest,
                         ::testing::Values(StopRow{"stop", false}, StopRow{"query_stop_then_stop", true}),
                         [](const auto &info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------- the host layer's rules

struct IrqlRow {
  const char *Name;
  std::function<void()> Action;  // run while a spin lock holds the thread at DISPATCH_LEVEL
  const char *Violation;         // what the host reports; null: nothing
};
std::ostream &operator<<(std::ostream &o, const IrqlRow &r) { return o << r.Name; }
class IrqlRuleTest : public ::testing::TestWithParam<IrqlRow> {};

TEST_P(IrqlRuleTest, WhatMayNotRunAtDispatchLevelIsReported) {
  HostReset();
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KIRQL old;
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  KeAcquireSpinLock(&lock, &old);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  GetParam().Action();
  KeReleaseSpinLock(&lock, old);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  std::vector<std::string> seen = HostViolations();
  if (GetParam().Violation) {
    bool found = false;
    for (auto &v : seen) found = found || v.find(GetParam().Violation) != std::string::npos;
    EXPECT_TRUE(found) << seen.size() << " violation(s), none about " << GetParam().Violation;
  } else {
    EXPECT_TRUE(seen.empty()) << seen.front();
  }
  HostReset();
}

KEVENT g_signalled;
INSTANTIATE_TEST_SUITE_P(
    Table, IrqlRuleTest,
    ::testing::Values(
        IrqlRow{"wait_without_timeout",
                [] {
                  KeInitializeEvent(&g_signalled, NotificationEvent, TRUE);
                  KeWaitForSingleObject(&g_signalled, Executive, KernelMode, FALSE, NULL);
                },
                "above PASSIVE_LEVEL"},
        IrqlRow{"wait_with_a_timeout",
                [] {
                  KeInitializeEvent(&g_signalled, NotificationEvent, TRUE);
                  LARGE_INTEGER t;
                  t.QuadPart = -10000;
                  KeWaitForSingleObject(&g_signalled, Executive, KernelMode, FALSE, &t);
                },
                "above PASSIVE_LEVEL"},
        IrqlRow{"poll_with_timeout_0",
                [] {
                  KEVENT e;
                  KeInitializeEvent(&e, NotificationEvent, FALSE);
                  LARGE_INTEGER t;
                  t.QuadPart = 0;
                  EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &t), STATUS_TIMEOUT);
                },
                nullptr},
        IrqlRow{"paged_pool",
                [] {
                  PVOID p = ExAllocatePoolWithTag(PagedPool, 8, ISOUSB_POOL_TAG);
                  if (p) ExFreePoolWithTag(p, ISOUSB_POOL_TAG);
                },
                "paged pool allocated above PASSIVE_LEVEL"},
        IrqlRow{"built_control_request",
                [] {
                  HostUsbBus bus(BoardDevice());
                  KEVENT e;
                  IO_STATUS_BLOCK status;
                  PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_GET_PORT_STATUS, bus.Pdo(), NULL, 0, NULL,
                                                           0, TRUE, &e, &status);
                  ULONG port = 0;
                  IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = &port;
                  IoCallDriver(bus.Pdo(), irp);  // completes it
                },
                "IoBuildDeviceIoControlRequest above PASSIVE_LEVEL"}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST_F(PowerTest, PowerManagerSendsOneDeviceRequestAtATime) {
  Board &b = StartedBoard();
  b.Bus->HoldPower(true);
  POWER_STATE d2, d3;
  d2.DeviceState = PowerDeviceD2;
  d3.DeviceState = PowerDeviceD3;
  EXPECT_EQ(PoRequestPowerIrp(b.Bus->Pdo(), IRP_MN_SET_POWER, d2, nullptr, nullptr, nullptr), STATUS_PENDING);
  EXPECT_EQ(PoRequestPowerIrp(b.Bus->Pdo(), IRP_MN_SET_POWER, d3, nullptr, nullptr, nullptr), STATUS_PENDING);
  EXPECT_EQ(b.Bus->HeldCount(), 1u);  // the second waits for the first
  b.Bus->ReleaseHeld();
  ASSERT_TRUE(b.Bus->WaitHeld(1));
  b.Bus->ReleaseHeld();
  HostDrainWorkItems();
  EXPECT_EQ(b.Bus->PowerLog(), (std::vector<std::pair<POWER_STATE_TYPE, ULONG>>{{DevicePowerState, PowerDeviceD2},
                                                                                {DevicePowerState, PowerDeviceD3}}));
  EXPECT_EQ(b.Ext()->PowerState, PowerDeviceD3);
  HostDrainWorkItems();
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

}  // namespace
