// The expected picture, computed from the scene's geometry, projection,
// stripe texture and blend arithmetic for any window size: the picture the
// program's frame must give, and the pictures that a driver drawing it
// wrongly in a known way gives instead (a `Rendering` other than the
// program's, a picture displaced in the window or clipped to an older size).
//
// A pixel whose centre lies within `edge_margin` of a triangle edge or of a
// stripe boundary is not judged: GL leaves it to the rasteriser (a centre on
// an edge is a tie that its rules settle either way, and a vertex may be
// snapped to a subpixel grid as coarse as 1/16 pixel).  Every other pixel has
// one right colour.
#pragma once

#include "picture/frame.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace picture {

// How the blended triangle's source meets the framebuffer.  The program
// asks for reverse subtraction, or leaves GL's default, addition, when the
// driver does not offer it; the others are what a faulty driver may apply.
enum class BlendEquation {
    reverse_subtract,  // framebuffer minus source, clamped at 0
    add,               // source plus framebuffer, clamped at 1
    subtract,          // source minus framebuffer, clamped at 0
    min,               // the smaller of the two, factors ignored
    max,               // the larger of the two, factors ignored
};

// "reverse subtract", "add", ...
const char *equation_name(BlendEquation equation);
// The GL token: "GL_FUNC_REVERSE_SUBTRACT", "GL_FUNC_ADD", "GL_MIN", ...
const char *equation_token(BlendEquation equation);

// The factors of glBlendFunc that the picture can tell apart (the window has
// no alpha channel, so the framebuffer's alpha is 1 and not among them).
enum class BlendFactor { one, zero, src_alpha, one_minus_src_alpha };

const char *factor_token(BlendFactor factor);  // "GL_ONE", "GL_SRC_ALPHA", ...

enum class TextureFilter { nearest, linear };
// glTexEnvf's GL_TEXTURE_ENV_MODE: how a texel meets the triangle's colour.
enum class TextureEnvironment { modulate, replace, decal, blend, add };
// The GL token: "GL_MODULATE", "GL_DECAL", ...
const char *environment_token(TextureEnvironment environment);

// The order a driver takes each texel's four bytes in, where glTexImage2D
// gives them as GL_RGBA and GL_UNSIGNED_BYTE: as given, red and blue
// swapped, or as packings that put alpha first.
enum class TexelOrder { rgba, bgra, argb, abgr };
const char *texel_order_name(TexelOrder order);  // "RGBA", "BGRA", ...

// The components the texture keeps: all four, as glTexImage2D's internal
// format 4 asks, or a base format with fewer (what is missing reads as GL
// gives it: alpha 1, luminance from red).
enum class TextureComponents { rgba, rgb, luminance_alpha, luminance };
const char *components_token(TextureComponents components);  // "GL_RGBA", "GL_RGB", ...

// gluPerspective's field of view, in degrees, as the program sets it.
constexpr double program_field_of_view = 145.0;

// How the frame was drawn.  The defaults are the program's own frame where
// the driver offers reverse subtraction; any other value is a way of
// drawing it wrongly.
struct Rendering {
    BlendEquation equation = BlendEquation::reverse_subtract;
    BlendFactor source_factor = BlendFactor::one;
    BlendFactor destination_factor = BlendFactor::one;
    bool blended_triangle_blends = true;    // glEnable(GL_BLEND) took effect
    bool reference_triangle_blends = false; // glDisable(GL_BLEND) did not
    bool texturing = true;                  // glEnable(GL_TEXTURE_2D) took effect
    TextureFilter filter = TextureFilter::nearest;
    // GL_CLAMP taken for GL_CLAMP_TO_EDGE, as drivers over a core-profile GL
    // do: a linear filter then never reaches the border.
    bool clamps_to_edge = false;
    TextureEnvironment environment = TextureEnvironment::modulate;  // glTexEnvf
    // The image as glTexImage2D took it: the bytes of each texel in this
    // order, these components kept, and read from this many texels after its
    // start (before it, when negative; what lies beyond the image reads 0).
    TexelOrder texel_order = TexelOrder::rgba;
    TextureComponents components = TextureComponents::rgba;
    int texel_offset = 0;
    Rgb clear_colour;  // glClearColor(0, 0, 0, 0)
    double field_of_view = program_field_of_view;  // gluPerspective(145, 1, ...)
    // Blending carried into the next frame: the glDisable(GL_BLEND) before
    // the background triangle did not take effect, which is then blended
    // onto the clear colour.
    bool background_triangle_blends = false;

    bool operator==(const Rendering &other) const;
    bool operator!=(const Rendering &other) const { return !(*this == other); }
};

// The program's frame with this equation: reverse subtraction, or the
// additive fallback.
Rendering program_rendering(BlendEquation equation);

// Where the picture lies in the window.  By default it fills it; a driver
// may displace it, or present a frame of an older window size: the picture
// for the window's size drawn into a buffer of the old size, which holds its
// bottom left corner and is shown at the window's top left.  Outside the old
// size the window holds nothing that can be judged.
struct Placement {
    int right = 0, down = 0;  // pixels the picture is displaced by
    int stale_width = 0, stale_height = 0;  // the older size, or 0

    bool stale() const { return stale_width > 0; }
    bool operator==(const Placement &other) const;
    bool operator!=(const Placement &other) const { return !(*this == other); }
};

// Which part of the picture a pixel belongs to; clear is the black around
// the background triangle.
enum class Region { clear, background, blended, reference };
constexpr int region_count = 4;

const char *region_name(Region region);

struct ExpectedPixel {
    bool judged = false;  // false: a tie GL leaves open, or outside the picture
    Region region = Region::clear;
    Rgb colour;
};

// How near an edge or a stripe boundary a pixel centre may lie and still be
// judged, in pixels: half a step of the coarsest subpixel grid GL allows.
constexpr double edge_margin = 1.0 / 32.0;

// What the scene puts at one pixel, whatever the rendering: the region, and
// where in the stripe texture the background and the small triangle on top
// of it (if any) are sampled.  Judging many renderings of one frame finds
// this once per pixel.
struct PixelScene {
    bool judged = false;       // false: on an edge, or outside the picture
    bool near_stripe = false;  // on a stripe boundary: not judged with GL_NEAREST
    bool near_row = false;     // on a texel row boundary
    Region region = Region::clear;
    float background_s = 0, background_t = 0;
    float top_s = 0, top_t = 0;  // the blended or reference triangle's
};

// A point of the window in pixels, x from its left edge, y from its top edge
// down: pixel (x, y) covers x..x+1 and y..y+1, its centre at +0.5.
struct WindowPoint {
    double x = 0, y = 0;
};

// Where the scene puts a triangle's three corners (the region's; clear has
// none and gives the background's) in a width x height window seen through
// gluPerspective with this field of view.
std::array<WindowPoint, 3> triangle_corners(Region region, int width, int height,
                                            double field_of_view = program_field_of_view);

// Pixel (x, y) of a width x height window, y counted from the top row down,
// seen through gluPerspective with this field of view.
PixelScene scene_at(int x, int y, int width, int height, const Placement &placement = {},
                    double field_of_view = program_field_of_view);

ExpectedPixel expected_pixel(const PixelScene &scene, const Rendering &rendering);
ExpectedPixel expected_pixel(int x, int y, int width, int height, const Rendering &rendering,
                             const Placement &placement = {});
ExpectedPixel expected_pixel(int x, int y, int width, int height, BlendEquation equation);

// A run of pixels of one row that expect the same: pixels from the end of
// the run before it (or the row's start) up to `end`, not included.
struct ExpectedRun {
    int end = 0;
    ExpectedPixel expected;
};

// Goes through the expected picture of a width x height window row by row,
// top to bottom, handing `row` each row's runs left to right.  The scene is
// found for every pixel, but a colour only where the texels under it change:
// with GL_NEAREST a row holds a few dozen runs whatever its width.
void scan_expected_rows(int width, int height, const Rendering &rendering,
                        const Placement &placement,
                        const std::function<void(int y, const std::vector<ExpectedRun> &)> &row);

// The expected picture of one window size, rendering and placement, computed
// once and held as its rows' runs: what judging the frames, the diff and the
// page's expected picture share.  A rendering that filters its texture
// linearly has a colour for nearly every pixel, and as many runs.
class ExpectedPicture {
public:
    ExpectedPicture(int width, int height, const Rendering &rendering,
                    const Placement &placement = {});

    int width() const { return width_; }
    int height() const { return height_; }
    const Rendering &rendering() const { return rendering_; }
    const Placement &placement() const { return placement_; }
    // Row y's runs, [begin, end).
    const ExpectedRun *row_begin(int y) const { return runs_.data() + row_starts_[y]; }
    const ExpectedRun *row_end(int y) const { return runs_.data() + row_starts_[y + 1]; }
    // The picture as a frame, the pixels left unjudged in the colour the
    // scene gives them.
    Frame frame() const;

private:
    int width_, height_;
    Rendering rendering_;
    Placement placement_;
    std::vector<ExpectedRun> runs_;
    std::vector<std::size_t> row_starts_;  // height + 1 offsets into runs_
};

// The expected picture for this window size, rendering and placement,
// computed once: the few asked for last are kept, for every thread, so that
// each frame judged against the same picture, and its diff, share it.
std::shared_ptr<const ExpectedPicture> expected_picture(int width, int height,
                                                        const Rendering &rendering,
                                                        const Placement &placement = {});

// The whole expected picture of a width x height window as a frame, the
// pixels left unjudged in the colour the scene gives them: the picture for a
// person to hold a capture against.
Frame expected_frame(int width, int height, const Rendering &rendering,
                     const Placement &placement = {});

}  // namespace picture
