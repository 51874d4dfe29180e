#pragma once
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/PathNames.hpp"
#include "platform/Trash.hpp"

namespace tolvar::test {

// A Trash that moves nothing: it records what it was asked to move, to empty and to forget, and
// says where an item would now lie ("<bin>/files/<name>"). An item counts as the same while
// something lies at its path, as gone once nothing does. `refuse` makes every act fail.
class RecordingTrash : public Trash {
public:
    explicit RecordingTrash(std::string bin = "/fake/.Trash-1000") : bin_(std::move(bin)) {}

    Outcome moveToTrash(const std::string& path, TrashedItem* placed) override {
        if (refuse) return Outcome::failure("refused by the test");
        moved.push_back(path);
        if (placed)
            *placed = TrashedItem{joinPath(bin_ + "/files", lastComponent(path)),
                                  joinPath(bin_ + "/info", lastComponent(path) + ".trashinfo"), 0, 0};
        return Outcome::success();
    }
    Presence look(const TrashedItem& item) override {
        struct stat st {};
        return ::lstat(item.path.c_str(), &st) == 0 ? Presence::same : Presence::gone;
    }
    Outcome empty(const TrashedItem& item) override {
        if (refuse) return Outcome::failure("refused by the test");
        emptied.push_back(item.path);
        return Outcome::success();
    }
    Outcome forget(const TrashedItem& item) override {
        if (refuse) return Outcome::failure("refused by the test");
        forgotten.push_back(item.path);
        return Outcome::success();
    }

    bool refuse = false;
    std::vector<std::string> moved;
    std::vector<std::string> emptied;
    std::vector<std::string> forgotten;

private:
    std::string bin_;
};

}  // namespace tolvar::test
