/*
 * Works out from geometry what colour each pixel of the test picture should have, and compares a
 * frame with it. judge_frame asks expected_pixel about each sampled pixel; that finds the
 * triangles over the pixel's centre with cover, the texture stripe with stripe_at and the colour
 * with shade, and blends where the blended triangle is on top. Pixels too near an edge or stripe
 * boundary that matters to them are not judged, since rasterisation may fall either way there. The
 * counts gather by region in a FrameVerdict, which describe_mismatches puts into words.
 */
#include "reverse_blend_verify/frame_oracle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace verify {

namespace {

// The scene as the test picture defines it, restated here so that a fault in
// the program's own tables shows up as a wrong picture.
struct Corner {
    double x, y, s, t;
};
// corners[0] must be the leftmost corner and corners[1] one at the rightmost x, because stripe_at
// takes the start and span of the stripes from these two.
struct Triangle {
    Region region;
    Corner corners[3];
    double grey;  // the colour the texture is multiplied by, 0..1
};

constexpr double white = 1.0;
constexpr double grey = 128.0 / 255.0;

const Triangle background_triangle = {
    Region::background, {{-300, -200, 0, 0}, {200, -200, 1, 0}, {200, 300, 1, 1}}, white};
const Triangle blended_triangle = {
    Region::blended, {{0, 0, 0, 0}, {100, 0, 1, 0}, {100, 100, 1, 1}}, grey};
const Triangle reference_triangle = {
    Region::reference, {{0, -100, 0, 0}, {100, -100, 1, 0}, {100, 0, 1, 1}}, grey};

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
// GL counts) and back.
struct Projection {
    // focal is 1 / tan(72.5 degrees), about 0.315. In a window 400 wide, x = 100 lands at (0.315 +
    // 1) * 200, about 263.
    double width, height, focal;

    double window_x(double x) const { return (focal * x / plane_distance + 1.0) * width / 2.0; }
    double window_y(double y) const { return (focal * y / plane_distance + 1.0) * height / 2.0; }
    double object_x(double wx) const { return (2.0 * wx / width - 1.0) * plane_distance / focal; }
    double object_y(double wy) const { return (2.0 * wy / height - 1.0) * plane_distance / focal; }
};

struct Point {
    double x, y;
};

double distance_to_segment(Point p, Point a, Point b)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length_squared = dx * dx + dy * dy;
    // A segment of no length would divide by zero; along = 0 then measures the distance to a.
    double along = length_squared > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length_squared : 0;
    // Beyond either end, the nearest point of the segment is that end.
    along = std::clamp(along, 0.0, 1.0);
    return std::hypot(p.x - (a.x + along * dx), p.y - (a.y + along * dy));
}

// Positive when p lies to the left of the line from a to b with y up, negative to the right, zero
// on it.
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
    // Accepting either sign makes the order of the corners irrelevant; a point exactly on an edge
    // counts as inside.
    coverage.inside = (c0 >= 0 && c1 >= 0 && c2 >= 0) || (c0 <= 0 && c1 <= 0 && c2 <= 0);
    // Tested whether or not p is inside, so pixels just outside an edge are marked as well.
    for (int i = 0; i < 3; ++i)
        if (distance_to_segment(p, w[i], w[(i + 1) % 3]) < judging_margin)
            coverage.near_edge = true;
    return coverage;
}

// Every triangle's s runs linearly from 0 at its leftmost x to 1 at its
// rightmost, so the stripes are vertical bands in the window.
struct Stripe {
    Colour texel;
    bool near_boundary;
};

Stripe stripe_at(const Triangle &triangle, const Projection &projection, double wx)
{
    const double left = triangle.corners[0].x;
    const double span = triangle.corners[1].x - left;
    // For the reference triangle, object x = 30 gives s = 0.3 and 0.3 * 16 = 4.8, so column 4, an
    // even one.
    const double s = (projection.object_x(wx) - left) / span;
    // The clamp keeps s = 1, which would give column 16, in the last column, and does the same for
    // rounding just below 0.
    const int column = std::clamp(static_cast<int>(std::floor(s * stripe_columns)), 0, stripe_columns - 1);

    bool near_boundary = false;
    // Only the 15 inner boundaries are tested; the ends of the span lie at the triangle's left
    // corner and right edge, which cover already watches.
    for (int k = 1; k < stripe_columns; ++k) {
        const double boundary = projection.window_x(left + span * k / stripe_columns);
        if (std::fabs(wx - boundary) < judging_margin)
            near_boundary = true;
    }
    return {column % 2 == 0 ? even_texel : odd_texel, near_boundary};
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
    // Clamped as the GL does for a fixed-point buffer: green 1.0 plus 0.5 stays 1.0, and red 0
    // minus 0.25 becomes 0.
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

    const Stripe back = stripe_at(background_triangle, projection, centre.x);
    const Colour back_colour = shade(background_triangle, back.texel);
    expected.region = Region::background;
    expected.colour = to_rgb(back_colour);
    expected.judged = !on_background.near_edge && !back.near_boundary;

    // The small triangles lie wholly inside the background; the reference is
    // drawn last and unblended, so where it lies the background no longer
    // matters.
    const Triangle *top = nullptr;
    // Gathered over both small triangles, even when the pixel is inside neither, because a pixel
    // just outside an edge might be drawn as covered.
    bool near_small_edge = false;
    // The order is the drawing order, so the last triangle that contains the point ends up as top.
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

    const Stripe stripe = stripe_at(*top, projection, centre.x);
    const Colour source = shade(*top, stripe.texel);
    expected.region = top->region;
    if (top == &reference_triangle) {
        expected.colour = to_rgb(source);
        // Set afresh rather than combined with the earlier value, which drops the background's
        // stripe boundaries from the decision.
        expected.judged = !near_small_edge && !stripe.near_boundary;
    } else {
        // Where both stripes are even, the background's red is 128 and the source's 64.25: adding
        // gives 192, reverse subtracting 64.
        expected.colour = to_rgb({blend_channel(back_colour.r, source.r, equation),
                                  blend_channel(back_colour.g, source.g, equation),
                                  blend_channel(back_colour.b, source.b, equation)});
        // The blended colour depends on both layers, so a stripe boundary in either leaves the
        // pixel unjudged.
        expected.judged = expected.judged && !stripe.near_boundary;
    }
    return expected;
}

bool colours_match(Rgb expected, Rgb observed)
{
    // A difference equal to the tolerance still matches.
    auto close = [](int a, int b) { return std::abs(a - b) <= channel_tolerance; };
    return close(expected.r, observed.r) && close(expected.g, observed.g) &&
           close(expected.b, observed.b);
}

long FrameVerdict::judged() const
{
    long total = 0;
    for (const RegionResult &region : regions)
        total += region.judged;
    return total;
}

long FrameVerdict::wrong() const
{
    long total = 0;
    for (const RegionResult &region : regions)
        total += region.wrong;
    return total;
}

FrameVerdict judge_frame(const Frame &frame, BlendEquation equation, int step)
{
    FrameVerdict verdict;
    // step must be positive, as zero would never advance. A step of 4 samples a 400 by 400 frame
    // at 100 * 100 = 10000 pixels.
    for (int y = 0; y < frame.height; y += step) {
        for (int x = 0; x < frame.width; x += step) {
            const ExpectedPixel expected =
                expected_pixel(x, y, frame.width, frame.height, equation);
            if (!expected.judged)
                continue;
            // The region's enum value is its index in regions; describe_mismatches casts the index
            // back to get the name.
            RegionResult &result = verdict.regions[static_cast<int>(expected.region)];
            ++result.judged;
            const Rgb observed = frame.at(x, y);
            if (colours_match(expected.colour, observed))
                continue;
            // The count is tested before it goes up, so only the region's first wrong pixel in
            // scan order is kept.
            if (result.wrong++ == 0)
                result.first_wrong = {x, y, expected.colour, observed};
        }
    }
    return verdict;
}

std::string describe_colour(Rgb colour)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d %d %d", colour.r, colour.g, colour.b);
    return text;
}

std::string describe_mismatches(const FrameVerdict &verdict)
{
    std::ostringstream out;
    for (int i = 0; i < region_count; ++i) {
        const RegionResult &result = verdict.regions[i];
        // Regions without a wrong pixel add nothing, so a matching frame gives an empty string.
        if (result.wrong == 0)
            continue;
        const PixelMismatch &first = result.first_wrong;
        out << region_name(static_cast<Region>(i)) << ": " << result.wrong << " of "
            << result.judged << " pixels wrong\n"
            << "Probe color at (" << first.x << "," << first.y << ")\n"
            << "  Expected: " << describe_colour(first.expected) << "\n"
            << "  Observed: " << describe_colour(first.observed) << "\n";
    }
    return out.str();
}

}  // namespace verify
