#pragma once
#include <functional>
#include <string>
#include <vector>

namespace tolvar {

class SerialQueue;

// How quickly the menu would be ready if clicked now: with TOLVAR_PROBE in the environment (an
// empty value too), a thread of its own runs the click on the main queue five times a second
// and prints a summary line every 10 s. Without it nothing starts. Call once per process.
void startMenuProbe(SerialQueue& main, std::function<void()> click);

// The summary line of a window of samples in milliseconds (at least one), sorted here.
std::string menuProbeLine(std::vector<double> samples);

}  // namespace tolvar
