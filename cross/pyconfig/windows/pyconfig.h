/* pyconfig.h for extension modules cross-built for 64-bit Windows on x86-64 (win_amd64), to load into the
   official CPython for Windows. Include/ is the same on every platform; only this file differs. The values
   are those of the MS_WIN64 branch of CPython's PC/pyconfig.h, seen through a GNU-style compiler (zig's
   clang with the mingw-w64 headers and the UCRT). cross/pyconfig_check.cpp checks every size against the
   compiler. */
#ifndef Py_CONFIG_H
#define Py_CONFIG_H

#if !defined(_WIN64) || !defined(__x86_64__)
#error "this pyconfig.h describes 64-bit Windows on x86-64 only"
#endif

#define MS_WIN32
#define MS_WIN64
#define MS_WINDOWS
#define NT_THREADS
#define WITH_THREAD
#define PLATFORM "win32"

/* The core is python3XY.dll: the API is imported with __declspec(dllimport), PyInit_* exported. */
#define Py_ENABLE_SHARED 1
#define MS_COREDLL
#define HAVE_DECLSPEC_DLL

/* 32-bit long, as everywhere on Windows. */
#define LONG_BIT 32
#define WORD_BIT 32
#define PY_LONG_LONG long long

#define SIZEOF_SHORT 2
#define SIZEOF_INT 4
#define SIZEOF_LONG 4
#define SIZEOF_LONG_LONG 8
#define SIZEOF_FLOAT 4
#define SIZEOF_DOUBLE 8
#define SIZEOF_VOID_P 8
#define SIZEOF_SIZE_T 8
#define SIZEOF_TIME_T 8
#define SIZEOF_OFF_T 4
#define SIZEOF_FPOS_T 8
#define SIZEOF_HKEY 8
#define SIZEOF_WCHAR_T 2
#define SIZEOF__BOOL 1
/* CPython's MSVC build typedefs pid_t as int; mingw-w64's pid_t is 64-bit on Win64. This names the pid_t
   that this compiler sees, so that PyLong_FromPid and PyLong_AsPid convert it whole; no function of the
   C API takes a pid_t. */
#define SIZEOF_PID_T 8
/* mingw-w64's long double is the 80-bit one, aligned to 16 bytes like its max_align_t. */
#define ALIGNOF_MAX_ALIGN_T 16
/* mingw-w64's ssize_t is 64-bit on Win64, as PC/pyconfig.h typedefs it for MSVC. */
#define HAVE_SSIZE_T 1

#define DOUBLE_IS_LITTLE_ENDIAN_IEEE754 1
#define HAVE_SYS_TYPES_H 1
#define HAVE_SYS_STAT_H 1
#define HAVE_WCHAR_H 1
#define WITH_DOC_STRINGS 1
#define WITH_PYMALLOC 1
#define WITH_MIMALLOC 1

#endif /* !Py_CONFIG_H */
