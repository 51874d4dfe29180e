/*
 * Runs ProjectScripts::find on small temporary folders and compares the whole list it proposes, in
 * order, with the one expected. A table names the files of a folder and the scripts they should
 * give; the rest of the tests look at folders that bear a file's name, the built-in examples and
 * the id. The sh and pkg helpers build expected scripts that differ in source: a Procfile line
 * runs through a shell, a package.json script through a package manager.
 */
#include <gtest/gtest.h>

#include "TempHome.hpp"
#include "services/ProjectScripts.hpp"

using namespace tolvar;
using namespace tolvar::test;

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// The whole line stays one argument after -c, so the shell splits it and not ProjectScripts.
ProjectScript sh(const std::string& name, const std::string& line) {
    return {name, {"/bin/sh", "-c", line}, "Procfile"};
}
ProjectScript pkg(const std::string& name, std::vector<std::string> command) {
    return {name, std::move(command), "package.json"};
}

// The keys stand in another order than the results: start comes before dev here, yet dev is
// expected first. The scripts build and test:unit are expected to be left out.
const std::string scripts = R"({"scripts": {"build": "tsc", "test:unit": "vitest", "start": "node .", "dev": "vite"}})";

TEST(ProjectScripts, WhatAFolderProposes) {
    struct Case {
        std::string what;
        Files files;
        std::vector<ProjectScript> want;
    };
    // In the Procfile case \x0b, U+2028 and U+0085 end a line just as \n does, leading colons are
    // dropped ("::odd: echo odd" gives odd), and a name with only blanks after it gives nothing.
    // The literal is broken after \x0b because the a of "api" would otherwise be read as another
    // hex digit. With several lock files pnpm wins over yarn, and yarn over bun. In keys with
    // segments the first non-empty segment counts, so dev:api and dev:web come before start,
    // ":web" follows as web, and "::" is left out.
    const std::vector<Case> cases{
        {"an empty folder", {}, {}},
        {"Procfile lines",
         {{"Procfile",
           "web:  npm start\r\n# note: x\n#web: off\nworker:\tpython3 -m rq worker\x0b"
           "api: serve --listen http://0.0.0.0:8080\nno colon here\nempty:   \t\n::odd: echo odd\n\xe2\x80\xa8"
           "late: echo late\xc2\x85last:echo last"}},
         {sh("web", "npm start"), sh("worker", "python3 -m rq worker"), sh("api", "serve --listen http://0.0.0.0:8080"),
          sh("odd", "echo odd"), sh("late", "echo late"), sh("last", "echo last")}},
        {"a Procfile that is not UTF-8", {{"Procfile", "web: caf\xe9"}}, {}},
        {"package.json with npm",
         {{"package.json", scripts}},
         {pkg("dev", {"npm", "run", "dev"}), pkg("start", {"npm", "run", "start"})}},
        {"pnpm",
         {{"package.json", scripts}, {"pnpm-lock.yaml", ""}, {"yarn.lock", ""}},
         {pkg("dev", {"pnpm", "dev"}), pkg("start", {"pnpm", "start"})}},
        {"yarn",
         {{"package.json", scripts}, {"yarn.lock", ""}, {"bun.lockb", ""}},
         {pkg("dev", {"yarn", "dev"}), pkg("start", {"yarn", "start"})}},
        {"bun.lockb",
         {{"package.json", scripts}, {"bun.lockb", ""}},
         {pkg("dev", {"bun", "dev"}), pkg("start", {"bun", "start"})}},
        {"bun.lock",
         {{"package.json", scripts}, {"bun.lock", ""}},
         {pkg("dev", {"bun", "dev"}), pkg("start", {"bun", "start"})}},
        {"keys with segments",
         {{"package.json", R"({"scripts": {"start": "a", "dev:web": "b", "dev:api": "c", ":web": "d", "::": "e"}})"}},
         {pkg("dev:api", {"npm", "run", "dev:api"}), pkg("dev:web", {"npm", "run", "dev:web"}),
          pkg("start", {"npm", "run", "start"}), pkg(":web", {"npm", "run", ":web"})}},
        {"a script that is not a text", {{"package.json", R"({"scripts": {"dev": "vite", "start": 1}})"}}, {}},
        {"no scripts object", {{"package.json", R"({"scripts": ["dev"]})"}}, {}},
        {"not JSON", {{"package.json", "{dev"}}, {}},
        {"compose files: the first only",
         {{"compose.yml", ""}, {"docker-compose.yml", ""}},
         {{"Docker Compose", {"docker", "compose", "-f", "compose.yml", "up"}, "compose.yml"}}},
        {"docker-compose.yaml",
         {{"docker-compose.yaml", ""}},
         {{"Docker Compose", {"docker", "compose", "-f", "docker-compose.yaml", "up"}, "docker-compose.yaml"}}},
        {"fixed files",
         {{"go.mod", ""}, {"Cargo.toml", ""}, {"mix.exs", ""}, {"manage.py", ""}, {"bin/dev", ""}},
         {{"bin/dev", {"bin/dev"}, "bin/dev"},
          {"Django", {"python3", "manage.py", "runserver"}, "manage.py"},
          {"Phoenix", {"mix", "phx.server"}, "mix.exs"},
          {"cargo run", {"cargo", "run"}, "Cargo.toml"},
          {"go run", {"go", "run", "."}, "go.mod"}}},
        {"Procfile, then scripts, then go run",
         {{"go.mod", ""}, {"package.json", R"({"scripts": {"web": "x"}})"}, {"Procfile", "web: x"}},
         {sh("web", "x"), pkg("web", {"npm", "run", "web"}), {"go run", {"go", "run", "."}, "go.mod"}}},
    };
    for (const auto& c : cases) {
        TempDir folder;
        // A name such as bin/dev has a folder in it, so write has to make that folder too.
        for (const auto& [name, content] : c.files) folder.write(name, content);
        EXPECT_EQ(ProjectScripts::find(folder.path()), c.want) << c.what;
    }
}

TEST(ProjectScripts, AFolderNamedLikeAFileCountsAsPresent) {
    TempDir folder;
    // Writing a file below yarn.lock makes yarn.lock itself a folder.
    folder.write("yarn.lock/x", "");
    folder.write("package.json", scripts);
    folder.write("go.mod/x", "");
    auto found = ProjectScripts::find(folder.path());
    // The three are dev, start and go run; the assertion stops the test before a shorter list is
    // indexed.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].command, (std::vector<std::string>{"yarn", "dev"}));
    EXPECT_EQ(found[2].name, "go run");
}

TEST(ProjectScripts, ExamplesAndIds) {
    ASSERT_EQ(ProjectScripts::examples().size(), 6u);
    EXPECT_EQ(ProjectScripts::examples()[0],
              (ProjectScripts::Example{"Cloudflare tunnel", "My tunnel", "cloudflared tunnel run my-tunnel"}));
    EXPECT_EQ(ProjectScripts::examples()[5], (ProjectScripts::Example{"Background job", "Worker", "npm run worker"}));
    // The id is the name, a bar and the arguments joined by blanks; the source, Procfile here, is
    // not part of it.
    EXPECT_EQ(sh("web", "npm start").id(), "web|/bin/sh -c npm start");
}

}  // namespace
