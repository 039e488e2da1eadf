#pragma once

namespace quorvane {

// Opens /dev/null onto each of the descriptors 0, 1 and 2 that is closed, so
// that no file or socket that the program opens later becomes standard
// input, output or error and receives its texts. Every program calls it
// first thing. False when a closed descriptor could not be filled: the
// program must then stop, since it cannot tell where its texts would go.
// On Windows there is nothing to fill, and it returns true.
bool OpenClosedStandardDescriptors();

}  // namespace quorvane
