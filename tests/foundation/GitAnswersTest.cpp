/*
 * Exercises a cache that keeps the answer to a question along with marks of the files it rests on.
 * An answer is given back only while marks taken anew equal the stored ones, so the tests take
 * them afresh for each call. Files are aged before an answer is kept, because one resting on a
 * file changed moments ago is turned away. The remaining tests cover saving, damaged files and the
 * bounds on length and number.
 */
#include "foundation/GitAnswers.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ScopedEnv.hpp"
#include "TempHome.hpp"
#include "foundation/Files.hpp"
#include "foundation/GitStamps.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

// Takes the marks at the moment of the call; calling it again after a file was replaced gives
// different ones.
GitAnswers::Stamps stampsOf(const std::string& path) {
    GitAnswers::Stamps stamps;
    GitStamps::add(stamps, {path});
    return stamps;
}

// Moves a file's times into the past, cut to whole seconds. Writing to the file afterwards would
// undo it.
void age(const std::string& path, double seconds) {
    const Date then = Date::now() - seconds;
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(then.seconds);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

TEST(GitAnswers, KeepsAnAnswerWhileItsStampsHoldAndSavesAndReadsItBack) {
    TempDir dir;
    const std::string file = dir.write("index", "one");
    age(file, 3600);
    GitAnswers answers;
    const Date now = Date::now();
    answers.keep("q", stampsOf(file), "answer", now);
    EXPECT_EQ(answers.recall("q", stampsOf(file), now), "answer");

    const std::string saved = dir / "git-answers.json";
    ASSERT_TRUE(answers.save(saved).ok());
    struct stat st {};
    ASSERT_EQ(::stat(saved.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second cache filled from the file alone, so a match shows that the marks were saved along
    // with the answer.
    GitAnswers again = GitAnswers::load(saved);
    EXPECT_EQ(again.recall("q", stampsOf(file), now), "answer");

    // Rewritten with the same size and time but another file in its place: another inode.
    const std::string other = dir.write("index.new", "two");
    // Both files hold three bytes and get the same age, before and after the rename, which leaves
    // the inode as the difference that counts.
    age(other, 3600);
    ASSERT_EQ(::rename(other.c_str(), file.c_str()), 0);
    age(file, 3600);
    EXPECT_EQ(again.recall("q", stampsOf(file), now), std::nullopt);
    EXPECT_EQ(again.recall("other question", stampsOf(file), now), std::nullopt);
}

TEST(GitAnswers, DoesNotKeepAnAnswerRestingOnAFileChangedMomentsAgo) {
    TempDir dir;
    const std::string file = dir.write("HEAD", "ref: refs/heads/main\n");
    GitAnswers answers;
    // Taken just after the write, so the file is only moments old when the answer is offered.
    const Date now = Date::now();
    answers.keep("q", stampsOf(file), "answer", now);
    EXPECT_TRUE(answers.entries.empty());
    // Ten seconds is already old enough, so the same answer is now kept.
    age(file, 10);
    answers.keep("q", stampsOf(file), "answer", now);
    EXPECT_EQ(answers.entries.size(), 1u);
}

TEST(GitAnswers, AnUnreadableFileReadsAsNoAnswersAndIsMovedAside) {
    // Each text fails at one point: no JSON, a missing key, a number for a path, an object for the
    // list, no entries at all. One bad record makes the whole file count as damaged.
    const std::vector<std::string> damaged{
        "not json",
        R"({"entries":[{"question":"q","stamps":[],"answer":"a","status":0}]})",  // "used" missing
        R"({"entries":[{"question":"q","stamps":[{"path":1,"mark":"-"}],"answer":"a","status":0,"used":0}]})",
        R"({"entries":{}})",
        "{}",
    };
    for (const auto& bytes : damaged) {
        // A new folder each round keeps the first aside name free.
        TempDir dir;
        const std::string file = dir.write("git-answers.json", bytes);
        GitAnswers answers = GitAnswers::load(file);
        EXPECT_TRUE(answers.entries.empty()) << bytes;
        EXPECT_TRUE(fileExists(file + ".unreadable")) << bytes;
    }
}

TEST(GitAnswers, KeepsNoAnswerTooLongAndDropsTheLeastRecentlyUsedBeyondItsBound) {
    TempDir dir;
    const std::string file = dir.write("config", "");
    age(file, 3600);
    GitAnswers answers;
    const Date now = Date::now();
    // One byte past the limit; the answer is turned away whole, not cut.
    answers.keep("long", stampsOf(file), std::string(GitAnswers::maxAnswerBytes + 1, 'x'), now);
    EXPECT_TRUE(answers.entries.empty());
    // Runs once more than the bound allows, each answer used a second after the one before. The
    // last one pushes out q0, the oldest.
    for (std::size_t i = 0; i <= GitAnswers::maxEntries; ++i)
        answers.keep(std::string("q").append(std::to_string(i)), stampsOf(file), "a", now + static_cast<double>(i));
    EXPECT_EQ(answers.entries.size(), GitAnswers::maxEntries);
    EXPECT_FALSE(answers.entries.count("q0"));
    EXPECT_TRUE(answers.entries.count("q1"));
}

TEST(GitStamps, MarkSaysNothingIsThereAndWhenAFileChanged) {
    TempDir dir;
    EXPECT_EQ(GitStamps::markOf(dir / "missing"), "-");
    EXPECT_EQ(GitStamps::changedAt("-"), std::nullopt);
    const std::string file = dir.write("f", "x");
    age(file, 100);
    auto changed = GitStamps::changedAt(GitStamps::markOf(file));
    ASSERT_TRUE(changed);
    // The two seconds of leeway cover the fraction that ageing cuts off and the time between the
    // two looks at the clock.
    EXPECT_NEAR(*changed, Date::now().seconds - 100, 2);
}
