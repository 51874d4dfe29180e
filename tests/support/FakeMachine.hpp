#pragma once
// The one machine an in-process helper runs on in tests: every seam of the helper is a fake here
// that the test writes and reads back, so nothing the helper reads or does reaches the live
// machine.
#include <cstdint>
#include <functional>
#include <memory>

#include "FakeSources.hpp"
#include "RecordingProcessControl.hpp"
#include "RecordingTrash.hpp"
#include "TempHome.hpp"
#include "helper/Helper.hpp"

namespace tolvar::test {

class FakeMachine {
public:
    // The system's figures and the process table the helper reads.
    std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();
    std::shared_ptr<FakeTable> processes = std::make_shared<FakeTable>();
    // Every act on a process, recorded; nothing is signalled or slowed.
    std::shared_ptr<RecordingProcessControl> control = std::make_shared<RecordingProcessControl>();
    // What would be moved to the Trash; nothing is moved.
    std::shared_ptr<RecordingTrash> trash = std::make_shared<RecordingTrash>();
    // Whether a program answers within the seconds (the hang probe): every one does.
    std::function<bool(std::int32_t pid, double seconds)> answers = [](std::int32_t, double) { return true; };
    // The watchers a test brings; when empty, each helper gets its own that look only at this
    // machine's empty folders, on the helper's clock.
    std::shared_ptr<InstallerWatcher> installers;
    std::shared_ptr<DiskWatcher> disk;
    // The machine's own Downloads and app folders.
    TempDir folders;

    // Every seam of the helper from this machine, on `clock`. None is left empty (an empty one
    // would be the live one), but the services': a helper without a brain queue launches none.
    Helper::Seams seams(const Helper::Clock& clock);
};

}  // namespace tolvar::test
