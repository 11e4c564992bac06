// The JUnit writer of the run record, for a lab's CI: one test case per
// region and one for the program's ending on Escape.
#pragma once

#include "repeat_record.h"
#include "run_record.h"

#include "picture/output_file.h"

#include <string>

// The report: one test case per region and one for the program's ending on
// Escape; a single erroring case when the check could not judge.  A failing
// case's system-out holds "[[ATTACHMENT|path]]" for each picture written
// (the diff first, then the captured frame), the line by which CI test
// reports show the pictures beside the failure.
struct JunitSettings {
    // The directory the attachments' paths are written relative to (a CI's
    // project directory, or the report's own); empty: as given.
    std::string attachment_base;
};

// The suite is named after the run (RunRecord::name), and so is each case's
// class, so that the reports of several runs merged by name keep every one;
// the suite has the run's time and its start as timestamp (UTC).
std::string junit_xml(const RunRecord &record, const JunitSettings &settings = {});

// Written as picture::write_file writes; false, with the reason, when it
// could not be.
picture::WriteResult write_junit(const std::string &path, const RunRecord &record,
                                 const JunitSettings &settings = {});

// The report of a repeated check: the cases of the run that stands for the
// others, marked in Maven surefire's way, which Jenkins reads: a case that
// failed in every run keeps its failure and lists the other runs' as
// rerunFailure (rerunError); one that failed in some runs only is flaky,
// passing with a flakyFailure (flakyError) for each run it failed in.  A
// case "repeat" carries the summary ("FAIL in 3 of 50 runs, always: ...")
// in the worst status met, so that the CI's tab shows what the job's status
// says; the property "flaky" says whether a status or a case was.
std::string repeat_junit_xml(const RepeatRecord &repeat, const JunitSettings &settings = {});
picture::WriteResult write_repeat_junit(const std::string &path, const RepeatRecord &repeat,
                                        const JunitSettings &settings = {});
