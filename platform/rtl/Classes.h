// The root object and the containers of the runtime: pointer lists, object
// lists, the ordered queue and the string lists.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/Format.h"
#include "platform/rtl/RtlTypes.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/SysUtils.h"

// The virtual destructor lets a derived object be deleted through a TObject pointer, as
// TObjectList does. With copying deleted, the containers below cannot be copied either; string
// lists carry their contents over with Assign.
class TObject {
public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
  virtual void AfterConstruction() {}
  virtual void BeforeDestruction() {}
};

// The variable is cleared before the delete, so code run by the destructor that looks at the same
// variable finds nullptr and not a half-destroyed object. A null Obj is fine, since delete on
// nullptr does nothing.
template <class T>
void FreeAndNil(T*& Obj) {
  T* p = Obj;
  Obj = nullptr;
  delete p;
}

using TNotifyEvent = std::function<void(TObject* Sender)>;

// ---- TList -----------------------------------------------------------------

enum TListNotification { lnAdded, lnExtracted, lnDeleted };

class TList : public TObject {
public:
  ~TList() override { Clear(); }

  int Count() const { return static_cast<int>(FList.size()); }
  void* Get(int Index) const;
  void Put(int Index, void* Item);
  void* operator[](int Index) const { return Get(Index); }
  void* Items(int Index) const { return Get(Index); }
  int Add(void* Item);
  void Insert(int Index, void* Item);
  void Delete(int Index);
  int Remove(void* Item);
  void* Extract(void* Item);
  int IndexOf(void* Item) const;
  void Clear();
  void Exchange(int Index1, int Index2);
  void Move(int CurIndex, int NewIndex);
  void* First() const { return Get(0); }
  void* Last() const { return Get(Count() - 1); }
  void Pack();
  void Sort(const std::function<int(void*, void*)>& Compare);
  int Capacity() const { return static_cast<int>(FList.capacity()); }
  // A negative Value counts as 0, and reserve never shrinks the storage, so this can only raise
  // the capacity.
  void SetCapacity(int Value) { FList.reserve(Value < 0 ? 0 : Value); }
  void SetCount(int NewCount);
  void* const* List() const { return FList.data(); }

  // Raises EListError with the platform's message "List index out of bounds (%d)".
  [[noreturn]] static void Error(int Index);

protected:
  virtual void Notify(void* Ptr, TListNotification Action) {}

private:
  std::vector<void*> FList;
};

// Owns its items (TObject) unless told otherwise.
class TObjectList : public TList {
public:
  explicit TObjectList(bool AOwnsObjects = true) : FOwnsObjects(AOwnsObjects) {}
  // The clear has to happen here: once ~TList runs, the object is no longer a TObjectList and
  // Notify resolves to the empty base version, which deletes nothing.
  ~TObjectList() override { Clear(); }
  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool Value) { FOwnsObjects = Value; }
  TObject* GetItem(int Index) const { return static_cast<TObject*>(Get(Index)); }
  // Hides TList::Add so that the pointer becomes a TObject* before it becomes a void*. GetItem and
  // Notify cast the void* straight back to TObject*, which is valid only if it was stored as one.
  int Add(TObject* Obj) { return TList::Add(Obj); }

protected:
  void Notify(void* Ptr, TListNotification Action) override {
    // Only lnDeleted frees the item; lnExtracted leaves it alive even when the list owns its
    // objects.
    if (Action == lnDeleted && FOwnsObjects) delete static_cast<TObject*>(Ptr);
  }

private:
  bool FOwnsObjects;
};

// The platform's ordered queue: the newest item at index 0 of its list, the
// oldest at the last index.
class TQueue : public TObject {
public:
  int Count() const { return FList.Count(); }
  bool AtLeast(int ACount) const { return FList.Count() >= ACount; }
  void* Push(void* Item) {
    // After pushing A, B and C the list reads C, B, A, and Pop takes A from the last index.
    FList.Insert(0, Item);
    return Item;
  }
  void* Pop() {
    void* r = Peek();
    FList.Delete(FList.Count() - 1);
    return r;
  }
  void* Peek() const { return FList.Get(FList.Count() - 1); }
  TList* List() { return &FList; }
  const TList* List() const { return &FList; }

private:
  TList FList;
};

// ---- string lists ----------------------------------------------------------

enum TDuplicates { dupIgnore, dupAccept, dupError };

// Strings with an optional object beside each one, for 8-bit and UTF-16 text alike. While FSorted
// is set, Find searches FItems by halves and so depends on the order CompareStrings gives. The
// Object pointers are not owned: no method here deletes them.
template <class S>
class TStringsT : public TObject {
public:
  using Char = typename S::value_type;
  using View = std::basic_string_view<Char>;

  struct TItem {
    S String;
    TObject* Object = nullptr;
  };

  int Count() const { return static_cast<int>(FItems.size()); }
  const S& Strings(int Index) const { return FItems[CheckIndex(Index)].String; }
  const S& operator[](int Index) const { return Strings(Index); }
  void Put(int Index, const S& Value) {
    Changing();
    FItems[CheckIndex(Index)].String = Value;
    Changed();
  }
  TObject* Objects(int Index) const { return FItems[CheckIndex(Index)].Object; }
  void PutObject(int Index, TObject* Obj) { FItems[CheckIndex(Index)].Object = Obj; }

  int Add(const S& Value) { return AddObject(Value, nullptr); }
  // In a sorted list the position comes from Find, otherwise the item goes to the end. FDuplicates
  // is consulted only in the sorted case, so an unsorted list takes repeats whatever the setting.
  // With dupIgnore the existing entry stays as it is and Obj is not stored.
  int AddObject(const S& Value, TObject* Obj) {
    int index;
    if (FSorted) {
      if (Find(Value, index)) {
        if (FDuplicates == dupIgnore) return index;
        if (FDuplicates == dupError) throw EStringListError(u"String list does not allow duplicates");
      }
    } else {
      index = Count();
    }
    InsertItem(index, Value, Obj);
    return index;
  }
  void Insert(int Index, const S& Value) { InsertObject(Index, Value, nullptr); }
  void InsertObject(int Index, const S& Value, TObject* Obj) {
    if (FSorted) throw EStringListError(u"Operation not allowed on sorted list");
    if (Index < 0 || Index > Count()) TList::Error(Index);
    InsertItem(Index, Value, Obj);
  }
  void Delete(int Index) {
    CheckIndex(Index);
    Changing();
    FItems.erase(FItems.begin() + Index);
    Changed();
  }
  void Clear() {
    if (FItems.empty()) return;
    Changing();
    FItems.clear();
    Changed();
  }
  void Exchange(int A, int B) {
    CheckIndex(A);
    CheckIndex(B);
    Changing();
    std::swap(FItems[A], FItems[B]);
    Changed();
  }
  void Move(int CurIndex, int NewIndex) {
    if (CurIndex == NewIndex) return;
    CheckIndex(CurIndex);
    CheckIndex(NewIndex);
    // NewIndex is the position in the finished list: moving 0 to 2 in a, b, c, d first leaves b,
    // c, d and then gives b, c, a, d.
    TItem it = FItems[CurIndex];
    FItems.erase(FItems.begin() + CurIndex);
    FItems.insert(FItems.begin() + NewIndex, it);
    Changed();
  }
  void AddStrings(const TStringsT& Other) {
    BeginUpdate();
    for (const auto& it : Other.FItems) AddObject(it.String, it.Object);
    EndUpdate();
  }
  // AddStrings opens a second update level inside this one, so OnChange comes once, at the last
  // EndUpdate. Sorting, case and delimiter settings stay those of this list.
  void Assign(const TStringsT& Other) {
    BeginUpdate();
    Clear();
    AddStrings(Other);
    EndUpdate();
  }

  int IndexOf(View Value) const {
    if (FSorted) {
      int i;
      return Find(Value, i) ? i : -1;
    }
    for (int i = 0; i < Count(); ++i)
      if (CompareStrings(FItems[i].String, Value) == 0) return i;
    return -1;
  }
  int IndexOfObject(TObject* Obj) const {
    for (int i = 0; i < Count(); ++i)
      if (FItems[i].Object == Obj) return i;
    return -1;
  }
  // Binary search of a sorted list; Index is where Value is or would go.
  bool Find(View Value, int& Index) const {
    int lo = 0, hi = Count() - 1;
    bool found = false;
    while (lo <= hi) {
      int mid = (lo + hi) / 2;
      int c = CompareStrings(FItems[mid].String, Value);
      if (c < 0) lo = mid + 1;
      else {
        hi = mid - 1;
        if (c == 0) {
          found = true;
          // This puts lo above hi and ends the search at the hit. With dupAccept the search goes
          // on to the left and ends at the first equal entry: for b in a, b, b, c, mid 1 matches,
          // mid 0 is too small, and lo stops at 1.
          if (FDuplicates != dupAccept) lo = mid;
        }
      }
    }
    Index = lo;
    return found;
  }

  // name=value form
  Char NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(Char C) { FNameValueSeparator = C; }
  S Names(int Index) const {
    const S& s = Strings(Index);
    // Only the first separator splits the line: a=b=c has the name a and the value b=c. A line
    // with no separator has an empty name.
    size_t p = s.find(FNameValueSeparator);
    return p == S::npos ? S() : s.substr(0, p);
  }
  S ValueFromIndex(int Index) const {
    const S& s = Strings(Index);
    size_t p = s.find(FNameValueSeparator);
    return p == S::npos ? S() : s.substr(p + 1);
  }
  int IndexOfName(View Name) const {
    for (int i = 0; i < Count(); ++i) {
      const S& s = FItems[i].String;
      size_t p = s.find(FNameValueSeparator);
      if (p != S::npos && CompareStrings(View(s).substr(0, p), Name) == 0) return i;
    }
    return -1;
  }
  S Values(View Name) const {
    int i = IndexOfName(Name);
    return i < 0 ? S() : ValueFromIndex(i);
  }
  // An empty value removes the entry; a missing entry is appended.
  void SetValue(View Name, View Value) {
    int i = IndexOfName(Name);
    if (!Value.empty()) {
      S line = S(Name) + FNameValueSeparator + S(Value);
      if (i < 0) Add(line);
      else Put(i, line);
    } else if (i >= 0) {
      Delete(i);
    }
  }

  // Lines joined with CR LF, each one ended by it.
  S Text() const {
    S r;
    for (const auto& it : FItems) {
      r += it.String;
      r += static_cast<Char>('\r');
      r += static_cast<Char>('\n');
    }
    return r;
  }
  // Split at CR LF, CR or LF.
  void SetText(View Value) {
    BeginUpdate();
    Clear();
    size_t i = 0, n = Value.size();
    while (i < n) {
      size_t b = i;
      while (i < n && Value[i] != '\r' && Value[i] != '\n') ++i;
      Add(S(Value.substr(b, i - b)));
      // Testing CR and then LF makes CR LF count as one break. A break at the very end adds no
      // extra empty line, while two breaks in a row give an empty line between them.
      if (i < n && Value[i] == '\r') ++i;
      if (i < n && Value[i] == '\n') ++i;
    }
    EndUpdate();
  }
  Char Delimiter() const { return FDelimiter; }
  void SetDelimiter(Char C) { FDelimiter = C; }
  Char QuoteChar() const { return FQuoteChar; }
  void SetQuoteChar(Char C) { FQuoteChar = C; }
  bool StrictDelimiter() const { return FStrictDelimiter; }
  void SetStrictDelimiter(bool V) { FStrictDelimiter = V; }
  S DelimitedText() const { return DelimitedWith(FDelimiter, FQuoteChar, FStrictDelimiter); }
  S DelimitedWith(Char D, Char Q, bool Strict) const {
    S r;
    for (int i = 0; i < Count(); ++i) {
      const S& s = FItems[i].String;
      // A list holding one empty string is written as a pair of quotes, which tells it from an
      // empty list.
      bool quote = s.empty() && Count() == 1;
      // Without Strict, each code up to the space calls for quotes. The cast to unsigned keeps
      // bytes of 0x80 and above, negative where char is signed, from being taken for blanks.
      for (Char c : s)
        if ((!Strict && static_cast<std::make_unsigned_t<Char>>(c) <= ' ') || c == D ||
            c == Q)
          quote = true;
      if (i > 0) r += D;
      if (quote) {
        r += Q;
        for (Char c : s) {
          if (c == Q) r += Q;
          r += c;
        }
        r += Q;
      } else {
        r += s;
      }
    }
    return r;
  }
  void SetDelimitedText(View Value) {
    BeginUpdate();
    Clear();
    size_t i = 0, n = Value.size();
    auto blank = [&](Char c) { return !FStrictDelimiter && static_cast<std::make_unsigned_t<Char>>(c) <= ' '; };
    while (i < n && blank(Value[i])) ++i;
    while (i < n) {
      S item;
      // A quoted item may contain delimiters and blanks, and a doubled quote stands for one.
      // Without a closing quote it runs to the end of Value. Text right after the closing quote is
      // joined on, so "a"b,c gives ab and c.
      if (Value[i] == FQuoteChar) {
        ++i;
        while (i < n) {
          if (Value[i] == FQuoteChar) {
            if (i + 1 < n && Value[i + 1] == FQuoteChar) {
              item += FQuoteChar;
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          item += Value[i++];
        }
        while (i < n && Value[i] != FDelimiter && !blank(Value[i])) item += Value[i++];
      } else {
        while (i < n && Value[i] != FDelimiter && !blank(Value[i])) item += Value[i++];
      }
      Add(item);
      while (i < n && blank(Value[i])) ++i;
      if (i < n && Value[i] == FDelimiter) {
        ++i;
        // A delimiter as the last character stands for one more empty item, so "a," gives a and an
        // empty string.
        if (i >= n) Add(S());
        while (i < n && blank(Value[i])) ++i;
      }
    }
    EndUpdate();
  }
  S CommaText() const { return DelimitedWith(',', '"', false); }
  void SetCommaText(View Value) {
    // SetDelimitedText reads these settings from the fields, so they are swapped for the fixed
    // comma form and put back afterwards.
    Char d = FDelimiter, q = FQuoteChar;
    bool st = FStrictDelimiter;
    FDelimiter = ',';
    FQuoteChar = '"';
    FStrictDelimiter = false;
    SetDelimitedText(Value);
    FDelimiter = d;
    FQuoteChar = q;
    FStrictDelimiter = st;
  }

  bool Sorted() const { return FSorted; }
  void SetSorted(bool Value) {
    if (FSorted == Value) return;
    // Sorted before the flag is set, since lookups rely on the order as soon as FSorted is true.
    // Clearing the flag leaves the order as it is.
    if (Value) Sort();
    FSorted = Value;
  }
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates D) { FDuplicates = D; }
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool V) {
    if (FCaseSensitive == V) return;
    FCaseSensitive = V;
    if (FSorted) Sort();
  }
  void Sort() {
    CustomSort([this](const TStringsT&, int a, int b) {
      return CompareStrings(FItems[a].String, FItems[b].String);
    });
  }
  // Compare gets indexes into the list as it was before the sort, since no item moves until the
  // comparisons are done. For c, a, b the index vector becomes 1, 2, 0, and the items are then
  // copied in that order.
  void CustomSort(const std::function<int(const TStringsT&, int, int)>& Compare) {
    // stable order by index comparisons on a copy
    std::vector<int> idx(FItems.size());
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<int>(i);
    std::stable_sort(idx.begin(), idx.end(), [&](int a, int b) { return Compare(*this, a, b) < 0; });
    std::vector<TItem> sorted;
    sorted.reserve(idx.size());
    for (int i : idx) sorted.push_back(FItems[i]);
    Changing();
    FItems.swap(sorted);
    Changed();
  }

  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate() {
    // Only the outermost EndUpdate raises OnChange, even if nothing was edited; a surplus call at
    // 0 is ignored.
    if (FUpdateCount > 0 && --FUpdateCount == 0) Changed();
  }
  int UpdateCount() const { return FUpdateCount; }

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

  int CompareStrings(View A, View B) const {
    if constexpr (std::is_same_v<Char, char16_t>) {
      return FCaseSensitive ? WideCompareStr(A, B) : WideCompareText(A, B);
    } else {
      return FCaseSensitive ? CompareStr(A, B) : AnsiCompareText(A, B);
    }
  }

protected:
  void Changing() {
    if (FUpdateCount == 0 && OnChanging) OnChanging(this);
  }
  void Changed() {
    if (FUpdateCount == 0 && OnChange) OnChange(this);
  }

private:
  int CheckIndex(int Index) const {
    // Error does not return, so the index handed back is valid and callers can use the call
    // directly as a subscript.
    if (Index < 0 || Index >= Count()) TList::Error(Index);
    return Index;
  }
  void InsertItem(int Index, const S& Value, TObject* Obj) {
    Changing();
    // The temporary TItem copies Value before the vector shifts its elements, so Value may refer
    // to a string of this same list.
    FItems.insert(FItems.begin() + Index, TItem{Value, Obj});
    Changed();
  }

  std::vector<TItem> FItems;
  bool FSorted = false;
  bool FCaseSensitive = false;
  TDuplicates FDuplicates = dupIgnore;
  Char FDelimiter = ',';
  Char FQuoteChar = '"';
  Char FNameValueSeparator = '=';
  bool FStrictDelimiter = false;
  int FUpdateCount = 0;
};

// 8-bit (GBK) lines and UTF-16 lines.
using TStringList = TStringsT<AnsiString>;
using TStrings = TStringList;
using TWideStringList = TStringsT<WideString>;
using TWideStrings = TWideStringList;
using TTntStringList = TWideStringList;
