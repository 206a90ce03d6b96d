// Web pages as automation objects: the pages of a tab control (IWebPages),
// each page (IWebPage) with the parameter texts its commands read, and the
// object a web form hands its result back through (IWebFormExternal).  The
// command registry they call into is TWebPages of app/WebCommands.h.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "FTControl/ZNTabControl.h"
#include "Pub/ZNClasses.h"
#include "app/WebCommands.h"
#include "app/automation/FotarinTypeLib.h"

class TWebPagesObject;

// The command states of one page, oldest first; a state is a block of bytes
// a command keeps between its steps.  Emptied when the page goes.
class TWebCmdStateQueue {
public:
  void Push(std::vector<uint8_t> State) { FItems.push_back(std::move(State)); }
  // False when empty.
  bool Pop(std::vector<uint8_t>& State);
  size_t Count() const { return FItems.size(); }
  void Clear() { FItems.clear(); }

private:
  std::deque<std::vector<uint8_t>> FItems;
};

// One page of a tab: IWebPage to clients, IWebCmdCaller to the commands it
// runs (sources 0, 1 and 2 are the texts its host fills).
class TWebPage : public TFTAutoIntfObject, public IWebCmdCaller {
public:
  TWebPage(TWebPagesObject* Pages, TxWebPageType PageType, const WideString& Id, const WideString& UserId,
           const WideString& Url);
  ~TWebPage() override;

  HRESULT QueryInterface(const GUID& Riid, void** Object) override { return TFTAutoIntfObject::QueryInterface(Riid, Object); }
  ULONG AddRef() override { return TFTAutoIntfObject::AddRef(); }
  ULONG Release() override { return TFTAutoIntfObject::Release(); }
  HRESULT CallMember(const TFuncData& Func, std::vector<VARIANT>& Args, VARIANT* Result) override;

  WideString GetValue(int32_t Source, const WideString& Name) override;
  WideString GetText(int32_t Source) override;
  // Pages show what the service sends: their commands come from outside.
  bool FromProgram() override { return false; }

  // The position of the page's tab, -1 when it has none.
  int Index() const;
  bool Active() const;
  void SetActive(bool Value);
  WideString Caption() const;
  void SetCaption(const WideString& Value);
  void Close();

  TWebPagesObject* Pages() const { return FPages; }
  TxWebPageType PageType;
  WideString Id, UserId, Url;
  // The parameter texts of sources 0, 1 and 2.
  WideString Params[3];
  TWebCmdStateQueue States;

private:
  friend class TWebPagesObject;
  TWebPagesObject* FPages;
};

// The pages of one tab control, a page per tab (the tab's object), as
// IWebPages.
class TWebPagesObject : public TFTAutoIntfObject {
public:
  // The pages live as long as the tab control; freeing the object clears
  // the command registry, so that a new main window registers its commands
  // again.
  explicit TWebPagesObject(TZNTabControl* Tabs);
  ~TWebPagesObject() override;
  HRESULT CallMember(const TFuncData& Func, std::vector<VARIANT>& Args, VARIANT* Result) override;

  TZNTabControl* TabControl() const { return FTabs; }
  int Count() const;
  // The page of tab Index; nullptr for an index out of range or a tab
  // without a page.
  TWebPage* Page(int Index) const;
  // A new tab (caption "正在打开..." when empty) holding a new page, made
  // active.  With Thread its loader thread runs and -1 is the answer; else
  // the page's index.
  int Add(const WideString& Caption, const WideString& Url, const WideString& UserId, const WideString& Id,
          TxWebPageType PageType, bool Thread);
  // The tab control deletes the tab (its page is released with it).
  void Delete(int Index);
  // Every tab's page released; the tabs stay.
  void Clear();

  // The loader threads started (tests).
  int ThreadsStarted = 0;

private:
  void TabDeleted(int Index);
  TZNTabControl* FTabs;
  TTabCloseEvent FChainedDelete;
};

// Loads a page on a thread of its own at the lowest priority: OLE for
// itself, the page's caption, address and id, and nothing of the page
// after its start.
class TLoadWebPageThread : public TZNThread {
public:
  TLoadWebPageThread(const WideString& Caption, const WideString& Url, const WideString& Id);
  WideString Caption, Url, Id;

protected:
  void Execute() override;
};

// What a web form calls when it ends or loads; without handlers it answers
// successfully and changes nothing.
class TWebFormExternal : public TFTAutoIntfObject {
public:
  TWebFormExternal() : TFTAutoIntfObject(IID_IWebFormExternal) {}
  HRESULT CallMember(const TFuncData& Func, std::vector<VARIANT>& Args, VARIANT* Result) override;
  std::function<int32_t(const WideString&, const WideString&, const WideString&)> OnModalResult;
  std::function<void(const WideString&)> OnLoading;
};

// The class factory of WebFormExternal, registered at start for in-process
// clients; each client gets a new object.
bool RegisterWebFormExternalFactory();
void RevokeWebFormExternalFactory();
