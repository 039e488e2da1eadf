#pragma once

namespace quorvane::testing {

// The program that a test runs in place of `built`, a program of this build
// (QUORVANE_BINARY and its kin expand to this call). When the variable
// QUORVANE_TEST_PROGRAMS names a folder, it is the program of the same name
// in that folder, so that the same cases run other builds of the programs:
// the Windows programs under Wine (scripts/test-windows). Otherwise
// `built` itself. The text lives as long as the test program.
const char* ProgramUnderTest(const char* built);

// Whether the programs under test are the Windows ones, which
// QUORVANE_TEST_PROGRAMS names: where their behaviour differs (a Jet file
// goes to ODBC's Access drivers there), a case expects theirs.
bool WindowsProgramsUnderTest();

}  // namespace quorvane::testing
