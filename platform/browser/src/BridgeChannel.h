// The private link between the viewer and the web-process extension that
// gives the pages window.external. One connection per web page, a stream
// socket carrying length-prefixed messages:
//
//   u32 length (of what follows, little endian), u8 type, payload
//
//   kHello        extension -> viewer: token, page id
//   kCall         extension -> viewer: call id, method name, arguments
//   kResult       viewer -> extension: call id, status, value or message
//   kPageRequest  viewer -> extension: request id, kind, script or name, arguments
//   kPageReply    extension -> viewer: request id, status
//   kGrantRequest extension -> viewer: request id, address of the document
//                 whose script is about to start
//   kGrant        viewer -> extension: request id, the names of the methods
//                 of that document's window.external (none: no such object)
//   kRefusedCall  extension -> viewer: method name, size of the call that
//                 was not sent because it is over the limit (for the log)
//
// Both sides are single-threaded. A side that waits for an answer keeps
// serving the other side's requests meanwhile, so calls may nest in both
// directions; answers carry the id of what they answer. A side that reads
// while it waits may take in more than the answer; what it took in stays
// buffered, and its main-loop watch serves that too (AddWatch).
#pragma once

#include <glib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::bridge {

enum class MessageType : std::uint8_t {
  kHello = 1,
  kCall = 2,
  kResult = 3,
  kPageRequest = 4,
  kPageReply = 5,
  kGrantRequest = 6,
  kGrant = 7,
  kRefusedCall = 8,
};

enum class PageRequestKind : std::uint8_t { kExecScript = 0, kCallFunction = 1 };

// Value tags of script values on the wire.
enum class ValueTag : std::uint8_t {
  kUndefined = 0,
  kNull = 1,
  kBoolean = 2,
  kNumber = 3,
  kString = 4,
  kObject = 5,
};

// Largest message accepted (a page may hand over large files as text). A
// peer that sends a larger one breaks the framing and is not talked to any
// more, so neither side sends one: Send refuses it whole.
constexpr std::uint32_t kMaxMessage = 256u * 1024u * 1024u;

class Writer {
 public:
  void U8(std::uint8_t v) { buffer_.push_back(static_cast<char>(v)); }
  void U32(std::uint32_t v);
  void U64(std::uint64_t v);
  void F64(double v);
  void Bytes(std::string_view bytes);
  const std::string& Data() const { return buffer_; }

 private:
  std::string buffer_;
};

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  std::uint8_t U8();
  std::uint32_t U32();
  std::uint64_t U64();
  double F64();
  std::string Bytes();
  // False once any read ran past the end.
  bool Ok() const { return ok_; }
  bool AtEnd() const { return pos_ == data_.size(); }

 private:
  bool Take(std::size_t n);
  std::string_view data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

class Channel {
 public:
  enum class Status { kOk, kTimeout, kClosed, kTooLarge };

  // Takes ownership of the connected socket.
  explicit Channel(int fd);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  int Fd() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

  // Sends one message whole. While the peer does not take the bytes, what it
  // sends is read into the buffer, so both sides writing at once never
  // deadlock. timeoutMs bounds how long the peer may take no bytes at all
  // (a large message takes as long as it takes); < 0 waits without bound.
  // A message given up on part-way is finished before the next one, so the
  // stream never breaks off inside a message. A message over kMaxMessage is
  // not sent at all (kTooLarge); the channel stays as it was.
  Status Send(MessageType type, std::string_view payload, int timeoutMs);
  // The next message, from the buffer or the socket. timeoutMs < 0 waits
  // without bound; 0 only looks at what has arrived. A wait first reads
  // without sleeping for up to kSpinMicroseconds.
  Status Receive(MessageType& type, std::string& payload, int timeoutMs);
  // Makes ReceiveBrief wait at most `ms`, as the socket's own receive
  // timeout, so that its wait and its read are one system call. A wait
  // without bound (Receive with timeoutMs < 0) then wakes every `ms` to
  // find nothing: not for a channel that waits so.
  void SetBriefWait(int ms);
  // The next message if it has arrived or comes within the brief wait (the
  // first kSpinMicroseconds of it without sleeping);
  // kTimeout when nothing whole has come by then (the rest of one that came
  // in part stays buffered).
  Status ReceiveBrief(MessageType& type, std::string& payload);
  // Whether a whole message has arrived and waits in the buffer (or a
  // broken length, which Receive answers by closing the channel).
  bool HasMessage() const;

 private:
  // Writes what is left of `data` from `sent` on; kTimeout once the peer has
  // taken nothing for timeoutMs.
  Status Write(const std::string& data, std::size_t& sent, int timeoutMs);
  // Reads what the socket has now, or first waits for something when
  // `block`; false when the peer closed or failed.
  bool Fill(bool block = false);
  bool TakeBuffered(MessageType& type, std::string& payload);
  bool Spin();

  static constexpr int kSpinMicroseconds = 50;

  int fd_;
  std::string in_;
  std::size_t inPos_ = 0;
  std::string unfinished_;  // the rest of a message given up on part-way
};

// Calls `ready` from the thread-default main context whenever the channel
// has something to read: new bytes, a hang-up, or a whole message already
// buffered by an earlier read. Returns the source id; `ready` returning
// G_SOURCE_REMOVE ends the watch, `destroy` (may be null) gets `data` then.
// `ready` may run again inside itself (a message box's loop while a call is
// served): GLib then keeps the socket in its poll set instead of taking it
// out and putting it back around every call, each of which wakes the loop
// once more. `ready` must take what it was called for, so a nested loop
// does not spin.
guint AddWatch(Channel& channel, GSourceFunc ready, gpointer data, GDestroyNotify destroy);

}  // namespace platform::bridge
