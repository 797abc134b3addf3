// Prints the traceback name of its own source file, for tests/test_traceback_names.py to run where no
// interpreter of the target is at hand (the Windows build, under wine).
#include <cstdio>
#include <source_location>

#include "capi/source_name.hpp"

int main() {
  std::puts(capi::SourceName(std::source_location::current().file_name()).c_str());
  return 0;
}
