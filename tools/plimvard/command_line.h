// The command line of each command: options, values, help texts.
#ifndef PLIMVARD_TOOLS_COMMAND_LINE_H
#define PLIMVARD_TOOLS_COMMAND_LINE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "frame.h"

namespace plimvard::cli {

struct OptionSpec {
  char shortName;  // 0 when the option has only a long name
  const char* longName;
  bool takesValue = true;  // false for a switch, present or not
};

// Options by long name, a switch with an empty value.
struct ParsedArgs {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;
  bool help = false;
};

ParsedArgs parseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& options);

// "WxH", even and positive, or a UsageFailure; `option` names the option in messages.
FrameSize parseSize(const std::string& text, const std::string& option);

struct ColorStandard {
  int32_t code;  // ITU-T H.273 MatrixCoefficients
  const char* name;
};

// A name (bt709, bt601, ...) or an H.273 code with a matrix of its own, or a UsageFailure.
ColorStandard parseColorStandard(const std::string& text);

struct ConvertOptions {
  std::string input;
  std::optional<FrameSize> size;
  ColorStandard standard{1, "bt709"};
  std::string output;
  std::optional<std::string> format;  // png or rgba
};

struct ResizeOptions {
  std::string input;
  std::optional<FrameSize> size;
  FrameSize to;
  std::string output;
  std::optional<std::string> format;  // y4m or nv12
  bool allowInterlaced = false;
};

struct DemoOptions {
  std::string outputDir = "plimvard-demo";
};

// Each gives no value when --help was asked for.
std::optional<ConvertOptions> parseConvertArgs(const std::vector<std::string>& args);
std::optional<ResizeOptions> parseResizeArgs(const std::vector<std::string>& args);
std::optional<DemoOptions> parseDemoArgs(const std::vector<std::string>& args);

extern const char* const kProgramHelp;
extern const char* const kConvertHelp;
extern const char* const kResizeHelp;
extern const char* const kDemoHelp;

}  // namespace plimvard::cli

#endif  // PLIMVARD_TOOLS_COMMAND_LINE_H
