/*
 * Raises the run's allowance by six evaluations for each pixel of a frame, so 540,000 at 300x300.
 */
#include "judging_budget.h"

void JudgingBudget::allow(const picture::Frame &frame)
{
    allowed_ += work_per_pixel * static_cast<long long>(frame.width) * frame.height;
}
