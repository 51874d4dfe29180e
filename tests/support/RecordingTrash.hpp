#pragma once
#include <string>
#include <vector>

#include "platform/PathNames.hpp"
#include "platform/Trash.hpp"

namespace tolvar::test {

// A Trash that moves nothing: it records what it was asked to move and to empty, and says where
// an item would now lie ("<bin>/files/<name>"). `refuse` makes every act fail.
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
    Outcome empty(const std::string& trashedPath) override {
        if (refuse) return Outcome::failure("refused by the test");
        emptied.push_back(trashedPath);
        return Outcome::success();
    }

    bool refuse = false;
    std::vector<std::string> moved;
    std::vector<std::string> emptied;

private:
    std::string bin_;
};

}  // namespace tolvar::test
