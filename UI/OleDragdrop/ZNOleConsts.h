// OLE for the program and the clipboard formats it knows by name: the
// standard formats, every format registered through
// RegisterClipboardFormatName, and the formats registered at start-up, each
// kept in a variable named after it.
#pragma once

#include <utility>
#include <vector>

#include "platform/com/Ole.h"

// Registered at start-up.
extern UINT CF_SCREENPICTUREEMF;   // "Screen Picture EMF"
extern UINT CF_RTF;                // "Rich Text Format"
extern UINT CF_RTFNOOBJS;          // "Rich Text Format Without Objects"
extern UINT CF_RETEXTOBJ;          // "RichEdit Text and Objects"
extern UINT CF_CSV;                // "CSV"
extern UINT CF_URL;                // "UniformResourceLocator"
extern UINT CF_URLS;               // "UniformResourceLocators"
extern UINT CF_NETSCAPEBOOKMARK;   // "Netscape Bookmark"
extern UINT CF_FILENAME;           // "FileName"
extern UINT CF_FILENAMEW;          // "FileNameW"
extern UINT CF_PRINTERFRIENDLYNAME;  // "PrinterFriendlyName"
extern UINT CF_FILENAMEMAP;        // "FileNameMap"
extern UINT CF_OBJECTDESCRIPTOR;   // "Object Descriptor"
extern UINT CF_EMBEDDEDOBJECT;     // "Embedded Object"
extern UINT CF_LINKSRCDESCRIPTOR;  // "Link Source Descriptor"
extern UINT CF_LINKSOURCE;         // "Link Source"
extern UINT CF_SHELLSCRAP;         // "Shell scrap object"
extern UINT CF_PREFERREDDROPEFFECT;  // "Preferred DropEffect"
extern UINT CF_PERFORMEDDROPEFFECT;  // "Performed DropEffect"
extern UINT CF_PASTESUCCEEDED;     // "Paste Succeeded"
extern UINT CF_IDLIST;             // "Shell IDList Array"
extern UINT CF_SHELLOBJECTOFFSETS;  // "Shell Object Offsets"
extern UINT CF_FILECONTENTS;       // "FileContents"
extern UINT CF_FILEGROUPDESCRIPTOR;  // "FileGroupDescriptor"
extern UINT CF_FILEGROUPDESCRIPTORW;  // "FileGroupDescriptorW"
extern UINT CF_UNTRUSTEDDRAGDROP;  // "UntrustedDragDrop"
extern UINT CF_INSHELLDRAGLOOP;    // "InShellDragLoop"
extern UINT CF_VCLPICTURE;         // the component library's picture format
extern UINT CF_VCLCOMPONENT;       // its component format
extern UINT CF_VCLOBJECT;          // its object format
extern UINT CF_ICON;               // "Icon"
extern UINT CF_HTML;               // "HTML Format"
// Window messages registered at start-up.
extern UINT OLEUI_MSG_HELP, OLEUI_MSG_ENDDIALOG, OLEUI_MSG_BROWSE, OLEUI_MSG_CHANGEICON;

// The number from RegisterClipboardFormat; the name goes into the registry
// once.
UINT RegisterClipboardFormatName(const WideString& Name);
// "<unknown format>" for a number that is not standard.
WideString StandardFormatName(UINT Number);
// Below $C000 the standard name, otherwise the registered name.
WideString ClipboardFormatName(UINT Number);
// The number of a standard name in any letter case, 0 for another name.
UINT StandardFormatNumber(const WideString& Name);
// The registry: the standard formats, then every name registered here.
std::vector<std::pair<WideString, UINT>> ClipboardFormatRegistry();

// What the unit does at start-up: OLE on the loading thread (another result
// than S_OK or S_FALSE fails the assertion "OleInitialize failed ($%x)") and
// the registrations above.  Exposed for the start-up code and tests.
void InitializeOleConsts();
