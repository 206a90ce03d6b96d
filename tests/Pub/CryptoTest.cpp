/*
 * Checks the hash and cipher routines against known answers, then runs the same data through their
 * other entry points: in pieces, as hex, as raw bytes and on several threads. Expected binary
 * values are written as hex and converted by a small helper. The rules for bad or short input are
 * pinned down too, since some cases throw and others quietly return less. The last test covers
 * session notifications when no login manager can be reached.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Pub/DES.h"
#include "Pub/MD5.h"
#include "Pub/RC4Crypt.h"
#include "Pub/SHA1.h"
#include "Pub/SessionNotify.h"
#include "platform/rtl/Handles.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/SysUtils.h"
#include "platform/win/Messages.h"

namespace {

std::string Bytes(const char* Hex) {
  std::string r;
  // Takes two digits at a time, so "85E8" gives the bytes 85 and E8, and an odd last digit is
  // dropped. Hex[i] is tested first, which keeps Hex[i + 1] from reading past the terminator. The
  // result may hold zero bytes.
  for (size_t i = 0; Hex[i] && Hex[i + 1]; i += 2) r += static_cast<char>(std::stoi(std::string(Hex + i, 2), nullptr, 16));
  return r;
}

}  // namespace

TEST(SHA1, Fips180Vectors) {
  struct Case {
    std::string Text;
    const char* Digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SHA1DigestHex(SHA1Digest(c.Text)), c.Digest) << c.Text.substr(0, 10);
    // Fed piecewise through one object, which starts over after each digest.
    TSHA1 s;
    // Pieces of 7 do not divide the 64-byte block, so the piece at offset 63 straddles a border.
    // The min trims the last piece: a million bytes leave 1 after 142857 full ones.
    for (size_t i = 0; i < c.Text.size(); i += 7) s.Update(c.Text.data() + i, std::min<size_t>(7, c.Text.size() - i));
    EXPECT_EQ(SHA1DigestHex(s.Final()), c.Digest);
    s.Update("abc", 3);
    EXPECT_EQ(SHA1DigestHex(s.Final()), "a9993e364706816aba3e25717850c26c9cd0d89d");
  }
  TSHA1Digest d = SHA1Digest("abc");
  // The digest is kept as 32-bit words, and SHA1DigestBytes writes each with its high byte first:
  // a9993e36 becomes A9 99 3E 36.
  EXPECT_EQ(d[0], 0xa9993e36u);
  EXPECT_EQ(SHA1DigestBytes(d), Bytes("a9993e364706816aba3e25717850c26c9cd0d89d"));
  // Texts are hashed as UTF-8.
  EXPECT_EQ(SHA1HexOfText(u""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // In UTF-8 these two characters are six bytes. The MD5 test below hashes the same text as four
  // GBK bytes.
  EXPECT_EQ(SHA1HexOfText(u"中文"), "7be2d2d20c106eee0836c9bc2b939890a78e8fb3");
}

TEST(MD5, Rfc1321Vectors) {
  struct Case {
    const char* Text;
    const char* Digest;
  } cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MD5HexOfString(c.Text), c.Digest);
    std::string t = c.Text;
    EXPECT_EQ(MD5HexOfBuffer(t.data(), t.size()), c.Digest);
    // The incremental interface across block borders; the context is cleared.
    TMD5Context ctx;
    TMD5Digest dg;
    MD5Init(ctx);
    // In the 80-character text the piece at offset 52 covers bytes 52 to 64 and so crosses the
    // block border.
    for (size_t i = 0; i < t.size(); i += 13) MD5Update(ctx, t.data() + i, std::min<size_t>(13, t.size() - i));
    MD5Final(ctx, dg);
    EXPECT_EQ(MD5HexOfDigest(dg), c.Digest);
    // Zero is not MD5's starting state, so a finished context needs MD5Init before it is used
    // again, unlike TSHA1 above.
    EXPECT_EQ(ctx.State[0], 0u);
    EXPECT_EQ(ctx.BitCount, 0u);
  }
  // 8-bit text: Chinese is hashed as its GBK bytes.
  EXPECT_EQ(MD5HexOfString(WideToAnsi(u"中文")), "BCCE109775E8E1972E9F5FCDA3E12895");
}

TEST(DES, PublishedVectors) {
  struct Case {
    const char* Key;
    const char* Plain;
    const char* Cipher;
  } cases[] = {
      {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
      {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
      {"0101010101010101", "95F8A5E5DD31D900", "8000000000000000"},
      {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},  // "Now is t"
  };
  for (const auto& c : cases) {
    std::string key = Bytes(c.Key), plain = Bytes(c.Plain), cipher = Bytes(c.Cipher);
    // One schedule serves both directions; the last argument of DESCryptBlock chooses, with true
    // for decryption.
    TDESKeySchedule ks;
    DESMakeKeySchedule(reinterpret_cast<const uint8_t*>(key.data()), ks);
    uint8_t out[8];
    DESCryptBlock(ks, reinterpret_cast<const uint8_t*>(plain.data()), out, false);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 8), cipher) << c.Cipher;
    DESCryptBlock(ks, reinterpret_cast<const uint8_t*>(cipher.data()), out, true);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 8), plain) << c.Plain;
  }
  // Parity bits do not count: flipping every low bit gives the same key.
  EXPECT_EQ(DESDecryptHex("85E813540F0AB405", Bytes("123556789ABDDEF0")), Bytes("0123456789ABCDEF"));
}

TEST(DES, DecryptHexRules) {
  const std::string classicKey = Bytes("133457799BBCDFF1");
  const std::string classic = Bytes("0123456789ABCDEF");
  struct Case {
    const char* Name;
    const char* Hex;
    std::string Key;
    // The two "abc" cases hold the same two cipher blocks in opposite order, and the plain blocks
    // swap with them: each block is decrypted on its own, without chaining. The expected string
    // with zeros inside needs its length of 16, or it would end after "hi".
    std::string Expected;
  } cases[] = {
      {"upper case", "85E813540F0AB405", classicKey, classic},
      {"lower case", "85e813540f0ab405", classicKey, classic},
      {"odd digit at the end ignored", "85E813540F0AB4059", classicKey, classic},
      {"incomplete last block ignored", "85E813540F0AB405ABCD", classicKey, classic},
      {"fewer than 8 bytes: empty", "85E813540F0AB4", classicKey, ""},
      {"empty", "", classicKey, ""},
      // Key "abc" padded with zero bytes; the zero bytes at the end are removed,
      // the ones inside kept.
      {"short key, zeros at the end removed", "814F43B2B7E464189415225C67509A6A", "abc", "Fotarin!hi"},
      {"zeros inside kept", "9415225C67509A6A814F43B2B7E46418", "abc", std::string("hi\0\0\0\0\0\0Fotarin!", 16)},
      {"key cut to 8 bytes", "85E813540F0AB405", classicKey + "tail", classic},
  };
  for (const auto& c : cases) EXPECT_EQ(DESDecryptHex(c.Hex, c.Key), c.Expected) << c.Name;
  // "x5" and "-1" are shorter than one block but still throw, so bad digits are not hidden by the
  // rule that short input gives an empty result. A sign is refused like any other non-digit.
  for (const char* bad : {"85E8G3540F0AB405", "85 813540F0AB405", "x5", "-1"}) {
    try {
      DESDecryptHex(bad, classicKey);
      ADD_FAILURE() << bad;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), u"Error: not a Hex String");
    }
  }
  // A bad character left alone at the end is ignored, not refused.
  EXPECT_EQ(DESDecryptHex("85E813540F0AB405Z", classicKey), classic);
}

TEST(DES, CallsOnSeveralThreadsKeepTheirOwnKeys) {
  struct Job {
    const char* Hex;
    std::string Key;
    std::string Expected;
  } jobs[] = {
      {"85E813540F0AB405", Bytes("133457799BBCDFF1"), Bytes("0123456789ABCDEF")},
      {"814F43B2B7E464189415225C67509A6A", "abc", "Fotarin!hi"},
      {"3FA40E8A984D4815", Bytes("0123456789ABCDEF"), "Now is t"},
  };
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed, and the counts are read only
  // after the joins. A key schedule shared between calls would show up here as wrong results.
  std::vector<int> wrong(3, 0);
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i)
        if (DESDecryptHex(jobs[t].Hex, jobs[t].Key) != jobs[t].Expected) ++wrong[t];
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(3, 0));
}

TEST(RC4Crypt, HexRoundTripAndKnownStream) {
  const AnsiString text = "0123456789abcdefghij";  // 20 bytes: one full step and a final one
  // The flags after the password are encrypt, provider type and hex. The text is handled in steps
  // of 16 bytes, here 16 and 4.
  AnsiString enc = CryptRC4Text(text, "secret", true, 1, true);
  // RC4 keyed with MD5("secret"), written in upper-case hex.
  EXPECT_EQ(enc, "A62DCAEC8F4A99B1452CDE9B771B621B625C2A8A");
  EXPECT_EQ(CryptRC4Text(enc, "secret", false, 1, true), text);
  // Lower-case digits read as well; a digit left over at the end is ignored.
  EXPECT_EQ(CryptRC4Text(LowerCase(enc) + "F", "secret", false, 1, true), text);
  // Raw bytes both ways.
  AnsiString raw = CryptRC4Text(text, "secret", true, 1, false);
  EXPECT_EQ(raw.size(), 20u);
  EXPECT_EQ(raw, Bytes("A62DCAEC8F4A99B1452CDE9B771B621B625C2A8A"));
  EXPECT_EQ(CryptRC4Text(raw, "secret", false, 1, false), text);
  // Chinese passwords and texts are their GBK bytes.
  AnsiString zh = WideToAnsi(u"密码是中文");
  EXPECT_EQ(CryptRC4Text(CryptRC4Text(zh, WideToAnsi(u"口令"), true, 1, true), WideToAnsi(u"口令"), false, 1, true), zh);
  // RC4 has no integrity check, so a wrong password raises no error and merely gives other bytes.
  EXPECT_NE(CryptRC4Text(enc, "other", false, 1, true), text);
  EXPECT_EQ(CryptRC4Text("", "secret", true, 1, true), "");
}

TEST(RC4Crypt, FailuresGiveEmptyOrShortenedResults) {
  // Failure gives the same empty string as encrypting an empty text, so the caller cannot tell the
  // two apart by the result.
  EXPECT_EQ(CryptRC4Text("text", "secret", true, 24, true), "");  // no such provider type
  AnsiString enc = CryptRC4Text(std::string(40, 'x'), "pw", true, 1, true);
  ASSERT_EQ(enc.size(), 80u);
  // A bad digit in the third step: the first two steps come back.
  AnsiString broken = enc;
  // The 40 bytes make 80 digits in steps of 32, 32 and 16. Digit 70 lies in the third step, so 32
  // characters survive.
  broken[70] = 'G';
  EXPECT_EQ(CryptRC4Text(broken, "pw", false, 1, true), std::string(32, 'x'));
}

TEST(SessionNotify, WithoutALoginManagerNothingIsRegistered) {
  // No system bus: the session library has no login manager to ask.
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/fotarin-test-bus", 1);
  WNDCLASSW c{};
  c.lpfnWndProc = &DefWindowProcW;
  c.lpszClassName = u"FotSessionNotifyTest";
  RegisterClassW(&c);
  HWND window = CreateWindowExW(0, c.lpszClassName, u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  // The second round shows that a refused registration leaves nothing behind that changes the next
  // attempt.
  for (int round = 0; round < 2; ++round) {
    // The error code is reset before each call, so that the value read afterwards comes from that
    // call.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(RegisterSessionNotification(window, NOTIFY_FOR_THIS_SESSION));
    EXPECT_EQ(GetLastError(), 1062u) << "the service is not active";
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(UnRegisterSessionNotification(window));
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
  }
  DestroyWindow(window);
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}
