// The port listing and the advice when a port cannot be opened, on a scratch device root: two
// ptys behind ttyUSB names (one with a by-id name, as udev makes them), a FIFO posing as a
// ttyACM, and no ttyS at all.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/serial/port_list.h"
#include "platform/serial/system_bus.h"
#include "platform/serial/tty_uart.h"

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zeph::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kById = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

struct PtyEnd {
  int master = -1;
  std::string slave;
  PtyEnd() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slave = ptsname(master);
  }
  ~PtyEnd() {
    if (master >= 0) close(master);
  }
};

class DeviceRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zeph-ports.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    ASSERT_FALSE(usbA.slave.empty());
    ASSERT_FALSE(usbB.slave.empty());
    fs::create_symlink(usbA.slave, root / "ttyUSB2");
    fs::create_symlink(usbB.slave, root / "ttyUSB10");
    ASSERT_EQ(mkfifo((root / "ttyACM3").c_str(), 0600), 0);
    // Not a COM default and no by-id name leads to it: a machine's ttyS4 to ttyS31 stay out.
    std::FILE* f = std::fopen((root / "ttyS7").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    fs::create_directories(root / "serial" / "by-id");
    fs::create_symlink("../../ttyUSB2", root / "serial" / "by-id" / kById);
    env["ZEPH_DEVICE_ROOT"] = root.string();
  }
  void TearDown() override { fs::remove_all(root); }

  GetEnvFn GetEnv() {
    return [this](const char* name) -> const char* {
      auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    };
  }
  std::string At(const char* name) const { return (root / name).string(); }

  PtyEnd usbA, usbB;
  fs::path root;
  std::map<std::string, std::string> env;
};

TEST_F(DeviceRootTest, FindsUsbDevicesInNumericOrderWithTheirByIdNames) {
  std::vector<SerialDevice> devices = FindSerialDevices(root.string());
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].Path, At("ttyUSB2"));
  EXPECT_EQ(devices[0].ById, std::vector<std::string>{kById});
  EXPECT_EQ(devices[1].Path, At("ttyUSB10"));
  EXPECT_TRUE(devices[1].ById.empty());
  EXPECT_EQ(devices[2].Path, At("ttyACM3"));
  for (const SerialDevice& d : devices) EXPECT_TRUE(d.Usb) << d.Path;
}

TEST_F(DeviceRootTest, ListingShowsWhatEachPortMapsToAndWhetherAUartAnswers) {
  env["ZEPH_COM2"] = At("ttyUSB2");
  env["ZEPH_COM3"] = "sim";
  env["ZEPH_COM4"] = "none";
  std::vector<std::string> want = {
      "COM1: " + At("ttyS0") + " (Vorgabe), kein UART: Ger\x84t nicht gefunden",
      "COM2: " + At("ttyUSB2") + " (" + kById + ") (ZEPH_COM2), UART antwortet",
      "COM3: simuliertes Board (ZEPH_COM3=sim)",
      "COM4: keine Schnittstelle (ZEPH_COM4=none)",
      "Serielle Ger\x84te in " + root.string() + ":",
      "  " + At("ttyUSB2") + " (" + kById + "), UART antwortet",
      "  " + At("ttyUSB10") + ", UART antwortet",
      "  " + At("ttyACM3") + ", kein UART: kein serielles Ger\x84t",
  };
  EXPECT_EQ(PortListing(GetEnv()), want);
}

TEST_F(DeviceRootTest, EmptyRootListsNoDevices) {
  fs::path empty = root / "empty";
  fs::create_directory(empty);
  env["ZEPH_DEVICE_ROOT"] = empty.string();
  std::vector<std::string> lines = PortListing(GetEnv());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4], "Serielle Ger\x84te in " + empty.string() + ":");
  EXPECT_EQ(lines[5], "  keine");
}

struct AdviceCase {
  const char* name;
  int error;
  bool emptyRoot;
  std::vector<std::string> has;
};

TEST_F(DeviceRootTest, AdviceNamesTheFix) {
  fs::create_directory(root / "empty");
  const std::string group = [&] {
    struct stat st {};
    stat(At("ttyACM3").c_str(), &st);
    const struct group* g = getgrgid(st.st_gid);
    return g ? std::string(g->gr_name) : std::to_string(st.st_gid);
  }();
  const AdviceCase cases[] = {
      {"missing, adapters present", ENOENT, false,
       {". Vorhanden: " + At("ttyUSB2") + ", " + At("ttyUSB10") + ", " + At("ttyACM3") + "; ZEPH_COM2=" +
        At("ttyUSB2") + " setzen"}},
      {"missing, nothing plugged in", ENOENT, true, {"Kein USB-Seriell-Ger\x84t gefunden", "ZEPH_COM2=/dev/ttyUSB0"}},
      {"permission", EACCES, false, {"Gruppe " + group, "usermod -aG " + group}},
      {"busy: no advice", EBUSY, false, {}},
  };
  for (const AdviceCase& c : cases) {
    SCOPED_TRACE(c.name);
    env["ZEPH_DEVICE_ROOT"] = c.emptyRoot ? At("empty") : root.string();
    const std::string device = c.error == EACCES ? At("ttyACM3") : At("ttyUSB9");
    std::string advice = OpenAdvice(2, device, c.error, GetEnv());
    if (c.has.empty()) {
      EXPECT_EQ(advice, "");
    }
    for (const std::string& part : c.has) EXPECT_NE(advice.find(part), std::string::npos) << advice;
  }
}

// The message zeph shows comes from the port itself: a COM2 whose device is not there says
// which adapters are and what to set.
TEST_F(DeviceRootTest, PortThatCannotOpenSaysWhatToSet) {
  env["ZEPH_COM2"] = At("ttyUSB9");
  SystemUartOptions options;
  options.GetEnv = GetEnv();
  VirtualClock clock;
  auto bus = MakeSystemUartBus(clock, options);
  bus->Acquire(0x2F8);
  EXPECT_EQ(bus->In(0x2F8 + 6), 0xFF);
  EXPECT_EQ(bus->Problem(0x2F8), At("ttyUSB9") + ": Ger\x84t nicht gefunden. Vorhanden: " + At("ttyUSB2") + ", " +
                                     At("ttyUSB10") + ", " + At("ttyACM3") + "; ZEPH_COM2=" + At("ttyUSB2") +
                                     " setzen");
}

}  // namespace
}  // namespace zeph::platform
