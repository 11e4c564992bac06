/*
 * Turns the check's JSON records into rows, with a failure to read one becoming a row as well.
 * read_runs walks the paths, loads each file whole within a size bound and hands the text to
 * run_from_json, which validates the record before it picks out the fields. Errors travel as text:
 * a filled `why` becomes an ERROR row whose `unreadable` field tells callers that the record
 * itself was at fault. Rows keep the order of the paths given, and within a folder the order of
 * the sorted file names.
 */
#include "run_records.h"

#include "json_reading.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <system_error>

namespace fs = std::filesystem;

namespace summary {

namespace {

using Kind = JsonValue::Kind;

// The string at `keys` inside `json`; empty where any step is missing, null
// or not of its kind.
std::string string_at(const JsonValue &json, std::initializer_list<const char *> keys)
{
    // Only the last value's kind is tested; the steps before it rely on operator[] yielding
    // something to index even where a member is missing.
    const JsonValue *at = &json;
    for (const char *key : keys)
        at = &(*at)[key];
    return at->kind == Kind::string ? at->string : std::string();
}

bool boolean_at(const JsonValue &json, const char *key)
{
    return json[key].kind == Kind::boolean && json[key].boolean;
}

// How deep `json` nests: 0 for a scalar, 1 for an array of scalars.
int depth_of(const JsonValue &json)
{
    // For {"a": [1, 2]} the array gives 1 and the object around it 2. Empty containers count as 1.
    int deepest = 0;
    for (const JsonValue &item : json.array)
        deepest = std::max(deepest, depth_of(item));
    for (const auto &member : json.object)
        deepest = std::max(deepest, depth_of(member.second));
    return json.kind == Kind::array || json.kind == Kind::object ? deepest + 1 : 0;
}

// `why` must not be empty, since a filled `unreadable` is what marks the row as unread. The label
// is the file name with its extension, as the record's own name is not known.
RecordedRun unreadable_run(const std::string &source, const std::string &why)
{
    RecordedRun run;
    run.source = source;
    run.label = fs::path(source).filename().string();
    run.status = "ERROR";
    run.unreadable = why;
    run.cause = "the record " + source + " cannot be read: " + why;
    return run;
}

// A file the record names, found beside the record first: the check names
// it as it was given, relative to the folder the check ran in, which is
// where the record usually lies too.
std::string found_file(const std::string &path, const std::string &source)
{
    if (path.empty() || fs::path(path).is_absolute())
        return path;
    std::error_code ignored;
    const fs::path beside = fs::path(source).parent_path() / path;
    if (fs::exists(beside, ignored))
        return beside.string();
    // Returned as it stands even if it does not exist, so that a later failure to open it can name
    // the path.
    return path;
}

// Failure is told by `why`, not by the result: an empty file gives an empty text too, with `why`
// left empty.
std::string read_whole_file(const std::string &path, std::string &why)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error) {
        why = error.message();
        return {};
    }
    // The size is checked before memory is set aside for the text. A file of exactly 16777216
    // bytes is still read.
    if (size > most_record_bytes) {
        why = "it is " + std::to_string(size) + " bytes, more than a record's " +
              std::to_string(most_record_bytes);
        return {};
    }
    std::ifstream file(path, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    // A file that shrank since its size was taken makes the read fall short and fail, so no text
    // padded with zero bytes gets through.
    if (!file || !file.read(text.data(), static_cast<std::streamsize>(size))) {
        why = "it cannot be read";
        return {};
    }
    return text;
}

}  // namespace

int status_rank(const std::string &status)
{
    if (status == "PASS")
        return 0;
    if (status == "SKIP" || status == not_run_status)
        return 1;
    if (status == "FAIL")
        return 2;
    // Any other word, the empty one included, ranks as ERROR; run_from_json uses this to spot a
    // status it does not know.
    return 3;
}

bool status_is_bad(const std::string &status) { return status_rank(status) >= 2; }

// The checks run from the outside in: JSON, depth, object, format. Fields are read only once the
// format is known to match; from there on a missing field leaves its default and does not reject
// the record.
RecordedRun run_from_json(const std::string &text, const std::string &source)
{
    const std::optional<JsonValue> parsed = parse_json(text);
    if (!parsed)
        return unreadable_run(source, "it is not JSON");
    const JsonValue &record = *parsed;
    if (const int depth = depth_of(record); depth > most_record_depth)
        return unreadable_run(source, "it is nested deeper than a record (" +
                                          std::to_string(depth) + " levels)");
    if (record.kind != Kind::object)
        return unreadable_run(source, "it is not a JSON object");
    const JsonValue &format = record["format"];
    // A number with a fraction, such as 1.5, is treated as no format at all, so the message below
    // can print it as a whole number.
    if (format.kind != Kind::number || format.number != std::floor(format.number))
        return unreadable_run(source, "it has no \"format\": it is not a record of the check");
    if (format.number != record_format)
        return unreadable_run(source, "it is of format " +
                                          std::to_string(static_cast<long long>(format.number)) +
                                          ", and this summary reads format " +
                                          std::to_string(record_format));

    // --repeat's record: the whole repeat in `repeat`, its runs' records in
    // `runs`, the pictures those of the representative run.
    const JsonValue &repeat = record["repeat"];
    // Points into `parsed`, which lives until the function returns. For a single run it is the
    // record itself, for a repeat one item of `runs`.
    const JsonValue *run_record = &record;
    if (repeat.kind == Kind::object) {
        const JsonValue &runs = record["runs"];
        const JsonValue &representative = repeat["representative"];
        // The record counts from 1: a representative of 3 is index 2. A missing one, or one below
        // 1, falls back to the first run; the test before the cast keeps a negative number from
        // being converted to an unsigned index.
        const std::size_t index = representative.kind == Kind::number && representative.number >= 1
                                      ? static_cast<std::size_t>(representative.number) - 1
                                      : 0;
        // With no such item in `runs`, the pointer goes to a member of `repeat` looked up as
        // "none". Where that is missing, the strings read from it are empty, and the label falls
        // back to the file's name.
        run_record = index < runs.array.size() ? &runs.array[index] : &repeat["none"];
    }

    RecordedRun run;
    run.source = source;
    run.label = string_at(*run_record, {"name"});
    if (run.label.empty())
        run.label = fs::path(source).stem().string();
    // A repeat's record has the host at its top level, a single run's has it under "check".
    run.host = repeat.kind == Kind::object ? string_at(record, {"host"})
                                           : string_at(record, {"check", "host"});
    run.renderer = string_at(*run_record, {"driver", "renderer"});
    run.gl_version = string_at(*run_record, {"driver", "version"});
    // For a repeat, the start and the duration are those of the whole repeat, not of its
    // representative run.
    const JsonValue &timed = repeat.kind == Kind::object ? repeat : record;
    run.started = string_at(timed, {"started"});
    if (timed["seconds"].kind == Kind::number && timed["seconds"].number >= 0)
        run.seconds = timed["seconds"].number;
    if (repeat.kind == Kind::object) {
        // "FAIL in 3 of 50 runs (PASS in 47), always: ...", less its status.
        run.status = string_at(repeat, {"status"});
        run.cause = string_at(repeat, {"line"});
        // With the status "FAIL", the line "FAIL in 3 of 50 runs" leaves "in 3 of 50 runs", as the
        // status has a column of its own. A line that starts otherwise is kept whole.
        if (run.cause.rfind(run.status + " ", 0) == 0)
            run.cause.erase(0, run.status.size() + 1);
    } else {
        run.status = string_at(record, {"verdict", "status"});
        run.cause = string_at(record, {"verdict", "reason"});
    }
    if (run.status.empty()) {
        run.status = "ERROR";
        // Rank 3 without being "ERROR" means an unknown word. NOT RUN is turned away as well,
        // because only missing_run may give it. The cause is set first, while the status it quotes
        // is still there. After this the status is one of PASS, SKIP, FAIL and ERROR, which
        // summary_page relies on when it writes it unescaped.
        run.cause = "the run did not finish: the record holds no verdict";
    } else if ((status_rank(run.status) == 3 && run.status != "ERROR") ||
               run.status == not_run_status) {
        run.cause = "the record's status is " + run.status + ", which no run gives";
        run.status = "ERROR";
    }
    const JsonValue &held = record["expectation"];
    if (held.kind == Kind::object) {
        run.expectation = boolean_at(held, "met") ? "expected" : string_at(held, {"change"});
        run.expectation_said = string_at(held, {"said"});
    }
    // Read from the top of the record, for a repeat too. An entry not marked as written is passed
    // over, and of several of one kind the last wins.
    for (const JsonValue &file : record["files"].array) {
        if (!boolean_at(file, "written"))
            continue;
        const std::string kind = string_at(file, {"kind"});
        const std::string path = found_file(string_at(file, {"path"}), source);
        if (kind == "frame")
            run.frame_path = path;
        else if (kind == "diff")
            run.diff_path = path;
        else if (kind == "html")
            run.page_path = path;
    }
    return run;
}

// `unreadable` stays empty, so that such a row does not count as a failure to read.
RecordedRun missing_run(const std::string &label, const std::string &why)
{
    RecordedRun run;
    run.label = label;
    run.status = not_run_status;
    run.cause = why;
    return run;
}

std::vector<RecordedRun> read_runs(const std::vector<std::string> &paths)
{
    std::vector<RecordedRun> runs;
    const auto read_one = [&runs](const std::string &path) {
        std::string why;
        const std::string text = read_whole_file(path, why);
        runs.push_back(why.empty() ? run_from_json(text, path) : unreadable_run(path, why));
    };
    // Past the bound, a last row says what was left out: nothing is left
    // out unsaid.
    const auto full = [&runs](const std::string &path) {
        // Asked before each path and each file. Rows for unreadable records count towards the
        // bound as well.
        if (runs.size() < most_records)
            return false;
        runs.push_back(unreadable_run(path, "more records than the " +
                                                std::to_string(most_records) +
                                                " a summary reads: it and those after it are "
                                                "left out"));
        return true;
    };
    for (const std::string &path : paths) {
        if (full(path))
            break;
        std::error_code error;
        if (!fs::is_directory(path, error)) {
            // A path that exists but is no folder is read whatever its extension; the ".json" test
            // applies only to what a folder holds.
            if (fs::exists(path, error))
                read_one(path);
            else
                runs.push_back(unreadable_run(path, "there is no such file or folder"));
            continue;
        }
        std::vector<std::string> found;
        std::size_t visited = 0;
        fs::recursive_directory_iterator entries(path, error), end;
        // The count goes up only when there is an entry to look at, so a folder of exactly
        // most_folder_entries ends with `visited` at the bound and is not reported as cut short.
        // Folders and files of other kinds count too. The walk does not follow links to folders,
        // so a link cannot make it circle.
        for (; !error && entries != end && ++visited <= most_folder_entries;
             entries.increment(error)) {
            // Entries directly in `path` have depth 0. A folder met at depth 8 is listed but not
            // entered.
            if (entries.depth() >= most_directory_depth)
                entries.disable_recursion_pending();
            std::error_code unknown;  // a broken link, say: not a record
            if (entries->is_regular_file(unknown) && entries->path().extension() == ".json")
                found.push_back(entries->path().string());
        }
        // The row comes before those of the files found up to then, which are still read below.
        if (error)
            runs.push_back(unreadable_run(path, "its folder cannot be read: " + error.message()));
        else if (visited > most_folder_entries)
            runs.push_back(unreadable_run(path, "it holds more than " +
                                                    std::to_string(most_folder_entries) +
                                                    " entries: those after them are left out"));
        // A directory is listed in no particular order. Sorting makes the rows repeatable, and
        // with them the numbers compare_runs gives to runs that share a label.
        std::sort(found.begin(), found.end());
        for (const std::string &file : found) {
            if (full(file))
                break;
            read_one(file);
        }
    }
    return runs;
}

}  // namespace summary
