// A shared library for the tests of SharedLibrary: one function whose result
// shows that the code called is this library's.
extern "C" int quorvane_test_answer() { return 42; }
