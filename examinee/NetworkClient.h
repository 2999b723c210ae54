// The TCP link to the proctor's PC: one client per connection attempt, made by
// the view's connect and run on the view's I/O service by one network thread.
//
// Wire format, both ways: ANSI text (code page 949) followed by CR LF CR LF.
// Received frames are cut into lines; each line longer than 3 bytes (less its
// CR) goes to the page's onPacketReceived. Connection events reach the page as
// onConnect, onConnectError and "onDisconnect()", through the command queue.
//
// Threads: the UI thread makes the client, starts the attempt, queues packets
// and asks for the socket to be closed; everything that touches the socket
// after the network thread has started runs on that thread (a close or a write
// asked for by the UI thread is posted to the I/O service). Whether the socket
// is open, as the UI thread sees it, is a flag kept under g_globalLock: it
// turns false the moment either side closes.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "platform/types.h"

class CChildView;

class CNetworkClient {
 public:
  // The read buffer's size, and so the longest frame the link takes: 16 MiB,
  // its end included (a packet of up to 16,777,212 bytes). A longer frame
  // ends the connection as a failed read (a peer that sends this many bytes
  // without a frame end).
  static constexpr std::size_t kMaxReadBuffer = 16 * 1024 * 1024;
  static constexpr std::size_t kMaxPacket = kMaxReadBuffer - 4;
  // Windows gives up a connection attempt after about 21 seconds; the pages
  // retry 10 seconds after onConnectError, so the link keeps that rhythm.
  static constexpr std::chrono::milliseconds kConnectDeadline{21000};

  CNetworkClient(boost::asio::io_context& ioService, CChildView* owner);
  ~CNetworkClient();
  CNetworkClient(const CNetworkClient&) = delete;
  CNetworkClient& operator=(const CNetworkClient&) = delete;

  // UI thread, before the network thread starts: opens the socket for the
  // endpoint's family and starts the connect operation and its deadline.
  void Connect(const boost::asio::ip::tcp::endpoint& endpoint);
  // UI thread, when no network thread could be started for the attempt: ends
  // it as failed with that error. The caller then runs the service's ready
  // handlers on its own thread, which report the failure to the page.
  void AbandonAttempt(const boost::system::error_code& error);

  // Whether the socket is open (from the start of the attempt until either
  // side closes it). Any thread.
  bool IsOpen() const;
  // UI thread: closes the socket; the pending operations then fail.
  void Close();

  // Queues the packet's frame for writing (dropped when the socket is not
  // open).
  void Send(std::string_view packet);
  void StartWrite();
  void StartRead();
  void OnConnect(const boost::system::error_code& error);
  void OnWrite(const boost::system::error_code& error, std::size_t bytes);
  // One line of the frame found in the read buffer, or the read's error.
  void OnRead(const boost::system::error_code& error);
  // text: the log line's "Packet Received: " followed by the packet; the
  // packet itself goes on to the page.
  void DispatchPacket(std::string text);

  // Tells the page and the log that an attempt failed with the error (also
  // for an attempt that never got a client).
  static void ReportConnectError(CChildView* owner, HWND ownerWindow, const boost::system::error_code& error);

  // Tests shorten the connect deadline; zero or less restores the default.
  static void SetConnectDeadlineForTesting(std::chrono::milliseconds deadline);

 private:
  void CloseSocket() noexcept;
  void OnConnectDeadline(const boost::system::error_code& error);
  void OnReceive(const boost::system::error_code& error, std::size_t bytes);
  // Whether the read buffer holds the end of the frame that the next line
  // belongs to (searching only the bytes not searched before).
  bool FindFrameEnd();

  boost::asio::io_context& ioService;
  boost::asio::ip::tcp::socket socket;
  // Received bytes not consumed yet are [readBegin, readEnd) of a buffer of
  // kMaxReadBuffer bytes, made at the first read and kept for the client's
  // life: a frame is read into it once and copied out of it line by line.
  std::unique_ptr<char[]> readBuffer;
  std::size_t readBegin = 0;
  std::size_t readEnd = 0;
  // Bytes before this offset hold no frame end.
  std::size_t searchFrom = 0;
  // One past the frame end that the next line belongs to (0: none found).
  std::size_t frameEnd = 0;
  // Each queued packet is held as the text of its success log line, the
  // prefix "Packet Write Successfully: " and the packet, with the frame end
  // behind it: the write sends the packet and its end from that text, and
  // the log line is its first part. The front packet is the one being
  // written.
  std::deque<std::string> sendQueue;  // guarded by g_globalLock
  std::string writeBuffer;            // the front packet while it is written
  CChildView* owner;

  HWND ownerWindow;
  bool open = false;  // guarded by g_globalLock
  boost::asio::steady_timer connectTimer;
  bool connecting = false;
  bool readPending = false;
  // Set when the attempt was ended from our side (deadline, no thread): the
  // connect then reports this error instead of the cancellation.
  boost::system::error_code attemptError;
};

// Tests make the next network thread fail to start, as when the system has no
// resources left for one.
void FailNextNetworkThreadStartForTesting();
