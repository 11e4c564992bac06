// The oracle's pictures in doc/images/ are the ones the oracle makes now:
// each is made again by oracle-picture, as scripts/make-pictures.sh makes
// it, and held pixel by pixel against the committed file, so that the
// documentation cannot show a picture the code no longer expects.
#include "picture/frame_image.h"
#include "x_harness/child_process.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads the list file into argument vectors, runs the tool once per entry to write a PNG into a
// scratch directory, then decodes that PNG and the committed one and compares them. A tool that
// fails or writes no readable PNG ends the test at once, while a missing or differing committed
// picture is only recorded, so one run can report several stale pictures. The fixture makes the
// scratch directory before the test body and removes it afterwards.
struct ListedPicture {
    std::string file;  // in doc/images/
    std::vector<std::string> arguments;
};

// The lines of doc/images/oracle-pictures.txt, comments and blank lines aside.
std::vector<ListedPicture> listed_pictures()
{
    std::vector<ListedPicture> pictures;
    // A list that cannot be opened yields no lines and so an empty vector, which the test rejects
    // before its loop.
    std::ifstream list(DOC_IMAGES "/oracle-pictures.txt");
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream words(line);
        ListedPicture picture;
        // Extraction fails on a blank line and is tested first, so file[0] is read only from a
        // non-empty word.
        if (!(words >> picture.file) || picture.file[0] == '#')
            continue;
        // Words split on whitespace alone, with no quoting, so an argument cannot contain a space:
        // "a.png -x 3" gives the file a.png and the arguments "-x" and "3".
        for (std::string word; words >> word;)
            picture.arguments.push_back(word);
        pictures.push_back(picture);
    }
    return pictures;
}

std::string colour_text(picture::Rgb colour)
{
    return std::to_string(colour.r) + " " + std::to_string(colour.g) + " " +
           std::to_string(colour.b);
}

// Where two frames differ first, in words; empty when they are alike.
std::string first_difference(const picture::Frame &committed, const picture::Frame &made)
{
    // Sizes must agree before the loops, which take their bounds from the made frame but index
    // both.
    if (committed.width != made.width || committed.height != made.height)
        return "it is " + std::to_string(committed.width) + "x" +
               std::to_string(committed.height) + ", the oracle's picture " +
               std::to_string(made.width) + "x" + std::to_string(made.height);
    // Row by row, so a difference at (5,0) is reported before one at (0,1).
    for (int y = 0; y < made.height; ++y)
        for (int x = 0; x < made.width; ++x)
            if (committed.at(x, y) != made.at(x, y))
                return "first at (" + std::to_string(x) + "," + std::to_string(y) +
                       "): committed " + colour_text(committed.at(x, y)) +
                       ", the oracle's " + colour_text(made.at(x, y));
    return "";
}

class DocPictures : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = std::filesystem::temp_directory_path() / "doc-pictures-XXXXXX";
        // mkdtemp replaces the six X's in place, so the string must be writable and afterwards
        // holds the real path.
        ASSERT_TRUE(mkdtemp(pattern.data())) << "cannot make a directory from " << pattern;
        scratch_ = pattern;
    }
    void TearDown() override
    {
        // TearDown runs even after a failed SetUp; scratch_ is then still empty and nothing is
        // removed.
        if (!scratch_.empty())
            std::filesystem::remove_all(scratch_);
    }

    std::string scratch_;
};

}  // namespace

TEST_F(DocPictures, EachCommittedOraclePictureIsTheOneTheOracleMakes)
{
    const std::vector<ListedPicture> pictures = listed_pictures();
    ASSERT_FALSE(pictures.empty()) << "no pictures listed in " DOC_IMAGES "/oracle-pictures.txt";
    for (const ListedPicture &listed : pictures) {
        const std::string committed_path = DOC_IMAGES "/" + listed.file;
        const std::string made_path = scratch_ + "/" + listed.file;
        x_harness::LaunchOptions launch;
        launch.path = ORACLE_PICTURE;
        launch.arguments = listed.arguments;
        // The output path goes last, after the listed arguments, so list entries leave it out.
        launch.arguments.push_back(made_path);
        x_harness::ChildProcess tool(launch);
        const auto ending = tool.wait_for_end(30);
        ASSERT_TRUE(ending && ending->exited_with(0))
            << "oracle-picture for " << listed.file << " ended with "
            << (ending ? x_harness::describe_ending(*ending) : "no end within 30 s");

        const auto made = picture::read_png(made_path);
        ASSERT_TRUE(made) << "oracle-picture wrote no readable PNG to " << made_path;
        const auto committed = picture::read_png(committed_path);
        if (!committed) {
            ADD_FAILURE() << committed_path << " is missing or not a PNG: run "
                          << "scripts/make-pictures.sh";
            continue;
        }
        const std::string difference = first_difference(*committed, *made);
        EXPECT_EQ(difference, "") << committed_path << " is not the oracle's picture ("
                                  << difference << "): run scripts/make-pictures.sh";
    }
}
