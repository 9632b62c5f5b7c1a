// Counts every allocation through the global operator new of the test program that links
// support/allocation_counter.cpp, so a test can see that a path allocates nothing.
#pragma once

namespace orlune::test {

long allocation_count();

} // namespace orlune::test
