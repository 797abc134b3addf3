/* pyconfig.h for extension modules cross-built for macOS on arm64 or x86-64, to load into the official
   CPython for macOS. Include/ is the same on every platform; only this file differs. The values are those
   of an LP64 Darwin build; the headers' own pymacconfig.h then refines the sizes per architecture, as it
   does for CPython's universal builds. cross/pyconfig_check.cpp checks every size against the compiler. */
#ifndef Py_CONFIG_H
#define Py_CONFIG_H

#if !defined(__APPLE__) || !defined(__LP64__)
#error "this pyconfig.h describes 64-bit macOS only"
#endif

#define _DARWIN_C_SOURCE 1

#define SIZEOF_SHORT 2
#define SIZEOF_INT 4
#define SIZEOF_LONG 8
#define SIZEOF_LONG_LONG 8
#define SIZEOF_FLOAT 4
#define SIZEOF_DOUBLE 8
#define SIZEOF_VOID_P 8
#define SIZEOF_SIZE_T 8
#define SIZEOF_UINTPTR_T 8
#define SIZEOF_TIME_T 8
#define SIZEOF_OFF_T 8
#define SIZEOF_FPOS_T 8
#define SIZEOF_PID_T 4
#define SIZEOF_PTHREAD_T 8
#define SIZEOF_WCHAR_T 4
#define SIZEOF__BOOL 1
/* x86-64 has the 80-bit long double, arm64 a plain double; 3.13's pymacconfig.h sets the same. */
#if defined(__x86_64__)
#define SIZEOF_LONG_DOUBLE 16
#define ALIGNOF_MAX_ALIGN_T 16
#else
#define SIZEOF_LONG_DOUBLE 8
#define ALIGNOF_MAX_ALIGN_T 8
#endif
#define HAVE_SSIZE_T 1

#define DOUBLE_IS_LITTLE_ENDIAN_IEEE754 1
#define HAVE_FORK 1
#define HAVE_LANGINFO_H 1
#define HAVE_PTHREAD_H 1
#define HAVE_SYS_TYPES_H 1
#define HAVE_SYS_STAT_H 1
#define HAVE_WCHAR_H 1
#define WITH_DOC_STRINGS 1
#define WITH_PYMALLOC 1
#define WITH_MIMALLOC 1

#endif /* !Py_CONFIG_H */
