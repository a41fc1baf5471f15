// Host USBD library: the descriptor parsing and select-configuration URB that USBD.SYS gives
// a client driver.
#include "host_internal.h"

VOID USBD_GetUSBDIVersion(PUSBD_VERSION_INFORMATION VersionInformation) {
  VersionInformation->USBDI_Version = 0x500;
  VersionInformation->Supported_USB_Version = 0x110;
}

// Walks the descriptors as a chain of length-prefixed records from StartPosition and returns the
// first interface that matches. An argument of -1 matches any value. StartPosition must lie on a
// descriptor boundary; to find the next match, start past the returned descriptor, or the same one
// comes back. The result points into the caller's buffer.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                                              PVOID StartPosition, LONG InterfaceNumber,
                                                              LONG AlternateSetting, LONG InterfaceClass,
                                                              LONG InterfaceSubClass, LONG InterfaceProtocol) {
  auto *base = reinterpret_cast<PUCHAR>(ConfigurationDescriptor);
  PUCHAR end = base + ConfigurationDescriptor->wTotalLength;
  // Two bytes must remain for length and type. A length under 2 ends the walk, since a zero would
  // leave p in place for good.
  for (PUCHAR p = static_cast<PUCHAR>(StartPosition); p + 2 <= end && p[0] >= 2; p += p[0]) {
    if (p + p[0] > end) break;
    if (p[1] != USB_INTERFACE_DESCRIPTOR_TYPE || p[0] < sizeof(USB_INTERFACE_DESCRIPTOR)) continue;
    auto *id = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(p);
    if ((InterfaceNumber == -1 || id->bInterfaceNumber == InterfaceNumber) &&
        (AlternateSetting == -1 || id->bAlternateSetting == AlternateSetting) &&
        (InterfaceClass == -1 || id->bInterfaceClass == InterfaceClass) &&
        (InterfaceSubClass == -1 || id->bInterfaceSubClass == InterfaceSubClass) &&
        (InterfaceProtocol == -1 || id->bInterfaceProtocol == InterfaceProtocol))
      return id;
  }
  return nullptr;
}

// A select-configuration URB with interface information for the configuration's first
// interface, its pipe count filled in; NULL when there is no interface or no pool.
PURB USBD_CreateConfigurationRequest(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, PUSHORT Siz) {
  // The configuration descriptor itself has another type, so the walk steps over it by its length.
  PUSB_INTERFACE_DESCRIPTOR id =
      USBD_ParseConfigurationDescriptorEx(ConfigurationDescriptor, ConfigurationDescriptor, -1, -1, -1, -1, -1);
  if (!id) return nullptr;
  ULONG pipes = id->bNumEndpoints;
  // The structure already holds one pipe, so three endpoints add two more entries.
  size_t interfaceSize = sizeof(USBD_INTERFACE_INFORMATION) + pipes * sizeof(USBD_PIPE_INFORMATION) -
                         sizeof(USBD_PIPE_INFORMATION);
  size_t size = offsetof(struct _URB_SELECT_CONFIGURATION, Interface) + interfaceSize;
  // With no endpoints the sum falls one pipe short of the full structure, so it is raised to that.
  if (size < sizeof(struct _URB_SELECT_CONFIGURATION)) size = sizeof(struct _URB_SELECT_CONFIGURATION);
  auto *urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPoolNx, size, 0x44425355 /* "USBD" */));
  if (!urb) return nullptr;
  std::memset(urb, 0, size);
  urb->UrbHeader.Length = static_cast<USHORT>(size);
  urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
  // Stored as a pointer, so the descriptor must outlive the use of the URB.
  urb->UrbSelectConfiguration.ConfigurationDescriptor = ConfigurationDescriptor;
  PUSBD_INTERFACE_INFORMATION info = &urb->UrbSelectConfiguration.Interface;
  info->Length = static_cast<USHORT>(interfaceSize);
  info->InterfaceNumber = id->bInterfaceNumber;
  info->AlternateSetting = id->bAlternateSetting;
  info->NumberOfPipes = pipes;
  *Siz = static_cast<USHORT>(size);
  // The caller owns the URB and frees it. Siz is written only on this path.
  return urb;
}
