#pragma once
#include <string_view>

namespace tolvar {

// Lets the end-to-end tests hold a long piece of work at one named moment: when TOLVAR_PAUSE_AT
// names it, the file TOLVAR_PAUSE_FILE is left and the work waits (a minute at most) until it is
// gone. Nothing at all without those two settings.
void pauseAtForTests(std::string_view point);

}  // namespace tolvar
