// An Ollama model manifest, read when looking for broken model downloads.
#include "FuzzCheck.hpp"
#include "cleanup/ModelCaches.hpp"

using namespace tolvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::text(data, size);
    if (auto digests = ModelCaches::manifestDigests(text))
        for (const auto& digest : *digests)
            fuzz::check(text.find('{') != std::string::npos && digest.size() <= size, "a digest comes from the text");
    return 0;
}
