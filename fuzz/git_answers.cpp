// "git-answers.json" as found on disk: whatever another process or a damaged disk left there.
#include "FuzzCheck.hpp"
#include "foundation/GitAnswers.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto answers = GitAnswers::decoded(fuzz::text(data, size));
    if (!answers) return 0;
    fuzz::check(answers->entries.size() <= GitAnswers::maxEntries, "no more answers than the bound");
    for (const auto& [question, e] : answers->entries) {
        fuzz::check(e.answer.size() <= GitAnswers::maxAnswerBytes, "no answer longer than the bound");
        // A kept answer is given back exactly under its own stamps, and never under others.
        GitAnswers copy = *answers;
        auto said = copy.recallEntry(question, e.stamps, e.used);
        fuzz::check(said && said->answer == e.answer && said->status == e.status, "an answer is given back");
        auto other = e.stamps;
        other.push_back(GitAnswers::Stamp{"/", "-"});
        fuzz::check(copy.recallEntry(question, other, e.used) == nullptr, "other stamps give nothing");
    }
    // What a save would write reads back as the same answers.
    auto bytes = answers->encoded();
    if (!bytes) return 0;  // a date the text form cannot hold
    auto again = GitAnswers::decoded(*bytes);
    fuzz::check(again && again->entries == answers->entries, "written answers read back the same");
    return 0;
}
