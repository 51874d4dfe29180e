#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Command.hpp"
#include "foundation/Date.hpp"
#include "platform/Outcome.hpp"

namespace tolvar {

struct Status;

// A request the command-line tool left for the helper, followed until it is plain whether the
// helper took it: gone from the "commands" folder, and a record written since. A request the
// helper never took is never told as done.
class AskedRequest {
public:
    // Leaves the request at `asked`, with who asks.
    AskedRequest(Command command, std::string_view requester, Date asked);

    Date asked() const { return asked_; }
    // Whether the request file was left; settle() says why not.
    bool left() const { return left_.ok(); }
    // Whether the record was written since the request (records keep whole seconds: one written
    // in the second of the request counts).
    bool newer(const Status& record) const;
    // Whether the helper took the request and the record was written since.
    bool takenBy(const Status& record) const;

    // At the end of the wait, with the latest record read: success when the helper took the
    // request and wrote a record since; otherwise the answer that says it was not done and how
    // that is known. A request still waiting is taken back first, so no later helper carries out
    // what the person was told was not done.
    Outcome settle(const std::optional<Status>& latest) const;

private:
    Command command_;
    Date asked_;
    Outcome left_;
};

}  // namespace tolvar
