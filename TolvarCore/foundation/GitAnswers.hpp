#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Date.hpp"
#include "platform/Outcome.hpp"

namespace tolvar {

// git's answers kept between runs, each with the stamps of the files that can change it, so that a
// look at repositories that did not change starts no git. An answer is reused only while every
// one of its stamps reads exactly as when git answered; a question whose files cannot all be
// named gets no stamps and git is asked every time. Touched only by the thread that owns the value.
struct GitAnswers {
    // One file, or folder tree, an answer depends on and how it stood: see GitStamps.
    struct Stamp {
        std::string path;
        std::string mark;

        template <class S, class F>
        static void eachField(S& s, F&& f) {
            f("path", s.path);
            f("mark", s.mark);
        }
        bool operator==(const Stamp&) const = default;
    };
    using Stamps = std::vector<Stamp>;

    struct Entry {
        std::string question;
        Stamps stamps;
        std::string answer;
        int status = 0;  // git's exit status
        Date used;       // when last given (to the hour) or kept: the oldest go first when there are too many

        template <class S, class F>
        static void eachField(S& s, F&& f) {
            f("question", s.question);
            f("stamps", s.stamps);
            f("answer", s.answer);
            f("status", s.status);
            f("used", s.used);
        }
        bool operator==(const Entry&) const = default;
    };

    static constexpr std::size_t maxEntries = 1000;
    static constexpr std::size_t maxAnswerBytes = 256u << 10;
    static constexpr std::size_t maxTotalBytes = 4u << 20;
    static constexpr std::size_t fileLimit = 16u << 20;
    // A file changed this recently may change again within the same tick of the file system's
    // clock without its stamp moving: an answer resting on it is not kept.
    static constexpr double defaultSettleSeconds = 2;

    std::map<std::string, Entry> entries;         // key: the question
    double settleSeconds = defaultSettleSeconds;  // never saved
    int asked = 0;                                // questions put to git since made or loaded; never saved
    int reused = 0;                               // answers given from the saved ones; never saved
    bool changed = false;                         // anything to save since made or loaded; never saved

    static std::string file();  // "git-answers.json" in the helper's home
    // Empty when the file is missing or does not read; one that reads but does not decode is
    // moved aside (moveAsideIfDamaged), one that cannot be read at all is never written over.
    static GitAnswers load(const std::string& path);
    Outcome save(const std::string& path) const;
    // The file's text form and its strict reader: every key required, at most maxEntries
    // answers, none longer than maxAnswerBytes.
    std::optional<std::string> encoded() const;
    static std::optional<GitAnswers> decoded(std::string_view text);

    // The saved answer while its stamps equal `current`; none otherwise.
    std::optional<std::string> recall(const std::string& question, const Stamps& current, Date now);
    const Entry* recallEntry(const std::string& question, const Stamps& current, Date now);
    // Keeps the answer under the stamps taken before git was asked, unless one of them was taken
    // too soon after its file changed, or the answer is too long; the least recently used
    // answers go when there are too many.
    void keep(const std::string& question, Stamps current, std::string answer, Date now, int status = 0);

    // runGit's answer (output of status 0), reused while `dependsOn` holds. Without stamps, or
    // when git gives no answer, git is asked and nothing is kept.
    std::optional<std::string> run(const std::string& folder, const std::vector<std::string>& arguments, double limit,
                                   const std::optional<Stamps>& dependsOn, Date now);

    // git's raw output and exit status, reused while `dependsOn` holds; an exit status outside
    // `kept` (a failure that may pass) is never kept, nor is a run that did not end by itself.
    struct Said {
        std::string out;
        int status = 0;
    };
    // `more` names further files the answer rests on, found in the answer itself (none: not
    // kept); they are read again at the next ask. `now` is taken before git runs, so that a file
    // changed while git ran counts as changed moments ago.
    using MoreStamps = std::function<std::optional<Stamps>(const std::string& out)>;
    std::optional<Said> ask(const std::string& folder, const std::vector<std::string>& arguments, double limit,
                            const std::optional<Stamps>& dependsOn, Date now, const std::vector<int>& kept = {0},
                            const MoreStamps& more = {});

    // The question text of a git run: its folder and arguments.
    static std::string question(const std::string& folder, const std::vector<std::string>& arguments);
};

void to_json(nlohmann::json& j, const GitAnswers::Stamp& s);
void from_json(const nlohmann::json& j, GitAnswers::Stamp& s);
void to_json(nlohmann::json& j, const GitAnswers::Entry& e);
void from_json(const nlohmann::json& j, GitAnswers::Entry& e);

}  // namespace tolvar
