#include "command_line.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "failure.h"

namespace plimvard::cli {
namespace {

const OptionSpec* findOption(const std::vector<OptionSpec>& options, const std::string& arg) {
  for (const OptionSpec& option : options) {
    if (arg.size() == 2 && arg[0] == '-' && option.shortName != 0 && arg[1] == option.shortName)
      return &option;
    if (arg == std::string("--") + option.longName) return &option;
  }
  return nullptr;
}

// Decimal digits with an optional minus sign, or nothing when `text` is not one.
std::optional<int64_t> parseInteger(const std::string& text) {
  const size_t digits = text.size() - (!text.empty() && text[0] == '-');
  if (digits == 0 || digits > 10) return std::nullopt;
  if (!std::all_of(text.end() - digits, text.end(), [](unsigned char c) { return std::isdigit(c); }))
    return std::nullopt;
  return std::stoll(text);
}

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

struct StandardName {
  const char* name;
  int32_t code;
};

// The names are those of the H.273 MatrixCoefficients entries the library has a matrix for.
constexpr StandardName kStandards[] = {
    {"bt709", 1},     {"fcc", 4},       {"bt470bg", 5}, {"bt601", 6},
    {"smpte170m", 6}, {"smpte240m", 7}, {"bt2020", 9},  {"bt2020c", 10},
};

const std::vector<OptionSpec> kInputOptions = {{'s', "size"}, {'o', "output"}};

// The one input file and the output of convert and resize.
void takeInputAndOutput(const ParsedArgs& parsed, const char* command, std::string& input,
                        std::optional<FrameSize>& size, std::string& output) {
  if (parsed.positional.empty())
    throw UsageFailure(std::string(command) + " needs an input file (or - for standard input)");
  if (parsed.positional.size() > 1)
    throw UsageFailure("unexpected argument '" + parsed.positional[1] + "'");
  input = parsed.positional[0];
  if (parsed.values.count("size")) size = parseSize(parsed.values.at("size"), "-s");
  if (!parsed.values.count("output")) throw UsageFailure(std::string(command) + " needs -o OUT");
  output = parsed.values.at("output");
}

std::vector<OptionSpec> withOptions(std::vector<OptionSpec> options, const std::vector<OptionSpec>& more) {
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

}  // namespace

ParsedArgs parseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& options) {
  ParsedArgs parsed;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      parsed.positional.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      parsed.help = true;
    } else {
      const size_t equals = arg.find('=');
      const bool inlineValue = arg.rfind("--", 0) == 0 && equals != std::string::npos;
      const OptionSpec* option = findOption(options, inlineValue ? arg.substr(0, equals) : arg);
      if (option == nullptr) throw UsageFailure("unknown option '" + arg + "'");
      if (inlineValue) {
        parsed.values[option->longName] = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        parsed.values[option->longName] = args[++i];
      } else {
        throw UsageFailure("option '" + arg + "' needs a value");
      }
    }
  }
  return parsed;
}

FrameSize parseSize(const std::string& text, const std::string& option) {
  const size_t x = text.find('x');
  const std::optional<int64_t> width = x == std::string::npos ? std::nullopt : parseInteger(text.substr(0, x));
  const std::optional<int64_t> height = x == std::string::npos ? std::nullopt : parseInteger(text.substr(x + 1));
  if (!width || !height)
    throw UsageFailure("bad size '" + text + "' for " + option + " (expected WxH, e.g. 1920x1080)");
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  if (*width > kMax || *height > kMax) throw Failure(option + " " + text + " is too large");
  const FrameSize size{static_cast<int32_t>(std::max<int64_t>(*width, -kMax)),
                       static_cast<int32_t>(std::max<int64_t>(*height, -kMax))};
  requireEvenSize(size, option);
  return size;
}

ColorStandard parseColorStandard(const std::string& text) {
  const std::string name = lowercase(text);
  const std::optional<int64_t> code = parseInteger(text);
  for (const StandardName& standard : kStandards)
    if (name == standard.name || (code && *code == standard.code)) return {standard.code, standard.name};
  throw Failure("unknown colour standard '" + text +
                "': use bt709, bt601, bt470bg, smpte170m, smpte240m, fcc, bt2020, bt2020c "
                "or one of their H.273 codes 1, 4, 5, 6, 7, 9, 10");
}

std::optional<ConvertOptions> parseConvertArgs(const std::vector<std::string>& args) {
  const ParsedArgs parsed = parseArgs(args, withOptions(kInputOptions, {{'c', "standard"}}));
  if (parsed.help) return std::nullopt;
  ConvertOptions options;
  takeInputAndOutput(parsed, "convert", options.input, options.size, options.output);
  if (parsed.values.count("standard")) options.standard = parseColorStandard(parsed.values.at("standard"));
  return options;
}

std::optional<ResizeOptions> parseResizeArgs(const std::vector<std::string>& args) {
  const ParsedArgs parsed = parseArgs(args, withOptions(kInputOptions, {{0, "to"}}));
  if (parsed.help) return std::nullopt;
  ResizeOptions options;
  takeInputAndOutput(parsed, "resize", options.input, options.size, options.output);
  if (!parsed.values.count("to")) throw UsageFailure("resize needs --to WxH");
  options.to = parseSize(parsed.values.at("to"), "--to");
  return options;
}

std::optional<DemoOptions> parseDemoArgs(const std::vector<std::string>& args) {
  const ParsedArgs parsed = parseArgs(args, {{'o', "output"}});
  if (parsed.help) return std::nullopt;
  if (!parsed.positional.empty()) throw UsageFailure("unexpected argument '" + parsed.positional[0] + "'");
  DemoOptions options;
  if (parsed.values.count("output")) options.outputDir = parsed.values.at("output");
  return options;
}

const char* const kProgramHelp =
    "Usage: plimvard COMMAND [OPTIONS]\n"
    "Converts and resizes NV12 video frames with the Plimvard library.\n"
    "\n"
    "Commands:\n"
    "  convert   NV12 or Y4M frames to PNG pictures or raw RGBA\n"
    "  resize    NV12 or Y4M frames to another size, as raw NV12 or Y4M\n"
    "  demo      builds a test frame, converts and resizes it, writes PNGs\n"
    "\n"
    "  plimvard COMMAND --help   describes a command\n"
    "  plimvard --version        prints the version\n";

const char* const kConvertHelp =
    "Usage: plimvard convert IN [-s WxH] [-c STANDARD] -o OUT\n"
    "Converts every frame of IN to RGB.\n"
    "\n"
    "  IN            raw NV12 frames back to back, or a Y4M stream of 8-bit 4:2:0\n"
    "                frames; - reads standard input\n"
    "  -s, --size WxH      frame size of raw input (Y4M gives its own)\n"
    "  -c, --standard STANDARD\n"
    "                colour matrix: bt709 (default), bt601, bt470bg, smpte170m,\n"
    "                smpte240m, fcc, bt2020, bt2020c, or its H.273 code\n"
    "                (bt2020c converts with the bt2020 matrix)\n"
    "  -o, --output OUT    NAME.png for one frame, a pattern such as frame-%03d.png\n"
    "                for several (frames count from 0; %% is a literal %),\n"
    "                or NAME.rgba for raw RGBA, every frame back to back\n"
    "\n"
    "Width and height must be even. Output appears only once complete.\n";

const char* const kResizeHelp =
    "Usage: plimvard resize IN [-s WxH] --to WxH -o OUT\n"
    "Resizes every frame of IN by nearest-neighbour sampling, many frames per call.\n"
    "\n"
    "  IN            raw NV12 frames back to back, or a Y4M stream of 8-bit 4:2:0\n"
    "                frames; - reads standard input\n"
    "  -s, --size WxH      frame size of raw input (Y4M gives its own)\n"
    "  --to WxH      the new frame size\n"
    "  -o, --output OUT    NAME.y4m for Y4M (frame rate and tags kept from Y4M input,\n"
    "                25 fps for raw input), any other name for raw NV12\n"
    "\n"
    "Width and height must be even; a source frame may be at most 131072 pixels\n"
    "wide and 43332 high. Output appears only once complete.\n";

const char* const kDemoHelp =
    "Usage: plimvard demo [-o DIR]\n"
    "Builds an NV12 test frame (75% colour bars, a luma ramp, a chroma sweep),\n"
    "converts it with two colour standards, resizes a batch of it and writes the\n"
    "pictures as PNG files into DIR (default plimvard-demo, created if missing).\n";

}  // namespace plimvard::cli
