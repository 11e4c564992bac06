/*
 * Turns the tests' choices into a preload list and a program's optional ending into a gtest
 * result; both checks fail on an empty ending, as the program had not ended yet.
 */
#include "support/test_programs.h"

namespace test_support {

std::string test_preload(bool with_driver_fixture, bool built_here)
{
    // An unwanted library leaves an empty string in its place, so the sanitizer runtime stays
    // ahead of the fixture.
    return x_harness::preload_list({built_here ? SANITIZER_PRELOAD : "",
                                    with_driver_fixture ? DRIVER_FIXTURE_LIBRARY : ""});
}

::testing::AssertionResult exited_with(const std::optional<x_harness::Ending> &ending,
                                       int status)
{
    // The optional is tested first, since reading an empty one is undefined.
    if (ending && ending->exited_with(status))
        return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "expected exit status " << status << ", ";
    if (ending)
        failure << "got " << x_harness::describe_ending(*ending);
    else
        failure << "but the program was still running";
    return failure;
}

::testing::AssertionResult ended_by_exit(const std::optional<x_harness::Ending> &ending)
{
    if (ending && ending->exited)
        return ::testing::AssertionSuccess();
    if (ending)
        return ::testing::AssertionFailure()
               << "the program ended by " << x_harness::describe_ending(*ending);
    return ::testing::AssertionFailure() << "the program was still running";
}

}  // namespace test_support
