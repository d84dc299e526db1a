#pragma once
// One running instance per user session: the first start claims a set of names, a later start
// hands a message to the holder of those names and waits until it has been handled.
// Each operating system implements this in its own folder (shell/linux/os_single_instance.cpp).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace shell::os {

// The names that mark the running instance and find its receiver.
struct InstanceNames {
  std::string lock;            // held by the running instance
  std::string receiver_class;  // the receiver of messages is found by its class
  std::string receiver_title;  // and its title
};

// A tagged block of bytes from one start to the running instance.
struct CopyData {
  std::uint32_t tag = 0;
  std::vector<std::uint8_t> bytes;
};

// Answers the sender, which waits for it: true when the message was handled, false when this
// instance is going away (the sender then tries again to become the running instance itself).
// Any thread, at most once.
using CopyDataReply = std::function<void(bool handled)>;
// Called on an internal thread for every message that reaches the running instance.
using CopyDataHandler = std::function<void(CopyData message, CopyDataReply reply)>;

// Held by the running instance; releasing it frees the names for the next start. Messages
// still waiting for an answer then fail at their senders.
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
};

struct InstanceClaim {
  enum class Outcome {
    Running,      // this process is the running instance and holds `lock`
    HandedOff,    // the running instance has handled the message: this start should end
    Independent,  // there is no way to tell whether another instance runs: run on without the names
    Failed,       // another instance holds the names but did not take the message: this start
                  // should end, and `reason` says why
  };
  Outcome outcome = Outcome::Independent;
  std::unique_ptr<InstanceLock> lock;
  std::string reason;  // Failed only: one line
};

// Claims `names` for this process, or, when another process holds them, sends `message` to it
// and waits for its answer. All of it takes at most about `timeout`: a holder that does not
// answer in time, keeps refusing, or cannot be reached at all leaves the claim Failed. A holder
// that goes away meanwhile (one that refuses because it is exiting does) is replaced by this
// process.
InstanceClaim claim_instance(const InstanceNames& names, const CopyData& message, CopyDataHandler handler,
                             std::chrono::milliseconds timeout);

}  // namespace shell::os
