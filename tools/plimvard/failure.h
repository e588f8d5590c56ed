// What the program reports to its user: one line, then a non-zero exit.
#ifndef PLIMVARD_TOOLS_FAILURE_H
#define PLIMVARD_TOOLS_FAILURE_H

#include <stdexcept>
#include <string>

namespace plimvard::cli {

// Bad input, an unwritable output or a failed device call: exit status 1.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A command line that does not parse: exit status 2, with a pointer to --help.
struct UsageFailure : Failure {
  using Failure::Failure;
};

}  // namespace plimvard::cli

#endif  // PLIMVARD_TOOLS_FAILURE_H
