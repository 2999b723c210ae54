/*
 * Checks the platform::fs layer, which offers Win32-style file calls on POSIX and reports failures
 * as Win32 codes through platform::GetLastError. TempDir gives each test a fresh folder, with
 * Ansi() for the backslash form the layer takes and Native() for the slash form used to look at
 * the result directly. The tests cover path conversion, error codes, the read-only attribute,
 * share modes between handles (also against a forked child), open dispositions, refusing links,
 * offset reads, appending, sizing, CR LF text mode, temporary names, listing, paths with a zero
 * inside, file identity, and held folders under guarded roots. Guarded-folder tests run once with
 * openat2 and once with the step-by-step walk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/error.h"
#include "platform/fs.h"

namespace fs = platform::fs;
using testsupport::Exists;
using testsupport::TempDir;

namespace {

TEST(FileSystem, PathsConvertBetweenAnsiBackslashAndNativeUtf8) {
  // ToNative turns every backslash into a slash, keeps slashes already there and re-encodes the
  // multi-byte name into UTF-8; FromNative does the reverse, so the two strings here are each
  // other's image.
  EXPECT_EQ(fs::ToNative("\\tmp\\a/b\\\xC7\xD1.txt"), "/tmp/a/b/\xED\x95\x9C.txt");
  EXPECT_EQ(fs::FromNative("/tmp/a/\xED\x95\x9C"), "\\tmp\\a\\\xC7\xD1");
}

// Each call must fail and leave exactly the Win32 code a caller would test for, not a generic one.
TEST(FileSystem, FailuresCarryTheWin32Codes) {
  TempDir dir;
  struct Case {
    const char* what;
    std::function<BOOL()> call;
    DWORD code;
  };
  testsupport::WriteFile(dir.Native("file"), "x");
  // "move onto existing" and "copy onto existing" both hit an existing target but expect different
  // codes, ERROR_ALREADY_EXISTS and ERROR_FILE_EXISTS. The move fails even though source and
  // target are the same file.
  const Case cases[] = {
      {"missing file", [&] { return fs::DeleteFile(dir.Ansi("nope")); }, ERROR_FILE_NOT_FOUND},
      {"missing folder", [&] { return fs::DeleteFile(dir.Ansi("no\\such")); }, ERROR_PATH_NOT_FOUND},
      {"folder exists", [&] { return fs::CreateDirectory(dir.Ansi()); }, ERROR_ALREADY_EXISTS},
      {"parent missing", [&] { return fs::CreateDirectory(dir.Ansi("x\\y")); }, ERROR_PATH_NOT_FOUND},
      {"not empty", [&] { return fs::RemoveDirectory(dir.Ansi()); }, ERROR_DIR_NOT_EMPTY},
      {"move onto existing", [&] { return fs::MoveFileEx(dir.Ansi("file"), dir.Ansi("file"), 0); },
       ERROR_ALREADY_EXISTS},
      {"copy onto existing", [&] { return fs::CopyFile(dir.Ansi("file"), dir.Ansi("file"), TRUE); },
       ERROR_FILE_EXISTS},
  };
  for (const Case& c : cases) {
    // Clearing the code first means a code left by an earlier call cannot satisfy the check.
    platform::SetLastError(0);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(platform::GetLastError(), c.code) << c.what;
  }
}

// The read-only attribute alone blocks deleting, opening for writing and replacing by move, each
// with ERROR_ACCESS_DENIED. Clearing it lets the delete through.
TEST(FileSystem, ReadOnlyAttributeIsEnforcedEvenForRoot) {
  TempDir dir;
  const std::string file = dir.Ansi("ro.txt");
  ASSERT_TRUE(fs::WriteWholeFile(file, "data"));
  ASSERT_TRUE(fs::SetFileAttributes(file, fs::FILE_ATTRIBUTE_READONLY));
  // A plain file reports exactly the read-only bit and no other attribute.
  EXPECT_EQ(fs::GetFileAttributes(file), fs::FILE_ATTRIBUTE_READONLY);

  EXPECT_FALSE(fs::DeleteFile(file));
  EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
  fs::File handle;
  EXPECT_FALSE(handle.Open(file, fs::File::kWrite, fs::File::kShareNone, fs::File::kOpenExisting));
  EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(fs::WriteWholeFile(dir.Ansi("other"), "x"));
  EXPECT_FALSE(fs::MoveFileEx(dir.Ansi("other"), file, fs::MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);

  ASSERT_TRUE(fs::SetFileAttributes(file, fs::FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(fs::DeleteFile(file));
}

// Share modes work between handles in this one process: a kShareNone writer blocks another open
// and a delete, two readers that share reading coexist, a writer is refused while they hold the
// file, and kShareDelete lets the file be deleted while open.
TEST(FileSystem, ShareModesHoldAgainstOtherHandles) {
  TempDir dir;
  const std::string file = dir.Ansi("shared.txt");
  ASSERT_TRUE(fs::WriteWholeFile(file, "data"));
  using F = fs::File;

  F exclusive;
  ASSERT_TRUE(exclusive.Open(file, F::kWrite, F::kShareNone, F::kOpenExisting));
  F second;
  EXPECT_FALSE(second.Open(file, F::kRead, F::kShareRead | F::kShareWrite, F::kOpenExisting));
  EXPECT_EQ(platform::GetLastError(), ERROR_SHARING_VIOLATION);
  // Deleting counts as an access checked against the open handle's share mode, hence the sharing
  // violation rather than success.
  EXPECT_FALSE(fs::DeleteFile(file));
  EXPECT_EQ(platform::GetLastError(), ERROR_SHARING_VIOLATION);
  exclusive.Close();

  F reader1;
  F reader2;
  ASSERT_TRUE(reader1.Open(file, F::kRead, F::kShareRead, F::kOpenExisting));
  EXPECT_TRUE(reader2.Open(file, F::kRead, F::kShareRead, F::kOpenExisting));
  F writer;
  EXPECT_FALSE(writer.Open(file, F::kWrite, F::kShareRead, F::kOpenExisting));
  EXPECT_EQ(platform::GetLastError(), ERROR_SHARING_VIOLATION);
  reader1.Close();
  reader2.Close();

  F deletable;
  ASSERT_TRUE(deletable.Open(file, F::kRead, F::kShareRead | F::kShareDelete, F::kOpenExisting));
  EXPECT_TRUE(fs::DeleteFile(file));
}

// A kCreateAlways open on a file held with kShareNone is refused before it truncates, so
// "precious" is still there once the holder closes.
TEST(FileSystem, TruncationWaitsForTheShareCheck) {
  TempDir dir;
  const std::string file = dir.Ansi("keep.txt");
  ASSERT_TRUE(fs::WriteWholeFile(file, "precious"));
  fs::File holder;
  ASSERT_TRUE(holder.Open(file, fs::File::kRead, fs::File::kShareNone, fs::File::kOpenExisting));
  fs::File truncating;
  EXPECT_FALSE(truncating.Open(file, fs::File::kWrite, fs::File::kShareNone, fs::File::kCreateAlways));
  holder.Close();
  EXPECT_EQ(testsupport::ReadFile(dir.Native("keep.txt")), "precious");
}

// While the first handle holds a file it just created, kCreateAlways and kOpenExisting report a
// sharing violation, but kCreateNew reports ERROR_FILE_EXISTS. The failed kCreateAlways does not
// replace the held file, so it keeps what the first handle wrote.
TEST(FileSystem, ANewFileIsHeldAgainstOthersAndAHeldOneIsNotReplaced) {
  TempDir dir;
  using F = fs::File;
  const std::string file = dir.Ansi("new.txt");
  F made;
  ASSERT_TRUE(made.Open(file, F::kWrite, F::kShareNone, F::kCreateAlways));
  F second;
  EXPECT_FALSE(second.Open(file, F::kWrite, F::kShareNone, F::kCreateAlways));
  EXPECT_EQ(platform::GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(second.Open(file, F::kRead, F::kShareRead | F::kShareWrite, F::kOpenExisting));
  EXPECT_EQ(platform::GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(second.Open(file, F::kWrite, F::kShareNone, F::kCreateNew));
  EXPECT_EQ(platform::GetLastError(), ERROR_FILE_EXISTS);
  ASSERT_TRUE(made.Write("held"));
  made.Close();
  EXPECT_EQ(testsupport::ReadFile(dir.Native("new.txt")), "held");
  // A folder in the way, or no folder to make it in.
  std::filesystem::create_directory(dir.Native("folder"));
  // The same handle object is reused after its failed opens. A folder at the path gives
  // ERROR_ACCESS_DENIED and a missing parent gives ERROR_PATH_NOT_FOUND.
  EXPECT_FALSE(second.Open(dir.Ansi("folder"), F::kWrite, F::kShareNone, F::kCreateAlways));
  EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(second.Open(dir.Ansi("missing\\x.txt"), F::kWrite, F::kShareNone, F::kCreateAlways));
  EXPECT_EQ(platform::GetLastError(), ERROR_PATH_NOT_FOUND);
}

// A closed handle's share mode ends at once, even while another process
// still holds a copy of its descriptor: a child forked by some other thread
// that has not reached exec yet, which would otherwise make the next open of
// a log file fail with a sharing violation that no handle causes.
TEST(FileSystem, ClosingEndsTheShareModeWhileAForkedChildHoldsTheDescriptor) {
  TempDir dir;
  using F = fs::File;
  const std::string file = dir.Ansi("event.log");
  struct Case {
    unsigned access;
    unsigned share;
  };
  // Runs once with an exclusive writer and once with a shared reader, so both kinds of share entry
  // must end on Close.
  for (const Case c : {Case{F::kWrite, F::kShareNone}, Case{F::kRead, F::kShareRead}}) {
    SCOPED_TRACE(c.access);
    F first;
    ASSERT_TRUE(first.Open(file, c.access, c.share, F::kOpenAlways));
    // The child blocks reading the pipe, and its read returns 0 only when every write end is
    // closed. It closes its own copy, so the parent's close further down is what releases it.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Holds its copies of the descriptors until the parent closes the gate.
      ::close(gate[1]);
      char byte;
      // _exit skips the at-exit handlers and buffer flushing the child inherited from the test
      // process.
      while (::read(gate[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(gate[0]);
    // The close happens while the child still holds a duplicate of the descriptor. The open that
    // follows must succeed all the same.
    first.Close();
    F second;
    EXPECT_TRUE(second.Open(file, F::kWrite, F::kShareNone, F::kOpenAlways)) << platform::GetLastError();
    // The new handle's own share mode holds as usual.
    F third;
    EXPECT_FALSE(third.Open(file, F::kWrite, F::kShareNone, F::kOpenAlways));
    EXPECT_EQ(platform::GetLastError(), ERROR_SHARING_VIOLATION);
    second.Close();
    ::close(gate[1]);
    // Closing the gate ends the child's loop, and waitpid reaps it before the next case reuses the
    // file.
    int status = 0;
    ::waitpid(child, &status, 0);
  }
}

TEST(FileSystem, OpeningWithoutFollowingLinksRefusesALinkAtTheEnd) {
  TempDir dir;
  using F = fs::File;
  testsupport::WriteFile(dir.Native("target.txt"), "target");
  std::filesystem::create_symlink(dir.Native("target.txt"), dir.Native("link.txt"));
  std::filesystem::create_symlink(dir.Native("nowhere.txt"), dir.Native("dangling.txt"));
  std::filesystem::create_directory(dir.Native("real"));
  std::filesystem::create_directory_symlink(dir.Native("real"), dir.Native("folderlink"));
  // With the last argument false, a link as the final step is refused under every disposition. A
  // link to a real file gives ERROR_ACCESS_DENIED. A dangling link fails too, and kCreateAlways
  // and kOpenAlways do not create its target.
  for (const F::Disposition disposition : {F::kCreateAlways, F::kOpenAlways, F::kOpenExisting}) {
    F file;
    EXPECT_FALSE(file.Open(dir.Ansi("link.txt"), F::kWrite, F::kShareNone, disposition, false, false)) << disposition;
    EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(file.Open(dir.Ansi("dangling.txt"), F::kWrite, F::kShareNone, disposition, false, false));
  }
  EXPECT_EQ(testsupport::ReadFile(dir.Native("target.txt")), "target");
  EXPECT_FALSE(Exists(dir.Native("nowhere.txt")));
  // Links before the last step are the caller's to judge; links followed by
  // default.
  F through;
  EXPECT_TRUE(through.Open(dir.Ansi("folderlink\\in.txt"), F::kWrite, F::kShareNone, F::kCreateAlways, false, false));
  through.Close();
  F followed;
  // With the default arguments the link is followed, and kCreateAlways truncates the target to
  // empty, as checked below.
  ASSERT_TRUE(followed.Open(dir.Ansi("link.txt"), F::kWrite, F::kShareNone, F::kCreateAlways));
  followed.Close();
  EXPECT_EQ(testsupport::ReadFile(dir.Native("target.txt")), "");
}

TEST(FileSystem, ReadingAtAnOffsetAndSettingTimesOnAnOpenFile) {
  TempDir dir;
  using F = fs::File;
  const std::string path = dir.Ansi("data.bin");
  F file;
  ASSERT_TRUE(file.Open(path, F::kRead | F::kWrite, F::kShareNone, F::kCreateAlways));
  ASSERT_TRUE(file.Write("0123456789"));
  char buffer[8] = {};
  std::size_t got = 0;
  // ReadAt(3, 4) of "0123456789" yields "3456". From offset 8 only 2 of 8 bytes remain, so it
  // gives "89" with got 2. Past the end it succeeds with got 0.
  ASSERT_TRUE(file.ReadAt(3, buffer, 4, got));
  EXPECT_EQ(std::string(buffer, got), "3456");
  ASSERT_TRUE(file.ReadAt(8, buffer, 8, got));
  EXPECT_EQ(std::string(buffer, got), "89");
  ASSERT_TRUE(file.ReadAt(20, buffer, 8, got));
  EXPECT_EQ(got, 0u);
  // The position of Read and Write is left where the writing put it.
  ASSERT_TRUE(file.Write("!"));
  // The first argument is the access time and the second the modification time, as the stat checks
  // below show.
  ASSERT_TRUE(file.SetTimes(1600000000, 1500000000));
  file.Close();
  struct stat st {};
  ASSERT_EQ(::stat(dir.Native("data.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_atime, 1600000000);
  EXPECT_EQ(st.st_mtime, 1500000000);
  EXPECT_EQ(testsupport::ReadFile(dir.Native("data.bin")), "0123456789!");
  F writeOnly;
  ASSERT_TRUE(writeOnly.Open(path, F::kWrite, F::kShareNone, F::kOpenExisting));
  // ReadAt needs read access: a write-only handle gets ERROR_ACCESS_DENIED. A default-constructed
  // File that was never opened fails SetTimes.
  EXPECT_FALSE(writeOnly.ReadAt(0, buffer, 1, got));
  EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(F().SetTimes(0, 0));
}

TEST(FileSystem, AnAppendingHandleWritesAtTheEndWhereverItsPositionIs) {
  TempDir dir;
  using F = fs::File;
  const std::string path = dir.Ansi("event.log");
  testsupport::WriteFile(dir.Native("event.log"), "first\r\n");
  F file;
  // With kAppend every write goes to the current end of the file. In text mode "second\n" is
  // stored as "second\r\n".
  ASSERT_TRUE(file.Open(path, F::kRead | F::kWrite | F::kAppend, F::kShareRead | F::kShareWrite, F::kOpenAlways,
                        /*textMode=*/true));
  ASSERT_TRUE(file.Write("second\n"));
  // Moved back to the start, the next write still goes to the end, also past
  // what another handle has written meanwhile.
  ASSERT_TRUE(file.Seek(0));
  // A separate stream appends behind the handle's back. "third" must still land after "other", not
  // at position 0 where Seek left the handle.
  std::ofstream(dir.Native("event.log"), std::ios::binary | std::ios::app) << "other\r\n";
  ASSERT_TRUE(file.Write("third\n"));
  file.Close();
  EXPECT_EQ(testsupport::ReadFile(dir.Native("event.log")), "first\r\nsecond\r\nother\r\nthird\r\n");
  // A new file made by an appending open.
  ASSERT_TRUE(file.Open(dir.Ansi("new.log"), F::kWrite | F::kAppend, F::kShareNone, F::kOpenAlways));
  ASSERT_TRUE(file.Write("x"));
  ASSERT_TRUE(file.Seek(0));
  ASSERT_TRUE(file.Write("y"));
  file.Close();
  EXPECT_EQ(testsupport::ReadFile(dir.Native("new.log")), "xy");
}

TEST(FileSystem, SettingTheSizeCutsTheFileThroughAWritingHandleOnly) {
  TempDir dir;
  using F = fs::File;
  const std::string path = dir.Ansi("data.bin");
  testsupport::WriteFile(dir.Native("data.bin"), "0123456789");
  F reader;
  ASSERT_TRUE(reader.Open(path, F::kRead, F::kShareRead | F::kShareWrite, F::kOpenExisting));
  // Resizing needs write access: a read-only handle gets ERROR_ACCESS_DENIED.
  EXPECT_FALSE(reader.SetSize(2));
  EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
  reader.Close();
  F file;
  ASSERT_TRUE(file.Open(path, F::kRead | F::kWrite, F::kShareNone, F::kOpenExisting));
  ASSERT_TRUE(file.SetSize(4));
  std::uint64_t size = 0;
  ASSERT_TRUE(file.GetSize(size));
  EXPECT_EQ(size, 4u);
  // Growing from 4 to 6 bytes pads with zero bytes, giving "0123\0\0". A File never opened cannot
  // be resized.
  ASSERT_TRUE(file.SetSize(6));
  file.Close();
  EXPECT_EQ(testsupport::ReadFile(dir.Native("data.bin")), std::string("0123\0\0", 6));
  EXPECT_FALSE(F().SetSize(0));
}

TEST(FileSystem, TextModeWritesCrLfAndReadsItBack) {
  TempDir dir;
  const std::string file = dir.Ansi("text.txt");
  fs::File out;
  ASSERT_TRUE(out.Open(file, fs::File::kWrite, fs::File::kShareNone, fs::File::kCreateAlways, true));
  ASSERT_TRUE(out.Write("a\nb\n"));
  out.Close();
  // The text-mode writer stores each LF as CR LF. The text-mode reader turns them back, so the
  // round trip gives the original text.
  EXPECT_EQ(testsupport::ReadFile(dir.Native("text.txt")), "a\r\nb\r\n");
  fs::File in;
  ASSERT_TRUE(in.Open(file, fs::File::kRead, fs::File::kShareRead, fs::File::kOpenExisting, true));
  std::string text;
  ASSERT_TRUE(in.ReadAll(text));
  EXPECT_EQ(text, "a\nb\n");
}

// What the C library's text mode makes of the bytes: every LF written as CR
// LF, whatever precedes it; on reading, CR LF as LF and any other CR kept.
// Written the slow, obvious way, as the oracle of the tables below.
std::string CrLfFor(const std::string& text) {
  // Worked case: "a\r\nb" becomes "a\r\r\nb", because the CR already present is kept and another
  // is added before the LF.
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string LfFor(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A CR is dropped only when an LF follows it. "\r\r\n" becomes "\r\n", and a CR at the very
    // end stays.
    if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) out += bytes[i];
  }
  return out;
}

// Text of many lines with CRs here and there, and a line break or a CR at
// each place of a 64 KiB read's end.
std::string LongText(char lineEnd) {
  std::string text;
  for (int i = 0; text.size() < (200u << 10); ++i) {
    text += std::string(static_cast<std::size_t>(i % 97), 'a' + static_cast<char>(i % 26));
    text += i % 7 == 0 ? "\r" : "";
    text += lineEnd;
  }
  return text;
}

TEST(FileSystem, TextModeWritesTurnEachLineFeedIntoCrLfAcrossWrites) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;  // one Write each
    std::string file;                 // the bytes in the file
  };
  // "CR and LF in two writes" shows that no state carries between writes: a CR ending one write
  // and an LF opening the next still give "\r\r\n". In "Korean lines", bytes above 0x7F pass
  // through unchanged and only the LFs gain a CR.
  const Case cases[] = {
      {"lines", {"a\nb\n"}, "a\r\nb\r\n"},
      {"no line break", {"plain text"}, "plain text"},
      {"only breaks", {"\n\n\n"}, "\r\n\r\n\r\n"},
      {"a CR before the LF stays", {"a\r\nb"}, "a\r\r\nb"},
      {"CR and LF in two writes", {"line\r", "\nnext"}, "line\r\r\nnext"},
      {"LF opens the second write", {"one", "\ntwo\n"}, "one\r\ntwo\r\n"},
      {"empty writes", {"", "x", ""}, "x"},
      {"Korean lines", {"\xC7\xD1\n\xB1\xDB\n"}, "\xC7\xD1\r\n\xB1\xDB\r\n"},
      {"long text", {LongText('\n')}, CrLfFor(LongText('\n'))},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string file = dir.Ansi("text.txt");
    fs::File out;
    ASSERT_TRUE(out.Open(file, fs::File::kWrite, fs::File::kShareNone, fs::File::kCreateAlways, true)) << c.name;
    std::string all;
    for (const std::string& bytes : c.writes) {
      ASSERT_TRUE(out.Write(bytes)) << c.name;
      all += bytes;
    }
    out.Close();
    EXPECT_EQ(testsupport::ReadFile(dir.Native("text.txt")), c.file) << c.name;
    // Checks the oracle against each table row, so a wrong expected string cannot hide behind a
    // matching implementation.
    EXPECT_EQ(CrLfFor(all), c.file) << c.name;
    // The whole-content replacement writes text the same way.
    ASSERT_TRUE(fs::ReplaceFileContent(dir.Ansi("replaced.txt"), all, /*textMode=*/true)) << c.name;
    EXPECT_EQ(testsupport::ReadFile(dir.Native("replaced.txt")), c.file) << c.name;
  }
}

TEST(FileSystem, TextModeReadingTurnsCrLfIntoLineFeedsWhereverTheReadsEnd) {
  // ReadAll reads 64 KiB at a time: a CR LF may straddle two reads.
  const std::string beforeBoundary(64 * 1024 - 1, 'x');
  struct Case {
    const char* name;
    std::string file;
    std::string text;
  };
  // A lone CR and a CR at the end survive reading, and "\r\r\n" keeps its first CR. The two long
  // cases mix CR and LF endings and pure CR LF text, so pairs fall on many read boundaries.
  const Case cases[] = {
      {"CR LF pairs", "a\r\nb\r\n", "a\nb\n"},
      {"a lone CR stays", "a\rb", "a\rb"},
      {"a CR at the end stays", "a\r", "a\r"},
      {"CR CR LF", "\r\r\n", "\r\n"},
      {"a bare LF stays", "a\nb", "a\nb"},
      {"only pairs", "\r\n\r\n", "\n\n"},
      {"empty", "", ""},
      {"CR LF across the first read's end", beforeBoundary + "\r\ny", beforeBoundary + "\ny"},
      {"CR ending the first read, no LF", beforeBoundary + "\ry", beforeBoundary + "\ry"},
      {"long text", LongText('\n') + LongText('\r'), LfFor(LongText('\n') + LongText('\r'))},
      {"long text in CR LF", CrLfFor(LongText('\n')), LongText('\n')},
  };
  TempDir dir;
  for (const Case& c : cases) {
    testsupport::WriteFile(dir.Native("text.txt"), c.file);
    fs::File in;
    ASSERT_TRUE(in.Open(dir.Ansi("text.txt"), fs::File::kRead, fs::File::kShareRead, fs::File::kOpenExisting, true))
        << c.name;
    std::string text;
    ASSERT_TRUE(in.ReadAll(text)) << c.name;
    EXPECT_TRUE(text == c.text) << c.name;
    // The oracle must agree with each row, the same cross-check as in the write test.
    EXPECT_TRUE(LfFor(c.file) == c.text) << c.name;
    // Binary mode gives the bytes as they are.
    fs::File binary;
    ASSERT_TRUE(binary.Open(dir.Ansi("text.txt"), fs::File::kRead, fs::File::kShareRead, fs::File::kOpenExisting));
    // The second ReadAll gets a string still holding the text-mode result. Its equality with the
    // raw bytes shows that ReadAll replaces the contents rather than appending, since the two
    // differ for most rows.
    ASSERT_TRUE(binary.ReadAll(text));
    EXPECT_TRUE(text == c.file) << c.name;
  }
}

TEST(FileSystem, TempFileNamesAreReservedInTheFolder) {
  TempDir dir;
  std::string first;
  std::string second;
  // GetTempFileName returns nonzero on success and creates the file, so two calls in a row yield
  // two distinct, existing names. Each name is the folder, a backslash, the prefix, and ends in
  // ".tmp".
  EXPECT_NE(fs::GetTempFileName(dir.Ansi(), ".xX", first), 0u);
  EXPECT_NE(fs::GetTempFileName(dir.Ansi(), ".xX", second), 0u);
  EXPECT_NE(first, second);
  EXPECT_TRUE(fs::PathFileExists(first));
  EXPECT_NE(first.find("\\.xX"), std::string::npos);
  EXPECT_EQ(first.substr(first.size() - 4), ".tmp");
}

TEST(FileSystem, ListingShowsLinksAsFilesAndNeverFollowsThem) {
  TempDir dir;
  TempDir outside;
  ASSERT_EQ(::mkdir(dir.Native("sub").c_str(), 0777), 0);
  ASSERT_EQ(::symlink(outside.Native().c_str(), dir.Native("link").c_str()), 0);
  std::vector<fs::FindData> entries;
  ASSERT_TRUE(fs::ListDirectory(dir.Ansi(), entries));
  // Only "sub" and "link" are listed, never "." or "..". The link to a folder comes back without
  // the directory bit, so a recursive walk over the listing never enters it.
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& entry : entries) {
    EXPECT_EQ((entry.attributes & fs::FILE_ATTRIBUTE_DIRECTORY) != 0, entry.name == "sub") << entry.name;
  }
}

// "file\0.exe" must not reach the file "file": every call that takes a path
// refuses one with a zero inside, and the file beside it stays untouched.
TEST(FileSystem, APathWithAZeroInsideNamesNoFile) {
  TempDir dir;
  testsupport::WriteFile(dir.Native("file"), "kept");
  ASSERT_EQ(::mkdir(dir.Native("sub").c_str(), 0777), 0);
  // The embedded '\0' makes the C string stop at "file"; each call must reject the full
  // std::string instead of acting on that prefix.
  const std::string zero = dir.Ansi("file") + std::string(1, '\0') + ".exe";
  const std::string folderZero = dir.Ansi("sub") + std::string(1, '\0') + "x";
  struct Case {
    const char* what;
    std::function<bool()> call;
  };
  std::string temporary;
  std::vector<fs::FindData> entries;
  const Case cases[] = {
      {"open for writing",
       [&] {
         fs::File file;
         return file.Open(zero, fs::File::kWrite, fs::File::kShareNone, fs::File::kCreateAlways);
       }},
      {"delete", [&] { return fs::DeleteFile(zero) != FALSE; }},
      {"move from", [&] { return fs::MoveFileEx(zero, dir.Ansi("moved"), 0) != FALSE; }},
      {"move onto", [&] { return fs::MoveFileEx(dir.Ansi("file"), zero, fs::MOVEFILE_REPLACE_EXISTING) != FALSE; }},
      {"copy onto", [&] { return fs::CopyFile(dir.Ansi("file"), zero, FALSE) != FALSE; }},
      {"attributes", [&] { return fs::SetFileAttributes(zero, fs::FILE_ATTRIBUTE_READONLY) != FALSE; }},
      {"remove folder", [&] { return fs::RemoveDirectory(folderZero) != FALSE; }},
      {"create folder", [&] { return fs::CreateDirectory(folderZero) != FALSE; }},
      {"list folder", [&] { return fs::ListDirectory(folderZero, entries) != FALSE; }},
      {"temporary name", [&] { return fs::GetTempFileName(folderZero, "t", temporary) != 0; }},
      {"current folder", [&] { return fs::SetCurrentDirectory(folderZero) != FALSE; }},
  };
  // Every case must fail with ERROR_INVALID_NAME. The checks after the loop confirm that "file",
  // "sub" and "moved" were left as they were.
  for (const Case& c : cases) {
    platform::SetLastError(0);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_NAME) << c.what;
  }
  EXPECT_FALSE(fs::PathFileExists(zero));
  EXPECT_EQ(fs::GetFileAttributes(zero), fs::INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(testsupport::ReadFile(dir.Native("file")), "kept");
  EXPECT_TRUE(testsupport::Exists(dir.Native("sub")));
  EXPECT_FALSE(testsupport::Exists(dir.Native("moved")));
}

TEST(FileSystem, SameFileByEitherSeparatorOrALinkButNotByName) {
  TempDir dir;
  testsupport::WriteFile(dir.Native("a/b.txt"), "x");
  testsupport::WriteFile(dir.Native("a/c.txt"), "x");
  ASSERT_EQ(::symlink(dir.Native("a").c_str(), dir.Native("link").c_str()), 0);
  // A backslash path and a native slash path to the same file count as one. So do a folder and a
  // link to it, and a folder named with and without a trailing backslash.
  EXPECT_TRUE(fs::IsSameFile(dir.Ansi("a\\b.txt"), dir.Native("a/b.txt")));
  EXPECT_TRUE(fs::IsSameFile(dir.Ansi("a"), dir.Ansi("link")));
  EXPECT_TRUE(fs::IsSameFile(dir.Ansi("a\\"), dir.Ansi("a")));
  EXPECT_FALSE(fs::IsSameFile(dir.Ansi("a\\b.txt"), dir.Ansi("a\\c.txt")));
  // A missing path is not the same file even as itself: with nothing there, identity cannot be
  // established.
  EXPECT_FALSE(fs::IsSameFile(dir.Ansi("missing"), dir.Ansi("missing")));
}

// The guarded folders for the length of a test.
struct GuardedFolders {
  // The constructor sets the guarded folders and the destructor clears them and restores the
  // default walk, so later tests start from the default state.
  explicit GuardedFolders(const std::vector<std::string>& folders) { fs::SetGuardedFolders(folders); }
  ~GuardedFolders() {
    fs::SetGuardedFolders({});
    fs::UseStepByStepWalkForTesting(false);
  }
};

// A folder held open is worked in as it is: renaming a folder on its path and
// planting a link in that folder's place afterwards changes nothing for what
// is done through it, and a path walked anew through the link is refused.
TEST(FileSystem, AHeldFolderIsWorkedInWhateverIsSwappedAlongItsPath) {
  TempDir dir;
  TempDir outside;
  GuardedFolders guarded({dir.Ansi("data")});
  // Each pass first removes what the previous pass left in "data" and "moved", so the second walk
  // mode starts from the same layout.
  for (const bool stepByStep : {false, true}) {
    SCOPED_TRACE(stepByStep ? "one step at a time" : "openat2");
    fs::UseStepByStepWalkForTesting(stepByStep);
    std::filesystem::remove_all(dir.Native("data"));
    std::filesystem::remove_all(dir.Native("moved"));
    fs::Dir held;
    ASSERT_TRUE(held.Open(dir.Ansi("data\\R\\1"), /*create=*/true));
    struct stat st {};
    ASSERT_EQ(::stat(dir.Native("data/R/1").c_str(), &st), 0);
    // Folders made with create=true get mode 0770, checked here on the last one made.
    EXPECT_EQ(st.st_mode & 0777, 0770u);

    // The folder R goes elsewhere and a link to the outside takes its name.
    ASSERT_EQ(::rename(dir.Native("data/R").c_str(), dir.Native("moved").c_str()), 0);
    ASSERT_EQ(::symlink(outside.Native().c_str(), dir.Native("data/R").c_str()), 0);
    // "outside/1" exists so that any operation wrongly following the link would find a real folder
    // to write into. The emptiness checks below would then fail.
    ASSERT_EQ(::mkdir(outside.Native("1").c_str(), 0700), 0);

    EXPECT_TRUE(fs::ReplaceFileContent(held, "data.sav", "saved\n", /*textMode=*/true));
    fs::File file;
    ASSERT_TRUE(file.Open(held, "log.txt", fs::File::kWrite, fs::File::kShareNone, fs::File::kCreateAlways));
    ASSERT_TRUE(file.Write("line"));
    file.Close();
    fs::Dir sub;
    ASSERT_TRUE(sub.Open(held, "a\\b", /*create=*/true));
    ASSERT_TRUE(file.Open(sub, "c.txt", fs::File::kWrite, fs::File::kShareNone, fs::File::kCreateNew));
    file.Close();
    EXPECT_TRUE(fs::SetFileAttributes(held, "a\\b\\c.txt", fs::FILE_ATTRIBUTE_READONLY));
    std::vector<fs::FindData> entries;
    ASSERT_TRUE(fs::ListDirectory(held, entries));
    // Three entries: data.sav, log.txt and folder "a", listed before log.txt is deleted.
    EXPECT_EQ(entries.size(), 3u);
    EXPECT_TRUE(fs::DeleteFile(held, "log.txt"));

    // Every write through the held handles landed under "moved", where the folder went, and
    // nothing reached "outside".
    EXPECT_EQ(testsupport::ReadFile(dir.Native("moved/1/data.sav")), "saved\r\n");
    EXPECT_TRUE(Exists(dir.Native("moved/1/a/b/c.txt")));
    EXPECT_FALSE(Exists(dir.Native("moved/1/log.txt")));
    EXPECT_TRUE(std::filesystem::is_empty(outside.Native("1")));

    // By the path, the link is a step that is not taken.
    const struct {
      const char* what;
      std::function<bool()> call;
    } refused[] = {
        {"replace", [&] { return fs::ReplaceFileContent(dir.Ansi("data\\R\\1\\data.sav"), "x") != FALSE; }},
        {"open", [&] {
           fs::File f;
           return f.Open(dir.Ansi("data\\R\\1\\x"), fs::File::kWrite, fs::File::kShareNone, fs::File::kCreateAlways);
         }},
        {"folder", [&] { return fs::CreateDirectory(dir.Ansi("data\\R\\1\\new")) != FALSE; }},
        {"held folder", [&] {
           fs::Dir d;
           return d.Open(dir.Ansi("data\\R\\1"));
         }},
        {"held folder that is the link", [&] {
           fs::Dir d;
           return d.Open(dir.Ansi("data\\R"));
         }},
        {"current folder", [&] { return fs::SetCurrentDirectory(dir.Ansi("data\\R\\1")) != FALSE; }},
        {"temporary name", [&] {
           std::string name;
           return fs::GetTempFileName(dir.Ansi("data\\R\\1"), ".xX", name) != 0;
         }},
        {"move into", [&] {
           return fs::MoveFileEx(dir.Ansi("moved\\1\\data.sav"), dir.Ansi("data\\R\\1\\data.sav"), 0) != FALSE;
         }},
    };
    // Walked anew from the path, the planted link under the guarded root is refused with
    // ERROR_ACCESS_DENIED for each operation, including opening a folder through it or opening the
    // link itself.
    for (const auto& c : refused) {
      platform::SetLastError(0);
      EXPECT_FALSE(c.call()) << c.what;
      EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED) << c.what;
    }
    EXPECT_TRUE(std::filesystem::is_empty(outside.Native("1")));
    // Removed so the next pass's mkdir of "outside/1" succeeds.
    std::filesystem::remove(outside.Native("1"));
  }
}

TEST(FileSystem, NamesBeneathAHeldFolderStayBeneathItAndTakeNoLink) {
  TempDir dir;
  TempDir outside;
  GuardedFolders guarded({dir.Ansi()});
  testsupport::WriteFile(dir.Native("sub/file.txt"), "kept");
  testsupport::WriteFile(outside.Native("secret.txt"), "secret");
  ASSERT_EQ(::symlink(outside.Native().c_str(), dir.Native("sub/folderlink").c_str()), 0);
  ASSERT_EQ(::symlink(outside.Native("secret.txt").c_str(), dir.Native("sub/filelink").c_str()), 0);
  for (const bool stepByStep : {false, true}) {
    SCOPED_TRACE(stepByStep ? "one step at a time" : "openat2");
    fs::UseStepByStepWalkForTesting(stepByStep);
    fs::Dir held;
    ASSERT_TRUE(held.Open(dir.Ansi("sub")));
    const struct {
      const char* name;
      DWORD code;
    } cases[] = {
        {"..\\sub\\file.txt", ERROR_ACCESS_DENIED},
        {"a\\..\\..\\x", ERROR_ACCESS_DENIED},
        {"folderlink\\secret.txt", ERROR_ACCESS_DENIED},
        {"filelink", ERROR_ACCESS_DENIED},
        {"\\etc\\passwd", ERROR_INVALID_NAME},
        {"", ERROR_INVALID_NAME},
        {"missing\\x.txt", ERROR_PATH_NOT_FOUND},
        {"file.txt\\x.txt", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
      fs::File file;
      platform::SetLastError(0);
      EXPECT_FALSE(file.Open(held, c.name, fs::File::kRead | fs::File::kWrite, fs::File::kShareNone,
                             fs::File::kOpenAlways))
          << c.name;
      EXPECT_EQ(platform::GetLastError(), c.code) << c.name;
      platform::SetLastError(0);
      EXPECT_FALSE(fs::ReplaceFileContent(held, c.name, "x")) << c.name;
      EXPECT_EQ(platform::GetLastError(), c.code) << c.name;
    }
    fs::Dir below;
    // Opening a held Dir through a link beneath a held folder is refused like a file open.
    EXPECT_FALSE(below.Open(held, "folderlink"));
    EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
    // A missing last step gives ERROR_FILE_NOT_FOUND, and a missing step before it gives
    // ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(below.Open(dir.Ansi("sub\\missing")));
    EXPECT_EQ(platform::GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(below.Open(dir.Ansi("sub\\missing\\deeper")));
    EXPECT_EQ(platform::GetLastError(), ERROR_PATH_NOT_FOUND);
    // A path through ".." that ends below the guarded folder again is walked
    // by its steps.
    EXPECT_TRUE(below.Open(dir.Ansi("sub\\folderlink\\..\\..\\sub")));
    fs::File read;
    // A "." step stays in the folder and is accepted.
    EXPECT_TRUE(read.Open(held, ".\\file.txt", fs::File::kRead, fs::File::kShareRead, fs::File::kOpenExisting));
  }
  EXPECT_EQ(testsupport::ReadFile(outside.Native("secret.txt")), "secret");
  EXPECT_EQ(testsupport::ReadFile(dir.Native("sub/file.txt")), "kept");
}

}  // namespace
