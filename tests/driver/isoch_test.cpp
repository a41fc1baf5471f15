// Per-pipe handles and isochronous transfers: file names to pipes, the URB each transfer
// becomes, results and errors, and handles that outlive a reconfigure.
#include "rig.h"

using namespace rig;

namespace {

struct NameRow {
  const char *Name;
  std::u16string FileName;
  NTSTATUS Status;
  int Pipe;  // -1: no pipe bound
};
std::ostream &operator<<(std::ostream &o, const NameRow &r) { return o << r.Name; }

class PipeNameTest : public DriverTest, public ::testing::WithParamInterface<NameRow> {};

TEST_P(PipeNameTest, FileNameChoosesThePipe) {
  const NameRow &row = GetParam();
  Board &b = StartedBoard();
  PFILE_OBJECT f = b.File(row.FileName);
  HostResult r = HostCreate(b.Fdo, f);
  EXPECT_EQ(r.Status, row.Status);
  EXPECT_EQ(r.Information, 0u);
  PIsoUsbExtension ext = b.Ext();
  if (row.Pipe >= 0) {
    EXPECT_EQ(f->FsContext, &ext->InterfaceCopy->Pipes[row.Pipe]);
    EXPECT_EQ(ext->InterfaceCopy->Pipes[row.Pipe].PipeFlags, 1u);
    EXPECT_EQ(ext->PipesOpen, 1);
  } else {
    EXPECT_EQ(f->FsContext, nullptr);
    EXPECT_EQ(ext->PipesOpen, 0);
  }
  for (ULONG i = 0; i < ext->InterfaceCopy->NumberOfPipes; i++) {
    if (int(i) != row.Pipe) {
      EXPECT_EQ(ext->InterfaceCopy->Pipes[i].PipeFlags, 0u) << "pipe " << i;
    }
  }
  EXPECT_EQ(HostClose(b.Fdo, f).Status, STATUS_SUCCESS);
  EXPECT_EQ(ext->PipesOpen, 0);
  EXPECT_EQ(ext->RefCount, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PipeNameTest,
    ::testing::Values(NameRow{"backslash_00", u"\\00", STATUS_SUCCESS, 0},
                      NameRow{"backslash_0", u"\\0", STATUS_SUCCESS, 0},
                      NameRow{"letter_then_0", u"\\a0", STATUS_SUCCESS, 0},
                      NameRow{"twelve", u"\\12", STATUS_SUCCESS, 12},
                      NameRow{"trailing_letter_skipped", u"\\3a", STATUS_SUCCESS, 3},
                      NameRow{"last_run_of_digits", u"\\7\\x5", STATUS_SUCCESS, 5},
                      NameRow{"leading_zeros", u"\\000000000000000000007", STATUS_SUCCESS, 7},
                      NameRow{"empty_name_no_pipe", u"", STATUS_SUCCESS, -1},
                      NameRow{"backslash_alone", u"\\", STATUS_INVALID_PARAMETER, -1},
                      NameRow{"letters_only", u"\\ab", STATUS_INVALID_PARAMETER, -1},
                      NameRow{"digit_only_first", u"7", STATUS_INVALID_PARAMETER, -1},
                      NameRow{"first_char_never_counted", u"12", STATUS_SUCCESS, 2},
                      NameRow{"beyond_last_pipe", u"\\15", STATUS_INSUFFICIENT_RESOURCES, -1},
                      NameRow{"huge_number", u"\\99999999999999999999999", STATUS_INSUFFICIENT_RESOURCES, -1}),
    [](const auto &info) { return std::string(info.param.Name); });

using IsochTest = DriverTest;

TEST_F(IsochTest, APipeIsHeldByOneHandleUntilItCloses) {
  Board &b = StartedBoard();
  NTSTATUS status;
  PFILE_OBJECT first = b.Open(u"\\05");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(b.Open(u"\\5", &status), nullptr);
  EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(b.Close(first), STATUS_SUCCESS);
  EXPECT_NE(b.Open(u"\\5", &status), nullptr);
  EXPECT_EQ(b.Ext()->PipesOpen, 1);
}

TEST_F(IsochTest, NameLengthShorterThanOneCharacterIsRefused) {
  Board &b = StartedBoard();
  PFILE_OBJECT f = b.File(u"\\0");
  f->FileName.Length = 1;
  EXPECT_EQ(HostCreate(b.Fdo, f).Status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(b.Ext()->PipesOpen, 0);
}

TEST_F(IsochTest, InterfaceWithoutPipesRefusesEveryPipeName) {
  HostUsbDescription params = BoardDevice();
  params.ConfigDescriptor = HostConfigDescriptor({});
  Board &b = StartedBoard(params);
  NTSTATUS status;
  EXPECT_EQ(b.Open(u"\\00", &status), nullptr);
  EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
}

TEST_F(IsochTest, TwoCreatesRacingForOnePipeNeverBothWin) {
  Board &b = StartedBoard();
  for (int round = 0; round < 200; round++) {
    PFILE_OBJECT files[2] = {HostOpenFile(b.Fdo, u"\\06"), HostOpenFile(b.Fdo, u"\\06")};
    NTSTATUS results[2];
    std::atomic<int> ready{0};
    auto racer = [&](int i) {
      ready++;
      while (ready < 2) {
      }
      results[i] = HostCreate(b.Fdo, files[i]).Status;
    };
    std::thread a(racer, 0), c(racer, 1);
    a.join();
    c.join();
    int wins = (results[0] == STATUS_SUCCESS) + (results[1] == STATUS_SUCCESS);
    EXPECT_EQ(wins, 1) << "round " << round;
    EXPECT_EQ(b.Ext()->PipesOpen, 1);
    for (auto *f : files) {
      HostClose(b.Fdo, f);
      HostFreeFile(f);
    }
    EXPECT_EQ(b.Ext()->PipesOpen, 0);
    if (wins != 1) break;
  }
}

TEST_F(IsochTest, BareHandleCarriesControlCodesButNoTransfers) {
  Board &b = StartedBoard();
  PFILE_OBJECT bare = b.Open(u"");
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(HostIoctl(b.Fdo, IOCTL_GET_STATUS, {0x13, 0}, 2, bare).Status, STATUS_SUCCESS);
  uint8_t buffer[16];
  HostResult r = HostRead(b.Fdo, bare, buffer, sizeof buffer);
  EXPECT_EQ(r.Status, STATUS_INVALID_HANDLE);
  EXPECT_EQ(r.Information, 0u);
  EXPECT_EQ(HostWrite(b.Fdo, bare, buffer, sizeof buffer).Status, STATUS_INVALID_HANDLE);
  EXPECT_TRUE(b.Bus->Records(URB_FUNCTION_ISOCH_TRANSFER).empty());
}

struct UrbRow {
  const char *Name;
  bool Read;
  int Pipe;
  ULONG Length;
  ULONG Packets;
  ULONG PacketSize;
};
std::ostream &operator<<(std::ostream &o, const UrbRow &r) { return o << r.Name; }

class IsochUrbTest : public DriverTest, public ::testing::WithParamInterface<UrbRow> {};

TEST_P(IsochUrbTest, TransferBecomesOneUrbCutIntoPackets) {
  const UrbRow &row = GetParam();
  Board &b = StartedBoard();
  PFILE_OBJECT f = b.Open(PipeName(row.Pipe));
  ASSERT_NE(f, nullptr);
  b.Bus->ClearRecords();
  std::vector<uint8_t> buffer(row.Length);
  for (ULONG i = 0; i < row.Length; i++) buffer[i] = uint8_t(3 * i + 1);
  long before = HostPoolAllocations(ISOUSB_POOL_TAG);
  HostResult r = row.Read ? HostRead(b.Fdo, f, buffer.data(), row.Length) : HostWrite(b.Fdo, f, buffer.data(), row.Length);
  EXPECT_EQ(r.Status, STATUS_SUCCESS);
  EXPECT_EQ(r.Returned, STATUS_SUCCESS);
  EXPECT_EQ(r.Information, row.Length);
  EXPECT_EQ(HostPoolAllocations(ISOUSB_POOL_TAG) - before, 1) << "exactly one URB per transfer";

  // A pipe reset goes first, then the transfer.
  auto sent = b.Bus->Records();
  ASSERT_EQ(Describe(sent), std::vector<std::string>({"reset-pipe", "isoch"}));
  EXPECT_EQ(sent[0].As<struct _URB_PIPE_REQUEST>().PipeHandle, b.Bus->PipeHandle(row.Pipe));
  const auto &iso = sent[1].As<struct _URB_ISOCH_TRANSFER>();
  EXPECT_EQ(iso.Hdr.Length, sizeof(struct _URB_ISOCH_TRANSFER) + 12 * row.Packets);
  EXPECT_EQ(iso.Hdr.Length, IsoUsb_IsoUrbSize(row.Packets));
  EXPECT_EQ(iso.PipeHandle, b.Bus->PipeHandle(row.Pipe));
  EXPECT_EQ(iso.TransferFlags, ULONG((row.Read ? USBD_TRANSFER_DIRECTION_IN : 0) | USBD_START_ISO_TRANSFER_ASAP));
  EXPECT_EQ(iso.TransferBufferLength, row.Length);
  EXPECT_NE(iso.TransferBufferMDL, nullptr);
  EXPECT_EQ(iso.TransferBuffer, nullptr);
  EXPECT_EQ(iso.UrbLink, nullptr);
  EXPECT_EQ(iso.StartFrame, 0u);
  ASSERT_EQ(iso.NumberOfPackets, row.Packets);
  for (ULONG i = 0; i < row.Packets; i++) {
    EXPECT_EQ(iso.IsoPacket[i].Offset, i * row.PacketSize) << "packet " << i;
    EXPECT_EQ(iso.IsoPacket[i].Length, 0u);
    EXPECT_EQ(iso.IsoPacket[i].Status, 0);
  }
  if (row.Read) {
    for (ULONG i = 0; i < row.Length; i++) ASSERT_EQ(buffer[i], uint8_t(i)) << "byte " << i;
  } else {
    EXPECT_EQ(b.Bus->LastWritten(), buffer);
  }
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, IsochUrbTest,
                         ::testing::Values(UrbRow{"read_100_by_16", true, 0, 100, 7, 16},
                                           UrbRow{"read_96_by_16", true, 0, 96, 6, 16},
                                           UrbRow{"read_1_byte", true, 0, 1, 1, 16},
                                           UrbRow{"read_exactly_one_packet", true, 0, 16, 1, 16},
                                           UrbRow{"read_one_more_than_a_packet", true, 0, 17, 2, 16},
                                           UrbRow{"read_256_by_16", true, 0, 256, 16, 16},
                                           UrbRow{"read_200_by_64", true, 2, 200, 4, 64},
                                           UrbRow{"write_100_by_16", false, 1, 100, 7, 16},
                                           UrbRow{"write_33_by_16", false, 3, 33, 3, 16}),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST_F(IsochTest, UrbSizeLeavesRoomForOnePacketMoreThanNeeded) {
  // The 64-bit layout of the DDK; with 32-bit pointers the same rule gives 96 + 12 x packets.
  EXPECT_EQ(sizeof(struct _URB_ISOCH_TRANSFER), 152u);
  EXPECT_EQ(IsoUsb_IsoUrbSize(7), 236u);
  EXPECT_EQ(IsoUsb_IsoUrbSize(6), 224u);
  EXPECT_EQ(IsoUsb_PacketCount(100, 16), 7u);
  EXPECT_EQ(IsoUsb_PacketCount(96, 16), 6u);
}

TEST_F(IsochTest, ByteOffsetWithHighPartStartsAtCurrentFramePlusLowPart) {
  Board &b = StartedBoard();
  PFILE_OBJECT f = b.Open(u"\\00");
  b.Bus->SetCurrentFrame(5000);
  b.Bus->ClearRecords();
  uint8_t buffer[32];
  LARGE_INTEGER offset;
  offset.HighPart = 1;
  offset.LowPart = 10;
  EXPECT_EQ(HostRead(b.Fdo, f, buffer, sizeof buffer, offset.QuadPart).Status, STATUS_SUCCESS);
  auto sent = b.Bus->Records();
  ASSERT_EQ(Describe(sent), std::vector<std::string>({"reset-pipe", "frame", "isoch"}));
  const auto &iso = sent[2].As<struct _URB_ISOCH_TRANSFER>();
  EXPECT_EQ(iso.StartFrame, 5010u);
  EXPECT_EQ(iso.TransferFlags, ULONG(USBD_TRANSFER_DIRECTION_IN));

  // A byte offset without a high part is as soon as possible.
  b.Bus->ClearRecords();
  EXPECT_EQ(HostRead(b.Fdo, f, buffer, sizeof buffer, 77).Status, STATUS_SUCCESS);
  sent = b.Bus->Records();
  ASSERT_EQ(Describe(sent), std::vector<std::string>({"reset-pipe", "isoch"}));
  EXPECT_EQ(sent[1].As<struct _URB_ISOCH_TRANSFER>().StartFrame, 0u);
  EXPECT_TRUE(sent[1].As<struct _URB_ISOCH_TRANSFER>().TransferFlags & USBD_START_ISO_TRANSFER_ASAP);
}

TEST_F(IsochTest, FrameQueryPendingAtTheBusIsWaitedFor) {
  Board &b = StartedBoard();
  PFILE_OBJECT f = b.Open(u"\\00");
  b.Bus->SetCompleteOnWorker(true);
  uint8_t buffer[32];
  LARGE_INTEGER offset;
  offset.HighPart = 1;
  offset.LowPart = 3;
  HostResult r = HostRead(b.Fdo, f, buffer, sizeof buffer, offset.QuadPart);
  EXPECT_EQ(r.Status, STATUS_SUCCESS);
  EXPECT_EQ(r.Returned, STATUS_PENDING);
  EXPECT_EQ(r.Information, 32u);
  EXPECT_EQ(b.Bus->Records(URB_FUNCTION_ISOCH_TRANSFER).at(0).As<struct _URB_ISOCH_TRANSFER>().StartFrame, 1003u);
  b.Bus->SetCompleteOnWorker(false);
}

struct OutcomeRow {
  const char *Name;
  std::function<void(HostUsbBus &)> Setup;
  int Pipe;
  ULONG Length;
  NTSTATUS Status;
  ULONG_PTR Information;
  size_t TransfersSent;
};
std::ostream &operator<<(std::ostream &o, const OutcomeRow &r) { return o << r.Name; }

class TransferOutcomeTest : public DriverTest, public ::testing::WithParamInterface<OutcomeRow> {};

TEST_P(TransferOutcomeTest, StatusAndBytesOfARead) {
  const OutcomeRow &row = GetParam();
  Board &b = StartedBoard();
  PFILE_OBJECT f = b.Open(PipeName(row.Pipe));
  ASSERT_NE(f, nullptr);
  row.Setup(*b.Bus);
  b.Bus->ClearRecords();
  std::vector<uint8_t> buffer(row.Length + 1);
  // The frame query row asks for a start frame (byte offset high part 1, low part 10).
  LONGLONG offset = std::string(row.Name) == "frame_query_fails" ? (1LL << 32) | 10 : 0;
  long pool = HostPoolLiveBlocks(ISOUSB_POOL_TAG);
  HostResult r = HostRead(b.Fdo, f, buffer.data(), row.Length, offset);
  EXPECT_EQ(HostPoolLiveBlocks(ISOUSB_POOL_TAG), pool);
  EXPECT_EQ(r.Status, row.Status);
  EXPECT_EQ(r.Information, row.Information);
  EXPECT_EQ(b.Bus->Records(URB_FUNCTION_ISOCH_TRANSFER).size(), row.TransfersSent);
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TransferOutcomeTest,
    ::testing::Values(
        OutcomeRow{"one_packet_fails", [](HostUsbBus &bus) { bus.SetPacketErrors({2}); }, 0, 100, STATUS_SUCCESS, 84, 1},
        OutcomeRow{"every_packet_fails", [](HostUsbBus &bus) { bus.SetPacketErrors({0, 1}); }, 0, 32,
                   STATUS_UNSUCCESSFUL, 0, 1},
        OutcomeRow{"bus_fails_transfer",
                   [](HostUsbBus &bus) {
                     bus.FailFunction(URB_FUNCTION_ISOCH_TRANSFER, STATUS_DEVICE_DATA_ERROR, USBD_STATUS_ISOCH_REQUEST_FAILED);
                   },
                   0, 64, STATUS_DEVICE_DATA_ERROR, 0, 1},
        OutcomeRow{"failed_pipe_reset_does_not_stop_it",
                   [](HostUsbBus &bus) { bus.FailFunction(URB_FUNCTION_RESET_PIPE, STATUS_UNSUCCESSFUL); }, 0, 64,
                   STATUS_SUCCESS, 64, 1},
        OutcomeRow{"longer_than_the_transfer_limit", [](HostUsbBus &) {}, 0, 257, STATUS_INVALID_PARAMETER, 0, 1},
        OutcomeRow{"zero_length", [](HostUsbBus &) {}, 0, 0, STATUS_SUCCESS, 0, 0},
        OutcomeRow{"packet_size_zero", [](HostUsbBus &) {}, 13, 64, STATUS_INVALID_PARAMETER, 0, 0},
        OutcomeRow{"too_many_packets_for_one_urb", [](HostUsbBus &) {}, 14, 6000, STATUS_INVALID_PARAMETER, 0, 0},
        // At full speed the bus takes at most 255 packets in one transfer.
        OutcomeRow{"255_packets", [](HostUsbBus &) {}, 14, 255, STATUS_SUCCESS, 255, 1},
        OutcomeRow{"256_packets", [](HostUsbBus &) {}, 14, 256, STATUS_INVALID_PARAMETER, 0, 0},
        OutcomeRow{"frame_query_fails",
                   [](HostUsbBus &bus) { bus.FailFunction(URB_FUNCTION_GET_CURRENT_FRAME_NUMBER, STATUS_UNSUCCESSFUL); },
                   0, 64, STATUS_UNSUCCESSFUL, 0, 0}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST_F(IsochTest, HugeReadOnAOneBytePacketPipeIsRefusedBeforeAnythingIsAllocated) {
  Board &b = StartedBoard();
  PFILE_OBJECT f = b.Open(PipeName(14));
  ASSERT_NE(f, nullptr);
  b.Bus->ClearRecords();
  // 357913930 one-byte packets: 152 + 12 x that is 2^32 + 16, a 16-byte URB in 32 bits. The
  // driver never touches the data, and the request must not get to the bus, so the buffer
  // behind the MDL can be this small.
  uint8_t small[16];
  HostRequestParams read;
  read.Major = IRP_MJ_READ;
  read.File = f;
  read.Buffer = small;
  read.Length = 357913930u;
  long before = HostPoolAllocations(ISOUSB_POOL_TAG);
  HostResult r = HostCall(b.Fdo, read);
  EXPECT_EQ(r.Status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(r.Information, 0u);
  EXPECT_EQ(HostPoolAllocations(ISOUSB_POOL_TAG), before) << "nothing allocated";
  EXPECT_TRUE(b.Bus->Records().empty());
  EXPECT_EQ(IsoUsb_PacketCount(0xFFFFFFFFu, 1), 0xFFFFFFFFull);
  EXPECT_FALSE(IsoUsb_PacketCountAllowed(IsoUsb_PacketCount(0xFFFFFFFFu, 1), FALSE));
}

TEST_F(IsochTest, PacketLimitsOfFullAndHighSpeed) {
  const struct {
    ULONGLONG Packets;
    bool Full, High;
  } rows[] = {{0, false, false},  {1, true, false},     {7, true, false},   {8, true, true},
              {255, true, false}, {256, false, true},   {1020, false, false}, {1024, false, true},
              {1032, false, false}, {1ull << 32, false, false}};
  for (auto &r : rows) {
    EXPECT_EQ(bool(IsoUsb_PacketCountAllowed(r.Packets, FALSE)), r.Full) << r.Packets;
    EXPECT_EQ(bool(IsoUsb_PacketCountAllowed(r.Packets, TRUE)), r.High) << r.Packets;
  }
}

// The speed comes from the bus at start: a high-speed device takes whole frames of 8
// microframes up to 1024 packets, a full-speed one up to 255 packets. Pipe 14 has 1-byte
// packets, so a transfer of N bytes is N packets.
struct SpeedRow {
  const char *Name;
  bool HighSpeed;
  ULONG Packets;
  NTSTATUS Status;
};
std::ostream &operator<<(std::ostream &o, const SpeedRow &r) { return o << r.Name; }
class BusSpeedTest : public DriverTest, public ::testing::WithParamInterface<SpeedRow> {};

TEST_P(BusSpeedTest, PacketLimitFollowsTheSpeedTheBusReports) {
  const SpeedRow &row = GetParam();
  HostUsbDescription device = BoardDevice();
  device.HighSpeed = row.HighSpeed;
  Board &b = StartedBoard(device);
  EXPECT_EQ(bool(b.Ext()->HighSpeed), row.HighSpeed);
  PFILE_OBJECT f = b.Open(u"\\14");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> buffer(row.Packets);
  b.Bus->ClearRecords();
  long before = HostPoolAllocations(ISOUSB_POOL_TAG);
  HostResult r = HostRead(b.Fdo, f, buffer.data(), row.Packets);
  auto sent = b.Bus->Records(URB_FUNCTION_ISOCH_TRANSFER);
  if (row.Status == STATUS_SUCCESS) {
    // Accepted: one URB of all the packets goes to the bus. The bus then holds the transfer
    // to the maximum transfer size the pipe was selected with (256 bytes).
    ASSERT_EQ(sent.size(), 1u);
    auto &iso = sent[0].As<struct _URB_ISOCH_TRANSFER>();
    EXPECT_EQ(iso.NumberOfPackets, row.Packets);
    EXPECT_EQ(iso.Hdr.Length, IsoUsb_IsoUrbSize(row.Packets));
    bool fits = row.Packets <= b.Ext()->PipeTransferLimit;
    EXPECT_EQ(r.Status, fits ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER);
    if (fits) {
      EXPECT_EQ(r.Information, row.Packets);
    }
  } else {
    EXPECT_EQ(r.Status, row.Status);
    EXPECT_TRUE(b.Bus->Records().empty());
    EXPECT_EQ(HostPoolAllocations(ISOUSB_POOL_TAG), before) << "nothing allocated";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BusSpeedTest,
    ::testing::Values(SpeedRow{"high_1024", true, 1024, STATUS_SUCCESS}, SpeedRow{"high_8", true, 8, STATUS_SUCCESS},
                      SpeedRow{"high_1025", true, 1025, STATUS_INVALID_PARAMETER},
                      SpeedRow{"high_1032", true, 1032, STATUS_INVALID_PARAMETER},
                      SpeedRow{"high_1020_not_whole_frames", true, 1020, STATUS_INVALID_PARAMETER},
                      SpeedRow{"high_7", true, 7, STATUS_INVALID_PARAMETER},
                      SpeedRow{"full_255", false, 255, STATUS_SUCCESS}, SpeedRow{"full_7", false, 7, STATUS_SUCCESS},
                      SpeedRow{"full_256", false, 256, STATUS_INVALID_PARAMETER},
                      SpeedRow{"full_1024", false, 1024, STATUS_INVALID_PARAMETER}),
    [](const auto &info) { return std::string(info.param.Name); });

// A bus that does not answer the interface query leaves the device at full speed; the
// reference the bus handed out with an answer is given back (the bus checks at remove).
TEST_F(IsochTest, StartWithoutTheBusInterfaceKeepsFullSpeed) {
  HostUsbDescription device = BoardDevice();
  device.HighSpeed = true;
  Board &b = NewBoard(device);
  ASSERT_EQ(b.Add(Driver), STATUS_SUCCESS);
  b.Bus->FailPnp(IRP_MN_QUERY_INTERFACE, STATUS_NOT_SUPPORTED);
  EXPECT_EQ(b.Start(), STATUS_SUCCESS);
  EXPECT_FALSE(b.Ext()->HighSpeed);
}

TEST_F(IsochTest, PipeResetIsSkippedWhileOtherTransfersAreInFlightOnThePipe) {
  Board &b = StartedBoard();
  PFILE_OBJECT f = b.Open(u"\\00");
  ASSERT_NE(f, nullptr);
  b.Bus->HoldUrbs([](USHORT function) { return function == URB_FUNCTION_ISOCH_TRANSFER; });
  uint8_t buffers[2][32];
  std::vector<HostRequest *> reads;
  b.Bus->ClearRecords();
  for (auto &buffer : buffers) {
    HostRequestParams read;
    read.Major = IRP_MJ_READ;
    read.File = f;
    read.Buffer = buffer;
    read.Length = sizeof buffer;
    reads.push_back(HostStart(b.Fdo, read));
  }
  // The first one resets the idle pipe; the second finds a transfer queued and does not.
  EXPECT_EQ(Describe(b.Bus->Records()), std::vector<std::string>({"reset-pipe", "isoch", "isoch"}));
  b.Bus->HoldUrbs(nullptr);
  b.Bus->ReleaseHeld();
  for (HostRequest *r : reads) EXPECT_EQ(HostWait(r).Status, STATUS_SUCCESS);
  b.Bus->ClearRecords();
  EXPECT_EQ(HostRead(b.Fdo, f, buffers[0], 32).Status, STATUS_SUCCESS);
  EXPECT_EQ(Describe(b.Bus->Records()), std::vector<std::string>({"reset-pipe", "isoch"}));
}

TEST_F(IsochTest, CancellingAReadPendingAtTheBusEndsItAndFreesItsUrb) {
  Board &b = StartedBoard();
  PFILE_OBJECT f = b.Open(u"\\00");
  ASSERT_NE(f, nullptr);
  b.Bus->HoldUrbs([](USHORT function) { return function == URB_FUNCTION_ISOCH_TRANSFER; });
  long pool = HostPoolLiveBlocks(ISOUSB_POOL_TAG);
  uint8_t buffer[32];
  HostRequestParams read;
  read.Major = IRP_MJ_READ;
  read.File = f;
  read.Buffer = buffer;
  read.Length = sizeof buffer;
  HostRequest *pending = HostStart(b.Fdo, read);
  ASSERT_FALSE(HostIsDone(pending));
  EXPECT_TRUE(HostCancel(pending));
  HostResult r = HostWait(pending);
  EXPECT_EQ(r.Status, STATUS_CANCELLED);
  EXPECT_EQ(r.Information, 0u);
  EXPECT_EQ(b.Bus->HeldCount(), 0u);
  EXPECT_EQ(HostPoolLiveBlocks(ISOUSB_POOL_TAG), pool);
  EXPECT_EQ(b.Ext()->RefCount, 1);
  // The pipe is idle again: the next transfer resets it first.
  b.Bus->HoldUrbs(nullptr);
  b.Bus->ClearRecords();
  EXPECT_EQ(HostRead(b.Fdo, f, buffer, sizeof buffer).Status, STATUS_SUCCESS);
  EXPECT_EQ(Describe(b.Bus->Records()), std::vector<std::string>({"reset-pipe", "isoch"}));
}

TEST_F(IsochTest, TransfersOnADeviceThatDoesNotAcceptThemLeaveInformationAlone) {
  Board &b = StartedBoard();
  PFILE_OBJECT f = b.Open(u"\\00");
  ASSERT_EQ(HostIoctl(b.Fdo, IOCTL_UNCONFIGURE_DEVICE, {}, 0).Status, STATUS_SUCCESS);
  uint8_t buffer[16];
  HostResult r = HostWrite(b.Fdo, f, buffer, sizeof buffer);
  EXPECT_EQ(r.Status, STATUS_DELETE_PENDING);
  EXPECT_EQ(r.Information, 0u);
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

TEST_F(IsochTest, ReadsAndWritesOnManyHandlesAtOnceFromTheBusWorker) {
  Board &b = StartedBoard();
  b.Bus->SetCompleteOnWorker(true);
  b.Bus->SetRecording(false);
  std::vector<std::thread> threads;
  std::atomic<long> good{0};
  for (int t = 0; t < 8; t++) {
    PFILE_OBJECT f = b.Open(PipeName(t));
    ASSERT_NE(f, nullptr);
    threads.emplace_back([&, f, t] {
      uint8_t buffer[100];
      for (int i = 0; i < 100; i++) {
        HostResult r = t % 2 == 0 ? HostRead(b.Fdo, f, buffer, 100) : HostWrite(b.Fdo, f, buffer, 100);
        if (r.Status == STATUS_SUCCESS && r.Information == 100) good++;
        if (i % 10 == 0) HostIoctl(b.Fdo, IOCTL_VENDOR_REQUEST, {2, uint8_t(t), 0}, 8);
      }
    });
  }
  for (auto &t : threads) t.join();
  b.Bus->SetCompleteOnWorker(false);
  EXPECT_EQ(good, 800);
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

TEST_F(IsochTest, ReconfigureKeepsOldHandlesValidUntilTheyClose) {
  Board &b = StartedBoard();
  PFILE_OBJECT old = b.Open(u"\\00");
  ASSERT_NE(old, nullptr);
  PUSBD_INTERFACE_INFORMATION before = b.Ext()->InterfaceCopy;
  USBD_PIPE_HANDLE oldHandle = b.Bus->PipeHandle(0);
  ASSERT_EQ(HostIoctl(b.Fdo, IOCTL_CONFIGURE_DEVICE, {}, 0).Status, STATUS_SUCCESS);
  EXPECT_NE(b.Ext()->InterfaceCopy, before);
  EXPECT_NE(b.Bus->PipeHandle(0), oldHandle);
  EXPECT_EQ(HostPoolLiveBlocks(ISOUSB_POOL_TAG), 4);  // both interface copies are alive

  // The old handle still points at its record; the bus refuses its stale pipe handle.
  uint8_t buffer[16];
  EXPECT_EQ(HostRead(b.Fdo, old, buffer, sizeof buffer).Status, STATUS_INVALID_PARAMETER);
  // The new configuration's pipe 0 is free.
  PFILE_OBJECT fresh = b.Open(u"\\00");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(HostRead(b.Fdo, fresh, buffer, sizeof buffer).Status, STATUS_SUCCESS);
  EXPECT_EQ(b.Ext()->PipesOpen, 2);

  EXPECT_EQ(b.Close(old), STATUS_SUCCESS);
  EXPECT_EQ(HostPoolLiveBlocks(ISOUSB_POOL_TAG), 3);  // the old copy went with its last handle
  EXPECT_EQ(b.Ext()->PipesOpen, 1);
  EXPECT_EQ(b.Close(fresh), STATUS_SUCCESS);
  EXPECT_EQ(b.Ext()->PipesOpen, 0);
}

TEST_F(IsochTest, CreatesAndClosesRacingTwoReconfigures) {
  Board &b = StartedBoard();
  std::atomic<int> running{2};
  std::atomic<bool> stop{false};
  auto configure = [&] {
    for (int i = 0; i < 100; i++) HostIoctl(b.Fdo, IOCTL_CONFIGURE_DEVICE, {}, 0);
    if (--running == 0) stop = true;
  };
  std::thread configurer(configure), second(configure);
  std::vector<std::thread> users;
  for (int t = 0; t < 3; t++)
    users.emplace_back([&, t] {
      uint8_t buffer[16];
      while (!stop) {
        PFILE_OBJECT f = HostOpenFile(b.Fdo, PipeName(t));
        if (HostCreate(b.Fdo, f).Status == STATUS_SUCCESS) HostRead(b.Fdo, f, buffer, sizeof buffer);
        HostClose(b.Fdo, f);
        HostFreeFile(f);
      }
    });
  configurer.join();
  second.join();
  for (auto &t : users) t.join();
  EXPECT_EQ(b.Ext()->PipesOpen, 0);
  EXPECT_EQ(HostPoolLiveBlocks(ISOUSB_POOL_TAG), 3);
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

}  // namespace
