// The check's findings as one page for a person to look at: a single HTML
// file that holds its pictures (PNG, as data: URIs) and fetches nothing, so
// that it reads the same wherever it is opened, mailed or archived, and
// needs no script.
#pragma once

#include "run_record.h"

#include "picture/frame_image.h"
#include "picture/output_file.h"

#include <optional>
#include <string>

// The pictures of the page, each the encoding written for --png or --diff
// where one was: the redrawn frame the verdict is on, the picture expected
// of it, the diff (when pixels are wrong), and the first frame when it
// differs from the redrawn one.  Absent: there is none.
struct PagePictures {
    std::optional<picture::EncodedPng> frame, expected, diff, first_frame;
};

// The page of the run.  Every text in it is escaped, whatever bytes it came
// as (a driver's strings may hold markup); its Content-Security-Policy lets
// it load nothing but its own data: images and styles.
std::string html_page(const RunRecord &record, const PagePictures &pictures);

// Written as picture::write_file writes; false, with the reason, when it
// could not be.
picture::WriteResult write_html(const std::string &path, const RunRecord &record,
                                const PagePictures &pictures);
