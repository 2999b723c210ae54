#include "BridgeChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace platform::bridge {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Milliseconds left until the deadline, -1 for none.
int Remaining(bool bounded, SteadyClock::time_point deadline) {
  if (!bounded) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

void Writer::U32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Writer::U64(std::uint64_t v) {
  for (int i = 0; i < 8; ++i) U8(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Writer::F64(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  U64(bits);
}

void Writer::Bytes(std::string_view bytes) {
  U32(static_cast<std::uint32_t>(bytes.size()));
  buffer_.append(bytes.data(), bytes.size());
}

bool Reader::Take(std::size_t n) {
  if (!ok_ || data_.size() - pos_ < n) {
    ok_ = false;
    return false;
  }
  return true;
}

std::uint8_t Reader::U8() {
  if (!Take(1)) return 0;
  return static_cast<std::uint8_t>(data_[pos_++]);
}

std::uint32_t Reader::U32() {
  if (!Take(4)) return 0;
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(data_[pos_++])) << (8 * i);
  return v;
}

std::uint64_t Reader::U64() {
  if (!Take(8)) return 0;
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(data_[pos_++])) << (8 * i);
  return v;
}

double Reader::F64() {
  std::uint64_t bits = U64();
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

std::string Reader::Bytes() {
  std::uint32_t n = U32();
  if (!Take(n)) return {};
  std::string s(data_.substr(pos_, n));
  pos_ += n;
  return s;
}

Channel::Channel(int fd) : fd_(fd) {
  // The socket itself blocks: a wait without bound is one read that returns
  // when the answer is there. Every other read and write says MSG_DONTWAIT.
  int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK)) fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
}

Channel::~Channel() { Close(); }

void Channel::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool Channel::Fill(bool block) {
  char chunk[64 * 1024];
  for (;;) {
    ssize_t got = ::recv(fd_, chunk, sizeof chunk, block ? 0 : MSG_DONTWAIT);
    if (got > 0) {
      in_.append(chunk, static_cast<std::size_t>(got));
      if (static_cast<std::size_t>(got) < sizeof chunk) return true;
      block = false;
      continue;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// Reads without waiting, for up to kSpinMicroseconds; true once something
// came. The other end usually answers within that time, and waking a thread
// that sleeps in the kernel costs more than an answer takes (on a virtual
// machine several times more), so a wait for an answer looks for it a
// while before it sleeps.
bool Channel::Spin() {
  const auto until = SteadyClock::now() + std::chrono::microseconds(kSpinMicroseconds);
  do {
    const std::size_t before = in_.size();
    if (!Fill(false)) return false;
    if (in_.size() > before) return true;
  } while (SteadyClock::now() < until);
  return false;
}

bool Channel::HasMessage() const {
  std::size_t avail = in_.size() - inPos_;
  if (avail < 5) return false;
  Reader header(std::string_view(in_).substr(inPos_, 4));
  std::uint32_t length = header.U32();
  // A broken length counts: taking it closes the channel.
  return length == 0 || length > kMaxMessage || avail - 4 >= length;
}

bool Channel::TakeBuffered(MessageType& type, std::string& payload) {
  std::size_t avail = in_.size() - inPos_;
  if (avail < 5) return false;
  Reader header(std::string_view(in_).substr(inPos_, 4));
  std::uint32_t length = header.U32();
  if (length == 0 || length > kMaxMessage) {
    // A peer that breaks the framing is not talked to any more.
    Close();
    return false;
  }
  if (avail - 4 < length) return false;
  type = static_cast<MessageType>(static_cast<std::uint8_t>(in_[inPos_ + 4]));
  payload.assign(in_, inPos_ + 5, length - 1);
  inPos_ += 4 + length;
  if (inPos_ == in_.size()) {
    in_.clear();
    inPos_ = 0;
  } else if (inPos_ > (1u << 20)) {
    in_.erase(0, inPos_);
    inPos_ = 0;
  }
  return true;
}

Channel::Status Channel::Write(const std::string& data, std::size_t& sent, int timeoutMs) {
  bool bounded = timeoutMs >= 0;
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
  while (sent < data.size()) {
    ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      // The bound is on a peer that takes nothing, not on the message's size.
      deadline = SteadyClock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      Close();
      return Status::kClosed;
    }
    pollfd p{fd_, POLLOUT | POLLIN, 0};
    int r = ::poll(&p, 1, Remaining(bounded, deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return Status::kTimeout;
    if (r < 0) {
      Close();
      return Status::kClosed;
    }
    if ((p.revents & POLLIN) && !Fill()) {
      // The peer hung up; what it sent before stays readable.
      ::close(fd_);
      fd_ = -1;
      return Status::kClosed;
    }
    if (p.revents & (POLLERR | POLLNVAL)) {
      Close();
      return Status::kClosed;
    }
  }
  return Status::kOk;
}

Channel::Status Channel::Send(MessageType type, std::string_view payload, int timeoutMs) {
  if (fd_ < 0) return Status::kClosed;
  if (payload.size() >= kMaxMessage) return Status::kTooLarge;  // with the type byte, over the limit
  if (!unfinished_.empty()) {
    std::size_t sent = 0;
    Status status = Write(unfinished_, sent, timeoutMs);
    unfinished_.erase(0, sent);
    if (status != Status::kOk) return status;
  }
  Writer header;
  header.U32(static_cast<std::uint32_t>(payload.size() + 1));
  header.U8(static_cast<std::uint8_t>(type));
  std::string frame = header.Data();
  frame.append(payload.data(), payload.size());
  std::size_t sent = 0;
  Status status = Write(frame, sent, timeoutMs);
  // A message that was begun is finished first by the next send; one that
  // was not begun is not sent at all.
  if (status == Status::kTimeout && sent > 0) unfinished_ = frame.substr(sent);
  return status;
}

Channel::Status Channel::Receive(MessageType& type, std::string& payload, int timeoutMs) {
  bool bounded = timeoutMs >= 0;
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
  // A wait for an answer looks for it a short while (Spin), then sleeps
  // until it comes.
  bool waitFirst = timeoutMs != 0;
  for (;;) {
    if (TakeBuffered(type, payload)) return Status::kOk;
    if (fd_ < 0) return Status::kClosed;
    if (waitFirst && bounded) {
      if (Spin()) continue;
      int wait = Remaining(bounded, deadline);
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, wait);
      if (r < 0 && errno != EINTR) {
        Close();
        return Status::kClosed;
      }
      if (r == 0) return Status::kTimeout;
      if (r < 0) continue;
    }
    // Without a bound the read itself waits.
    if (waitFirst && !bounded && Spin()) continue;
    if (!Fill(waitFirst && !bounded)) {
      ::close(fd_);
      fd_ = -1;
      if (TakeBuffered(type, payload)) return Status::kOk;
      return Status::kClosed;
    }
    waitFirst = timeoutMs != 0;
    if (TakeBuffered(type, payload)) return Status::kOk;
    if (fd_ < 0) return Status::kClosed;
    if (!waitFirst) return Status::kTimeout;
  }
}

void Channel::SetBriefWait(int ms) {
  timeval timeout{ms / 1000, (ms % 1000) * 1000};
  if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

Channel::Status Channel::ReceiveBrief(MessageType& type, std::string& payload) {
  if (TakeBuffered(type, payload)) return Status::kOk;
  if (fd_ < 0) return Status::kClosed;
  if (Spin() && TakeBuffered(type, payload)) return Status::kOk;
  if (!Fill(true)) {
    ::close(fd_);
    fd_ = -1;
    if (TakeBuffered(type, payload)) return Status::kOk;
    return Status::kClosed;
  }
  if (TakeBuffered(type, payload)) return Status::kOk;
  return fd_ < 0 ? Status::kClosed : Status::kTimeout;
}

}  // namespace platform::bridge

namespace platform::bridge {

namespace {

struct WatchSource {
  GSource source;
  Channel* channel;
  gpointer tag;
};

gboolean WatchPrepare(GSource* source, gint* timeout) {
  auto* watch = reinterpret_cast<WatchSource*>(source);
  *timeout = -1;
  return watch->channel->HasMessage() || !watch->channel->IsOpen();
}

gboolean WatchCheck(GSource* source) {
  auto* watch = reinterpret_cast<WatchSource*>(source);
  if (watch->channel->HasMessage() || !watch->channel->IsOpen()) return TRUE;
  return g_source_query_unix_fd(source, watch->tag) != 0;
}

gboolean WatchDispatch(GSource*, GSourceFunc callback, gpointer data) {
  return callback ? callback(data) : G_SOURCE_REMOVE;
}

GSourceFuncs kWatchFuncs = {WatchPrepare, WatchCheck, WatchDispatch, nullptr, nullptr, nullptr};

}  // namespace

guint AddWatch(Channel& channel, GSourceFunc ready, gpointer data, GDestroyNotify destroy) {
  GSource* source = g_source_new(&kWatchFuncs, sizeof(WatchSource));
  auto* watch = reinterpret_cast<WatchSource*>(source);
  watch->channel = &channel;
  watch->tag = g_source_add_unix_fd(source, channel.Fd(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
  g_source_set_callback(source, ready, data, destroy);
  g_source_set_can_recurse(source, TRUE);
  guint id = g_source_attach(source, g_main_context_get_thread_default());
  g_source_unref(source);
  return id;
}

}  // namespace platform::bridge
