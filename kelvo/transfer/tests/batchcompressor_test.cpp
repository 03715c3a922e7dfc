// Packing the upload batch while it is written: whatever the pieces it is told about, the
// result is bzip2 of the finished file; bytes past the whole part may still change; a packer
// given up leaves neither its temporary file nor a target.
#include "kelvo/transfer/batchcompressor.h"

#include "kelvo/core/bzip.h"
#include "kelvo/core/latin1.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>
#include <wx/init.h>

using kelvo::test::ReadFile;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;

namespace {

wxInitializer g_wx;

std::string Text(size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    static const char* words[] = {"position ", "weather ", "report ", "\r\n", "12.5N "};
    std::string s;
    while (s.size() < size) {
        if (rng() % 8 == 0)
            for (int k = 0; k < 40; ++k)
                s += static_cast<char>(rng());
        else
            s += words[rng() % 5];
    }
    s.resize(size);
    return s;
}

std::vector<std::string> Leftovers(const std::string& folder)
{
    std::vector<std::string> found;
    DIR* dir = opendir(folder.c_str());
    while (struct dirent* e = dir ? readdir(dir) : nullptr)
        if (e->d_name[0] == '.' && std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            found.push_back(e->d_name);
    if (dir)
        closedir(dir);
    return found;
}

}  // namespace

TEST(BatchCompressor, PackedAsTheFinishedFileWhateverThePieces)
{
    const std::string data = Text(2500000, 7);  // three blocks of 900k
    struct Case {
        const char* what;
        std::vector<size_t> pieces;  // whole lengths told one after the other
        size_t length;
    } cases[] = {
        {"told nothing before the end", {}, data.size()},
        {"told in odd pieces", {1, 4097, 65536, 900000, 900001, 1800000, 2499999}, data.size()},
        {"told the same length twice and a smaller one", {100000, 100000, 50, 2000000}, data.size()},
        {"an empty batch", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string batch = TempPath("client.x"), target = TempPath("client.x.bz2");
        unlink(target.c_str());
        WriteFile(batch, "");
        CBatchCompressor packer(batch, target);
        ASSERT_TRUE(packer.Start());
        std::FILE* f = std::fopen(batch.c_str(), "r+b");
        ASSERT_NE(nullptr, f);
        size_t written = 0;
        for (size_t whole : c.pieces) {
            if (whole > written) {
                // Bytes past the whole part may be written and changed before they count.
                std::string junk(std::min<size_t>(5000, c.length - whole + 1), 'j');
                std::fseek(f, static_cast<long>(written), SEEK_SET);
                std::fwrite(data.data() + written, 1, whole - written, f);
                std::fwrite(junk.data(), 1, junk.size(), f);
                std::fflush(f);
                written = whole;
            }
            packer.Grow(static_cast<off_t>(whole));
        }
        std::fseek(f, static_cast<long>(written), SEEK_SET);
        std::fwrite(data.data() + written, 1, c.length - written, f);
        std::fflush(f);
        ASSERT_EQ(0, ftruncate(fileno(f), static_cast<off_t>(c.length)));
        std::fclose(f);
        ASSERT_TRUE(packer.Finish(static_cast<off_t>(c.length)));

        CBZip bzip;
        ASSERT_TRUE(bzip.CompressFile(FromLatin1(batch), FromLatin1(TempPath("whole.bz2"))));
        std::string packed = ReadFile(target), whole = ReadFile(TempPath("whole.bz2"));
        EXPECT_TRUE(packed == whole) << packed.size() << " bytes against " << whole.size();
        EXPECT_TRUE(Leftovers(TempPath("")).empty());
    }
}

TEST(BatchCompressor, GivenUpOrFailedLeavesNothing)
{
    const std::string batch = TempPath("client.x"), target = TempPath("client.x.bz2");
    WriteFile(batch, Text(300000, 3));
    unlink(target.c_str());
    {
        CBatchCompressor packer(batch, target);
        ASSERT_TRUE(packer.Start());
        packer.Grow(200000);
    }
    EXPECT_EQ(-1, access(target.c_str(), F_OK)) << "no target without Finish";
    EXPECT_TRUE(Leftovers(TempPath("")).empty());

    // The batch ends before the length it is finished with: no target.
    {
        CBatchCompressor packer(batch, target);
        ASSERT_TRUE(packer.Start());
        EXPECT_FALSE(packer.Finish(400000));
    }
    EXPECT_EQ(-1, access(target.c_str(), F_OK));
    EXPECT_TRUE(Leftovers(TempPath("")).empty());

    // No batch, or no folder for the target: it does not start.
    CBatchCompressor noBatch(TempPath("missing"), target);
    EXPECT_FALSE(noBatch.Start());
    EXPECT_FALSE(noBatch.Finish(0));
    CBatchCompressor noFolder(batch, TempPath("missing/client.x.bz2"));
    EXPECT_FALSE(noFolder.Start());
    EXPECT_TRUE(Leftovers(TempPath("")).empty());
}
