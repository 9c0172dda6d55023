// Compiler workarounds for the coroutine code (Asio awaitables). Include it right after a
// file's own header; the pragmas hold for the rest of that file.
//
// g++ 12 reports coroutine frames freed by Asio's sized operator delete as mismatched
// (GCC bug 105708): the frames are allocated and freed by the same frame type, so the warning
// is false. Remove when the toolchain is g++ 13 or later.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
