// Binding of the reader maker's driver library (wexoreader.dll on Windows,
// libwexoreader.so on the Linux port). The program sees only an opaque handle
// and three bytes per card read; everything about the device lives behind
// these two entry points.
#pragma once

#include <cstdint>

// The vendor's DLL uses the Windows API calling convention on 32-bit Windows:
// the callee pops its arguments. A mismatch here corrupts the stack on every
// call, so the convention is spelled in this one place.
#ifndef WINAPI
#if defined(_WIN32) && !defined(_WIN64)
#define WINAPI __stdcall
#else
#define WINAPI
#endif
#endif

// 32-bit opaque value written by WexoReaderOpen, never examined or released.
using ReaderHandle = std::uint32_t;

// Result of both entry points: zero is false, any other value is true.
using LibraryBoolean = std::int32_t;

// Room for 5 bytes; a receive call fills the first 3: facility code, then the
// card number's high byte, then its low byte.
struct W26Frame {
  unsigned char bytes[5];
};

// Length passed on every receive call: the size of one frame.
constexpr std::int32_t w26_frame_length = 3;

extern "C" {
LibraryBoolean WINAPI WexoReaderOpen(ReaderHandle* handle);
LibraryBoolean WINAPI WexoReaderReceiveW26(ReaderHandle handle, unsigned char* buffer,
                                           std::int32_t length);
}
