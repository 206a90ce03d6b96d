// Reply parsing of the FTP client (multi-line replies, codes, PASV, numbers)
// and the CRC-32 of stream ranges.
#include <gtest/gtest.h>

#include <zlib.h>

#include "Pub/ZNFtp.h"

namespace {

// Puts the texts into the string list that FtpReplyCodes takes, one reply line each.
std::vector<uint16_t> Codes(std::initializer_list<const char*> L) {
  TStringList s;
  for (const char* x : L) s.Add(x);
  return FtpReplyCodes(s);
}

struct ReplyCase {
  std::vector<const char*> Lines;
  int EndsAt;  // index of the line that completes the reply, -1 for none
};

// After "220-" only a line with the same code and then a blank or nothing ends the reply. In the
// fifth row "221 other code", "220-still" and "220end" are all passed over, and "220 " at index 4
// ends it.
TEST(FtpReplyReader, MultiLineEndsOnlyAtTheOpeningCodeAndABlank) {
  const ReplyCase cases[] = {
      {{"220 ready"}, 0},
      {{"220"}, 0},                    // short single line
      {{"hello world"}, 0},            // not a code: one line
      {{"220-a", "hi", "abc def", "220 end"}, 3},
      {{"220-a", "221 other code", "220-still", "220end", "220 "}, 4},
      {{"211-Features:", " UTF8", " REST STREAM", "211 End"}, 3},
      {{"220-a", "220"}, 1},
      {{"220-a", "22 x", "xxx"}, -1},
  };
  for (const auto& c : cases) {
    TFtpReplyReader r;
    int ended = -1;
    // Stops at the first completed reply, since lines after it would belong to the next one.
    for (size_t i = 0; i < c.Lines.size(); ++i)
      if (r.AddLine(c.Lines[i])) {
        ended = static_cast<int>(i);
        break;
      }
    EXPECT_EQ(ended, c.EndsAt) << c.Lines[0] << " / " << c.Lines.size();
  }
}

TEST(FtpReplyReader, EndlessReplyIsCutOff) {
  TFtpReplyReader r;
  ASSERT_FALSE(r.AddLine("220-begin"));
  // Counts the opening line and each "more" that was taken without an end. The line that ends the
  // loop is not counted, hence n + 1 below.
  int n = 1;
  while (!r.AddLine("more")) ++n;
  // AddLine returns true for a finished reply and for one cut off; only this flag tells them
  // apart.
  EXPECT_TRUE(r.Overflow());
  EXPECT_EQ(n + 1, TFtpReplyReader::MaxLines);
}

TEST(FtpReplyCodes, FirstDigitRunOfEveryLineWithoutRepeats) {
  EXPECT_EQ(Codes({"150 ok", "226 done"}), (std::vector<uint16_t>{150, 226}));
  EXPECT_EQ(Codes({"220-a", "220-b", " no code", "220 c"}), (std::vector<uint16_t>{220}));
  // A number too large for a code is dropped, not cut down to 16 bits. The digits need not open
  // the line, so "x 12" still gives 12.
  EXPECT_EQ(Codes({"999999999999 x", "x 12"}), (std::vector<uint16_t>{12}));
  EXPECT_TRUE(Codes({"", "abc"}).empty());
}

TEST(FtpPasv, AddressFormsAndBadOnes) {
  struct Case {
    const char* Text;
    bool Ok;
    const char* Host;
    // The last two numbers are the high and the low byte: 195 * 256 + 80 = 50000. Port 0, a number
    // above 255 and any count other than six are refused.
    uint16_t Port;
  } cases[] = {
      {"227 Entering Passive Mode (127,0,0,1,195,80).", true, "127.0.0.1", 195 * 256 + 80},
      {"227 Entering Passive Mode 10,1,2,3,4,5", true, "10.1.2.3", 4 * 256 + 5},
      {"227 =(1, 2, 3, 4, 0, 21)", true, "1.2.3.4", 21},
      {"227 (1,2,3,4,5)", false, "", 0},
      {"227 (1,2,3,256,5,6)", false, "", 0},
      {"227 (1,2,3,4,0,0)", false, "", 0},
      {"227 (1,2,3,4,5,6,7)", false, "", 0},
      {"227 (99999999999999999999,2,3,4,5,6)", false, "", 0},
      {"227", false, "", 0},
  };
  for (const auto& c : cases) {
    AnsiString h;
    uint16_t p = 0;
    EXPECT_EQ(ParsePasvReply(c.Text, h, p), c.Ok) << c.Text;
    // Host and port are compared only after success; their content after a refusal is left open.
    if (c.Ok) {
      EXPECT_EQ(h, c.Host) << c.Text;
      EXPECT_EQ(p, c.Port) << c.Text;
    }
  }
}

TEST(FtpReplyFields, NumberHexAndQuotedText) {
  EXPECT_EQ(FtpReplyNumber("213 5368709120"), 5368709120LL);  // past 32 bits
  EXPECT_EQ(FtpReplyNumber("213 size: 42 bytes"), 42);
  // -1 means that no usable number follows the code, be it missing or too large for 64 bits.
  EXPECT_EQ(FtpReplyNumber("213 "), -1);
  EXPECT_EQ(FtpReplyNumber("213 99999999999999999999999"), -1);
  EXPECT_EQ(FtpReplyHex("250 1a2B3c4D"), "1a2B3c4D");
  // The quoted name is skipped, and the hash is taken from behind it.
  EXPECT_EQ(FtpReplyHex("250 \"x\" 0F"), "0F");
  EXPECT_EQ(FtpReplyHex("250"), "");
  AnsiString t;
  EXPECT_TRUE(FtpQuotedText("257 \"/up/a b\" is current", t));
  EXPECT_EQ(t, "/up/a b");
  EXPECT_FALSE(FtpQuotedText("257 \"open", t));
}

TEST(StreamRangeCRC32, RangesMatchZlibAndRestoreThePosition) {
  TMemoryStream m;
  std::vector<uint8_t> data(10000);
  // Without the shifted term the pattern would repeat every 256 bytes, and a range read from an
  // offset wrong by 256 would go unnoticed.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 5));
  m.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  m.SetPosition(123);
  struct Range {
    int64_t Start, End;
  } ranges[] = {{0, 10000}, {0, 4096}, {1, 4097}, {4095, 4100}, {100, 5000}, {9000, 20000}, {5, 5}, {7000, 10}};
  for (auto r : ranges) {
    // An end past the data is clipped, so 9000..20000 covers 1000 bytes. Empty and reversed ranges
    // such as 5..5 and 7000..10 give 0.
    int64_t e = std::min<int64_t>(r.End, 10000);
    uint32_t want = r.Start < e ? static_cast<uint32_t>(crc32(0, data.data() + r.Start, static_cast<uInt>(e - r.Start))) : 0;
    EXPECT_EQ(StreamRangeCRC32(&m, r.Start, r.End), want) << r.Start << ".." << r.End;
    // 123 is neither the start nor the end of a range, so a position left at either would show.
    EXPECT_EQ(m.Position(), 123);
  }
  EXPECT_EQ(UpdateCRC32(0, "123456789", 9), 0xCBF43926u);  // the check value
}

TEST(FtpClient, LineBreaksInArgumentsAreRefusedBeforeSending) {
  TFtpClient c;
  for (const char* arg : {"a\r\nDELE x", "b\nc", "d\r"}) {
    EXPECT_FALSE(c.SendCommand("STOR", arg, {150})) << arg;
    // The client is not connected, so the false above could have another cause. The empty command
    // shows that the refusal came before anything was recorded as sent. A line break let through
    // would start a second command, here DELE.
    EXPECT_TRUE(c.LastCommand.empty());
  }
}

}  // namespace
