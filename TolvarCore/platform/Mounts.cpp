/*
 * Turns the kernel's mountinfo table into Mount rows and sorts file system types into network and
 * local ones. parseMountinfo cuts the text into lines, fieldsOf cuts a line at its blanks, and
 * unescaped then decodes the single fields. That order matters: decoding first would put real
 * blanks into paths and split them in the wrong place.
 */
#include "platform/Mounts.hpp"

#include <array>

#include "platform/ProcFS.hpp"

namespace tolvar::mounts {

namespace {

// mountinfo writes blank, tab, line feed and backslash in a path as a backslash and three octal digits.
std::string unescaped(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            auto d = field.substr(i + 1, 3);
            // A first digit of at most 3 keeps the value within one byte. "\040" gives 0 * 64 + 4
            // * 8 + 0 = 32, a blank; a backslash without three such digits is copied as it stands.
            if (d[0] >= '0' && d[0] <= '3' && d[1] >= '0' && d[1] <= '7' && d[2] >= '0' && d[2] <= '7') {
                out += static_cast<char>((d[0] - '0') * 64 + (d[1] - '0') * 8 + (d[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::vector<std::string_view> fieldsOf(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string_view::npos) end = line.size();
        if (end > at) fields.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return fields;
}

}  // namespace

std::vector<Mount> parseMountinfo(std::string_view text) {
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue"
    std::vector<Mount> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        auto fields = fieldsOf(text.substr(at, end - at));
        at = end + 1;
        // Fields 0 to 5 are fixed, then come any number of optional ones up to a lone "-". In the
        // line above, "master:1" is field 6 and the dash field 7, so the type is field 8 and the
        // source field 9.
        size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        // Without a dash the search ends at fields.size(), so this also drops lines that have no
        // separator or no type after it.
        if (fields.size() < 7 || dash + 1 >= fields.size()) continue;
        std::string source = dash + 2 < fields.size() ? unescaped(fields[dash + 2]) : std::string();
        out.push_back(Mount{unescaped(fields[4]), unescaped(fields[dash + 1]), std::move(source)});
    }
    return out;
}

std::vector<Mount> current() {
    // Reading the table asks no file system for anything, so a hung network mount cannot stall it.
    auto text = procfs::readText("/proc/self/mountinfo");
    return text ? parseMountinfo(*text) : std::vector<Mount>{};
}

bool isNetworkType(std::string_view type) {
    static constexpr std::array<std::string_view, 16> network{"nfs",  "nfs4", "cifs",      "smb3",   "smbfs", "ncpfs",
                                                              "afs",  "ceph", "glusterfs", "lustre", "9p",    "davfs",
                                                              "coda", "gpfs", "ocfs2",     "sshfs"};
    for (auto name : network)
        if (type == name) return true;
    // FUSE types carry the program's name after the dot: "fuse.sshfs" leaves "sshfs". Other FUSE
    // types count as local.
    if (type.starts_with("fuse.")) {
        static constexpr std::array<std::string_view, 7> fuse{"sshfs", "rclone",  "s3fs",  "glusterfs",
                                                              "davfs", "gcsfuse", "cephfs"};
        auto sub = type.substr(5);
        for (auto name : fuse)
            if (sub == name) return true;
    }
    return false;
}

}  // namespace tolvar::mounts
