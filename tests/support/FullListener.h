#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// A listener whose accept queue is full: a further connect is neither
// accepted nor refused, it waits.
class FullListener {
 public:
  FullListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listener_, 0), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    for (size_t i = 0; i < std::size(fillers_); ++i) {
      int& f = fillers_[i];
      f = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
      sockaddr_in mine{};
      socklen_t mineLen = sizeof mine;
      ::getsockname(f, reinterpret_cast<sockaddr*>(&mine), &mineLen);
      char local[16];
      std::snprintf(local, sizeof local, "0100007F:%04X", ntohs(mine.sin_port));
      fillerAddresses_[i] = local;
    }
  }
  ~FullListener() {
    for (int f : fillers_) ::close(f);
    ::close(listener_);
  }
  // Connects to it that wait (SYN_SENT), from any process, but for this
  // one's own fillers (which may still be on their way into the queue).
  int waitingConnects() const {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);  // the heading
    char remote[16];
    std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
    int n = 0;
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string slot, local, rem, state;
      if (!(f >> slot >> local >> rem >> state) || rem != remote || state != "02") continue;
      bool filler = false;
      for (const std::string& a : fillerAddresses_) filler = filler || a == local;
      n += filler ? 0 : 1;
    }
    return n;
  }
  int port = 0;

 private:
  int listener_ = -1;
  int fillers_[3] = {-1, -1, -1};
  std::string fillerAddresses_[3];  // as /proc/net/tcp writes them
};

}  // namespace testsupport
