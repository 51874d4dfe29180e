/*
 * Makes standard output flush at each newline, even into a pipe, before runMain takes over.
 */
#include <cstdio>

#include "Entry.hpp"

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return tolvar::runMain(argc, argv);
}
