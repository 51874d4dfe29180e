/*
 * Builds a throwaway home laid out the way the session readers expect, so that tests run them
 * against real files. SessionHome owns the temp folder; its writers put a file below it, stamp its
 * modification time and return its path, and roots() points the code under test at the same
 * folders. The stamp has to come after the write, since writing moves the time again.
 */
#pragma once
// Fixture homes for the session readers: transcripts, app session files, Codex rollouts and
// Gemini chats written into a temp folder, with modification times set by hand.
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ScopedEnv.hpp"
#include "TempHome.hpp"
#include "foundation/Date.hpp"
#include "sessions/SessionRoots.hpp"

namespace tolvar::test {

// Access and modification time both become the whole seconds of the date; the cast drops a
// fraction. A symbolic link is stamped itself, not its target.
inline void setModified(const std::string& path, Date when) {
    timespec times[2];
    times[0].tv_sec = static_cast<time_t>(when.seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

inline std::string joinedLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// A user home with every tool's folder below it, and an archive folder of its own.
struct SessionHome {
    TempDir dir;
    // Initialised from dir, so it has to stay declared after it.
    std::string projects = dir / ".claude/projects";

    SessionRoots roots() const {
        return SessionRoots(dir / ".config/Claude/claude-code-sessions", projects, dir / ".codex/sessions",
                            dir / ".gemini/tmp", dir / "tolvar/archive");
    }

    std::string transcript(const std::string& project, const std::string& id, const std::vector<std::string>& lines,
                           Date when = Date{1'700'000'000}) const {
        auto path = dir.write(".claude/projects/" + project + "/" + id + ".jsonl", joinedLines(lines));
        setModified(path, when);
        return path;
    }
    std::string appSession(const std::string& name, const std::string& json, Date when = Date{1'700'000'000}) const {
        auto path = dir.write(".config/Claude/claude-code-sessions/" + name, json);
        setModified(path, when);
        return path;
    }
    std::string rollout(const std::string& name, const std::vector<std::string>& lines,
                        Date when = Date{1'700'000'000}) const {
        auto path = dir.write(".codex/sessions/2024/05/01/" + name, joinedLines(lines));
        setModified(path, when);
        return path;
    }
    std::string geminiChat(const std::string& project, const std::string& name, const std::string& json,
                           Date when = Date{1'700'000'000}) const {
        auto path = dir.write(".gemini/tmp/" + project + "/chats/" + name, json);
        setModified(path, when);
        return path;
    }
};

// The text goes into the JSON as it stands, so quotes and backslashes in it must already be
// escaped.
inline std::string userLine(const std::string& text, const std::string& cwd = "/work/shop") {
    return R"({"type":"user","cwd":")" + cwd + R"(","message":{"role":"user","content":")" + text + R"("}})";
}

}  // namespace tolvar::test
