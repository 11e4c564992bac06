#include "picture/frame_oracle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace picture {

namespace {

// The scene as the test picture defines it, restated here so that a fault in
// the program's own tables shows up as a wrong picture.
// Every texel row of the stripe texture is the same, so t picks no colour:
// a corner needs only its position and its s.
struct Corner {
    double x, y, s;
};
struct Triangle {
    Region region;
    Corner corners[3];
    double grey;  // the colour the texture is multiplied by, 0..1
};

constexpr double white = 1.0;
constexpr double grey = 128.0 / 255.0;

const Triangle background_triangle = {
    Region::background, {{-300, -200, 0}, {200, -200, 1}, {200, 300, 1}}, white};
const Triangle blended_triangle = {
    Region::blended, {{0, 0, 0}, {100, 0, 1}, {100, 100, 1}}, grey};
const Triangle reference_triangle = {
    Region::reference, {{0, -100, 0}, {100, -100, 1}, {100, 0, 1}}, grey};

// All corners lie on z = -100, seen through gluPerspective(145, 1, ...).
constexpr double plane_distance = 100.0;
constexpr double half_fov_degrees = 72.5;
constexpr double pi = 3.14159265358979323846;

// Stripe texture: 16 texels across, even columns half red, odd ones green.
constexpr int stripe_columns = 16;
struct Colour {
    double r, g, b;
};
const Colour even_texel = {128.0 / 255.0, 0.0, 0.0};
const Colour odd_texel = {0.0, 1.0, 0.0};

constexpr double judging_margin = 1.0;  // pixels

// Maps object coordinates on the plane to window coordinates (y up, as the
// GL counts them).
struct Projection {
    double width, height, focal;

    double window_x(double x) const { return (focal * x / plane_distance + 1.0) * width / 2.0; }
    double window_y(double y) const { return (focal * y / plane_distance + 1.0) * height / 2.0; }
};

struct Point {
    double x, y;
};

double distance_to_segment(Point p, Point a, Point b)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length_squared = dx * dx + dy * dy;
    double along = length_squared > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length_squared : 0;
    along = std::clamp(along, 0.0, 1.0);
    return std::hypot(p.x - (a.x + along * dx), p.y - (a.y + along * dy));
}

double cross(Point a, Point b, Point p)
{
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

struct Coverage {
    bool inside = false;
    bool near_edge = false;
};

// Whether the window point p is inside the triangle, and whether it is too
// near one of its edges to judge.
Coverage cover(const Triangle &triangle, const Projection &projection, Point p)
{
    Point w[3];
    for (int i = 0; i < 3; ++i)
        w[i] = {projection.window_x(triangle.corners[i].x),
                projection.window_y(triangle.corners[i].y)};
    Coverage coverage;
    const double c0 = cross(w[0], w[1], p), c1 = cross(w[1], w[2], p), c2 = cross(w[2], w[0], p);
    coverage.inside = (c0 >= 0 && c1 >= 0 && c2 >= 0) || (c0 <= 0 && c1 <= 0 && c2 <= 0);
    for (int i = 0; i < 3; ++i)
        if (distance_to_segment(p, w[i], w[(i + 1) % 3]) < judging_margin)
            coverage.near_edge = true;
    return coverage;
}

// On a plane of constant depth s is an affine function of the window
// position, interpolated from the corners; the texel column is the integer
// part of 16 s, and a pixel is near a stripe boundary when 16 s is within a
// pixel's worth of its gradient of a whole number.
struct Stripe {
    Colour texel;
    bool near_boundary;
};

Stripe stripe_at(const Triangle &triangle, const Projection &projection, Point p)
{
    Point w[3];
    double s[3];
    for (int i = 0; i < 3; ++i) {
        w[i] = {projection.window_x(triangle.corners[i].x),
                projection.window_y(triangle.corners[i].y)};
        s[i] = triangle.corners[i].s;
    }
    const double area = cross(w[0], w[1], w[2]);
    const double ds_dx = ((s[1] - s[0]) * (w[2].y - w[0].y) - (s[2] - s[0]) * (w[1].y - w[0].y)) / area;
    const double ds_dy = ((s[2] - s[0]) * (w[1].x - w[0].x) - (s[1] - s[0]) * (w[2].x - w[0].x)) / area;
    const double at = s[0] + ds_dx * (p.x - w[0].x) + ds_dy * (p.y - w[0].y);

    const double texel_position = at * stripe_columns;
    const int column = std::clamp(static_cast<int>(std::floor(texel_position)), 0, stripe_columns - 1);
    const double per_pixel = stripe_columns * std::hypot(ds_dx, ds_dy);
    const double to_boundary = std::fabs(texel_position - std::round(texel_position));
    return {column % 2 == 0 ? even_texel : odd_texel, to_boundary < judging_margin * per_pixel};
}

// GL_MODULATE: the texel times the triangle's colour.
Colour shade(const Triangle &triangle, Colour texel)
{
    return {texel.r * triangle.grey, texel.g * triangle.grey, texel.b * triangle.grey};
}

double blend_channel(double destination, double source, BlendEquation equation)
{
    const double value = equation == BlendEquation::reverse_subtract ? destination - source
                                                                     : destination + source;
    return std::clamp(value, 0.0, 1.0);
}

std::uint8_t to_byte(double value)
{
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}

Rgb to_rgb(Colour colour) { return {to_byte(colour.r), to_byte(colour.g), to_byte(colour.b)}; }

}  // namespace

const char *equation_name(BlendEquation equation)
{
    return equation == BlendEquation::reverse_subtract ? "reverse subtract" : "add";
}

const char *region_name(Region region)
{
    switch (region) {
    case Region::clear: return "clear";
    case Region::background: return "background";
    case Region::blended: return "blended";
    case Region::reference: return "reference";
    }
    return "?";
}

ExpectedPixel expected_pixel(int x, int y, int width, int height, BlendEquation equation)
{
    const Projection projection = {double(width), double(height),
                                   1.0 / std::tan(half_fov_degrees * pi / 180.0)};
    // Pixel centre in GL window coordinates, which count rows from the bottom.
    const Point centre = {x + 0.5, height - y - 0.5};

    ExpectedPixel expected;
    const Coverage on_background = cover(background_triangle, projection, centre);
    if (!on_background.inside) {
        expected.judged = !on_background.near_edge;
        return expected;  // black clear colour
    }

    const Stripe back = stripe_at(background_triangle, projection, centre);
    const Colour back_colour = shade(background_triangle, back.texel);
    expected.region = Region::background;
    expected.colour = to_rgb(back_colour);
    expected.judged = !on_background.near_edge && !back.near_boundary;

    // The small triangles lie wholly inside the background; the reference is
    // drawn last and unblended, so where it lies the background no longer
    // matters.
    const Triangle *top = nullptr;
    bool near_small_edge = false;
    for (const Triangle *small : {&blended_triangle, &reference_triangle}) {
        const Coverage coverage = cover(*small, projection, centre);
        near_small_edge = near_small_edge || coverage.near_edge;
        if (coverage.inside)
            top = small;
    }
    if (near_small_edge)
        expected.judged = false;
    if (top == nullptr)
        return expected;

    const Stripe stripe = stripe_at(*top, projection, centre);
    const Colour source = shade(*top, stripe.texel);
    expected.region = top->region;
    if (top == &reference_triangle) {
        expected.colour = to_rgb(source);
        expected.judged = !near_small_edge && !stripe.near_boundary;
    } else {
        expected.colour = to_rgb({blend_channel(back_colour.r, source.r, equation),
                                  blend_channel(back_colour.g, source.g, equation),
                                  blend_channel(back_colour.b, source.b, equation)});
        expected.judged = expected.judged && !stripe.near_boundary;
    }
    return expected;
}

bool colours_match(Rgb expected, Rgb observed)
{
    auto close = [](int a, int b) { return std::abs(a - b) <= channel_tolerance; };
    return close(expected.r, observed.r) && close(expected.g, observed.g) &&
           close(expected.b, observed.b);
}

long PixelCounts::judged() const
{
    long total = 0;
    for (const RegionCounts &region : regions)
        total += region.judged;
    return total;
}

long PixelCounts::wrong() const
{
    long total = 0;
    for (const RegionCounts &region : regions)
        total += region.wrong;
    return total;
}

PixelCounts judge_frame(const Frame &frame, BlendEquation equation, int step)
{
    PixelCounts counts;
    for (int y = 0; y < frame.height; y += step) {
        for (int x = 0; x < frame.width; x += step) {
            const ExpectedPixel expected =
                expected_pixel(x, y, frame.width, frame.height, equation);
            if (!expected.judged)
                continue;
            RegionCounts &result = counts.regions[static_cast<int>(expected.region)];
            ++result.judged;
            const Rgb observed = frame.at(x, y);
            if (colours_match(expected.colour, observed))
                continue;
            const PixelMismatch mismatch = {x, y, expected.colour, observed};
            if (result.wrong++ == 0)
                result.first_wrong = mismatch;
            counts.mismatches.push_back(mismatch);
        }
    }
    return counts;
}

std::string describe_colour(Rgb colour)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d %d %d", colour.r, colour.g, colour.b);
    return text;
}

std::string describe_probe(const PixelMismatch &mismatch, const std::string &indent)
{
    std::ostringstream out;
    out << indent << "Probe color at (" << mismatch.x << "," << mismatch.y << ")\n"
        << indent << "  Expected: " << describe_colour(mismatch.expected) << "\n"
        << indent << "  Observed: " << describe_colour(mismatch.observed) << "\n";
    return out.str();
}

}  // namespace picture
