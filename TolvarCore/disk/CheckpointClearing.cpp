/*
 * Clears one app's checkpoint folder, picked by its rule id, in two halves. The first looks the
 * folders up afresh through the injected tools, clears the match and packs the outcome into a
 * Done, without touching the shared state or the report. The second words that Done, then forgets
 * the folder's advice key and drops it from the report. An empty `found` means no rule matched and
 * an empty `gb` means nothing went, so they are tested in that order before either is read.
 */
#include "disk/CheckpointClearing.hpp"

#include "disk/FolderSize.hpp"
#include "foundation/Paths.hpp"

namespace tolvar::CheckpointClearing {

std::vector<AppCheckpoints::Rule> rulesOf(const std::vector<DiskRule>& rules) {
    // Filled by position, so the order here must follow the fields of AppCheckpoints::Rule.
    std::vector<AppCheckpoints::Rule> out;
    for (const auto& r : rules) out.push_back({r.id, r.path, r.app, r.checkpoints, r.cost});
    return out;
}

Tools Tools::live() {
    return Tools{
        DiskJobs::Tools::live(),
        [](const std::vector<DrillRequest::App>& running) {
            // Asked for at each look, not once when the tools are made, so a job goes by the rules
            // in force when it runs.
            const auto rules = DiskRules::current(DiskRules::folder());
            return AppCheckpoints::look(
                rulesOf(rules.local), rulesOf(rules.pack.rules), running, Paths::userHome(),
                [](const std::string& path) { return FolderSize::measure(path).allocatedGB(); });
        },
        [](const AppCheckpoints::Found& found, const std::vector<DrillRequest::App>& running) {
            Cleared cleared;
            cleared.gb = AppCheckpoints::clear(
                found, [running] { return running; }, Paths::userHome(), &cleared.why, &cleared.kept);
            return cleared;
        },
    };
}

Done run(const std::string& id, bool byUser, const std::vector<DrillRequest::App>& running, const Tools& tools) {
    Done done{id, byUser, std::nullopt, std::nullopt, std::nullopt, {}, {}};
    for (auto& found : tools.look(running))
        if (found.rule.id == id) {
            // Moving out of the list is fine because the loop stops here; the first match wins.
            done.found = std::move(found);
            break;
        }
    if (!done.found) return done;
    // Has to be read before the clearing, since the rise is measured against it.
    const auto before = tools.disk.freeBefore();
    auto cleared = tools.clear(*done.found, running);
    done.gb = cleared.gb;
    done.why = std::move(cleared.why);
    done.kept = std::move(cleared.kept);
    if (done.gb) done.rise = tools.disk.rise(before);
    return done;
}

DiskJobs::Filed finish(const Done& done, DiskJobs::State& state, std::optional<DiskReport>& report) {
    using DiskJobs::Message;
    DiskJobs::Filed filed;
    if (!done.found) return filed;
    const std::string app = done.found->app();
    if (!done.gb) {
        // A folder no longer allowed, or one where nothing could go, still gets an answer for
        // the user who asked.
        if (done.byUser)
            filed.said.push_back(
                Message::event(app + "'s checkpoints weren't cleared: " +
                               (done.found->appRunning ? app + " is running. Quit it, then try again."
                                : done.why.empty()     ? std::string("nothing in the folder could be deleted.")
                                                       : done.why)));
        // Nothing went, so the advice key and the report's entry stay as they are.
        return filed;
    }
    const std::string size = freedWords(*done.gb, done.rise);
    // Brings its own leading space and full stop, so it slots between two sentences below, or
    // vanishes when empty.
    const std::string keptWords = done.kept.empty() ? std::string() : std::string(" ").append(folders::keptMountsWords(done.kept)).append(".");
    filed.said.push_back(Message::notice(
        app + "'s checkpoints of AI edits (" + size + ")",
        (done.byUser ? std::string("cleared at your request")
                     : "cleared on its own (config.json: care.appCheckpoints: auto) while " + app + " wasn't running") +
            ". " +
            done.found->rule.cost.value_or("Older checkpoints can't be restored from " + app +
                                           " any more; your files aren't touched.")));
    filed.said.push_back(Message::told(done.byUser, "Cleared " + app + "'s checkpoints of AI edits: " + size + "." +
                                                        keptWords + " Your files aren't touched; " + app +
                                                        " starts new ones."));
    // The same key DiskAdvice::checkpoints adds; without this, a folder that grows past the cap
    // again could go untold.
    state.told.erase("checkpoints:" + done.id);
    if (report) {
        if (report->checkpoints)
            std::erase_if(*report->checkpoints, [&](const CheckpointFolder& f) { return f.id == done.id; });
        filed.reportChanged = true;
    }
    return filed;
}

}  // namespace tolvar::CheckpointClearing
