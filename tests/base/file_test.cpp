#include "base/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/error.h"
#include "support/temp_dir.h"

namespace {

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(Files, PrivateFoldersAndReplacedFiles) {
  testing_support::TempDir dir;
  auto data = dir / "share" / "com.example.app";
  base::make_private_dir(data);
  base::make_private_dir(data / "accounts");
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "accounts"), 0700u);
  ::chmod(data.c_str(), 0755);
  base::make_private_dir(data);  // an existing folder is tightened too
  EXPECT_EQ(mode_of(data), 0700u);

  // A temporary file left world-readable by an earlier run does not pass its mode on.
  testing_support::write_text(data / "f.tmp", "old");
  ::chmod((data / "f.tmp").c_str(), 0644);
  base::replace_file(data / "f", data / "f.tmp", "new");
  EXPECT_EQ(base::read_file(data / "f"), "new");
  EXPECT_EQ(mode_of(data / "f"), 0600u);
  EXPECT_THROW(base::read_file(data / "missing"), base::Error);
  EXPECT_THROW(base::replace_file(dir / "no" / "f", dir / "no" / "f.tmp", "x"), base::Error);
}

}  // namespace
