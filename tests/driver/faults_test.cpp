// Every allocation that start, create and a transfer make is failed in turn: each must end
// with STATUS_INSUFFICIENT_RESOURCES and leave no pool block behind.
#include "rig.h"

using namespace rig;

namespace {

using FaultTest = DriverTest;

TEST_F(FaultTest, EveryAllocationOfStartFailedInTurn) {
  long covered = 0;
  for (long n = 1;; n++) {
    Board &b = NewBoard(BoardDevice());
    b.Bus->Device().ConfigDescriptor = HostConfigDescriptor(BoardEndpoints(), 700);  // read twice
    ASSERT_EQ(b.Add(Driver), STATUS_SUCCESS);
    HostFailNthAllocation(n);
    NTSTATUS status = b.Start();
    bool fired = HostInjectedFailureFired();
    HostFailNthAllocation(0);
    if (!fired) {
      EXPECT_EQ(status, STATUS_SUCCESS);
      b.Finish();
      break;
    }
    covered++;
    EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES) << "allocation " << n;
    EXPECT_FALSE(b.Ext()->Started) << "allocation " << n;
    NTSTATUS create;
    EXPECT_EQ(b.Open(u"\\00", &create), nullptr);
    EXPECT_EQ(create, STATUS_DELETE_PENDING);
    b.Finish();
    ASSERT_EQ(HostPoolLiveBlocks(ISOUSB_POOL_TAG), 0) << "allocation " << n;
    ASSERT_EQ(HostLeakReport(), "") << "allocation " << n;
  }
  // The bus speed query; URB, device descriptor, its request; URB, two configuration buffers
  // and their requests; the select URB, its request, the interface copy.
  EXPECT_EQ(covered, 12);
}

TEST_F(FaultTest, EveryAllocationOfCreateFailedInTurn) {
  Board &b = StartedBoard(BoardDevice(HostCapabilities(PowerDeviceD2, PowerDeviceD2, PowerDeviceD2)));
  // Leave the device suspended, so that the create has to power it up.
  PFILE_OBJECT f = b.Open(u"\\00");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(b.Close(f), STATUS_SUCCESS);
  ASSERT_EQ(b.Ext()->PowerState, PowerDeviceD2);
  long blocks = HostPoolLiveBlocks(ISOUSB_POOL_TAG);
  long covered = 0;
  for (long n = 1;; n++) {
    HostFailNthAllocation(n);
    NTSTATUS status;
    PFILE_OBJECT g = b.Open(u"\\00", &status);
    bool fired = HostInjectedFailureFired();
    HostFailNthAllocation(0);
    if (!fired) {
      EXPECT_EQ(status, STATUS_SUCCESS);
      EXPECT_EQ(b.Ext()->PowerState, PowerDeviceD0);
      EXPECT_EQ(b.Close(g), STATUS_SUCCESS);
      break;
    }
    covered++;
    EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES) << "allocation " << n;
    EXPECT_EQ(b.Ext()->PipesOpen, 0);
    EXPECT_EQ(b.Ext()->InterfaceCopy->Pipes[0].PipeFlags, 0u);
    EXPECT_EQ(b.Ext()->PowerState, PowerDeviceD2);
    EXPECT_EQ(HostPoolLiveBlocks(ISOUSB_POOL_TAG), blocks);
    EXPECT_EQ(b.Ext()->RefCount, 1);
  }
  EXPECT_EQ(covered, 1);  // the power-up request
}

struct TransferFaultRow {
  const char *Name;
  bool Read;
  LONGLONG Offset;
};
std::ostream &operator<<(std::ostream &o, const TransferFaultRow &r) { return o << r.Name; }
class TransferFaultTest : public DriverTest, public ::testing::WithParamInterface<TransferFaultRow> {};

TEST_P(TransferFaultTest, EveryAllocationOfATransferFailedInTurn) {
  const TransferFaultRow &row = GetParam();
  Board &b = StartedBoard();
  PFILE_OBJECT f = b.Open(row.Read ? u"\\00" : u"\\01");
  ASSERT_NE(f, nullptr);
  long blocks = HostPoolLiveBlocks(ISOUSB_POOL_TAG);
  uint8_t buffer[100] = {};
  long covered = 0;
  for (long n = 1;; n++) {
    b.Bus->ClearRecords();
    HostFailNthAllocation(n);
    HostResult r = row.Read ? HostRead(b.Fdo, f, buffer, 100, row.Offset) : HostWrite(b.Fdo, f, buffer, 100, row.Offset);
    bool fired = HostInjectedFailureFired();
    HostFailNthAllocation(0);
    if (!fired) {
      EXPECT_EQ(r.Status, STATUS_SUCCESS);
      EXPECT_EQ(r.Information, 100u);
      break;
    }
    covered++;
    EXPECT_EQ(r.Status, STATUS_INSUFFICIENT_RESOURCES) << "allocation " << n;
    EXPECT_EQ(r.Information, 0u);
    EXPECT_TRUE(b.Bus->Records(URB_FUNCTION_ISOCH_TRANSFER).empty());
    EXPECT_EQ(HostPoolLiveBlocks(ISOUSB_POOL_TAG), blocks);
    EXPECT_EQ(b.Ext()->RefCount, 1);
  }
  EXPECT_EQ(covered, 2);  // the pipe reset's request, the URB
}

INSTANTIATE_TEST_SUITE_P(Table, TransferFaultTest,
                         ::testing::Values(TransferFaultRow{"read", true, 0}, TransferFaultRow{"write", false, 0},
                                           TransferFaultRow{"read_at_a_frame", true, (1LL << 32) | 8}),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST_F(FaultTest, ControlRequestsWithoutPoolAnswerNothingButSucceed) {
  Board &b = StartedBoard();
  for (ULONG code : {IOCTL_VENDOR_REQUEST, IOCTL_GET_STATUS, IOCTL_GET_DESCRIPTOR}) {
    for (long n = 1;; n++) {
      HostFailNthAllocation(n);
      HostResult r = HostIoctl(b.Fdo, code, {code == IOCTL_GET_STATUS ? uint8_t(0x13) : uint8_t(1), 0, 0}, 255);
      bool fired = HostInjectedFailureFired();
      HostFailNthAllocation(0);
      EXPECT_EQ(r.Status, STATUS_SUCCESS);
      if (!fired) break;
      EXPECT_EQ(r.Information, 0u) << code << " allocation " << n;
    }
  }
  EXPECT_EQ(HostPoolLiveBlocks(ISOUSB_POOL_TAG), 3);
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

TEST_F(FaultTest, RemoveStillCompletesWhenThePipeAbortCannotBeAllocated) {
  Board &b = StartedBoard();
  PFILE_OBJECT f = b.Open(u"\\00");
  ASSERT_NE(f, nullptr);
  HostFailNthAllocation(1);
  EXPECT_EQ(b.Remove().Status, STATUS_SUCCESS);
  EXPECT_TRUE(HostInjectedFailureFired());
  EXPECT_TRUE(HostDeviceDeleted(b.Fdo));
  EXPECT_EQ(b.Close(f), STATUS_SUCCESS);
  EXPECT_EQ(HostPoolLiveBlocks(ISOUSB_POOL_TAG), 0);
}

}  // namespace
