// The JUnit writer of the run record, for a lab's CI: one test case per
// region and one for the program's ending on Escape.
#pragma once

#include "run_record.h"

#include "picture/output_file.h"

#include <string>

// The report: one test case per region and one for the program's ending on
// Escape; a single erroring case when the check could not judge.  A failing
// case's system-out holds "[[ATTACHMENT|path]]" for each picture written
// (the captured frame, the diff), the line by which CI test reports show
// the pictures beside the failure.
std::string junit_xml(const RunRecord &record);

// Written as picture::write_file writes; false, with the reason, when it
// could not be.
picture::WriteResult write_junit(const std::string &path, const RunRecord &record);
