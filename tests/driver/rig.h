// The test rig: the driver loaded into the host kernel, one simulated board on the bus, and
// the checks every test ends with (no I/O rule broken, nothing left in memory).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host.h"
#include "isousb.h"

namespace rig {

// The board as the tests describe it: 15 isochronous pipes, IN and OUT, mostly 16-byte
// packets; pipe 2 has 64-byte packets, pipe 13 packet size 0, pipe 14 one-byte packets.
inline std::vector<HostEndpoint> BoardEndpoints() {
  std::vector<HostEndpoint> eps;
  for (uint8_t i = 0; i < 15; i++) {
    uint8_t address = static_cast<uint8_t>((i + 1) | ((i % 2 == 0) ? 0x80 : 0));
    uint16_t size = 16;
    if (i == 2) size = 64;
    if (i == 13) size = 0;
    if (i == 14) size = 1;
    eps.push_back({address, 1, size, 1});
  }
  return eps;
}

// Vendor answers that show what was asked: request, value, value ^ 0x5A, index, then filler.
inline std::vector<uint8_t> VendorAnswer(uint8_t Request, uint16_t Value, uint16_t Index) {
  return {Request, uint8_t(Value), uint8_t(uint8_t(Value) ^ 0x5A), uint8_t(Index), 0xA4, 0xA5, 0xA6, 0xA7};
}

inline HostUsbDescription BoardDevice(DEVICE_CAPABILITIES Caps = HostCapabilities(PowerDeviceD3, PowerDeviceD3,
                                                                                 PowerDeviceD3)) {
  HostUsbDescription params;
  params.DeviceDescriptor = HostDeviceDescriptor();
  params.ConfigDescriptor = HostConfigDescriptor(BoardEndpoints());
  params.OtherDescriptors[{USB_STRING_DESCRIPTOR_TYPE, 1}] = {6, USB_STRING_DESCRIPTOR_TYPE, 'A', 0, 'B', 0};
  params.Vendor = VendorAnswer;
  params.StatusBytes[URB_FUNCTION_GET_STATUS_FROM_DEVICE] = {1, 0};
  params.Caps = Caps;
  return params;
}

inline std::u16string PipeName(int Pipe) {
  std::string n = "\\" + std::to_string(Pipe);
  return std::u16string(n.begin(), n.end());
}

inline const std::u16string kDeviceName = u"\\Device\\Vextorixusb_0";
inline const std::u16string kDosName = u"\\DosDevices\\Vextorixusb_0";

class Board {
 public:
  explicit Board(HostUsbDescription Params = BoardDevice()) : Bus(std::make_unique<HostUsbBus>(std::move(Params))) {}

  NTSTATUS Add(PDRIVER_OBJECT Driver) {
    NTSTATUS status = Driver->DriverExtension->AddDevice(Driver, Bus->Pdo());
    Fdo = Bus->Pdo()->AttachedDevice;
    if (Fdo) HostReferenceDevice(Fdo);  // so the tests can look at it after removal
    return status;
  }
  NTSTATUS Start() { return HostPnp(Fdo, IRP_MN_START_DEVICE).Status; }
  PIsoUsbExtension Ext() const { return IsoUsb_Ext(Fdo); }

  PFILE_OBJECT File(const std::u16string &Name) {
    PFILE_OBJECT f = HostOpenFile(Fdo, Name);
    Files.push_back(f);
    return f;
  }
  // Opens a handle; returns it when the create succeeded, null otherwise.
  PFILE_OBJECT Open(const std::u16string &Name, NTSTATUS *Status = nullptr) {
    PFILE_OBJECT f = File(Name);
    NTSTATUS s = HostCreate(Fdo, f).Status;
    if (Status) *Status = s;
    if (!NT_SUCCESS(s)) {
      Forget(f);
      return nullptr;
    }
    Open_.push_back(f);
    return f;
  }
  NTSTATUS Close(PFILE_OBJECT f) {
    NTSTATUS s = HostClose(Fdo, f).Status;
    for (auto it = Open_.begin(); it != Open_.end(); ++it)
      if (*it == f) {
        Open_.erase(it);
        break;
      }
    Forget(f);
    return s;
  }
  void Forget(PFILE_OBJECT f) {
    for (auto it = Files.begin(); it != Files.end(); ++it)
      if (*it == f) {
        Files.erase(it);
        break;
      }
    HostFreeFile(f);
  }
  HostResult Remove() {
    Removed = true;
    return HostPnp(Fdo, IRP_MN_REMOVE_DEVICE);
  }
  // Closes what is open, removes the device if a test did not, lets go of everything.
  void Finish() {
    if (Fdo) {
      if (!Removed) Remove();
      while (!Open_.empty()) Close(Open_.back());
      while (!Files.empty()) Forget(Files.back());
      HostDereferenceDevice(Fdo);
      Fdo = nullptr;
    }
    Bus.reset();
  }

  std::unique_ptr<HostUsbBus> Bus;
  PDEVICE_OBJECT Fdo = nullptr;
  bool Removed = false;
  std::vector<PFILE_OBJECT> Files;

 private:
  std::vector<PFILE_OBJECT> Open_;
};

// A driver with one board, added and started unless the test says otherwise.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostReset();
    NTSTATUS status;
    Driver = HostLoadDriver(DriverEntry, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
  }
  void TearDown() override {
    for (auto &b : Boards) b->Finish();
    Boards.clear();
    HostFreeDriver(Driver);
    EXPECT_EQ(HostLeakReport(), "");
    EXPECT_TRUE(HostViolations().empty()) << HostViolations().front();
    HostReset();
  }
  Board &NewBoard(HostUsbDescription Params = BoardDevice()) {
    Boards.push_back(std::make_unique<Board>(std::move(Params)));
    return *Boards.back();
  }
  Board &StartedBoard(HostUsbDescription Params = BoardDevice()) {
    Board &b = NewBoard(std::move(Params));
    EXPECT_EQ(b.Add(Driver), STATUS_SUCCESS);
    EXPECT_EQ(b.Start(), STATUS_SUCCESS);
    return b;
  }

  PDRIVER_OBJECT Driver = nullptr;
  std::vector<std::unique_ptr<Board>> Boards;
};

// One bus record in words, so that tables can list what the bus should have seen.
inline std::string Describe(const HostBusRecord &r) {
  char text[128];
  if (r.Code == IOCTL_INTERNAL_USB_GET_PORT_STATUS) return "port-status";
  if (r.Code == IOCTL_INTERNAL_USB_RESET_PORT) return "reset-port";
  if (r.Code != IOCTL_INTERNAL_USB_SUBMIT_URB) return "ioctl?";
  switch (r.Function()) {
    case URB_FUNCTION_VENDOR_DEVICE: {
      auto &u = r.As<struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST>();
      std::snprintf(text, sizeof text, "vendor %u %#x %#x len %u flags %u", u.Request, u.Value, u.Index,
                    u.TransferBufferLength, u.TransferFlags);
      return text;
    }
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
      auto &u = r.As<struct _URB_CONTROL_DESCRIPTOR_REQUEST>();
      std::snprintf(text, sizeof text, "descriptor %u %u lang %u len %u", u.DescriptorType, u.Index, u.LanguageId,
                    u.TransferBufferLength);
      return text;
    }
    case URB_FUNCTION_GET_STATUS_FROM_DEVICE:
    case URB_FUNCTION_GET_STATUS_FROM_INTERFACE:
    case URB_FUNCTION_GET_STATUS_FROM_ENDPOINT:
    case URB_FUNCTION_GET_STATUS_FROM_OTHER: {
      auto &u = r.As<struct _URB_CONTROL_GET_STATUS_REQUEST>();
      std::snprintf(text, sizeof text, "status %#x %u len %u", r.Function(), u.Index, u.TransferBufferLength);
      return text;
    }
    case URB_FUNCTION_SELECT_CONFIGURATION:
      return r.As<struct _URB_SELECT_CONFIGURATION>().ConfigurationDescriptor ? "select" : "unconfigure";
    case URB_FUNCTION_RESET_PIPE:
      return "reset-pipe";
    case URB_FUNCTION_ABORT_PIPE:
      return "abort-pipe";
    case URB_FUNCTION_ISOCH_TRANSFER:
      return "isoch";
    case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER:
      return "frame";
    default:
      std::snprintf(text, sizeof text, "urb %#x", r.Function());
      return text;
  }
}

inline std::vector<std::string> Describe(const std::vector<HostBusRecord> &Records) {
  std::vector<std::string> out;
  for (auto &r : Records) out.push_back(Describe(r));
  return out;
}

// Polls until Done() holds or the time is up.
template <typename F>
bool Eventually(F Done, int Milliseconds = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace rig
