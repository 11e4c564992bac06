// reverse-blend-summary: the runs of many checks (their --json records) in
// one table and one offline page, and what changed since an earlier set.
#include "comparison.h"
#include "run_records.h"
#include "summary_text.h"

#include "picture/output_file.h"

#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>

namespace {

const char *const usage =
    "usage: reverse-blend-summary [--html FILE] [--compare OLD] [--not-run LABEL=WHY]...\n"
    "                             RECORDS...\n"
    "       reverse-blend-summary --help | -h | --version\n"
    "Reads the records of reverse-blend-check --json (each of RECORDS a FILE.json, or a\n"
    "folder of them, read with its subfolders), prints a table of the runs and their counts\n"
    "by status and, with --html, writes them as one offline page with thumbnails of each\n"
    "run's frame and diff and a filter by status.\n"
    "  --html FILE     write the page\n"
    "  --compare OLD   an earlier set (a record or a folder): say what regressed, was fixed,\n"
    "                  changed cause, is new or is gone, matching runs by label\n"
    "  --not-run LABEL=WHY  a run that could not be started, shown as a row NOT RUN\n"
    "  --version       print the version and exit\n"
    "  -h, --help      print this and exit\n"
    "Exits 0; 1 when against OLD a run regressed or is gone; 2 when a record cannot be read,\n"
    "the page cannot be written or the command line is wrong.\n";

std::string utc_now()
{
    // The text takes 23 characters and a terminator, which the 32 bytes hold.
    const std::time_t now = std::time(nullptr);
    std::tm parts = {};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

// Returns the exit status for a wrong command line, so that main can report and leave in one
// statement.
int refuse(const std::string &why)
{
    std::cerr << "reverse-blend-summary: " << why << "\n" << usage;
    return 2;
}

}  // namespace

// The whole command line is parsed before a record is opened, so a wrong argument costs no
// reading. The table is printed before the page is written: if the page fails, the table has still
// been given.
int main(int argc, char **argv)
{
    std::string page, earlier;
    std::vector<std::string> paths;
    std::vector<summary::RecordedRun> not_run;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // Acts as soon as it is met: a wrong word before it is refused first, and the words after
        // it are not looked at.
        if (word == "--help" || word == "-h") {
            std::cout << usage;
            return 0;
        }
        if (word == "--version") {
            std::cout << "reverse-blend-summary " REVERSE_BLEND_VERSION "\n";
            return 0;
        }
        if (word == "--html" || word == "--compare") {
            // An empty `value` doubles as "not given yet", which is one reason an empty argument
            // is refused below.
            std::string &value = word == "--html" ? page : earlier;
            if (!value.empty())
                return refuse(word + " given twice");
            // A next word starting with "--" is taken for a forgotten value: "--html --compare
            // old" is refused instead of writing a page called "--compare".
            if (i + 1 >= argc || !*argv[i + 1] || std::strncmp(argv[i + 1], "--", 2) == 0)
                return refuse(word + " needs a value");
            value = argv[++i];
            continue;
        }
        if (word == "--not-run") {
            const std::string value = i + 1 < argc ? argv[++i] : "";
            // The first '=' splits the word: "a=b=c" is label "a" with the reason "b=c". An empty
            // reason is accepted, an empty label is not.
            const std::size_t equals = value.find('=');
            if (equals == std::string::npos || equals == 0)
                return refuse("--not-run needs LABEL=WHY");
            not_run.push_back(summary::missing_run(value.substr(0, equals), value.substr(equals + 1)));
            continue;
        }
        // Only two dashes mark an option here, so a word such as "-x" falls through and is read as
        // a path.
        if (word.rfind("--", 0) == 0)
            return refuse("unknown argument " + word);
        paths.push_back(word);
    }
    if (paths.empty() && not_run.empty())
        return refuse("no records named");

    std::vector<summary::RecordedRun> runs = summary::read_runs(paths);
    // Added before the comparison, so that a run which OLD has and which could not be started now
    // is matched by its label and not reported as gone.
    runs.insert(runs.end(), not_run.begin(), not_run.end());
    std::optional<summary::Comparison> comparison;
    bool unreadable = false;
    // An unreadable record on either side counts: the loop over OLD's runs below adds to the same
    // flag.
    for (const summary::RecordedRun &run : runs)
        unreadable = unreadable || !run.unreadable.empty();
    if (!earlier.empty()) {
        const std::vector<summary::RecordedRun> before = summary::read_runs({earlier});
        for (const summary::RecordedRun &run : before)
            unreadable = unreadable || !run.unreadable.empty();
        comparison = summary::Comparison{earlier, before.size(),
                                         summary::compare_runs(before, runs)};
    }
    std::cout << summary::console_table(runs, comparison);

    int status = 0;
    if (comparison)
        for (const summary::RunChange &change : comparison->changes)
            if (change.change == summary::Change::regressed ||
                change.change == summary::Change::gone)
                status = 1;
    if (!page.empty()) {
        std::error_code ignored;
        // summary_page makes its links relative to this folder, so it is made absolute first; a
        // bare "page.html" would otherwise have an empty parent.
        const std::string directory =
            std::filesystem::absolute(page, ignored).parent_path().string();
        const picture::WriteResult written = picture::write_file(
            page, summary::summary_page(runs, comparison, directory, utc_now()));
        if (!written) {
            std::cerr << "reverse-blend-summary: the page could not be written to " << page
                      << ": " << written.error << "\n";
            return 2;
        }
        std::cout << "Page written to " << page << "\n";
    }
    // An unreadable record outranks a regression: with both, the exit status is 2.
    return unreadable ? 2 : status;
}
