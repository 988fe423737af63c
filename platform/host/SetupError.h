// Thrown when a test builds the platform wrongly: a device over a folder that
// does not exist, an image file that cannot be read, two devices or images
// with one device path. The message names the call and the cause, so that a
// mistake in a test's set-up stops it where it was made instead of surfacing
// later as a null handle and a confusing failure inside the code under test.
#pragma once

#include <stdexcept>
#include <string>

namespace host {

class SetupError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

}  // namespace host
