/*
 * Checks packing one file into a zip archive, and the folder and file helpers, on real files below
 * the test's own tmp() folder. The archive is read back with libzip, independently of the code
 * that wrote it. The helpers return 0 on success and an error code otherwise.
 */
#include <gtest/gtest.h>
#include <zip.h>
#include <filesystem>
#include "platform/errors.h"
#include "platform/fsutil.h"
#include "platform/zip.h"
#include "tests/common/test_env.h"

namespace {

namespace fs = std::filesystem;

class ZipTest : public ztest::HermeticTest {};

TEST_F(ZipTest, ReplacesAnyFileWithOneDeflateEntry) {
  const fs::path src = tmp() / "data.bin";
  std::string content(100000, 'x');
  // Every seventh byte varies, zero bytes included, while the runs of x between them keep the data
  // compressible enough for the size check below.
  for (size_t i = 0; i < content.size(); i += 7) content[i] = static_cast<char>(i);
  ztest::WriteFileBytes(src, content);
  const fs::path archive = tmp() / "out.zip";
  // Whatever stands at the target path has to be replaced, even if it is no archive.
  ztest::WriteFileBytes(archive, "not a zip at all");
  ASSERT_EQ(platform::ZipSingleFile(U(archive.string()), U(src.string()), u"Inner.dat"), 0u);

  int err = 0;
  // ZIP_CHECKCONS makes libzip apply stricter consistency checks while opening.
  zip_t* z = zip_open(archive.string().c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  ASSERT_NE(z, nullptr) << err;
  ASSERT_EQ(zip_get_num_entries(z, 0), 1);
  zip_stat_t st;
  ASSERT_EQ(zip_stat_index(z, 0, 0, &st), 0);
  EXPECT_STREQ(st.name, "Inner.dat");
  EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
  EXPECT_LT(st.comp_size, st.size);
  std::string back(st.size, '\0');
  zip_file_t* f = zip_fopen_index(z, 0, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(zip_fread(f, back.data(), back.size()), static_cast<zip_int64_t>(back.size()));
  zip_fclose(f);
  zip_close(z);
  EXPECT_EQ(back, content);
}

TEST_F(ZipTest, AMissingSourceLeavesNoArchive) {
  const fs::path archive = tmp() / "out.zip";
  EXPECT_NE(platform::ZipSingleFile(U(archive.string()), U((tmp() / "missing").string()), u"x"), 0u);
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_NE(platform::ZipSingleFile(U((tmp() / "no" / "dir" / "a.zip").string()), U(archive.string()), u"x"), 0u);
}

class FsUtilTest : public ztest::HermeticTest {};

TEST_F(FsUtilTest, ForceFoldersCreatesParentsAndRefusesFiles) {
  const fs::path deep = tmp() / "a" / "b" / "c";
  EXPECT_EQ(platform::ForceFolders(U(deep.string())), 0u);
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(platform::ForceFolders(U(deep.string() + "/")), 0u);  // exists already
  ztest::WriteFileBytes(tmp() / "file", "x");
  EXPECT_EQ(platform::ForceFolders(U((tmp() / "file").string())), platform::ERROR_ALREADY_EXISTS);
  // Here a plain file stands where a parent folder is needed.
  EXPECT_NE(platform::ForceFolders(U((tmp() / "file" / "sub").string())), 0u);
  EXPECT_TRUE(platform::PathIsFile(U((tmp() / "file").string())));
  EXPECT_FALSE(platform::PathIsFile(U(deep.string())));
  EXPECT_EQ(platform::RemoveFile(U((tmp() / "file").string())), 0u);
  // Removing a missing file is reported, not taken as success.
  EXPECT_EQ(platform::RemoveFile(U((tmp() / "file").string())), platform::ERROR_FILE_NOT_FOUND);
}

}  // namespace
