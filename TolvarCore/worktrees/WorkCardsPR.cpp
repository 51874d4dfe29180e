// The pull request of a memory card: from the merge commit's own message, and on request from
// GitHub through the user's own gh tool, with the user's own sign-in.
#include <charconv>
#include <cstdlib>
#include <regex>

#include "foundation/JsonCoding.hpp"
#include "foundation/Runners.hpp"
#include "foundation/Text.hpp"
#include "platform/ProgramLocator.hpp"
#include "services/ConnectionLog.hpp"
#include "worktrees/WorkCards.hpp"

namespace tolvar {

namespace {

// The digits of the matched text as a number; none when they do not make one.
std::optional<std::int64_t> digitsOf(const std::string& matched) {
    // Callers pass the whole match, which works because the patterns have no other digits: "Merge
    // pull request #42 from " gives 42. The match ends before the branch name, so digits in that
    // name stay out. A number too large for 64 bits gives none.
    std::string digits;
    for (char c : matched)
        if (c >= '0' && c <= '9') digits += c;
    std::int64_t v = 0;
    auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (digits.empty() || err != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return v;
}

}  // namespace

// Turns a remote address into "owner/name". With "team/app.git" after the host, the result is
// "team/app".
std::optional<std::string> WorkCards::gitHubRepo(const std::string& remote) {
    const std::string text = trimmed(remote);
    const std::string host = webHost;
    for (const std::string& form :
         {"https://" + host + "/", "http://" + host + "/", "git@" + host + ":", "ssh://git@" + host + "/"}) {
        if (!startsWith(text, form)) continue;
        std::string rest = text.substr(form.size());
        if (endsWith(rest, ".git")) rest.resize(rest.size() - 4);
        // Exactly two parts are accepted; a longer path such as "team/app/tree" is no repository
        // name and gives none.
        if (piecesOf(rest, '/').size() != 2) return std::nullopt;
        return rest;
    }
    return std::nullopt;
}

// Knows two subject forms: GitHub's merge commit and the number in brackets that a squash merge
// puts at the end. Any other subject gives none.
std::optional<WorkCard::PR> WorkCards::prFromSubject(const std::string& subject, const std::string& body,
                                                     const std::optional<std::string>& remote) {
    static const std::regex merge("^Merge pull request #(\\d+) from ");
    static const std::regex squash(" \\(#(\\d+)\\)$");
    // Stays empty for a remote that is missing or not on GitHub; the pull request then has its
    // number but no address.
    std::optional<std::string> prefix;
    if (remote)
        if (auto repo = gitHubRepo(*remote)) prefix = "https://" + std::string(webHost) + "/" + *repo + "/pull/";
    WorkCard::PR pr;
    std::smatch m;
    if (std::regex_search(subject, m, merge)) {
        auto number = digitsOf(m.str(0));
        if (!number) return std::nullopt;
        pr.number = *number;
        // A merge commit's subject names the branch, so the title comes from the first line of the
        // body that is not blank. With no such line the title stays unset, and makeCard() may ask
        // GitHub for it.
        for (const std::string& line : piecesOf(body, '\n'))
            if (auto t = trimmedOfBlanks(line); !t.empty()) {
                pr.title = t;
                break;
            }
    } else if (std::regex_search(subject, m, squash)) {
        auto number = digitsOf(m.str(0));
        if (!number) return std::nullopt;
        pr.number = *number;
        // The match begins at the space before the bracket: in "Fix login (#42)" that is position
        // 9, which leaves "Fix login".
        pr.title = subject.substr(0, static_cast<std::size_t>(m.position(0)));
    } else {
        return std::nullopt;
    }
    if (prefix) pr.url = *prefix + std::to_string(pr.number);
    return pr;
}

std::optional<WorkCard::PR> WorkCards::prFromAnswer(std::string_view answer) {
    auto j = parseJSON(answer);
    if (!j) return std::nullopt;
    const json* object = nullptr;
    // `gh pr view` answers with one object, `gh pr list` with an array whose first entry is taken.
    // An empty array means nothing was found and gives none.
    if (j->is_object())
        object = &*j;
    else if (j->is_array() && !j->empty() && j->front().is_object())
        object = &j->front();
    if (!object) return std::nullopt;
    auto number = object->find("number");
    // The number is required; title and address are left unset when absent or not text.
    if (number == object->end() || !number->is_number_integer()) return std::nullopt;
    WorkCard::PR pr;
    if (number->is_number_unsigned()) {
        const auto u = number->get<std::uint64_t>();
        // Larger values do not fit the signed field and would turn into another number.
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        pr.number = static_cast<std::int64_t>(u);
    } else {
        pr.number = number->get<std::int64_t>();
    }
    if (auto t = object->find("title"); t != object->end() && t->is_string()) pr.title = t->get<std::string>();
    if (auto u = object->find("url"); u != object->end() && u->is_string()) pr.url = u->get<std::string>();
    return pr;
}

std::optional<WorkCard::PR> WorkCards::prFromGitHub(const WorkCard& card, ConnectionLog& log, Date now) {
    // The variable's presence alone switches the request off, whatever its value.
    if (std::getenv("TOLVAR_NO_GH")) return std::nullopt;
    auto gh = ProgramLocator::locate("gh", {"/opt/homebrew/bin/gh", "/usr/local/bin/gh"});
    if (!gh) return std::nullopt;
    auto remote = runGit(card.repo, {"remote", "get-url", "origin"}, 60);
    if (!remote) return std::nullopt;
    auto repo = gitHubRepo(*remote);
    if (!repo) return std::nullopt;
    std::vector<std::string> arguments;
    // Without a known pull request, the merged one for the card's branch is searched for; with
    // one, its number is looked up to fill in the details.
    if (!card.pr)
        arguments = {"pr",      "list",   "-R",      *repo, "--head", card.branch,
                     "--state", "merged", "--limit", "1",   "--json", "number,title,url"};
    else
        arguments = {"pr", "view", std::to_string(card.pr->number), "-R", *repo, "--json", "number,title,url"};
    // Noted before the tool runs, so an attempt that fails is in the log too. The earlier returns
    // leave no entry, since they come before gh is started.
    log.note(apiHost, ConnectionReason::github, now);
    auto answer = runProcess(*gh, arguments, ghSeconds);
    if (!answer) return std::nullopt;
    return prFromAnswer(*answer);
}

}  // namespace tolvar
