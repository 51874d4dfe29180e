/*
 * Leaves a command for the helper on construction, then judges what became of it from two signs:
 * whether the request still waits, and whether a status record dates from the request or later.
 */
#include "status/AskedRequest.hpp"

#include <cmath>
#include <utility>

#include "foundation/Paths.hpp"
#include "status/Status.hpp"

namespace tolvar {

namespace {

std::string seeEvents() { return " See " + Paths::tilde(Paths::events()) + "."; }

}  // namespace

AskedRequest::AskedRequest(Command command, std::string_view requester, Date asked)
    : command_(std::move(command)), asked_(asked), left_(command_.leave(requester)) {}

// Rounded down so a record stamped in whole seconds still counts within the same second: asked at
// 100.7, a record of 100 is new enough.
bool AskedRequest::newer(const Status& record) const { return record.updated.seconds >= std::floor(asked_.seconds); }

bool AskedRequest::takenBy(const Status& record) const { return left_ && newer(record) && !command_.waiting(); }

Outcome AskedRequest::settle(const std::optional<Status>& latest) const {
    if (!left_)
        return Outcome::failure("Not done: the request couldn't be left for the helper (" + left_.why() + ")." +
                                seeEvents());
    // If the withdrawal fails, the request goes on to the record check below.
    if (command_.waiting() && command_.withdraw())
        return Outcome::failure("Not done: the helper didn't take the request, so it was taken back." + seeEvents());
    // Taken; a record is written right after every request the helper takes.
    auto record = Status::load(Paths::status());
    // Either record will do, so a failed load here doesn't undo what the caller already saw.
    if ((record && newer(*record)) || (latest && newer(*latest))) return Outcome::success();
    return Outcome::failure("Not known to be done: the helper took the request but has written no record since." +
                            seeEvents());
}

}  // namespace tolvar
