// Ini access: free routines over the system's profile calls and TConfig, a
// file name with a default section.
//
// Values are stored as the system stores them: text unchanged (read back
// without surrounding blanks and one pair of enclosing quotation marks),
// integers in decimal, Booleans as "0" and "1".  Reads never fail: a missing
// file, section or key, or a value that is no integer, gives the default.
// Writes and section erases the system refuses raise Exception
// "Unable to write to <file>"; deleting a key and flushing ignore failures.
// Without the UTF-16 calls (IsUnicodePlatform false) the UTF-16 routines go
// through the code page and the 8-bit calls.
#pragma once

#include "platform/rtl/Classes.h"
#include "platform/rtl/RtlTypes.h"

// At most 2047 characters (bytes for the 8-bit form) come back.
WideString IniReadString(const WideString& File, const WideString& Section, const WideString& Key,
                         const WideString& Default);
AnsiString IniReadStringA(const AnsiString& File, const AnsiString& Section, const AnsiString& Key,
                          const AnsiString& Default);
// Decimal, "$" and hexadecimal digits, or "0x" and hexadecimal digits.
Integer IniReadInteger(const WideString& File, const WideString& Section, const WideString& Key, Integer Default);
bool IniReadBool(const WideString& File, const WideString& Section, const WideString& Key, bool Default);

void IniWriteString(const WideString& File, const WideString& Section, const WideString& Key,
                    const WideString& Value);
void IniWriteStringA(const AnsiString& File, const AnsiString& Section, const AnsiString& Key,
                     const AnsiString& Value);
void IniWriteInteger(const WideString& File, const WideString& Section, const WideString& Key, Integer Value);
void IniWriteBool(const WideString& File, const WideString& Section, const WideString& Key, bool Value);

// Clears Strings and adds the key names of the section in file order, as
// 8-bit text.  The names are read in one call of 8192 characters (16384 bytes
// for the 8-bit form); a longer list is cut.
void IniReadSection(const WideString& File, const WideString& Section, TStrings* Strings);
void IniReadSectionA(const AnsiString& File, const AnsiString& Section, TStrings* Strings);
// Adds the section's values to Strings (not cleared first): with ValuesOnly one
// line per value, else as Name=Value entries (an existing entry is replaced; a
// key with an empty value does not appear).
void IniReadSectionValues(const WideString& File, const WideString& Section, TStrings* Strings, bool ValuesOnly);

void IniEraseSection(const WideString& File, const WideString& Section);
void IniDeleteKey(const WideString& File, const WideString& Section, const WideString& Key);
void IniFlush(const WideString& File);

// An ini file and the section that the operations without a section use.
// A value record: copied by value, owning only its two texts.
struct TConfig {
  WideString FileName;
  WideString Section;

  TConfig& Init(const WideString& AFileName, const WideString& ASection);

  bool ReadBool(const WideString& Key, bool Default) const;
  void WriteBool(const WideString& Key, bool Value) const;
  Integer ReadInteger(const WideString& Key, Integer Default) const;
  void WriteInteger(const WideString& Key, Integer Value) const;
  WideString ReadWideString(const WideString& Key, const WideString& Default) const;
  void WriteWideString(const WideString& Key, const WideString& Value) const;
  // 8-bit: section, key and value go through the code page; the file keeps its
  // UTF-16 name.
  AnsiString ReadString(const AnsiString& Key, const AnsiString& Default) const;
  void WriteString(const AnsiString& Key, const AnsiString& Value) const;
  // UTF-16 read; the write goes through the code page, so characters it cannot
  // hold come back as its substitute character.
  WideString ReadText(const WideString& Key, const WideString& Default) const;
  void WriteText(const WideString& Key, const WideString& Value) const;

  void ReadSection(TStrings* Strings) const;
  void ReadSectionValues(TStrings* Strings, bool ValuesOnly) const;
  void EraseSection() const;
  void EraseSectionNamed(const WideString& ASection) const;
  void DeleteKeyIn(const WideString& ASection, const WideString& Key) const;
  void Flush() const;

  bool ReadBoolIn(const WideString& ASection, const WideString& Key, bool Default) const;
  void WriteBoolIn(const WideString& ASection, const WideString& Key, bool Value) const;
  Integer ReadIntegerIn(const WideString& ASection, const WideString& Key, Integer Default) const;
  void WriteIntegerIn(const WideString& ASection, const WideString& Key, Integer Value) const;
  AnsiString ReadStringIn(const AnsiString& ASection, const AnsiString& Key, const AnsiString& Default) const;
  void WriteStringIn(const AnsiString& ASection, const AnsiString& Key, const AnsiString& Value) const;
  // Through the code page, as ReadStringIn and WriteStringIn.
  WideString ReadTextIn(const WideString& ASection, const WideString& Key, const WideString& Default) const;
  void WriteTextIn(const WideString& ASection, const WideString& Key, const WideString& Value) const;
};

// The product ini file: filled at start-up with the program's path with the
// extension ".ini" and the section "Settings", flushed when the program ends.
extern TConfig AppConfig;
