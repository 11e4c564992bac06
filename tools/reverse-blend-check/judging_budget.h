// How much work judging the frames of one run may do, and the stop it
// hears.  The work is counted in pixel evaluations (one pixel's scene, or
// its colour under one model), so that a picture gets the same verdict on a
// fast machine and a slow one, in a sanitized build or under load.  The
// fault search polls `ended` in each of its loops: once the budget is spent
// it gives the best explanation found so far, said to be cut short; once a
// stop was asked for (SIGINT, SIGTERM, SIGHUP; Ctrl+C on Windows) it gives
// up at once, its answer to be thrown away.
//
// The frames' searches share it (the redrawn frame is searched when it is
// wrong, else the first frame and the other frames presented when they are):
// it holds one search on a sample, whatever the frames' size, and a few
// passes over every pixel of each frame, on this machine at most about 1 s
// of CPU for a run at 300x300, and 3 s at 3840x2160.
#pragma once

#include "picture/frame.h"

// Whether the run was asked to stop; called from the judging thread, so it
// must read what a signal handler sets as a lock-free atomic.
using StopRequested = bool (*)();

// The work of the search on a sample, and of each pixel of a frame judged
// (a pass over a frame costs two a pixel: its scene and its colour).
constexpr long long search_work = 10'000'000;
constexpr long long work_per_pixel = 6;

class JudgingBudget {
public:
    explicit JudgingBudget(StopRequested stop_requested = nullptr)
        : stop_requested_(stop_requested), allowed_(search_work)
    {
    }

    // Adds the passes over the pixels of `frame`, one of the frames judged.
    void allow(const picture::Frame &frame);
    void spend(long long work) { spent_ += work; }

    bool exhausted() const { return spent_ >= allowed_; }
    bool stopped() const { return stop_requested_ != nullptr && stop_requested_(); }
    // Whether the work in hand should end now.
    bool ended() const { return exhausted() || stopped(); }

    long long allowed() const { return allowed_; }
    long long spent() const { return spent_; }

private:
    StopRequested stop_requested_;
    long long allowed_, spent_ = 0;
};
