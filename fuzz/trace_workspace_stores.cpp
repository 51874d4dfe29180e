// GitHub Copilot CLI's workspace.yaml and event log, Amp thread files, editors' workspace.json and
// chat index: files and values that other programs write.
#include "TraceCheck.hpp"
#include "sessions/EditorFolders.hpp"
#include "sessions/TraceReaders.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::text(data, size);
    for (const auto& [key, value] : TraceReaders::yamlValuesFrom(text)) {
        fuzz::check(key.find(':') == std::string::npos, "a key ends at the first colon");
        // An empty key passes before front() is reached, which needs at least one character.
        fuzz::check(key.empty() || (key.front() != ' ' && key.front() != '-'),
                    "indented and list lines are passed over");
    }
    // This result is not compared with anything, nor is workspaceFolderFrom's below: here it only
    // matters that the readers get through whatever text they are given.
    TraceReaders::copilotEventCwdFrom(text);
    if (auto thread = TraceReaders::ampThreadFrom(text)) fuzz::checkTitle(thread->title);
    TraceReaders::workspaceFolderFrom(text);
    for (const auto& chat : TraceReaders::chatIndexFrom(text, Date{5})) fuzz::checkTitle(chat.title);
    auto kept = EditorFolders::droppingLineComments(text);
    // The limit is the decoded text, not the input: one invalid byte can become U+FFFD, which is
    // three bytes long, so the result may be longer than the raw bytes.
    fuzz::check(kept.size() <= decodeUTF8Lossy(text).size(), "dropping comments never adds text");
    for (const auto& folder : EditorFolders::openProjectsFrom(text, "/home/me"))
        fuzz::check(folder.find('"') == std::string::npos, "a project key ends at its quote");
    return 0;
}
