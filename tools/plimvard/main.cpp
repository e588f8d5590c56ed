// plimvard: converts and resizes NV12 video frames with the Plimvard library.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "failure.h"
#include "output.h"
#include "platform.h"

namespace {

using namespace plimvard::cli;

// Options is deduced from both function pointers, so a parser and a runner of different commands
// do not compile together. An empty result from `parse` means help was asked for, which is a
// success; a bad command line arrives as an exception instead.
template <typename Options>
int runCommand(std::optional<Options> (*parse)(const std::vector<std::string>&), int (*run)(const Options&),
               const char* help, const std::vector<std::string>& args) {
  const std::optional<Options> options = parse(args);
  if (!options) {
    std::fputs(help, stdout);
    return 0;
  }
  return run(*options);
}

int dispatch(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageFailure("no command given");
  const std::string& command = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "--version") {
    std::printf("plimvard %s\n", PLIMVARD_VERSION);
    return 0;
  }
  if (command == "--help" || command == "-h") {
    std::fputs(kProgramHelp, stdout);
    return 0;
  }
  if (command == "convert") return runCommand(parseConvertArgs, runConvert, kConvertHelp, rest);
  if (command == "resize") return runCommand(parseResizeArgs, runResize, kResizeHelp, rest);
  if (command == "demo") return runCommand(parseDemoArgs, runDemo, kDemoHelp, rest);
  throw UsageFailure("unknown command '" + command + "'");
}

// Installs the clean-up before any command can create a temporary file. Exceptions become exit
// statuses here, after unwinding has run the destructors that remove uncommitted outputs.
int run(const std::vector<std::string>& args) {
  removeTemporaryFilesOnInterruption();
  try {
    return dispatch(args);
  } catch (const UsageFailure& failure) {
    // UsageFailure derives from Failure, so its handler must come first or status 2 would never be
    // returned.
    std::fprintf(stderr, "plimvard: %s (see plimvard --help)\n", failure.what());
    return 2;
  } catch (const Failure& failure) {
    std::fprintf(stderr, "plimvard: %s\n", failure.what());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "plimvard: out of host memory\n");
  }
  return 1;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return run(platform::utf8Arguments(argc, argv)); }
#else
// The program name is dropped, so that args[0] is the command.
int main(int argc, char** argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
