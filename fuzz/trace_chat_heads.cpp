// The heads of Gemini CLI chats, Cursor agent transcripts and Aider histories: files that other
// programs write.
#include "TraceCheck.hpp"
#include "sessions/TraceReaders.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::text(data, size);
    auto bytes = decodeUTF8Lossy(text);
    // The same bytes go through both Gemini readers, so each also meets input in the other's form.
    // A chat without a title passes.
    for (const auto& chat : {TraceReaders::geminiJsonChatFrom(bytes), TraceReaders::geminiJsonlChatFrom(bytes)})
        if (chat.title) {
            fuzz::checkTitle(*chat.title);
            fuzz::check(!chat.title->empty(), "a first-message title is not empty");
        }
    if (auto title = TraceReaders::cursorTranscriptTitleFrom(bytes)) {
        fuzz::checkTitle(*title);
        // The emptiness test comes first because front() is undefined on an empty string.
        fuzz::check(!title->empty() && title->front() != '<', "a transcript title is words, not a tag");
    }
    if (auto title = TraceReaders::aiderTitleFrom(bytes)) fuzz::checkTitle(*title);
    // The project name is made from the raw text, so invalid UTF-8 reaches it undecoded.
    fuzz::check(TraceReaders::cursorProjectName(text).find("--") == std::string::npos, "no doubled dash");
    return 0;
}
