/*
 * Passes traffic text to one output handler after replacing the contents of credential elements
 * and secret form fields with "***". The masking searches the text instead of parsing it, so it
 * also works on a stanza that is cut off. Log takes its own copy of the handler under the lock,
 * then masks and calls outside it.
 */
#include "JabberCore/JabberDebug.h"

#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"

namespace {

const char16_t* const kSecretElements[] = {u"auth", u"response", u"password", u"digest", u"hash", u"token"};

// A match must end the name: "<auth" also begins "<author>", where the next character is "o" and
// the element is left alone.
bool IsNameEnd(char16_t C) { return C == u' ' || C == u'>' || C == u'/' || C == u'\t' || C == u'\r' || C == u'\n'; }

// A data-form field that carries a secret: var "password" (the transports'
// registration forms) or the private text type.
bool IsSecretField(const WideString& Head) {
  for (const char16_t* a : {u"var=\"password\"", u"var='password'", u"type=\"text-private\"", u"type='text-private'"})
    if (Head.find(a) != WideString::npos) return true;
  return false;
}

void MaskSecretFields(WideString& Out) {
  const WideString open = u"<field", close = u"</field>", valueOpen = u"<value", valueClose = u"</value>";
  size_t from = 0;
  for (;;) {
    size_t at = Out.find(open, from);
    if (at == WideString::npos) return;
    size_t after = at + open.size();
    size_t gt = Out.find(u'>', after);
    if (gt == WideString::npos || after >= Out.size() || !IsNameEnd(Out[after])) {
      from = after;
      continue;
    }
    if (Out[gt - 1] == u'/' || !IsSecretField(Out.substr(at, gt - at))) {
      from = gt + 1;
      continue;
    }
    size_t end = Out.find(close, gt + 1);
    // A field without its closing tag is taken to run to the end of the text, so its value is
    // still masked.
    if (end == WideString::npos) end = Out.size();
    for (size_t v = Out.find(valueOpen, gt + 1); v != WideString::npos && v < end; v = Out.find(valueOpen, v + 1)) {
      size_t vgt = Out.find(u'>', v);
      if (vgt == WideString::npos || vgt >= end) break;
      if (Out[vgt - 1] == u'/') continue;
      size_t vend = Out.find(valueClose, vgt + 1);
      if (vend == WideString::npos || vend > end) vend = end;
      if (vend > vgt + 1) {
        size_t removed = vend - vgt - 1;
        Out.replace(vgt + 1, removed, u"***");
        // The replacement moves the field's end: a value of 6 characters becomes 3, so end drops
        // by 3. Without this the loop could run into the following field.
        end = end - removed + 3;
      }
    }
    from = gt + 1;
  }
}

}  // namespace

WideString MaskJabberSecrets(const WideString& Text) {
  WideString out = Text;
  for (const char16_t* name : kSecretElements) {
    WideString open = WideString(u"<") + name;
    WideString close = WideString(u"</") + name + u">";
    size_t from = 0;
    for (;;) {
      size_t at = out.find(open, from);
      if (at == WideString::npos) break;
      size_t after = at + open.size();
      if (after >= out.size() || !IsNameEnd(out[after])) {
        from = after;
        continue;
      }
      size_t gt = out.find(u'>', after);
      if (gt == WideString::npos) break;
      if (out[gt - 1] == u'/') {  // empty element, nothing to hide
        from = gt + 1;
        continue;
      }
      size_t end = out.find(close, gt + 1);
      // With no closing tag everything after the opening one is masked.
      if (end == WideString::npos) end = out.size();
      if (end > gt + 1) out.replace(gt + 1, end - gt - 1, u"***");
      // Positions up to gt are unchanged by the replacement, so the search can resume there.
      from = gt + 1;
    }
  }
  MaskSecretFields(out);
  return out;
}

void TJabberDebug::Log(const WideString& Text, int Kind) {
  WideString t = Trim(Text);
  if (t.empty()) return;
  std::function<void(const WideString&)> out;
  {
    std::lock_guard<std::mutex> g(FLock);
    // The handler is called after the lock is released, so it may itself call Log or SetOutput
    // without a deadlock.
    out = FOutput;
  }
  if (!out) return;
  t = MaskJabberSecrets(t);
  if (Kind == 0) out(Format(u"Send: %s", {t}));
  else if (Kind == 1) out(Format(u"Recv: %s", {t}));
  else out(t);
}

void TJabberDebug::SetOutput(std::function<void(const WideString&)> Handler) {
  std::lock_guard<std::mutex> g(FLock);
  FOutput = std::move(Handler);
  // Stored under the lock so that flag and handler change together; the release pairs with the
  // acquire in HasOutput.
  FHasOutput.store(static_cast<bool>(FOutput), std::memory_order_release);
}


TJabberDebug& JabberDebug() {
  static TJabberDebug d;
  return d;
}
