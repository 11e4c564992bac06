/*
 * Answers what the writers of a run record ask of it: the wording for its steps and files, the
 * verdict and exit status it stands for, its default name and its times as text. output_phrase
 * feeds unwritten, and unwritten in turn decides exit_status before any verdict is looked at. The
 * strings returned by the naming functions are literals, so a caller need not keep or free them.
 */
#include "run_record.h"

#include <chrono>
#include <cstdio>
#include <ctime>

const char *run_step_name(RunStep step)
{
    switch (step) {
    case RunStep::prepare: return "prepare";
    case RunStep::windows: return "windows";
    case RunStep::settled_frame: return "settled frame";
    case RunStep::redrawn_frame: return "redrawn frame";
    case RunStep::release: return "release";
    }
    // Reached only by a value outside the enumerators. Without a default case, a compiler can warn
    // when a new step is not named here.
    return "?";
}

const char *output_kind_name(OutputKind kind)
{
    switch (kind) {
    case OutputKind::frame: return "frame";
    case OutputKind::diff: return "diff";
    case OutputKind::junit: return "junit";
    case OutputKind::html: return "html";
    case OutputKind::json: return "json";
    }
    return "?";
}

const char *output_line_start(OutputKind kind)
{
    switch (kind) {
    case OutputKind::frame: return "Captured frame";
    case OutputKind::diff: return "Diff (wrong pixels in magenta)";
    case OutputKind::junit: return "JUnit report";
    case OutputKind::html: return "HTML page";
    case OutputKind::json: return "JSON record";
    }
    return "?";
}

const char *output_phrase(OutputKind kind)
{
    switch (kind) {
    case OutputKind::frame: return "the captured frame";
    case OutputKind::diff: return "the diff";
    case OutputKind::junit: return "the JUnit report";
    case OutputKind::html: return "the HTML page";
    case OutputKind::json: return "the JSON record";
    }
    return "?";
}

std::vector<std::string> RunRecord::unwritten() const
{
    std::vector<std::string> reasons;
    for (const WrittenFile &file : files)
        if (!file.error.empty())
            reasons.push_back(std::string(output_phrase(file.kind)) + " could not be written to " +
                              file.path + " (" + file.error + ")");
    return reasons;
}

const Verdict &RunRecord::verdict_so_far() const
{
    // Static because a reference to it is returned: a local would be gone by then. The other
    // reference lasts only as long as the record keeps its verdict.
    static const Verdict unfinished = could_not_judge("the run did not finish");
    return verdict ? *verdict : unfinished;
}

int RunRecord::exit_status() const
{
    // Comes first, so a lost report shows even on a PASS. The :: is needed because the plain name
    // would find this member.
    if (!unwritten().empty())
        return ::exit_status(Outcome::error);
    // An expected FAIL that was met returns 0.
    if (expectation)
        return expectation->met ? 0 : 1;
    return ::exit_status(verdict_so_far().outcome);
}

std::string default_run_name(const RunRecord &record)
{
    // A private server's display number changes from run to run; the name
    // must not, or a CI would take each run for another test.
    const std::string place = record.place_is_private   ? "a private Xvfb"
                              : record.place_name.empty() ? record.host
                                                          : record.place_name;
    // An empty renderer is treated like no driver, or the name would begin with " on ".
    if (!record.driver || record.driver->renderer.empty())
        return place;
    return record.driver->renderer + " on " + place;
}

std::int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string iso_utc_time(std::int64_t milliseconds)
{
    if (milliseconds <= 0)
        return "";
    const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
    std::tm parts = {};
#ifdef _WIN32
    // gmtime_s takes the result first and returns 0 on success; gmtime_r takes the time first and
    // returns null on failure.
    if (gmtime_s(&parts, &seconds) != 0)
        return "";
#else
    if (!gmtime_r(&seconds, &parts))
        return "";
#endif
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    // strftime knows no milliseconds, so they are added where its text ends: 1500 gives
    // "1970-01-01T00:00:01.500Z".
    std::snprintf(text + length, sizeof text - length, ".%03dZ",
                  static_cast<int>(milliseconds % 1000));
    return text;
}
