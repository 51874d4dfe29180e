/*
 * Builds a configuration with the automatic actions switched off and offline mode on, and saves it
 * as a home's config.json.
 */
#include "QuietConfig.hpp"

#include <gtest/gtest.h>

namespace tolvar::test {

Config quietConfig() {
    Config c;
    c.calm.enabled = false;
    c.freeze.enabled = false;
    c.freeze.stopIdle = false;
    c.freeze.watchHangs = false;
    c.bigAI.enabled = false;
    c.bigAI.unloadIdleOllama = false;
    c.agents.stopIdle = false;
    c.agents.archiveSessions = false;
    c.devices.stopIdle = false;
    c.cleanup.enabled = false;
    c.care.cleanCaches.clear();
    c.docker.clearWhenDiskLow = false;
    c.docker.startWhenDown = false;
    c.memoryGuards.clear();
    c.privacy.offline = true;
    return c;
}

// ASSERT_TRUE needs a function that returns void, and on failure it leaves only this one: the
// caller runs on.
void writeQuietConfig(const std::string& home) {
    auto saved = quietConfig().save(home + "/config.json");
    ASSERT_TRUE(saved.ok()) << saved.why();
}

}  // namespace tolvar::test
