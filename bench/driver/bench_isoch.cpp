// 16 threads of isochronous reads and writes through the driver, against a bus that
// completes every request at once. Prints requests per second and pool allocations per
// request. Usage: driver_bench [transfers-per-thread] [bytes-per-transfer]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host.h"
#include "isousb.h"

int main(int argc, char **argv) {
  const int threads = 16;
  const long perThread = argc > 1 ? std::atol(argv[1]) : 20000;
  const ULONG bytes = argc > 2 ? ULONG(std::atol(argv[2])) : 128;

  HostReset();
  NTSTATUS status;
  PDRIVER_OBJECT driver = HostLoadDriver(DriverEntry, &status);
  std::vector<HostEndpoint> endpoints;
  for (int i = 0; i < threads; i++)
    endpoints.push_back({uint8_t((i + 1) | (i % 2 == 0 ? 0x80 : 0)), 1, 16, 1});
  HostUsbDescription params;
  params.DeviceDescriptor = HostDeviceDescriptor();
  params.ConfigDescriptor = HostConfigDescriptor(endpoints);
  params.Caps = HostCapabilities(PowerDeviceD3, PowerDeviceD3, PowerDeviceD3);
  auto bus = std::make_unique<HostUsbBus>(params);
  bus->SetRecording(false);
  if (driver->DriverExtension->AddDevice(driver, bus->Pdo()) != STATUS_SUCCESS) return 1;
  PDEVICE_OBJECT fdo = bus->Pdo()->AttachedDevice;
  if (HostPnp(fdo, IRP_MN_START_DEVICE).Status != STATUS_SUCCESS) return 1;

  std::vector<PFILE_OBJECT> files;
  for (int i = 0; i < threads; i++) {
    std::string name = "\\" + std::to_string(i);
    files.push_back(HostOpenFile(fdo, std::u16string(name.begin(), name.end())));
    if (HostCreate(fdo, files.back()).Status != STATUS_SUCCESS) return 1;
  }

  long poolBefore = HostPoolAllocations(ISOUSB_POOL_TAG);
  long kernelBefore = HostCountedAllocations();
  std::atomic<long> failures{0};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; t++)
    workers.emplace_back([&, t] {
      std::vector<uint8_t> buffer(bytes);
      for (long i = 0; i < perThread; i++) {
        HostResult r = t % 2 == 0 ? HostRead(fdo, files[t], buffer.data(), bytes)
                                  : HostWrite(fdo, files[t], buffer.data(), bytes);
        if (r.Status != STATUS_SUCCESS || r.Information != bytes) failures++;
      }
    });
  for (auto &w : workers) w.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long requests = threads * perThread;
  long pool = HostPoolAllocations(ISOUSB_POOL_TAG) - poolBefore;
  long kernel = HostCountedAllocations() - kernelBefore;

  std::printf("isochronous transfers: %d threads x %ld, %u bytes each (%u packets of 16)\n", threads, perThread,
              bytes, (bytes + 15) / 16);
  std::printf("  requests per second          %.0f\n", requests / seconds);
  std::printf("  tagged pool blocks / request %.3f  (the URB)\n", double(pool) / requests);
  std::printf("  kernel allocations / request %.3f  (URB + the pipe reset's IRP)\n", double(kernel) / requests);
  std::printf("  failed requests              %ld\n", failures.load());

  for (auto *f : files) {
    HostClose(fdo, f);
    HostFreeFile(f);
  }
  HostPnp(fdo, IRP_MN_REMOVE_DEVICE);
  bus.reset();
  HostFreeDriver(driver);
  std::string leaks = HostLeakReport();
  if (!leaks.empty()) std::printf("  left behind: %s\n", leaks.c_str());
  return failures || !leaks.empty() ? 1 : 0;
}
