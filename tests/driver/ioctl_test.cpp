// The seven control codes: what the bus is sent for each code and sub-command, the bytes
// that come back, and buffers too short for what a code reads or writes.
#include "rig.h"

using namespace rig;

namespace {

using Bytes = std::vector<uint8_t>;
using Sent = std::vector<std::string>;

struct IoctlRow {
  const char *Name;
  ULONG Code;
  Bytes In;
  ULONG Out;
  NTSTATUS Status;
  Bytes Answer;  // the first Information bytes of the buffer
  Sent BusSaw;
  std::function<void(HostUsbDescription &, HostUsbBus &)> Setup = nullptr;
};
std::ostream &operator<<(std::ostream &o, const IoctlRow &r) { return o << r.Name; }

class IoctlTest : public DriverTest, public ::testing::WithParamInterface<IoctlRow> {};

TEST_P(IoctlTest, RequestsSentAndBytesReturned) {
  const IoctlRow &row = GetParam();
  Board &b = StartedBoard();
  if (row.Setup) row.Setup(b.Bus->Device(), *b.Bus);
  b.Bus->ClearRecords();
  HostResult r = HostIoctl(b.Fdo, row.Code, row.In, row.Out);
  EXPECT_EQ(r.Status, row.Status);
  EXPECT_EQ(r.Returned, row.Status);
  EXPECT_EQ(r.Out, row.Answer);
  EXPECT_EQ(r.Information, row.Answer.size());
  EXPECT_EQ(Describe(b.Bus->Records()), row.BusSaw);
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

const Bytes kDeviceDescriptor = HostDeviceDescriptor();
const Bytes kConfig = HostConfigDescriptor(BoardEndpoints());
const Bytes kStringOne = {6, USB_STRING_DESCRIPTOR_TYPE, 'A', 0, 'B', 0};
std::string Vendor(int r, int v, int i) {
  char text[64];
  std::snprintf(text, sizeof text, "vendor %d %#x %#x len 8 flags 3", r, v, i);
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, IoctlTest,
    ::testing::Values(
        IoctlRow{"vendor_request", IOCTL_VENDOR_REQUEST, {5, 0x10, 0x02}, 8, STATUS_SUCCESS,
                 VendorAnswer(5, 0x10, 0x02), {Vendor(5, 0x10, 0x02)}},
        IoctlRow{"vendor_short_answer", IOCTL_VENDOR_REQUEST, {9, 1, 1}, 8, STATUS_SUCCESS, {9, 1, 0x5B},
                 {Vendor(9, 1, 1)},
                 [](HostUsbDescription &s, HostUsbBus &) {
                   s.Vendor = [](uint8_t r, uint16_t v, uint16_t) { return Bytes{r, uint8_t(v), uint8_t(v ^ 0x5A)}; };
                 }},
        IoctlRow{"vendor_device_silent", IOCTL_VENDOR_REQUEST, {9, 1, 1}, 8, STATUS_SUCCESS, {}, {Vendor(9, 1, 1)},
                 [](HostUsbDescription &, HostUsbBus &bus) { bus.FailFunction(URB_FUNCTION_VENDOR_DEVICE, STATUS_UNSUCCESSFUL); }},
        IoctlRow{"board_11", IOCTL_BOARD_COMMAND, {11, 0, 0}, 8, STATUS_SUCCESS, {0, 0x33, 0x34, 0x7A},
                 {Vendor(2, 0x33, 0), Vendor(2, 0x34, 0), Vendor(2, 0x7A, 0)}},
        IoctlRow{"board_14_answers_0_and_p1", IOCTL_BOARD_COMMAND, {14, 7, 0}, 8, STATUS_SUCCESS, {0, 7},
                 {Vendor(3, 0x2C, 7), Vendor(3, 0x2B, 1)}},
        IoctlRow{"board_20", IOCTL_BOARD_COMMAND, {20, 9, 0}, 8, STATUS_SUCCESS, {0, 9 ^ 0x5A}, {Vendor(4, 9, 0)}},
        IoctlRow{"board_21", IOCTL_BOARD_COMMAND, {21, 1, 2}, 8, STATUS_SUCCESS, {5}, {Vendor(5, 1, 2)}},
        IoctlRow{"board_22", IOCTL_BOARD_COMMAND, {22, 0x40, 0}, 8, STATUS_SUCCESS, {0, 0x40}, {Vendor(2, 0x40, 0)}},
        IoctlRow{"board_23", IOCTL_BOARD_COMMAND, {23, 3, 4}, 8, STATUS_SUCCESS, {3}, {Vendor(3, 3, 4)}},
        IoctlRow{"board_24", IOCTL_BOARD_COMMAND, {24, 6, 0}, 8, STATUS_SUCCESS, {0, 6}, {Vendor(1, 6, 0)}},
        IoctlRow{"board_unknown_sub_command", IOCTL_BOARD_COMMAND, {99, 1, 2}, 8, STATUS_SUCCESS, {}, {}},
        IoctlRow{"descriptor_device", IOCTL_GET_DESCRIPTOR, {1, 0, 0}, 18, STATUS_SUCCESS, kDeviceDescriptor,
                 {"descriptor 1 0 lang 0 len 1", "descriptor 1 0 lang 0 len 18"}},
        IoctlRow{"descriptor_configuration_asks_1024", IOCTL_GET_DESCRIPTOR, {2, 0, 0}, 1024, STATUS_SUCCESS, kConfig,
                 {"descriptor 2 0 lang 0 len 1", "descriptor 2 0 lang 0 len 1024"}},
        IoctlRow{"descriptor_string_with_language", IOCTL_GET_DESCRIPTOR, {3, 1, 9}, 255, STATUS_SUCCESS, kStringOne,
                 {"descriptor 3 1 lang 9 len 1", "descriptor 3 1 lang 9 len 6"}},
        IoctlRow{"descriptor_missing", IOCTL_GET_DESCRIPTOR, {3, 7, 0}, 255, STATUS_SUCCESS, {},
                 {"descriptor 3 7 lang 0 len 1"}},
        IoctlRow{"status_device", IOCTL_GET_STATUS, {0x13, 0}, 2, STATUS_SUCCESS, {1, 0}, {"status 0x13 0 len 2"}},
        IoctlRow{"status_endpoint", IOCTL_GET_STATUS, {0x15, 0x81}, 2, STATUS_SUCCESS, {0, 0}, {"status 0x15 129 len 2"}},
        IoctlRow{"status_other", IOCTL_GET_STATUS, {0x21, 1}, 2, STATUS_SUCCESS, {0, 0}, {"status 0x21 1 len 2"}},
        IoctlRow{"status_bad_function", IOCTL_GET_STATUS, {0x00, 0}, 2, STATUS_INVALID_PARAMETER, {}, {}},
        IoctlRow{"reset_port_enabled", IOCTL_RESET_DEVICE, {}, 0, STATUS_SUCCESS, {}, {"port-status"}},
        IoctlRow{"reset_port_disabled_but_connected", IOCTL_RESET_DEVICE, {}, 0, STATUS_SUCCESS, {},
                 {"port-status", "reset-port"},
                 [](HostUsbDescription &s, HostUsbBus &) { s.PortStatus = USBD_PORT_CONNECTED; }},
        IoctlRow{"reset_port_not_connected", IOCTL_RESET_DEVICE, {}, 0, STATUS_SUCCESS, {}, {"port-status"},
                 [](HostUsbDescription &s, HostUsbBus &) { s.PortStatus = 0; }},
        IoctlRow{"configure_again", IOCTL_CONFIGURE_DEVICE, {}, 0, STATUS_SUCCESS, {},
                 {"descriptor 2 0 lang 0 len 521", "select"}},
        IoctlRow{"configure_status_ignored", IOCTL_CONFIGURE_DEVICE, {}, 0, STATUS_SUCCESS, {},
                 {"descriptor 2 0 lang 0 len 521", "select"},
                 [](HostUsbDescription &, HostUsbBus &bus) { bus.FailFunction(URB_FUNCTION_SELECT_CONFIGURATION, STATUS_UNSUCCESSFUL); }},
        IoctlRow{"unconfigure", IOCTL_UNCONFIGURE_DEVICE, {}, 0, STATUS_SUCCESS, {}, {"unconfigure"}},
        IoctlRow{"unknown_code_function_8", 0x20, {1, 2, 3}, 8, STATUS_INVALID_PARAMETER, {}, {}},
        // Buffers that cannot hold what the code reads or writes.
        IoctlRow{"vendor_output_too_short", IOCTL_VENDOR_REQUEST, {5, 1, 2}, 4, STATUS_BUFFER_TOO_SMALL, {}, {}},
        IoctlRow{"vendor_input_too_short", IOCTL_VENDOR_REQUEST, {5, 1}, 8, STATUS_INVALID_PARAMETER, {}, {}},
        IoctlRow{"board_output_too_short", IOCTL_BOARD_COMMAND, {11, 0, 0}, 4, STATUS_BUFFER_TOO_SMALL, {}, {}},
        IoctlRow{"board_input_too_short", IOCTL_BOARD_COMMAND, {14}, 8, STATUS_INVALID_PARAMETER, {}, {}},
        IoctlRow{"board_unknown_needs_no_output", IOCTL_BOARD_COMMAND, {99, 0, 0}, 0, STATUS_SUCCESS, {}, {}},
        IoctlRow{"configuration_into_512", IOCTL_GET_DESCRIPTOR, {2, 0, 0}, 512, STATUS_BUFFER_TOO_SMALL, {}, {}},
        IoctlRow{"device_descriptor_into_10", IOCTL_GET_DESCRIPTOR, {1, 0, 0}, 10, STATUS_BUFFER_TOO_SMALL, {},
                 {"descriptor 1 0 lang 0 len 1"}},
        IoctlRow{"descriptor_no_output", IOCTL_GET_DESCRIPTOR, {1, 0, 0}, 0, STATUS_BUFFER_TOO_SMALL, {}, {}},
        IoctlRow{"status_output_too_short", IOCTL_GET_STATUS, {0x13, 0}, 1, STATUS_BUFFER_TOO_SMALL, {}, {}},
        IoctlRow{"status_input_too_short", IOCTL_GET_STATUS, {0x13}, 2, STATUS_INVALID_PARAMETER, {}, {}}),
    [](const auto &info) { return std::string(info.param.Name); });

using ControlTest = DriverTest;

TEST_F(ControlTest, AfterUnconfigureEveryCodeIsRefusedUntilTheNextStart) {
  Board &b = StartedBoard();
  ASSERT_EQ(HostIoctl(b.Fdo, IOCTL_UNCONFIGURE_DEVICE, {}, 0).Status, STATUS_SUCCESS);
  EXPECT_FALSE(b.Ext()->Started);
  for (ULONG code : {IOCTL_BOARD_COMMAND, IOCTL_VENDOR_REQUEST, IOCTL_GET_DESCRIPTOR, IOCTL_GET_STATUS,
                     IOCTL_RESET_DEVICE, IOCTL_CONFIGURE_DEVICE, IOCTL_UNCONFIGURE_DEVICE}) {
    HostResult r = HostIoctl(b.Fdo, code, {1, 0, 0}, 8);
    EXPECT_EQ(r.Status, STATUS_DELETE_PENDING) << code;
    EXPECT_EQ(r.Information, 0u);
  }
  EXPECT_EQ(b.Start(), STATUS_SUCCESS);
  EXPECT_EQ(HostIoctl(b.Fdo, IOCTL_GET_STATUS, {0x13, 0}, 2).Status, STATUS_SUCCESS);
}

TEST_F(ControlTest, CodesThatChangeTheDeviceNeedWriteAccess) {
  // Function number times 4; FILE_WRITE_ACCESS (2) in bits 14 and 15 where the board or its
  // configuration changes.
  const std::pair<ULONG, ULONG> codes[] = {{IOCTL_BOARD_COMMAND, 0x8004},    {IOCTL_VENDOR_REQUEST, 0x8008},
                                           {IOCTL_GET_DESCRIPTOR, 0x000C},   {IOCTL_GET_STATUS, 0x0010},
                                           {IOCTL_RESET_DEVICE, 0x8014},     {IOCTL_CONFIGURE_DEVICE, 0x8018},
                                           {IOCTL_UNCONFIGURE_DEVICE, 0x801C}};
  for (auto [code, value] : codes) EXPECT_EQ(code, value);
}

struct AccessRow {
  const char *Name;
  ULONG Code;
  Bytes In;
  ULONG Out;
  NTSTATUS ReadOnly;  // on a handle opened for reading only
};
std::ostream &operator<<(std::ostream &o, const AccessRow &r) { return o << r.Name; }
class ReadOnlyHandleTest : public DriverTest, public ::testing::WithParamInterface<AccessRow> {};

TEST_P(ReadOnlyHandleTest, RefusedTheCodesThatChangeTheDevice) {
  const AccessRow &row = GetParam();
  Board &b = StartedBoard();
  PFILE_OBJECT reader = b.File(u"");
  HostSetFileAccess(reader, GENERIC_READ);
  ASSERT_EQ(HostCreate(b.Fdo, reader).Status, STATUS_SUCCESS);
  b.Bus->ClearRecords();
  HostResult r = HostIoctl(b.Fdo, row.Code, row.In, row.Out, reader);
  EXPECT_EQ(r.Status, row.ReadOnly);
  if (row.ReadOnly == STATUS_ACCESS_DENIED) {
    EXPECT_TRUE(b.Bus->Records().empty());
  }
  // The same code on a handle opened for reading and writing goes through.
  PFILE_OBJECT writer = b.Open(u"");
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(HostIoctl(b.Fdo, row.Code, row.In, row.Out, writer).Status, STATUS_SUCCESS);
  EXPECT_EQ(HostClose(b.Fdo, reader).Status, STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadOnlyHandleTest,
    ::testing::Values(AccessRow{"reset", IOCTL_RESET_DEVICE, {}, 0, STATUS_ACCESS_DENIED},
                      AccessRow{"configure", IOCTL_CONFIGURE_DEVICE, {}, 0, STATUS_ACCESS_DENIED},
                      AccessRow{"unconfigure", IOCTL_UNCONFIGURE_DEVICE, {}, 0, STATUS_ACCESS_DENIED},
                      AccessRow{"vendor_request", IOCTL_VENDOR_REQUEST, {5, 1, 2}, 8, STATUS_ACCESS_DENIED},
                      AccessRow{"board_command", IOCTL_BOARD_COMMAND, {14, 7, 0}, 8, STATUS_ACCESS_DENIED},
                      AccessRow{"descriptor", IOCTL_GET_DESCRIPTOR, {1, 0, 0}, 18, STATUS_SUCCESS},
                      AccessRow{"status", IOCTL_GET_STATUS, {0x13, 0}, 2, STATUS_SUCCESS}),
    [](const auto &info) { return std::string(info.param.Name); });

struct OpenRow {
  const char *Name;
  HostCaller Caller;
  ACCESS_MASK Desired;
  std::u16string FileName;
  NTSTATUS Status;
};
std::ostream &operator<<(std::ostream &o, const OpenRow &r) { return o << r.Name; }
class DeviceSecurityTest : public DriverTest, public ::testing::WithParamInterface<OpenRow> {};

TEST_P(DeviceSecurityTest, CreateIsCheckedAgainstTheDevicesDescriptor) {
  const OpenRow &row = GetParam();
  Board &b = StartedBoard();
  PFILE_OBJECT f = b.File(row.FileName);
  HostSetFileAccess(f, row.Desired, row.Caller);
  HostResult r = HostCreate(b.Fdo, f);
  EXPECT_EQ(r.Status, row.Status);
  EXPECT_EQ(b.Ext()->PipesOpen, NT_SUCCESS(row.Status) && !row.FileName.empty() ? 1 : 0);
  HostClose(b.Fdo, f);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceSecurityTest,
    ::testing::Values(
        OpenRow{"interactive_read_write", HostCaller::InteractiveUser, GENERIC_READ | GENERIC_WRITE, u"", STATUS_SUCCESS},
        OpenRow{"interactive_pipe", HostCaller::InteractiveUser, GENERIC_READ | GENERIC_WRITE, u"\\00", STATUS_SUCCESS},
        OpenRow{"interactive_changing_the_descriptor", HostCaller::InteractiveUser, GENERIC_READ | WRITE_DAC, u"",
                STATUS_ACCESS_DENIED},
        OpenRow{"administrator_everything", HostCaller::Administrator, GENERIC_ALL, u"", STATUS_SUCCESS},
        OpenRow{"system_everything", HostCaller::System, GENERIC_ALL, u"\\01", STATUS_SUCCESS},
        OpenRow{"network_user", HostCaller::NetworkUser, GENERIC_READ, u"", STATUS_ACCESS_DENIED},
        // Secure open: a name below the device is no way around the descriptor.
        OpenRow{"network_user_on_a_pipe", HostCaller::NetworkUser, GENERIC_READ, u"\\00", STATUS_ACCESS_DENIED}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST_F(ControlTest, ResetConfigureAndUnconfigureAbortTheTransfersInFlightFirst) {
  for (ULONG code : {IOCTL_RESET_DEVICE, IOCTL_CONFIGURE_DEVICE, IOCTL_UNCONFIGURE_DEVICE}) {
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
    b.Bus->ClearRecords();
    EXPECT_EQ(HostIoctl(b.Fdo, code, {}, 0, f).Status, STATUS_SUCCESS) << code;
    auto sent = Describe(b.Bus->Records());
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "abort-pipe") << code;
    EXPECT_EQ(HostWait(pending).Status, STATUS_CANCELLED) << code;
    b.Finish();
  }
}

TEST_F(ControlTest, VendorRequestsFromManyThreadsEachGetTheirOwnAnswer) {
  Board &b = StartedBoard();
  b.Bus->SetCompleteOnWorker(true);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 6; t++)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; i++) {
        uint8_t value = uint8_t(t * 40 + i);
        HostResult r = HostIoctl(b.Fdo, IOCTL_VENDOR_REQUEST, {7, value, uint8_t(t)}, 8);
        if (r.Status != STATUS_SUCCESS || r.Out != VendorAnswer(7, value, uint8_t(t))) wrong++;
      }
    });
  for (auto &t : threads) t.join();
  b.Bus->SetCompleteOnWorker(false);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

}  // namespace
