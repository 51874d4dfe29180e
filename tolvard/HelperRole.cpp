#include "HelperRole.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "desktop/Desktop.hpp"
#include "foundation/Config.hpp"
#include "foundation/Files.hpp"
#include "foundation/Paths.hpp"
#include "helper/Helper.hpp"
#include "platform/FileIO.hpp"
#include "platform/HelperLock.hpp"
#include "platform/OwnPages.hpp"
#include "platform/ProcessEndWatch.hpp"
#include "platform/dispatch/MainQueue.hpp"
#include "platform/dispatch/SerialQueue.hpp"
#include "platform/dispatch/SignalSource.hpp"
#include "services/ConnectionLog.hpp"

namespace tolvar {

namespace {

// Kept for the life of the process; never released, so no destructor races a worker thread.
std::unique_ptr<HelperLock>* heldLock = nullptr;

// Long enough for the start's own work (the first readings, what a stop cut short, the folder
// watch set up) to be over, so the pages only it used are let go.
constexpr double startupSettleSeconds = 90;
constexpr std::size_t openFileLimit = 16384;

void redirectOutput() {
    const char* name = std::getenv("TOLVAR_LOG");
    if (!name || !*name || std::string(name).find('/') != std::string::npos) return;
    std::string path = joinPath(Paths::logs(), name);
    // Made the user's alone before it is opened as the output (a link in its place is not followed).
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::close(fd);
    (void)std::freopen(path.c_str(), "a", stdout);
    (void)std::freopen(path.c_str(), "a", stderr);
    setvbuf(stdout, nullptr, _IOLBF, 0);
}

}  // namespace

int runHelperRole() {
    // SIGTERM, SIGINT and SIGHUP (a closed terminal) are read through a signal descriptor on the
    // brain queue, so each ends the helper the same way, with slowed programs put back; they
    // must be blocked before any thread exists so that no thread takes them the default way.
    blockSignals({SIGTERM, SIGINT, SIGHUP});
    // Its threads seldom allocate at once: one heap for all keeps what each once held from
    // staying resident in a heap of its own.
    ownPages::limitHeapArenas(1);
    // The end of each process it reads is watched through a descriptor of its own, so that one
    // that has not run need not be read every time: room for that many beside its other files.
    (void)raiseOpenFileLimit(openFileLimit);

    Paths::ensure();
    redirectOutput();
    // One executable plays every role here: the helper names itself for its connection log.
    ConnectionLog::setProcessName("tolvard");

    HelperLock::Attempt lock = HelperLock::attempt(Paths::home(), 3);
    if (lock.heldElsewhere) {
        std::string text = "Tolvar's helper is already running";
        if (auto other = HelperLock::holder(Paths::home())) text += " (pid " + std::to_string(*other) + ")";
        text += ", so this copy stops. `tolvar help` lists what you can ask it.\n";
        (void)writeAll(STDERR_FILENO, text);
        return exitAlreadyRunning;
    }
    if (!lock.lock) {
        // Not another helper: a fault of this folder that a person must mend, so it ends as a
        // failure the service manager shows.
        (void)writeAll(STDERR_FILENO,
                       "Tolvar's helper can't use its folder " + Paths::home() + ": " + lock.why + ", so it stops.\n");
        return exitCantUseFolder;
    }
    heldLock = new std::unique_ptr<HelperLock>(std::move(lock.lock));
    // With the lock held no other helper writes here: temp files are what interrupted writes left.
    Paths::clearInterruptedWrites(preciseClockNow());

    if (!fileExists(Paths::config())) {
        if (Outcome saved = Config().save(Paths::config()); !saved) {
            (void)writeAll(STDERR_FILENO, "[warning] Couldn't save the default settings: " + saved.why() + "\n");
        }
    }

    (void)checkOwnPriority();

    auto* mainQueue = new MainQueue();
    auto brain = std::make_shared<SerialQueue>("tolvar.brain");
    Helper* helper = brain->sync([&] { return new Helper(brain); });

    auto* stopSource = new SignalSource(*brain, {SIGTERM, SIGINT, SIGHUP});
    stopSource->setHandler([helper](int) {
        helper->stop();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(0);
    });
    stopSource->resume();

    // Notifications go out whether or not the menu is shown.
    auto* desktop = new Desktop(*mainQueue, brain, *helper, !std::getenv("TOLVAR_NO_MENU"));
    desktop->attach();

    brain->async([helper] { helper->start(); });
    (void)brain->after(startupSettleSeconds, [] { (void)ownPages::settle(); });
    desktop->tellWhatIsMissing();
    mainQueue->run();
    return 0;
}

}  // namespace tolvar
