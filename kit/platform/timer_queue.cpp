#include "timer_queue.h"

#include <algorithm>
#include <vector>

namespace kit::platform {

TimerId TimerQueue::Start(uint64_t nowMs, uint32_t intervalMs, std::function<void()> onElapse) {
    if (timers_.size() >= capacity_) return 0;
    // Ids count up and wrap only after four billion timers, skipping 0 and
    // those still running, so a stale id held by a component is all but
    // certain never to stop somebody else's timer.
    TimerId id = nextId_++;
    while (id == 0 || timers_.count(id)) id = nextId_++;
    uint32_t interval = std::max<uint32_t>(intervalMs, 1);
    timers_[id] = Entry{interval, nowMs + interval, std::move(onElapse)};
    return id;
}

void TimerQueue::Stop(TimerId id) { timers_.erase(id); }

std::optional<uint64_t> TimerQueue::NextDeadline() const {
    std::optional<uint64_t> next;
    for (const auto& [id, e] : timers_)
        if (!next || e.deadline < *next) next = e.deadline;
    return next;
}

void TimerQueue::FireDue(uint64_t nowMs) {
    std::vector<std::pair<uint64_t, TimerId>> due;
    for (const auto& [id, e] : timers_)
        if (e.deadline <= nowMs) due.emplace_back(e.deadline, id);
    std::sort(due.begin(), due.end());
    for (const auto& [deadline, id] : due) {
        auto it = timers_.find(id);
        if (it == timers_.end()) continue;  // stopped by an earlier callback
        Entry& e = it->second;
        // Skip every deadline already passed: missed elapses are not made up.
        uint64_t missed = (nowMs - e.deadline) / e.interval;
        e.deadline += (missed + 1) * e.interval;
        // Copy: the callback may stop (and so destroy) its own entry.
        auto call = e.onElapse;
        call();
    }
}

}  // namespace kit::platform
