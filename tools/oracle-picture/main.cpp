// oracle-picture: writes the picture the oracle expects of the program's
// window as a PNG, for the pictures of the documentation, so that they are
// made by the code that judges frames and never drawn by hand.  It can also
// enlarge a PNG the check wrote (a captured frame, a diff), so that every
// picture of the documentation is shown at one scale.
//
//   oracle-picture [--size WxH] [--equation NAME] [--scale N] FILE
//   oracle-picture --from PNG [--scale N] FILE
#include "picture/frame_image.h"
#include "picture/frame_oracle.h"

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

namespace {

using picture::BlendEquation;
using picture::Frame;

const char *const usage =
    "usage: oracle-picture [--size WxH] [--equation NAME] [--scale N] FILE\n"
    "       oracle-picture --from PNG [--scale N] FILE\n"
    "Writes the picture the oracle expects of the program's window to FILE (PNG): a\n"
    "WxH window (default 300x300) whose blended triangle is drawn with the equation\n"
    "NAME: reverse-subtract (the program's, the default), add (its fallback without\n"
    "the extension), subtract, min or max.  With --from, the picture is that PNG.\n"
    "  --scale N   every pixel becomes N x N pixels of its colour (1 to 8, default 1)\n";

constexpr int largest_scale = 8;
constexpr int largest_side = 4096;

struct Options {
    int width = 300, height = 300;
    BlendEquation equation = BlendEquation::reverse_subtract;
    int scale = 1;
    std::string from;  // a PNG to enlarge instead of the oracle's picture
    std::string output;
};

// "reverse subtract" is named reverse-subtract on the command line.
std::optional<BlendEquation> equation_named(const std::string &name)
{
    for (BlendEquation equation : {BlendEquation::reverse_subtract, BlendEquation::add,
                                   BlendEquation::subtract, BlendEquation::min,
                                   BlendEquation::max}) {
        std::string option_name = picture::equation_name(equation);
        for (char &c : option_name)
            if (c == ' ')
                c = '-';
        if (option_name == name)
            return equation;
    }
    return std::nullopt;
}

// A whole decimal number from 1 to `largest`, nothing around it.
std::optional<int> number_in(const std::string &text, int largest)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 5)
        return std::nullopt;
    const int value = std::atoi(text.c_str());
    if (value < 1 || value > largest)
        return std::nullopt;
    return value;
}

std::optional<Options> parse_options(int argc, char **argv)
{
    Options options;
    bool picture_options = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option.rfind("--", 0) != 0) {
            if (!options.output.empty())
                return std::nullopt;
            options.output = option;
            continue;
        }
        if (i + 1 == argc)
            return std::nullopt;
        const std::string value = argv[++i];
        if (option == "--size") {
            const std::size_t x = value.find('x');
            if (x == std::string::npos)
                return std::nullopt;
            const auto width = number_in(value.substr(0, x), largest_side);
            const auto height = number_in(value.substr(x + 1), largest_side);
            if (!width || !height)
                return std::nullopt;
            options.width = *width;
            options.height = *height;
            picture_options = true;
        } else if (option == "--equation") {
            const auto equation = equation_named(value);
            if (!equation)
                return std::nullopt;
            options.equation = *equation;
            picture_options = true;
        } else if (option == "--scale") {
            const auto scale = number_in(value, largest_scale);
            if (!scale)
                return std::nullopt;
            options.scale = *scale;
        } else if (option == "--from" && !value.empty()) {
            options.from = value;
        } else {
            return std::nullopt;
        }
    }
    // A picture read from a file has its own size and drawing.
    if (options.output.empty() || (!options.from.empty() && picture_options))
        return std::nullopt;
    return options;
}

// Each pixel as a scale x scale block: enlarged with the pixels kept sharp,
// as nearest-neighbour sampling gives.
Frame enlarged(const Frame &frame, int scale)
{
    Frame large;
    large.width = frame.width * scale;
    large.height = frame.height * scale;
    large.pixels.reserve(static_cast<std::size_t>(large.width) * large.height);
    for (int y = 0; y < large.height; ++y)
        for (int x = 0; x < large.width; ++x)
            large.pixels.push_back(frame.at(x / scale, y / scale));
    return large;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::optional<Options> options = parse_options(argc, argv);
    if (!options) {
        std::cerr << usage;
        return 2;
    }
    std::optional<Frame> frame;
    if (options->from.empty()) {
        frame = picture::expected_frame(options->width, options->height,
                                        picture::program_rendering(options->equation));
    } else {
        frame = picture::read_png(options->from);
        if (!frame) {
            std::cerr << "oracle-picture: " << options->from << " is not a PNG that can be read\n";
            return 1;
        }
    }
    const picture::WriteResult written = picture::write_png(options->output,
                                                            enlarged(*frame, options->scale));
    if (!written) {
        std::cerr << "oracle-picture: " << options->output << ": " << written.error << "\n";
        return 1;
    }
    return 0;
}
