#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Date.hpp"
#include "sessions/AgentSession.hpp"
#include "sessions/Sessions.hpp"

namespace tolvar {

// Coding-agent conversations and the memory cards of worktrees arranged as projects (a
// repository's main checkout, or a plain folder) holding folders (the checkout and each
// coding-agent worktree), each folder holding its conversations, newest first.
struct SessionTree {
    // What the tree needs of a worktree's memory card. The memory cards live in a higher layer,
    // which fills this view: the texts its search tries, its title, its folder and its checkout.
    struct Card {
        std::string repo;                // the repository's main checkout
        std::string path;                // the worktree's folder: the card's identity
        std::optional<Date> removed;     // when the worktree was removed
        std::string title;               // the card's display title
        std::vector<std::string> texts;  // every text the search tries, the title first
        bool operator==(const Card&) const = default;
        // True for an empty text, else when a text contains it ignoring case.
        bool matches(const std::string& text) const;
    };

    struct Folder {
        std::string path;
        std::string name;  // the worktree's name, "Main checkout" or a sub-folder's name
        bool isWorktree = false;
        bool remote = false;  // on a network mount: never searched for ".git"
        std::optional<Card> card;
        std::vector<AgentSession> sessions;  // newest first
        Date lastActive = Sessions::earliest;
        bool operator==(const Folder&) const = default;

        std::string id() const { return "folder:" + path; }
        std::int64_t bytes() const;
    };

    struct Project {
        std::string path;
        std::string name;
        std::vector<Folder> recent;
        std::vector<Folder> older;
        std::vector<Card> removed;
        Date lastActive = Sessions::earliest;
        bool operator==(const Project&) const = default;

        std::string id() const { return "project:" + path; }
        int sessionCount() const;
        int worktreeCount() const;
        int usedSince(Date since) const;
    };

    static constexpr double olderAfter = 604'800;

    std::vector<Project> projects;
    bool operator==(const SessionTree&) const = default;

    using GitRoot = std::function<std::optional<std::string>(const std::string&)>;

    static SessionTree make(const std::vector<AgentSession>& sessions, const std::vector<Card>& cards, Date now,
                            const GitRoot& gitRoot, const std::vector<std::string>& remoteMounts);
    SessionTree filtered(const std::string& text) const;

    // The nearest folder at or above the path (6 folders at most) that holds a ".git" entry.
    static std::optional<std::string> gitRoot(const std::string& folder);
    // The mount points of network file systems, except "/" and anything under "/dev".
    static std::vector<std::string> remoteMounts();
};

}  // namespace tolvar
