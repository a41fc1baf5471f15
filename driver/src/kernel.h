// The one place that decides which kernel the driver is built against: the Windows DDK
// headers of the cross compiler, or the host layer that the Linux tests run on. Driver
// sources include only this header, so their text is the same for both builds.
#pragma once

#if defined(ISOUSB_HOST)
#include "../host/wdm_host.h"
// Unicode literals: the host's WCHAR is a 16-bit char16_t.
#define ISOUSB_TEXT(s) u##s
#else
// The DDK's wdm.h defines these two itself; keep the compiler's intrinsic header from
// defining them a second time in C++.
#define __INTRINSIC_DEFINED_InterlockedBitTestAndSet
#define __INTRINSIC_DEFINED_InterlockedBitTestAndReset
extern "C" {
#include <ntddk.h>
#include <usbdi.h>
#include <usbdlib.h>
// The USBDI bus interface's GUID is defined here, once per object, as a selectable constant:
// no library of the toolchain carries it.
#include <initguid.h>
#include <usbbusif.h>
}
#define ISOUSB_TEXT(s) L##s
#endif

#ifndef UNREFERENCED_PARAMETER
#define UNREFERENCED_PARAMETER(p) (void)(p)
#endif
