// A shared library for the Windows tests of SharedLibrary that loads only
// where the test library (support/TestLibrary.cpp), which it needs, is found.
extern "C" int quorvane_test_answer();
extern "C" int quorvane_test_dependent_answer() { return quorvane_test_answer() + 1; }
