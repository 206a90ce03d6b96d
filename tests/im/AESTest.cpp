// The AES string form: lengths, padding, hex, trimming, the standard's vector.
#include <gtest/gtest.h>

#include "im/AES.h"

namespace {

// Takes ints because a byte such as 0xee, listed in braces as a char, would be a narrowing error
// where char is signed.
AnsiString Bytes(std::initializer_list<int> B) {
  AnsiString s;
  for (int b : B) s.push_back(static_cast<char>(b));
  return s;
}

TEST(AES, TheStandardsVectorInsideTheStringForm) {
  AnsiString key = Bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  AnsiString plain = Bytes({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd,
                            0xee, 0xff});
  AnsiString hex = AESEncryptString(plain, key, true);
  // The first eight digits are the plain length, 16, as a 32-bit number with its low byte first.
  // One cipher block follows.
  EXPECT_EQ(hex, "10000000" "69C4E0D86A7B0430D8CDB78070B4C55A");
  EXPECT_EQ(AESDecryptString(hex, key, true, false), plain);
}

TEST(AES, LengthsPaddingAndTrimming) {
  struct {
    // The cipher size is the 4-byte length plus whole blocks of 16: 17 bytes need two blocks, so 4
    // + 32 = 36.
    size_t Plain, Cipher;
  } sizes[] = {{1, 20}, {3, 20}, {15, 20}, {16, 20}, {17, 36}, {32, 36}, {33, 52}};
  for (auto& c : sizes) {
    AnsiString p(c.Plain, 'x');
    AnsiString e = AESEncryptString(p, "key", false);
    EXPECT_EQ(e.size(), c.Cipher) << c.Plain;
    // The low byte is the whole length here, as the sizes end at 33.
    EXPECT_EQ(static_cast<uint8_t>(e[0]), c.Plain);
    AnsiString d = AESDecryptString(e, "key", false, false);
    EXPECT_EQ(d.size(), (c.Plain + 15) / 16 * 16);  // the zero padding comes back
    EXPECT_EQ(d.substr(0, c.Plain), p);
  }
  AnsiString abc = AESEncryptString("abc", "secret", true);
  EXPECT_EQ(abc.size(), 40u);
  EXPECT_EQ(abc.substr(0, 8), "03000000");
  EXPECT_EQ(AESDecryptString(AESEncryptString("line \r\n  ", "k", false), "k", false, true), "line");
  EXPECT_EQ(AESDecryptString(AESEncryptString("line \r\n  ", "k", false), "k", false, false).substr(0, 9), "line \r\n  ");
  // Lower-case hex reads as upper case; a key shorter than 16 bytes is zero-filled, longer is cut.
  AnsiString lower = abc;
  for (auto& ch : lower) ch = static_cast<char>(tolower(ch));
  EXPECT_EQ(AESDecryptString(lower, "secret", true, true), "abc");
  // "secret" has 6 bytes, so ten zero bytes make up the 16 that the short key is filled to.
  EXPECT_EQ(AESEncryptString("abc", AnsiString("secret") + AnsiString(10, '\0'), true), abc);
  EXPECT_EQ(AESEncryptString("abc", "0123456789abcdefIGNORED", true), AESEncryptString("abc", "0123456789abcdef", true));
  EXPECT_NE(AESEncryptString("abc", "other", true), abc);
  EXPECT_EQ(AESEncryptString("", "k", true), "");
  EXPECT_EQ(AESDecryptString("", "k", false, false), "");
  // The length claims three bytes but no block follows. That gives an empty text and not an error.
  EXPECT_EQ(AESDecryptString("\x03\0\0\0", "k", false, false), "");
}

TEST(AES, WideTextsAndBrokenInput) {
  AnsiString e = AESEncryptWideString(u"你好abc", "k", false);
  EXPECT_EQ(e.size(), 4u + 16u);  // 10 bytes of UTF-16LE
  EXPECT_EQ(AESDecryptWideString(e, "k", false), u"你好abc");
  EXPECT_EQ(AESDecryptWideString(AESEncryptWideString(u"尾部空格  ", "k", true), "k", true), u"尾部空格");
  // One byte less leaves 15 bytes after the length, which is no whole block and has to raise
  // EAESError.
  AnsiString bad = e.substr(0, e.size() - 1);
  try {
    AESDecryptString(bad, "k", false, false);
    ADD_FAILURE() << "no error";
  } catch (const EAESError& x) {
    EXPECT_EQ(x.Message(), u"Invalid buffer size for decryption");
  }
  EXPECT_THROW(AESDecryptWideString(bad, "k", false), EAESError);
}

}  // namespace
