// The program's commands; each returns the exit status or throws a Failure.
#ifndef PLIMVARD_TOOLS_COMMANDS_H
#define PLIMVARD_TOOLS_COMMANDS_H

#include "command_line.h"

namespace plimvard::cli {

int runConvert(const ConvertOptions& options);
int runResize(const ResizeOptions& options);
int runDemo(const DemoOptions& options);

}  // namespace plimvard::cli

#endif  // PLIMVARD_TOOLS_COMMANDS_H
