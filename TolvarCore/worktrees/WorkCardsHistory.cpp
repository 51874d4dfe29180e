// Memory cards from git history: which commit brought a branch into the main line, when, through
// which pull request, and what lay between the branch's start and its last commit.
#include <algorithm>
#include <charconv>
#include <set>

#include "foundation/GitStamps.hpp"
#include "foundation/Runners.hpp"
#include "foundation/Text.hpp"
#include "services/ConnectionLog.hpp"
#include "worktrees/WorkCards.hpp"

namespace tolvar {

namespace {

constexpr double gitSeconds = 60;

// A failed run and an empty answer look the same to the caller; update() skips the worktree in
// both cases.
std::string git(const std::string& folder, const std::vector<std::string>& arguments) {
    return runGit(folder, arguments, gitSeconds).value_or("");
}

// git's answer in the repository, kept in `answers` while the references named, the files of the
// repository's git folder named and the history stand still; git's exit statuses in `kept` are
// answers too. Without answers, git is simply asked.
std::optional<std::string> gitKept(GitAnswers* answers, const std::string& repo,
                                   const std::vector<std::string>& arguments, const std::vector<std::string>& refs,
                                   const std::vector<std::string>& files = {}, const std::vector<int>& kept = {0},
                                   const GitAnswers::MoreStamps& more = {}) {
    if (!answers) return runGit(repo, arguments, gitSeconds);
    // Stays empty when the repository's layout or its base stamps cannot be had. ask() is then
    // called without stamps.
    std::optional<GitStamps::Stamps> stamps;
    if (auto layout = GitStamps::layout(repo)) {
        stamps = GitStamps::base(*layout);
        if (stamps) {
            GitStamps::addHistory(*stamps, *layout);
            for (const auto& f : files) GitStamps::add(*stamps, {layout->commonDir + "/" + f});
            // Stamps that lack one of the references could miss a change to it, so the whole set
            // is dropped.
            if (!GitStamps::addRefs(*stamps, *layout, refs)) stamps.reset();
        }
    }
    auto said = answers->ask(repo, arguments, gitSeconds, stamps, Date::now(), kept, more);
    // `kept` matters to ask() alone. A listed status such as 2 still reaches the caller as no
    // answer, just like a failure.
    if (!said || said->status != 0) return std::nullopt;
    return trimmed(said->out);
}

std::vector<std::string> nonEmptyLines(std::string_view text) {
    std::vector<std::string> out;
    for (auto& line : splitLines(text))
        if (!line.empty()) out.push_back(std::move(line));
    return out;
}

// Empty pieces are kept, so fields hold their positions: "a,,b" split at the comma gives "a", ""
// and "b". Empty text gives one empty piece, hence the result has at least one element and
// fields[0] can be read.
std::vector<std::string> pieces(std::string_view text, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        out.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

// A decimal count; anything else ("-" for a binary file) counts as 0.
std::int64_t countOf(std::string_view text) {
    std::int64_t v = 0;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops without an error at the first character that is no digit, so the end is
    // checked too; "12x" would otherwise count as 12.
    if (err != std::errc() || end != text.data() + text.size()) return 0;
    return v;
}

bool named(const std::string& branch) { return !branch.empty() && branch != "(detached)"; }

// A card without a merge date takes its place by the time it was made.
Date sortTime(const WorkCard& c) { return c.mergedAt.value_or(c.saved); }

// Taken by value: update() compares two such copies, so a new seen stamp by itself is no change.
std::vector<WorkCard> withoutSeen(std::vector<WorkCard> cards) {
    for (WorkCard& c : cards) c.seen = WorkCards::distantPast;
    return cards;
}

}  // namespace

std::optional<Date> WorkCards::parseGitDate(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS then Z or ±HH:MM
    if (text.size() < 20 || text[10] != 'T') return std::nullopt;
    // The clock time is first read as if it were UTC; the zone is taken off at the end.
    auto base = parseISODate(std::string(text.substr(0, 19)) + "Z");
    if (!base) return std::nullopt;
    std::string_view zone = text.substr(19);
    if (zone == "Z") return base;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
    for (std::size_t i : {1, 2, 4, 5})
        if (zone[i] < '0' || zone[i] > '9') return std::nullopt;
    const int hours = (zone[1] - '0') * 10 + (zone[2] - '0');
    const int minutes = (zone[4] - '0') * 10 + (zone[5] - '0');
    if (hours > 23 || minutes > 59) return std::nullopt;
    // East of UTC is positive and is subtracted: 12:00:00+02:00 has the offset 7,200 and becomes
    // 10:00 UTC. For -05:30 the offset is -19,800, so subtracting it adds five and a half hours.
    const double offset = (hours * 3'600 + minutes * 60) * (zone[0] == '-' ? -1.0 : 1.0);
    return *base - offset;
}

// Records end with \x1e and their fields are parted by NUL, in the order hash, parents, date,
// subject, body. repoInfo() calls this once per tip with the same info, so the maps grow across
// calls.
void WorkCards::takeMainLog(std::string_view log, RepoInfo& info) {
    for (const std::string& record : pieces(log, '\x1e')) {
        // Git puts a line break between records; untrimmed, it would become part of the next hash.
        const std::string piece = trimmed(record);
        if (piece.empty()) continue;
        auto fields = pieces(piece, '\0');
        if (fields.size() < 4) continue;
        // The tips usually share most of their history; the entry from the first tip read stays.
        if (info.main.count(fields[0])) continue;
        RepoInfo::Commit commit;
        commit.parents = piecesOf(fields[1], ' ');
        commit.date = parseGitDate(fields[2]);
        commit.subject = fields[3];
        commit.body = fields.size() > 4 ? fields[4] : std::string();
        // The second parent of a merge is the tip of the branch brought in, so makeCard() can go
        // from a branch's head straight to its merge. When the same head was merged twice, the
        // entry met first stays.
        if (commit.parents.size() > 1) info.mergeOf.try_emplace(commit.parents[1], fields[0]);
        info.main.emplace(fields[0], std::move(commit));
    }
}

// Expects lines of added, deleted and path, parted by tabs, and skips lines without two tabs. The
// totals cover the whole diff, while the file list holds at most the 40 paths with the most
// changed lines.
void WorkCards::takeNumstat(std::string_view numstat, WorkCard& card) {
    struct Row {
        std::int64_t sum;
        std::string path;
    };
    std::vector<Row> rows;
    card.fileCount = card.added = card.deleted = 0;
    for (const std::string& line : nonEmptyLines(numstat)) {
        const std::size_t first = line.find('\t');
        if (first == std::string::npos) continue;
        const std::size_t second = line.find('\t', first + 1);
        if (second == std::string::npos) continue;
        const std::int64_t added = countOf(std::string_view(line).substr(0, first));
        const std::int64_t deleted = countOf(std::string_view(line).substr(first + 1, second - first - 1));
        // A binary file adds nothing to the line totals but still counts as a file. Its sum of 0
        // puts it behind the files with changed lines.
        ++card.fileCount;
        card.added += added;
        card.deleted += deleted;
        rows.push_back({added + deleted, line.substr(second + 1)});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.sum > b.sum; });
    card.files.clear();
    for (std::size_t i = 0; i < rows.size() && i < 40; ++i) card.files.push_back(rows[i].path);
}

WorkCards::RepoInfo WorkCards::repoInfo(const std::string& repo, GitAnswers* answers) {
    RepoInfo info;
    const std::vector<std::string> mainRefs{"refs/remotes/origin/HEAD", "refs/remotes/origin/main",
                                            "refs/remotes/origin/master", "refs/heads/main", "refs/heads/master"};
    std::vector<std::string> arguments{"for-each-ref", "--format=%(refname)"};
    arguments.insert(arguments.end(), mainRefs.begin(), mainRefs.end());
    // for-each-ref prints just those of the given names that exist; a failure leaves the list
    // empty, and with it the tips.
    const auto refs = nonEmptyLines(gitKept(answers, repo, arguments, mainRefs).value_or(""));
    auto exists = [&](const char* ref) { return std::find(refs.begin(), refs.end(), ref) != refs.end(); };
    // Takes at most one remote and one local tip, the first that exists in each group. The remote
    // one goes first and becomes info.tip; the local one is read as well, for merges not yet
    // pushed.
    for (const auto& group : {std::vector<const char*>{"refs/remotes/origin/HEAD", "refs/remotes/origin/main",
                                                       "refs/remotes/origin/master"},
                              std::vector<const char*>{"refs/heads/main", "refs/heads/master"}})
        for (const char* ref : group)
            if (exists(ref)) {
                info.tips.emplace_back(ref);
                break;
            }
    if (!info.tips.empty()) info.tip = info.tips.front();
    // With --first-parent, info.main holds the commits of the main line itself and not those that
    // came in through a merge's other parents. makeCard() relies on this to tell a merged head
    // from one lying on the line.
    for (const std::string& tip : info.tips)
        takeMainLog(
            gitKept(answers, repo,
                    {"log", "--first-parent", "--max-count=5000", "--format=%H%x00%P%x00%cI%x00%s%x00%b%x1e", tip},
                    {tip})
                .value_or(""),
            info);
    // Status 2: there is no remote of that name, an answer as lasting as the configuration.
    if (auto remote = gitKept(answers, repo, {"remote", "get-url", "origin"}, {}, {}, {0, 2})) info.remote = *remote;
    return info;
}

// Looks for the head in three places: as the second parent of a known merge, as a commit of the
// main line itself, and last by asking git for a later merge. Each way may set `base`, the commit
// from which the branch's own work is counted.
WorkCard WorkCards::makeCard(const Worktree& tree, const std::string& head, const RepoInfo& info, bool askGitHub,
                             Date now, ConnectionLog* log, GitAnswers* answers) {
    WorkCard card;
    card.repo = tree.repo;
    card.project = tree.project;
    card.path = tree.path;
    card.branch = tree.branch;
    card.head = head;
    card.created = tree.created;
    card.saved = card.seen = now;
    const std::string& repo = tree.repo;

    std::optional<std::string> base;
    if (auto merge = info.mergeOf.find(head); merge != info.mergeOf.end() && info.main.count(merge->second)) {
        const RepoInfo::Commit& m = info.main.at(merge->second);
        card.mergeCommit = merge->second;
        card.mergedAt = m.date;
        card.pr = prFromSubject(m.subject, m.body, info.remote);
        // The first parent is the main line just before the merge, so what lies between it and the
        // head came from the branch.
        if (!m.parents.empty()) base = m.parents.front();
    } else if (auto own = info.main.find(head); own != info.main.end()) {
        // The head is on the main line without a merge of its own, as after a fast-forward, so its
        // own commit date serves as the merge date.
        card.mergedAt = own->second.date;
        if (named(tree.branch)) {
            const std::string ref = "refs/heads/" + tree.branch;
            // The branch's reflog, newest entry first, so back() is the oldest position still
            // recorded. The log file is named among the stamps because the answer rests on it as
            // well as on the reference.
            const auto reflog = nonEmptyLines(
                gitKept(answers, repo, {"log", "-g", "--format=%H", ref}, {ref}, {"logs/" + ref}).value_or(""));
            // When the oldest entry is the head itself, the reflog shows no starting point other
            // than the head. The card then gets no base and no pull request from this commit.
            if (!reflog.empty() && reflog.back() != head) {
                card.pr = prFromSubject(own->second.subject, own->second.body, info.remote);
                base = reflog.back();
            }
        }
    } else {
        for (const std::string& tip : info.tips) {
            // --ancestry-path keeps the commits that descend from the head, and --reverse puts the
            // oldest first, so front() is the earliest merge above the head. This also finds a
            // branch that reached the main line by way of another branch.
            const auto merges = nonEmptyLines(
                gitKept(answers, repo, {"rev-list", "--ancestry-path", "--merges", "--reverse", head + ".." + tip},
                        {tip})
                    .value_or(""));
            if (merges.empty()) continue;
            const std::string& mergeCommit = merges.front();
            auto text = gitKept(answers, repo, {"log", "-1", "--format=%cI%x00%s%x00%b%x00%P", mergeCommit}, {});
            // Once a tip has shown a merge, the search ends with it, even when the merge commit
            // cannot be read.
            if (!text) break;
            // The order here is date, subject, body, parents, unlike in takeMainLog(). An empty
            // body still holds its place, so the parents stay in the fourth field.
            const auto fields = pieces(*text, '\0');
            card.mergeCommit = mergeCommit;
            card.mergedAt = parseGitDate(fields[0]);
            const std::string subject = fields.size() > 1 ? fields[1] : "";
            const std::string body = fields.size() > 2 ? fields[2] : "";
            card.pr = prFromSubject(subject, body, info.remote);
            if (fields.size() > 3)
                if (auto parents = piecesOf(fields[3], ' '); !parents.empty()) base = parents.front();
            break;
        }
    }
    // Without a base there is no range to list or compare. The card goes out with what is known so
    // far, and GitHub is not asked.
    if (!base) return card;
    // Two dots: the commits reachable from the head but not from the base, at most 50 subjects. No
    // references are named, since both ends are hashes.
    card.commits = nonEmptyLines(
        gitKept(answers, repo, {"log", "--format=%s", "--max-count=50", *base + ".." + head}, {}).value_or(""));
    // Whether a file counts as binary rests on the attribute files of the folders it lies in.
    const auto attributes = [&repo](const std::string& out) -> std::optional<GitStamps::Stamps> {
        // For src/a/b.cpp the set becomes "", "src" and "src/a", so three .gitattributes files are
        // stamped. The empty name stands for the top of the repository.
        std::set<std::string> folders{""};
        for (const auto& line : nonEmptyLines(out)) {
            const auto fields = pieces(line, '\t');
            if (fields.size() < 3) continue;
            const std::string path = fields[2];
            // A rename names two places; a quoted path is not its own name.
            if (path.find("=>") != std::string::npos || path.starts_with("\"")) return std::nullopt;
            for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
                folders.insert(path.substr(0, slash));
        }
        GitStamps::Stamps stamps;
        for (const auto& f : folders) GitStamps::add(stamps, {repo + (f.empty() ? "" : "/" + f) + "/.gitattributes"});
        return stamps;
    };
    // Three dots compare the head with its merge base. With two, changes made on the main line
    // after the branch began would show up here reversed.
    takeNumstat(
        gitKept(answers, repo, {"diff", "--numstat", *base + "..." + head}, {}, {}, {0}, attributes).value_or(""),
        card);
    // GitHub is asked when the commit message gave no pull request or one without a title. An
    // empty answer leaves what the message gave.
    if (askGitHub && (!card.pr || !card.pr->title))
        if (auto pr = prFromGitHub(card, log ? *log : ConnectionLog::shared(), now)) card.pr = pr;
    return card;
}

bool WorkCards::update(const std::vector<Worktree>& trees, const Sources& sources, bool askGitHub, Date now,
                       ConnectionLog* log, GitAnswers* answers) {
    const std::vector<WorkCard> before = withoutSeen(cards);
    // Filled on demand, so each repository's main line is read at most once per call, and not at
    // all when its cards can be reused.
    std::map<std::string, RepoInfo> infos;
    for (const Worktree& tree : trees) {
        if (!tree.merged) continue;
        // The worktree's own folder is asked when the caller did not supply the head.
        const std::string head = tree.head ? *tree.head : git(tree.path, {"rev-parse", "HEAD"});
        if (head.empty()) continue;
        auto same = std::find_if(cards.begin(), cards.end(), [&](const WorkCard& c) { return c.path == tree.path; });
        WorkCard card;
        // Same folder and same commit: the card is taken over with what it already knows and git
        // is not asked again. It is moved out before its slot is erased. The removal marks go,
        // since the worktree is here again.
        if (same != cards.end() && same->head == head) {
            card = std::move(*same);
            cards.erase(same);
            card.removed.reset();
            card.removedHow.reset();
        } else {
            // Another head in the same folder is other work, so the old card gives way to a new
            // one.
            if (same != cards.end()) cards.erase(same);
            auto info = infos.find(tree.repo);
            if (info == infos.end()) info = infos.emplace(tree.repo, repoInfo(tree.repo, answers)).first;
            card = makeCard(tree, head, info->second, askGitHub, now, log, answers);
        }
        card.conversations = conversations(card.path, card.conversations, sources);
        // Runs for reused cards too, so a pull request may arrive later than its card. The first
        // app session with a link for this branch decides; the link supplies number and address
        // but no title.
        if (!card.pr) {
            for (const auto& app : sources.apps) {
                auto link = std::find_if(app.prs.begin(), app.prs.end(),
                                         [&](const AppSessionIndex::PRLink& l) { return l.branch == card.branch; });
                if (link == app.prs.end()) continue;
                card.pr = WorkCard::PR{link->number, std::nullopt, link->url};
                break;
            }
        }
        card.seen = now;
        cards.push_back(std::move(card));
    }
    std::stable_sort(cards.begin(), cards.end(),
                     [](const WorkCard& a, const WorkCard& b) { return sortTime(a) > sortTime(b); });
    // Follows the sort, so the oldest merges fall out first. Cards whose worktree is not among
    // `trees` stay until then.
    if (cards.size() > cap) cards.resize(cap);
    return withoutSeen(cards) != before;
}

// Renews the conversations of the first card with this path and leaves its seen stamp and place
// alone. An unknown path changes nothing.
void WorkCards::refresh(const std::string& path, const Sources& sources) {
    for (WorkCard& c : cards)
        if (c.path == path) {
            c.conversations = conversations(c.path, c.conversations, sources);
            return;
        }
}

}  // namespace tolvar
