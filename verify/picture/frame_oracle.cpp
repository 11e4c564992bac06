#include "picture/frame_oracle.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

namespace picture {

namespace {

// The scene as the test picture defines it, restated here so that a fault in
// the program's own tables shows up as a wrong picture.
struct Corner {
    double x, y, s, t;
};
struct Triangle {
    Corner corners[3];
    double grey;  // the colour the texture is multiplied by, 0..1
};

constexpr double white = 1.0;
constexpr double grey = 128.0 / 255.0;

const Triangle background_triangle = {
    {{-300, -200, 0, 0}, {200, -200, 1, 0}, {200, 300, 1, 1}}, white};
const Triangle blended_triangle = {{{0, 0, 0, 0}, {100, 0, 1, 0}, {100, 100, 1, 1}}, grey};
const Triangle reference_triangle = {
    {{0, -100, 0, 0}, {100, -100, 1, 0}, {100, 0, 1, 1}}, grey};

// All corners lie on z = -100, seen through gluPerspective(145, 1, ...).
constexpr double plane_distance = 100.0;
constexpr double pi = 3.14159265358979323846;

// Stripe texture: 16 texels square, every row the same: even columns half
// red, odd ones green, all with alpha 128.  GL_CLAMP wrapping: a linear
// filter reaching past the edge takes the black, transparent border.
constexpr int texture_size = 16;
struct Colour {
    double r, g, b, a;
};
const Colour even_texel = {128.0 / 255.0, 0.0, 0.0, 128.0 / 255.0};
const Colour odd_texel = {0.0, 1.0, 0.0, 128.0 / 255.0};
const Colour beyond_image = {0.0, 0.0, 0.0, 0.0};  // what a texel offset reads past the image
const Colour border_texel = {0.0, 0.0, 0.0, 0.0};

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

double cross(Point a, Point b, Point p)
{
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

double distance_to_segment(Point p, Point a, Point b)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length_squared = dx * dx + dy * dy;
    double along = length_squared > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length_squared : 0;
    along = std::clamp(along, 0.0, 1.0);
    return std::hypot(p.x - (a.x + along * dx), p.y - (a.y + along * dy));
}

// A triangle in window coordinates, with s and t as affine functions of the
// window position (on a plane of constant depth perspective changes nothing).
struct WindowTriangle {
    Point corners[3];
    double s0, ds_dx, ds_dy;
    double t0, dt_dx, dt_dy;
    double grey;
    double stripe_margin;  // edge_margin in texel columns
    double row_margin;     // and in texel rows

    WindowTriangle(const Triangle &triangle, const Projection &projection) : grey(triangle.grey)
    {
        double s[3], t[3];
        for (int i = 0; i < 3; ++i) {
            corners[i] = {projection.window_x(triangle.corners[i].x),
                          projection.window_y(triangle.corners[i].y)};
            s[i] = triangle.corners[i].s;
            t[i] = triangle.corners[i].t;
        }
        const Point *w = corners;
        const double area = cross(w[0], w[1], w[2]);
        auto gradient = [&](const double *v, double &d_dx, double &d_dy) {
            d_dx = ((v[1] - v[0]) * (w[2].y - w[0].y) - (v[2] - v[0]) * (w[1].y - w[0].y)) / area;
            d_dy = ((v[2] - v[0]) * (w[1].x - w[0].x) - (v[1] - v[0]) * (w[2].x - w[0].x)) / area;
        };
        gradient(s, ds_dx, ds_dy);
        gradient(t, dt_dx, dt_dy);
        s0 = s[0] - ds_dx * w[0].x - ds_dy * w[0].y;
        t0 = t[0] - dt_dx * w[0].x - dt_dy * w[0].y;
        find_lines();
        stripe_margin = edge_margin * texture_size * std::hypot(ds_dx, ds_dy);
        row_margin = edge_margin * texture_size * std::hypot(dt_dx, dt_dy);
    }

    // Each edge's line as a unit normal and offset: the signed distance of
    // a point from it, in pixels, is one multiply-add each way.
    struct Line {
        double nx, ny, offset;
        double distance(Point p) const { return nx * p.x + ny * p.y + offset; }
    };
    Line lines[3];

    // The corners' bounding box, widened by the margin: a point outside it is
    // neither inside the triangle nor near an edge.
    double left, right, bottom, top;

    bool far_from(Point p) const
    {
        return p.x < left || p.x > right || p.y < bottom || p.y > top;
    }

    // The x of the points on the line of height y that may lie inside the
    // triangle or within edge_margin of it, widened by a pixel each way:
    // [low, high], empty (low > high) where the line misses it.
    void row_reach(double y, double &low, double &high) const
    {
        low = 1e300;
        high = -1e300;
        const double band_low = y - edge_margin, band_high = y + edge_margin;
        for (int i = 0; i < 3; ++i) {
            const Point a = corners[i], b = corners[(i + 1) % 3];
            const double lowest = std::min(a.y, b.y), highest = std::max(a.y, b.y);
            if (highest < band_low || lowest > band_high)
                continue;
            if (a.y == b.y) {
                low = std::min({low, a.x, b.x});
                high = std::max({high, a.x, b.x});
                continue;
            }
            for (double at : {std::max(lowest, band_low), std::min(highest, band_high)}) {
                const double x = a.x + (b.x - a.x) * (at - a.y) / (b.y - a.y);
                low = std::min(low, x);
                high = std::max(high, x);
            }
        }
        low -= edge_margin + 1;
        high += edge_margin + 1;
    }

    void find_lines()
    {
        left = std::min({corners[0].x, corners[1].x, corners[2].x}) - edge_margin;
        right = std::max({corners[0].x, corners[1].x, corners[2].x}) + edge_margin;
        bottom = std::min({corners[0].y, corners[1].y, corners[2].y}) - edge_margin;
        top = std::max({corners[0].y, corners[1].y, corners[2].y}) + edge_margin;
        for (int i = 0; i < 3; ++i) {
            const Point a = corners[i], b = corners[(i + 1) % 3];
            const double length = std::hypot(b.x - a.x, b.y - a.y);
            const double nx = -(b.y - a.y) / length, ny = (b.x - a.x) / length;
            lines[i] = {nx, ny, -(nx * a.x + ny * a.y)};
        }
    }

    bool inside(Point p) const
    {
        const double d0 = lines[0].distance(p), d1 = lines[1].distance(p),
                     d2 = lines[2].distance(p);
        return (d0 > 0 && d1 > 0 && d2 > 0) || (d0 < 0 && d1 < 0 && d2 < 0);
    }

    // Only a point near an edge's line can be near the edge.
    bool near_edge(Point p) const
    {
        for (int i = 0; i < 3; ++i)
            if (std::fabs(lines[i].distance(p)) < edge_margin &&
                distance_to_segment(p, corners[i], corners[(i + 1) % 3]) < edge_margin)
                return true;
        return false;
    }

    double s_at(Point p) const { return s0 + ds_dx * p.x + ds_dy * p.y; }
    double t_at(Point p) const { return t0 + dt_dx * p.x + dt_dy * p.y; }

    // Whether the texel column changes within edge_margin of p.
    bool near_stripe_boundary(Point p) const
    {
        const double column = s_at(p) * texture_size;
        return std::fabs(column - std::round(column)) < stripe_margin;
    }

    // Likewise the texel row, which shows only in an image read from the
    // wrong texel (the rows are alike, but what lies past the end is not).
    bool near_row_boundary(Point p) const
    {
        const double row = t_at(p) * texture_size;
        return std::fabs(row - std::round(row)) < row_margin;
    }
};

// The three triangles as a window of this size shows them.
struct WindowScene {
    int width, height;
    double field_of_view;
    WindowTriangle background, blended, reference;
};

Projection projection_for(int width, int height, double field_of_view)
{
    return {double(width), double(height), 1.0 / std::tan(field_of_view / 2.0 * pi / 180.0)};
}

// Judging a frame asks for every pixel of one window size: the last size's
// triangles are kept.
const WindowScene &window_scene(int width, int height, double field_of_view)
{
    thread_local std::optional<WindowScene> last;
    if (!last || last->width != width || last->height != height ||
        last->field_of_view != field_of_view) {
        const Projection projection = projection_for(width, height, field_of_view);
        last = WindowScene{width, height, field_of_view,
                           WindowTriangle(background_triangle, projection),
                           WindowTriangle(blended_triangle, projection),
                           WindowTriangle(reference_triangle, projection)};
    }
    return *last;
}

// A texel's bytes taken in the order the driver took them.
Colour reordered(Colour given, TexelOrder order)
{
    switch (order) {
    case TexelOrder::rgba: return given;
    case TexelOrder::bgra: return {given.b, given.g, given.r, given.a};
    case TexelOrder::argb: return {given.g, given.b, given.a, given.r};
    case TexelOrder::abgr: return {given.a, given.b, given.g, given.r};
    }
    return given;
}

// A texel as the texture keeps it: missing alpha reads 1, luminance is red.
Colour kept(Colour texel, TextureComponents components)
{
    switch (components) {
    case TextureComponents::rgba: return texel;
    case TextureComponents::rgb: return {texel.r, texel.g, texel.b, 1.0};
    case TextureComponents::luminance_alpha: return {texel.r, texel.r, texel.r, texel.a};
    case TextureComponents::luminance: return {texel.r, texel.r, texel.r, 1.0};
    }
    return texel;
}

Colour texel(int column, int row, const Rendering &rendering)
{
    if (rendering.clamps_to_edge) {
        column = std::clamp(column, 0, texture_size - 1);
        row = std::clamp(row, 0, texture_size - 1);
    } else if (column < 0 || column >= texture_size || row < 0 || row >= texture_size) {
        return kept(border_texel, rendering.components);
    }
    const int index = row * texture_size + column + rendering.texel_offset;
    Colour given = beyond_image;
    if (index >= 0 && index < texture_size * texture_size)
        given = index % 2 == 0 ? even_texel : odd_texel;
    return kept(reordered(given, rendering.texel_order), rendering.components);
}

Colour mix(Colour a, Colour b, double weight)
{
    return {a.r + (b.r - a.r) * weight, a.g + (b.g - a.g) * weight, a.b + (b.b - a.b) * weight,
            a.a + (b.a - a.a) * weight};
}

Colour sample(double s, double t, const Rendering &rendering)
{
    s = std::clamp(s, 0.0, 1.0);
    t = std::clamp(t, 0.0, 1.0);
    if (rendering.filter == TextureFilter::nearest)
        return texel(std::min(static_cast<int>(s * texture_size), texture_size - 1),
                     std::min(static_cast<int>(t * texture_size), texture_size - 1), rendering);
    const double u = s * texture_size - 0.5, v = t * texture_size - 0.5;
    const int i = static_cast<int>(std::floor(u)), j = static_cast<int>(std::floor(v));
    const double a = u - i, b = v - j;
    return mix(mix(texel(i, j, rendering), texel(i + 1, j, rendering), a),
               mix(texel(i, j + 1, rendering), texel(i + 1, j + 1, rendering), a), b);
}

// The fragment colour of a triangle of colour `grey` (alpha 1) sampled at
// (s, t), by the texture environment; GL_BLEND's environment colour is GL's
// default, transparent black.
Colour fragment(double grey, double s, double t, const Rendering &rendering)
{
    if (!rendering.texturing)
        return {grey, grey, grey, 1.0};
    const Colour texel = sample(s, t, rendering);
    switch (rendering.environment) {
    case TextureEnvironment::modulate: break;
    case TextureEnvironment::replace: return texel;
    case TextureEnvironment::decal: {
        const auto laid = [&](double texel_channel) {
            return grey * (1.0 - texel.a) + texel_channel * texel.a;
        };
        return {laid(texel.r), laid(texel.g), laid(texel.b), 1.0};
    }
    case TextureEnvironment::blend:
        return {grey * (1.0 - texel.r), grey * (1.0 - texel.g), grey * (1.0 - texel.b), texel.a};
    case TextureEnvironment::add:
        return {std::min(grey + texel.r, 1.0), std::min(grey + texel.g, 1.0),
                std::min(grey + texel.b, 1.0), texel.a};
    }
    return {texel.r * grey, texel.g * grey, texel.b * grey, texel.a};
}

double factor(BlendFactor factor, double source_alpha)
{
    switch (factor) {
    case BlendFactor::one: return 1.0;
    case BlendFactor::zero: return 0.0;
    case BlendFactor::src_alpha: return source_alpha;
    case BlendFactor::one_minus_src_alpha: return 1.0 - source_alpha;
    }
    return 1.0;
}

double blend_channel(double destination, double source, double source_alpha,
                     const Rendering &rendering)
{
    const double s = source * factor(rendering.source_factor, source_alpha);
    const double d = destination * factor(rendering.destination_factor, source_alpha);
    double value = 0;
    switch (rendering.equation) {
    case BlendEquation::reverse_subtract: value = d - s; break;
    case BlendEquation::add: value = s + d; break;
    case BlendEquation::subtract: value = s - d; break;
    case BlendEquation::min: value = std::min(source, destination); break;
    case BlendEquation::max: value = std::max(source, destination); break;
    }
    return std::clamp(value, 0.0, 1.0);
}

Colour blend(Colour destination, Colour source, const Rendering &rendering)
{
    return {blend_channel(destination.r, source.r, source.a, rendering),
            blend_channel(destination.g, source.g, source.a, rendering),
            blend_channel(destination.b, source.b, source.a, rendering), 1.0};
}

std::uint8_t to_byte(double value)
{
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}

Rgb to_rgb(Colour colour) { return {to_byte(colour.r), to_byte(colour.g), to_byte(colour.b)}; }

}  // namespace

const char *equation_name(BlendEquation equation)
{
    switch (equation) {
    case BlendEquation::reverse_subtract: return "reverse subtract";
    case BlendEquation::add: return "add";
    case BlendEquation::subtract: return "subtract";
    case BlendEquation::min: return "min";
    case BlendEquation::max: return "max";
    }
    return "?";
}

const char *equation_token(BlendEquation equation)
{
    switch (equation) {
    case BlendEquation::reverse_subtract: return "GL_FUNC_REVERSE_SUBTRACT";
    case BlendEquation::add: return "GL_FUNC_ADD";
    case BlendEquation::subtract: return "GL_FUNC_SUBTRACT";
    case BlendEquation::min: return "GL_MIN";
    case BlendEquation::max: return "GL_MAX";
    }
    return "?";
}

const char *environment_token(TextureEnvironment environment)
{
    switch (environment) {
    case TextureEnvironment::modulate: return "GL_MODULATE";
    case TextureEnvironment::replace: return "GL_REPLACE";
    case TextureEnvironment::decal: return "GL_DECAL";
    case TextureEnvironment::blend: return "GL_BLEND";
    case TextureEnvironment::add: return "GL_ADD";
    }
    return "?";
}

const char *texel_order_name(TexelOrder order)
{
    switch (order) {
    case TexelOrder::rgba: return "RGBA";
    case TexelOrder::bgra: return "BGRA";
    case TexelOrder::argb: return "ARGB";
    case TexelOrder::abgr: return "ABGR";
    }
    return "?";
}

const char *components_token(TextureComponents components)
{
    switch (components) {
    case TextureComponents::rgba: return "GL_RGBA";
    case TextureComponents::rgb: return "GL_RGB";
    case TextureComponents::luminance_alpha: return "GL_LUMINANCE_ALPHA";
    case TextureComponents::luminance: return "GL_LUMINANCE";
    }
    return "?";
}

const char *factor_token(BlendFactor factor)
{
    switch (factor) {
    case BlendFactor::one: return "GL_ONE";
    case BlendFactor::zero: return "GL_ZERO";
    case BlendFactor::src_alpha: return "GL_SRC_ALPHA";
    case BlendFactor::one_minus_src_alpha: return "GL_ONE_MINUS_SRC_ALPHA";
    }
    return "?";
}

bool Rendering::operator==(const Rendering &other) const
{
    return equation == other.equation && source_factor == other.source_factor &&
           destination_factor == other.destination_factor &&
           blended_triangle_blends == other.blended_triangle_blends &&
           reference_triangle_blends == other.reference_triangle_blends &&
           texturing == other.texturing && filter == other.filter &&
           clamps_to_edge == other.clamps_to_edge &&
           environment == other.environment && texel_order == other.texel_order &&
           components == other.components && texel_offset == other.texel_offset &&
           clear_colour == other.clear_colour && field_of_view == other.field_of_view &&
           background_triangle_blends == other.background_triangle_blends;
}

Rendering program_rendering(BlendEquation equation)
{
    Rendering rendering;
    rendering.equation = equation;
    return rendering;
}

bool Placement::operator==(const Placement &other) const
{
    return right == other.right && down == other.down && stale_width == other.stale_width &&
           stale_height == other.stale_height;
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

namespace {

PixelScene scene_in(const WindowScene &window, int x, int y, const Placement &placement)
{
    const int height = window.height;
    PixelScene scene;
    if (placement.stale()) {
        if (x >= placement.stale_width || y >= placement.stale_height)
            return scene;  // outside the old buffer: nothing to judge
        y += height - placement.stale_height;
    }
    x -= placement.right;
    y -= placement.down;

    // Pixel centre in GL window coordinates, which count rows from the bottom.
    const Point centre = {x + 0.5, height - y - 0.5};
    const WindowTriangle &background = window.background;
    scene.judged = !background.near_edge(centre);
    if (!background.inside(centre))
        return scene;
    scene.region = Region::background;
    scene.background_s = static_cast<float>(background.s_at(centre));
    scene.background_t = static_cast<float>(background.t_at(centre));
    scene.near_stripe = background.near_stripe_boundary(centre);
    scene.near_row = background.near_row_boundary(centre);

    // The small triangles lie wholly inside the background; the reference is
    // drawn last, so where it lies it is on top.
    for (const auto &[small, region] : {std::pair{&window.blended, Region::blended},
                                        std::pair{&window.reference, Region::reference}}) {
        if (small->far_from(centre))
            continue;
        if (small->near_edge(centre))
            scene.judged = false;
        if (!small->inside(centre))
            continue;
        scene.region = region;
        scene.top_s = static_cast<float>(small->s_at(centre));
        scene.top_t = static_cast<float>(small->t_at(centre));
        scene.near_stripe = scene.near_stripe || small->near_stripe_boundary(centre);
        scene.near_row = scene.near_row || small->near_row_boundary(centre);
    }
    return scene;
}

bool sharp_texels(const Rendering &rendering)
{
    return rendering.texturing && rendering.filter == TextureFilter::nearest;
}

bool judged_in(const PixelScene &scene, const Rendering &rendering)
{
    const bool sharp = sharp_texels(rendering);
    return scene.judged && !(sharp && scene.near_stripe) &&
           !(sharp && rendering.texel_offset != 0 && scene.near_row);
}

// What the colour of a pixel depends on besides the rendering: its region,
// and where the textures under it are sampled; with GL_NEAREST only which
// texel that is, without texturing nothing more.  Two pixels of one key have
// one colour.
struct ColourKey {
    Region region = Region::clear;
    float values[4] = {0, 0, 0, 0};

    bool operator==(const ColourKey &other) const
    {
        return region == other.region && values[0] == other.values[0] &&
               values[1] == other.values[1] && values[2] == other.values[2] &&
               values[3] == other.values[3];
    }
};

// The texel that GL_NEAREST takes at s (or t), as sample() finds it.
float nearest_texel(float coordinate)
{
    const double clamped = std::clamp(static_cast<double>(coordinate), 0.0, 1.0);
    return static_cast<float>(std::min(static_cast<int>(clamped * texture_size), texture_size - 1));
}

ColourKey colour_key(const PixelScene &scene, const Rendering &rendering)
{
    ColourKey key;
    key.region = scene.region;
    if (scene.region == Region::clear || !rendering.texturing)
        return key;
    const float sampled[4] = {scene.background_s, scene.background_t, scene.top_s, scene.top_t};
    const int used = scene.region == Region::background ? 2 : 4;
    for (int i = 0; i < used; ++i)
        key.values[i] = sharp_texels(rendering) ? nearest_texel(sampled[i]) : sampled[i];
    return key;
}

}  // namespace

PixelScene scene_at(int x, int y, int width, int height, const Placement &placement,
                    double field_of_view)
{
    return scene_in(window_scene(width, height, field_of_view), x, y, placement);
}

void scan_expected_rows(int width, int height, const Rendering &rendering,
                        const Placement &placement,
                        const std::function<void(int y, const std::vector<ExpectedRun> &)> &row)
{
    const WindowScene window = window_scene(width, height, rendering.field_of_view);
    std::vector<ExpectedRun> runs;
    // A pixel beyond the background's reach is clear, and judged.
    PixelScene beyond;
    beyond.judged = true;
    for (int y = 0; y < height; ++y) {
        runs.clear();
        ColourKey last_key;
        // The pixels whose scene must be found: all of them in a frame of an
        // older size, else those the background may reach.
        int first = 0, last = width - 1;
        if (!placement.stale()) {
            double low, high;
            window.background.row_reach(height - (y - placement.down) - 0.5, low, high);
            first = static_cast<int>(
                std::clamp(std::ceil(low + placement.right - 0.5), 0.0, double(width)));
            last = static_cast<int>(
                std::clamp(std::floor(high + placement.right - 0.5), -1.0, width - 1.0));
        }
        // The pixels up to `end` (not included) have this scene.
        const auto add = [&](int end, const PixelScene &scene) {
            const ColourKey key = colour_key(scene, rendering);
            const bool judged = judged_in(scene, rendering);
            if (!runs.empty() && key == last_key) {
                ExpectedRun &last_run = runs.back();
                if (last_run.expected.judged == judged) {
                    last_run.end = end;
                    return;
                }
                ExpectedPixel expected = last_run.expected;
                expected.judged = judged;
                runs.push_back({end, expected});
                return;
            }
            const ExpectedPixel expected = expected_pixel(scene, rendering);
            last_key = key;
            if (!runs.empty() && runs.back().expected.judged == expected.judged &&
                runs.back().expected.region == expected.region &&
                runs.back().expected.colour == expected.colour)
                runs.back().end = end;
            else
                runs.push_back({end, expected});
        };
        if (first > 0)
            add(first, beyond);
        for (int x = first; x <= last; ++x)
            add(x + 1, scene_in(window, x, y, placement));
        if (std::max(first, last + 1) < width)
            add(width, beyond);
        row(y, runs);
    }
}

ExpectedPicture::ExpectedPicture(int width, int height, const Rendering &rendering,
                                 const Placement &placement)
    : width_(width), height_(height), rendering_(rendering), placement_(placement)
{
    row_starts_.reserve(static_cast<std::size_t>(height) + 1);
    row_starts_.push_back(0);
    scan_expected_rows(width, height, rendering, placement,
                       [&](int, const std::vector<ExpectedRun> &row) {
                           runs_.insert(runs_.end(), row.begin(), row.end());
                           row_starts_.push_back(runs_.size());
                       });
    runs_.shrink_to_fit();
}

Frame ExpectedPicture::frame() const
{
    Frame frame;
    frame.width = width_;
    frame.height = height_;
    frame.pixels.reserve(static_cast<std::size_t>(width_) * height_);
    for (int y = 0; y < height_; ++y) {
        int x = 0;
        for (const ExpectedRun *run = row_begin(y); run != row_end(y); ++run)
            for (; x < run->end; ++x)
                frame.pixels.push_back(run->expected.colour);
    }
    return frame;
}

std::shared_ptr<const ExpectedPicture> expected_picture(int width, int height,
                                                        const Rendering &rendering,
                                                        const Placement &placement)
{
    // The redrawn frame's picture, the first frame's (of another size, now
    // and then) and one more; the judging thread and the main one share them.
    constexpr std::size_t kept = 3;
    static std::mutex guard;
    static std::vector<std::shared_ptr<const ExpectedPicture>> pictures;  // latest last
    {
        const std::lock_guard<std::mutex> lock(guard);
        for (auto at = pictures.begin(); at != pictures.end(); ++at) {
            const ExpectedPicture &picture = **at;
            if (picture.width() == width && picture.height() == height &&
                picture.rendering() == rendering && picture.placement() == placement) {
                std::shared_ptr<const ExpectedPicture> found = *at;
                pictures.erase(at);
                pictures.push_back(found);
                return found;
            }
        }
    }
    // Computed outside the lock: another thread may judge meanwhile.
    auto computed = std::make_shared<const ExpectedPicture>(width, height, rendering, placement);
    const std::lock_guard<std::mutex> lock(guard);
    if (pictures.size() >= kept)
        pictures.erase(pictures.begin());
    pictures.push_back(computed);
    return computed;
}

std::array<WindowPoint, 3> triangle_corners(Region region, int width, int height,
                                            double field_of_view)
{
    const WindowScene &window = window_scene(width, height, field_of_view);
    const WindowTriangle &triangle = region == Region::blended     ? window.blended
                                     : region == Region::reference ? window.reference
                                                                   : window.background;
    std::array<WindowPoint, 3> corners;
    for (int i = 0; i < 3; ++i)
        corners[i] = {triangle.corners[i].x, height - triangle.corners[i].y};
    return corners;
}

ExpectedPixel expected_pixel(const PixelScene &scene, const Rendering &rendering)
{
    ExpectedPixel expected;
    expected.region = scene.region;
    expected.judged = judged_in(scene, rendering);
    if (scene.region == Region::clear) {
        expected.colour = rendering.clear_colour;
        return expected;
    }
    const Colour drawn = fragment(white, scene.background_s, scene.background_t, rendering);
    const Colour background =
        rendering.background_triangle_blends
            ? blend(Colour{rendering.clear_colour.r / 255.0, rendering.clear_colour.g / 255.0,
                           rendering.clear_colour.b / 255.0, 1.0},
                    drawn, rendering)
            : drawn;
    if (scene.region == Region::background) {
        expected.colour = to_rgb(background);
        return expected;
    }
    const Colour source = fragment(grey, scene.top_s, scene.top_t, rendering);
    const bool blends = scene.region == Region::blended ? rendering.blended_triangle_blends
                                                        : rendering.reference_triangle_blends;
    expected.colour = to_rgb(blends ? blend(background, source, rendering) : source);
    return expected;
}

ExpectedPixel expected_pixel(int x, int y, int width, int height, const Rendering &rendering,
                             const Placement &placement)
{
    return expected_pixel(scene_at(x, y, width, height, placement, rendering.field_of_view),
                          rendering);
}

ExpectedPixel expected_pixel(int x, int y, int width, int height, BlendEquation equation)
{
    return expected_pixel(x, y, width, height, program_rendering(equation));
}

Frame expected_frame(int width, int height, const Rendering &rendering,
                     const Placement &placement)
{
    return expected_picture(width, height, rendering, placement)->frame();
}

}  // namespace picture
