#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/DeviceKind.hpp"
#include "foundation/InstallerAction.hpp"
#include "platform/Outcome.hpp"

namespace tolvar {

// A request to the running helper. The command-line tool and the app leave one file per request
// in the "commands" folder; the name carries the request, the content who asked.
//
// One value per request; `kind` says which, and only the fields that kind uses are set (the rest
// keep their defaults, so two requests are equal when their kinds and arguments are equal).
struct Command {
    enum class Kind {
        // with an argument
        restart,              // text: a service id
        stop,                 // text: a service id
        start,                // text: a service id
        calm,                 // pid
        uncalm,               // pid
        archive,              // text: a session id
        restore,              // text: a session id
        keep,                 // text: a session id
        unkeep,               // text: a session id
        shutDown,             // device
        showWindow,           // pid, window
        stopSession,          // pid
        stopLeftover,         // pid
        installers,           // action
        stopWork,             // pids
        stopAIServer,         // pid
        deleteSimulator,      // text: a simulator's UUID
        deleteDeviceSupport,  // text: a device-support folder's name
        deleteGrowth,         // text: a growth folder's id (hex)
        clearCheckpoints,     // text: an app id
        forceStop,            // pid
        offWatch,             // ids, alsoStop
        pause,                // number: minutes
        keepRunning,          // text: a heads-up key
        stopNow,              // text: a heads-up key
        keepFor,              // number: days, text: an item id
        keepAllSoon,          // number: days
        away,                 // number: days
        // without an argument
        clean,
        coolNow,
        freeNow,
        askAccess,
        refresh,
        dockerClear,
        measureDisk,
        clearWorktreeBuilds,
        removeWorktrees,
        dockerStart,
        resume,
        back,
        claudeKeepLonger,
    };

    Kind kind = Kind::refresh;
    std::string text;                // id, name, key
    std::int32_t pid = 0;            // calm, uncalm, showWindow, stopSession, stopLeftover, stopAIServer, forceStop
    std::uint64_t window = 0;        // showWindow
    std::vector<std::int32_t> pids;  // stopWork
    // stopWork, stopAIServer asked in the process (the menu): each process's start when it was
    // offered, in the order of `pids` (or for `pid`); a process started since is not stopped.
    // Requests from the spool carry none.
    std::vector<std::uint64_t> starts;
    std::vector<std::string> ids;                     // offWatch
    bool alsoStop = false;                            // offWatch: "offwatchstop"
    std::int64_t number = 0;                          // pause minutes; keepFor, keepAllSoon, away days
    DeviceKind device = DeviceKind::iosSimulator;     // shutDown
    InstallerAction action = InstallerAction::trash;  // installers

    bool operator==(const Command&) const = default;

    // ---- making requests ----
    static Command restart(std::string id) { return withText(Kind::restart, std::move(id)); }
    static Command stop(std::string id) { return withText(Kind::stop, std::move(id)); }
    static Command start(std::string id) { return withText(Kind::start, std::move(id)); }
    static Command calm(std::int32_t pid) { return withPid(Kind::calm, pid); }
    static Command uncalm(std::int32_t pid) { return withPid(Kind::uncalm, pid); }
    static Command archive(std::string id) { return withText(Kind::archive, std::move(id)); }
    static Command restore(std::string id) { return withText(Kind::restore, std::move(id)); }
    static Command keep(std::string id) { return withText(Kind::keep, std::move(id)); }
    static Command unkeep(std::string id) { return withText(Kind::unkeep, std::move(id)); }
    static Command shutDown(DeviceKind device);
    static Command showWindow(std::int32_t pid, std::uint64_t window);
    static Command stopSession(std::int32_t pid) { return withPid(Kind::stopSession, pid); }
    static Command stopLeftover(std::int32_t pid) { return withPid(Kind::stopLeftover, pid); }
    static Command installers(InstallerAction action);
    static Command stopWork(std::vector<std::int32_t> pids, std::vector<std::uint64_t> starts = {});
    static Command stopAIServer(std::int32_t pid) { return withPid(Kind::stopAIServer, pid); }
    static Command stopAIServer(std::int32_t pid, std::uint64_t start);
    static Command deleteSimulator(std::string id) { return withText(Kind::deleteSimulator, std::move(id)); }
    static Command deleteDeviceSupport(std::string name) {
        return withText(Kind::deleteDeviceSupport, std::move(name));
    }
    static Command deleteGrowth(std::string id) { return withText(Kind::deleteGrowth, std::move(id)); }
    static Command clearCheckpoints(std::string id) { return withText(Kind::clearCheckpoints, std::move(id)); }
    static Command forceStop(std::int32_t pid) { return withPid(Kind::forceStop, pid); }
    static Command offWatch(std::vector<std::string> ids, bool alsoStop);
    static Command pause(std::int64_t minutes) { return withNumber(Kind::pause, minutes); }
    static Command keepRunning(std::string key) { return withText(Kind::keepRunning, std::move(key)); }
    static Command stopNow(std::string key) { return withText(Kind::stopNow, std::move(key)); }
    static Command keepFor(std::int64_t days, std::string id);
    static Command keepAllSoon(std::int64_t days) { return withNumber(Kind::keepAllSoon, days); }
    static Command away(std::int64_t days) { return withNumber(Kind::away, days); }
    // The thirteen requests without an argument.
    static Command plain(Kind kind);

    // ---- file names ----
    // The verb, then "." and the argument (the verb alone for requests without one).
    std::string fileName() const;
    // The request a file name stands for; none for anything that is not exactly one of the forms.
    // Process ids must be above 1, and arguments that end up in paths (session ids, device-support
    // names, growth ids, keep ids) never hold "/", "..", or a control character.
    static std::optional<Command> parse(std::string_view name);
    // Whether keepFor accepts the id: "session:" or "worktree:", at most 200 characters, no "/" or
    // "..", each character a letter, a number, ":", "-", "_" or ".".
    static bool validKeepId(std::string_view id);

    // ---- the spool ----
    // Leaves this request in the "commands" folder with the requester text as its content.
    // Never reports: a request that cannot be written is lost.
    void send(std::string_view requester) const;
    // The same, saying why when the request could not be left (the folder refused or unwritable).
    Outcome leave(std::string_view requester) const;
    // Whether this request still waits in the "commands" folder, not yet taken by a helper.
    bool waiting() const;
    // Takes this request back from the "commands" folder before a helper takes it; true only when
    // it was still there (a helper that had it read meanwhile then drops it).
    bool withdraw() const;

    struct Taken;
    // Drains the "commands" folder: every request found, in listing order, with its requester text.
    // Every entry looked at is removed; names that mean nothing and anything but a regular file of
    // this user are dropped.
    static std::vector<Taken> take();
    // The same for another folder (the helper's is Paths::commands()). A folder that is a link,
    // belongs to another user or is open to others gives nothing and is left untouched.
    static std::vector<Taken> take(const std::string& folder);
    // Whether take() accepts the folder; the reason when it does not.
    static Outcome checkSpool(const std::string& folder);

    // Who is asking, for the events and notices: "`tolvar` in a terminal in shop".
    static std::string here();
    // The place among the process's ancestors' short names (nearest first; at most 8 are looked at).
    static std::string placeFor(const std::vector<std::string>& ancestorNames);
    // The requester text for a place and a working folder.
    static std::string hereText(std::string_view place, std::string_view workingFolder);

    // The requester text as it goes into and comes out of a request file: line feeds become
    // blanks, blanks and tabs trimmed at both ends, at most 160 characters.
    static std::string requesterText(std::string_view raw);

private:
    static Command withText(Kind k, std::string text) {
        Command c;
        c.kind = k;
        c.text = std::move(text);
        return c;
    }
    static Command withPid(Kind k, std::int32_t pid) {
        Command c;
        c.kind = k;
        c.pid = pid;
        return c;
    }
    static Command withNumber(Kind k, std::int64_t n) {
        Command c;
        c.kind = k;
        c.number = n;
        return c;
    }
};

// One request found in the spool, with who asked (none when the file was empty or unreadable).
struct Command::Taken {
    Command command;
    std::optional<std::string> requester;
    bool operator==(const Taken&) const = default;
};

}  // namespace tolvar
