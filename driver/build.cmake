# Host build of the driver: our kernel layer (host/) and the driver sources (src/) compiled
# against it, for the tests and the benchmark. The Windows .sys is built from the same
# sources by windows/CMakeLists.txt with the mingw-w64 cross compiler.
add_library(vextorixusb_host STATIC
  host/kernel.cpp
  host/iomgr.cpp
  host/power.cpp
  host/usbd.cpp
  host/bus.cpp)
target_include_directories(vextorixusb_host PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/host)
find_package(Threads REQUIRED)
target_link_libraries(vextorixusb_host PUBLIC Threads::Threads)

# Kernel rules for the driver code itself: no exceptions, no RTTI.
add_library(vextorixusb_driver STATIC
  src/entry.cpp
  src/pnp.cpp
  src/usb.cpp
  src/ioctl.cpp
  src/isoch.cpp
  src/power.cpp)
target_compile_definitions(vextorixusb_driver PUBLIC ISOUSB_HOST)
target_compile_options(vextorixusb_driver PRIVATE -fno-exceptions -fno-rtti)
target_include_directories(vextorixusb_driver PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(vextorixusb_driver PUBLIC vextorixusb_host)
