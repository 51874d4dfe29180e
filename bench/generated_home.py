# Fills a home folder up to a count of folders below it, in the shape of a developer's computer:
# project trees with deep node_modules, package caches fanned out by hash, a Cargo registry, a
# Maven repository, settings and documents; an empty file in most leaves. Deterministic (seeded).
# Prints the number of folders below the home.
#
#   python3 bench/generated_home.py HOME COUNT
import os, random, sys
home, total = sys.argv[1], int(sys.argv[2])
rnd = random.Random(32)
have = sum(len(dirs) for _, dirs, _ in os.walk(home))
left = max(0, total - have)
made = 0
hexdigits = "0123456789abcdef"
words = ["core", "util", "api", "ui", "data", "net", "auth", "cli", "io", "log", "test", "view", "model", "store",
         "parse", "render", "config", "cache", "queue", "task", "form", "route", "theme", "i18n", "crypto", "math"]


class Full(Exception):
    pass


def mk(path, quota, leaf=False):
    # Makes one folder (its parent exists) unless the area's quota or the total is used up.
    global made
    if made >= left or made >= quota:
        raise Full
    if os.path.isdir(path):
        return False
    os.mkdir(path)
    made += 1
    if leaf:
        open(os.path.join(path, "index"), "w").close()
    return True


def area(share, fill):
    quota = left if share is None else min(left, made + int(left * share))
    try:
        while True:
            before = made
            fill(quota)
            if made == before:
                break
    except Full:
        pass


def chain(root, names, quota):
    path = root
    for n, name in enumerate(names):
        path = os.path.join(path, name)
        mk(path, quota, leaf=n == len(names) - 1)


def hexPaths(root, levels, width):
    def fill(quota):
        for _ in range(1000):
            chain(root, ["".join(rnd.choice(hexdigits) for _ in range(width)) for _ in range(levels)], quota)
    return fill


def package(folder, depth, quota):
    mk(folder, quota)
    for sub in rnd.sample(["lib", "dist", "src", "types", "esm", "cjs", "test", "docs"], rnd.randint(1, 4)):
        mk(os.path.join(folder, sub), quota, leaf=True)
        if rnd.random() < 0.3:
            mk(os.path.join(folder, sub, rnd.choice(words)), quota, leaf=True)
    if depth < 5 and rnd.random() < 0.35:
        nested = os.path.join(folder, "node_modules")
        mk(nested, quota)
        for k in range(rnd.randint(1, 4)):
            package(os.path.join(nested, f"{rnd.choice(words)}-{k}-{depth}"), depth + 1, quota)


def modules(folder, depth, quota):
    for name in rnd.sample(words, rnd.randint(2, 6)):
        path = os.path.join(folder, name)
        if mk(path, quota, leaf=True) and depth < 5 and rnd.random() < 0.5:
            modules(path, depth + 1, quota)


def projects(trees):
    counter = [0]

    def fill(quota):
        tree = trees[counter[0] % len(trees)]
        counter[0] += 1
        src = os.path.join(tree, "src")
        if not os.path.isdir(src):
            mk(src, quota)
        modules(src, 1, quota)
        nm = os.path.join(tree, "node_modules")
        if not os.path.isdir(nm):
            mk(nm, quota)
        for k in range(40):
            package(os.path.join(nm, f"{rnd.choice(words)}-{counter[0]}-{k}"), 1, quota)
    return fill


def crates(root):
    counter = [0]

    def fill(quota):
        for _ in range(50):
            counter[0] += 1
            crate = os.path.join(root, f"{rnd.choice(words)}-{counter[0]}-0.{rnd.randint(1, 30)}.{rnd.randint(0, 9)}")
            mk(crate, quota)
            for sub in ["src", "tests", "benches", "examples"][: rnd.randint(1, 4)]:
                mk(os.path.join(crate, sub), quota, leaf=True)
            modules(os.path.join(crate, "src"), 3, quota)
    return fill


def maven(root):
    def fill(quota):
        for _ in range(50):
            chain(root, ["org", rnd.choice(words), f"{rnd.choice(words)}-{rnd.choice(words)}",
                         f"{rnd.randint(1, 9)}.{rnd.randint(0, 20)}"], quota)
    return fill


def misc(quota):
    for _ in range(100):
        top = rnd.choice([".config", ".local/share", "Documents", "Pictures", ".local/state"])
        chain(os.path.join(home, top), [rnd.choice(words) + str(rnd.randint(0, 40)), str(rnd.randint(2015, 2026)),
                                        f"{rnd.randint(1, 12):02d}"], quota)


for base in [".cache/pip/http-v2", ".npm/_cacache/content-v2/sha512", ".npm/_cacache/index-v5",
             ".cargo/registry/src/index.crates.io-6f17d22bba15001f", ".m2/repository", ".config", ".local/share",
             ".local/state", "Documents", "Pictures", "src"]:
    path = home
    for part in base.split("/"):
        path = os.path.join(path, part)
        if not os.path.isdir(path):
            os.mkdir(path)
            made += 1
trees = [os.path.join(home, "src", name) for name in os.listdir(os.path.join(home, "src"))
         if not name.endswith("-wt")]
trees += [os.path.join(home, "src/shop-wt", name) for name in os.listdir(os.path.join(home, "src/shop-wt"))]
for i in range(1, 6):
    path = os.path.join(home, "src", f"app{i}")
    if not os.path.isdir(path):
        os.mkdir(path)
        made += 1
        trees.append(path)
area(0.40, projects(trees))
area(0.15, hexPaths(os.path.join(home, ".npm/_cacache/content-v2/sha512"), 2, 2))
area(0.05, hexPaths(os.path.join(home, ".npm/_cacache/index-v5"), 2, 2))
area(0.12, hexPaths(os.path.join(home, ".cache/pip/http-v2"), 5, 1))
area(0.12, crates(os.path.join(home, ".cargo/registry/src/index.crates.io-6f17d22bba15001f")))
area(0.05, maven(os.path.join(home, ".m2/repository")))
area(None, misc)
print(have + made)
