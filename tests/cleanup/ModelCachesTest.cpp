/*
 * Builds small folder trees in temporary folders and compares what the searches for model weights,
 * orphaned Xcode builds and broken models find in them with the exact answer expected. Near misses
 * stand beside the real finds, so a search that takes too much fails as well as one that takes too
 * little. Names, links and the presence of files decide, which is why a weights file here holds a
 * single letter. Lists are compared with their order.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "TempHome.hpp"
#include "cleanup/ModelCaches.hpp"
#include "cleanup/XcodeBuilds.hpp"

using namespace tolvar;

TEST(ModelCaches, WeightsAreFoundByExtensionAndTooManyEntriesCountAsWeights) {
    test::TempDir dir;
    dir.write("plain/a.txt", "a");
    dir.write("plain/sub/b.txt", "b");
    dir.write("gguf/deep/model.GGUF", "w");
    dir.write("bundle/x.mlpackage/inner.bin", "w");
    ASSERT_EQ(::symlink((dir / "gguf").c_str(), (dir / "plain/link").c_str()), 0);
    struct {
        const char* folder;
        // How many entries the walk may look at. "plain" has four (a.txt, sub, b.txt and the
        // link), so a limit of 3 stops it early, and a folder not read to its end must not pass as
        // free of weights.
        std::size_t limit;
        bool holds;
    } cases[] = {
        {"plain", 100, false},  // the link to a folder with weights is not followed
        {"gguf", 100, true},     {"bundle", 100, true},
        {"plain", 3, true},  // the walk reached its limit: it may hold weights
        {"missing", 100, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModelCaches::holdsWeights(dir / c.folder, c.limit), c.holds) << c.folder << c.limit;
}

TEST(XcodeBuilds, OnlyBuildsNamingAWorkspaceThatIsGoneAreOrphans) {
    test::TempDir dir;
    auto plist = [](const std::string& path) {
        return "<plist><dict><key>WorkspacePath</key>\n  <string>" + path + "</string></dict></plist>";
    };
    dir.write("App-gone/info.plist", plist(dir / "nowhere/App.xcodeproj"));
    dir.write("App-here/info.plist", plist(dir.path()));
    dir.write("App-relative/info.plist", plist("App.xcodeproj"));
    dir.write("App-none/x", "");
    // Doubt keeps a build: a relative path cannot be checked, and App-none has no plist at all.
    // Only an absolute path to something that does not exist makes an orphan.
    EXPECT_EQ(XcodeBuilds::orphans(dir.path()), std::vector<std::string>{dir / "App-gone"});
    // Entities have to be decoded before the path is looked up, or an existing workspace with "&"
    // in its name would seem gone.
    EXPECT_EQ(XcodeBuilds::workspacePath(plist("/a &amp; b")), std::optional<std::string>("/a & b"));
    EXPECT_FALSE(XcodeBuilds::workspacePath("<key>WorkspacePath</key><integer>3</integer>"));
}

namespace {

// A fatal assertion needs a function that returns void, and it ends this helper, not the test that
// called it.
void makeLink(const std::string& target, const std::string& at) {
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
}

}  // namespace

TEST(ModelCaches, AHuggingFaceSnapshotWithDanglingLinksIsBrokenByTheirCount) {
    test::TempDir dir;
    std::string hub = dir / "hub";
    dir.write("hub/models--org--name/blobs/good", "w");
    dir.write("hub/models--org--name/snapshots/abc/config.json", "{}");
    // A relative link starts from its own folder, so two steps up from snapshots/abc lead to the
    // model's folder and its blobs.
    makeLink("../../blobs/good", hub + "/models--org--name/snapshots/abc/model.safetensors");
    makeLink("../../blobs/missing", hub + "/models--org--name/snapshots/abc/tokenizer.json");
    dir.write("hub/models--a--b--c/snapshots/s/sub/.keep", "");
    makeLink("/nonexistent/1", hub + "/models--a--b--c/snapshots/s/one");
    makeLink("/nonexistent/2", hub + "/models--a--b--c/snapshots/s/sub/two");
    dir.write("hub/models--whole--model/snapshots/s/weights.bin", "w");
    dir.write("hub/models--no--snapshots/blobs/x", "w");
    dir.write("hub/datasets--org--data/snapshots/s/.keep", "");
    makeLink("/nonexistent/3", hub + "/datasets--org--data/snapshots/s/gone");
    auto broken = ModelCaches::brokenHuggingFace(hub);
    // Each "--" after the prefix becomes a slash, and links are counted at any depth below the
    // snapshot, which gives a/b/c its 2. The dataset's dangling link and the model without
    // snapshots add nothing.
    EXPECT_EQ(broken, (std::vector<BrokenModel>{{"Hugging Face", "a/b/c", 2}, {"Hugging Face", "org/name", 1}}));
    EXPECT_EQ(broken[1].id(), "Hugging Face:org/name");
    EXPECT_TRUE(ModelCaches::brokenHuggingFace(dir / "missing").empty());
}

TEST(ModelCaches, AnOllamaManifestNamingAMissingBlobIsBroken) {
    test::TempDir dir;
    std::string store = dir / "models";
    dir.write("models/blobs/sha256-aaa", "w");
    dir.write("models/blobs/sha256-ccc", "c");
    dir.write("models/manifests/registry.ollama.ai/library/llama3/latest",
              R"({"layers":[{"digest":"sha256:aaa"},{"digest":"sha256:bbb"}],"config":{"digest":"sha256:ccc"}})");
    dir.write("models/manifests/registry.ollama.ai/library/whole/latest",
              R"({"layers":[{"digest":"sha256:aaa"}],"config":{"digest":"sha256:ccc"}})");
    dir.write("models/manifests/registry.ollama.ai/user/model/7b", R"({"layers":[],"config":{"digest":"sha256:zzz"}})");
    dir.write("models/manifests/registry.ollama.ai/library/notjson/latest", "nope");
    dir.write("models/manifests/registry.ollama.ai/library/array/latest", R"([{"digest":"sha256:zzz"}])");
    auto broken = ModelCaches::brokenOllama(store);
    // A digest's colon is a dash in the blob's file name, so sha256:bbb is looked for as
    // sha256-bbb. The config counts like a layer, which alone breaks user/model. "library/" is
    // left out of the name, another owner is kept, and manifests that are not a JSON object are
    // passed over.
    EXPECT_EQ(broken, (std::vector<BrokenModel>{{"Ollama", "llama3:latest", 1}, {"Ollama", "user/model:7b", 1}}));
    EXPECT_EQ(broken[0].id(), "Ollama:llama3:latest");

    // Every Hugging Face model comes first, whatever the names.
    dir.write("hub/models--zz--top/snapshots/s/.keep", "");
    makeLink("/nonexistent", dir / "hub/models--zz--top/snapshots/s/w");
    auto both = ModelCaches::broken(dir / "hub", store);
    ASSERT_EQ(both.size(), 3u);
    EXPECT_EQ(both[0].source, "Hugging Face");
    EXPECT_EQ(ModelCaches::brokenLine(both[0]), "zz/top (1 file missing)");
    EXPECT_EQ(ModelCaches::brokenLine(BrokenModel{"Ollama", "m:t", 3}), "m:t (3 files missing)");
}
