#include "triangle_placement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

using picture::WindowPoint;

namespace {

constexpr double pi = 3.14159265358979323846;

// A straight line through `at` along the unit vector `along`.
struct Line {
    WindowPoint at, along;

    double distance(WindowPoint p) const
    {
        return std::fabs(along.x * (p.y - at.y) - along.y * (p.x - at.x));
    }
};

Line line_through(WindowPoint a, WindowPoint b)
{
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    return {a, {(b.x - a.x) / length, (b.y - a.y) / length}};
}

// The line nearest to every point (total least squares).
Line fitted_line(const std::vector<WindowPoint> &points)
{
    WindowPoint mean;
    for (const WindowPoint &p : points) {
        mean.x += p.x / points.size();
        mean.y += p.y / points.size();
    }
    double xx = 0, xy = 0, yy = 0;
    for (const WindowPoint &p : points) {
        xx += (p.x - mean.x) * (p.x - mean.x);
        xy += (p.x - mean.x) * (p.y - mean.y);
        yy += (p.y - mean.y) * (p.y - mean.y);
    }
    const double angle = 0.5 * std::atan2(2 * xy, xx - yy);
    return {mean, {std::cos(angle), std::sin(angle)}};
}

bool intersection(const Line &a, const Line &b, WindowPoint &at)
{
    const double denominator = a.along.x * b.along.y - a.along.y * b.along.x;
    if (std::fabs(denominator) < 1e-9)
        return false;
    const double t = ((b.at.x - a.at.x) * b.along.y - (b.at.y - a.at.y) * b.along.x) / denominator;
    at = {a.at.x + t * a.along.x, a.at.y + t * a.along.y};
    return true;
}

double distance(WindowPoint a, WindowPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The colour most of the window's four corners show: the clear colour,
// since the scene draws nothing there whichever way it is turned.
picture::Rgb corner_colour(const picture::Frame &frame)
{
    const picture::Rgb corners[4] = {frame.at(0, 0), frame.at(frame.width - 1, 0),
                                     frame.at(0, frame.height - 1),
                                     frame.at(frame.width - 1, frame.height - 1)};
    int best = 0, best_count = 0;
    for (int i = 0; i < 4; ++i) {
        const int count = static_cast<int>(std::count(corners, corners + 4, corners[i]));
        if (count > best_count) {
            best = i;
            best_count = count;
        }
    }
    return corners[best];
}

// The points where what was drawn meets the clear colour, from each row's
// and each column's first and last drawn pixel: an edge between two pixel
// centres is taken halfway, where it lies on average.
struct Outline {
    std::vector<WindowPoint> points;
    long drawn = 0;
    // Each row's and column's first and last drawn pixel, -1 where none.
    std::vector<int> row_first, row_last, column_first, column_last;
};

Outline find_outline(const picture::Frame &frame, const JudgingBudget *budget)
{
    const picture::Rgb clear = corner_colour(frame);
    std::vector<int> row_first(frame.height, -1), row_last(frame.height, -1);
    std::vector<int> column_first(frame.width, -1), column_last(frame.width, -1);
    Outline outline;
    for (int y = 0; y < frame.height; ++y) {
        if (budget && budget->stopped())
            return {};
        for (int x = 0; x < frame.width; ++x) {
            if (picture::colours_match(clear, frame.at(x, y), frame.bits))
                continue;
            ++outline.drawn;
            if (row_first[y] < 0)
                row_first[y] = x;
            row_last[y] = x;
            if (column_first[x] < 0)
                column_first[x] = y;
            column_last[x] = y;
        }
    }
    outline.row_first = row_first;
    outline.row_last = row_last;
    outline.column_first = column_first;
    outline.column_last = column_last;
    for (int y = 0; y < frame.height; ++y)
        if (row_first[y] >= 0) {
            outline.points.push_back({double(row_first[y]), y + 0.5});
            outline.points.push_back({row_last[y] + 1.0, y + 0.5});
        }
    for (int x = 0; x < frame.width; ++x)
        if (column_first[x] >= 0) {
            outline.points.push_back({x + 0.5, double(column_first[x])});
            outline.points.push_back({x + 0.5, column_last[x] + 1.0});
        }
    return outline;
}

// The outline's three corners, to a fraction of a pixel: roughly, as its
// farthest points, then where the lines fitted to its three edges meet.
bool outline_corners(const Outline &outline, std::array<WindowPoint, 3> &corners)
{
    const std::vector<WindowPoint> &points = outline.points;
    WindowPoint centre;
    for (const WindowPoint &p : points) {
        centre.x += p.x / points.size();
        centre.y += p.y / points.size();
    }
    const auto farthest = [&](const std::function<double(WindowPoint)> &from) {
        return *std::max_element(points.begin(), points.end(),
                                 [&](WindowPoint a, WindowPoint b) { return from(a) < from(b); });
    };
    const WindowPoint a = farthest([&](WindowPoint p) { return distance(p, centre); });
    const WindowPoint b = farthest([&](WindowPoint p) { return distance(p, a); });
    if (distance(a, b) < 4)
        return false;
    const Line ab = line_through(a, b);
    const WindowPoint c = farthest([&](WindowPoint p) { return ab.distance(p); });
    if (ab.distance(c) < 4)
        return false;

    const std::array<WindowPoint, 3> rough = {a, b, c};
    std::array<Line, 3> edges;
    for (int i = 0; i < 3; ++i) {
        const WindowPoint from = rough[i], to = rough[(i + 1) % 3];
        const Line edge = line_through(from, to);
        const double length = distance(from, to);
        std::vector<WindowPoint> near;
        for (const WindowPoint &p : points) {
            const double along = (p.x - from.x) * edge.along.x + (p.y - from.y) * edge.along.y;
            if (edge.distance(p) < 2.5 && along > 0.08 * length && along < 0.92 * length)
                near.push_back(p);
        }
        edges[i] = near.size() >= 4 ? fitted_line(near) : edge;
    }
    for (int i = 0; i < 3; ++i)
        if (!intersection(edges[(i + 2) % 3], edges[i], corners[i]))
            return false;
    // Three straight edges: nearly every point of the outline lies on one.
    const long on_edges = std::count_if(points.begin(), points.end(), [&](WindowPoint p) {
        return std::min({edges[0].distance(p), edges[1].distance(p), edges[2].distance(p)}) < 2.0;
    });
    return on_edges * 10 >= static_cast<long>(points.size()) * 9;
}

struct Turn {
    const char *name;  // "" for none
    const char *words;
    WindowPoint (*apply)(WindowPoint, double width, double height);
};

const Turn turns[] = {
    {"", "", [](WindowPoint p, double, double) { return p; }},
    {"upside down", "upside down: the frame was presented with its rows in reverse order",
     [](WindowPoint p, double, double height) { return WindowPoint{p.x, height - p.y}; }},
    {"mirrored", "mirrored left to right: the frame was presented with its columns in reverse order",
     [](WindowPoint p, double width, double) { return WindowPoint{width - p.x, p.y}; }},
    {"turned half round",
     "turned half round: the frame was presented with its rows and its columns in reverse order",
     [](WindowPoint p, double width, double height) {
         return WindowPoint{width - p.x, height - p.y};
     }},
};

// The scale about the window's centre and the displacement that take the
// mapped corners nearest to those found, and the farthest one stays off.
struct Fit {
    double scale = 1, right = 0, down = 0, residual = 0;
};

Fit fit_corners(const std::array<WindowPoint, 3> &mapped, const std::array<WindowPoint, 3> &found,
                WindowPoint centre)
{
    WindowPoint mean_p, mean_q;
    for (int i = 0; i < 3; ++i) {
        mean_p.x += (mapped[i].x - centre.x) / 3;
        mean_p.y += (mapped[i].y - centre.y) / 3;
        mean_q.x += (found[i].x - centre.x) / 3;
        mean_q.y += (found[i].y - centre.y) / 3;
    }
    double pq = 0, pp = 0;
    for (int i = 0; i < 3; ++i) {
        const double px = mapped[i].x - centre.x - mean_p.x, py = mapped[i].y - centre.y - mean_p.y;
        const double qx = found[i].x - centre.x - mean_q.x, qy = found[i].y - centre.y - mean_q.y;
        pq += px * qx + py * qy;
        pp += px * px + py * py;
    }
    Fit fit;
    fit.scale = pp > 0 ? pq / pp : 1;
    // A scale within this of 1 moves no corner by a pixel in any window the
    // check judges: it is taken as none, and the displacement fitted alone.
    if (std::fabs(fit.scale - 1) < 0.004)
        fit.scale = 1;
    fit.right = mean_q.x - fit.scale * mean_p.x;
    fit.down = mean_q.y - fit.scale * mean_p.y;
    for (int i = 0; i < 3; ++i) {
        const WindowPoint predicted = {centre.x + fit.scale * (mapped[i].x - centre.x) + fit.right,
                                       centre.y + fit.scale * (mapped[i].y - centre.y) + fit.down};
        fit.residual = std::max(fit.residual, distance(predicted, found[i]));
    }
    return fit;
}

// The pixel centres of one row (or column) inside the triangle: the first
// and last pixel, or -1 for none.
std::pair<int, int> span_inside(const std::array<WindowPoint, 3> &corners, double centre,
                                bool row, int size)
{
    double low = -INFINITY, high = INFINITY;
    // The triangle's edges as half-planes, each cut along the line.
    const double orientation = (corners[1].x - corners[0].x) * (corners[2].y - corners[0].y) -
                               (corners[1].y - corners[0].y) * (corners[2].x - corners[0].x);
    for (int i = 0; i < 3; ++i) {
        const WindowPoint a = corners[i], b = corners[(i + 1) % 3];
        // Inside: sign * ((b - a) x (p - a)) > 0, linear in the free coordinate.
        const double sign = orientation > 0 ? 1 : -1;
        double slope, offset;
        if (row) {  // p = (t, centre)
            slope = sign * -(b.y - a.y);
            offset = sign * ((b.x - a.x) * (centre - a.y) + (b.y - a.y) * a.x);
        } else {  // p = (centre, t)
            slope = sign * (b.x - a.x);
            offset = sign * (-(b.x - a.x) * a.y - (b.y - a.y) * (centre - a.x));
        }
        if (slope > 0)
            low = std::max(low, -offset / slope);
        else if (slope < 0)
            high = std::min(high, -offset / slope);
        else if (offset <= 0)
            return {-1, -1};
    }
    const int first = std::max(0, static_cast<int>(std::ceil(low - 0.5)));
    const int last = std::min(size - 1, static_cast<int>(std::floor(high - 0.5)));
    return first <= last ? std::pair{first, last} : std::pair{-1, -1};
}

// How many rows and columns (at most about 2000, evenly spread) show
// another span than the triangle with these corners gives.
long span_mismatches(const Outline &outline, const std::array<WindowPoint, 3> &corners, int width,
                     int height)
{
    long mismatches = 0;
    const int row_step = std::max(1, height / 1000), column_step = std::max(1, width / 1000);
    for (int y = 0; y < height; y += row_step) {
        const auto [first, last] = span_inside(corners, y + 0.5, true, width);
        mismatches += first != outline.row_first[y] || last != outline.row_last[y];
    }
    for (int x = 0; x < width; x += column_step) {
        const auto [first, last] = span_inside(corners, x + 0.5, false, height);
        mismatches += first != outline.column_first[x] || last != outline.column_last[x];
    }
    return mismatches;
}

std::string pixels(double amount)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", std::fabs(amount));
    std::string number = text;
    while (number.back() == '0')
        number.pop_back();
    if (number.back() == '.')
        number.pop_back();
    return number + (number == "1" ? " pixel" : " pixels");
}

std::string range(std::pair<double, double> range)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.2f..%.2f", range.first, range.second);
    return text;
}

bool whole(double amount) { return std::fabs(amount - std::round(amount)) < 0.15; }

std::string describe(const TrianglePlacement &placement, double program_field_of_view)
{
    std::vector<std::string> parts;
    for (const Turn &turn : turns)
        if (placement.turn == turn.name && *turn.name)
            parts.push_back(std::string("the whole picture is ") + turn.words);
    if (placement.scale != 1) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "the picture is seen through a field of view of %.1f degrees where "
                      "gluPerspective(%g, 1, 0.01, 1000) was set (the picture %.3f times its size "
                      "about the window's centre)",
                      placement.field_of_view, program_field_of_view, placement.scale);
        parts.push_back(text);
    }
    // Unrefined, the corners place the picture only to the nearest pixel.
    const double least = placement.refined ? 0.15 : 0.75;
    const bool moved = std::fabs(placement.right) >= least || std::fabs(placement.down) >= least;
    if (moved) {
        // A whole displacement is said in whole pixels.
        const bool in_whole_pixels =
            !placement.refined || (whole(placement.right) && whole(placement.down));
        const auto amount = [&](double value) {
            return in_whole_pixels ? std::round(value) : value;
        };
        std::vector<std::string> moves;
        if (std::fabs(placement.right) >= least)
            moves.push_back(pixels(amount(placement.right)) +
                            (placement.right > 0 ? " right" : " left"));
        if (std::fabs(placement.down) >= least)
            moves.push_back(pixels(amount(placement.down)) + (placement.down > 0 ? " down" : " up"));
        std::string move = moves[0] + (moves.size() > 1 ? " and " + moves[1] : "");
        if (in_whole_pixels)
            parts.push_back("the whole picture is displaced " + move +
                            ": the driver's viewport transform or rasterisation misplaces the "
                            "geometry");
        else
            parts.push_back("the whole picture lies a fraction of a pixel off where it should "
                            "(right plus down: " + range(placement.sum_range) + " pixel; right: " +
                            range(placement.right_range) + ", down: " +
                            range(placement.down_range) +
                            "): the rasteriser's pixel centres or the viewport transform are off "
                            "by a sub-pixel offset" +
                            (placement.scale == 1 ? ", not the projection: the triangles' size is "
                                                    "right"
                                                  : ""));
    }
    std::string text;
    for (const std::string &part : parts)
        text += (text.empty() ? "" : "; ") + part;
    return text;
}

// Corners the pixel grid cannot place to better than half a pixel (two
// edges of the triangle lie along rows and columns) are placed by the
// rasterisation they give: the displacement (in sixteenths of a pixel
// about the whole one found) and the field of view (in twentieths of a
// degree) whose triangle covers the pixel centres each row and column
// shows.  The simplest of those that match best is taken: nothing, then a
// displacement alone, then a field of view alone.
void refine(TrianglePlacement &placement, const Turn &turn, const Outline &outline,
            const picture::Frame &frame, double program_field_of_view,
            const JudgingBudget *budget)
{
    const int whole_right = static_cast<int>(std::lround(placement.right));
    const int whole_down = static_cast<int>(std::lround(placement.down));
    struct Candidate {
        double right, down, field_of_view;
        long mismatches;
    };
    std::vector<Candidate> candidates;
    const auto try_candidate = [&](double right, double down, double field_of_view) {
        std::array<WindowPoint, 3> corners = picture::triangle_corners(
            picture::Region::background, frame.width, frame.height, field_of_view);
        for (WindowPoint &corner : corners) {
            corner = turn.apply(corner, frame.width, frame.height);
            corner = {corner.x + right, corner.y + down};
        }
        candidates.push_back(
            {right, down, field_of_view, span_mismatches(outline, corners, frame.width, frame.height)});
    };
    try_candidate(0, 0, program_field_of_view);
    for (int i = -16; i <= 16; ++i) {
        if (budget && budget->stopped())
            return;
        for (int j = -16; j <= 16; ++j)
            try_candidate(whole_right + i / 16.0, whole_down + j / 16.0, program_field_of_view);
    }
    for (int k = -10; k <= 10; ++k)
        try_candidate(0, 0, program_field_of_view + k * 0.05);
    long fewest = candidates.front().mismatches;
    for (const Candidate &candidate : candidates)
        fewest = std::min(fewest, candidate.mismatches);
    // Of the displacements that match best, the one nearest the middle of
    // them: the grid's ties lie on either side of the true one.
    double sum_right = 0, sum_down = 0;
    double lowest_right = INFINITY, highest_right = -INFINITY;
    double lowest_down = INFINITY, highest_down = -INFINITY;
    double lowest_sum = INFINITY, highest_sum = -INFINITY;
    int shifts = 0;
    const Candidate *chosen = nullptr;
    for (const Candidate &candidate : candidates) {
        if (candidate.mismatches != fewest)
            continue;
        if (candidate.right == 0 && candidate.down == 0 &&
            candidate.field_of_view == program_field_of_view) {
            chosen = &candidate;
            break;
        }
        if (candidate.field_of_view == program_field_of_view) {
            sum_right += candidate.right;
            sum_down += candidate.down;
            lowest_right = std::min(lowest_right, candidate.right);
            highest_right = std::max(highest_right, candidate.right);
            lowest_down = std::min(lowest_down, candidate.down);
            highest_down = std::max(highest_down, candidate.down);
            lowest_sum = std::min(lowest_sum, candidate.right + candidate.down);
            highest_sum = std::max(highest_sum, candidate.right + candidate.down);
            ++shifts;
        } else if (!chosen) {
            chosen = &candidate;
        }
    }
    placement.scale = 1;
    placement.refined = true;
    if (chosen && chosen->right == 0 && chosen->down == 0 &&
        chosen->field_of_view == program_field_of_view) {
        placement.right = placement.down = 0;
        placement.field_of_view = program_field_of_view;
    } else if (shifts > 0) {
        placement.right = std::round(sum_right / shifts * 16) / 16;
        placement.down = std::round(sum_down / shifts * 16) / 16;
        placement.right_range = {lowest_right, highest_right};
        placement.down_range = {lowest_down, highest_down};
        placement.sum_range = {lowest_sum, highest_sum};
        placement.field_of_view = program_field_of_view;
    } else if (chosen) {
        const double focal = 1.0 / std::tan(program_field_of_view / 2.0 * pi / 180.0);
        placement.field_of_view = chosen->field_of_view;
        placement.scale = 1.0 / (std::tan(chosen->field_of_view / 2.0 * pi / 180.0) * focal);
        placement.right = placement.down = 0;
    }
}

// Whether the triangle the map gives covers the pixel centres that nearly
// every row and column shows: three corners alone fit a triangle cut off by
// the window's edge as well.
bool outline_follows(const TrianglePlacement &placement, const Outline &outline,
                     const picture::Frame &frame)
{
    const Turn *turn = std::find_if(std::begin(turns), std::end(turns),
                                    [&](const Turn &t) { return placement.turn == t.name; });
    const WindowPoint centre = {frame.width / 2.0, frame.height / 2.0};
    std::array<WindowPoint, 3> corners;
    for (int i = 0; i < 3; ++i) {
        const WindowPoint p = turn->apply(placement.expected[i], frame.width, frame.height);
        corners[i] = {centre.x + placement.scale * (p.x - centre.x) + placement.right,
                      centre.y + placement.scale * (p.y - centre.y) + placement.down};
    }
    const long lines = (frame.height + std::max(1, frame.height / 1000) - 1) /
                           std::max(1, frame.height / 1000) +
                       (frame.width + std::max(1, frame.width / 1000) - 1) /
                           std::max(1, frame.width / 1000);
    return span_mismatches(outline, corners, frame.width, frame.height) * 10 <= lines;
}

}  // namespace

TrianglePlacement measure_placement(const picture::Frame &frame, const picture::Rendering &right,
                                    const JudgingBudget *budget)
{
    TrianglePlacement placement;
    placement.expected =
        picture::triangle_corners(picture::Region::background, frame.width, frame.height,
                                  right.field_of_view);
    if (frame.width < 8 || frame.height < 8) {
        placement.why_not = "the window is too small to hold an outline";
        return placement;
    }
    const Outline outline = find_outline(frame, budget);
    // The scene keeps the picture off the window's edges; one that reaches
    // them is cut off there, and its corners are not its own.
    const bool cut_off = outline.drawn > 0 &&
                         (outline.row_last.empty() ||
                          std::any_of(outline.points.begin(), outline.points.end(),
                                      [&](WindowPoint p) {
                                          return p.x <= 0.5 || p.y <= 0.5 ||
                                                 p.x >= frame.width - 0.5 ||
                                                 p.y >= frame.height - 0.5;
                                      }));
    std::array<WindowPoint, 3> corners;
    if (outline.drawn < 30 || cut_off || !outline_corners(outline, corners)) {
        placement.why_not = outline.drawn < 30 ? "nothing but the clear colour was drawn"
                            : cut_off          ? "what was drawn reaches the window's edge, "
                                                 "which cuts its outline off"
                                               : "what was drawn has no outline of three "
                                                 "straight edges";
        return placement;
    }
    placement.found = true;

    const WindowPoint centre = {frame.width / 2.0, frame.height / 2.0};
    const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    Fit best;
    best.residual = INFINITY;
    for (const Turn &turn : turns) {
        std::array<WindowPoint, 3> mapped;
        for (int i = 0; i < 3; ++i)
            mapped[i] = turn.apply(placement.expected[i], frame.width, frame.height);
        for (const auto &order : orders) {
            const std::array<WindowPoint, 3> found = {corners[order[0]], corners[order[1]],
                                                      corners[order[2]]};
            const Fit fit = fit_corners(mapped, found, centre);
            // A negative scale is a half turn, which the turns hold.
            if (fit.scale > 0 && fit.residual < best.residual - 1e-9) {
                best = fit;
                placement.turn = turn.name;
                placement.corners = found;
            }
        }
    }
    placement.scale = best.scale;
    placement.right = best.right;
    placement.down = best.down;
    placement.residual = best.residual;
    // A projection scales about the window's centre: a scale that needs a
    // displacement as well is a part of the picture missing, not a field of
    // view.
    const bool projection =
        std::fabs(best.scale - 1) < 0.01 || std::hypot(best.right, best.down) < 1.5;
    placement.mapped =
        best.residual <= 1.5 && projection && outline_follows(placement, outline, frame);
    const double focal = 1.0 / std::tan(right.field_of_view / 2.0 * pi / 180.0);
    placement.field_of_view = 2.0 * std::atan(1.0 / (focal * best.scale)) * 180.0 / pi;
    for (const Turn &turn : turns)
        if (placement.mapped && placement.turn == turn.name && std::fabs(best.scale - 1) < 0.01)
            refine(placement, turn, outline, frame, right.field_of_view, budget);
    if (placement.mapped)
        placement.summary = describe(placement, right.field_of_view);
    else
        placement.summary = "no turn, scale or displacement takes the scene's corners onto "
                            "those found";
    return placement;
}

std::string placement_table(const TrianglePlacement &placement, const std::string &indent)
{
    std::string text = indent + "Where the picture fell (the background triangle's corners, "
                                "pixels from the window's top left):\n";
    if (!placement.found)
        return text + indent + "  " + placement.why_not + "\n";
    char line[160];
    std::snprintf(line, sizeof line, "%s  %-8s %19s %19s\n", indent.c_str(), "corner", "expected",
                  "found");
    text += line;
    for (int i = 0; i < 3; ++i) {
        char expected[40], found[40];
        std::snprintf(expected, sizeof expected, "(%.2f, %.2f)", placement.expected[i].x,
                      placement.expected[i].y);
        std::snprintf(found, sizeof found, "(%.2f, %.2f)", placement.corners[i].x,
                      placement.corners[i].y);
        std::snprintf(line, sizeof line, "%s  %-8d %19s %19s\n", indent.c_str(), i + 1, expected,
                      found);
        text += line;
    }
    if (!placement.summary.empty())
        text += indent + "  " + placement.summary + "\n";
    return text;
}
