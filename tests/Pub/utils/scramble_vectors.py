#!/usr/bin/env python3
# Prints the token of each sample text under a 4-byte key, as the service's
# pages decode them: Base64, xor with the key byte by byte, Base64 without
# padding, "+" written as "*".  The vectors in ZNUtilsTest.cpp come from here.
import base64, sys

def scramble(text: bytes, key: bytes) -> str:
    once = base64.b64encode(text)
    mixed = bytes(b ^ key[i % 4] for i, b in enumerate(once))
    return base64.b64encode(mixed).decode().rstrip("=").replace("+", "*")

key = bytes.fromhex(sys.argv[1] if len(sys.argv) > 1 else "5A4E3C71")
for sample in [b"", b"a", b"10001|8f3c2a", b"-1|{6F1C0B8E-33AA-4C2D-9B10-5E2A7D44C001}",
               "用户|相册".encode("gbk"), bytes(range(0, 256, 7))]:
    print(repr(sample), scramble(sample, key))
