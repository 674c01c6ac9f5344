// Message maps: a small static table per class that routes a message (or a
// command with its notification code and control id) to a member function.
// Lookup walks the class's table, then its base class's, and so on. Each
// entry holds a small function that calls the member with the right
// arguments, so no member pointer is ever cast.
#pragma once

#include "platform/mfc/win_messages.h"
#include "platform/mfc/win_types.h"

class CCmdTarget;

#define afx_msg

// Calls the handler on the target; nID is the command's control id.
typedef LRESULT (*AFX_MSGCALL)(CCmdTarget* target, UINT nID, WPARAM wParam, LPARAM lParam);

struct AFX_MSGMAP_ENTRY {
  UINT nMessage;  // 0 ends the table
  UINT nCode;     // WM_COMMAND: the notification code
  UINT nID;       // WM_COMMAND: the first control id
  UINT nLastID;   // WM_COMMAND: the last control id
  AFX_MSGCALL pfn;
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                   \
 protected:                                     \
  static const AFX_MSGMAP* GetThisMessageMap(); \
  const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                      \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                 \
    typedef theClass ThisClass;                                                     \
    typedef baseClass TheBaseClass;                                                 \
    static_assert(sizeof(ThisClass) > 0 && sizeof(TheBaseClass) > 0);              \
    static const AFX_MSGMAP_ENTRY messageEntries[] = {

#define END_MESSAGE_MAP()                                                                     \
  {0, 0, 0, 0, nullptr}};                                                                     \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &messageEntries[0]}; \
  return &messageMap;                                                                         \
  }

#define AFX_MSG_TARGET static_cast<ThisClass*>(target)

#define ON_CONTROL(code, id, memberFxn)                                       \
  {WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id), \
   [](CCmdTarget* target, UINT, WPARAM, LPARAM) -> LRESULT {                  \
     (AFX_MSG_TARGET->*(memberFxn))();                                        \
     return 0;                                                                \
   }},

#define ON_COMMAND(id, memberFxn) ON_CONTROL(0, id, memberFxn)
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)

// The member takes the id of the control that sent the notification.
#define ON_CONTROL_RANGE(code, firstId, lastId, memberFxn)                            \
  {WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(firstId), static_cast<UINT>(lastId), \
   [](CCmdTarget* target, UINT nID, WPARAM, LPARAM) -> LRESULT {                      \
     (AFX_MSG_TARGET->*(memberFxn))(nID);                                             \
     return 0;                                                                        \
   }},

#define ON_COMMAND_RANGE(firstId, lastId, memberFxn) ON_CONTROL_RANGE(0, firstId, lastId, memberFxn)

#define ON_MESSAGE(message, memberFxn)                                        \
  {static_cast<UINT>(message), 0, 0, 0,                                       \
   [](CCmdTarget* target, UINT, WPARAM wParam, LPARAM lParam) -> LRESULT {    \
     return (AFX_MSG_TARGET->*(memberFxn))(wParam, lParam);                   \
   }},

#define ON_WM_PAINT()                                              \
  {WM_PAINT, 0, 0, 0, [](CCmdTarget* target, UINT, WPARAM, LPARAM) -> LRESULT { \
     AFX_MSG_TARGET->OnPaint();                                    \
     return 0;                                                     \
   }},

#define ON_WM_CLOSE()                                              \
  {WM_CLOSE, 0, 0, 0, [](CCmdTarget* target, UINT, WPARAM, LPARAM) -> LRESULT { \
     AFX_MSG_TARGET->OnClose();                                    \
     return 0;                                                     \
   }},

#define ON_WM_TIMER()                                                   \
  {WM_TIMER, 0, 0, 0, [](CCmdTarget* target, UINT, WPARAM wParam, LPARAM) -> LRESULT { \
     AFX_MSG_TARGET->OnTimer(static_cast<UINT_PTR>(wParam));            \
     return 0;                                                          \
   }},

#define ON_WM_QUERYDRAGICON()                                                   \
  {WM_QUERYDRAGICON, 0, 0, 0, [](CCmdTarget* target, UINT, WPARAM, LPARAM) -> LRESULT { \
     return reinterpret_cast<LRESULT>(AFX_MSG_TARGET->OnQueryDragIcon());       \
   }},
