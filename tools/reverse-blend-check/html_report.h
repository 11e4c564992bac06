// The check's findings as one page for a person to look at: a single HTML
// file that holds its pictures (PNG, as data: URIs) and fetches nothing, so
// that it reads the same wherever it is opened, mailed or archived, and
// needs no script.
#pragma once

#include "verdict.h"

#include "picture/frame_image.h"
#include "picture/output_file.h"

#include <ctime>
#include <optional>
#include <string>

// What the page shows beside the verdict; the run fills it.
struct HtmlContext {
    // The line the console ends with (verdict_line()).
    std::string verdict_line;
    std::string display, program;
    std::optional<picture::DriverInfo> driver;
    // The colour buffer's bits per channel, red/green/blue ("8/8/8"); empty
    // when not known.
    std::string colour_buffer_bits;
    // The pictures, each the encoding written for --png or --diff where one
    // was: the redrawn frame the verdict is on, the picture expected of it,
    // the diff (when pixels are wrong), and the first frame when it differs
    // from the redrawn one.  Absent: there is none.
    std::optional<picture::EncodedPng> frame, expected, diff, first_frame;
    // The program's console report as the check shows it.
    std::string console_report;
    std::string version, host;
    std::time_t time = 0;  // when the run was judged
};

// The page.  Every text in it is escaped, whatever bytes it came as (a
// driver's strings may hold markup); its Content-Security-Policy lets it
// load nothing but its own data: images and styles.
std::string html_page(const Verdict &verdict, const HtmlContext &context);

// Written as picture::write_file writes; false, with the reason, when it
// could not be.
picture::WriteResult write_html(const std::string &path, const Verdict &verdict,
                                const HtmlContext &context);
