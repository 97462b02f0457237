/*
 * Turns the program's arguments into a CommandLine: either a batch of options and inputs to run, a
 * request for help or version text, or a usage error with its reason. ParseCommandLine walks the
 * arguments once, looks each option up in one table and hands its value to Apply, which checks it
 * through the small parsers and stores it in the options. The parsers report failure as an empty
 * optional and Apply as a message, so bad input ends in UsageError rather than in an exception.
 * The help and version texts are built here too, and nothing here touches the file system.
 */
#include "tools/upscale/CommandLine.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "platform/Files.h"

#ifndef ZV_VERSION
// Used only when the build defines no version; a build that does must define it as a string, since
// VersionText appends it to one.
#define ZV_VERSION "unknown"
#endif

namespace {

// Accepts a value only when the whole text is one finite number: "2.5" passes, "2x" and "nan" do
// not.
std::optional<double> ParseDouble(const std::string& text) {
  // strtod skips leading white space by itself, so " 2" would otherwise pass.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())))
    return std::nullopt;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so a stale ERANGE would
  // refuse a good number.
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // When nothing converts, end stays at the start of the text, so "abc" fails the first test as
  // trailing characters do. strtod also reads "inf" and "nan", which only isfinite stops.
  if (*end != '\0' || errno == ERANGE || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// "#RRGGBB" or "RRGGBB" in hexadecimal digits, or "white" or "black".
std::optional<uint32_t> ParseColor(const std::string& text) {
  const std::string lower = ToLowerAscii(text);
  if (lower == "white")
    return 0xFFFFFF;
  if (lower == "black")
    return 0x000000;
  const std::string digits = !lower.empty() && lower.front() == '#' ? lower.substr(1) : lower;
  // The check has to come before stoul, which throws on text without digits and would accept a
  // sign or a "0x" prefix. Six digits give at most 0xFFFFFF, so the cast below loses nothing.
  if (digits.size() != 6 || !std::all_of(digits.begin(), digits.end(),
                                         [](unsigned char c) { return std::isxdigit(c) != 0; }))
    return std::nullopt;
  return static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
}

// Takes digits only, with no sign or space, so a result is never negative and callers need no test
// for that.
std::optional<int64_t> ParseInteger(const std::string& text) {
  // all_of is true for an empty range, hence the separate test for empty text.
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
    return std::nullopt;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  // Past the 64-bit range strtoll returns the largest value, which only errno tells apart from a
  // real one.
  if (errno == ERANGE)
    return std::nullopt;
  return value;
}

// The options, each with its long name, its short letter (or 0) and whether it takes a value.
struct OptionDef {
  const char* name;
  char letter;
  bool takesValue;
};
// A new option needs an entry here and a branch in Apply: with the entry alone it is accepted and
// does nothing.
constexpr OptionDef kOptions[] = {
    {"scale", 's', true},    {"noise", 'n', true}, {"dictionary", 'd', true}, {"output", 'o', true},
    {"format", 0, true},     {"quality", 0, true}, {"max-pixels", 0, true},   {"force", 'f', false},
    {"quiet", 'q', false},   {"help", 'h', false}, {"version", 0, false},     {"jobs", 'j', true},
    {"background", 0, true}, {"strict", 0, false}, {"ensemble", 0, false},
};

// Matches the full name exactly, case included; abbreviations such as "--qual" are not found.
const OptionDef* FindLong(const std::string& name) {
  for (const OptionDef& option : kOptions)
    if (name == option.name)
      return &option;
  return nullptr;
}

const OptionDef* FindShort(char letter) {
  // Options without a short form have letter 0, which must not count as a match.
  for (const OptionDef& option : kOptions)
    if (option.letter != 0 && letter == option.letter)
      return &option;
  return nullptr;
}

// Applies one option; returns the usage error, or an empty string.
std::string Apply(CommandLine& line, const OptionDef& option, const std::string& value) {
  UpscaleOptions& o = line.options;
  // A std::string, so that the comparisons below compare text and not pointers.
  const std::string name = option.name;
  if (name == "scale") {
    const std::optional<double> scale = ParseDouble(value);
    // Both bounds are allowed. NaN would slip through these comparisons, but ParseDouble has
    // already refused it.
    if (!scale || *scale < 0.01 || *scale > 100)
      return "the scale must be a number from 0.01 to 100, not \"" + value + "\"";
    o.scale = *scale;
  } else if (name == "noise") {
    const std::string mode = ToLowerAscii(value);
    if (mode == "auto")
      o.noiseMode = NoiseMode::Automatic;
    else if (mode == "none")
      o.noiseMode = NoiseMode::None;
    else if (mode == "weak")
      o.noiseMode = NoiseMode::Weak;
    else if (mode == "strong")
      o.noiseMode = NoiseMode::Strong;
    else
      return "the noise mode must be auto, none, weak or strong, not \"" + value + "\"";
  } else if (name == "dictionary") {
    // "--dictionary=" arrives here as an empty value; stored, it would read as the default
    // dictionary.
    if (value.empty())
      return "the dictionary's file name is empty";
    o.dictionary = value;
  } else if (name == "output") {
    if (value.empty())
      return "the output's name is empty";
    o.output = value;
  } else if (name == "format") {
    std::string format = ToLowerAscii(value);
    // Drops one leading dot, so ".PNG" is stored as "png".
    if (!format.empty() && format.front() == '.')
      format.erase(0, 1);
    if (!IsWritableExtension(format))
      return "the format must be png, jpg, jpeg, bmp, webp, tif or tiff, not \"" + value + "\"";
    o.format = format;
    // The format alone cannot tell "--format png" from the default, which is also "png".
    o.formatGiven = true;
  } else if (name == "quality") {
    const std::optional<int64_t> quality = ParseInteger(value);
    // No lower bound is needed, as ParseInteger refuses "-1"; the default of -1 therefore cannot
    // be given by hand.
    if (!quality || *quality > 100)
      return "the quality must be a whole number from 0 to 100, not \"" + value + "\"";
    o.quality = static_cast<int32_t>(*quality);
  } else if (name == "max-pixels") {
    const std::optional<int64_t> pixels = ParseInteger(value);
    // All digits and still no number: more than a 64-bit count holds.
    if (!pixels && !value.empty() && std::all_of(value.begin(), value.end(), [](unsigned char c) {
          return std::isdigit(c) != 0;
        })) {
      // "99999999999999999999" ends here, with the limit 9223372036854775807 in the message; "12a"
      // and an empty value go on to the general message below.
      return "--max-pixels " + value + " is too large: at most " +
             std::to_string(std::numeric_limits<int64_t>::max()) + " pixels";
    }
    if (!pixels || *pixels < 1)
      return "--max-pixels must be a whole number of pixels, 1 or more, not \"" + value + "\"";
    o.maxPixels = *pixels;
  } else if (name == "jobs") {
    const std::optional<int64_t> jobs = ParseInteger(value);
    // 0 is refused although it is the field's default: one thread per CPU is asked for by leaving
    // the option out.
    if (!jobs || *jobs < 1 || *jobs > 256)
      return "--jobs must be a whole number from 1 to 256, not \"" + value + "\"";
    o.jobs = static_cast<int32_t>(*jobs);
  } else if (name == "background") {
    const std::optional<uint32_t> color = ParseColor(value);
    if (!color)
      return "the background must be a colour as #RRGGBB, white or black, not \"" + value + "\"";
    o.background = *color;
  } else if (name == "force") {
    o.force = true;
  } else if (name == "quiet") {
    o.quiet = true;
  } else if (name == "strict") {
    o.strict = true;
  } else if (name == "ensemble") {
    o.ensemble = true;
  } else if (name == "help") {
    line.action = CommandLine::Action::Help;
  } else if (name == "version") {
    // Help wins over version in either order: "--help --version" stays Help, and "--version
    // --help" is overwritten by the branch above.
    if (line.action != CommandLine::Action::Help)
      line.action = CommandLine::Action::Version;
  }
  return {};
}

// Starts from a fresh CommandLine, so options, inputs and a help request gathered before the error
// are dropped.
CommandLine UsageError(std::string error) {
  CommandLine line;
  line.action = CommandLine::Action::Usage;
  line.error = std::move(error);
  return line;
}

}  // namespace

// The comparison is case-sensitive and takes no dot, so callers lower the case and strip the dot
// first, as Apply does.
bool IsWritableExtension(const std::string& extension) {
  static const char* const kExtensions[] = {"png", "jpg", "jpeg", "bmp", "webp", "tif", "tiff"};
  return std::find(std::begin(kExtensions), std::end(kExtensions), extension) !=
         std::end(kExtensions);
}

// Stops at the first error, while a repeated option simply overwrites the earlier value. Help does
// not end the parse, so "--help --bogus" is still a usage error.
CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Stays bound to the option itself even after valueOf has moved i on to its value.
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      line.options.inputs.push_back(arg);  // "-" alone is a file name too
      continue;
    }
    // Only the first "--" is dropped; a second one is taken as an input by the test above.
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // The value of an option that takes one: attached ("--scale=2", "-s2") or the next
    // argument.
    const auto valueOf = [&](std::optional<std::string> attached,
                             const std::string& shown) -> std::optional<std::string> {
      // An attached value counts even when empty: "--output=" yields an empty string, which Apply
      // refuses, and does not take the next argument.
      if (attached)
        return attached;
      if (i + 1 >= args.size()) {
        line.error = shown + " needs a value";
        return std::nullopt;
      }
      // Advancing i keeps the loop from parsing the value again. The value is taken whatever it
      // looks like, so "-o -f" names the output "-f".
      return args[++i];
    };
    if (arg[1] == '-') {
      const std::size_t equals = arg.find('=');
      // For "--scale=2" the sign is at 7, so 5 characters from 2 on give "scale". Without a sign,
      // npos as the count takes the rest. Only the first sign splits, so a value may contain
      // others.
      const std::string name = arg.substr(2, equals == std::string::npos ? equals : equals - 2);
      const OptionDef* option = FindLong(name);
      if (option == nullptr)
        return UsageError("unknown option \"--" + name + "\"");
      std::optional<std::string> attached;
      if (equals != std::string::npos)
        attached = arg.substr(equals + 1);
      if (!option->takesValue) {
        // "--force=" is refused too, since its attached value is present though empty.
        if (attached)
          return UsageError("--" + name + " takes no value");
        // The result can be ignored: the branches for options without a value return no error.
        Apply(line, *option, {});
        continue;
      }
      const std::optional<std::string> value = valueOf(attached, "--" + name);
      if (!value)
        return UsageError(line.error);
      if (std::string error = Apply(line, *option, *value); !error.empty())
        return UsageError(error);
      continue;
    }
    // Short options, possibly grouped ("-fq"); one that takes a value ends the group.
    for (std::size_t j = 1; j < arg.size(); ++j) {
      const OptionDef* option = FindShort(arg[j]);
      if (option == nullptr)
        return UsageError(std::string("unknown option \"-") + arg[j] + "\"");
      if (!option->takesValue) {
        Apply(line, *option, {});
        continue;
      }
      // In "-fs2" the letter s is at j = 2 and "2" is its value. An equals sign is not stripped
      // here, so "-s=2" fails as the number "=2".
      std::optional<std::string> attached;
      if (j + 1 < arg.size())
        attached = arg.substr(j + 1);
      const std::optional<std::string> value = valueOf(attached, std::string("-") + arg[j]);
      if (!value)
        return UsageError(line.error);
      if (std::string error = Apply(line, *option, *value); !error.empty())
        return UsageError(error);
      // The rest of the argument, if there was any, was the value and must not be read as more
      // letters.
      break;
    }
  }
  // Help and version return before the checks below, so they work without an input or output.
  if (line.action != CommandLine::Action::Run)
    return line;
  if (line.options.inputs.empty())
    return UsageError("no input picture given");
  // Empty can only mean that the option was absent, because Apply refuses an empty name.
  if (line.options.output.empty())
    return UsageError("no output given (-o OUTPUT)");
  return line;
}

// The ranges and defaults in the text are typed by hand, so a change to Apply's limits or to
// UpscaleOptions must be repeated here; 4294967296, for one, is the 1 << 32 of maxPixels.
std::string HelpText() {
  // In this raw string quotes and line breaks stand as they are, but a closing parenthesis
  // directly followed by a quote would end it.
  return R"(Usage: zoomvane-upscale [options] INPUT [INPUT...] -o OUTPUT

Magnifies pictures by example-based super-resolution and writes the results: the same
pixels as the viewer's "Save image as" at the same scale, noise reduction and dictionary.

OUTPUT is a file when there is one INPUT (its extension chooses the format), or an
existing folder (always when there are several inputs): each picture is written there
under its own name, with the extension of --format.

Options:
  -s, --scale S          magnification, 0.01 to 100 (default 2); the output is
                         round(width x S) x round(height x S), halves rounded up
  -n, --noise MODE       noise reduction: auto, none, weak or strong (default auto:
                         strong for pictures with JPEG block noise, none otherwise)
  -d, --dictionary FILE  dictionary to use (default: SR.dic beside the
                         executable, or in ../share/zoomvane/ when installed);
                         its level files beside it (SR.level2 ... SR.level6 for
                         SR.dic), when it has any, serve their levels
      --ensemble         Best quality, as the viewer's "Quality: Best": every 2x
                         step is the average of the step on the picture's eight
                         flips and rotations, the first one also back-projected
                         onto the picture, those above it made with the
                         dictionary's companion (SR.best beside SR.dic) when it
                         has one; sharper and cleaner edges, 2 to 8 times the
                         computing time (the fewer threads, the more)
  -o, --output OUTPUT    output file or folder
      --format EXT       format of outputs written into a folder: png (default),
                         jpg, jpeg, bmp, webp, tif or tiff
      --quality Q        0 to 100: for JPEG and WebP the picture quality (JPEG default
                         75); for PNG and TIFF the compression effort, which never
                         changes the pixels: 100 stores them uncompressed (fastest,
                         largest), lower values compress harder and slower, 0 gives
                         the smallest file (default: fast compression, as 92)
      --max-pixels N     refuse outputs of more than N pixels (default 4294967296,
                         as 65536 x 65536); outputs are written as they are
                         rendered, so memory does not grow with them, but time and
                         disk space do
      --background COLOR pictures with transparency keep it in PNG, TIFF and WebP
                         files; in BMP and JPEG files they are blended onto COLOR:
                         #RRGGBB, white (the default) or black
  -j, --jobs N           use N threads in all, encoders included (default: one
                         per CPU the process may run on): one picture alone is
                         computed on all of them, and up to N pictures are
                         processed at once, sharing them (progress then shows one
                         line per picture); the output is the same for any N
  -f, --force            overwrite existing output files
      --strict           refuse pictures that decode only in part (a truncated or
                         corrupt file): nothing is written for them; without it they
                         are written as far as they decode, with a warning
  -q, --quiet            no progress display and no summary lines
  -h, --help             show this help and exit
      --version          show the version and exit

Progress goes to standard error: a progress bar when it is a terminal, one summary line
per picture otherwise. Outputs are written to a temporary file while they are rendered,
stripe by stripe (WebP files, whose encoder needs the whole picture, at the end), and
renamed into place when complete.

Exit status: 0 when every picture was written, 1 when any could not be, 2 for a usage
error, 128 + the signal's number when interrupted.
)";
}

std::string VersionText() {
  // The first operand is made a std::string because two string literals cannot be joined with +.
  return std::string("zoomvane-upscale ") + ZV_VERSION + "\n";
}
