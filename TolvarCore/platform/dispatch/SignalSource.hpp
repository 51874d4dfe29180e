#pragma once
#include <vector>

#include "platform/dispatch/DispatchSource.hpp"

namespace tolvar {

// Blocks the signals in the calling thread. Call it in main before any thread starts, so every
// thread inherits the mask and the signals wait for a SignalSource instead of taking their default
// action. Child processes inherit the mask as well: whoever spawns one must give it an empty mask
// (POSIX_SPAWN_SETSIGMASK). False when a signal number is not valid.
bool blockSignals(const std::vector<int>& signals);

// Delivers signals to a serial queue through a signalfd. The signals must be blocked in every
// thread (see blockSignals); while the source is suspended they stay pending. Only one source per
// signal: whichever reads first takes it.
class SignalSource : public DispatchSource {
public:
    SignalSource(SerialQueue& queue, const std::vector<int>& signals);
    ~SignalSource() override;

    // Called once per signal read, with its number.
    void setHandler(std::function<void(int signal)> handler);
    // False when the signalfd could not be made (then the source never fires).
    bool isValid() const { return valid_; }

private:
    struct Handler;
    std::shared_ptr<Handler> handler_;
    bool valid_ = false;
};

}  // namespace tolvar
