#pragma once
#include <string>

namespace tolvar::test {

// A private temp folder removed with everything in it when the fixture ends.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Writes a file (creating parent folders) and returns its path.
    std::string write(const std::string& name, const std::string& content, unsigned mode = 0644) const;

private:
    std::string path_;
};

// A temp folder that is also the helper's home folder for this process (and for children
// started with TOLVAR_HOME set to it).
class TempHome : public TempDir {
public:
    TempHome();
    ~TempHome();
};

// The permission bits (07777) of the entry itself (a link is not followed); 0 when missing.
unsigned modeOf(const std::string& path);

// Runs a shell line and returns its exit status (for building fixtures: git repos and such).
int sh(const std::string& line);
// Runs a shell line and returns its standard output.
std::string shOut(const std::string& line);

}  // namespace tolvar::test
