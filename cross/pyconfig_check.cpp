// A cross build's pyconfig.h against its compiler: every size and alignment that the Python headers
// state is the real one for the target. Compiled once per target and Python version by cross/build.py,
// which also makes sure that each SIZEOF_ and ALIGNOF_ macro the headers define has a line here.
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <cwchar>

#include <sys/types.h>
#ifdef MS_WINDOWS
#include <windows.h>
#else
#include <pthread.h>
#endif

#define CHECK_SIZE(macro, type) static_assert(macro == sizeof(type), #macro " is not sizeof(" #type ")")

#ifdef SIZEOF_SHORT
CHECK_SIZE(SIZEOF_SHORT, short);
#endif
#ifdef SIZEOF_INT
CHECK_SIZE(SIZEOF_INT, int);
#endif
#ifdef SIZEOF_LONG
CHECK_SIZE(SIZEOF_LONG, long);
#endif
#ifdef SIZEOF_LONG_LONG
CHECK_SIZE(SIZEOF_LONG_LONG, long long);
#endif
#ifdef SIZEOF_FLOAT
CHECK_SIZE(SIZEOF_FLOAT, float);
#endif
#ifdef SIZEOF_DOUBLE
CHECK_SIZE(SIZEOF_DOUBLE, double);
#endif
#ifdef SIZEOF_LONG_DOUBLE
CHECK_SIZE(SIZEOF_LONG_DOUBLE, long double);
#endif
#ifdef SIZEOF_VOID_P
CHECK_SIZE(SIZEOF_VOID_P, void*);
#endif
#ifdef SIZEOF_SIZE_T
CHECK_SIZE(SIZEOF_SIZE_T, std::size_t);
#endif
#ifdef SIZEOF_UINTPTR_T
CHECK_SIZE(SIZEOF_UINTPTR_T, std::uintptr_t);
#endif
#ifdef SIZEOF_TIME_T
CHECK_SIZE(SIZEOF_TIME_T, std::time_t);
#endif
#ifdef SIZEOF_OFF_T
CHECK_SIZE(SIZEOF_OFF_T, off_t);
#endif
#ifdef SIZEOF_FPOS_T
CHECK_SIZE(SIZEOF_FPOS_T, std::fpos_t);
#endif
#ifdef SIZEOF_PID_T
CHECK_SIZE(SIZEOF_PID_T, pid_t);
#endif
#ifdef SIZEOF_PTHREAD_T
CHECK_SIZE(SIZEOF_PTHREAD_T, pthread_t);
#endif
#ifdef SIZEOF_HKEY
CHECK_SIZE(SIZEOF_HKEY, HKEY);
#endif
#ifdef SIZEOF_WCHAR_T
CHECK_SIZE(SIZEOF_WCHAR_T, wchar_t);
#endif
#ifdef SIZEOF__BOOL
CHECK_SIZE(SIZEOF__BOOL, bool);
#endif
#ifdef ALIGNOF_MAX_ALIGN_T
static_assert(ALIGNOF_MAX_ALIGN_T == alignof(std::max_align_t),
              "ALIGNOF_MAX_ALIGN_T is not alignof(max_align_t)");
#endif
#ifdef SIZEOF_PY_HASH_T
CHECK_SIZE(SIZEOF_PY_HASH_T, Py_hash_t);
#endif
#ifdef SIZEOF_PY_UHASH_T
CHECK_SIZE(SIZEOF_PY_UHASH_T, Py_uhash_t);
#endif
// Py_ssize_t is the signed size_t that the whole C API counts in.
static_assert(sizeof(Py_ssize_t) == sizeof(std::size_t), "Py_ssize_t is not as wide as size_t");
