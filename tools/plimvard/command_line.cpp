/*
 * Turns a command's argument strings into a typed options struct and holds the help texts.
 * parseArgs first sorts the arguments, using a table of option specs, into positionals and a map
 * keyed by long name. The per-command functions then pick their values out of that map, check them
 * and convert them. A bad or missing argument ends in a UsageFailure with a message meant for the
 * user. Nothing here opens a file or prints, and calls share no mutable state.
 */
#include "command_line.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "failure.h"

namespace plimvard::cli {
namespace {

// Matches the argument as a whole: `-s` or `--size`, but no abbreviation such as `--si` and no
// joined value such as `-s640x360`. The result points into `options`, so it is valid only as long
// as that vector is; null means no match.
const OptionSpec* findOption(const std::vector<OptionSpec>& options, const std::string& arg) {
  for (const OptionSpec& option : options) {
    // A long-only option has shortName 0, which means "none" and must not be compared as a
    // character.
    if (arg.size() == 2 && arg[0] == '-' && option.shortName != 0 && arg[1] == option.shortName)
      return &option;
    if (arg == std::string("--") + option.longName) return &option;
  }
  return nullptr;
}

// Decimal digits with an optional minus sign, or nothing when `text` is not one.
std::optional<int64_t> parseInteger(const std::string& text) {
  // The comparison counts as 1 for a leading minus, so "-12" has 2 digits, while "" and "-" both
  // have 0 and are refused.
  const size_t digits = text.size() - (!text.empty() && text[0] == '-');
  // Ten digits reach at most 9999999999, which fits in 64 bits, so stoll below cannot throw for
  // range. That is still more than an int32_t holds, so a caller that narrows the result must
  // check it.
  if (digits == 0 || digits > 10) return std::nullopt;
  // std::isdigit is undefined for negative values other than EOF, hence the unsigned char
  // parameter. A plus sign or a space fails here.
  if (!std::all_of(text.end() - digits, text.end(), [](unsigned char c) { return std::isdigit(c); }))
    return std::nullopt;
  return std::stoll(text);
}

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Names must be lower case, because parseColorStandard lowercases the user's text before
// comparing.
struct StandardName {
  const char* name;
  int32_t code;
};

// The names are those of the H.273 MatrixCoefficients entries the library has a matrix for.
constexpr StandardName kStandards[] = {
    {"bt709", 1},     {"fcc", 4},       {"bt470bg", 5}, {"bt601", 6},
    {"smpte170m", 6}, {"smpte240m", 7}, {"bt2020", 9},  {"bt2020c", 10},
};

// The long names double as the keys that takeInputAndOutput looks up, so both must change
// together.
const std::vector<OptionSpec> kInputOptions = {{'s', "size"}, {'o', "output"}};

// The one input file and the output of convert and resize.
void takeInputAndOutput(const ParsedArgs& parsed, const char* command, std::string& input,
                        std::optional<FrameSize>& size, std::string& output) {
  if (parsed.positional.empty())
    throw UsageFailure(std::string(command) + " needs an input file (or - for standard input)");
  if (parsed.positional.size() > 1)
    throw UsageFailure("unexpected argument '" + parsed.positional[1] + "'");
  input = parsed.positional[0];
  // A missing size is no error here: `size` stays empty, as Y4M input gives its own. The message
  // says -s even for `--size`, since the map does not keep the spelling used.
  if (parsed.values.count("size")) size = parseSize(parsed.values.at("size"), "-s");
  if (!parsed.values.count("output")) throw UsageFailure(std::string(command) + " needs -o OUT");
  output = parsed.values.at("output");
}

// --format's value, one of `formats`.
std::optional<std::string> takeFormat(const ParsedArgs& parsed, std::initializer_list<const char*> formats) {
  if (!parsed.values.count("format")) return std::nullopt;
  const std::string format = lowercase(parsed.values.at("format"));
  std::string names;
  for (const char* name : formats) {
    if (format == name) return format;
    // Collects the names that did not match, so the list is complete once the loop ends: "jpg"
    // against png and rgba gives "png or rgba".
    names += names.empty() ? name : std::string(" or ") + name;
  }
  throw UsageFailure("unknown output format '" + parsed.values.at("format") + "': use " + names);
}

// `options` is a copy, so the shared kInputOptions stays unchanged.
std::vector<OptionSpec> withOptions(std::vector<OptionSpec> options, const std::vector<OptionSpec>& more) {
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

}  // namespace

// `-s` and `--size` share the key "size", so when an option is repeated in either spelling the
// last value wins. Help does not stop the loop: an unknown option after `--help` still throws.
ParsedArgs parseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& options) {
  ParsedArgs parsed;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Must come before the option tests: a lone "-" names a standard stream, and after "--" even
    // `--help` is a positional.
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      parsed.positional.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      parsed.help = true;
    } else {
      const size_t equals = arg.find('=');
      // Only long options take `=`. In `--size=640x360` the sign is at index 6, so `--size` is
      // looked up and the value starts at 7; a later `=` stays in the value. `-s=640x360` is
      // looked up whole and is unknown.
      const bool inlineValue = arg.rfind("--", 0) == 0 && equals != std::string::npos;
      const OptionSpec* option = findOption(options, inlineValue ? arg.substr(0, equals) : arg);
      if (option == nullptr) throw UsageFailure("unknown option '" + arg + "'");
      if (!option->takesValue) {
        if (inlineValue) throw UsageFailure("option '--" + std::string(option->longName) + "' takes no value");
        parsed.values[option->longName] = "";
      } else if (inlineValue) {
        parsed.values[option->longName] = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        // The next argument is taken as it stands, even with a leading dash, which is what lets
        // `-o -` work. Advancing `i` keeps the loop from reading it again as an argument of its
        // own.
        parsed.values[option->longName] = args[++i];
      } else {
        throw UsageFailure("option '" + arg + "' needs a value");
      }
    }
  }
  return parsed;
}

// The first 'x' splits the text, so "640x360x2" leaves "360x2" as the height, which is not a
// number. A capital X is not accepted.
FrameSize parseSize(const std::string& text, const std::string& option) {
  const size_t x = text.find('x');
  const std::optional<int64_t> width = x == std::string::npos ? std::nullopt : parseInteger(text.substr(0, x));
  const std::optional<int64_t> height = x == std::string::npos ? std::nullopt : parseInteger(text.substr(x + 1));
  if (!width || !height)
    throw UsageFailure("bad size '" + text + "' for " + option + " (expected WxH, e.g. 1920x1080)");
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  if (*width > kMax || *height > kMax) throw UsageFailure(option + " " + text + " is too large");
  // Negative numbers stay negative for requireEvenSize to judge. Without the clamp, narrowing
  // -4294967294 to 32 bits would give 2, which looks like a valid size; with it the result is
  // -2147483647.
  const FrameSize size{static_cast<int32_t>(std::max<int64_t>(*width, -kMax)),
                       static_cast<int32_t>(std::max<int64_t>(*height, -kMax))};
  // A bad size typed by the user is a usage error, so the message is kept and only the exception
  // type changes.
  try {
    requireEvenSize(size, option);
  } catch (const Failure& failure) {
    throw UsageFailure(failure.what());
  }
  return size;
}

ColorStandard parseColorStandard(const std::string& text) {
  const std::string name = lowercase(text);
  const std::optional<int64_t> code = parseInteger(text);
  // The table is searched in order and code 6 appears twice: "6" gives bt601, the earlier entry,
  // while "smpte170m" matches by name and keeps that name. Reordering the entries would change the
  // name returned for 6.
  for (const StandardName& standard : kStandards)
    if (name == standard.name || (code && *code == standard.code)) return {standard.code, standard.name};
  throw UsageFailure("unknown colour standard '" + text +
                "': use bt709, bt601, bt470bg, smpte170m, smpte240m, fcc, bt2020, bt2020c "
                "or one of their H.273 codes 1, 4, 5, 6, 7, 9, 10");
}

std::optional<ConvertOptions> parseConvertArgs(const std::vector<std::string>& args) {
  const ParsedArgs parsed = parseArgs(args, withOptions(kInputOptions, {{'c', "standard"}, {0, "format"}}));
  // Comes before the checks for required arguments, so `convert --help` works without an input or
  // output.
  if (parsed.help) return std::nullopt;
  ConvertOptions options;
  takeInputAndOutput(parsed, "convert", options.input, options.size, options.output);
  // Without the option, the default set in ConvertOptions stays: code 1, bt709.
  if (parsed.values.count("standard")) options.standard = parseColorStandard(parsed.values.at("standard"));
  options.format = takeFormat(parsed, {"png", "rgba"});
  return options;
}

// The `false` in the option list makes allow-interlaced a switch; otherwise it would take the
// argument after it as its value.
std::optional<ResizeOptions> parseResizeArgs(const std::vector<std::string>& args) {
  const ParsedArgs parsed =
      parseArgs(args, withOptions(kInputOptions, {{0, "to"}, {0, "format"}, {0, "allow-interlaced", false}}));
  if (parsed.help) return std::nullopt;
  ResizeOptions options;
  takeInputAndOutput(parsed, "resize", options.input, options.size, options.output);
  if (!parsed.values.count("to")) throw UsageFailure("resize needs --to WxH");
  options.to = parseSize(parsed.values.at("to"), "--to");
  options.format = takeFormat(parsed, {"y4m", "nv12"});
  // The stored value of a switch is empty, so its presence in the map is what counts.
  options.allowInterlaced = parsed.values.count("allow-interlaced") != 0;
  return options;
}

// The demo makes its own frames, so a positional argument is an error here.
std::optional<DemoOptions> parseDemoArgs(const std::vector<std::string>& args) {
  const ParsedArgs parsed = parseArgs(args, {{'o', "output"}});
  if (parsed.help) return std::nullopt;
  if (!parsed.positional.empty()) throw UsageFailure("unexpected argument '" + parsed.positional[0] + "'");
  DemoOptions options;
  if (parsed.values.count("output")) options.outputDir = parsed.values.at("output");
  return options;
}

// Help texts: option names in the first 26 columns, what they do after.
#define PLIMVARD_INPUT_HELP                                                          \
  "  IN                      raw NV12 frames back to back, or a Y4M stream of\n"    \
  "                          8-bit 4:2:0 frames; - reads standard input\n"          \
  "  -s, --size WxH          frame size of raw input (Y4M gives its own)\n"
// A macro, because the help texts are joined from adjacent string literals at compile time, which
// a variable could not take part in.
#define PLIMVARD_OUTPUT_HELP                                                         \
  "Output files appear only once complete: each is written to a hidden\n"            \
  "temporary file beside it, removed again on failure or interruption. A FIFO,\n"    \
  "a pipe or a device is written directly; a symlink's target is replaced.\n"
// `frame` must be a string literal as well. It finishes the sentence begun here, so it starts in
// lower case and brings its own line breaks.
#define PLIMVARD_MEMORY_HELP(frame)                                                  \
  "Memory: frames are read as they arrive, so no input takes more than twice\n"      \
  "the bytes it sent before a whole frame is in; then " frame "\n"

// A const at namespace scope has internal linkage by default; the extern declarations in the
// header make these texts visible to other sources.
const char* const kProgramHelp =
    "Usage: plimvard COMMAND [OPTIONS]\n"
    "Converts and resizes NV12 video frames with the Plimvard library.\n"
    "\n"
    "Commands:\n"
    "  convert                 NV12 or Y4M frames to PNG pictures or raw RGBA\n"
    "  resize                  NV12 or Y4M frames to another size, as Y4M or raw NV12\n"
    "  demo                    makes a test frame, converts and resizes it to PNGs\n"
    "\n"
    "  plimvard COMMAND --help describes a command\n"
    "  plimvard --version      prints the version\n"
    "\n"
    "Exit status: 0 when done; 1 when the input, the output or the library\n"
    "failed; 2 for a usage error (unknown option, bad value, missing argument);\n"
    "128 + N when ended by signal N (SIGINT, SIGTERM and SIGHUP remove the\n"
    "unfinished output files first). On Windows, Ctrl+C, Ctrl+Break and closing\n"
    "the console remove them too; the status is then -1073741510 (0xC000013A).\n";

// Contains percent signs, as in frame-%03d.png, so it must be printed as plain text and not passed
// as a printf format.
const char* const kConvertHelp =
    "Usage: plimvard convert IN [-s WxH] [-c STANDARD] [--format FORMAT] -o OUT\n"
    "Converts every frame of IN to RGB.\n"
    "\n" PLIMVARD_INPUT_HELP
    "  -c, --standard STANDARD colour matrix: bt709 (default), bt601, bt470bg,\n"
    "                          smpte170m, smpte240m, fcc, bt2020, bt2020c, or its\n"
    "                          H.273 code (bt2020c converts with the bt2020 matrix)\n"
    "  --format FORMAT         png or rgba; by default OUT's extension tells, and\n"
    "                          -o - writes rgba\n"
    "  -o, --output OUT        NAME.png for one frame, a pattern such as\n"
    "                          frame-%03d.png for several (frames count from 0;\n"
    "                          %% is a literal %), NAME.rgba for raw RGBA, every\n"
    "                          frame back to back, or - for standard output\n"
    "\n"
    "Width and height must be even. The conversion expects studio-range video\n"
    "(luma 16 to 235): Y4M input tagged XCOLORRANGE=FULL is refused. Interlaced\n"
    "frames are converted as they are, pixel by pixel.\n"
    "\n" PLIMVARD_OUTPUT_HELP "\n" PLIMVARD_MEMORY_HELP(
        "a frame of W x H pixels\ntakes about 16 x W x H bytes.");

// By the sampling rule below, going from 640 to 320 columns gives a scale of 2, so result column 5
// takes source column 10.
const char* const kResizeHelp =
    "Usage: plimvard resize IN [-s WxH] --to WxH [OPTIONS] -o OUT\n"
    "Resizes every frame of IN by nearest-neighbour sampling, many frames per call.\n"
    "\n" PLIMVARD_INPUT_HELP
    "  --to WxH                the new frame size\n"
    "  --allow-interlaced      resizes interlaced Y4M input (It, Ib, Im) too and\n"
    "                          tags the output progressive\n"
    "  --format FORMAT         y4m or nv12; by default y4m for NAME.y4m and for\n"
    "                          -o -, nv12 for any other name\n"
    "  -o, --output OUT        the output file, or - for standard output; Y4M\n"
    "                          keeps the frame rate and tags of Y4M input (25 fps\n"
    "                          for raw input) and corrects the pixel aspect\n"
    "\n"
    "Sampling: with a W x H source and a w x h result, result column x takes\n"
    "source column floor(x * (W / w)) and result row y source row\n"
    "floor(y * (H / h)), the scale in single precision; chroma pair k and chroma\n"
    "row j likewise take pair floor(k * (W / w)) and row floor(j * (H / h)).\n"
    "Sample 0 takes sample 0: scalers that sample at pixel centres instead, such\n"
    "as FFmpeg's neighbor, pick other samples.\n"
    "\n"
    "Interlaced input is refused without --allow-interlaced: rows sampled from a\n"
    "frame mix its two fields.\n"
    "\n"
    "Width and height must be even; a source frame may be at most 131072 pixels\n"
    "wide and 43332 high.\n"
    "\n" PLIMVARD_OUTPUT_HELP "\n" PLIMVARD_MEMORY_HELP(
        "one frame as read and a\nbatch of frames per call: at most 256 MiB on the host and as much on the\n"
        "device, or a single frame and its result where those are larger.");

// The default directory repeats the one in DemoOptions; change both together.
const char* const kDemoHelp =
    "Usage: plimvard demo [-o DIR]\n"
    "Builds an NV12 test frame (75% colour bars, a luma ramp, a chroma sweep),\n"
    "converts it with two colour standards, resizes a batch of it and writes the\n"
    "pictures as PNG files into DIR (default plimvard-demo, created if missing).\n";

}  // namespace plimvard::cli
