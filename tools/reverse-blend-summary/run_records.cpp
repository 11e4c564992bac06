#include "run_records.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <system_error>

namespace fs = std::filesystem;

namespace summary {

namespace {

using Json = nlohmann::json;

// The string at `keys` inside `json`; empty where any step is missing, null
// or not of its kind.
std::string string_at(const Json &json, std::initializer_list<const char *> keys)
{
    const Json *at = &json;
    for (const char *key : keys) {
        if (!at->is_object())
            return {};
        const auto found = at->find(key);
        if (found == at->end())
            return {};
        at = &*found;
    }
    return at->is_string() ? at->get<std::string>() : std::string();
}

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
    return path;
}

std::string read_whole_file(const std::string &path, std::string &why)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error) {
        why = error.message();
        return {};
    }
    if (size > most_record_bytes) {
        why = "it is " + std::to_string(size) + " bytes, more than a record's " +
              std::to_string(most_record_bytes);
        return {};
    }
    std::ifstream file(path, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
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
    return 3;
}

bool status_is_bad(const std::string &status) { return status_rank(status) >= 2; }

RecordedRun run_from_json(const std::string &text, const std::string &source)
{
    int deepest = 0;
    const Json record = Json::parse(
        text,
        [&deepest](int depth, Json::parse_event_t, Json &) {
            deepest = std::max(deepest, depth);
            return true;
        },
        false);
    if (record.is_discarded())
        return unreadable_run(source, "it is not JSON");
    if (deepest > most_record_depth)
        return unreadable_run(source, "it is nested deeper than a record (" +
                                          std::to_string(deepest) + " levels)");
    if (!record.is_object())
        return unreadable_run(source, "it is not a JSON object");
    const auto format = record.find("format");
    if (format == record.end() || !format->is_number_integer())
        return unreadable_run(source, "it has no \"format\": it is not a record of the check");
    if (format->get<long long>() != record_format)
        return unreadable_run(source, "it is of format " + format->dump() +
                                          ", and this summary reads format " +
                                          std::to_string(record_format));

    RecordedRun run;
    run.source = source;
    run.label = string_at(record, {"name"});
    if (run.label.empty())
        run.label = fs::path(source).stem().string();
    run.host = string_at(record, {"check", "host"});
    run.renderer = string_at(record, {"driver", "renderer"});
    run.gl_version = string_at(record, {"driver", "version"});
    run.started = string_at(record, {"started"});
    if (const auto seconds = record.find("seconds");
        seconds != record.end() && seconds->is_number() && seconds->get<double>() >= 0)
        run.seconds = seconds->get<double>();
    run.status = string_at(record, {"verdict", "status"});
    run.cause = string_at(record, {"verdict", "reason"});
    if (run.status.empty()) {
        run.status = "ERROR";
        run.cause = "the run did not finish: the record holds no verdict";
    } else if ((status_rank(run.status) == 3 && run.status != "ERROR") ||
               run.status == not_run_status) {
        run.cause = "the record's status is " + run.status + ", which no run gives";
        run.status = "ERROR";
    }
    if (const auto held = record.find("expectation"); held != record.end() && held->is_object()) {
        run.expectation = held->value("met", false) ? "expected" : string_at(*held, {"change"});
        run.expectation_said = string_at(*held, {"said"});
    }
    const auto files = record.find("files");
    if (files != record.end() && files->is_array())
        for (const Json &file : *files) {
            if (!file.is_object() || !file.value("written", false))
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
            if (fs::exists(path, error))
                read_one(path);
            else
                runs.push_back(unreadable_run(path, "there is no such file or folder"));
            continue;
        }
        std::vector<std::string> found;
        std::size_t visited = 0;
        fs::recursive_directory_iterator entries(path, error), end;
        for (; !error && entries != end && ++visited <= most_folder_entries;
             entries.increment(error)) {
            if (entries.depth() >= most_directory_depth)
                entries.disable_recursion_pending();
            std::error_code unknown;  // a broken link, say: not a record
            if (entries->is_regular_file(unknown) && entries->path().extension() == ".json")
                found.push_back(entries->path().string());
        }
        if (error)
            runs.push_back(unreadable_run(path, "its folder cannot be read: " + error.message()));
        else if (visited > most_folder_entries)
            runs.push_back(unreadable_run(path, "it holds more than " +
                                                    std::to_string(most_folder_entries) +
                                                    " entries: those after them are left out"));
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
