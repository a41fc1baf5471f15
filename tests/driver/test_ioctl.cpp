// The seven control codes: what the bus is sent for each code and sub-command, the bytes
// that come back, and buffers too short for what a code reads or writes.
#include "rig.h"

using namespace rig;

namespace {

using Bytes = std::vector<uint8_t>;
using Sent = std::vector<std::string>;

// Status is compared both with the request's final status and with what the dispatch call
// returned, so a row can describe only requests that finish before the call returns. Answer also
// sets the expected Information through its size, so an empty Answer demands 0 bytes. BusSaw is
// the complete list of bus requests in order; an empty one means the driver must refuse or finish
// the code without asking the bus.
struct IoctlRow {
  const char *Name;
  ULONG Code;
  Bytes In;
  ULONG Out;
  NTSTATUS Status;
  Bytes Answer;  // the first Information bytes of the buffer
  Sent BusSaw;
  // Runs on a board that has already started, so a row can change the device description or make
  // one bus function fail without disturbing the start itself. Rows that leave it out get a device
  // that answers normally.
  std::function<void(HostUsbDescription &, HostUsbBus &)> Setup = nullptr;
};
std::ostream &operator<<(std::ostream &o, const IoctlRow &r) { return o << r.Name; }

class IoctlTest : public DriverTest, public ::testing::WithParamInterface<IoctlRow> {};

TEST_P(IoctlTest, RequestsSentAndBytesReturned) {
  const IoctlRow &row = GetParam();
  Board &b = StartedBoard();
  if (row.Setup) row.Setup(b.Bus->Device(), *b.Bus);
  // Clearing comes after the start and Setup, because the descriptor and select requests made
  // while starting would otherwise stand in front of the row's own requests and break the
  // comparison with BusSaw.
  b.Bus->ClearRecords();
  HostResult r = HostIoctl(b.Fdo, row.Code, row.In, row.Out);
  EXPECT_EQ(r.Status, row.Status);
  EXPECT_EQ(r.Returned, row.Status);
  EXPECT_EQ(r.Out, row.Answer);
  EXPECT_EQ(r.Information, row.Answer.size());
  EXPECT_EQ(Describe(b.Bus->Records()), row.BusSaw);
  // The count has to be back at 1 on refusals too. A path that returns early without giving back
  // what it took shows up here.
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

const Bytes kDeviceDescriptor = HostDeviceDescriptor();
const Bytes kConfig = HostConfigDescriptor(BoardEndpoints());
// The first byte is the total length: 2 header bytes plus two 16-bit characters make 6. The string
// row relies on it, since the driver first asks for 1 byte, reads the length there and then asks
// for exactly 6.
const Bytes kStringOne = {6, USB_STRING_DESCRIPTOR_TYPE, 'A', 0, 'B', 0};
// Builds the text that Describe gives for a vendor request. The # flag writes 0 without a prefix,
// so Vendor(2, 0x33, 0) yields "vendor 2 0x33 0 len 8 flags 3". Length and flags are fixed, so a
// row using it also checks that 8 bytes are asked for.
std::string Vendor(int r, int v, int i) {
  char text[64];
  std::snprintf(text, sizeof text, "vendor %d %#x %#x len 8 flags 3", r, v, i);
  return text;
}

// Where a size check stands decides what BusSaw holds. A configuration descriptor into 512 bytes
// is refused before the bus is asked, because the driver wants room for its fixed 1024. A device
// descriptor into 10 bytes is refused after one request, because its length of 18 is known only
// from the first byte. A missing string also ends after that one request, but with success and no
// bytes. Row names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, IoctlTest,
    ::testing::Values(
        IoctlRow{"vendor_request", IOCTL_VENDOR_REQUEST, {5, 0x10, 0x02}, 8, STATUS_SUCCESS,
                 VendorAnswer(5, 0x10, 0x02), {Vendor(5, 0x10, 0x02)}},
        IoctlRow{"vendor_short_answer", IOCTL_VENDOR_REQUEST, {9, 1, 1}, 8, STATUS_SUCCESS, {9, 1, 0x5B},
                 {Vendor(9, 1, 1)},
                 [](HostUsbDescription &s, HostUsbBus &) {
                   // Three bytes come back although 8 were asked for. For request 9 with value 1
                   // they are 9, 1 and 1 ^ 0x5A = 0x5B, and Information must be 3, not the buffer
                   // size.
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

// Unconfiguring clears Started, and from then on the driver refuses all seven codes, a second
// unconfigure included. The state is not final: starting the same device object again makes
// requests work.
TEST_F(ControlTest, AfterUnconfigureEveryCodeIsRefusedUntilTheNextStart) {
  Board &b = StartedBoard();
  ASSERT_EQ(HostIoctl(b.Fdo, IOCTL_UNCONFIGURE_DEVICE, {}, 0).Status, STATUS_SUCCESS);
  EXPECT_FALSE(b.Ext()->Started);
  for (ULONG code : {IOCTL_BOARD_COMMAND, IOCTL_VENDOR_REQUEST, IOCTL_GET_DESCRIPTOR, IOCTL_GET_STATUS,
                     IOCTL_RESET_DEVICE, IOCTL_CONFIGURE_DEVICE, IOCTL_UNCONFIGURE_DEVICE}) {
    // For IOCTL_GET_DESCRIPTOR this asks for the 18-byte device descriptor with room for 8. The
    // expected STATUS_DELETE_PENDING therefore also shows that the started check comes before the
    // size check.
    HostResult r = HostIoctl(b.Fdo, code, {1, 0, 0}, 8);
    EXPECT_EQ(r.Status, STATUS_DELETE_PENDING) << code;
    EXPECT_EQ(r.Information, 0u);
  }
  EXPECT_EQ(b.Start(), STATUS_SUCCESS);
  EXPECT_EQ(HostIoctl(b.Fdo, IOCTL_GET_STATUS, {0x13, 0}, 2).Status, STATUS_SUCCESS);
}

// Callers outside the driver depend on these numbers. CTL_CODE keeps the function number above two
// method bits, so the codes run 4, 8 and on to 28 with device type, access and method all 0. That
// makes 0x20, the unknown code in the table, function 8. The array order is the numbering, so a
// new code belongs at its end.
TEST_F(ControlTest, ControlCodesAreSevenFunctionNumbersTimesFour) {
  const ULONG codes[] = {IOCTL_BOARD_COMMAND, IOCTL_VENDOR_REQUEST, IOCTL_GET_DESCRIPTOR, IOCTL_GET_STATUS,
                         IOCTL_RESET_DEVICE, IOCTL_CONFIGURE_DEVICE, IOCTL_UNCONFIGURE_DEVICE};
  for (ULONG i = 0; i < 7; i++) EXPECT_EQ(codes[i], (i + 1) * 4);
}

TEST_F(ControlTest, VendorRequestsFromManyThreadsEachGetTheirOwnAnswer) {
  Board &b = StartedBoard();
  // Completing on another thread makes the driver really wait for its requests, so several are
  // under way at once and a shared buffer or event would mix up the answers.
  b.Bus->SetCompleteOnWorker(true);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 6; t++)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; i++) {
        // The largest value is 5 * 40 + 49 = 249, which still fits in a byte. Neighbouring threads
        // share some values, such as 40 for threads 0 and 1, but their index byte t differs.
        uint8_t value = uint8_t(t * 40 + i);
        HostResult r = HostIoctl(b.Fdo, IOCTL_VENDOR_REQUEST, {7, value, uint8_t(t)}, 8);
        if (r.Status != STATUS_SUCCESS || r.Out != VendorAnswer(7, value, uint8_t(t))) wrong++;
      }
    });
  // The threads hold references to b and wrong, so they must end before the bus mode changes back
  // and before the counter is read.
  for (auto &t : threads) t.join();
  b.Bus->SetCompleteOnWorker(false);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(b.Ext()->RefCount, 1);
}

}  // namespace
