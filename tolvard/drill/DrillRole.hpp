#pragma once
#include <string>
#include <string_view>

namespace tolvar {

struct DrillAnswer {
    int status = 0;      // 0, or 65 when the request does not read or is past the bounds of one
    std::string output;  // the result's JSON; empty when nothing is to be written
    std::string error;   // why the request was refused, for standard error; empty otherwise
};

// One request in, one answer out (the worker's logic without its standard streams): the drill
// run with the rules in force, the baselines file and the wall clock.
DrillAnswer answerDrill(std::string_view request);

// The drill worker: reads standard input to its end (or past the most a request may hold),
// writes the result in one write; a refused request's reason goes to standard error.
int runDrillRole();

}  // namespace tolvar
