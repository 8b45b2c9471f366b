// ConnectionTable over real sockets (socket pairs): which connection a cap displaces,
// which the deadlines and a stop shut down. A connection shut down is seen from its
// other end, which reads the end of the stream.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "serve/ConnectionTable.h"

namespace {

using Phase = ConnectionTable::Phase;
using namespace std::chrono_literals;

struct Pair {
  int served = -1, client = -1;
  Pair() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0) {
      served = ends[0];
      client = ends[1];
    }
  }
  ~Pair() {
    close(served);
    close(client);
  }
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;

  // Whether the table shut the served end down, waiting at most `wait` for it.
  bool Shut(std::chrono::milliseconds wait = 0ms) const {
    pollfd end{client, POLLIN, 0};
    if (poll(&end, 1, static_cast<int>(wait.count())) <= 0) return false;
    char byte = 0;
    return recv(client, &byte, 1, MSG_DONTWAIT) == 0;
  }
};

// Long enough that no deadline passes during a test that does not wait for one.
ConnectionLimits Patient(size_t perPeer, size_t total) {
  ConnectionLimits limits;
  limits.perPeer = perPeer;
  limits.total = total;
  limits.requestHead = limits.requestBody = limits.response = limits.stopGrace = std::chrono::hours(1);
  return limits;
}

// Admits the served end of `pair` and lets its thread take it.
std::optional<ConnectionTable::Id> AdmitWaiting(ConnectionTable& table, const Pair& pair, const std::string& peer) {
  const auto id = table.Admit(pair.served, peer);
  if (id) table.Enter(*id, Phase::Waiting);
  return id;
}

TEST(ConnectionTable, ANewConnectionAtACapDisplacesTheOneWaitingLongestOrIsRefused) {
  ConnectionTable table(Patient(2, 3));
  Pair a1, a2, a3, b1, c1, c2;
  const auto idA1 = AdmitWaiting(table, a1, "A");
  const auto idA2 = AdmitWaiting(table, a2, "A");
  ASSERT_TRUE(idA1 && idA2);
  // A at its cap: its own longest waiting goes, no other address's.
  ASSERT_TRUE(AdmitWaiting(table, a3, "A"));
  EXPECT_TRUE(a1.Shut());
  EXPECT_FALSE(a2.Shut());
  ASSERT_TRUE(AdmitWaiting(table, b1, "B"));
  EXPECT_FALSE(a2.Shut() || a3.Shut());
  // At the total: the longest waiting of any address, a2, unless it is being answered.
  table.Enter(*idA2, Phase::Answering);
  const auto idC1 = AdmitWaiting(table, c1, "C");
  ASSERT_TRUE(idC1);
  EXPECT_FALSE(a2.Shut());
  EXPECT_TRUE(a3.Shut());
  EXPECT_FALSE(b1.Shut() || c1.Shut());
  // None waiting: the new one is refused, the others stay.
  table.Enter(*idC1, Phase::Reading);
  table.Leave(*idA1);
  EXPECT_TRUE(AdmitWaiting(table, c2, "C"));  // b1 was waiting: it goes
  EXPECT_TRUE(b1.Shut());
  Pair d1;
  table.Enter(*table.Admit(d1.served, "D"), Phase::Sending);
  EXPECT_TRUE(c2.Shut());
  Pair e1;
  EXPECT_FALSE(table.Admit(e1.served, "E"));
  EXPECT_FALSE(a2.Shut() || c1.Shut() || d1.Shut());
}

// A queued connection has not been read yet: however many come after it, it is not
// the one displaced, and when only queued ones remain a new one is refused.
TEST(ConnectionTable, AQueuedConnectionIsNotDisplaced) {
  ConnectionTable table(Patient(2, 10));
  Pair queued, waiting, later, last;
  ASSERT_TRUE(table.Admit(queued.served, "A"));
  ASSERT_TRUE(AdmitWaiting(table, waiting, "A"));
  ASSERT_TRUE(table.Admit(later.served, "A"));
  EXPECT_TRUE(waiting.Shut());
  EXPECT_FALSE(queued.Shut() || later.Shut());
  EXPECT_FALSE(table.Admit(last.served, "A"));
  EXPECT_FALSE(queued.Shut() || later.Shut());
}

// A connection that has not sent a whole request head in time is shut down however it
// paces its bytes (the table sees no bytes at all); one being answered has no deadline.
TEST(ConnectionTable, ShutsDownConnectionsPastTheirPhasesDeadline) {
  ConnectionLimits limits = Patient(10, 10);
  limits.requestHead = 50ms;
  limits.requestBody = 100ms;
  ConnectionTable table(limits);
  Pair answering, waiting, reading, sending;
  const auto idAnswering = table.Admit(answering.served, "A");
  ASSERT_TRUE(idAnswering);
  table.Enter(*idAnswering, Phase::Answering);
  ASSERT_TRUE(AdmitWaiting(table, waiting, "A"));
  table.Enter(*table.Admit(reading.served, "A"), Phase::Reading);
  table.Enter(*table.Admit(sending.served, "A"), Phase::Sending);
  EXPECT_TRUE(waiting.Shut(20s));
  EXPECT_TRUE(reading.Shut(20s));
  // The answering connection's head deadline, had it kept one, passed before these.
  EXPECT_FALSE(answering.Shut());
  EXPECT_FALSE(sending.Shut());
  EXPECT_EQ(table.Open(), 4u);  // shut down, but left only by their threads
}

TEST(ConnectionTable, StopShutsDownWaitingConnectionsAtOnceAndGivesTransfersTheGrace) {
  ConnectionLimits limits = Patient(10, 10);
  limits.stopGrace = 50ms;
  ConnectionTable table(limits);
  Pair queued, waiting, reading, answering, sending;
  ASSERT_TRUE(table.Admit(queued.served, "A"));
  ASSERT_TRUE(AdmitWaiting(table, waiting, "A"));
  table.Enter(*table.Admit(reading.served, "A"), Phase::Reading);
  const auto idAnswering = table.Admit(answering.served, "A");
  table.Enter(*idAnswering, Phase::Answering);
  table.Enter(*table.Admit(sending.served, "A"), Phase::Sending);
  table.Stop();
  EXPECT_TRUE(table.Stopping());
  EXPECT_TRUE(queued.Shut(20s));
  EXPECT_TRUE(waiting.Shut(20s));
  EXPECT_TRUE(reading.Shut(20s));
  EXPECT_TRUE(sending.Shut(20s));
  // The route runs to its end; its answer then has the grace.
  EXPECT_FALSE(answering.Shut());
  table.Enter(*idAnswering, Phase::Sending);
  EXPECT_TRUE(answering.Shut(20s));
  Pair late;
  EXPECT_FALSE(table.Admit(late.served, "A"));
}

}  // namespace
