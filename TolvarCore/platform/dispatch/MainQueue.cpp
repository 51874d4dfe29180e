/*
 * Lends the thread that calls run() to a manual queue's loop.
 */
#include "platform/dispatch/MainQueue.hpp"

#include "platform/dispatch/EventLoop.hpp"

namespace tolvar {

MainQueue::MainQueue(std::string label) : SerialQueue(std::move(label), Manual{}) {}

void MainQueue::run() { loop_->runUntilStopped(); }

}  // namespace tolvar
