// Power: system requests mapped to device requests, device set-power, wait-wake, and the
// self-suspend that follows the number of open pipes.
#include "rig.h"

using namespace rig;

namespace {

DEVICE_CAPABILITIES SelfSuspendCaps() { return HostCapabilities(PowerDeviceD2, PowerDeviceD2, PowerDeviceD2); }

// Gives the device states asked for since the last HostClearPowerRequests, oldest first. Reading
// does not clear the list, so within one test it grows from D0 to D0, D2 and then D0, D2, D0. A
// request that is not a set-power fails the test here even if its state matches.
std::vector<DEVICE_POWER_STATE> RequestedStates() {
  std::vector<DEVICE_POWER_STATE> out;
  for (auto &r : HostPowerRequests()) {
    EXPECT_EQ(r.Minor, IRP_MN_SET_POWER);
    out.push_back(r.State);
  }
  return out;
}

using PowerTest = DriverTest;

// Follows one pipe through open, close, open and close while the bus holds each power request
// until it is released. Holding makes the difference visible between a call that waits for its
// request and one that returns while the request is still below.
TEST_F(PowerTest, LastCloseSuspendsWithoutWaitingAndFirstOpenWaitsForPowerUp) {
  Board &b = StartedBoard(BoardDevice(SelfSuspendCaps()));
  ASSERT_EQ(b.Ext()->SuspendState, PowerDeviceD2);
  HostClearPowerRequests();
  b.Bus->HoldPower(true);

  std::atomic<bool> opened{false};
  PFILE_OBJECT f = b.File(u"\\00");
  // The first open blocks until D0 completes, and the release that completes it comes from the
  // test. On the test's own thread the open would therefore never return.
  std::thread opener([&] {
    EXPECT_EQ(HostCreate(b.Fdo, f).Status, STATUS_SUCCESS);
    opened = true;
  });
  ASSERT_TRUE(b.Bus->WaitHeld(1));
  // Gives an open that wrongly does not wait the time to set the flag. A slow machine cannot make
  // a correct driver fail here; it can only hide a wrong one.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(opened);  // waiting for D0
  EXPECT_EQ(RequestedStates(), std::vector<DEVICE_POWER_STATE>({PowerDeviceD0}));
  // The request is aimed at the bus's device object rather than at b.Fdo.
  EXPECT_EQ(HostPowerRequests().at(0).Target, b.Bus->Pdo());
  b.Bus->ReleaseHeld();
  opener.join();
  EXPECT_EQ(b.Ext()->PowerState, PowerDeviceD0);

  // The last close asks for D2 and returns while that request is still at the bus.
  EXPECT_EQ(HostClose(b.Fdo, f).Status, STATUS_SUCCESS);
  // One request is still held although the close has returned, which shows that the close did not
  // wait for it.
  EXPECT_EQ(b.Bus->HeldCount(), 1u);
  EXPECT_EQ(RequestedStates(), std::vector<DEVICE_POWER_STATE>({PowerDeviceD0, PowerDeviceD2}));
  EXPECT_EQ(b.Ext()->PowerState, PowerDeviceD2);  // recorded before the request went down
  b.Bus->ReleaseHeld();

  // Opening again asks for D0, and this time does not wait for it.
  EXPECT_EQ(HostCreate(b.Fdo, f).Status, STATUS_SUCCESS);
  EXPECT_EQ(b.Bus->HeldCount(), 1u);
  EXPECT_EQ(RequestedStates(), std::vector<DEVICE_POWER_STATE>({PowerDeviceD0, PowerDeviceD2, PowerDeviceD0}));
  b.Bus->ReleaseHeld();
  EXPECT_EQ(b.Ext()->PowerState, PowerDeviceD0);
  EXPECT_EQ(HostClose(b.Fdo, f).Status, STATUS_SUCCESS);
  b.Bus->ReleaseHeld();
  EXPECT_EQ(b.Ext()->RefCount, 1);
  // D0, D2, D0 and D2, one for each open and close. A further entry would mean that a change was
  // asked for twice.
  EXPECT_EQ(b.Bus->PowerLog().size(), 4u);
}

// The pipe opened first is also closed first, so the driver has to go by how many pipes are open
// and not by which one woke the device. Of these four calls, only the first open and the last
// close may ask for a change.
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

// With D3 in all three places the driver finds no state to suspend to. Three rounds show that no
// later open or close starts asking either.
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

// One system power request and the device requests it should cause. An empty Requested means the
// system request goes down alone, because the device already is in the state it needs.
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
  // PowerDeviceUnspecified is 0, so such a row skips this step and the driver keeps the state it
  // has after the start.
  if (row.Before) {
    ASSERT_EQ(HostSetPower(b.Fdo, DevicePowerState, row.Before).Status, STATUS_SUCCESS);
  }
  HostRequest *wake = nullptr;
  // The wait-wake must come after the device state is set, since the driver refuses it in D0, and
  // before the clearing below, so that the lists hold only what the system request causes.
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
  // The device request (if any) went down first, then the system request.
  auto log = b.Bus->PowerLog();
  // An assertion that stops the test, because log[0] and log.back() below need these entries to
  // exist.
  ASSERT_EQ(log.size(), row.Requested.size() + 1);
  if (!row.Requested.empty()) {
    EXPECT_EQ(log[0], std::make_pair(DevicePowerState, ULONG(row.Requested[0])));
  }
  EXPECT_EQ(log.back(), std::make_pair(SystemPowerState, ULONG(row.System)));
  if (!row.Requested.empty()) {
    EXPECT_EQ(b.Ext()->PowerState, row.Requested[0]);
  }
  EXPECT_EQ(b.Ext()->HeldSystemIrp, nullptr);

  // The armed wait-wake is still at the bus and holds a reference. It has to be completed and its
  // work items drained before WakeArmed and the final count of 1 can be checked.
  if (wake) {
    b.Bus->CompleteWaitWake(STATUS_CANCELLED);
    EXPECT_EQ(HostWait(wake).Status, STATUS_CANCELLED);
    HostDrainWorkItems();
    EXPECT_FALSE(b.Ext()->WakeArmed);
  }
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

const DEVICE_CAPABILITIES kPlain = HostCapabilities(PowerDeviceD3, PowerDeviceD3, PowerDeviceD3);
// D1 in the first three places is what an armed S3 asks for. D2 in the fourth is the state that
// SuspendState takes when a wait-wake arrives, as the refusal tests below show.
const DEVICE_CAPABILITIES kWakeFromD2 = HostCapabilities(PowerDeviceD1, PowerDeviceD1, PowerDeviceD1, PowerDeviceD2);

// The capability mapping counts only while a wait-wake is armed. With kWakeFromD2 an armed S3 asks
// for D1, even from D3, while an unarmed S1 asks for D3. An unspecified state does not count as
// D0, so S0 still asks for D0 there.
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

TEST_F(PowerTest, SystemRequestWaitsForTheDeviceRequestItAskedFor) {
  Board &b = StartedBoard();
  // Sets a known D0 before the bus starts holding, so this request completes at once and S3 then
  // needs a real change to D3.
  ASSERT_EQ(HostSetPower(b.Fdo, DevicePowerState, PowerDeviceD0).Status, STATUS_SUCCESS);
  b.Bus->HoldPower(true);
  b.Bus->ClearRecords();
  HostRequestParams params;
  params.Major = IRP_MJ_POWER;
  params.Minor = IRP_MN_SET_POWER;
  params.PowerType = SystemPowerState;
  params.PowerState.SystemState = PowerSystemSleeping3;
  // Started without waiting, because the request cannot finish until the test has released two
  // held requests in turn.
  HostRequest *system = HostStart(b.Fdo, params);
  EXPECT_FALSE(HostIsDone(system));
  ASSERT_EQ(b.Bus->HeldCount(), 1u);  // the D3 device request
  EXPECT_NE(b.Ext()->HeldSystemIrp, nullptr);
  // No self request starts while a system change is in progress.
  EXPECT_EQ(IsoUsb_SelfSuspendOrActivate(b.Fdo, TRUE), STATUS_SUCCESS);
  b.Bus->ReleaseHeld();  // device request done: the system request goes down and is held
  ASSERT_TRUE(b.Bus->WaitHeld(1));
  b.Bus->ReleaseHeld();
  HostResult r = HostWait(system);
  EXPECT_EQ(r.Returned, STATUS_PENDING);
  EXPECT_EQ(r.Status, STATUS_SUCCESS);
  EXPECT_EQ(b.Bus->PowerLog(), (std::vector<std::pair<POWER_STATE_TYPE, ULONG>>{
                                   {DevicePowerState, PowerDeviceD3}, {SystemPowerState, PowerSystemSleeping3}}));
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

// A system request kept back for a device request that never existed would block the whole power
// change. The driver must send it down anyway, forget HeldSystemIrp and give back its reference.
TEST_F(PowerTest, SystemRequestGoesDownEvenWhenTheDeviceRequestCannotBeMade) {
  Board &b = StartedBoard();
  ASSERT_EQ(HostSetPower(b.Fdo, DevicePowerState, PowerDeviceD0).Status, STATUS_SUCCESS);
  b.Bus->ClearRecords();
  HostFailNthAllocation(1);  // the power manager cannot make the device request
  HostResult r = HostSetPower(b.Fdo, SystemPowerState, PowerSystemSleeping3);
  // Makes sure the injected failure was really used; otherwise the test would pass without having
  // reached the error path.
  EXPECT_TRUE(HostInjectedFailureFired());
  EXPECT_EQ(r.Status, STATUS_SUCCESS);
  EXPECT_EQ(b.Bus->PowerLog(), (std::vector<std::pair<POWER_STATE_TYPE, ULONG>>{{SystemPowerState, PowerSystemSleeping3}}));
  EXPECT_EQ(b.Ext()->HeldSystemIrp, nullptr);
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

// Going down, the new state is recorded before the request leaves, so the driver already treats
// the device as asleep. Going up, D0 is recorded only when the bus is done, so the driver does not
// count on power that is not there yet.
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
  // Set while the D0 request is already held, so the failure reaches the driver in the completion.
  b.Bus->FailSetPower(STATUS_UNSUCCESSFUL);
  b.Bus->ReleaseHeld();
  HostResult r = HostWait(up);
  EXPECT_EQ(r.Status, STATUS_SUCCESS);  // a failed D0 still counts as D0
  EXPECT_EQ(b.Ext()->PowerState, PowerDeviceD0);
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

// Same rule as for the held request, but the bus completes before the call returns. The success
// must then replace the failure in the return value as well as in the final status.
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
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

struct WakeRefusalRow {
  const char *Name;
  DEVICE_POWER_STATE Before;
};
std::ostream &operator<<(std::ostream &o, const WakeRefusalRow &r) { return o << r.Name; }
class WaitWakeRefusalTest : public DriverTest, public ::testing::WithParamInterface<WakeRefusalRow> {};

// A refused wait-wake still has a lasting effect: SuspendState changes from D1 to D2 before the
// device state is checked. Later self-suspends therefore use D2, although WakeArmed stays false.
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
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

// The enumeration counts unspecified as 0, D0 as 1, D1 as 2 and D2 as 3. All three rows therefore
// lie below D2, the deepest state in which this device can wake.
INSTANTIATE_TEST_SUITE_P(Table, WaitWakeRefusalTest,
                         ::testing::Values(WakeRefusalRow{"in_D0", PowerDeviceD0},
                                           WakeRefusalRow{"above_device_wake", PowerDeviceD1},
                                           WakeRefusalRow{"unspecified", PowerDeviceUnspecified}),
                         [](const auto &info) { return std::string(info.param.Name); });

// The open pipe brings the device to D0, so D3 has to be set afterwards or the wait-wake would be
// refused. When the wake arrives, the driver asks for D0 because a pipe is still open.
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
  // The wait-wake itself may be finished before the power-up that follows it. Draining the work
  // items first keeps the checks below from running too early.
  HostDrainWorkItems();
  EXPECT_FALSE(b.Ext()->WakeArmed);
  EXPECT_EQ(RequestedStates(), std::vector<DEVICE_POWER_STATE>({PowerDeviceD0}));
  EXPECT_EQ(b.Ext()->PowerState, PowerDeviceD0);
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

// The pending wait-wake holds a reference, so the removal must get it finished before the device
// is deleted. A count of 0 and no live pool blocks show that its post-processing ran and freed
// what it used.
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

// The board is added but never started, so it does not accept work yet. The refusal must come
// before any request reaches the power manager.
TEST_F(PowerTest, SelfPowerRequestsAreRefusedOnADeviceThatDoesNotAcceptWork) {
  Board &b = NewBoard(BoardDevice(SelfSuspendCaps()));
  ASSERT_EQ(b.Add(Driver), STATUS_SUCCESS);
  HostClearPowerRequests();
  EXPECT_EQ(IsoUsb_SelfSuspendOrActivate(b.Fdo, FALSE), STATUS_DELETE_PENDING);
  EXPECT_TRUE(HostPowerRequests().empty());
}

}  // namespace
