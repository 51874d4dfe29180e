/*
 * Keeps git's answers in a map keyed by question and decides when one may stand in for a new run.
 * run and ask build the key, look it up through recallEntry, start git on a miss and hand the
 * result to keep, which applies the limits. The stamps in dependsOn must be taken before the call,
 * or a change made while git runs would go unnoticed. load and save judge the stored text with the
 * same strict decoder, so one answer that breaks a limit rejects the whole text.
 */
#include "foundation/GitAnswers.hpp"

#include <algorithm>

#include "foundation/Files.hpp"
#include "foundation/GitStamps.hpp"
#include "foundation/JsonCoding.hpp"
#include "foundation/Paths.hpp"
#include "foundation/Runners.hpp"
#include "foundation/Text.hpp"
#include "foundation/VCS.hpp"
#include "platform/FileIO.hpp"
#include "platform/PathNames.hpp"

namespace tolvar {

namespace {

std::optional<GitAnswers> decodeAnswers(std::string_view text) {
    // Checked here too because decoded can be given text that did not come through the bounded
    // read.
    if (text.size() > GitAnswers::fileLimit) return std::nullopt;
    try {
        auto j = json::parse(text);
        ObjectReader reader(j);
        std::vector<GitAnswers::Entry> list;
        reader("entries", list);
        if (list.size() > GitAnswers::maxEntries) return std::nullopt;
        GitAnswers answers;
        for (auto& e : list) {
            if (e.answer.size() > GitAnswers::maxAnswerBytes) return std::nullopt;
            const std::string key = e.question;
            // A question listed twice ends up with its later entry.
            answers.entries[key] = std::move(e);
        }
        return answers;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Counts question and answer text only; stamps are left out, so this is less than the size of the
// saved file.
std::size_t totalBytes(const std::map<std::string, GitAnswers::Entry>& entries) {
    std::size_t total = 0;
    for (const auto& [question, e] : entries) total += question.size() + e.answer.size();
    return total;
}

}  // namespace

std::string GitAnswers::file() { return joinPath(Paths::home(), "git-answers.json"); }

GitAnswers GitAnswers::load(const std::string& path) { return readStore<GitAnswers>(path, decodeAnswers, fileLimit); }

std::optional<std::string> GitAnswers::encoded() const {
    json list = json::array();
    for (const auto& [question, e] : entries) list.push_back(e);
    json j = json::object();
    j["entries"] = std::move(list);
    return dumpJSON(j);
}

std::optional<GitAnswers> GitAnswers::decoded(std::string_view text) { return decodeAnswers(text); }

Outcome GitAnswers::save(const std::string& path) const {
    auto text = encoded();
    if (!text) return Outcome::failure("couldn't encode " + path + ": a date JSON cannot hold");
    return writeStore(
        path, *text, [](std::string_view bytes) { return decodeAnswers(bytes).has_value(); }, fileLimit);
}

const GitAnswers::Entry* GitAnswers::recallEntry(const std::string& question, const Stamps& current, Date now) {
    auto it = entries.find(question);
    // Stamps are compared as a list, so callers must name the same paths in the same order each
    // time or the answer is never reused.
    if (it == entries.end() || it->second.stamps != current) return nullptr;
    // Noted to the hour, so that a look that only reuses answers has nothing to write.
    if (now - it->second.used >= 3600) {
        it->second.used = now;
        changed = true;
    }
    ++reused;
    return &it->second;
}

std::optional<std::string> GitAnswers::recall(const std::string& question, const Stamps& current, Date now) {
    const Entry* e = recallEntry(question, current, now);
    // ask may have kept a failing status under the same question; for run that is no answer, and
    // git is asked again.
    if (!e || e->status != 0) return std::nullopt;
    return e->answer;
}

void GitAnswers::keep(const std::string& question, Stamps current, std::string answer, Date now, int status) {
    if (answer.size() > maxAnswerBytes) return;
    for (const auto& stamp : current) {
        auto at = GitStamps::changedAt(stamp.mark);
        // With now at 1000 and 2 settle seconds, a file changed at 998.5 blocks keeping and one
        // changed at 997 does not. A missing file has no time in its mark and blocks nothing.
        if (at && *at > now.seconds - settleSeconds) {
            if (entries.erase(question)) changed = true;
            return;
        }
    }
    entries[question] = Entry{question, std::move(current), std::move(answer), status, now};
    changed = true;
    if (entries.size() <= maxEntries && totalBytes(entries) <= maxTotalBytes) return;
    // Oldest use first, ties by question. The questions are copied because erasing an entry
    // destroys its key.
    std::vector<std::pair<Date, std::string>> byUse;
    for (const auto& [q, e] : entries) byUse.emplace_back(e.used, q);
    std::sort(byUse.begin(), byUse.end());
    for (const auto& [used, q] : byUse) {
        if (entries.size() <= maxEntries && totalBytes(entries) <= maxTotalBytes) break;
        entries.erase(q);
    }
}

std::optional<std::string> GitAnswers::run(const std::string& folder, const std::vector<std::string>& arguments,
                                           double limit, const std::optional<Stamps>& dependsOn, Date now) {
    const std::string q = question(folder, arguments);
    if (dependsOn)
        if (auto saved = recall(q, *dependsOn, now)) return saved;
    ++asked;
    auto answer = runGit(folder, arguments, limit);
    if (answer && dependsOn) keep(q, *dependsOn, *answer, now);
    return answer;
}

std::optional<GitAnswers::Said> GitAnswers::ask(const std::string& folder, const std::vector<std::string>& arguments,
                                                double limit, const std::optional<Stamps>& dependsOn, Date now,
                                                const std::vector<int>& kept, const MoreStamps& more) {
    const std::string q = question(folder, arguments);
    if (dependsOn) {
        Stamps current = *dependsOn;
        // Saved stamps beyond those of dependsOn came from `more`. With 5 given and 7 saved, the
        // paths at 5 and 6 are marked afresh, so the comparison below covers them too.
        if (auto it = entries.find(q); more && it != entries.end() && it->second.stamps.size() > current.size())
            for (std::size_t i = current.size(); i < it->second.stamps.size(); ++i)
                GitStamps::add(current, {it->second.stamps[i].path});
        if (const Entry* e = recallEntry(q, current, now)) return Said{e->answer, e->status};
    }
    ++asked;
    auto git = gitProgram();
    if (!git) return std::nullopt;
    std::vector<std::string> all{"-C", folder};
    all.insert(all.end(), arguments.begin(), arguments.end());
    auto result = runTool(*git, all, VCS::gitEnvironment(), limit);
    if (!result) return std::nullopt;
    Said said{decodeUTF8Lossy(result->out), result->status};
    if (dependsOn && std::find(kept.begin(), kept.end(), said.status) != kept.end()) {
        Stamps all = *dependsOn;
        // These stamps are taken after git ran, but keep measures them against the earlier `now`,
        // so a file changed during the run still blocks keeping.
        std::optional<Stamps> extra = more ? more(said.out) : Stamps{};
        if (extra) {
            all.insert(all.end(), extra->begin(), extra->end());
            keep(q, std::move(all), said.out, now, said.status);
        }
    }
    return said;
}

// A zero byte cannot occur inside a program argument, so "a b" as one argument and "a", "b" as two
// give different questions.
std::string GitAnswers::question(const std::string& folder, const std::vector<std::string>& arguments) {
    std::string q = "git -C " + folder;
    for (const auto& a : arguments) {
        q.push_back('\0');
        q += a;
    }
    return q;
}

void to_json(json& j, const GitAnswers::Stamp& s) { writeFields(j, s); }
void from_json(const json& j, GitAnswers::Stamp& s) { readFields(j, s); }
void to_json(json& j, const GitAnswers::Entry& e) { writeFields(j, e); }
void from_json(const json& j, GitAnswers::Entry& e) { readFields(j, e); }

}  // namespace tolvar
