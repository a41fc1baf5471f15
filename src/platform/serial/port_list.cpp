#include "platform/serial/port_list.h"

#include "platform/serial/system_bus.h"
#include "platform/serial/tty_uart.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace zeph::platform {
namespace {

const char* Env(const GetEnvFn& getEnv, const char* name) {
  return getEnv ? getEnv(name) : std::getenv(name);
}

// "ttyUSB12" -> kind "ttyUSB", number 12; false for names of no serial kind.
bool SerialName(const std::string& name, std::string& kind, long& number) {
  for (const char* k : {"ttyUSB", "ttyACM", "ttyS"}) {
    std::size_t n = std::strlen(k);
    if (name.size() > n && name.compare(0, n, k) == 0 &&
        std::all_of(name.begin() + static_cast<long>(n), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      kind = k;
      number = std::strtol(name.c_str() + n, nullptr, 10);
      return true;
    }
  }
  return false;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The last part of the path a link leads to: serial/by-id names point at ../../ttyUSB0.
std::string LinkTargetName(const std::string& link) {
  char buf[PATH_MAX];
  ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string target(buf, static_cast<std::size_t>(n));
  std::size_t slash = target.rfind('/');
  return slash == std::string::npos ? target : target.substr(slash + 1);
}

std::string GroupOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  if (const group* g = getgrgid(st.st_gid)) return g->gr_name;
  return std::to_string(st.st_gid);
}

std::string WithByIds(const SerialDevice& d) {
  std::string s = d.Path;
  for (const std::string& id : d.ById) s += " (" + id + ")";
  return s;
}

}  // namespace

std::string DeviceRoot(const GetEnvFn& getEnv) {
  const char* root = Env(getEnv, "ZEPH_DEVICE_ROOT");
  return root && *root ? root : "/dev";
}

std::vector<SerialDevice> FindSerialDevices(const std::string& root) {
  struct Found {
    int Group;
    long Number;
    SerialDevice Device;
  };
  std::vector<Found> found;
  auto add = [&](const std::string& name) -> SerialDevice* {
    for (Found& f : found)
      if (f.Device.Path == root + "/" + name) return &f.Device;
    std::string kind;
    long number = 0;
    if (!SerialName(name, kind, number)) return nullptr;
    struct stat st {};
    if (stat((root + "/" + name).c_str(), &st) != 0) return nullptr;
    Found f{kind == "ttyUSB" ? 0 : kind == "ttyACM" ? 1 : 2, number, {}};
    f.Device.Path = root + "/" + name;
    f.Device.Usb = kind != "ttyS";
    found.push_back(f);
    return &found.back().Device;
  };
  for (const std::string& name : Entries(root)) {
    std::string kind;
    long number = 0;
    if (SerialName(name, kind, number) && (kind != "ttyS" || number < 4)) add(name);
  }
  const std::string byId = root + "/serial/by-id";
  for (const std::string& id : Entries(byId))
    if (SerialDevice* d = add(LinkTargetName(byId + "/" + id))) d->ById.push_back(id);
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.Group != b.Group ? a.Group < b.Group : a.Number < b.Number;
  });
  std::vector<SerialDevice> devices;
  for (Found& f : found) devices.push_back(std::move(f.Device));
  return devices;
}

std::string ProbeDevice(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    std::string why = SerialErrorText(e);
    if (e == EACCES || e == EPERM)
      if (std::string g = GroupOf(path); !g.empty()) why += " (Gruppe " + g + ")";
    return why;
  }
  std::string why;
  termios t {};
  if (tcgetattr(fd, &t) != 0) {
    why = SerialErrorText(ENOTTY);
  } else {
    // A ttyS without a chip behind it opens on some kernels; the driver knows it has none.
    serial_struct ss {};
    if (ioctl(fd, TIOCGSERIAL, &ss) == 0 && ss.type == PORT_UNKNOWN) why = "kein UART";
  }
  close(fd);
  return why;
}

std::vector<std::string> PortListing(const GetEnvFn& getEnv) {
  const std::string root = DeviceRoot(getEnv);
  std::vector<SerialDevice> devices = FindSerialDevices(root);
  std::vector<std::string> lines;
  auto state = [](const std::string& path) {
    std::string why = ProbeDevice(path);
    return why.empty() ? std::string("UART antwortet") : "kein UART: " + why;
  };
  for (int com = 1; com <= 4; ++com) {
    std::string var = "ZEPH_COM" + std::to_string(com);
    const char* set = Env(getEnv, var.c_str());
    std::string device = DeviceOfPort(com, getEnv);
    std::string line = "COM" + std::to_string(com) + ": ";
    std::string from = set && *set ? var : std::string("Vorgabe");
    if (device == "sim") {
      line += "simuliertes Board (" + var + "=sim)";
    } else if (device == "none") {
      line += "keine Schnittstelle (" + var + "=none)";
    } else {
      std::string shown = device;
      for (const SerialDevice& d : devices)
        if (d.Path == device) shown = WithByIds(d);
      line += shown + " (" + from + "), " + state(device);
    }
    lines.push_back(line);
  }
  lines.push_back("Serielle Ger\x84te in " + root + ":");
  if (devices.empty()) lines.push_back("  keine");
  for (const SerialDevice& d : devices) lines.push_back("  " + WithByIds(d) + ", " + state(d.Path));
  return lines;
}

std::string OpenAdvice(int com, const std::string& device, int error, const GetEnvFn& getEnv) {
  const std::string var = "ZEPH_COM" + std::to_string(com);
  if (error == ENOENT || error == ENXIO || error == ENODEV) {
    std::vector<std::string> usb;
    for (const SerialDevice& d : FindSerialDevices(DeviceRoot(getEnv)))
      if (d.Usb && d.Path != device) usb.push_back(d.Path);
    if (usb.empty()) return ". Kein USB-Seriell-Ger\x84t gefunden; nach dem Anstecken z. B. " + var + "=/dev/ttyUSB0";
    std::string list;
    for (const std::string& p : usb) list += (list.empty() ? "" : ", ") + p;
    return ". Vorhanden: " + list + "; " + var + "=" + usb.front() + " setzen";
  }
  if (error == EACCES || error == EPERM) {
    std::string g = GroupOf(device);
    if (g.empty()) g = "dialout";
    return ". Das Ger\x84t geh\x94rt der Gruppe " + g + ": sudo usermod -aG " + g +
           " $USER, dann neu anmelden";
  }
  return {};
}

}  // namespace zeph::platform
