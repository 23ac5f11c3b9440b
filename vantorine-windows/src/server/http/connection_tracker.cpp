#include "server/http/connection_tracker.h"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vantorine {

namespace asio = boost::asio;

struct ConnectionTracker::Slot {
  asio::ip::address peer;
  std::function<void()> displace;
  // A request is in progress: the connection is not displaced until it has been answered.
  bool in_request = false;
  // A request has been answered: waiting for the next, the connection is displaced only when
  // no silent one is left.
  bool answered = false;
  bool displaced = false;
};

bool ConnectionTracker::Entry::request_arrived() {
  if (!shared_) return false;
  std::lock_guard lock(shared_->mutex);
  slot_->in_request = true;
  return !slot_->displaced;
}

void ConnectionTracker::Entry::answered() {
  if (!shared_) return;
  std::lock_guard lock(shared_->mutex);
  slot_->in_request = false;
  slot_->answered = true;
}

void ConnectionTracker::Entry::leave() {
  if (!shared_) return;
  bool counted = false;
  {
    std::lock_guard lock(shared_->mutex);
    // A displaced connection stopped counting when it was displaced.
    if (!slot_->displaced) {
      std::erase(shared_->slots, slot_);
      counted = true;
    }
    slot_->displace = nullptr;
  }
  if (counted && shared_->open.fetch_sub(1) == 1) shared_->waiters.wake_all();
  shared_.reset();
  slot_.reset();
}

ConnectionTracker::ConnectionTracker(Limits limits) : shared_(std::make_shared<Shared>(limits)) {}

std::optional<ConnectionTracker::Entry> ConnectionTracker::admit(const asio::ip::address& peer,
                                                                 std::function<void()> displace) {
  std::function<void()> displaced_hook;
  auto slot = std::make_shared<Slot>();
  slot->peer = peer;
  slot->displace = std::move(displace);
  {
    std::lock_guard lock(shared_->mutex);
    auto& slots = shared_->slots;
    const auto same_peer = [&](const std::shared_ptr<Slot>& other) { return other->peer == peer; };
    const auto any_peer = [](const std::shared_ptr<Slot>&) { return true; };
    // The oldest silent connection among `among`, else the oldest answered one that waits.
    const auto waiting_one = [&](const auto& among) {
      auto found =
          std::find_if(slots.begin(), slots.end(), [&](const std::shared_ptr<Slot>& other) {
            return among(other) && !other->in_request && !other->answered;
          });
      if (found != slots.end()) return found;
      return std::find_if(slots.begin(), slots.end(), [&](const std::shared_ptr<Slot>& other) {
        return among(other) && !other->in_request;
      });
    };
    auto victim = slots.end();
    if (static_cast<std::size_t>(std::count_if(slots.begin(), slots.end(), same_peer)) >=
        shared_->limits.per_peer) {
      victim = waiting_one(same_peer);
      if (victim == slots.end()) return std::nullopt;
    } else if (slots.size() >= shared_->limits.total) {
      victim = waiting_one(any_peer);
      if (victim == slots.end()) return std::nullopt;
    }
    if (victim != slots.end()) {
      (*victim)->displaced = true;
      displaced_hook = std::move((*victim)->displace);
      (*victim)->displace = nullptr;
      slots.erase(victim);
    } else {
      shared_->open.fetch_add(1);
    }
    slots.push_back(slot);
  }
  // Outside the lock: the hook only posts, but it may hold the last reference to a connection.
  if (displaced_hook) displaced_hook();
  return Entry(shared_, std::move(slot));
}

asio::awaitable<void> ConnectionTracker::all_ended() {
  for (;;) {
    WakeList::Ticket ticket = shared_->waiters.enlist(co_await asio::this_coro::executor);
    if (shared_->open.load() == 0) co_return;
    auto [error] = co_await ticket.channel().async_receive(asio::as_tuple(asio::use_awaitable));
    if (error) co_return;  // cancelled
  }
}

}  // namespace vantorine
