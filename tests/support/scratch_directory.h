// A test's own directory for the files a run meets, made fresh and removed
// with everything in it; and the whole of what it holds, laid out before a
// run and compared after it.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace texeol_test {

// A temporary directory under TMPDIR (/tmp when unset) that exists for the
// life of the object.
class scratch_directory {
  public:
    scratch_directory();
    ~scratch_directory();
    scratch_directory(const scratch_directory&) = delete;
    scratch_directory& operator=(const scratch_directory&) = delete;

    const std::string& path() const { return path_; }
    std::string at(const std::string& name) const { return path_ + "/" + name; }

    void write(const std::string& name, const std::string& bytes, mode_t mode = 0644) const;
    std::string read(const std::string& name) const;
    void make_directory(const std::string& name) const;
    // Every entry below the directory, as relative paths, sorted.
    std::vector<std::string> list() const;

  private:
    std::string path_;
};

// Files by their paths in a directory, and what each holds.
using file_set = std::map<std::string, std::string>;

// The contents of files in a directory, for comparing whole outcomes; a
// symbolic link shows as "->" and its target, as lay_out() makes one.
file_set snapshot(const scratch_directory& directory);

// Lays files out in a directory, making the directories their names hold;
// contents beginning with "->" make a symbolic link to the rest.
void lay_out(const scratch_directory& directory, const file_set& files);

}  // namespace texeol_test
