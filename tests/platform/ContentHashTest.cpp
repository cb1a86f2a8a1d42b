/*
 * Checks the content hash of bytes in memory, its hex form in both directions, and the hash of a
 * file read through a descriptor, for which the in-memory hash is the reference.
 */
#include "platform/ContentHash.h"

#include "platform/FileDescriptor.h"
#include "tests/support/TempFolder.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kelvara {
namespace {

std::span<const std::byte> bytesOf(std::string_view text)
{
    // The span only refers to the text, which must outlive it.
    return std::as_bytes(std::span(text.data(), text.size()));
}

TEST(ContentHash, IsXxh3OfTheBytesAndItsHexReadsBack)
{
    // XXH3-128 of the empty input, as xxhsum -H2 prints it.
    EXPECT_EQ(contentHashOf({}).hex(), "99aa06d3014798d86001c324468d497f");
    const ContentHash hash = contentHashOf(bytesOf("kelvara"));
    EXPECT_NE(hash, contentHashOf(bytesOf("kelvarb")));
    EXPECT_EQ(ContentHash::fromHex(hash.hex()), hash);
    EXPECT_EQ(ContentHash::fromHex("99AA06D3014798D86001C324468D497F"), contentHashOf({}));
    // In turn: nothing, 31 digits, a letter that is no hex digit, a sign, and 33 digits.
    for (const char* bad : {"", "99aa06d3014798d86001c324468d497", "99aa06d3014798d86001c324468d497g",
                            "+9aa06d3014798d86001c324468d497f", "99aa06d3014798d86001c324468d497f0"})
        EXPECT_FALSE(ContentHash::fromHex(bad).has_value()) << bad;
}

TEST(ContentHash, OfADescriptorIsTheHashOfEveryByteWhateverTheOffset)
{
    test::TempFolder folder;
    std::string content;
    for (int i = 0; i < 200'000; ++i)
        content += static_cast<char>(i * 7);
    const std::string path = folder / "big.bin";
    // The stream is a temporary, closed at the end of this statement, so the content is written
    // out before the file is opened below.
    std::ofstream(path, std::ios::binary) << content;
    FileDescriptor fd = openFile(path.c_str(), O_RDONLY);
    ASSERT_TRUE(fd.valid());
    // Hashing from the current position would miss the first 1000 bytes; the last check wants the
    // offset left where it was.
    ASSERT_EQ(::lseek(fd.get(), 1000, SEEK_SET), 1000);
    EXPECT_EQ(contentHashOfDescriptor(fd.get(), path), contentHashOf(bytesOf(content)));
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 1000);
}

} // namespace
} // namespace kelvara
