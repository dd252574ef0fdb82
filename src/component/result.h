// Result codes of the component layer: a signed 32-bit value, negative for
// a failure, with the values containers and hosts already know.
#pragma once

#include <cstdint>

namespace component {

using HRESULT = int32_t;

// Codes are written as unsigned bit patterns; those with the top bit set turn negative, so
// 0x80004005 becomes -2147467259.
constexpr HRESULT ResultOf(uint32_t bits) { return static_cast<HRESULT>(bits); }

inline constexpr HRESULT S_OK = 0;
// A success code although it is not zero: Succeeded accepts it, while a comparison with S_OK does
// not.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = ResultOf(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = ResultOf(0x80004002);
inline constexpr HRESULT E_POINTER = ResultOf(0x80004003);
inline constexpr HRESULT E_FAIL = ResultOf(0x80004005);
inline constexpr HRESULT E_OUTOFMEMORY = ResultOf(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = ResultOf(0x80070057);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = ResultOf(0x80020003);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = ResultOf(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = ResultOf(0x80020006);
inline constexpr HRESULT DISP_E_OVERFLOW = ResultOf(0x8002000A);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = ResultOf(0x8002000E);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = ResultOf(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = ResultOf(0x80040154);
inline constexpr HRESULT CO_E_DLLNOTFOUND = ResultOf(0x800401F8);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = ResultOf(0x80040200);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = ResultOf(0x80040202);
// Has the same bits as CONNECT_E_NOCONNECTION, so only the call that returned the value tells them
// apart, and one switch cannot have a case for both.
inline constexpr HRESULT SELFREG_E_TYPELIB = ResultOf(0x80040200);
inline constexpr HRESULT SELFREG_E_CLASS = ResultOf(0x80040201);

// The sign alone decides, so codes not listed here are classified too.
constexpr bool Failed(HRESULT hr) { return hr < 0; }
constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }

}  // namespace component
